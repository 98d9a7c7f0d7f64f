// Process-wide values through which a self-test run steers the window code. All of them are
// empty in a normal run; the window code reads them where it would otherwise ask the user.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Overlay;

namespace SelfTest {

// True once a self-test option took over start-up: no global hot keys then.
inline bool driving = false;
// Answer in place of the text prompt (and of the canvas's inline editor).
inline std::optional<QString> textAnswer;
// Path in place of the save sheet of a save-as without a path.
inline std::optional<QString> saveAsAnswer;
// Folder in place of the capture list's folder chooser.
inline std::optional<QString> folderAnswer;
// Width and height in place of the custom-size question.
inline std::optional<std::pair<int, int>> customSize;
// Output folder of the run: pictures and movies go into "Pictures" and "Movies" under it.
inline std::optional<QString> outDir;

// The selection overlay a capture put up last; the flows clear it before each capture.
inline std::shared_ptr<Overlay> lastOverlay;
// The capture flow reports every selection overlay it shows.
inline void overlayShown(std::shared_ptr<Overlay> overlay) { lastOverlay = std::move(overlay); }

// Clears every value (tests of the window code start each case from a normal run).
void resetHooks();

// ---- the options that turn a run into a self-test ----

// The options, in the order of their precedence list.
inline constexpr const char* kOptions[] = {"--selftest-i18n", "--selftest-ui", "--selftest-perm",
                                           "--selftest-real", "--shot"};

// Keeps a copy of the command line as given (program path included), before the
// application object takes its own options out of argv.
void setArgs(int argc, char** argv);
void setArgs(std::vector<std::string> args);
const std::vector<std::string>& args();

// Whether any argument is exactly one of the options (case-sensitive, argv[0] included).
bool wanted(const std::vector<std::string>& args);
bool wanted();
// Whether the stored command line holds exactly this argument.
bool given(std::string_view name);
// The argument after the first one equal to name; none when absent or last.
std::optional<std::string> arg(const std::vector<std::string>& args, std::string_view name);
std::optional<QString> arg(std::string_view name);

// Early gate, before the application object exists: refuses the options when test hooks
// are off (exit 3), makes stdout unbuffered, prints the translation report and exits 0 when
// asked. Returns false whenever it returns.
bool runIfAsked();
// The translation report's lines, each ending in a line feed.
std::string translationReport();

// Benchmarks, with test hooks on: when JV_ZIB_STALL_LOG names a file, every pause of the
// main thread's event loop longer than 4 ms is appended to it as one line "start end", in
// nanoseconds of the monotonic clock (the one other processes read as well).
void logStalls();

// Ends the process with code after flushing stdio; no destructors run, so no thread the
// window code left running can turn the code into a crash.
[[noreturn]] void exitNow(int code);

}  // namespace SelfTest
