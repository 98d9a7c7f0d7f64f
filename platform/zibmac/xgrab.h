// Grabs of X drawables into 32-bit BGRX memory on a private xcb connection (pixels of depth
// 16 and 30 are converted).
//
// One XGrab owns its own connection and, when the server offers MIT-SHM on a local
// display, one shared-memory segment that grows to the largest grab asked for; without
// SHM it falls back to plain GetImage. The pointer image comes from XFixes and is blended
// over the grabbed pixels at its hot spot. An XGrab is used by one thread at a time (the
// still-capture worker, a recorder's frame thread); separate threads make separate ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zibmac {

// A rectangle in native (device) pixels of the drawable grabbed, root by default.
struct XRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

class XGrab {
 public:
  // Connects to `display` (nullptr: $DISPLAY) and checks that the screen's pixels are
  // little-endian true colour of depth 24 or 32 (B, G, R, X), 16 (5-6-5) or 30 (2-10-10-10);
  // Ok() says whether that worked, Error() why not.
  explicit XGrab(const char* display = nullptr);
  ~XGrab();
  XGrab(const XGrab&) = delete;
  XGrab& operator=(const XGrab&) = delete;

  bool Ok() const;
  const std::string& Error() const;
  xcb_connection_t* Connection() const;
  uint32_t Root() const;
  // The root window's size as last learned: from the connection's setup, then from
  // RefreshScreenSize(). RandR resizes the screen while connections stay open.
  int ScreenWidth() const;
  int ScreenHeight() const;
  // Asks the server for the root window's current size; false when it does not answer.
  bool RefreshScreenSize();
  bool UsesShm() const;
  // Whether the screen's own pixels are 32-bit B, G, R, X, so that its grabs need no
  // conversion; grabs of other depths are converted to that.
  bool ScreenIsBgrx() const;

  // Grabs `r` of `drawable` (0: the root window). On success returns r.w * r.h pixels,
  // rows of r.w * 4 bytes, in memory owned by this object and valid until the next grab;
  // the fourth byte of each pixel is undefined. Writable, so a cursor can be blended in
  // place. Returns nullptr and fills `err` on failure (outside the drawable, window gone,
  // unsupported depth, connection lost). A root rectangle beyond the known screen size asks
  // for the current size first.
  uint8_t* Grab(const XRect& r, std::string& err, uint32_t drawable = 0);

  // Grab() copied into the caller's memory, rows `stride` bytes apart.
  bool GrabInto(const XRect& r, uint8_t* dst, size_t stride, std::string& err, uint32_t drawable = 0);

  // The pointer's image as XFixes gives it: premultiplied ARGB, its top-left corner on the root.
  struct Cursor {
    std::vector<uint32_t> argb;
    int w = 0, h = 0, x = 0, y = 0;
  };
  // False when XFixes is missing or gives no image.
  bool CursorNow(Cursor& out);

  // Blends the current pointer image over BGRX pixels `w` x `h` (rows `stride` bytes apart)
  // that show the root rectangle whose top-left corner is at (originX, originY). False when
  // XFixes is missing or gives no image; the pixels are then unchanged.
  bool BlendCursor(uint8_t* bgra, int w, int h, size_t stride, int originX, int originY);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// Composites premultiplied ARGB pixels (one uint32 each, as XFixes gives the cursor) Over
// BGRX pixels, with the source's top-left corner at (dx, dy) of the destination; clipped.
void BlendPremultiplied(const uint32_t* src, int sw, int sh, int dx, int dy, uint8_t* dst, int w,
                        int h, size_t stride);

}  // namespace zibmac
