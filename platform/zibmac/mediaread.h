// Opening a media file for reading: its container with the stream information read, and the
// opened decoder of a stream, the video one first.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace zibmac {

struct MediaInputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct MediaDecoderFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;
using MediaDecoder = std::unique_ptr<AVCodecContext, MediaDecoderFree>;

// The library's text for an error code.
std::string MediaErrorText(int rc);

// The decoder of `st`, opened with `threads` decoding threads (1: decode on the caller's
// thread); null with the reason in `err`.
MediaDecoder OpenMediaDecoder(const AVStream* st, int threads, std::string& err);

// A file opened with the decoder of its best video stream.
struct VideoInput {
  MediaInput fmt;
  int index = -1;
  MediaDecoder dec;
  AVStream* stream() const { return fmt->streams[index]; }
};
// False with the reason in `err` when the file does not open, has no video stream or its
// decoder does not open.
bool OpenVideoInput(const std::string& path, int threads, VideoInput& out, std::string& err);

}  // namespace zibmac
