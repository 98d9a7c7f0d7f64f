/*
 * Opens a media file in two stages: the container with its stream information, then a decoder set
 * up from the parameters of the chosen stream. A step that fails ends the work at once and puts
 * its reason in the caller's string.
 */
#include "mediaread.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace zibmac {

std::string MediaErrorText(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

MediaDecoder OpenMediaDecoder(const AVStream* st, int threads, std::string& err) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  MediaDecoder c(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) {
    err = "no decoder";
    return nullptr;
  }
  // Has to be set before the decoder opens: the stream parameters carry no time base, and this
  // tells the decoder the unit of its packets' timestamps.
  c->pkt_timebase = st->time_base;
  c->thread_count = threads;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) {
    err = "decoder does not open";
    return nullptr;
  }
  return c;
}

bool OpenVideoInput(const std::string& path, int threads, VideoInput& out, std::string& err) {
  out = VideoInput{};
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    err = "cannot open " + path + ": " + MediaErrorText(rc);
    return false;
  }
  // From here `out` owns the container, so a later failure leaves it open inside `out` until that
  // is reset or destroyed.
  out.fmt.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    err = "no stream info: " + MediaErrorText(rc);
    return false;
  }
  // Only a stream we can decode counts.
  const AVCodec* codec = nullptr;
  out.index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (out.index < 0) {
    err = "no video track";
    return false;
  }
  out.dec = OpenMediaDecoder(out.stream(), threads, err);
  return out.dec != nullptr;
}

}  // namespace zibmac
