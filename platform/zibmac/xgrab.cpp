/*
 * Turns rectangles of X drawables into rows of B, G, R, X pixels and composites the pointer image
 * over such rows. The constructor settles once whether the screen's pixel format can be handled,
 * and the grabbing and cursor calls refuse to work unless Ok() holds. Grab() checks the rectangle,
 * then reads through a shared-memory segment or, failing that, a plain GetImage. Both ways
 * validate the reply with CheckImage() and pass other layouts through AsBgrx(). The pointer handed
 * back lies in the segment, `heap` or `converted`, which later grabs reuse.
 */
#include "zibmac/xgrab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zibmac/xreply.h"

namespace zibmac {

namespace {

// A null `e` means that no X error arrived, as when the connection broke; the text then has no
// code.
std::string XErrorText(const char* what, const xcb_generic_error_t* e) {
  std::string s = std::string("capture: ") + what + " failed";
  if (e) s += " (X error " + std::to_string(int(e->error_code)) + ")";
  return s;
}

// Bits per pixel of ZPixmap images of `depth`, 0 when the server has no such format.
int BitsPerPixel(const xcb_setup_t* setup, int depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

// How a server lays out the pixels of a drawable of some depth.
enum class Layout { None, Bgrx, Rgb565, X2r10g10b10 };

// The layout of images of `depth` from this server: 32-bit B, G, R, X at depths 24 and 32,
// 16-bit 5-6-5 at depth 16, 32-bit 2-10-10-10 at depth 30, all in little-endian order.
Layout LayoutOf(const xcb_setup_t* setup, int depth) {
  // The channel masks and the conversions below assume little-endian pixels; another byte order
  // would give scrambled colours.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return Layout::None;
  const int bpp = BitsPerPixel(setup, depth);
  // Depth alone does not settle the storage: a server may pack depth 24 into 24 bits per pixel,
  // which is refused here.
  if ((depth == 24 || depth == 32) && bpp == 32) return Layout::Bgrx;
  if (depth == 16 && bpp == 16) return Layout::Rgb565;
  if (depth == 30 && bpp == 32) return Layout::X2r10g10b10;
  return Layout::None;
}

// Bytes per row of a ZPixmap image `w` pixels wide in `layout` (rows are padded to 32 bits).
size_t RowBytes(Layout layout, int w) {
  // A 5-6-5 row 5 pixels wide holds 10 bytes and is padded to 12; 32-bit rows are multiples of 4
  // already.
  return layout == Layout::Rgb565 ? (size_t(w) * 2 + 3) / 4 * 4 : size_t(w) * 4;
}

// Visuals are listed under their depths, so both levels are walked; null when no depth lists `id`.
const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) return v.data;
    }
  }
  return nullptr;
}

}  // namespace

struct XGrab::Impl {
  xcb_connection_t* c = nullptr;
  const xcb_setup_t* setup = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string error;
  bool ok = false;
  bool shmAvailable = false;
  bool xfixes = false;
  int rootW = 0, rootH = 0;  // the root window's size as last learned
  // SHM segment: server-side id, our mapping and its size in bytes.
  uint32_t seg = 0;
  // Set together with `seg` once the server has attached, and cleared together with it, so neither
  // is valid alone.
  uint8_t* shmAddr = nullptr;
  size_t shmSize = 0;
  std::vector<uint8_t> heap;  // pixels of the GetImage fallback
  std::vector<uint8_t> converted;  // a grab of another layout turned into B, G, R, X
  Layout screenLayout = Layout::None;

  // May be called with nothing held. Afterwards pointers from earlier SHM grabs are dead, as our
  // mapping is gone.
  void ReleaseShm() {
    if (seg && c) xcb_shm_detach(c, seg);
    if (shmAddr) shmdt(shmAddr);
    seg = 0;
    shmAddr = nullptr;
    shmSize = 0;
  }

  // A segment of at least `bytes`; false (and SHM given up for good) when it can't be made.
  bool EnsureShm(size_t bytes) {
    if (!shmAvailable) return false;
    // The segment is kept while it is large enough and never shrinks, so repeated grabs of one
    // size cost no new attach.
    if (shmAddr && shmSize >= bytes) return true;
    ReleaseShm();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
      shmAvailable = false;
      return false;
    }
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. The id must be removed here, since a System V segment
    // otherwise outlives the process.
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      shmAvailable = false;
      return false;
    }
    uint32_t s = xcb_generate_id(c);
    // The check waits for the server's answer, so the server has finished attaching before the
    // segment is marked for removal below. The last argument 0 asks for a writable attach, as the
    // server stores the pixels.
    Reply<xcb_generic_error_t> e(xcb_request_check(c, xcb_shm_attach_checked(c, s, uint32_t(id), 0)));
    // Marked for removal now: it goes away once both sides have detached, even on a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
      shmdt(addr);
      shmAvailable = false;  // e.g. a remote display: the fallback serves from now on
      return false;
    }
    seg = s;
    shmAddr = static_cast<uint8_t*>(addr);
    shmSize = bytes;
    return true;
  }

  // The layout of a grabbed image after checking its depth and the length of its data;
  // Layout::None on failure.
  Layout CheckImage(int depth, size_t length, const XRect& r, std::string& err) const {
    // The depth comes from the reply, not the screen: a window may differ in depth from the root.
    const Layout layout = LayoutOf(setup, depth);
    if (layout == Layout::None) {
      err = "capture: unsupported pixel depth " + std::to_string(depth);
      return Layout::None;
    }
    // Keeps the later conversion or copy from reading past the data: 100 x 50 pixels need 20000
    // bytes at 32 bits, 10000 at 5-6-5.
    if (length < RowBytes(layout, r.w) * size_t(r.h)) {
      err = "capture: short image from the X server";
      return Layout::None;
    }
    return layout;
  }

  // The grabbed pixels as rows of r.w B, G, R, X pixels: as they are, or converted.
  uint8_t* AsBgrx(uint8_t* px, Layout layout, const XRect& r) {
    if (layout == Layout::Bgrx) return px;
    converted.resize(size_t(r.w) * size_t(r.h) * 4);
    // The source stride includes the row padding while the output has none: a 5-6-5 row of 5
    // pixels goes from 12 bytes to 20.
    const int from = int(RowBytes(layout, r.w));
    if (layout == Layout::Rgb565)
      libyuv::RGB565ToARGB(px, from, converted.data(), r.w * 4, r.w, r.h);
    else
      libyuv::AR30ToARGB(px, from, converted.data(), r.w * 4, r.w, r.h);
    return converted.data();
  }

  // The server writes the pixels at offset 0 of the segment before it replies, so `shmAddr` may be
  // read only after the reply is in. A Bgrx image is returned in place, without a copy.
  uint8_t* GrabShm(const XRect& r, uint32_t d, std::string& err) {
    auto cookie = xcb_shm_get_image(c, d, int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h),
                                    ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0);
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_shm_get_image_reply_t> rep(xcb_shm_get_image_reply(c, cookie, &raw));
    Reply<xcb_generic_error_t> e(raw);
    if (!rep) {
      err = XErrorText("GetImage", e.get());
      return nullptr;
    }
    const Layout layout = CheckImage(rep->depth, rep->size, r, err);
    return layout == Layout::None ? nullptr : AsBgrx(shmAddr, layout, r);
  }

  uint8_t* GrabPlain(const XRect& r, uint32_t d, std::string& err) {
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(r.x), int16_t(r.y),
                                uint16_t(r.w), uint16_t(r.h), ~0u);
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_image_reply_t> rep(xcb_get_image_reply(c, cookie, &raw));
    Reply<xcb_generic_error_t> e(raw);
    if (!rep) {
      err = XErrorText("GetImage", e.get());
      return nullptr;
    }
    size_t len = size_t(xcb_get_image_data_length(rep.get()));
    const Layout layout = CheckImage(rep->depth, len, r, err);
    if (layout == Layout::None) return nullptr;
    // Conversion writes into `converted`, so the result does not depend on the reply staying
    // alive.
    if (layout != Layout::Bgrx) return AsBgrx(xcb_get_image_data(rep.get()), layout, r);
    size_t bytes = size_t(r.w) * size_t(r.h) * 4;
    heap.resize(bytes);
    // The pixels lie inside the reply, which `rep` holds only until this method returns, hence the
    // copy.
    std::memcpy(heap.data(), xcb_get_image_data(rep.get()), bytes);
    return heap.data();
  }
};

// Each early return leaves `ok` false and a reason in `error`; the connection stays in `c` for the
// destructor to close.
XGrab::XGrab(const char* display) : p_(std::make_unique<Impl>()) {
  Impl& p = *p_;
  int screenNo = 0;
  p.c = xcb_connect(display, &screenNo);
  if (!p.c || xcb_connection_has_error(p.c)) {
    p.error = "xcb: no display";
    return;
  }
  p.setup = xcb_get_setup(p.c);
  auto it = xcb_setup_roots_iterator(p.setup);
  // A display such as ":0.1" gives screenNo 1 and one step; a number past the list ends with
  // `it.rem` at 0 and no screen.
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  p.screen = it.rem ? it.data : nullptr;
  if (!p.screen) {
    p.error = "xcb: no screen";
    return;
  }
  const xcb_visualtype_t* v = FindVisual(p.screen, p.screen->root_visual);
  p.screenLayout = LayoutOf(p.setup, p.screen->root_depth);
  struct Masks {
    Layout layout;
    uint32_t r, g, b;
  };
  // Depth and bits per pixel do not show the channel order, the masks do: a depth 24 visual with
  // red in the low byte would come out with red and blue swapped. Layout::None has no row, so it
  // never matches.
  static constexpr Masks kMasks[] = {{Layout::Bgrx, 0xff0000, 0xff00, 0xff},
                                     {Layout::Rgb565, 0xf800, 0x7e0, 0x1f},
                                     {Layout::X2r10g10b10, 0x3ff00000, 0xffc00, 0x3ff}};
  bool known = false;
  for (const Masks& m : kMasks) {
    known = known || (m.layout == p.screenLayout && v && v->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                      v->red_mask == m.r && v->green_mask == m.g && v->blue_mask == m.b);
  }
  if (!known) {
    p.error = "capture: the screen's pixel format (depth " + std::to_string(p.screen->root_depth) +
              ") is not supported";
    return;
  }

  auto shmCookie = xcb_shm_query_version(p.c);
  // Sent before the wait for the SHM reply, so the XFixes lookup is already under way meanwhile.
  xcb_prefetch_extension_data(p.c, &xcb_xfixes_id);
  Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(p.c, shmCookie, nullptr));
  p.shmAvailable = shm != nullptr;
  const xcb_query_extension_reply_t* fx = xcb_get_extension_data(p.c, &xcb_xfixes_id);
  if (fx && fx->present) {
    Reply<xcb_xfixes_query_version_reply_t> fv(
        xcb_xfixes_query_version_reply(p.c, xcb_xfixes_query_version(p.c, 4, 0), nullptr));
    // XFixes wants the version exchanged before its other requests; the cursor image request
    // exists from version 1 on.
    p.xfixes = fv && fv->major_version >= 1;
  }
  p.rootW = p.screen->width_in_pixels;
  p.rootH = p.screen->height_in_pixels;
  p.ok = true;
}

XGrab::~XGrab() {
  // Must precede the disconnect, as the detach is a request on this connection.
  p_->ReleaseShm();
  if (p_->c) xcb_disconnect(p_->c);
}

// `ok` is tested first because the connection is known to be usable only once it is set. The
// result can turn false later, when the connection breaks.
bool XGrab::Ok() const { return p_->ok && !xcb_connection_has_error(p_->c); }
// Only the constructor fills this, so it stays empty when a working connection is lost later;
// Grab() tells the two cases apart by that.
const std::string& XGrab::Error() const { return p_->error; }
xcb_connection_t* XGrab::Connection() const { return p_->c; }
uint32_t XGrab::Root() const { return p_->screen ? p_->screen->root : 0; }
int XGrab::ScreenWidth() const { return p_->rootW; }
int XGrab::ScreenHeight() const { return p_->rootH; }

// On failure the old size stays in place.
bool XGrab::RefreshScreenSize() {
  Impl& p = *p_;
  if (!Ok()) return false;
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(p.c, xcb_get_geometry(p.c, p.screen->root), nullptr));
  if (!g) return false;
  p.rootW = g->width;
  p.rootH = g->height;
  return true;
}
// Turns false for good after a failed EnsureShm(); before the first grab it can be true with no
// segment made yet.
bool XGrab::UsesShm() const { return p_->shmAvailable; }
bool XGrab::ScreenIsBgrx() const { return p_->screenLayout == Layout::Bgrx; }

uint8_t* XGrab::Grab(const XRect& r, std::string& err, uint32_t drawable) {
  Impl& p = *p_;
  if (!Ok()) {
    err = p.error.empty() ? "xcb: connection lost" : p.error;
    return nullptr;
  }
  // The limit keeps sizes within the protocol's 16-bit fields, and the largest byte count, 32767 *
  // 32767 * 4 = 4294705156, still fits 32 bits.
  if (r.w <= 0 || r.h <= 0 || r.w > 32767 || r.h > 32767) {
    err = "capture: empty or oversized rectangle";
    return nullptr;
  }
  uint32_t d = drawable ? drawable : p.screen->root;
  auto outside = [&] { return r.x < 0 || r.y < 0 || r.x + r.w > p.rootW || r.y + r.h > p.rootH; };
  // `outside` reads the size through `p`, so its second call sees the refreshed one. With 1920 x
  // 1080 known and the screen since grown to 2560 x 1440, x = 1920 and w = 640 fails first, then
  // passes. Other drawables are not checked here; the server's reply decides.
  if (d == p.screen->root && outside() && (!RefreshScreenSize() || outside())) {
    err = "capture: rectangle outside the screen";
    return nullptr;
  }
  // Sized for 4 bytes per pixel, which also covers padded 5-6-5 rows.
  size_t bytes = size_t(r.w) * size_t(r.h) * 4;
  // An X error on the SHM path (window gone, outside it) would repeat on the plain path,
  // so the fallback serves only where no segment can be had.
  if (p.EnsureShm(bytes)) return p.GrabShm(r, d, err);
  return p.GrabPlain(r, d, err);
}

bool XGrab::GrabInto(const XRect& r, uint8_t* dst, size_t stride, std::string& err, uint32_t drawable) {
  // A negative width counts as 0 here, as the cast would make it huge; Grab() then rejects it with
  // its own message.
  if (!dst || stride < size_t(std::max(r.w, 0)) * 4) {
    err = "capture: bad destination";
    return false;
  }
  const uint8_t* src = Grab(r, err, drawable);
  if (!src) return false;
  size_t row = size_t(r.w) * 4;
  for (int y = 0; y < r.h; ++y) std::memcpy(dst + size_t(y) * stride, src + size_t(y) * row, row);
  return true;
}

// `out` is written only after all checks have passed, so a false result leaves it as it was.
bool XGrab::CursorNow(Cursor& out) {
  Impl& p = *p_;
  if (!Ok() || !p.xfixes) return false;
  Reply<xcb_xfixes_get_cursor_image_reply_t> rep(
      xcb_xfixes_get_cursor_image_reply(p.c, xcb_xfixes_get_cursor_image(p.c), nullptr));
  if (!rep || rep->width == 0 || rep->height == 0) return false;
  if (xcb_xfixes_get_cursor_image_cursor_image_length(rep.get()) < int(rep->width) * int(rep->height))
    return false;
  const uint32_t* img = xcb_xfixes_get_cursor_image_cursor_image(rep.get());
  out.argb.assign(img, img + size_t(rep->width) * size_t(rep->height));
  out.w = rep->width;
  out.h = rep->height;
  // The reply gives the hot spot's place on the root: 100 with xhot 4 puts the left edge at 96.
  // Near the screen's edge the result can be negative, which the blending clips.
  out.x = int(rep->x) - int(rep->xhot);
  out.y = int(rep->y) - int(rep->yhot);
  return true;
}

// True also when the pointer lies wholly outside the pixels and nothing is changed.
bool XGrab::BlendCursor(uint8_t* bgra, int w, int h, size_t stride, int originX, int originY) {
  Cursor cur;
  if (!bgra || !CursorNow(cur)) return false;
  BlendPremultiplied(cur.argb.data(), cur.w, cur.h, cur.x - originX, cur.y - originY, bgra, w, h, stride);
  return true;
}

void BlendPremultiplied(const uint32_t* src, int sw, int sh, int dx, int dy, uint8_t* dst, int w,
                        int h, size_t stride) {
  if (!src || !dst || sw <= 0 || sh <= 0) return;
  // Source columns that land inside the destination: with sw = 16 and w = 100, dx = -3 gives 3 to
  // 16 and dx = 95 gives 0 to 5. With no overlap x0 >= x1 and the loop does not run.
  int x0 = std::max(0, -dx), x1 = std::min(sw, w - dx);
  int y0 = std::max(0, -dy), y1 = std::min(sh, h - dy);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = dst + size_t(y + dy) * stride;
    for (int x = x0; x < x1; ++x) {
      uint32_t s = src[size_t(y) * size_t(sw) + size_t(x)];
      uint32_t a = s >> 24;
      if (a == 0) continue;
      uint8_t* d = row + size_t(x + dx) * 4;
      uint32_t keep = 255 - a;
      const uint32_t comp[3] = {s & 0xff, (s >> 8) & 0xff, (s >> 16) & 0xff};  // B, G, R
      for (int i = 0; i < 3; ++i) {
        // The source is already multiplied by its alpha, so only the destination is scaled, with
        // 127 added for rounding. For a = 128, source 100 over 200 gives 100 + (200 * 127 + 127) /
        // 255 = 200.
        uint32_t v = comp[i] + (d[i] * keep + 127) / 255;
        // A source colour greater than its alpha can pass 255: 255 at a = 128 over 255 gives 382,
        // which would wrap to 126 without the clamp. The fourth byte is left alone.
        d[i] = uint8_t(std::min<uint32_t>(v, 255));
      }
    }
  }
}

}  // namespace zibmac
