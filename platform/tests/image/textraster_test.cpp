// The text rasteriser on Qt's offscreen platform with the installed Noto and DejaVu fonts.
#include <zibmac/textraster.h>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Mask {
  bool ok = false;
  int w = -7;
  int h = -7;
  std::vector<uint8_t> px{42};
};

Mask Raster(const std::wstring& text, int px) {
  Mask m;
  const zibedit::TextRaster r = zibmac::CoreTextRaster();
  m.ok = r(text, px, m.w, m.h, m.px);
  return m;
}

bool Inked(const Mask& m) {
  return std::any_of(m.px.begin(), m.px.end(), [](uint8_t v) { return v != 0; });
}

bool ColumnEmpty(const Mask& m, int x) {
  for (int y = 0; y < m.h; ++y)
    if (m.px[static_cast<size_t>(y) * m.w + x] != 0) return false;
  return true;
}

// Ink's leftmost and rightmost columns.
std::pair<int, int> InkColumns(const Mask& m) {
  int lo = m.w, hi = -1;
  for (int x = 0; x < m.w; ++x)
    if (!ColumnEmpty(m, x)) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  return {lo, hi};
}

std::wstring W(const char32_t* s) { return std::wstring(s, s + std::char_traits<char32_t>::length(s)); }

// One sample per script of the translation tables.
const struct {
  const char* script;
  const char32_t* text;
} kScripts[] = {
    {"Hangul", U"저장할 그림이 없습니다"}, {"Han", U"无法保存图片"},
    {"Kana", U"ファイルを保存しました"},   {"Latin", U"Saved the picture"},
    {"Cyrillic", U"Сохранить снимок"},    {"Arabic", U"تم حفظ الصورة"},
    {"Persian", U"تصویر ذخیره شد"},       {"Thai", U"บันทึกภาพแล้ว"},
    {"Devanagari", U"चित्र सहेजा गया"},
};

TEST(TextRaster, EveryScriptOfTheTablesGivesInkOfTheStatedSize) {
  for (const auto& s : kScripts) {
    SCOPED_TRACE(s.script);
    const Mask m = Raster(W(s.text), 24);
    ASSERT_TRUE(m.ok);
    EXPECT_GE(m.h, 24);
    EXPECT_GT(m.w, 24);
    EXPECT_EQ(m.px.size(), static_cast<size_t>(m.w) * m.h);
    EXPECT_TRUE(Inked(m));
    // Left-to-right and right-to-left lines alike start at the pen and fill the width.
    const auto [lo, hi] = InkColumns(m);
    EXPECT_LE(lo, 4);
    EXPECT_GE(hi, m.w - 6);
  }
}

TEST(TextRaster, InstalledFontsHaveGlyphsForEveryScript) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(20);
  for (const auto& s : kScripts) {
    SCOPED_TRACE(s.script);
    QTextLayout layout(QString::fromUcs4(s.text), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
      for (quint32 g : run.glyphIndexes()) {
        EXPECT_NE(g, 0u) << "missing glyph in " << run.rawFont().familyName().toStdString();
        ++glyphs;
      }
    EXPECT_GT(glyphs, 0);
  }
}

TEST(TextRaster, LinesStackInSlotsOfOneLineHeight) {
  const Mask a = Raster(L"A", 24);
  const Mask b = Raster(L"B", 24);
  const Mask ab = Raster(L"A\nB", 24);
  const Mask aa = Raster(L"A\nA", 24);
  ASSERT_TRUE(a.ok && b.ok && ab.ok && aa.ok);
  EXPECT_GE(a.h, 24);
  EXPECT_EQ(ab.h, 2 * a.h);
  EXPECT_EQ(ab.w, std::max(a.w, b.w));
  // Each line sits in its own slot the same way: the two halves of "A\nA" are equal.
  const size_t half = static_cast<size_t>(aa.w) * a.h;
  ASSERT_EQ(aa.px.size(), 2 * half);
  EXPECT_TRUE(std::equal(aa.px.begin(), aa.px.begin() + half, aa.px.begin() + half));
  EXPECT_TRUE(std::equal(a.px.begin(), a.px.end(), aa.px.begin()));
  // A carriage return does not break a line.
  EXPECT_EQ(Raster(L"A\rB", 24).h, a.h);
}

// The font's em is 0.8 x px pixels exactly, fractions included (Qt's own font sizes are
// whole pixels): the line height and width follow from the font scaled to that size.
TEST(TextRaster, FontIsFourFifthsOfThePixelSize) {
  const QFont sys = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  for (int px : {12, 16, 24, 27, 32, 48, 101}) {
    SCOPED_TRACE(px);
    QRawFont raw = QRawFont::fromFont(sys);
    ASSERT_TRUE(raw.isValid());
    raw.setPixelSize(0.8 * px);
    const double lineH =
        std::max<double>(px, std::ceil(raw.ascent() + raw.descent() + std::max(0.0, raw.leading())));
    const Mask one = Raster(L"H", px);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.h, static_cast<int>(lineH));

    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("HHHHHHHHHH"));
    double adv = 0;
    for (const QPointF& a : raw.advancesForGlyphIndexes(glyphs)) adv += a.x();
    const Mask ten = Raster(L"HHHHHHHHHH", px);
    ASSERT_TRUE(ten.ok);
    EXPECT_NEAR(ten.w, std::ceil(adv) + 2, 1.0);

    // The H stands on the baseline, centred in its slot, and is as tall as the font's capitals.
    const double baseline = (lineH - (raw.ascent() + raw.descent())) / 2 + raw.ascent();
    int top = one.h, bottom = -1;
    for (int y = 0; y < one.h; ++y)
      for (int x = 0; x < one.w; ++x)
        if (one.px[static_cast<size_t>(y) * one.w + x] >= 128) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_NEAR(bottom + 1, baseline, 1.0);
    EXPECT_NEAR(bottom + 1 - top, raw.capHeight(), 1.5);
  }
}

// U+2028 is no line break here: the text after it is measured and drawn on the same line.
// A tab moves the text to the next stop, 80 pixels of the mark at every size: sizes that
// are laid out at five times their pixels included.
TEST(TextRaster, TabStopsAreEightyPixelsAtEverySize) {
  for (int px : {16, 24, 25, 40, 41, 64}) {
    SCOPED_TRACE(px);
    const Mask m = Raster(W(U"\tI\tI"), px);
    ASSERT_TRUE(m.ok);
    std::vector<int> starts;  // first column of each run of ink
    for (int x = 0; x < m.w; ++x)
      if (!ColumnEmpty(m, x) && (x == 0 || ColumnEmpty(m, x - 1))) starts.push_back(x);
    ASSERT_EQ(starts.size(), 2u);
    // The pen starts one pixel in; a glyph's own left side bearing is a few pixels.
    EXPECT_GE(starts[0], 80);
    EXPECT_LE(starts[0], 80 + 2 + px / 5);
    EXPECT_GE(starts[1], 160);
    EXPECT_LE(starts[1], 160 + 2 + px / 5);
  }
}

TEST(TextRaster, OnlyLineFeedsBreakLines) {
  const Mask hh = Raster(L"HH", 24);
  const Mask sep = Raster(L"H\u2028H", 24);
  ASSERT_TRUE(hh.ok && sep.ok);
  EXPECT_EQ(sep.h, hh.h);
  EXPECT_NEAR(sep.w, hh.w, 1);
  EXPECT_EQ(InkColumns(sep).second, InkColumns(hh).second);
}

// Mask rows are w bytes apart whatever w is: a vertical bar's ink lies in the same columns
// in every row of its middle, for widths of every remainder modulo 4.
TEST(TextRaster, RowsOfEveryWidthStayAligned) {
  std::vector<int> widths;
  for (int px = 10; px <= 40; ++px) {
    const Mask m = Raster(L"|", px);
    ASSERT_TRUE(m.ok);
    widths.push_back(m.w % 4);
    int top = m.h, bottom = -1;
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x)
        if (m.px[static_cast<size_t>(y) * m.w + x]) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_LT(top + 4, bottom);
    const auto row = [&](int y) {
      return std::vector<uint8_t>(m.px.begin() + static_cast<ptrdiff_t>(y) * m.w,
                                  m.px.begin() + static_cast<ptrdiff_t>(y + 1) * m.w);
    };
    for (int y = top + 2; y < bottom - 1; ++y) EXPECT_EQ(row(y), row(top + 2)) << "px " << px << " row " << y;
  }
  for (int r = 0; r < 4; ++r) EXPECT_NE(std::count(widths.begin(), widths.end(), r), 0) << r;
}

TEST(TextRaster, LineBreakAloneIsTwoEmptyLines) {
  const Mask one = Raster(L"A", 30);
  const Mask m = Raster(L"\n", 30);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.w, 2);
  EXPECT_EQ(m.h, 2 * one.h);
  EXPECT_EQ(m.px.size(), static_cast<size_t>(2 * m.h));
  EXPECT_FALSE(Inked(m));
}

TEST(TextRaster, MarginsAndAntialiasedCoverage) {
  const Mask m = Raster(L"HIH", 40);
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(ColumnEmpty(m, 0)) << "the pen starts one pixel in";
  EXPECT_TRUE(ColumnEmpty(m, m.w - 1));
  EXPECT_TRUE(std::count(m.px.begin(), m.px.end(), 255) > 0) << "stems are full ink";
  EXPECT_TRUE(std::any_of(m.px.begin(), m.px.end(), [](uint8_t v) { return v > 0 && v < 255; }));
  EXPECT_GT(Raster(L"HHHH", 40).w, m.w);
  EXPECT_GT(Raster(L"H", 80).h, Raster(L"H", 40).h);
}

TEST(TextRaster, RefusalsLeaveTheOutputsAlone) {
  for (const auto& [text, px] : {std::pair<std::wstring, int>{L"A", 0}, {L"A", -3}, {L"", 24}}) {
    const Mask m = Raster(text, px);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.w, -7);
    EXPECT_EQ(m.h, -7);
    EXPECT_EQ(m.px, std::vector<uint8_t>{42});
  }
}

TEST(TextRaster, OversizedMasksAreRefusedAfterMeasuring) {
  std::wstring text;
  for (int i = 0; i < 400; ++i) text += i ? L"\nA" : L"A";
  const Mask m = Raster(text, 2000);
  EXPECT_FALSE(m.ok);
  EXPECT_GT(m.w, 2);
  EXPECT_GE(m.h, 400 * 2000);
  EXPECT_EQ(m.px, std::vector<uint8_t>{42});

  // Sizes far beyond int: no overflow, a plain refusal.
  const Mask huge = Raster(std::wstring(200000, L'\n'), 20000);
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.w, 2);
  EXPECT_EQ(huge.h, INT_MAX);
  EXPECT_EQ(huge.px, std::vector<uint8_t>{42});
}

TEST(TextRaster, CodePointsBeyondTheBasicPlaneAndCopies) {
  const zibedit::TextRaster r = zibmac::CoreTextRaster();
  const zibedit::TextRaster copy = r;
  int w = 0, h = 0;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(copy(W(U"a\U0001F600b\U00020000"), 24, w, h, mask));
  EXPECT_EQ(mask.size(), static_cast<size_t>(w) * h);
  int w2 = 0, h2 = 0;
  std::vector<uint8_t> mask2;
  ASSERT_TRUE(r(W(U"a\U0001F600b\U00020000"), 24, w2, h2, mask2));
  EXPECT_EQ(mask2, mask);
}

}  // namespace
