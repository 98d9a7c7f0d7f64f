/*
 * Starts outside programs with posix_spawnp and collects their exit state, and holds the small
 * helpers for time, files and load used around them. Run and Spawn share Start; Run waits for the
 * child itself, while a pid from Spawn is left to Ended or Stop to reap. No state is kept here
 * between calls, so the caller holds on to the pid.
 */
#include "procs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace zibbench {
namespace {

int Start(const std::vector<std::string>& argv, const std::string& out, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const std::string& e : env) envs.push_back(e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only once envs is complete, since a growing vector moves its strings and
  // would leave them dangling.
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so rc decides and not errno.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

int Run(const std::vector<std::string>& argv, const std::string& out, const std::vector<std::string>& env) {
  const int pid = Start(argv, out, env);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Spawn(const std::vector<std::string>& argv, const std::string& out, const std::vector<std::string>& env) {
  return Start(argv, out, env);
}

bool Ended(int pid) {
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child still runs. A pid of a failed start counts as
  // ended, so a polling loop does not hang on it.
  return pid <= 0 || waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
  // If the loop already reaped the child, this call gives -1 and not 0, so no SIGKILL is sent. The
  // last wait blocks, so no zombie stays behind.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

bool Have(const std::string& name) {
  // `command -v` is built into the shell, hence sh and not a direct start.
  return Run({"sh", "-c", "command -v " + name + " >/dev/null"}) == 0;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file that cannot be opened gives an empty vector, which PngSize then rejects by its length.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PngSize(const std::vector<unsigned char>& png, int& w, int& h) {
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // 24 bytes reach to the end of the height: signature 8, chunk length 4, type 4, width 4, height
  // 4. On false, w and h keep their old values.
  if (png.size() < 24 || std::memcmp(png.data(), sig, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return false;
  // Big-endian: the bytes 0, 0, 7, 128 give 7 * 256 + 128 = 1920.
  auto be = [&](size_t at) { return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | int(png[at + 3]); };
  w = be(16);
  h = be(20);
  return true;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  // The zeros are what gets printed when /proc/loadavg cannot be opened.
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char buf[96];
  std::snprintf(buf, sizeof buf, "load average: %.2f, %.2f, %.2f", a, b, c);
  return buf;
}

}  // namespace zibbench
