// The signed update manifest: "JVUPD1 ", the Base64 Ed25519 signature, LF, then the signed
// JSON body; and the version texts it names.
#include <updater/JVUpdate.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace JVUpdate {
namespace {

// Upper bounds that parseWithKey enforces: the first on the whole received text, before anything
// else is done with it, the next two on the file name and size of an entry. Each bound is
// inclusive, so a size of exactly 2147483648 still passes.
constexpr std::size_t kMaxManifest = 65536;
constexpr std::size_t kMaxFileName = 81;
constexpr std::int64_t kMaxSize = 2147483648LL;
constexpr const char* kMagic = "JVUPD1 ";
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Checks the length first, because the subtraction would wrap around for a text shorter than the
// tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The update pass appends this name to its work folder and creates the archive there, so it must
// stay a single path component: "/" is not in the permitted set. Requiring a letter or digit in
// front also refuses a bare ".tar.gz" and names beginning with "-" or ".".
bool fileNameOk(const std::string& name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (!endsWith(name, archiveSuffix) || !isAlnum(name[0])) return false;
  for (char c : name) {
    if (!isAlnum(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Lower case only, since the update pass compares this text directly with the digest of the
// download; an upper-case spelling of the same digest would not match.
bool digestOk(const std::string& hex) {
  if (hex.size() != 64) return false;
  for (char c : hex) {
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// A missing member and one of another type both come back empty. The caller needs no separate
// check, because its rules for versions, file name and digest all refuse an empty text.
std::string textMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only integers count; a fraction or exponent (a floating-point number) counts as 0, and so
// does an integer beyond the signed 64-bit range (the size rule refuses both).
std::int64_t sizeMember(const nlohmann::json& obj) {
  auto it = obj.find("size");
  if (it == obj.end()) return 0;
  // The unsigned case has to come first: the library also answers true to is_number_integer for
  // unsigned values, and reading one above the signed range that way would turn it negative.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// "v" must be a number (not a boolean) whose integer part is 1.
bool formatVersionOk(const nlohmann::json& body) {
  auto it = body.find("v");
  if (it == body.end() || !it->is_number()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
  // A floating-point value is cut, not rounded: 1.0 and 1.9 pass, 0.9 and 2.0 do not.
  const double d = it->get<double>();
  return std::isfinite(d) && std::trunc(d) == 1.0;
}

// The body as JSON, or a discarded value when it does not parse or an object names one key
// twice (at any depth): a reader that keeps the last of two "latest" would not read what a
// reader that keeps the first does.
nlohmann::json parseBody(const std::string& body) {
  // One set of keys per object still open, innermost last. The same key may therefore appear in a
  // parent and its child, but not twice in one object.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  nlohmann::json::parser_callback_t seen = [&](int, nlohmann::json::parse_event_t event,
                                               nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open.emplace_back();
    } else if (event == E::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == E::key && !open.empty() && parsed.is_string()) {
      // The insert stands left of the || so that it runs for each key, and a repeat once found
      // stays recorded.
      repeated = !open.back().insert(parsed.get<std::string>()).second || repeated;
    }
    // Returning true keeps every parsed value; the callback only observes.
    return true;
  };
  // The last argument turns exceptions off, so malformed text yields a discarded value, the same
  // answer as a repeated key.
  nlohmann::json doc = nlohmann::json::parse(body, seen, false);
  if (repeated) return nlohmann::json(nlohmann::json::value_t::discarded);
  return doc;
}

}  // namespace

const char* text(ParseResult r) {
  switch (r) {
    case ParseResult::ok: return "ok";
    case ParseResult::badFormat: return "bad-format";
    case ParseResult::badSignature: return "bad-manifest-sig";
    case ParseResult::badJson: return "bad-json";
    case ParseResult::noApp: return "no-app";
    case ParseResult::badEntry: return "bad-entry";
  }
  // Reached only by a value that is none of the enumerators.
  return "bad-format";
}

std::optional<ParseResult> parseResultFromText(const std::string& t) {
  // Compares against text(), so the spellings live in one place; a new enumerator must be added to
  // this list too, or its tag is not recognised.
  for (ParseResult r : {ParseResult::ok, ParseResult::badFormat, ParseResult::badSignature,
                        ParseResult::badJson, ParseResult::noApp, ParseResult::badEntry}) {
    if (t == text(r)) return r;
  }
  return std::nullopt;
}

std::optional<std::string> base64Decode(const std::string& in) {
  // An empty text passes and decodes to an empty string, not to none; callers that need a certain
  // length check it themselves.
  if (in.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!in.empty() && in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      int v;
      if (last && k >= 4 - pad) {
        v = 0;  // the closing "=" (checked to stand only at the very end)
      } else {
        v = b64Value(c);
        if (v < 0) return std::nullopt;
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    // The bits that padding leaves over must be zero: "AB==" is not another spelling of "AA==".
    if (last && ((pad == 2 && (acc & 0xFFFF)) || (pad == 1 && (acc & 0xFF)))) return std::nullopt;
    // Four characters give 24 bits, taken out from the top. "TWE=" gives 0x4D6100: the low byte is
    // zero as required, and only 0x4D and 0x61 are written.
    out.push_back(static_cast<char>((acc >> 16) & 0xFF));
    if (!(last && pad == 2)) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(acc & 0xFF));
  }
  return out;
}

std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is the number of real bytes in this group. Missing ones are shifted in as zeros, so the
    // leftover bits satisfy base64Decode: the single byte 0x4D becomes 0x4D0000 and is written
    // "TQ==".
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      acc <<= 8;
      if (k < n) acc |= static_cast<unsigned char>(bytes[i + k]);
    }
    out.push_back(kAlphabet[(acc >> 18) & 63]);
    out.push_back(kAlphabet[(acc >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(acc >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[acc & 63] : '=');
  }
  return out;
}

namespace {

// The key as an OpenSSL object, or null when it is not 32 bytes of strict Base64 or not a
// usable Ed25519 key.
EVP_PKEY* makeKey(const std::string& keyB64) {
  const auto raw = base64Decode(keyB64);
  // The length must be settled here, because the call below is told to read 32 bytes whatever the
  // string holds.
  if (!raw || raw->size() != 32) return nullptr;
  // The caller owns the returned key and must release it with EVP_PKEY_free.
  return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(raw->data()), 32);
}

bool verifyWith(EVP_PKEY* key, const std::string& sig, const std::string& message) {
  if (sig.size() != 64) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  // Ed25519 does its own hashing, so no digest is named and the message is passed in one call.
  // Comparing with 1 matters: OpenSSL reports some errors as negative numbers, which would
  // otherwise count as true.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

bool verifyEd25519(const std::string& keyB64, const std::string& sig,
                   const std::string& message) {
  EVP_PKEY* key = makeKey(keyB64);
  if (!key) return false;
  const bool ok = verifyWith(key, sig, message);
  EVP_PKEY_free(key);
  return ok;
}

std::pair<ParseResult, Entry> parse(const std::string& bytes, const std::string& app) {
  return parseWithKey(bytes, app, pubB64());
}

// Works from the outside in: size, header line, signature, then JSON and the app's entry. The
// signature is checked before the body reaches the JSON parser, so unsigned content is never
// interpreted. Each refusal carries an empty entry, and an unusable key is reported as badFormat,
// not badSignature.
std::pair<ParseResult, Entry> parseWithKey(const std::string& bytes, const std::string& app,
                                           const std::string& keyB64) {
  auto refuse = [](ParseResult r) { return std::pair<ParseResult, Entry>{r, Entry{}}; };
  if (bytes.size() > kMaxManifest) return refuse(ParseResult::badFormat);
  if (bytes.compare(0, 7, kMagic) != 0) return refuse(ParseResult::badFormat);
  const std::size_t lf = bytes.find('\n');
  if (lf == std::string::npos) return refuse(ParseResult::badFormat);
  // The magic text holds no LF, so lf is at least 7 and the subtraction cannot wrap. Strict
  // decoding also refuses a CR before the LF.
  const auto sig = base64Decode(bytes.substr(7, lf - 7));
  if (!sig || sig->size() != 64) return refuse(ParseResult::badFormat);
  EVP_PKEY* key = makeKey(keyB64);
  if (!key) return refuse(ParseResult::badFormat);
  // The signature covers these bytes exactly, including any line end after the JSON.
  const std::string body = bytes.substr(lf + 1);
  const bool signedOk = verifyWith(key, *sig, body);
  EVP_PKEY_free(key);
  if (!signedOk) return refuse(ParseResult::badSignature);

  const nlohmann::json doc = parseBody(body);
  if (doc.is_discarded() || !doc.is_object()) return refuse(ParseResult::badJson);
  if (!formatVersionOk(doc)) return refuse(ParseResult::badJson);
  auto apps = doc.find("apps");
  if (apps == doc.end() || !apps->is_object()) return refuse(ParseResult::badJson);
  auto mine = apps->find(app);
  if (mine == apps->end() || !mine->is_object()) return refuse(ParseResult::noApp);

  Entry e;
  e.latest = textMember(*mine, "latest");
  e.minSupported = textMember(*mine, "min_supported");
  e.key = textMember(*mine, "key");
  e.sha256 = textMember(*mine, "sha256");
  e.size = sizeMember(*mine);
  // For app "demo" the key "demo/demo-3.1.0.tar.gz" leaves "demo-3.1.0.tar.gz"; a key under
  // another prefix leaves an empty name, which fileNameOk refuses. The update pass later cuts the
  // same prefix off by length alone and relies on this check.
  const std::string prefix = app + "/";
  const std::string fileName =
      e.key.compare(0, prefix.size(), prefix) == 0 ? e.key.substr(prefix.size()) : std::string();
  if (!parseVersion(e.latest) || !parseVersion(e.minSupported) || !fileNameOk(fileName) ||
      !digestOk(e.sha256) || e.size < 1 || e.size > kMaxSize) {
    return refuse(ParseResult::badEntry);
  }
  return {ParseResult::ok, e};
}

std::optional<std::array<std::int64_t, 3>> parseVersion(const std::string& t) {
  const std::string prefix = versionPrefix;
  if (t.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::array<std::int64_t, 3> out{};
  std::size_t pos = prefix.size();
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = t.find('.', pos);
    const bool lastPart = part == 2;
    if (lastPart != (dot == std::string::npos)) return std::nullopt;
    const std::size_t end = lastPart ? t.size() : dot;
    const std::size_t len = end - pos;
    // Six digits at most keep each number up to 999999, far from overflow. Leading zeros are
    // accepted, so "linux-3.01.0" equals "linux-3.1.0".
    if (len < 1 || len > 6) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = pos; i < end; ++i) {
      if (!isDigit(t[i])) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    out[part] = v;
    pos = end + 1;
  }
  return out;
}

// Compares numbers, not characters, so "linux-3.10.0" is newer than "linux-3.9.0". Since -2 is
// negative too, a caller that means "older" must test for exactly -1, as the update pass does
// before it goes on to download.
int compare(const std::string& a, const std::string& b) {
  const auto va = parseVersion(a);
  const auto vb = parseVersion(b);
  if (!va || !vb) return -2;
  for (int i = 0; i < 3; ++i) {
    if ((*va)[i] != (*vb)[i]) return (*va)[i] < (*vb)[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace JVUpdate
