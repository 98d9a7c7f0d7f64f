// The image writer against outside decoders (Qt's image reader, ffmpeg) and real failing
// file systems: a read-only mount, a full tmpfs, a file-size limit, /dev/full.
#include <zibmac/imagewrite.h>

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The library's own PNG writer with its built-in deflate, from the Debian archive: the file
// size our writer must not exceed.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride, int x, int y, int n,
                                                int* out_len);

namespace {

// The tests compare these messages in full, so a change of wording in the writer has to be made
// here as well. kNotWritten is a prefix: the tests append the path just as it was handed to Save,
// with nothing behind it.
const std::string kNoPicture = "저장할 그림이 없습니다.";
const std::string kBadFormat = "그 형식으로는 저장하지 못합니다(bmp jpg png tga 만 됩니다).";
const std::string kNotWritten = "파일을 쓰지 못했습니다: ";

// Each channel has its own formula, so a swapped channel, row or column shows up as different
// bytes. The casts wrap modulo 256; pixel (1, 2) is (37 + 22, 106 + 7, 3 * 29) = (59, 113, 87).
// The same size gives the same picture on each call.
zibedit::Image Pattern(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  // The cast stands on the first factor so that the whole product is computed in size_t and not in
  // int.
  img.px.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 37 + y * 11);
      p[1] = static_cast<uint8_t>(y * 53 + 7);
      p[2] = static_cast<uint8_t>((x ^ y) * 29);
    }
  return img;
}

// Random pixels compress badly: a file of roughly the raw size.
zibedit::Image Noise(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  // A fixed seed gives the same noise on each run, so the compressed sizes that the disk and
  // file-size limits below depend on do not vary.
  std::mt19937 rng(7);
  for (auto& b : img.px) b = static_cast<uint8_t>(rng());
  return img;
}

// A file that cannot be opened yields an empty vector, just as an empty file does. Tests that
// slice the result or index into it therefore assert its size first.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Qt pads RGB888 rows to a multiple of four bytes, so the rows are gathered one by one without the
// padding: at width 7 that is 21 bytes out of 24. A null image has height 0 and gives an empty
// vector, which then differs from the expected pixels.
std::vector<uint8_t> RgbOf(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* row = img.constScanLine(y);
    out.insert(out.end(), row, row + img.width() * 3);
  }
  return out;
}

// ffmpeg as an independent decoder: packed RGB of the first frame.
std::vector<uint8_t> FfmpegRgb(const fs::path& p) {
  // The exit status is not looked at. If ffmpeg is absent or gives up on the file, the pipe
  // delivers too few bytes, and the comparison with the expected pixels fails in the caller. Its
  // messages go to /dev/null, and "-" sends the frame to the pipe.
  const std::string cmd = "ffmpeg -v error -i '" + p.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::vector<uint8_t> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(f);
  return out;
}

double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A mean of byte differences is at most 255, so 1e9 fails any sensible threshold. Without this,
  // a failed decode with no bytes would divide zero by zero, and one of a different length would
  // be read past its end.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / static_cast<double>(a.size());
}

// Dot files are listed too, so a hidden temporary file that is left behind also counts. The order
// of a directory listing is unspecified; the tests compare names only where a single entry is
// expected, and otherwise just the count.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// gtest builds a new fixture for each test, so the counts taken with Entries(dir_) see just what
// the running test has put there.
class ImageWrite : public testing::Test {
 protected:
  void SetUp() override {
    const std::string tmpl = zibtest::MakeTempDir("zib-imagewrite");
    // A fatal failure here keeps the test body from running. With an empty dir_, Path("x.png")
    // would be a name relative to the working directory and the tests would write there.
    ASSERT_FALSE(tmpl.empty());
    dir_ = tmpl;
  }
  void TearDown() override {
    // The unmount has to come before remove_all, which could not delete a directory that is still
    // a mount point. MNT_DETACH lets it succeed even while something on the mount is still open.
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    // The error_code overloads keep a failed cleanup from throwing out of TearDown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A private tmpfs; false when this process may not mount (not root).
  bool MountTmpfs(const char* options, unsigned long flags = 0) {
    mount_ = dir_ / "mnt";
    fs::create_directory(mount_);
    if (mount("tmpfs", mount_.c_str(), "tmpfs", flags, options) != 0) return false;
    // Set after a successful mount and not before, because TearDown unmounts on the strength of
    // this flag. When mount fails, the empty folder stays in dir_ and goes away with it.
    mounted_ = true;
    return true;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path mount_;
  bool mounted_ = false;
};

struct Format {
  const char* name;
  // Null for TGA, which has no signature at its start; the test then skips this comparison.
  const char* magic;  // leading bytes of the file
  // Lossless files must give back the exact pixels; the others are held to a mean difference.
  bool lossless;
};

TEST_F(ImageWrite, EveryFormatReadsBackThroughOutsideDecoders) {
  const Format formats[] = {
      {"x.png", "\x89PNG", true},  {"x.PNG", "\x89PNG", true}, {"x.bmp", "BM", true},
      {"x.tga", nullptr, true},    {"x.jpg", "\xFF\xD8", false}, {"x.JPEG", "\xFF\xD8", false},
  };
  // Odd width: rows of 21 bytes catch any 4-byte row padding on the way.
  const zibedit::Image img = Pattern(7, 5);
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    // A marker text: on success Save must leave err alone, neither clearing it nor writing to it.
    std::string err = "untouched";
    ASSERT_TRUE(zibmac::Save(img, Path(f.name), 92, err));
    EXPECT_EQ(err, "untouched");
    const std::vector<uint8_t> bytes = ReadFile(Path(f.name));
    // Checked before the signature is cut out, so that begin() plus up to four bytes stays inside
    // the vector.
    ASSERT_GT(bytes.size(), 8u);
    if (f.magic) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + strlen(f.magic)), f.magic);
    }
    const std::vector<uint8_t> viaFfmpeg = FfmpegRgb(Path(f.name));
    if (f.lossless) {
      EXPECT_EQ(viaFfmpeg, img.px);
    } else {
      // The pattern is all sharp steps, which JPEG renders badly, so the bound is wide. It still
      // catches a failed decode, for which MeanAbsDiff returns 1e9.
      EXPECT_LT(MeanAbsDiff(viaFfmpeg, img.px), 40.0);
    }
    // Qt reads all but RLE TGA.
    if (std::string(f.name) != "x.tga") {
      QImageReader reader(QString::fromStdString(Path(f.name)));
      const QImage back = reader.read();
      ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
      EXPECT_EQ(back.size(), QSize(7, 5));
      if (f.lossless) {
        EXPECT_EQ(RgbOf(back), img.px);
      }
    }
  }
  // x.png and x.PNG, like x.jpg and x.JPEG, are different names, so six saves leave six files on a
  // case-sensitive file system. A seventh entry would be a leftover.
  EXPECT_EQ(Entries(dir_).size(), 6u) << "no temporary file may stay behind";
}

TEST_F(ImageWrite, OddWidthsKeepTheirRowsInEveryFormat) {
  // Rows of 3, 6, 9, 15 and 21 bytes: none is a multiple of four, so BMP must pad them by 1, 2, 3,
  // 1 and 3 bytes, and the padding must not turn up in the decoded pixels.
  for (int w : {1, 2, 3, 5, 7}) {
    const zibedit::Image img = Pattern(w, 3);
    for (const char* ext : {"png", "bmp", "tga", "jpg"}) {
      const std::string name = "w" + std::to_string(w) + "." + ext;
      SCOPED_TRACE(name);
      std::string err;
      ASSERT_TRUE(zibmac::Save(img, Path(name), 100, err));
      const std::vector<uint8_t> back = FfmpegRgb(Path(name));
      if (std::string(ext) == "jpg") {
        // Lossy pixels cannot be compared exactly, but the byte count shows that width and height
        // came through, not rounded up to JPEG's blocks.
        EXPECT_EQ(back.size(), img.px.size());
      } else {
        EXPECT_EQ(back, img.px);
      }
    }
    QImage png;
    const std::vector<uint8_t> bytes = zibmac::PngBytes(img);
    ASSERT_TRUE(png.loadFromData(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size())),
                                 "PNG"));
    EXPECT_EQ(RgbOf(png), img.px);
  }
}

// Photo-like content as the benchmarks use it, made by ImageMagick.
zibedit::Image Plasma(int w, int h) {
  // "rgb:-" writes bare samples without a header and "-depth 8" makes each one byte, so exactly w
  // * h * 3 bytes must arrive: 691200 for 640 x 360.
  const std::string cmd = "convert -seed 7 -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " plasma:fractal -depth 8 rgb:- 2>/dev/null";
  zibedit::Image img;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return img;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  const size_t got = fread(img.px.data(), 1, img.px.size(), f);
  pclose(f);
  // Without ImageMagick, or with a short read, the caller gets an image without size or pixels.
  // Width and height are set only after the full read, and the tests assert Valid() before they
  // use the picture.
  if (got != img.px.size()) return {};
  img.w = w;
  img.h = h;
  return img;
}

// A screen of flat panels, rules and small text-like strokes: what most captures look like.
zibedit::Image Desktop(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  // The grey of the window background; the branches below paint over parts of it.
  img.px.assign(static_cast<size_t>(w) * h * 3, 236);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(static_cast<size_t>(y) * w + x) * 3];
      if (y < 28) p[0] = 40, p[1] = 44, p[2] = 52;                        // title bar
      else if (x < w / 5) p[0] = 250, p[1] = 250, p[2] = 250;             // side panel
      // Strokes may fall on rows 5 to 13 of each 18 and columns 0 to 5 of each 9, and about a
      // quarter of those pixels turn dark. The random number is drawn last, and just for these
      // pixels, so reordering the conditions would change the picture.
      if (y % 18 > 4 && y % 18 < 14 && x % 9 < 6 && (rng() & 3) == 0) {  // "text"
        p[0] = 20, p[1] = 20, p[2] = 20;
      }
    }
  return img;
}

// The result of loadFromData is not checked here: data that does not decode leaves a null image,
// RgbOf makes an empty vector of it, and the caller's comparison fails.
QImage Decoded(const std::vector<uint8_t>& png) {
  QImage img;
  img.loadFromData(QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())), "PNG");
  return img;
}

TEST_F(ImageWrite, PngIsNoLargerThanTheLibrarysOwnDeflateAndDecodesTheSame) {
  struct Case {
    const char* name;
    zibedit::Image img;
    double atMost;  // of the library's own file: a real compressor shows on anything but noise
  };
  // The first two have structure to exploit and must come out at 80% of the reference or less; for
  // noise and the small pattern it is enough not to be larger. Plasma runs an outside program,
  // hence the Valid() check in the loop.
  const Case cases[] = {{"plasma", Plasma(640, 360), 0.8},
                        {"desktop", Desktop(800, 500), 0.8},
                        {"noise", Noise(300, 200), 1.0},
                        {"pattern", Pattern(333, 111), 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.img.Valid());
    int refLen = 0;
    // Just the length is wanted. The library allocates the buffer with malloc and leaves it to the
    // caller, so it is freed at once.
    unsigned char* ref = stbi_write_png_to_mem(c.img.px.data(), c.img.w * 3, c.img.w, c.img.h, 3, &refLen);
    ASSERT_NE(ref, nullptr);
    std::free(ref);
    std::string err;
    ASSERT_TRUE(zibmac::Save(c.img, Path("a.png"), 92, err)) << err;
    const std::vector<uint8_t> file = ReadFile(Path("a.png"));
    // With a reference of 100000 bytes and a factor of 0.8, the file may have at most 80000.
    EXPECT_LE(static_cast<double>(file.size()), refLen * c.atMost) << file.size() << " of " << refLen;
    // Two separate encodings must agree byte for byte, so the encoder's output may depend on
    // nothing but the pixels, not on timing or on the way it is delivered.
    EXPECT_EQ(file, zibmac::PngBytes(c.img));
    // Two decoders that check the chunks' sums and the stream: libpng through Qt, and ffmpeg.
    EXPECT_EQ(RgbOf(Decoded(file)), c.img.px);
    EXPECT_EQ(FfmpegRgb(Path("a.png")), c.img.px);
  }
}

// Every image of one colour: the deflate's longest runs, reaching across the bands' seams.
zibedit::Image Flat(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.assign(static_cast<size_t>(w) * h * 3, 0);
  // The three bytes of the colour differ, so swapped channels would show even in a picture of one
  // colour.
  for (size_t i = 0; i < img.px.size(); i += 3) {
    img.px[i] = 0x2e;
    img.px[i + 1] = 0x34;
    img.px[i + 2] = 0x40;
  }
  return img;
}

// pngcheck reads every chunk and inflates the whole stream: sums, lengths, a stream that
// ends where the data ends.
std::string PngCheck(const fs::path& p) {
  // With -q a good file prints nothing, so the whole output is "exit 0\n" on success. Error text
  // is merged in through 2>&1 and thereby breaks the comparison and appears in the failure
  // message; a missing pngcheck gives the shell's exit 127.
  const std::string cmd = "pngcheck -q '" + p.string() + "' 2>&1; echo \"exit $?\"";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "no pngcheck";
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The scan is filtered and deflated in bands on several threads and joined into one zlib
// stream; each picture's band height leaves a short last band or puts a seam on every row.
TEST_F(ImageWrite, PngInBandsIsOneValidStreamWithTheSamePixels) {
  struct Case {
    const char* name;
    zibedit::Image img;
    // Rows per band. 111 rows by 16 make six full bands and one of 15; 200 by 7 make 28 and one of
    // 4; 1000 exceeds the height, so a single band holds the picture.
    int bandRows;
  };
  const Case cases[] = {{"pattern, short last band", Pattern(333, 111), 16},
                        {"photo-like", Plasma(321, 97), 10},
                        {"noise", Noise(300, 200), 7},
                        {"flat panel", Flat(640, 100), 32},
                        {"panels and text", Desktop(800, 500), 64},
                        {"one row", Pattern(500, 1), 1},
                        {"one column", Pattern(1, 77), 5},
                        {"a band per row", Pattern(64, 9), 1},
                        {"one band", Pattern(333, 111), 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.img.Valid());
    // The last value is the distance between row starts in bytes; here the rows are packed, so it
    // is exactly three times the width. The struct is given a bare pointer into c.img, which has
    // to outlive it.
    const zibmac::RgbRows rows{c.img.px.data(), c.img.w, c.img.h, c.img.w * 3};
    const std::vector<uint8_t> png = zibmac::PngBytesInBands(rows, c.bandRows);
    ASSERT_FALSE(png.empty());
    const fs::path file = dir_ / "bands.png";
    {
      // The inner scope closes the stream and so flushes it before pngcheck and ffmpeg open the
      // file.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    EXPECT_EQ(PngCheck(file), "exit 0\n");
    EXPECT_EQ(RgbOf(Decoded(png)), c.img.px);
    EXPECT_EQ(FfmpegRgb(file), c.img.px);
  }
}

TEST_F(ImageWrite, PaddedRowsWriteWhatPackedRowsWrite) {
  // A QImage of RGB888 pads each row to four bytes; the padding must never reach the file.
  for (int w : {1, 5, 7, 10}) {
    const zibedit::Image img = Pattern(w, 4);
    // The row length rounded up to four, plus four more, so that each width has padding: width 5
    // gives 15, then 16, then 20 bytes. Even a row that Qt would hardly pad has at least four
    // bytes here that must be skipped.
    const int stride = (w * 3 + 3) / 4 * 4 + 4;
    // The filler is not zero, so padding that slips into a file changes its bytes and is not
    // mistaken for cleared memory.
    std::vector<uint8_t> padded(static_cast<size_t>(stride) * img.h, 0xAB);
    for (int y = 0; y < img.h; ++y)
      std::memcpy(padded.data() + static_cast<size_t>(stride) * y, img.px.data() + static_cast<size_t>(w) * 3 * y,
                  static_cast<size_t>(w) * 3);
    const zibmac::RgbRows rows{padded.data(), w, img.h, stride};
    EXPECT_EQ(RgbOf(Decoded(zibmac::PngBytes(rows))), img.px) << w;
    for (const char* ext : {"png", "bmp", "tga", "jpg"}) {
      SCOPED_TRACE(std::to_string(w) + "." + ext);
      std::string err;
      ASSERT_TRUE(zibmac::Save(img, Path(std::string("packed.") + ext), 92, err));
      ASSERT_TRUE(zibmac::Save(rows, Path(std::string("padded.") + ext), 92, err));
      // Same pixels, format and quality, so the files must be identical. This also covers JPEG,
      // where decoded pixels could not be compared exactly.
      EXPECT_EQ(ReadFile(Path(std::string("padded.") + ext)), ReadFile(Path(std::string("packed.") + ext)));
    }
  }
  // Rows shorter than the width, or none at all, are no picture.
  std::string err;
  const std::vector<uint8_t> px(30, 0);
  // Four pixels need 12 bytes and the stride is 11. The buffer of 30 bytes would hold two full
  // rows, so the refusal must come from the stride alone.
  EXPECT_FALSE(zibmac::Save(zibmac::RgbRows{px.data(), 4, 2, 11}, Path("short.png"), 92, err));
  EXPECT_EQ(err, kNoPicture);
  // The numbers are valid this time (12 bytes for four pixels), so the null pointer alone must
  // lead to the empty result.
  EXPECT_TRUE(zibmac::PngBytes(zibmac::RgbRows{nullptr, 4, 2, 12}).empty());
}

TEST_F(ImageWrite, LargeFilesArriveWhole) {
  // Many megabytes, handed over by the encoder in many small pieces, all reach the file.
  const zibedit::Image img = Noise(1501, 997);
  for (const char* name : {"big.bmp", "big.tga", "big.png"}) {
    SCOPED_TRACE(name);
    std::string err;
    ASSERT_TRUE(zibmac::Save(img, Path(name), 92, err));
    EXPECT_EQ(FfmpegRgb(Path(name)), img.px);
  }
  EXPECT_EQ(ReadFile(Path("big.png")), zibmac::PngBytes(img));
}

TEST_F(ImageWrite, TgaIsRunLengthTrueColourAndBmpIs24Bit) {
  const zibedit::Image img = Pattern(3, 2);
  std::string err;
  ASSERT_TRUE(zibmac::Save(img, Path("a.tga"), 92, err));
  ASSERT_TRUE(zibmac::Save(img, Path("a.bmp"), 92, err));
  const auto tga = ReadFile(Path("a.tga"));
  // A TGA header has 18 bytes; the check keeps the two header bytes read below inside the vector.
  ASSERT_GT(tga.size(), 18u);
  EXPECT_EQ(tga[2], 10) << "RLE true-colour";
  // Byte 16 of the header holds the bits per pixel: three channels and no alpha.
  EXPECT_EQ(tga[16], 24);
  const auto bmp = ReadFile(Path("a.bmp"));
  // 54 bytes are the two BMP headers, 14 for the file and 40 for the picture; the depth at byte 28
  // lies in the second.
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp[28], 24);
  // Three pixels take 9 bytes, padded to 12, so the file has 54 + 24 = 78 bytes and nothing after
  // the last row.
  EXPECT_EQ(bmp.size(), 54u + 12u * 2u) << "two rows padded to 12 bytes";
}

TEST_F(ImageWrite, JpegQualityIsClampedToOneToHundred) {
  const zibedit::Image img = Pattern(40, 30);
  auto jpeg = [&](int q) {
    std::string err;
    const std::string p = Path("q" + std::to_string(q) + ".jpg");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda that
    // returns the file's bytes cannot do.
    EXPECT_TRUE(zibmac::Save(img, p, q, err));
    return ReadFile(p);
  };
  const auto q1 = jpeg(1);
  EXPECT_EQ(jpeg(0), q1) << "0 is the lowest quality, not the library's default";
  EXPECT_EQ(jpeg(-5), q1);
  EXPECT_EQ(jpeg(150), jpeg(100));
  // Two close values inside the range must differ, which shows that the quality does reach the
  // encoder and is not merely pinned to its ends.
  EXPECT_NE(jpeg(92), jpeg(90));
  EXPECT_NE(jpeg(92), q1);
}

TEST_F(ImageWrite, RefusalsNameTheProblemAndWriteNothing) {
  const zibedit::Image good = Pattern(2, 2);
  zibedit::Image zeroWide = good;
  zeroWide.w = 0;
  zibedit::Image short_ = good;
  // Two by two pixels need 12 bytes; this image has 11, while its width and height look right.
  short_.px.pop_back();
  // "dir.png/x" shows that the ending is taken from the last path component, not from a dot in a
  // folder's name. The zero-wide image saved as x.gif has two faults and must report the picture,
  // so that check comes first.
  const struct {
    const zibedit::Image* img;
    const char* name;
    std::string err;
  } cases[] = {
      {&good, "x.gif", kBadFormat},       {&good, "x", kBadFormat},
      {&good, "dir.png/x", kBadFormat},   {&good, "x.", kBadFormat},
      {&zeroWide, "x.png", kNoPicture},   {&zeroWide, "x.gif", kNoPicture},
      {&short_, "x.png", kNoPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An old message must be replaced as a whole; appending to it would fail the comparison.
    std::string err = "old text";
    EXPECT_FALSE(zibmac::Save(*c.img, Path(c.name), 92, err));
    EXPECT_EQ(err, c.err);
  }
  EXPECT_TRUE(Entries(dir_).empty());
}

TEST_F(ImageWrite, MissingFolderGivesTheFullPath) {
  const std::string p = Path("no/such/folder/shot.png");
  std::string err;
  // Save must not create the missing folders. The message carries the whole path, not just the
  // file name.
  EXPECT_FALSE(zibmac::Save(Pattern(2, 2), p, 92, err));
  EXPECT_EQ(err, kNotWritten + p);
}

TEST_F(ImageWrite, ReadOnlyFolderFailsAndLeavesNothing) {
  fs::path target;
  if (geteuid() == 0) {
    // Root ignores permission bits; a read-only mount still refuses.
    if (!MountTmpfs("size=1m", MS_RDONLY)) GTEST_SKIP() << "cannot mount a tmpfs here";
    target = mount_;
  } else {
    target = dir_ / "ro";
    fs::create_directory(target);
    // Read and search rights stay, so that Entries can still list the folder at the end; taking
    // away write is what forbids new files.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string p = (target / "shot.png").string();
  std::string err;
  EXPECT_FALSE(zibmac::Save(Pattern(4, 4), p, 92, err));
  EXPECT_EQ(err, kNotWritten + p);
  EXPECT_TRUE(Entries(target).empty());
}

TEST_F(ImageWrite, FullFileSystemKeepsTheOldFileAndLeavesNoPartialOne) {
  if (!MountTmpfs("size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const zibedit::Image small = Pattern(4, 4);
  // 200 x 200 x 3 is 120000 random bytes, which no lossless format can bring down to 64 kB.
  const zibedit::Image big = Noise(200, 200);  // about 120 kB as BMP, more than the disk holds
  for (const char* name : {"shot.png", "shot.bmp", "shot.tga", "shot.jpg"}) {
    SCOPED_TRACE(name);
    const std::string p = (mount_ / name).string();
    std::string err;
    // Quality 100 matters for the JPEG round: at a lower one the noise could shrink enough to fit,
    // and the failure expected below would not happen.
    ASSERT_TRUE(zibmac::Save(small, p, 100, err));
    const auto before = ReadFile(p);
    EXPECT_FALSE(zibmac::Save(big, p, 100, err));
    EXPECT_EQ(err, kNotWritten + p);
    EXPECT_EQ(ReadFile(p), before) << "the file being replaced must survive";
    // The second attempt has no old file to protect, so nothing at all may remain. Removing the
    // file also gives the next format an empty disk.
    fs::remove(p);
    EXPECT_FALSE(zibmac::Save(big, p, 100, err));
    EXPECT_TRUE(Entries(mount_).empty());
  }
}

TEST_F(ImageWrite, ShortWriteUnderAFileSizeLimitIsAFailure) {
  // Works without root: the kernel cuts writes beyond the limit (EFBIG).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it turns the write beyond the limit into an
  // ordinary error that Save can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Just the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
  // one again afterwards.
  lim.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string err;
  const std::string p = Path("big.png");
  // 30000 random bytes stay far above the limit of 10000. Both results are kept and checked after
  // the limit is lifted, because it applies to everything the process writes, the test's own
  // output included.
  const bool ok = zibmac::Save(Noise(100, 100), p, 92, err);
  // A small file under the same limit must still succeed, which shows that the first failure came
  // from the size.
  const bool smallOk = zibmac::Save(Pattern(4, 4), Path("small.png"), 92, err);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(smallOk);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"small.png"});
}

TEST_F(ImageWrite, DevFullBehindALinkIsAFailure) {
  const fs::path link = dir_ / "full.png";
  fs::create_symlink("/dev/full", link);
  std::string err;
  // Writes to /dev/full fail with "no space left". The link must neither be swapped for a regular
  // file nor be removed in cleaning up.
  EXPECT_FALSE(zibmac::Save(Pattern(8, 8), link.string(), 92, err));
  EXPECT_EQ(err, kNotWritten + link.string());
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ImageWrite, ReplacingKeepsPermissionsAndLinks) {
  const fs::path real = dir_ / "real.png";
  std::string err;
  ASSERT_TRUE(zibmac::Save(Pattern(2, 2), real.string(), 92, err));
  // Mode 0640, unlike what a new file commonly gets, so a replacement that forgets to carry the
  // mode over is noticed.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = dir_ / "link.png";
  // The target is relative, so it has to be resolved from the link's own folder and not from the
  // working directory.
  fs::create_symlink("real.png", link);
  const zibedit::Image img = Pattern(5, 3);
  ASSERT_TRUE(zibmac::Save(img, link.string(), 92, err));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FfmpegRgb(real), img.px);
  // real.png and link.png, with no temporary file beside them.
  EXPECT_EQ(Entries(dir_).size(), 2u);
}

// Root ignores permission bits: as root, file-system checks run as "nobody" instead (the
// file-system ids are per thread, so nothing else of the process changes).
constexpr uid_t kNobody = 65534;

// Does nothing for an ordinary user, who owns the files already. The ASSERT leaves just this
// helper; a caller that must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
void GiveToTestUser(const fs::path& p) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0) << strerror(errno);
  }
}

bool SaveAsTestUser(const zibedit::Image& img, const std::string& path, std::string& err) {
  if (geteuid() != 0) return zibmac::Save(img, path, 92, err);
  setfsgid(kNobody);
  // Leaving file-system id 0 also drops the capabilities that let root pass over permission bits,
  // so the bits count during Save; setfsuid(0) brings them back. There must be no early return
  // before the ids are restored.
  setfsuid(kNobody);
  const bool ok = zibmac::Save(img, path, 92, err);
  setfsuid(0);
  setfsgid(0);
  return ok;
}

TEST_F(ImageWrite, WriteProtectedFileIsNotReplaced) {
  // The folder belongs to the test user and is writable, so renaming a new file over the old one
  // would be allowed. The refusal has to come from the file's own permission bits.
  GiveToTestUser(dir_);
  const fs::path p = dir_ / "locked.png";
  std::string err;
  ASSERT_TRUE(zibmac::Save(Pattern(2, 2), p.string(), 92, err));
  // As root, the file was just created with root as its owner and is handed over here; then write
  // permission is taken from everyone.
  GiveToTestUser(p);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = ReadFile(p);
  EXPECT_FALSE(SaveAsTestUser(Pattern(6, 3), p.string(), err));
  EXPECT_EQ(err, kNotWritten + p.string());
  EXPECT_EQ(ReadFile(p), before);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"locked.png"});
}

// "base/shared/open.png": a small picture the test user may write, in a folder that takes no
// new files.
void MakeSharedFile(const fs::path& base, fs::path& p) {
  GiveToTestUser(base);
  const fs::path sub = base / "shared";
  fs::create_directory(sub);
  // The path goes out through a reference because gtest's ASSERT macros need a function returning
  // void.
  p = sub / "open.png";
  std::string err;
  ASSERT_TRUE(zibmac::Save(Pattern(2, 2), p.string(), 92, err));
  GiveToTestUser(p);
  // This comes last: once the folder is 0555, an ordinary user could no longer create open.png in
  // it.
  fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(ImageWrite, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
  fs::path p;
  ASSERT_NO_FATAL_FAILURE(MakeSharedFile(dir_, p));
  const fs::path sub = p.parent_path();
  std::string err;
  const zibedit::Image img = Pattern(5, 3);
  EXPECT_TRUE(SaveAsTestUser(img, p.string(), err)) << err;
  EXPECT_EQ(FfmpegRgb(p), img.px);
  // The folder takes no new names, so the pixels can only have come through the existing file.
  EXPECT_EQ(Entries(sub), std::vector<std::string>{"open.png"});
  // A smaller image leaves none of the longer old file's tail behind.
  const zibedit::Image small = Pattern(1, 1);
  EXPECT_TRUE(SaveAsTestUser(small, p.string(), err)) << err;
  EXPECT_EQ(ReadFile(p), zibmac::PngBytes(small));
}

// The in-place path meets a write that cannot finish: the old image must stay as it was,
// byte for byte, and the failure must be said with the path.
TEST_F(ImageWrite, InPlaceWriteThatCannotFinishKeepsTheOldFile) {
  struct Case {
    const char* name;
    bool fullDisk;  // else a file-size limit
  };
  const Case cases[] = {{"full disk", true}, {"file-size limit", false}};
  signal(SIGXFSZ, SIG_IGN);
  const zibedit::Image big = Noise(200, 200);  // about 120 kB, more than either fault allows
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path base = dir_;
    if (c.fullDisk) {
      // A plain continue and not GTEST_SKIP, which would leave the whole test: the file-size case
      // needs no root and must still run.
      if (!MountTmpfs("size=64k")) {
        std::printf("[  SKIPPED ] %s: cannot mount a tmpfs here (needs root)\n", c.name);
        continue;
      }
      base = mount_;
    }
    fs::path p;
    ASSERT_NO_FATAL_FAILURE(MakeSharedFile(base, p));
    const fs::path sub = p.parent_path();
    const auto before = ReadFile(p);

    struct rlimit old {};
    // Read in both cases, so that the unconditional restore below has a valid value even when no
    // limit was set.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (!c.fullDisk) {
      struct rlimit lim = old;
      lim.rlim_cur = 10000;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    std::string err;
    const bool ok = SaveAsTestUser(big, p.string(), err);
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(ok);
    EXPECT_EQ(err, kNotWritten + p.string());
    EXPECT_EQ(ReadFile(p), before) << "the old image must survive byte for byte";
    EXPECT_EQ(Entries(sub), std::vector<std::string>{"open.png"});
    // Gives the owner write permission again, without which an ordinary user's TearDown could not
    // delete open.png from the folder.
    fs::permissions(sub, fs::perms::owner_all, fs::perm_options::add);
  }
}

// Targets that are neither a regular file nor a new name: a pipe (whose blocking open would
// wait for a reader for ever), devices, a folder and a dangling link.
TEST_F(ImageWrite, OddTargetsAreRefusedAtOnce) {
  const fs::path fifo = dir_ / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
  fs::create_symlink("/dev/null", dir_ / "null.png");
  fs::create_symlink("/dev/zero", dir_ / "zero.bmp");
  fs::create_directory(dir_ / "folder.png");
  // Writing through this link would create missing.png. Besides the error, the entry count at the
  // end guards against that.
  fs::create_symlink("missing.png", dir_ / "gone.png");
  const auto listed = Entries(dir_);
  for (const char* name : {"pipe.png", "null.png", "zero.bmp", "folder.png", "gone.png"}) {
    SCOPED_TRACE(name);
    const std::string p = Path(name);
    std::string err;
    EXPECT_FALSE(zibmac::Save(Pattern(3, 3), p, 92, err));
    EXPECT_EQ(err, kNotWritten + p);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A folder with a picture's name must be neither replaced nor written into.
  EXPECT_TRUE(fs::is_empty(dir_ / "folder.png"));
  EXPECT_EQ(Entries(dir_).size(), listed.size()) << "nothing new, the dangling link's target included";
}

TEST_F(ImageWrite, PngBytesMatchTheFileAndDecode) {
  const zibedit::Image img = Pattern(9, 4);
  const std::vector<uint8_t> bytes = zibmac::PngBytes(img);
  std::string err;
  ASSERT_TRUE(zibmac::Save(img, Path("same.png"), 92, err));
  EXPECT_EQ(bytes, ReadFile(Path("same.png")));
  QImage back;
  ASSERT_TRUE(back.loadFromData(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())),
                                "PNG"));
  EXPECT_EQ(RgbOf(back), img.px);

  zibedit::Image bad = img;
  // Five rows of nine pixels need 135 bytes, but the image holds the 108 of four rows; PngBytes
  // answers with an empty vector instead of reading on.
  bad.h = 5;
  EXPECT_TRUE(zibmac::PngBytes(bad).empty());
  EXPECT_TRUE(zibmac::PngBytes(zibedit::Image{}).empty());
}

}  // namespace
