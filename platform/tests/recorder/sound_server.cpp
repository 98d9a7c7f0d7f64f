#include "sound_server.h"

#include "rec_test_util.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace rectest {

SoundServer::SoundServer() {
  const std::string dir = TempDir();
  const std::string socket = dir + "/native";
  pid = std::atoi(Run("pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "
                      "--use-pid-file=no --log-target=stderr -L 'module-null-sink sink_name=cut' "
                      "-L 'module-native-protocol-unix socket=" +
                      socket + "' >'" + dir + "/pulse.log' 2>&1 & echo $!")
                      .c_str());
  if (const char* p = std::getenv("PULSE_SERVER")) previous = p;
  const std::string address = "unix:" + socket;
  setenv("PULSE_SERVER", address.c_str(), 1);
  for (int i = 0; i < 200 && pid > 0; ++i) {
    if (Run("pactl --server='" + address + "' info >/dev/null 2>&1 && echo up").find("up") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (pid > 0) kill(pid, SIGKILL);
  pid = 0;
}

SoundServer::~SoundServer() {
  if (pid > 0) kill(pid, SIGKILL);
  if (previous.empty())
    unsetenv("PULSE_SERVER");
  else
    setenv("PULSE_SERVER", previous.c_str(), 1);
}

}  // namespace rectest
