// Whole-file reads and writes of the updater's small text files.
#include <updater/JVUpdate.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {

bool writeFileAtomic(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || static_cast<std::size_t>(r) > maxBytes - out.size()) {
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

// Depth first with one open folder at a time: the way back up is "..", so a tree of any depth
// takes neither a descriptor nor a stack frame per level.
bool removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::string> down;  // the folder names from path to where fd stands
  while (true) {
    DIR* d = fdopendir(fd);
    if (!d) {
      ::close(fd);
      return false;
    }
    std::string sub;
    // Entries removed while a folder is read may hide others: read again until a reading
    // removes nothing.
    for (bool removed = true; removed && sub.empty();) {
      removed = false;
      rewinddir(d);
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (unlinkat(dirfd(d), name.c_str(), 0) == 0) {
          removed = true;
        } else if (errno == EISDIR) {
          sub = name;
          break;
        } else if (errno != ENOENT) {
          closedir(d);
          return false;
        }
      }
    }
    int next = -1;
    if (!sub.empty()) {
      next = openat(dirfd(d), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) down.push_back(sub);
    } else if (!down.empty()) {
      next = openat(dirfd(d), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    closedir(d);
    if (sub.empty() && down.empty()) return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    if (next < 0) return false;
    if (sub.empty()) {
      if (unlinkat(next, down.back().c_str(), AT_REMOVEDIR) != 0) {
        ::close(next);
        return false;
      }
      down.pop_back();
    }
    fd = next;
  }
}

}  // namespace JVUpdate
