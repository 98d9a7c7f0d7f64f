// The text rasteriser on Qt's offscreen platform with the installed Noto and DejaVu fonts.
#include <zibmac/textraster.h>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QTextLayout>

#include <algorithm>
#include <climits>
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
