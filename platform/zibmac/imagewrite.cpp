#include "imagewrite.h"

#include <localisation/jvi18n.h>
#include <zibcore/names.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// stb's own deflate codes everything with the fixed Huffman table and one hash probe: half
// again as large as a real compressor's output, and slower. Its hook hands the rows to our
// own deflate instead. Measured (bench/png): on photo-like screens libdeflate's levels 2 to 9
// give the same size, level 1 a file 5 % larger for some 10 % less time; on screens of text
// and panels the levels differ by a few per cent. One filter for all rows (the library's other
// setting) makes text screens larger than even stb's own deflate did, so the choice per row
// stays. stb passes its own level (8) along; that number belongs to its built-in compressor.
constexpr int kDeflateLevel = 2;

// The filter choice per row and the deflate each take half of an encoding, and stb does the
// first row by row on one thread. So stb is told to leave the rows unfiltered (below), and
// the hook filters them itself with stb's own row filter and choice, in bands of rows on
// several threads, and deflates the bands in parallel into one zlib stream.
unsigned char* FilterAndDeflate(unsigned char* data, int len, int* outLen, int stbLevel);
unsigned int ChunkCrc(unsigned char* data, int len);

}  // namespace

// The library's code lives in this file alone (static), so its settings stay at their
// defaults for every caller and the hooks above cannot leak into another user of the header.
#define STBIW_ZLIB_COMPRESS FilterAndDeflate
#define STBIW_CRC32 ChunkCrc
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Filter 0 for every row: stb only copies the rows and puts a 0 before each.
const bool kRowsLeftRaw = (stbi_write_force_png_filter = 0, true);

// What the hook needs to know of the picture stb is encoding on this thread.
struct PngJob {
  int w = 0;
  int h = 0;
  int bandRows = 0;  // 0: chosen by size
};
thread_local PngJob tl_job;

// Bands are big enough that a thread's start and the restart of the compressor at each band
// cost nothing in time or size; small images stay one band.
constexpr int64_t kMinBandBytes = 256 * 1024;
constexpr int kMaxBands = 8;

// A few threads for the bands, shared by every encoding of the process; the caller works
// on its own bands too, so an encoding finishes even when the pool is busy with another.
class BandPool {
 public:
  static BandPool& Get() {
    static BandPool* pool = new BandPool();  // never destroyed: its threads live as long as the process
    return *pool;
  }

  // Calls fn(i) for i in [0, n) and returns when every call has returned.
  void Run(int n, const std::function<void(int)>& fn) {
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (int i = 1; i < n && i <= threads_; ++i) queue_.push_back(job);
    }
    cv_.notify_all();
    Work(*job);
    std::unique_lock<std::mutex> lock(job->m);
    job->cv.wait(lock, [&] { return job->done == job->n; });
  }

 private:
  struct Job {
    const std::function<void(int)>* fn = nullptr;  // valid while calls are left
    int n = 0;
    std::atomic<int> next{0};
    int done = 0;
    std::mutex m;
    std::condition_variable cv;
  };

  BandPool() {
    const unsigned cores = std::thread::hardware_concurrency();
    const int want = std::clamp(static_cast<int>(cores) - 1, 1, kMaxBands - 1);
    // Threads that cannot be started leave more of the bands to the callers.
    try {
      while (threads_ < want) {
        std::thread([this] { Loop(); }).detach();
        ++threads_;
      }
    } catch (const std::system_error&) {
    }
  }

  static void Work(Job& job) {
    for (int i; (i = job.next.fetch_add(1)) < job.n;) {
      (*job.fn)(i);
      std::lock_guard<std::mutex> lock(job.m);
      if (++job.done == job.n) job.cv.notify_all();
    }
  }

  void Loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Work(*job);
    }
  }

  int threads_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
};

// The rows [y0, y1) of the raw scan `raw` filtered into `filt` (same layout: a filter byte,
// then the row), each row with the filter whose output has the least sum of absolute values,
// as stb chooses. A row's filters read the raw row above it, so bands need nothing of each other.
void FilterRows(unsigned char* raw, unsigned char* filt, int w, int h, int y0, int y1) {
  const int rowBytes = w * 3;
  const int stride = rowBytes + 1;
  std::vector<signed char> line(static_cast<size_t>(rowBytes));
  for (int y = y0; y < y1; ++y) {
    unsigned char* out = filt + static_cast<size_t>(stride) * static_cast<size_t>(y);
    int best = 0;
    int bestSum = INT_MAX;
    for (int f = 0; f < 5; ++f) {
      stbiw__encode_png_line(raw + 1, stride, w, h, y, 3, f, line.data());
      int sum = 0;
      for (int i = 0; i < rowBytes; ++i) sum += std::abs(static_cast<int>(line[static_cast<size_t>(i)]));
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
        std::memcpy(out + 1, line.data(), static_cast<size_t>(rowBytes));
      }
    }
    out[0] = static_cast<unsigned char>(best);
  }
}

unsigned char* DeflateWhole(const unsigned char* data, size_t len, int* outLen) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
  if (!c) return nullptr;
  const size_t bound = libdeflate_zlib_compress_bound(c, len);
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  const size_t n = out ? libdeflate_zlib_compress(c, data, len, out, bound) : 0;
  libdeflate_free_compressor(c);
  if (n == 0 || n > static_cast<size_t>(INT_MAX)) {
    std::free(out);
    return nullptr;
  }
  *outLen = static_cast<int>(n);
  return out;
}

// zlib's deflate (it can end a piece of the stream on a byte boundary; libdeflate cannot)
// is tried two ways on each band and the smaller kept. On photo-like content a match finder
// makes the file larger than coding each byte's residual alone (runs only: the strategy
// RLE); on screens of text and panels the matches are the file. Measured on 1080p screens
// (bench/png): photo-like 3.47 MB by runs against 3.86 MB at any level with matches (and
// libdeflate's 3.48 MB); text and panels 0.20 MB at level 3 against 0.28 MB by runs.
struct BandCoding {
  int level;
  int strategy;
};
constexpr BandCoding kBandCodings[] = {{3, Z_DEFAULT_STRATEGY}, {1, Z_RLE}};

// One band of the scan as raw deflate blocks, the window primed with the scan before it so
// matches reach across the seam. All bands but the last end byte-aligned on a non-final
// empty block (a sync flush), so the bands' outputs joined are one deflate stream.
bool DeflateBand(const unsigned char* scan, size_t from, size_t to, bool last, BandCoding coding,
                 std::vector<unsigned char>& out) {
  z_stream s{};
  if (deflateInit2(&s, coding.level, Z_DEFLATED, -15, 9, coding.strategy) != Z_OK) return false;
  bool ok = true;
  if (from > 0) {
    const size_t dict = std::min<size_t>(from, 32768);
    ok = deflateSetDictionary(&s, scan + from - dict, static_cast<uInt>(dict)) == Z_OK;
  }
  const uLong in = static_cast<uLong>(to - from);
  out.resize(deflateBound(&s, in) + 64);
  s.next_in = const_cast<unsigned char*>(scan + from);
  s.avail_in = static_cast<uInt>(in);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (ok) {
    const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = last ? rc == Z_STREAM_END : (rc == Z_OK && s.avail_in == 0 && s.avail_out > 0);
  }
  out.resize(ok ? out.size() - s.avail_out : 0);
  deflateEnd(&s);
  return ok;
}

// The bands [0, bands) of `bandRows` rows filtered from `raw` into `filt` and deflated, on
// the pool, joined into one zlib stream (malloc'd, as stb frees it); null on failure.
unsigned char* FilterAndDeflateBands(unsigned char* raw, unsigned char* filt, const PngJob& job, int bandRows,
                                     int bands, int* outLen) {
  const size_t stride = static_cast<size_t>(job.w) * 3 + 1;
  auto span = [&](int b) {
    const int y0 = b * bandRows;
    const int y1 = std::min(job.h, y0 + bandRows);
    return std::pair<size_t, size_t>{stride * static_cast<size_t>(y0), stride * static_cast<size_t>(y1)};
  };
  // Nothing may throw on the pool's threads: a band that cannot get its memory fails the file.
  std::vector<std::vector<unsigned char>> parts(static_cast<size_t>(bands));
  std::vector<char> ok(static_cast<size_t>(bands), 0);
  std::vector<uLong> sums(static_cast<size_t>(bands), 0);
  BandPool& pool = BandPool::Get();
  pool.Run(bands, [&](int b) {
    const int y0 = b * bandRows;
    try {
      FilterRows(raw, filt, job.w, job.h, y0, std::min(job.h, y0 + bandRows));
      ok[static_cast<size_t>(b)] = 1;
    } catch (const std::bad_alloc&) {
    }
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;
  std::fill(ok.begin(), ok.end(), 0);
  // The filtered scan is complete before any band is deflated: each band's window is primed
  // with the end of the band before it.
  pool.Run(bands, [&](int b) {
    const auto [from, to] = span(b);
    auto& part = parts[static_cast<size_t>(b)];
    try {
      std::vector<unsigned char> other;
      for (const BandCoding coding : kBandCodings) {
        if (!DeflateBand(filt, from, to, b == bands - 1, coding, other)) return;
        if (part.empty() || other.size() < part.size()) part.swap(other);
      }
    } catch (const std::bad_alloc&) {
      return;
    }
    sums[static_cast<size_t>(b)] = adler32(1, filt + from, static_cast<uInt>(to - from));
    ok[static_cast<size_t>(b)] = 1;
  });

  size_t total = 2 + 4;
  for (int b = 0; b < bands; ++b) {
    if (!ok[static_cast<size_t>(b)]) return nullptr;
    total += parts[static_cast<size_t>(b)].size();
  }
  if (total > static_cast<size_t>(INT_MAX)) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(total));
  if (!out) return nullptr;
  // zlib header: 32 KB window, deflate, the default level's mark, check bits.
  out[0] = 0x78;
  out[1] = 0x9c;
  size_t at = 2;
  uLong adler = 1;
  for (int b = 0; b < bands; ++b) {
    const auto& p = parts[static_cast<size_t>(b)];
    std::memcpy(out + at, p.data(), p.size());
    at += p.size();
    const auto [from, to] = span(b);
    adler = adler32_combine(adler, sums[static_cast<size_t>(b)], static_cast<z_off_t>(to - from));
  }
  for (int i = 3; i >= 0; --i) out[at++] = static_cast<unsigned char>((adler >> (8 * i)) & 0xff);
  *outLen = static_cast<int>(total);
  return out;
}

unsigned char* FilterAndDeflate(unsigned char* data, int len, int* outLen, int /*stbLevel*/) {
  const PngJob job = tl_job;
  const size_t stride = static_cast<size_t>(job.w) * 3 + 1;
  // Not ours to filter: the rows stay unfiltered, still a valid image.
  if (job.w <= 0 || job.h <= 0 || static_cast<size_t>(len) != stride * static_cast<size_t>(job.h))
    return DeflateWhole(data, static_cast<size_t>(len), outLen);

  int bandRows = job.bandRows;
  if (bandRows <= 0) {
    const auto bands = std::clamp<int64_t>(len / kMinBandBytes, 1, kMaxBands);
    bandRows = static_cast<int>((job.h + bands - 1) / bands);
  }
  const int bands = (job.h + bandRows - 1) / bandRows;
  std::unique_ptr<unsigned char, decltype(&std::free)> filt(
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len))), &std::free);
  if (!filt) return nullptr;
  try {
    if (bands == 1) {
      FilterRows(data, filt.get(), job.w, job.h, 0, job.h);
      return DeflateWhole(filt.get(), static_cast<size_t>(len), outLen);
    }
    return FilterAndDeflateBands(data, filt.get(), job, bandRows, bands, outLen);
  } catch (const std::exception&) {
    return nullptr;
  }
}

unsigned int ChunkCrc(unsigned char* data, int len) {
  return libdeflate_crc32(0, data, static_cast<size_t>(len));
}

}  // namespace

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

// Encodes with the library's defaults (no flip, TGA with RLE); PNG rows are filtered and
// deflated by the hook above, in bands when the image is large (`bandRows` 0) or as asked.
bool Encode(const std::string& ext, const RgbRows& img, int jpegQuality, std::vector<uint8_t>& out,
            int bandRows = 0) {
  if (!FitsEncoder(img)) return false;
  if (ext == "png") {
    // One piece: stb builds the whole file in memory and hands it over once.
    int len = 0;
    (void)kRowsLeftRaw;
    tl_job = {img.w, img.h, bandRows};
    unsigned char* png = stbi_write_png_to_mem(img.px, img.stride, img.w, img.h, 3, &len);
    tl_job = {};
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

std::vector<uint8_t> PngBytesInBands(const RgbRows& image, int bandRows) {
  std::vector<uint8_t> bytes;
  if (!Valid(image) || bandRows <= 0 || !Encode("png", image, 0, bytes, bandRows)) return {};
  return bytes;
}

}  // namespace zibmac
