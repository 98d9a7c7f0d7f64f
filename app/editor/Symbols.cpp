/*
 * Draws small line icons by name in a given colour. The glyph functions hold fixed geometry in a
 * shared 24-unit square, and a table pairs each with its name. The public functions look the name
 * up there: one tests it, one renders a square image, and one gathers rendered images of several
 * sizes into an icon. An unknown name gives a null image or icon.
 */
#include <editor/Symbols.h>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Glyphs are drawn into a 24 x 24 unit square; the painter is scaled to the image size.
using Draw = void (*)(QPainter& p);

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

void cloudGlyph(QPainter& p) {
  QPainterPath path;
  path.moveTo(7, 19);
  // Qt counts arc angles counter-clockwise from three o'clock, so a negative sweep runs clockwise
  // on screen. This one goes from the bottom (6, 19) round the left to the top (6, 11). arcTo
  // joins each arc to the previous end with a straight line, and closing the path draws the flat
  // base at y 19.
  path.arcTo(QRectF(2, 11, 8, 8), 270, -180);
  path.arcTo(QRectF(6, 5, 10, 10), 160, -150);
  path.arcTo(QRectF(14, 10, 8, 9), 100, -190);
  path.closeSubpath();
  p.drawPath(path);
}

void hexagonGlyph(QPainter& p) {
  QPolygonF poly;
  for (int i = 0; i < 6; ++i) {
    // Starting at 30 degrees puts corners straight above and below the centre: i = 1 gives 90
    // degrees, the point (12, 21.5).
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
  // Uniting the paths drops the edges where the tail overlaps the body, leaving one outline.
  p.drawPath(path.united(tail));
}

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
    // ---- glyphs of the side windows ----
};

Draw find(const QString& name) {
  for (const Glyph& g : kGlyphs)
    if (name == QLatin1String(g.name)) return g.draw;
  return nullptr;
}

}  // namespace

bool SymbolKnown(const QString& name) { return find(name) != nullptr; }

QImage SymbolImage(const QString& name, const QColor& color, int px) {
  const Draw draw = find(name);
  // Rejecting sizes of zero or less also keeps the division by px below valid.
  if (!draw || px <= 0) return QImage();
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it must be cleared before drawing.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen width is scaled too: at 16 px, 36 / 16 = 2.25 units become 1.5 pixels. From 18 px up
  // the 2-unit width applies.
  p.scale(px / 24.0, px / 24.0);
  // Thin glyphs vanish at small sizes: keep the stroke at least 1.5 image pixels wide.
  QPen pen(color, std::max(2.0, 36.0 / px));
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  draw(p);
  return img;
}

QIcon SymbolIcon(const QString& name, const QColor& color) {
  if (!find(name)) return QIcon();
  QIcon icon;
  for (int px : {16, 24, 32}) icon.addPixmap(QPixmap::fromImage(SymbolImage(name, color, px)));
  return icon;
}
