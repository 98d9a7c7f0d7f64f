/*
 * Fills a capture record from an image or a video path.
 */
#include "Shot.h"

#include <localisation/text.h>

#include <utility>

Shot::Shot(std::shared_ptr<JVZibImage> image, const QString& kindLabel)
    : img(std::move(image)), kind(kindLabel) {}

Shot::Shot(const QString& videoPath) : video(videoPath), kind(T("녹화")) {}

int64_t Shot::bytes() const {
  if (!img) return 0;
  // Widened before multiplying, so the product is worked out in 64 bits.
  return int64_t(img->width()) * int64_t(img->height()) * 3;
}
