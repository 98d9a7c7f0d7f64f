/*
 * Pins down the values the editor's tools and palette must give, and checks the drawn glyphs
 * against them. The tool and palette tests walk tables of expected results, so a changed number,
 * order or colour fails on its own row. The symbol tests take their names from the palette's shape
 * list, render each at several sizes and measure the pixels, which ties every shape offered to a
 * drawable glyph. The tests share no mutable state and can run in any order.
 */
#include <shell/windows/Symbols.h>
#include <editor/Tools.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ToolRaw, EveryValueAndTheOnesOutside) {
  // Besides the neighbours of the valid range 0 to 15, the rows hold 256 and -256: both have a low
  // byte of 0, so a conversion that narrowed to one byte before checking the range would return
  // Tool::none for them instead of nothing.
  const struct {
    int raw;
    std::optional<Tool> tool;
  } rows[] = {
      {-1, std::nullopt},        {0, Tool::none},      {1, Tool::pen},       {2, Tool::rect},
      {3, Tool::arrow},          {4, Tool::text},      {5, Tool::mosaic},    {6, Tool::crop},
      {7, Tool::ellipse},        {8, Tool::balloon},   {9, Tool::line},      {10, Tool::marker},
      {11, Tool::eraser},        {12, Tool::triangle}, {13, Tool::cloud},    {14, Tool::polygon},
      {15, Tool::redact},        {16, std::nullopt},   {255, std::nullopt},  {256, std::nullopt},
      {-256, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(toolFromRaw(r.raw), r.tool) << r.raw;
    if (r.tool) {
      // The way back is checked only for rows that name a tool, since an empty optional has no
      // value to convert.
      EXPECT_EQ(rawValue(*r.tool), r.raw);
    }
  }
  EXPECT_EQ(sizeof(Tool), 1u);
}

TEST(ToolPredicates, FreehandShapeFillable) {
  // Freehand tools and shapes never overlap in this table, and every fillable tool is also a
  // shape; arrow and line are the shapes that cannot be filled.
  const struct {
    Tool t;
    bool freehand, shape, fill;
  } rows[] = {
      {Tool::none, false, false, false},    {Tool::pen, true, false, false},
      {Tool::rect, false, true, true},      {Tool::arrow, false, true, false},
      {Tool::text, false, false, false},    {Tool::mosaic, false, false, false},
      {Tool::crop, false, false, false},    {Tool::ellipse, false, true, true},
      {Tool::balloon, false, true, true},   {Tool::line, false, true, false},
      {Tool::marker, true, false, false},   {Tool::eraser, true, false, false},
      {Tool::triangle, false, true, true},  {Tool::cloud, false, true, true},
      {Tool::polygon, false, true, true},   {Tool::redact, false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(freehand(r.t), r.freehand) << rawValue(r.t);
    EXPECT_EQ(isShape(r.t), r.shape) << rawValue(r.t);
    EXPECT_EQ(fillable(r.t), r.fill) << rawValue(r.t);
  }
}

TEST(Palette, TextSizeForWidth) {
  // The rows sit on both sides of each step: width 2 still gives 16 and 3 gives 24, 7 still gives
  // 24 and 8 gives 40. Zero and negative widths fall to the smallest size, and there is no growth
  // past 40.
  const struct {
    int w, px;
  } rows[] = {{-3, 16}, {0, 16}, {1, 16}, {2, 16}, {3, 24}, {5, 24},
              {7, 24},  {8, 40}, {12, 40}, {1000, 40}};
  for (const auto& r : rows) EXPECT_EQ(Palette::textPx(r.w), r.px) << r.w;
  std::vector<int> forWidths;
  for (int w : Palette::widths()) forWidths.push_back(Palette::textPx(w));
  EXPECT_EQ(forWidths, (std::vector<int>{16, 24, 24, 40, 40}));
}

TEST(Palette, TablesInOrder) {
  const struct {
    const char* name;
    int r, g, b;
  } colours[] = {{"빨강", 229, 57, 53},  {"주황", 245, 124, 0},   {"노랑", 255, 214, 0},
                 {"초록", 46, 168, 67},  {"하늘", 41, 182, 246},  {"파랑", 30, 111, 217},
                 {"보라", 142, 36, 170}, {"회색", 117, 117, 117}, {"검정", 0, 0, 0},
                 {"흰색", 255, 255, 255}};
  // The sizes must match before the loop indexes both tables, so a mismatch ends the test here
  // instead of reading past the end of the shorter one.
  ASSERT_EQ(Palette::colors().size(), std::size(colours));
  for (size_t i = 0; i < std::size(colours); ++i) {
    const Palette::C& c = Palette::colors()[i];
    EXPECT_EQ(c.name, QString::fromUtf8(colours[i].name)) << i;
    EXPECT_EQ(c.ns(), QColor::fromRgb(colours[i].r, colours[i].g, colours[i].b)) << i;
    EXPECT_EQ(c.ns().alpha(), 255);
    EXPECT_EQ(c.ns().spec(), QColor::Rgb);
  }
  EXPECT_EQ(Palette::widths(), (std::vector<int>{1, 3, 5, 8, 12}));

  // These eight tools are the same ones that the predicate table above marks as shapes; the order
  // is checked too, because rows are compared by index.
  const struct {
    const char* name;
    Tool tool;
    const char* symbol;
  } shapes[] = {{"직사각형", Tool::rect, "rectangle"},    {"타원", Tool::ellipse, "oval"},
                {"삼각형", Tool::triangle, "triangle"},   {"직선", Tool::line, "line.diagonal"},
                {"화살표", Tool::arrow, "arrow.up.right"}, {"구름", Tool::cloud, "cloud"},
                {"다각형", Tool::polygon, "hexagon"},     {"말풍선", Tool::balloon, "bubble.left"}};
  ASSERT_EQ(Palette::shapes().size(), std::size(shapes));
  for (size_t i = 0; i < std::size(shapes); ++i) {
    EXPECT_EQ(Palette::shapes()[i].name, QString::fromUtf8(shapes[i].name)) << i;
    EXPECT_EQ(Palette::shapes()[i].tool, shapes[i].tool) << i;
    EXPECT_EQ(Palette::shapes()[i].symbol, QString::fromLatin1(shapes[i].symbol)) << i;
  }
}

// Pixels of the glyph colour in an image (alpha above half).
int inked(const QImage& img) {
  // Half-transparent edge pixels up to alpha 128 are left out, so the count follows the solid part
  // of the strokes.
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > 128) ++n;
  return n;
}

TEST(Symbols, EveryShapeHasAGlyphInItsColour) {
  for (const Palette::S& s : Palette::shapes()) {
    for (int px : {12, 16, 32}) {
      const QImage img = SymbolImage(s.symbol, QColor(200, 10, 20), px);
      // A null image has no pixels to read, so the test stops here before the measurements below.
      ASSERT_FALSE(img.isNull()) << s.symbol.toStdString();
      EXPECT_EQ(img.size(), QSize(px, px));
      const int n = inked(img);
      // Drawn, and an outline rather than a filled square.
      EXPECT_GT(n, px / 2) << s.symbol.toStdString() << " " << px;
      // At 12 pixels the count must lie between 7 and 71 of the 144 pixels.
      EXPECT_LT(n, px * px / 2) << s.symbol.toStdString() << " " << px;
      // Painted in the asked colour: the most opaque pixel carries it.
      QColor best(0, 0, 0, 0);
      for (int y = 0; y < px; ++y)
        for (int x = 0; x < px; ++x)
          if (img.pixelColor(x, y).alpha() > best.alpha()) best = img.pixelColor(x, y);
      // Each channel may differ by up to 8, so a red of 192 to 208 passes.
      EXPECT_NEAR(best.red(), 200, 8) << s.symbol.toStdString() << " " << px;
      EXPECT_NEAR(best.green(), 10, 8) << s.symbol.toStdString() << " " << px;
      EXPECT_NEAR(best.blue(), 20, 8) << s.symbol.toStdString() << " " << px;
    }
    EXPECT_FALSE(SymbolIcon(s.symbol).isNull());
  }
  // Distinct glyphs for distinct shapes.
  for (size_t i = 0; i < Palette::shapes().size(); ++i)
    for (size_t j = i + 1; j < Palette::shapes().size(); ++j)
      EXPECT_NE(SymbolImage(Palette::shapes()[i].symbol, Qt::black, 24),
                SymbolImage(Palette::shapes()[j].symbol, Qt::black, 24));
}

TEST(Symbols, UnknownNameOrSizeGivesNothing) {
  EXPECT_TRUE(SymbolImage("no.such.symbol", Qt::black, 16).isNull());
  EXPECT_TRUE(SymbolImage("", Qt::black, 16).isNull());
  EXPECT_TRUE(SymbolImage("rectangle", Qt::black, 0).isNull());
  EXPECT_TRUE(SymbolImage("rectangle", Qt::black, -4).isNull());
  EXPECT_TRUE(SymbolIcon("no.such.symbol").isNull());
  // Names are case-sensitive: the lower-case spelling is one of the palette's symbols.
  EXPECT_FALSE(SymbolKnown("Rectangle"));
}

}  // namespace
