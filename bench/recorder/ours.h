// Our recorder, run as a child process of the benchmark so that its CPU time is its own.
#pragma once

#include <string>

namespace zibbench {

// Records the first monitor of $DISPLAY at `fps` with system sound until `seconds` are
// recorded, stops, and writes the recorder's statistics as "name=value" lines to standard
// output. Returns the process exit status.
int RecordWithOurs(int fps, double seconds, const std::string& path);
// The same in a Wayland session, natively: the output `output` through the screen-cast portal,
// without the pointer (as the GStreamer pipeline's portal session).
int RecordWithOursOnWayland(const std::string& output, int fps, double seconds, const std::string& path);

}  // namespace zibbench
