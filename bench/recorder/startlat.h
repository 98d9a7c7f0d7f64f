// Start latency of a recording as the user meets it: the program itself started on $DISPLAY,
// the record key pressed through XTest, and two figures per start: how old the screen in the
// file's first frame is against the key (a clock drawn on the screen, read back from that
// frame) and how soon the main window is drawn again after the key (Damage on it).
#pragma once

#include <string>

namespace zibbench {

// `program`: the program to start; `starts`: recordings per case (nothing playing, a tone
// playing). Prints the table; false with `err` when a start could not be measured.
bool StartLatency(const std::string& program, int starts, std::string& err);

}  // namespace zibbench
