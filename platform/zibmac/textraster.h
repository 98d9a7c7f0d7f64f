// The editor's only access to fonts: measures and draws the text of text marks.
#pragma once

#include <zibedit/op.h>

namespace zibmac {

// Tab stops of a text mark, in pixels of the mark, the same at every text size.
inline constexpr double kTextTabPx = 80;

// A new text-raster callback. It draws with the system user-interface font at 0.8 × px
// pixels and answers a coverage mask of exactly w × h bytes, top row first. It needs a
// live QGuiApplication and answers false without one. It holds no state; copies are
// interchangeable.
zibedit::TextRaster CoreTextRaster();

}  // namespace zibmac
