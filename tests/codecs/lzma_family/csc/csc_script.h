// Symbol scripts for csc's coding layer: a random sequence of every symbol
// and payload the model codes, its encoding through MemIO into memory, and
// its decoding by the reading rules. Shared by the tests and the reader's
// fuzz target (whose seeds are encoded scripts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "csc_coder.h"
#include "csc_memio.h"
#include "csc_model.h"

namespace csc_script {

using bytes = std::vector<uint8_t>;

enum class Op : uint8_t { kLiteral, kShortRep, kRepMatch, kMatch, kEnd, kInt, kLiterals, kStored, kRle, kFlush };

struct Step {
  Op op;
  uint32_t a = 0;  // literal byte, repeat index, match value (distance - 1), integer
  uint32_t b = 0;  // length code
  bytes payload;
  bool operator==(const Step& o) const { return op == o.op && a == o.a && b == o.b && payload == o.payload; }
};

// What the decoder must be told to read for a step (the LZ symbols carry
// their own kind).
enum class Read : uint8_t { kSymbol, kInt, kLiterals, kStored, kRle, kRestart };
constexpr int kReadKinds = 6;

inline Read read_of(Op op) {
  switch (op) {
    case Op::kInt: return Read::kInt;
    case Op::kLiterals: return Read::kLiterals;
    case Op::kStored: return Read::kStored;
    case Op::kRle: return Read::kRle;
    case Op::kFlush: return Read::kRestart;
    default: return Read::kSymbol;
  }
}

// The context byte after a non-literal symbol (the LZ layer would take the
// last byte it produced): any rule both sides share.
inline uint32_t ctx_after(uint32_t a, uint32_t b) { return (a * 31 + b) & 0xFF; }

struct Rng {
  uint64_t x;
  explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return uint32_t(x >> 16);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A length code of every class: the three trees and the escapes.
inline uint32_t random_len_code(Rng& r) {
  switch (r.below(6)) {
    case 0: return r.below(8);
    case 1: return 8 + r.below(8);
    case 2: return 16 + r.below(127);
    case 3: return 142 + r.below(3);
    case 4: return r.below(600);
    default: return r.below(32);
  }
}

// A match value whose slot fits the slot tree of the length code: length
// code 0 below 64 (64 itself ends a block), codes 1 and 2 below slot 16.
inline uint32_t random_match_value(Rng& r, uint32_t len_code) {
  const uint32_t max_slot = len_code == 0 ? 7 : len_code < 3 ? 15 : 31;
  const uint32_t slot = r.below(max_slot + 1);
  uint32_t v = slot;
  if (slot >= 3) v = csc::dist_table_[slot] + (r.next() & ((1u << (slot - 2)) - 1));
  if (len_code == 0 && v >= csc::kEndMatchValue) v = 63;
  return v;
}

inline bytes random_payload(Rng& r, bool runs) {
  bytes p(r.below(4) == 0 ? r.below(2000) : r.below(40));
  for (size_t i = 0; i < p.size();) {
    if (runs && r.below(3) == 0) {
      const size_t n = std::min<size_t>(p.size() - i, 1 + r.below(r.below(2) ? 16 : 700));
      std::memset(p.data() + i, int(r.below(4) ? p[i ? i - 1 : 0] : r.next()), n);
      i += n;
    } else {
      p[i++] = uint8_t(r.below(2) ? 'a' + r.below(6) : r.next());
    }
  }
  return p;
}

inline uint32_t random_int(Rng& r) {
  switch (r.below(4)) {
    case 0: return r.below(3);
    case 1: return 0xFFFFFFFFu >> r.below(32);
    default: return r.next() >> r.below(32);
  }
}

inline std::vector<Step> random_script(uint64_t seed, size_t count) {
  Rng r(seed);
  std::vector<Step> s;
  for (size_t i = 0; i < count; ++i) {
    Step st;
    const uint32_t pick = r.below(100);
    if (pick < 40) {
      st.op = Op::kLiteral;
      st.a = r.below(2) ? 'a' + r.below(8) : r.below(256);
    } else if (pick < 47) {
      st.op = Op::kShortRep;
    } else if (pick < 57) {
      st.op = Op::kRepMatch;
      st.a = r.below(4);
      st.b = random_len_code(r);
    } else if (pick < 72) {
      st.op = Op::kMatch;
      st.b = random_len_code(r);
      st.a = random_match_value(r, st.b);
    } else if (pick < 75) {
      st.op = Op::kEnd;
      st.a = csc::kEndMatchValue;
    } else if (pick < 83) {
      st.op = Op::kInt;
      st.a = random_int(r);
    } else if (pick < 87) {
      st.op = Op::kLiterals;
      st.payload = random_payload(r, false);
    } else if (pick < 90) {
      st.op = Op::kStored;
      st.payload = random_payload(r, false);
    } else if (pick < 96) {
      st.op = Op::kRle;
      st.payload = random_payload(r, true);
    } else {
      st.op = Op::kFlush;
    }
    s.push_back(std::move(st));
  }
  return s;
}

// ---- memory streams ----

struct VecWriter {
  CSCWriteStream base;
  bytes* out;
  uint64_t limit;  // total bytes taken before writes fall short

  static uint64_t write(CSCWriteStream* self, const void* buf, uint64_t n) {
    auto* w = reinterpret_cast<VecWriter*>(self);
    const uint64_t room = w->limit - std::min<uint64_t>(w->limit, w->out->size());
    const uint64_t take = std::min(n, room);
    const auto* p = static_cast<const uint8_t*>(buf);
    w->out->insert(w->out->end(), p, p + take);
    return take;
  }
  explicit VecWriter(bytes* o, uint64_t lim = ~0ull) : base{write}, out(o), limit(lim) {}
};

struct SpanReader {
  CSCReadStream base;
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int reads = 0;

  static int32_t read(CSCReadStream* self, void* buf, uint64_t* n) {
    auto* r = reinterpret_cast<SpanReader*>(self);
    const size_t take = size_t(std::min<uint64_t>(*n, r->size - r->pos));
    if (take) std::memcpy(buf, r->data + r->pos, take);
    r->pos += take;
    *n = take;
    ++r->reads;
    return 0;
  }
  SpanReader(const uint8_t* d, size_t n) : base{read}, data(d), size(n) {}
};

inline void* heap_alloc(const ISzAlloc*, uint64_t n) { return std::malloc(size_t(n)); }
inline void heap_free(const ISzAlloc*, void* p) { std::free(p); }
inline ISzAlloc* heap() {
  static ISzAlloc a = {heap_alloc, heap_free};
  return &a;
}

// ---- encoding and decoding ----

inline void encode_step(csc::Model& m, csc::Coder& c, const Step& st) {
  switch (st.op) {
    case Op::kLiteral: m.EncodeLiteral(st.a); break;
    case Op::kShortRep: m.EncodeRep0Len1(); m.lit_ctx = ctx_after(0, 0); break;
    case Op::kRepMatch: m.EncodeRepDistMatch(st.a, st.b); m.lit_ctx = ctx_after(st.a, st.b); break;
    case Op::kMatch: m.EncodeMatch(st.a, st.b); m.lit_ctx = ctx_after(st.a, st.b); break;
    case Op::kEnd: m.EncodeMatch(csc::kEndMatchValue, 0); m.lit_ctx = ctx_after(csc::kEndMatchValue, 0); break;
    case Op::kInt: m.EncodeInt(st.a); break;
    case Op::kLiterals: m.CompressLiterals(st.payload.data(), uint32_t(st.payload.size())); break;
    case Op::kStored: m.CompressBad(st.payload.data(), uint32_t(st.payload.size())); break;
    case Op::kRle: m.CompressRLE(st.payload.data(), uint32_t(st.payload.size())); break;
    case Op::kFlush: c.Flush(); break;
  }
}

// The block stream of a script (closed with a final flush).
inline bytes encode(const std::vector<Step>& script, uint32_t block_size) {
  bytes out;
  VecWriter w(&out);
  csc::MemIO io;
  io.Init(&w.base, block_size, heap());
  csc::Coder coder;
  csc::Model model;
  if (coder.Init(&io, heap()) != 0) std::abort();
  if (model.Init(&coder, heap()) != 0) std::abort();
  model.Reset();
  for (const Step& st : script) encode_step(model, coder, st);
  coder.Flush();
  model.Destroy();
  coder.Destroy();
  io.Destroy();
  return out;
}

// Decodes one step of the given kind; payload counts above max_payload stop
// the decoding (false), as the decoder's capacity check would.
inline bool decode_step(csc::SymbolDecoder& d, Read kind, Step& st, uint32_t max_payload) {
  st = Step{};
  switch (kind) {
    case Read::kSymbol: {
      csc::Symbol s;
      d.DecodeSymbol(&s);
      st.a = s.value;
      st.b = s.len_code;
      switch (s.kind) {
        case csc::SymbolKind::kLiteral: st.op = Op::kLiteral; return true;
        case csc::SymbolKind::kShortRep: st.op = Op::kShortRep; break;
        case csc::SymbolKind::kRepMatch: st.op = Op::kRepMatch; break;
        case csc::SymbolKind::kMatch: st.op = Op::kMatch; break;
        case csc::SymbolKind::kEnd: st.op = Op::kEnd; break;
      }
      d.lit_ctx = ctx_after(st.a, st.b);
      return true;
    }
    case Read::kInt:
      st.op = Op::kInt;
      st.a = d.DecodeInt();
      return true;
    case Read::kLiterals:
    case Read::kStored:
    case Read::kRle: {
      const uint32_t n = d.DecodeInt();
      if (n > max_payload) return false;
      st.payload.resize(n);
      if (kind == Read::kLiterals) {
        st.op = Op::kLiterals;
        d.decode_literals(st.payload.data(), n);
      } else if (kind == Read::kStored) {
        st.op = Op::kStored;
        d.decode_stored(st.payload.data(), n);
      } else {
        st.op = Op::kRle;
        if (d.decode_rle(st.payload.data(), n) != 0) return false;
      }
      return true;
    }
    case Read::kRestart:
      st.op = Op::kFlush;
      return d.NextSegment() == 0;
  }
  return false;
}

}  // namespace csc_script
