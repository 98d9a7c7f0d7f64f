#include "imagewrite.h"

#include <localisation/jvi18n.h>
#include <zibcore/names.h>

#include <libdeflate.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// stb's own deflate codes everything with the fixed Huffman table and one hash probe: half
// again as large as a real compressor's output, and slower. Its hook hands the filtered rows
// to libdeflate instead. Measured (bench/png): on photo-like screens levels 2 to 9 give the
// same size, level 1 a file 5 % larger for some 10 % less time; on screens of text and
// panels the levels differ by a few per cent. stb's filter choice per row is half the time
// of an encoding, but one filter for all rows (the library's other setting) makes text
// screens larger than even stb's own deflate did, so the choice per row stays.
// stb passes its own level (8) along; that number belongs to its built-in compressor.
constexpr int kDeflateLevel = 2;

unsigned char* DeflateRows(unsigned char* data, int len, int* outLen, int /*stbLevel*/) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
  if (!c) return nullptr;
  const size_t bound = libdeflate_zlib_compress_bound(c, static_cast<size_t>(len));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  const size_t n = out ? libdeflate_zlib_compress(c, data, static_cast<size_t>(len), out, bound) : 0;
  libdeflate_free_compressor(c);
  if (n == 0 || n > static_cast<size_t>(INT_MAX)) {
    std::free(out);
    return nullptr;
  }
  *outLen = static_cast<int>(n);
  return out;
}

unsigned int ChunkCrc(unsigned char* data, int len) {
  return libdeflate_crc32(0, data, static_cast<size_t>(len));
}

}  // namespace

// The library's code lives in this file alone (static), so its settings stay at their
// defaults for every caller and the hooks above cannot leak into another user of the header.
#define STBIW_ZLIB_COMPRESS DeflateRows
#define STBIW_CRC32 ChunkCrc
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace zibmac {
namespace {

bool Valid(const RgbRows& img) {
  return img.px && img.w > 0 && img.h > 0 && img.stride >= static_cast<int64_t>(img.w) * 3;
}

RgbRows RowsOf(const zibedit::Image& img) {
  const bool whole = img.w > 0 && img.h > 0 &&
                     img.px.size() == static_cast<uint64_t>(img.w) * static_cast<uint64_t>(img.h) * 3u;
  if (!whole || static_cast<int64_t>(img.w) * 3 > INT_MAX) return {};
  return {img.px.data(), img.w, img.h, img.w * 3};
}

// stb keeps its sizes in int: refuse images whose PNG scan buffer would not fit.
bool FitsEncoder(const RgbRows& img) {
  return (static_cast<int64_t>(img.w) * 3 + 1) * img.h < INT_MAX / 2 &&
         static_cast<int64_t>(img.stride) * img.h < INT64_MAX / 2;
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

// Collects the encoder's output in memory (the library hands it over a few dozen bytes at
// a time).
void Collect(void* ctx, void* data, int size) {
  if (size <= 0) return;
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// Encodes with the library's defaults (no flip, PNG level 8, TGA with RLE).
bool Encode(const std::string& ext, const RgbRows& img, int jpegQuality, std::vector<uint8_t>& out) {
  if (!FitsEncoder(img)) return false;
  if (ext == "png") {
    // One piece: stb builds the whole file in memory and hands it over once.
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem(img.px, img.stride, img.w, img.h, 3, &len);
    if (!png) return false;
    out.assign(png, png + len);
    STBIW_FREE(png);
    return !out.empty();
  }
  // The other writers take packed rows only.
  std::vector<uint8_t> packed;
  const void* px = img.px;
  const size_t row = static_cast<size_t>(img.w) * 3;
  if (static_cast<size_t>(img.stride) != row) {
    packed.resize(row * static_cast<size_t>(img.h));
    for (int y = 0; y < img.h; ++y)
      std::memcpy(packed.data() + row * static_cast<size_t>(y), img.px + static_cast<size_t>(img.stride) * y, row);
    px = packed.data();
  }
  int ok = 0;
  if (ext == "jpg" || ext == "jpeg") {
    // Below 1 the library would pick its own default of 90; the caller's intent is "lowest".
    const int q = jpegQuality < 2 ? 1 : (jpegQuality > 100 ? 100 : jpegQuality);
    ok = stbi_write_jpg_to_func(Collect, &out, img.w, img.h, 3, px, q);
  } else if (ext == "bmp") {
    ok = stbi_write_bmp_to_func(Collect, &out, img.w, img.h, 3, px);
  } else if (ext == "tga") {
    ok = stbi_write_tga_to_func(Collect, &out, img.w, img.h, 3, px);
  }
  return ok != 0 && !out.empty();
}

bool Synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool WriteAllAt(int fd, const std::vector<uint8_t>& bytes) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, bytes.data(), bytes.size());
}

// The old content of a file opened for reading and writing; false when it cannot be read.
bool ReadAll(int fd, off_t size, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// For a file whose folder takes no new files: the new bytes overwrite the old ones. The
// room for any growth is reserved first, so a full disk or a size limit refuses before a
// byte changes; should a write still fail, the old bytes are put back where they can be.
bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Not blocking: a pipe swapped in since the check must not hang the caller.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const off_t oldSize = st.st_size;
  const auto newSize = static_cast<off_t>(bytes.size());
  std::vector<uint8_t> old;
  const bool kept = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ReadAll(fd, oldSize, old);
  if (newSize > oldSize) {
    const int rc = ::fallocate(fd, 0, oldSize, newSize - oldSize);
    // File systems without reservations fall back on the copy kept above.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      (void)::ftruncate(fd, oldSize);
      ::close(fd);
      return false;
    }
  }
  bool ok = WriteAllAt(fd, bytes) && ::ftruncate(fd, newSize) == 0 && Synced(fd);
  if (!ok && kept) {
    if (WriteAllAt(fd, old)) (void)::ftruncate(fd, oldSize);
    (void)Synced(fd);
  }
  ok = (::close(fd) == 0) && ok;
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
// Only a regular file or a new name is a target: a pipe or a device would block or swallow
// the image, and a dangling link would create a file somewhere else.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    target = real;
    std::free(real);
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;
  // A file we may not write stays as it is, even where its folder would let us replace it.
  if (exists) {
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
      if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(target, bytes);
      return false;
    }
  }
  if (fd < 0) return false;
  // A replaced file keeps its permissions; a new one gets the umask's.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && Synced(fd);
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool Save(const zibedit::Image& image, const std::string& path, int jpegQuality, std::string& err) {
  return Save(RowsOf(image), path, jpegQuality, err);
}

bool Save(const RgbRows& image, const std::string& path, int jpegQuality, std::string& err) {
  if (!Valid(image)) {
    err = TRA("저장할 그림이 없습니다.");
    return false;
  }
  const std::string ext = zibcore::ExtOf(path);
  if (!zibcore::CanWrite(ext)) {
    err = TRAF("그 형식으로는 저장하지 못합니다(%s 만 됩니다).", zibcore::WriteExtList());
    return false;
  }
  // The whole image is encoded before any file is touched.
  std::vector<uint8_t> bytes;
  if (!Encode(ext, image, jpegQuality, bytes) || !WriteFileReplacing(path, bytes)) {
    err = TRAF("파일을 쓰지 못했습니다: %s", path.c_str());
    return false;
  }
  return true;
}

std::vector<uint8_t> PngBytes(const zibedit::Image& image) { return PngBytes(RowsOf(image)); }

std::vector<uint8_t> PngBytes(const RgbRows& image) {
  std::vector<uint8_t> bytes;
  if (!Valid(image) || !Encode("png", image, 0, bytes)) return {};
  return bytes;
}

}  // namespace zibmac
