// Decoders: the memory decoder (a stream held in memory into a buffer of the
// decoded length) and the stream decoder (Source to Sink through 64 KiB
// output windows), sharing the command and literal decoding.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/mem.h"
#include "gipfeli_internal.h"

namespace util {
namespace compression {
namespace gipfeli {

namespace {

// Copy fields per command type: bits of the length field, the length's base
// and bits of the distance field (types 0 and 1 are literal runs).
constexpr uint16_t length_length[8] = {0, 0, 2, 2, 2, 3, 3, 6};
constexpr uint16_t length_change[8] = {0, 0, 4, 4, 4, 8, 8, 4};
constexpr uint16_t offset_length[8] = {0, 0, 10, 13, 16, 10, 16, 16};

// Bit streams are 64-bit little-endian words read from the most significant
// bit down. `cur` holds the unread bits of the current word left-aligned; a
// word is loaded only when a read needs more bits than `avail`.
struct Bits {
  uint64_t cur = 0;
  int avail = 0;
};

// Input from memory: a word beyond the end reads as zero bits and marks the
// input as overrun (the caller fails afterwards).
struct MemoryInput {
  const uint8_t* p;
  const uint8_t* end;
  bool overrun = false;

  bool Word(uint64_t* w) {
    if (end - p >= 8) {
      *w = mem::load_le64(p);
      p += 8;
    } else {
      *w = 0;
      overrun = true;
    }
    return true;
  }
  bool Raw(uint8_t* d, size_t n, size_t room) {
    const size_t left = size_t(end - p);
    if (n > left) return false;
    if (n <= 16 && left >= 16 && room >= 16)
      mem::copy16(d, p);
    else
      std::memcpy(d, p, n);
    p += n;
    return true;
  }
};

// Input through a Reader: running out of input fails at once.
struct StreamInput {
  Reader* reader;

  bool Word(uint64_t* w) {
    const uint8_t* q = reader->Read(8);
    if (!q) return false;
    *w = mem::load_le64(q);
    return true;
  }
  bool Raw(uint8_t* d, size_t n, size_t) { return reader->ReadInto(d, n); }
};

// Reads k (1 to 32) bits.
template <class In>
inline bool ReadBits(In& in, Bits& b, int k, uint32_t* v) {
  if (k <= b.avail) {
    *v = uint32_t(b.cur >> (64 - k));
    b.cur <<= k;
    b.avail -= k;
    return true;
  }
  const int need = k - b.avail;
  const uint64_t high = b.avail ? b.cur >> (64 - b.avail) : 0;
  uint64_t w;
  if (!in.Word(&w)) return false;
  *v = uint32_t(high << need | w >> (64 - need));
  b.cur = w << need;
  b.avail = 64 - need;
  return true;
}

template <class In>
bool DecodeCommands(In& in, uint32_t count, uint32_t* out) {
  Bits b;
  uint64_t first;
  if (!in.Word(&first)) return false;
  b.cur = first;
  b.avail = 64;
  for (uint32_t i = 0; i < count; ++i) {
    // Every command has at least 8 bits: the type and 5 bits after it.
    uint32_t head;
    if (!ReadBits(in, b, 8, &head)) return false;
    const uint32_t t = head >> 5;
    if (t < 2) {
      // Runs of 1 to 53 in the 8 bits; longer ones in v - 47 further bits.
      if (head <= 52) {
        out[i] = head + 1;
      } else {
        uint32_t x;
        if (!ReadBits(in, b, int(head) - 47, &x)) return false;
        out[i] = x + 1;
      }
    } else {
      const int dbits = offset_length[t];
      const int rest = length_length[t] + dbits - 5;
      uint32_t low;
      if (!ReadBits(in, b, rest, &low)) return false;
      const uint32_t field = (head & 31) << rest | low;
      const uint32_t d = field & ((1u << dbits) - 1);
      const uint32_t l = field >> dbits;
      out[i] = CopyCommand(d + 1, l + length_change[t]);
    }
  }
  return true;
}

// The literal code of one block: the two tables and, for the common case of
// 10 unread bits in the current word, every 10-bit prefix's literal (low
// byte) and code length (high byte).
struct LiteralCode {
  uint8_t short_table[32];
  uint8_t long_table[64];
  uint16_t fast[1024];

  void Build() {
    for (uint32_t i = 0; i < 1024; ++i) {
      const uint32_t m = i >> 4;
      if (m < 32)
        fast[i] = uint16_t(6 << 8 | short_table[m]);
      else if (m < 48)
        fast[i] = uint16_t(8 << 8 | long_table[(m - 32) * 4 + ((i >> 2) & 3)]);
      else
        fast[i] = uint16_t(10 << 8 | ((m - 48) * 16 + (i & 15)));
    }
  }

  // A literal read field by field: 6 bits, then 2 or 4 more.
  template <class In>
  bool DecodeSlow(In& in, Bits& b, uint8_t* out) const {
    uint32_t m, o;
    if (!ReadBits(in, b, 6, &m)) return false;
    if (m < 32) {
      *out = short_table[m];
    } else if (m < 48) {
      if (!ReadBits(in, b, 2, &o)) return false;
      *out = long_table[(m - 32) * 4 + o];
    } else {
      if (!ReadBits(in, b, 4, &o)) return false;
      *out = uint8_t((m - 48) * 16 + o);
    }
    return true;
  }

  template <class In>
  bool Decode(In& in, Bits& bits, uint8_t* out, size_t n) const {
    Bits b = bits;
    for (size_t i = 0; i < n; ++i) {
      if (b.avail >= 10) {
        const uint32_t e = fast[b.cur >> 54];
        out[i] = uint8_t(e);
        const int len = int(e >> 8);
        b.cur <<= len;
        b.avail -= len;
      } else if (!DecodeSlow(in, b, out + i)) {
        return false;
      }
    }
    bits = b;
    return true;
  }
};

// Where a block's output goes: [start, end) is the current window (or the
// whole output), pos the write position; prev_end, when present, is the end
// of the full 65,536-byte window before it.
struct Output {
  uint8_t* start;
  uint8_t* pos;
  uint8_t* end;
  const uint8_t* prev_end;
};

// Runs one block's commands. `code` is none for raw literals.
template <class In>
bool Execute(In& in, const uint32_t* commands, uint32_t count, const LiteralCode* code, Bits& bits, Output& o) {
  uint8_t* w = o.pos;
  uint8_t* const start = o.start;
  uint8_t* const end = o.end;
  bool ok = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = commands[i];
    size_t room = size_t(end - w);
    if (c & kCopyFlag) {
      size_t len = c >> 24;
      const size_t dist = c & kDistanceMask;
      if (dist == 0 || len > room) goto done;
      const size_t have = size_t(w - start);
      if (dist > have) {
        // The copy starts in the previous window, h bytes before its end.
        const size_t h = dist - have;
        if (!o.prev_end || h > kBlockSize) goto done;
        const size_t first = std::min(len, h);
        std::memcpy(w, o.prev_end - h, first);
        w += first;
        room -= first;
        len -= first;
        if (len == 0) continue;
      }
      if (len <= 16 && dist >= 8 && room >= 16) {
        mem::copy8(w, w - dist);
        mem::copy8(w + 8, w + 8 - dist);
      } else {
        mem::match_copy(w, dist, len, room);
      }
      w += len;
    } else {
      if (c > room) goto done;
      if (code) {
        if (!code->Decode(in, bits, w, c)) goto done;
      } else if (!in.Raw(w, c, room)) {
        goto done;
      }
      w += c;
    }
  }
  ok = true;
done:
  o.pos = w;
  return ok;
}

}  // namespace

const uint8_t* DecompressCommands(const uint8_t* p, const uint8_t* end, uint32_t count, uint32_t* out) {
  MemoryInput in{p, end};
  DecodeCommands(in, count, out);
  return in.overrun ? nullptr : in.p;
}

bool DecompressCommandsStream(Reader* reader, uint32_t count, uint32_t* out) {
  StreamInput in{reader};
  return DecodeCommands(in, count, out);
}

const uint8_t* DecompressMask(uint32_t mask, const uint8_t* p, uint8_t* short_table, uint8_t* long_table) {
  // Group g's map byte gives bit 7 to value 8g; the values in the code table
  // come out in ascending order.
  uint8_t values[96];
  int total = 0;
  for (int g = 0; g < 32; ++g) {
    if (!(mask & (0x80000000u >> g))) continue;
    const uint8_t map = *p++;
    if (total + __builtin_popcount(map) > 96) return nullptr;
    for (int j = 0; j < 8; ++j)
      if (map & (0x80 >> j)) values[total++] = uint8_t(8 * g + j);
  }
  if (total != 96) return nullptr;
  // One flag per table value, bit 7 first: 1 for a short code.
  int shorts = 0, longs = 0;
  for (int i = 0; i < 96; ++i) {
    if ((p[i >> 3] >> (7 - (i & 7))) & 1) {
      if (shorts == 32) return nullptr;
      short_table[shorts++] = values[i];
    } else {
      if (longs == 64) return nullptr;
      long_table[longs++] = values[i];
    }
  }
  return p + 12;
}

Reader::Reader(Source* source) : source_(source) {
  const char* p = source_->Peek(&length_);
  ptr_ = reinterpret_cast<const uint8_t*>(p);
  end_ = ptr_ + length_;
}

Reader::~Reader() {
  if (length_) source_->Skip(length_ - size_t(end_ - ptr_));
}

bool Reader::NextFragment() {
  source_->Skip(length_);
  const char* p = source_->Peek(&length_);
  ptr_ = reinterpret_cast<const uint8_t*>(p);
  end_ = ptr_ + length_;
  return length_ != 0;
}

const uint8_t* Reader::ReadSlow(size_t k) {
  return ReadInto(scratch_, k) ? scratch_ : nullptr;
}

bool Reader::ReadInto(uint8_t* dest, size_t n) {
  for (;;) {
    const size_t take = std::min(n, size_t(end_ - ptr_));
    if (take) std::memcpy(dest, ptr_, take);
    ptr_ += take;
    dest += take;
    n -= take;
    if (n == 0) return true;
    if (!NextFragment()) return false;
  }
}

bool Gipfeli::GetUncompressedLength(const std::string& compressed, size_t* length) {
  if (compressed.empty()) return false;
  const size_t n = uint8_t(compressed[0]);
  if (n > 4 || compressed.size() < 1 + n) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(compressed[1 + i])) << (8 * i);
  *length = size_t(v);
  return v <= kMaxDecodedLength;
}

bool Gipfeli::GetUncompressedLengthStream(Source* compressed, size_t* length) {
  Reader reader(compressed);
  const uint8_t* count = reader.Read(1);
  if (!count || *count > 4) return false;
  const size_t n = *count;
  uint8_t bytes[4];
  if (n && !reader.ReadInto(bytes, n)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(bytes[i]) << (8 * i);
  *length = size_t(v);
  return v <= kMaxDecodedLength;
}

bool Gipfeli::UncompressStream(Source* source, Sink* sink) {
  size_t length;
  if (!GetUncompressedLengthStream(source, &length)) return false;
  return InternalRawUncompressStream(source, sink, length);
}

bool Gipfeli::InternalRawUncompress(const char* data, size_t size, char* output, size_t length) {
  DecompressorState* state = DecompressorStateOrNew();
  if (size == 0) return length == 0;
  if (size < 10) return false;
  const uint8_t* q = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* const end = q + size;
  uint8_t* const out = reinterpret_cast<uint8_t*>(output);
  Output o{out, out, out + length, nullptr};
  LiteralCode code;
  for (;;) {
    const uint32_t count = mem::load_le16(q);
    q += 2;
    uint32_t* commands = state->ReallocateCommands(int32_t(count));
    q = DecompressCommands(q, end, count, commands);
    if (!q || end - q < 4) return false;
    const uint32_t mask = mem::load_be32(q);
    q += 4;
    MemoryInput in{q, end};
    Bits bits;
    if (mask != 0) {
      if (size_t(end - q) < size_t(__builtin_popcount(mask)) + 12) return false;
      q = DecompressMask(mask, q, code.short_table, code.long_table);
      if (!q || end - q < 8) return false;
      code.Build();
      in.p = q;
      uint64_t first;
      in.Word(&first);
      bits.cur = first;
      bits.avail = 64;
      if (!Execute(in, commands, count, &code, bits, o) || in.overrun) return false;
    } else {
      if (!Execute(in, commands, count, nullptr, bits, o)) return false;
    }
    q = in.p;
    if (q >= end) break;
    if (end - q < 10) return false;
  }
  return q == end && o.pos == out + length;
}

bool Gipfeli::InternalRawUncompressStream(Source* source, Sink* sink, size_t length) {
  // The sink's own buffer when it takes the whole output ("flat"), else
  // windows of 65,536 bytes handed to the sink as they fill.
  char scratch;
  size_t offered = 0;
  char* flat = sink->GetAppendBuffer(1, length, &scratch, 1, &offered);
  std::unique_ptr<NewedMemBlock> window, previous;
  size_t remaining = length;  // bytes from the current window's start on
  Output o;
  if (offered >= length) {
    uint8_t* p = reinterpret_cast<uint8_t*>(flat);
    o = {p, p, p + length, nullptr};
  } else {
    window.reset(new NewedMemBlock(std::min(remaining, kBlockSize)));
    uint8_t* p = reinterpret_cast<uint8_t*>(window->array());
    o = {p, p, p + window->size(), nullptr};
  }

  DecompressorState* state = DecompressorStateOrNew();
  bool ok = false;
  {
    Reader reader(source);
    StreamInput in{&reader};
    LiteralCode code;
    for (;;) {
      if (reader.AtEnd()) {
        ok = (length - remaining) + size_t(o.pos - o.start) == length;
        break;
      }
      const uint8_t* p = reader.Read(2);
      if (!p) break;
      const uint32_t count = mem::load_le16(p);
      uint32_t* commands = state->ReallocateCommands(int32_t(count));
      if (!DecompressCommandsStream(&reader, count, commands)) break;
      if (!(p = reader.Read(4))) break;
      const uint32_t mask = mem::load_be32(p);

      if (count > 0 && window && o.pos == o.end) {
        if (previous) sink->AppendMemBlock(previous.release());
        remaining -= window->size();
        previous = std::move(window);
        window.reset(new NewedMemBlock(std::min(remaining, kBlockSize)));
        uint8_t* w = reinterpret_cast<uint8_t*>(window->array());
        // Only a full previous window can be reached back into.
        const uint8_t* prev_end =
            previous->size() == kBlockSize ? reinterpret_cast<const uint8_t*>(previous->data()) + kBlockSize : nullptr;
        o = {w, w, w + window->size(), prev_end};
      }

      Bits bits;
      const LiteralCode* literal_code = nullptr;
      if (mask != 0) {
        uint8_t tables[48];
        if (!reader.ReadInto(tables, size_t(__builtin_popcount(mask)) + 12)) break;
        if (!DecompressMask(mask, tables, code.short_table, code.long_table)) break;
        code.Build();
        uint64_t first;
        if (!in.Word(&first)) break;
        bits.cur = first;
        bits.avail = 64;
        literal_code = &code;
      }
      if (!Execute(in, commands, count, literal_code, bits, o)) break;
    }
  }

  // Deliver what was decoded, also after a failure.
  if (window) {
    window->set_size(size_t(o.pos - o.start));
    if (previous) sink->AppendMemBlock(previous.release());
    sink->AppendMemBlock(window.release());
  } else {
    sink->Append(flat, size_t(o.pos - o.start));
  }
  return ok;
}

}  // namespace gipfeli
}  // namespace compression
}  // namespace util
