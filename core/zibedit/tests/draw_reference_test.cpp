// The drawing code finds each row's run of pixels from the geometry; these tests compare it
// with the plain per-pixel rules, evaluated at every pixel of the image, on random marks.
#include <zibedit/draw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "test_util.h"

namespace {

using zibedit::Image;
using zibedit::Op;
using zibedit::Pt;
using zibedit::Tool;

using Set = std::vector<uint8_t>;  // one flag per pixel

// Projects the pixel onto the line a-b, clamps the foot to the segment and compares squared
// distances, so ends are round and a pixel at exactly r counts as near. The pixel is taken at its
// integer coordinates, while the ellipse, triangle and cloud rules sample at x + 0.5. With a = (0,
// 0), b = (10, 0) and r = 1.5, pixel (11, 1) clamps to t = 1 and gives 2 <= 2.25, so it is in;
// (12, 0) gives 4 and is out.
bool NearSegment(double x, double y, Pt a, Pt b, double r) {
  // Widening to double before the subtraction keeps far-apart coordinates from overflowing int.
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  const double len2 = dx * dx + dy * dy;
  // Two equal points give no direction; t = 0 avoids 0 / 0 and turns the segment into a round dot.
  double t = len2 == 0 ? 0 : ((x - a.x) * dx + (y - a.y) * dy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = x - (a.x + t * dx), ey = y - (a.y + t * dy);
  return ex * ex + ey * ey <= r * r;
}

// Takes the union of the segments between consecutive points, so joints are round and a stroke
// that crosses itself flags a pixel just once. An empty list leaves all flags clear.
Set StrokeSet(int w, int h, const std::vector<Pt>& pts, double r) {
  Set s(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool in = false;
      // A lone point has no pair for the loop below, so it is tested as a segment of zero length.
      if (pts.size() == 1) in = NearSegment(x, y, pts[0], pts[0], r);
      for (size_t i = 1; i < pts.size() && !in; ++i) in = NearSegment(x, y, pts[i - 1], pts[i], r);
      s[size_t(y) * w + x] = in;
    }
  }
  return s;
}

// Samples the ellipse inscribed in the box at pixel centres. The box must be at least one pixel
// wide and high: a flat one makes rx or ry zero and the divisions meaningless, which is why
// callers send flat boxes to StrokeSet instead.
Set EllipseSet(int w, int h, Pt a, Pt b, int width, bool fill) {
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const double rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
  const double c = std::max(width, 1);
  const double cx = minX + rx, cy = minY + ry;
  // A hole exists only while both inner radii stay above half a pixel; otherwise the outline
  // becomes solid. A 20 x 10 box with width 5 has ry - c = 0 and is filled, and the divisions by
  // rx - c and ry - c are skipped.
  const bool ring = !fill && rx - c > 0.5 && ry - c > 0.5;
  Set s(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x < minX || x > maxX || y < minY || y > maxY) continue;
      const double px = x + 0.5, py = y + 0.5;
      const double ox = (px - cx) / rx, oy = (py - cy) / ry;
      if (ox * ox + oy * oy > 1) continue;
      if (ring) {
        const double ix = (px - cx) / (rx - c), iy = (py - cy) / (ry - c);
        // Strictly less than 1, so a centre exactly on the inner ellipse still belongs to the
        // ring, as one exactly on the outer ellipse does.
        if (ix * ix + iy * iy < 1) continue;
      }
      s[size_t(y) * w + x] = 1;
    }
  }
  return s;
}

// Fill or chamfer outline of a shape given by its pixel-centre test.
Set ShapeSet(int w, int h, double minX, double minY, double maxX, double maxY, int width,
             bool fill, const std::function<bool(double, double)>& inside) {
  // The work window is the shape's box plus one pixel on each side, clamped to the image; x1 and
  // y1 are exclusive. A box from 10 to 20 gives columns 9 to 21.
  const int x0 = std::clamp(int(minX) - 1, 0, w), x1 = std::clamp(int(maxX) + 2, 0, w);
  const int y0 = std::clamp(int(minY) - 1, 0, h), y1 = std::clamp(int(maxY) + 2, 0, h);
  // Cut off where the image edge drops a column or row the shape may cover (minX .. maxX - 1).
  const bool cutL = x0 > minX, cutT = y0 > minY, cutR = x1 < maxX, cutB = y1 < maxY;
  const int mw = x1 - x0, mh = y1 - y0;
  Set s(size_t(w) * h, 0);
  // A shape wholly off the image leaves an empty window and paints nothing.
  if (mw <= 0 || mh <= 0) return s;
  std::vector<int> d(size_t(mw) * mh);
  // Inside flags are kept apart from d because the passes below overwrite d with distances. The
  // start value 1 << 24 stands for "far inside": larger than any real distance here, yet small
  // enough that adding 4 cannot overflow.
  std::vector<uint8_t> in(d.size());
  for (int y = 0; y < mh; ++y) {
    for (int x = 0; x < mw; ++x) {
      in[size_t(y) * mw + x] = inside(x0 + x + 0.5, y0 + y + 0.5);
      d[size_t(y) * mw + x] = in[size_t(y) * mw + x] ? (1 << 24) : 0;
    }
  }
  // Reads beyond the window decide where an outline appears. Past a cut side the shape is taken to
  // go on, so the image edge gets no outline; past other sides it reads as outside, distance 0, so
  // a rim touching the edge is still drawn.
  auto at = [&](int x, int y) {
    if (x >= 0 && x < mw && y >= 0 && y < mh) return d[size_t(y) * mw + x];
    const bool cut = (x < 0 && cutL) || (x >= mw && cutR) || (y < 0 && cutT) || (y >= mh && cutB);
    return cut ? (1 << 24) : 0;
  };
  // The first pass runs from the top left and uses the neighbours already settled: left, above and
  // the two upper diagonals. A straight step costs 3, a diagonal one 4.
  for (int y = 0; y < mh; ++y) {
    for (int x = 0; x < mw; ++x) {
      if (!in[size_t(y) * mw + x]) continue;
      int& v = d[size_t(y) * mw + x];
      v = std::min({v, at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
    }
  }
  // The second pass must run in the opposite order, so that the right and lower neighbours are
  // settled when read. Together the passes cover all eight directions.
  for (int y = mh - 1; y >= 0; --y) {
    for (int x = mw - 1; x >= 0; --x) {
      if (!in[size_t(y) * mw + x]) continue;
      int& v = d[size_t(y) * mw + x];
      v = std::min({v, at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
    }
  }
  for (int y = 0; y < mh; ++y) {
    for (int x = 0; x < mw; ++x) {
      const int v = d[size_t(y) * mw + x];
      // Each unit of width admits 3 units of distance. Width 1 paints pixels with a straight
      // neighbour outside (3) but not those touching the outside just at a corner (4); v > 0 drops
      // the outside itself.
      const bool paint = fill ? in[size_t(y) * mw + x] != 0 : (v > 0 && v <= 3 * std::max(width, 1));
      s[size_t(y + y0) * w + x + x0] = paint;
    }
  }
  return s;
}

// Counts the edges crossed by a ray going right from the point; an odd count means inside. j
// trails k and starts at the last vertex, so the outline closes by itself.
bool EvenOdd(const std::vector<std::pair<double, double>>& v, double px, double py) {
  bool in = false;
  for (size_t k = 0, j = v.size() - 1; k < v.size(); j = k++) {
    // The half-open comparison counts a vertex shared by two edges consistently and skips level
    // edges, which would otherwise divide by zero in the next line.
    if ((py < v[k].second) != (py < v[j].second) &&
        px < (py - v[k].second) * (v[j].first - v[k].first) / (v[j].second - v[k].second) + v[k].first) {
      in = !in;
    }
  }
  return in;
}

// Handles triangle and polygon, and treats any other tool as a cloud. The op needs two points. A
// box too small for its shape falls back to a stroke between the two corners.
Set ShapeToolSet(int w, int h, const Op& op) {
  const Pt a = op.pts[0], b = op.pts[1];
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  // Half the width, with widths below 1 counted as 1: width 0 gives 0.5, width 5 gives 2.5.
  const double seg = std::max(std::max(op.width, 1) / 2.0, 0.5);
  if (op.tool == Tool::triangle) {
    if (std::abs(b.x - a.x) < 2 || std::abs(b.y - a.y) < 2) return StrokeSet(w, h, {a, b}, seg);
    // The apex uses integer division, so it lies on a whole coordinate: corners at 5 and 10 put it
    // at 7, not 7.5.
    const std::vector<std::pair<double, double>> v = {
        {double((a.x + b.x) / 2), minY}, {maxX, maxY}, {minX, maxY}};
    return ShapeSet(w, h, minX, minY, maxX, maxY, op.width, op.fill,
                    [&](double px, double py) { return EvenOdd(v, px, py); });
  }
  if (op.tool == Tool::polygon) {
    if (maxX - minX < 2 || maxY - minY < 2) return StrokeSet(w, h, {a, b}, seg);
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const double rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
    std::vector<std::pair<double, double>> v;
    // Six vertices, 60 degrees apart, starting at the top. For the box (0, 0)-(60, 40) the second
    // one is (30 + 25.98, 20 - 10), rounded to (56, 10).
    for (int i = 0; i <= 10; i += 2) {
      const double th = (i / 6.0 - 0.5) * 3.14159265358979;
      v.push_back({std::round(cx + rx * std::cos(th)), std::round(cy + ry * std::sin(th))});
    }
    // The bounds are taken from the rounded vertices because the hexagon is narrower than its box:
    // 4 to 56 in the example box 0 to 60. With the op's own box, ShapeSet could call a side cut
    // when only the empty margin leaves the image.
    double vx0 = 1e18, vy0 = 1e18, vx1 = -1e18, vy1 = -1e18;
    for (auto& p : v) {
      vx0 = std::min(vx0, p.first);
      vx1 = std::max(vx1, p.first);
      vy0 = std::min(vy0, p.second);
      vy1 = std::max(vy1, p.second);
    }
    return ShapeSet(w, h, vx0, vy0, vx1, vy1, op.width, op.fill,
                    [&](double px, double py) { return EvenOdd(v, px, py); });
  }
  const double bw = maxX - minX, bh = maxY - minY;
  if (bw < 4 || bh < 4) return StrokeSet(w, h, {a, b}, seg);
  // Each row is one ellipse as fractions of the box: centre x, centre y, radius x, radius y. The
  // cloud is their union. In a 100 x 100 box the first row has its centre at (50, 70) and reaches
  // down to y = 99.
  const double u[4][4] = {{0.5, 0.7, 0.5, 0.29}, {0.27, 0.56, 0.23, 0.28},
                          {0.5, 0.36, 0.28, 0.33}, {0.76, 0.55, 0.24, 0.3}};
  return ShapeSet(w, h, minX, minY, maxX, maxY, op.width, op.fill, [&](double px, double py) {
    for (const auto& l : u) {
      const double ox = (px - (minX + l[0] * bw)) / (l[2] * bw);
      const double oy = (py - (minY + l[1] * bh)) / (l[3] * bh);
      if (ox * ox + oy * oy <= 1) return true;
    }
    return false;
  });
}

// Both corners are inclusive and may come in any order. The outline grows inwards: with columns 0
// to 9 and width 3, columns 0 to 2 and 7 to 9 are painted. Once the bands meet, the rectangle is
// solid.
Set RectSet(int w, int h, Pt a, Pt b, int width, bool fill) {
  const int minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const int minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const int e = std::max(width, 1);
  Set s(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x < minX || x > maxX || y < minY || y > maxY) continue;
      s[size_t(y) * w + x] = fill || x < minX + e || x > maxX - e || y < minY + e || y > maxY - e;
    }
  }
  return s;
}

// Pixels whose centre gives three edge cross products of one sign (or zero).
void AddTriangle(Set& s, int w, int h, double ax, double ay, double bx, double by, double cx,
                 double cy) {
  // The sign tells on which side of the directed edge the point lies; zero means on its line.
  auto cross = [](double x0, double y0, double x1, double y1, double px, double py) {
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Three coincident corners make all cross products zero everywhere, so without this box test
      // they would paint the whole image.
      if (x < std::min({ax, bx, cx}) || x > std::max({ax, bx, cx}) ||
          y < std::min({ay, by, cy}) || y > std::max({ay, by, cy})) {
        continue;
      }
      const double px = x + 0.5, py = y + 0.5;
      const double e1 = cross(ax, ay, bx, by, px, py), e2 = cross(bx, by, cx, cy, px, py),
                   e3 = cross(cx, cy, ax, ay, px, py);
      // Both signs are accepted, so the corners may be given in either turning direction.
      if ((e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0)) {
        s[size_t(y) * w + x] = 1;
      }
    }
  }
}

// The pixels any stroke or shape op paints on a w x h image, by the plain rules.
Set ToolSet(int w, int h, const Op& op) {
  const double seg = std::max(op.width / 2.0, 0.5);
  switch (op.tool) {
    case Tool::pen:
      return StrokeSet(w, h, op.pts, seg);
    case Tool::line:
      return StrokeSet(w, h, {op.pts[0], op.pts[1]}, seg);
    case Tool::marker:
      // The radius is twice the width, which makes the marker four times as wide as a pen: width 1
      // gives radius 2.
      return StrokeSet(w, h, op.pts, 2.0 * std::max(op.width, 1));
    case Tool::rect:
      return RectSet(w, h, op.pts[0], op.pts[1], op.width, op.fill);
    case Tool::redact:
      // With fill set the width has no effect, so the op's own width and fill flag are ignored.
      return RectSet(w, h, op.pts[0], op.pts[1], 1, true);
    case Tool::ellipse: {
      const Pt a = op.pts[0], b = op.pts[1];
      if (a.x == b.x || a.y == b.y) return StrokeSet(w, h, {a, b}, std::max(std::max(op.width, 1) / 2.0, 0.5));
      return EllipseSet(w, h, a, b, op.width, op.fill);
    }
    case Tool::arrow: {
      const Pt t = op.pts[0], p = op.pts[1];
      const double dx = double(p.x) - t.x, dy = double(p.y) - t.y;
      const double len = std::sqrt(dx * dx + dy * dy);
      if (len < 1) return StrokeSet(w, h, {t, p}, seg);
      // The head length follows the width but cannot exceed the arrow. Width 4 gives 24, and an
      // arrow of length 10 gets a head of 10 with its base on the tail.
      const double head = std::min(4.0 * std::max(op.width, 2) + 8, len);
      const double ux = dx / len, uy = dy / len;
      // The base centre is rounded first, and the shaft end and both head corners are derived from
      // the rounded point. Changing that order could shift corners by a pixel.
      const double bx = std::round(p.x - ux * head), by = std::round(p.y - uy * head);
      Set s = StrokeSet(w, h, {t, Pt{int(bx), int(by)}}, seg);
      // The corners lie half a head length to either side, along the perpendicular (-uy, ux).
      AddTriangle(s, w, h, p.x, p.y, std::round(bx - uy * head / 2), std::round(by + ux * head / 2),
                  std::round(bx + uy * head / 2), std::round(by - ux * head / 2));
      return s;
    }
    case Tool::balloon: {
      const Pt a = op.pts[0], b = op.pts[1];
      const int minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x), maxY = std::max(a.y, b.y);
      Set s = RectSet(w, h, a, b, op.width, op.fill);
      const int bw = maxX - minX;
      int o = bw < 42 ? 6 : bw / 6;
      int t = bw < 56 ? 6 : bw / 8;
      // The tail may not be wider than the body. A body 2 wide gets t = 2 and then o = min(6, 0) =
      // 0; one 70 wide gets t = 8 and o = 11.
      t = std::max(std::min(t, std::max(bw, 1)), 1);
      o = std::min(o, bw - t);
      // For a body of zero width t is still 1 and o becomes -1, hence the second clamp.
      const double tx = minX + std::max(o, 0);
      const double tail = std::max(std::abs(b.y - a.y) / 4, 8);
      AddTriangle(s, w, h, tx, maxY, tx + t, maxY, tx, maxY + tail);
      return s;
    }
    default:
      return ShapeToolSet(w, h, op);
  }
}

// The set must have the image's width, since it is indexed with img.w. Only mismatches advance the
// counter, and the first three are reported, so one bad case does not flood the log.
void ExpectSame(const Image& img, const Set& want, const char* what, int seed) {
  int wrong = 0;
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      const bool ink = zibtest::Ink(img, x, y);
      if (ink != bool(want[size_t(y) * img.w + x]) && ++wrong <= 3) {
        ADD_FAILURE() << what << " case " << seed << " pixel (" << x << "," << y << ") drawn "
                      << ink;
      }
    }
  }
}

// Both limits are inclusive. Braces evaluate x before y, which keeps the draws from the seeded
// generator in a fixed order.
Pt RandPt(std::mt19937& g, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  return {d(g), d(g)};
}

TEST(DrawMatchesPixelRules, StrokesOnRandomPoints) {
  std::mt19937 g(7);
  std::uniform_int_distribution<int> width(-1, 14);
  // Points stay within 30 to 60 and the widest marker has radius 28, so marks lie between 2 and 88
  // and the canvas has no reason to grow.
  constexpr int W = 90, H = 90;
  for (int i = 0; i < 600; ++i) {
    const Tool tool = (i % 3 == 0) ? Tool::pen : (i % 3 == 1) ? Tool::line : Tool::marker;
    Op op = zibtest::MakeOp(tool, {}, width(g));
    const int n = tool == Tool::line ? 2 : 1 + i % 4;
    for (int k = 0; k < n; ++k) {
      Pt p = RandPt(g, 30, 60);
      // Level, upright and repeated points as well as slanted ones.
      if (k > 0 && i % 5 == 1) p.y = op.pts.back().y;
      if (k > 0 && i % 5 == 2) p.x = op.pts.back().x;
      if (k > 0 && i % 5 == 3) p = op.pts.back();
      op.pts.push_back(p);
    }
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    ASSERT_FALSE(zibedit::Apply(img, op, {}).changed);
    const double r = tool == Tool::marker ? 2.0 * std::max(op.width, 1)
                                          : std::max(op.width / 2.0, 0.5);
    ExpectSame(img, StrokeSet(W, H, op.pts, r), "stroke", i);
  }
}

TEST(DrawMatchesPixelRules, EraserOnRandomPoints) {
  std::mt19937 g(11);
  constexpr int W = 60, H = 50;
  const Image clean = zibtest::Solid(W, H, {0, 0, 0});
  for (int i = 0; i < 100; ++i) {
    Op op = zibtest::MakeOp(Tool::eraser, {}, i % 9);
    // Points may lie off the image, yet the expected set stays W x H: the comparison relies on the
    // eraser leaving the canvas size alone.
    for (int k = 0; k < 1 + i % 4; ++k) op.pts.push_back(RandPt(g, -5, 64));
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    zibedit::Apply(img, op, {}, &clean);
    // Erased pixels turn black here, the rest stay white.
    ExpectSame(img, StrokeSet(W, H, op.pts, std::max(op.width, 1) / 2.0 + 0.5), "eraser", i);
  }
}

TEST(DrawMatchesPixelRules, EllipsesOnRandomBoxes) {
  std::mt19937 g(3);
  constexpr int W = 80, H = 80;
  for (int i = 0; i < 300; ++i) {
    // Corners come in any order. Fill follows i % 4 and width i % 12, so filled ellipses occur
    // with widths 0, 4 and 8.
    const Op op = zibtest::MakeOp(Tool::ellipse, {RandPt(g, 5, 70), RandPt(g, 5, 70)}, i % 12,
                                  i % 4 == 0);
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    ASSERT_FALSE(zibedit::Apply(img, op, {}).changed);
    const Pt a = op.pts[0], b = op.pts[1];
    const Set want = (a.x == b.x || a.y == b.y)
                         ? StrokeSet(W, H, {a, b}, std::max(std::max(op.width, 1) / 2.0, 0.5))
                         : EllipseSet(W, H, a, b, op.width, op.fill);
    ExpectSame(img, want, "ellipse", i);
  }
}

TEST(DrawMatchesPixelRules, ShapesOnRandomBoxes) {
  std::mt19937 g(5);
  constexpr int W = 80, H = 80;
  const Tool tools[] = {Tool::triangle, Tool::polygon, Tool::cloud};
  for (int i = 0; i < 450; ++i) {
    // Tool, width and fill cycle with periods 3, 7 and 5, so every combination comes up within 105
    // cases.
    const Op op = zibtest::MakeOp(tools[i % 3], {RandPt(g, 5, 70), RandPt(g, 5, 70)}, 1 + i % 7,
                                  i % 5 == 0);
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    ASSERT_FALSE(zibedit::Apply(img, op, {}).changed);
    ExpectSame(img, ShapeToolSet(W, H, op), "shape", i);
  }
}

TEST(DrawMatchesPixelRules, RectanglesIncludingClipped) {
  std::mt19937 g(13);
  // As wide as a canvas may grow: a first corner left of the image is drawn clipped.
  const int W = zibedit::kMaxCanvasSide, H = 40;
  std::uniform_int_distribution<int> offLeft(-30, -1), x(-30, 50), y(-15, 55);
  for (int i = 0; i < 60; ++i) {
    const Pt a{i % 2 ? offLeft(g) : x(g) + 35, y(g)}, b{x(g) + 5, y(g)};
    const Op op = zibtest::MakeOp(Tool::rect, {a, b}, i % 8, i % 6 == 0);
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    const zibedit::Frame f = zibedit::Apply(img, op, {});
    if (f.changed) continue;  // grown: not a clipping case
    const Image left = zibedit::CropTo(img, {0, 0, 100, H});
    // Equal counts show that nothing was painted right of column 99, so comparing the cropped part
    // covers the whole mark.
    ASSERT_EQ(zibtest::CountNot(img, {255, 255, 255}), zibtest::CountNot(left, {255, 255, 255}));
    ExpectSame(left, RectSet(100, H, a, b, op.width, op.fill), "rect", i);
  }
}

TEST(DrawMatchesPixelRules, ShapesCutByTheImageEdge) {
  // As wide as a canvas may grow, so marks past the left edge are drawn clipped.
  std::mt19937 g(9);
  const int W = zibedit::kMaxCanvasSide, H = 40;
  const Tool tools[] = {Tool::triangle, Tool::polygon, Tool::cloud, Tool::ellipse};
  for (int i = 0; i < 40; ++i) {
    // The first corner lies left of the image, so the growth is refused.
    std::uniform_int_distribution<int> offLeft(-30, -1), x(-30, 20), y(-15, 55);
    // Tool and width both follow i % 4, so each tool keeps one width: triangle 1, polygon 2, cloud
    // 3, ellipse 4.
    const Op op =
        zibtest::MakeOp(tools[i % 4], {{offLeft(g), y(g)}, {x(g), y(g)}}, 1 + i % 4, i % 7 == 0);
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    ASSERT_FALSE(zibedit::Apply(img, op, {}).changed);
    // Compare the left part only; nothing lies further right.
    Image left = zibedit::CropTo(img, {0, 0, 64, H});
    ASSERT_EQ(zibtest::CountNot(img, {255, 255, 255}), zibtest::CountNot(left, {255, 255, 255}));
    const Pt a = op.pts[0], b = op.pts[1];
    Set want;
    // Ellipses need their own branch because ShapeToolSet would treat them as clouds.
    if (op.tool == Tool::ellipse) {
      want = (a.x == b.x || a.y == b.y)
                 ? StrokeSet(64, H, {a, b}, std::max(std::max(op.width, 1) / 2.0, 0.5))
                 : EllipseSet(64, H, a, b, op.width, op.fill);
    } else {
      want = ShapeToolSet(64, H, op);
    }
    ExpectSame(left, want, "clipped shape", i);
  }
}

// Every stroke and shape tool, with pixels or a shape cut off by the right or the bottom edge
// of an image that cannot grow that way. Only the last 64 columns (or rows) are compared,
// against the rules evaluated on that strip alone: nothing is drawn outside it.
TEST(DrawMatchesPixelRules, EveryToolCutByTheRightOrBottomEdge) {
  const Tool tools[] = {Tool::pen,     Tool::line,     Tool::marker, Tool::arrow,
                        Tool::rect,    Tool::ellipse,  Tool::balloon, Tool::triangle,
                        Tool::polygon, Tool::cloud,    Tool::redact};
  constexpr int kLong = zibedit::kMaxCanvasSide, kShort = 24, kStrip = 64;
  std::mt19937 g(17);
  std::uniform_int_distribution<int> along(kLong - 30, kLong + 25), beyond(kLong, kLong + 25),
      across(-8, kShort + 8), width(0, 10);
  int compared = 0;
  for (int i = 0; i < 440; ++i) {
    const bool right = i % 2 == 0;
    // Dividing by 2 first gives each tool two cases in a row, one at the right edge and one at the
    // bottom.
    const Tool tool = tools[(i / 2) % std::size(tools)];
    Op op = zibtest::MakeOp(tool, {}, width(g), i % 3 == 0);
    const int n = tool == Tool::pen || tool == Tool::marker ? 1 + i % 3 : 2;
    for (int k = 0; k < n; ++k) {
      // The first point lies beyond the long side, so the canvas may not grow to take it.
      const int a = k == 0 ? beyond(g) : along(g), c = across(g);
      op.pts.push_back(right ? Pt{a, c} : Pt{c, a});
    }
    Image img = right ? zibtest::Solid(kLong, kShort, {255, 255, 255})
                      : zibtest::Solid(kShort, kLong, {255, 255, 255});
    if (zibedit::Apply(img, op, {}).changed) continue;  // grew sideways: not a cut case
    ++compared;
    const zibedit::Box strip = right ? zibedit::Box{kLong - kStrip, 0, kLong, kShort}
                                     : zibedit::Box{0, kLong - kStrip, kShort, kLong};
    const Image part = zibedit::CropTo(img, strip);
    ASSERT_EQ(zibtest::CountNot(img, {255, 255, 255}), zibtest::CountNot(part, {255, 255, 255}))
        << "case " << i;
    Op local = op;
    // The strip becomes an image of its own, so the points move by its origin; its far side is
    // still the real image edge.
    for (Pt& p : local.pts) p = {p.x - strip.x0, p.y - strip.y0};
    ExpectSame(part, ToolSet(part.w, part.h, local), right ? "right edge" : "bottom edge", i);
  }
  // Skipped cases check nothing, so this guards against the loop passing with too few comparisons.
  EXPECT_GT(compared, 300);
}

// Marks that leave a small image on any side: the canvas grows with white, and the mark is
// drawn whole at its moved place, exactly as the rules draw it on the grown canvas.
TEST(DrawMatchesPixelRules, EveryToolAfterTheCanvasGrows) {
  const Tool tools[] = {Tool::pen,     Tool::line,     Tool::marker, Tool::arrow,
                        Tool::rect,    Tool::ellipse,  Tool::balloon, Tool::triangle,
                        Tool::polygon, Tool::cloud};
  constexpr int W = 30, H = 24, kMargin = 80;
  std::mt19937 g(19);
  std::uniform_int_distribution<int> x(-25, W + 25), y(-25, H + 25), width(-1, 12);
  int grown = 0;
  for (int i = 0; i < 600; ++i) {
    const Tool tool = tools[i % std::size(tools)];
    Op op = zibtest::MakeOp(tool, {}, width(g), i % 4 == 0);
    const int n = tool == Tool::pen || tool == Tool::marker ? 1 + i % 3 : 2;
    for (int k = 0; k < n; ++k) op.pts.push_back({x(g), y(g)});
    Image img = zibtest::Solid(W, H, {255, 255, 255});
    const zibedit::Frame f = zibedit::Apply(img, op, {});
    // FrameOf has to predict the very frame that Apply reports for the same op.
    ASSERT_EQ(f, zibedit::FrameOf(W, H, op, {})) << "case " << i;
    ASSERT_TRUE(img.Valid());
    ASSERT_EQ(img.w, f.w);
    ASSERT_EQ(img.h, f.h);
    grown += f.changed;
    Op moved = op;
    // Growth on the left or top moves the origin, so the rules are evaluated at the shifted
    // points.
    for (Pt& p : moved.pts) p = {p.x + f.dx, p.y + f.dy};
    ExpectSame(img, ToolSet(img.w, img.h, moved), "grown", i);
    // The grown canvas holds the whole mark: drawn with room to spare, nothing lies beyond it.
    Op roomy = moved;
    // The same mark on a canvas 80 pixels larger on every side, where nothing near the grown
    // canvas is clipped; any flag in that margin means the canvas grew too little.
    for (Pt& p : roomy.pts) p = {p.x + kMargin, p.y + kMargin};
    const Set all = ToolSet(img.w + 2 * kMargin, img.h + 2 * kMargin, roomy);
    for (int py = 0; py < img.h + 2 * kMargin; ++py) {
      for (int px = 0; px < img.w + 2 * kMargin; ++px) {
        const bool inside = px >= kMargin && px < img.w + kMargin && py >= kMargin &&
                            py < img.h + kMargin;
        if (!inside && all[size_t(py) * (img.w + 2 * kMargin) + px]) {
          ADD_FAILURE() << "case " << i << ": the mark reaches (" << px - kMargin << ","
                        << py - kMargin << ") beyond the grown canvas";
          // Ends the outer loop as well, so a case reports one stray pixel.
          py = img.h + 2 * kMargin;
          break;
        }
      }
    }
  }
  EXPECT_GT(grown, 400);
}

}  // namespace
