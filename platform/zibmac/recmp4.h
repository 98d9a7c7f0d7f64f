// MP4 output of a recording: H.264 (libx264, Main profile) from BGRA frames and AAC
// (48 kHz stereo, 192 kbit/s) from 16-bit stereo chunks, into one MP4 muxer. Video and
// sound are fed from two threads; the muxer is guarded by its own lock.
#pragma once

#include "recsink.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zibmac {

// The libx264 preset for a pixel rate: slower presets cannot keep up with large screens.
const char* X264PresetFor(int w, int h, int fps);

// Whether a file at `path` may be replaced and removed: none yet, a regular file or a link.
bool OwnablePath(const std::string& path);

class Mp4Writer : public VideoSink {
 public:
  Mp4Writer();
  ~Mp4Writer() override;  // cancels when not finished
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Creates the file (a regular file at `path` is replaced, any other kind refused) with a
  // w x h video track at `fps` and, when `audio`, an AAC track. The encoders are ready when
  // this returns.
  bool Open(const std::string& path, int w, int h, int fps, int64_t bitRate, bool audio,
            std::string& err);
  // One w x h frame of B, G, R, A pixels shown from frame index `index` on (indices grow,
  // gaps allowed).
  bool AddVideo(const uint8_t* bgra, size_t stride, int64_t index, std::string& err) override;
  // The picture of the last AddVideo again, from frame index `index` on, without
  // converting it again.
  bool RepeatVideo(int64_t index, std::string& err) override;
  // `frames` interleaved 16-bit stereo frames starting at sample `pos` (48 kHz); a gap
  // since the last call is filled with silence.
  bool AddAudio(const int16_t* pcm, int frames, int64_t pos, std::string& err) override;
  // Flushes both encoders, makes the video end at `endMs` and writes the index.
  bool Finish(int64_t endMs, std::string& err) override;
  // Closes and deletes the file.
  void Cancel() override;
  bool HasAudio() const override;
  std::string StalledText() const override { return "finishWriting"; }
  int64_t BitRate() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace zibmac
