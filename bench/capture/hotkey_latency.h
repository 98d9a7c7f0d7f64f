// What a user feels of a region capture: the time from the key press of Ctrl+Shift+A to the
// selection overlay's pixels on the screen, measured on the program itself.
//
// Starts the program (`program`, with the updater off) on $DISPLAY over a backdrop window of
// its own, presses the keys through XTest on a connection of its own and polls a block of the
// root window's pixels until the overlay's dimming shows there; Esc closes the overlay again.
// Needs a window manager (minimising goes through it). Prints one table; false with `err`
// when it could not measure.
#pragma once

#include <string>

namespace zibbench {

bool HotkeyToOverlay(const std::string& program, int presses, std::string& err);

}  // namespace zibbench
