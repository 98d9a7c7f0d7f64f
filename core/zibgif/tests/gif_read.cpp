/*
 * Takes GIF files apart by hand and also has ffmpeg, ImageMagick and Qt decode them, giving packed
 * RGB frames that can be compared byte for byte. Walk splits a file into frame headers, palettes
 * and joined LZW data, and LzwDecode turns such data into palette indices. The two external
 * programs are started through Run and write raw RGB beside the input; ReadFile loads that output
 * and SplitFrames cuts it up.
 */
#include "gif_read.h"

#include <QImage>
#include <QImageReader>

#include <support/temp_dir.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace giftest {
namespace {

// A 64 x 48 frame takes 9,216 bytes, so 27,648 bytes make three frames. A length that is no whole
// multiple gives no frames at all, so a cut last frame is not silently dropped. The zero test also
// guards the modulo.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& raw, int w, int h) {
  const size_t one = size_t(w) * h * 3;
  std::vector<std::vector<uint8_t>> frames;
  if (one == 0 || raw.size() % one != 0) return frames;
  for (size_t at = 0; at < raw.size(); at += one) frames.emplace_back(raw.begin() + at, raw.begin() + at + one);
  return frames;
}

}  // namespace

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  // The stream was opened at its end, so the position is the file size; it must go back to 0
  // before reading.
  std::vector<uint8_t> b(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in `args`, which outlive the call. execv needs the closing
  // null to find the end of the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited from
    // the parent, which would otherwise run or be flushed twice; 127 makes the parent return
    // false.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FileInfo Walk(const std::vector<uint8_t>& g) {
  FileInfo info;
  size_t p = 0;
  // Checks that n bytes remain from `p` without moving it. u16 does no check of its own, so a
  // need() covering its bytes has to come first.
  auto need = [&](size_t n) { return p + n <= g.size(); };
  auto u16 = [&](size_t at) { return g[at] | g[at + 1] << 8; };
  // 13 bytes are the 6-byte signature and the 7-byte screen descriptor.
  if (!need(13) || std::string(g.begin(), g.begin() + 6) != "GIF89a") {
    info.why = "no GIF89a header";
    return info;
  }
  info.w = u16(6);
  info.h = u16(8);
  if (g[10] & 0x80) {
    info.why = "unexpected global table";
    return info;
  }
  p = 13;
  // The delay stands in an extension before its image, so it is kept until the next image takes
  // it; -1 means that none was given. A `break` in this loop ends as "no trailer".
  int pendingDelay = -1;
  while (need(1)) {
    const uint8_t tag = g[p++];
    if (tag == 0x3B) {
      info.ok = p == g.size();
      if (!info.ok) info.why = "bytes after the trailer";
      return info;
    }
    if (tag == 0x21) {
      if (!need(1)) break;
      const uint8_t label = g[p++];
      if (label == 0xF9) {
        // Six bytes: the block size 4, four bytes of payload and the terminator. The delay follows
        // the size and the flags, hence p + 2.
        if (!need(6) || g[p] != 4) break;
        pendingDelay = u16(p + 2);
      }
      if (label == 0xFF && need(12) && std::string(g.begin() + p + 1, g.begin() + p + 12) == "NETSCAPE2.0") info.loop = true;
      while (need(1) && g[p] != 0) p += 1 + g[p];
      ++p;
      continue;
    }
    // The tag is already consumed: the 10 bytes are the 9-byte descriptor and at least one byte
    // after it.
    if (tag != 0x2C || !need(10)) break;
    FrameInfo f;
    f.delayCs = pendingDelay;
    pendingDelay = -1;
    f.packed = g[p + 8];
    p += 9;
    if (f.packed & 0x80) {
      // The low three bits v stand for 2^(v + 1) entries of 3 bytes: v = 7 gives 3 << 8 = 768
      // bytes.
      const size_t n = size_t(3) << ((f.packed & 7) + 1);
      if (!need(n)) break;
      f.palette.assign(g.begin() + p, g.begin() + p + n);
      p += n;
    }
    if (!need(1)) break;
    f.minCodeSize = g[p++];
    while (need(1) && g[p] != 0) {
      const size_t len = g[p];
      if (!need(1 + len)) {
        info.why = "cut sub-block";
        return info;
      }
      f.lzw.insert(f.lzw.end(), g.begin() + p + 1, g.begin() + p + 1 + len);
      p += 1 + len;
    }
    ++p;
    info.frames.push_back(std::move(f));
  }
  info.why = "no trailer";
  return info;
}

std::vector<uint8_t> LzwDecode(const std::vector<uint8_t>& data, int m, int* clears) {
  const int clear = 1 << m, end = clear + 1;
  std::vector<std::vector<uint8_t>> dict;
  auto reset = [&] {
    // The two extra slots stand for the clear and end codes, so that a code is its index in
    // `dict`. With m = 2 these are 4 and 5, and the first grown entry is 6.
    dict.assign(clear + 2, {});
    for (int i = 0; i < clear; ++i) dict[i] = {static_cast<uint8_t>(i)};
  };
  reset();
  if (clears) *clears = 0;
  std::vector<uint8_t> out;
  size_t bit = 0;
  int width = m + 1;
  int prev = -1;
  while (bit + width <= data.size() * 8) {
    int code = 0;
    // Codes are packed from the lowest bit up and may straddle bytes, so they are gathered bit by
    // bit.
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == clear) {
      if (clears) ++*clears;
      reset();
      width = m + 1;
      prev = -1;
      continue;
    }
    if (code == end) return out;
    std::vector<uint8_t> entry;
    if (code < static_cast<int>(dict.size())) {
      entry = dict[code];
    } else if (code == static_cast<int>(dict.size()) && prev >= 0) {
      // The code names the entry that this very step will add: the previous string plus its own
      // first index. With m = 2, the indices 1, 1, 1 arrive as code 1 and then 6, which is not
      // stored yet and must mean 1, 1.
      entry = dict[prev];
      entry.push_back(dict[prev][0]);
    } else {
      return {};  // invalid stream
    }
    out.insert(out.end(), entry.begin(), entry.end());
    if (prev >= 0 && dict.size() < 4096) {
      auto grown = dict[prev];
      grown.push_back(entry[0]);
      dict.push_back(std::move(grown));
      // With m = 2, codes start 3 bits wide; once `dict` holds 8 entries the next code could be 8,
      // so 4 bits are read. At 4,096 entries growth stops and the width stays 12 until a clear
      // code.
      if (dict.size() == (1u << width) && width < 12) ++width;
    }
    prev = code;
  }
  return {};  // no end code
}

std::vector<std::vector<uint8_t>> DecodeFfmpeg(const std::string& path, int w, int h) {
  const std::string raw = path + ".ffmpeg.rgb";
  // Passthrough keeps one output frame per GIF frame, where a constant rate could repeat or drop
  // some.
  if (!Run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-fps_mode", "passthrough", "-f",
            "rawvideo", "-pix_fmt", "rgb24", raw}))
    return {};
  auto frames = SplitFrames(ReadFile(raw), w, h);
  std::remove(raw.c_str());
  return frames;
}

std::vector<std::vector<uint8_t>> DecodeImageMagick(const std::string& path, int w, int h) {
  const std::string raw = path + ".im.rgb";
  // Coalescing draws each frame onto the full canvas, so that all have the same size for
  // SplitFrames.
  if (!Run({"/usr/bin/convert", path, "-coalesce", "-depth", "8", "rgb:" + raw})) return {};
  auto frames = SplitFrames(ReadFile(raw), w, h);
  std::remove(raw.c_str());
  return frames;
}

std::vector<std::vector<uint8_t>> DecodeQt(const std::string& path, std::vector<int>* delaysMs) {
  QImageReader reader(QString::fromStdString(path), "gif");
  std::vector<std::vector<uint8_t>> frames;
  while (reader.canRead()) {
    QImage img = reader.read();
    if (img.isNull()) break;
    if (delaysMs) delaysMs->push_back(reader.nextImageDelay());
    img = img.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(img.width()) * img.height() * 3);
    for (int y = 0; y < img.height(); ++y) {
      // Qt pads rows to a multiple of 4 bytes: 5 pixels fill 15 of 16. Copying row by row leaves
      // the padding out.
      const uchar* row = img.constScanLine(y);
      rgb.insert(rgb.end(), row, row + img.width() * 3);
    }
    frames.push_back(std::move(rgb));
  }
  return frames;
}

std::string TempPath(const std::string& name) {
  // Runs once, on the first call, so that all names share one directory.
  static const std::string dir = [] {
    const std::string made = zibtest::MakeTempDir("zibgif");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return dir + "/" + name;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Tested after close, because buffered bytes may fail to reach the disk only then; a failed open
  // gives false too.
  return static_cast<bool>(f);
}

}  // namespace giftest
