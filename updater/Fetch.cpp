/*
 * Runs HTTPS GETs on libcurl's multi interface and lets a Fetch rule on what arrives. Session::get
 * drives one Hop per request; the header and body callbacks hand the answer to Fetch::response and
 * Fetch::chunk, whose refusal aborts the transfer. Redirects are cut off in the header callback
 * and followed by the loop in Session::get only when Fetch::redirect agrees. Fetch::complete comes
 * last and fills in an error tag only where no earlier step left one. The Fetch is either in
 * memory mode or, with a descriptor set beforehand, in download mode, where bytes are also hashed
 * and counted.
 */
#include <updater/Fetch.h>

#include <updater/JVUpdate.h>

#include <zib/config.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace JVUpdate {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither ends nor prolongs a
// transfer.
double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

void freeUrl(CURLU* u) { curl_url_cleanup(u); }
using UrlHandle = std::unique_ptr<CURLU, decltype(&freeUrl)>;

// curl_url_get hands over a string that the caller owns, hence the copy and curl_free. A part the
// address lacks comes back empty.
std::string urlPart(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

// The scheme and host of an absolute address; empty parts when it does not parse.
UrlParts partsOf(const std::string& url) {
  UrlHandle u(curl_url(), &freeUrl);
  if (!u || url.empty()) return {};
  // The flag lets an address with a scheme libcurl does not support still parse, so the scheme can
  // be compared by the caller.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  return {urlPart(u.get(), CURLUPART_SCHEME), urlPart(u.get(), CURLUPART_HOST)};
}

// A Location value made absolute against the address that answered with it; empty when it
// cannot be.
std::string resolve(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url(), &freeUrl);
  if (!u || location.empty()) return {};
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return {};
  return urlPart(u.get(), CURLUPART_URL);
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Test builds may trust the test's own CA and send every host to a loopback server.
const char* testSetting(const char* name) {
  if (!zib::TestHooksEnabled()) return nullptr;
  const char* v = std::getenv(name);
  // A variable set to empty text counts as unset.
  return v && *v ? v : nullptr;
}

// The slowest a task may receive, and over how long that is judged.
struct Floor {
  double bytesPerSecond = kSlowFloor;
  double stretch = kSlowStretch;
};

// A positive number from a test setting, or none.
std::optional<double> testNumber(const char* name) {
  const char* v = testSetting(name);
  if (!v) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  // The whole text must be a number, so "60s" is refused. !(d > 0) also turns away NaN, which d <=
  // 0 would let through.
  if (end == v || *end != '\0' || !(d > 0)) return std::nullopt;
  return d;
}

Floor slowFloor() {
  Floor f;
  if (const auto v = testNumber("JV_UPD_TEST_SLOW_FLOOR")) f.bytesPerSecond = *v;
  if (const auto v = testNumber("JV_UPD_TEST_SLOW_SECONDS")) f.stretch = *v;
  return f;
}

// Other 3xx codes, such as 304, go to Fetch::response instead and are refused there, since it
// accepts only 200.
bool isRedirectStatus(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool startsWithNoCase(const std::string& s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// Header values arrive with their line ending attached. A value of nothing but blanks becomes
// empty, and onHeader then treats the Location as absent.
std::string trimmed(std::string s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One hop of a task: one request and the headers and body of its answer.
struct Hop {
  Fetch* fetch = nullptr;
  CURL* easy = nullptr;
  std::string url;
  std::string location;
  bool redirected = false;  // the answer was a redirect; target holds where to
  std::string target;
  bool judged = false;  // the response was offered to the Fetch
  long status = 0;
  // Time of the latest header or body callback, or of the hop's start before the first one; the
  // idle limit is measured from here.
  Clock::time_point activity;
  std::int64_t* received = nullptr;  // body bytes of the whole task, every hop together
};


// libcurl calls this once per header line, and a return value other than n aborts the transfer.
// The decision waits for the blank line that ends the block, because only then are the status and
// any Location both known.
size_t onHeader(char* bytes, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  hop->activity = Clock::now();
  std::string line(bytes, n);
  // A status line opens a new header block, so a Location from an interim answer must not carry
  // over to the next.
  if (startsWithNoCase(line, "HTTP/")) {
    hop->location.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // interim answer; the real one follows
    hop->status = status;
    // A redirect status without a Location falls through to Fetch::response. A Location that
    // cannot be resolved leaves target empty, which Fetch::redirect refuses.
    if (isRedirectStatus(status) && !hop->location.empty()) {
      hop->redirected = true;
      hop->target = resolve(hop->url, hop->location);
      return 0;  // end this hop here; the task decides whether to follow
    }
    // Stays negative when no length was announced; Fetch::response then skips its length check.
    curl_off_t length = -1;
    curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    hop->judged = true;
    return hop->fetch->response(true, status, partsOf(hop->url).host,
                                static_cast<std::int64_t>(length))
               ? n
               : 0;
  }
  if (startsWithNoCase(line, "location:")) hop->location = trimmed(line.substr(9));
  return n;
}

size_t onBody(char* bytes, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  hop->activity = Clock::now();
  if (n == 0) return 0;
  *hop->received += static_cast<std::int64_t>(n);
  return hop->fetch->chunk(bytes, n) ? n : 0;
}

// SIGPIPE from a write on a closed connection must not end the program: blocked on this
// thread for the duration of a task, and a pending one is taken away afterwards.
class PipeGuard {
 public:
  PipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  // A pending SIGPIPE has to be consumed before the old mask returns, or it would be delivered at
  // that moment. The zero timeout makes sigtimedwait a poll that fails at once when nothing is
  // pending.
  ~PipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

std::string updateHost() {
  if (const char* h = testSetting("JV_UPD_TEST_HOST")) return h;
  return host();
}

bool hostAllowed(const std::string& h) { return hostAllowed(h, updateHost()); }

bool hostAllowed(const std::string& h, const std::string& updateHost) {
  return !updateHost.empty() && (h == updateHost || h == "www." + updateHost);
}

Fetch::Fetch() : Fetch(updateHost()) {}

// A hasher that could not be created is tolerated: chunk skips the hashing and digestHex returns
// empty text.
Fetch::Fetch(std::string updateHost) : host_(std::move(updateHost)), hasher_(EVP_MD_CTX_new()) {
  if (hasher_) EVP_DigestInit_ex(hasher_, EVP_sha256(), nullptr);
}

Fetch::~Fetch() { EVP_MD_CTX_free(hasher_); }

bool Fetch::redirect(const std::string& newUrl) {
  const UrlParts p = partsOf(newUrl);
  if (p.scheme == "https" && !p.host.empty() && hostAllowed(p.host, host_)) return true;
  err = "bad-final-host";
  return false;
}

bool Fetch::response(bool isHttp, long status, const std::string& finalHost,
                     std::int64_t length) {
  const bool ok = isHttp && status == 200 && !finalHost.empty() && hostAllowed(finalHost, host_);
  if (ok) {
    if (file >= 0 && length >= 0 && length != expect) {
      err = "dl-length";
      return false;
    }
    return true;
  }
  // Session::get also calls this after a refused redirect, and "bad-final-host" must survive that
  // call.
  if (!err) err = "http";
  return false;
}

bool Fetch::chunk(const char* bytes, std::size_t n) {
  // Read on the transfer's thread while another may set it, hence the atomic.
  if (cancelled.load()) {
    err = "cancelled";
    return false;
  }
  if (file >= 0) {
    // write may take only part of the chunk, so the loop goes on from off; an interrupted call is
    // repeated.
    for (std::size_t off = 0; off < n;) {
      ssize_t w = ::write(file, bytes + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A full disk or a broken file: the archive cannot be complete.
        err = "dl-write";
        return false;
      }
      off += static_cast<std::size_t>(w);
    }
    if (hasher_) EVP_DigestUpdate(hasher_, bytes, n);
    got += static_cast<std::int64_t>(n);
    // Tested after writing: with expect 100 and got 90, a chunk of 20 is written and hashed, got
    // becomes 110 and the transfer stops without a progress call.
    if (got > expect) {
      err = "dl-too-long";
      return false;
    }
    if (onProgress) onProgress(got);
    return true;
  }
  data.append(bytes, n);
  // Exactly kMemoryLimit bytes still pass. On refusal data keeps the chunk that went over.
  if (data.size() > kMemoryLimit) {
    err = "too-big";
    return false;
  }
  return true;
}

void Fetch::complete(End end) {
  // A refusal in a callback makes libcurl report an error too; the tag already set says more than
  // "net" and is kept.
  if (end == End::ok || err) return;
  err = end == End::timedOut ? "dl-stall" : end == End::tooSlow ? "dl-slow" : "net";
}

std::string Fetch::digestHex() const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends a digest context, so a copy is finalised and the running hash stays usable for
  // further chunks or calls.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!hasher_ || !copy || EVP_MD_CTX_copy_ex(copy.get(), hasher_) != 1 ||
      EVP_DigestFinal_ex(copy.get(), md, &len) != 1)
    return {};
  return lowerHex(md, len);
}

std::string lowerHex(const unsigned char* bytes, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

Session::Session(Fetch& fetch, double timeout, double resourceTimeout)
    : fetch_(fetch), timeout_(timeout), resourceTimeout_(resourceTimeout) {}

// Each pass of the loop is one hop with its own easy handle. The start time, byte counts, header
// list and multi handle span the whole task, so redirects do not renew the total limits. Every way
// out of the loop calls complete once.
void Session::get(const std::string& url, const std::vector<std::string>& headers,
                  double waitLimit) {
  globalInit();
  PipeGuard pipeGuard;
  const Clock::time_point start = Clock::now();
  const Floor floor = slowFloor();
  std::int64_t received = 0;
  // The floor is judged stretch by stretch: each one must bring its share.
  Clock::time_point stretchStart = start;
  std::int64_t stretchBytes = 0;

  curl_slist* headerList = nullptr;
  for (const std::string& h : headers) headerList = curl_slist_append(headerList, h.c_str());
  curl_slist* connectTo = nullptr;
  if (const char* c = testSetting("JV_UPD_TEST_CONNECT_TO")) connectTo = curl_slist_append(nullptr, c);
  const char* caFile = testSetting("JV_UPD_TEST_CAFILE");
  CURLM* multi = curl_multi_init();

  std::string next = url;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.fetch = &fetch_;
    hop.url = next;
    hop.activity = Clock::now();
    hop.received = &received;
    hop.easy = curl_easy_init();
    CURL* e = hop.easy;
    if (!e || !multi) {
      fetch_.complete(Fetch::End::failed);
      if (e) curl_easy_cleanup(e);
      break;
    }
    curl_easy_setopt(e, CURLOPT_URL, next.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // libcurl must not follow redirects itself, or their targets would bypass Fetch::redirect.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which suits threaded programs. It also
    // stops libcurl from ignoring SIGPIPE by itself, which is why PipeGuard is needed.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this a proxy's answer to CONNECT would reach onHeader, and its blank line would be
    // judged as the server's response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ * 1000));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    if (connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
    if (caFile) curl_easy_setopt(e, CURLOPT_CAINFO, caFile);
    curl_multi_add_handle(multi, e);

    bool finished = false, timedOut = false, tooSlow = false, abandoned = false;
    CURLcode result = CURLE_OK;
    while (!finished) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
          result = m->data.result;
          finished = true;
        }
      }
      // Checked before the limits, so a transfer that finished in this round is not dropped as
      // late.
      if (finished) break;
      if (waitLimit > 0 && secondsSince(start) >= waitLimit) {
        abandoned = true;
        break;
      }
      if (secondsSince(hop.activity) > timeout_ || secondsSince(start) > resourceTimeout_) {
        timedOut = true;
        break;
      }
      if (secondsSince(stretchStart) >= floor.stretch) {
        // A stretch of silence is the idle limit's to judge ("dl-stall").
        const std::int64_t brought = received - stretchBytes;
        // With the defaults a stretch must bring 2048 * 60 = 122880 bytes: 100000 ends the task, 0
        // is passed over.
        if (brought > 0 && static_cast<double>(brought) < floor.bytesPerSecond * floor.stretch) {
          tooSlow = true;
          break;
        }
        stretchStart = Clock::now();
        stretchBytes = received;
      }
      // Sleeps 50 ms at most, so the limits above are still checked when the connection is silent.
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // The handle holds pointers to hop, so it is detached and freed before hop leaves scope.
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);

    if (abandoned) {
      // The caller stopped waiting for a task that was still under way: too slow to count.
      fetch_.complete(Fetch::End::tooSlow);
      break;
    }
    // Looked at before result, because ending the hop in onHeader makes libcurl report a failed
    // transfer.
    if (hop.redirected) {
      if (!fetch_.redirect(hop.target)) {
        // Not followed: the redirect's own answer is then the response, refused as such.
        fetch_.response(true, hop.status, partsOf(hop.url).host, -1);
        fetch_.complete(Fetch::End::failed);
        break;
      }
      // redirects counts those already followed, so 16 are followed and the 17th ends the task as
      // "net".
      if (redirects + 1 > kMaxRedirects) {
        fetch_.complete(Fetch::End::failed);
        break;
      }
      next = hop.target;
      continue;
    }
    // CURLE_OPERATION_TIMEDOUT covers libcurl's own connect limit. Success also needs judged, so a
    // transfer whose headers never reached Fetch::response does not count as ok.
    if (tooSlow)
      fetch_.complete(Fetch::End::tooSlow);
    else if (timedOut || result == CURLE_OPERATION_TIMEDOUT)
      fetch_.complete(Fetch::End::timedOut);
    else
      fetch_.complete(result == CURLE_OK && hop.judged ? Fetch::End::ok : Fetch::End::failed);
    break;
  }
  if (multi) curl_multi_cleanup(multi);
  curl_slist_free_all(connectTo);
  curl_slist_free_all(headerList);
}

void requestManifest(Fetch& f, std::int64_t now, double timeout, double waitLimit) {
  Session s(f, timeout);
  s.get("https://" + f.host() + "/update/v1?t=" + std::to_string(now), {"Cache-Control: no-cache"},
        waitLimit);
}

// The caller sets f.file and f.expect beforehand. The descriptor is closed whatever the outcome,
// and the -1 prevents a second close; got and the digest remain readable.
void requestDownload(Fetch& f, const std::string& key, double timeout, double resourceTimeout) {
  Session s(f, timeout, resourceTimeout);
  s.get("https://" + f.host() + "/dl/" + pathEncode(key), {});
  if (f.file >= 0) {
    ::close(f.file);
    f.file = -1;
  }
}

// Works byte by byte: "a b?" becomes "a%20b%3F", so a key cannot begin a query, and a UTF-8
// character yields one %XX per byte.
std::string pathEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
    // strchr also finds the terminating NUL of its list, so a zero byte needs its own test to be
    // escaped as %00.
    if (keep && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace JVUpdate
