// Child processes of the updater: system tools run with a time-out, and the install script
// started on its own.
#include <updater/JVUpdate.h>

#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace JVUpdate {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(50);
// A tool that ignores the terminate request is killed this long after it.
constexpr auto kKillGrace = std::chrono::seconds(2);
// After the tool has ended, a process it left behind may still hold the output open.
constexpr auto kDrainGrace = std::chrono::seconds(1);

// Spawn attributes shared by every child: default signal actions (the program may ignore
// SIGPIPE, which a child would otherwise inherit) and nothing blocked.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(short extraFlags) {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETSIGMASK | extraFlags));
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

std::vector<char*> argvOf(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int statusOf(int wstatus) {
  if (wstatus == -1) return -1;
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Writes to a pipe whose reader may be gone without the process-wide SIGPIPE: the signal is
// blocked for this thread and a pending one is taken back before unblocking.
ssize_t writeNoSigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t w = ::write(fd, data, n);
  const int saved = errno;
  if (w < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ShResult sh(const std::string& tool, const std::vector<std::string>& args,
            const std::optional<std::string>& input, double timeout) {
  int outPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return {};
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return {};
  }
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa.fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa.fa, outPipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  SpawnAttr attr(0);
  auto argv = argvOf(tool, args);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, tool.c_str(), &fa.fa, &attr.attr, argv.data(), environ);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  int out = outPipe[0];
  int in = inPipe[1];
  if (rc != 0) {
    closeFd(out);
    closeFd(in);
    return {};
  }
  fcntl(out, F_SETFL, O_NONBLOCK);
  fcntl(in, F_SETFL, O_NONBLOCK);

  const std::string feed = input.value_or(std::string());
  std::size_t fed = 0;
  if (fed == feed.size()) closeFd(in);

  std::string bytes;
  bool exited = false;
  int wstatus = 0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeout > 0 ? timeout : 0));
  std::optional<Clock::time_point> termSent, exitedAt;
  bool killSent = false;
  char buf[65536];

  while (true) {
    if (!exited) {
      const pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) {
        // Reaped by someone else (child signals ignored): the status is unknown, not 0.
        if (w != pid) wstatus = -1;
        exited = true;
        exitedAt = Clock::now();
        closeFd(in);
      }
    }
    if (exited && (out < 0 || Clock::now() - *exitedAt > kDrainGrace)) break;

    pollfd fds[2];
    nfds_t n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (n > 0) {
      ::poll(fds, n, static_cast<int>(kPoll.count()));
    } else {
      std::this_thread::sleep_for(kPoll);
    }

    if (out >= 0) {
      while (true) {
        const ssize_t r = ::read(out, buf, sizeof buf);
        if (r > 0) {
          bytes.append(buf, static_cast<std::size_t>(r));
          continue;
        }
        if (r == 0) closeFd(out);  // end of output
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN) closeFd(out);
        break;
      }
    }
    while (in >= 0 && fed < feed.size()) {
      const ssize_t w = writeNoSigpipe(in, feed.data() + fed, feed.size() - fed);
      if (w > 0) {
        fed += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        if (w < 0 && errno != EAGAIN) closeFd(in);  // the tool stopped reading
        break;
      }
    }
    if (in >= 0 && fed == feed.size()) closeFd(in);

    const auto now = Clock::now();
    if (!exited && !termSent && now >= deadline) {
      ::kill(pid, SIGTERM);
      termSent = now;
    }
    if (!exited && termSent && !killSent && now - *termSent >= kKillGrace) {
      ::kill(pid, SIGKILL);
      killSent = true;
    }
  }
  closeFd(out);
  closeFd(in);
  const QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return {statusOf(wstatus), QString::fromUtf8(raw).toStdString()};
}

bool startScript(const std::string& scriptPath, int keep) {
  // Above the numbers the actions below hand out, so that moving it to 3 is a real dup2
  // (which drops close-on-exec) and no action closes it first.
  int kept = -1;
  if (keep >= 0) {
    kept = fcntl(keep, F_DUPFD_CLOEXEC, 10);
    if (kept < 0) return false;
  }
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  if (kept >= 0) posix_spawn_file_actions_adddup2(&fa.fa, kept, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, kept >= 0 ? 4 : 3);
  // The script moves the program's own folder away: it must not stand in it.
  posix_spawn_file_actions_addchdir_np(&fa.fa, "/");
  SpawnAttr attr(POSIX_SPAWN_SETSID);
  const std::string shell = "/bin/sh";
  const std::vector<std::string> args{scriptPath};
  auto argv = argvOf(shell, args);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell.c_str(), &fa.fa, &attr.attr, argv.data(), environ);
  if (kept >= 0) ::close(kept);
  if (rc != 0) return false;
  // Nobody reads its outcome; reap it so that a program that keeps running holds no zombie.
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace JVUpdate
