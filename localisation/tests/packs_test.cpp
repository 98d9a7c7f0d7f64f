// The generated tables: the locale records, the order of every pack, the search over them and
// the invariants of every translation they carry.
#include <localisation/jvi18n.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jvi18n_packs.h"
#include "po.h"

namespace {

using jvi18n_gen::kLocales;

// Position is the contract here: codes[i], ids[i] and kLocales[i] describe the same locale, so a
// locale inserted in the middle shifts every later index in both arrays and the literal indexes
// below. For example, the right-to-left positions 15 and 22 are "ar" and "fa".
TEST(Packs, LocaleTable) {
  const char* codes[] = {"ko", "en", "ja", "zh-cn", "zh-tw", "de", "fr", "es", "nl",
                         "ru", "ms", "vi", "nb", "sv", "sk", "ar", "uk", "it",
                         "id", "cs", "th", "tr", "fa", "pt", "pl", "hi"};
  const int ids[] = {0x12, 0x09, 0x11, 0x04, 0x04, 0x07, 0x0C, 0x0A, 0x13, 0x19, 0x3E, 0x2A, 0x14,
                     0x1D, 0x1B, 0x01, 0x22, 0x10, 0x21, 0x05, 0x1E, 0x1F, 0x29, 0x16, 0x15, 0x39};
  for (int i = 0; i < jvi18n_gen::kLocaleCount; ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_STREQ(kLocales[i].code, codes[i]);
    EXPECT_EQ(kLocales[i].langId, ids[i]);
    EXPECT_EQ(kLocales[i].rtl, i == 15 || i == 22);
    // Korean is the source language, so its texts are the keys themselves and its record carries
    // no pack.
    if (i == 0) {
      EXPECT_EQ(kLocales[i].pack, nullptr);
      EXPECT_EQ(kLocales[i].count, 0u);
    } else {
      EXPECT_NE(kLocales[i].pack, nullptr);
      EXPECT_EQ(kLocales[i].count, jvi18n_gen::kPackCount);
    }
    // zh-cn and zh-tw share the language id 0x04, so index 4 alone needs further ids to be told
    // apart. Each of them keeps 0x04 in its low ten bits (0x0C04 & 0x3FF = 0x04), and a 0 ends the
    // list.
    if (i != 4) {
      EXPECT_EQ(kLocales[i].subLangIds[0], 0);
    }
  }
  EXPECT_EQ(kLocales[4].subLangIds[0], 0x0404);
  EXPECT_EQ(kLocales[4].subLangIds[1], 0x0C04);
  EXPECT_EQ(kLocales[4].subLangIds[2], 0x1404);
  EXPECT_EQ(kLocales[4].subLangIds[3], 0);
  EXPECT_STREQ(kLocales[0].font, L"Malgun Gothic");
  EXPECT_STREQ(kLocales[20].font, L"Leelawadee UI");
  EXPECT_STREQ(kLocales[25].font, L"Nirmala UI");
}

TEST(Packs, TheKeysThisSystemLooksUp) {
  // The used texts of every feature plus the two context keys; no key of a missing feature.
  EXPECT_EQ(jvi18n_gen::kPackCount, 224u);
  const jvi18n_gen::LocaleRec& en = kLocales[1];
  // The byte \x04 joins a context to its text in a single key. The hex escape ends there because
  // the next byte, the first of a Korean letter, is no hex digit.
  EXPECT_STREQ(jvi18n::FindIn(en, "용지 방향\x04가로"), "Landscape");
  EXPECT_STREQ(jvi18n::FindIn(en, "용지 방향\x04세로"), "Portrait");
}

TEST(Packs, StrictlyAscendingAndSameKeysEverywhere) {
  const jvi18n_gen::LocaleRec& en = kLocales[1];
  for (int l = 1; l < jvi18n_gen::kLocaleCount; ++l) {
    const jvi18n_gen::LocaleRec& rec = kLocales[l];
    SCOPED_TRACE(rec.code);
    for (uint32_t i = 0; i < rec.count; ++i) {
      EXPECT_STREQ(rec.pack[i].key, en.pack[i].key);
      if (i + 1 < rec.count) {
        // Strictly less also rules out duplicates. strcmp orders by unsigned bytes, so Korean
        // UTF-8 keys come after ASCII ones, and a pack sorted by any other rule would fail here.
        EXPECT_LT(std::strcmp(rec.pack[i].key, rec.pack[i + 1].key), 0) << i;
      }
    }
  }
}

TEST(Packs, SearchFindsEveryKeyOfEveryPack) {
  for (int l = 1; l < jvi18n_gen::kLocaleCount; ++l) {
    const jvi18n_gen::LocaleRec& rec = kLocales[l];
    for (uint32_t i = 0; i < rec.count; ++i) {
      // The search answers with the entry's own text, or null for an untranslated entry.
      std::string copy = rec.pack[i].key;  // by content, not by address
      // EXPECT_EQ on two char pointers compares addresses, so FindIn has to return the very
      // pointer stored in the pack, and a null text has to come back as null.
      EXPECT_EQ(jvi18n::FindIn(rec, copy.c_str()), rec.pack[i].text) << rec.code << " " << i;
    }
    EXPECT_EQ(jvi18n::FindIn(rec, ""), nullptr);
    EXPECT_EQ(jvi18n::FindIn(rec, "\x01"), nullptr);     // before the first key
    EXPECT_EQ(jvi18n::FindIn(rec, "\xff\xff"), nullptr);  // after the last key
  }
  EXPECT_EQ(jvi18n::FindIn(kLocales[0], "확인"), nullptr);
}

TEST(Packs, EnglishIsCompleteWithItsFixedRows) {
  const jvi18n_gen::LocaleRec& en = kLocales[1];
  // Only English must be complete; in the other packs a null text is allowed and is skipped by the
  // invariant test below.
  for (uint32_t i = 0; i < en.count; ++i) EXPECT_NE(en.pack[i].text, nullptr) << en.pack[i].key;
  struct Row {
    const char* key;
    const char* text;
  } rows[] = {
      {"캡쳐(&C)", "&Capture"},
      {"영역 캡쳐\tCtrl+Shift+A", "Region capture\tCtrl+Shift+A"},
      {"녹화를 저장했습니다: %ls (%ls%ls)", "Recording saved: %ls (%ls%ls)"},
      {"전체 목록 — %d장 (%.1fMB · 끝내면 사라짐)", "Full list — %d shots (%.1fMB · cleared on exit)"},
      {"용지 방향\x04가로", "Landscape"},
      {"용지 방향\x04세로", "Portrait"},
      {"%d초 뒤에 찍습니다…", "Capturing in %d s…"},
  };
  for (const Row& r : rows) EXPECT_STREQ(jvi18n::FindIn(en, r.key), r.text) << r.key;
}

TEST(Packs, EveryTranslationKeepsTheInvariants) {
  for (int l = 1; l < jvi18n_gen::kLocaleCount; ++l) {
    const jvi18n_gen::LocaleRec& rec = kLocales[l];
    for (uint32_t i = 0; i < rec.count; ++i) {
      if (!rec.pack[i].text) continue;
      std::string key = rec.pack[i].key;
      // Only the part after the context is compared with the translation: "용지 방향\x04가로" becomes
      // "가로", and a key without \x04 stays whole.
      key = key.substr(key.find('\x04') == std::string::npos ? 0 : key.find('\x04') + 1);
      for (const std::string& p : jvi18n_po::Problems(key, rec.pack[i].text))
        ADD_FAILURE() << rec.code << ": " << jvi18n_po::Show(rec.pack[i].key) << ": " << p;
    }
  }
}

}  // namespace
