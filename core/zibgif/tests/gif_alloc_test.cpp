// Running out of memory at any allocation of a recording: the encoder answers false, takes back
// the frame it was writing and never finishes the file, so it cannot pass for a whole GIF.
#include <zibgif/gif.h>

#include "gif_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Allocations left before every further one fails; -1 never fails.
std::atomic<long> g_allocsLeft{-1};
std::atomic<long> g_refused{0};

}  // namespace

void* operator new(std::size_t n) {
  long left = g_allocsLeft.load();
  while (left >= 0) {
    if (left == 0) {
      g_refused.fetch_add(1);
      throw std::bad_alloc();
    }
    if (g_allocsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The standard library's temporary buffers use the nothrow form; it must come from the same
// allocator as the delete above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

TEST(GifEncoder, RunningOutOfMemoryNeverLeavesAFinishedLookingFile) {
  const int w = 64, h = 48, kFrames = 3;
  std::vector<Bytes> frames;
  for (int f = 0; f < kFrames; ++f) {
    Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * (f + 3) / 7);
    frames.push_back(px);
  }
  bool completed = false;
  long runs = 0;
  for (long failAt = 0; !completed; ++failAt) {
    ASSERT_LT(failAt, 10000) << "the run never completed";
    ++runs;
    zibgif::Encoder enc;
    Bytes out;
    ASSERT_TRUE(enc.Begin(out, w, h, true));
    size_t before[kFrames + 1], after[kFrames + 1];
    bool ok[kFrames + 1];
    // Nothing below allocates but the encoder, until the counter is switched off.
    g_refused = 0;
    g_allocsLeft = failAt;
    for (int f = 0; f < kFrames; ++f) {
      before[f] = out.size();
      ok[f] = enc.AddFrame(out, frames[f].data(), w, h, int64_t(f) * 666666);
      after[f] = out.size();
    }
    before[kFrames] = out.size();
    ok[kFrames] = enc.End(out, 7);
    after[kFrames] = out.size();
    g_allocsLeft = -1;
    const bool injected = g_refused > 0;

    bool failedYet = false;
    for (int f = 0; f <= kFrames; ++f) {
      if (!ok[f]) {
        // The failing call leaves the output as it found it, and so does every later one.
        EXPECT_EQ(after[f], before[f]) << "fail at " << failAt << ", call " << f;
        failedYet = true;
      } else {
        EXPECT_FALSE(failedYet) << "a call after the failure succeeded, fail at " << failAt;
      }
    }
    const giftest::FileInfo info = giftest::Walk(out);
    if (failedYet) {
      EXPECT_TRUE(injected);
      EXPECT_FALSE(info.ok) << "an incomplete recording looks finished, fail at " << failAt;
    } else {
      EXPECT_FALSE(injected) << "an allocation failed unnoticed, fail at " << failAt;
      EXPECT_TRUE(info.ok) << info.why;
      EXPECT_EQ(info.frames.size(), size_t(kFrames));
      completed = true;
    }
  }
  // Every frame allocates (palette, indices, LZW table), so many points were tried.
  EXPECT_GT(runs, 3 * kFrames) << "the allocations were never refused";
}

}  // namespace
