// Where a self-test run takes over from the delegate's start-up.
#pragma once

class ZibWindowController;

namespace SelfTest {

// Called by the delegate right after it created its main window controller (null when it
// has none): takes over start-up and schedules the chosen flow. True when start-up is taken
// over: then the delegate starts no status item, hot keys, region capture or updater.
bool afterLaunch(ZibWindowController* ctl);

}  // namespace SelfTest
