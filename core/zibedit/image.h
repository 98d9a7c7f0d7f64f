// The editor's raster: packed 8-bit RGB images, pixel points, colours, boxes and the
// canvas change one annotation causes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace zibedit {

// Pixel bytes that copies of an image share until one of them writes: a copy costs
// nothing, and the first write through a copy whose bytes are shared gives that copy bytes
// of its own. So the base of a document, its working image, a snapshot on its way to an
// encoder and the picture on screen can all be one buffer while nothing draws.
//
// Every non-const access (data(), operator[], begin(), the resizes) counts as a write;
// read through a const reference where nothing is written. A pointer from a non-const
// access stays the copy's own only until the copy is copied again. Copies may be read on
// other threads at once; writes belong to the thread that holds the copy.
class Pixels {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  Pixels() = default;
  explicit Pixels(size_t n, uint8_t v = 0) { make(n, v); }
  Pixels(std::initializer_list<uint8_t> v) { make(v.begin(), v.end()); }
  // Takes the vector's bytes without copying them.
  Pixels(std::vector<uint8_t>&& v) { adopt(std::move(v)); }
  Pixels(const std::vector<uint8_t>& v) { make(v.begin(), v.end()); }
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  Pixels(It first, It last) {
    make(first, last);
  }
  Pixels& operator=(std::vector<uint8_t>&& v) {
    adopt(std::move(v));
    return *this;
  }
  Pixels& operator=(const std::vector<uint8_t>& v) {
    make(v.begin(), v.end());
    return *this;
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const uint8_t* data() const { return p_; }
  uint8_t* data() {
    own();
    return p_;
  }
  const uint8_t& operator[](size_t i) const { return p_[i]; }
  uint8_t& operator[](size_t i) {
    own();
    return p_[i];
  }
  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return p_ + n_; }
  const uint8_t* cbegin() const { return p_; }
  const uint8_t* cend() const { return p_ + n_; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + n_; }

  void resize(size_t n) { edit([&](std::vector<uint8_t>& v) { v.resize(n); }); }
  void resize(size_t n, uint8_t fill) { edit([&](std::vector<uint8_t>& v) { v.resize(n, fill); }); }
  void assign(size_t n, uint8_t v) { make(n, v); }
  template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
  void assign(It first, It last) {
    make(first, last);
  }
  void push_back(uint8_t b) { edit([&](std::vector<uint8_t>& v) { v.push_back(b); }); }
  void pop_back() { edit([&](std::vector<uint8_t>& v) { v.pop_back(); }); }
  template <class It>
  void insert(const uint8_t* at, It first, It last) {
    const size_t i = static_cast<size_t>(at - p_);
    edit([&](std::vector<uint8_t>& v) { v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), first, last); });
  }
  void insert(const uint8_t* at, std::initializer_list<uint8_t> bytes) { insert(at, bytes.begin(), bytes.end()); }
  void clear() { *this = Pixels(); }
  // A copy of the bytes as a plain vector.
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

  // Whether another copy holds these bytes now.
  bool shared() const { return buf_ && buf_.use_count() > 1; }
  // A hold on the bytes as they are now, for a reader outside the image types (a QImage
  // over them, say): it counts as a copy, so a later write to this image goes elsewhere.
  std::shared_ptr<const void> hold() const { return buf_; }
  // Whether `h` holds these very bytes.
  bool heldBy(const std::shared_ptr<const void>& h) const { return h && h == buf_; }

  friend bool operator==(const Pixels& a, const Pixels& b) { return a.equal(b.p_, b.n_); }
  friend bool operator==(const Pixels& a, const std::vector<uint8_t>& b) { return a.equal(b.data(), b.size()); }

 private:
  void adopt(std::vector<uint8_t>&& v) {
    buf_ = v.empty() ? nullptr : std::make_shared<std::vector<uint8_t>>(std::move(v));
    sync();
  }
  template <class... A>
  void make(A&&... args) {
    buf_ = std::make_shared<std::vector<uint8_t>>(std::forward<A>(args)...);
    if (buf_->empty()) buf_.reset();
    sync();
  }
  void sync() {
    p_ = buf_ ? buf_->data() : nullptr;
    n_ = buf_ ? buf_->size() : 0;
  }
  // Bytes of this copy's own before a write.
  void own() {
    if (!buf_) return;
    if (buf_.use_count() != 1) {
      buf_ = std::make_shared<std::vector<uint8_t>>(*buf_);
      sync();
    } else {
      // The last other holder may have let go on another thread just now: its reads come
      // before the writes that follow.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
  }
  template <class F>
  void edit(F&& f) {
    if (!buf_) buf_ = std::make_shared<std::vector<uint8_t>>();
    own();
    f(*buf_);
    sync();
  }
  bool equal(const uint8_t* b, size_t n) const;

  std::shared_ptr<std::vector<uint8_t>> buf_;
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

// w x h pixels, R G B bytes each, rows top to bottom with no gap: pixel (x, y) starts at
// byte (y * w + x) * 3. Anything but w > 0, h > 0 and exactly w * h * 3 bytes is empty.
// Copies share their pixels until one of them is written (see Pixels).
struct Image {
  int32_t w = 0;
  int32_t h = 0;
  Pixels px;

  bool Valid() const {
    return w > 0 && h > 0 &&
           px.size() == static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  }
};

// A pixel column and row, y growing downwards.
struct Pt {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Pt&, const Pt&) = default;
};

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// Half-open: columns x0 .. x1 - 1 and rows y0 .. y1 - 1. The zero box means no box.
struct Box {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Box&, const Box&) = default;
};

// A change of the canvas: the old content moves by (dx, dy) into a new canvas of w x h.
// No change is (0, 0, current size, false).
struct Frame {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool changed = false;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The part of the image inside the box (clipped); the empty image when nothing is left.
Image CropTo(const Image& img, const Box& box);

// Moves the content by (dx, dy) into a white canvas of the frame's size. An unchanged
// frame does nothing; a canvas that cannot be allocated leaves the image as it was.
void Reframe(Image& img, const Frame& frame);

// The box that is exported: the keep box (clamped) united with every pixel outside it
// that is not pure white. An invalid image gives (0, 0, w, h).
Box ExportBox(const Image& img, const Box& keep);

// Default mosaic cell for an image of w x h pixels: 6 below 480, else max / 80, at most 24.
int32_t MosaicCell(int32_t w, int32_t h);

}  // namespace zibedit
