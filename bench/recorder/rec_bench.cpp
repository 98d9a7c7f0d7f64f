// Recording benchmark: records a full-screen moving pattern with ffmpeg's x11grab and with
// our recorder on the same display in the same run, and reads both files back for new
// frames against frames asked, CPU per recorded second (the X server's share included),
// the audio/video offset of a flash-and-click marker, and file size per minute.
//
// Run it inside tools/test-env.sh: it needs $DISPLAY (1920 x 1080) and a PulseAudio server
// whose default sink is a null sink; the 3840 x 2160 case starts its own Xvfb.

#include "click.h"
#include "marker.h"
#include "ours.h"
#include "pattern.h"
#include "procs.h"
#include "readback.h"
#include "startlat.h"

#include <support/private_xvfb.h>
#include <support/temp_dir.h>
#include <zibmac/recmp4.h>
#include <zibrec_core/arith.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zibbench {
namespace {

struct Case {
  const char* name;
  int w, h, fps;
  bool busy = false;  // every core kept busy by the benchmark's own load while both record
};

constexpr Case kCases[] = {
    {"1080p30", 1920, 1080, 30},
    {"1080p60", 1920, 1080, 60},
    {"2160p30", 3840, 2160, 30},
    {"1080p30-busy", 1920, 1080, 30, true},
};

// One spinning thread per core at normal priority, for as long as it lives. The pattern
// draws at real-time priority, so the recorders and the X server bear the load.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        uint64_t x = 88172645463325252ull;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 4096; ++k) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          sink_.fetch_add(x & 1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  size_t Threads() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

struct Options {
  double seconds = 10;
  std::vector<std::string> cases;
  bool ffmpeg = true;
  bool ours = true;
  bool keep = false;
  int drawMult = 2;
  std::string self;
};

const char* PresetFor(int w, int h, int fps) { return zibmac::X264PresetFor(w, h, fps); }

struct Run {
  std::string recorder;
  std::string path;
  ChildResult child;
  double xCpu = 0;  // X server CPU over the child's life, less the pattern's own share
  int64_t lateSlots = 0;  // pattern slots skipped while the child ran
  std::vector<int64_t> lag;  // the pattern's lateness per flash, up to the end of this run
  std::optional<Recording> rec;
  std::string stats;  // what the child printed
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void SleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

Run RecordWith(const std::string& name, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& path, pid_t xPid, double xBaseRate, double timeout, const PatternDrawer& pattern) {
  Run r;
  const int screenW = pattern.Width(), screenH = pattern.Height();
  const int64_t late0 = pattern.LateSlots();
  r.recorder = name;
  r.path = path;
  const double x0 = ProcCpuSeconds(xPid);
  std::string err;
  const std::string statsPath = path + ".stats";
  const pid_t pid = Spawn(argv, env, statsPath, err);
  if (pid < 0) {
    r.err = err;
    return r;
  }
  r.child = Reap(pid, timeout);
  const double x1 = ProcCpuSeconds(xPid);
  r.xCpu = (x1 - x0) - xBaseRate * r.child.wallSeconds;
  r.lateSlots = pattern.LateSlots() - late0;
  // Each recorder's flashes are corrected with the pattern's lateness while it recorded.
  r.lag = pattern.FlashLagNs();
  r.stats = ReadAll(statsPath);
  for (char& ch : r.stats) {
    if (ch == '\n') ch = ' ';
  }
  if (!r.child.ok) {
    r.err = name + ": " + r.child.err;
    return r;
  }
  Recording rec;
  if (!ReadRecording(path, screenW, screenH, rec, err)) {
    r.err = name + ": " + err;
    return r;
  }
  r.rec = std::move(rec);
  return r;
}

std::vector<std::string> FfmpegArgs(const std::string& display, const Case& c, double seconds,
                                     const std::string& out) {
  const uint32_t bitrate = zibrec_core::Bitrate(c.w, c.h, c.fps);
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
          "-f", "x11grab", "-framerate", std::to_string(c.fps), "-video_size", size, "-draw_mouse", "1",
          "-thread_queue_size", "1024", "-i", display + "+0,0",
          // Sound from the default sink's monitor, in fragments of about 10 ms as ours.
          "-f", "pulse", "-thread_queue_size", "1024", "-sample_rate", "48000", "-channels", "2",
          "-fragment_size", "1920", "-i", "@DEFAULT_MONITOR@",
          "-t", std::to_string(seconds),
          "-c:v", "libx264", "-preset", PresetFor(c.w, c.h, c.fps), "-profile:v", "main",
          "-b:v", std::to_string(bitrate), "-g", std::to_string(std::max(1, c.fps / 2)), "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", out};
}

struct Row {
  std::string caseName, recorder;
  int fps = 0;
  Figures f;
  // Of the lost frames, those the recorder's own statistics account for (ticks it wrote
  // again for want of a new grab although the screen had changed, and ticks missing from
  // the file); the rest showed no new pattern: the screen fell behind. -1: no statistics
  // (ffmpeg).
  int64_t lostOurs = -1, lostScreen = -1;
  double cpuRec = 0, cpuX = 0;
  double mbMin = 0;
  double lostPerMin = 0;
  double avStart = NAN, avMiddle = NAN, avEnd = NAN;  // mean A/V over the first, middle and last minute (third)
  int64_t rssStartKb = 0, rssEndKb = 0;
  int64_t clicks = 0, lateSlots = 0, slots = 0;  // pattern slots skipped, and due, while recording
  bool ok = false;
  std::string err;
};

// The value of "key=" in the child's statistics, -1 when absent.
int64_t StatOf(const std::string& stats, const std::string& key) {
  const std::string k = key + "=";
  for (size_t at = stats.find(k); at != std::string::npos; at = stats.find(k, at + 1)) {
    if (at == 0 || stats[at - 1] == ' ') return std::atoll(stats.c_str() + at + k.size());
  }
  return -1;
}

std::string Ms(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%+.1f", s * 1000);
  return b;
}

double MeanOffset(const Figures& f) {
  double sum = 0;
  for (double o : f.offsets) sum += o;
  return f.offsets.empty() ? 0 : sum / double(f.offsets.size());
}

// Mean offset of the flashes within [from, to) seconds of the recording; NaN when none.
double MeanOffsetIn(const Figures& f, double from, double to) {
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < f.offsets.size(); ++i) {
    if (f.offsetAt[i] >= from && f.offsetAt[i] < to) {
      sum += f.offsets[i];
      ++n;
    }
  }
  return n ? sum / n : NAN;
}

std::string MsOrNone(double s) { return std::isnan(s) ? std::string("none") : Ms(s); }

void PrintRow(const Row& r) {
  if (!r.ok) {
    std::printf("  %-8s FAILED: %s\n", r.recorder.c_str(), r.err.c_str());
    return;
  }
  const Figures& f = r.f;
  std::string av = "none";
  if (!f.offsets.empty()) {
    const auto [mn, mx] = std::minmax_element(f.offsets.begin(), f.offsets.end());
    av = Ms(MeanOffset(f)) + " [" + Ms(*mn) + ", " + Ms(*mx) + "] (" +
         std::to_string(f.offsets.size()) + "/" + std::to_string(f.flashes) + ")";
  }
  char split[32] = "   -/-";
  if (r.lostOurs >= 0) {
    std::snprintf(split, sizeof split, "%4lld/%-3lld", (long long)r.lostOurs, (long long)r.lostScreen);
  }
  std::printf("  %-8s %4lld/%-4lld %5lld %-8s  %3lld/%-3lld %6lld   %5.2f + %5.2f = %5.2f   %-34s %6.1f %6lld\n",
              r.recorder.c_str(), (long long)f.fresh, (long long)f.asked, (long long)(f.asked - f.fresh), split,
              (long long)f.freshFirst, (long long)f.askedFirst, (long long)f.unreadable, r.cpuRec, r.cpuX,
              r.cpuRec + r.cpuX, av.c_str(), r.mbMin, (long long)r.lateSlots);
}

// How a recorder holds up over the run: lost frames per minute, the A/V offset at its start,
// middle and end, and its memory.
void PrintLongRow(const Row& r, double seconds) {
  if (!r.ok) return;
  const double span = std::min(60.0, seconds / 3);
  std::printf("  %-8s lost/min %6.1f   A/V ms over %.0f s at start %s, middle %s, end %s   RSS MB at start %.0f, end %.0f\n",
              r.recorder.c_str(), r.lostPerMin, span, MsOrNone(r.avStart).c_str(), MsOrNone(r.avMiddle).c_str(),
              MsOrNone(r.avEnd).c_str(), double(r.rssStartKb) / 1024, double(r.rssEndKb) / 1024);
}

Row MakeRow(const Case& c, const Run& run, double seconds, int drawRate) {
  Row row;
  row.caseName = c.name;
  row.recorder = run.recorder;
  row.fps = c.fps;
  if (!run.rec) {
    row.err = run.err;
    return row;
  }
  const Recording& rec = *run.rec;
  row.ok = true;
  row.f = Measure(rec, c.fps, seconds, drawRate, run.lag);
  row.lostPerMin = double(std::max<int64_t>(0, row.f.asked - row.f.fresh)) / (seconds / 60);
  const double span = std::min(60.0, seconds / 3);
  row.avStart = MeanOffsetIn(row.f, 0, span);
  row.avMiddle = MeanOffsetIn(row.f, (seconds - span) / 2, (seconds + span) / 2);
  row.avEnd = MeanOffsetIn(row.f, seconds - span, seconds);
  row.rssStartKb = run.child.rssStartKb;
  row.rssEndKb = run.child.rssEndKb;
  row.lateSlots = run.lateSlots;
  row.slots = int64_t(drawRate * seconds);
  row.cpuRec = run.child.cpuSeconds / seconds;
  row.cpuX = run.xCpu / seconds;
  row.mbMin = rec.duration > 0 ? double(rec.bytes) / 1e6 / rec.duration * 60.0 : 0;
  row.clicks = int64_t(rec.clicks.size());
  // A tick at which the screen showed nothing new (idle) is repeated too: not ours.
  const int64_t repeated = StatOf(run.stats, "repeated"), idle = StatOf(run.stats, "idle");
  if (repeated >= 0 && idle >= 0) {
    const int64_t lost = std::max<int64_t>(0, row.f.asked - row.f.fresh);
    const int64_t missing = std::max<int64_t>(0, row.f.asked - row.f.inFile);
    row.lostOurs = std::min(lost, std::max<int64_t>(0, repeated - idle) + missing);
    row.lostScreen = lost - row.lostOurs;
  }
  if (!rec.hasAudio) {
    row.ok = false;
    row.err = "the file has no sound track";
  }
  return row;
}

bool RunCase(const Case& c, const Options& o, const std::string& dir, std::vector<Row>& rows) {
  std::string err;
  std::unique_ptr<zibtest::PrivateXvfb> own;
  std::string display;
  const char* env = std::getenv("DISPLAY");
  const bool big = c.w > 1920 || c.h > 1080;
  if (big) {
    own = std::make_unique<zibtest::PrivateXvfb>("-screen 0 " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                                 "x24 +extension RANDR");
    if (!own->Up()) {
      std::fprintf(stderr, "%s: Xvfb %dx%d did not start\n", c.name, c.w, c.h);
      return false;
    }
    display = own->Display();
  } else {
    if (env == nullptr || *env == 0) {
      std::fprintf(stderr, "%s: no $DISPLAY (run inside tools/test-env.sh)\n", c.name);
      return false;
    }
    display = env;
  }
  const pid_t xPid = big ? own->Pid() : XServerPid(display);
  if (xPid <= 0) {
    std::fprintf(stderr, "%s: no X server process found for %s\n", c.name, display.c_str());
    return false;
  }

  const int drawRate = c.fps * o.drawMult;
  const int64_t t0 = MonoNs() + 200'000'000;
  PatternDrawer pattern;
  ClickPlayer click;
  if (!pattern.Start(display, drawRate, t0, err) || !click.Start(t0, err)) {
    std::fprintf(stderr, "%s: %s\n", c.name, err.c_str());
    return false;
  }
  if (pattern.Width() != c.w || pattern.Height() != c.h) {
    std::fprintf(stderr, "%s: the screen of %s is %dx%d, not %dx%d\n", c.name, display.c_str(), pattern.Width(),
                 pattern.Height(), c.w, c.h);
    return false;
  }
  // The X server's cost of drawing the pattern alone, subtracted from the recorders' share.
  SleepSeconds(1.0);
  const double bx0 = ProcCpuSeconds(xPid);
  const int64_t bt0 = MonoNs();
  SleepSeconds(3.0);
  const double xBaseRate = (ProcCpuSeconds(xPid) - bx0) / (double(MonoNs() - bt0) * 1e-9);

  std::optional<BusyCores> busy;
  if (c.busy) busy.emplace();
  std::vector<Run> runs;
  const double timeout = o.seconds + 60;
  if (o.ffmpeg) {
    const std::string out = dir + "/" + c.name + "-ffmpeg.mp4";
    runs.push_back(RecordWith("ffmpeg", FfmpegArgs(display, c, o.seconds, out), {}, out, xPid, xBaseRate,
                              timeout, pattern));
  }
  if (o.ours) {
    const std::string out = dir + "/" + c.name + "-zib.mp4";
    const std::vector<std::string> argv = {o.self, "--child", std::to_string(c.fps), std::to_string(o.seconds), out};
    runs.push_back(RecordWith("zib", argv, {"DISPLAY=" + display}, out, xPid, xBaseRate, timeout, pattern));
  }
  const size_t busyThreads = busy ? busy->Threads() : 0;
  busy.reset();
  const int64_t clicks = click.Clicks(), underruns = click.Underruns();
  const std::vector<int64_t> heard = click.HeardLagNs();
  click.Stop();
  pattern.Stop();

  const double mbit = zibrec_core::Bitrate(c.w, c.h, c.fps) / 1e6;
  const std::vector<int64_t> lag = pattern.FlashLagNs();
  const int64_t maxLag = lag.empty() ? 0 : *std::max_element(lag.begin(), lag.end());
  std::printf("\n%s: %dx%d at %d fps for %.0f s, x264 %s at %.2f Mbit/s (%.1f MB/min with the sound); pattern %d/s, "
              "flash on screen at most %.1f ms late, %lld clicks (%lld underruns), X server pattern load %.2f\n",
              c.name, c.w, c.h, c.fps, o.seconds, PresetFor(c.w, c.h, c.fps), mbit,
              (mbit + 0.192) / 8 * 60, drawRate,
              double(maxLag) * 1e-6, (long long)clicks, (long long)underruns, xBaseRate);
  if (busyThreads > 0) std::printf("  every core busy: %zu spinning threads of the benchmark's own while both recorded\n", busyThreads);
  if (!heard.empty()) {
    std::vector<int64_t> sorted = heard;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  clicks on the sink's monitor by its own clock, against the flash: median %+.1f ms "
                "[%+.1f, %+.1f] (%zu)\n",
                double(sorted[sorted.size() / 2]) * 1e-6, double(sorted.front()) * 1e-6,
                double(sorted.back()) * 1e-6, sorted.size());
  }
  std::printf("  recorder  new/asked  lost ours/scr  first s  unread   CPU s/s: rec +     X = total   "
              "A/V ms mean [min, max] (paired/flashes)  MB/min   late\n");
  const size_t first = rows.size();
  for (const Run& run : runs) {
    Row row = MakeRow(c, run, o.seconds, drawRate);
    PrintRow(row);
    rows.push_back(row);
  }
  for (size_t i = first; i < rows.size(); ++i) PrintLongRow(rows[i], o.seconds);
  for (const Run& run : runs) {
    if (!run.stats.empty()) std::printf("  %s statistics: %s\n", run.recorder.c_str(), run.stats.c_str());
  }
  std::fflush(stdout);
  return true;
}

void PrintTargets(const std::vector<Row>& rows) {
  auto find = [&](const std::string& c, const char* rec) -> const Row* {
    for (const Row& r : rows) {
      if (r.caseName == c && r.recorder == rec && r.ok) return &r;
    }
    return nullptr;
  };
  std::printf("\nTargets for our recorder:\n");
  for (const char* c : {"1080p60", "2160p30", "1080p30"}) {
    if (const Row* z = find(c, "zib")) {
      const int64_t lost = z->f.asked - z->f.fresh, lostFirst = z->f.askedFirst - z->f.freshFirst;
      // Past 1 % of skipped slots the screen itself did not change often enough to judge.
      const bool behind = z->lateSlots * 100 > z->slots;
      std::printf("  no lost frames at %s: %lld lost (%lld ours, %lld the screen's), %lld in the first second: %s%s\n",
                  c, (long long)lost, (long long)z->lostOurs, (long long)z->lostScreen, (long long)lostFirst,
                  lost <= 0 && lostFirst <= 0 ? "met"
                  : z->lostOurs == 0           ? "met for the recorder (the screen showed nothing new there)"
                                               : "NOT MET",
                  behind ? " (the pattern fell behind: not judged fairly)" : "");
    }
  }
  for (const Case& c : kCases) {
    const Row* z = find(c.name, "zib");
    const Row* f = find(c.name, "ffmpeg");
    if (z && f && c.busy) {
      const int64_t lz = z->f.asked - z->f.fresh, lf = f->f.asked - f->f.fresh;
      std::printf("  no more lost frames than ffmpeg with every core busy (%s): %lld (%lld ours) against %lld: %s\n",
                  c.name, (long long)lz, (long long)z->lostOurs, (long long)lf, lz <= lf ? "met" : "NOT MET");
    }
  }
  for (const Case& c : kCases) {
    const Row* z = find(c.name, "zib");
    const Row* f = find(c.name, "ffmpeg");
    if (z && f && !c.busy) {
      std::printf("  CPU at most ffmpeg's at %s: %.2f against %.2f s/s: %s\n", c.name, z->cpuRec + z->cpuX,
                  f->cpuRec + f->cpuX, z->cpuRec + z->cpuX <= f->cpuRec + f->cpuX ? "met" : "NOT MET");
    }
  }
  for (const Case& c : kCases) {
    if (const Row* z = find(c.name, "zib")) {
      // Video at the bit rate plus the 192-kbit/s sound; the cap allows one second's worth
      // more over the whole file, so short runs may sit above it.
      const double budget = (zibrec_core::Bitrate(c.w, c.h, c.fps) + 192000.0) / 8 * 60 / 1e6;
      std::printf("  size within the bit-rate budget at %s: %.1f against %.1f MB/min: %s\n", c.name, z->mbMin, budget,
                  z->mbMin <= budget ? "met" : "NOT MET");
    }
  }
  for (const Case& c : kCases) {
    if (const Row* z = find(c.name, "zib")) {
      const double frame = 1.0 / c.fps;
      bool within = !z->f.offsets.empty();
      for (double o : z->f.offsets) within = within && std::fabs(o) <= frame;
      std::printf("  A/V offset within one frame (%.1f ms) at %s: mean %s ms, every flash within: %s\n",
                  frame * 1000, c.name, Ms(MeanOffset(z->f)).c_str(), within ? "met" : "NOT MET");
      // Over a long run the sound must not wander from the picture at all.
      if (z->f.offsets.size() >= 60) {
        int outside = 0;
        for (double o : z->f.offsets) outside += std::fabs(o) > 0.005;
        std::printf("  every flash within 5 ms of its click at %s: %d of %zu outside: %s\n", c.name, outside,
                    z->f.offsets.size(), outside == 0 ? "met" : "NOT MET");
      }
    }
  }
}

// What the reader finds in one unscaled recording: flash onsets, clicks, and the frames
// that show the same counter as the frame before or no readable counter.
int PrintMarkers(const std::string& path) {
  Recording rec;
  std::string err;
  if (!ReadRecording(path, 0, 0, rec, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::printf("%dx%d, %.3f s, %zu frames, %lld bytes\nflashes:", rec.w, rec.h, rec.duration, rec.frames.size(),
              (long long)rec.bytes);
  bool was = !rec.frames.empty() && rec.frames.front().flash;
  for (const VideoFrame& v : rec.frames) {
    if (v.flash && !was) std::printf(" %.4f (counter %d)", v.t, v.counter);
    was = v.flash;
  }
  std::printf("\nclicks:");
  for (double t : rec.clicks) std::printf(" %.4f", t);
  std::printf("\nrepeated:");
  for (size_t i = 1; i < rec.frames.size(); ++i) {
    if (rec.frames[i].counter >= 0 && rec.frames[i].counter == rec.frames[i - 1].counter) {
      std::printf(" %.4f", rec.frames[i].t);
    }
  }
  std::printf("\nunreadable:");
  for (const VideoFrame& v : rec.frames) {
    if (v.counter < 0) std::printf(" %.4f", v.t);
  }
  std::printf("\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zib_rec_bench [--seconds S] [--case 1080p30|1080p60|2160p30|1080p30-busy]... [--no-ffmpeg]\n"
               "                     [--no-ours]\n"
               "                     [--keep]\n"
               "                     [--draw-mult N]\n"
               "       zib_rec_bench --start-latency [N]\n");
  return 2;
}

int Main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return RecordWithOurs(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
  }
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return PrintMarkers(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--start-latency") == 0) {
#ifdef ZIB_PROGRAM
    std::string err;
    if (StartLatency(ZIB_PROGRAM, argc >= 3 ? std::max(1, std::atoi(argv[2])) : 10, err)) return 0;
    std::fprintf(stderr, "start latency: %s\n", err.c_str());
#else
    std::fprintf(stderr, "start latency: built without the program\n");
#endif
    return 1;
  }
  Options o;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  o.self = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--seconds") {
      const char* v = next();
      if (v == nullptr) return Usage();
      o.seconds = std::atof(v);
      if (!(o.seconds >= 1 && o.seconds <= 600)) return Usage();
    } else if (a == "--case") {
      const char* v = next();
      if (v == nullptr) return Usage();
      o.cases.push_back(v);
    } else if (a == "--draw-mult") {
      const char* v = next();
      if (v == nullptr) return Usage();
      o.drawMult = std::atoi(v);
      if (o.drawMult < 1 || o.drawMult > 4) return Usage();
    } else if (a == "--no-ffmpeg") {
      o.ffmpeg = false;
    } else if (a == "--no-ours") {
      o.ours = false;
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      return Usage();
    }
  }
  for (const std::string& n : o.cases) {
    if (std::none_of(std::begin(kCases), std::end(kCases), [&](const Case& c) { return n == c.name; })) return Usage();
  }
  const std::string dir = zibtest::MakeTempDir("zib-rec-bench");
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("Recording benchmark: %.0f s per recording; new = frames whose counter differs from the previous "
              "frame's; CPU in seconds per recorded second (X: the X server's extra share)\n",
              o.seconds);
  std::vector<Row> rows;
  bool all = true;
  for (const Case& c : kCases) {
    if (!o.cases.empty() && std::find(o.cases.begin(), o.cases.end(), c.name) == o.cases.end()) continue;
    all = RunCase(c, o, dir, rows) && all;
  }
  for (const Row& r : rows) all = all && r.ok;
  PrintTargets(rows);
  if (o.keep) {
    std::printf("\nfiles kept in %s\n", dir.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return all ? 0 : 1;
}

}  // namespace
}  // namespace zibbench

int main(int argc, char** argv) { return zibbench::Main(argc, argv); }
