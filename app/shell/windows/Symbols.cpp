/*
 * Looks a glyph up by name in one table and paints it with QPainter into a transparent square
 * image. SymbolIcon calls SymbolImage once per size; that calls find for the paint function,
 * scales the painter so that 24 units fill the image, sets a round pen in the wanted colour with
 * no brush, and hands the painter over. The shape glyphs draw with that pen as it comes, while the
 * bar glyphs take its colour and build their own pens and brushes from it. A new glyph needs a
 * paint function and a row in the table.
 */
#include <shell/windows/Symbols.h>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Glyphs are drawn into a 24 x 24 unit square; the painter is scaled to the image size.
using Draw = void (*)(QPainter& p);

// One row of the table. The name is compared as Latin-1, and the plain function pointer means that
// a glyph gets its colour and size through the painter alone.
struct Glyph {
  const char* name;
  Draw draw;
};

// ---- glyphs of the shape entries ----

void rectangleGlyph(QPainter& p) { p.drawRoundedRect(QRectF(3, 5, 18, 14), 1.5, 1.5); }

void ovalGlyph(QPainter& p) { p.drawEllipse(QRectF(2.5, 5, 19, 14)); }

void triangleGlyph(QPainter& p) {
  p.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(21.5, 20), QPointF(2.5, 20)}));
}

void lineGlyph(QPainter& p) { p.drawLine(QPointF(4, 20), QPointF(20, 4)); }

void arrowGlyph(QPainter& p) {
  p.drawLine(QPointF(5, 19), QPointF(19, 5));
  p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(19, 5), QPointF(19, 15)}));
}

// Qt counts arc angles in degrees counter-clockwise from three o'clock, so the negative sweeps run
// clockwise. The first arc goes from 270, its bottom at (6, 19), round the left to its top at (6,
// 11). arcTo joins an arc to the previous end with a straight line. The third ends at 100 - 190 =
// -90, its bottom at (18, 19), so closing the path draws the flat base.
void cloudGlyph(QPainter& p) {
  QPainterPath path;
  path.moveTo(7, 19);
  path.arcTo(QRectF(2, 11, 8, 8), 270, -180);
  path.arcTo(QRectF(6, 5, 10, 10), 160, -150);
  path.arcTo(QRectF(14, 10, 8, 9), 100, -190);
  path.closeSubpath();
  p.drawPath(path);
}

void hexagonGlyph(QPainter& p) {
  QPolygonF poly;
  for (int i = 0; i < 6; ++i) {
    // The extra 30 degrees put corners at the top and bottom and leave the two sides upright: i =
    // 1 gives 90 degrees, which is (12, 21.5), the lowest point, because y grows downwards.
    const double a = std::numbers::pi / 3 * i + std::numbers::pi / 6;
    poly << QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
  }
  p.drawPolygon(poly);
}

void bubbleGlyph(QPainter& p) {
  QPainterPath path;
  path.addRoundedRect(QRectF(3, 4, 18, 12), 4, 4);
  QPainterPath tail;
  tail.moveTo(6, 14);
  tail.lineTo(4.5, 20.5);
  tail.lineTo(11, 15.5);
  // The tail starts and ends inside the body, whose lower edge is at y = 16. Uniting the two paths
  // drops the lines where they overlap, so one outline runs round both.
  p.drawPath(path.united(tail));
}

// ---- glyphs of the tool bar and commands: drawing ----
// They set their own pens and brushes in the colour of the pen they are given.
QPen barLine(const QColor& c, qreal w = 1.8) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Sets an outline pen and clears the brush, so it also undoes an earlier barFillOnly. Call it
// after the painter is scaled, since the minimum width is worked out from the current transform.
// At 16 pixels the scale is 0.667 and 1.5 / 0.667 = 2.25 units replaces the default 1.8; from 20
// pixels up 1.8 stands.
void barStroke(QPainter& p, const QColor& c, qreal w = 1.8) {
  // Thin lines fade out in small images: at least 1.5 image pixels.
  const QTransform& t = p.transform();
  // The length of the transformed x axis gives the scale even when a glyph has rotated or mirrored
  // the painter, where m11 alone would be too small or negative.
  const qreal scale = std::hypot(t.m11(), t.m12());
  if (scale > 0) w = std::max(w, 1.5 / scale);
  p.setPen(barLine(c, w));
  p.setBrush(Qt::NoBrush);
}
// Removes the outline so that filled shapes keep their exact size. This replaces the pen and its
// colour with it, so a glyph must read p.pen().color() before calling it.
void barFillOnly(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
}

// Draws four open corner brackets, each as arm end, corner, arm end. With a side of 18 and an arm
// of 5, a gap of 18 - 2 * 5 = 8 units stays open in the middle of a side.
void barCorners(QPainter& p, QRectF r, qreal arm) {
  p.drawPolyline(QPolygonF({{r.left(), r.top() + arm}, r.topLeft(), {r.left() + arm, r.top()}}));
  p.drawPolyline(QPolygonF({{r.right() - arm, r.top()}, r.topRight(), {r.right(), r.top() + arm}}));
  p.drawPolyline(QPolygonF({{r.right(), r.bottom() - arm}, r.bottomRight(), {r.right() - arm, r.bottom()}}));
  p.drawPolyline(QPolygonF({{r.left() + arm, r.bottom()}, r.bottomLeft(), {r.left(), r.bottom() - arm}}));
}

void barViewfinder(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  barCorners(p, QRectF(3, 3, 18, 18), 5);
  p.drawLine(QPointF(12, 9), QPointF(12, 15));
  p.drawLine(QPointF(9, 12), QPointF(15, 12));
}

void barCameraViewfinder(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  barCorners(p, QRectF(2, 2, 20, 20), 5);
  p.drawRoundedRect(QRectF(6, 8.5, 12, 8.5), 1.5, 1.5);
  p.drawEllipse(QPointF(12, 12.75), 2.4, 2.4);
  p.drawLine(QPointF(9.5, 8.5), QPointF(10.5, 7));
  p.drawLine(QPointF(10.5, 7), QPointF(13.5, 7));
  p.drawLine(QPointF(13.5, 7), QPointF(14.5, 8.5));
}

void barMacwindow(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2, 2);
  p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
  barFillOnly(p, c);
  // The dots sit at x = 5.5, 7.7 and 9.9, with y = 6.5 halfway between the frame's top at 4.5 and
  // the title line at 8.5.
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(5.5 + 2.2 * i, 6.5), 0.8, 0.8);
}

void barDisplay(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
  p.drawLine(QPointF(12, 16.5), QPointF(12, 19.5));
  p.drawLine(QPointF(8, 20), QPointF(16, 20));
}

void barRectangleOnRectangle(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawRoundedRect(QRectF(7, 4, 14, 10), 1.5, 1.5);
  // The rear rectangle is an open line that stops at the front one's left edge (x = 7) and lower
  // edge (y = 14). Nothing is filled here, so a full rectangle would show through the front one.
  p.drawPolyline(QPolygonF({{7, 8}, {3, 8}, {3, 19}, {17, 19}, {17, 14}}));
}

void barRectangleDashed(QPainter& p) {
  const QColor c = p.pen().color();
  QPen pen = barLine(c);
  // Round caps would lengthen a dash by half the pen width at both ends and shrink the gap from
  // 1.6 to 0.6 widths. Dash lengths count in pen widths: 2 * 1.8 = 3.6 units drawn, 1.6 * 1.8 =
  // 2.88 left open.
  pen.setCapStyle(Qt::FlatCap);
  pen.setDashPattern({2, 1.6});
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(3, 5, 18, 14));
}

void barStopCircleFill(QPainter& p) {
  const QColor c = p.pen().color();
  barFillOnly(p, c);
  QPainterPath ring;
  ring.addEllipse(QPointF(12, 12), 9.5, 9.5);
  QPainterPath square;
  square.addRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
  // Subtracting the square leaves a real hole, so whatever lies behind the image shows through it
  // and no background colour is needed.
  p.drawPath(ring.subtracted(square));
}

void barRecordCircle(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawEllipse(QPointF(12, 12), 9, 9);
  barFillOnly(p, c);
  p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
}

void barPauseCircle(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawEllipse(QPointF(12, 12), 9, 9);
  p.drawLine(QPointF(10, 8.5), QPointF(10, 15.5));
  p.drawLine(QPointF(14, 8.5), QPointF(14, 15.5));
}

void barFolder(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawPolygon(QPolygonF({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}));
  p.drawLine(QPointF(3, 10.5), QPointF(21, 10.5));
}

void barGrid(QPainter& p, const QColor& c, int n, bool filled) {
  const qreal gap = n == 2 ? 2.5 : 1.6;
  // The cells and the gaps between them always add up to 18 units, from 3 to 21. For n = 2 a cell
  // is (18 - 2.5) / 2 = 7.75; for n = 3 it is (18 - 3.2) / 3, about 4.93. n must be at least 1.
  const qreal cell = (18 - gap * (n - 1)) / n;
  if (filled)
    barFillOnly(p, c);
  else
    barStroke(p, c, 1.6);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) p.drawRoundedRect(QRectF(3 + x * (cell + gap), 3 + y * (cell + gap), cell, cell), 1, 1);
}
void barSquareGrid2x2(QPainter& p) {
  const QColor c = p.pen().color(); barGrid(p, c, 2, false); }
void barSquareGrid3x3Fill(QPainter& p) {
  const QColor c = p.pen().color(); barGrid(p, c, 3, true); }

void barLine3Horizontal(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c, 2);
  for (qreal y : {6.5, 12.0, 17.5}) p.drawLine(QPointF(4, y), QPointF(20, y));
}

void barSquareAndArrowDown(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawPolyline(QPolygonF({{8, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {16, 9}}));
  p.drawLine(QPointF(12, 3), QPointF(12, 15));
  p.drawPolyline(QPolygonF({{8.5, 11.5}, {12, 15}, {15.5, 11.5}}));
}

void barDocOnDoc(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawRoundedRect(QRectF(8, 3, 12, 14), 1.5, 1.5);
  p.drawPolyline(QPolygonF({{8, 7}, {4, 7}, {4, 21}, {16, 21}, {16, 17}}));
}

void barUturn(QPainter& p, const QColor& c, bool back) {
  p.save();
  // The forward arrow is the backward one mirrored about x = 12. The scale applies to a point
  // first and the shift second, so x becomes 24 - x and the tip at 5 lands at 19.
  if (!back) {
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  barStroke(p, c);
  QPainterPath path(QPointF(5, 9));
  path.lineTo(14, 9);
  // The arc starts at its top, (14, 9), exactly where the line before it ends, and sweeps
  // clockwise to (14, 19).
  path.arcTo(QRectF(9, 9, 10, 10), 90, -180);
  path.lineTo(9, 19);
  p.drawPath(path);
  p.drawPolyline(QPolygonF({{8.5, 5.5}, {5, 9}, {8.5, 12.5}}));
  p.restore();
}
void barArrowUturnBackward(QPainter& p) {
  const QColor c = p.pen().color(); barUturn(p, c, true); }
void barArrowUturnForward(QPainter& p) {
  const QColor c = p.pen().color(); barUturn(p, c, false); }

void barArrowCounterclockwise(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  QPainterPath arc;
  // Moving to the arc's start first keeps arcTo from drawing a line from the origin. 120 degrees
  // on this circle is about (8, 5.1), the middle point of the arrow head below; the sweep of 300
  // leaves a gap of 60 degrees at the top.
  arc.arcMoveTo(QRectF(4, 4, 16, 16), 120);
  arc.arcTo(QRectF(4, 4, 16, 16), 120, 300);
  p.drawPath(arc);
  // The arrow head at the arc's start, pointing along the turn.
  p.drawPolyline(QPolygonF({{4.5, 3.5}, {8, 5.1}, {6.6, 8.8}}));
}

void barPencilTip(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawPolygon(QPolygonF({{12, 3}, {17, 14}, {17, 21}, {7, 21}, {7, 14}}));
  p.drawLine(QPointF(7, 14), QPointF(17, 14));
  barFillOnly(p, c);
  // The lower corners lie on the pencil's slanted edges: at y = 7.8 the right edge is at 12 + 5 *
  // 4.8 / 11, about 14.2.
  p.drawPolygon(QPolygonF({{12, 3}, {14.2, 7.8}, {9.8, 7.8}}));
}

void barHighlighter(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.save();
  p.translate(12, 12);
  p.rotate(40);
  p.drawRoundedRect(QRectF(-3.5, -10, 7, 12), 1, 1);
  p.drawPolygon(QPolygonF({{-3.5, 2}, {3.5, 2}, {2, 6.5}, {-2, 6.5}}));
  barFillOnly(p, c);
  p.drawRect(QRectF(-2, 6.5, 4, 2.5));
  // Ends the rotation, so the marked line below is level. It also brings back the saved pen and
  // brush, which barFillOnly had replaced.
  p.restore();
  barStroke(p, c, 1.4);
  p.drawLine(QPointF(3, 21), QPointF(9, 21));
}

void barTextformat(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c, 2);
  p.drawPolyline(QPolygonF({{3, 19}, {8.5, 5}, {14, 19}}));
  p.drawLine(QPointF(5, 14), QPointF(12, 14));
  barStroke(p, c, 1.6);
  p.drawEllipse(QPointF(18, 16), 2.6, 3);
  // The stem stands at 18 + 2.6 = 20.6, touching the right side of the ellipse.
  p.drawLine(QPointF(20.6, 12.5), QPointF(20.6, 19));
}

void barCircleFill(QPainter& p) {
  const QColor c = p.pen().color();
  barFillOnly(p, c);
  p.drawEllipse(QPointF(12, 12), 9, 9);
}

void barLineweight(QPainter& p) {
  const QColor c = p.pen().color();
  const qreal widths[] = {1, 2.2, 3.6};
  const qreal ys[] = {6, 12, 18};
  for (int i = 0; i < 3; ++i) {
    // The pens are set directly because barStroke's minimum would even the lines out: at 16 pixels
    // it is 2.25 units, which would make the 1 and the 2.2 equally wide.
    p.setPen(QPen(c, widths[i], Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, ys[i]), QPointF(20, ys[i]));
  }
}

void barRectangleFill(QPainter& p) {
  const QColor c = p.pen().color();
  barFillOnly(p, c);
  p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
}

void barCrop(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.drawPolyline(QPolygonF({{7, 2.5}, {7, 17}, {21.5, 17}}));
  p.drawPolyline(QPolygonF({{2.5, 7}, {17, 7}, {17, 21.5}}));
}

void barEraser(QPainter& p) {
  const QColor c = p.pen().color();
  barStroke(p, c);
  p.save();
  p.translate(12, 11);
  p.rotate(-40);
  p.drawRoundedRect(QRectF(-8, -4, 16, 8), 1.5, 1.5);
  p.drawLine(QPointF(-2, -4), QPointF(-2, 4));
  // Drops the tilt before the ground line is drawn, so that line stays level.
  p.restore();
  p.drawLine(QPointF(9, 21), QPointF(21, 21));
}
// ---- end of glyphs of the tool bar and commands: drawing ----

// ---- glyphs of the capture list: drawing ----
// A strip of film: the frame with a row of holes down each side.
void listFilm(QPainter& p) {
  p.drawRoundedRect(QRectF(4, 3, 16, 18), 1.5, 1.5);
  p.drawLine(QPointF(8, 3), QPointF(8, 21));
  p.drawLine(QPointF(16, 3), QPointF(16, 21));
  p.drawLine(QPointF(8, 12), QPointF(16, 12));
  // Read before the pen is set to NoPen, which would lose the colour for the holes.
  const QColor c = p.pen().color();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // A hole is 1.6 wide and centred in its side strip: 5.2 + 0.8 = 6, midway between 4 and 8. The
  // last row ends at 4.6 + 12.6 + 1.6 = 18.8, above the frame's lower edge at 21.
  for (int i = 0; i < 4; ++i) {
    p.drawRect(QRectF(5.2, 4.6 + 4.2 * i, 1.6, 1.6));
    p.drawRect(QRectF(17.2, 4.6 + 4.2 * i, 1.6, 1.6));
  }
}
// ---- end of glyphs of the capture list: drawing ----

const Glyph kGlyphs[] = {
    {"rectangle", rectangleGlyph},
    {"oval", ovalGlyph},
    {"triangle", triangleGlyph},
    {"line.diagonal", lineGlyph},
    {"arrow.up.right", arrowGlyph},
    {"cloud", cloudGlyph},
    {"hexagon", hexagonGlyph},
    {"bubble.left", bubbleGlyph},
    // ---- glyphs of the tool bar and commands ----
    {"viewfinder", barViewfinder},
    {"camera.viewfinder", barCameraViewfinder},
    {"macwindow", barMacwindow},
    {"display", barDisplay},
    {"rectangle.on.rectangle", barRectangleOnRectangle},
    {"rectangle.dashed", barRectangleDashed},
    {"stop.circle.fill", barStopCircleFill},
    {"record.circle", barRecordCircle},
    {"pause.circle", barPauseCircle},
    {"folder", barFolder},
    {"square.grid.2x2", barSquareGrid2x2},
    {"square.grid.3x3.fill", barSquareGrid3x3Fill},
    {"line.3.horizontal", barLine3Horizontal},
    {"square.and.arrow.down", barSquareAndArrowDown},
    {"doc.on.doc", barDocOnDoc},
    {"arrow.uturn.backward", barArrowUturnBackward},
    {"arrow.uturn.forward", barArrowUturnForward},
    {"arrow.counterclockwise", barArrowCounterclockwise},
    {"pencil.tip", barPencilTip},
    {"highlighter", barHighlighter},
    {"textformat", barTextformat},
    {"circle.fill", barCircleFill},
    {"lineweight", barLineweight},
    {"rectangle.fill", barRectangleFill},
    {"crop", barCrop},
    {"eraser", barEraser},
    // ---- end of glyphs of the tool bar and commands ----
    // ---- glyphs of the side windows ----
    // ---- glyphs of the capture list ----
    {"film", listFilm},
    // ---- end of glyphs of the capture list ----
};

// Exact, case-sensitive search in table order; the first row wins if a name appears twice. Callers
// must check for null before they call the result.
Draw find(const QString& name) {
  for (const Glyph& g : kGlyphs)
    if (name == QLatin1String(g.name)) return g.draw;
  return nullptr;
}

}  // namespace

bool SymbolKnown(const QString& name) { return find(name) != nullptr; }

QImage SymbolImage(const QString& name, const QColor& color, int px) {
  const Draw draw = find(name);
  if (!draw || px <= 0) return QImage();
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before the glyph is blended in.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(px / 24.0, px / 24.0);
  // Thin glyphs vanish at small sizes: keep the stroke at least 1.5 image pixels wide.
  QPen pen(color, std::max(2.0, 36.0 / px));
  // The width above is in glyph units: at 16 pixels 36 / 16 = 2.25 units, scaled by 16 / 24, is
  // 1.5 pixels. From 18 pixels up the 2.0 applies.
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  draw(p);
  return img;
}

QIcon SymbolIcon(const QString& name, const QColor& color) {
  // Checked first, so that an unknown name gives a null icon and not one filled from null images.
  if (!find(name)) return QIcon();
  QIcon icon;
  // Each size is painted anew, not scaled from another, so the minimum stroke width holds for
  // each. QPixmap needs a running QGuiApplication; SymbolImage alone works on a QImage.
  for (int px : {16, 24, 32}) icon.addPixmap(QPixmap::fromImage(SymbolImage(name, color, px)));
  return icon;
}
