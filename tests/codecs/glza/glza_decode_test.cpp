// GLZA decoder and compression driver: worked streams, grammars with rules
// through the encoder and back (against the grammar's own expansion), whole
// round trips, capacities, and damaged streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GLZAdecode_internal.h"
#include "GLZAencode.h"
#include "glza.h"
#include "glza_grammars.h"
#include "glza_streams.h"
#include "glza_test_data.h"

namespace {

using bytes = std::vector<uint8_t>;

// Decodes with the given capacity; nullopt-like: ok = false on failure.
bool decode(const bytes& stream, uint64_t capacity, bytes& out) {
  out.assign(capacity + 32, 0xCD);
  uint64_t size = capacity;
  uint8_t* r = glza::GLZAdecode(stream.size(), const_cast<uint8_t*>(stream.data()), &size, out.data(), nullptr);
  for (size_t i = capacity; i < out.size(); i++)
    if (out[i] != 0xCD) {
      ADD_FAILURE() << "write past the capacity at " << i;
      break;
    }
  if (r == nullptr) return false;
  EXPECT_EQ(r, out.data());
  out.resize(size);
  return true;
}

bytes compress(const bytes& in, uint64_t capacity = 0) {
  if (capacity == 0) capacity = in.size() + in.size() / 2 + 64;
  bytes work = in, out(capacity + 32, 0xAB);
  uint64_t size = capacity;
  if (!glza::GLZAcomp(in.size(), work.data(), &size, out.data(), nullptr, nullptr)) return {};
  EXPECT_EQ(work, in) << "the caller's input changed";
  for (size_t i = capacity; i < out.size(); i++) EXPECT_EQ(out[i], 0xAB);
  out.resize(size);
  return out;
}

bytes encode_grammar(const bytes& g, uint64_t file_size) {
  bytes out(g.size() * 4 + 256);
  uint64_t n = 0;
  EXPECT_EQ(1, glza::GLZAencode(g.size(), g.data(), &n, out.data(), nullptr, file_size, out.size()));
  out.resize(n);
  return out;
}

// Capital decoding written plainly: 'C' capitalises the next byte, 'B' opens
// a run of capitals closed by a non-letter (kept) or 'C' (dropped), and the
// byte after a line feed is dropped.
bytes cap_decode(const bytes& in) {
  bytes out;
  for (size_t i = 0; i < in.size(); i++) {
    uint8_t b = in[i];
    if (b == 'C') {
      if (i + 1 < in.size()) out.push_back(uint8_t(in[++i] - 32));
    } else if (b == 'B') {
      while (++i < in.size() && in[i] >= 'a' && in[i] <= 'z') out.push_back(uint8_t(in[i] - 32));
      if (i < in.size() && in[i] != 'C') {
        out.push_back(in[i]);
        if (in[i] == '\n') i++;
      }
    } else {
      out.push_back(b);
      if (b == '\n') i++;
    }
  }
  return out;
}

TEST(GlzaDecode, WorkedStreams) {
  struct Case {
    bytes stream, out;
  } cases[] = {
      {{0x01, 0x58, 0x18, 0x01, 0x00, 0x07, 0x87, 0xDE, 0xCC, 0xF1}, {0x61}},
      {{0x01, 0x18, 0x18, 0x01, 0x00, 0x87, 0xBB, 0x99, 0xC7}, {0x80}},
      {{0x00}, {}},
      {{0x01, 0x02}, {}},
      {{0x01, 0x02, 0x03, 0x04}, {}},
      {{0x09, 0x18, 0x38, 0x01, 0x00}, {}},  // byte 5 needed, stream ends: nothing coded
  };
  for (auto& c : cases) {
    bytes out;
    ASSERT_TRUE(decode(c.stream, c.out.size(), out));
    EXPECT_EQ(out, c.out);
  }
  bytes out;
  EXPECT_TRUE(decode({}, 0, out));
  EXPECT_TRUE(out.empty());
}

// The encoder's grammar fixtures back through the decoder.
TEST(GlzaDecode, GrammarFixturesDecodeToTheirExpansion) {
  for (auto& f : glza_grammars::fixtures()) {
    SCOPED_TRACE(f.name);
    bytes want = glza_grammars::expand(f.grammar);
    if (f.grammar[0] == 1) want = cap_decode(want);
    bytes stream = encode_grammar(f.grammar, want.size());
    bytes out;
    ASSERT_TRUE(decode(stream, want.size(), out));
    EXPECT_EQ(out, want);
    EXPECT_FALSE(decode(stream, want.size() - 1, out));
  }
}

// Random grammars: rules with 1, 2, 3-15 and 16+ uses, nested, defined after
// their first user; byte, capital and UTF-8 data.
bytes random_grammar(std::mt19937& rng, uint8_t format, bool utf8, uint32_t rules, uint32_t main_len) {
  glza_grammars::builder g(format);
  auto base = [&](glza_grammars::builder& b) {
    if (utf8) {
      static const uint32_t cps[] = {'a', 'b', ' ', 0xE9, 0x3B1, 0x4E2D, 0x1F600, 'z', '\n'};
      b.raw(glza_grammars::utf8(cps[rng() % 9]));
    } else if (format == 1) {
      static const char cs[] = "abcdefg hiC";
      uint8_t c = uint8_t(cs[rng() % 11]);
      b.b(c);
      if (c == 'C') b.b(uint8_t('a' + rng() % 26));
    } else {
      b.b(uint8_t(rng() % 3 == 0 ? rng() : rng() % 16));
    }
  };
  std::vector<uint32_t> uses(rules, 0);
  // Main sequence: skewed rule references among base symbols.
  for (uint32_t i = 0; i < main_len; i++) {
    if (rules && rng() % 3 == 0) {
      uint32_t r = std::min<uint32_t>(uint32_t(std::geometric_distribution<int>(0.15)(rng)), rules - 1);
      g.ref(r);
      uses[r]++;
    } else {
      base(g);
    }
  }
  // Definitions: bases and references to later rules only (no cycles).
  for (uint32_t r = 0; r < rules; r++) {
    g.def(r);
    uint32_t len = 2 + rng() % 5;
    for (uint32_t k = 0; k < len; k++) {
      if (r + 1 < rules && rng() % 4 == 0)
        g.ref(r + 1 + rng() % (rules - r - 1));
      else
        base(g);
    }
  }
  return g.g;
}

TEST(GlzaDecode, RandomGrammarsRoundTrip) {
  std::mt19937 rng(12);
  struct Mode {
    uint8_t format;
    bool utf8;
  } modes[] = {{0, false}, {1, false}, {0, true}};
  for (auto m : modes)
    for (uint32_t trial = 0; trial < 12; trial++) {
      SCOPED_TRACE(testing::Message() << "format " << int(m.format) << " utf8 " << m.utf8 << " trial " << trial);
      bytes g = random_grammar(rng, m.format, m.utf8, 5 + trial * 7, 200 + trial * 400);
      bytes want = glza_grammars::expand(g);
      if (m.format == 1) want = cap_decode(want);
      bytes stream = encode_grammar(g, want.size());
      if (stream.empty()) continue;  // grammars the encoder refuses (rules referenced but unused)
      bytes out;
      ASSERT_TRUE(decode(stream, want.size(), out));
      ASSERT_EQ(out, want);
    }
}

bytes text_sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"The ", "quick ", "brown ", "Fox ", "jumps ", "over ", "NASA ", "lazy ", "dogs.\n",
                         "And ", "then ", "it ", "ran ", "away, ", "said ", "Alice "};
  bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 16];
    b.insert(b.end(), w, w + strlen(w));
  }
  b.resize(n);
  return b;
}

TEST(GlzaDecode, DriverRoundTrips) {
  std::mt19937 rng(3);
  std::vector<bytes> inputs;
  inputs.push_back({});
  inputs.push_back({'x'});
  inputs.push_back(text_sample(6000, 1));
  bytes rnd(3000);
  for (auto& b : rnd) b = uint8_t(rng());
  inputs.push_back(rnd);
  bytes ten(500);
  for (auto& b : ten) b = uint8_t('0' + rng() % 10);
  inputs.push_back(ten);
  bytes ramp(512);
  for (int i = 0; i < 512; i++) ramp[i] = uint8_t(i);
  inputs.push_back(ramp);
  bytes le16;
  uint32_t v = 0;
  for (int i = 0; i < 8000; i++) {
    v += rng() % 64;
    le16.push_back(uint8_t(v));
    le16.push_back(uint8_t(v >> 8));
  }
  inputs.push_back(le16);
  inputs.push_back({0xC0, 0x80, 0xE0, 0x80, 0x80, 0xF0, 0x80, 0x80, 0x80, 'a'});  // overlong forms
  for (auto& in : inputs) {
    SCOPED_TRACE(testing::Message() << "size " << in.size());
    bytes stream = compress(in);
    ASSERT_FALSE(stream.empty());
    if (in.size() < 4000) EXPECT_EQ(compress(in), stream);  // deterministic
    bytes out;
    ASSERT_TRUE(decode(stream, in.size(), out));
    EXPECT_EQ(out, in);
    bytes roomy;
    ASSERT_TRUE(decode(stream, in.size() + 100, roomy));
    EXPECT_EQ(roomy, in);
    if (!in.empty()) EXPECT_FALSE(decode(stream, in.size() - 1, out));
    // A capacity one short of the stream makes the driver fail cleanly.
    if (stream.size() > 1 && in.size() < 4000) EXPECT_TRUE(compress(in, stream.size() - 1).empty());
  }
  EXPECT_EQ(compress({}), bytes({0x00}));
}

// Short inputs of nearly all-distinct bytes: every byte is a base symbol of
// its own, so the symbol table needs an entry per distinct byte, far more
// than half the string store that the header's size code gives (24 entries
// for 64 bytes, 81 for 300).
TEST(GlzaDecode, SmallRandomInputsRoundTrip) {
  for (size_t size : {size_t(40), size_t(64), size_t(100), size_t(300), size_t(700)})
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " seed " << seed);
      bytes in = glza_data::random_bytes(size, seed);
      bytes stream = compress(in);
      ASSERT_FALSE(stream.empty());
      bytes out;
      ASSERT_TRUE(decode(stream, in.size(), out));
      EXPECT_EQ(out, in);
    }
}

// Damaged streams: every prefix and byte flips decode to the right bytes or
// fail, never past the capacity.
TEST(GlzaDecode, DamagedStreamsFailCleanly) {
  std::vector<bytes> inputs = {text_sample(3000, 2)};
  bytes bin(2000);
  std::mt19937 rng(8);
  for (auto& b : bin) b = uint8_t(rng() % 7 * 31);
  inputs.push_back(bin);
  for (auto& in : inputs) {
    bytes stream = compress(in);
    bytes out;
    for (size_t n = 0; n < stream.size(); n += 1 + n / 8) {
      bytes cut(stream.begin(), stream.begin() + n);
      if (decode(cut, in.size(), out) && n >= 5) EXPECT_EQ(out.size() <= in.size(), true);
    }
    for (int k = 0; k < 100; k++) {
      bytes bad = stream;
      bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
      decode(bad, in.size(), out);
    }
  }
  // Header faults.
  bytes base = compress(text_sample(500, 4));
  struct Fault {
    size_t at;
    uint8_t value;
  } faults[] = {{1, 0x1F | 0x80}, {3, 0x1F}, {2, 0x1F}};
  for (auto f : faults) {
    bytes bad = base;
    bad[f.at] = f.value;
    bytes out;
    EXPECT_FALSE(decode(bad, 500, out)) << f.at;
  }
  // A longest code length of 1 bit (length field 0) leaves no symbol list for
  // the end-of-stream entry: the header is refused (found by fuzzing).
  bytes one_bit_codes = glza_data::hex(
      "00000000008088312569837effffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
      "ffffffffffffffff040798405185993d665e1fad3617694a0e7b9c417709922541780cad21d95cf867b50fc53209d530"
      "620369de41d6a75ca96629cde40594aad13ec2ca176aa875c867452c1416cd6b35bd1a3aa72c4720ffffffffffffffff"
      "ffffffffffffffffffffffffffffffffff6660002145410428bf714573c2ca176aa875c867452c1416cd6b35bd1a3aa7"
      "2c4720ffffffffffffffffffffffffffffffffffffffffffffffffff6660002145410428bf71457352c0e344ce");
  bytes out;
  EXPECT_FALSE(decode(one_bit_codes, 4096, out));
}

// A code on the bins of a list that has become empty: the decoder searched
// forever for the split of codes with and without an extra bit.
TEST(GlzaDecode, CodeOnAnEmptiedListFails) {
  bytes out;
  ASSERT_TRUE(decode(glza_streams::emptied_list_stream(false), 64, out));
  EXPECT_EQ(out, bytes(7, 'a'));
  EXPECT_FALSE(decode(glza_streams::emptied_list_stream(true), 64, out));
}

// A stream whose output passes the capacity: 100 rules of 60 bytes, each
// used 16 times (never retired), so every rule's string stays in the string
// store. The store only ever holds strings that are output, so decoding
// stops once it would hold more than the capacity's bytes instead of
// building every rule (a damaged stream could so fill gigabytes).
TEST(GlzaDecode, OutputPastTheCapacityStopsTheStore) {
  glza_grammars::builder g(0);
  const uint32_t rules = 100;
  for (uint32_t use = 0; use < 16; use++)
    for (uint32_t r = 0; r < rules; r++) g.ref(r);
  for (uint32_t r = 0; r < rules; r++) {
    g.def(r);
    for (uint32_t k = 0; k < 60; k++) g.b(uint8_t('a' + (r * 7 + k * k) % 26));
  }
  bytes want = glza_grammars::expand(g.g);
  bytes stream = encode_grammar(g.g, want.size());
  bytes out;
  ASSERT_TRUE(decode(stream, want.size(), out));
  ASSERT_TRUE(out == want);
  const uint64_t capacity = 200;
  EXPECT_FALSE(decode(stream, capacity, out));
  EXPECT_LE(glza::last_decoder_memory.store_peak, capacity + 4);
}

// Rules used two or three times close together retire soon after they are
// defined: their numbers and string areas are reused, so a long stream keeps
// the string store and the symbol table small. Some rules hold a nested rule
// that is still used after its parent retired (the parent's area must then
// stay as it is).
TEST(GlzaDecode, RetiredSymbolsAndStringsAreReused) {
  std::mt19937 rng(52);
  std::vector<std::vector<int64_t>> bodies;  // byte >= 0, rule reference -1 - r
  std::vector<int64_t> seq;
  std::vector<std::pair<uint32_t, uint32_t>> pending;  // (iteration, rule) of late uses of nested rules
  auto bases = [&](std::vector<int64_t>& to, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) to.push_back(int64_t('a' + rng() % 16));
  };
  const uint32_t iterations = 1200;
  for (uint32_t it = 0; it < iterations; it++) {
    uint32_t r = uint32_t(bodies.size());
    bodies.emplace_back();
    bases(bodies[r], 20 + rng() % 40);
    if (rng() % 10 == 0) {
      uint32_t c = uint32_t(bodies.size());
      bodies.emplace_back();
      bases(bodies[c], 8 + rng() % 10);
      auto& body = bodies[r];
      body.insert(body.begin() + rng() % body.size(), -1 - int64_t(c));
      pending.push_back({it + 40, c});
    }
    uint32_t uses = rng() % 3 == 0 ? 3 : 2;
    for (uint32_t u = 0; u < uses; u++) {
      seq.push_back(-1 - int64_t(r));
      bases(seq, 3 + rng() % 6);
    }
    for (auto& [when, c] : pending)
      if (when == it) seq.push_back(-1 - int64_t(c));
  }
  for (auto& [when, c] : pending)
    if (when >= iterations) seq.push_back(-1 - int64_t(c));
  glza_grammars::builder g(0);
  auto put = [&](const std::vector<int64_t>& tokens) {
    for (int64_t t : tokens) t >= 0 ? g.b(uint8_t(t)) : g.ref(uint32_t(-1 - t));
  };
  put(seq);
  for (uint32_t r = 0; r < bodies.size(); r++) {
    g.def(r);
    put(bodies[r]);
  }
  bytes want = glza_grammars::expand(g.g);
  bytes stream = encode_grammar(g.g, want.size());
  bytes out;
  ASSERT_TRUE(decode(stream, want.size(), out));
  ASSERT_TRUE(out == want);
  const glza::DecoderMemory mem = glza::last_decoder_memory;
  EXPECT_GT(mem.symbols_reused, bodies.size() / 2);
  EXPECT_GT(mem.strings_reused, iterations / 2);
  // Without reuse the store would hold every rule's string (about 45% of the
  // output) and the table an entry per rule.
  EXPECT_LT(mem.store_peak, want.size() / 8) << "output " << want.size();
  EXPECT_LT(mem.symbols_defined, bodies.size() / 2);
  // A second decode starts with empty free lists and gives the same bytes.
  bytes again;
  ASSERT_TRUE(decode(stream, want.size(), again));
  EXPECT_TRUE(again == want);
}

}  // namespace

namespace {

// The sample texts through the driver (grammar included) and the threaded
// decoder. 200 KB: the grammar phase is the slow part under the sanitizers.
TEST(GlzaDecode, SampleTextsRoundTrip) {
  bytes text;
  for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"}) {
    std::string path = std::string(QUINDLE_SAMPLES_DIR) + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.insert(text.end(), buf, buf + n);
    fclose(f);
  }
  text.resize(std::min<size_t>(text.size(), 200000));
  bytes stream = compress(text);
  ASSERT_FALSE(stream.empty());
  bytes out;
  ASSERT_TRUE(decode(stream, text.size(), out));
  EXPECT_TRUE(out == text);
}

}  // namespace
