// One frame of a PipeWire video stream, such as a portal's screen cast (portalcast.h): the
// stream (pwstream.h) is read on a thread of its own and the first frame that carries pixels,
// cut to the stream's crop, is turned into the core's RGB image.
#pragma once

#include <cstdint>

#include "zibmac/capture.h"

namespace zibmac {

// Takes `fd` (the PipeWire remote; closed in every case) and connects to `node`. `done` runs
// once on the main thread: the image with scale 1, or failure with an error text when no frame
// came within `timeoutMs` or the stream failed.
void ReadOneFrame(int fd, uint32_t node, int timeoutMs, CaptureCallback done);

}  // namespace zibmac
