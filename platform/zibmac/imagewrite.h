// Image files from the editor's RGB images: PNG, JPG, BMP and TGA, and PNG bytes in memory.
#pragma once

#include <zibedit/image.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zibmac {

// Writes the image to `path` (UTF-8), the format chosen by the lower-cased extension.
// The file appears complete or not at all: the bytes go to a temporary file in the same
// folder that is renamed over the target. Only where the folder takes no new files, or the
// target is no regular file, is it written in place; a file we may not write is refused. On failure `err` receives one translated
// sentence and false is returned; on success `err` is left alone.
bool Save(const zibedit::Image& image, const std::string& path, int jpegQuality, std::string& err);

// PNG file bytes of the image; empty when the image is invalid or encoding fails.
std::vector<uint8_t> PngBytes(const zibedit::Image& image);

}  // namespace zibmac
