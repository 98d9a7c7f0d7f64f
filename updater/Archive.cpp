// Unpacking the new version's gzip tarball into a private folder, refusing anything that
// could reach outside it, and finding the installed folders it holds.
#include <updater/Pass.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::int64_t kMaxMetaBytes = 65536;  // a long name or a pax header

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
// A NUL (possible in a pax record) would cut the name short where the system reads it, so
// "..\0x" must not pass for an ordinary component.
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

bool parseOctal(const char* p, std::size_t n, std::int64_t& out) {
  // Base-256 form (first byte with the high bit set) for large sizes.
  if (n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) {
    std::int64_t v = static_cast<unsigned char>(p[0]) & 0x7f;
    if (v & 0x40) return false;  // negative
    for (std::size_t i = 1; i < n; ++i) {
      if (v > (INT64_MAX >> 8)) return false;
      v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    out = v;
    return true;
  }
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  std::int64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v > (INT64_MAX >> 3)) return false;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  out = v;
  return any;
}

std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

bool checksumOk(const unsigned char* h) {
  std::int64_t stored = 0;
  if (!parseOctal(reinterpret_cast<const char*>(h) + 148, 8, stored)) return false;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored;
}

// "<len> key=value\n" records of a pax header; path and linkpath are what matter here.
bool parsePax(const std::string& data, std::string& path, std::string& linkpath) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t sp = data.find(' ', pos);
    if (sp == std::string::npos) return false;
    std::size_t len = 0;
    for (std::size_t i = pos; i < sp; ++i) {
      if (data[i] < '0' || data[i] > '9' || len > data.size()) return false;
      len = len * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    if (len <= sp - pos || pos + len > data.size() || data[pos + len - 1] != '\n') return false;
    const std::string rec = data.substr(sp + 1, pos + len - 1 - (sp + 1));
    const std::size_t eq = rec.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = rec.substr(0, eq);
    if (key == "path") path = rec.substr(eq + 1);
    if (key == "linkpath") linkpath = rec.substr(eq + 1);
    if (key == "size") return false;  // sizes beyond the header's reach are not used here
    pos += len;
  }
  return true;
}

class Unpacker {
 public:
  Unpacker(gzFile in, int root, double deadline)
      : in_(in), root_(root), start_(std::chrono::steady_clock::now()), deadline_(deadline) {}

  bool run() {
    std::string longName, longLink, paxPath, paxLink;
    unsigned char h[kBlock];
    for (;;) {
      if (late() || ++entries_ > kUnpackMaxEntries) return false;
      if (!readExact(h, kBlock)) return false;
      if (std::all_of(h, h + kBlock, [](unsigned char c) { return c == 0; })) return true;
      if (!checksumOk(h)) return false;
      const char* hc = reinterpret_cast<const char*>(h);
      std::int64_t size = 0, mode = 0;
      if (!parseOctal(hc + 124, 12, size) || !parseOctal(hc + 100, 8, mode)) return false;
      const char type = hc[156];
      std::string name = field(hc, 100);
      std::string link = field(hc + 157, 100);
      if (std::memcmp(hc + 257, "ustar\0", 6) == 0) {
        const std::string prefix = field(hc + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
        if (size > kMaxMetaBytes) return false;
        std::string data;
        if (!readData(size, &data, -1)) return false;
        if (type == 'L') longName = field(data.data(), data.size());
        if (type == 'K') longLink = field(data.data(), data.size());
        if (type == 'x' && !parsePax(data, paxPath, paxLink)) return false;
        continue;  // 'g' (global settings) changes nothing that is used here
      }
      if (!paxPath.empty()) name = paxPath;
      else if (!longName.empty()) name = longName;
      if (!paxLink.empty()) link = paxLink;
      else if (!longLink.empty()) link = longLink;
      longName.clear(), longLink.clear(), paxPath.clear(), paxLink.clear();

      total_ += size;
      if (size < 0 || total_ > kUnpackMaxBytes) return false;
      std::vector<std::string> parts;
      if (!components(name, parts)) return false;
      if (type == '5') {
        if (size != 0) return false;
        if (parts.empty()) continue;  // the archive's own "./"
        if (!makeDir(parts, static_cast<mode_t>(mode))) return false;
      } else if (type == '0' || type == '\0' || type == '7') {
        if (parts.empty() || !makeFile(parts, static_cast<mode_t>(mode), size)) return false;
      } else if (type == '2') {
        if (size != 0 || parts.empty() || !safeTarget(link) || !makeLink(parts, link)) return false;
      } else {
        return false;  // hard links, devices, pipes, sparse files and the rest
      }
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
  bool late() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >
           deadline_;
  }

  bool readExact(void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      const int got = gzread(in_, p, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The member's data (padded to whole blocks) into out or the descriptor fd.
  bool readData(std::int64_t size, std::string* out, int fd) {
    std::vector<char> buf(1 << 16);
    std::int64_t left = (size + static_cast<std::int64_t>(kBlock) - 1) / kBlock * kBlock;
    std::int64_t keep = size;
    while (left > 0) {
      if (late()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size()));
      if (!readExact(buf.data(), n)) return false;
      const std::size_t useful = static_cast<std::size_t>(std::min<std::int64_t>(keep, n));
      if (out) out->append(buf.data(), useful);
      for (std::size_t off = 0; fd >= 0 && off < useful;) {
        const ssize_t w = ::write(fd, buf.data() + off, useful - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<std::size_t>(w);
      }
      keep -= static_cast<std::int64_t>(useful);
      left -= static_cast<std::int64_t>(n);
    }
    return true;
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

  bool makeFile(const std::vector<std::string>& parts, mode_t mode, std::int64_t size) {
    Fd parent = parentOf(parts);
    if (parent.get() < 0) return false;
    Fd f(openat(parent.get(), parts.back().c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() < 0 || !readData(size, nullptr, f.get())) return false;
    return fchmod(f.get(), (mode & 0755) | 0600) == 0;
  }

  bool makeLink(const std::vector<std::string>& parts, const std::string& target) {
    Fd parent = parentOf(parts);
    return parent.get() >= 0 && symlinkat(target.c_str(), parent.get(), parts.back().c_str()) == 0;
  }

  gzFile in_;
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
  const int fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 1;
  gzFile in = gzdopen(fd, "rb");
  if (!in) {
    ::close(fd);
    return 1;
  }
  Unpacker u(in, root.get(), deadline);
  bool ok = u.run() && u.finish() && !gzdirect(in);  // gzip only, not a bare tarball
  int zerr = Z_OK;
  gzerror(in, &zerr);
  if (zerr != Z_OK && zerr != Z_STREAM_END) ok = false;
  gzclose(in);
  return ok ? 0 : 1;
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
