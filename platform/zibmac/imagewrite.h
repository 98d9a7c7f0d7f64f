// Image files from the editor's RGB images: PNG, JPG, BMP and TGA, and PNG bytes in memory.
#pragma once

#include <zibedit/image.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zibmac {

// Writes the image to `path` (UTF-8), the format chosen by the lower-cased extension.
// The image is encoded in memory first; the file then appears complete or not at all: the
// bytes go to a temporary file in the same folder that is renamed over the target. Only
// where the folder takes no new files is a writable file overwritten in place, and a failure
// there leaves the old bytes. A file we may not write, and any target that is neither a
// regular file nor a new name (a pipe, a device, a folder, a dangling link), are refused.
// On failure `err` receives one translated sentence and false is returned; on success
// `err` is left alone.
bool Save(const zibedit::Image& image, const std::string& path, int jpegQuality, std::string& err);

// PNG file bytes of the image; empty when the image is invalid or encoding fails.
std::vector<uint8_t> PngBytes(const zibedit::Image& image);

}  // namespace zibmac
