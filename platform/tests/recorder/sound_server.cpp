/*
 * Once its private server is up, points PULSE_SERVER at it; the destructor puts the former value
 * back or unsets the variable.
 */
#include "sound_server.h"

#include <cstdlib>

namespace rectest {

SoundServer::SoundServer() {
  if (!server.Up()) return;
  pid = server.Pid();
  if (const char* p = std::getenv("PULSE_SERVER")) previous = p;
  setenv("PULSE_SERVER", server.Server().c_str(), 1);
}

SoundServer::~SoundServer() {
  if (previous.empty())
    unsetenv("PULSE_SERVER");
  else
    setenv("PULSE_SERVER", previous.c_str(), 1);
}

}  // namespace rectest
