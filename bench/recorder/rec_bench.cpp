// Recording benchmark: records a full-screen moving pattern with ffmpeg's x11grab and with
// our recorder on the same display in the same run, and reads both files back for new
// frames against frames asked, CPU per recorded second (the X server's share included),
// the audio/video offset of a flash-and-click marker, and file size per minute.
//
// Run it inside tools/test-env.sh: it needs $DISPLAY (1920 x 1080) and a PulseAudio server
// whose default sink is a null sink; the 3840 x 2160 case starts its own Xvfb. With --wayland,
// inside tools/wayland/wayland-env.sh: tools/wayland/wlpattern on the cast output, recorded by
// a GStreamer pipeline on a portal screen cast of its own and by our recorder through the
// portal; the cases of the cast output's size run.

#include "click.h"
#include "marker.h"
#include "ours.h"
#include "pattern.h"
#include "procs.h"
#include "readback.h"
#include "startlat.h"

#include <support/private_xvfb.h>
#include <support/temp_dir.h>
#include <support/wlpattern_client.h>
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
#include <functional>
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
  bool ffmpeg = true;  // the outside recorder: ffmpeg on X11, the GStreamer pipeline on Wayland
  bool ours = true;
  bool wayland = false;
  std::string output = "HEADLESS-1";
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
  double shownRate = -1;  // pictures of the pattern the screen showed per second meanwhile; -1 unknown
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

// What a recording is measured against: the screen's size, the processes that put the pattern
// on it and hand it to the recorders (the X server; the compositor, its screen-cast portal and
// PipeWire) with their CPU rate while the pattern alone runs, and the pattern's own account.
struct Stage {
  int w = 0, h = 0;
  std::vector<pid_t> pids;
  double baseRate = 0;
  std::function<int64_t()> lateSlots;                // slots the screen never showed so far
  std::function<std::vector<int64_t>()> flashLagNs;  // per flash so far
  std::function<int64_t()> shown;                    // pictures on the screen so far; empty: unknown
};

double CpuOf(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += std::max(0.0, ProcCpuSeconds(p));
  return sum;
}

Run RecordWith(const std::string& name, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& path, const Stage& stage, double timeout,
               const std::vector<std::string>& helpers = {}) {
  Run r;
  const int64_t late0 = stage.lateSlots();
  const int64_t shown0 = stage.shown ? stage.shown() : -1;
  r.recorder = name;
  r.path = path;
  const double x0 = CpuOf(stage.pids);
  std::string err;
  const std::string statsPath = path + ".stats";
  const pid_t pid = Spawn(argv, env, statsPath, err);
  if (pid < 0) {
    r.err = err;
    return r;
  }
  r.child = Reap(pid, timeout, helpers);
  const double x1 = CpuOf(stage.pids);
  r.xCpu = (x1 - x0) - stage.baseRate * r.child.wallSeconds;
  r.lateSlots = stage.lateSlots() - late0;
  if (shown0 >= 0 && r.child.wallSeconds > 0) r.shownRate = double(stage.shown() - shown0) / r.child.wallSeconds;
  // Each recorder's flashes are corrected with the pattern's lateness while it recorded.
  r.lag = stage.flashLagNs();
  r.stats = ReadAll(statsPath);
  for (char& ch : r.stats) {
    if (ch == '\n') ch = ' ';
  }
  if (!r.child.ok) {
    r.err = name + ": " + r.child.err;
    return r;
  }
  Recording rec;
  if (!ReadRecording(path, stage.w, stage.h, rec, err)) {
    r.err = name + ": " + err;
    return r;
  }
  r.rec = std::move(rec);
  return r;
}

// The CPU rate of the stage's processes over `seconds`, the pattern alone on the screen.
double BaseRate(const std::vector<pid_t>& pids, double seconds) {
  const double c0 = CpuOf(pids);
  const int64_t t0 = MonoNs();
  SleepSeconds(seconds);
  return (CpuOf(pids) - c0) / (double(MonoNs() - t0) * 1e-9);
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
  double shownRate = -1;                          // the screen's new pictures per second; -1 unknown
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
  std::printf("  %-8s lost/min %6.1f   A/V ms over %.0f s at start %s, middle %s, end %s   RSS MB at start %.0f, end %.0f",
              r.recorder.c_str(), r.lostPerMin, span, MsOrNone(r.avStart).c_str(), MsOrNone(r.avMiddle).c_str(),
              MsOrNone(r.avEnd).c_str(), double(r.rssStartKb) / 1024, double(r.rssEndKb) / 1024);
  if (r.shownRate >= 0) std::printf("   screen %.1f pictures/s", r.shownRate);
  std::printf("\n");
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
  row.shownRate = run.shownRate;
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

// The rows of one case: the clicks as the sink's monitor heard them, each recorder's figures,
// how it held up, and its own statistics. `stageLabel` names the display side's CPU column.
void ReportCase(const Case& c, const Options& o, const std::vector<int64_t>& heard, const char* stageLabel,
                const std::vector<Run>& runs, int drawRate, std::vector<Row>& rows) {
  if (!heard.empty()) {
    std::vector<int64_t> sorted = heard;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  clicks on the sink's monitor by its own clock, against the flash: median %+.1f ms "
                "[%+.1f, %+.1f] (%zu)\n",
                double(sorted[sorted.size() / 2]) * 1e-6, double(sorted.front()) * 1e-6,
                double(sorted.back()) * 1e-6, sorted.size());
  }
  std::printf("  recorder  new/asked  lost ours/scr  first s  unread   CPU s/s: rec + %s = total   "
              "A/V ms mean [min, max] (paired/flashes)  MB/min   late\n", stageLabel);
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
  Stage stage;
  stage.w = pattern.Width();
  stage.h = pattern.Height();
  stage.pids = {xPid};
  stage.baseRate = BaseRate(stage.pids, 3.0);
  stage.lateSlots = [&pattern] { return pattern.LateSlots(); };
  stage.flashLagNs = [&pattern] { return pattern.FlashLagNs(); };

  std::optional<BusyCores> busy;
  if (c.busy) busy.emplace();
  std::vector<Run> runs;
  const double timeout = o.seconds + 60;
  if (o.ffmpeg) {
    const std::string out = dir + "/" + c.name + "-ffmpeg.mp4";
    runs.push_back(RecordWith("ffmpeg", FfmpegArgs(display, c, o.seconds, out), {}, out, stage, timeout));
  }
  if (o.ours) {
    const std::string out = dir + "/" + c.name + "-zib.mp4";
    const std::vector<std::string> argv = {o.self, "--child", std::to_string(c.fps), std::to_string(o.seconds), out};
    runs.push_back(RecordWith("zib", argv, {"DISPLAY=" + display}, out, stage, timeout));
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
              double(maxLag) * 1e-6, (long long)clicks, (long long)underruns, stage.baseRate);
  if (busyThreads > 0) std::printf("  every core busy: %zu spinning threads of the benchmark's own while both recorded\n", busyThreads);
  ReportCase(c, o, heard, "    X", runs, drawRate, rows);
  return true;
}

// The GStreamer pipeline most Wayland recorders are built on, reading a portal screen cast of
// its own (tools/wayland/portal.py opens the session and hands the PipeWire descriptor over):
// the stream made a constant rate, x264 with our preset, bit rate and key-frame interval, the
// default sink's monitor as AAC, into MP4. gst-launch gets an interrupt after the recording's
// length and its start-up, and finishes the file.
std::vector<std::string> GstArgs(const Case& c, double seconds, const std::string& out) {
  const uint32_t kbit = zibrec_core::Bitrate(c.w, c.h, c.fps) / 1000;
  char length[32];
  std::snprintf(length, sizeof length, "%.1f", seconds + 2.0);
  return {ZIB_WLKIT_DIR "/portal.py", "screencast", "timeout", "--preserve-status", "-s", "INT", length, "gst-launch-1.0", "-e", "-q",
          "pipewiresrc", "fd={fd}", "path={node}", "do-timestamp=true", "!",
          "videorate", "!", "video/x-raw,framerate=" + std::to_string(c.fps) + "/1", "!",
          "videoconvert", "!", "video/x-raw,format=I420", "!",
          "x264enc", std::string("speed-preset=") + PresetFor(c.w, c.h, c.fps), "bitrate=" + std::to_string(kbit),
          "key-int-max=" + std::to_string(std::max(1, c.fps / 2)), "!", "video/x-h264,profile=main", "!", "h264parse", "!", "queue",
          "!", "mp4mux", "name=mux", "!", "filesink", "location=" + out,
          "pulsesrc", "device=@DEFAULT_MONITOR@", "latency-time=10000", "!", "audio/x-raw,rate=48000,channels=2", "!",
          "audioconvert", "!", "avenc_aac", "bitrate=192000", "!", "aacparse", "!", "queue", "!", "mux."};
}

// One case in the Wayland session this runs in (tools/wayland/wayland-env.sh): wlpattern on the
// cast output, the GStreamer pipeline and our recorder (natively, through the portal) one
// after the other. The display side is the compositor, its screen-cast portal and PipeWire.
bool RunWaylandCase(const Case& c, const Options& o, const std::string& dir, std::vector<Row>& rows) {
  std::string err;
  const int drawRate = c.fps * o.drawMult;
  const int64_t t0 = MonoNs() + 2'000'000'000;
  zibtest::PatternClient pattern;
  zibtest::PatternClient::Options po;
  po.output = o.output;
  po.rate = drawRate;
  po.t0Ns = t0;
  if (!pattern.Start(ZIB_WLPATTERN, po, err, 15000)) {
    std::fprintf(stderr, "%s: %s\n", c.name, err.c_str());
    return false;
  }
  if (pattern.Width() != c.w || pattern.Height() != c.h) {
    std::printf("\n%s: left out, %s is %dx%d (WL_OUTPUTS=\"%dx%d@240Hz\" WL_MAX_FPS=240 gives it)\n", c.name,
                o.output.c_str(), pattern.Width(), pattern.Height(), c.w, c.h);
    return true;
  }
  ClickPlayer click;
  if (!click.Start(t0, err)) {
    std::fprintf(stderr, "%s: %s\n", c.name, err.c_str());
    return false;
  }
  Stage stage;
  stage.w = c.w;
  stage.h = c.h;
  // pipewire-pulse is the pipewire program under another name.
  stage.pids = ProcsNamed({"sway", "xdg-desktop-portal-wlr", "pipewire", "wireplumber"});
  stage.lateSlots = [&pattern] {
    const zibtest::PatternClient::Account a = pattern.Peek();
    return a.late + a.discarded;
  };
  stage.flashLagNs = [&pattern] { return pattern.Peek().flashLagNs; };
  stage.shown = [&pattern] { return pattern.Peek().presented; };
  SleepSeconds(1.0);
  stage.baseRate = BaseRate(stage.pids, 3.0);

  std::vector<Run> runs;
  const double timeout = o.seconds + 60;
  if (o.ffmpeg) {
    const std::string out = dir + "/" + c.name + "-gst.mp4";
    runs.push_back(RecordWith("gst", GstArgs(c, o.seconds, out), {}, out, stage, timeout,
                              {"python3.11", "timeout"}));
  }
  if (o.ours) {
    const std::string out = dir + "/" + c.name + "-zib.mp4";
    const std::vector<std::string> argv = {o.self, "--child-wayland", o.output, std::to_string(c.fps),
                                           std::to_string(o.seconds), out};
    runs.push_back(RecordWith("zib", argv, {"QT_QPA_PLATFORM=wayland"}, out, stage, timeout));
  }
  const int64_t clicks = click.Clicks(), underruns = click.Underruns();
  const std::vector<int64_t> heard = click.HeardLagNs();
  click.Stop();
  const zibtest::PatternClient::Account drawn = pattern.Stop();

  const double mbit = zibrec_core::Bitrate(c.w, c.h, c.fps) / 1e6;
  int64_t maxLag = 0;
  for (int64_t l : drawn.flashLagNs) maxLag = std::max(maxLag, l);
  std::printf("\n%s: %dx%d at %d fps for %.0f s on Wayland (sway headless, pixman), x264 %s at %.2f Mbit/s (%.1f MB/min "
              "with the sound); pattern %d/s: %lld drawn, %lld on the screen, %lld slots never shown (%lld late, %lld "
              "drawn over); flash on screen at most %.1f ms late, %lld clicks (%lld underruns), desktop pattern load %.2f\n",
              c.name, c.w, c.h, c.fps, o.seconds, PresetFor(c.w, c.h, c.fps), mbit, (mbit + 0.192) / 8 * 60, drawRate,
              (long long)drawn.drawn, (long long)drawn.presented, (long long)(drawn.late + drawn.discarded),
              (long long)drawn.late, (long long)drawn.discarded, double(maxLag) * 1e-6, (long long)clicks,
              (long long)underruns, stage.baseRate);
  ReportCase(c, o, heard, " desk", runs, drawRate, rows);
  return true;
}

void PrintTargets(const std::vector<Row>& rows) {
  auto find = [&](const std::string& c, const char* rec) -> const Row* {
    for (const Row& r : rows) {
      if (r.caseName == c && r.recorder == rec && r.ok) return &r;
    }
    return nullptr;
  };
  // The outside recorder of a case: ffmpeg on X11, the GStreamer pipeline on Wayland.
  auto other = [&](const std::string& c) -> const Row* {
    for (const Row& r : rows) {
      if (r.caseName == c && r.recorder != "zib" && r.ok) return &r;
    }
    return nullptr;
  };
  std::printf("\nTargets for our recorder:\n");
  for (const char* c : {"1080p60", "2160p30", "1080p30"}) {
    if (const Row* z = find(c, "zib")) {
      const int64_t lost = z->f.asked - z->f.fresh, lostFirst = z->f.askedFirst - z->f.freshFirst;
      // Past 1 % of skipped slots the screen itself did not change often enough to judge; where
      // the compositor says how many pictures it showed (Wayland), fewer than the frame rate.
      const bool behind = z->shownRate >= 0 ? z->shownRate < z->fps : z->lateSlots * 100 > z->slots;
      char note[96] = "";
      if (behind && z->shownRate >= 0)
        std::snprintf(note, sizeof note, " (the screen showed %.1f pictures/s: not judged fairly)", z->shownRate);
      else if (behind)
        std::snprintf(note, sizeof note, " (the pattern fell behind: not judged fairly)");
      std::printf("  no lost frames at %s: %lld lost (%lld ours, %lld the screen's), %lld in the first second: %s%s\n",
                  c, (long long)lost, (long long)z->lostOurs, (long long)z->lostScreen, (long long)lostFirst,
                  lost <= 0 && lostFirst <= 0 ? "met"
                  : z->lostOurs == 0           ? "met for the recorder (the screen showed nothing new there)"
                                               : "NOT MET",
                  note);
    }
  }
  for (const Case& c : kCases) {
    const Row* z = find(c.name, "zib");
    const Row* f = other(c.name);
    if (z && f && c.busy) {
      const int64_t lz = z->f.asked - z->f.fresh, lf = f->f.asked - f->f.fresh;
      std::printf("  no more lost frames than %s with every core busy (%s): %lld (%lld ours) against %lld: %s\n",
                  f->recorder.c_str(), c.name, (long long)lz, (long long)z->lostOurs, (long long)lf,
                  lz <= lf ? "met" : "NOT MET");
    }
  }
  for (const Case& c : kCases) {
    const Row* z = find(c.name, "zib");
    const Row* f = other(c.name);
    if (z && f && !c.busy) {
      std::printf("  CPU at most %s's at %s: %.2f against %.2f s/s: %s\n", f->recorder.c_str(), c.name,
                  z->cpuRec + z->cpuX, f->cpuRec + f->cpuX, z->cpuRec + z->cpuX <= f->cpuRec + f->cpuX ? "met" : "NOT MET");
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
               "                     [--wayland [--output HEADLESS-1]] [--no-gst]\n"
               "                     [--keep]\n"
               "                     [--draw-mult N]\n"
               "       zib_rec_bench --start-latency [N]\n");
  return 2;
}

int Main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return RecordWithOurs(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
  }
  if (argc == 6 && std::strcmp(argv[1], "--child-wayland") == 0) {
    return RecordWithOursOnWayland(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argv[5]);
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
    } else if (a == "--wayland") {
      o.wayland = true;
    } else if (a == "--output") {
      const char* v = next();
      if (v == nullptr) return Usage();
      o.output = v;
    } else if (a == "--no-ffmpeg" || a == "--no-gst") {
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
  if (o.wayland && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "--wayland: no Wayland display (run inside tools/wayland/wayland-env.sh)\n");
    return 1;
  }
  const std::string dir = zibtest::MakeTempDir("zib-rec-bench");
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  if (o.wayland && o.ffmpeg) {
    // A fresh desktop's home has no GStreamer plugin registry yet: built here, it would count
    // as the first pipeline's CPU.
    std::string err;
    const pid_t pid = Spawn({"gst-inspect-1.0", "pipewiresrc"}, {}, "/dev/null", err);
    if (pid < 0 || !Reap(pid, 120).ok) {
      std::fprintf(stderr, "--wayland: gst-inspect-1.0 pipewiresrc failed (%s): GStreamer's PipeWire source missing?\n",
                   err.c_str());
      return 1;
    }
  }
  std::printf("Recording benchmark: %.0f s per recording; new = frames whose counter differs from the previous "
              "frame's; CPU in seconds per recorded second (%s)\n",
              o.seconds,
              o.wayland ? "desk: the extra share of the compositor, its screen-cast portal and PipeWire"
                        : "X: the X server's extra share");
  std::vector<Row> rows;
  bool all = true;
  for (const Case& c : kCases) {
    if (!o.cases.empty() && std::find(o.cases.begin(), o.cases.end(), c.name) == o.cases.end()) continue;
    // The busy case is X11's: on Wayland the cases of the output's size.
    if (o.wayland && c.busy) continue;
    all = (o.wayland ? RunWaylandCase(c, o, dir, rows) : RunCase(c, o, dir, rows)) && all;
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
