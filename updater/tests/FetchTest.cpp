// Transfers against a real HTTPS server on loopback, and the transfer rules on their own.
#include <updater/Fetch.h>

#include "LoopbackHttps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <ctime>
#include <random>

namespace {

using JVUpdate::Fetch;
using zibtest::kUpdateHost;
namespace fs = std::filesystem;

using zibtest::sha256Hex;

// The generator is seeded by the caller and its sequence is fixed by the standard, so a test gets
// the same bytes, and the same digest, on each run. Each draw gives one byte, its low eight bits.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xff);
  return s;
}

// ---- rules of a transfer, called the way the session calls them ----

TEST(HostAllowList, ExactHostOrItsWwwForm) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"upd.jorvane.test", true},      {"www.upd.jorvane.test", true},
      {"UPD.jorvane.test", false},     {"upd.jorvane.test.", false},
      {"www.www.upd.jorvane.test", false}, {"evil.jorvane.test", false},
      {"xupd.jorvane.test", false},    {"upd.jorvane.test.evil", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(JVUpdate::hostAllowed(c.host, kUpdateHost), c.allowed) << c.host;
  EXPECT_FALSE(JVUpdate::hostAllowed("", "")) << "no update host allows nothing";
  EXPECT_FALSE(JVUpdate::hostAllowed("www.", ""));
  // The one-argument form and a plain Fetch take the update host (the test build's own here).
  setenv("JV_UPD_TEST_HOST", kUpdateHost, 1);
  EXPECT_TRUE(JVUpdate::hostAllowed("www.upd.jorvane.test"));
  EXPECT_FALSE(JVUpdate::hostAllowed("evil.jorvane.test"));
  EXPECT_EQ(Fetch().host(), kUpdateHost);
  // The environment belongs to the whole process, so the variable must go before the next test.
  // The checks above are EXPECT, not ASSERT, so a failing one still reaches this line.
  unsetenv("JV_UPD_TEST_HOST");
}

TEST(FetchRules, RedirectTargets) {
  // Scheme and host decide, the port does not: ":8443" passes. A relative target is refused here,
  // so the "/m" that a later test follows has to be made absolute before this rule sees it.
  struct Case {
    const char* url;
    bool follow;
  } cases[] = {
      {"https://www.upd.jorvane.test/update/v1?t=1", true},
      {"https://upd.jorvane.test/dl/a.tar.gz", true},
      {"https://upd.jorvane.test:8443/x", true},
      {"http://upd.jorvane.test/x", false},
      {"ftp://upd.jorvane.test/x", false},
      {"https://evil.jorvane.test/x", false},
      {"https:///x", false},
      {"/relative/only", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Fetch f(kUpdateHost);
    // A tag set beforehand shows both effects: an allowed redirect leaves "http" as it was, a
    // refused one replaces it with "bad-final-host".
    f.err = "http";
    EXPECT_EQ(f.redirect(c.url), c.follow) << c.url;
    EXPECT_EQ(f.err.value_or(""), c.follow ? "http" : "bad-final-host") << c.url;
  }
}

TEST(FetchRules, TagPrecedence) {
  // A refused redirect is not overwritten by the refusal of its own answer or the error end.
  {
    Fetch f(kUpdateHost);
    EXPECT_FALSE(f.redirect("https://evil.jorvane.test/"));
    // The redirect's own answer, a 302, would be tagged "http" on a fresh Fetch, and the failed
    // end after it "net". Neither may hide the first reason.
    EXPECT_FALSE(f.response(true, 302, kUpdateHost, -1));
    f.complete(Fetch::End::failed);
    EXPECT_EQ(f.err.value_or(""), "bad-final-host");
  }
  // Status and host are judged before the length: the last row has both a 500 and a wrong length,
  // and gets "http". For a download expecting 100 bytes, a length of -1 passes, while 0 and 101
  // are refused.
  struct Case {
    bool download;
    long status;
    const char* host;
    std::int64_t length;
    bool accept;
    const char* tag;
  } cases[] = {
      {false, 200, "upd.jorvane.test", 10, true, ""},
      {false, 200, "www.upd.jorvane.test", -1, true, ""},
      {false, 404, "upd.jorvane.test", 10, false, "http"},
      {false, 200, "evil.jorvane.test", 10, false, "http"},
      {false, 200, "", 10, false, "http"},
      {true, 200, "upd.jorvane.test", 100, true, ""},
      {true, 200, "upd.jorvane.test", -1, true, ""},
      {true, 200, "upd.jorvane.test", 101, false, "dl-length"},
      {true, 200, "upd.jorvane.test", 0, false, "dl-length"},
      {true, 500, "upd.jorvane.test", 101, false, "http"},
  };
  for (const Case& c : cases) {
    Fetch f(kUpdateHost);
    // A Fetch without a file is a manifest transfer, which compares no length with an expected
    // size: its rows pass with 10 as well as with -1.
    if (c.download) {
      f.file = 0;  // never written: only the mode matters here
      f.expect = 100;
    }
    EXPECT_EQ(f.response(true, c.status, c.host, c.length), c.accept) << c.status << c.host;
    EXPECT_EQ(f.err.value_or(""), c.tag) << c.status << " " << c.host << " " << c.length;
  }
  // A response that is not HTTP at all.
  Fetch plain(kUpdateHost);
  // Status and host are both acceptable here, so only the first argument can cause the refusal.
  EXPECT_FALSE(plain.response(false, 200, kUpdateHost, -1));
  EXPECT_EQ(plain.err.value_or(""), "http");
  // The end of a task sets its tag only when none is present.
  struct End {
    Fetch::End end;
    const char* before;
    const char* after;
  } ends[] = {
      {Fetch::End::ok, "", ""},
      {Fetch::End::timedOut, "", "dl-stall"},
      {Fetch::End::tooSlow, "", "dl-slow"},
      {Fetch::End::tooSlow, "too-big", "too-big"},
      {Fetch::End::failed, "", "net"},
      {Fetch::End::timedOut, "http", "http"},
      {Fetch::End::failed, "cancelled", "cancelled"},
  };
  for (const End& e : ends) {
    Fetch f(kUpdateHost);
    // An empty string in the table means that no tag is present. Storing it in err would make a
    // tag that is present but empty, and complete() would be tested in the wrong state.
    if (*e.before) f.err = e.before;
    f.complete(e.end);
    EXPECT_EQ(f.err.value_or(""), e.after);
  }
}

TEST(FetchRules, MemoryLimitAndCancel) {
  Fetch f(kUpdateHost);
  // The limit is inclusive: a block of exactly kMemoryLimit bytes is taken, and the single byte
  // after it is the first one refused.
  const std::string block(Fetch::kMemoryLimit, 'a');
  EXPECT_TRUE(f.chunk(block.data(), block.size()));
  EXPECT_FALSE(f.err);
  EXPECT_FALSE(f.chunk("b", 1));
  EXPECT_EQ(f.err.value_or(""), "too-big");

  Fetch c(kUpdateHost);
  EXPECT_TRUE(c.chunk("x", 1));
  c.err = "http";
  // Cancel wins over a tag that is already there, unlike the end of a task, which keeps it: "http"
  // becomes "cancelled".
  c.cancelled = true;
  EXPECT_FALSE(c.chunk("y", 1));
  EXPECT_EQ(c.err.value_or(""), "cancelled");
  EXPECT_EQ(c.data, "x") << "a chunk after Cancel is dropped";
}

TEST(PathEncode, KeepsPathCharactersAndEncodesTheRest) {
  // The slash stays, so the folders of a key remain path segments. The encoding goes byte by byte,
  // so the two UTF-8 bytes of one accented letter become "%C3%A9". A percent sign is encoded too,
  // so a key must pass through only once: a second pass would turn "%20" into "%2520".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"zib-linux/Jorvane Zib 3.1.1.tar.gz", "zib-linux/Jorvane%20Zib%203.1.1.tar.gz"},
      {"a/b_c-d.e~f", "a/b_c-d.e~f"},
      {"q?x#y%z", "q%3Fx%23y%25z"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JVUpdate::pathEncode(c.in), c.out) << c.in;
}

// ---- transfers on loopback ----

class Transfer : public testing::Test {
 protected:
  // The server has to run before its CA file and address are asked for. If it does not start, the
  // ASSERT ends the set-up and the test body is skipped, but TearDown still runs.
  void SetUp() override {
    zibtest::clearProxies();
    ASSERT_TRUE(server_.start());
    setenv("JV_UPD_TEST_CAFILE", server_.caFile().c_str(), 1);
    setenv("JV_UPD_TEST_CONNECT_TO", server_.connectTo().c_str(), 1);
  }
  // Both variables are process-wide and describe this test's server, which goes away with the
  // fixture, so they must not reach the next test.
  void TearDown() override {
    unsetenv("JV_UPD_TEST_CAFILE");
    unsetenv("JV_UPD_TEST_CONNECT_TO");
  }

  // The body file for downloads, served at /dl/<key>.
  fs::path bodyFile(const std::string& bytes) {
    // The counter gives each body its own name, so a case table can build several files up front
    // and serve them one by one: DownloadOutcomes makes body0 to body7 before its first transfer.
    fs::path p = server_.dir() / ("body" + std::to_string(files_++));
    zibtest::writeAll(p, bytes);
    return p;
  }

  // A download into a fresh file; returns the file's content afterwards.
  std::string download(Fetch& f, const std::string& key, std::int64_t expect, double timeout = 10) {
    fs::path target = server_.dir() / "target";
    // Tests call this in a loop, and O_EXCL below fails on a file that exists, so the previous
    // target goes first. Removing a missing file is no error.
    fs::remove(target);
    f.file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // This cannot be an ASSERT: those return without a value, and this function returns a string.
    EXPECT_GE(f.file, 0);
    f.expect = expect;
    JVUpdate::requestDownload(f, key, timeout);
    EXPECT_EQ(f.file, -1) << "the request closes the file";
    return zibtest::readAll(target);
  }

  // The fixture is built anew for each test, so each has its own server, and the file counter
  // starts again at 0.
  zibtest::LoopbackHttps server_;
  int files_ = 0;
};

TEST_F(Transfer, ManifestOutcomes) {
  // The two bodies sit on either side of the limit, which is inclusive. The letter needs no JSON
  // escape, so it can be spliced into the route text as it is.
  const std::string big(Fetch::kMemoryLimit + 1, 'm');
  const std::string full(Fetch::kMemoryLimit, 'm');
  // The routes are raw strings, so "\n" reaches the server as a JSON escape, while the expected
  // data holds a real line end. A refused answer leaves no data ("gone" is dropped), but a
  // connection that breaks keeps what had arrived, as in "0123".
  struct Case {
    const char* name;
    std::string route;  // the answer to /update/v1
    const char* tag;
    std::string data;
  } cases[] = {
      {"plain", R"({"status":200,"body":"JVUPD1 sig\nbody"})", "", "JVUPD1 sig\nbody"},
      {"empty", R"({"status":200,"body":""})", "", ""},
      {"not found", R"({"status":404,"body":"gone"})", "http", ""},
      {"server error", R"({"status":500})", "http", ""},
      {"limit", R"({"body":")" + full + R"("})", "", full},
      {"too big", R"({"body":")" + big + R"("})", "too-big", ""},
      {"too big, no length", R"({"body":")" + big + R"(","length":"chunked"})", "too-big", ""},
      {"closed early", R"({"body":"0123456789","length":100})", "net", "0123456789"},
      {"closed mid-body", R"({"body":"0123456789","close_after":4})", "net", "0123"},
      {"redirect without Location", R"({"status":302})", "http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.routes(R"({"/update/v1":)" + c.route + "}");
    Fetch f(kUpdateHost);
    // The last two arguments are limits in seconds: first how long the line may stay silent, then
    // how long the whole answer may take.
    JVUpdate::requestManifest(f, 1700000000, 5, 12);
    EXPECT_EQ(f.err.value_or(""), c.tag);
    // The empty data in the two too-big rows is only a filler. How much was kept when the limit
    // struck is left open here.
    if (std::string(c.tag) != "too-big") {
      EXPECT_EQ(f.data, c.data);
    }
  }
}

TEST_F(Transfer, ManifestRequestCarriesOnlyItsOwnHeader) {
  server_.routes(R"({"/update/v1":{"body":"x"}})");
  Fetch f(kUpdateHost);
  const std::int64_t now = std::time(nullptr);
  JVUpdate::requestManifest(f, now);
  // The message reads *f.err only when the assertion fails, and then err holds a value.
  ASSERT_FALSE(f.err) << *f.err;
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\"host\": \"upd.jorvane.test\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"path\": \"/update/v1?t=" + std::to_string(now) + "\""), std::string::npos)
      << log[0];
  EXPECT_NE(log[0].find("\"cache-control\": \"no-cache\""), std::string::npos) << log[0];
  // The log writes header names in lower case, as the cache-control match above shows. The two
  // absence checks depend on that: with another spelling in the log they would pass without
  // proving anything.
  EXPECT_EQ(log[0].find("user-agent"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find("accept-encoding"), std::string::npos) << log[0];
}

TEST_F(Transfer, RedirectsAreCheckedBeforeTheyAreFollowed) {
  struct Case {
    const char* name;
    const char* location;
    const char* tag;
    const char* targetHost;  // the host the redirect names
    bool targetAsked;        // whether the server saw a request there
  } cases[] = {
      {"www form", "https://www.upd.jorvane.test/m", "", "www.upd.jorvane.test", true},
      {"same host, relative", "/m", "", "upd.jorvane.test", true},
      {"plain http", "http://upd.jorvane.test/m", "bad-final-host", "upd.jorvane.test", false},
      {"other host", "https://evil.jorvane.test/m", "bad-final-host", "evil.jorvane.test", false},
      {"garbage", "https://", "bad-final-host", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over the life of the server. Without a fresh one, a request to /m from an
    // earlier case would count for this one.
    fs::remove(server_.dir() / "requests.log");
    server_.routes(std::string(R"({"/update/v1":{"status":302,"headers":{"Location":")") +
                   c.location + R"("}},"/m":{"body":"moved"}})");
    Fetch f(kUpdateHost);
    JVUpdate::requestManifest(f, 1, 5, 12);
    EXPECT_EQ(f.err.value_or(""), c.tag);
    EXPECT_EQ(f.data, *c.tag ? "" : "moved");
    // One server answers for all the host names and picks the route by path alone, so a request
    // counts only when its logged path and host both match the redirect's target.
    bool asked = false;
    for (const std::string& r : server_.requests())
      if (r.find("\"path\": \"/m\"") != std::string::npos &&
          r.find(std::string("\"host\": \"") + c.targetHost + "\"") != std::string::npos)
        asked = true;
    EXPECT_EQ(asked, c.targetAsked);
  }
}

TEST_F(Transfer, RedirectChainsAreCapped) {
  // The two routes point at each other without end. Both hosts are allowed, so no hop is refused
  // for its target, and the cap alone ends the chain, with "net".
  server_.routes(R"({"/update/v1":{"status":302,"headers":{"Location":"https://www.upd.jorvane.test/w"}},
                     "/w":{"status":308,"headers":{"Location":"https://upd.jorvane.test/update/v1?t=9"}}})");
  Fetch f(kUpdateHost);
  JVUpdate::requestManifest(f, 1, 5, 12);
  EXPECT_EQ(f.err.value_or(""), "net");
  // The first request is not a redirect, so it comes on top of the allowed number of hops.
  EXPECT_EQ(server_.requests().size(), 1u + JVUpdate::Session::kMaxRedirects);
}

TEST_F(Transfer, AnswerFromAHostOutsideTheListIsRefused) {
  server_.routes(R"({"/m":{"body":"x"}})");
  Fetch f(kUpdateHost);
  // Calling the session directly bypasses the redirect rule, so this reaches the check on the
  // answering host, which must refuse a 200 and drop its body.
  JVUpdate::Session(f, 5).get("https://evil.jorvane.test/m", {});
  EXPECT_EQ(f.err.value_or(""), "http");
  EXPECT_EQ(f.data, "");
}

TEST_F(Transfer, PlainHttpIsNeverSpoken) {
  server_.routes(R"({"/m":{"body":"x"}})");
  Fetch f(kUpdateHost);
  // The host is an allowed one, so the scheme alone is the reason for the failure.
  JVUpdate::Session(f, 5).get("http://upd.jorvane.test/m", {});
  EXPECT_EQ(f.err.value_or(""), "net");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Transfer, UntrustedCertificateFails) {
  // SetUp has already named the server's CA. Taking it away leaves a certificate that the client
  // has no reason to accept, so the handshake fails before a request is sent, and the server's log
  // stays empty.
  unsetenv("JV_UPD_TEST_CAFILE");
  server_.routes(R"({"/update/v1":{"body":"x"}})");
  Fetch f(kUpdateHost);
  JVUpdate::requestManifest(f, 1, 5, 12);
  EXPECT_EQ(f.err.value_or(""), "net");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Transfer, RefusedConnectionIsNet) {
  // The connect-to variable was set in SetUp and still points at the port, where nothing listens
  // any more.
  server_.stop();
  Fetch f(kUpdateHost);
  JVUpdate::requestManifest(f, 1, 5, 12);
  EXPECT_EQ(f.err.value_or(""), "net");
}

TEST_F(Transfer, SilenceAfterTheHeadersIsAStall) {
  server_.routes(R"({"/update/v1":{"body":"0123456789","stall_after":3,"stall":20}})");
  Fetch f(kUpdateHost);
  // The idle limit of 1 s runs out long before the 12 s wait and the server's 20 s pause, so the
  // tag can only come from the silence.
  JVUpdate::requestManifest(f, 1, 1, 12);
  EXPECT_EQ(f.err.value_or(""), "dl-stall");
  EXPECT_EQ(f.data, "012");
}

TEST_F(Transfer, ManifestStillArrivingWhenTheWaitEndsIsTooSlow) {
  // One byte every 0.4 s keeps the idle limit happy; the wait limit ends it as too slow (not a
  // manifest cut short for the parser to call malformed), keeping the bytes.
  server_.routes(R"({"/update/v1":{"body":"0123456789","piece":1,"delay":0.4}})");
  Fetch f(kUpdateHost);
  // Ten bytes at 0.4 s each need about 4 s, so the 1.5 s wait ends the transfer after a few of
  // them. The exact number depends on timing, hence the range checked below.
  JVUpdate::requestManifest(f, 1, 3, 1.5);
  EXPECT_EQ(f.err.value_or(""), "dl-slow");
  EXPECT_GE(f.data.size(), 1u);
  EXPECT_LT(f.data.size(), 10u);
  EXPECT_EQ(f.data, std::string("0123456789").substr(0, f.data.size()));
}

// The floor and its stretch come from the test hooks here: 2,000 bytes a second, judged over
// each second.
class SlowTransfer : public Transfer {
 protected:
  // A failed ASSERT in the base set-up returns from that function only, so the two variables are
  // set even then. TearDown clears them in either case.
  void SetUp() override {
    Transfer::SetUp();
    setenv("JV_UPD_TEST_SLOW_FLOOR", "2000", 1);
    setenv("JV_UPD_TEST_SLOW_SECONDS", "1", 1);
  }
  void TearDown() override {
    unsetenv("JV_UPD_TEST_SLOW_FLOOR");
    unsetenv("JV_UPD_TEST_SLOW_SECONDS");
    Transfer::TearDown();
  }
};

TEST_F(SlowTransfer, BelowTheFloorForAStretchIsTooSlow) {
  const std::string body = randomBytes(60000, 9);
  // Against the floor of 2,000 bytes a second, 300 bytes every 0.2 s make 1,500, which is too
  // slow. 2,000 every 0.1 s and 10,000 every 0.5 s both make 20,000, so the 60,000 bytes arrive in
  // about 3 s, several stretches long.
  struct Case {
    const char* name;
    std::string pace;
    const char* tag;
  } cases[] = {
      // A trickle that never goes quiet for the idle limit.
      {"one byte a second", R"(,"piece":1,"delay":1)", "dl-slow"},
      {"just under the floor", R"(,"piece":300,"delay":0.2)", "dl-slow"},
      // Above the floor for several stretches in a row.
      {"steady above the floor", R"(,"piece":2000,"delay":0.1)", ""},
      // A stretch counts what it brought, however it was spread.
      {"bursts", R"(,"piece":10000,"delay":0.5)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.routes(R"({"/dl/k/a.tar.gz":{"body_file":")" + bodyFile(body).string() + "\"" +
                   c.pace + "}}");
    Fetch f(kUpdateHost);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string written = download(f, "k/a.tar.gz", static_cast<std::int64_t>(body.size()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(f.err.value_or(""), c.tag);
    EXPECT_EQ(written, body.substr(0, written.size()));
    if (*c.tag) {
      EXPECT_LT(f.got, static_cast<std::int64_t>(body.size()));
      // At 1,500 bytes a second the whole body would take 40 s, and the idle limit that download()
      // passes by default is 10 s, so an end within 8 s comes from neither.
      EXPECT_LT(took, 8) << "ended by the floor, not by a time-out";
    } else {
      EXPECT_EQ(written, body);
    }
  }
  // Nothing at all after the headers is a stall, for the idle limit (2 s here) to end.
  server_.routes(R"({"/dl/k/a.tar.gz":{"body_file":")" + bodyFile(body).string() +
                 R"(","stall_after":0,"stall":20}})");
  Fetch quiet(kUpdateHost);
  // Zero bytes are below the floor as well, and the stretch of 1 s is shorter than the idle limit,
  // yet the tag must be "dl-stall": complete silence is not judged as slowness.
  download(quiet, "k/a.tar.gz", static_cast<std::int64_t>(body.size()), 2);
  EXPECT_EQ(quiet.err.value_or(""), "dl-stall");
  // The manifest answers to the same floor.
  server_.routes(R"({"/update/v1":{"body":"0123456789","piece":1,"delay":0.5}})");
  Fetch m(kUpdateHost);
  // Two bytes a second would deliver the body in about 5 s, within the 12 s wait. The wait limit
  // uses the same tag, so this margin is what shows that the floor ended it.
  JVUpdate::requestManifest(m, 1, 5, 12);
  EXPECT_EQ(m.err.value_or(""), "dl-slow");
}

TEST_F(Transfer, DownloadOutcomes) {
  const std::string body = randomBytes(300000, 7);
  const std::int64_t size = static_cast<std::int64_t>(body.size());
  const std::string oneMore = body + "z";
  std::string flipped = body;
  // One flipped bit keeps the size, so the transfer ends without a tag. Only the digest it reports
  // tells the two bodies apart.
  flipped[12345] ^= 1;
  // A wrong announced length is refused before a byte is written, hence 0 and the digest of
  // nothing. Without a length the surplus shows only on arrival, and by then it has been written,
  // counted and hashed: got is 300,001.
  struct Case {
    const char* name;
    std::string route;
    const char* tag;
    std::int64_t got;
    std::string digest;
  } cases[] = {
      {"exact", R"({"body_file":")" + bodyFile(body).string() + R"("})", "", size, sha256Hex(body)},
      {"no length", R"({"body_file":")" + bodyFile(body).string() + R"(","length":"chunked"})", "",
       size, sha256Hex(body)},
      {"until close", R"({"body_file":")" + bodyFile(body).string() + R"(","length":"none"})", "",
       size, sha256Hex(body)},
      {"one byte changed", R"({"body_file":")" + bodyFile(flipped).string() + R"("})", "", size,
       sha256Hex(flipped)},
      {"announced one more", R"({"body_file":")" + bodyFile(oneMore).string() + R"("})",
       "dl-length", 0, sha256Hex("")},
      {"announced one less", R"({"body_file":")" + bodyFile(body).string() + R"(","length":)" +
                                 std::to_string(size - 1) + "}",
       "dl-length", 0, sha256Hex("")},
      {"one more, no length",
       R"({"body_file":")" + bodyFile(oneMore).string() + R"(","length":"chunked"})", "dl-too-long",
       size + 1, sha256Hex(oneMore)},
      {"closed early", R"({"body_file":")" + bodyFile(body).string() + R"(","close_after":100000})",
       "net", 100000, sha256Hex(body.substr(0, 100000))},
      {"not found", R"({"status":404,"body":"no"})", "http", 0, sha256Hex("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.routes(R"({"/dl/zib-linux/Jorvane Zib 3.1.1.tar.gz":)" + c.route + "}");
    Fetch f(kUpdateHost);
    std::vector<std::int64_t> progress;
    f.onProgress = [&](std::int64_t got) { progress.push_back(got); };
    const std::string written = download(f, "zib-linux/Jorvane Zib 3.1.1.tar.gz", size);
    EXPECT_EQ(f.err.value_or(""), c.tag);
    EXPECT_EQ(f.got, c.got);
    // This digest belongs to the Fetch, while the one below is computed from the file read back,
    // so together they show that the same bytes were hashed and written.
    EXPECT_EQ(f.digestHex(), c.digest);
    EXPECT_EQ(static_cast<std::int64_t>(written.size()), c.got) << "the file holds what arrived";
    EXPECT_EQ(sha256Hex(written), c.digest);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    if (!*c.tag) {
      // Calling back() on an empty vector is undefined, so this check has to stop the test.
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), size);
    }
  }
  // The key reached the server percent-encoded in the path.
  auto log = server_.requests();
  // The log is not cleared between the cases, so its first entry is the request of the "exact"
  // case.
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("\"path\": \"/dl/zib-linux/Jorvane%20Zib%203.1.1.tar.gz\""),
            std::string::npos)
      << log[0];
  // The no-cache header belongs to the manifest request and must not appear on a download.
  EXPECT_EQ(log[0].find("cache-control"), std::string::npos) << log[0];
}

TEST_F(Transfer, DownloadFollowsAllowedRedirectsOnly) {
  const std::string body = randomBytes(5000, 3);
  const fs::path file = bodyFile(body);
  struct Case {
    const char* location;
    const char* tag;
  } cases[] = {
      {"https://www.upd.jorvane.test/files/a", ""},
      {"https://evil.jorvane.test/files/a", "bad-final-host"},
      {"http://www.upd.jorvane.test/files/a", "bad-final-host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server_.routes(std::string(R"({"/dl/k/a.tar.gz":{"status":307,"headers":{"Location":")") +
                   c.location + R"("}},"/files/a":{"body_file":")" + file.string() + R"("}})");
    Fetch f(kUpdateHost);
    const std::string written = download(f, "k/a.tar.gz", static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(f.err.value_or(""), c.tag);
    // The target file is created before the request, so after a refused redirect it exists and is
    // empty.
    EXPECT_EQ(written, *c.tag ? "" : body);
  }
}

TEST_F(Transfer, CancelStopsAtTheNextChunk) {
  const std::string body = randomBytes(400000, 11);
  // The body goes out in 25 pieces with pauses, more than a second in all, so plenty is still to
  // come when the first progress call cancels.
  server_.routes(R"({"/dl/k/a.tar.gz":{"body_file":")" + bodyFile(body).string() +
                 R"(","piece":16384,"delay":0.05}})");
  Fetch f(kUpdateHost);
  int calls = 0;
  std::int64_t atCancel = 0;
  // The thread is joined inside the callback, so the flag is set before the transfer can go on to
  // its next chunk. That makes a single progress call certain rather than likely.
  f.onProgress = [&](std::int64_t got) {
    if (++calls == 1) {
      atCancel = got;
      // Cancel comes from another thread, as the panel's button does.
      std::thread([&f] { f.cancelled = true; }).join();
    }
  };
  const std::string written = download(f, "k/a.tar.gz", static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(f.err.value_or(""), "cancelled");
  EXPECT_EQ(calls, 1) << "no progress after Cancel";
  // A chunk that arrives after Cancel is neither counted nor reported, so the count stays at what
  // the one progress call saw.
  EXPECT_EQ(f.got, atCancel);
  EXPECT_LT(f.got, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(written, body.substr(0, written.size()));
}

TEST_F(Transfer, DownloadStallAndWriteFailure) {
  const std::string body = randomBytes(100000, 5);
  server_.routes(R"({"/dl/k/a.tar.gz":{"body_file":")" + bodyFile(body).string() +
                 R"(","stall_after":50000,"stall":20}})");
  {
    Fetch f(kUpdateHost);
    download(f, "k/a.tar.gz", static_cast<std::int64_t>(body.size()), 1);
    EXPECT_EQ(f.err.value_or(""), "dl-stall");
    // The bytes that came before the silence stay counted.
    EXPECT_EQ(f.got, 50000);
  }
  server_.routes(R"({"/dl/k/a.tar.gz":{"body_file":")" + bodyFile(body).string() + R"("}})");
  {
    // A file that cannot take the bytes (a full disk behaves the same) ends the transfer.
    Fetch f(kUpdateHost);
    // On Linux this device opens normally and fails each write with "no space left", which gives a
    // full disk without filling one.
    f.file = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(f.file, 0);
    f.expect = static_cast<std::int64_t>(body.size());
    // The request is made directly because download() would put its own target file in place of
    // this descriptor.
    JVUpdate::requestDownload(f, "k/a.tar.gz", 10);
    EXPECT_EQ(f.err.value_or(""), "dl-write");
    // Only bytes that were written count, so a failed first write leaves the count at 0 although
    // data had arrived.
    EXPECT_EQ(f.got, 0);
  }
}

}  // namespace
