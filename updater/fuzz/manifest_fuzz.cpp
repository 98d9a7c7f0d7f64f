// Fuzz target: the manifest parser. The first byte picks the form: an even byte hands the
// rest over as received; an odd one takes the rest as a body and signs it first, so the JSON
// and entry rules behind the signature check are reached too. An entry comes back only with
// "ok", and then it keeps the rules it was checked against.
#include <updater/JVUpdate.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Key {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::string publicB64;
  Key() {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey, raw, &len) != 1) std::abort();
    publicB64 = JVUpdate::base64Encode(std::string(reinterpret_cast<char*>(raw), len));
  }
  std::string sign(const std::string& body) const {
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size()) != 1)
      std::abort();
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Key key;
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) rest = "JVUPD1 " + JVUpdate::base64Encode(key.sign(rest)) + "\n" + rest;
  const auto [result, entry] = JVUpdate::parseWithKey(rest, "zib-linux", key.publicB64);
  if (result != JVUpdate::ParseResult::ok) {
    if (!(entry == JVUpdate::Entry{})) std::abort();
    return 0;
  }
  if (entry.size <= 0 || entry.sha256.size() != 64 || entry.key.rfind("zib-linux/", 0) != 0 ||
      !JVUpdate::parseVersion(entry.latest))
    std::abort();
  return 0;
}
