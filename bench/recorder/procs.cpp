/*
 * Starts, watches and reaps child programs, and reads CPU time, memory and ancestry of processes
 * from /proc. Spawn hands out a pid; Reap polls that child until it ends or runs out of time,
 * sampling the memory of its process tree about four times a second. Reap has to be the one that
 * waits for the child, since the kernel hands over its status and usage once. The /proc lookups
 * are snapshots: a process can vanish between two reads, so failed reads give -1 or are passed
 * over.
 */
#include "procs.h"

#include "pattern.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace zibbench {

double ProcCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name may hold spaces and parentheses: fields count from the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the last ')' comes field 3, the state, so i is the field number of proc(5): 14 is user
  // and 15 system time, both in clock ticks. At 100 ticks a second, 250 ticks are 2.5 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t XServerPid(const std::string& display) {
  const size_t colon = display.find(':');
  if (colon == std::string::npos) return -1;
  // ":1.0" gives "1"; without a dot the count runs past the end and substr stops at the end of the
  // string.
  const std::string num = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  const std::string path = "/tmp/.X11-unix/X" + num;
  std::set<std::string> inodes;
  std::ifstream unix("/proc/net/unix");
  std::string line;
  while (std::getline(unix, line)) {
    std::istringstream f(line);
    std::string slot, ref, proto, flags, type, st, inode, name;
    if (!(f >> slot >> ref >> proto >> flags >> type >> st >> inode >> name)) continue;
    // A leading '@' marks an abstract socket. The text has the form of a link target in
    // /proc/PID/fd, so the search below can compare whole strings.
    if (name == path || name == "@" + path) inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return -1;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* d = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(d->d_name));
    if (pid <= 0) continue;
    const std::string fdDir = std::string("/proc/") + d->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    // Descriptors of other users' processes cannot be listed without privileges; such a process is
    // passed over, and a server among them ends as -1.
    if (fds == nullptr) continue;
    while (dirent* e = readdir(fds)) {
      char target[128] = {};
      const std::string link = fdDir + "/" + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && inodes.count(std::string(target, size_t(n)))) {
        found = pid;
        break;
      }
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath, std::string& err, int inFd, const std::string& errPath) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const std::string& x : env) {
      // The '=' is part of the comparison, so an entry for PATH does not drop PATHEXT. Each entry
      // in env has to hold one.
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) envs.push_back(kv);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // The pointers reach into envs and argv, so envs must be complete before this loop and both must
  // live until the spawn.
  for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!errPath.empty()) posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    err = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

int64_t ProcRssKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The line reads like "VmRSS:  1234 kB"; atoll skips the blanks and stops at the unit. A
    // zombie has no such line and gives -1.
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kb = std::atoll(line + 6);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

namespace {

// The program file's name and the parent of a process; false when it is gone.
bool ProcInfo(pid_t pid, std::string& exe, pid_t& parent) {
  char target[4096] = {};
  const std::string dir = "/proc/" + std::to_string(pid);
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  // An unreadable link leaves the name empty, yet the parent is still read, so the process can
  // serve as a step in ProcTreeRssKb's walk.
  exe = n > 0 ? std::string(target, size_t(n)) : std::string();
  exe = exe.substr(exe.rfind('/') + 1);
  FILE* f = std::fopen((dir + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char buf[1024] = {};
  const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // "pid (comm) state ppid ...": the name may hold spaces and brackets, the last ')' ends it.
  const char* close = std::strrchr(buf, ')');
  if (got == 0 || close == nullptr) return false;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return false;
  parent = pid_t(ppid);
  return true;
}

template <typename Fn>
void EachProc(Fn fn) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* d = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(d->d_name));
    if (pid > 0) fn(pid);
  }
  closedir(proc);
}

}  // namespace

int64_t ProcTreeRssKb(pid_t pid, const std::vector<std::string>& skip) {
  std::map<pid_t, std::pair<std::string, pid_t>> all;
  EachProc([&](pid_t p) {
    std::string exe;
    pid_t parent = 0;
    if (ProcInfo(p, exe, parent)) all[p] = {exe, parent};
  });
  if (!all.count(pid)) return -1;
  int64_t kb = 0;
  for (const auto& [p, info] : all) {
    bool inTree = false;
    // Climbs from p through the parents until pid, init or a gap in the snapshot. Asking count
    // before all[q] keeps the walk from inserting into the map being iterated. A helper in skip
    // loses its own share; its children still count.
    for (pid_t q = p; q > 1 && all.count(q); q = all[q].second) {
      if (q == pid) {
        inTree = true;
        break;
      }
    }
    if (!inTree || std::find(skip.begin(), skip.end(), info.first) != skip.end()) continue;
    kb += std::max<int64_t>(0, ProcRssKb(p));
  }
  return kb;
}

std::vector<pid_t> ProcsNamed(const std::vector<std::string>& names) {
  std::vector<pid_t> out;
  EachProc([&](pid_t p) {
    std::string exe;
    pid_t parent = 0;
    if (ProcInfo(p, exe, parent) && std::find(names.begin(), names.end(), exe) != names.end()) out.push_back(p);
  });
  return out;
}

ChildResult Reap(pid_t pid, double timeoutSeconds, const std::vector<std::string>& skipRss) {
  ChildResult r;
  const int64_t start = MonoNs();
  const int64_t deadline = start + int64_t(timeoutSeconds * 1e9);
  rusage ru{};
  int64_t nextRss = start;
  for (;;) {
    const int64_t now = MonoNs();
    if (now >= nextRss) {
      // A zombie reads as no memory: keep the last living reading.
      const int64_t kb = ProcTreeRssKb(pid, skipRss);
      if (kb > 0) {
        r.rssEndKb = kb;
        // The start figure is overwritten during the first 5 seconds and then stands; a child of 8
        // seconds gets one from just before 5 and an end figure from near 8.
        if (r.rssStartKb == 0 || now - start < 5'000'000'000) r.rssStartKb = kb;
      }
      nextRss = now + 250'000'000;
    }
    int status = 0;
    const pid_t w = wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) {
      r.status = status;
      r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!r.ok) {
        r.err = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "killed by signal " + std::to_string(WTERMSIG(status));
      }
      break;
    }
    if (w < 0 && errno != EINTR) {
      r.err = std::string("wait: ") + std::strerror(errno);
      return r;
    }
    if (MonoNs() > deadline) {
      // Kills just the child, not its descendants; the blocking wait then reaps it and fills ru,
      // so the CPU time is reported here too.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      r.err = "timed out";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Counted from the call of Reap, not from Spawn, and includes the delay of the last poll.
  r.wallSeconds = double(MonoNs() - start) * 1e-9;
  r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  return r;
}

}  // namespace zibbench
