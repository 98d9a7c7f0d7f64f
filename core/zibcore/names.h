// Capture file names, writable image extensions and the small capture rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zibcore {

// "JorvaneZib_YYYYMMDD_hhmmss.<ext>" from a local date and time; an empty or
// unwritable extension becomes "png".
std::string ShotName(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second, std::string_view ext);

// The extension (no dot, any case) is one the image writer can write.
bool CanWrite(std::string_view ext);

// Lower-cased text after the last dot of the last path component; empty when
// there is none.
std::string ExtOf(std::string_view path);

// The writable extensions as shown to the user: "bmp jpg png tga".
const char* WriteExtList();

// Capture delay in seconds, bounded to 0..60.
int32_t ClampDelay(int32_t seconds);

// Directory and name joined with "/"; the name alone for an empty directory.
std::string JoinPath(std::string_view dir, std::string_view name);

// JoinPath(dir, name) when that path is not among `existing`; otherwise
// "stem (n).ext" with the smallest n from 2 up that is not taken. Never answers a
// path of the list: past 9999 the count simply goes on.
std::string UniquePath(std::string_view dir, std::string_view name,
                       const std::vector<std::string>& existing);

}  // namespace zibcore
