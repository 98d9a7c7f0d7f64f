#include "imagewrite.h"

#include <localisation/jvi18n.h>
#include <zibcore/names.h>

#include <stb_image_write.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zibmac {
namespace {

bool Valid(const zibedit::Image& img) {
  return img.w > 0 && img.h > 0 &&
         img.px.size() == static_cast<uint64_t>(img.w) * static_cast<uint64_t>(img.h) * 3u;
}

// stb keeps its sizes in int: refuse images whose PNG scan buffer would not fit.
bool FitsEncoder(const zibedit::Image& img) {
  return (static_cast<int64_t>(img.w) * 3 + 1) * img.h < INT_MAX / 2;
}

bool WriteAll(int fd, const uint8_t* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Where the encoder's bytes go: memory, or a file in chunks (the library hands them over
// a few dozen bytes at a time). The first failed write is kept.
struct Sink {
  int fd = -1;
  std::vector<uint8_t> bytes;
  uint64_t total = 0;
  bool failed = false;

  bool Flush() {
    if (fd >= 0 && !failed && !bytes.empty()) failed = !WriteAll(fd, bytes.data(), bytes.size());
    if (fd >= 0) bytes.clear();
    return !failed;
  }
};

constexpr size_t kChunk = size_t{1} << 16;

void Collect(void* ctx, void* data, int size) {
  auto* sink = static_cast<Sink*>(ctx);
  if (sink->failed || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  sink->bytes.insert(sink->bytes.end(), p, p + size);
  sink->total += static_cast<uint64_t>(size);
  if (sink->fd >= 0 && sink->bytes.size() >= kChunk) sink->Flush();
}

// Encodes with the library's defaults (no flip, PNG level 8, TGA with RLE).
bool Encode(const std::string& ext, const zibedit::Image& img, int jpegQuality, Sink& out) {
  if (!FitsEncoder(img)) return false;
  const void* px = img.px.data();
  int ok = 0;
  if (ext == "png") {
    ok = stbi_write_png_to_func(Collect, &out, img.w, img.h, 3, px, img.w * 3);
  } else if (ext == "jpg" || ext == "jpeg") {
    // Below 1 the library would pick its own default of 90; the caller's intent is "lowest".
    const int q = jpegQuality < 2 ? 1 : (jpegQuality > 100 ? 100 : jpegQuality);
    ok = stbi_write_jpg_to_func(Collect, &out, img.w, img.h, 3, px, q);
  } else if (ext == "bmp") {
    ok = stbi_write_bmp_to_func(Collect, &out, img.w, img.h, 3, px);
  } else if (ext == "tga") {
    ok = stbi_write_tga_to_func(Collect, &out, img.w, img.h, 3, px);
  }
  return ok != 0 && out.total > 0 && out.Flush();
}

// Writes a whole file into an open descriptor; false on any failure.
using FileWriter = std::function<bool(int fd)>;

bool Synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// For targets that cannot be replaced by a rename (devices, pipes, dangling links).
bool WriteInPlace(const std::string& path, const FileWriter& write) {
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write(fd);
  ok = (::close(fd) == 0) && ok;
  if (!ok && !existed) ::unlink(path.c_str());
  return ok;
}

std::string TempName(const std::string& dir, const std::string& base) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = "." + base.substr(0, 200) + ".";
  for (int i = 0; i < 8; ++i) name += kDigits[rng() % 36];
  return dir + name + ".tmp";
}

// Writes through a temporary file beside the target and renames it over the target, so a
// failed write never leaves a truncated image and never damages the file it replaces.
bool WriteFileReplacing(const std::string& path, const FileWriter& write) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return WriteInPlace(path, write);
    target = real;
    std::free(real);
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(target, write);
  // A file we may not write stays as it is, even where its folder would let us replace it.
  if (exists) {
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
  }

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = TempName(dir, base);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      // A folder that takes no new files can still hold a file we may write.
      if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(target, write);
      return false;
    }
  }
  if (fd < 0) return false;
  // A replaced file keeps its permissions; a new one gets the umask's.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  bool ok = write(fd) && Synced(fd);
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool Save(const zibedit::Image& image, const std::string& path, int jpegQuality, std::string& err) {
  if (!Valid(image)) {
    err = TRA("저장할 그림이 없습니다.");
    return false;
  }
  const std::string ext = zibcore::ExtOf(path);
  if (!zibcore::CanWrite(ext)) {
    err = TRAF("그 형식으로는 저장하지 못합니다(%s 만 됩니다).", zibcore::WriteExtList());
    return false;
  }
  const auto write = [&](int fd) {
    Sink sink;
    sink.fd = fd;
    return Encode(ext, image, jpegQuality, sink);
  };
  if (!WriteFileReplacing(path, write)) {
    err = TRAF("파일을 쓰지 못했습니다: %s", path.c_str());
    return false;
  }
  return true;
}

std::vector<uint8_t> PngBytes(const zibedit::Image& image) {
  Sink sink;
  if (!Valid(image) || !Encode("png", image, 0, sink)) return {};
  return std::move(sink.bytes);
}

}  // namespace zibmac
