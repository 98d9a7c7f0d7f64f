// Animated GIF89a encoder: one full frame per captured frame, each with its own
// median-cut palette of at most 256 colours, optional ordered dithering, and
// GIF's variable-length LZW. Writes into a caller-owned byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zibgif {

// Shortest delay written: viewers turn 0 or 1 hundredths into a slow default.
inline constexpr int32_t kMinDelayCs = 2;
// The format stores sides and delays as 16-bit numbers.
inline constexpr int32_t kMaxSide = 65535;
inline constexpr int32_t kMaxDelayCs = 65535;
// 4 x 4 ordered-dither matrix, row by row.
inline constexpr uint8_t kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// One quantised frame.
struct Indexed {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> palette;  // R, G, B per entry
  int32_t count = 0;             // palette entries, 1..256 (0 when empty)
  std::vector<uint8_t> indices;  // one palette index per pixel, rows top first
};

// The LZW dictionary: (prefix code, next index) to code. At most 4,096 codes live
// at once, so an open-addressed table of 16 K slots stays in the first-level
// caches, where a direct 4096 x 256 array would miss on nearly every lookup.
// Runs of one index, the bulk of screen content, take a shorter path: each code
// remembers its last index and the code that extends it by that index again.
class LzwTable {
 public:
  static constexpr uint32_t kSlots = 1u << 14;
  static constexpr uint32_t kRunSlot = kSlots;
  LzwTable();
  void Reset();  // forgets every entry
  // The code stored for (prefix, k), or 0 (never a stored code) with `slot` set
  // to where Store puts it.
  uint32_t Find(uint32_t prefix, uint32_t k, uint32_t& slot) const {
    if (last_[prefix] == k) {
      slot = kRunSlot;
      return run_[prefix];
    }
    const uint32_t key = (prefix << 8) | k;
    uint32_t s = (key * 0x9E3779B1u) >> 18;
    for (;;) {
      const uint32_t e = slots_[s];
      if (e == 0) break;
      if ((e >> 12) == key) return e & 0xFFFu;
      s = (s + 1) & (kSlots - 1);
    }
    slot = s;
    return 0;
  }
  void Store(uint32_t slot, uint32_t prefix, uint32_t k, uint32_t code) {
    last_[code] = static_cast<uint8_t>(k);
    if (slot == kRunSlot) {
      run_[prefix] = static_cast<uint16_t>(code);
    } else {
      slots_[slot] = (((prefix << 8) | k) << 12) | code;
    }
  }
  std::vector<uint8_t> bytes;  // packed codes before they are cut into sub-blocks

 private:
  std::vector<uint32_t> slots_;  // key << 12 | code; 0 = empty
  std::vector<uint16_t> run_;    // per code: the code for (code, its last index)
  std::vector<uint8_t> last_;    // per code: the last index of its string
};

// Appends a 16-bit value, low byte first.
void Put16(std::vector<uint8_t>& out, uint32_t v);

// Delay in hundredths for a frame shown from `lastTs` until `ts` (100-ns units),
// at least kMinDelayCs; the rounding remainder is kept in `carry` and paid into
// the next delay, so the sum of delays tracks the timestamps without drift.
int32_t DelayCs(int64_t ts, int64_t lastTs, int64_t& carry);

// Palette and indices of one frame of 32-bit B, G, R, A pixels, rows packed.
// A null pointer or a non-positive side leaves `out` empty.
void Quantize(const uint8_t* bgra, int32_t w, int32_t h, Indexed& out, bool dither);

// LZW data of `indices` with minimum code size `m` (2..8), as sub-blocks ending
// with a zero block.
void LzwEncode(const std::vector<uint8_t>& indices, int m, std::vector<uint8_t>& out);
void LzwEncode(const uint8_t* indices, size_t n, int m, std::vector<uint8_t>& out, LzwTable& table);

// Order of calls: set `dither`, Begin, AddFrame per frame in time order, End.
// A frame is held back until the next one arrives, because its delay comes first.
struct Encoder {
  int32_t w = 0;
  int32_t h = 0;
  bool pending = false;
  Indexed frame;
  int64_t lastTs = 0;
  int64_t carry = 0;
  int32_t lastDelayCs = 10;
  int32_t frameCount = 0;
  bool dither = false;

  // Starts a new file; refuses sides outside 1..65535 (nothing written).
  bool Begin(std::vector<uint8_t>& out, int32_t w, int32_t h, bool loop, std::string& err);
  bool Begin(std::vector<uint8_t>& out, int32_t w, int32_t h, bool loop);
  // Writes the held frame with its delay and holds this one. A null frame, a
  // frame of another size, or a call outside Begin..End is ignored (false).
  bool AddFrame(std::vector<uint8_t>& out, const uint8_t* bgra, int32_t w, int32_t h, int64_t ts);
  // Writes the held frame, if any, with `delayCs`.
  void Flush(std::vector<uint8_t>& out, int32_t delayCs);
  // Writes the held frame and the trailer. False when the file is not complete
  // (no Begin, or a frame could not be encoded): no trailer is written then.
  bool End(std::vector<uint8_t>& out, int32_t loneDelayCs);

 private:
  bool open_ = false;
  LzwTable lzw_;
};

}  // namespace zibgif
