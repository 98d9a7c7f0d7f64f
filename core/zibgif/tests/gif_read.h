// Readers of GIF files for the tests and the benchmark: a structural walk of our own, and the outside
// decoders (ffmpeg, ImageMagick, Qt) that must all agree on the pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

struct FrameInfo {
  int delayCs = -1;
  int packed = 0;          // image descriptor's packed byte
  int minCodeSize = 0;
  std::vector<uint8_t> palette;  // the full local table as written
  std::vector<uint8_t> lzw;      // sub-block payloads joined
};

struct FileInfo {
  bool ok = false;
  std::string why;
  int w = 0, h = 0;
  bool loop = false;
  std::vector<FrameInfo> frames;
};

FileInfo Walk(const std::vector<uint8_t>& gif);

// Plain GIF LZW decoder for the raw code stream; counts the clear codes it meets.
std::vector<uint8_t> LzwDecode(const std::vector<uint8_t>& data, int m, int* clears = nullptr);

// Decoded frames as packed RGB, one vector per frame; empty on failure.
std::vector<std::vector<uint8_t>> DecodeFfmpeg(const std::string& path, int w, int h);
std::vector<std::vector<uint8_t>> DecodeImageMagick(const std::string& path, int w, int h);
std::vector<std::vector<uint8_t>> DecodeQt(const std::string& path, std::vector<int>* delaysMs = nullptr);

std::string TempPath(const std::string& name);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a program (absolute path, no shell) and waits; true on exit status 0.
bool Run(const std::vector<std::string>& args);

}  // namespace giftest
