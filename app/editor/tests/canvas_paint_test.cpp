#include "canvas_fixture.h"

namespace {

using CanvasPaint = CanvasFixture;

bool same(QRgb a, QRgb b, int tol = 0) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
         std::abs(qBlue(a) - qBlue(b)) <= tol;
}

TEST(CanvasHint, OnlyInTheMiddleBand) {
  Canvas c;
  c.resize(400, 300);
  c.hint = QStringLiteral("캡쳐하려면 누르십시오\nSecond line");
  QImage out(c.size(), QImage::Format_RGB32);
  c.render(&out);
  const QRgb bg = c.palette().color(QPalette::Window).rgb();
  int inside = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool band = y >= 110 && y <= 190 && x >= 40 && x <= 360;
      if (!band)
        ASSERT_EQ(out.pixel(x, y), bg) << x << "," << y;
      else if (out.pixel(x, y) != bg)
        ++inside;
    }
  EXPECT_GT(inside, 50);
  // Centred lines: ink on both sides of the middle, about evenly.
  int leftInk = 0, rightInk = 0;
  for (int y = 110; y <= 190; ++y)
    for (int x = 40; x <= 360; ++x)
      if (out.pixel(x, y) != bg) (x < 200 ? leftInk : rightInk)++;
  EXPECT_GT(leftInk, 10);
  EXPECT_GT(rightInk, 10);
}

TEST_F(CanvasPaint, ImageFramedAtItsLayout) {
  stage(600, 400, 1, 200);
  const QImage out = render();
  const QRgb bg = cv->palette().color(QPalette::Window).rgb();
  EXPECT_TRUE(same(out.pixel(520, 300), qRgb(200, 200, 200)));
  EXPECT_TRUE(same(out.pixel(221, 101), qRgb(200, 200, 200)));
  EXPECT_TRUE(same(out.pixel(818, 498), qRgb(200, 200, 200)));
  EXPECT_EQ(out.pixel(215, 300), bg);
  EXPECT_EQ(out.pixel(825, 300), bg);
  // The frame just outside the image is darker than the background.
  EXPECT_LT(qGray(out.pixel(219, 300)), qGray(bg));
}

TEST_F(CanvasPaint, StrokePreviewAndRubberBands) {
  stage(600, 400, 1, 200);
  // Pen: the core's preview in place, no band.
  ctl->tool = Tool::pen;
  press(at(100, 100));
  for (int x = 110; x <= 300; x += 10) moveTo(at(x, 100));
  ASSERT_TRUE(cv->preview);
  QImage out = render();
  EXPECT_TRUE(same(out.pixel(at(200, 100).toPoint()), qRgb(229, 57, 53), 30));
  cv->cancel();

  // Redact: black inside a dashed outline, no preview asked.
  ctl->tool = Tool::redact;
  press(at(10, 10));
  moveTo(at(30, 20));
  moveTo(at(50, 30));
  EXPECT_FALSE(cv->preview);
  out = render();
  EXPECT_EQ(out.pixel(at(30, 20).toPoint()), qRgb(0, 0, 0));
  EXPECT_TRUE(same(out.pixel(at(60, 40).toPoint()), qRgb(200, 200, 200)));
  cv->cancel();

  // Crop: only the outline; with one point nothing at all.
  ctl->tool = Tool::crop;
  press(at(10, 10));
  out = render();
  for (int x = 5; x < 60; ++x) EXPECT_TRUE(same(out.pixel(at(x, 10).toPoint()), qRgb(200, 200, 200))) << x;
  moveTo(at(50, 30));
  out = render();
  EXPECT_TRUE(same(out.pixel(at(30, 20).toPoint()), qRgb(200, 200, 200)));
  int dark = 0;
  const QPointF top = at(10, 10) - QPointF(0.5, 0.5);
  for (int x = static_cast<int>(top.x()) + 2; x < static_cast<int>(top.x()) + 38; ++x)
    if (qGray(out.pixel(x, static_cast<int>(top.y()))) < 150) ++dark;
  EXPECT_GT(dark, 10);  // dashed: some of the edge
  EXPECT_LT(dark, 36);  // but not all of it
  cv->cancel();

  // Eraser: a pink trail through the points.
  ctl->tool = Tool::eraser;
  press(at(100, 300));
  for (int x = 110; x <= 200; x += 10) moveTo(at(x, 300));
  out = render();
  const QPoint onTrail = cv->toView(QRectF(150, 300, 0, 0)).topLeft().toPoint() - QPoint(0, 1);
  EXPECT_TRUE(same(out.pixel(onTrail), Canvas::pinkColor().rgb(), 40));
  cv->cancel();
}

int handlesShown(const QImage& out, const QRectF& v) {
  int n = 0;
  for (const QPointF& p : Canvas::handlePoints(v))
    if (out.pixel(p.toPoint()) == qRgb(255, 255, 255)) ++n;
  return n;
}

TEST_F(CanvasPaint, HandlesFollowTheBoxSize) {
  stage(600, 400, 1, 120);
  const struct {
    bool text;
    int w, h, handles;
  } rows[] = {{false, 20, 20, 4}, {false, 40, 40, 8}, {false, 40, 20, 6}, {false, 20, 40, 6}, {true, 0, 0, 4}};
  for (const auto& r : rows) {
    const uint32_t id = r.text ? pushText(100, 100, QStringLiteral("글상자 텍스트")) : pushRect(100, 100, 100 + r.w, 100 + r.h);
    cv->selId = id;
    const QRectF v = cv->toView(img->boundsOf(id));
    EXPECT_EQ(handlesShown(render(), v), r.handles) << r.w << "x" << r.h << (r.text ? " text" : "");
    img->undo();
  }
}

TEST_F(CanvasPaint, SelectionFrameMovesAndVanishesAfterUndo) {
  stage(600, 400, 1, 120);
  const uint32_t id = pushRect(100, 100, 200, 160);
  cv->selId = id;
  const QRectF v = cv->toView(img->boundsOf(id));
  // Columns along the top edge where the frame line (one point outside the box) shows blue.
  auto blueOnEdge = [&](const QImage& out, const QRectF& r) {
    int n = 0;
    const int y0 = static_cast<int>(std::floor(r.top() - 1));
    for (int x = static_cast<int>(r.left()) + 10; x < static_cast<int>(r.right()) - 10; ++x)
      for (int y = y0 - 1; y <= y0 + 1; ++y)
        if (qBlue(out.pixel(x, y)) - qRed(out.pixel(x, y)) > 60) {
          ++n;
          break;
        }
    return n;
  };
  EXPECT_GT(blueOnEdge(render(), v), 10);
  // Moving: the frame follows the offset, no handles and no colour bar.
  cv->edMode = 2;
  cv->delta = QPointF(0, 100);
  QImage out = render();
  EXPECT_GT(blueOnEdge(out, v.translated(0, 100)), 10);
  EXPECT_EQ(blueOnEdge(out, v), 0);
  EXPECT_EQ(handlesShown(out, v.translated(0, 100)), 0);
  cv->edMode = 0;
  cv->delta = QPointF();
  // Resizing: the frame shows the new box, never below 4 x 4 pixels.
  cv->edMode = 3;
  cv->boxNow = QRectF(300, 300, 0, 0);
  EXPECT_EQ(cv->selBoxPx(), QRectF(300, 300, 4, 4));
  cv->edMode = 0;
  // An undo that removes the mark clears the selection at the next paint.
  ASSERT_TRUE(img->undo());
  out = render();
  EXPECT_EQ(cv->selId, 0u);
  EXPECT_EQ(blueOnEdge(out, v), 0);
}

TEST_F(CanvasPaint, EditorFrameInsteadOfSelection) {
  stage(600, 400, 1, 120);
  const uint32_t id = pushRect(300, 200, 400, 260);
  cv->selId = id;
  ctl->tool = Tool::text;
  click(at(50, 50));
  ASSERT_TRUE(cv->textView);
  cv->selId = id;  // a selection left over while the editor is open
  const QImage out = render();
  const QRectF v = cv->toView(img->boundsOf(id));
  EXPECT_EQ(handlesShown(out, v), 0);
  const QRect ed = cv->textView->geometry();
  const QRgb frame = out.pixel(ed.center().x(), ed.top() - 2);
  EXPECT_TRUE(same(frame, cv->blue.rgb(), 40));
}

}  // namespace
