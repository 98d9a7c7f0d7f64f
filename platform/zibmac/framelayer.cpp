/*
 * Draws the recording frame on Wayland over a connection of its own, beside Qt's, with one Part
 * for each screen the compositor's outputs can be matched to. Connection sets up the process-wide
 * Conn, whose socket is read from Qt's event loop. FrameLayer::show stores the frame and its shape
 * and calls Sync, which keeps, makes or drops Parts. A new Part draws nothing until the
 * compositor's configure event, which runs Update with the values the Impl holds by then. Pointer
 * events travel the other way: surface to Part, Part to its owning Impl, and from there to the
 * Input callbacks in global points.
 */
#include "zibmac/framelayer.h"

#include "zibmac/wlcapture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>

#include <wayland-client.h>
#include <wayland-cursor.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using zibmac::wayland::FrameLayer;

namespace {

// ---- Two protocols beyond the core one, declared here from their definitions: the layer
// shell (no description file of it is packaged) and the viewporter. Only what the frame uses
// is called; the tables list every request so that the opcodes stay right.

extern const wl_interface kLayerSurfaceIface;
extern const wl_interface kViewportIface;

// libwayland reads one type entry for each argument of a request, so this array has to be as long
// as the longest signature that uses it: four, for "iiii" and "ffff".
const wl_interface* kNoTypes[4] = {nullptr, nullptr, nullptr, nullptr};
// One entry for each argument of "no?ous": the new layer surface, the wl_surface, the output (the
// question mark lets it be null), then a number and a string, which have no interface.
const wl_interface* kGetLayerSurfaceTypes[5] = {&kLayerSurfaceIface, &wl_surface_interface, &wl_output_interface,
                                                nullptr, nullptr};
// A request's opcode is its index in the table, so the order is part of the protocol. A leading
// digit in a signature is the interface version that brought the request in: "destroy" needs
// version 3.
const wl_message kLayerShellRequests[] = {
    {"get_layer_surface", "no?ous", kGetLayerSurfaceTypes},
    {"destroy", "3", kNoTypes},
};
// After the name come the version, the number of requests with their table, and the number of
// events with theirs. Each number must equal the length of its table.
const wl_interface kLayerShellIface = {"zwlr_layer_shell_v1", 3, 2, kLayerShellRequests, 0, nullptr};

const wl_message kLayerSurfaceRequests[] = {
    {"set_size", "uu", kNoTypes},    {"set_anchor", "u", kNoTypes},
    {"set_exclusive_zone", "i", kNoTypes}, {"set_margin", "iiii", kNoTypes},
    {"set_keyboard_interactivity", "u", kNoTypes}, {"get_popup", "o", kNoTypes},
    {"ack_configure", "u", kNoTypes}, {"destroy", "", kNoTypes},
    {"set_layer", "2u", kNoTypes},
};
const wl_message kLayerSurfaceEvents[] = {
    {"configure", "uuu", kNoTypes},
    {"closed", "", kNoTypes},
};
const wl_interface kLayerSurfaceIface = {"zwlr_layer_surface_v1", 3, 9, kLayerSurfaceRequests, 2, kLayerSurfaceEvents};

const wl_interface* kGetViewportTypes[2] = {&kViewportIface, &wl_surface_interface};
const wl_message kViewporterRequests[] = {
    {"destroy", "", kNoTypes},
    {"get_viewport", "no", kGetViewportTypes},
};
const wl_interface kViewporterIface = {"wp_viewporter", 1, 2, kViewporterRequests, 0, nullptr};
const wl_message kViewportRequests[] = {
    {"destroy", "", kNoTypes},
    {"set_source", "ffff", kNoTypes},
    {"set_destination", "ii", kNoTypes},
};
const wl_interface kViewportIface = {"wp_viewport", 1, 3, kViewportRequests, 0, nullptr};

enum : uint32_t { kLayerOverlay = 3, kAnchorAll = 1 | 2 | 4 | 8 };
// Indexes into kLayerSurfaceRequests. The values skip 3 and 5 because set_margin and get_popup are
// not called.
enum : uint32_t { kOpSetSize = 0, kOpSetAnchor = 1, kOpSetExclusiveZone = 2, kOpSetKeyboard = 4, kOpAck = 6,
                  kOpLayerDestroy = 7 };
constexpr uint32_t kBtnLeft = 0x110;

// wl_proxy_marshal_flags wants a version with each call. Passing the proxy's own keeps the
// requests and the objects made from it at the version that was bound.
uint32_t Version(void* proxy) { return wl_proxy_get_version(static_cast<wl_proxy*>(proxy)); }

// Handed to libwayland as a plain array of function pointers, so the members must stay in the
// order of kLayerSurfaceEvents and take the arguments its signatures give.
struct LayerListener {
  void (*configure)(void* data, wl_proxy* layer, uint32_t serial, uint32_t w, uint32_t h);
  void (*closed)(void* data, wl_proxy* layer);
};

// ---- The connection, one for the process.

struct Output {
  uint32_t global = 0;
  wl_output* out = nullptr;
  // Stays empty when the compositor's wl_output is older than version 4, which has no name event.
  // OutputOf then goes by x and y.
  QString name;
  int x = 0, y = 0;
  int scale = 1;
};

struct Part;
struct Conn;
Conn* g_conn = nullptr;

// A picture for one surface in shared memory.
struct Buffer {
  wl_buffer* buffer = nullptr;
  void* data = nullptr;
  size_t bytes = 0;
  QSize px;
  // Set when a picture is committed and cleared by the compositor's release event. While it is
  // set, the memory must be neither painted nor unmapped.
  bool busy = false;
  // Set when the Part goes while the buffer is busy. No unique_ptr owns the buffer from then on,
  // and the release event deletes it.
  bool dropWhenFree = false;
  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) munmap(data, bytes);
  }
};

const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) {
      auto* b = static_cast<Buffer*>(data);
      b->busy = false;
      if (b->dropWhenFree) delete b;
    },
};

// Makes an anonymous shared memory file, maps it here and wraps it in a wl_buffer. At 200 x 100
// pixels a row is 800 bytes and the file 80000. Answers null when the file or the mapping cannot
// be had.
std::unique_ptr<Buffer> NewBuffer(wl_shm* shm, QSize px) {
  const int stride = px.width() * 4;
  const size_t bytes = size_t(stride) * size_t(px.height());
  const int fd = memfd_create("jorvane-zib-frame", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto b = std::make_unique<Buffer>();
  if (ftruncate(fd, off_t(bytes)) != 0 ||
      (b->data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
    // MAP_FAILED is not null, and ~Buffer would take it for a mapping to undo.
    b->data = nullptr;
    close(fd);
    return nullptr;
  }
  b->bytes = bytes;
  b->px = px;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, px.width(), px.height(), stride, WL_SHM_FORMAT_ARGB8888);
  // The wl_buffer keeps the compositor's side of the pool alive and the mapping outlives the
  // descriptor, so both can go at once.
  wl_shm_pool_destroy(pool);
  close(fd);
  // The listener keeps the Buffer's bare address, so a Buffer must stay where it was allocated.
  // Moving the unique_ptr that owns it is fine.
  wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
  return b;
}

struct Conn {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  void* layerShell = nullptr;
  void* viewporter = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  // Held by pointer because the wl_output listeners and Part::out keep the addresses while the
  // vector grows.
  std::vector<std::unique_ptr<Output>> outputs;
  std::unique_ptr<Buffer> clear;  // 1 x 1, transparent: the layer surfaces' own picture
  wl_cursor_theme* cursors = nullptr;
  wl_cursor_image* arrow = nullptr;
  wl_surface* cursorSurface = nullptr;
  QSocketNotifier* notifier = nullptr;
  bool dead = false;

  // The pointer: the part it is over, and the gesture's output origin while a button is down.
  Part* focus = nullptr;
  // Set from the press to the release of the left button. It names the Impl and not the Part, so
  // it outlives a Part that goes during the gesture. Impl::Drop clears it before the Impl can go.
  FrameLayer::Impl* grabbing = nullptr;
  QPointF grabOrigin;

  void Flush() {
    if (!dead) wl_display_flush(display);
  }
  void Readable();
};

}  // namespace

struct FrameLayer::Impl {
  FrameLayer::Input input;
  FrameLayer::Paint paint;
  // What the caller asked for by show or hide. The frame is on the screen only while this is set
  // and held is not.
  bool wanted = false;
  bool held = false;  // hidden for a still capture
  QRect frame;
  QRegion shape;
  std::vector<std::unique_ptr<Part>> parts;
  int ownKey = 0;
  // Receives the screens' changes for as long as the layer lives.
  std::unique_ptr<QObject> watch = std::make_unique<QObject>();

  void Sync();
  void Drop();
};

namespace {

// The frame's surfaces on one output: a layer surface over the whole output, transparent,
// taking the pointer where the frame's shape lies, and under it the frame's picture, a
// subsurface of the size of the frame's part on this output, which takes no input. The
// input is the layer surface's so that pointer places keep to the output's corner while the
// picture moves.
struct Part {
  FrameLayer::Impl* owner = nullptr;
  Output* out = nullptr;
  QRect area;  // the output, global points
  wl_surface* base = nullptr;
  wl_proxy* layer = nullptr;
  wl_proxy* viewport = nullptr;
  wl_surface* pic = nullptr;
  wl_subsurface* sub = nullptr;
  bool configured = false;
  // What the picture shows now.
  QRect shownPart;
  QRect shownFrame;
  QRegion shownShape;
  int shownScale = 0;
  std::vector<std::unique_ptr<Buffer>> buffers;

  // The role objects (subsurface, viewport, layer surface) go before the wl_surface they belong
  // to, as the layer shell demands of its own.
  ~Part() {
    if (g_conn && g_conn->focus == this) g_conn->focus = nullptr;
    if (sub) wl_subsurface_destroy(sub);
    if (pic) wl_surface_destroy(pic);
    if (viewport) wl_proxy_marshal_flags(viewport, 0, nullptr, Version(viewport), WL_MARSHAL_FLAG_DESTROY);
    if (layer) wl_proxy_marshal_flags(layer, kOpLayerDestroy, nullptr, Version(layer), WL_MARSHAL_FLAG_DESTROY);
    if (base) wl_surface_destroy(base);
    // A picture the compositor still reads goes once it lets go of it.
    for (auto& b : buffers) {
      if (b->busy) {
        b->dropWhenFree = true;
        b.release();
      }
    }
    if (g_conn) g_conn->Flush();
  }

  // Answers a buffer of this size that the compositor is not reading, making one when there is
  // none. Free buffers of another size are dropped on the way, while busy ones stay until a later
  // call finds them released. The vector keeps ownership, and null means that no memory could be
  // had.
  Buffer* FreeBuffer(QSize px) {
    Buffer* found = nullptr;
    for (auto it = buffers.begin(); it != buffers.end();) {
      if (!(*it)->busy && (*it)->px != px) {
        it = buffers.erase(it);
        continue;
      }
      if (!(*it)->busy && !found) found = it->get();
      ++it;
    }
    if (found) return found;
    auto b = NewBuffer(g_conn->shm, px);
    if (!b) return nullptr;
    buffers.push_back(std::move(b));
    return buffers.back().get();
  }

  // The caller destroys the region. It may do so right after setting it on a surface, since the
  // compositor copies it.
  wl_region* Region(const QRegion& r) {
    wl_region* region = wl_compositor_create_region(g_conn->compositor);
    for (const QRect& rect : r) wl_region_add(region, rect.x(), rect.y(), rect.width(), rect.height());
    return region;
  }

  // Brings this output's surfaces in line with the frame. With the output at 1920,0 and a 400 x
  // 300 frame at 1800,100, the part is 280 x 300 at 1920,100. The painter is shifted by -120,0 and
  // the picture sits at 0,100 on the layer surface. At scale 2 the buffer is 560 x 600 pixels.
  void Update(const QRect& frame, const QRegion& shape, const FrameLayer::Paint& paint) {
    // A layer surface must not get a buffer before its first configure. Nothing is lost by
    // returning, because the configure handler calls Update again with the Impl's current values.
    if (!configured) return;
    const QRect part = frame.intersected(area);
    const int scale = std::max(1, out->scale);
    if (part.isEmpty()) {
      if (!shownPart.isEmpty()) {
        // Attaching no buffer takes the picture off this output while the Part stays ready for the
        // frame's return.
        wl_surface_attach(pic, nullptr, 0, 0);
        wl_surface_commit(pic);
      }
      shownPart = QRect();
    } else {
      // A frame that only moves within the output keeps its picture, and just the subsurface's
      // position changes. Crossing the output's edge changes the part's size or its offset in the
      // frame, so it is painted anew. An empty shownPart never matches here, as part is not empty.
      const bool same = part.size() == shownPart.size() && part.topLeft() - frame.topLeft() ==
                        shownPart.topLeft() - shownFrame.topLeft() && frame.size() == shownFrame.size() &&
                        shape == shownShape && scale == shownScale;
      if (!same) {
        const QSize px = part.size() * scale;
        Buffer* b = FreeBuffer(px);
        // The shown values are left as they were, so the next call tries to paint again.
        if (!b) return;
        QImage img(static_cast<uchar*>(b->data), px.width(), px.height(), px.width() * 4,
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
          QPainter p(&img);
          // Scaling comes first, so the shift below and all that paint draws are in points.
          p.scale(scale, scale);
          p.translate(frame.topLeft() - part.topLeft());
          paint(p, frame.size());
        }
        wl_surface_set_buffer_scale(pic, scale);
        wl_surface_attach(pic, b->buffer, 0, 0);
        wl_surface_damage_buffer(pic, 0, 0, px.width(), px.height());
        wl_surface_commit(pic);
        // Set from the commit on, so that FreeBuffer does not hand this memory out again before
        // the release event.
        b->busy = true;
      }
      // A subsurface's position takes effect with its parent's commit. The subsurface is also in
      // its default synchronized mode, so the picture committed above waits for that commit too.
      // Picture, place and input region thus change together when base is committed below.
      wl_subsurface_set_position(sub, part.x() - area.x(), part.y() - area.y());
      shownPart = part;
    }
    shownFrame = frame;
    shownShape = shape;
    shownScale = scale;
    // The shape is relative to the frame's corner and the input region to the output's. In the
    // example above the shift is -120,100, and whatever falls left of the output is cut off.
    const QRegion input = shape.translated(frame.topLeft() - area.topLeft()).intersected(QRect(QPoint(), area.size()));
    wl_region* region = Region(input);
    wl_surface_set_input_region(base, region);
    wl_region_destroy(region);
    wl_surface_commit(base);
    g_conn->Flush();
  }
};

const LayerListener kLayerListener = {
    [](void* data, wl_proxy* layer, uint32_t serial, uint32_t w, uint32_t h) {
      auto* part = static_cast<Part*>(data);
      // A configure has to be acknowledged before the commit that answers it, which Update makes
      // on base.
      wl_proxy_marshal_flags(layer, kOpAck, nullptr, Version(layer), 0, serial);
      // A zero width or height leaves the choice to the client, which takes the output's size in
      // points.
      const int width = w ? int(w) : part->area.width(), height = h ? int(h) : part->area.height();
      // Opcode 2 is set_destination: it stretches the transparent 1 x 1 buffer over the whole
      // surface, which spares a buffer as large as the output.
      wl_proxy_marshal_flags(part->viewport, 2, nullptr, Version(part->viewport), 0, width, height);
      wl_surface_attach(part->base, g_conn->clear->buffer, 0, 0);
      wl_surface_damage_buffer(part->base, 0, 0, 1, 1);
      const bool first = !part->configured;
      part->configured = true;
      if (first) part->shownPart = part->shownFrame = QRect();
      part->Update(part->owner->frame, part->owner->shape, part->owner->paint);
    },
    [](void* data, wl_proxy*) {
      // The output went: its part goes, a new one comes with the screens' next change.
      auto* part = static_cast<Part*>(data);
      // Read before the erase, which deletes the Part and with it the layer proxy whose event is
      // being handled. The predicate below only compares the address.
      FrameLayer::Impl* owner = part->owner;
      auto& parts = owner->parts;
      parts.erase(std::remove_if(parts.begin(), parts.end(), [part](const auto& p) { return p.get() == part; }),
                  parts.end());
    },
};

// Sets up the surfaces of one output and asks for a configure; the frame appears once that has
// come. The caller must have a live g_conn and an Output whose wl_output is still bound.
std::unique_ptr<Part> NewPart(FrameLayer::Impl* owner, Output* out, const QRect& area) {
  Conn& c = *g_conn;
  auto part = std::make_unique<Part>();
  part->owner = owner;
  part->out = out;
  part->area = area;
  part->base = wl_compositor_create_surface(c.compositor);
  // Entered finds the Part of a pointer event by this. Only base carries it, and the empty input
  // region set on pic below keeps the pointer from landing there.
  wl_surface_set_user_data(part->base, part.get());
  part->layer = wl_proxy_marshal_flags(static_cast<wl_proxy*>(c.layerShell), 0, &kLayerSurfaceIface,
                                       Version(c.layerShell), 0, nullptr, part->base, out->out, kLayerOverlay,
                                       "jorvane-zib-frame");
  wl_proxy_add_listener(part->layer, reinterpret_cast<void (**)(void)>(const_cast<LayerListener*>(&kLayerListener)),
                        part.get());
  // Size 0 x 0 leaves the size to the compositor, which the protocol allows only with opposite
  // edges anchored, as the next request does for all four.
  wl_proxy_marshal_flags(part->layer, kOpSetSize, nullptr, Version(part->layer), 0, 0u, 0u);
  wl_proxy_marshal_flags(part->layer, kOpSetAnchor, nullptr, Version(part->layer), 0, uint32_t(kAnchorAll));
  // Over the whole output, panels or not.
  wl_proxy_marshal_flags(part->layer, kOpSetExclusiveZone, nullptr, Version(part->layer), 0, -1);
  // No keyboard focus for this surface: typing stays with the window that has it.
  wl_proxy_marshal_flags(part->layer, kOpSetKeyboard, nullptr, Version(part->layer), 0, 0u);
  part->viewport = wl_proxy_marshal_flags(static_cast<wl_proxy*>(c.viewporter), 1, &kViewportIface,
                                          Version(c.viewporter), 0, nullptr, part->base);
  // An empty region, as opposed to none set, lets every click through. Base keeps it until the
  // first Update puts the frame's shape there.
  wl_region* none = wl_compositor_create_region(c.compositor);
  wl_surface_set_input_region(part->base, none);
  part->pic = wl_compositor_create_surface(c.compositor);
  wl_surface_set_input_region(part->pic, none);
  wl_region_destroy(none);
  part->sub = wl_subcompositor_get_subsurface(c.subcompositor, part->pic, part->base);
  wl_surface_commit(part->pic);
  // This first commit must carry no buffer. It is what makes the compositor send the configure
  // event.
  wl_surface_commit(part->base);
  c.Flush();
  return part;
}

// ---- Listeners of the connection.

const wl_output_listener kOutputListener = {
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {
      auto* o = static_cast<Output*>(data);
      o->x = x;
      o->y = y;
    },
    [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t scale) { static_cast<Output*>(data)->scale = scale; },
    [](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = QString::fromUtf8(name); },
    [](void*, wl_output*, const char*) {},
};

// Where the pointer is on the part it is over (presses come without a place).
QPointF g_local;

void Entered(Conn& c, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  // The surface is null when it was destroyed here while the event was on its way.
  c.focus = surface ? static_cast<Part*>(wl_surface_get_user_data(surface)) : nullptr;
  g_local = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
  // The pointer's picture is undefined after each enter and must be set with that enter's serial.
  if (c.arrow && c.cursorSurface)
    wl_pointer_set_cursor(pointer, serial, c.cursorSurface, int32_t(c.arrow->hotspot_x), int32_t(c.arrow->hotspot_y));
}

void Moved(Conn& c, wl_fixed_t x, wl_fixed_t y) {
  g_local = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
  // During a gesture the places stay on the surface pressed, wherever the pointer goes.
  if (c.grabbing && c.grabbing->input.move) c.grabbing->input.move(c.grabOrigin + g_local);
}

// Starts a gesture on a left press and ends it on the release. With the output at 1920,0, a press
// at 100,50 on the surface is reported as 2020,50. The origin is kept for the whole gesture, so
// moves still add up when focus changes or its Part goes.
void Button(Conn& c, uint32_t button, uint32_t state) {
  if (button != kBtnLeft) return;
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
    // A second press during a gesture, as from another device of the seat, does not start a new
    // one.
    if (!c.focus || c.grabbing) return;
    c.grabbing = c.focus->owner;
    c.grabOrigin = QPointF(c.focus->area.topLeft());
    if (c.grabbing->input.press) c.grabbing->input.press(c.grabOrigin + g_local);
    return;
  }
  // Cleared before the callback runs, so that a callback that hides the layer finds no gesture. A
  // release whose gesture Drop has already ended reports nothing.
  FrameLayer::Impl* was = std::exchange(c.grabbing, nullptr);
  if (was && was->input.release) was->input.release();
}

const wl_pointer_listener kPointerListener = {
    [](void*, wl_pointer* p, uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
      Entered(*g_conn, p, serial, s, x, y);
    },
    [](void*, wl_pointer*, uint32_t, wl_surface*) { g_conn->focus = nullptr; },
    [](void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) { Moved(*g_conn, x, y); },
    [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) { Button(*g_conn, button, state); },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
};

const wl_seat_listener kSeatListener = {
    [](void*, wl_seat* seat, uint32_t caps) {
      Conn& c = *g_conn;
      const bool has = caps & WL_SEAT_CAPABILITY_POINTER;
      if (has && !c.pointer) {
        c.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c.pointer, &kPointerListener, nullptr);
      } else if (!has && c.pointer) {
        // With the pointer gone no release event will come, so the gesture is ended here without
        // calling input.release.
        wl_pointer_release(c.pointer);
        c.pointer = nullptr;
        c.focus = nullptr;
        c.grabbing = nullptr;
      }
    },
    [](void*, wl_seat*, const char*) {},
};

void BindOutput(Conn& c, wl_registry* r, uint32_t name, uint32_t version) {
  auto o = std::make_unique<Output>();
  o->global = name;
  o->out = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, std::min(version, 4u)));
  wl_output_add_listener(o->out, &kOutputListener, o.get());
  c.outputs.push_back(std::move(o));
}

const wl_registry_listener kRegistryListener = {
    [](void*, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
      Conn& c = *g_conn;
      auto bind = [&](const wl_interface* i, uint32_t want) {
        return wl_registry_bind(r, name, i, std::min(version, want));
      };
      // Version 4 is needed for wl_surface_damage_buffer, which Update and the configure handler
      // use. An older compositor leaves this null and Connection gives up.
      if (!std::strcmp(iface, wl_compositor_interface.name) && version >= 4)
        c.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
      else if (!std::strcmp(iface, wl_subcompositor_interface.name))
        c.subcompositor = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
      else if (!std::strcmp(iface, wl_shm_interface.name))
        c.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
      else if (!std::strcmp(iface, kLayerShellIface.name))
        c.layerShell = bind(&kLayerShellIface, 3);
      else if (!std::strcmp(iface, kViewporterIface.name))
        c.viewporter = bind(&kViewporterIface, 1);
      else if (!std::strcmp(iface, wl_seat_interface.name) && !c.seat) {
        // Only the first seat is used. Version 3 is the one that has wl_pointer_release, and
        // staying at it keeps away later pointer events for which kPointerListener has no handler.
        c.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 3));
        wl_seat_add_listener(c.seat, &kSeatListener, nullptr);
      } else if (!std::strcmp(iface, wl_output_interface.name))
        BindOutput(c, r, name, version);
    },
    [](void*, wl_registry*, uint32_t name) {
      Conn& c = *g_conn;
      // The entry stays in the list with a null wl_output, because a Part may still hold its
      // address. OutputOf passes over such entries.
      auto it = std::find_if(c.outputs.begin(), c.outputs.end(), [name](const auto& o) { return o->global == name; });
      if (it == c.outputs.end()) return;
      // Parts on it are dropped by the layer's closed event; none may point at it meanwhile.
      wl_output_release((*it)->out);
      (*it)->out = nullptr;
    },
};

// Runs when the socket has data. Events already queued must be dispatched before a read can be
// prepared, hence the loop. The handlers called from here may make requests, which the last Flush
// sends.
void Conn::Readable() {
  if (dead) return;
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
    // The compositor is gone or refused a request: the frame is no longer shown.
    dead = true;
    // A closed socket stays readable, so the notifier would otherwise fire without end.
    if (notifier) notifier->setEnabled(false);
    qWarning("zib: the recording frame's Wayland connection failed (%d)", wl_display_get_error(display));
    return;
  }
  Flush();
}

// The connection, made on first use; null when the desktop lacks what the frame needs.
Conn* Connection() {
  static bool tried = false;
  // One attempt for the process: a desktop that lacked something, or a connection that died, is
  // not tried again.
  if (tried) return g_conn && !g_conn->dead ? g_conn : nullptr;
  tried = true;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  // Set before the first round trip because the listeners reach the connection through g_conn.
  g_conn = new Conn;
  Conn& c = *g_conn;
  c.display = display;
  c.registry = wl_display_get_registry(display);
  wl_registry_add_listener(c.registry, &kRegistryListener, nullptr);
  // The globals, then what the outputs and the seat say of themselves.
  wl_display_roundtrip(display);
  // The first round trip brings the globals and binds them. What the new objects say, such as
  // output names and seat capabilities, arrives by the second.
  wl_display_roundtrip(display);
  if (!c.compositor || !c.subcompositor || !c.shm || !c.layerShell || !c.viewporter) {
    wl_display_disconnect(display);
    delete g_conn;
    g_conn = nullptr;
    return nullptr;
  }
  c.clear = NewBuffer(c.shm, QSize(1, 1));
  if (!c.clear) {
    c.dead = true;
    return nullptr;
  }
  std::memset(c.clear->data, 0, 4);
  const QByteArray size = qgetenv("XCURSOR_SIZE");
  // A size that is unset, not a number or not positive reads as 24.
  c.cursors = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size.toInt() > 0 ? size.toInt() : 24, c.shm);
  if (wl_cursor* arrow = c.cursors ? wl_cursor_theme_get_cursor(c.cursors, "left_ptr") : nullptr) {
    // The first image only, so an animated cursor stands still. The image and its buffer belong to
    // the theme and must not be destroyed here.
    c.arrow = arrow->images[0];
    c.cursorSurface = wl_compositor_create_surface(c.compositor);
    wl_surface_attach(c.cursorSurface, wl_cursor_image_get_buffer(c.arrow), 0, 0);
    wl_surface_commit(c.cursorSurface);
  }
  c.notifier = new QSocketNotifier(wl_display_get_fd(display), QSocketNotifier::Read, qApp);
  QObject::connect(c.notifier, &QSocketNotifier::activated, qApp, [] { g_conn->Readable(); });
  c.Flush();
  return g_conn;
}

// The output that shows a screen: by name, else by its place.
Output* OutputOf(const QScreen* s) {
  // Names are tried on all outputs first. The place is used only for outputs without a name, since
  // a named one that did not match is another screen.
  for (const auto& o : g_conn->outputs)
    if (o->out && !o->name.isEmpty() && o->name == s->name()) return o.get();
  for (const auto& o : g_conn->outputs)
    if (o->out && o->name.isEmpty() && QPoint(o->x, o->y) == s->geometry().topLeft()) return o.get();
  return nullptr;
}

}  // namespace

// Fits the Parts to the present screens. It can be called at any time: when the frame should not
// or cannot be shown, it drops them all.
void FrameLayer::Impl::Sync() {
  if (!wanted || held || !g_conn || g_conn->dead) return Drop();
  std::vector<std::unique_ptr<Part>> keep;
  for (QScreen* s : QGuiApplication::screens()) {
    Output* out = OutputOf(s);
    if (!out) continue;
    // Entries already moved to keep are null, hence the test of p. A screen whose geometry changed
    // matches nothing and gets a new Part, as a Part's area is fixed.
    auto it = std::find_if(parts.begin(), parts.end(),
                           [&](const auto& p) { return p && p->out == out && p->area == s->geometry(); });
    if (it != parts.end()) {
      keep.push_back(std::move(*it));
      keep.back()->Update(frame, shape, paint);
    } else {
      keep.push_back(NewPart(this, out, s->geometry()));
    }
  }
  // Destroys the Parts not carried over, those of screens that went or changed.
  parts = std::move(keep);
  g_conn->Flush();
}

// Takes the frame off all outputs. A gesture under way ends without input.release being called.
void FrameLayer::Impl::Drop() {
  if (g_conn && g_conn->grabbing == this) g_conn->grabbing = nullptr;
  parts.clear();
}

FrameLayer::FrameLayer(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}

std::unique_ptr<FrameLayer> FrameLayer::make(Input input, Paint paint) {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !Connection()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->input = std::move(input);
  impl->paint = std::move(paint);
  std::unique_ptr<FrameLayer> layer(new FrameLayer(std::move(impl)));
  Impl* p = layer->p_.get();
  // Hiding answers whether a frame was wanted and not yet held, so a second hide in a row answers
  // false. A show() during the hold only stores its values, and the frame appears when the hold
  // ends.
  p->ownKey = zibmac::wayland::AddOwnSurface([p](bool shown) {
    if (!shown) {
      const bool was = p->wanted && !p->held;
      p->held = true;
      p->Drop();
      return was;
    }
    p->held = false;
    p->Sync();
    return true;
  });
  // A screen added, removed or moved: the parts follow.
  QObject* watch = p->watch.get();
  auto resync = [p] {
    if (p->wanted) p->Sync();
  };
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, watch, [watch, resync](QScreen* s) {
    QObject::connect(s, &QScreen::geometryChanged, watch, resync);
    resync();
  });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, watch, resync);
  for (QScreen* s : QGuiApplication::screens()) QObject::connect(s, &QScreen::geometryChanged, watch, resync);
  return layer;
}

FrameLayer::~FrameLayer() {
  // The registered callback holds the bare Impl pointer, so it is taken off before the Impl goes.
  zibmac::wayland::RemoveOwnSurface(p_->ownKey);
  // Needed although the Parts would go with the Impl: it also clears the connection's grabbing
  // pointer.
  p_->Drop();
}

// The frame is in global points and the shape relative to the frame's corner. Repeated calls are
// cheap while the frame only moves, since Update then repaints nothing.
void FrameLayer::show(const QRect& frame, const QRegion& shape) {
  p_->wanted = true;
  p_->frame = frame;
  p_->shape = shape;
  p_->Sync();
}

void FrameLayer::hide() {
  p_->wanted = false;
  p_->Drop();
}

// Tells what was asked for: it stays true while a still capture holds the frame hidden and before
// the first configure.
bool FrameLayer::visible() const { return p_->wanted; }
