// Image files from the editor's RGB images: PNG, JPG, BMP and TGA, and PNG bytes in memory.
#pragma once

#include <zibedit/image.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zibmac {

// 8-bit RGB rows, three bytes per pixel, `stride` bytes from one row's start to the next's
// (at least w * 3; a QImage of Format_RGB888 pads its rows to four bytes). Not owned.
struct RgbRows {
  const uint8_t* px = nullptr;
  int w = 0;
  int h = 0;
  int stride = 0;
};

// Writes the image to `path` (UTF-8), the format chosen by the lower-cased extension.
// The image is encoded in memory first; the file then appears complete or not at all: the
// bytes go to a temporary file in the same folder that is renamed over the target. Only
// where the folder takes no new files is a writable file overwritten in place, and a failure
// there leaves the old bytes. A file we may not write, and any target that is neither a
// regular file nor a new name (a pipe, a device, a folder, a dangling link), are refused.
// On failure `err` receives one translated sentence and false is returned; on success
// `err` is left alone.
// Safe to call from any thread: the functions keep no state between calls.
bool Save(const zibedit::Image& image, const std::string& path, int jpegQuality, std::string& err);
bool Save(const RgbRows& image, const std::string& path, int jpegQuality, std::string& err);

// PNG file bytes of the image; empty when the image is invalid or encoding fails.
std::vector<uint8_t> PngBytes(const zibedit::Image& image);
std::vector<uint8_t> PngBytes(const RgbRows& image);

// PNG bytes as PngBytes makes them, the scan filtered and deflated in bands of `bandRows`
// rows on several threads (PngBytes picks the bands by the image's size and keeps small
// images in one). For tests and benchmarks.
std::vector<uint8_t> PngBytesInBands(const RgbRows& image, int bandRows);

}  // namespace zibmac
