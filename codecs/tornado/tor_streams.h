// Tornado's buffered output and input streams and the slot tables of lengths
// and distances shared by the bit, Huffman and arithmetic coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/mem.h"
#include "tor_fatal.h"
#include "tor_memory.h"
#include "tornado.h"

// ---------------------------------------------------------------------------
// Output: one buffer of chunk + reserve + 4,608 bytes that the coder fills and
// `flush` empties through "write" in multiples of 4,096 bytes, keeping at
// least the last 512 bytes (where the byte coder's pending flag word lives).
struct OutputByteStream {
  tor_callback callback;
  void* auxdata;
  uint8_t* buf;          // buffer start
  uint8_t* output;       // write position
  uint8_t* last_qwrite;  // write position at the end of the previous flush
  uint8_t* anchor;       // pending-word pointer, moved with the data by flush
  uint32_t chunk;        // flush writes nothing out below this many bytes
  uint64_t shifted;      // bytes written out and removed from the buffer
  int error_;            // 0, -5 (no buffer) or the first negative "write"

  OutputByteStream(tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : callback(cb), auxdata(aux), chunk(chunk_), shifted(0) {
    buf = static_cast<uint8_t*>(BigAlloc(int64_t(chunk_) + reserve + 4608));
    output = last_qwrite = anchor = buf;
    error_ = buf ? 0 : TOR_ERROR_MEMORY;
  }
  ~OutputByteStream() { BigFree(buf); }
  OutputByteStream(const OutputByteStream&) = delete;
  OutputByteStream& operator=(const OutputByteStream&) = delete;

  void put8(unsigned c) { *output++ = uint8_t(c); }
  void put16(unsigned v) { mem::store_le16(output, uint16_t(v)); output += 2; }
  // A 3-byte field written as one 4-byte store; the next field overwrites
  // its top byte.
  void put24(uint32_t v) { mem::store_le32(output, v); output += 3; }
  void put32(uint32_t v) { mem::store_le32(output, v); output += 4; }
  void put64(uint64_t v) { mem::store_le64(output, v); output += 8; }

  int error() const { return error_; }
  // Bytes produced so far.
  uint64_t outsize() const { return uint64_t(output - buf) + shifted; }

  // Announces the bytes produced since the previous flush ("quasiwrite"),
  // then writes out (buffered - 512) rounded down to 4,096 when that is at
  // least chunk.
  void flush() {
    int64_t produced = output - last_qwrite;
    callback("quasiwrite", &produced, int(produced), auxdata);
    const size_t buffered = size_t(output - buf);
    if (buffered > 512) {
      const size_t n = (buffered - 512) / 4096 * 4096;
      if (n > 0 && n >= chunk) {
        if (error_ == 0) {
          const int r = callback("write", buf, int(n), auxdata);
          if (r < 0) error_ = r;
        }
        std::memmove(buf, buf + n, buffered - n);
        shifted += n;
        output -= n;
        if (anchor >= buf + n && anchor <= buf + buffered) anchor -= n;
      }
    }
    last_qwrite = output;
  }

  // Writes len bytes from the buffer start (-1: everything) unless an error
  // is held; returns 0 or the error.
  int finish(int len = -1) {
    if (error_ == 0) {
      const int n = len == -1 ? int(output - buf) : len;
      const int r = callback("write", buf, n, auxdata);
      error_ = r < 0 ? r : 0;
    }
    return error_;
  }

  void putbuf(const void* data, unsigned len) {
    if (output + len > buf + chunk) flush();
    if (output + len > buf + chunk)
      tor_fatal(TOR_ERROR_MEMORY, "Fatal error: putbuf %d in buffer of size %d", int(len), int(chunk));
    std::memcpy(output, data, len);
    output += len;
  }
};

// A little-endian bit string, least significant bit first, stored in 64-bit
// words from a 64-bit accumulator.
struct OutputBitStream : OutputByteStream {
  uint64_t bitbuf = 0;
  int bitcount = 0;  // 0 to 63

  OutputBitStream(tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : OutputByteStream(cb, aux, chunk_, reserve) {}

  // Puts the n low bits of v (n <= 32, v < 2^n).
  void putbits(int n, uint32_t v) {
    bitbuf |= uint64_t(v) << bitcount;
    bitcount += n;
    if (bitcount > 63) {
      put64(bitbuf);
      bitcount -= 64;
      bitbuf = uint64_t(v) >> (n - bitcount);
    }
  }

  // Stores the accumulator's remaining bits in whole bytes, then writes
  // everything.
  int finish() {
    while (bitcount > 0) {
      put8(unsigned(bitbuf));
      bitbuf >>= 8;
      bitcount -= 8;
    }
    bitcount = 0;
    bitbuf = 0;
    return OutputByteStream::finish(-1);
  }
};

// ---------------------------------------------------------------------------
// Input: 256 KiB per refill into a buffer of 8 carry bytes and the data area.
// A reader may look up to 8 bytes past its read position without a check; it
// calls fill() once the position reaches the refill point (8 bytes before the
// end of the data area), which moves the last 8 bytes into the carry area so
// that a field straddling two portions stays contiguous.
//
// Once "read" has delivered everything (0) or failed (negative), the refill
// point moves to 8 bytes past the end of the data, and a reader that reaches
// it (a cut stream) ends the call: fill() throws tor_fatal_error with -7 or
// the failed "read" result.
struct InputByteStream {
  static constexpr uint32_t kChunk = 262144;
  static constexpr uint32_t kSlack = 32;  // zero bytes the look-ahead may reach past the data

  tor_callback callback;
  void* auxdata;
  uint32_t chunk;
  uint8_t* buf;       // 8 carry bytes, chunk data bytes, slack
  uint8_t* ptr;       // read position
  uint8_t* refill;    // refill point
  uint8_t* data_end;  // one past the last byte delivered
  uint64_t consumed;  // bytes refills have moved past
  int status;         // last "read" result, or -5
  bool at_end;        // "read" delivered its last byte or failed

  InputByteStream(tor_callback cb, void* aux, uint32_t /*buffer size*/, uint32_t chunk_ = kChunk)
      : callback(cb), auxdata(aux), chunk(chunk_), consumed(0), status(0), at_end(false) {
    buf = static_cast<uint8_t*>(BigAlloc(int64_t(chunk) + 8 + kSlack));
    if (!buf) {
      status = TOR_ERROR_MEMORY;
      ptr = refill = data_end = nullptr;
      return;
    }
    ptr = buf + 8;
    read_portion();
  }
  ~InputByteStream() { BigFree(buf); }
  InputByteStream(const InputByteStream&) = delete;
  InputByteStream& operator=(const InputByteStream&) = delete;

  // Input bytes consumed so far.
  uint64_t inpos() const { return uint64_t(ptr - buf - 8) + consumed; }

  void fill() {
    if (at_end) throw tor_fatal_error{status < 0 ? status : TOR_ERROR_DATA};
    std::memcpy(buf, buf + chunk, 8);
    ptr -= chunk;
    consumed += chunk;
    read_portion();
  }
  void need() {
    if (ptr >= refill) fill();
  }

  unsigned get8() {
    need();
    return *ptr++;
  }
  uint32_t get32() {
    need();
    const uint32_t v = mem::load_le32(ptr);
    ptr += 4;
    return v;
  }

 private:
  // Repeats "read" until the data area is full, the input ends or fails.
  void read_portion() {
    uint32_t got = 0;
    while (got < chunk) {
      const int r = callback("read", buf + 8 + got, int(chunk - got), auxdata);
      if (r <= 0) {
        status = r;
        break;
      }
      got += uint32_t(r) < chunk - got ? uint32_t(r) : chunk - got;
      status = int(got);
    }
    data_end = buf + 8 + got;
    if (got < chunk) {
      at_end = true;
      refill = data_end + 8;  // the look-ahead past the data reads old or zero bytes of the buffer
    } else {
      refill = buf + chunk;
    }
  }
};

// Bit reading: a 64-bit buffer that holds at least 33 bits before a field is
// taken.
struct InputBitStream : InputByteStream {
  uint64_t bitbuf = 0;
  int bitcount = 0;

  InputBitStream(tor_callback cb, void* aux, uint32_t bufsize, uint32_t chunk_ = kChunk)
      : InputByteStream(cb, aux, bufsize, chunk_) {}

  void needbits() {
    if (bitcount <= 32) {
      need();
      bitbuf |= uint64_t(mem::load_le32(ptr)) << bitcount;
      ptr += 4;
      bitcount += 32;
    }
  }
  // The next n bits (n <= 32).
  uint32_t getbits(int n) {
    needbits();
    const uint32_t v = uint32_t(bitbuf & ((uint64_t(1) << n) - 1));
    bitbuf >>= n;
    bitcount -= n;
    return v;
  }
};

// ---------------------------------------------------------------------------
// Slot tables. A value v in slot s is coded as s, then bits[s] extra bits
// holding v - base[s]; a slot's base is the sum of 2^bits of the lower slots.
struct VLE {
  static constexpr int kTableSize = 17409;  // values 0 to 17,408
  uint8_t table[kTableSize] = {};
  uint32_t bits[256] = {};
  uint32_t base[256] = {};
  int n = 0;

  constexpr VLE(const int* extra, int count) : n(count) {
    uint32_t b = 0;
    for (int i = 0; i < count; ++i) {
      bits[i] = uint32_t(extra[i]);
      base[i] = b;
      for (uint64_t v = b; v < uint64_t(b) + (uint64_t(1) << extra[i]) && v < kTableSize; ++v) table[v] = uint8_t(i);
      b += uint32_t(1) << extra[i];
    }
  }
  // Callers look up values up to 600 and take the last slot above that.
  unsigned slot(uint32_t v) const { return table[v]; }
};

// Distances: entries 0-511 map a distance directly, 512-1,023 map
// distance >> 8, 1,024-17,408 map distance >> 16 (up to 1,073,807,359).
struct DistanceCoder {
  uint8_t table[VLE::kTableSize] = {};
  uint32_t bits[256] = {};
  uint32_t base[256] = {};
  int n = 0;

  constexpr DistanceCoder(const int* extra, int count) : n(count) {
    uint64_t b = 0;
    int i = 0;
    for (; i < count && b <= 511; ++i) {
      bits[i] = uint32_t(extra[i]);
      base[i] = uint32_t(b);
      for (uint64_t v = b; v < b + (uint64_t(1) << extra[i]) && v < 512; ++v) table[v] = uint8_t(i);
      b += uint64_t(1) << extra[i];
    }
    for (; i < count && (b >> 8) <= 511; ++i) {
      if (extra[i] < 8) throw "a distance slot above 511 needs at least 8 extra bits";
      bits[i] = uint32_t(extra[i]);
      base[i] = uint32_t(b);
      for (uint64_t k = 0; k < (uint64_t(1) << (extra[i] - 8)) && 512 + (b >> 8) + k < 1024; ++k)
        table[512 + (b >> 8) + k] = uint8_t(i);
      b += uint64_t(1) << extra[i];
    }
    for (; i < count; ++i) {
      if (extra[i] < 16) throw "a distance slot above 131,071 needs at least 16 extra bits";
      bits[i] = uint32_t(extra[i]);
      base[i] = uint32_t(b);
      for (uint64_t k = 0; k < (uint64_t(1) << (extra[i] - 16)) && 1024 + (b >> 16) + k < VLE::kTableSize; ++k)
        table[1024 + (b >> 16) + k] = uint8_t(i);
      b += uint64_t(1) << extra[i];
    }
  }
  unsigned slot(uint32_t d) const {
    return d < 512 ? table[d] : d < 131072 ? table[512 + (d >> 8)] : table[1024 + (d < 1073741824u ? d >> 16 : 16383)];
  }
};

extern const VLE lc;             // 8 slots: lengths of the bit coder
extern const VLE lc2;            // 16 slots: lengths of the Huffman and arithmetic coders
extern const DistanceCoder dc;   // 32 slots: distances
