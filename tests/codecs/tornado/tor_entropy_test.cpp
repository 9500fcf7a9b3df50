// Tornado Huffman and arithmetic coders and the LZ77 symbol coder: derived
// code values, model start, prices, carry handling, symbol choice, random
// item round trips through the decoding loop, the run-time coder choice and
// corrupt streams.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "support/fixtures.h"
#include "tests/codecs/tornado/tor_streams.h"

namespace {

using tor_test::bytes;

template <class T>
std::unique_ptr<T> make_coder() {
  static tor_test::memory_io sink;
  return std::make_unique<T>(tor_test::memory_io::callback, &sink, 262144, 524288);
}

TEST(TornadoHuffman, EqualCountsGiveCodesOf9And10Bits) {
  HuffmanTree t;
  t.init(Encoder, 842);
  std::map<int, int> by_length;
  for (int s = 0; s < 842; ++s) by_length[t.lengths[s]]++;
  EXPECT_EQ((std::map<int, int>{{9, 182}, {10, 660}}), by_length);
  for (int s = 660; s < 842; ++s) EXPECT_EQ(9, t.lengths[s]) << s;
  EXPECT_EQ(0x1AAu, t.codes[831]);
  // The decoder's tables give every symbol back from its code.
  HuffmanTree d;
  d.init(Decoder, 842);
  EXPECT_EQ(10u, d.max_bits);
  for (int s = 0; s < 842; ++s) {
    ASSERT_EQ(t.lengths[s], d.lengths[s]);
    EXPECT_EQ(s, d.first[t.codes[s]]);
  }
}

TEST(TornadoHuffman, Ageing) {
  struct {
    int type;
    uint32_t before, after;
  } cases[] = {{3, 5, 4},  {3, 6, 5}, {3, 7, 6}, {3, 12, 10}, {3, 20, 17}, {3, 0, 0}, {3, 1, 1},
               {0, 1, 1},  {0, 2, 1}, {0, 3, 2}, {0, 100, 50}, {7, 100, 94}, {8, 100, 100}, {-1, 9, 9}};
  for (const auto& c : cases) {
    HuffmanTree t;
    t.init(Encoder, 842);
    t.counts[5] = c.before;
    t.build_tree(c.type);
    EXPECT_EQ(c.after, t.counts[5]) << c.type << " " << c.before;
  }
}

TEST(TornadoHuffman, DecoderRefusesCodesPast32Bits) {
  // Large counts for most symbols and a Fibonacci chain for the first 24: the
  // chain's deepest leaf needs 33 bits. 22 links need 31 bits (accepted by the
  // encoder side here; a decoder would need a 2^31-entry table).
  std::vector<uint32_t> fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  auto build = [&](CodecDirection dir, int links, uint32_t filler) {
    auto t = std::make_unique<HuffmanTree>();
    t->init(dir, 842);
    for (int s = 0; s < 842; ++s) t->counts[s] = s < links ? fib[size_t(s)] : filler;
    try {
      t->build_tree(-1);
    } catch (const tor_fatal_error& e) {
      return e.code;
    }
    return int(dir == Decoder ? t->max_bits : t->lengths[0]);
  };
  EXPECT_EQ(31, build(Encoder, 22, (1 << 20) - 1));
  EXPECT_EQ(33, build(Encoder, 24, (1 << 20) - 1));
  EXPECT_EQ(TOR_ERROR_DATA, build(Decoder, 24, (1 << 20) - 1));
  EXPECT_EQ(TOR_ERROR_DATA, build(Decoder, 2, 1 << 20));  // a count too large to sort
  EXPECT_EQ(10, build(Decoder, 0, 1));
  EXPECT_EQ(14, build(Decoder, 5, 50));  // codes past 11 bits: second-level table
}

TEST(TornadoArith, ModelStartAndPrices) {
  auto c = make_coder<ArithCoder<832>>();
  EXPECT_EQ(2526, c->countdown);
  EXPECT_EQ(20u, c->freq[385]);
  EXPECT_EQ(19u, c->freq[386]);
  EXPECT_EQ(17u, c->counts[0]);
  EXPECT_EQ(16u, c->counts[841]);
  EXPECT_EQ(16384u, c->cum[842]);
  EXPECT_EQ(9910, c->price[0]);
  EXPECT_EQ(9986, c->price[841]);
  // After 2,526 symbols the counts become the table.
  for (int i = 0; i < 2526; ++i) c->encode(i % 2 ? 7 : 400);
  EXPECT_EQ(17u + 1263, c->freq[7]);
  EXPECT_EQ(16u + 1263, c->freq[400]);
  EXPECT_EQ(17u, c->freq[8]);
  EXPECT_EQ(16u, c->freq[401]);
  EXPECT_EQ(10150, c->price[8]);
  EXPECT_EQ(10240, c->price[401]);
  // Prices of other frequencies, rounded.
  struct {
    uint32_t freq;
    int32_t price;
  } prices[] = {{16384, 0}, {8192, 1024}, {20, 9910}, {19, 9986}, {17, 10150}, {16, 10240}, {1, 14336}};
  for (const auto& p : prices) {
    for (int s = 0; s < 842; ++s) c->counts[s] = 0;
    c->counts[0] = p.freq;
    c->counts[1] = 16384 - p.freq;
    c->rebuild();
    EXPECT_EQ(p.price, c->price[0]) << p.freq;
  }
}

TEST(TornadoArith, ShiftLowCarriesIntoPendingBytes) {
  struct {
    const char* name;
    uint64_t low;
    uint32_t cache, ffnum;
    const char* out;
    uint32_t cache_after, ffnum_after;
  } cases[] = {
      {"first cache byte", 0x12345678, 0, 0, "00", 0x12, 0},
      {"no carry over 0xFF run", 0x12345678, 0x40, 2, "40 FF FF", 0x12, 0},
      {"carry over 0xFF run", 0x112345678, 0x40, 2, "41 00 00", 0x12, 0},
      {"top byte 0xFF waits", 0xFF345678, 0x40, 1, "", 0x40, 2},
      {"carry with top 0xFF", 0x1FF345678, 0x40, 0, "41", 0xFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make_coder<ArithCoder<832>>();
    r->low = c.low, r->cache = c.cache, r->ffnum = c.ffnum;
    uint8_t* start = r->output;
    r->shift_low();
    EXPECT_EQ(fixtures::hex(c.out), bytes(start, r->output));
    EXPECT_EQ(c.cache_after, r->cache);
    EXPECT_EQ(c.ffnum_after, r->ffnum);
    EXPECT_EQ((c.low & 0xFFFFFF) << 8, r->low);
  }
}

// Symbols of LZ77_Coder, read back from its entropy coder's calls.
struct symbol_log {
  std::vector<uint32_t> symbols, bits;
  void encode(unsigned s) { symbols.push_back(s); }
  void encode_bits(int n, uint32_t v) { bits.push_back(uint32_t(n) << 24 | v); }
  symbol_log(tor_callback, void*, uint32_t, uint32_t) {}
  int finish() { return 0; }
};

TEST(TornadoLZ77Coder, SymbolsAndExtraBits) {
  static uint8_t window[1 << 12];
  uint8_t* p = window + 2048;
  LZ77_Coder<symbol_log> c(4, nullptr, nullptr, 0, 0);
  // Length 7 at distance 1, min 2: symbol 325, no length bits, 4 distance bits of 0.
  c.encode(7, p, p - 1, 2);
  EXPECT_EQ((std::vector<uint32_t>{325}), c.symbols);
  EXPECT_EQ((std::vector<uint32_t>{0, 4u << 24 | 0}), c.bits);
  // A table of 1,000 4-byte elements: 494, 8 bits of 53, 8 bits of 231; the
  // front distance is cleared.
  c.symbols.clear(), c.bits.clear();
  c.encode_table(4, 1000);
  EXPECT_EQ((std::vector<uint32_t>{494}), c.symbols);
  EXPECT_EQ((std::vector<uint32_t>{8u << 24 | 53, 8u << 24 | 231}), c.bits);
  EXPECT_EQ(-1, c.repdist[0]);
  EXPECT_EQ(0, c.repdist[1]);
  // len - min 100 and 101 both in slot 14 (v = 100 and 105).
  c.symbols.clear(), c.bits.clear();
  c.encode(102, p, p - 1, 2);   // distance value 0 repeats entry 1: 272 + 14
  c.encode(103, p, p - 1, 2);   // entry 0 now: 256 + 14
  EXPECT_EQ((std::vector<uint32_t>{286, 270}), c.symbols);
  EXPECT_EQ((std::vector<uint32_t>{8u << 24 | 49, 8u << 24 | 54}), c.bits);
  // The end marker with min 2: slot 15 with 1,073,741,518, new distance
  // 1,073,741,822 in slot 31.
  c.symbols.clear(), c.bits.clear();
  c.encode(0x3FFFFFFF, p, p - 0x3FFFFFFF, 2);
  EXPECT_EQ((std::vector<uint32_t>{320 + 16 * 31 + 15}), c.symbols);
  EXPECT_EQ((std::vector<uint32_t>{30u << 24 | 1073741518u, 30u << 24 | (1073741822u - 11599872u)}), c.bits);
}

TEST(TornadoLZ77Coder, RepeatLiteralAndDistanceList) {
  static uint8_t window[64];
  for (int i = 0; i < 64; ++i) window[i] = uint8_t('a' + i % 7);
  uint8_t* p = window + 40;
  LZ77_Coder<symbol_log> c(3, nullptr, nullptr, 0, 0);
  c.encode(0, p, p, 2);  // before the first match: itself
  c.encode(3, p, p - 7, 2);
  c.encode(0, p, p, 2);  // the byte 7 back is equal: 833
  c.encode(0, p + 1, p + 1, 2);
  c.encode(2, p, p - 3, 2);
  c.encode(2, p, p - 7, 2);  // second most recent: 272 + slot 0, swaps the two
  c.after_shift(p);
  c.encode(0, p, p, 2);  // after a shift: itself
  EXPECT_EQ((std::vector<uint32_t>{p[0], 320 + 16 * 0 + 1, 833, 833, 320, 272, p[0]}), c.symbols);
  EXPECT_EQ(-1, c.repdist[0]);
  EXPECT_EQ(2, c.repdist[1]);
}

// Random items over a window the generator builds as it goes: literals
// (some equal to the byte at the front distance), matches at the four
// repeated distances and at new ones (short and long, near and far), table
// records of 1 to 4 byte elements followed by their bytes. Returns the
// stream; `expect` gets the plain output.
template <class Coder>
bytes random_items(int encoding, int min, size_t items, uint32_t seed, bool tables, bytes& expect,
                   Coder* coder = nullptr, int method = 0) {
  std::mt19937 rng(seed);
  bytes window(1 << 22);
  size_t pos = 0;
  std::unique_ptr<tor_test::coder_sink<Coder>> own;
  tor_test::memory_io* io = nullptr;
  if (!coder) {
    own = std::make_unique<tor_test::coder_sink<Coder>>(method ? method : encoding);
    coder = &own->coder;
    io = &own->io;
  }
  tor_test::put_header(*coder, encoding, min, 1 << 21);
  std::vector<std::pair<size_t, std::pair<int, size_t>>> table_list;
  size_t next_flush = 200000;
  int rep[4] = {-1, -1, -1, -1};  // distances - 1, as the symbol coder keeps them
  auto use = [&](int d) {
    int k = 0;
    while (k < 3 && rep[k] != d) ++k;
    for (; k > 0; --k) rep[k] = rep[k - 1];
    rep[0] = d;
  };
  for (size_t i = 0; i < items && pos < window.size() - 300000; ++i) {
    if (pos >= next_flush) coder->flush(), next_flush += 200000;
    const uint32_t r = rng() % 100;
    uint8_t* p = window.data() + pos;
    if (pos < 8 || r < 35) {
      const bool repeat = rep[0] >= 0 && size_t(rep[0]) < pos && rng() % 3 == 0;
      *p = repeat ? p[-(rep[0] + 1)] : uint8_t(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
      coder->encode(0, p, p, min);
      ++pos;
      continue;
    }
    if (tables && r < 38) {
      const int k = 1 + int(rng() % 4);
      const size_t count = 1 + rng() % 50;
      coder->encode_table(k, int(count));
      use(int(count) - 1);
      rep[0] = -1;
      table_list.push_back({pos, {k, count}});
      for (size_t b = 0; b < size_t(k) * count; ++b) {
        window[pos] = uint8_t(rng());
        coder->encode(0, window.data() + pos, window.data() + pos, min);
        ++pos;
      }
      continue;
    }
    size_t dist;
    if (r < 60) {
      const int k = int(rng() % 4);
      if (rep[k] < 0 || size_t(rep[k]) >= pos) continue;
      dist = size_t(rep[k]) + 1;
    } else if (r < 90) {
      dist = 1 + rng() % std::min<size_t>(pos, 300);
    } else {
      dist = 1 + rng() % std::min<size_t>(pos, 1 << 21);
    }
    const size_t len = size_t(min) + (r % 10 == 0 ? 300 + rng() % 3000 : rng() % 40);
    for (size_t k = 0; k < len; ++k) window[pos + k] = window[pos + k - dist];
    coder->encode(int(len), p, p - dist, min);
    pos += len;
    use(int(dist) - 1);
  }
  uint8_t* p = window.data() + pos;
  coder->encode(0x3FFFFFFF, p, p - 0x3FFFFFFF, min);
  coder->finish();
  expect.assign(window.begin(), window.begin() + long(pos));
  for (const auto& [start, kc] : table_list) {
    const auto [k, count] = kc;
    for (size_t e = 1; e < count; ++e) {
      unsigned carry = 0;
      for (int b = 0; b < k; ++b) {
        const unsigned s = unsigned(expect[start + e * k + b]) + expect[start + (e - 1) * k + b] + carry;
        expect[start + e * k + b] = uint8_t(s);
        carry = s >> 8;
      }
    }
  }
  return io ? io->out : bytes();
}

TEST(TornadoLZ77Coder, RandomItemsRoundTrip) {
  for (size_t items : {1000, 4000, 20000}) {
    for (int encoding : {3, 4}) {
      SCOPED_TRACE(std::to_string(encoding) + " " + std::to_string(items));
      bytes expect;
      const bytes s = encoding == 3
                          ? random_items<LZ77_Coder<HuffmanEncoder<832>>>(3, 4, items, uint32_t(items), true, expect)
                          : random_items<LZ77_Coder<ArithCoder<832>>>(4, 2, items, uint32_t(items), true, expect);
      const tor_test::decoded d = tor_test::stream_decode(s);
      EXPECT_EQ(0, d.result);
      EXPECT_TRUE(d.out == expect) << d.out.size() << " vs " << expect.size();
    }
  }
}

TEST(TornadoHuffman, DecoderRebuildsTheEncodersCode) {
  // Skewed symbols across several rebuilds: after every escape the decoder's
  // code lengths equal the encoder's.
  struct sink {
    tor_test::memory_io io;
    HuffmanEncoder<832> coder{tor_test::memory_io::callback, &io, 262144, 524288};
  };
  auto holder = std::make_unique<sink>();
  sink& enc = *holder;
  std::mt19937 rng(5);
  std::vector<unsigned> symbols;
  std::vector<std::vector<uint8_t>> lengths;  // the encoder's, after each rebuild
  for (int i = 0; i < 16000; ++i) {
    const unsigned s = unsigned(std::min<double>(841, std::exponential_distribution<>(0.05)(rng)));
    const int before = enc.coder.countdown;
    enc.coder.encode(s == 832 ? 833 : s);
    symbols.push_back(s == 832 ? 833 : s);
    if (before == 1) lengths.emplace_back(enc.coder.tree.lengths, enc.coder.tree.lengths + 842);
  }
  enc.coder.finish();
  ASSERT_EQ(3u, lengths.size());
  tor_test::memory_io io;
  io.in = enc.io.out.data();
  io.insize = enc.io.out.size();
  auto dec = std::make_unique<HuffmanDecoder<832>>(tor_test::memory_io::callback, &io, 0);
  size_t rebuilt = 0;
  uint32_t longest = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    ASSERT_EQ(symbols[i], dec->decode()) << i;
    longest = std::max(longest, dec->tree.max_bits);
    if (i == 1249 || (i > 1249 && (i - 1249) % 5000 == 0)) {
      ASSERT_LT(rebuilt, lengths.size());
      EXPECT_TRUE(std::equal(lengths[rebuilt].begin(), lengths[rebuilt].end(), dec->tree.lengths)) << i;
      ++rebuilt;
    }
  }
  EXPECT_EQ(lengths.size(), rebuilt);
  EXPECT_GT(longest, 11u);  // the second-level table was used
}

TEST(TornadoLZ77Coder, DynamicCoderWritesThePlainCodersBytes) {
  for (int method = 1; method <= 4; ++method) {
    SCOPED_TRACE(method);
    bytes expect_plain, expect_dynamic;
    bytes plain;
    switch (method) {
      case 1: plain = random_items<LZ77_ByteCoder>(1, 2, 3000, 9, false, expect_plain); break;
      case 2: plain = random_items<LZ77_BitCoder>(2, 2, 3000, 9, false, expect_plain); break;
      case 3: plain = random_items<LZ77_Coder<HuffmanEncoder<832>>>(3, 2, 3000, 9, true, expect_plain); break;
      default: plain = random_items<LZ77_Coder<ArithCoder<832>>>(4, 2, 3000, 9, true, expect_plain); break;
    }
    const bytes dynamic = random_items<LZ77_DynamicCoder>(method, 2, 3000, 9, method >= 3, expect_dynamic, nullptr, method);
    EXPECT_EQ(expect_plain, expect_dynamic);
    EXPECT_TRUE(plain == dynamic);
    const tor_test::decoded d = tor_test::stream_decode(dynamic);
    EXPECT_EQ(0, d.result);
    EXPECT_TRUE(d.out == expect_dynamic);
  }
}

TEST(TornadoArith, CorruptCountIsADataError) {
  testing::internal::CaptureStderr();
  const tor_test::decoded d = tor_test::stream_decode(fixtures::hex("04 02 00 80 00 00 00 FF FF FF FF"));
  EXPECT_EQ("data error\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(TOR_ERROR_DATA, d.result);
}

TEST(TornadoLZ77Coder, SymbolsNoEncoderWritesAreCorrupt) {
  // 832 in an arithmetic stream, 834-841 in both, 833 before any match.
  for (int encoding : {3, 4})
    for (unsigned symbol : {832u, 833u, 834u, 841u}) {
      if (encoding == 3 && symbol == 832) continue;  // the Huffman escape
      SCOPED_TRACE(std::to_string(encoding) + " " + std::to_string(symbol));
      static uint8_t window[64];
      uint8_t* p = window + 32;
      *p = 'x';
      auto check = [&](auto& s) {
        tor_test::put_header(s.coder, encoding, 2, 4096);
        s.coder.encode(0, p, p, 2);
        using Entropy = typename std::decay_t<decltype(s.coder)>::Base;
        static_cast<Entropy&>(s.coder).encode(symbol);
        s.coder.encode(0x3FFFFFFF, p, p - 0x3FFFFFFF, 2);
        s.coder.finish();
        EXPECT_EQ(TOR_ERROR_DATA, tor_test::stream_decode(s.io.out).result);
      };
      if (encoding == 3) {
        tor_test::coder_sink<LZ77_Coder<HuffmanEncoder<832>>> s(3);
        check(s);
      } else {
        tor_test::coder_sink<LZ77_Coder<ArithCoder<832>>> s(4);
        check(s);
      }
    }
}

}  // namespace
