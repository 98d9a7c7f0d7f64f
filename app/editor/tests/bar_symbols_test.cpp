// The glyphs of the tool bar and the status item: every name they use is drawn, in the
// colour asked for, and nothing spills out of its square.
#include <shell/windows/Symbols.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <vector>

namespace {

const char* const kNames[] = {
    "viewfinder",   "camera.viewfinder",    "macwindow",         "display",
    "rectangle.on.rectangle", "rectangle.dashed", "stop.circle.fill", "record.circle",
    "pause.circle", "folder",               "square.grid.2x2",   "square.grid.3x3.fill",
    "line.3.horizontal", "square.and.arrow.down", "doc.on.doc",  "arrow.uturn.backward",
    "arrow.uturn.forward", "arrow.counterclockwise", "pencil.tip", "highlighter",
    "textformat",   "circle.fill",          "lineweight",        "rectangle.fill",
    "crop",         "eraser",
};

TEST(BarSymbols, EveryNameIsDrawnInItsColour) {
  const QColor ink(20, 120, 220);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SymbolKnown(QString::fromLatin1(name)));
    for (int px : {16, 24, 48}) {
      QImage img = SymbolImage(QString::fromLatin1(name), ink, px);
      ASSERT_EQ(img.size(), QSize(px, px));
      int inked = 0, foreign = 0;
      for (int y = 0; y < px; ++y)
        for (int x = 0; x < px; ++x) {
          QColor c = img.pixelColor(x, y);
          if (c.alpha() >= 128) ++inked;
          // Two antialiased edges meeting may round a channel by a step or two.
          if (c.alpha() == 255 && (std::abs(c.red() - ink.red()) > 2 || std::abs(c.green() - ink.green()) > 2 ||
                                   std::abs(c.blue() - ink.blue()) > 2))
            ++foreign;
        }
      // Solid parts carry exactly the colour; a glyph covers a fair part of its square.
      EXPECT_GT(inked, px * px / 40) << px;
      EXPECT_EQ(foreign, 0) << px;
    }
    EXPECT_FALSE(SymbolIcon(QString::fromLatin1(name), ink).isNull());
  }
}

TEST(BarSymbols, GlyphsDiffer) {
  // Two names drawing the same picture would be a table slip.
  std::vector<QImage> seen;
  for (const char* name : kNames) {
    QImage img = SymbolImage(QString::fromLatin1(name), Qt::black, 24);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NE(img, seen[i]) << name << " draws like " << kNames[i];
    seen.push_back(img);
  }
}

}  // namespace
