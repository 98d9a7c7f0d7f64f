// Processes of the benchmark: CPU time from /proc, the X server behind a display, child
// programs started without a shell, and a private Xvfb of a given size.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zibbench {

// User plus system CPU seconds of a live process (all its threads); -1 when unreadable.
double ProcCpuSeconds(pid_t pid);

// The process listening on the local socket of display ":N" (or ":N.S"); -1 when not found.
pid_t XServerPid(const std::string& display);

struct ChildResult {
  bool ok = false;       // exited by itself with status 0
  int status = 0;
  double cpuSeconds = 0;  // from the kernel's account of the reaped child
  double wallSeconds = 0;
  // Resident memory of the running child, 5 s after it started (or its first reading when it
  // ends sooner) and at its last reading before it ended; 0 when never read.
  int64_t rssStartKb = 0, rssEndKb = 0;
  std::string err;
};

// Starts `argv` with the environment of this process plus `env` ("NAME=value" entries
// replace same-named ones); standard output goes to `outPath` and standard error to
// `errPath` when not empty, standard input comes from `inFd` when not -1 (else /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath, std::string& err, int inFd = -1, const std::string& errPath = "");
// Resident memory of a live process in KiB; -1 when unreadable.
int64_t ProcRssKb(pid_t pid);
// The same summed over the process and its descendants, leaving out those whose program file
// is called one of `skip` (helpers around the measured program); -1 when the process is gone.
int64_t ProcTreeRssKb(pid_t pid, const std::vector<std::string>& skip);
// The processes whose program file is called one of `names`.
std::vector<pid_t> ProcsNamed(const std::vector<std::string>& names);

// Waits at most `timeoutSeconds` for the child, then kills it by its id. Its memory is that
// of its process tree, less the helpers named in `skipRss`.
ChildResult Reap(pid_t pid, double timeoutSeconds, const std::vector<std::string>& skipRss = {});

}  // namespace zibbench
