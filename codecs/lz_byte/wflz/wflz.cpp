// wfLZ block compressors and decoder.
#include "wflz.h"

#include <cstring>

#include "common/mem.h"

namespace {

// Turns a buffer into one wfLZ block and back. Both compressors share a greedy loop that hands the
// block writer either a match or one literal at a time. The writer keeps one record open and
// stores its literal count when the next record or the finish closes it. The decoder follows the
// same chain: a record's match, its literals, then the next record.
constexpr uint32_t kHeader = 16;
constexpr uint32_t kMaxLength = 259;  // length code 255
constexpr uint32_t kWindow = 65535;
constexpr uint32_t kLiteralLimit = 255;

inline uint32_t hash(const uint8_t* p) { return (mem::load32(p) * 0x9E3779B1u) >> 16; }

// Builds the block: records and literals behind the header.
struct block_writer {
  uint8_t* const start;
  uint8_t* out;
  uint8_t* open;  // record whose literal count is still being counted
  uint32_t count = 0;
  bool swap;

  block_writer(uint8_t* dst, bool s) : start(dst), out(dst + kHeader), open(dst + 12), swap(s) {
    std::memcpy(dst, "WFLZ", 4);
    std::memset(open, 0, 4);
  }
  void put16(uint8_t* p, uint16_t v) { swap ? mem::store_be16(p, v) : mem::store_le16(p, v); }
  void put32(uint8_t* p, uint32_t v) { swap ? mem::store_be32(p, v) : mem::store_le32(p, v); }

  void literal(uint8_t b) {
    // The count is one byte, so 300 literals become 255 behind the open record and 45 behind a
    // fresh one. The byte stored next keeps the fresh record from being all zero, which would read
    // as the end.
    if (count == kLiteralLimit) record(0, 0);
    *out++ = b;
    ++count;
  }
  // Closes the open record and opens a new one (distance 0, code 0 carries only literals).
  void record(uint32_t distance, uint32_t length_code) {
    open[3] = uint8_t(count);
    open = out;
    put16(out, uint16_t(distance));
    out[2] = uint8_t(length_code);
    out[3] = 0;
    out += 4;
    count = 0;
  }
  uint32_t finish(uint32_t length) {
    open[3] = uint8_t(count);
    std::memset(out, 0, 4);
    out += 4;
    put32(start + 4, uint32_t(out - start) - kHeader);
    put32(start + 8, length);
    return uint32_t(out - start);
  }
};

template <bool Thorough>
uint32_t compress(const uint8_t* in, uint32_t n, uint8_t* dst, uint8_t* work_mem, uint32_t swap) {
  // Position + 1 of the last occurrence of each hash; 0 = none.
  uint64_t* table = reinterpret_cast<uint64_t*>(work_mem);
  // Positions left from an earlier input would be taken for this one's. The 16-bit hash needs
  // 65536 slots of 8 bytes, exactly 0x80000.
  std::memset(table, 0, wfLZ_GetWorkMemSize());
  block_writer w(dst, swap != 0);
  uint32_t i = 0;
  for (const uint32_t head = n < 5 ? n : 5; i < head; ++i) {
    if (n - i >= 4) table[hash(in + i)] = i + 1;
    w.literal(in[i]);
  }
  while (n - i > 4) {
    const uint32_t slot = hash(in + i);
    const uint64_t old = table[slot];
    table[slot] = i + 1;
    const uint32_t limit = n - i < kMaxLength ? n - i : kMaxLength;
    uint32_t best = 0, best_pos = 0;
    if (old && i - (old - 1) <= kWindow) {
      if (!Thorough) {
        best_pos = uint32_t(old - 1);
        best = wfLZ_MemCmp(in + best_pos, in + i, limit);
      } else {
        // The table entry only opens the search here. The scan then tries the window's positions
        // nearest first, and a tie keeps the smaller distance.
        const uint32_t window_start = i > kWindow ? i - kWindow : 0;
        for (uint32_t p = i; p-- > window_start;) {
          uint32_t len = wfLZ_MemCmp(in + p, in + i, limit);
          if (len > best) {
            best = len;
            best_pos = p;
            if (len == limit) break;
          }
        }
      }
    }
    // Length 5 becomes code 1; length 4 would become code 0, which means no match.
    if (best > 4) {
      w.record(i - best_pos, best - 4);
      i += best;
    } else {
      w.literal(in[i++]);
    }
  }
  for (; i < n; ++i) w.literal(in[i]);
  return w.finish(n);
}

}  // namespace

uint32_t wfLZ_GetWorkMemSize() { return 0x80000; }

// 255 literals cost 259 bytes with their record. The 279 covers the header, a partial run and the
// end record: 254 literals take 16 + 254 + 4 = 274.
uint32_t wfLZ_GetMaxCompressedSize(uint32_t length) { return length / 255 * 259 + 279; }

uint32_t wfLZ_MemCmp(const uint8_t* a, const uint8_t* b, uint32_t len) {
  return uint32_t(mem::common_prefix(b, a, b + len));
}

uint32_t wfLZ_CompressFast(const uint8_t* in, uint32_t length, uint8_t* out, uint8_t* work_mem, uint32_t swap) {
  return compress<false>(in, length, out, work_mem, swap);
}

uint32_t wfLZ_Compress(const uint8_t* in, uint32_t length, uint8_t* out, uint8_t* work_mem, uint32_t swap) {
  return compress<true>(in, length, out, work_mem, swap);
}

bool wfLZ_DecompressChecked(const uint8_t* in, uint8_t* out) {
  // The header's two sizes bound every read and write.
  const uint8_t* ip = in + kHeader;
  const uint8_t* const iend = ip + mem::load_le32(in + 4);
  uint8_t* op = out;
  uint8_t* const oend = out + mem::load_le32(in + 8);
  const uint8_t* rec = in + 12;
  for (;;) {
    const uint32_t distance = mem::load_le16(rec), code = rec[2], literals = rec[3];
    if (distance == 0 && code == 0 && literals == 0) return op == oend;
    if (code) {
      const uint32_t len = code + 4;
      // Comparing against the room left, not against advanced pointers, keeps the checks valid for
      // every length. The distance may not reach before the output's start.
      if (distance == 0 || distance > size_t(op - out) || len > size_t(oend - op)) return false;
      const uint8_t* from = op - distance;
      if (distance >= 8 && size_t(oend - op) >= len + 8) {
        mem::wild_copy8(op, from, len);
      } else {
        // Copying forward byte by byte lets a match overlap its own output: distance 1 and length
        // 5 repeat the last byte five times.
        for (uint32_t k = 0; k < len; ++k) op[k] = from[k];
      }
      op += len;
    }
    if (literals > size_t(iend - ip) || literals > size_t(oend - op)) return false;
    if (size_t(iend - ip) >= literals + 16 && size_t(oend - op) >= literals + 16) {
      if (literals) mem::wild_copy16(op, ip, literals);
    } else {
      std::memcpy(op, ip, literals);
    }
    op += literals;
    ip += literals;
    // The next record must lie wholly inside the block before the loop reads it.
    if (iend - ip < 4) return false;
    rec = ip;
    ip += 4;
  }
}

void wfLZ_Decompress(const uint8_t* in, uint8_t* out) { wfLZ_DecompressChecked(in, out); }

uint16_t wfLZ_EndianSwap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t wfLZ_EndianSwap32(uint32_t v) { return __builtin_bswap32(v); }
void wfLZ_MemCpy(uint8_t* dst, const uint8_t* src, uint32_t len) { std::memcpy(dst, src, len); }
void wfLZ_MemSet(uint8_t* dst, uint8_t value, uint32_t len) { std::memset(dst, value, len); }
// Works only for a power of two: with 16, 17 becomes 32 and 16 stays 16.
uint32_t wfLZ_RoundUp(uint32_t value, uint32_t power_of_two) { return (value + power_of_two - 1) & ~(power_of_two - 1); }
