// The first picture of a video file, for thumbnails; decoded here so that the window code
// sees no decoder type.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace zibmac {

// The first frame of the file's video at time zero, scaled down (never up) to fit `max`
// with its proportions kept and the stream's display rotation applied. Null when the file
// has no video that can be decoded.
QImage FirstVideoFrame(const QString& path, QSize max);

}  // namespace zibmac
