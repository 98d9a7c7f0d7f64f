// Fuzz target: the unpacker and its refusal rules. Whatever the input, nothing may appear
// outside the unpack folder, and what appears inside is only folders, plain files without
// set-id bits or extra hard links, and links that stay inside.
//
// Built twice: zibupdater_fuzz_unpack hands the fuzzer's bytes over as the downloaded archive
// (so it reaches the gzip reader too), zibupdater_fuzz_unpack_tar (ZIB_FUZZ_TAR_INPUT) takes
// them as tar bytes and compresses them first, so that mutations land in the tar headers
// instead of dying in inflate.
#include <updater/Pass.h>

#ifdef ZIB_FUZZ_TAR_INPUT
#include <zlib.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One scratch root per process. The archive lies beside box, so emptying box between inputs leaves
// it alone, and outside is a sibling of mnt: an entry named ../outside/x would land there and be
// seen by check.
struct Place {
  fs::path root, archive, dest, outside;
  Place() {
    std::string tmpl = (fs::temp_directory_path() / "zib-fuzz-unpack-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    archive = root / "in.tar.gz";
    dest = root / "box" / "mnt";
    outside = root / "box" / "outside";
  }
};

[[noreturn]] void escaped(const fs::path& p, const char* what) {
  std::fprintf(stderr, "unpacker let through %s: %s\n", what, p.c_str());
  std::abort();
}

// Judges the link text alone, without resolving it, so the rule is stricter than needed: a/../b is
// refused although it ends inside.
bool staysInside(const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  for (const auto& part : fs::path(target))
    if (part == "..") return false;
  return true;
}

void check(const Place& at) {
  std::error_code ec;
  if (!fs::is_empty(at.outside, ec) || ec) escaped(at.outside, "a write outside");
  for (auto it = fs::recursive_directory_iterator(at.dest, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) escaped(it->path(), "an entry that vanished");
    if (S_ISREG(st.st_mode)) {
      if (st.st_mode & 07000) escaped(it->path(), "a set-id bit");
      if (st.st_nlink != 1) escaped(it->path(), "a hard link");
    } else if (S_ISLNK(st.st_mode)) {
      if (!staysInside(fs::read_symlink(it->path(), ec).string())) escaped(it->path(), "a link out");
    } else if (!S_ISDIR(st.st_mode)) {
      escaped(it->path(), "a special file");
    }
  }
}

#ifdef ZIB_FUZZ_TAR_INPUT
// The bytes as a gzip stream, as the release tools write it.
std::vector<std::uint8_t> gzipped(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place at;
#ifdef ZIB_FUZZ_TAR_INPUT
  const std::vector<std::uint8_t> archive = gzipped(data, size);
  data = archive.data();
  size = archive.size();
#endif
  JVUpdate::removeTree((at.root / "box").string());
  fs::create_directories(at.dest);
  fs::create_directories(at.outside);
  const int fd = open(at.archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) std::abort();
    done += static_cast<std::size_t>(w);
  }
  close(fd);
  JVUpdate::unpackArchive(at.archive.string(), at.dest.string(), 10);
  check(at);
  if (!JVUpdate::removeTree((at.root / "box").string())) std::abort();
  return 0;
}
