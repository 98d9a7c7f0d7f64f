// Texts read from other clients: the UTF-8 check, the cut of a bounded read, Latin-1.
#include <zibmac/xscreen.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace zibmac::x11;

TEST(PropertyText, Utf8CheckRefusesWhatIsNotStrictUtf8) {
  struct {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"Zib 테스트 창", true},
      {"\xf0\x9f\x93\xb7 camera", true},
      {"\xff", false},
      {"\xc3", false},                  // cut short
      {"\xc0\xaf", false},              // overlong "/"
      {"\xe0\x80\xaf", false},          // overlong, three bytes
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xe2\x82", false},
      {"a\x80z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.s), c.ok) << c.s;
}

TEST(PropertyText, BoundedReadLosesOnlyTheCutCharacter) {
  const std::string ko = "창";  // three bytes
  struct {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"ab" + ko, "ab" + ko},
      {"ab" + ko.substr(0, 2), "ab"},
      {"ab" + ko.substr(0, 1), "ab"},
      {"\xf0\x9f\x93", ""},
      {"x\xff", "x\xff"},  // not UTF-8 at all: left for the check to refuse
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(TrimPartialUtf8(c.in)), c.out) << c.in;
}

TEST(PropertyText, Latin1BecomesUtf8) {
  EXPECT_EQ(Latin1ToUtf8("caf\xe9"), "café");
  EXPECT_EQ(Latin1ToUtf8("\xff\x80"), "\xc3\xbf\xc2\x80");
  EXPECT_TRUE(ValidUtf8(Latin1ToUtf8("\x80\x81\xfe\xff")));
}

}  // namespace

#include <random>

#include <zibcore/capture.h>
#include <zibmac/capture.h>

namespace {

TEST(FromCG, MatchesThePlainLoopByteForByteAtEveryWidthAndPadding) {
  // The fast conversion works in vector blocks: widths around the block sizes and odd
  // paddings show a wrong tail, a skipped row or a swapped channel.
  std::mt19937 rng(17);
  const struct {
    int w, h;
    size_t pad;
  } cases[] = {{1, 1, 0},  {2, 3, 4},   {3, 2, 1},   {7, 5, 0},     {15, 4, 3},    {16, 4, 0},
               {17, 3, 12}, {31, 2, 5}, {32, 2, 0},  {33, 3, 60},   {63, 2, 1},    {64, 2, 0},
               {65, 2, 7},  {250, 9, 0}, {1919, 3, 4}, {1920, 1080, 0}, {1280, 1024, 256}};
  for (const auto& c : cases) {
    const size_t stride = size_t(c.w) * 4 + c.pad;
    std::vector<uint8_t> bgra(stride * size_t(c.h));
    for (auto& b : bgra) b = uint8_t(rng());
    std::vector<uint8_t> want;
    zibcore::BgraToRgb(bgra.data(), c.w, c.h, stride, want);
    zibedit::Image got;
    ASSERT_TRUE(zibmac::FromCG(bgra.data(), c.w, c.h, stride, got)) << c.w << "x" << c.h;
    EXPECT_EQ(got.w, c.w);
    EXPECT_EQ(got.h, c.h);
    ASSERT_EQ(got.px.size(), want.size()) << c.w << "x" << c.h;
    EXPECT_TRUE(got.px == want) << c.w << "x" << c.h << " padding " << c.pad;
  }
}

TEST(FromCG, GrabbedRowsBecomeThePackedRgbImage) {
  // 2 x 2 BGRX with 4 bytes of padding per row; the fourth byte is anything.
  const uint8_t px[] = {1, 2, 3, 0,  4, 5, 6, 99,  7, 7, 7, 7,
                        10, 20, 30, 0, 40, 50, 60, 0, 7, 7, 7, 7};
  zibedit::Image img;
  ASSERT_TRUE(zibmac::FromCG(px, 2, 2, 12, img));
  EXPECT_EQ(img.w, 2);
  EXPECT_EQ(img.h, 2);
  EXPECT_EQ(img.px, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 30, 20, 10, 60, 50, 40}));
  struct {
    const uint8_t* p;
    int w, h;
    size_t stride;
  } bad[] = {{nullptr, 2, 2, 12}, {px, 0, 2, 12}, {px, 2, -1, 12}, {px, 3, 2, 11}};
  for (const auto& b : bad) {
    zibedit::Image out;
    out.w = 5;
    EXPECT_FALSE(zibmac::FromCG(b.p, b.w, b.h, b.stride, out));
    EXPECT_FALSE(out.Valid());
    EXPECT_EQ(out.w, 0) << "an empty image, not a half-filled one";
  }
}

}  // namespace
