// Where a recording goes: the file of one recording, opened by its writer (Mp4Writer,
// GifWriter) at the recording's size and fed through this interface.
//
// Threads: pictures come from the recorder's encoder thread, sound from its audio thread;
// a sink that takes both guards what they share. Finish or Cancel ends the file, called
// once by the thread that stops the recording after both feeders have ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zibmac {

class VideoSink {
 public:
  virtual ~VideoSink() = default;  // a file neither finished nor cancelled is cancelled

  // One frame of the size the sink was opened with, B, G, R, A pixels in rows `stride`
  // bytes apart, shown from frame index `index` on (indices grow, gaps allowed).
  virtual bool AddVideo(const uint8_t* bgra, size_t stride, int64_t index, std::string& err) = 0;
  // The picture of the last AddVideo again, from frame index `index` on.
  virtual bool RepeatVideo(int64_t index, std::string& err) = 0;
  // Whether the file has a sound track, fed by AddAudio.
  virtual bool HasAudio() const { return false; }
  // `frames` interleaved 16-bit stereo frames starting at sample `pos` (48 kHz); a gap since
  // the last call is filled with silence.
  virtual bool AddAudio(const int16_t* /*pcm*/, int /*frames*/, int64_t /*pos*/, std::string& err) {
    err = "audio append";
    return false;
  }
  // Writes what is left and closes the file, whose pictures last until `endMs`.
  virtual bool Finish(int64_t endMs, std::string& err) = 0;
  // Closes the file and removes it.
  virtual void Cancel() = 0;
  // The text of a file that could not be finished in time.
  virtual std::string StalledText() const = 0;
};

}  // namespace zibmac
