// Encodes one synthetic screen session (scrolling text, gradients, a moving window)
// with our encoder, ffmpeg and ImageMagick, and reports time per frame, file size
// and PSNR of the decoded frames against the source.
//
//   zib_gif_bench [frames] [width] [height] [work folder]

#include <support/temp_dir.h>
#include <zibgif/gif.h>

#include "gif_read.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Keeps the fraction, so a duration of 1,500,000 ns gives 1.5 rather than a truncated 1.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Fourteen editor lines, blank ones included. MakeFrame indexes them modulo the count, so the text
// repeats for as long as it scrolls.
const char* kCode[] = {
    "#include <vector>",           "",
    "int main(int argc, char** argv) {", "  std::vector<int> frames;",
    "  for (int i = 0; i < argc; ++i) {", "    frames.push_back(i * 666666);  // 15 fps",
    "  }",                          "  if (frames.empty()) return 1;",
    "  const auto total = frames.back() - frames.front();", "  std::printf(\"%lld\\n\", (long long)total);",
    "  return 0;",                  "}",
    "",                             "// Palettes are chosen per frame by median cut.",
};

// Leaves its own pen and font set on the painter, so a caller has to choose both again before
// drawing the window's contents.
void Window(QPainter& p, QRect r, const QString& title, const QColor& bar) {
  // Drawn first and translucent: the white body then covers all of it but a 6-pixel strip on the
  // right and bottom edges.
  p.fillRect(r.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60));  // shadow
  p.fillRect(r, Qt::white);
  p.fillRect(QRect(r.x(), r.y(), r.width(), 30), bar);
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Sans", 11, QFont::Bold));
  p.drawText(QRect(r.x() + 12, r.y(), r.width() - 24, 30), Qt::AlignVCenter, title);
}

// The picture depends only on the frame number and the size, so each run with the same arguments
// and fonts gives the encoders the same session.
QImage MakeFrame(int i, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);  // B, G, R, A in memory
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor(18, 40, 92));
  sky.setColorAt(1, QColor(40, 150, 160));
  p.fillRect(img.rect(), sky);
  QRadialGradient sun(w * 0.8, h * 0.3, h * 0.35);
  sun.setColorAt(0, QColor(255, 220, 120));
  sun.setColorAt(1, QColor(255, 120, 40, 0));
  p.fillRect(img.rect(), sun);

  // Editor with text scrolling by one line every third frame.
  const QRect ed(w / 20, h / 14, w * 11 / 20, h * 3 / 4);
  Window(p, ed, "main.cpp — editor", QColor(60, 63, 70));
  // Keeps the scrolling text out of the title bar and inside the editor.
  p.setClipRect(ed.adjusted(0, 30, 0, 0));
  p.setFont(QFont("DejaVu Sans Mono", 13));
  const int line = 22, first = i / 3;
  const QColor ink[] = {QColor(30, 30, 30), QColor(0, 90, 180), QColor(160, 40, 120), QColor(20, 130, 40)};
  for (int k = 0; k * line < ed.height(); ++k) {
    const int n = first + k;
    p.setPen(QColor(150, 150, 150));
    p.drawText(ed.x() + 8, ed.y() + 50 + k * line, QString::number(n + 1));
    // The colour follows the line number, not the row on screen, so a line keeps its colour as it
    // scrolls up.
    p.setPen(ink[n % 4]);
    p.drawText(ed.x() + 56, ed.y() + 50 + k * line, QString::fromUtf8(kCode[n % std::size(kCode)]));
  }
  // Without this the second window and the task bar would be cut off at the editor's edges.
  p.setClipping(false);

  // A second window sliding across with a gradient body.
  const QRect mv(w / 3 + i * 24 % (w / 2), h / 5 + i * 12 % (h / 2), w / 4, h / 3);
  Window(p, mv, "Player", QColor(140, 40, 60));
  QLinearGradient body(mv.topLeft(), mv.bottomRight());
  body.setColorAt(0, QColor(250, 250, 255));
  body.setColorAt(1, QColor(120, 160, 230));
  p.fillRect(mv.adjusted(0, 30, 0, 0), body);
  p.setPen(QColor(20, 20, 60));
  p.setFont(QFont("DejaVu Sans", 20));
  p.drawText(mv.adjusted(20, 40, -20, -20), Qt::AlignLeft | Qt::TextWordWrap,
             QString("Frame %1\nThe quick brown fox jumps over the lazy dog.").arg(i));

  // Task bar.
  p.fillRect(QRect(0, h - 40, w, 40), QColor(32, 32, 36));
  p.setPen(QColor(230, 230, 230));
  p.setFont(QFont("DejaVu Sans", 12));
  // Changes with every frame, so even while the editor stands still there is a small difference
  // far from the moving window: frame 7 shows 09:07.
  p.drawText(QRect(w - 200, h - 40, 180, 40), Qt::AlignRight | Qt::AlignVCenter,
             QString("09:%1").arg(i % 60, 2, 10, QChar('0')));
  // The painter refers to img, so it has to finish before the image leaves the function.
  p.end();
  return img;
}

// A running total over the child processes that have ended and been waited for. One command's cost
// is the difference of two readings, as Outside takes it.
double ChildCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Row {
  std::string name;
  double msPerFrame = 0;  // wall time, one thread
  double cpuPerFrame = 0;
  // Stays -1 where single frames can't be timed; the table then shows a dash.
  double p95 = -1;
  size_t bytes = 0;
  // In dB; -1 when no frame could be decoded, 99 when the frames match exactly.
  double psnr = 0;
  // Frames decoded from the finished GIF, which can differ from the number given to the encoder.
  int frames = 0;
};

// PSNR over all decoded frames against the BGRA source, decoded by ffmpeg.
void Judge(Row& row, const std::string& gif, const std::vector<QImage>& src) {
  row.bytes = giftest::ReadFile(gif).size();
  const int w = src[0].width(), h = src[0].height();
  const auto decoded = giftest::DecodeFfmpeg(gif, w, h);
  row.frames = static_cast<int>(decoded.size());
  // Frames are paired by index, so only those present on both sides are compared.
  const int n = std::min<int>(row.frames, static_cast<int>(src.size()));
  if (n == 0) {
    row.psnr = -1;
    return;
  }
  double se = 0;
  for (int f = 0; f < n; ++f) {
    const uint8_t* d = decoded[f].data();
    for (int y = 0; y < h; ++y) {
      // The source pointer is fetched anew for each row, while d runs on through the decoded
      // frame, whose rows follow one another without a gap.
      const uint8_t* s = src[f].constScanLine(y);
      for (int x = 0; x < w; ++x, d += 3, s += 4) {
        // The decoded pixel is R, G, B and the source B, G, R, A, hence the crossed indices; alpha
        // is left out.
        const double dr = d[0] - s[2], dg = d[1] - s[1], db = d[2] - s[0];
        se += dr * dr + dg * dg + db * db;
      }
    }
  }
  const double mse = se / (double(n) * w * h * 3);
  // A mean squared error of 65.025 gives 65025 / 65.025 = 1000, so 30 dB. Zero error would divide
  // by zero and gets 99 instead.
  row.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

Row Ours(const std::vector<QImage>& src, bool dither, const std::string& path) {
  Row row;
  row.name = dither ? "zibgif, ordered dither" : "zibgif";
  zibgif::Encoder enc;
  enc.dither = dither;
  Bytes out, file;
  const int w = src[0].width(), h = src[0].height();
  enc.Begin(out, w, h, true);
  std::vector<double> times;
  for (size_t i = 0; i < src.size(); ++i) {
    const auto t0 = Clock::now();
    // The source can be passed as one block because 4-byte pixels leave no padding between QImage
    // rows. Timestamps step by 666666, which at 15 fps means units of 100 ns.
    enc.AddFrame(out, src[i].constBits(), w, h, int64_t(i) * 666666);
    times.push_back(Ms(Clock::now() - t0));
    // Emptied outside the timed span, so the copying isn't charged to the encoder.
    if (out.size() > (1u << 20)) {  // the recorder moves the bytes to its file the same way
      file.insert(file.end(), out.begin(), out.end());
      out.clear();
    }
  }
  const auto t0 = Clock::now();
  enc.End(out, 7);
  times.back() += Ms(Clock::now() - t0);  // the last frame is written at End
  file.insert(file.end(), out.begin(), out.end());
  giftest::WriteFile(path, file);
  double sum = 0;
  for (double t : times) sum += t;
  // The encoder runs inside this process, where ChildCpuMs can't see it, so wall time stands in
  // for CPU time.
  row.msPerFrame = row.cpuPerFrame = sum / times.size();
  std::sort(times.begin(), times.end());
  // With 30 frames this is index 28, the second slowest. Sorting loses the frame order, so it
  // comes after the End time was added to the last frame.
  row.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
  return row;
}

// Times a whole command, including process start and reading the raw file, and spreads that over
// the frames. A failed command keeps zero times and is marked in its name.
Row Outside(const std::string& name, const std::vector<std::string>& cmd, size_t frames) {
  Row row;
  row.name = name;
  const double cpu0 = ChildCpuMs();
  const auto t0 = Clock::now();
  if (!giftest::Run(cmd)) {
    row.name += " (failed)";
    return row;
  }
  row.msPerFrame = Ms(Clock::now() - t0) / frames;
  row.cpuPerFrame = (ChildCpuMs() - cpu0) / frames;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QGuiApplication, which picks its platform on construction. The final 0
  // leaves a value already set in the environment alone.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt sees only the program name, not the bench's own arguments. It keeps a reference to this
  // variable, which therefore has to outlive app.
  int qargc = 1;
  QGuiApplication app(qargc, argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  const int w = argc > 2 ? std::atoi(argv[2]) : 1920;
  const int h = argc > 3 ? std::atoi(argv[3]) : 1080;
  std::string work = argc > 4 ? argv[4] : "";
  const bool ownWork = work.empty();
  if (ownWork) {
    work = zibtest::MakeTempDir("zib-gif-bench");
    if (work.empty()) return 1;
  }
  // Also catches arguments that aren't numbers, since atoi turns them into 0.
  if (frames < 2 || w < 16 || h < 16) {
    std::fprintf(stderr, "usage: zib_gif_bench [frames>=2] [width] [height] [work folder]\n");
    return 2;
  }

  std::vector<QImage> src;
  Bytes raw;
  for (int i = 0; i < frames; ++i) {
    src.push_back(MakeFrame(i, w, h));
    const QImage& f = src.back();
    // Rows are joined without padding, as rawvideo input expects. With the defaults a frame is
    // 8,294,400 bytes, so src and raw each hold about 237 MiB.
    for (int y = 0; y < h; ++y) raw.insert(raw.end(), f.constScanLine(y), f.constScanLine(y) + w * 4);
  }
  const std::string rawPath = work + "/session.bgra";
  if (!giftest::WriteFile(rawPath, raw)) return 1;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::vector<std::string> ffIn = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1",
                                         "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-r", "15", "-i",
                                         rawPath};
  // Adds the filter graph and output file to a copy of the shared input options, so both ffmpeg
  // rows read the same frames in the same way.
  auto ff = [&](const std::string& graph, const std::string& out) {
    auto cmd = ffIn;
    cmd.insert(cmd.end(), {"-filter_threads", "1", "-filter_complex", graph, "-threads", "1", out});
    return cmd;
  };

  std::vector<std::pair<Row, std::string>> rows;
  for (bool dither : {false, true}) {
    const std::string out = work + (dither ? "/zib-dither.gif" : "/zib.gif");
    rows.emplace_back(Ours(src, dither, out), out);
  }
  const std::string ffSingle = work + "/ffmpeg-single.gif", ffDiff = work + "/ffmpeg-diff.gif",
                    imGif = work + "/imagemagick.gif";
  // A new palette for every frame: stats_mode=single makes them and new=1 has paletteuse take each
  // one up.
  rows.emplace_back(Outside("ffmpeg palettegen single + paletteuse bayer",
                            ff("split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=bayer",
                               ffSingle),
                            frames),
                    ffSingle);
  // One palette for the whole session, weighted towards the pixels that change;
  // diff_mode=rectangle limits the work to the changed area.
  rows.emplace_back(Outside("ffmpeg palettegen diff + paletteuse sierra2_4a",
                            ff("split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=sierra2_4a:"
                               "diff_mode=rectangle",
                               ffDiff),
                            frames),
                    ffDiff);
  // The raw file has no header, so size and depth must be given before it. The delay is in
  // hundredths of a second: 7 is the nearest to 1/15 s.
  rows.emplace_back(Outside("ImageMagick convert +dither -colors 256",
                            {"/usr/bin/convert", "-limit", "thread", "1", "-size", size, "-depth", "8",
                             "bgra:" + rawPath, "-alpha", "off", "+dither", "-colors", "256", "-delay", "7",
                             "-loop", "0", imGif},
                            frames),
                    imGif);

  std::printf("%d frames of %dx%d, 15 fps, one thread; PSNR of ffmpeg-decoded frames against the source\n\n",
              frames, w, h);
  std::printf("| encoder | ms/frame (wall) | ms/frame (CPU) | p95 ms | KiB/frame | PSNR dB | frames |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (auto& [row, path] : rows) {
    // Decoding happens here, outside the timed spans of the encoders.
    Judge(row, path, src);
    char p95[32] = "–";
    if (row.p95 >= 0) std::snprintf(p95, sizeof p95, "%.1f", row.p95);
    // File size is divided by the frames asked for, not those decoded: 3,072,000 bytes over 30
    // frames print as 100 KiB.
    std::printf("| %s | %.1f | %.1f | %s | %.0f | %.2f | %d |\n", row.name.c_str(), row.msPerFrame, row.cpuPerFrame,
                p95, row.bytes / 1024.0 / frames, row.psnr, row.frames);
  }
  // The raw session goes even when the caller named the folder; the GIFs stay there for a look.
  std::remove(rawPath.c_str());
  if (ownWork) {
    for (const auto& [row, path] : rows) std::remove(path.c_str());
    // rmdir removes only an empty folder, so the files have to go first.
    rmdir(work.c_str());
  } else {
    std::printf("\nfiles in %s\n", work.c_str());
  }
  return 0;
}
