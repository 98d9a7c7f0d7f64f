/*
 * Decodes a finished recording and works out how many new pictures it holds and how far its sound
 * lies from its picture. ReadRecording decodes video and audio in one pass through the file, and
 * Reader turns video frames into marker readings and samples into click times, all in seconds of
 * the file's timestamps. Measure then works on those lists alone, counting counter changes and
 * pairing each flash onset with the nearest click; it relies on the frames being sorted by time.
 */
#include "readback.h"

#include "marker.h"

#include <zibmac/mediaread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zibbench {

namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Mean of the luma plane over a square of side `side` centred at (cx, cy).
double MeanY(const AVFrame* f, int cx, int cy, int side) {
  double sum = 0;
  int n = 0;
  for (int y = cy - side / 2; y < cy + side / 2; ++y) {
    // Pixels outside the picture are left out; a square wholly outside gives 0 and so reads as
    // black.
    if (y < 0 || y >= f->height) continue;
    const uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
    for (int x = cx - side / 2; x < cx + side / 2; ++x) {
      if (x < 0 || x >= f->width) continue;
      sum += row[x];
      ++n;
    }
  }
  return n ? sum / n : 0;
}

// Keeps lastClick between audio frames, so a click cut by a frame border counts once. The start at
// -1e9 lets a sound at time 0 count.
struct Reader {
  int screenW, screenH;
  Recording* out;
  double lastClick = -1e9;
  bool loud = false;

  VideoFrame ReadMarker(const AVFrame* f, double t) const {
    VideoFrame v;
    v.t = t;
    const double sx = screenW > 0 ? double(f->width) / screenW : 1.0;
    const double sy = screenH > 0 ? double(f->height) / screenH : 1.0;
    // A third of a block keeps the sample off the blurred edges. For a 3840 pixel wide screen
    // recorded at 1920, sx is 0.5, the square is 8 pixels and bit 0 is centred at x = 44.
    const int side = std::max(4, int(kMarkBlock * sx / 3));
    // Limited-range luma: black near 16, white near 235.
    constexpr double kMid = 125.0;
    uint32_t bits = 0;
    bool valid = true;
    for (int i = 0; i < kMarkBits && valid; ++i) {
      const int cx = int((kMarkX + i * kMarkBlock + kMarkBlock / 2) * sx);
      const double a = MeanY(f, cx, int((kMarkY + kMarkBlock / 2) * sy), side);
      const double b = MeanY(f, cx, int((kMarkY + kMarkBlock + kMarkBlock / 2) * sy), side);
      const bool ba = a > kMid, bb = b > kMid;
      // The two rows must disagree and lie at least 60 apart; one bad bit drops the whole counter,
      // which then keeps its default.
      if (ba == bb || std::fabs(a - b) < 60) valid = false;
      if (ba) bits |= 1u << i;
    }
    if (valid) v.counter = int(bits);
    const int fx = int((kMarkX + kFlashX + kFlashW / 2) * sx), fy = int((kMarkY + kStripH / 2) * sy);
    v.flash = MeanY(f, fx, fy, int(kMarkBlock * sx)) > kMid;
    return v;
  }

  // A click is where the magnitude first passes a third of the click's level after at
  // least half a second below it.
  void ScanAudio(const AVFrame* f, double t0) {
    const int n = f->nb_samples;
    const int ch = f->ch_layout.nb_channels;
    for (int i = 0; i < n; ++i) {
      double m = 0;
      for (int c = 0; c < ch; ++c) {
        double v = 0;
        switch (f->format) {
          case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->extended_data[c])[i]; break;
          case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->extended_data[0])[i * ch + c]; break;
          case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f->extended_data[c])[i] / 32768.0; break;
          case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->extended_data[0])[i * ch + c] / 32768.0; break;
          default: break;
        }
        m = std::max(m, std::fabs(v));
      }
      const double t = t0 + double(i) / f->sample_rate;
      // lastClick moves with each loud sample, so the half second counts from the end of the
      // sound: a click that swings through zero gives one entry.
      if (m > 0.25) {
        if (t - lastClick > 0.5) out->clicks.push_back(t);
        lastClick = t;
      }
    }
  }
};

}  // namespace

bool ReadRecording(const std::string& path, int screenW, int screenH, Recording& out, std::string& err) {
  out = Recording{};
  struct stat sb{};
  if (stat(path.c_str(), &sb) != 0) {
    err = "no file " + path;
    return false;
  }
  out.bytes = int64_t(sb.st_size);
  zibmac::VideoInput in;
  if (!zibmac::OpenVideoInput(path, 4, in, err)) return false;
  AVFormatContext* fmt = in.fmt.get();
  out.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
  const int vi = in.index;
  const int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* vdec = in.dec.get();
  zibmac::MediaDecoder adec;
  if (ai >= 0) {
    adec = zibmac::OpenMediaDecoder(fmt->streams[ai], 4, err);
    if (!adec) return false;
    out.hasAudio = true;
  }
  out.w = vdec->width;
  out.h = vdec->height;

  Reader rd{screenW, screenH, &out};
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  auto drain = [&](AVCodecContext* c, int index) -> bool {
    const AVRational tb = fmt->streams[index]->time_base;
    for (;;) {
      const int r = avcodec_receive_frame(c, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        err = "decoding failed: " + zibmac::MediaErrorText(r);
        return false;
      }
      int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = frame->pts;
      const double t = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(tb);
      if (index == vi) {
        // MeanY reads plane 0 as 8-bit luma, which these two formats have.
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
          err = "the video is not 4:2:0";
          return false;
        }
        out.frames.push_back(rd.ReadMarker(frame.get(), t));
      } else {
        rd.ScanAudio(frame.get(), t);
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt, pkt.get()) >= 0) {
    AVCodecContext* c = pkt->stream_index == vi ? vdec : pkt->stream_index == ai ? adec.get() : nullptr;
    if (c != nullptr) {
      const int s = avcodec_send_packet(c, pkt.get());
      if (s < 0 && s != AVERROR(EAGAIN)) {
        err = "decoding failed: " + zibmac::MediaErrorText(s);
        return false;
      }
      if (!drain(c, pkt->stream_index)) return false;
    }
    av_packet_unref(pkt.get());
  }
  // A null packet makes the decoder give up the frames it still holds; without it the end of the
  // recording would be missing.
  avcodec_send_packet(vdec, nullptr);
  if (!drain(vdec, vi)) return false;
  if (adec) {
    avcodec_send_packet(adec.get(), nullptr);
    if (!drain(adec.get(), ai)) return false;
  }
  // Frame threads hand frames back in presentation order already; keep it explicit.
  std::stable_sort(out.frames.begin(), out.frames.end(),
                   [](const VideoFrame& a, const VideoFrame& b) { return a.t < b.t; });
  return true;
}

Figures Measure(const Recording& r, int fps, double seconds, int drawRate, const std::vector<int64_t>& flashLagNs) {
  Figures f;
  f.asked = int64_t(std::llround(fps * seconds));
  f.askedFirst = fps;
  if (r.frames.empty()) return f;
  const double start = r.frames.front().t;
  int prev = -2;
  bool flashWas = r.frames.front().flash;  // a recording that opens on a flash has no onset
  for (const VideoFrame& v : r.frames) {
    const double rel = v.t - start;
    // Half a frame of tolerance: at 30 fps and 10 seconds the limit is 9.983, so frame 299 at
    // 9.967 is in and frame 300 at 10.0 is out.
    if (rel < seconds - 0.5 / fps) {
      f.inFile++;
      if (v.counter < 0) {
        f.unreadable++;
      } else if (v.counter != prev) {
        f.fresh++;
        if (rel < 1.0 - 0.5 / fps) f.freshFirst++;
        prev = v.counter;
      }
    }
    if (v.flash && !flashWas) {
      f.flashes++;
      // best keeps its sign, positive for a click after the flash. Without clicks it stays 1e9 and
      // fails the 0.4 test, a limit under half the flash period.
      double best = 1e9;
      for (double c : r.clicks) {
        if (std::fabs(c - v.t) < std::fabs(best)) best = c - v.t;
      }
      if (std::fabs(best) < 0.4) {
        double lag = 0;
        int64_t flash = -1;
        if (v.counter >= 0 && drawRate > 0) {
          // The slot's due time in whole seconds is the flash number: counter 630 at 60 a second
          // is 10.5 s, flash 10. The product is 64-bit since it outgrows 32 bits.
          const size_t n = size_t(int64_t(v.counter) * 1'000'000'000 / drawRate / kFlashPeriodNs);
          if (n < flashLagNs.size() && flashLagNs[n] > 0) lag = double(flashLagNs[n]) * 1e-9;
          flash = int64_t(n);
        }
        // The frame shows a flash drawn lag late, so its time is moved back: a click 10 ms before
        // it with a lag of 4 ms gives -0.006. The three lists grow together, one entry per paired
        // flash.
        f.offsets.push_back(best + lag);
        f.offsetAt.push_back(v.t - start);
        f.offsetFlash.push_back(flash);
      }
    }
    flashWas = v.flash;
  }
  return f;
}

}  // namespace zibbench
