/*
 * Reads a finished recording back through FFmpeg and turns it into numbers for one line of text.
 * The extension picks the GIF or the MP4 path; both count the packets of the best video stream,
 * then open the file a second time to decode one picture for its brightness and colours. A step
 * that fails leaves its values as they were initialised, so the line can still be printed. The
 * sound level is a separate pass that decodes one audio stream and resamples it to a fixed format.
 */
#include "probe.h"

#include <zibcore/names.h>
#include <zibrec_core/arith.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace zibmac {

namespace {

// The deleters pass the address of their own parameter because the FFmpeg free functions take a
// pointer to a pointer and null it. The unique_ptr calls them for non-null pointers only.
struct FmtCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FmtPtr = std::unique_ptr<AVFormatContext, FmtCloser>;
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtrAv = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// Null when the file does not open or its streams cannot be analysed. For a GIF the demuxer is
// forced, so the content is not guessed.
FmtPtr OpenInput(const std::string& path, bool gif) {
  AVFormatContext* raw = nullptr;
  AVDictionary* opts = nullptr;
  const AVInputFormat* in = nullptr;
  if (gif) {
    in = av_find_input_format("gif");
    av_dict_set(&opts, "min_delay", "0", 0);  // delays as written, never replaced
  }
  const int rc = avformat_open_input(&raw, path.c_str(), in, &opts);
  // The open call hands back a dictionary of the options it did not use, so it is freed on success
  // and failure alike.
  av_dict_free(&opts);
  if (rc < 0) return nullptr;
  // Owned before the stream analysis, so a failure there closes the file too.
  FmtPtr f(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return f;
}

// Gives a decoder opened with the library's default threading, or null when there is no decoder
// for the codec or a setup step fails.
CodecPtr OpenDecoder(const AVStream* st) {
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (dec == nullptr) return nullptr;
  CodecPtr c(avcodec_alloc_context3(dec));
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0 || avcodec_open2(c.get(), dec, nullptr) < 0) {
    return nullptr;
  }
  return c;
}

// The decoded picture as B, G, R, A pixels, converted with the matrix the stream names.
bool ToBgra(const AVFrame* f, std::vector<uint8_t>& out) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0) return false;
  out.assign(static_cast<size_t>(w) * h * 4, 0);
  const int stride = w * 4;
  switch (f->format) {
    case AV_PIX_FMT_BGRA:
      // Copied row by row because a decoded row may be padded: linesize can be larger than w * 4,
      // while the output rows are packed.
      for (int y = 0; y < h; ++y) std::copy_n(f->data[0] + y * f->linesize[0], stride, out.data() + y * stride);
      return true;
    case AV_PIX_FMT_PAL8: {
      // For paletted pictures data[1] holds 32-bit colours with alpha in the top byte. An entry of
      // 0xFF112233 comes out as the bytes 33, 22, 11, FF.
      const auto* pal = reinterpret_cast<const uint32_t*>(f->data[1]);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t c = pal[f->data[0][y * f->linesize[0] + x]];
          uint8_t* p = out.data() + y * stride + x * 4;
          p[0] = c & 0xFF;
          p[1] = (c >> 8) & 0xFF;
          p[2] = (c >> 16) & 0xFF;
          p[3] = (c >> 24) & 0xFF;
        }
      }
      return true;
    }
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: {
      // Limited-range BT.601 is the fallback, also for streams that name no matrix. Full range is
      // tested before BT.709, and a wrong choice here would shift the measured colours and
      // brightness.
      const libyuv::YuvConstants* m = &libyuv::kYuvI601Constants;
      if (f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG) {
        m = &libyuv::kYuvJPEGConstants;
      } else if (f->colorspace == AVCOL_SPC_BT709) {
        m = &libyuv::kYuvH709Constants;
      }
      // What libyuv calls ARGB lies in memory as B, G, R, A, the order the callers expect. It
      // returns 0 on success.
      return libyuv::I420ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                                      f->linesize[2], out.data(), stride, m, w, h) == 0;
    }
    default:
      return false;
  }
}

// Decodes the stream from the start and keeps the picture shown at `t` seconds (or, for
// `index` >= 0, the picture with that index).
bool Picture(const std::string& path, bool gif, double t, int64_t index, std::vector<uint8_t>& bgra, int& w, int& h) {
  FmtPtr fmt = OpenInput(path, gif);
  if (!fmt) return false;
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) return false;
  const AVStream* st = fmt->streams[vi];
  CodecPtr dec = OpenDecoder(st);
  if (!dec) return false;
  PacketPtr pkt(av_packet_alloc());
  FramePtrAv frame(av_frame_alloc());
  bool have = false;
  int64_t n = 0;
  bool done = false;
  // Empties the decoder after each packet, since one packet may yield no picture or several. `n`
  // counts the pictures in the order they come out, which is display order.
  auto take = [&] {
    while (!done && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      bool keep;
      if (index >= 0) {
        keep = n == index;
        done = keep;
      } else {
        const int64_t ts = frame->best_effort_timestamp;
        const double sec = ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(st->time_base);
        // Each picture up to `t` replaces the one before, and the first one past `t` ends the
        // search. With t = 1.0 and pictures at 0.5, 1.0 and 1.5, the one at 1.0 stays. A later
        // picture is taken only when nothing was kept yet; the small margin absorbs rounding in
        // the time conversion.
        keep = sec <= t + 1e-6 || !have;
        done = sec > t + 1e-6;
      }
      ++n;
      if (keep) {
        have = ToBgra(frame.get(), bgra);
        w = frame->width;
        h = frame->height;
      }
      av_frame_unref(frame.get());
    }
  };
  while (!done && av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi) {
      if (avcodec_send_packet(dec.get(), pkt.get()) >= 0) take();
    }
    av_packet_unref(pkt.get());
  }
  // The decoder may still hold pictures back at the end of the file. A null packet makes it
  // release them, without which the last ones could never be chosen.
  if (!done) {
    avcodec_send_packet(dec.get(), nullptr);
    take();
  }
  return have;
}

// Counts frames and adds up their delays from the packets alone; only the picture for the colours
// is decoded.
void GatherGif(const std::string& path, ProbeValues& v) {
  FmtPtr fmt = OpenInput(path, true);
  if (!fmt) return;
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) return;
  const AVStream* st = fmt->streams[vi];
  PacketPtr pkt(av_packet_alloc());
  int64_t delays = 0;
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi) {
      ++v.frames;
      delays += pkt->duration;
    }
    av_packet_unref(pkt.get());
  }
  if (v.frames > 0) {
    // The delays are in stream ticks. At a time base of 1/100, delays of 10, 10 and 20 give 0.4 s.
    v.dur = static_cast<double>(delays) * av_q2d(st->time_base);
    v.w = st->codecpar->width;
    v.h = st->codecpar->height;
    std::vector<uint8_t> bgra;
    int w = 0, h = 0;
    // Picks the middle frame by its index, counted from 0: of 5 frames, the one with index 2.
    if (Picture(path, true, 0, v.frames / 2, bgra, w, h)) Luma4(bgra.data(), w, h, static_cast<size_t>(w) * 4, v.q, v.luma);
  }
  v.probed = 1;
}

void GatherMp4(const std::string& path, ProbeValues& v) {
  FmtPtr fmt = OpenInput(path, false);
  if (!fmt) return;
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (vi >= 0) {
    const AVStream* st = fmt->streams[vi];
    // The container's duration and start time are in microseconds. A duration of 5021333 with a
    // start of -21333 gives 5000000, which is 5.0 s.
    int64_t d = fmt->duration == AV_NOPTS_VALUE ? 0 : fmt->duration;
    // Sound that starts before zero is the encoder's lead-in, which players skip: the
    // recording lasts from zero to its end.
    if (d > 0 && fmt->start_time != AV_NOPTS_VALUE && fmt->start_time < 0) d = std::max<int64_t>(0, d + fmt->start_time);
    v.dur = static_cast<double>(d) / AV_TIME_BASE;
    v.w = st->codecpar->width;
    v.h = st->codecpar->height;
    v.h264 = st->codecpar->codec_id == AV_CODEC_ID_H264 ? 1 : 0;
    // Depends on a video stream: a file with sound alone still gets its audio values but stays at
    // 0 here.
    v.probed = 1;
  }
  if (ai >= 0) {
    const AVStream* st = fmt->streams[ai];
    v.aac = st->codecpar->codec_id == AV_CODEC_ID_AAC ? 1 : 0;
    if (st->duration != AV_NOPTS_VALUE) v.audioSec = static_cast<double>(st->duration) * av_q2d(st->time_base);
  }
  if (vi < 0) return;
  PacketPtr pkt(av_packet_alloc());
  // Reads the container to its end, so the picture below needs the file opened afresh.
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi) ++v.frames;
    av_packet_unref(pkt.get());
  }
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  // The index of -1 selects by time: the middle of a short recording, or one second into a longer
  // one. A 0.6 s file is read at 0.3 s, a 10 s file at 1.0 s, which bounds the decoding because it
  // starts at the beginning.
  if (Picture(path, false, std::min(v.dur * 0.5, 1.0), -1, bgra, w, h)) {
    Luma4(bgra.data(), w, h, static_cast<size_t>(w) * 4, v.q, v.luma);
  }
}

}  // namespace

// Works on a premultiplied copy and leaves the source alone. With a null pointer or an empty size
// `q` and `luma` are not touched, so the caller's initial values remain.
void Luma4(const uint8_t* bgra, int32_t w, int32_t h, size_t stride, double q[4][3], double& luma) {
  if (bgra == nullptr || w <= 0 || h <= 0) return;
  // Premultiplied, packed rows, as the brightness helper expects.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = bgra + static_cast<size_t>(y) * stride;
    uint8_t* d = px.data() + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      const unsigned a = s[4 * x + 3];
      // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Opaque
      // pixels come through unchanged.
      for (int c = 0; c < 3; ++c) d[4 * x + c] = static_cast<uint8_t>((s[4 * x + c] * a + 127) / 255);
      d[4 * x + 3] = static_cast<uint8_t>(a);
    }
  }
  luma = zibrec_core::MeanLuma(px.data(), w, h);
  // Integer division keeps the points inside the picture even at a width or height of 1, where
  // they all fall on 0. At 1920x1080 the columns are 480 and 1440 and the rows 270 and 810.
  const int32_t xs[4] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4};
  const int32_t ys[4] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = px.data() + (static_cast<size_t>(ys[i]) * w + xs[i]) * 4;
    // The pixels are stored B, G, R, while `q` is R, G, B.
    q[i][0] = p[2];
    q[i][1] = p[1];
    q[i][2] = p[0];
  }
}

ProbeValues GatherProbe(const std::string& path) {
  ProbeValues v;
  // The log level is global to the process, so FFmpeg stays quiet after this call as well.
  av_log_set_level(AV_LOG_QUIET);
  if (zibcore::ExtOf(path) == "gif") {
    GatherGif(path, v);
    v.h264 = v.aac = 0;
    v.audioSec = 0;
  } else {
    GatherMp4(path, v);
  }
  // The average rate over the whole file: 150 frames in 5 s give 30. An unknown or zero duration
  // gives 0 instead of a division by zero.
  v.fps = v.dur > 0 ? static_cast<double>(v.frames) / v.dur : 0;
  return v;
}

// Cuts the line at 2047 characters; the path stands last, so the fields before it are the last to
// suffer. An empty error prints as "-", which keeps its field from being blank.
std::string FormatProbeLine(const ProbeValues& v, const RecStats& s, bool started, bool stopped,
                            const std::string& path) {
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "REC started=%d stopped=%d probed=%d dur=%.3f w=%d h=%d h264=%d aac=%d frames=%lld fps=%.2f "
                "luma=%.1f q0=%.0f,%.0f,%.0f q1=%.0f,%.0f,%.0f q2=%.0f,%.0f,%.0f q3=%.0f,%.0f,%.0f "
                "audioSec=%.3f written=%lld repeated=%lld notReady=%lld in=%lld idle=%lld chunks=%lld "
                "dropped=%lld trimmed=%lld unknown=%lld autoHalf=%d micDenied=%d how=%s audio=%s err=%s path=%s",
                started ? 1 : 0, stopped ? 1 : 0, v.probed, v.dur, v.w, v.h, v.h264, v.aac,
                static_cast<long long>(v.frames), v.fps, v.luma, v.q[0][0], v.q[0][1], v.q[0][2], v.q[1][0],
                v.q[1][1], v.q[1][2], v.q[2][0], v.q[2][1], v.q[2][2], v.q[3][0], v.q[3][1], v.q[3][2],
                v.audioSec, static_cast<long long>(s.framesWritten), static_cast<long long>(s.framesRepeated),
                static_cast<long long>(s.notReady), static_cast<long long>(s.framesIn),
                static_cast<long long>(s.framesIdle), static_cast<long long>(s.audioChunks),
                static_cast<long long>(s.audioDropped), static_cast<long long>(s.audioTrimmed),
                static_cast<long long>(s.audioUnknown), s.gifAutoHalf ? 1 : 0, s.micDenied ? 1 : 0,
                s.how.c_str(), s.audioHow.c_str(), s.err.empty() ? "-" : s.err.c_str(), path.c_str());
  return buf;
}

std::string ProbeRecLine(const std::string& path, const RecStats& stats, bool started, bool stopped) {
  return FormatProbeLine(GatherProbe(path), stats, started, stopped, path);
}

std::string AudioRms(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  FmtPtr fmt = OpenInput(path, false);
  if (!fmt) return "";
  const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (ai < 0) return "";
  CodecPtr dec = OpenDecoder(fmt->streams[ai]);
  if (!dec) return "";
  SwrContext* raw = nullptr;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  // Fixed output format, whatever the file holds: the sums below rely on interleaved left and
  // right floats.
  if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, 48000, &dec->ch_layout, dec->sample_fmt,
                          dec->sample_rate, 0, nullptr) < 0) {
    return "";
  }
  SwrPtr swr(raw);
  if (swr_init(swr.get()) < 0) return "";
  double sl = 0, sr = 0;
  int64_t count = 0;
  std::vector<float> out;
  // Converts one block and adds its squares to the sums. `n` and the results count samples per
  // channel, not single floats.
  auto add = [&](const uint8_t** in, int n) {
    // An upper bound that includes samples the resampler still holds from earlier blocks, so the
    // buffer has room for all it may deliver.
    const int cap = swr_get_out_samples(swr.get(), n);
    if (cap <= 0) return;
    out.resize(static_cast<size_t>(cap) * 2);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
    const int got = swr_convert(swr.get(), &o, cap, in, n);
    for (int i = 0; i < got; ++i) {
      sl += static_cast<double>(out[2 * i]) * out[2 * i];
      sr += static_cast<double>(out[2 * i + 1]) * out[2 * i + 1];
    }
    if (got > 0) count += got;
  };
  PacketPtr pkt(av_packet_alloc());
  FramePtrAv frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      // extended_data reaches every plane of planar sound, while data stops at eight.
      add(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == ai && avcodec_send_packet(dec.get(), pkt.get()) >= 0) drain();
    av_packet_unref(pkt.get());
  }
  // The order matters: the decoder is flushed first, since its last frames still go through the
  // resampler, and only then is the resampler emptied with a null input.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  add(nullptr, 0);
  // Nothing converted means no level to report, and the mean below would divide by zero.
  if (count <= 0) return "";
  char buf[64];
  // The root of the mean square for each channel: a channel that holds steady at 0.5 has a mean
  // square of 0.25 and prints 0.5000.
  std::snprintf(buf, sizeof buf, "L=%.4f R=%.4f", std::sqrt(sl / count), std::sqrt(sr / count));
  return buf;
}

}  // namespace zibmac
