// The annotation tools of the window code and the constant tables of colours, stroke widths
// and shape entries that the tool bar, the menus and the canvas choose from.
#pragma once

#include <zibedit/op.h>

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The raw value is the position, the same number the core uses for the tool, so a tool
// crosses the document object as its integer alone.
enum class Tool : uint8_t {
  none,
  pen,
  rect,
  arrow,
  text,
  mosaic,
  crop,
  ellipse,
  balloon,
  line,
  marker,
  eraser,
  triangle,
  cloud,
  polygon,
  redact,
};

static_assert(static_cast<int>(Tool::text) == static_cast<int>(zibedit::Tool::text) &&
              static_cast<int>(Tool::redact) == static_cast<int>(zibedit::Tool::redact));

// The tool with that raw value, or none at all outside 0 to 15.
std::optional<Tool> toolFromRaw(int raw);
inline int rawValue(Tool t) { return static_cast<int>(t); }

// Records every pointer position of a stroke (pen, marker, eraser); the others keep only a
// start and an end point.
bool freehand(Tool t);
// One of the eight entries of the shape table.
bool isShape(Tool t);
// A shape that can be filled: every shape but line and arrow.
bool fillable(Tool t);

namespace Palette {

// A named colour; the name is the Korean colour name, also its translation key. The canvas
// makes unnamed ones for marks whose colour is in no row.
struct C {
  QString name;
  int r = 0;
  int g = 0;
  int b = 0;
  // Opaque sRGB.
  QColor ns() const { return QColor::fromRgb(r, g, b); }
};

// A shape entry: its Korean name (a translation key), the tool it selects and the name of
// the symbol shown on its button and menu item.
struct S {
  QString name;
  Tool tool = Tool::none;
  QString symbol;
};

// Ten colours; row 0 is the colour in force at launch.
const std::vector<C>& colors();
// Stroke widths in image pixels: 1, 3, 5, 8, 12.
const std::vector<int>& widths();
// The eight shapes in menu order.
const std::vector<S>& shapes();
// Text size in pixels for a stroke width: 16 below 3, 24 below 8, else 40.
int textPx(int width);

}  // namespace Palette
