// Checking an unpacked new version against the release's signed file list, and the rule for
// replacing the running installation in place.
#include <updater/Pass.h>

#include <updater/Fetch.h>

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JVUpdate {
namespace {

std::optional<std::string> fileDigest(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
  return lowerHex(md, len);
}

// The release's file list and its signature are read whole, so only up to these sizes: a
// list line per entry of the largest archive the unpacker takes, and one Base64 line.
constexpr std::size_t kMaxFileListBytes = 16u << 20;
constexpr std::size_t kMaxFileListSigBytes = 1024;

// One entry of a folder: its line in the list, and its name when it is a folder to enter.
struct Listed {
  std::string line;
  std::string folder;
};

// The entries of the folder dir (its path from the root is rel), sorted, one line each, never
// following a link. False for anything that is not a folder, regular file or link, or a name
// that would break the line format.
bool listOne(int dir, const std::string& rel, std::vector<Listed>& out) {
  DIR* d = fdopendir(dup(dir));
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.find_first_of("\t\n\r") != std::string::npos) return false;
    if (rel.empty() && (n == kFileList || n == kFileListSig)) continue;
    const std::string path = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      out.push_back({"d\t" + path, n});
    } else if (S_ISREG(st.st_mode)) {
      const auto digest = fileDigest(dir, n);
      if (!digest) return false;
      out.push_back({std::string(st.st_mode & S_IXUSR ? "x" : "f") + "\t" + *digest + "\t" + path, {}});
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t len = readlinkat(dir, n.c_str(), target, sizeof target - 1);
      if (len <= 0) return false;
      const std::string t(target, static_cast<std::size_t>(len));
      if (t.find_first_of("\t\n\r") != std::string::npos) return false;
      out.push_back({"l\t" + t + "\t" + path, {}});
    } else {
      return false;
    }
  }
  return true;
}

// Every entry below root, depth first, a folder's line before its content. One folder is open
// at a time and the way back up is "..", so the depth of the tree costs no descriptors and no
// stack.
bool listTree(int root, std::vector<std::string>& lines) {
  struct Level {
    std::string rel;
    std::vector<Listed> entries;
    std::size_t next = 0;
  };
  int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  std::vector<Level> path(1);
  bool ok = listOne(fd, "", path.back().entries);
  while (ok && !path.empty()) {
    Level& level = path.back();
    if (level.next == level.entries.size()) {
      path.pop_back();
      if (path.empty()) break;
      const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = up;
      ok = fd >= 0;
      continue;
    }
    const Listed& e = level.entries[level.next++];
    lines.push_back(e.line);
    if (e.folder.empty()) continue;
    const int sub = openat(fd, e.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      ok = false;
      break;
    }
    ::close(fd);
    fd = sub;
    Level inner;
    inner.rel = level.rel.empty() ? e.folder : level.rel + "/" + e.folder;
    ok = listOne(fd, inner.rel, inner.entries);
    path.push_back(std::move(inner));
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string realOrEmpty(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

}  // namespace

std::optional<std::string> fileListOf(const std::string& root) {
  const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  std::vector<std::string> lines;
  const bool ok = listTree(dir, lines);
  ::close(dir);
  if (!ok) return std::nullopt;
  std::string text = "JVFILES1\n";
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool verifyApp(const std::string& root, const std::string& bundleID, const std::string& version,
               const std::string& exe) {
  // The release's signature over its file list.
  const std::string listPath = root + "/" + kFileList;
  const std::string sigPath = root + "/" + kFileListSig;
  if (!isRegularFile(listPath) || !isRegularFile(sigPath)) return false;
  const auto list = readFile(listPath, kMaxFileListBytes);
  const auto sigText = readFile(sigPath, kMaxFileListSigBytes);
  if (!list || !sigText) return false;
  std::string sigB64 = *sigText;
  while (!sigB64.empty() && (sigB64.back() == '\n' || sigB64.back() == '\r')) sigB64.pop_back();
  const auto sig = base64Decode(sigB64);
  if (!sig || !verifyEd25519(relKeyB64(), *sig, *list)) return false;

  // The list names exactly what the folder holds, and the maker's team.
  std::vector<std::string> listed = splitLines(*list);
  if (listed.empty() || listed.front() != "JVFILES1") return false;
  // Exactly one team line: a list that names several teams would pass for any of them.
  const std::string teamLine = "TeamIdentifier=" + teamID();
  std::vector<std::string> teams;
  std::multiset<std::string> entries;
  for (std::size_t i = 1; i < listed.size(); ++i) {
    if (listed[i].rfind("TeamIdentifier=", 0) == 0)
      teams.push_back(listed[i]);
    else
      entries.insert(listed[i]);
  }
  if (teams.size() != 1 || teams[0] != teamLine) return false;
  const auto actual = fileListOf(root);
  if (!actual) return false;
  const std::vector<std::string> actualLines = splitLines(*actual);
  if (std::multiset<std::string>(actualLines.begin() + 1, actualLines.end()) != entries) return false;

  // This application, at the version the manifest promised, with its program in place.
  const Bundle b = readBundle(root, exe);
  if (bundleID.empty() || b.id != bundleID) return false;
  if (b.version.empty() || std::string(versionPrefix) + b.version != version) return false;
  struct stat st;
  const std::string program = root + "/bin/" + exe;
  return !exe.empty() && exe.find('/') == std::string::npos && lstat(program.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

namespace {

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A mount point of /proc/self/mountinfo's fifth field, with its octal escapes undone.
std::string unescapeMountPath(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool listedAsMount(const std::string& path) {
  const auto info = readFile("/proc/self/mountinfo", 16u << 20);
  if (!info) return false;
  std::istringstream in(*info);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (fields >> id >> parent >> dev >> root >> point && unescapeMountPath(point) == path)
      return true;
  }
  return false;
}

}  // namespace

bool isMountPoint(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels that do not say: another file system than the parent's, or a mount listed there
  // (a bind mount keeps the file system).
  struct stat self, up;
  if (lstat(path.c_str(), &self) != 0 || lstat(parentOf(path).c_str(), &up) != 0) return false;
  return self.st_dev != up.st_dev || listedAsMount(path);
}

std::optional<std::string> prepareSwapTool(const std::string& root, const std::string& work) {
  const std::string tool = work + "/jv-swap";
  const int in = open((root + "/" + kSwapTool).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  struct stat st;
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  const int out =
      ok ? open(tool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700) : -1;
  ok = out >= 0;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
    ok = n > 0;
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      ok = w > 0;
      done += w;
    }
  }
  ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (!ok) {
    ::unlink(tool.c_str());
    return std::nullopt;
  }
  // The trial: two empty folders beside root trade places.
  std::string a = root + ".jvprobe-XXXXXX", b = a;
  const bool madeA = mkdtemp(a.data()) != nullptr;
  const bool madeB = madeA && mkdtemp(b.data()) != nullptr;
  struct stat before {}, after {};
  ok = madeB && lstat(a.c_str(), &before) == 0;
  if (ok) {
    // A program started by another thread may briefly hold the copy open: then it is busy.
    ShResult r;
    for (int round = 0; round < 5 && (r = sh(tool, {a, b}, std::nullopt, 30)).status == -1; ++round)
      usleep(100000);
    ok = r.status == 0 && lstat(b.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
         after.st_dev == before.st_dev;
  }
  if (madeA) rmdir(a.c_str());
  if (madeB) rmdir(b.c_str());
  if (!ok) {
    ::unlink(tool.c_str());
    return std::nullopt;
  }
  return tool;
}

bool canReplaceInPlace(const std::string& root) {
  if (root.empty() || root[0] != '/' || !isRegularFile(root + "/jv-bundle.txt")) return false;
  const std::string parent = root.substr(0, root.find_last_of('/'));
  std::vector<std::string> places = {"/opt"};
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    places.push_back(std::string(home) + "/.local/opt");
    places.push_back(std::string(home) + "/Applications");
  }
  bool inside = false;
  for (const std::string& p : places) {
    const std::string real = realOrEmpty(p);
    if (!real.empty() && root.size() > real.size() + 1 && root.compare(0, real.size(), real) == 0 &&
        root[real.size()] == '/')
      inside = true;
  }
  return inside && !parent.empty() && access(root.c_str(), W_OK) == 0 &&
         access(parent.c_str(), W_OK) == 0 && !isMountPoint(root);
}

}  // namespace JVUpdate
