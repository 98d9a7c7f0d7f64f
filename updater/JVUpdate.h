// The updater's shared declarations: build settings, the signed manifest and version texts,
// the state folder, log and greeting, the main-thread hop, child processes and the install
// script, and the pieces of the update pass and its panel that other files of the updater
// define. Texts are UTF-8 std::string throughout; only texts shown to the user are QString.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace JVUpdate {

// ---- Build settings ---------------------------------------------------------------------
// Fixed when the program is configured (CMake cache variables ZIB_UPD_*). In builds with test
// hooks the two keys may be replaced through JV_UPD_TEST_PUBKEY / JV_UPD_TEST_RELKEY.

std::string pubB64();     // Ed25519 key of the manifest, 44 Base64 characters
std::string relKeyB64();  // Ed25519 key of the release statement, 44 Base64 characters
std::string teamID();     // the maker's release team id a new version must carry
std::string host();       // update server host name
std::string siteURL();    // the maker's web site root (https)
bool developmentBuild();  // a development build never updates itself

inline constexpr int maxTries = 2;
inline constexpr double guardSec = 86400;

// This platform's version texts are "linux-" and three dotted numbers; the archive of a new
// version is a gzip tarball of one installed folder.
inline constexpr const char* versionPrefix = "linux-";
inline constexpr const char* archiveSuffix = ".tar.gz";

// A version text as shown to the user: without versionPrefix ("linux-3.1.0" -> "3.1.0").
// A text without the prefix comes back unchanged.
std::string shownVersion(const std::string& version);

// ---- Signed manifest and versions -------------------------------------------------------

struct Entry {
  std::string latest;
  std::string minSupported;
  std::string key;
  std::string sha256;
  std::int64_t size = 0;
  bool operator==(const Entry&) const = default;
};

enum class ParseResult { ok, badFormat, badSignature, badJson, noApp, badEntry };

// The log tag of a result ("ok", "bad-format", "bad-manifest-sig", "bad-json", "no-app",
// "bad-entry") and back; a text that names no result gives none.
const char* text(ParseResult r);
std::optional<ParseResult> parseResultFromText(const std::string& text);

// Checks a received manifest against the built-in key (pubB64()). The entry is the parsed one
// only with ok, the empty entry otherwise. Never throws.
std::pair<ParseResult, Entry> parse(const std::string& bytes, const std::string& app);
// The same against the given key (Base64 of 32 raw bytes).
std::pair<ParseResult, Entry> parseWithKey(const std::string& bytes, const std::string& app,
                                           const std::string& keyB64);

// The three numbers of a version text, or none.
std::optional<std::array<std::int64_t, 3>> parseVersion(const std::string& text);
// -1 older, 0 equal, 1 newer; -2 when either text is not a version text.
int compare(const std::string& a, const std::string& b);

// Strict standard Base64 (RFC 4648 alphabet, "=" padding exactly as required, nothing else).
std::optional<std::string> base64Decode(const std::string& text);
std::string base64Encode(const std::string& bytes);

// True when sig (64 raw bytes) is a valid Ed25519 signature of message under the key given as
// Base64 of 32 raw bytes. An unusable key or signature answers false.
bool verifyEd25519(const std::string& keyB64, const std::string& sig, const std::string& message);

// ---- State folder, log, greeting --------------------------------------------------------

// Called once on the main thread after launch; decides whether this run updates, greets after
// an upgrade and schedules the one update pass 4 seconds later on a background thread.
void start(const std::string& app, const std::string& product, std::function<bool()> canQuit);

// Whether a run stands down from updating: "JV_NOUPDATE" set (any value), an argument (the
// program path included) beginning with "--selftest" or "--i18n" or equal to "--shot", or a
// development build.
bool standsDown(const std::vector<std::string>& args, bool noUpdateEnv, bool development);

// The may-quit callback given to start (empty before start or when none was given).
std::function<bool()> canQuitCallback();

// $XDG_DATA_HOME/Jorvane/<app> (default ~/.local/share), created on every call (failure
// ignored); none when no data folder can be found.
std::optional<std::string> stateDir(const std::string& app);

// The updater's private temporary folder, $XDG_CACHE_HOME/Jorvane/tmp (default ~/.cache),
// mode 0700 and owned by the user; none when it cannot be made so. The log and the per-pass
// work folders ("jvpc-upd-...") live in it.
std::optional<std::string> tempDir();

// The log file "jvpc-upd-last.txt" in tempDir(), or none.
std::optional<std::string> logFile();

// Appends "<unix seconds>\t<app>\t<tag>[\t<detail>]\n" to the log; reports nothing.
void log(const std::string& app, const std::string& tag, const std::string& detail);

// Writes content whole to path through a temporary file in the same folder, flushed and
// renamed over path. False (and path untouched) on any failure.
bool writeFileAtomic(const std::string& path, const std::string& content);
// The whole file, or none when it cannot be read or holds more than maxBytes.
std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);
// Removes path and, for a folder, everything below it, never following a link; true when
// nothing is left. Holds two descriptors at most, however deep the tree.
bool removeTree(const std::string& path);

// The installed folder this program runs from: <root>/bin/<exe>, with "jv-bundle.txt" at the
// root holding "id=" and "version=" lines.
struct Bundle {
  std::string root;     // absolute, symbolic links resolved
  std::string exe;      // file name in root/bin
  std::string id;       // empty when the file has none
  std::string version;  // empty when the file has none
};
// The running program's folder; none when the program does not lie in a bin/ folder.
std::optional<Bundle> runningBundle();
// Reads root/jv-bundle.txt (id and version empty when missing).
Bundle readBundle(const std::string& root, const std::string& exe);
// The running version text: versionPrefix + the bundle's version (the prefix alone when
// there is none).
std::string currentVersion();

namespace Greet {
// Remembers cur in the state folder and, after an upgrade, logs "updated" and shows the
// after-update alert 1.2 seconds later. Main thread.
void run(const std::string& app, const std::string& product, const std::string& cur);
}  // namespace Greet

// Runs fn on the main thread and returns its value: directly when already there, otherwise by
// a blocking hop. Without an application object fn runs on the calling thread. A hop still
// queued when the application object goes away never runs: then the answer is none (false
// for work without a value).
template <class F>
using OnMainResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                        std::optional<std::invoke_result_t<F&>>>;

template <class F>
OnMainResult<F> onMain(F&& fn) {
  using R = std::invoke_result_t<F&>;
  QCoreApplication* app = QCoreApplication::instance();
  if constexpr (std::is_void_v<R>) {
    if (!app || QThread::currentThread() == app->thread()) {
      fn();
      return true;
    }
    bool ran = false;
    QMetaObject::invokeMethod(
        app,
        [&fn, &ran] {
          fn();
          ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
  } else {
    std::optional<R> out;
    if (!app || QThread::currentThread() == app->thread()) {
      out.emplace(fn());
      return out;
    }
    QMetaObject::invokeMethod(app, [&fn, &out] { out.emplace(fn()); },
                              Qt::BlockingQueuedConnection);
    return out;
  }
}

// ---- Child processes and the install script ---------------------------------------------

struct ShResult {
  std::int32_t status = -1;  // exit status; 128 + signal for a tool ended by a signal
  std::string output;        // standard output and error together, invalid UTF-8 replaced
};

// Runs tool (absolute path) with args, feeding input (or nothing) and closing its standard
// input; a tool still running after timeout seconds is terminated (and killed 2 s later).
// A tool that cannot be started gives status -1 and empty output. Blocks the caller.
ShResult sh(const std::string& tool, const std::vector<std::string>& args,
            const std::optional<std::string>& input = std::nullopt, double timeout = 120);

// value between single quotes, each ' written as '\''.
std::string shellQuote(const std::string& value);

// What the install script needs: the running folder (CUR, absolute, links resolved), the
// verified new folder (NEW, in the unpacked archive), the unpack folder (MNT), the work folder
// (TMP), the archive (DMG), the program's file name in bin/, the folder-swapping step (SWAP,
// the program's own "jv-swap", absolute) and this process's id; and how many seconds the
// script gives the new version to come up before it puts the old one back.
struct SwapPaths {
  std::string cur, neu, mnt, tmp, dmg, exe, swap;
  long long pid = 0;
  int launchWait = 60;
};
// The script text: LF-separated lines, no LF after the last. Empty when a path is not
// absolute or exe is not a plain file name.
std::string swapScript(const SwapPaths& p);
// An install stopped between the two renames of an earlier version's script left no folder
// at cur. Then the old version
// ("<cur> (previous)") is put back when it is whole, otherwise the whole new copy
// ("<cur>.jvnew"); after the old one comes back the copy goes, unless it is the running
// folder. The folder put back, or empty when nothing was missing or nothing could be done.
std::string repairInstall(const std::string& cur, const std::string& exe,
                          const std::string& running = {});
// Writes the script as "swap.sh" in p.tmp (not executable); its path, or none on failure.
std::optional<std::string> writeSwapScript(const SwapPaths& p);
// Starts "/bin/sh <script>" in its own session with every standard stream on the null device
// and no other descriptor but keep (when given) as descriptor 3, and does not wait for it.
// False when it could not be started.
bool startScript(const std::string& scriptPath, int keep = -1);

// ---- Update pass (Pass.cpp) ---------------------------------------------------------------

struct Attempt {
  std::string sha;
  std::string latest;
  std::int64_t ts = 0;
  std::int64_t tries = 0;
  bool operator==(const Attempt&) const = default;
};

void run(const std::string& app, const std::string& product, const std::string& cur);
bool guardBlocks(const Attempt& a, const Entry& e, const std::string& cur, std::int64_t now);
Attempt next(const Attempt& a, const Entry& e, std::int64_t now);

// ---- Panel and alerts (Panel.cpp) ---------------------------------------------------------

// The after-update alert: product name, then cur and prev as shown versions. Main thread.
void showUpdatedAlert(const std::string& product, const std::string& cur, const std::string& prev);

}  // namespace JVUpdate
