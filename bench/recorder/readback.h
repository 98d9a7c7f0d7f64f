// Reads a recorded file back with FFmpeg's libraries: the counter and flash of every decoded
// video frame, the clicks in the first audio track, and the figures made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zibbench {

struct VideoFrame {
  double t = 0;      // presentation time in seconds
  int counter = -1;  // -1: the marker could not be read
  bool flash = false;
};

struct Recording {
  int w = 0, h = 0;
  double duration = 0;  // of the file, seconds
  int64_t bytes = 0;
  std::vector<VideoFrame> frames;
  std::vector<double> clicks;  // audio onsets, seconds
  bool hasAudio = false;
};

// `screenW` x `screenH`: the screen the marker was drawn on (a scaled recording is read
// at the scaled place); 0 x 0: a recording of the screen's own size.
bool ReadRecording(const std::string& path, int screenW, int screenH, Recording& out, std::string& err);

struct Figures {
  int64_t asked = 0;         // fps x seconds
  int64_t inFile = 0;        // frames within the window
  int64_t fresh = 0;         // frames whose counter differs from the previous frame's
  int64_t unreadable = 0;
  int64_t askedFirst = 0;    // the same for the first second
  int64_t freshFirst = 0;
  std::vector<double> offsets;  // audio minus video per flash, seconds
  std::vector<double> offsetAt;  // where each of them lies, seconds from the first frame
  std::vector<int64_t> offsetFlash;  // and whose flash it is (second from the pattern's t0), -1: unknown
  int64_t flashes = 0;          // flash onsets seen in the video
};

// Counts over the first `seconds` of video (from its first frame) and pairs every flash
// onset with the click nearest to it. `drawRate` and `flashLagNs` (the pattern's counter
// rate and how late each flash reached the screen) take the pattern's own lateness out
// of the offsets.
Figures Measure(const Recording& r, int fps, double seconds, int drawRate, const std::vector<int64_t>& flashLagNs);

}  // namespace zibbench
