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
// bit down; a word counts as read only when a code needs more bits than the
// words before it held, so a section of B bits takes max(1, ceil(B / 64))
// words.
constexpr size_t WordsFor(uint64_t bits) { return bits <= 64 ? 1 : size_t((bits + 63) / 64); }

// The fast reader over memory: the current word (`hi`, its `avail` unread
// bits left-aligned, 1 to 64) and the next one (`lo`) already loaded, so
// that any code of up to 32 bits is seen at once. Words past the end read
// as zero; Used() tells how many bytes the codes took.
class WordBits {
 public:
  WordBits(const uint8_t* p, size_t size) : base_(p), size_(size), hi_(Load(0)), lo_(Load(8)) {}

  // At least the top 32 bits are the next bits of the stream.
  uint64_t Window() const { return hi_ | (lo_ >> 1) >> (avail_ - 1); }
  void Consume(int k) {
    if (k < avail_) {
      hi_ <<= k;
      avail_ -= k;
    } else {
      k -= avail_;
      hi_ = lo_ << k;
      avail_ = 64 - k;
      lo_ = Load(next_);
      next_ += 8;
      ++entered_;
    }
  }
  size_t Used() const { return 8 * WordsFor(64 * (entered_ - 1) + uint64_t(64 - avail_)); }

 private:
  uint64_t Load(size_t off) const { return off + 8 <= size_ ? mem::load_le64(base_ + off) : 0; }

  const uint8_t* base_;
  size_t size_;
  size_t next_ = 16;
  uint64_t hi_, lo_;
  int avail_ = 64;
  uint64_t entered_ = 1;
};

// The slow reader for streams whose section is not whole in the current
// fragment: `cur` holds the unread bits of the current word left-aligned,
// and the next word is read only when a code needs it.
struct Bits {
  uint64_t cur = 0;
  int avail = 0;
};

// Input from memory (raw literals).
struct MemoryInput {
  const uint8_t* p;
  const uint8_t* end;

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
inline bool ReadBits(StreamInput& in, Bits& b, int k, uint32_t* v) {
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

// Per command type: bits after the 8-bit head, distance bits, length base.
struct CopyFields {
  uint8_t rest, dbits, base;
};
constexpr CopyFields MakeCopyFields(int t) {
  return {uint8_t(length_length[t] + offset_length[t] - 5), uint8_t(offset_length[t]), uint8_t(length_change[t])};
}
constexpr CopyFields kCopyFields[8] = {MakeCopyFields(0), MakeCopyFields(1), MakeCopyFields(2), MakeCopyFields(3),
                                       MakeCopyFields(4), MakeCopyFields(5), MakeCopyFields(6), MakeCopyFields(7)};

// Every command has at least 8 bits: the 3-bit type and 5 bits after it.
// Runs of 1 to 53 are whole in them; longer runs take head - 47 further bits.
inline uint32_t CopyWord(uint32_t head, uint32_t low, const CopyFields& f) {
  const uint32_t field = (head & 31) << f.rest | low;
  return CopyCommand((field & ((1u << f.dbits) - 1)) + 1, (field >> f.dbits) + f.base);
}

// Per 8-bit command head: the bits after it and, for copies, the distance
// bits and the length base. A head of 0 to 52 is a whole literal run, 53
// to 63 a run in head - 47 further bits.
struct HeadShape {
  uint8_t extra, dbits, base;
};
struct HeadShapes {
  HeadShape at[256];
};
constexpr HeadShapes MakeHeadShapes() {
  HeadShapes h{};
  for (int head = 0; head < 256; ++head) {
    if (head < 64)
      h.at[head] = {uint8_t(head <= 52 ? 0 : head - 47), 0, 0};
    else
      h.at[head] = {kCopyFields[head >> 5].rest, kCopyFields[head >> 5].dbits, kCopyFields[head >> 5].base};
  }
  return h;
}
constexpr HeadShapes kHeads = MakeHeadShapes();

// Decodes from memory; returns the bytes the commands took (more than
// `size` when they ran past it). Adds the literal runs to *literals. Both
// readings of a command are formed and one is chosen without a branch, as
// runs and copies alternate unpredictably.
size_t DecodeCommandsFast(const uint8_t* p, size_t size, uint32_t count, uint32_t* out, uint64_t* literals) {
  WordBits b(p, size);
  uint64_t lit = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t w = b.Window();
    const uint32_t head = uint32_t(w >> 56);
    const HeadShape s = kHeads.at[head];
    const uint32_t low = uint32_t(((w << 8) >> 1) >> (63 - s.extra));
    const uint32_t field = (head & 31) << s.extra | low;
    const uint64_t copy_word =
        CopyCommand((field & ((1u << s.dbits) - 1)) + 1, (field >> s.dbits) + s.base);
    const uint64_t run = uint64_t(head <= 52 ? head : low) + 1;
    const uint64_t word = mem::select_below(head, 64, run, copy_word);
    lit += mem::select_below(head, 64, run, uint64_t(0));
    out[i] = uint32_t(word);
    b.Consume(8 + s.extra);
  }
  *literals = lit;
  return b.Used();
}

bool DecodeCommandsSlow(StreamInput& in, uint32_t count, uint32_t* out, uint64_t* literals) {
  Bits b;
  uint64_t first;
  if (!in.Word(&first)) return false;
  b.cur = first;
  b.avail = 64;
  uint64_t lit = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t head;
    if (!ReadBits(in, b, 8, &head)) return false;
    if (head < 64) {
      if (head <= 52) {
        out[i] = head + 1;
      } else {
        uint32_t x;
        if (!ReadBits(in, b, int(head) - 47, &x)) return false;
        out[i] = x + 1;
      }
      lit += out[i];
    } else {
      const CopyFields& f = kCopyFields[head >> 5];
      uint32_t low;
      if (!ReadBits(in, b, f.rest, &low)) return false;
      out[i] = CopyWord(head, low, f);
    }
  }
  *literals = lit;
  return true;
}

// The literal code of one block: the two tables and every 10-bit prefix's
// literal (low byte) and code length (high byte).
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
};

// Coded literals from memory.
struct FastLiterals {
  WordBits* bits;
  const LiteralCode* code;

  bool Decode(uint8_t* out, size_t n) {
    WordBits& b = *bits;
    const uint16_t* fast = code->fast;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t e = fast[b.Window() >> 54];
      out[i] = uint8_t(e);
      b.Consume(int(e >> 8));
    }
    return true;
  }
};

// Coded literals through a Reader, field by field: 6 bits, then 2 or 4 more.
struct SlowLiterals {
  StreamInput* in;
  Bits* bits;
  const LiteralCode* code;

  bool Decode(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t m, o;
      if (!ReadBits(*in, *bits, 6, &m)) return false;
      if (m < 32) {
        out[i] = code->short_table[m];
      } else if (m < 48) {
        if (!ReadBits(*in, *bits, 2, &o)) return false;
        out[i] = code->long_table[(m - 32) * 4 + o];
      } else {
        if (!ReadBits(*in, *bits, 4, &o)) return false;
        out[i] = uint8_t((m - 48) * 16 + o);
      }
    }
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

// Runs one block's commands; literals come raw from `in` or, when `coded`
// is given, from it.
template <class In, class Literals>
bool Execute(In& in, Literals* coded, const uint32_t* commands, uint32_t count, Output& o) {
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
      if (coded) {
        if (!coded->Decode(w, c)) goto done;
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
  uint64_t literals;
  const size_t used = DecodeCommandsFast(p, size_t(end - p), count, out, &literals);
  return used <= size_t(end - p) ? p + used : nullptr;
}

bool DecompressCommandsStream(Reader* reader, uint32_t count, uint32_t* out) {
  StreamInput in{reader};
  uint64_t literals;
  return DecodeCommandsSlow(in, count, out, &literals);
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
    if (mask != 0) {
      if (size_t(end - q) < size_t(__builtin_popcount(mask)) + 12) return false;
      q = DecompressMask(mask, q, code.short_table, code.long_table);
      if (!q || end - q < 8) return false;
      code.Build();
      WordBits bits(q, size_t(end - q));
      FastLiterals literals{&bits, &code};
      MemoryInput in{q, end};
      if (!Execute(in, &literals, commands, count, o)) return false;
      // Literal codes past the end read as zero bits; such a block fails.
      if (bits.Used() > size_t(end - q)) return false;
      q += bits.Used();
    } else {
      MemoryInput in{q, end};
      if (!Execute(in, static_cast<FastLiterals*>(nullptr), commands, count, o)) return false;
      q = in.p;
    }
    if (q == end) break;
    if (end - q < 10) return false;
  }
  return o.pos == out + length;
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
      // In place when the current fragment holds the longest such section.
      uint64_t literal_total = 0;
      if (reader.InPlace() >= 8 * WordsFor(uint64_t(count) * 25)) {
        reader.Advance(DecodeCommandsFast(reader.Here(), reader.InPlace(), count, commands, &literal_total));
      } else if (!DecodeCommandsSlow(in, count, commands, &literal_total)) {
        break;
      }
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

      if (mask == 0) {
        if (!Execute(in, static_cast<FastLiterals*>(nullptr), commands, count, o)) break;
        continue;
      }
      uint8_t tables[48];
      if (!reader.ReadInto(tables, size_t(__builtin_popcount(mask)) + 12)) break;
      if (!DecompressMask(mask, tables, code.short_table, code.long_table)) break;
      code.Build();
      // Each literal takes at most 10 bits.
      if (reader.InPlace() >= 8 * WordsFor(literal_total * 10)) {
        WordBits bits(reader.Here(), reader.InPlace());
        FastLiterals literals{&bits, &code};
        const bool done = Execute(in, &literals, commands, count, o);
        reader.Advance(bits.Used());
        if (!done) break;
      } else {
        Bits bits;
        uint64_t first;
        if (!in.Word(&first)) break;
        bits.cur = first;
        bits.avail = 64;
        SlowLiterals literals{&in, &bits, &code};
        if (!Execute(in, &literals, commands, count, o)) break;
      }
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
