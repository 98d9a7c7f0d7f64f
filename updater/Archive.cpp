// Unpacking the new version's gzip tarball into a private folder, refusing anything that
// could reach outside it, and finding the installed folders it holds.
#include <updater/Pass.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Splits a member name into its components; false for an absolute name or one with "..".
// A NUL would cut the name short where the system reads it, so "..\0x" must not pass for an
// ordinary component.
bool components(const std::string& name, std::vector<std::string>& out) {
  out.clear();
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string c = name.substr(start, end - start);
    if (c == "..") return false;
    if (!c.empty() && c != ".") out.push_back(std::move(c));
    start = end + 1;
  }
  return true;
}

// A link target that stays below the link's own folder: relative, without "..".
bool safeTarget(const std::string& target) {
  std::vector<std::string> parts;
  return !target.empty() && components(target, parts) && !parts.empty();
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};

// The reader (libarchive) decodes gzip and the tar dialects; what may come out of the archive
// is decided here, entry by entry, before anything is written.
class Unpacker {
 public:
  Unpacker(archive* a, int root, double deadline)
      : a_(a), root_(root), start_(std::chrono::steady_clock::now()), deadline_(deadline) {}

  bool run() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return true;
      if (r != ARCHIVE_OK || late() || entries_ >= kUnpackMaxEntries) return false;
      ++entries_;
      if (!take(entry)) return false;
    }
  }

  // Folder permissions last, so that a folder without write permission still gets its content.
  // Each of these paths is a folder made here: no link can stand in its place.
  bool finish() {
    for (auto it = dirModes_.rbegin(); it != dirModes_.rend(); ++it)
      if (fchmodat(root_, it->first.c_str(), it->second, 0) != 0) return false;
    return true;
  }

 private:
  bool take(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (!name) return false;
    std::vector<std::string> parts;
    if (!components(name, parts) || parts.size() > kUnpackMaxDepth) return false;
    if (archive_entry_hardlink(entry) || archive_entry_sparse_count(entry) > 0) return false;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    // Checked before adding, so that no two sizes can wrap the running total.
    if (size < 0 || size > kUnpackMaxBytes - total_) return false;
    total_ += size;
    const mode_t mode = archive_entry_perm(entry);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (parts.empty()) return true;  // the archive's own "./"
        return makeDir(parts, mode);
      case AE_IFREG:
        return !parts.empty() && makeFile(parts, mode, size);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        return size == 0 && !parts.empty() && target && safeTarget(target) &&
               makeLink(parts, target);
      }
      default:
        return false;  // devices, pipes, sockets and the rest
    }
  }

  bool late() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >
           deadline_;
  }

  // The folder holding the last component, made as needed; never through a link.
  Fd parentOf(const std::vector<std::string>& parts) {
    Fd cur(fcntl(root_, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (mkdirat(cur.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) return Fd();
      Fd next(openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return Fd();
      cur = std::move(next);
    }
    return cur;
  }

  static std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "/") + p;
    return s;
  }

  bool makeDir(const std::vector<std::string>& parts, mode_t mode) {
    Fd parent = parentOf(parts);
    if (parent.get() < 0) return false;
    if (mkdirat(parent.get(), parts.back().c_str(), 0700) != 0) {
      struct stat st;
      if (errno != EEXIST || fstatat(parent.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode))
        return false;
    }
    dirModes_.emplace_back(joined(parts), (mode & 0755) | 0700);
    return true;
  }

  // The member's data, exactly size bytes: a reader that hands over more or fewer fails it.
  bool makeFile(const std::vector<std::string>& parts, mode_t mode, la_int64_t size) {
    Fd parent = parentOf(parts);
    if (parent.get() < 0) return false;
    Fd f(openat(parent.get(), parts.back().c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() < 0) return false;
    la_int64_t written = 0;
    for (;;) {
      const void* buf = nullptr;
      std::size_t len = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a_, &buf, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK || late() || offset != written ||
          len > static_cast<std::size_t>(size - written))
        return false;
      for (std::size_t off = 0; off < len;) {
        const ssize_t w = ::write(f.get(), static_cast<const char*>(buf) + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<std::size_t>(w);
      }
      written += static_cast<la_int64_t>(len);
    }
    return written == size && fchmod(f.get(), (mode & 0755) | 0600) == 0;
  }

  bool makeLink(const std::vector<std::string>& parts, const std::string& target) {
    Fd parent = parentOf(parts);
    return parent.get() >= 0 && symlinkat(target.c_str(), parent.get(), parts.back().c_str()) == 0;
  }

  archive* a_;
  int root_;
  std::chrono::steady_clock::time_point start_;
  double deadline_;
  std::int64_t total_ = 0;
  std::int64_t entries_ = 0;
  std::vector<std::pair<std::string, mode_t>> dirModes_;
};

}  // namespace

int unpackArchive(const std::string& archive, const std::string& dest, double deadline) {
  Fd root(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return 1;
  Fd in(open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return 1;
  ReadArchive r;
  if (!r.a || archive_read_support_filter_gzip(r.a) != ARCHIVE_OK ||
      archive_read_support_format_tar(r.a) != ARCHIVE_OK ||
      archive_read_open_fd(r.a, in.get(), 1 << 16) != ARCHIVE_OK)
    return 1;
  // gzip only, not a bare tarball.
  if (archive_filter_count(r.a) != 2 || archive_filter_code(r.a, 0) != ARCHIVE_FILTER_GZIP)
    return 1;
  Unpacker u(r.a, root.get(), deadline);
  return u.run() && u.finish() ? 0 : 1;
}

std::vector<std::string> findBundles(const std::string& dest) {
  std::vector<std::string> out;
  DIR* d = opendir(dest.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    const std::string marker = name + "/jv-bundle.txt";
    if (fstatat(dirfd(d), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    out.push_back(dest + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace JVUpdate
