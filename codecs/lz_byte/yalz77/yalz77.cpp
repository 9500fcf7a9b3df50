// yalz77 compressor and resumable decoder.
#include "yalz77.h"

#include <cstring>
#include <stdexcept>

#include "common/mem.h"

namespace lz77 {

namespace {

// Writes a buffer as varint tokens and literals, and decodes such a stream from pieces of any
// size. The compressor looks up earlier positions by a 5-byte hash, weighs each match's length
// against its encoded size, and flushes the pending literals before each match. The decoder is a
// state machine whose partial varint, owed literals and match distance live in members, so it can
// stop at any byte and resume on the next feed.
void put_varint(std::string& out, uint64_t v) {
  while (v > 0x7F) {
    out.push_back(char(uint8_t(v) | 0x80));
    v >>= 7;
  }
  out.push_back(char(v));
}

unsigned varint_size(uint64_t v) { return v <= 127 ? 1 : v <= 16383 ? 2 : v < (1u << 21) ? 3 : 4; }

uint32_t fnv1a5(const unsigned char* p) {
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 5; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

[[noreturn]] void malformed() { throw std::runtime_error("Malformed data while uncompressing"); }

void flush_literals(std::string& out, const unsigned char* from, size_t count) {
  if (!count) return;
  // A run of 3 bytes gets the varint 7, (3 << 1) | 1.
  put_varint(out, (uint64_t(count) << 1) | 1);
  out.append(reinterpret_cast<const char*>(from), count);
}

}  // namespace

// Zero becomes 1 because both values are used as divisors in feed.
compress_t::compress_t(size_t s, size_t b) : searchlen(s ? s : 1), blocksize(b ? b : 1) {}

std::string compress_t::feed(const unsigned char* begin, const unsigned char* end) {
  const size_t n = size_t(end - begin);
  std::string out;
  out.reserve(n + n / 64 + 16);
  put_varint(out, n);
  const size_t row = searchlen + 1;
  // Each row holds the next slot to overwrite, then searchlen positions stored plus 1, so 0 means
  // empty. Refilling it makes every call independent of the last.
  table.assign(blocksize * row, 0);

  const unsigned char* lit = begin;  // start of the pending literals
  const unsigned char* p = begin;
  while (p < end) {
    if (end - p < 5) {
      ++p;
      continue;
    }
    uint64_t* bucket = table.data() + ((fnv1a5(p) % blocksize) & 0xFFFF) * row;
    uint64_t& next = bucket[0];
    size_t best_len = 0, best_d = 0;
    int64_t best_gain = 0;
    for (size_t k = 1; k <= searchlen; ++k) {
      // Walks the ring from newest to oldest: with searchlen 4 and next 1, the slots are 0, 3, 2,
      // 1. Slots fill in order, so the first empty one ends the search.
      size_t slot = (next + searchlen - k) % searchlen;
      uint64_t stored = bucket[1 + slot];
      if (!stored) break;
      const unsigned char* s = begin + (stored - 1);
      size_t d = size_t(p - s);
      size_t len = mem::common_prefix(p, s, end);
      uint64_t t = uint64_t(d) * 16;
      unsigned c = t <= 127 ? 1 : t <= 16383 ? 2 : t < (1u << 21) ? 3 : 4;
      int64_t cost;
      if (len <= 7) {
        if (len < c) continue;
        cost = c;
      } else {
        cost = c + varint_size(len - 4);
      }
      int64_t gain = int64_t(len) - cost;
      if (gain > best_gain) {
        best_gain = gain;
        best_len = len;
        best_d = d;
      }
    }
    // Stored only after the search, so a position cannot match itself.
    bucket[1 + next] = uint64_t(p - begin) + 1;
    next = (next + 1) % searchlen;
    // From length 5 the code is at least 1; an inline code of 0 announces a separate length
    // varint. Distance 10 and length 6 give ((10 << 3) | 2) << 1 = 164.
    if (best_len >= 5) {
      flush_literals(out, lit, size_t(p - lit));
      if (best_len - 4 <= 7) {
        put_varint(out, ((uint64_t(best_d) << 3) | (best_len - 4)) << 1);
      } else {
        put_varint(out, uint64_t(best_d) << 4);
        put_varint(out, best_len - 4);
      }
      p += best_len;
      lit = p;
    } else {
      ++p;
    }
  }
  flush_literals(out, lit, size_t(end - lit));
  return out;
}

// On false, value and shift keep the partial number for the next piece. After true, the caller
// must clear both before the next varint.
bool decompress_t::read_varint(const unsigned char*& p, const unsigned char* end) {
  while (p < end) {
    const uint8_t b = *p++;
    // Ten 7-bit groups hold 64 bits; the tenth may carry only the top bit.
    if (shift > 63 || (shift == 63 && (b & 0x7E))) malformed();
    value |= uint64_t(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool decompress_t::complete(const unsigned char* p, const unsigned char* end) {
  remaining.assign(reinterpret_cast<const char*>(p), size_t(end - p));
  // The next feed starts a new stream, and its header replaces result. Input left in remaining is
  // not decoded unless the caller feeds it again.
  st = state::header;
  value = 0;
  shift = 0;
  return true;
}

bool decompress_t::feed(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    switch (st) {
      case state::header:
        if (!read_varint(p, end)) return false;
        result.assign(size_t(value), '\0');
        pos = 0;
        value = 0;
        shift = 0;
        st = state::token;
        break;
      case state::token: {
        // Checked before reading a token, so a stream of size 0 ends right after its header and
        // later bytes stay unread.
        if (pos == result.size()) return complete(p, end);
        if (!read_varint(p, end)) return false;
        const uint64_t v = value;
        value = 0;
        shift = 0;
        if (v & 1) {
          owed = size_t(v >> 1);
          if (v >> 1 > result.size() - pos) malformed();
          st = state::literals;
          break;
        }
        const uint64_t w = v >> 1;
        distance = w >> 3;
        if (w & 7) {
          copy_match(w & 7);
        } else {
          st = state::match_length;
        }
        break;
      }
      case state::literals: {
        // A run may span pieces: owed keeps the rest, and the state stays at literals until it
        // reaches 0.
        size_t take = owed < size_t(end - p) ? owed : size_t(end - p);
        std::memcpy(result.data() + pos, p, take);
        pos += take;
        p += take;
        owed -= take;
        if (owed) return false;
        st = state::token;
        break;
      }
      case state::match_length: {
        if (!read_varint(p, end)) return false;
        const uint64_t code = value;
        value = 0;
        shift = 0;
        copy_match(code);
        st = state::token;
        break;
      }
    }
  }
}

void decompress_t::copy_match(uint64_t length_code) {
  // Keeps the + 4 below from wrapping around.
  if (length_code > uint64_t(INT64_MAX) - 4) malformed();
  const uint64_t len = length_code + 4;
  if (distance > pos || len > result.size() - pos) malformed();
  char* op = result.data() + pos;
  const char* from = op - distance;
  if (distance > len) {
    std::memcpy(op, from, size_t(len));
  } else {
    // A match may overlap its own output, so each byte must be written before a later step reads
    // it.
    for (uint64_t i = 0; i < len; ++i) op[i] = from[i];
  }
  pos += size_t(len);
}

// Unlike the decoder, this keeps no state and never throws; size is set only on success.
bool read_header(const unsigned char* p, const unsigned char* end, uint64_t& size) {
  uint64_t v = 0;
  for (unsigned shift = 0; p < end; shift += 7) {
    const uint8_t b = *p++;
    if (shift > 63 || (shift == 63 && (b & 0x7E))) return false;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      size = v;
      return true;
    }
  }
  return false;
}

}  // namespace lz77
