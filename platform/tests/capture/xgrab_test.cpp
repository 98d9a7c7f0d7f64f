// The reusable grab: exact pixels of another client's window, the SHM path, the pointer
// blend and refusals.
#include <zibmac/xgrab.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "xwin_client.h"

namespace {

using zibmac::BlendPremultiplied;
using zibmac::XGrab;
using zibmac::XRect;

struct BlendCase {
  uint32_t src;         // premultiplied ARGB
  uint8_t dst[3];       // B, G, R before
  uint8_t expect[3];    // B, G, R after
};

TEST(BlendPremultiplied, ComposesOverByAlpha) {
  const BlendCase cases[] = {
      {0x00000000, {10, 20, 30}, {10, 20, 30}},     // transparent leaves the screen
      {0xff102030, {200, 200, 200}, {0x30, 0x20, 0x10}},  // opaque replaces
      {0x80000000, {200, 100, 0}, {100, 50, 0}},    // half-black shadow halves
      {0x80808080, {0, 0, 0}, {128, 128, 128}},     // half-white over black
      {0x80ffffff, {255, 255, 255}, {255, 255, 255}},  // bad premultiplication saturates
  };
  for (const auto& c : cases) {
    uint8_t px[4] = {c.dst[0], c.dst[1], c.dst[2], 7};
    BlendPremultiplied(&c.src, 1, 1, 0, 0, px, 1, 1, 4);
    EXPECT_EQ(px[0], c.expect[0]) << std::hex << c.src;
    EXPECT_EQ(px[1], c.expect[1]) << std::hex << c.src;
    EXPECT_EQ(px[2], c.expect[2]) << std::hex << c.src;
    EXPECT_EQ(px[3], 7) << "the fourth byte is not touched";
  }
}

TEST(BlendPremultiplied, ClipsAtEveryEdge) {
  // A 3x3 opaque white source over a 4x4 black image, at offsets that cut it off.
  std::vector<uint32_t> src(9, 0xffffffff);
  struct { int dx, dy, white; } cases[] = {{0, 0, 9}, {-2, -2, 1}, {3, 3, 1}, {-1, 2, 4},
                                          {4, 0, 0}, {0, -3, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> img(4 * 4 * 4, 0);
    BlendPremultiplied(src.data(), 3, 3, c.dx, c.dy, img.data(), 4, 4, 16);
    int white = 0;
    for (size_t i = 0; i < img.size(); i += 4) white += img[i] == 255;
    EXPECT_EQ(white, c.white) << c.dx << "," << c.dy;
  }
}

class XGrabOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
  }
};

constexpr XWinHelper::Spec kMagentaish{300, 200, 320, 240, 200, 30, 90};

// Pixels of (x, y, w, h) in a BGRX buffer that are not (r, g, b).
int CountOther(const uint8_t* px, size_t stride, XRect box, int r, int g, int b) {
  int n = 0;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) {
      const uint8_t* p = px + size_t(y) * stride + size_t(x) * 4;
      n += !(p[0] == b && p[1] == g && p[2] == r);
    }
  return n;
}

TEST_F(XGrabOnDisplay, GrabsAnotherClientsWindowExactlyThroughShm) {
  XWinHelper helper;
  ASSERT_NE(helper.Open("a", kMagentaish), 0u);
  XGrab grab;
  ASSERT_TRUE(grab.Ok()) << grab.Error();
  EXPECT_TRUE(grab.UsesShm()) << "the local test server offers MIT-SHM";
  std::string err;
  const uint8_t* px = grab.Grab({300, 200, 320, 240}, err);
  ASSERT_NE(px, nullptr) << err;
  EXPECT_EQ(CountOther(px, 320 * 4, {0, 0, 320, 240}, 200, 30, 90), 0);

  // Into the caller's memory with padded rows: the padding stays as it was.
  size_t stride = 100 * 4 + 12;
  std::vector<uint8_t> dst(stride * 50, 0xab);
  ASSERT_TRUE(grab.GrabInto({350, 250, 100, 50}, dst.data(), stride, err)) << err;
  EXPECT_EQ(CountOther(dst.data(), stride, {0, 0, 100, 50}, 200, 30, 90), 0);
  EXPECT_EQ(dst[stride - 1], 0xab);
}

TEST_F(XGrabOnDisplay, RefusesRectanglesOffTheScreenAndLostWindows) {
  XGrab grab;
  ASSERT_TRUE(grab.Ok()) << grab.Error();
  const XRect bad[] = {{-1, 0, 10, 10}, {1915, 0, 10, 10}, {0, 1075, 10, 10}, {0, 0, 0, 10}};
  for (const auto& r : bad) {
    std::string err;
    EXPECT_EQ(grab.Grab(r, err), nullptr);
    EXPECT_FALSE(err.empty());
  }
  std::string err;
  EXPECT_EQ(grab.Grab({0, 0, 10, 10}, err, 0x7ffffff0u), nullptr) << "no such drawable";
  EXPECT_FALSE(err.empty());
  // The connection survives the error.
  EXPECT_NE(grab.Grab({0, 0, 10, 10}, err), nullptr) << err;
}

TEST_F(XGrabOnDisplay, BlendsThePointerAtItsPosition) {
  XWinHelper helper;
  ASSERT_NE(helper.Open("a", kMagentaish), 0u);
  XGrab grab;
  ASSERT_TRUE(grab.Ok()) << grab.Error();
  xcb_connection_t* c = grab.Connection();
  xcb_warp_pointer(c, XCB_NONE, grab.Root(), 0, 0, 0, 0, 460, 320);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::string err;
  uint8_t* px = grab.Grab({300, 200, 320, 240}, err);
  ASSERT_NE(px, nullptr) << err;
  ASSERT_EQ(CountOther(px, 320 * 4, {0, 0, 320, 240}, 200, 30, 90), 0) << "the grab has no pointer";
  ASSERT_TRUE(grab.BlendCursor(px, 320, 240, 320 * 4, 300, 200));
  int changed = CountOther(px, 320 * 4, {0, 0, 320, 240}, 200, 30, 90);
  EXPECT_GT(changed, 10);
  // Everything changed lies within a cursor's reach of the pointer (160, 120 in the grab).
  EXPECT_EQ(changed, CountOther(px, 320 * 4, {160 - 64, 120 - 64, 128, 128}, 200, 30, 90));
}

}  // namespace
