/*
 * Answers questions about tools and supplies the palette tables. Shape membership comes from the
 * shape table itself, and fillability builds on that, so a new row there changes both answers. The
 * tables are built on first use and handed out by reference.
 */
#include <editor/Tools.h>

// The range check relies on redact being the last enumerator and on values without gaps: 15 gives
// redact, while -1 and 16 give no tool.
std::optional<Tool> toolFromRaw(int raw) {
  if (raw < 0 || raw > static_cast<int>(Tool::redact)) return std::nullopt;
  return static_cast<Tool>(raw);
}

bool freehand(Tool t) { return t == Tool::pen || t == Tool::marker || t == Tool::eraser; }

bool isShape(Tool t) {
  for (const auto& s : Palette::shapes())
    if (s.tool == t) return true;
  return false;
}

bool fillable(Tool t) { return isShape(t) && t != Tool::line && t != Tool::arrow; }

namespace Palette {

// The controller keeps a position in this table, not a colour, so reordering rows changes what a
// stored index means.
const std::vector<C>& colors() {
  static const std::vector<C> rows = {
      {QStringLiteral("빨강"), 229, 57, 53},   {QStringLiteral("주황"), 245, 124, 0},
      {QStringLiteral("노랑"), 255, 214, 0},   {QStringLiteral("초록"), 46, 168, 67},
      {QStringLiteral("하늘"), 41, 182, 246},  {QStringLiteral("파랑"), 30, 111, 217},
      {QStringLiteral("보라"), 142, 36, 170},  {QStringLiteral("회색"), 117, 117, 117},
      {QStringLiteral("검정"), 0, 0, 0},       {QStringLiteral("흰색"), 255, 255, 255},
  };
  return rows;
}

const std::vector<int>& widths() {
  static const std::vector<int> rows = {1, 3, 5, 8, 12};
  return rows;
}

// Each symbol string must match a name in the glyph table of Symbols.cpp exactly, or the lookup
// there finds no glyph.
const std::vector<S>& shapes() {
  static const std::vector<S> rows = {
      {QStringLiteral("직사각형"), Tool::rect, QStringLiteral("rectangle")},
      {QStringLiteral("타원"), Tool::ellipse, QStringLiteral("oval")},
      {QStringLiteral("삼각형"), Tool::triangle, QStringLiteral("triangle")},
      {QStringLiteral("직선"), Tool::line, QStringLiteral("line.diagonal")},
      {QStringLiteral("화살표"), Tool::arrow, QStringLiteral("arrow.up.right")},
      {QStringLiteral("구름"), Tool::cloud, QStringLiteral("cloud")},
      {QStringLiteral("다각형"), Tool::polygon, QStringLiteral("hexagon")},
      {QStringLiteral("말풍선"), Tool::balloon, QStringLiteral("bubble.left")},
  };
  return rows;
}

// The limits are exclusive: of the palette widths, 1 gives 16, 3 and 5 give 24, and 8 and 12 give
// 40.
int textPx(int width) {
  if (width < 3) return 16;
  if (width < 8) return 24;
  return 40;
}

}  // namespace Palette
