/*
 * Writes a recording's frames as an animated GIF through a zibgif encoder. Open claims the target
 * file and starts the encoder, AddVideo or RepeatVideo then hands over one picture per frame
 * index, and Finish ends the GIF and closes the file. Encoded bytes gather in `out_` and reach the
 * file in large blocks; Cancel closes and deletes the file.
 */
#include "recgif.h"

#include <localisation/jvi18n.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zibmac {

namespace {

constexpr size_t kWriteAbove = 1048576;

}  // namespace

GifWriter::~GifWriter() {
  // After Finish `file_` is null, so a finished file survives the destructor.
  if (file_ != nullptr) Cancel();
}

std::string GifWriter::FailText() const { return TRAF("파일을 쓰지 못했습니다: %s", path_.c_str()); }

bool GifWriter::Open(const std::string& path, int w, int h, int fps, bool dither, std::string& err) {
  path_ = path;
  w_ = w;
  h_ = h;
  fps_ = std::max(1, fps);
  // Only a regular file or a new name is a target: opening a pipe would wait for a reader
  // for ever, a device would swallow the recording, and a dangling link would make a file
  // somewhere else. Opened without waiting, then checked before anything is cut.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    err = FailText();
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = FailText();
    return false;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    err = FailText();
    return false;
  }
  // Set only once the checks have passed: a Cancel after an earlier failure must not delete
  // something that was already at the path.
  owned_ = true;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    Cancel();
    err = FailText();
    return false;
  }
  gif_ = zibgif::Encoder{};
  out_.clear();
  packed_.clear();
  gif_.dither = dither;
  if (!gif_.Begin(out_, w_, h_, true)) {
    err = FailText();
    Cancel();
    return false;
  }
  return true;
}

bool GifWriter::Add(int64_t index, std::string& err) {
  // Times count 10,000,000 to the second: at 30 fps a step is 333333, so frame 3 lies at 999999.
  gif_.AddFrame(out_, packed_.data(), w_, h_, index * (10000000 / fps_));
  if (out_.size() > kWriteAbove) {
    if (std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) {
      err = FailText();
      return false;
    }
    out_.clear();
  }
  return true;
}

bool GifWriter::AddVideo(const uint8_t* bgra, size_t stride, int64_t index, std::string& err) {
  if (file_ == nullptr) {
    err = FailText();
    return false;
  }
  const size_t row = static_cast<size_t>(w_) * 4;
  packed_.resize(row * static_cast<size_t>(h_));
  // Row by row, since `stride` may exceed the packed row; the copy stays in `packed_` for
  // RepeatVideo.
  for (int y = 0; y < h_; ++y) std::copy_n(bgra + static_cast<size_t>(y) * stride, row, packed_.data() + y * row);
  return Add(index, err);
}

bool GifWriter::RepeatVideo(int64_t index, std::string& err) {
  // Open empties `packed_`, so a repeat before the first AddVideo fails.
  if (file_ == nullptr || packed_.empty()) {
    err = FailText();
    return false;
  }
  return Add(index, err);
}

bool GifWriter::Finish(int64_t /*endMs*/, std::string& err) {
  // One frame's time in hundredths of a second, at least 2: 30 fps gives 3, 60 fps gives 2.
  const int32_t lone = std::max(2, 100 / fps_);
  const bool ended = gif_.End(out_, lone);
  const bool wrote = file_ != nullptr && std::fwrite(out_.data(), 1, out_.size(), file_) == out_.size();
  out_.clear();
  // Closed even after a failed write; fclose flushes buffered bytes, so its result counts too.
  const bool closed = file_ != nullptr && std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ended || !wrote || !closed) {
    err = FailText();
    return false;
  }
  return true;
}

void GifWriter::Cancel() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  out_.clear();
  if (owned_ && !path_.empty()) ::unlink(path_.c_str());
  owned_ = false;
}

}  // namespace zibmac
