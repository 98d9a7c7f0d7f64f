/*
 * Builds and takes apart capture file names purely as strings; no function here asks the file
 * system anything. ShotName lets CanWrite decide whether an extension is kept, and UniquePath
 * compares whole JoinPath results with the caller's list.
 */
#include "names.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace zibcore {
namespace {

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    // Bytes outside A to Z pass unchanged, whatever the locale, so UTF-8 text is not damaged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

}  // namespace

std::string ShotName(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second, std::string_view ext) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "JorvaneZib_%04d%02d%02d_%02d%02d%02d.", year, month, day, hour,
                minute, second);
  std::string e = AsciiLower(ext);
  if (e.empty() || !CanWrite(e)) e = "png";
  return std::string(buf) + e;
}

bool CanWrite(std::string_view ext) {
  const std::string e = AsciiLower(ext);
  return e == "png" || e == "jpg" || e == "jpeg" || e == "bmp" || e == "tga";
}

std::string ExtOf(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // In "/a/b.c/name" the last dot lies before the last separator and belongs to a directory.
  if (sep != std::string_view::npos && dot < sep) return {};
  return AsciiLower(path.substr(dot + 1));
}

const char* WriteExtList() { return "bmp jpg png tga"; }

int32_t ClampDelay(int32_t seconds) { return std::clamp<int32_t>(seconds, 0, 60); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // A dir of "/" is empty by now, and the slash added next makes it the root again.
  std::string r(dir);
  r += '/';
  r += name;
  return r;
}

std::string UniquePath(std::string_view dir, std::string_view name,
                       const std::vector<std::string>& existing) {
  // The views point into the strings of `existing`, which must stay unchanged while the set is in
  // use.
  const std::unordered_set<std::string_view> taken(existing.begin(), existing.end());
  std::string path = JoinPath(dir, name);
  if (!taken.count(path)) return path;
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  // The dot stays with ext, so "a.b.gif" splits into "a.b" and ".gif" and the number goes between
  // them.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  // A finite list always leaves a free number within its size plus two.
  for (uint64_t n = 2;; ++n) {
    std::string candidate(stem);
    candidate += " (" + std::to_string(n) + ")";
    candidate += ext;
    path = JoinPath(dir, candidate);
    if (!taken.count(path)) return path;
  }
}

}  // namespace zibcore
