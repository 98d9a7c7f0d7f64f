/*
 * Holds the language table that the choice and every lookup index into. Row 0 is Korean, whose
 * texts are the keys themselves, so it has no pack; row 1 is English, the fallback of Choose.
 * Moving either row breaks code that uses those numbers.
 */
#include <localisation/jvi18n.h>

#include "jvi18n_packs.h"

namespace jvi18n_gen {

// Fills two fields, pack and count. All packs share one count because each holds every key.
#define JV_PACK(id) kPack_##id, kPackCount

// The rows must number kLocaleCount: one too many does not compile, one too few leaves a null code
// that FindCode would read.
const LocaleRec kLocales[kLocaleCount] = {
    {"ko", 0x12, {}, L"Malgun Gothic", false, nullptr, 0},
    {"en", 0x09, {}, L"Segoe UI", false, JV_PACK(en)},
    {"ja", 0x11, {}, L"Yu Gothic UI", false, JV_PACK(ja)},
    {"zh-cn", 0x04, {}, L"Microsoft YaHei UI", false, JV_PACK(zh_cn)},
    {"zh-tw", 0x04, {0x0404, 0x0C04, 0x1404}, L"Microsoft JhengHei UI", false, JV_PACK(zh_tw)},
    {"de", 0x07, {}, L"Segoe UI", false, JV_PACK(de)},
    {"fr", 0x0C, {}, L"Segoe UI", false, JV_PACK(fr)},
    {"es", 0x0A, {}, L"Segoe UI", false, JV_PACK(es)},
    {"nl", 0x13, {}, L"Segoe UI", false, JV_PACK(nl)},
    {"ru", 0x19, {}, L"Segoe UI", false, JV_PACK(ru)},
    {"ms", 0x3E, {}, L"Segoe UI", false, JV_PACK(ms)},
    {"vi", 0x2A, {}, L"Segoe UI", false, JV_PACK(vi)},
    {"nb", 0x14, {}, L"Segoe UI", false, JV_PACK(nb)},
    {"sv", 0x1D, {}, L"Segoe UI", false, JV_PACK(sv)},
    {"sk", 0x1B, {}, L"Segoe UI", false, JV_PACK(sk)},
    {"ar", 0x01, {}, L"Segoe UI", true, JV_PACK(ar)},
    {"uk", 0x22, {}, L"Segoe UI", false, JV_PACK(uk)},
    {"it", 0x10, {}, L"Segoe UI", false, JV_PACK(it)},
    {"id", 0x21, {}, L"Segoe UI", false, JV_PACK(id)},
    {"cs", 0x05, {}, L"Segoe UI", false, JV_PACK(cs)},
    {"th", 0x1E, {}, L"Leelawadee UI", false, JV_PACK(th)},
    {"tr", 0x1F, {}, L"Segoe UI", false, JV_PACK(tr)},
    {"fa", 0x29, {}, L"Segoe UI", true, JV_PACK(fa)},
    {"pt", 0x16, {}, L"Segoe UI", false, JV_PACK(pt)},
    {"pl", 0x15, {}, L"Segoe UI", false, JV_PACK(pl)},
    {"hi", 0x39, {}, L"Nirmala UI", false, JV_PACK(hi)},
};

#undef JV_PACK

}  // namespace jvi18n_gen
