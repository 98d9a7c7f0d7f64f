#include "rec.h"

#include "capture.h"
#include "recaudio.h"
#include "recframe.h"
#include "recgrab.h"
#include "recmp4.h"
#include "recpulse.h"
#include "synth.h"

#include <localisation/jvi18n.h>
#include <zibgif/gif.h>
#include <zibrec_core/arith.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zibmac {

namespace {

constexpr double kMul[3] = {0.6, 1.0, 1.7};

// How long a recording waits for a sound stream's first sound.
constexpr int64_t kFirstSoundMs = 3000;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int32_t RoundEven(double v) {
  // Halves away from zero, then even and at least 2.
  return zibrec_core::Even(static_cast<int32_t>(std::lround(v)));
}

constexpr int kFinishLimitMs = 30000;

// Recorders of the process, stopped when it exits with a recording running (the X
// connection broke, and the toolkit ends the program): the file is finished, not cut off.
std::mutex gLiveMu;
std::vector<Recorder*>& LiveRecorders() {
  static auto* live = new std::vector<Recorder*>;  // never destroyed: read at exit
  return *live;
}

void StopAllAtExit() {
  std::lock_guard<std::mutex> lk(gLiveMu);
  for (Recorder* r : LiveRecorders()) {
    if (!r->Running()) continue;
    std::string ignored;
    r->Stop(ignored);
  }
}

}  // namespace

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

struct Recorder::Impl {
  RecSpec spec;
  RecStats stats;
  mutable std::mutex mu;  // stats, latest, clock, failErr
  FramePtr latest;
  zibrec_core::FrameClock clock;
  std::atomic<bool> running{false}, stopping{false}, paused{false}, failed{false};
  std::atomic<bool> soundLost{false};
  // Live sound is taken in until the audio thread has ended: at a stop, sound of the
  // recorded span may still be on its way.
  std::atomic<bool> soundShut{false};
  std::atomic<int64_t> framesIn{0}, framesIdle{0}, audioUnknown{0};
  Ring sysRing, micRing;
  std::thread writerThread, audioThread, synthThread;
  // Frames handed from the writer's clock to the encoder thread, so that encoding time
  // never delays the writer's next tick; a full queue is the input not being ready.
  struct VideoJob {
    FramePtr frame;
    int64_t time;  // MP4: frame index; GIF: 100-ns units
  };
  // Up to a second of frames, within 256 MB of pixels: a loaded machine can starve the
  // encoder for a moment without a tick being lost (4 frames at the least).
  static constexpr size_t kVideoQueueBytes = size_t(256) << 20;
  size_t videoQueue = 4;
  std::thread encodeThread;
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<VideoJob> queue;
  bool queueClosed = false;
  int32_t outW = 0, outH = 0;
  std::unique_ptr<Mp4Writer> writer;
  std::unique_ptr<GrabSource> stream;
  std::unique_ptr<PulseCapture> sound;
  FILE* gifFile = nullptr;
  zibgif::Encoder gif;
  std::vector<uint8_t> gifOut;
  std::string failErr;
  // The latest tick at which the source found nothing new (RecNowUs, under `mu`): the
  // picture of that tick is the one before.
  int64_t idleUs = -1;

  bool synth = false;
  bool sysOn = false;    // system sound recorded
  bool micOn = false;    // microphone recorded
  double scale = 1.0;
  int32_t synthW = 0, synthH = 0;
  bool createdOutput = false;  // this start made the file at spec.path
  bool everStarted = false;    // the clock has been started once

  // The finishing of the file at a stop, on a thread of its own so that a stalled disk
  // cannot hold the caller for longer than the limit.
  struct FinishJob {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  std::mutex stopMu;  // one stop at a time
  std::thread finisher;
  std::shared_ptr<FinishJob> finishJob;

  bool FinisherBusy() {
    if (!finisher.joinable()) return false;
    {
      std::lock_guard<std::mutex> lk(finishJob->mu);
      if (!finishJob->done) return true;
    }
    finisher.join();
    return false;
  }

  static int64_t Now() { return RecNowMs(); }

  void Fail(const std::string& text) {
    bool expected = false;
    if (failed.compare_exchange_strong(expected, true)) {
      std::lock_guard<std::mutex> lk(mu);
      failErr = text;
      // The recording ends here: its length stops growing, so the last picture is not
      // stretched up to the moment someone presses Stop.
      clock.Pause(Now());
    }
    stopping = true;
  }

  // A broken sound stream ends the sound, not the recording: the rest is silence.
  void LoseSound() {
    if (!stopping.load()) soundLost = true;
  }

  void Record(const std::string& text) {
    std::lock_guard<std::mutex> lk(mu);
    if (failErr.empty()) failErr = text;
  }

  void PutFrame(FramePtr f) {
    if (f->atUs < 0) f->atUs = RecNowUs();
    FramePtr old;
    {
      std::lock_guard<std::mutex> lk(mu);
      old = std::move(latest);
      latest = std::move(f);
    }
    framesIn.fetch_add(1);
  }

  std::string WriteFailText() const { return TRAF("파일을 쓰지 못했습니다: %s", spec.path.c_str()); }

  bool StartImpl(std::string& err);
  void RollBack();
  bool FinishFile();
  void WriterLoop();
  void EncodeLoop();
  void CloseQueue();
  bool AppendVideo(const Frame& f, int64_t index, std::string& err);
  bool AddGif(const Frame& f, int64_t t);
  void AudioLoop();
  bool TakeChunk(int64_t k, std::vector<float>& a, std::vector<float>& b, std::vector<int16_t>& pcm,
                 size_t keepFloats = kDriftKeepFloats);
  void SynthLoop();
  void Join();
};

bool Recorder::Impl::StartImpl(std::string& err) {
  // The effective frame rate; a GIF has no sound and at most 15 frames per second.
  if (spec.fps < 1) spec.fps = 30;
  if (spec.gif) {
    spec.fps = std::min(spec.fps, 15);
    spec.sysAudio = false;
    spec.mic = false;
  }
  stats.fps = spec.fps;

  // The source and its size.
  double wPts = 0, hPts = 0;
  synth = SynthActive();
  if (synth) {
    scale = 2.0;
    wPts = spec.rect.w > 0 ? spec.rect.w : 960;
    hPts = spec.rect.h > 0 ? spec.rect.h : 600;
    stats.how = "synth";
    synthW = spec.rect.w > 0 ? zibrec_core::Even(static_cast<int32_t>(spec.rect.w * 2)) : 1920;
    synthH = spec.rect.h > 0 ? zibrec_core::Even(static_cast<int32_t>(spec.rect.h * 2)) : 1200;
  } else {
    stream = std::make_unique<GrabSource>();
    if (!stream->Open(spec, SnapScreens(), wPts, hPts, scale, stats.how, err)) return false;
  }
  // Rounded half away from zero, then even.
  int32_t w = RoundEven(wPts * scale);
  int32_t h = RoundEven(hPts * scale);

  // From here on the X and sound servers have five seconds together for the capture to
  // begin, however they share them out among the steps.
  const int64_t captureBy = Now() + 5000;

  // Sound labels and the microphone.
  sysOn = spec.sysAudio;
  if (sysOn) stats.audioHow = synth ? "synth-sys" : "sck-sys";
  micOn = false;
  bool micReal = false;
  if (spec.mic) {
    if (MicAuthorization() != 1) {
      stats.micDenied = true;
    } else if (synth || Env("JV_ZIB_MIC", "synth")) {
      micOn = true;
      stats.audioHow += stats.audioHow.empty() ? "synth-mic" : "+synth-mic";
    } else {
      micReal = true;
    }
  }
  if (!synth && (sysOn || micReal)) {
    sound = std::make_unique<PulseCapture>();
    std::string serr;
    const bool connected = sound->Connect(captureBy, serr);
    if (sysOn) {
      auto put = [this](const AudioBuf& b) {
        if (!soundShut.load() && !paused.load()) Ingest(b, sysRing, audioUnknown);
      };
      auto lost = [this](const std::string&) { LoseSound(); };
      if (!connected || !sound->OpenSystem(put, lost, serr)) {
        err = serr.empty() ? "addStreamOutput audio" : serr;
        return false;
      }
    }
    if (micReal) {
      auto put = [this](const AudioBuf& b) {
        if (!soundShut.load() && !paused.load()) Ingest(b, micRing, audioUnknown);
      };
      auto lost = [this](const std::string&) { LoseSound(); };
      if (connected && sound->OpenMic(put, lost, serr)) {
        micOn = true;
        stats.audioHow += stats.audioHow.empty() ? "mic" : "+mic";
      } else {
        stats.micDenied = true;  // the recording goes on without it
      }
    }
  }

  // A source may hold its first sound back (a sink's monitor wakes with the sink's next
  // block, up to two seconds): the recording begins once the sound flows, so that sound
  // already playing is in it from the start; the file is made after that wait.
  if (sound) {
    const int64_t by = std::min(captureBy, Now() + kFirstSoundMs);
    while (!sound->Flowing() && Now() < by) SleepMs(2);
  }

  if (spec.gif) {
    zibrec_core::GifSpec gs;
    gs.fps = spec.fps;
    gs.sysAudio = true;
    gs.mic = true;
    gs.half = spec.gifHalf;
    zibrec_core::GifPolicy(gs, w, h);
    spec.gifHalf = gs.half;
    stats.gifAutoHalf = gs.autoHalf;
    outW = spec.gifHalf ? std::max(2, w / 2) : w;
    outH = spec.gifHalf ? std::max(2, h / 2) : h;
    // Only a regular file (or a new one) counts as ours to remove again; a device or a pipe
    // given as the path is written to but never deleted.
    const bool ownable = OwnablePath(spec.path);
    gifFile = std::fopen(spec.path.c_str(), "wb");
    if (gifFile == nullptr) {
      err = WriteFailText();
      return false;
    }
    createdOutput = ownable;
    gif = zibgif::Encoder{};
    gifOut.clear();
    gif.dither = spec.gifDither;
    if (!gif.Begin(gifOut, outW, outH, true)) {
      err = WriteFailText();
      return false;
    }
  } else {
    // The sound track exists whenever sound was asked, even if the mic is refused.
    outW = w;
    outH = h;
    const int q = std::clamp(spec.quality, 0, 2);
    const auto rate = static_cast<int64_t>(kMul[q] * zibrec_core::Bitrate(w, h, spec.fps));
    writer = std::make_unique<Mp4Writer>();
    if (!writer->Open(spec.path, w, h, spec.fps, rate, spec.sysAudio || spec.mic, err)) {
      if (err.empty()) err = "AVAssetWriter";
      return false;
    }
    createdOutput = true;  // the writer replaced any earlier file with its own
  }
  stats.w = outW;
  stats.h = outH;
  const size_t frameBytes = size_t(std::max(outW, 2)) * size_t(std::max(outH, 2)) * 4;
  videoQueue = std::clamp<size_t>(kVideoQueueBytes / frameBytes, 4, size_t(std::max(spec.fps, 4)));

  // The grab path is made ready before the clock starts, like the encoder.
  if (stream && !stream->Prepare(outW, outH, captureBy, err)) return false;

  // Sound that came in while the streams opened is older than the recording.
  sysRing.Clear(false);
  micRing.Clear(false);
  const int64_t startMs = Now();
  {
    std::lock_guard<std::mutex> lk(mu);
    latest.reset();
    idleUs = -1;
    clock.Start(startMs, spec.fps);
    everStarted = true;
  }
  if (synth) {
    synthThread = std::thread([this] { SynthLoop(); });
  } else {
    auto put = [this](FramePtr f) {
      if (!stopping.load()) PutFrame(std::move(f));
    };
    auto brk = [this](const std::string& e) {
      if (!stopping.load()) Fail(e.empty() ? "SCStream stopped" : e);
    };
    auto idle = [this](int64_t atUs) {
      if (stopping.load()) return;
      framesIdle.fetch_add(1);
      std::lock_guard<std::mutex> lk(mu);
      idleUs = std::max(idleUs, atUs);
    };
    if (!stream->Start(spec.fps, spec.cursor, startMs, captureBy, put, idle, brk, err)) {
      if (err.empty()) err = "startCapture";
      return false;
    }
  }
  running = true;
  {
    std::lock_guard<std::mutex> lk(qmu);
    queue.clear();
    queueClosed = false;
  }
  encodeThread = std::thread([this] { EncodeLoop(); });
  writerThread = std::thread([this] { WriterLoop(); });
  if (writer && writer->HasAudio()) audioThread = std::thread([this] { AudioLoop(); });
  return true;
}

void Recorder::Impl::Join() {
  if (synthThread.joinable()) synthThread.join();
  if (writerThread.joinable()) writerThread.join();
  CloseQueue();
  if (encodeThread.joinable()) encodeThread.join();
  if (audioThread.joinable()) audioThread.join();
  soundShut = true;
  if (sound) {
    sound->Close();
    sound.reset();
  }
}

void Recorder::Impl::RollBack() {
  stopping = true;
  soundShut = true;
  if (stream) {
    stream->Stop(2000);
    stream.reset();
  }
  if (sound) {
    sound->Close();
    sound.reset();
  }
  Join();
  if (writer) {
    writer->Cancel();  // deletes its file
    writer.reset();
  }
  if (gifFile != nullptr) {
    std::fclose(gifFile);
    gifFile = nullptr;
  }
  // Only a file this start made: a failure before that leaves whatever was there.
  if (createdOutput && !spec.path.empty()) ::unlink(spec.path.c_str());
  createdOutput = false;
  {
    std::lock_guard<std::mutex> lk(mu);
    clock.Pause(Now());
  }
  running = false;
}

// The frame's pixels with packed rows, scaled to w x h when its size differs.
static std::vector<uint8_t> PackedAt(const Frame& f, int32_t w, int32_t h) {
  std::vector<uint8_t> packed(static_cast<size_t>(f.w) * f.h * 4);
  for (int32_t y = 0; y < f.h; ++y) {
    std::copy_n(f.Data() + static_cast<size_t>(y) * f.stride, static_cast<size_t>(f.w) * 4,
                packed.data() + static_cast<size_t>(y) * f.w * 4);
  }
  if (f.w == w && f.h == h) return packed;
  std::vector<uint8_t> scaled(static_cast<size_t>(w) * h * 4);
  zibrec_core::ScaleBgra(packed.data(), f.w, f.h, scaled.data(), w, h);
  return scaled;
}

bool Recorder::Impl::AppendVideo(const Frame& f, int64_t index, std::string& err) {
  if (f.w == outW && f.h == outH) return writer->AddVideo(f.Data(), f.stride, index, err);
  const std::vector<uint8_t> scaled = PackedAt(f, outW, outH);
  return writer->AddVideo(scaled.data(), static_cast<size_t>(outW) * 4, index, err);
}

bool Recorder::Impl::AddGif(const Frame& f, int64_t t) {
  const std::vector<uint8_t> px = PackedAt(f, outW, outH);
  gif.AddFrame(gifOut, px.data(), outW, outH, t);
  if (gifOut.size() > 1048576) {
    if (std::fwrite(gifOut.data(), 1, gifOut.size(), gifFile) != gifOut.size()) return false;
    gifOut.clear();
  }
  return true;
}

void Recorder::Impl::WriterLoop() {
  if (stopping.load()) return;
  FramePtr prev;
  bool first = true;
  const int64_t fps = std::max(1, spec.fps);
  // A source that can't say that a tick had nothing new gets its last frame repeated only
  // this long after that tick: the frame grabbed there may still be on its way (a large
  // grab takes most of a frame).
  const int64_t repeatAfterMs = 2000 / fps;
  // Ticks missed further back than this are left out: a writer that fell that far behind
  // catches up instead of filling them.
  const int64_t fillTicks = fps;
  auto tickAt = [fps](int64_t us, int64_t baseMs) {
    const int64_t e = us - baseMs * 1000;
    return e >= 0 ? e * fps / 1000000 : -1;
  };
  // Hands `f` to the encoder for tick `index`; false when the encoder's queue is full.
  auto hand = [&](FramePtr f, int64_t index) {
    {
      std::lock_guard<std::mutex> lk(qmu);
      if (queue.size() >= videoQueue) return false;
      queue.push_back({f, writer ? index : index * (10000000 / fps)});
    }
    qcv.notify_one();
    std::lock_guard<std::mutex> lk(mu);
    zibrec_core::ClockCommit(clock, index);
    stats.framesWritten++;
    if (f == prev) stats.framesRepeated++;
    return true;
  };
  // The next frame to write at or before tick `upTo`: the picture before at each tick up
  // to a new frame's own, then that frame.
  auto pick = [&](const FramePtr& f, int64_t last, int64_t upTo, int64_t baseMs, int64_t idleTick,
                  int64_t& index) -> FramePtr {
    if (first) {
      if (tickAt(f->atUs, baseMs) > upTo) return nullptr;
      index = 0;
      return f;
    }
    const int64_t from = std::max(last + 1, upTo - fillTicks);
    if (f != prev) {
      // A new frame takes the tick in which its pixels were taken, so the pictures keep
      // their place against the sound whatever the grab costs. Grabs start at their tick
      // or later, never before: rounding up would push a late one onto the next tick's.
      const int64_t own = std::max(last + 1, tickAt(f->atUs, baseMs));
      if (from < own && (own <= upTo || from <= idleTick)) {
        index = from;
        return prev;
      }
      if (own > upTo) return nullptr;
      index = own;
      return f;
    }
    if (from > upTo || from > idleTick) return nullptr;
    index = from;
    return prev;
  };
  while (!stopping.load()) {
    FramePtr f;
    int64_t baseMs = 0, last = -1, idle = -1;
    bool going;
    {
      std::lock_guard<std::mutex> lk(mu);
      going = clock.pauseStartMs < 0;
      baseMs = clock.startMs + clock.pausedMs;
      last = clock.lastIndex;
      idle = idleUs;
      f = latest;
    }
    if (!going || !f) {
      SleepMs(1);
      continue;
    }
    const int64_t nowMs = Now();
    const int64_t upTo = (nowMs - baseMs) * fps / 1000;
    // The last tick known to have no new picture: one the source called idle, or one long
    // enough ago.
    const int64_t idleTick = std::max(tickAt(idle, baseMs), tickAt((nowMs - repeatAfterMs) * 1000, baseMs));
    int64_t index = -1;
    FramePtr out = pick(f, last, upTo, baseMs, idleTick, index);
    f.reset();
    if (!out) {
      SleepMs(1);  // its tick has not come yet: it waits, or gives way to a newer frame
      continue;
    }
    if (!hand(out, index)) {
      {
        std::lock_guard<std::mutex> lk(mu);
        stats.notReady++;
      }
      SleepMs(1);  // the frame stays waiting
      continue;
    }
    prev = std::move(out);
    first = false;
  }
  if (failed.load() || !prev) return;
  // Stopped: the ticks up to the recorded end show the last pictures, so that the file has
  // one frame per tick to its end.
  FramePtr f;
  int64_t baseMs = 0, last = -1, endTick = 0;
  {
    std::lock_guard<std::mutex> lk(mu);
    baseMs = clock.startMs + clock.pausedMs;
    last = clock.lastIndex;
    endTick = (clock.ElapsedMs(Now()) * fps + 500) / 1000;
    f = latest;
  }
  int64_t index = -1;
  for (FramePtr out; last + 1 < endTick && !failed.load(); last = index) {
    out = pick(f, last, endTick - 1, baseMs, endTick - 1, index);
    if (!out) break;
    while (!hand(out, index)) {
      if (failed.load()) return;
      SleepMs(1);
    }
    prev = std::move(out);
  }
}

void Recorder::Impl::CloseQueue() {
  {
    std::lock_guard<std::mutex> lk(qmu);
    queueClosed = true;
  }
  qcv.notify_all();
}

// Encodes what the writer handed over, in order; after the writer has ended (a stop) the
// rest of the queue is still written, after a failure it is dropped.
void Recorder::Impl::EncodeLoop() {
  FramePtr last;  // the frame the encoder took last: a repeat of it is sent again as it is
  for (;;) {
    VideoJob job;
    {
      std::unique_lock<std::mutex> lk(qmu);
      qcv.wait(lk, [this] { return !queue.empty() || queueClosed; });
      // Frames already counted as written still go into the file when the source fails;
      // a failure of the encoder itself has returned below.
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    if (writer) {
      std::string e;
      const bool ok = job.frame == last ? writer->RepeatVideo(job.time, e) : AppendVideo(*job.frame, job.time, e);
      if (!ok) {
        Fail(e.empty() ? "append" : e);
        return;
      }
      last = std::move(job.frame);
    } else if (!AddGif(*job.frame, job.time)) {
      Fail(WriteFailText());
      return;
    }
  }
}

void Recorder::Impl::AudioLoop() {
  int64_t k = 0;
  std::vector<float> a, b;
  std::vector<int16_t> pcm(static_cast<size_t>(kChunkFrames) * 2);
  // Live sound is placed by its capture times once after a start or a resume, then runs on.
  bool sysFresh = !synth, micFresh = !synth;
  // How long a chunk waits for its sound: as long as the streams say sound may take to
  // arrive (a source that delivers its sound in blocks of seconds), then it goes with
  // whatever came and silence for the rest.
  auto lagNow = [this] { return synth ? int64_t{0} : LiveLagMs(sound ? sound->LatencyMs() : 0); };
  // Whether the sound of the next chunk is all there.
  auto ready = [this] {
    return (!sysOn || sysRing.Frames() >= static_cast<size_t>(kChunkFrames)) &&
           (!micOn || micRing.Frames() >= static_cast<size_t>(kChunkFrames));
  };
  // A frame shows what happened since the grab before it, on average half a frame before
  // its place in the file: the sound goes half a frame later with it, so that a flash and
  // its click lie within half a frame of each other instead of up to a whole one.
  const int64_t halfFrameUs = 500000 / std::max(1, spec.fps);
  int64_t lagMs = lagNow();
  while (!stopping.load()) {
    if (paused.load()) {
      sysRing.Clear(false);
      micRing.Clear(false);
      sysFresh = micFresh = !synth;
      SleepMs(10);
      continue;
    }
    int64_t e, chunkUs;
    {
      std::lock_guard<std::mutex> lk(mu);
      e = clock.ElapsedMs(Now());
      chunkUs = (clock.startMs + clock.pausedMs + k * 20) * 1000 - halfFrameUs;
    }
    lagMs = lagNow();
    if (k >= e / 20) {
      SleepMs(3);
      continue;
    }
    if (sysFresh && sysRing.AlignTo(chunkUs)) sysFresh = false;
    if (micFresh && micRing.AlignTo(chunkUs)) micFresh = false;
    // A chunk whose sound is there goes at once; one still waiting for it, once the lag
    // has passed. Until a stream's first sound of the recording has come, its latency may
    // not be known yet: the chunks wait as long as the start waits for sound.
    const bool first = (sysOn && sysFresh) || (micOn && micFresh);
    const int64_t waitMs = first ? std::max<int64_t>(lagMs, kFirstSoundMs) : lagMs;
    const bool gaveUp = k < (e - waitMs) / 20 && e >= waitMs;
    if (!synth && !gaveUp && !ready()) {
      SleepMs(3);
      continue;
    }
    if (!TakeChunk(k, a, b, pcm, DriftKeepFloats(lagMs))) break;
    ++k;
  }
  // At a stop, the chunks up to the end wait for their sound as they would have, and as
  // long as the stop may wait for the streams at most.
  if (synth || failed.load()) return;
  int64_t e;
  {
    std::lock_guard<std::mutex> lk(mu);
    e = clock.ElapsedMs(Now());
  }
  const int64_t by = Now() + std::min<int64_t>(3000, lagMs);
  for (; k < e / 20 && !failed.load(); ++k) {
    while (!ready() && !soundLost.load() && Now() < by) SleepMs(3);
    if (!TakeChunk(k, a, b, pcm, DriftKeepFloats(lagMs))) break;
  }
}

bool Recorder::Impl::TakeChunk(int64_t k, std::vector<float>& a, std::vector<float>& b, std::vector<int16_t>& pcm,
                               size_t keepFloats) {
  if (sysOn) sysRing.Take(kChunkFrames, a, keepFloats);
  if (micOn) micRing.Take(kChunkFrames, b, keepFloats);
  zibrec_core::MixToPcm16(sysOn ? a.data() : nullptr, micOn ? b.data() : nullptr, kChunkFrames, 2, pcm.data());
  // Encoding is synchronous here, so the audio input is always ready.
  std::string err;
  if (!writer->AddAudio(pcm.data(), kChunkFrames, k * kChunkFrames, err)) {
    Fail(err.empty() ? "audio append" : err);
    return false;
  }
  std::lock_guard<std::mutex> lk(mu);
  stats.audioChunks++;
  return true;
}

void Recorder::Impl::SynthLoop() {
  const bool idle = Env("JV_ZIB_SYNTH_IDLE", "1");
  const int32_t w = synthW, h = synthH;
  const bool noise = Env("JV_ZIB_SYNTH_NOISE", "1") && h >= 1;
  if (stopping.load()) return;
  int64_t nextFrame = Now(), nextSound = nextFrame;
  int64_t count = 0;
  uint32_t s = 12345;
  double pa = 0, pb = 0, pc = 0;
  const double twoPi = 2.0 * M_PI;
  std::vector<float> left(480), right(480);
  std::vector<int16_t> mono(441);
  while (!stopping.load()) {
    const int64_t now = Now();
    if (now >= nextFrame && !(idle && count > 0)) {
      auto f = std::make_shared<Frame>();
      f->w = w;
      f->h = h;
      f->stride = static_cast<size_t>(w) * 4;
      f->px.resize(f->stride * static_cast<size_t>(h));
      SynthPattern(f->px.data(), w, h, f->stride, now);
      if (noise) {
        for (int32_t y = h / 2; y < h; ++y) {
          for (int32_t x = w / 2; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const auto v = static_cast<uint8_t>(s >> 24);
            uint8_t* p = &f->px[static_cast<size_t>(y) * f->stride + static_cast<size_t>(x) * 4];
            p[0] = p[1] = p[2] = v;
          }
        }
      }
      PutFrame(std::move(f));
      nextFrame += 1000 / std::max(1, spec.fps);
      ++count;
    }
    if (now >= nextSound) {
      if (sysOn && !paused.load()) {
        for (int i = 0; i < 480; ++i) {
          left[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(pa));
          right[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(pb));
          pa += twoPi * 440.0 / 48000.0;
          pb += twoPi * 220.0 / 48000.0;
        }
        Ingest(AudioBuf{true, SampleKind::Float, 32, 2, 48000, false, 480,
                        {{left.data(), left.size() * sizeof(float)}, {right.data(), right.size() * sizeof(float)}}},
               sysRing, audioUnknown);
      }
      if (micOn && !paused.load()) {
        for (int i = 0; i < 441; ++i) {
          mono[static_cast<size_t>(i)] = static_cast<int16_t>(std::trunc(6553.4 * std::sin(pc)));
          pc += twoPi * 660.0 / 44100.0;
        }
        Ingest(AudioBuf{true, SampleKind::SignedInt, 16, 1, 44100, true, 441,
                        {{mono.data(), mono.size() * sizeof(int16_t)}}},
               micRing, audioUnknown);
      }
      nextSound += 10;
    }
    SleepMs(1);
  }
}

Recorder::Recorder() : p_(std::make_unique<Impl>()) {
  static const bool atExit = std::atexit(StopAllAtExit) == 0;
  (void)atExit;
  std::lock_guard<std::mutex> lk(gLiveMu);
  LiveRecorders().push_back(this);
}

Recorder::~Recorder() {
  {
    std::lock_guard<std::mutex> lk(gLiveMu);
    auto& live = LiveRecorders();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  if (p_->running.load()) {
    std::string ignored;
    Stop(ignored);
  }
  if (p_->FinisherBusy()) {
    // A file still being finished past the limit keeps the state it works on.
    p_->finisher.detach();
    (void)p_.release();
    return;
  }
  std::lock_guard<std::mutex> lk(p_->mu);
  p_->latest.reset();
}

bool Recorder::Start(const RecSpec& spec, std::string& err) {
  Impl& m = *p_;
  // Refused before anything is touched: the running recording goes on untouched.
  if (m.running.load() || m.FinisherBusy()) {
    err = "running";
    return false;
  }
  IgnoreFileSizeSignal();
  m.spec = spec;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.stats = RecStats{};
    m.failErr.clear();
  }
  m.stopping = false;
  m.soundShut = false;
  m.paused = false;
  m.failed = false;
  m.soundLost = false;
  m.framesIn = 0;
  m.framesIdle = 0;
  m.audioUnknown = 0;
  m.sysRing.Clear(true);
  m.micRing.Clear(true);
  m.createdOutput = false;
  m.sysOn = m.micOn = false;
  m.outW = m.outH = 0;
  m.scale = 1.0;
  if (m.StartImpl(err)) return true;
  m.RollBack();
  if (err.empty()) err = "startCapture";
  return false;
}

bool Recorder::Stop(std::string& err) {
  Impl& m = *p_;
  std::lock_guard<std::mutex> one(m.stopMu);
  if (!m.running.load()) {
    err = "not running";
    return false;
  }
  {
    // The recorded length ends here: what the workers still write fills up to this moment.
    std::lock_guard<std::mutex> lk(m.mu);
    m.clock.Pause(Impl::Now());
  }
  m.stopping = true;
  if (m.stream) {
    m.stream->Stop();
    m.stream.reset();
  }
  // The sound goes last, after the audio thread (FinishFile): it waits for what is still
  // on its way.
  auto job = std::make_shared<Impl::FinishJob>();
  m.finishJob = job;
  m.finisher = std::thread([&m, job] {
    const bool ok = m.FinishFile();
    std::lock_guard<std::mutex> lk(job->mu);
    job->ok = ok;
    job->done = true;
    job->cv.notify_all();
  });
  bool ok;
  bool done;
  {
    std::unique_lock<std::mutex> lk(job->mu);
    done = job->cv.wait_for(lk, std::chrono::milliseconds(kFinishLimitMs), [&job] { return job->done; });
    ok = job->ok;
  }
  if (done) {
    m.finisher.join();
  } else {
    m.Record(m.spec.gif ? m.WriteFailText() : "finishWriting");
    ok = false;
  }
  m.running = false;
  m.paused = false;
  if (!ok) {
    std::lock_guard<std::mutex> lk(m.mu);
    err = m.failErr;
  }
  return ok;
}

// The workers' end and the file's last bytes; true when the whole recording is in it.
bool Recorder::Impl::FinishFile() {
  Join();
  bool ok = !failed.load();
  int64_t written;
  {
    std::lock_guard<std::mutex> lk(mu);
    written = stats.framesWritten;
  }
  if (spec.gif) {
    const int32_t lone = std::max(2, 100 / std::max(1, spec.fps));
    const bool ended = gif.End(gifOut, lone);
    bool wrote = gifFile != nullptr && std::fwrite(gifOut.data(), 1, gifOut.size(), gifFile) == gifOut.size();
    gifOut.clear();
    const bool closed = gifFile != nullptr && std::fclose(gifFile) == 0;
    gifFile = nullptr;
    if (written == 0) {
      Record("no frames");
      ok = false;
    } else if (!ended || !wrote || !closed) {
      Record(WriteFailText());
      ok = false;
    }
  } else if (writer) {
    if (written > 0) {
      std::string e;
      int64_t endMs;
      {
        std::lock_guard<std::mutex> lk(mu);
        endMs = clock.ElapsedMs(Now());
      }
      if (!writer->Finish(std::max<int64_t>(1, endMs), e)) {
        Record(e.empty() ? "finishWriting" : e);
        ok = false;
      }
    } else {
      writer->Cancel();
      Record("no frames");
      ok = false;
    }
    writer.reset();
  }
  if (audioUnknown.load() > 0) {
    Record("unknown audio format");
    ok = false;
  }
  return ok;
}

void Recorder::Pause() {
  Impl& m = *p_;
  if (!m.running.load() || m.failed.load()) return;
  std::lock_guard<std::mutex> lk(m.mu);
  m.clock.Pause(Impl::Now());
  m.paused = true;
}

void Recorder::Resume() {
  Impl& m = *p_;
  // A failed recording stays frozen at its failure.
  if (!m.running.load() || m.failed.load()) return;
  m.sysRing.Clear(false);
  m.micRing.Clear(false);
  std::lock_guard<std::mutex> lk(m.mu);
  m.clock.Resume(Impl::Now());
  m.paused = false;
}

RecStats Recorder::Stats() const {
  Impl& m = *p_;
  const int64_t trimmed = m.sysRing.Trimmed() + m.micRing.Trimmed();
  std::lock_guard<std::mutex> lk(m.mu);
  RecStats s = m.stats;
  s.framesIn = m.framesIn.load();
  s.framesIdle = m.framesIdle.load();
  s.audioUnknown = m.audioUnknown.load();
  s.audioTrimmed = trimmed;
  s.soundLost = m.soundLost.load();
  if (!m.failErr.empty()) s.err = m.failErr;
  return s;
}

bool Recorder::LatestShot(zibedit::Image& out) const {
  FramePtr f;
  {
    std::lock_guard<std::mutex> lk(p_->mu);
    f = p_->latest;
  }
  if (!f) return false;
  return FromCG(f->Data(), f->w, f->h, f->stride, out);
}

int64_t Recorder::ElapsedMs() const {
  std::lock_guard<std::mutex> lk(p_->mu);
  if (!p_->everStarted) return 0;
  return p_->clock.ElapsedMs(Impl::Now());
}

bool Recorder::Running() const { return p_->running.load(); }
bool Recorder::Paused() const { return p_->paused.load(); }
bool Recorder::Failed() const { return p_->failed.load(); }
double Recorder::Scale() const { return p_->scale; }

}  // namespace zibmac
