// Outside programs for the PNG benchmarks: run one and time it, or read what it prints.
#pragma once

#include <string>
#include <vector>

namespace zibbench {

// Runs argv[0] (found on PATH) with the environment of this process plus `env` (NAME=value),
// stdout to `out` when given, else discarded; stderr discarded. Answers the exit code, -1
// when it could not start or did not end normally.
int Run(const std::vector<std::string>& argv, const std::string& out = std::string(),
        const std::vector<std::string>& env = {});
// Starts it and returns at once: the process id, or -1.
int Spawn(const std::vector<std::string>& argv, const std::string& out = std::string(),
          const std::vector<std::string>& env = {});
// Whether a process started by Spawn has ended (it is then reaped).
bool Ended(int pid);
// Ends a process started by Spawn: SIGTERM, then SIGKILL after a second.
void Stop(int pid);
// Whether a program of that name is on PATH.
bool Have(const std::string& name);
// Milliseconds of the monotonic clock.
double NowMs();
// The whole file.
std::vector<unsigned char> ReadAll(const std::string& path);
// Width and height from a PNG's header; false when it is not a PNG.
bool PngSize(const std::vector<unsigned char>& png, int& w, int& h);
// The machine's load averages, as uptime prints them.
std::string Load();

}  // namespace zibbench
