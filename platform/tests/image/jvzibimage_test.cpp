// The document object against the editing core it wraps: every edit done through the
// object is done again on a plain core document, and the working images must agree.
#include <JVZibImage.h>

#include <zibedit/draw.h>
#include <zibedit/op.h>
#include <zibmac/textraster.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

zibedit::Image Pattern(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  // The factor 7 is odd, so 256 bytes in a row are all different before the sequence repeats. The
  // first pixel is (3, 10, 17), and a shift by a byte, pixel or row shows.
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<uint8_t>(i * 7 + 3);
  return img;
}

// A blank ground on which any byte below 255 must have been drawn.
zibedit::Image White(int w, int h) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.assign(static_cast<size_t>(w) * h * 3, 255);
  return img;
}

// No bounds check: x and y must lie inside the image. The pointer is into img's own pixels, so it
// must not be used after they are replaced or freed.
const uint8_t* Px(const zibedit::Image& img, int x, int y) {
  return &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
}

// Row by row, because Qt's scan lines may end in padding that the core's packed pixels do not
// have.
std::vector<uint8_t> RgbOf(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height(); ++y)
    out.insert(out.end(), img.constScanLine(y), img.constScanLine(y) + img.width() * 3);
  return out;
}

// The same op the object builds from its arguments.
zibedit::Op CoreOp(uint32_t tool, std::vector<zibedit::Pt> pts, int width = 3,
                   zibedit::Color c = {10, 200, 30}) {
  // Fill and text are not set and keep the defaults of Op. The default colour (10, 200, 30) is the
  // one Twin::Push hands to the object, so both sides draw alike.
  zibedit::Op op;
  op.tool = static_cast<zibedit::Tool>(tool);
  op.color = c;
  op.width = width;
  op.pts = std::move(pts);
  return op;
}

const zibedit::TextRaster& Raster() {
  // Built on first use and kept until the program ends, so the reference stays valid for all
  // tests.
  static const zibedit::TextRaster r = zibmac::CoreTextRaster();
  return r;
}

// Pushes through the object and into a plain core document side by side.
struct Twin {
  std::shared_ptr<JVZibImage> obj;
  zibedit::Image img;
  zibedit::Doc doc;

  // Both sides start from the same pixels at scale 1. The tests later use ids from the object on
  // the plain document, so both must see the same pushes in the same order to number their marks
  // alike.
  explicit Twin(const zibedit::Image& start) : obj(JVZibImage::fromImage(start, 1.0)), img(start) {}

  bool Push(uint32_t tool, const std::vector<int32_t>& flat, int width = 3) {
    std::vector<zibedit::Pt> pts;
    // Numbers are taken in pairs and a single last one is dropped: {2, 2, 8, 8, 30} gives the
    // points (2, 2) and (8, 8).
    for (size_t i = 0; i + 1 < flat.size(); i += 2) pts.push_back({flat[i], flat[i + 1]});
    const zibedit::Op op = CoreOp(tool, pts, width);
    const bool ok = obj->pushTool(static_cast<int>(tool), 10, 200, 30, width, false, flat, QString(), 24);
    // The plain document takes an op only if it would change something. The object has to refuse
    // under the same condition, or the counts in Same() drift apart.
    if (zibedit::Affects(img, op, Raster())) doc.Push(img, op, Raster());
    return ok;
  }
  bool Same() const {
    // Pixels alone would not do: two documents can look the same and differ in their marks or
    // history, which would surface at a later undo.
    return obj->image().w == img.w && obj->image().h == img.h && obj->image().px == img.px &&
           obj->opCount() == static_cast<int>(doc.OpCount()) &&
           obj->histCount() == static_cast<int>(doc.HistCount()) && obj->canRedo() == doc.CanRedo();
  }
};

TEST(JVZibImage, EditsRoundTripAgainstTheCore) {
  Twin t(Pattern(60, 40));
  ASSERT_TRUE(t.Push(2, {5, 5, 20, 15}));
  const uint32_t rect = t.obj->lastPushedId();
  ASSERT_TRUE(t.Push(1, {30, 30, 40, 32, 50, 35}));
  const uint32_t pen = t.obj->lastPushedId();
  // Ids are consecutive, in the order of the pushes.
  EXPECT_EQ(pen, rect + 1);
  EXPECT_TRUE(t.Same());

  EXPECT_TRUE(t.obj->translate(rect, 3, 4, false, false));
  t.doc.Translate(t.img, rect, 3, 4, Raster(), false, false);
  EXPECT_TRUE(t.Same());

  // Corners round halves away from zero: (0.5, 0.5, 10, 10) is the box (1, 1, 11, 11).
  EXPECT_TRUE(t.obj->scale(rect, QRectF(7.5, 8.5, 15, 10), QRectF(0.5, 0.5, 10, 10)));
  // The edges are rounded, not the size: 7.5 becomes 8, 7.5 + 15 = 22.5 becomes 23, 8.5 becomes 9
  // and 18.5 becomes 19. That is the pushed rectangle (5, 5, 20, 15) after its move by (3, 4).
  t.doc.Scale(t.img, rect, zibedit::Box{8, 9, 23, 19}, zibedit::Box{1, 1, 11, 11}, Raster());
  EXPECT_TRUE(t.Same());

  EXPECT_TRUE(t.obj->setColor(pen, 0x1FF, 0x100, 0x2AB));  // low bytes: (255, 0, 171)
  t.doc.SetColor(t.img, pen, zibedit::Color{255, 0, 171}, Raster());
  EXPECT_TRUE(t.Same());
  EXPECT_EQ(t.obj->colorOf(pen), QColor(255, 0, 171));

  EXPECT_TRUE(t.obj->remove(rect));
  t.doc.Remove(t.img, rect, Raster());
  EXPECT_TRUE(t.Same());

  // Six edits came before: two pushes, move, scale, colour and removal. Three undos take back the
  // last three, and two redos restore scale and colour, leaving the removal still to redo; Same()
  // compares canRedo as well.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(t.obj->undo());
    t.doc.Undo(t.img, Raster());
    EXPECT_TRUE(t.Same());
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(t.obj->redo());
    t.doc.Redo(t.img, Raster());
    EXPECT_TRUE(t.Same());
  }
  EXPECT_TRUE(t.obj->reset());
  t.doc.Reset(t.img);
  EXPECT_TRUE(t.Same());
  EXPECT_EQ(t.obj->image().px, Pattern(60, 40).px);
  // A second reset has nothing left to do and says so. That undo and redo fail too shows that
  // reset clears the history and is not itself a step in it.
  EXPECT_FALSE(t.obj->reset());
  EXPECT_FALSE(t.obj->undo());
  EXPECT_FALSE(t.obj->redo());
}

TEST(JVZibImage, TextMarksKeepTheirTextAndSize) {
  auto obj = JVZibImage::fromImage(Pattern(80, 60), 1.0);
  // The last character lies outside the 16-bit range and takes two units in a QString, so a
  // conversion that goes unit by unit would damage it.
  const QString text = QStringLiteral("메모 ✓ 𠀀");
  ASSERT_TRUE(obj->pushTool(4, 0, 0, 0, 3, false, {10, 12}, text, 40));
  const uint32_t id = obj->lastPushedId();
  EXPECT_EQ(obj->toolOf(id), 4);
  EXPECT_EQ(obj->textPxOf(id), 40);
  EXPECT_EQ(obj->textOf(id), text);
  EXPECT_EQ(obj->textPointOf(id), QPointF(10, 12));
  EXPECT_TRUE(obj->colorable(id));
  EXPECT_FALSE(obj->boundsOf(id).isNull());

  EXPECT_TRUE(obj->setText(id, QStringLiteral("다른 글")));
  EXPECT_EQ(obj->textOf(id), QStringLiteral("다른 글"));
  // Blank text removes the mark, undone as a removal.
  EXPECT_TRUE(obj->setText(id, QStringLiteral("  \n")));
  // Tool 0 is the answer for an id that no longer names a mark.
  EXPECT_EQ(obj->toolOf(id), 0);
  EXPECT_TRUE(obj->undo());
  // The undo brings back the second text, the one in place when the blank came, not the text first
  // pushed.
  EXPECT_EQ(obj->textOf(id), QStringLiteral("다른 글"));

  // A pen ignores text and text size.
  ASSERT_TRUE(obj->pushTool(1, 0, 0, 0, 3, false, {1, 1, 5, 5}, QStringLiteral("x"), 40));
  const uint32_t pen = obj->lastPushedId();
  EXPECT_EQ(obj->textOf(pen), std::nullopt);
  // 24 although 40 was passed: the size is kept for text marks and replaced for a pen.
  EXPECT_EQ(obj->textPxOf(pen), 24);
  EXPECT_TRUE(obj->doc().Ops().back().text.empty());
}

TEST(JVZibImage, TextInkLandsInsideItsBounds) {
  auto obj = JVZibImage::fromImage(White(200, 80), 1.0);
  ASSERT_TRUE(obj->pushTool(4, 0, 0, 0, 3, false, {20, 15}, QStringLiteral("가나 Ab"), 30));
  const QRectF b = obj->boundsOf(obj->lastPushedId());
  ASSERT_FALSE(b.isNull());
  EXPECT_EQ(b.topLeft(), QPointF(20, 15));
  int inside = 0, outside = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 200; ++x) {
      // Black text on white lowers all channels, so looking at red is enough; softened edge pixels
      // count as ink too.
      if (Px(obj->image(), x, y)[0] == 255) continue;
      (b.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside)++;
    }
  // Without a lower bound, a text that was not drawn at all would pass the check for ink outside
  // the box.
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);
}

TEST(JVZibImage, RefusedPushesChangeNothing) {
  auto obj = JVZibImage::fromImage(Pattern(50, 50), 1.0);
  ASSERT_TRUE(obj->pushTool(2, 255, 0, 0, 3, false, {1, 1, 9, 9}, QString(), 24));
  const uint32_t last = obj->lastPushedId();
  // Qt gives a new key to an image with new or changed data, so an equal key later means that the
  // same cached picture was returned.
  const qint64 key = obj->cgImage().cacheKey();
  const struct {
    int tool;
    std::vector<int32_t> pts;
    const char* text;
  } cases[] = {
      {2, {}, ""},                    // no points
      {4, {5, 5}, ""},                // text mark without text
      {5, {200, 200, 300, 300}, ""},  // mosaic wholly outside
      {6, {2, 2, 5, 40}, ""},         // crop narrower than 8
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(obj->pushTool(c.tool, 0, 0, 0, 3, false, c.pts, QString::fromUtf8(c.text), 24));
    // A refused push must not use up or report a new id.
    EXPECT_EQ(obj->lastPushedId(), last);
  }
  EXPECT_EQ(obj->opCount(), 1);
  EXPECT_EQ(obj->cgImage().cacheKey(), key) << "a refusal keeps the cache";

  // Five numbers are two points.
  ASSERT_TRUE(obj->pushTool(1, 0, 0, 0, 1, false, {2, 2, 8, 8, 30}, QString(), 24));
  EXPECT_EQ(obj->doc().Ops().back().pts.size(), 2u);
}

TEST(JVZibImage, UnknownIdsGiveEmptyAnswers) {
  auto obj = JVZibImage::fromImage(Pattern(20, 20), 1.0);
  // 0 is never a mark's id here, as numbering starts at 1; 1 has not been given out yet on a fresh
  // document, and 77 lies far beyond.
  for (uint32_t id : {0u, 1u, 77u}) {
    EXPECT_EQ(obj->toolOf(id), 0);
    EXPECT_EQ(obj->textPxOf(id), 0);
    // Red is the fixed answer for an unknown id, so a caller cannot tell it from a mark that is
    // really red; toolOf can, since it gives 0.
    EXPECT_EQ(obj->colorOf(id), QColor(255, 0, 0));
    EXPECT_EQ(obj->textOf(id), std::nullopt);
    EXPECT_TRUE(obj->boundsOf(id).isNull());
    EXPECT_EQ(obj->textPointOf(id), QPointF());
    EXPECT_FALSE(obj->colorable(id));
    EXPECT_FALSE(obj->translate(id, 1, 1, false, false));
    EXPECT_FALSE(obj->remove(id));
    EXPECT_FALSE(obj->setColor(id, 1, 2, 3));
    EXPECT_FALSE(obj->scale(id, QRectF(0, 0, 5, 5), QRectF(0, 0, 9, 9)));
  }
  EXPECT_EQ(obj->hitTest(5, 5, 1.0), 0u);
}

TEST(JVZibImage, QuarterTurns) {
  // Three by two, so a turn that forgets to swap width and height cannot pass.
  const zibedit::Image src = Pattern(3, 2);
  // Expected pixel at (x, y) of the turned image, per number of clockwise turns.
  auto expected = [&](int k, int x, int y) {
    switch (k) {
      case 1: return Px(src, y, src.h - 1 - x);
      case 2: return Px(src, src.w - 1 - x, src.h - 1 - y);
      default: return Px(src, src.w - 1 - y, x);
    }
  };
  for (int n : {1, 2, 3, -1, -3, 5, 7}) {
    SCOPED_TRACE(n);
    auto obj = JVZibImage::fromImage(src, 1.5);
    ASSERT_TRUE(obj->rotate(n));
    // The remainder keeps the sign in C++, so 4 is added before the second one: -1 gives 3, -3
    // gives 1, and 5 gives 1.
    const int k = ((n % 4) + 4) % 4;
    const zibedit::Image& out = obj->image();
    ASSERT_EQ(out.w, k == 2 ? 3 : 2);
    ASSERT_EQ(out.h, k == 2 ? 2 : 3);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x) EXPECT_EQ(std::memcmp(Px(out, x, y), expected(k, x, y), 3), 0);
    EXPECT_EQ(obj->scale(), 1.5);
  }
  // One turn: the old top-left pixel is the new top-right one.
  auto one = JVZibImage::fromImage(src, 1.0);
  ASSERT_TRUE(one->rotate(1));
  EXPECT_EQ(std::memcmp(Px(one->image(), 1, 0), Px(src, 0, 0), 3), 0);

  auto empty = std::make_shared<JVZibImage>();
  EXPECT_FALSE(empty->rotate(1));
  // No turn succeeds even without a picture, while a real turn of an empty document fails.
  EXPECT_TRUE(empty->rotate(0));
}

TEST(JVZibImage, TurningClearsMarksButKeepsTheirPixels) {
  auto obj = JVZibImage::fromImage(Pattern(40, 30), 1.0);
  ASSERT_TRUE(obj->pushTool(2, 0, 0, 255, 2, true, {2, 2, 10, 10}, QString(), 24));
  // Whole circles must not count as a turn: the marks stay editable and the history stays usable.
  for (int n : {0, 4, -4}) {
    EXPECT_TRUE(obj->rotate(n));
    EXPECT_EQ(obj->opCount(), 1);
    EXPECT_TRUE(obj->canUndo());
  }
  const qint64 key = obj->cgImage().cacheKey();
  // Taken before the turn, which replaces the object's picture.
  const zibedit::Image marked = obj->image();
  ASSERT_TRUE(obj->rotate(2));
  EXPECT_EQ(obj->opCount(), 0);
  EXPECT_FALSE(obj->canUndo());
  EXPECT_FALSE(obj->canRedo());
  EXPECT_FALSE(obj->edited());
  EXPECT_NE(obj->cgImage().cacheKey(), key);
  // A half turn of 40 x 30 sends (5, 5) to (34, 24). The point lies in the filled rectangle, so it
  // shows that the mark's pixels were kept although the mark itself is gone.
  EXPECT_EQ(std::memcmp(Px(obj->image(), 39 - 5, 29 - 5), Px(marked, 5, 5), 3), 0);
  // Ids go on after the clear.
  ASSERT_TRUE(obj->pushTool(2, 0, 0, 255, 2, false, {2, 2, 10, 10}, QString(), 24));
  // The first mark had id 1. Starting again at 1 would let an id remembered from before the turn
  // name a different mark.
  EXPECT_EQ(obj->lastPushedId(), 2u);
}

TEST(JVZibImage, CachedImagesAreExactAndDroppedByEdits) {
  // 101 pixels of 3 bytes: a row of 303 bytes, which Qt pads to 304.
  auto obj = JVZibImage::fromImage(Pattern(101, 3), 1.0);
  const QImage a = obj->cgImage();
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a.format(), QImage::Format_RGB888);
  EXPECT_EQ(RgbOf(a), obj->image().px);
  // Two calls without an edit between them must return the same cached picture.
  EXPECT_EQ(obj->cgImage().cacheKey(), a.cacheKey());
  const qint64 ex = obj->exportCGImage().cacheKey();
  EXPECT_EQ(obj->exportCGImage().cacheKey(), ex);
  ASSERT_TRUE(obj->pushTool(1, 0, 0, 0, 1, false, {1, 1, 50, 1}, QString(), 24));
  // One edit has to drop both caches, the canvas's and the export's; a forgotten one would go on
  // showing the picture without the new line.
  EXPECT_NE(obj->cgImage().cacheKey(), a.cacheKey());
  EXPECT_NE(obj->exportCGImage().cacheKey(), ex);
  EXPECT_EQ(RgbOf(obj->cgImage()), obj->image().px);

  EXPECT_TRUE(std::make_shared<JVZibImage>()->cgImage().isNull());
}

// The pictures handed out are the working image's own pixels, not copies of them; and an
// edit while one is held elsewhere (an encoder's snapshot, a pin) leaves it as it was.
TEST(JVZibImage, PicturesShareThePixelsAndNeverChangeUnderTheirHolder) {
  auto obj = JVZibImage::fromImage(Pattern(101, 40), 1.0);
  const QImage cg = obj->cgImage();
  EXPECT_EQ(cg.constBits(), obj->image().px.data()) << "the canvas's picture is the working image";
  // 303 bytes, not the 304 that Qt would allocate for itself: the image is laid over the core's
  // packed rows.
  EXPECT_EQ(cg.bytesPerLine(), 101 * 3);
  // There is nothing to cut away from a plain capture, so the export can share the pixels too.
  EXPECT_EQ(obj->exportCGImage().constBits(), obj->image().px.data());
  EXPECT_EQ(cg.colorSpace(), QColorSpace(QColorSpace::SRgb));

  // Held across the edit, so the push may not draw into these pixels and has to give the working
  // image its own.
  const QImage snapshot = obj->exportCGImage();
  // A real copy of the bytes. Comparing the snapshot with something that shares its memory would
  // prove nothing.
  const std::vector<uint8_t> before = RgbOf(snapshot);
  ASSERT_TRUE(obj->pushTool(2, 0, 0, 255, 3, true, {5, 5, 60, 30}, QString(), 24));
  EXPECT_EQ(RgbOf(snapshot), before) << "the snapshot kept the pixels of its moment";
  EXPECT_NE(RgbOf(obj->cgImage()), before);
  EXPECT_EQ(RgbOf(obj->cgImage()), obj->image().px);
  EXPECT_EQ(obj->doc().Base().px, before) << "the base is the picture before the first mark";
  EXPECT_EQ(obj->doc().Base().px.data(), snapshot.constBits()) << "and the same pixels, not a copy";
}

// With no one else holding the picture, an edit draws into the working image in place: the
// picture the canvas painted does not make every edit copy the whole image.
TEST(JVZibImage, EditsDrawInPlaceWhenOnlyTheCanvasHeldThePicture) {
  auto obj = JVZibImage::fromImage(Pattern(300, 200), 1.0);
  // The first mark parts the working image from the base, which keeps the pixels from before it.
  // The address is therefore taken after this push; from here on it must stay the same.
  ASSERT_TRUE(obj->pushTool(2, 255, 0, 0, 3, false, {10, 10, 50, 50}, QString(), 24));
  const uint8_t* pixels = obj->image().px.data();
  struct Edit {
    const char* what;
    std::function<bool()> run;
  };
  // The order matters, as each step works on what the last one left: recolour and move act on the
  // mark just pushed, undo takes the move back, and redo repeats it.
  const Edit edits[] = {
      {"push", [&] { return obj->pushTool(2, 0, 255, 0, 3, false, {60, 60, 90, 90}, QString(), 24); }},
      {"recolour", [&] { return obj->setColor(obj->lastPushedId(), 0, 0, 255); }},
      {"move", [&] { return obj->translate(obj->lastPushedId(), 4, 2, false, false); }},
      {"undo", [&] { return obj->undo(); }},
      {"redo", [&] { return obj->redo(); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    { const QImage painted = obj->cgImage(); }  // a paint takes the picture and lets go of it
    ASSERT_TRUE(e.run());
    // An unchanged address means that the edit drew in place. The temporary picture above was
    // released first; one still alive would force a copy.
    EXPECT_EQ(obj->image().px.data(), pixels);
    zibedit::Image rendered;
    // Draws the marks afresh over the base, so leftovers from an edit that repaired just part of
    // the picture would show as a difference.
    ASSERT_TRUE(obj->doc().Render(rendered, zibmac::CoreTextRaster()));
    EXPECT_EQ(rendered.px, obj->image().px) << "the working image is the base with every mark";
  }
  // A refused edit keeps the cached picture and its hold on the pixels.
  const QImage cg = obj->cgImage();
  const qint64 key = cg.cacheKey();
  EXPECT_FALSE(obj->remove(9999));
  EXPECT_EQ(obj->cgImage().cacheKey(), key);
  const std::vector<uint8_t> held = RgbOf(cg);
  // Now cg is still alive, the opposite of the loop above, so this push must leave the held pixels
  // alone.
  ASSERT_TRUE(obj->pushTool(2, 0, 0, 0, 3, false, {100, 100, 150, 150}, QString(), 24));
  EXPECT_EQ(RgbOf(cg), held);
}

TEST(JVZibImage, OddWidthsThroughEveryConversion) {
  for (int w : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE(w);
    const zibedit::Image src = Pattern(w, 4);
    auto obj = JVZibImage::fromImage(src, 1.0);
    EXPECT_EQ(RgbOf(obj->cgImage()), src.px);
    EXPECT_EQ(RgbOf(obj->exportCGImage()), src.px);
    QImage png;
    ASSERT_TRUE(png.loadFromData(obj->pngData(), "PNG"));
    EXPECT_EQ(RgbOf(png), src.px);

    // Imports from formats of 1, 3 and 4 bytes per pixel.
    const QImage rgb = obj->cgImage();
    // BGR888 has the same pixel size as RGB888 with the channels the other way round, so an import
    // that copies bytes without regard to the format fails here.
    for (QImage::Format f : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_ARGB32,
                             QImage::Format_BGR888}) {
      auto back = JVZibImage::imageFromCGImage(rgb.convertToFormat(f));
      ASSERT_TRUE(back) << f;
      EXPECT_EQ(back->image().px, src.px) << f;
    }
    const QImage grey = rgb.convertToFormat(QImage::Format_Grayscale8);
    auto fromGrey = JVZibImage::imageFromCGImage(grey);
    ASSERT_TRUE(fromGrey);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = Px(fromGrey->image(), x, y);
        // The one grey byte must appear in all three channels. The expected value is read through
        // constScanLine because these rows are padded too.
        EXPECT_EQ(p[0], grey.constScanLine(y)[x]);
        EXPECT_EQ(p[1], p[0]);
        EXPECT_EQ(p[2], p[0]);
      }

    // A quarter turn and back, through the cached image each time.
    ASSERT_TRUE(obj->rotate(1));
    EXPECT_EQ(RgbOf(obj->cgImage()), obj->image().px);
    ASSERT_TRUE(obj->rotate(-1));
    EXPECT_EQ(obj->image().px, src.px);

    // A preview of odd width.
    auto big = JVZibImage::fromImage(Pattern(40, 20), 1.0);
    QRect box;
    // The x range runs from 5 to 5 + w - 1, so w = 7 ends at 11. The stroke stays inside the 40 x
    // 20 picture, the canvas does not grow, and box still fits after the push.
    const QImage prev = big->previewTool(9, 0, 0, 0, 1, false, {5, 5, 5 + w - 1, 12}, &box);
    ASSERT_FALSE(prev.isNull());
    ASSERT_TRUE(big->pushTool(9, 0, 0, 0, 1, false, {5, 5, 5 + w - 1, 12}, QString(), 24));
    // QRect holds a corner and a size, Box two corners with the far one exclusive, hence x +
    // width. QRect::right() would be one less.
    const zibedit::Image pushed = zibedit::CropTo(
        big->image(), zibedit::Box{box.x(), box.y(), box.x() + box.width(), box.y() + box.height()});
    EXPECT_EQ(RgbOf(prev), pushed.px);
  }
}

TEST(JVZibImage, ExportCutsToTheCaptureAndItsMarks) {
  // A white capture; a white rectangle left of it grows the canvas, but nothing shows there.
  auto obj = JVZibImage::fromImage(White(40, 30), 1.0);
  ASSERT_TRUE(obj->pushTool(2, 255, 255, 255, 1, false, {-20, 5, -10, 10}, QString(), 24));
  // The rectangle begins at -20, so the canvas grows from 40 to 60 columns.
  ASSERT_EQ(obj->width(), 60);
  const zibedit::Box keep = obj->doc().Keep(obj->width(), obj->height(), Raster());
  const zibedit::Box box = zibedit::ExportBox(obj->image(), keep);
  const zibedit::Image expected = zibedit::CropTo(obj->image(), box);
  const QImage ex = obj->exportCGImage();
  // The expected image comes from the same core functions that the object may use, so the plain
  // number 40 is an independent check on both.
  EXPECT_EQ(ex.width(), 40);
  EXPECT_EQ(expected.w, 40);
  EXPECT_EQ(RgbOf(ex), expected.px);

  QImage png;
  ASSERT_TRUE(png.loadFromData(obj->pngData(), "PNG"));
  EXPECT_EQ(RgbOf(png), expected.px);

  QTemporaryDir dir;
  // A name outside ASCII, which must survive the way from QString to the file system.
  const QString path = dir.filePath(QStringLiteral("내보내기.bmp"));
  QString err = QStringLiteral("untouched");
  ASSERT_TRUE(obj->saveTo(path, 92, &err));
  EXPECT_EQ(err, QStringLiteral("untouched"));
  EXPECT_EQ(RgbOf(QImage(path)), expected.px);
  EXPECT_FALSE(obj->saveTo(dir.filePath(QStringLiteral("x.gif")), 92, &err));
  // Here the marker text from above must be replaced, while the successful save had to leave it as
  // it was.
  EXPECT_EQ(err, QStringLiteral("그 형식으로는 저장하지 못합니다(bmp jpg png tga 만 됩니다)."));
  // The message is optional: a null pointer must still give the plain false.
  EXPECT_FALSE(obj->saveTo(dir.filePath(QStringLiteral("x.gif")), 92, nullptr));
}

TEST(JVZibImage, PreviewMatchesThePushedStroke) {
  // Inside the image, and leaving it to the left and top (the canvas grows there).
  const std::vector<std::vector<int32_t>> strokes = {
      {10, 10, 30, 20}, {-15, 8, 20, 12}, {12, -9, 25, 30}, {-8, -6, 70, 45}};
  for (const auto& pts : strokes) {
    SCOPED_TRACE(pts[0]);
    auto obj = JVZibImage::fromImage(Pattern(60, 40), 1.0);
    // An unlikely start value, so a box that the preview forgets to fill in does not pass by
    // chance.
    QRect box(-99, -99, 1, 1);
    const QImage prev = obj->previewTool(2, 0, 0, 255, 3, false, pts, &box);
    ASSERT_FALSE(prev.isNull());
    EXPECT_EQ(prev.size(), box.size());
    ASSERT_TRUE(obj->pushTool(2, 0, 0, 255, 3, false, pts, QString(), 24));
    EXPECT_EQ(obj->opCount(), 1) << "the preview changed nothing";
    // The pushed canvas moved by the growth; the preview box is in the old coordinates.
    zibedit::Op op;
    // Gives the mark as it now stands, with its points already moved along with the grown canvas.
    ASSERT_TRUE(obj->doc().OpNow(obj->lastPushedId(), op));
    // The growth is the new first point minus the one passed in: had -15 become 5, the canvas
    // would have grown by 20 on the left. Strokes inside the picture give 0.
    const int gx = op.pts[0].x - pts[0];
    const int gy = op.pts[0].y - pts[1];
    const zibedit::Image pushed = zibedit::CropTo(
        obj->image(), zibedit::Box{box.x() + gx, box.y() + gy, box.x() + gx + box.width(),
                                   box.y() + gy + box.height()});
    EXPECT_EQ(RgbOf(prev), pushed.px);
  }
  auto obj = JVZibImage::fromImage(Pattern(60, 40), 1.0);
  QRect box(1, 2, 3, 4);
  EXPECT_TRUE(obj->previewTool(2, 0, 0, 0, 3, false, {}, &box).isNull());
  EXPECT_TRUE(obj->previewTool(2, 0, 0, 0, 3, false, {300, 300, 400, 400}, &box).isNull());
  // Neither failed preview may touch the box: with no picture there is no place to report.
  EXPECT_EQ(box, QRect(1, 2, 3, 4));
}

TEST(JVZibImage, ImportBlendsOverWhiteAndRefusesHugeImages) {
  QImage half(1, 1, QImage::Format_ARGB32);
  half.setPixelColor(0, 0, QColor(255, 0, 0, 128));
  auto obj = JVZibImage::imageFromCGImage(half);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->scale(), 1.0);
  const uint8_t* p = obj->image().px.data();
  EXPECT_EQ(p[0], 255);
  // Half-covered red over white: green and blue keep 255 - 128 = 127 of the white, while red is
  // 255 in both layers. The tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(p[1], 127, 1);
  EXPECT_NEAR(p[2], 127, 1);

  QImage odd(5, 3, QImage::Format_RGB888);
  odd.fill(QColor(12, 34, 56));
  auto oddObj = JVZibImage::imageFromCGImage(odd);
  ASSERT_TRUE(oddObj);
  EXPECT_EQ(oddObj->image().px, RgbOf(odd));

  // 42 million pixels are over the limit. One byte per pixel keeps the test's own image at about
  // 42 MB.
  EXPECT_FALSE(JVZibImage::imageFromCGImage(QImage(7000, 6000, QImage::Format_Grayscale8)));
  EXPECT_FALSE(JVZibImage::imageFromCGImage(QImage()));

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("in.png"));
  ASSERT_TRUE(odd.save(path));
  auto fromFile = JVZibImage::imageFromFile(path);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->image().px, RgbOf(odd));
  EXPECT_FALSE(JVZibImage::imageFromFile(dir.filePath(QStringLiteral("none.png"))));
}

TEST(JVZibImage, HugeHeaderIsRefusedBeforeDecoding) {
  // A PNG header claiming 65536 x 65537 pixels: its 32-bit product wraps to 65536.
  QImage tiny(1, 1, QImage::Format_RGB888);
  QBuffer buf;
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(tiny.save(&buf, "PNG"));
  // Starts from a real PNG and changes just the size and its checksum, so nothing else in the
  // header gives a reader cause to refuse it.
  QByteArray png = buf.data();
  auto put32 = [&](int at, uint32_t v) {
    // PNG stores numbers with the highest byte first: 65537 becomes 0, 1, 0, 1.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The width is at byte 16, behind 8 bytes of signature, 4 of chunk length and 4 of chunk type;
  // the height follows at 20.
  put32(16, 65536);
  put32(20, 65537);
  // The IHDR CRC covers its type and data (bytes 12 .. 28).
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(png[i]);
    // The CRC-32 of PNG, one bit at a time. 0u - (crc & 1u) is all ones when the lowest bit is set
    // and zero otherwise, so the polynomial is mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The sum is stored inverted, directly behind the 13 data bytes. With a wrong sum the file could
  // be refused as damaged, and the test would pass without reaching the size check.
  put32(29, ~crc);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("huge.png"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(png);
  f.close();
  // Shows that Qt accepts the altered header and reports the huge size, so the refusal below is
  // not due to an unreadable file.
  EXPECT_EQ(QImageReader(path).size(), QSize(65536, 65537));
  EXPECT_FALSE(JVZibImage::imageFromFile(path));
}

TEST(JVZibImage, IdsScalesAndCopies) {
  auto a = std::make_shared<JVZibImage>();
  auto b = std::make_shared<JVZibImage>();
  // The counter is shared by all objects, so this holds as long as no other one is created between
  // the two lines above.
  EXPECT_EQ(b->uid(), a->uid() + 1);
  // A bare object starts at scale 2, whereas imageFromCGImage gives 1.
  EXPECT_EQ(a->scale(), 2.0);
  EXPECT_EQ(a->width(), 0);

  auto shot = JVZibImage::fromImage(Pattern(8, 6), 1.25);
  ASSERT_TRUE(shot->pushTool(2, 0, 0, 0, 1, false, {1, 1, 5, 5}, QString(), 24));
  // The copy takes over the finished picture: the mark's pixels are in it, but there is no mark to
  // edit any more.
  auto copy = shot->copyImage();
  EXPECT_GT(copy->uid(), shot->uid());
  EXPECT_EQ(copy->scale(), 1.25);
  EXPECT_EQ(copy->opCount(), 0);
  EXPECT_EQ(copy->image().px, shot->image().px);
  EXPECT_EQ(JVZibImage::mosaicCell(1920, 1080), 24);
  EXPECT_EQ(JVZibImage::mosaicCell(479, 300), 6);
}

}  // namespace
