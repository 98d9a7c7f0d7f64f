// Reading a finished recording back: one probe line with what the file holds and the
// recorder's statistics, the brightness and colours of one picture, and the sound level.
#pragma once

#include "rec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zibmac {

// What the probe gathers from a file.
struct ProbeValues {
  int probed = 0;
  double dur = 0;
  int w = 0;
  int h = 0;
  int h264 = 0;
  int aac = 0;
  int64_t frames = 0;
  double fps = 0;
  double luma = -1;
  double q[4][3] = {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double audioSec = 0;
};

// Reads an MP4 (or, by its extension, a GIF) file; a file that can't be read gives
// probed = 0 and the initial values.
ProbeValues GatherProbe(const std::string& path);

// The probe line of gathered values and statistics.
std::string FormatProbeLine(const ProbeValues& v, const RecStats& stats, bool started, bool stopped,
                            const std::string& path);

// GatherProbe and FormatProbeLine in one.
std::string ProbeRecLine(const std::string& path, const RecStats& stats, bool started, bool stopped);

// Mean BT.601 luma of a picture of B, G, R, A pixels and its colours (R, G, B) at the four
// quarter points (w/4, h/4), (3w/4, h/4), (w/4, 3h/4), (3w/4, 3h/4).
void Luma4(const uint8_t* bgra, int32_t w, int32_t h, size_t stride, double q[4][3], double& luma);

// "L=%.4f R=%.4f": the RMS of each channel of the first audio track, read as 48 kHz
// stereo floats; empty when the file has no readable sound.
std::string AudioRms(const std::string& path);

}  // namespace zibmac
