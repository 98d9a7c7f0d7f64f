#include "recmp4.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}
#include <libyuv/convert_from_argb.h>
#include <localisation/jvi18n.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zibmac {

namespace {

std::string AvErr(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Where the file's index keeps its lengths: the movie's, and each track's in the movie's
// time scale and in its own. Fragments leave them at zero, and some players (GStreamer)
// then guess the length from the first fragments, so they are written as fragments land.
struct LengthFields {
  struct Field {
    off_t at = -1;      // the length's place in the file
    bool wide = false;  // 64 bits, else 32
    uint32_t scale = 0;  // its time scale (0: the movie's)
  };
  Field movie;
  std::vector<Field> trackHeader, media;  // by track, in stream order

  // Reads the index from the start of the file; false when it is not there (yet).
  bool Find(int fd) {
    std::vector<uint8_t> head(65536);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 16) return false;
    head.resize(size_t(got));
    size_t pos = 0;
    while (pos + 8 <= head.size()) {
      const uint32_t size = Be32(&head[pos]);
      if (size < 8) return false;
      if (std::equal(&head[pos + 4], &head[pos + 8], "moov")) {
        if (pos + size > head.size()) return false;
        trackHeader.clear();
        media.clear();
        Walk(head, pos + 8, pos + size);
        return movie.at >= 0 && movie.scale > 0 && !media.empty() && media.size() == trackHeader.size();
      }
      pos += size;
    }
    return false;
  }

  void Walk(const std::vector<uint8_t>& b, size_t pos, size_t end) {
    while (pos + 8 <= end) {
      const uint32_t size = Be32(&b[pos]);
      if (size < 8 || pos + size > end) return;
      const char* type = reinterpret_cast<const char*>(&b[pos + 4]);
      const size_t body = pos + 8;
      const bool wide = size > 9 && b[body] == 1;
      auto is = [&](const char* t) { return std::equal(type, type + 4, t); };
      if (is("trak") || is("mdia")) {
        Walk(b, body, pos + size);
      } else if (is("mvhd") && size >= (wide ? 40u : 28u)) {
        // version and flags, creation and change times, time scale, length
        const size_t scaleAt = body + (wide ? 20 : 12);
        movie = {off_t(scaleAt + 4), wide, Be32(&b[scaleAt])};
      } else if (is("tkhd") && size >= (wide ? 44u : 32u)) {
        // version and flags, creation and change times, track id, reserved, length
        trackHeader.push_back({off_t(body + (wide ? 28 : 20)), wide, 0});
      } else if (is("mdhd") && size >= (wide ? 44u : 32u)) {
        const size_t scaleAt = body + (wide ? 20 : 12);
        media.push_back({off_t(scaleAt + 4), wide, Be32(&b[scaleAt])});
      }
      pos += size;
    }
  }

  static void Put(int fd, const Field& f, int64_t value) {
    if (f.at < 0) return;
    uint8_t v[8];
    const uint64_t u = f.wide ? uint64_t(std::max<int64_t>(0, value))
                              : uint64_t(std::clamp<int64_t>(value, 0, INT64_C(0xffffffff)));
    const int n = f.wide ? 8 : 4;
    for (int i = 0; i < n; ++i) v[i] = uint8_t(u >> (8 * (n - 1 - i)));
    // Written in place: the file does not grow, so neither a full disk nor a size limit
    // stops it.
    (void)!::pwrite(fd, v, size_t(n), f.at);
  }

  // The tracks' lengths in seconds, in stream order.
  void Write(int fd, const std::vector<double>& seconds) const {
    double longest = 0;
    for (size_t i = 0; i < seconds.size() && i < media.size(); ++i) {
      longest = std::max(longest, seconds[i]);
      Put(fd, trackHeader[i], std::llround(seconds[i] * movie.scale));
      Put(fd, media[i], std::llround(seconds[i] * media[i].scale));
    }
    Put(fd, movie, std::llround(longest * movie.scale));
  }
};

}  // namespace

bool OwnablePath(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

const char* X264PresetFor(int w, int h, int fps) {
  const double rate = static_cast<double>(w) * h * std::max(1, fps);
  if (rate <= 1920.0 * 1080 * 30 * 1.01) return "veryfast";
  if (rate <= 1920.0 * 1080 * 60 * 1.01) return "superfast";
  return "ultrafast";
}

struct Mp4Writer::Impl {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* vframe = nullptr;
  AVFrame* aframe = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVPacket* vpkt = nullptr;
  AVPacket* apkt = nullptr;
  AVPacket* held = nullptr;  // last video packet: its duration is known only later
  bool haveHeld = false;
  bool sawFirstCut = false;  // the first packet came: later key frames begin fragments
  int cuts = 0;
  int64_t firstDts = 0;
  bool sawFirst = false;
  int64_t maxPts = -1;
  int64_t audioPos = 0;       // samples given to the fifo
  int64_t audioEncoded = 0;   // samples sent to the encoder
  int64_t bitRate = 0;
  int fps = 30;
  bool headerWritten = false;
  bool haveVideo = false;  // vframe holds the last picture given
  bool done = false;
  int64_t lastKeyIndex = -1;  // frame index of the last key frame asked for
  // What the muxer has been given: video in frames, sound in samples.
  int64_t videoGiven = 0;
  int64_t audioGiven = 0;
  int lengthFd = -1;  // the file again, to write the lengths into its index
  LengthFields lengths;
  bool lengthsFound = false;
  std::mutex mux;  // both tracks share the one muxer

  // The muxer keeps what it is given until the next fragment is cut, and puts each
  // track's samples of a fragment together, so no interleaving is needed.
  bool Write(AVPacket* p, AVStream* st, AVCodecContext* enc, std::string& err) {
    const int64_t duration = p->duration;
    av_packet_rescale_ts(p, enc->time_base, st->time_base);
    p->stream_index = st->index;
    std::lock_guard<std::mutex> lk(mux);
    const int rc = av_write_frame(fmt, p);
    if (rc < 0) {
      err = AvErr(rc);
      return false;
    }
    (st == vst ? videoGiven : audioGiven) += duration;
    return true;
  }

  // Writes the held video packet with its duration up to `nextDts` (encoder time base).
  bool WriteHeld(int64_t duration, std::string& err) {
    if (!haveHeld) return true;
    held->duration = std::max<int64_t>(1, duration);
    haveHeld = false;
    return Write(held, vst, venc, err);
  }

  // Ends the fragment with everything given so far; once it is in the file, the index
  // says how long the file now plays.
  bool CutFragment(std::string& err) {
    std::lock_guard<std::mutex> lk(mux);
    int rc = av_write_frame(fmt, nullptr);
    avio_flush(fmt->pb);
    if (rc >= 0 && fmt->pb->error < 0) rc = fmt->pb->error;
    if (rc < 0) {
      err = AvErr(rc);
      return false;
    }
    // The first cut writes the index alone and keeps the samples for the next one.
    if (++cuts > 1) WriteLengths();
    return true;
  }

  // The lengths of what the muxer has written out, into the file's index.
  void WriteLengths() {
    if (lengthFd < 0) return;
    if (!lengthsFound) lengthsFound = lengths.Find(lengthFd);
    if (!lengthsFound) return;
    std::vector<double> seconds{double(videoGiven) / fps};
    if (aenc != nullptr) {
      // The encoder's first samples are its start-up delay, which the index skips.
      seconds.push_back(double(std::max<int64_t>(0, audioGiven - aenc->initial_padding)) / 48000.0);
    }
    lengths.Write(lengthFd, seconds);
  }

  bool DrainVideo(std::string& err) {
    for (;;) {
      const int rc = avcodec_receive_packet(venc, vpkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        err = AvErr(rc);
        return false;
      }
      if (!sawFirst) {
        firstDts = vpkt->dts;
        sawFirst = true;
      }
      if (haveHeld && !WriteHeld(vpkt->dts - held->dts, err)) return false;
      // Every fragment starts with a key frame: a player seeks to fragment starts.
      if ((vpkt->flags & AV_PKT_FLAG_KEY) && sawFirstCut && !CutFragment(err)) return false;
      sawFirstCut = true;
      av_packet_unref(held);
      av_packet_move_ref(held, vpkt);
      haveHeld = true;
    }
  }

  bool SendVideo(int64_t index, std::string& err) {
    vframe->pts = index;
    // A key frame at the start of every half second of the recording.
    const bool key = lastKeyIndex < 0 || index * 2 / fps > lastKeyIndex * 2 / fps;
    vframe->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key) lastKeyIndex = index;
    maxPts = std::max(maxPts, index);
    const int rc = avcodec_send_frame(venc, vframe);
    if (rc < 0) {
      err = AvErr(rc);
      return false;
    }
    return DrainVideo(err);
  }

  bool DrainAudio(std::string& err) {
    for (;;) {
      const int rc = avcodec_receive_packet(aenc, apkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        err = AvErr(rc);
        return false;
      }
      const bool ok = Write(apkt, ast, aenc, err);
      av_packet_unref(apkt);
      if (!ok) return false;
    }
  }

  // Encodes whole encoder frames from the fifo; with `all`, also the short remainder.
  bool EncodeFifo(bool all, std::string& err) {
    const int fs = aenc->frame_size > 0 ? aenc->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= fs || (all && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(fs, av_audio_fifo_size(fifo));
      av_frame_unref(aframe);
      aframe->format = AV_SAMPLE_FMT_FLTP;
      aframe->sample_rate = 48000;
      av_channel_layout_default(&aframe->ch_layout, 2);
      aframe->nb_samples = n;
      int rc = av_frame_get_buffer(aframe, 0);
      if (rc >= 0) rc = av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) == n ? 0 : -1;
      if (rc < 0) {
        err = "audio buffer";
        return false;
      }
      aframe->pts = audioEncoded;
      audioEncoded += n;
      rc = avcodec_send_frame(aenc, aframe);
      if (rc < 0) {
        err = AvErr(rc);
        return false;
      }
      if (!DrainAudio(err)) return false;
    }
    return true;
  }

  void Free() {
    if (fmt != nullptr) {
      if (fmt->pb != nullptr) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    if (fifo != nullptr) {
      av_audio_fifo_free(fifo);
      fifo = nullptr;
    }
    av_packet_free(&vpkt);
    av_packet_free(&apkt);
    av_packet_free(&held);
    if (lengthFd >= 0) ::close(lengthFd);
    lengthFd = -1;
    lengthsFound = false;
    vst = ast = nullptr;
    haveHeld = sawFirst = sawFirstCut = headerWritten = haveVideo = false;
    cuts = 0;
    maxPts = lastKeyIndex = -1;
    audioPos = audioEncoded = videoGiven = audioGiven = 0;
  }
};

Mp4Writer::Mp4Writer() : p_(std::make_unique<Impl>()) {}

Mp4Writer::~Mp4Writer() {
  if (p_->fmt != nullptr && !p_->done) Cancel();
  p_->Free();
}

bool Mp4Writer::HasAudio() const { return p_->aenc != nullptr; }
int64_t Mp4Writer::BitRate() const { return p_->bitRate; }

bool Mp4Writer::Open(const std::string& path, int w, int h, int fps, int64_t bitRate, bool audio,
                     std::string& err) {
  Impl& m = *p_;
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);  // no encoder chatter
  m.Free();
  m.done = false;
  m.path = path;
  m.fps = std::max(1, fps);
  m.bitRate = bitRate;
  if (!OwnablePath(path)) {
    err = TRAF("파일을 쓰지 못했습니다: %s", path.c_str());
    return false;
  }
  ::unlink(path.c_str());
  int rc = avformat_alloc_output_context2(&m.fmt, nullptr, "mp4", path.c_str());
  if (rc < 0 || m.fmt == nullptr) {
    err = rc < 0 ? AvErr(rc) : "AVAssetWriter";
    m.fmt = nullptr;
    return false;
  }
  const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
  m.venc = vc ? avcodec_alloc_context3(vc) : nullptr;
  m.vst = m.venc ? avformat_new_stream(m.fmt, nullptr) : nullptr;
  if (m.vst == nullptr) {
    err = "video input";
    m.Free();
    return false;
  }
  AVCodecContext* v = m.venc;
  v->width = w;
  v->height = h;
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->time_base = AVRational{1, m.fps};
  v->framerate = AVRational{m.fps, 1};
  v->gop_size = 2 * m.fps;
  v->bit_rate = bitRate;
  // The average alone lets x264 run well over the rate for many seconds (a busy 4K screen
  // at ultrafast: +10-25 % over ten seconds). Capped at the rate with a two-second buffer
  // that starts half full, no file carries more than one second's worth beyond it. A full
  // buffer at the start (x264's default) spent its credit on a first second of costly
  // frames that the encoder could not keep up with: frames were dropped there.
  v->rc_max_rate = bitRate;
  v->rc_buffer_size = static_cast<int>(std::min<int64_t>(2 * bitRate, INT32_MAX));
  v->rc_initial_buffer_occupancy = v->rc_buffer_size / 2;
  v->profile = FF_PROFILE_H264_MAIN;
  // libyuv converts with the BT.601 matrix in limited range: say so in the stream.
  v->colorspace = AVCOL_SPC_SMPTE170M;
  v->color_range = AVCOL_RANGE_MPEG;
  v->color_primaries = AVCOL_PRI_BT709;
  v->color_trc = AVCOL_TRC_BT709;
  v->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* vopts = nullptr;
  av_dict_set(&vopts, "preset", X264PresetFor(w, h, m.fps), 0);
  av_dict_set(&vopts, "profile", "main", 0);
  av_dict_set(&vopts, "forced-idr", "1", 0);  // a key frame asked for is one a player can start at
  // At the normal priority: lowered, the encoder lost its share to any other busy
  // program and the frames waiting for it were dropped, while the grab thread, asleep
  // between ticks, gets its turn on waking either way.
  rc = avcodec_open2(v, vc, &vopts);
  av_dict_free(&vopts);
  if (rc < 0 || avcodec_parameters_from_context(m.vst->codecpar, v) < 0) {
    err = "video input";
    m.Free();
    return false;
  }
  m.vst->time_base = v->time_base;
  m.vst->avg_frame_rate = v->framerate;

  if (audio) {
    const AVCodec* ac = avcodec_find_encoder_by_name("aac");
    m.aenc = ac ? avcodec_alloc_context3(ac) : nullptr;
    m.ast = m.aenc ? avformat_new_stream(m.fmt, nullptr) : nullptr;
    if (m.ast == nullptr) {
      err = "audio input";
      m.Free();
      return false;
    }
    AVCodecContext* a = m.aenc;
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = 48000;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, 48000};
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(a, ac, nullptr) < 0 || avcodec_parameters_from_context(m.ast->codecpar, a) < 0) {
      err = "audio input";
      m.Free();
      return false;
    }
    m.ast->time_base = a->time_base;
    m.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    m.aframe = av_frame_alloc();
    m.apkt = av_packet_alloc();
    if (m.fifo == nullptr || m.aframe == nullptr || m.apkt == nullptr) {
      err = "audio input";
      m.Free();
      return false;
    }
  }
  m.vframe = av_frame_alloc();
  m.vpkt = av_packet_alloc();
  m.held = av_packet_alloc();
  if (m.vframe == nullptr || m.vpkt == nullptr || m.held == nullptr) {
    err = "video input";
    m.Free();
    return false;
  }
  m.vframe->format = AV_PIX_FMT_YUV420P;
  m.vframe->width = w;
  m.vframe->height = h;
  if (av_frame_get_buffer(m.vframe, 0) < 0) {
    err = "video input";
    m.Free();
    return false;
  }
  rc = avio_open(&m.fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    err = AvErr(rc);
    m.Free();
    return false;
  }
  // Fragments of half a second, each with its own index and starting with a key frame,
  // reach the file while recording: a recording cut short (the X server gone, a full
  // disk, a file-size limit) still plays up to its last fragment, and says how long that
  // is. The index of the whole file is added at the end as usual. The first index waits
  // for the first fragment, so that it knows where the tracks start.
  m.lengthFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  AVDictionary* mopts = nullptr;
  av_dict_set(&mopts, "movflags", "frag_custom+empty_moov+delay_moov+default_base_moof", 0);
  m.fmt->flush_packets = 1;
  rc = avformat_write_header(m.fmt, &mopts);
  av_dict_free(&mopts);
  if (rc < 0) {
    err = AvErr(rc);
    Cancel();
    return false;
  }
  m.headerWritten = true;
  return true;
}

bool Mp4Writer::AddVideo(const uint8_t* bgra, size_t stride, int64_t index, std::string& err) {
  Impl& m = *p_;
  if (m.venc == nullptr || m.done) {
    err = "append";
    return false;
  }
  if (av_frame_make_writable(m.vframe) < 0) {
    err = "append";
    return false;
  }
  libyuv::ARGBToI420(bgra, static_cast<int>(stride), m.vframe->data[0], m.vframe->linesize[0],
                     m.vframe->data[1], m.vframe->linesize[1], m.vframe->data[2], m.vframe->linesize[2],
                     m.venc->width, m.venc->height);
  m.haveVideo = true;
  return m.SendVideo(index, err);
}

bool Mp4Writer::RepeatVideo(int64_t index, std::string& err) {
  Impl& m = *p_;
  if (m.venc == nullptr || m.done || !m.haveVideo) {
    err = "append";
    return false;
  }
  // The encoder copied the picture when it took it, so the frame still holds it.
  return m.SendVideo(index, err);
}

bool Mp4Writer::AddAudio(const int16_t* pcm, int frames, int64_t pos, std::string& err) {
  Impl& m = *p_;
  if (m.aenc == nullptr || m.done) {
    err = "audio append";
    return false;
  }
  std::vector<float> l, r;
  const int64_t gap = std::max<int64_t>(0, pos - m.audioPos);
  l.assign(static_cast<size_t>(gap + frames), 0.0f);
  r.assign(l.size(), 0.0f);
  for (int i = 0; i < frames; ++i) {
    l[static_cast<size_t>(gap + i)] = pcm[2 * i] / 32768.0f;
    r[static_cast<size_t>(gap + i)] = pcm[2 * i + 1] / 32768.0f;
  }
  void* planes[2] = {l.data(), r.data()};
  if (av_audio_fifo_write(m.fifo, planes, static_cast<int>(l.size())) < static_cast<int>(l.size())) {
    err = "audio append";
    return false;
  }
  m.audioPos += static_cast<int64_t>(l.size());
  return m.EncodeFifo(false, err);
}

bool Mp4Writer::Finish(int64_t endMs, std::string& err) {
  Impl& m = *p_;
  if (m.fmt == nullptr || m.done) {
    err = "finishWriting";
    return false;
  }
  bool ok = true;
  int rc = avcodec_send_frame(m.venc, nullptr);
  if (rc < 0 || !m.DrainVideo(err)) ok = false;
  if (ok) {
    // The last frame lasts until the end of the recorded time.
    const int64_t endTicks = std::max<int64_t>(m.maxPts + 1, (std::max<int64_t>(1, endMs) * m.fps + 500) / 1000);
    const int64_t lastDur = endTicks - m.maxPts;
    ok = m.WriteHeld(lastDur, err);
  }
  if (ok && m.aenc != nullptr) {
    ok = m.EncodeFifo(true, err);
    if (ok) {
      rc = avcodec_send_frame(m.aenc, nullptr);
      ok = rc >= 0 && m.DrainAudio(err);
    }
  }
  if (ok) {
    std::lock_guard<std::mutex> lk(m.mux);
    rc = av_write_trailer(m.fmt);
    if (rc < 0) {
      err = AvErr(rc);
      ok = false;
    }
  }
  if (m.fmt->pb != nullptr && avio_closep(&m.fmt->pb) < 0 && ok) {
    err = "finishWriting";
    ok = false;
  }
  if (ok) m.WriteLengths();
  m.done = true;
  if (!ok && err.empty()) err = "finishWriting";
  m.Free();
  return ok;
}

void Mp4Writer::Cancel() {
  Impl& m = *p_;
  const bool had = m.fmt != nullptr;
  m.done = true;
  m.Free();
  if (had && !m.path.empty()) ::unlink(m.path.c_str());
}

}  // namespace zibmac
