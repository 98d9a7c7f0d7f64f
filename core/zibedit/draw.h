// Drawing one annotation into an image.
#pragma once

#include <zibedit/image.h>
#include <zibedit/op.h>

namespace zibedit {

// Draws the op into the image in place, growing or cropping the canvas as FrameOf says,
// and returns that change. `clean` is the capture without marks, aligned with the image;
// only the eraser reads it. An invalid image is left alone: (0, 0, w, h, false).
Frame Apply(Image& img, const Op& op, const TextRaster& raster, const Image* clean = nullptr);

}  // namespace zibedit
