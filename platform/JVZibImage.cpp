#include "JVZibImage.h"

#include "JVZibMemory.h"

#include <zibcore/capture.h>
#include <zibedit/draw.h>
#include <zibedit/op.h>
#include <zibmac/imagewrite.h>
#include <zibmac/textraster.h>

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Incremented before use, so the first object gets uid 1; atomic, so objects built on different
// threads still get different ids.
std::atomic<uint64_t> g_uid{0};

// The limit itself is allowed: 8000 x 5000 passes, 8001 x 5000 does not. Products are formed in
// int64_t before the comparison, so large sides cannot overflow an int.
constexpr int64_t kMaxImportPixels = 40000000;
constexpr zibedit::Tool kTextTool = zibedit::Tool::text;

// The one text rasteriser of the process; it owns no Qt objects, so it may outlive the
// application object at exit.
const zibedit::TextRaster& Raster() {
  // Built on the first call. Measuring, hit testing and drawing go through this same object, so
  // they agree on the size of a text mark.
  static const zibedit::TextRaster r = zibmac::CoreTextRaster();
  return r;
}

// What a QImage over an image's pixels keeps alive: the pixels themselves, shared.
using PixelHold = std::shared_ptr<const void>;

void ReleaseHold(void* info) { delete static_cast<PixelHold*>(info); }

// The image's pixels as a QImage, not copied: rows of exactly w * 3 bytes over the shared
// buffer, read-only (a QImage written to makes a copy of its own first). The buffer stays
// as long as the QImage or a copy of it does, and an edit of the image draws elsewhere then.
QImage MakeCG(const zibedit::Image& img, PixelHold** hold = nullptr) {
  if (!img.Valid()) return QImage();
  auto* h = new PixelHold(img.px.hold());
  QImage out(img.px.data(), img.w, img.h, static_cast<qsizetype>(img.w) * 3, QImage::Format_RGB888, ReleaseHold, h);
  if (out.isNull()) {
    delete h;
    return QImage();
  }
  out.setColorSpace(QColorSpace::SRgb);
  if (hold) *hold = h;
  return out;
}

// Shared by pushTool() and previewTool(), so that a preview and the final mark start from the same
// op. Text stays empty here; pushTool() fills it in for the text tool.
zibedit::Op MakeOp(int tool, int r, int g, int b, int width, bool fill,
                   const std::vector<int32_t>& pts) {
  zibedit::Op op;
  op.tool = static_cast<zibedit::Tool>(tool);
  // Masking wraps instead of clamping: 256 becomes 0 and -1 becomes 255.
  op.color = zibedit::Color{static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF),
                            static_cast<uint8_t>(b & 0xFF)};
  op.width = width;
  op.fill = fill;
  op.textPx = 24;
  op.text.clear();
  op.textW = 0;
  op.textH = 0;
  op.id = 0;
  // The test adds to i rather than subtracting from size(), which is unsigned and would wrap for
  // an empty list.
  for (size_t i = 0; i + 1 < pts.size(); i += 2) op.pts.push_back(zibedit::Pt{pts[i], pts[i + 1]});
  return op;
}

std::wstring WS(const QString& s) {
  // toUcs4() joins surrogate pairs, so a character beyond U+FFFF becomes one wide character, the
  // form FromWide() expects back.
  const QList<uint> cps = s.toUcs4();
  return std::wstring(cps.begin(), cps.end());
}

// nullopt for code points that are not Unicode scalar values.
std::optional<QString> FromWide(const std::wstring& w) {
  for (wchar_t c : w) {
    const auto u = static_cast<uint32_t>(c);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
  }
  // The cast needs a four-byte wchar_t, as on macOS and Linux.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(w.data()),
                           static_cast<qsizetype>(w.size()));
}

// Corners rounded halves away from zero; false for corners that are not finite ints.
bool ToBox(const QRectF& r, zibedit::Box& out) {
  // Corners are rounded, not the size: x 0.4 with width 1.2 gives corners 0 and 2, a width of 2. A
  // negative width yields swapped corners.
  const double v[4] = {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
  int32_t c[4];
  for (int i = 0; i < 4; ++i) {
    // Checked before the cast, since converting an out-of-range double to an int is undefined. On
    // false, out is left untouched.
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > static_cast<double>(INT_MAX) - 1) return false;
    c[i] = static_cast<int32_t>(std::lround(v[i]));
  }
  out = zibedit::Box{c[0], c[1], c[2], c[3]};
  return true;
}

// One clockwise quarter turn: old (x, y) lands on (h - 1 - y, x).
zibedit::Image TurnOnce(const zibedit::Image& src) {
  // A 3 x 2 picture becomes 2 x 3; its pixel (0, 0) lands on (1, 0), the new top right corner.
  zibedit::Image out;
  out.w = src.h;
  out.h = src.w;
  out.px.resize(src.px.size());
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      const uint8_t* s = &src.px[(static_cast<size_t>(y) * src.w + x) * 3];
      uint8_t* d = &out.px[(static_cast<size_t>(x) * out.w + (src.h - 1 - y)) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return out;
}

}  // namespace

JVZibImage::JVZibImage() : uid_(++g_uid) {}

std::shared_ptr<JVZibImage> JVZibImage::fromImage(zibedit::Image image, double scale) {
  auto obj = std::make_shared<JVZibImage>();
  obj->setImage(std::move(image));
  obj->scale_ = scale;
  return obj;
}

void JVZibImage::setImage(zibedit::Image image) {
  img_ = std::move(image);
  dirty();
}

void JVZibImage::dirty() {
  cg_ = QImage();
  cgHold_ = nullptr;
  ex_ = QImage();
}

QImage JVZibImage::cgImage() {
  if (cg_.isNull()) cg_ = MakeCG(img_, &cgHold_);
  return cg_;
}

template <class Change>
bool JVZibImage::change(Change&& f) {
  // The cached picture holds the pixels as any reader does, and the edit would draw into a
  // copy of the whole image. While nothing but the cache holds it, it lets go for the edit;
  // a refused edit leaves the pixels alone, and it takes hold of them again.
  const bool exIsCg = !ex_.isNull() && ex_.cacheKey() == cg_.cacheKey();
  if (exIsCg) ex_ = QImage();
  std::weak_ptr<const void> was;
  PixelHold* loose = cgHold_ && cg_.isDetached() ? cgHold_ : nullptr;
  if (loose) {
    was = *loose;
    loose->reset();
  }
  if (f()) {
    dirty();
    JVZibMemory::returnFreedSoon();
    return true;
  }
  if (loose) {
    *loose = was.lock();
    if (!img_.px.heldBy(*loose)) {
      dirty();
      return false;
    }
  }
  if (exIsCg) ex_ = cg_;
  return false;
}

zibedit::Box JVZibImage::exportBox() const {
  return zibedit::ExportBox(img_, doc_.Keep(img_.w, img_.h, Raster()));
}

zibedit::Image JVZibImage::exportImg() const {
  const zibedit::Box box = exportBox();
  if (box == zibedit::Box{0, 0, img_.w, img_.h}) return img_;
  return zibedit::CropTo(img_, box);
}

QImage JVZibImage::exportCGImage() {
  if (ex_.isNull()) {
    // Usually the whole working image: then it shares the canvas's copy (and a snapshot
    // handed to an encoder costs nothing).
    const zibedit::Box box = exportBox();
    ex_ = box == zibedit::Box{0, 0, img_.w, img_.h} ? cgImage() : MakeCG(zibedit::CropTo(img_, box));
  }
  return ex_;
}

QByteArray JVZibImage::pngData() {
  const std::vector<uint8_t> png = zibmac::PngBytes(exportImg());
  return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
}

bool JVZibImage::saveTo(const QString& path, int jpegQuality, QString* error) {
  std::string err;
  const QByteArray native = QFile::encodeName(path);
  if (zibmac::Save(exportImg(), std::string(native.constData(), native.size()), jpegQuality, err))
    return true;
  if (error) {
    // Bad UTF-8 decodes to replacement characters and so differs when encoded again; the caller
    // then gets an empty string instead of garbled text.
    const QString text = QString::fromUtf8(err);
    *error = text.toUtf8() == QByteArray::fromStdString(err) ? text : QString();
  }
  return false;
}

std::shared_ptr<JVZibImage> JVZibImage::copyImage() const { return fromImage(img_, scale_); }

bool JVZibImage::rotate(int n) {
  // The mask also handles negative turns: -1 becomes 3, and 5 becomes 1. For multiples of 4 the
  // method returns early and keeps marks and history.
  const int k = n & 3;
  if (k == 0) return true;
  if (!img_.Valid()) return false;
  zibedit::Image turned = TurnOnce(img_);
  for (int i = 1; i < k; ++i) turned = TurnOnce(turned);
  // The marks hold coordinates of the unturned picture, so they are dropped. Their drawn pixels
  // stay in the turned image but can no longer be edited as marks.
  doc_.Clear();
  img_ = std::move(turned);
  dirty();
  return true;
}

std::shared_ptr<JVZibImage> JVZibImage::imageFromCGImage(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxImportPixels) return nullptr;
  QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return nullptr;
  canvas.fill(Qt::white);
  QImage src = image;
  src.setDevicePixelRatio(1.0);
  if (src.colorSpace().isValid() && src.colorSpace() != QColorSpace(QColorSpace::SRgb))
    src.convertToColorSpace(QColorSpace::SRgb);
  {
    QPainter p(&canvas);
    if (!p.isActive()) return nullptr;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QRect(0, 0, w, h), src);
  }
  // Little-endian ARGB32 lies in memory as B, G, R, A.
  std::vector<uint8_t> bytes;
  zibcore::BgraToRgb(canvas.constBits(), w, h, static_cast<size_t>(canvas.bytesPerLine()), bytes);
  zibedit::Image rgb;
  rgb.w = w;
  rgb.h = h;
  rgb.px = std::move(bytes);
  if (!rgb.Valid()) return nullptr;
  return fromImage(std::move(rgb), 1.0);
}

std::shared_ptr<JVZibImage> JVZibImage::imageFromFile(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  // Some formats give no size before decoding; imageFromCGImage() then applies the same limit to
  // the decoded picture.
  const QSize size = reader.size();
  // Refuse a huge picture from its header, before anything is decoded.
  if (size.isValid() && static_cast<int64_t>(size.width()) * size.height() > kMaxImportPixels)
    return nullptr;
  const QImage img = reader.read();
  if (img.isNull()) return nullptr;
  return imageFromCGImage(img);
}

int JVZibImage::mosaicCell(int w, int h) { return zibedit::MosaicCell(w, h); }

double JVZibImage::textTabPx() { return zibmac::kTextTabPx; }

bool JVZibImage::pushTool(int tool, int r, int g, int b, int width, bool fill,
                          const std::vector<int32_t>& pts, const QString& text, int textPx) {
  zibedit::Op op = MakeOp(tool, r, g, b, width, fill, pts);
  if (op.tool == kTextTool) {
    op.text = WS(text);
    op.textPx = textPx;
  }
  if (!zibedit::Affects(img_, op, Raster())) return false;
  return change([&] {
    const uint32_t id = doc_.Push(img_, std::move(op), Raster());
    if (id == 0) return false;
    lastPushedId_ = id;
    return true;
  });
}

QImage JVZibImage::previewTool(int tool, int r, int g, int b, int width, bool fill,
                               const std::vector<int32_t>& pts, QRect* box) {
  zibedit::Op op = MakeOp(tool, r, g, b, width, fill, pts);
  if (op.pts.empty()) return QImage();
  const zibedit::Box dirtyBox = zibedit::Bounds(img_, op, Raster());
  if (dirtyBox.Empty()) return QImage();
  zibedit::Image cut = zibedit::CropTo(img_, dirtyBox);
  // The cut-out has its own origin: with the box starting at x 40, a point at 45 moves to 5.
  for (zibedit::Pt& p : op.pts) {
    p.x -= dirtyBox.x0;
    p.y -= dirtyBox.y0;
  }
  // A stroke leaving the image grows the cut-out as it would grow the canvas; its old
  // content then lies (dx, dy) further in, so the box moves back by that much.
  const zibedit::Frame f = zibedit::Apply(cut, op, Raster(), nullptr);
  const int dx = f.changed ? f.dx : 0;
  const int dy = f.changed ? f.dy : 0;
  // The size is read after Apply(), so it includes any growth. A box at x 0 that grew by 6 on the
  // left is reported at -6.
  if (box) *box = QRect(dirtyBox.x0 - dx, dirtyBox.y0 - dy, cut.w, cut.h);
  return MakeCG(cut);
}

uint32_t JVZibImage::hitTest(int x, int y, double zoom) const {
  return doc_.HitTest(zibedit::Pt{x, y}, zoom, Raster());
}

QRectF JVZibImage::boundsOf(uint32_t id) const {
  const zibedit::Box b = doc_.BoundsOf(id, Raster());
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return QRectF();
  return QRectF(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
}

int JVZibImage::toolOf(uint32_t id) const {
  zibedit::Op op;
  return doc_.OpNow(id, op) ? static_cast<int>(op.tool) : 0;
}

std::optional<QString> JVZibImage::textOf(uint32_t id) const {
  zibedit::Op op;
  if (!doc_.OpNow(id, op) || op.tool != kTextTool) return std::nullopt;
  return FromWide(op.text);
}

// The tool is not checked: a mark of another kind answers with the size its op carries, which
// MakeOp() starts at 24.
int JVZibImage::textPxOf(uint32_t id) const {
  zibedit::Op op;
  return doc_.OpNow(id, op) ? op.textPx : 0;
}

// An unknown id answers (0, 0), which is also a possible position, so the result alone does not
// tell them apart.
QPointF JVZibImage::textPointOf(uint32_t id) const {
  zibedit::Op op;
  if (!doc_.OpNow(id, op) || op.pts.empty()) return QPointF();
  return QPointF(op.pts[0].x, op.pts[0].y);
}

QColor JVZibImage::colorOf(uint32_t id) const {
  zibedit::Op op;
  if (!doc_.OpNow(id, op)) return QColor(255, 0, 0);
  return QColor(op.color.r, op.color.g, op.color.b);
}

bool JVZibImage::colorable(uint32_t id) const {
  zibedit::Op op;
  return doc_.OpNow(id, op) && zibedit::Doc::Colorable(op.tool);
}

bool JVZibImage::translate(uint32_t id, int dx, int dy, bool nudge, bool merge) {
  return change([&] { return doc_.Translate(img_, id, dx, dy, Raster(), nudge, merge); });
}

bool JVZibImage::scale(uint32_t id, const QRectF& from, const QRectF& to) {
  zibedit::Box a, b;
  if (!ToBox(from, a) || !ToBox(to, b)) return false;
  return change([&] { return doc_.Scale(img_, id, a, b, Raster()); });
}

bool JVZibImage::remove(uint32_t id) {
  return change([&] { return doc_.Remove(img_, id, Raster()); });
}

bool JVZibImage::setText(uint32_t id, const QString& text) {
  return change([&] { return doc_.SetText(img_, id, WS(text), Raster()); });
}

bool JVZibImage::setColor(uint32_t id, int r, int g, int b) {
  const zibedit::Color c{static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF),
                         static_cast<uint8_t>(b & 0xFF)};
  return change([&] { return doc_.SetColor(img_, id, c, Raster()); });
}

bool JVZibImage::undo() {
  return change([&] { return doc_.Undo(img_, Raster()); });
}

bool JVZibImage::redo() {
  return change([&] { return doc_.Redo(img_, Raster()); });
}

bool JVZibImage::reset() {
  return change([&] { return doc_.Reset(img_); });
}
