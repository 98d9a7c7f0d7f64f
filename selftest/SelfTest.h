// Process-wide values through which a self-test run steers the window code. All of them are
// empty in a normal run; the window code reads them where it would otherwise ask the user.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <utility>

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

}  // namespace SelfTest
