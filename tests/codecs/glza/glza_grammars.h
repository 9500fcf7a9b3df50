// Hand-written GLZA grammars (format byte, main sequence, definitions) that
// reach the encoder's and decoder's less common paths, each with the bytes it
// stands for once the rules are expanded (before the inverse transforms).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace glza_grammars {

using bytes = std::vector<uint8_t>;

// Builds a grammar buffer: tokens are byte values (escaped when 0xFE or 0xFF),
// rule references and definition markers.
struct builder {
  bytes g;
  explicit builder(uint8_t format) : g{format} {}
  builder& b(uint8_t v) {
    g.push_back(v);
    if (v >= 0xFE) g.push_back(0xFF);
    return *this;
  }
  builder& s(const std::string& text) {
    for (unsigned char c : text) b(c);
    return *this;
  }
  // Raw bytes, no escapes (UTF-8 sequences).
  builder& raw(const bytes& v) {
    g.insert(g.end(), v.begin(), v.end());
    return *this;
  }
  builder& ref(uint32_t r) { return token(0xFE, r); }
  builder& def(uint32_t r) { return token(0xFF, r); }
  builder& token(uint8_t kind, uint32_t r) {
    g.insert(g.end(), {kind, uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)});
    return *this;
  }
};

// Expands a grammar to the bytes it stands for (base symbols as their bytes:
// escapes undone, UTF-8 sequences kept as they are).
inline bytes expand(const bytes& g) {
  std::vector<bytes> tokens;  // main sequence, then one entry per definition
  std::vector<std::vector<int64_t>> seqs(1);
  for (size_t i = 1; i < g.size();) {
    const uint8_t v = g[i];
    if (v >= 0xFE && i + 1 < g.size() && g[i + 1] == 0xFF) {
      seqs.back().push_back(v);
      i += 2;
    } else if (v >= 0xFE) {
      const int64_t r = (int64_t(g[i + 1]) << 16) | (g[i + 2] << 8) | g[i + 3];
      if (v == 0xFF)
        seqs.emplace_back();
      else
        seqs.back().push_back(-1 - r);
      i += 4;
    } else {
      seqs.back().push_back(v);
      i++;
    }
  }
  bytes out;
  auto emit = [&](auto&& self, const std::vector<int64_t>& seq) -> void {
    for (int64_t t : seq) {
      if (t >= 0)
        out.push_back(uint8_t(t));
      else
        self(self, seqs[size_t(-1 - t) + 1]);
    }
  };
  emit(emit, seqs[0]);
  return out;
}

struct named {
  const char* name;
  bytes grammar;
};

inline bytes utf8(uint32_t c) {
  if (c < 0x80) return {uint8_t(c)};
  if (c < 0x800) return {uint8_t(0xC0 | (c >> 6)), uint8_t(0x80 | (c & 0x3F))};
  if (c < 0x10000) return {uint8_t(0xE0 | (c >> 12)), uint8_t(0x80 | ((c >> 6) & 0x3F)), uint8_t(0x80 | (c & 0x3F))};
  return {uint8_t(0xF0 | (c >> 18)), uint8_t(0x80 | ((c >> 12) & 0x3F)), uint8_t(0x80 | ((c >> 6) & 0x3F)),
          uint8_t(0x80 | (c & 0x3F))};
}

inline std::vector<named> fixtures() {
  std::vector<named> all;
  {
    // Nested definitions: rules 1 and 4 are first used inside definitions
    // that come before their own; rule 2 is used once (coded in place).
    builder g(0);
    for (int k = 0; k < 6; k++) g.ref(0).s(" and ").ref(2 + (k == 0 ? 0 : 1)).s("\n");
    g.def(0).s("the ").ref(1).s(" of");
    g.def(1).s("qu").ref(4).s("ck");
    g.def(2).s("x").ref(1).s("y");
    g.def(3).ref(1).ref(4);
    g.def(4).s("ic");
    all.push_back({"nested", g.g});
  }
  {
    // Symbols with 2, 15 and 16 uses, singles and a 40-symbol rule.
    builder g(0);
    for (int k = 0; k < 16; k++) {
      g.ref(0);
      if (k < 15) g.ref(1);
      if (k < 2) g.ref(2);
      g.b(uint8_t('0' + k % 10));
    }
    g.s("#%&");
    g.def(0).s("ab");
    g.def(1).s("cde");
    g.def(2).s("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
    all.push_back({"uses", g.g});
  }
  {
    // Capital-encoded text: markers, words, line feeds (each followed by the
    // space the capital encoding inserts).
    builder g(1);
    const char* lines[] = {"Cthe Cquick brown fox\n jumps over the lazy dog. ",
                           "Bnasa Cand the Cbbc said the fox\n was quick. ",
                           "Cin the morning the dog and the fox ran\n "};
    for (int k = 0; k < 30; k++) g.s(lines[k % 3]).ref(0).ref(1);
    g.def(0).s(" the fox");
    g.def(1).s(" and the dog\n ");
    all.push_back({"capital", g.g});
  }
  {
    // UTF-8 text with 2-, 3- and 4-byte characters.
    builder g(0);
    const uint32_t cps[] = {0xE9, 0x3B1, 0x416, 0x5D0, 0x627, 0x915, 0x3042, 0x30A2, 0x4E2D, 0xAC00, 0x1F600, 0x20};
    for (int k = 0; k < 200; k++) {
      g.raw(utf8(cps[(k * 7) % 12]));
      if (k % 5 == 0) g.ref(0);
      if (k % 9 == 0) g.raw(utf8('a' + k % 26));
    }
    g.def(0).raw(utf8(0x4E2D)).raw(utf8(0x6587)).raw(utf8(0x1F600));
    all.push_back({"utf8", g.g});
  }
  {
    // Byte data with escaped 0xFE and 0xFF and a rule over them.
    builder g(0);
    for (int k = 0; k < 300; k++) g.b(uint8_t(k * 37)).ref(k % 2);
    g.def(0).b(0xFE).b(0xFF).b(0x80);
    g.def(1).b(0xFF).b(0).ref(0);
    all.push_back({"bytes", g.g});
  }
  return all;
}

}  // namespace glza_grammars
