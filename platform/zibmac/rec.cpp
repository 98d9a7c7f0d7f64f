#include "rec.h"

#include "capture.h"
#include "probe.h"
#include "recaudio.h"
#include "recframe.h"
#include "recgif.h"
#include "recmp4.h"
#include "recsink.h"
#include "recsound.h"
#include "recsource.h"

#include <localisation/jvi18n.h>
#include <zibrec_core/arith.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zibmac {

namespace {

constexpr double kMul[3] = {0.6, 1.0, 1.7};

// How long the chunks wait at most for a sound stream's first sound.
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

// Where a recording stands.
enum class Phase : uint8_t {
  Idle,      // none under way; the last one's statistics stay readable
  Starting,  // begun: source, sound and file being made ready, the clock not yet running
  Running,   // the clock runs
  Paused,    // the clock stands; the workers go on
  Stopping,  // ended by a stop (or a start given up): the workers end, the file is finished
};

// What happens to the sound that comes in.
enum class Intake : uint8_t {
  Taken,  // sound is taken into the rings
  Lost,   // the sound server went away: the rest of the recording is silent
  Shut,   // the audio thread has ended: nothing more is taken
};

// The one state value of a recording, changed as a whole. `failed`: the recording ended
// by itself (the first error wins); its length stands still and it waits for Stop.
struct State {
  Phase phase = Phase::Idle;
  bool failed = false;
  Intake intake = Intake::Shut;
  uint8_t spare = 0;  // no padding: the value is compared as a whole
};
static_assert(std::atomic<State>::is_always_lock_free);

}  // namespace

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

struct Recorder::Impl {
  RecSpec spec;
  RecStats stats;
  mutable std::mutex mu;  // stats, latest, clock, failErr, scale
  FramePtr latest;
  zibrec_core::FrameClock clock;
  std::atomic<State> state{State{}};
  std::atomic<int64_t> framesIn{0}, framesIdle{0}, audioUnknown{0};
  Ring sysRing, micRing;
  std::thread starter, writerThread, audioThread;
  // Frames handed from the writer's clock to the encoder thread, so that encoding time
  // never delays the writer's next tick; a full queue is the input not being ready.
  struct VideoJob {
    FramePtr frame;
    int64_t index;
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
  // Replaced and dropped under `mu`: a stop or a status query may look at it while the
  // start thread works with it.
  std::shared_ptr<FrameSource> source;
  std::unique_ptr<SoundSource> sound;
  std::unique_ptr<VideoSink> sink;
  std::string failErr;
  std::string startErr;  // why the last start failed, for a stop that came during it
  // The latest tick at which the source found nothing new (RecNowUs, under `mu`): the
  // picture of that tick is the one before.
  int64_t idleUs = -1;

  // Chunk indices at which the sound begins again after a pause, in order, under `mu`:
  // the first chunk wholly after the pause point. Live sound is placed anew there.
  std::deque<int64_t> resumeChunks;

  // The system sound kept flowing while a recording may soon start (the recording frame is
  // up): a sound server may hold a new stream's first sound back for a while (a sink's
  // monitor wakes with the sink's next block, up to two seconds), and sound already playing
  // at the start belongs in the recording from its first frame. Under `standbyMu`.
  std::mutex standbyMu;
  bool standbyWanted = false;
  std::unique_ptr<SoundSource> standby;
  std::atomic<bool> standbyBroken{false};
  std::atomic<bool> standbyOpening{false};
  std::thread standbyThread;  // opens the standby off the caller's thread

  bool sysOn = false;    // system sound recorded
  bool micOn = false;    // microphone recorded
  double scale = 1.0;

  // The finishing of the file at a stop, on a thread of its own so that a stalled disk
  // cannot hold the caller for longer than the limit.
  struct FinishJob {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  std::mutex stopMu;  // one start or stop at a time
  std::thread finisher;
  std::shared_ptr<FinishJob> finishJob;

  Impl() { ZeroClock(); }

  // A clock of no length, as before the first recording and while one starts.
  void ZeroClock() {
    clock = zibrec_core::FrameClock{};
    clock.Start(0, 30);
    clock.Pause(0);
  }

  // Changes the state by `f` as one step; answers the state it changed.
  template <class F>
  State Update(F f) {
    State s = state.load();
    while (!state.compare_exchange_weak(s, f(s))) {
    }
    return s;
  }
  void SetPhase(Phase p) {
    Update([p](State s) {
      s.phase = p;
      return s;
    });
  }
  void SetIntake(Intake i) {
    Update([i](State s) {
      s.intake = i;
      return s;
    });
  }
  Phase PhaseNow() const { return state.load().phase; }
  bool HasFailed() const { return state.load().failed; }
  // The workers go on: started or starting, and neither stopped nor failed.
  bool Going() const {
    const State s = state.load();
    return !s.failed && (s.phase == Phase::Starting || s.phase == Phase::Running || s.phase == Phase::Paused);
  }
  bool IsPaused() const { return state.load().phase == Phase::Paused; }
  bool Taking() const { return state.load().intake != Intake::Shut; }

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
    const State before = Update([](State s) {
      s.failed = true;
      return s;
    });
    if (!before.failed) {
      std::lock_guard<std::mutex> lk(mu);
      failErr = text;
      // The recording ends here: its length stops growing, so the last picture is not
      // stretched up to the moment someone presses Stop.
      clock.Pause(Now());
    }
  }

  // A broken sound stream ends the sound, not the recording: the rest is silence.
  void LoseSound() {
    const State before = Update([](State s) {
      if (s.intake == Intake::Taken && !s.failed && s.phase != Phase::Stopping) s.intake = Intake::Lost;
      return s;
    });
    if (before.intake != Intake::Taken || before.failed || before.phase == Phase::Stopping) return;
    std::lock_guard<std::mutex> lk(mu);
    stats.soundLost = true;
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

  // A sound buffer from the streams into `ring`, also while paused: live sound captured
  // before the pause may still be on its way. The audio thread drops what was captured
  // while paused.
  void TakeSound(const AudioBuf& b, Ring& ring) {
    if (Taking()) Ingest(b, ring, audioUnknown);
  }

  std::string WriteFailText() const { return TRAF("파일을 쓰지 못했습니다: %s", spec.path.c_str()); }

  std::shared_ptr<FrameSource> SourceNow() const {
    std::lock_guard<std::mutex> lk(mu);
    return source;
  }
  void DropSource(int waitMs) {
    std::shared_ptr<FrameSource> s = SourceNow();
    if (!s) return;
    s->Stop(waitMs);
    std::lock_guard<std::mutex> lk(mu);
    source.reset();
  }

  void OpenStandby();
  void Rearm();
  std::unique_ptr<SoundSource> TakeStandby();
  void Reset(const RecSpec& s);
  bool OpenSound(int64_t untilMs, std::string& err);
  bool OpenSink(std::string& err);
  bool StartImpl(std::string& err);
  void RollBack();
  bool FinishFile();
  void WriterLoop();
  void EncodeLoop();
  void CloseQueue();
  bool AppendVideo(const Frame& f, int64_t index, std::string& err);
  void AudioLoop();
  bool TakeChunk(int64_t k, std::vector<float>& a, std::vector<float>& b, std::vector<int16_t>& pcm,
                 size_t keepFloats = kDriftKeepFloats);
  void Join();
};

void Recorder::Impl::Reset(const RecSpec& s) {
  spec = s;
  {
    std::lock_guard<std::mutex> lk(mu);
    stats = RecStats{};
    failErr.clear();
    startErr.clear();
    latest.reset();
    idleUs = -1;
    scale = 1.0;
    resumeChunks.clear();
    ZeroClock();
  }
  framesIn = 0;
  framesIdle = 0;
  audioUnknown = 0;
  sysRing.Clear(true);
  micRing.Clear(true);
  sysOn = micOn = false;
  outW = outH = 0;
  state = State{Phase::Starting, false, Intake::Taken, 0};
}

// The sound streams asked for, and the statistics' sound labels.
bool Recorder::Impl::OpenSound(int64_t untilMs, std::string& err) {
  std::string audioHow;
  sysOn = spec.sysAudio;
  const bool micAsked = spec.mic && MicAuthorization() == 1;
  bool micDenied = spec.mic && !micAsked;
  bool ok = true;
  if (sysOn) sound = TakeStandby();
  if (sound) {
    audioHow = sound->Label(false);  // its system sound flows already
  } else if (sysOn || spec.mic) {
    sound = MakeSoundSource();
  }
  if (sysOn && audioHow.empty()) {
    audioHow = sound->Label(false);
    std::string serr;
    auto put = [this](const AudioBuf& b) { TakeSound(b, sysRing); };
    auto lost = [this](const std::string&) { LoseSound(); };
    if (!sound->OpenSystem(untilMs, put, lost, serr)) {
      err = serr.empty() ? "addStreamOutput audio" : serr;
      ok = false;
    }
  }
  if (ok && micAsked) {
    std::string serr;
    auto put = [this](const AudioBuf& b) { TakeSound(b, micRing); };
    auto lost = [this](const std::string&) { LoseSound(); };
    if (sound->OpenMic(untilMs, put, lost, serr)) {
      micOn = true;
      audioHow += (audioHow.empty() ? "" : "+") + sound->Label(true);
    } else {
      micDenied = true;  // the recording goes on without it
    }
  }
  std::lock_guard<std::mutex> lk(mu);
  stats.audioHow = audioHow;
  stats.micDenied = micDenied;
  return ok;
}

// The file, at the output's size.
bool Recorder::Impl::OpenSink(std::string& err) {
  if (spec.gif) {
    auto gif = std::make_unique<GifWriter>();
    if (!gif->Open(spec.path, outW, outH, spec.fps, spec.gifDither, err)) return false;
    sink = std::move(gif);
    return true;
  }
  // The sound track exists whenever sound was asked, even if the mic is refused.
  const int q = std::clamp(spec.quality, 0, 2);
  const auto rate = static_cast<int64_t>(kMul[q] * zibrec_core::Bitrate(outW, outH, spec.fps));
  auto mp4 = std::make_unique<Mp4Writer>();
  if (!mp4->Open(spec.path, outW, outH, spec.fps, rate, spec.sysAudio || spec.mic, err)) {
    if (err.empty()) err = "AVAssetWriter";
    return false;
  }
  sink = std::move(mp4);  // it replaced any earlier file with its own
  return true;
}

bool Recorder::Impl::StartImpl(std::string& err) {
  // The effective frame rate; a GIF has no sound and at most 15 frames per second.
  if (spec.fps < 1) spec.fps = 30;
  if (spec.gif) {
    spec.fps = std::min(spec.fps, 15);
    spec.sysAudio = false;
    spec.mic = false;
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    stats.fps = spec.fps;
  }

  // The source and its size.
  const std::shared_ptr<FrameSource> src = SourceNow();
  SourceSize size;
  {
    const bool opened = src->Open(spec.source, size, err);
    std::lock_guard<std::mutex> lk(mu);
    stats.how = size.how;
    if (!opened) return false;
    scale = size.scale;
  }
  // Rounded half away from zero, then even.
  const int32_t w = RoundEven(size.wPts * size.scale);
  const int32_t h = RoundEven(size.hPts * size.scale);

  // From here on the X and sound servers have five seconds together for the capture to
  // begin, however they share them out among the steps.
  const int64_t captureBy = Now() + 5000;

  // The output's size.
  if (spec.gif) {
    zibrec_core::GifSpec gs;
    gs.fps = spec.fps;
    gs.sysAudio = true;
    gs.mic = true;
    gs.half = spec.gifHalf;
    zibrec_core::GifPolicy(gs, w, h);
    spec.gifHalf = gs.half;
    {
      std::lock_guard<std::mutex> lk(mu);
      stats.gifAutoHalf = gs.autoHalf;
    }
    outW = spec.gifHalf ? std::max(2, w / 2) : w;
    outH = spec.gifHalf ? std::max(2, h / 2) : h;
  } else {
    outW = w;
    outH = h;
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    stats.w = outW;
    stats.h = outH;
  }
  const size_t frameBytes = size_t(std::max(outW, 2)) * size_t(std::max(outH, 2)) * 4;
  videoQueue = std::clamp<size_t>(kVideoQueueBytes / frameBytes, 4, size_t(std::max(spec.fps, 4)));

  // The grab path is made ready while the sound streams open and the file is made, so that
  // the clock starts as soon as all of them are.
  std::string prepErr;
  bool prepOk = false;
  std::thread prep([&] { prepOk = src->Prepare(outW, outH, captureBy, prepErr); });
  const bool opened = OpenSound(captureBy, err) && OpenSink(err);
  prep.join();
  if (!opened) return false;
  if (!prepOk) {
    err = prepErr;
    return false;
  }

  // Sound that came in while the streams opened is older than the recording.
  sysRing.Clear(false);
  micRing.Clear(false);
  const int64_t startMs = Now();
  {
    std::lock_guard<std::mutex> lk(mu);
    latest.reset();
    idleUs = -1;
    clock.Start(startMs, spec.fps);
  }
  auto put = [this](FramePtr f) {
    if (Going()) PutFrame(std::move(f));
  };
  auto brk = [this](const std::string& e) {
    if (Going()) Fail(e.empty() ? "SCStream stopped" : e);
  };
  auto idle = [this](int64_t atUs) {
    if (!Going()) return;
    framesIdle.fetch_add(1);
    std::lock_guard<std::mutex> lk(mu);
    idleUs = std::max(idleUs, atUs);
  };
  if (!src->Start(spec.fps, spec.cursor, startMs, captureBy, put, idle, brk, err)) {
    if (err.empty()) err = "startCapture";
    return false;
  }
  Update([](State s) {
    if (s.phase == Phase::Starting) s.phase = Phase::Running;
    return s;
  });
  {
    std::lock_guard<std::mutex> lk(qmu);
    queue.clear();
    queueClosed = false;
  }
  encodeThread = std::thread([this] { EncodeLoop(); });
  writerThread = std::thread([this] { WriterLoop(); });
  if (sink->HasAudio()) audioThread = std::thread([this] { AudioLoop(); });
  return true;
}

void Recorder::Impl::Join() {
  if (writerThread.joinable()) writerThread.join();
  CloseQueue();
  if (encodeThread.joinable()) encodeThread.join();
  if (audioThread.joinable()) audioThread.join();
  SetIntake(Intake::Shut);
  if (!sound) return;
  {
    // A stream of the system sound alone goes on flowing for the next recording.
    std::lock_guard<std::mutex> lk(standbyMu);
    if (standbyWanted && !standby && sysOn && !micOn && sound->Live() && !standbyBroken.load())
      standby = std::move(sound);
  }
  if (sound) {
    sound->Close();
    sound.reset();
  }
  Rearm();
}

void Recorder::Impl::OpenStandby() {
  std::unique_ptr<SoundSource> s = MakeSoundSource();
  std::string err;
  auto put = [this](const AudioBuf& b) { TakeSound(b, sysRing); };
  auto lost = [this](const std::string&) {
    standbyBroken = true;
    LoseSound();
  };
  // Sound that is not live needs no waking.
  if (s->Live()) {
    standbyBroken = false;
    if (s->OpenSystem(RecNowMs() + 5000, put, lost, err)) {
      std::lock_guard<std::mutex> lk(standbyMu);
      if (standbyWanted && !standby) standby = std::move(s);
    }
  }
  if (s) s->Close();
}

// Opens the standby when it is wanted and none is there or on its way.
void Recorder::Impl::Rearm() {
  std::lock_guard<std::mutex> lk(standbyMu);
  if (!standbyWanted || standby || standbyOpening.load()) return;
  // Not opening: the thread before has ended, or has only its last statement left.
  if (standbyThread.joinable()) standbyThread.join();
  standbyOpening = true;
  standbyThread = std::thread([this] {
    OpenStandby();
    standbyOpening = false;
  });
}

std::unique_ptr<SoundSource> Recorder::Impl::TakeStandby() {
  std::unique_ptr<SoundSource> s;
  {
    std::lock_guard<std::mutex> lk(standbyMu);
    if (standby && !standbyBroken.load()) s = std::move(standby);
  }
  return s;
}

void Recorder::Impl::RollBack() {
  SetPhase(Phase::Stopping);
  SetIntake(Intake::Shut);
  DropSource(2000);
  if (sound) {
    sound->Close();
    sound.reset();
  }
  Join();
  Rearm();
  if (sink) {
    sink->Cancel();  // deletes its file; a failure before it was made leaves what was there
    sink.reset();
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    clock.Pause(Now());
  }
  SetPhase(Phase::Idle);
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
  if (f.w == outW && f.h == outH) return sink->AddVideo(f.Data(), f.stride, index, err);
  const std::vector<uint8_t> scaled = PackedAt(f, outW, outH);
  return sink->AddVideo(scaled.data(), static_cast<size_t>(outW) * 4, index, err);
}

void Recorder::Impl::WriterLoop() {
  if (!Going()) return;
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
      queue.push_back({f, index});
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
  while (Going()) {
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
  if (HasFailed()) return;
  // Stopped: the ticks up to the recorded end show the last pictures, so that the file has
  // one frame per tick to its end. A stop right after the start still keeps the first
  // picture the source took.
  FramePtr f;
  int64_t baseMs = 0, last = -1, endTick = 0;
  {
    std::lock_guard<std::mutex> lk(mu);
    baseMs = clock.startMs + clock.pausedMs;
    last = clock.lastIndex;
    endTick = (clock.ElapsedMs(Now()) * fps + 500) / 1000;
    f = latest;
  }
  if (!f) return;
  if (!prev) {
    while (!hand(f, 0)) {
      if (HasFailed()) return;
      SleepMs(1);
    }
    prev = f;
    first = false;
    last = 0;
    endTick = std::max<int64_t>(endTick, 1);
  }
  int64_t index = -1;
  for (FramePtr out; last + 1 < endTick && !HasFailed(); last = index) {
    out = pick(f, last, endTick - 1, baseMs, endTick - 1, index);
    if (!out) break;
    while (!hand(out, index)) {
      if (HasFailed()) return;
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
    std::string e;
    const bool ok = job.frame == last ? sink->RepeatVideo(job.index, e) : AppendVideo(*job.frame, job.index, e);
    if (!ok) {
      Fail(e.empty() ? "append" : e);
      return;
    }
    last = std::move(job.frame);
  }
}

void Recorder::Impl::AudioLoop() {
  int64_t k = 0;
  std::vector<float> a, b;
  std::vector<int16_t> pcm(static_cast<size_t>(kChunkFrames) * 2);
  const bool live = sound == nullptr || sound->Live();
  // Live sound is placed by its capture times once after a start or a resume, then runs on.
  bool sysFresh = live, micFresh = live;
  // How long a chunk waits for its sound: as long as the streams say sound may take to
  // arrive (a source that delivers its sound in blocks of seconds), then it goes with
  // whatever came and silence for the rest.
  auto lagNow = [this, live] { return live ? LiveLagMs(sound ? sound->LatencyMs() : 0) : int64_t{0}; };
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
  while (Going()) {
    int64_t e, chunkUs, resumeAt = -1;
    bool paused;
    {
      std::lock_guard<std::mutex> lk(mu);
      e = clock.ElapsedMs(Now());
      paused = clock.pauseStartMs >= 0;
      chunkUs = (clock.startMs + clock.pausedMs + k * 20) * 1000 - halfFrameUs;
      if (!resumeChunks.empty()) resumeAt = resumeChunks.front();
    }
    lagMs = lagNow();
    // While paused the chunk that holds the pause point goes too: then everything still in
    // the rings came after the pause and is dropped, while the sound before it, which may
    // arrive late, is all in the file.
    const int64_t due = paused ? (e + 19) / 20 : e / 20;
    if (k >= due) {
      if (paused) {
        sysRing.Clear(false);
        micRing.Clear(false);
        SleepMs(10);
      } else {
        SleepMs(3);
      }
      continue;
    }
    if (resumeAt >= 0 && k >= resumeAt && !paused) {
      // The first chunk after a pause: live sound is placed by its capture times again,
      // which drops what was captured while paused.
      sysFresh = micFresh = live;
      std::lock_guard<std::mutex> lk(mu);
      resumeChunks.pop_front();
    }
    if (sysFresh && sysRing.AlignTo(chunkUs)) sysFresh = false;
    if (micFresh && micRing.AlignTo(chunkUs)) micFresh = false;
    // A chunk whose sound is there goes at once; one still waiting for it, once the lag
    // has passed. Until a stream's first sound of the recording has come, its latency may
    // not be known yet: the chunks wait for it longer.
    const bool first = (sysOn && sysFresh) || (micOn && micFresh);
    const int64_t waitMs = first ? std::max<int64_t>(lagMs, kFirstSoundMs) : lagMs;
    const bool gaveUp = k < (e - waitMs) / 20 && e >= waitMs;
    if (live && !gaveUp && !ready()) {
      SleepMs(3);
      continue;
    }
    if (!TakeChunk(k, a, b, pcm, DriftKeepFloats(lagMs))) break;
    ++k;
  }
  // At a stop, the chunks up to the end wait for their sound as they would have, and as
  // long as the stop may wait for the streams at most.
  if (!live || HasFailed()) return;
  int64_t e;
  {
    std::lock_guard<std::mutex> lk(mu);
    e = clock.ElapsedMs(Now());
  }
  const int64_t by = Now() + std::min<int64_t>(3000, lagMs);
  for (; k < e / 20 && !HasFailed(); ++k) {
    while (!ready() && state.load().intake != Intake::Lost && Now() < by) SleepMs(3);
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
  if (!sink->AddAudio(pcm.data(), kChunkFrames, k * kChunkFrames, err)) {
    Fail(err.empty() ? "audio append" : err);
    return false;
  }
  std::lock_guard<std::mutex> lk(mu);
  stats.audioChunks++;
  return true;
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
  if (p_->PhaseNow() != Phase::Idle) {
    std::string ignored;
    Stop(ignored);
  }
  if (p_->starter.joinable()) p_->starter.join();
  Standby(false);
  {
    std::unique_lock<std::mutex> lk(p_->standbyMu);
    std::thread opener = std::move(p_->standbyThread);
    lk.unlock();
    if (opener.joinable()) opener.join();
  }
  Standby(false);  // what that thread may have opened meanwhile
  if (p_->FinisherBusy()) {
    // A file still being finished past the limit keeps the state it works on.
    p_->finisher.detach();
    (void)p_.release();
    return;
  }
  std::lock_guard<std::mutex> lk(p_->mu);
  p_->latest.reset();
}

void Recorder::Standby(bool on) {
  Impl& m = *p_;
  std::unique_ptr<SoundSource> drop;
  {
    std::lock_guard<std::mutex> lk(m.standbyMu);
    m.standbyWanted = on;
    if (!on) drop = std::move(m.standby);
  }
  if (drop) drop->Close();
  if (on) m.Rearm();
}

bool Recorder::Begin(const RecSpec& spec, StartedFn started, std::string& err) {
  Impl& m = *p_;
  std::lock_guard<std::mutex> one(m.stopMu);
  // Refused before anything is touched: the running recording goes on untouched.
  if (m.PhaseNow() != Phase::Idle || m.FinisherBusy()) {
    err = "running";
    return false;
  }
  if (m.starter.joinable()) m.starter.join();  // a start that failed, ended already
  IgnoreFileSizeSignal();
  m.Reset(spec);
  m.spec.source.cursor = m.spec.cursor;
  // Made here, on the caller's thread, which may be the only one to see the screens.
  std::shared_ptr<FrameSource> source = MakeFrameSource(m.spec.source);
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.source = std::move(source);
  }
  m.starter = std::thread([&m, started = std::move(started)] {
    std::string e;
    const bool ok = m.StartImpl(e);
    if (!ok) {
      m.RollBack();
      if (e.empty()) e = "startCapture";
      std::lock_guard<std::mutex> lk(m.mu);
      m.startErr = e;
    }
    if (started) started(ok, e);
  });
  return true;
}

bool Recorder::Start(const RecSpec& spec, std::string& err) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  std::future<std::pair<bool, std::string>> result = done->get_future();
  if (!Begin(spec, [done](bool ok, const std::string& e) { done->set_value({ok, e}); }, err)) return false;
  // On the toolkit's thread its events go on meanwhile: a source may need that thread to
  // start (a portal's calls go through it).
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) QCoreApplication::processEvents();
  }
  const auto [ok, e] = result.get();
  {
    // The start thread has only its end left.
    std::lock_guard<std::mutex> one(p_->stopMu);
    if (p_->starter.joinable()) p_->starter.join();
  }
  if (!ok) err = e;
  return ok;
}

bool Recorder::Stop(std::string& err) {
  Impl& m = *p_;
  std::lock_guard<std::mutex> one(m.stopMu);
  if (m.PhaseNow() == Phase::Starting) {
    if (std::shared_ptr<FrameSource> s = m.SourceNow()) s->Cancel();
  }
  const bool joined = m.starter.joinable();
  if (joined) m.starter.join();
  if (m.PhaseNow() == Phase::Idle) {
    std::lock_guard<std::mutex> lk(m.mu);
    err = joined && !m.startErr.empty() ? m.startErr : "not running";
    return false;
  }
  {
    // The recorded length ends here: what the workers still write fills up to this moment.
    std::lock_guard<std::mutex> lk(m.mu);
    m.clock.Pause(Impl::Now());
  }
  m.SetPhase(Phase::Stopping);
  m.DropSource(3000);
  // The sound goes last, after the audio thread (FinishFile): it waits for what is still
  // on its way.
  const std::string stalled = m.sink ? m.sink->StalledText() : std::string("finishWriting");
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
    m.Record(stalled);
    ok = false;
  }
  m.SetPhase(Phase::Idle);
  if (!ok) {
    std::lock_guard<std::mutex> lk(m.mu);
    err = m.failErr;
  }
  return ok;
}

// The workers' end and the file's last bytes; true when the whole recording is in it.
bool Recorder::Impl::FinishFile() {
  Join();
  bool ok = !HasFailed();
  int64_t written;
  {
    std::lock_guard<std::mutex> lk(mu);
    written = stats.framesWritten;
  }
  if (sink) {
    if (written > 0) {
      std::string e;
      int64_t endMs;
      {
        std::lock_guard<std::mutex> lk(mu);
        endMs = clock.ElapsedMs(Now());
      }
      if (!sink->Finish(std::max<int64_t>(1, endMs), e)) {
        Record(e.empty() ? sink->StalledText() : e);
        ok = false;
      }
      if (!ok) {
        // A file that failed before any of its pictures reached the disk (a full disk from
        // the start) holds nothing that plays: it is not left behind as a recording.
        const ProbeValues v = GatherProbe(spec.path);
        if (v.frames <= 0 || v.dur <= 0) ::unlink(spec.path.c_str());
      }
    } else {
      // Nothing to play: no file is left.
      sink->Cancel();
      Record("no frames");
      ok = false;
    }
    sink.reset();
  }
  if (audioUnknown.load() > 0) {
    Record("unknown audio format");
    ok = false;
  }
  return ok;
}

void Recorder::Pause() {
  Impl& m = *p_;
  std::lock_guard<std::mutex> lk(m.mu);
  const State before = m.Update([](State s) {
    if (s.phase == Phase::Running && !s.failed) s.phase = Phase::Paused;
    return s;
  });
  if (before.phase != Phase::Running || before.failed) return;
  m.clock.Pause(Impl::Now());
  m.resumeChunks.push_back((m.clock.ElapsedMs(Impl::Now()) + 19) / 20);
}

void Recorder::Resume() {
  Impl& m = *p_;
  // A failed recording stays frozen at its failure.
  if (m.PhaseNow() != Phase::Paused || m.HasFailed()) return;
  std::lock_guard<std::mutex> lk(m.mu);
  const State before = m.Update([](State s) {
    if (s.phase == Phase::Paused && !s.failed) s.phase = Phase::Running;
    return s;
  });
  if (before.phase == Phase::Paused && !before.failed) m.clock.Resume(Impl::Now());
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
  return p_->clock.ElapsedMs(Impl::Now());
}

bool Recorder::Running() const { return p_->PhaseNow() != Phase::Idle; }
bool Recorder::Starting() const { return p_->PhaseNow() == Phase::Starting; }
SourceWait Recorder::Waiting() const {
  Impl& m = *p_;
  if (m.PhaseNow() != Phase::Starting) return SourceWait::Nothing;
  std::shared_ptr<FrameSource> s = m.SourceNow();
  return s ? s->Waiting() : SourceWait::Nothing;
}
bool Recorder::Paused() const { return p_->IsPaused(); }
bool Recorder::Failed() const { return p_->HasFailed(); }
double Recorder::Scale() const {
  std::lock_guard<std::mutex> lk(p_->mu);
  return p_->scale;
}

}  // namespace zibmac
