// Process-wide values through which a self-test run steers the window code. All of them are
// empty in a normal run; the window code reads them where it would otherwise ask the user.
#pragma once

#include <QString>

#include <optional>
#include <utility>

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

// Clears every value (tests of the window code start each case from a normal run).
void resetHooks();

}  // namespace SelfTest
