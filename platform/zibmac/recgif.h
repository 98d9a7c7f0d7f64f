// GIF output of a recording: frames quantised to 256 colours by the project's encoder,
// looping forever, each shown until the next one's time. The encoded bytes reach the file
// in pieces of just over 1 MiB while recording, the rest at the end. Fed from one thread
// (the recorder's encoder thread); no sound.
#pragma once

#include "recsink.h"

#include <zibgif/gif.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zibmac {

class GifWriter : public VideoSink {
 public:
  GifWriter() = default;
  ~GifWriter() override;
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Creates the file of w x h frames at `fps` (a regular file at `path` is replaced), with
  // ordered dithering when `dither`. False with the could-not-write text and the path when
  // the file can't be made or `path` is neither a regular file nor a new name.
  bool Open(const std::string& path, int w, int h, int fps, bool dither, std::string& err);

  bool AddVideo(const uint8_t* bgra, size_t stride, int64_t index, std::string& err) override;
  bool RepeatVideo(int64_t index, std::string& err) override;
  // Ends the file: the last frame is shown max(2, 100 / fps) hundredths of a second.
  bool Finish(int64_t endMs, std::string& err) override;
  void Cancel() override;
  std::string StalledText() const override { return FailText(); }

 private:
  std::string FailText() const;
  bool Add(int64_t index, std::string& err);

  std::string path_;
  FILE* file_ = nullptr;
  bool owned_ = false;  // made or replaced by Open: ours to remove again
  int w_ = 0, h_ = 0, fps_ = 15;
  zibgif::Encoder gif_;
  std::vector<uint8_t> out_;     // encoded bytes not yet in the file
  std::vector<uint8_t> packed_;  // the last frame's pixels, rows of w * 4 bytes
};

}  // namespace zibmac
