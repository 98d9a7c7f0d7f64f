// Transfers of the updater: the signed manifest (held in memory) and the new version's archive
// (written to a file and hashed as it arrives), over HTTPS to the update host only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace JVUpdate {

// The host the transfers go to: the build's update host; in test-hook builds
// JV_UPD_TEST_HOST replaces it when set.
std::string updateHost();

// True when h is the update host or the update host with "www." in front, as exact texts.
bool hostAllowed(const std::string& h);
bool hostAllowed(const std::string& h, const std::string& updateHost);

// One request's state and the rules that make its transfer acceptable. The transfer calls
// redirect, response, chunk and complete in that order; every refusal leaves a short tag in
// err and nothing is thrown.
class Fetch {
 public:
  Fetch();  // for the update host
  explicit Fetch(std::string updateHost);
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // How a task ended, as the completion sees it: tooSlow is a task that kept receiving, but
  // less than the floor over a stretch, or that was still unfinished when its wait ended.
  enum class End { ok, timedOut, tooSlow, failed };

  std::string data;                 // memory mode: the bytes received
  int file = -1;                    // download mode when >= 0: bytes go to this descriptor
  std::int64_t got = 0;             // download mode: bytes received
  std::int64_t expect = 0;          // download mode: the size the manifest promises
  std::function<void(std::int64_t)> onProgress;  // download mode: got after each chunk
  std::optional<std::string> err;   // the one error tag, absent while all is well
  std::atomic<bool> cancelled{false};  // set by the user's Cancel (any thread)

  static constexpr std::size_t kMemoryLimit = 65536;

  // A redirect to newUrl: true to follow it. Refused (not https, no host, host outside the
  // allow-list, no address) sets "bad-final-host" over any tag.
  bool redirect(const std::string& newUrl);
  // The response that ends a header block: true to accept its body. length is the announced
  // Content-Length, negative when none was announced.
  bool response(bool isHttp, long status, const std::string& finalHost, std::int64_t length);
  // A chunk of the body: false stops the transfer.
  bool chunk(const char* bytes, std::size_t n);
  // The task has ended; sets "dl-stall", "dl-slow" or "net" for an error when no tag is
  // present.
  void complete(End end);
  // SHA-256 of every byte written in download mode, as 64 lower-case hexadecimal digits.
  std::string digestHex() const;

  const std::string& host() const { return host_; }

 private:
  std::string host_;
  EVP_MD_CTX* hasher_ = nullptr;
};

// A transfer that keeps receiving, but fewer than kSlowFloor bytes a second, counted over each
// stretch of kSlowStretch seconds from its start, ends as too slow ("dl-slow"): a trickle that
// never goes quiet would otherwise run to the resource time-out. A stretch with nothing at all
// is left to the idle time-out ("dl-stall"). Test-hook builds take other values from
// JV_UPD_TEST_SLOW_FLOOR (bytes a second) and JV_UPD_TEST_SLOW_SECONDS.
inline constexpr double kSlowFloor = 2048;
inline constexpr double kSlowStretch = 60;

// The session of one Fetch: HTTPS only, no cache, no cookies, redirects offered to the Fetch
// before they are followed, the response judged before its first byte.
class Session {
 public:
  // timeout: seconds without a received byte (or to connect) before the task ends as timed
  // out; resourceTimeout: seconds the whole task may take.
  Session(Fetch& fetch, double timeout, double resourceTimeout = 3600);

  // Runs one GET of url on the calling thread. Returns when the task has completed, or when
  // waitLimit seconds have passed (waitLimit > 0): then the task is dropped, the Fetch keeps
  // the bytes it had and, unless it already has a tag, gets "dl-slow".
  void get(const std::string& url, const std::vector<std::string>& headers, double waitLimit = 0);

  static constexpr int kMaxRedirects = 16;

 private:
  Fetch& fetch_;
  double timeout_;
  double resourceTimeout_;
};

// The manifest: "https://<host>/update/v1?t=<now>", header "Cache-Control: no-cache"; the wait
// ends after waitLimit seconds at the latest (a manifest still arriving then is too slow).
// Outcome: f.err and f.data.
void requestManifest(Fetch& f, std::int64_t now, double timeout = 6, double waitLimit = 12);

// The archive: "https://<host>/dl/" + the key encoded for a URL path, into f.file (which the
// call closes when it is done). Outcome: f.err, f.got and f.digestHex().
void requestDownload(Fetch& f, const std::string& key, double timeout = 75,
                     double resourceTimeout = 3600);

// bytes as lower-case hexadecimal digits, two per byte, most significant first.
std::string lowerHex(const unsigned char* bytes, std::size_t n);

// text with every character outside those a URL path allows written as %XX ("/" stays).
std::string pathEncode(const std::string& text);

}  // namespace JVUpdate
