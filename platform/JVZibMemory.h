// Large pictures come and go (frozen screens, previews of a stroke, encoder buffers). The
// C library keeps much of what is freed for the next allocation of its size, so the
// program would stay as large as its largest moment. After a burst of such work the
// memory that is free again goes back to the system, once things have been quiet for a
// moment (so a drag or a run of edits pays it once, at its end).
#pragma once

namespace JVZibMemory {

// Main thread. Any number of calls within the quiet time give one return, after it.
void returnFreedSoon();

}  // namespace JVZibMemory
