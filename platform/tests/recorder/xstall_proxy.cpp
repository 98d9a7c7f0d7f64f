/*
 * Relays X11 clients to a server and cuts the client bytes into whole requests, so that the server
 * process can be stopped just before a chosen one reaches it. Start learns the MIT-SHM opcode,
 * claims a display number and launches the thread that runs Loop, which owns each connection as a
 * Pair. Server bytes pass straight through, while client bytes gather in pending until UnitSize
 * finds a whole unit. The fields Loop reads are set before the thread starts; after that the two
 * sides share just the atomics.
 */
#include "xstall_proxy.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rectest {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The abstract socket address of display number `n`, as xcb tries it first.
socklen_t AbstractAddress(int n, sockaddr_un& a) {
  // The zeroed first byte of sun_path marks the name as abstract, so the text starts at offset 1.
  // Such names are counted by length, without a closing NUL: n = 300 gives 19 bytes of text after
  // that zero byte.
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  const int len = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "/tmp/.X11-unix/X%d", n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(len));
}

bool SendAll(int fd, const char* p, size_t n) {
  // send may take part of the buffer, so the rest is offered again; MSG_NOSIGNAL makes a vanished
  // peer a false result instead of a SIGPIPE.
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

size_t Pad4(size_t n) { return (n + 3) & ~size_t(3); }

// One client's connection and the server connection made for it.
struct Pair {
  int client = -1;
  int server = -1;
  std::string pending;  // client bytes not yet forwarded: a unit not yet whole
  bool setup = false;   // the connection setup has gone through
  bool msb = false;     // the client's byte order
  bool raw = false;     // the stream could not be followed: pass it on as it comes

  uint32_t U16(size_t at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(pending.data() + at);
    return msb ? (uint32_t(b[0]) << 8 | b[1]) : (uint32_t(b[1]) << 8 | b[0]);
  }
  uint32_t U32(size_t at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(pending.data() + at);
    return msb ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
               : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
  }
  // The length of the whole unit at the front, 0 while it is not known yet.
  size_t UnitSize() {
    // A 12-byte head, then the authorization name and data, each padded: lengths 18 and 16 give 12
    // + 20 + 16 = 48. The byte order must be known before U16 reads them.
    if (!setup) {
      if (pending.size() < 12) return 0;
      msb = pending[0] == 'B';
      return 12 + Pad4(U16(6)) + Pad4(U16(8));
    }
    if (pending.size() < 4) return 0;
    size_t words = U16(2);
    if (words == 0) {  // BIG-REQUESTS form
      if (pending.size() < 8) return 0;
      words = U32(4);
    }
    // A request's length counts its own head, so zero can't be real, and Loop could never advance
    // by it.
    if (words == 0) raw = true;
    return words * 4;
  }
};

}  // namespace

bool XStallProxy::Start(const std::string& display, pid_t server, std::vector<Stall> stalls, std::string& err) {
  server_ = server;
  stalls_ = std::move(stalls);
  serverNo_ = display.size() > 1 && display[0] == ':' ? std::atoi(display.c_str() + 1) : -1;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) == 0) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (ext != nullptr && ext->present) shmOpcode_ = ext->major_opcode;
  }
  xcb_disconnect(c);
  if (serverNo_ < 0 || shmOpcode_ < 0) {
    err = "no MIT-SHM on " + display;
    return false;
  }
  // A display number nobody holds: its lock file made by us, its socket bound by us.
  for (int n = 300; n < 1000 && listen_ < 0; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    // O_EXCL fails on an existing lock file, so a number already claimed is skipped and its file
    // left alone.
    const int lf = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (lf < 0) continue;
    char pid[16];
    const int len = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    const bool wrote = ::write(lf, pid, static_cast<size_t>(len)) == len;
    ::close(lf);
    sockaddr_un a;
    const socklen_t alen = AbstractAddress(n, a);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (wrote && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), alen) == 0 && ::listen(fd, 16) == 0) {
      listen_ = fd;
      lock_ = lock;
      display_ = ":" + std::to_string(n);
    } else {
      if (fd >= 0) ::close(fd);
      ::unlink(lock.c_str());
    }
  }
  if (listen_ < 0) {
    err = "no free display number for the proxy";
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

XStallProxy::~XStallProxy() {
  // Joined before the SIGCONT below, or Loop could stop the server once more after it.
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  // Without Start this is still -1, and kill would then signal every process it may reach.
  if (server_ > 0) ::kill(server_, SIGCONT);
  if (listen_ >= 0) ::close(listen_);
  if (!lock_.empty()) ::unlink(lock_.c_str());
}

void XStallProxy::Loop() {
  std::vector<std::unique_ptr<Pair>> pairs;
  int64_t resumeAt = -1;  // when the stopped server goes on
  auto close = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p.client = p.server = -1;
  };
  while (!quit_.load()) {
    // Rebuilt each round: slot 0 is the listener, pair i has its client at 1 + 2i and its server
    // at 2 + 2i. The 10 ms timeout lets quit_ and resumeAt be checked while the sockets are idle.
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (auto& p : pairs) {
      fds.push_back({p->client, POLLIN, 0});
      fds.push_back({p->server, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 10);
    if (resumeAt >= 0 && NowMs() >= resumeAt) {
      ::kill(server_, SIGCONT);
      resumeAt = -1;
    }
    if (fds[0].revents & POLLIN) {
      const int cl = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (cl >= 0) {
        auto p = std::make_unique<Pair>();
        p->client = cl;
        p->server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        const socklen_t alen = AbstractAddress(serverNo_, a);
        if (p->server >= 0 && ::connect(p->server, reinterpret_cast<sockaddr*>(&a), alen) == 0) {
          pairs.push_back(std::move(p));
        } else {
          close(*p);
        }
      }
    }
    // Only the pairs that were polled: one accepted just now waits for the next round.
    const size_t polled = (fds.size() - 1) / 2;
    for (size_t i = 0; i < polled; ++i) {
      Pair& p = *pairs[i];
      const short fromClient = fds[1 + 2 * i].revents, fromServer = fds[2 + 2 * i].revents;
      char buf[65536];
      if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(p.client, buf, static_cast<size_t>(n))) {
          close(p);
          continue;
        }
      }
      if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
        if (n <= 0) {
          close(p);
          continue;
        }
        p.pending.append(buf, static_cast<size_t>(n));
        bool ok = true;
        while (ok && !p.pending.empty()) {
          size_t unit = p.raw ? p.pending.size() : p.UnitSize();
          // UnitSize may have just set raw and answered 0, so the size is taken again.
          if (p.raw) unit = p.pending.size();
          if (unit == 0 || p.pending.size() < unit) break;
          if (!p.setup) {
            p.setup = true;
          } else if (!p.raw && static_cast<unsigned char>(p.pending[0]) == shmOpcode_ && p.pending[1] != 0) {
            // The stop comes before the forwarding below, so this request waits in the socket
            // until SIGCONT. The count spans all clients: with a stall {2, 500}, one request from
            // each of two clients stops the server at the second, for about 500 ms.
            const int nth = ++requests_;
            for (const Stall& s : stalls_) {
              if (s.request != nth) continue;
              ::kill(server_, SIGSTOP);
              // A negative ms also cancels a resume still due from an earlier stall.
              resumeAt = s.ms >= 0 ? NowMs() + s.ms : -1;
            }
          }
          ok = SendAll(p.server, p.pending.data(), unit);
          p.pending.erase(0, unit);
        }
        if (!ok) close(p);
      }
    }
    // Erased only after the loop: dropping a pair sooner would shift later ones off their slots in
    // fds.
    std::erase_if(pairs, [](const std::unique_ptr<Pair>& p) { return p->client < 0; });
  }
  for (auto& p : pairs) close(*p);
}

}  // namespace rectest
