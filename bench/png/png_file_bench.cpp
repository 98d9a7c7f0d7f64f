// The PNG file of a photo-like screen (ImageMagick's `plasma:fractal` with seed 7), side by
// side in one run, at 1920x1080 and 3840x2160:
// - ours: the image writer's save (encode, temporary file, sync, rename) and its encoding
//   alone, and the library's own deflate (what the writer did before) for comparison;
// - the library's writer with libdeflate at other levels, with stb's filter choice per row
//   and with one fixed filter (how our level and our one filter per image were chosen);
// - scrot and ImageMagick's import, each a whole process that grabs the screen and writes
//   the file, on a private Xvfb whose root window shows the same picture; ImageMagick's
//   convert from the raw picture to PNG as a process.
// Each row gives the median and best time of `runs` runs, the file's size and whether the
// file decodes (through ImageMagick) to the source's pixels. Then the same at 1920x1080 for
// a screen of panels and text.
//
// zib_png_bench [runs=7] [work folder=a new one under $TMPDIR]
#include "procs.h"

#include <support/private_xvfb.h>
#include <support/temp_dir.h>

#include <zibmac/imagewrite.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The archive's stb writer, built with the library's own deflate.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride, int x, int y, int n,
                                                int* out_len);

namespace {

using zibbench::NowMs;

// The archive's stb writer again, its deflate replaced by libdeflate at a level chosen here:
// the same build as the image writer's, with the level a variable.
int g_level = 2;
unsigned char* Deflate(unsigned char* data, int len, int* outLen, int) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(g_level);
  const size_t bound = libdeflate_zlib_compress_bound(c, size_t(len));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  const size_t n = libdeflate_zlib_compress(c, data, size_t(len), out, bound);
  libdeflate_free_compressor(c);
  *outLen = int(n);
  return out;
}
unsigned int Crc(unsigned char* data, int len) { return libdeflate_crc32(0, data, size_t(len)); }

}  // namespace

#define STBIW_ZLIB_COMPRESS Deflate
#define STBIW_CRC32 Crc
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define stbi_write_png_to_mem level_png_to_mem
#include <stb_image_write.h>
#undef stbi_write_png_to_mem

namespace {

struct Row {
  std::string what;
  std::vector<double> ms;
  size_t bytes = 0;
  int same = -1;  // decodes to the source: 1 yes, 0 no, -1 not checked
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool WriteFile(const std::string& path, const unsigned char* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(p, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// The file decoded by ImageMagick equals the raw source.
int SameAs(const std::string& file, const std::string& rgb, const std::string& work) {
  const std::string back = work + "/back.rgb";
  if (zibbench::Run({"convert", file, "-depth", "8", "rgb:" + back}) != 0) return 0;
  const bool same = zibbench::ReadAll(back) == zibbench::ReadAll(rgb);
  std::filesystem::remove(back);
  return same ? 1 : 0;
}

Row Time(const std::string& what, int runs, const std::function<bool()>& once, const std::string& file) {
  Row r{what, {}, 0, -1};
  for (int i = 0; i < runs; ++i) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    const double t0 = NowMs();
    if (!once()) {
      r.ms.clear();
      return r;
    }
    r.ms.push_back(NowMs() - t0);
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  r.bytes = ec ? 0 : size_t(bytes);
  return r;
}

void Print(const Row& r) {
  if (r.ms.empty()) {
    std::printf("| %-52s | failed | | | |\n", r.what.c_str());
    return;
  }
  std::printf("| %-52s | %7.1f | %7.1f | %6.2f | %s |\n", r.what.c_str(), Median(r.ms),
              *std::min_element(r.ms.begin(), r.ms.end()), double(r.bytes) / 1e6,
              r.same < 0 ? "–" : r.same ? "yes" : "NO");
}

// A screen of panels and text, drawn by ImageMagick: what most captures of work look like.
std::vector<std::string> DesktopArgs(int w, int h) {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, 0123456789 (x) [y] {z}\n";
  const std::string side = std::to_string(w / 5), bar = "0,0 " + std::to_string(w) + ",30";
  return {"-size", std::to_string(w) + "x" + std::to_string(h), "xc:#f0f0f0", "-fill", "#202830", "-draw",
          "rectangle " + bar, "-fill", "#ffffff", "-draw", "rectangle 0,30 " + side + "," + std::to_string(h),
          "-fill", "#3070c0", "-draw", "rectangle " + std::to_string(w / 4) + ",60 " + std::to_string(w / 2) + ",400",
          "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "13", "-annotate",
          "+" + std::to_string(w / 4) + "+440", text};
}

bool OneSize(int w, int h, bool desktop, int runs, const std::string& work) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string kind = desktop ? "desktop" : "plasma";
  const std::string ppm = work + "/" + kind + "-" + size + ".ppm", rgb = work + "/" + kind + "-" + size + ".rgb";
  std::vector<std::string> make = {"convert"};
  if (desktop) {
    for (const std::string& a : DesktopArgs(w, h)) make.push_back(a);
  } else {
    make.insert(make.end(), {"-seed", "7", "-size", size, "plasma:fractal"});
  }
  make.insert(make.end(), {"-depth", "8", ppm});
  if (zibbench::Run(make) != 0 || zibbench::Run({"convert", ppm, "-depth", "8", "rgb:" + rgb}) != 0) {
    std::fprintf(stderr, "ImageMagick made no picture\n");
    return false;
  }
  zibedit::Image img;
  img.w = w;
  img.h = h;
  const std::vector<unsigned char> raw = zibbench::ReadAll(rgb);
  img.px.assign(raw.begin(), raw.end());
  if (!img.Valid()) return false;

  std::vector<Row> rows;
  const std::string ours = work + "/ours.png";
  std::string err;
  rows.push_back(Time("ours: save (encode, write, sync, rename)", runs,
                      [&] { return zibmac::Save(img, ours, 92, err); }, ours));
  rows.back().same = SameAs(ours, rgb, work);
  auto inMemory = [&](const std::string& what, const std::function<std::vector<unsigned char>()>& encode) {
    const std::string file = work + "/mem.png";
    std::vector<unsigned char> png;
    Row r = Time(what, runs, [&] {
      png = encode();
      return !png.empty();
    }, file);
    if (!r.ms.empty() && WriteFile(file, png.data(), png.size())) {
      r.bytes = png.size();
      r.same = SameAs(file, rgb, work);
    }
    rows.push_back(r);
  };
  inMemory("ours: encoding alone (PngBytes)", [&] { return zibmac::PngBytes(img); });
  auto viaStb = [&](unsigned char* (*enc)(const unsigned char*, int, int, int, int, int*)) {
    return [&img, enc] {
      int len = 0;
      unsigned char* p = enc(img.px.data(), img.w * 3, img.w, img.h, 3, &len);
      std::vector<unsigned char> v(p, p + (p ? len : 0));
      std::free(p);
      return v;
    };
  };
  inMemory("before: stb's own deflate (level 8)", viaStb(stbi_write_png_to_mem));
  for (int level : {1, 2, 4, 6, 9}) {
    g_level = level;
    inMemory("stb + libdeflate level " + std::to_string(level) + ", stb's filter per row", viaStb(level_png_to_mem));
  }
  g_level = 2;
  stbi_write_force_png_filter = 3;  // this file's copy of the library
  inMemory("stb + libdeflate level 2, average filter on all rows", viaStb(level_png_to_mem));
  stbi_write_force_png_filter = -1;

  // The outside programs grab the screen of a private server that shows the picture.
  {
    zibtest::PrivateXvfb server("-screen 0 " + size + "x24");
    if (!server.MakeDefault()) {
      std::fprintf(stderr, "no Xvfb for %s\n", size.c_str());
    } else {
      zibbench::Run({"display", "-window", "root", ppm});
      const std::string scrot = work + "/scrot.png", import = work + "/import.png";
      if (zibbench::Have("scrot")) {
        rows.push_back(Time("scrot: grab + save, a whole process", runs,
                            [&] { return zibbench::Run({"scrot", "-o", scrot}) == 0; }, scrot));
        rows.back().same = SameAs(scrot, rgb, work);
      }
      rows.push_back(Time("ImageMagick import: grab + save, a whole process", runs,
                          [&] { return zibbench::Run({"import", "-window", "root", import}) == 0; }, import));
      rows.back().same = SameAs(import, rgb, work);
    }
  }
  const std::string convert = work + "/convert.png";
  rows.push_back(Time("ImageMagick convert: raw picture to PNG, a process", runs,
                      [&] { return zibbench::Run({"convert", ppm, convert}) == 0; }, convert));
  rows.back().same = SameAs(convert, rgb, work);

  std::printf("\n%s, %s, %d runs each\n\n", size.c_str(),
              desktop ? "panels and text (ImageMagick -draw, -annotate)" : "plasma:fractal, seed 7", runs);
  std::printf("| %-52s | median ms | best ms | MB | same pixels |\n", "");
  std::printf("|---|---:|---:|---:|---|\n");
  for (const Row& r : rows) Print(r);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string work = argc > 2 ? argv[2] : zibtest::MakeTempDir("zib-png-bench");
  if (work.empty()) return 1;
  std::filesystem::create_directories(work);
  std::printf("%s (start)\n", zibbench::Load().c_str());
  bool ok = OneSize(1920, 1080, false, runs, work) && OneSize(3840, 2160, false, runs, work) &&
            OneSize(1920, 1080, true, runs, work);
  std::printf("\n%s (end)\n", zibbench::Load().c_str());
  return ok ? 0 : 1;
}
