/*
 * Writes a GIF into a byte vector, one frame behind its input. AddFrame first flushes the frame
 * held from the previous call, whose delay is known once the next timestamp has come, then reduces
 * the new pixels to at most 256 colours and holds them. The reduction samples colours, splits them
 * by median cut and maps pixels through a cache of coarse colour cells; Flush writes the palette
 * and the LZW-packed indices. Begin must succeed before frames are taken, and End writes the last
 * held frame and the closing byte. If memory runs out in AddFrame or End, the output is cut back
 * and the encoder closes.
 */
#include "gif.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace zibgif {
namespace {

// Pixels are read as 32-bit words 0xAARRGGBB.
static_assert(std::endian::native == std::endian::little);

constexpr int64_t kUnitsPerCs = 100000;  // 100-ns units in one hundredth of a second
constexpr int64_t kSampleTarget = 40000;

// A median-cut box: a run of the sorted colour array and its channel bounds.
struct Box {
  // The run is half-open. The bounds start inverted, so the first colour seen sets both.
  uint32_t begin = 0, end = 0;
  uint8_t lo[3] = {255, 255, 255};  // R, G, B
  uint8_t hi[3] = {0, 0, 0};
  int Range() const { return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}); }
};

inline uint8_t Chan(uint32_t rgb, int c) { return static_cast<uint8_t>(rgb >> (16 - 8 * c)); }

void Bound(Box& b, const uint32_t* colors) {
  for (int c = 0; c < 3; ++c) {
    b.lo[c] = 255;
    b.hi[c] = 0;
  }
  for (uint32_t i = b.begin; i < b.end; ++i) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = Chan(colors[i], c);
      b.lo[c] = std::min(b.lo[c], v);
      b.hi[c] = std::max(b.hi[c], v);
    }
  }
}

// Stable counting sort of one box by the 8-bit value of channel c.
void SortByChannel(uint32_t* first, uint32_t n, int c, std::vector<uint32_t>& tmp) {
  // Counts go one slot up so that the running sum leaves the start of value v in pos[v]: for 5, 3,
  // 5 the starts are pos[3] = 0 and pos[5] = 1. Equal values keep their order because the copy
  // runs forwards.
  std::array<uint32_t, 257> pos{};
  for (uint32_t i = 0; i < n; ++i) ++pos[Chan(first[i], c) + 1];
  for (int v = 0; v < 256; ++v) pos[v + 1] += pos[v];
  tmp.resize(n);
  for (uint32_t i = 0; i < n; ++i) tmp[pos[Chan(first[i], c)]++] = first[i];
  std::memcpy(first, tmp.data(), n * sizeof(uint32_t));
}

// Median cut over distinct colours; returns the palette as R, G, B triples.
int MedianCut(std::vector<uint32_t>& colors, std::vector<uint8_t>& palette) {
  // Needs at least one colour, since each box's sum is divided by its length, and expects no
  // duplicates: then a box with two or more colours has a range above 0 and can be split.
  std::vector<Box> boxes;
  boxes.reserve(256);
  Box all;
  all.end = static_cast<uint32_t>(colors.size());
  Bound(all, colors.data());
  boxes.push_back(all);
  std::vector<uint32_t> tmp;
  while (boxes.size() < 256) {
    int best = -1, bestRange = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      // The strict comparison leaves ties to the earlier box.
      if (b.end - b.begin > 1 && b.Range() > bestRange) {
        best = static_cast<int>(i);
        bestRange = b.Range();
      }
    }
    if (best < 0) break;
    Box& b = boxes[best];
    const int rr = b.hi[0] - b.lo[0], gr = b.hi[1] - b.lo[1], br = b.hi[2] - b.lo[2];
    // Ties go to red, then green; blue is taken only when its range is the largest outright.
    const int c = (rr >= gr && rr >= br) ? 0 : (br > gr ? 2 : 1);
    const uint32_t n = b.end - b.begin;
    SortByChannel(colors.data() + b.begin, n, c, tmp);
    Box rest;
    // n is at least 2 here, so neither half is empty; 5 colours split into 2 and 3.
    rest.begin = b.begin + n / 2;
    rest.end = b.end;
    b.end = rest.begin;
    // Both halves need fresh bounds, as the next round compares their ranges.
    Bound(b, colors.data());
    Bound(rest, colors.data());
    boxes.push_back(rest);  // invalidates b
  }
  palette.resize(boxes.size() * 3);
  for (size_t i = 0; i < boxes.size(); ++i) {
    // A mean over distinct colours, rounded down; how often a colour was sampled carries no
    // weight.
    uint64_t sum[3] = {0, 0, 0};
    for (uint32_t j = boxes[i].begin; j < boxes[i].end; ++j) {
      for (int c = 0; c < 3; ++c) sum[c] += Chan(colors[j], c);
    }
    const uint64_t n = boxes[i].end - boxes[i].begin;
    for (int c = 0; c < 3; ++c) palette[i * 3 + c] = static_cast<uint8_t>(sum[c] / n);
  }
  return static_cast<int>(boxes.size());
}

// Palette entry nearest to (r, g, b) by squared distance, lowest index on ties.
// Entries are searched in fixed chunks of 16 so the distance loop vectorises;
// the padding lies far outside the colour cube and is never chosen.
struct Nearest {
  static constexpr int kChunk = 16;
  int chunks = 0;
  alignas(64) int32_t r[256], g[256], b[256];
  explicit Nearest(const Indexed& q) : chunks((q.count + kChunk - 1) / kChunk) {
    for (int i = 0; i < 256; ++i) {
      const bool real = i < q.count;
      // At 4096 the distance is at least 3 * 3841 * 3841 = 44259843, against at most 195075 inside
      // the cube, and the sum still fits in 32 bits.
      r[i] = real ? q.palette[i * 3] : 4096;
      g[i] = real ? q.palette[i * 3 + 1] : 4096;
      b[i] = real ? q.palette[i * 3 + 2] : 4096;
    }
  }
  // Kept out of line: it runs once per 5-5-5 cell, the pixel loops run per pixel.
  [[gnu::noinline]] uint8_t operator()(int32_t R, int32_t G, int32_t B) const {
    int32_t best = INT32_MAX;
    int bestIndex = 0;
    for (int c = 0; c < chunks; ++c) {
      const int32_t* cr = r + c * kChunk;
      const int32_t* cg = g + c * kChunk;
      const int32_t* cb = b + c * kChunk;
      int32_t d[kChunk];
      for (int j = 0; j < kChunk; ++j) {
        const int32_t dr = R - cr[j], dg = G - cg[j], db = B - cb[j];
        d[j] = dr * dr + dg * dg + db * db;
      }
      int32_t m = d[0];
      for (int j = 1; j < kChunk; ++j) m = std::min(m, d[j]);
      // Strict, so an earlier chunk keeps a tie; the scan below then finds the first match within
      // the chunk.
      if (m < best) {
        best = m;
        int j = 0;
        while (d[j] != m) ++j;
        bestIndex = c * kChunk + j;
      }
    }
    return static_cast<uint8_t>(bestIndex);
  }
};

inline uint32_t CellOf(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); }

void MapPixels(const uint8_t* px, int32_t w, int32_t h, Indexed& q, bool dither) {
  const Nearest nearest(q);
  // One entry per 5-5-5 cell, -1 while unknown, which is why the type is wider than the 8-bit
  // index. The first pixel to reach a cell picks the palette entry for all later ones in it, so a
  // near colour can get an index that is not quite its own nearest.
  std::array<int16_t, 32768> cache;
  cache.fill(-1);
  q.indices.resize(static_cast<size_t>(w) * h);
  uint8_t* outIdx = q.indices.data();
  // Dither offsets (-16..14) and, for a channel value plus offset plus 16, the
  // clamped value's top five bits.
  int32_t ditherOff[16];
  for (int i = 0; i < 16; ++i) ditherOff[i] = kBayer[i] * 2 - 16;
  // The largest index used is 255 + 30 = 285, inside the 288 entries.
  uint8_t shifted[256 + 32];
  for (int v = 0; v < 256 + 32; ++v) shifted[v] = static_cast<uint8_t>(std::clamp(v - 16, 0, 255) >> 3);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = px + static_cast<size_t>(y) * w * 4;
    uint8_t* o = outIdx + static_cast<size_t>(y) * w;
    if (!dither) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v;  // little-endian B, G, R, A: 0xAARRGGBB
        std::memcpy(&v, row + x * 4, 4);
        // Keeps the top five bits of each channel and drops alpha: 0xFF804020 gives 16 << 10 | 8
        // << 5 | 4 = 16644.
        const uint32_t key = ((v >> 9) & 0x7C00u) | ((v >> 6) & 0x3E0u) | ((v >> 3) & 0x1Fu);
        int16_t e = cache[key];
        if (e < 0) [[unlikely]] e = cache[key] = nearest((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        o[x] = static_cast<uint8_t>(e);
      }
    } else {
      const int32_t* off = &ditherOff[4 * (y & 3)];
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = row + x * 4;
        const int32_t d = off[x & 3] + 16;  // 0..30, an index into `shifted`
        // The key is built from the dithered value, and the lookup below applies the same offset
        // and clamp, so cache entries can be shared between pattern positions.
        const uint32_t key = uint32_t(shifted[p[2] + d]) << 10 | uint32_t(shifted[p[1] + d]) << 5 | shifted[p[0] + d];
        if (cache[key] < 0) {
          const auto clampAdd = [d](uint8_t v) { return std::clamp(v + d - 16, 0, 255); };
          cache[key] = nearest(clampAdd(p[2]), clampAdd(p[1]), clampAdd(p[0]));
        }
        o[x] = static_cast<uint8_t>(cache[key]);
      }
    }
  }
}

// Bits go in least significant first; whole bytes leave from the bottom.
struct BitWriter {
  std::vector<uint8_t>& bytes;
  uint64_t acc = 0;
  int nbits = 0;
  // code must fit in width bits, or it would spill into the next one. Fewer than 8 bits stay
  // behind after each call, so 64 bits are ample for codes of up to 12.
  void Put(uint32_t code, int width) {
    acc |= uint64_t(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  }
  void Finish() {
    // The last partial byte goes out with zeros in its upper bits.
    if (nbits > 0) bytes.push_back(static_cast<uint8_t>(acc));
    acc = 0;
    nbits = 0;
  }
};

}  // namespace

LzwTable::LzwTable() = default;

void LzwTable::Reset() {
  slots_.assign(kSlots, 0u);
  run_.assign(4096, 0);
  // On a reused table resize clears nothing, so entries from 256 up keep their old values until
  // written again.
  last_.resize(4096);
  for (int i = 0; i < 256; ++i) last_[i] = static_cast<uint8_t>(i);  // a root's string is itself
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

int32_t DelayCs(int64_t ts, int64_t lastTs, int64_t& carry) {
  // carry brings in time not yet shown: where no limit applies, gaps of 1040000 units give 10, 10
  // and then 11 hundredths. When the minimum lengthens a frame, carry goes negative and shortens
  // later ones.
  int64_t e = ts - lastTs + carry;
  if (e < 0) e = 0;
  // Beyond the 16-bit field the rest is carried on rather than wrapped.
  const int64_t delay = std::clamp<int64_t>(e / kUnitsPerCs, kMinDelayCs, kMaxDelayCs);
  carry = e - delay * kUnitsPerCs;
  return static_cast<int32_t>(delay);
}

void Quantize(const uint8_t* bgra, int32_t w, int32_t h, Indexed& out, bool dither) {
  // Cleared first, so rejected input leaves count 0 and empty buffers.
  out.w = out.h = out.count = 0;
  out.palette.clear();
  out.indices.clear();
  if (!bgra || w <= 0 || h <= 0) return;
  const int64_t n = int64_t(w) * h;
  // 1920 x 1080 is 2073600 pixels, so every 51st is read, 40659 in all; below 80000 pixels each
  // one is. A colour the samples miss is still mapped to a palette entry.
  const int64_t step = std::max<int64_t>(1, n / kSampleTarget);
  std::vector<uint32_t> colors;
  colors.reserve(static_cast<size_t>((n + step - 1) / step));
  for (int64_t i = 0; i < n; i += step) {
    const uint8_t* p = bgra + i * 4;
    colors.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  out.count = MedianCut(colors, out.palette);
  out.w = w;
  out.h = h;
  // Runs last, since it searches the count and palette set above.
  MapPixels(bgra, w, h, out, dither);
}

void LzwEncode(const std::vector<uint8_t>& indices, int m, std::vector<uint8_t>& out) {
  // This table lives for one call; the encoder passes its own lzw_ so that the storage is reused
  // between frames.
  LzwTable table;
  LzwEncode(indices.data(), indices.size(), m, out, table);
}

void LzwEncode(const uint8_t* indices, size_t n, int m, std::vector<uint8_t>& out, LzwTable& table) {
  // Indices must be below 1 << m, as the next two codes are the clear and end marks. With m = 2
  // and the single index 1, the 3-bit codes 4, 1, 5 pack into 0x4C 0x01, which go out as 2, 0x4C,
  // 0x01, 0.
  const uint32_t clear = 1u << m, endCode = clear + 1, firstFree = clear + 2;
  table.Reset();
  table.bytes.clear();
  table.bytes.reserve(n / 2 + 64);
  BitWriter bits{table.bytes};
  int width = m + 1;
  uint32_t next = firstFree;
  bits.Put(clear, width);
  if (n > 0) {
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < n; ++i) {
      const uint32_t k = indices[i];
      uint32_t slot = 0;
      // 0 can stand for not found, as stored codes start at firstFree. On a miss, slot is handed
      // on to Store.
      const uint32_t code = table.Find(prefix, k, slot);
      if (code) {
        prefix = code;
        continue;
      }
      bits.Put(prefix, width);
      if (next > 4095) {
        // The 12-bit code space is used up: the clear code still goes out at the old width, and
        // then both table and width start over.
        bits.Put(clear, width);
        table.Reset();
        width = m + 1;
        next = firstFree;
      } else {
        table.Store(slot, prefix, k, next);
        // The code just stored may be the next one written, so the width grows as soon as that
        // code needs one more bit: with m = 2, storing code 8 moves from 3 to 4 bits.
        if (width < 12 && next >= (1u << width)) ++width;
        ++next;
      }
      // The index that broke the match begins the next string.
      prefix = k;
    }
    bits.Put(prefix, width);
  }
  bits.Put(endCode, width);
  bits.Finish();
  const uint8_t* b = table.bytes.data();
  size_t left = table.bytes.size();
  out.reserve(out.size() + left + left / 255 + 2);
  while (left > 0) {
    // A block's length is one byte: 600 bytes leave as 255, 255 and 90, and the 0 after the loop
    // ends the list.
    const size_t len = std::min<size_t>(left, 255);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), b, b + len);
    b += len;
    left -= len;
  }
  out.push_back(0);
}

// Drops whatever state an earlier run left and appends the header to out. On a bad size the
// encoder stays closed, so AddFrame and End refuse, and err is written only in that case.
bool Encoder::Begin(std::vector<uint8_t>& out, int32_t width, int32_t height, bool loop, std::string& err) {
  open_ = false;
  pending = false;
  frame = Indexed{};
  carry = 0;
  lastTs = 0;
  lastDelayCs = 10;
  frameCount = 0;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    w = h = 0;
    err = "GIF frame size " + std::to_string(width) + "x" + std::to_string(height) +
          " is outside 1..65535";
    return false;
  }
  w = width;
  h = height;
  static const char kHeader[] = "GIF89a";
  out.insert(out.end(), kHeader, kHeader + 6);
  Put16(out, static_cast<uint32_t>(w));
  Put16(out, static_cast<uint32_t>(h));
  out.push_back(0x70);  // no global table, 8-bit colour resolution
  out.push_back(0);     // background index
  out.push_back(0);     // aspect
  if (loop) {
    static const uint8_t kLoop[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                      'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
    out.insert(out.end(), kLoop, kLoop + sizeof kLoop);
  }
  open_ = true;
  return true;
}

bool Encoder::Begin(std::vector<uint8_t>& out, int32_t width, int32_t height, bool loop) {
  std::string err;
  return Begin(out, width, height, loop, err);
}

bool Encoder::AddFrame(std::vector<uint8_t>& out, const uint8_t* bgra, int32_t fw, int32_t fh, int64_t ts) {
  if (!open_ || !bgra || fw != w || fh != h) return false;
  const size_t mark = out.size();
  try {
    // Has to come before Quantize, which overwrites the held frame.
    if (pending) Flush(out, DelayCs(ts, lastTs, carry));
    Quantize(bgra, w, h, frame, dither);
  } catch (const std::bad_alloc&) {
    // Leave no half-written frame; End then reports the file as incomplete.
    out.resize(mark);
    open_ = false;
    pending = false;
    return false;
  }
  lastTs = ts;
  pending = true;
  return true;
}

void Encoder::Flush(std::vector<uint8_t>& out, int32_t delayCs) {
  if (!pending) return;
  delayCs = std::clamp(delayCs, 0, kMaxDelayCs);
  // Finds the smallest b, at least 1, with 1 << b no less than count: 5 colours give b = 3, a
  // table of 8, and three zero entries of padding below.
  int b = 1;
  while ((1 << b) < frame.count) ++b;
  const uint8_t gce[4] = {0x21, 0xF9, 0x04, 0x00};
  out.insert(out.end(), gce, gce + 4);
  Put16(out, static_cast<uint32_t>(delayCs));
  out.push_back(0);  // transparent index, unused
  out.push_back(0);
  out.push_back(0x2C);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(w));
  Put16(out, static_cast<uint32_t>(h));
  out.push_back(static_cast<uint8_t>(0x80 | (b - 1)));
  out.insert(out.end(), frame.palette.begin(), frame.palette.end());
  out.insert(out.end(), size_t(3) * ((size_t(1) << b) - frame.count), uint8_t{0});
  // The LZW code size starts at 2 even when the table has two colours.
  const int m = std::max(b, 2);
  out.push_back(static_cast<uint8_t>(m));
  LzwEncode(frame.indices.data(), frame.indices.size(), m, out, lzw_);
  lastDelayCs = delayCs;
  ++frameCount;
  pending = false;
}

bool Encoder::End(std::vector<uint8_t>& out, int32_t loneDelayCs) {
  if (!open_) return false;
  // Closed before writing, so a second call returns false.
  open_ = false;
  const size_t mark = out.size();
  try {
    // The last frame has no successor to time it, so it repeats the delay written before; a lone
    // frame takes loneDelayCs, raised to the minimum if needed.
    if (pending) Flush(out, frameCount > 0 ? lastDelayCs : std::max(loneDelayCs, kMinDelayCs));
    out.push_back(0x3B);
  } catch (const std::bad_alloc&) {
    out.resize(mark);
    pending = false;
    return false;
  }
  return true;
}

}  // namespace zibgif
