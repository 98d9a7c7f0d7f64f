// The signed manifest, checked with keys made fresh for each run, and the version texts.
#include <updater/JVUpdate.h>

#include <gtest/gtest.h>
#include <zib/config.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using JVUpdate::Entry;
using JVUpdate::ParseResult;

namespace {

// Base64 through OpenSSL, independent of the updater's own coder.
std::string b64(const std::string& raw) {
  // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock
  // writes a closing NUL after them, hence the + 1. A 64-byte signature needs 4 * 22 + 1 = 89
  // bytes of room.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()),
                                static_cast<int>(raw.size()));
  // n leaves out the NUL, so the 89 bytes above shrink to 88 characters. Empty input gives n = 0
  // and an empty text.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One Ed25519 pair. The private half stays in an owning pointer that frees it with EVP_PKEY_free;
// the public half is kept as the Base64 of its 32 raw bytes (44 characters), the form that
// parseWithKey and verifyEd25519 are given below.
struct KeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string pubB64;

  KeyPair() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* k = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &k), 1);
    EVP_PKEY_CTX_free(ctx);
    // key owns the pair from here on; k stays usable below as a plain pointer to the same object
    // and must not be freed.
    key.reset(k);
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(raw.data()), &len),
              1);
    pubB64 = b64(raw);
  }

  // Returns the raw 64 signature bytes, not Base64. Ed25519 hashes internally, so the digest
  // argument must be null, and OpenSSL offers it through the one-shot EVP_DigestSign, without
  // separate update calls.
  std::string sign(const std::string& msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    // Goes in as the room available and comes back as the length written, which the check at the
    // end compares with 64.
    std::size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
              1);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(len, 64u);
    return sig;
  }

  // Builds a whole document: magic and space (7 bytes), the signature in Base64 (88), a line feed
  // (1), then the body. The signature covers the body alone, so the head is 96 bytes whatever the
  // body holds.
  std::string manifest(const std::string& body) const {
    return "JVUPD1 " + b64(sign(body)) + "\n" + body;
  }
};

// Made at first use and then shared for the rest of the process, so a document signed in one
// helper verifies with the public key read in another. otherKeys() holds a second, unrelated pair
// for the wrong-key cases.
const KeyPair& keys() {
  static const KeyPair k;
  return k;
}
const KeyPair& otherKeys() {
  static const KeyPair k;
  return k;
}

// This name recurs as literal text in body() as the member under "apps", and in the entries as the
// folder at the start of "key". All of them have to change together.
const std::string kApp = "zib-linux";
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Pastes its arguments in without escaping. The size goes in without quotes, so a case can pass a
// number, true, or a text that brings its own quotes, such as "\"100\"".
std::string entryJson(const std::string& latest, const std::string& minSup,
                      const std::string& key, const std::string& sha, const std::string& size) {
  return "{\"latest\":\"" + latest + "\",\"min_supported\":\"" + minSup + "\",\"key\":\"" + key +
         "\",\"sha256\":\"" + sha + "\",\"size\":" + size + "}";
}

std::string goodEntry() {
  return entryJson("linux-3.1.0", "linux-3.0.0", "zib-linux/Jorvane Zib 3.1.0.tar.gz", kSha,
                   "48213391");
}

// v is pasted raw, like the size above. The empty "other" entry has none of the required fields,
// yet the good manifest parses: just the entry of the application asked for is judged.
std::string body(const std::string& entry, const std::string& v = "1") {
  return "{\"v\":" + v + ",\"apps\":{\"other\":{},\"zib-linux\":" + entry + "}}";
}

// Hands the key over directly, so the tests built on this helper work without the environment hook
// and in builds that have it switched off.
std::pair<ParseResult, Entry> check(const std::string& bytes) {
  return JVUpdate::parseWithKey(bytes, kApp, keys().pubB64);
}

TEST(Manifest, GoodManifestGivesItsEntry) {
  const auto [r, e] = check(keys().manifest(body(goodEntry())));
  ASSERT_EQ(r, ParseResult::ok);
  EXPECT_EQ(e.latest, "linux-3.1.0");
  EXPECT_EQ(e.minSupported, "linux-3.0.0");
  EXPECT_EQ(e.key, "zib-linux/Jorvane Zib 3.1.0.tar.gz");
  EXPECT_EQ(e.sha256, kSha);
  EXPECT_EQ(e.size, 48213391);
}

// Sets the variable twice in one process and expects the second parse of the same bytes to fail.
// That holds only if the key is looked up on each call; a value cached at first use would still
// answer ok.
TEST(Manifest, BuiltInKeyComesFromTheTestHookInTestBuilds) {
  if (!zib::TestHooksEnabled()) GTEST_SKIP() << "needs a build with test hooks";
  const std::string m = keys().manifest(body(goodEntry()));
  ASSERT_EQ(setenv("JV_UPD_TEST_PUBKEY", keys().pubB64.c_str(), 1), 0);
  EXPECT_EQ(JVUpdate::pubB64(), keys().pubB64);
  EXPECT_EQ(JVUpdate::parse(m, kApp).first, ParseResult::ok);
  ASSERT_EQ(setenv("JV_UPD_TEST_PUBKEY", otherKeys().pubB64.c_str(), 1), 0);
  EXPECT_EQ(JVUpdate::parse(m, kApp).first, ParseResult::badSignature);
  // The environment belongs to the whole process, so the variable has to go before other tests
  // run.
  unsetenv("JV_UPD_TEST_PUBKEY");
}

// Tries the largest accepted document and one a single byte longer. Both are signed afresh after
// the padding, because the signature covers the white space too; the second one can therefore be
// refused for its size alone.
TEST(Manifest, SizeLimitIsExactly65536Bytes) {
  const std::string b = body(goodEntry());
  // Takes the 96 bytes of the head. Their number does not depend on the body, so the padding
  // worked out from this head also fits the document signed over the padded body.
  const std::string head = keys().manifest(b).substr(0, 7 + 88 + 1);
  // Pad the JSON with trailing white space so the whole document is exactly the limit.
  std::string padded = b + std::string(65536 - head.size() - b.size(), ' ');
  std::string doc = keys().manifest(padded);
  ASSERT_EQ(doc.size(), 65536u);
  EXPECT_EQ(check(doc).first, ParseResult::ok);
  padded.push_back(' ');
  doc = keys().manifest(padded);
  ASSERT_EQ(doc.size(), 65537u);
  EXPECT_EQ(check(doc).first, ParseResult::badFormat);
}

struct ByteCase {
  const char* name;
  std::string bytes;
  ParseResult want;
};

// Damages the document outside the JSON rules and checks which answer comes back: badFormat when
// the head cannot be read, badSignature when it can be read but does not fit the body and the key.
TEST(Manifest, ByteLevelRefusals) {
  const std::string b = body(goodEntry());
  const std::string good = keys().manifest(b);
  const std::string sigText = b64(keys().sign(b));
  std::string flipped = good;
  // The document ends in three closing braces, so this turns the entry's own brace (0x7d) into
  // 0x7c. The body is then no longer JSON, yet the answer wanted is badSignature: the signature is
  // judged before the JSON is read.
  flipped[good.size() - 3] ^= 0x01;
  std::string midEq = good;
  // Skips the 7 bytes of magic and lands on character 40 of the signature, the start of a group of
  // four, where padding cannot stand.
  midEq[7 + 40] = '=';
  // 64 bytes encode to 88 characters ending in two =, so cutting to 86 removes just the padding.
  // 65 bytes also encode to 88 characters, so that case can be told apart only by the decoded
  // length. The non-ASCII case swaps two characters for two bytes and keeps the length at 88 as
  // well.
  const std::vector<ByteCase> cases = {
      {"tab instead of space", "JVUPD1\t" + good.substr(7), ParseResult::badFormat},
      {"lower-case magic", "jvupd1 " + good.substr(7), ParseResult::badFormat},
      {"magic only", "JVUPD1 ", ParseResult::badFormat},
      {"empty", "", ParseResult::badFormat},
      {"no line end", "JVUPD1 " + sigText + b, ParseResult::badFormat},
      {"CR LF after the signature", "JVUPD1 " + sigText + "\r\n" + b, ParseResult::badFormat},
      {"space after the signature", "JVUPD1 " + sigText + " \n" + b, ParseResult::badFormat},
      {"63-byte signature", "JVUPD1 " + b64(keys().sign(b).substr(0, 63)) + "\n" + b,
       ParseResult::badFormat},
      {"65-byte signature", "JVUPD1 " + b64(keys().sign(b) + "x") + "\n" + b,
       ParseResult::badFormat},
      {"= inside the Base64", midEq, ParseResult::badFormat},
      {"padding missing", "JVUPD1 " + sigText.substr(0, 86) + "\n" + b, ParseResult::badFormat},
      {"URL-safe alphabet", "JVUPD1 " + std::string(86, '_') + "==\n" + b,
       ParseResult::badFormat},
      {"non-ASCII in the signature", "JVUPD1 \xc3\xa9" + sigText.substr(2) + "\n" + b,
       ParseResult::badFormat},
      {"body byte changed", flipped, ParseResult::badSignature},
      {"trailing LF added", good + "\n", ParseResult::badSignature},
      {"trailing byte removed", good.substr(0, good.size() - 1), ParseResult::badSignature},
      {"signed by another key", otherKeys().manifest(b), ParseResult::badSignature},
      {"64 zero bytes as signature", "JVUPD1 " + b64(std::string(64, '\0')) + "\n" + b,
       ParseResult::badSignature},
  };
  for (const auto& c : cases) {
    const auto [r, e] = check(c.bytes);
    EXPECT_EQ(r, c.want) << c.name;
    // A refusal must hand back a default Entry. Without this check, fields from a document that
    // failed could reach a caller that overlooks the result.
    EXPECT_EQ(e, Entry{}) << c.name;
  }
}

// The manifest itself is good; the key is at fault, and the answer is badFormat rather than
// badSignature. Keys of 31, 32 and 33 bytes all encode to 44 characters, so the length of the text
// cannot tell them apart. Cutting to 43 characters removes the one = of padding.
TEST(Manifest, UnusableBuiltInKeyIsBadFormat) {
  const std::string good = keys().manifest(body(goodEntry()));
  const std::vector<std::string> badKeys = {
      "", keys().pubB64.substr(0, 43), b64(std::string(31, 'k')), b64(std::string(33, 'k')),
      keys().pubB64 + "\n", " " + keys().pubB64};
  for (const auto& k : badKeys) {
    EXPECT_EQ(JVUpdate::parseWithKey(good, kApp, k).first, ParseResult::badFormat) << k;
  }
}

struct BodyCase {
  const char* name;
  std::string body;
  ParseResult want;
};

// Each body is properly signed, so whatever is refused here is refused for its JSON. An unusable
// "apps" gives badJson, while a usable one whose member for this application is missing or not an
// object gives noApp.
TEST(Manifest, BodyRules) {
  const std::string g = goodEntry();
  const std::vector<BodyCase> cases = {
      {"top-level array", "[" + body(g) + "]", ParseResult::badJson},
      {"top-level text", "\"x\"", ParseResult::badJson},
      {"not JSON", "{\"v\":1,", ParseResult::badJson},
      {"empty body", "", ParseResult::badJson},
      {"invalid UTF-8 in a text", body(entryJson("linux-3.1.0\xff", "linux-3.0.0",
                                                 "zib-linux/a.tar.gz", kSha, "1")),
       ParseResult::badJson},
      {"v 2", body(g, "2"), ParseResult::badJson},
      {"v true", body(g, "true"), ParseResult::badJson},
      {"v text", body(g, "\"1\""), ParseResult::badJson},
      {"v null", body(g, "null"), ParseResult::badJson},
      {"v 0.9", body(g, "0.9"), ParseResult::badJson},
      {"v -1", body(g, "-1"), ParseResult::badJson},
      {"v 1e300", body(g, "1e300"), ParseResult::badJson},
      {"v beyond 64 bits", body(g, "18446744073709551617"), ParseResult::badJson},
      {"v 1.0", body(g, "1.0"), ParseResult::ok},
      {"v 1.9", body(g, "1.9"), ParseResult::ok},
      {"v 1e0", body(g, "1e0"), ParseResult::ok},
      {"v missing", "{\"apps\":{\"zib-linux\":" + g + "}}", ParseResult::badJson},
      {"apps missing", "{\"v\":1}", ParseResult::badJson},
      {"apps array", "{\"v\":1,\"apps\":[" + g + "]}", ParseResult::badJson},
      {"app missing", "{\"v\":1,\"apps\":{\"zib-mac\":" + g + "}}", ParseResult::noApp},
      {"app a text", "{\"v\":1,\"apps\":{\"zib-linux\":\"x\"}}", ParseResult::noApp},
      {"extra keys at every level",
       "{\"v\":1,\"x\":[1],\"apps\":{\"zib-linux\":" + g.substr(0, g.size() - 1) +
           ",\"extra\":{\"a\":null}}}}",
       ParseResult::ok},
      // One key twice in one object, wherever it is, is refused: readers disagree on which
      // of the two counts. The same key in two different objects is fine.
      {"latest twice", body(g.substr(0, g.size() - 1) + ",\"latest\":\"linux-9.9.9\"}"),
       ParseResult::badJson},
      {"latest twice, once escaped",
       body(g.substr(0, g.size() - 1) + ",\"lat\\u0065st\":\"linux-9.9.9\"}"), ParseResult::badJson},
      {"v twice", "{\"v\":1,\"v\":1,\"apps\":{\"zib-linux\":" + g + "}}", ParseResult::badJson},
      {"the app twice",
       "{\"v\":1,\"apps\":{\"zib-linux\":" + g + ",\"zib-linux\":" + g + "}}",
       ParseResult::badJson},
      {"twice inside an ignored member",
       "{\"v\":1,\"x\":[{\"a\":1,\"a\":2}],\"apps\":{\"zib-linux\":" + g + "}}",
       ParseResult::badJson},
      {"one key in two objects",
       "{\"v\":1,\"x\":{\"latest\":1},\"apps\":{\"other\":{\"latest\":2},\"zib-linux\":" +
           g + "}}",
       ParseResult::ok},
  };
  for (const auto& c : cases) {
    const auto [r, e] = check(keys().manifest(c.body));
    EXPECT_EQ(r, c.want) << c.name;
    if (r != ParseResult::ok) {
      EXPECT_EQ(e, Entry{}) << c.name;
    }
  }
}

struct EntryCase {
  const char* name;
  std::string entry;
  ParseResult want;
};

// The four lambdas each vary one part of an entry and keep the rest valid, so a badEntry answer
// points at the part named in the case.
TEST(Manifest, EntryRules) {
  auto withKey = [](const std::string& key) {
    return entryJson("linux-3.1.0", "linux-3.0.0", key, kSha, "100");
  };
  auto withSha = [](const std::string& sha) {
    return entryJson("linux-3.1.0", "linux-3.0.0", "zib-linux/a.tar.gz", sha, "100");
  };
  auto withSize = [](const std::string& size) {
    return entryJson("linux-3.1.0", "linux-3.0.0", "zib-linux/a.tar.gz", kSha, size);
  };
  auto withVersions = [](const std::string& latest, const std::string& minSup) {
    return entryJson(latest, minSup, "zib-linux/a.tar.gz", kSha, "100");
  };
  // The limit of 81 characters counts the suffix but not the folder: 74 + 7 = 81 is accepted and
  // 75 + 7 = 82 is refused.
  const std::string name81 = std::string(74, 'a') + ".tar.gz";
  const std::string name82 = std::string(75, 'a') + ".tar.gz";
  ASSERT_EQ(name81.size(), 81u);
  // Sizes run from 1 to 2147483648 (2^31), both included. They are read more strictly than v: 1.0
  // and 1e3 are refused although their values are whole. 18446744073709551615 is 2^64 - 1, which
  // would become -1 in a signed 64-bit number. No order is required between the two versions, so a
  // min_supported above latest is accepted.
  const std::vector<EntryCase> cases = {
      {"another application's key", withKey("other-app/x.tar.gz"), ParseResult::badEntry},
      {"key without the folder", withKey("x.tar.gz"), ParseResult::badEntry},
      {"key of the app alone", withKey("zib-linux/"), ParseResult::badEntry},
      {"upper-case suffix", withKey("zib-linux/x.TAR.GZ"), ParseResult::badEntry},
      {"leading hyphen", withKey("zib-linux/-x.tar.gz"), ParseResult::badEntry},
      {"leading dot", withKey("zib-linux/.x.tar.gz"), ParseResult::badEntry},
      {"suffix not at the end", withKey("zib-linux/x y.tar.gz.zip"), ParseResult::badEntry},
      {"slash in the name", withKey("zib-linux/a/b.tar.gz"), ParseResult::badEntry},
      {"dot-dot path", withKey("zib-linux/../b.tar.gz"), ParseResult::badEntry},
      {"non-ASCII letter", withKey("zib-linux/\xc3\xa9.tar.gz"), ParseResult::badEntry},
      {"81-character name", withKey("zib-linux/" + name81), ParseResult::ok},
      {"82-character name", withKey("zib-linux/" + name82), ParseResult::badEntry},
      {"spaces inside", withKey("zib-linux/New Version 2.tar.gz"), ParseResult::ok},
      {"underscore and hyphen", withKey("zib-linux/a_b-c.tar.gz"), ParseResult::ok},
      {"upper-case digest", withSha(std::string(64, 'A')), ParseResult::badEntry},
      {"63-character digest", withSha(kSha.substr(1)), ParseResult::badEntry},
      {"65-character digest", withSha(kSha + "0"), ParseResult::badEntry},
      {"digest with g", withSha(kSha.substr(1) + "g"), ParseResult::badEntry},
      {"size 0", withSize("0"), ParseResult::badEntry},
      {"size -1", withSize("-1"), ParseResult::badEntry},
      {"size 1", withSize("1"), ParseResult::ok},
      {"size 2147483648", withSize("2147483648"), ParseResult::ok},
      {"size 2147483649", withSize("2147483649"), ParseResult::badEntry},
      {"size 1.5", withSize("1.5"), ParseResult::badEntry},
      {"size 1.0", withSize("1.0"), ParseResult::badEntry},
      {"size 1e3", withSize("1e3"), ParseResult::badEntry},
      {"size text", withSize("\"100\""), ParseResult::badEntry},
      {"size true", withSize("true"), ParseResult::badEntry},
      {"size beyond 64 bits", withSize("18446744073709551615"), ParseResult::badEntry},
      {"min_supported newer than latest", withVersions("linux-3.1.0", "linux-9.0.0"),
       ParseResult::ok},
      {"latest not a version", withVersions("linux-3.1", "linux-3.0.0"), ParseResult::badEntry},
      {"min_supported not a version", withVersions("linux-3.1.0", "3.0.0"),
       ParseResult::badEntry},
      {"other platform's version", withVersions("mac-3.1.0", "linux-3.0.0"),
       ParseResult::badEntry},
      {"fields missing", "{}", ParseResult::badEntry},
  };
  for (const auto& c : cases) {
    const auto [r, e] = check(keys().manifest(body(c.entry)));
    EXPECT_EQ(r, c.want) << c.name;
    if (r != ParseResult::ok) {
      EXPECT_EQ(e, Entry{}) << c.name;
    }
  }
}

// A member of the wrong JSON type spoils the entry (badEntry), not the document (badJson). The
// first row is the control: it shows that the pieces shared by the other rows are valid, so each
// failure comes from the one member replaced.
TEST(Manifest, NonTextMembersCountAsEmpty) {
  const std::string latest = "\"latest\":\"linux-3.1.0\",";
  const std::string minSup = "\"min_supported\":\"linux-3.0.0\",";
  const std::string key = "\"key\":\"zib-linux/a.tar.gz\",";
  const std::string sha = "\"sha256\":\"" + kSha + "\",";
  const std::string size = "\"size\":100";
  const std::vector<std::pair<const char*, std::string>> table = {
      {"all present", "{" + latest + minSup + key + sha + size + "}"},
      {"latest a number", "{\"latest\":3," + minSup + key + sha + size + "}"},
      {"min_supported null", "{" + latest + "\"min_supported\":null," + key + sha + size + "}"},
      {"key an array", "{" + latest + minSup + "\"key\":[\"zib-linux/a.tar.gz\"]," + sha + size +
                           "}"},
      {"sha256 an object", "{" + latest + minSup + key + "\"sha256\":{}," + size + "}"},
  };
  for (const auto& [name, entry] : table) {
    // name is a const char*; without the std::string, == would compare addresses instead of
    // characters.
    const auto want = std::string(name) == "all present" ? ParseResult::ok : ParseResult::badEntry;
    EXPECT_EQ(check(keys().manifest(body(entry))).first, want) << name;
  }
}

// The names have to survive the trip in both directions. The text for badSignature is
// "bad-manifest-sig", so the likelier looking "bad-signature" is unknown, as are other letter
// cases and the empty text.
TEST(Manifest, ResultTexts) {
  const std::vector<std::pair<ParseResult, std::string>> table = {
      {ParseResult::ok, "ok"},
      {ParseResult::badFormat, "bad-format"},
      {ParseResult::badSignature, "bad-manifest-sig"},
      {ParseResult::badJson, "bad-json"},
      {ParseResult::noApp, "no-app"},
      {ParseResult::badEntry, "bad-entry"},
  };
  for (const auto& [r, t] : table) {
    EXPECT_EQ(JVUpdate::text(r), t);
    EXPECT_EQ(JVUpdate::parseResultFromText(t), r);
  }
  EXPECT_EQ(JVUpdate::parseResultFromText("bad-signature"), std::nullopt);
  EXPECT_EQ(JVUpdate::parseResultFromText("OK"), std::nullopt);
  EXPECT_EQ(JVUpdate::parseResultFromText(""), std::nullopt);
}

// Empty input decodes to an empty text, which differs from nullopt, the answer for a refusal. The
// rows about left-over bits work like this: in "Zh==" the h stands for 33, binary 100001, of which
// the byte takes the top two bits; the remaining 0001 is not zero, while g (32) leaves 0000.
// Accepting both would give one byte two spellings.
TEST(Base64, StrictDecoding) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg=", std::nullopt},
      {"Zg", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm9-", std::nullopt},
      {"Zm9_", std::nullopt},
      // Bits left over by the padding must be zero.
      {"AA==", std::string(1, '\0')},
      {"AB==", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm8=", std::string("fo")},
      {"Zm9=", std::nullopt},
      {"Zm9vZh==", std::nullopt},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(JVUpdate::base64Decode(in), want) << in;
}

// Compares the updater's coder with OpenSSL's for each length from 0 to 69, which covers all three
// remainders of a division by three and so each form of padding.
TEST(Base64, EncodingMatchesOpenSsl) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(JVUpdate::base64Encode(bytes), b64(bytes)) << n;
    EXPECT_EQ(JVUpdate::base64Decode(b64(bytes)), bytes) << n;
    // Appended after the checks, so n is also the length just tested. The cast keeps the low eight
    // bits; from n = 4 on (4 * 37 + 11 = 159) there are bytes with the top bit set, which a coder
    // working on signed char could get wrong.
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

// The key goes in as Base64 but the signature as raw bytes. A signature that is one byte short and
// an empty key both have to answer false, just like a signature that does not match.
TEST(Ed25519, VerifyWithAGivenKey) {
  const std::string msg = "release statement";
  const std::string sig = keys().sign(msg);
  EXPECT_TRUE(JVUpdate::verifyEd25519(keys().pubB64, sig, msg));
  EXPECT_FALSE(JVUpdate::verifyEd25519(otherKeys().pubB64, sig, msg));
  EXPECT_FALSE(JVUpdate::verifyEd25519(keys().pubB64, sig, msg + "!"));
  EXPECT_FALSE(JVUpdate::verifyEd25519(keys().pubB64, sig.substr(0, 63), msg));
  EXPECT_FALSE(JVUpdate::verifyEd25519("", sig, msg));
}

TEST(Versions, ParseTable) {
  using V = std::array<std::int64_t, 3>;
  // Exactly three numbers of one to six digits after a lower-case "linux-". Leading zeros are fine
  // and add nothing (02 is 2); 999999 passes and the seven digits of 1234567 do not. Signs, spaces
  // and digits outside ASCII are refused, which a general number reader might let through.
  const std::vector<std::pair<std::string, std::optional<V>>> table = {
      {"linux-3.1.0", V{3, 1, 0}},
      {"linux-10.02.7", V{10, 2, 7}},
      {"linux-999999.0.000000", V{999999, 0, 0}},
      {"linux-3.1", std::nullopt},
      {"linux-3.1.0.1", std::nullopt},
      {"linux-3..1", std::nullopt},
      {"linux-.3.1", std::nullopt},
      {"linux-3.1.", std::nullopt},
      {"linux-3.1.0a", std::nullopt},
      {"linux-1234567.0.0", std::nullopt},
      {"linux-+1.0.0", std::nullopt},
      {"linux--1.0.0", std::nullopt},
      {"linux- 1.0.0", std::nullopt},
      {"linux-\xd9\xa3.1.0", std::nullopt},  // an Arabic-Indic digit
      {"3.1.0", std::nullopt},
      {"LINUX-3.1.0", std::nullopt},
      {"mac-3.1.0", std::nullopt},
      {"linux-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(JVUpdate::parseVersion(in), want) << in;
}

// The answers are -1, 0 and 1 for older, equal and newer, and -2 when either side is not a
// version, even if both texts are the same. A caller that tests for "less than 0" would take an
// unreadable version for an older one.
TEST(Versions, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Parts are compared as numbers from the left: 3.10.0 is newer than 3.9.0 although it sorts
  // before it as text, and 3.01.0 equals 3.1.0.
  const std::vector<Case> table = {
      {"linux-1.2.3", "linux-1.2.3", 0},
      {"linux-1.2.3", "linux-1.2.4", -1},
      {"linux-1.2.4", "linux-1.2.3", 1},
      {"linux-3.10.0", "linux-3.9.0", 1},
      {"linux-3.01.0", "linux-3.1.0", 0},
      {"linux-2.0.9", "linux-2.1.0", -1},
      {"linux-10.0.0", "linux-9.99.99", 1},
      {"linux-1.2.3", "linux-", -2},
      {"linux-", "linux-1.2.3", -2},
      {"mac-1.2.3", "mac-1.2.3", -2},
      {"", "", -2},
  };
  for (const auto& c : table) EXPECT_EQ(JVUpdate::compare(c.a, c.b), c.want) << c.a << " " << c.b;
}

// Strips the prefix without checking what follows: "linux-" alone leaves an empty text, and a text
// without the prefix comes back unchanged.
TEST(Versions, ShownWithoutPrefix) {
  EXPECT_EQ(JVUpdate::shownVersion("linux-3.1.0"), "3.1.0");
  EXPECT_EQ(JVUpdate::shownVersion("linux-"), "");
  EXPECT_EQ(JVUpdate::shownVersion("3.1.0"), "3.1.0");
}

}  // namespace
