// The document object the window code holds for one capture: the working image with every
// mark drawn in, its annotation document with the undo history, a display scale, a
// process-wide id and two cached Qt images that every successful edit discards.
// Main thread only; always held through std::shared_ptr.
#pragma once

#include <zibedit/doc.h>
#include <zibedit/image.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class JVZibImage {
 public:
  // Empty 0 x 0 image, empty document, scale 2.0 and a new uid.
  JVZibImage();
  ~JVZibImage() = default;
  JVZibImage(const JVZibImage&) = delete;
  JVZibImage& operator=(const JVZibImage&) = delete;

  // A new object over the given image with the given scale (pixels per point): the way
  // captures, crops and recording still shots hand their pictures to the window code.
  static std::shared_ptr<JVZibImage> fromImage(zibedit::Image image, double scale);

  // Drops both cached Qt images.
  void dirty();

  int width() const { return img_.w; }
  int height() const { return img_.h; }
  const zibedit::Image& image() const { return img_; }
  const zibedit::Doc& doc() const { return doc_; }

  // The working image as 8-bit sRGB RGB (Format_RGB888, rows of exactly width * 3 bytes);
  // cached until the next change. Null when the image is invalid. It shares the working
  // image's pixels rather than copying them, and its pixels never change: an edit while a
  // copy of it is held elsewhere draws into new pixels of the document's own.
  QImage cgImage();
  // The export image (the working image cut to its content), cached likewise and as
  // unchanging, so a copy may go to another thread as a snapshot.
  QImage exportCGImage();
  // PNG bytes of the export image; empty when encoding fails.
  QByteArray pngData();
  // Writes the export image; on failure `error`, when given, receives the sentence.
  bool saveTo(const QString& path, int jpegQuality, QString* error);

  // A new object (new uid) with a copy of the pixels and the same scale, no marks.
  std::shared_ptr<JVZibImage> copyImage() const;
  // Quarter turns clockwise (n mod 4); any turn clears the marks and the history.
  bool rotate(int n);
  // Import: transparent parts become white; null above 40,000,000 pixels.
  static std::shared_ptr<JVZibImage> imageFromCGImage(const QImage& image);
  static std::shared_ptr<JVZibImage> imageFromFile(const QString& path);
  static int mosaicCell(int w, int h);
  // Tab stops of text marks, in image pixels.
  static double textTabPx();

  // Annotation entry points. Points are image pixels in pairs (x0, y0, x1, y1, ...); a
  // trailing odd number is ignored. Colours use the low 8 bits of each component.
  bool pushTool(int tool, int r, int g, int b, int width, bool fill, const std::vector<int32_t>& pts,
                const QString& text, int textPx);
  // The stroke drawn into a copy of the part of the image it touches; `box`, when given,
  // receives where that copy lies in image pixels. Null when nothing would be drawn.
  QImage previewTool(int tool, int r, int g, int b, int width, bool fill,
                     const std::vector<int32_t>& pts, QRect* box);
  uint32_t hitTest(int x, int y, double zoom) const;
  QRectF boundsOf(uint32_t id) const;
  int toolOf(uint32_t id) const;
  // The text of a text mark; none for other marks, unknown ids or unconvertible text.
  std::optional<QString> textOf(uint32_t id) const;
  int textPxOf(uint32_t id) const;
  QPointF textPointOf(uint32_t id) const;
  QColor colorOf(uint32_t id) const;
  bool colorable(uint32_t id) const;
  bool translate(uint32_t id, int dx, int dy, bool nudge, bool merge);
  // Resizes a mark from one rectangle to another (image pixels, corners rounded).
  bool scale(uint32_t id, const QRectF& from, const QRectF& to);
  bool remove(uint32_t id);
  bool setText(uint32_t id, const QString& text);
  bool setColor(uint32_t id, int r, int g, int b);
  bool undo();
  bool redo();
  bool reset();

  bool canUndo() const { return doc_.CanUndo(); }
  bool canRedo() const { return doc_.CanRedo(); }
  bool edited() const { return doc_.Edited(); }
  int opCount() const { return static_cast<int>(doc_.OpCount()); }
  int histCount() const { return static_cast<int>(doc_.HistCount()); }
  uint32_t lastPushedId() const { return lastPushedId_; }

  double scale() const { return scale_; }
  void setScale(double s) { scale_ = s; }
  uint64_t uid() const { return uid_; }
  void setUid(uint64_t u) { uid_ = u; }

 private:
  zibedit::Box exportBox() const;
  zibedit::Image exportImg() const;
  // Adopts a new working image: caches dropped, marks kept as they are.
  void setImage(zibedit::Image image);
  // Runs one edit of the document (true when it changed something), the caches out of its
  // way, and drops them when it did.
  template <class Change>
  bool change(Change&& f);

  uint32_t lastPushedId_ = 0;
  zibedit::Image img_;
  zibedit::Doc doc_;
  QImage cg_;
  // What cg_ keeps of the pixels; owned by cg_'s data, null with cg_.
  std::shared_ptr<const void>* cgHold_ = nullptr;
  QImage ex_;
  double scale_ = 2.0;
  uint64_t uid_ = 0;
};
