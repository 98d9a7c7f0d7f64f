// A sound server of a test's own, which the test may take away in the middle of a recording
// without touching the shared one.
#pragma once

#include <support/private_pulse.h>

#include <string>

namespace rectest {

// PulseAudio with a null sink (loaded before the socket, so that a client finds it there);
// the process's sound clients talk to it while it lives. `pid` is 0 when it did not start.
struct SoundServer {
  zibtest::PrivatePulse server{{"module-null-sink sink_name=cut"}};
  int pid = 0;
  std::string previous;  // PULSE_SERVER before, put back at the end
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
};

}  // namespace rectest
