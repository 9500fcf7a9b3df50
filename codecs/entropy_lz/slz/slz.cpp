// slz encoder: bit output, stored blocks, the match search with literal runs
// coded as fixed-Huffman or stored blocks, the three wrappers and their check
// values, and the tables.
#include "slz.h"

#include <cstring>

#include "common/mem.h"

namespace {

// ---------------------------------------------------------------------------
// Tables.

constexpr uint32_t reverse_bits(uint32_t v, unsigned n) {
  uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return r;
}

// The fixed literal/length code of RFC 1951 section 3.2.6 for symbol s, as
// (bit-reversed code << 4) | code length.
constexpr uint16_t fixed_code(unsigned s) {
  if (s < 144) return uint16_t(reverse_bits(0x30 + s, 8) << 4 | 8);
  if (s < 256) return uint16_t(reverse_bits(0x190 + s - 144, 9) << 4 | 9);
  if (s < 280) return uint16_t(reverse_bits(s - 256, 7) << 4 | 7);
  return uint16_t(reverse_bits(0xC0 + s - 280, 8) << 4 | 8);
}

struct fixed_huff_table {
  uint16_t v[288];
  constexpr fixed_huff_table() : v() {
    for (unsigned s = 0; s < 288; ++s) v[s] = fixed_code(s);
  }
};
constexpr fixed_huff_table fixed_huff_t;
constexpr const uint16_t* fixed_huff = fixed_huff_t.v;

// Length symbols 257 to 285: first length and extra-bit count.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// len_fh[m]: the length symbol's code followed by its extra bits, in the low
// 16 bits; the total bit count in the high 16 bits. Lengths 3 to 258 only.
struct len_fh_table {
  uint32_t v[264];
  constexpr len_fh_table() : v() {
    for (unsigned m = 3; m <= 258; ++m) {
      unsigned sym = 28;
      while (kLenBase[sym] > m) --sym;
      const uint16_t code = fixed_code(257 + sym);
      const unsigned clen = code & 15;
      const uint32_t bits = uint32_t(code >> 4) | uint32_t(m - kLenBase[sym]) << clen;
      v[m] = bits | uint32_t(clen + kLenExtra[sym]) << 16;
    }
  }
};
constexpr len_fh_table len_fh_t;
constexpr const uint32_t* len_fh = len_fh_t.v;

constexpr unsigned char zlib_hdr[2] = {0x78, 0x01};
constexpr unsigned char gzip_hdr[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03};

// Filled at start-up by __slz_compute_tables.
uint32_t fh_dist_table[32768];
uint32_t crc32_fast[4][256];

}  // namespace

// fh_dist_table[d - 1] for distance d: (extra bits << 10) | (bit-reversed
// 5-bit distance code << 5) | total bit count, so that entry >> 5 is the bit
// string and entry & 31 its length.
void slz_prepare_dist_table(void) {
  for (uint32_t d = 1; d <= 32768; ++d) {
    const uint32_t o = d - 1;
    uint32_t code, extra;
    if (o < 4) {
      code = o;
      extra = 0;
    } else {
      extra = mem::bsr32(o) - 1;  // codes 2e+2 and 2e+3 carry e extra bits
      code = 2 * extra + 2 + ((o >> extra) & 1);
    }
    fh_dist_table[o] = (o & ((1u << extra) - 1)) << 10 | reverse_bits(code, 5) << 5 | (5 + extra);
  }
}

void slz_make_crc_table(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i ^ 0xFF;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
    crc32_fast[0][i] = c ^ 0xFF000000u;
  }
  for (int t = 1; t < 4; ++t)
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t a = crc32_fast[t - 1][i];
      crc32_fast[t][i] = ((a >> 8) ^ crc32_fast[0][(a & 0xFF) ^ 0xFF]) ^ 0xFF000000u;
    }
}

// Runs before the program's entry: the encoders read both tables. It sits in
// the encoders' own unit so that linking any encoder also links it.
__attribute__((constructor)) static void __slz_compute_tables(void) {
  slz_make_crc_table();
  slz_prepare_dist_table();
}

// ---------------------------------------------------------------------------
// Check values.

namespace {

inline uint32_t crc_byte(uint32_t c, unsigned char x) { return (c >> 8) ^ crc32_fast[0][(c ^ x) & 0xFF]; }

inline uint32_t crc_word(uint32_t c, uint32_t w) {
  c ^= w;
  return crc32_fast[3][c & 0xFF] ^ crc32_fast[2][(c >> 8) & 0xFF] ^ crc32_fast[1][(c >> 16) & 0xFF] ^
         crc32_fast[0][c >> 24];
}

// Four words per step while 16 bytes remain, then words, then bytes.
inline uint32_t crc_update(uint32_t c, const unsigned char* p, long n) {
  while (n >= 16) {
    c = crc_word(c, mem::load_le32(p));
    c = crc_word(c, mem::load_le32(p + 4));
    c = crc_word(c, mem::load_le32(p + 8));
    c = crc_word(c, mem::load_le32(p + 12));
    p += 16;
    n -= 16;
  }
  while (n >= 4) {
    c = crc_word(c, mem::load_le32(p));
    p += 4;
    n -= 4;
  }
  while (n-- > 0) c = crc_byte(c, *p++);
  return c;
}

constexpr uint32_t kAdlerMod = 65521;

// Sums run unreduced over at most 4,096 bytes (the second stays below 2^32),
// then fold: 65,536 = 15 modulo 65,521.
inline uint32_t adler_update(uint32_t adler, const unsigned char* p, long n) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (n > 0) {
    long run = n < 4096 ? n : 4096;
    n -= run;
    while (run >= 4) {
      s1 += p[0];
      s2 += s1;
      s1 += p[1];
      s2 += s1;
      s1 += p[2];
      s2 += s1;
      s1 += p[3];
      s2 += s1;
      p += 4;
      run -= 4;
    }
    while (run-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    s1 = (s1 >> 16) * 15 + (s1 & 0xFFFF);
    if (s1 >= kAdlerMod) s1 -= kAdlerMod;
    s2 = (s2 >> 16) * 15 + (s2 & 0xFFFF);
    s2 = (s2 >> 16) * 15 + (s2 & 0xFFFF);
    if (s2 >= kAdlerMod) s2 -= kAdlerMod;
  }
  return s2 << 16 | s1;
}

}  // namespace

uint32_t slz_crc32_by1(uint32_t crc, const unsigned char* buf, int len) {
  for (int i = 0; i < len; ++i) crc = crc_byte(crc, buf[i]);
  return crc;
}

uint32_t slz_crc32_by4(uint32_t crc, const unsigned char* buf, int len) { return crc_update(crc, buf, len); }

uint32_t slz_adler32_by1(uint32_t crc, const unsigned char* buf, int len) {
  uint32_t s1 = crc & 0xFFFF, s2 = crc >> 16;
  for (int i = 0; i < len; ++i) {
    s1 = (s1 + buf[i]) % kAdlerMod;
    s2 = (s2 + s1) % kAdlerMod;
  }
  return s2 << 16 | s1;
}

uint32_t slz_adler32_block(uint32_t crc, const unsigned char* buf, long len) { return adler_update(crc, buf, len); }

// ---------------------------------------------------------------------------
// Bit output and blocks.

namespace {

// The stream's output state in registers for the length of one call (stores
// through unsigned char pointers would otherwise force reloads).
struct writer {
  uint32_t queue, qbits;
  unsigned char* out;
  uint16_t state;

  explicit writer(const slz_stream* s) : queue(s->queue), qbits(s->qbits), out(s->outbuf), state(s->state) {}
  void save(slz_stream* s) const {
    s->queue = queue;
    s->qbits = qbits;
    s->outbuf = out;
    s->state = state;
  }

  // Adds a code of n bits above the queued ones, then writes 2 bytes when 16
  // bits are queued, else 1 byte when 8 are. At most 15 bits stay queued, and
  // a distance code (18 bits at most) always follows a length code, which
  // leaves at most 12, so the queue never holds more than 30 bits.
  void send(uint32_t x, uint32_t n) {
    queue += x << qbits;
    qbits += n;
    if (qbits >= 16) {
      mem::store_le16(out, uint16_t(queue));
      out += 2;
      queue >>= 16;
      qbits -= 16;
    } else if (qbits >= 8) {
      *out++ = uint8_t(queue);
      queue >>= 8;
      qbits -= 8;
    }
  }

  void send_eob() { send(0, 7); }

  // Writes every queued bit, zero-padded to a byte boundary.
  void flush_bits() {
    while (qbits > 0) {
      *out++ = uint8_t(queue);
      queue >>= 8;
      qbits = qbits > 8 ? qbits - 8 : 0;
    }
    queue = 0;
  }

  void send_literal(unsigned char c) {
    const uint32_t code = fixed_huff[c];
    send(code >> 4, code & 15);
  }
};

// One stored block (see slz::copy_lit).
uint32_t store_block(writer& w, const unsigned char* buf, uint32_t len, int more) {
  if (len > 65535) {
    len = 65535;
    more = 1;
  }
  if (w.state != SLZ_ST_EOB) w.send_eob();
  w.send(more ? 0 : 1, 3);
  w.state = more ? SLZ_ST_EOB : SLZ_ST_DONE;
  w.flush_bits();
  mem::store_le16(w.out, uint16_t(len));
  mem::store_le16(w.out + 2, uint16_t(~len));
  std::memcpy(w.out + 4, buf, len);
  w.out += 4 + len;
  return len;
}

// Stored blocks for all len bytes. The writer goes in and out by value so
// that the caller's copy never has its address taken and stays in registers.
writer copy_lits(writer w, const unsigned char* buf, uint32_t len, int more) {
  while (len > 0) {
    const uint32_t done = store_block(w, buf, len, more);
    buf += done;
    len -= done;
  }
  return w;
}

// Sends a pending literal run: stored when more than 51 of its bytes take 9
// bits, else as fixed-Huffman literals. `before_match` flushes as if more
// input followed; otherwise `more` is the caller's flag, and without it the
// literals go into the final fixed block.
inline __attribute__((always_inline)) void flush_run(writer& w, const unsigned char* run, uint32_t len, uint32_t b9,
                                                     bool before_match, int more) {
  if (len == 0) return;
  if (b9 > 51) {
    w = copy_lits(w, run, len, before_match ? 1 : more);
    return;
  }
  const bool last = !before_match && !more;
  if (w.state == SLZ_ST_EOB) {
    w.send(last ? 3 : 2, 3);
    w.state = last ? SLZ_ST_LAST : SLZ_ST_FIXED;
  } else if (last && w.state == SLZ_ST_FIXED) {
    w.send_eob();
    w.send(3, 3);
    w.state = SLZ_ST_LAST;
  }
  for (uint32_t i = 0; i < len; ++i) w.send_literal(run[i]);
}

constexpr unsigned kHashBits = 13;
constexpr uint32_t kRefCount = 1u << kHashBits;
constexpr uint32_t kMaxDist = 32768;
constexpr uint32_t kMaxLen = 258;

// The search: one probe of a 13-bit hash of the next 4 bytes per position,
// none inside matches.
writer encode_matches(writer w, const unsigned char* in, uint32_t n, int more) {
  slz::ref refs[kRefCount];
  for (slz::ref& r : refs) r = {0xFFFF7FFFu, 0xFFFFFFFFu};  // as reset_refs, kept local
  uint32_t pos = 0, run_start = 0, b9 = 0;

  while (n - pos >= 4) {
    const uint32_t word = mem::load_le32(in + pos);
    const uint32_t h = (word * 0x8003Fu) >> (32 - kHashBits);
    const slz::ref r = refs[h];
    refs[h] = {pos, word};
    // Distances 1 to 32,768 only; the initial entries are always too far.
    if (r.word != word || pos - r.pos - 1 > kMaxDist - 1) {
      b9 += in[pos] > 143;
      ++pos;
      continue;
    }
    const uint32_t dist = pos - r.pos;
    const uint32_t limit = n - pos < kMaxLen ? n - pos : kMaxLen;
    const uint32_t m = 4 + uint32_t(mem::common_prefix(in + pos + 4, in + r.pos + 4, in + pos + limit));
    const uint32_t dcode = fh_dist_table[dist - 1];
    const uint32_t lcode = len_fh[m];
    // With a run pending that will go stored, a match of 4 or 5 bytes does
    // not pay for splitting it; and a match must cost less than its bytes as
    // literals (8 bits each plus the run's 9-bit surplus).
    if ((b9 > 51 && m <= 5) || (dcode & 31) + (lcode >> 16) + 8 >= 8 * m + b9) {
      b9 += in[pos] > 143;
      ++pos;
      continue;
    }
    flush_run(w, in + run_start, pos - run_start, b9, true, more);
    if (w.state == SLZ_ST_EOB) {
      w.send(2, 3);
      w.state = SLZ_ST_FIXED;
    }
    w.send(lcode & 0xFFFF, lcode >> 16);
    w.send(dcode >> 5, dcode & 31);
    pos += m;
    run_start = pos;
    b9 = 0;
  }
  for (; pos < n; ++pos) b9 += in[pos] > 143;
  flush_run(w, in + run_start, n - run_start, b9, false, more);
  return w;
}

}  // namespace

void slz::reset_refs(ref* refs, long count) {
  for (long i = 0; i < count; ++i) refs[i] = {0xFFFF7FFFu, 0xFFFFFFFFu};
}

unsigned slz::copy_lit(slz_stream* strm, const void* buf, uint32_t len, int more) {
  writer w(strm);
  const uint32_t done = store_block(w, static_cast<const unsigned char*>(buf), len, more);
  w.save(strm);
  return done;
}

// ---------------------------------------------------------------------------
// Raw DEFLATE.

int slz_rfc1951_init(slz_stream* strm, int level) {
  strm->state = SLZ_ST_EOB;
  strm->level = level & 1;
  strm->format = SLZ_FMT_DEFLATE;
  strm->crc32 = 0;
  strm->ilen = 0;
  strm->qbits = 0;
  strm->queue = 0;
  return 0;
}

int slz_rfc1951_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more) {
  strm->outbuf = out;
  if (strm->level) {
    if (ilen <= 0) return 0;
    encode_matches(writer(strm), in, uint32_t(ilen), more).save(strm);
  } else if (ilen > 0) {
    copy_lits(writer(strm), in, uint32_t(ilen), more).save(strm);
  }
  strm->ilen += uint32_t(ilen);
  return int(strm->outbuf - out);
}

int slz_rfc1951_finish(slz_stream* strm, unsigned char* buf) {
  strm->outbuf = buf;
  writer w(strm);
  if (w.state == SLZ_ST_FIXED || w.state == SLZ_ST_LAST) {
    w.send_eob();
    w.state = w.state == SLZ_ST_LAST ? SLZ_ST_DONE : SLZ_ST_EOB;
  }
  if (w.state != SLZ_ST_DONE) {
    // An empty final fixed block: header 3, then the end-of-block code.
    w.send(3, 10);
    w.state = SLZ_ST_DONE;
  }
  w.flush_bits();
  w.save(strm);
  return int(strm->outbuf - buf);
}

// ---------------------------------------------------------------------------
// zlib wrapper: 2-byte header, Adler-32 trailer (big-endian).

int slz_rfc1950_init(slz_stream* strm, int level) {
  slz_rfc1951_init(strm, level);
  strm->state = SLZ_ST_INIT;
  strm->format = SLZ_FMT_ZLIB;
  strm->crc32 = 1;
  return 0;
}

int slz_rfc1950_send_header(slz_stream* strm, unsigned char* buf) {
  std::memcpy(buf, zlib_hdr, sizeof zlib_hdr);
  strm->state = SLZ_ST_EOB;
  return int(sizeof zlib_hdr);
}

int slz_rfc1950_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more) {
  int ret = 0;
  if (strm->state == SLZ_ST_INIT) {
    std::memcpy(out, zlib_hdr, sizeof zlib_hdr);
    strm->state = SLZ_ST_EOB;
    ret = int(sizeof zlib_hdr);
  }
  if (ilen > 0) strm->crc32 = adler_update(strm->crc32, in, ilen);
  return ret + slz_rfc1951_encode(strm, out + ret, in, ilen, more);
}

int slz_rfc1950_finish(slz_stream* strm, unsigned char* buf) {
  int ret = 0;
  if (strm->state == SLZ_ST_INIT) {
    std::memcpy(buf, zlib_hdr, sizeof zlib_hdr);
    strm->state = SLZ_ST_EOB;
    ret = int(sizeof zlib_hdr);
  }
  ret += slz_rfc1951_finish(strm, buf + ret);
  mem::store_be32(buf + ret, strm->crc32);
  strm->state = SLZ_ST_END;
  return ret + 4;
}

// ---------------------------------------------------------------------------
// gzip wrapper: 10-byte header, CRC-32 and input length (little-endian).

int slz_rfc1952_init(slz_stream* strm, int level) {
  slz_rfc1951_init(strm, level);
  strm->state = SLZ_ST_INIT;
  strm->format = SLZ_FMT_GZIP;
  return 0;
}

int slz_rfc1952_send_header(slz_stream* strm, unsigned char* buf) {
  std::memcpy(buf, gzip_hdr, sizeof gzip_hdr);
  strm->state = SLZ_ST_EOB;
  return int(sizeof gzip_hdr);
}

int slz_rfc1952_encode(slz_stream* strm, unsigned char* out, const unsigned char* in, int ilen, int more) {
  int ret = 0;
  if (strm->state == SLZ_ST_INIT) {
    std::memcpy(out, gzip_hdr, sizeof gzip_hdr);
    strm->state = SLZ_ST_EOB;
    ret = int(sizeof gzip_hdr);
  }
  if (ilen > 0) strm->crc32 = crc_update(strm->crc32, in, ilen);
  return ret + slz_rfc1951_encode(strm, out + ret, in, ilen, more);
}

int slz_rfc1952_finish(slz_stream* strm, unsigned char* buf) {
  int ret = 0;
  if (strm->state == SLZ_ST_INIT) {
    std::memcpy(buf, gzip_hdr, sizeof gzip_hdr);
    strm->state = SLZ_ST_EOB;
    ret = int(sizeof gzip_hdr);
  }
  ret += slz_rfc1951_finish(strm, buf + ret);
  mem::store_le32(buf + ret, strm->crc32);
  mem::store_le32(buf + ret + 4, strm->ilen);
  strm->state = SLZ_ST_END;
  return ret + 8;
}
