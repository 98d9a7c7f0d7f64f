// The synthetic capture source of the test build: a fixed display, three windows and a
// moving test pattern stand in for the screen, and environment variables shape the
// recording frames and the microphone permission. Nothing here has any effect unless the
// build honours test hooks.
#pragma once

#include <zibedit/image.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zibmac/backend.h"

namespace zibmac {

// The variable is set, equals `value`, and test hooks are on. Read at every call.
bool Env(const char* name, const char* value);

// "JV_ZIB_SOURCE" is "synth" and test hooks are on; decided once per process.
bool SynthActive();

// The synthetic capture backend: listing, still captures and screen access are its own;
// the Qt screens map to display ids through `screens`, the desktop's backend, since they
// are the desktop's screens.
std::shared_ptr<CaptureBackend> MakeSynthBackend(std::shared_ptr<CaptureBackend> screens);

// The test pattern into 32-bit B, G, R, A pixels: red, green, blue and white quadrants and
// a magenta bar over the top 32 rows that moves 100 pixels per second.
void SynthPattern(uint8_t* bgra, int32_t w, int32_t h, size_t stride, int64_t tMs);

struct SynthWin {
  uint32_t id;
  double x, y, w, h;  // points
  uint8_t r, g, b;
  const char* title;
};

inline constexpr uint32_t kSynDisplayId = 32343;
inline constexpr double kSynDisplayW = 960;
inline constexpr double kSynDisplayH = 600;
inline constexpr double kSynScale = 2.0;
inline constexpr const char* kSynApp = "Synth";
inline constexpr SynthWin kSynWins[3] = {
    {101, 80, 60, 300, 200, 250, 200, 40, "Synth A"},
    {102, 420, 120, 360, 240, 40, 160, 220, "Synth B"},
    {103, 200, 340, 420, 200, 120, 60, 160, "Synth C"},
};

// Still capture of the synthetic display (any id): 1920 x 1200 pattern at `tMs`, with a
// black square for the pointer when asked.
zibedit::Image SynthDisplayShot(bool cursor, int64_t tMs);
// Still capture of a synthetic window: twice its size in points in its colour; false
// with the window-not-found text for any other id.
bool SynthWindowShot(uint32_t id, zibedit::Image& out, std::string& err);

// The synthetic display clock for still captures: monotonic milliseconds.
int64_t SynthNowMs();

}  // namespace zibmac
