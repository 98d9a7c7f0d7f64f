/*
 * Tests the encoder from the outside: its bytes, delays, palettes and refusals. Small helpers
 * build BGRA pictures, and Encode runs Begin, AddFrame and End over them, noting the quantised
 * picture of each frame as it is held. The file is then walked for its structure, or written to
 * disk and read by ffmpeg, ImageMagick and Qt, which must return the noted pictures exactly.
 * Comparing with the quantised picture, not the source, keeps the colour loss of quantising apart
 * from errors in the file.
 */
#include <zibgif/gif.h>

#include "gif_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Colours are given as R, G, B here; Frame swaps them into the B, G, R, A order the encoder takes.
struct Rgb {
  uint8_t r, g, b;
};

// A BGRA frame of w x h from a colour per pixel.
template <class F>
Bytes Frame(int w, int h, F colourAt) {
  Bytes px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = colourAt(x, y);
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 255;
    }
  }
  return px;
}

Bytes Flat(int w, int h, Rgb c) {
  return Frame(w, h, [c](int, int) { return c; });
}

// The RGB picture an exact decoder must produce for a quantised frame.
Bytes Expected(const zibgif::Indexed& q) {
  Bytes rgb;
  for (uint8_t i : q.indices) rgb.insert(rgb.end(), &q.palette[i * 3], &q.palette[i * 3] + 3);
  return rgb;
}

// Drops the fourth byte and turns B, G, R into R, G, B, so a source frame can be compared with
// decoded output.
Bytes ToRgb(const Bytes& bgra) {
  Bytes rgb;
  for (size_t i = 0; i < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
  return rgb;
}

// Counts a pixel once however many channels differ. Only the common length is compared, so a short
// picture needs a separate size check.
int PixelsDiffering(const Bytes& a, const Bytes& b) {
  int n = 0;
  for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
    n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
  }
  return n;
}

// Encodes frames at the given timestamps; also returns the quantised frames.
Bytes Encode(int w, int h, const std::vector<Bytes>& frames, const std::vector<int64_t>& ts, int lone,
             bool dither = false, std::vector<Bytes>* expected = nullptr) {
  zibgif::Encoder enc;
  enc.dither = dither;
  Bytes out;
  EXPECT_TRUE(enc.Begin(out, w, h, true));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(enc.AddFrame(out, frames[i].data(), w, h, ts[i]));
    // Must be read straight after AddFrame: `enc.frame` holds this frame only until the next one
    // replaces it.
    if (expected) expected->push_back(Expected(enc.frame));
  }
  EXPECT_TRUE(enc.End(out, lone));
  return out;
}

// All three outside decoders must read exactly `want`, frame by frame.
void ExpectDecodersRead(const Bytes& gif, int w, int h, const std::vector<Bytes>& want, const std::string& name) {
  const std::string path = giftest::TempPath(name + ".gif");
  ASSERT_TRUE(giftest::WriteFile(path, gif));
  struct Reader {
    const char* name;
    std::vector<Bytes> frames;
  } readers[] = {{"ffmpeg", giftest::DecodeFfmpeg(path, w, h)},
                 {"ImageMagick", giftest::DecodeImageMagick(path, w, h)},
                 {"Qt", giftest::DecodeQt(path)}};
  for (const auto& r : readers) {
    // Stops before the indexing below. A decoder that could not run returns no frames and so fails
    // here instead of passing unnoticed.
    ASSERT_EQ(r.frames.size(), want.size()) << r.name << " on " << name;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(PixelsDiffering(r.frames[i], want[i]), 0) << r.name << " frame " << i << " of " << name;
      EXPECT_EQ(r.frames[i].size(), want[i].size()) << r.name;
    }
  }
}

std::vector<int> Delays(const Bytes& gif) {
  const giftest::FileInfo info = giftest::Walk(gif);
  EXPECT_TRUE(info.ok) << info.why;
  std::vector<int> d;
  for (const auto& f : info.frames) d.push_back(f.delayCs);
  return d;
}

TEST(GifEncoder, SmallestFileIsExactly62Bytes) {
  const Bytes gif = Encode(2, 2, {Flat(2, 2, {10, 20, 30})}, {0}, 7);
  // The 62 bytes are 6 signature, 7 screen, 19 loop block, 8 delay block, 10 image descriptor, 6
  // colour table, 5 LZW data with its code size and block lengths, and 1 trailer. The table has
  // two entries although one colour is used, because that is the smallest size. Four zeros encode
  // as clear, 0, 6, 0, end, which packs to 84 51.
  const Bytes want = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x70, 0x00, 0x00, 0x21, 0xff, 0x0b,
                      0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00,
                      0x21, 0xf9, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02,
                      0x00, 0x80, 0x0a, 0x14, 0x1e, 0x00, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x3b};
  EXPECT_EQ(gif, want);
  ExpectDecodersRead(gif, 2, 2, {ToRgb(Flat(2, 2, {10, 20, 30}))}, "smallest");
}

// Delays count 100,000 units per hundredth. In the first case 666,667 gives 6 and leaves 66,667,
// and the next step makes 733,333, hence 7. In the second, 50,000 is raised to 2, leaving a debt
// of 150,000, so the following 1,000,000 gives 8. The last frame has no successor and repeats the
// delay before it; `lone` counts only for a single frame. In the last case 70,000 hundredths pay
// 65,535 and carry 4,465 to the next 10.
TEST(GifEncoder, DelaysCarryTheRoundingSoTheyNeverDrift) {
  struct Case {
    const char* what;
    std::vector<int64_t> ts;
    int lone;
    std::vector<int> want;
  } cases[] = {
      {"15 fps, rounded", {0, 666667, 1333333}, 9, {6, 7, 7}},
      {"5 ms apart pays the minimum back", {0, 50000, 1050000}, 9, {2, 8, 8}},
      {"lone frame, minimum", {0}, 1, {2}},
      {"lone frame, as asked", {0}, 7, {7}},
      {"timestamps going back count as zero", {0, 1000000, 900000}, 9, {10, 2, 2}},
      {"beyond 16 bits the rest is carried", {0, 7000000000, 7001000000}, 9, {65535, 4475, 4475}},
  };
  const Bytes px = Flat(4, 4, {1, 2, 3});
  for (const auto& c : cases) {
    const std::vector<Bytes> frames(c.ts.size(), px);
    EXPECT_EQ(Delays(Encode(4, 4, frames, c.ts, c.lone)), c.want) << c.what;
  }
}

TEST(GifEncoder, DelaySumsMatchTheTimestampsExactly) {
  // The recorder's clock steps: truncated 10^7 / fps per frame.
  for (int fps : {1, 7, 10, 15, 24, 30, 50}) {
    // For 15 fps this is 666,666, a little short of the true step, as the division cuts.
    const int64_t step = 10000000 / fps;
    int64_t carry = 0, sum = 0;
    const int n = 1000;
    for (int i = 1; i < n; ++i) sum += zibgif::DelayCs(i * step, (i - 1) * step, carry);
    // Whatever was not yet written stays in the carry; nothing is lost or added.
    EXPECT_EQ(sum * 100000 + carry, (n - 1) * step) << fps << " fps";
    EXPECT_GE(carry, 0);
    EXPECT_LT(carry, 100000) << fps << " fps";
  }
  // The 15 fps pattern: 6.67 hundredths paid out as sixes and sevens.
  int64_t carry = 0;
  std::vector<int> d;
  for (int i = 1; i <= 6; ++i) d.push_back(zibgif::DelayCs(i * 666666, (i - 1) * 666666, carry));
  // Remainders run 66,666, 33,332, 99,998, 66,664, 33,330 and 99,996, so the third delay just
  // misses 7 and the fourth and fifth both reach it.
  EXPECT_EQ(d, (std::vector<int>{6, 7, 6, 7, 7, 6}));
  // Faster than the shortest delay allows: every frame gets the minimum, never less.
  carry = 0;
  // 166,666 units are 1.67 hundredths, less than the minimum of 2.
  for (int i = 1; i < 100; ++i) EXPECT_EQ(zibgif::DelayCs(i * 166666, (i - 1) * 166666, carry), 2);
}

TEST(GifEncoder, RefusesWhatItCannotWrite) {
  // Each pair breaks one side's limit: zero, negative, or one above 65535.
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {65536, 1}, {1, 65536}}) {
    zibgif::Encoder enc;
    Bytes out;
    std::string err;
    EXPECT_FALSE(enc.Begin(out, w, h, true, err)) << w << "x" << h;
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("65535"), std::string::npos) << err;
    // Nothing may be added to or finished in a file that was never begun.
    const Bytes px = Flat(1, 1, {0, 0, 0});
    EXPECT_FALSE(enc.AddFrame(out, px.data(), 1, 1, 0));
    EXPECT_FALSE(enc.End(out, 5));
    EXPECT_TRUE(out.empty());
  }
  zibgif::Encoder enc;
  Bytes out;
  // The largest side is still accepted, which pins the limit from the other side.
  ASSERT_TRUE(enc.Begin(out, 65535, 1, true));
  EXPECT_FALSE(giftest::Walk(out).ok);  // no trailer yet: not a finished file
}

TEST(GifEncoder, IgnoresNullAndMisfitFrames) {
  zibgif::Encoder enc;
  Bytes out;
  ASSERT_TRUE(enc.Begin(out, 4, 4, true));
  const Bytes small = Flat(3, 4, {9, 9, 9});
  // The null frame has the right size and the other one is a column short, so each call tests one
  // reason for refusal.
  EXPECT_FALSE(enc.AddFrame(out, nullptr, 4, 4, 0));
  EXPECT_FALSE(enc.AddFrame(out, small.data(), 3, 4, 0));
  EXPECT_FALSE(enc.pending);
  EXPECT_TRUE(enc.End(out, 7));
  // 6 signature, 7 screen, 19 loop block and 1 trailer make 33.
  EXPECT_EQ(out.size(), 33u);  // header, screen, loop block, trailer
  const auto info = giftest::Walk(out);
  EXPECT_TRUE(info.ok) << info.why;
  EXPECT_TRUE(info.loop);
  EXPECT_TRUE(info.frames.empty());
  EXPECT_FALSE(enc.End(out, 7)) << "a second End would write a second trailer";
}

// A million pixels over 40,000 samples give a step of 25, so the 960,000 blue pixels are never
// sampled and end up red, the sole palette entry.
TEST(GifQuantize, SamplesEveryStepthPixelAndCountsColoursOnce) {
  // Red on every 25th pixel only: with a step of 25 the sampler sees nothing but red.
  const int w = 1000, h = 1000;
  const Bytes px = Frame(w, h, [&](int x, int y) {
    return (y * w + x) % 25 == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  zibgif::Indexed q;
  zibgif::Quantize(px.data(), w, h, q, false);
  ASSERT_EQ(q.count, 1);
  EXPECT_EQ(q.palette, (Bytes{255, 0, 0}));
  std::vector<Bytes> want;
  const Bytes gif = Encode(w, h, {px}, {0}, 5, false, &want);
  EXPECT_EQ(want[0], ToRgb(Flat(w, h, {255, 0, 0})));
  ExpectDecodersRead(gif, w, h, want, "sampled");
}

// Pixel 0 fills the shared cell with its own entry and pixel 1 takes it over without a search.
// Swapping the two colours therefore swaps the result.
TEST(GifQuantize, FirstColourMetDecidesItsCell) {
  // (96,96,96) and (100,100,100) share a 5-5-5 cell but are both palette entries.
  const Rgb a{96, 96, 96}, b{100, 100, 100};
  for (bool aFirst : {true, false}) {
    const Bytes px = Frame(2, 1, [&](int x, int) { return (x == 0) == aFirst ? a : b; });
    zibgif::Indexed q;
    zibgif::Quantize(px.data(), 2, 1, q, false);
    ASSERT_EQ(q.count, 2);
    EXPECT_EQ(q.indices[0], q.indices[1]) << "aFirst " << aFirst;
    EXPECT_EQ(q.palette[q.indices[0] * 3], aFirst ? 96 : 100);
  }
}

// In row 0 the offsets are -16, 0, -12 and 4: the right half becomes 96, 112, 100, 116 and so
// 0101. In row 1 the left half starts at 104, equally far from both entries, and takes the lower
// index. Its cell covers 104..111, so 108 and 110 later also get 0 although 112 is nearer.
TEST(GifQuantize, OrderedDitherRepeatsEveryFourPixels) {
  const Bytes px = Frame(8, 4, [](int x, int) { return x < 4 ? Rgb{96, 96, 96} : Rgb{112, 112, 112}; });
  struct Case {
    bool dither;
    const char* rows[4];
  } cases[] = {
      {false, {"00001111", "00001111", "00001111", "00001111"}},
      {true, {"00000101", "00001010", "00000101", "00001010"}},
  };
  for (const auto& c : cases) {
    zibgif::Indexed q;
    zibgif::Quantize(px.data(), 8, 4, q, c.dither);
    // The row strings below rely on 96 being index 0 and 112 index 1.
    ASSERT_EQ(q.palette, (Bytes{96, 96, 96, 112, 112, 112}));
    for (int y = 0; y < 4; ++y) {
      std::string row;
      for (int x = 0; x < 8; ++x) row += static_cast<char>('0' + q.indices[y * 8 + x]);
      EXPECT_EQ(row, c.rows[y]) << "dither " << c.dither << " row " << y;
    }
  }
}

// The channels are multiples of 8, so no two of the 256 colours share a 5-5-5 cell and the picture
// comes back unchanged.
TEST(GifQuantize, PaletteSizeBoundaryAt256Colours) {
  // 256 distinct colours (8a, 8b, 8c) keep one entry each; a 257th merges two.
  std::vector<Rgb> colours;
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 4; ++c) colours.push_back({uint8_t(8 * a), uint8_t(8 * b), uint8_t(8 * c)});
  const Bytes px256 = Frame(16, 16, [&](int x, int y) { return colours[y * 16 + x]; });
  std::vector<Bytes> want;
  const Bytes gif = Encode(16, 16, {px256}, {0}, 5, false, &want);
  const auto info = giftest::Walk(gif);
  ASSERT_TRUE(info.ok) << info.why;
  // The top bit marks a local table and the low three bits, 7, mean 2^8 entries.
  EXPECT_EQ(info.frames[0].packed, 0x87);
  EXPECT_EQ(info.frames[0].minCodeSize, 8);
  EXPECT_EQ(want[0], ToRgb(px256));
  ExpectDecodersRead(gif, 16, 16, want, "256colours");

  colours.push_back({255, 255, 255});
  const Bytes px257 = Frame(257, 1, [&](int x, int) { return colours[x]; });
  zibgif::Indexed q;
  zibgif::Quantize(px257.data(), 257, 1, q, false);
  EXPECT_EQ(q.count, 256);
  // With 257 colours in 256 boxes exactly one box holds two. Their mean lies between them and
  // equals neither, so both pixels change.
  EXPECT_EQ(PixelsDiffering(Expected(q), ToRgb(px257)), 2);

  // Fewer colours give the smallest table that holds them.
  const std::pair<int, int> sizes[] = {{1, 0x80}, {2, 0x80}, {3, 0x81}, {5, 0x82}, {17, 0x84}, {129, 0x87}};
  // The low bits n stand for 2^(n+1) entries: 17 colours need 32, hence 0x84, and 129 need 256,
  // hence 0x87. One colour and two share the two-entry table.
  for (auto [n, packed] : sizes) {
    const Bytes px = Frame(n, 1, [](int x, int) { return Rgb{uint8_t(x), uint8_t(255 - x), 7}; });
    const auto walked = giftest::Walk(Encode(n, 1, {px}, {0}, 5));
    ASSERT_EQ(walked.frames.size(), 1u);
    EXPECT_EQ(walked.frames[0].packed, packed) << n << " colours";
    // GIF's LZW starts at a code size of 2 even where one bit per index would do, as with 0x80.
    EXPECT_EQ(walked.frames[0].minCodeSize, std::max(2, (packed & 7) + 1)) << n << " colours";
  }
}

// 5,000 zeros need only about 100 codes, because each string is one longer than the last, so the
// table never fills. The long random inputs do fill it.
TEST(GifLzw, DecodesBackWithClearCodesWhenTheTableFills) {
  struct Case {
    const char* what;
    Bytes indices;
    int m;
    bool clears;
  } cases[] = {
      {"5000 zeros", Bytes(5000, 0), 2, false},
      {"empty", Bytes{}, 2, false},
      {"one index", Bytes{3}, 2, false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::mt19937 rng(7);
  Bytes random(200000);
  for (auto& v : random) v = static_cast<uint8_t>(rng());
  all.push_back({"random bytes", random, 8, true});
  Bytes twoColours(100000);
  for (auto& v : twoColours) v = rng() & 1;
  all.push_back({"random bits", twoColours, 2, true});
  for (const auto& c : all) {
    Bytes out;
    zibgif::LzwEncode(c.indices, c.m, out);
    // Sub-blocks of at most 255 bytes and a zero block at the end.
    Bytes data;
    size_t p = 0;
    while (p < out.size() && out[p] != 0) {
      data.insert(data.end(), out.begin() + p + 1, out.begin() + p + 1 + out[p]);
      p += 1 + out[p];
    }
    // The walk must stop on the very last byte: no data may follow the zero block, and the block
    // must be there.
    ASSERT_EQ(p + 1, out.size()) << c.what;
    int clears = 0;
    EXPECT_EQ(giftest::LzwDecode(data, c.m, &clears), c.indices) << c.what;
    // The stream opens with a clear code, so only a second one shows that the table was emptied on
    // the way.
    EXPECT_EQ(clears > 1, c.clears) << c.what << ": " << clears << " clear codes";
  }
}

// Noise is the hard case: it fills the palette to 256 entries, hence 0x87, and gives LZW hardly
// any repeats.
TEST(GifEncoder, RandomFramesDecodeIdenticallyEverywhere) {
  const int w = 320, h = 240;
  std::mt19937 rng(2024);
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Frame(w, h, [&](int, int) {
      return Rgb{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    }));
  }
  for (bool dither : {false, true}) {
    std::vector<Bytes> want;
    // Dithering changes the indices, so `want` is collected anew in each round.
    const Bytes gif = Encode(w, h, frames, {0, 666666, 1333332}, 7, dither, &want);
    const auto info = giftest::Walk(gif);
    ASSERT_TRUE(info.ok) << info.why;
    EXPECT_TRUE(info.loop);
    ASSERT_EQ(info.frames.size(), 3u);
    for (const auto& f : info.frames) EXPECT_EQ(f.packed, 0x87);
    ExpectDecodersRead(gif, w, h, want, dither ? "random-dither" : "random");
  }
}

TEST(GifEncoder, QtReadsTheDelaysAsWritten) {
  const Bytes px = Flat(8, 8, {200, 10, 10});
  const Bytes gif = Encode(8, 8, {px, px, px, px}, {0, 666667, 1333333, 2000000}, 9);
  const std::string path = giftest::TempPath("delays.gif");
  ASSERT_TRUE(giftest::WriteFile(path, gif));
  std::vector<int> ms;
  ASSERT_EQ(giftest::DecodeQt(path, &ms).size(), 4u);
  // GIF hundredths become milliseconds: the delays are 6, 7 and 7, and the last frame repeats 7.
  EXPECT_EQ(ms, (std::vector<int>{60, 70, 70, 70}));
}

}  // namespace
