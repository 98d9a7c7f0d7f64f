// The fast LZW table and the quantiser against plain, direct implementations of the same
// rules: the output must be the same bytes, not merely decode to the same picture.
#include <zibgif/gif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// GIF LZW with a direct (prefix code x next index) table, emptied at every clear code.
Bytes RefLzw(const Bytes& in, int m) {
  // With m = 2 the clear code is 4, the end code 5 and the first string code 6. Stored codes are
  // thus never 0, which lets 0 mean "absent" in the table.
  const uint32_t clear = 1u << m, endCode = clear + 1, firstFree = clear + 2;
  std::vector<uint16_t> table(4096 * 256, 0);
  Bytes packed;
  uint64_t acc = 0;
  int nbits = 0;
  // Packs codes from the lowest bit up: 4 and then 0, 6, 0, 5 at 3 bits each make 0x5184, written
  // as 84 51.
  auto put = [&](uint32_t code, int width) {
    acc |= uint64_t(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      packed.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  int width = m + 1;
  uint32_t next = firstFree;
  put(clear, width);
  if (!in.empty()) {
    uint32_t prefix = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
      const uint32_t k = in[i];
      // As long as the string is known, nothing is written; the prefix just grows by one index.
      if (table[prefix * 256 + k] != 0) {
        prefix = table[prefix * 256 + k];
        continue;
      }
      put(prefix, width);
      // Code 4095 is taken, so no string can be added. The clear code still goes out at the old
      // width; only then does the width drop back to m + 1.
      if (next > 4095) {
        put(clear, width);
        std::fill(table.begin(), table.end(), 0);
        width = m + 1;
        next = firstFree;
      } else {
        table[prefix * 256 + k] = static_cast<uint16_t>(next);
        // Tested before `next` moves on, so the width grows when the code just stored no longer
        // fits: storing 8 ends the 3-bit codes, storing 7 does not.
        if (width < 12 && next >= (1u << width)) ++width;
        ++next;
      }
      // The index that broke the string was not written yet, so it starts the next one.
      prefix = k;
    }
    put(prefix, width);
  }
  put(endCode, width);
  // The last byte is filled up with zero bits.
  if (nbits > 0) packed.push_back(static_cast<uint8_t>(acc));
  Bytes out;
  // A sub-block's length is one byte, hence the cut at 255: 600 bytes become blocks of 255, 255
  // and 90.
  for (size_t p = 0; p < packed.size(); p += 255) {
    const size_t len = std::min<size_t>(255, packed.size() - p);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), packed.begin() + p, packed.begin() + p + len);
  }
  out.push_back(0);
  return out;
}

// The indices must stay below 2^m, because higher values would collide with the clear and end
// codes.
struct LzwCase {
  std::string what;
  Bytes indices;
  int m;
};

// The fixed seed makes each call return the same list, so a failure can be repeated.
std::vector<LzwCase> LzwCases() {
  std::mt19937 rng(11);
  std::vector<LzwCase> cases = {
      {"empty", {}, 2}, {"one index", {1}, 2}, {"two indices", {3, 3}, 2}, {"5000 zeros", Bytes(5000, 0), 2}};
  Bytes random(300000);
  for (auto& v : random) v = static_cast<uint8_t>(rng());
  cases.push_back({"random bytes", random, 8});
  // Covers each minimum code size from 2 to 8; the mask keeps the indices in range, for example
  // 0..7 for m = 3.
  for (int m = 2; m <= 8; ++m) {
    Bytes r(60000 + 977 * m);
    for (auto& v : r) v = static_cast<uint8_t>(rng() & ((1u << m) - 1));
    cases.push_back({"random below 2^" + std::to_string(m), r, m});
  }
  // Screen-like: runs of a few colours with the odd stray pixel, repeating rows.
  Bytes screen;
  Bytes row;
  while (row.size() < 1920) {
    const uint8_t v = static_cast<uint8_t>(rng() % 5);
    row.insert(row.end(), 1 + rng() % 300, v);
  }
  // The last run may overshoot, so the row is cut back to its width.
  row.resize(1920);
  for (int y = 0; y < 400; ++y) {
    Bytes r = row;
    // Strays are 5..204 while the row itself uses 0..4, so they break up strings that the repeated
    // rows have built.
    if (y % 7 == 0) r[rng() % r.size()] = static_cast<uint8_t>(5 + rng() % 200);
    screen.insert(screen.end(), r.begin(), r.end());
  }
  cases.push_back({"screen-like", screen, 8});
  // Runs of growing length of alternating values: the run shortcut and the table both work.
  Bytes runs;
  for (int len = 1; runs.size() < 200000; ++len) runs.insert(runs.end(), len % 97 + 1, static_cast<uint8_t>(len % 3));
  cases.push_back({"runs", runs, 2});
  // Every index after every other: fills the table through (prefix, k) pairs only.
  Bytes pairs;
  for (int rep = 0; rep < 3; ++rep)
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) pairs.insert(pairs.end(), {uint8_t(a), uint8_t(b)});
  // Three rounds of 65,536 pairs make 393,216 indices, far more than one table can hold codes for.
  cases.push_back({"all pairs", pairs, 8});
  return cases;
}

TEST(GifReference, LzwIsByteIdenticalToTheDirectTable) {
  for (const LzwCase& c : LzwCases()) {
    Bytes got;
    zibgif::LzwEncode(c.indices, c.m, got);
    EXPECT_EQ(got, RefLzw(c.indices, c.m)) << c.what;
  }
}

TEST(GifReference, LzwTableReusedAcrossFramesForgetsTheLastOne) {
  // The encoder keeps one table for all frames; nothing of a frame may leak into the next.
  const std::vector<LzwCase> cases = LzwCases();
  zibgif::LzwTable table;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cases.size(); ++i) {
      // The second pass runs backwards, so each case also follows the neighbour it came before,
      // with a different `m` in many pairs. The case at the turn meets its own leftovers.
      const LzwCase& c = pass == 0 ? cases[i] : cases[cases.size() - 1 - i];
      Bytes got;
      zibgif::LzwEncode(c.indices.data(), c.indices.size(), c.m, got, table);
      EXPECT_EQ(got, RefLzw(c.indices, c.m)) << c.what << " in pass " << pass;
    }
  }
}

// The quantiser as written in its rules: sampled distinct colours, median cut with a stable
// sort on the split channel, truncated means, then the 5-5-5 cell cache over a plain search.
zibgif::Indexed RefQuantize(const Bytes& bgra, int w, int h, bool dither) {
  zibgif::Indexed q;
  const int64_t n = int64_t(w) * h;
  // About 40,000 samples at most sizes of interest: 641 x 481 is 308,321 pixels and gives a step
  // of 7; below 80,000 pixels the step is 1. At least one pixel is needed, since the means divide
  // by the box size.
  const int64_t step = std::max<int64_t>(1, n / 40000);
  std::vector<uint32_t> colors;
  for (int64_t i = 0; i < n; i += step) {
    const uint8_t* p = &bgra[size_t(i) * 4];
    colors.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  std::sort(colors.begin(), colors.end());
  // After this a colour counts once however often it occurs, so frequent colours do not pull the
  // means.
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  auto chan = [](uint32_t c, int k) { return int((c >> (16 - 8 * k)) & 0xFF); };
  std::vector<std::vector<uint32_t>> boxes{colors};
  auto range = [&](const std::vector<uint32_t>& b, int k) {
    int lo = 255, hi = 0;
    for (uint32_t c : b) {
      lo = std::min(lo, chan(c, k));
      hi = std::max(hi, chan(c, k));
    }
    return hi - lo;
  };
  while (boxes.size() < 256) {
    int best = -1, bestRange = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].size() < 2) continue;
      const int r = std::max({range(boxes[i], 0), range(boxes[i], 1), range(boxes[i], 2)});
      // The strict comparison lets the earliest box win a tie. The order of boxes is the order of
      // the palette, so another choice would change the bytes.
      if (r > bestRange) {
        best = int(i);
        bestRange = r;
      }
    }
    if (best < 0) break;
    std::vector<uint32_t>& b = boxes[best];
    const int rr = range(b, 0), gr = range(b, 1), br = range(b, 2);
    // On equal ranges red goes before green and green before blue: 10, 10, 10 splits on red and 5,
    // 10, 10 on green.
    const int k = rr >= gr && rr >= br ? 0 : (br > gr ? 2 : 1);
    // Stability matters: colours with equal channel values keep the order of earlier sorts, and
    // that decides which half they fall into.
    std::stable_sort(b.begin(), b.end(), [&](uint32_t x, uint32_t y) { return chan(x, k) < chan(y, k); });
    // Five colours split into 2 that stay and 3 that move to a new last box. The copy is taken
    // before push_back, which may move the boxes and leave `b` dangling.
    std::vector<uint32_t> rest(b.begin() + b.size() / 2, b.end());
    b.resize(b.size() / 2);
    boxes.push_back(std::move(rest));
  }
  q.count = int(boxes.size());
  for (const auto& b : boxes) {
    for (int k = 0; k < 3; ++k) {
      uint64_t s = 0;
      for (uint32_t c : b) s += chan(c, k);
      // The mean is cut, not rounded: 10 and 11 give 10.
      q.palette.push_back(static_cast<uint8_t>(s / b.size()));
    }
  }
  std::vector<int> cache(32768, -1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      int R = p[2], G = p[1], B = p[0];
      if (dither) {
        // The matrix values 0..15 become even offsets from -16 to 14, the same for all three
        // channels.
        const int d = zibgif::kBayer[(x % 4) + 4 * (y % 4)] * 2 - 16;
        R = std::clamp(R + d, 0, 255);
        G = std::clamp(G + d, 0, 255);
        B = std::clamp(B + d, 0, 255);
      }
      // The key comes from the dithered colour. 96 and 100 both give 12 after the shift, so those
      // two greys share cell 12684.
      const int key = (R >> 3) * 1024 + (G >> 3) * 32 + (B >> 3);
      // The first pixel to reach a cell searches with its exact colour; later ones take its answer
      // even if another entry is nearer. On equal distance the lower index stays.
      if (cache[key] < 0) {
        int bestD = INT32_MAX;
        for (int i = 0; i < q.count; ++i) {
          const int dr = R - q.palette[i * 3], dg = G - q.palette[i * 3 + 1], db = B - q.palette[i * 3 + 2];
          const int dist = dr * dr + dg * dg + db * db;
          if (dist < bestD) {
            bestD = dist;
            cache[key] = i;
          }
        }
      }
      q.indices.push_back(static_cast<uint8_t>(cache[key]));
    }
  }
  q.w = w;
  q.h = h;
  return q;
}

TEST(GifReference, QuantizeMatchesThePlainRules) {
  std::mt19937 rng(5);
  struct Case {
    std::string what;
    int w, h;
    Bytes px;
  };
  std::vector<Case> cases;
  // Builds one picture from a function giving 0xRRGGBB per pixel and stores it in B, G, R order.
  auto add = [&](std::string what, int w, int h, auto colourAt) {
    Bytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t c = colourAt(x, y);
        uint8_t* p = &px[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(c);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c >> 16);
        p[3] = uint8_t(rng());  // the fourth byte plays no part
      }
    }
    cases.push_back({std::move(what), w, h, std::move(px)});
  };
  add("one pixel", 1, 1, [](int, int) { return 0x123456u; });
  add("flat", 37, 11, [](int, int) { return 0xFFFFFFu; });
  add("random", 200, 150, [&](int, int) { return uint32_t(rng()) & 0xFFFFFF; });
  // 16,384 distinct colours, so the median cut has to run up to the full 256 boxes.
  add("gradient", 256, 64, [](int x, int y) { return uint32_t(x) << 16 | uint32_t(y * 4) << 8 | uint32_t(255 - x); });
  // Red, green and blue all span 0x10 to 0xF0 here, so the very first split already rests on the
  // tie rule.
  add("few colours, many ties", 97, 53, [&](int x, int y) {
    static const uint32_t pal[] = {0x101010, 0x10F010, 0xF01010, 0x1010F0, 0x808080, 0x80F080};
    return pal[(x / 9 + y / 5 + (rng() % 17 == 0)) % 6];
  });
  add("sampled with a step", 641, 481, [&](int x, int y) {
    return (x * 7 + y * 13) % 50 == 0 ? uint32_t(rng()) & 0xFFFFFF : uint32_t(x & 0xF8) << 16 | uint32_t(y & 0xF0);
  });
  for (const Case& c : cases) {
    // The palette is built from the undithered pixels in both rounds; dithering may change only
    // the indices.
    for (bool dither : {false, true}) {
      zibgif::Indexed got;
      zibgif::Quantize(c.px.data(), c.w, c.h, got, dither);
      const zibgif::Indexed want = RefQuantize(c.px, c.w, c.h, dither);
      EXPECT_EQ(got.count, want.count) << c.what << " dither " << dither;
      EXPECT_EQ(got.palette, want.palette) << c.what << " dither " << dither;
      EXPECT_EQ(got.indices, want.indices) << c.what << " dither " << dither;
      EXPECT_EQ(got.w, c.w);
      EXPECT_EQ(got.h, c.h);
    }
  }
}

}  // namespace
