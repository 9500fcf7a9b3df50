// LZF compressor, one source for both builds: the faster hash (lzf_compress)
// and the stronger hash with two table refreshes per reference
// (lzf_compress_very). Both write the same stream format.
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "lzf.h"

namespace {

constexpr unsigned kSlots = 1u << 16;
constexpr int kMaxLiterals = 32;
constexpr uint32_t kMaxOffset = 1u << 13;  // offset = distance - 1
constexpr unsigned kMaxReference = 264;

// The slot of the 24-bit key h = byte0 << 16 | byte1 << 8 | byte2. Only bits
// 0 to 23 of h reach the result, so a rolling key may carry older bytes above.
template <bool Very>
inline uint32_t slot_of(uint32_t h) {
  return Very ? ((h >> 8) - h * 5) & 0xFFFF : ((h >> 8) - h) & 0xFFFF;
}

inline uint32_t key_at(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// The output cursor op never passes out_end: a literal-run header byte is
// reserved only while room remains (when none does, every later step would
// fail anyway, so failing at once gives the same result).
template <bool Very>
unsigned compress(const uint8_t* in, unsigned in_len, uint8_t* out, unsigned out_len) {
  if (in_len == 0 || out_len == 0) return 0;

  // Input offsets; 0 means empty, so position 0 is never a reference source.
  uint32_t table[kSlots];
  std::memset(table, 0, sizeof table);

  const uint8_t* ip = in;
  const uint8_t* const in_end = in + in_len;
  uint8_t* op = out + 1;  // byte 0 is the header of the first literal run
  uint8_t* const out_end = out + out_len;
  int lit = 0;

  if (in_len >= 3) {
    const uint8_t* const scan_end = in_end - 2;  // a key needs three bytes
    uint32_t h = uint32_t(ip[0]) << 8 | ip[1];
    for (;;) {
      h = h << 8 | ip[2];
      uint32_t& slot = table[slot_of<Very>(h)];
      const uint32_t ref_pos = slot;
      const uint32_t pos = uint32_t(ip - in);
      slot = pos;
      const uint32_t off = pos - ref_pos - 1;
      const uint8_t* ref = in + ref_pos;

      if (ref_pos != 0 && off < kMaxOffset && (mem::load_be32(ref) >> 8) == (h & 0xFFFFFF)) {
        // A reference: ctrl, optional length byte, low offset byte, then the
        // header of the next run. Needs one byte to spare, as the decoder's
        // smallest next token does.
        const ptrdiff_t room = out_end - op;
        if (room < 5 && (lit != 0 || room < 4)) return 0;
        op[-lit - 1] = uint8_t(lit - 1);  // close the run (or overwrite its unused header)
        op -= !lit;

        unsigned maxlen = unsigned(in_end - ip) - 2;  // never covers the last two bytes
        if (maxlen > kMaxReference) maxlen = kMaxReference;
        unsigned len = 3;
        if (maxlen > 3) len += unsigned(mem::common_prefix(ip + 3, ref + 3, ip + maxlen));

        const unsigned field = len - 2;
        if (field < 7) {
          *op++ = uint8_t((off >> 8) + (field << 5));
        } else {
          *op++ = uint8_t((off >> 8) + (7 << 5));
          *op++ = uint8_t(field - 7);
        }
        *op++ = uint8_t(off);
        op++;  // header of the next run
        lit = 0;
        ip += len;
        if (ip >= scan_end) break;

        if (Very) table[slot_of<Very>(key_at(ip - 2))] = uint32_t(ip - 2 - in);
        table[slot_of<Very>(key_at(ip - 1))] = uint32_t(ip - 1 - in);
        h = uint32_t(ip[0]) << 8 | ip[1];
      } else {
        if (op >= out_end) return 0;
        *op++ = *ip++;
        if (++lit == kMaxLiterals) {
          op[-kMaxLiterals - 1] = kMaxLiterals - 1;
          lit = 0;
          if (op >= out_end) return 0;
          op++;
        }
        if (ip >= scan_end) break;
      }
    }
  }

  // At most two bytes remain; they need up to three bytes of room (with a new
  // run header when a run fills up at 32).
  if (out_end - op < 3) return 0;
  while (ip < in_end) {
    *op++ = *ip++;
    if (++lit == kMaxLiterals) {
      op[-kMaxLiterals - 1] = kMaxLiterals - 1;
      lit = 0;
      op++;
    }
  }
  op[-lit - 1] = uint8_t(lit - 1);
  op -= !lit;  // an empty last run drops its reserved header
  return unsigned(op - out);
}

}  // namespace

unsigned lzf_compress(const void* in, unsigned in_len, void* out, unsigned out_len) {
  return compress<false>(static_cast<const uint8_t*>(in), in_len, static_cast<uint8_t*>(out), out_len);
}

unsigned lzf_compress_very(const void* in, unsigned in_len, void* out, unsigned out_len) {
  return compress<true>(static_cast<const uint8_t*>(in), in_len, static_cast<uint8_t*>(out), out_len);
}
