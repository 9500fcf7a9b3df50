// density: worked streams of the three algorithms, the interface's states and
// size bounds, contexts with caller dictionaries, the lion form model, the
// stream shapes lion must refuse to write, and the bounds every encoder and
// decoder keeps with short buffers and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "density.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fixtures::cat;

// Takes ints so that hex values can stand in a braced list without casts; each is cut to its low 8
// bits.
bytes B(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}
bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes repeat(const bytes& piece, size_t times) {
  bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), piece.begin(), piece.end());
  return b;
}
// Copies the bytes in the host's own order, so the expected signature words are little-endian only
// on a little-endian host.
bytes le64(uint64_t v) {
  bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
// Bytes 0 to 2 are the version 0.14.2, byte 3 the algorithm and the last four are reserved. The
// decoding helpers below rely on the algorithm standing at index 3.
bytes header(int algorithm) { return B({0, 14, 2, algorithm, 0, 0, 0, 0}); }

// `count` distinct nonzero words, none of them zero in any byte.
bytes distinct_words(size_t count, uint32_t seed) {
  bytes b = fixtures::random_bytes(count * 4, seed);
  // The low two bytes number the word: i = 254 gives 255, 1 and i = 255 gives 1, 2. They stay
  // unique and nonzero while count is at most 255 x 255 = 65025. Setting bit 0 of the two random
  // bytes keeps those nonzero as well.
  for (size_t i = 0; i < count; ++i) {
    b[4 * i] = uint8_t(i % 255 + 1);
    b[4 * i + 1] = uint8_t(i / 255 + 1);
    b[4 * i + 2] |= 1;
    b[4 * i + 3] |= 1;
  }
  return b;
}

constexpr uint8_t kCanary = 0xA5;

// A heap block of exactly `size` bytes, so that the sanitizer sees any access
// past it.
struct exact {
  std::unique_ptr<uint8_t[]> p;
  size_t size;
  // The array is not initialised, so output bytes that a codec reports but never wrote hold
  // arbitrary values and are likely to fail a comparison.
  explicit exact(size_t n) : p(new uint8_t[n ? n : 1]), size(n) {}
  // Left implicit so that a byte vector converts directly. An empty vector may have a null data
  // pointer, which memcpy must not be given, hence the size test.
  exact(const bytes& b) : exact(b.size()) {
    if (size) std::memcpy(p.get(), b.data(), size);
  }
};

// Pairs the returned counts with a copy of just the bytes reported as written, so it outlives the
// exact buffers.
struct outcome {
  density_result r;
  bytes out;
};

// The expectation reports a written count above the capacity, and the min then keeps the copy
// inside dst, so that a bad count fails one check instead of making the test itself read past the
// block.
outcome compress(const bytes& in, density_algorithm a, uint64_t cap) {
  exact src(in);
  exact dst(cap);
  outcome o{density_compress(src.p.get(), in.size(), dst.p.get(), cap, a), {}};
  EXPECT_LE(o.r.bytes_written, cap);
  o.out.assign(dst.p.get(), dst.p.get() + std::min<uint64_t>(o.r.bytes_written, cap));
  return o;
}
outcome compress(const bytes& in, density_algorithm a) { return compress(in, a, density_compress_safe_size(in.size())); }

// Takes a whole stream, header included. The bytes_read that comes back leaves the 8 header bytes
// out.
outcome decompress(const bytes& stream, uint64_t cap) {
  exact src(stream);
  exact dst(cap);
  outcome o{density_decompress(src.p.get(), stream.size(), dst.p.get(), cap), {}};
  EXPECT_LE(o.r.bytes_written, cap);
  o.out.assign(dst.p.get(), dst.p.get() + std::min<uint64_t>(o.r.bytes_written, cap));
  return o;
}

// The same calls through a context over one reused dictionary, zeroed before
// every call: the same results, without a fresh dictionary allocation per
// call, for the sweeps that make thousands of calls.
uint8_t* zeroed_dictionary(density_algorithm a) {
  // Sized once for lion, which needs the most: 2097152 bytes against 786432 and 262144. The block
  // is shared by all calls, so a returned pointer is good for one context at a time, and the next
  // call wipes what the last one left.
  static bytes dict(density_get_dictionary_size(DENSITY_ALGORITHM_LION));
  std::memset(dict.data(), 0, density_get_dictionary_size(a));
  return dict.data();
}

outcome compress_reused(const bytes& in, density_algorithm a, uint64_t cap) {
  // Builds the context on the stack, with the flag that marks the dictionary as the caller's, so
  // there is nothing to release afterwards. The output still begins with the header, as it does
  // from the one-call function.
  density_context ctx{a, true, density_get_dictionary_size(a), zeroed_dictionary(a)};
  exact src(in);
  exact dst(cap);
  outcome o{density_compress_with_context(src.p.get(), in.size(), dst.p.get(), cap, &ctx), {}};
  EXPECT_LE(o.r.bytes_written, cap);
  o.out.assign(dst.p.get(), dst.p.get() + std::min<uint64_t>(o.r.bytes_written, cap));
  return o;
}

outcome decompress_reused(const bytes& stream, uint64_t cap) {
  // Does by hand what the prepare call does for a decoder: it takes the algorithm from byte 3 and
  // then skips the 8 header bytes. The stream must therefore hold at least 8 bytes.
  density_context ctx{stream[3], true, density_get_dictionary_size(stream[3]), zeroed_dictionary(stream[3])};
  exact src(bytes(stream.begin() + 8, stream.end()));
  exact dst(cap);
  outcome o{density_decompress_with_context(src.p.get(), src.size, dst.p.get(), cap, &ctx), {}};
  EXPECT_LE(o.r.bytes_written, cap);
  o.out.assign(dst.p.get(), dst.p.get() + std::min<uint64_t>(o.r.bytes_written, cap));
  return o;
}

// Compresses and decompresses with the safe capacities; the stream must be
// accepted and decode to the input.
bytes round_trip(const bytes& in, density_algorithm a) {
  // Uses EXPECT throughout because gtest's fatal ASSERT macros cannot be used in a function that
  // returns a value. After a failed check the function goes on and still returns the stream.
  outcome c = compress(in, a);
  EXPECT_EQ(DENSITY_STATE_OK, c.r.state);
  EXPECT_EQ(in.size(), c.r.bytes_read);
  outcome d = decompress(c.out, density_decompress_safe_size(in.size()));
  EXPECT_EQ(DENSITY_STATE_OK, d.r.state);
  // The decoder must consume the whole body. For 256 zeros under lion the stream is 24 bytes and
  // bytes_read is 16.
  EXPECT_EQ(c.out.size() - 8, d.r.bytes_read);
  EXPECT_TRUE(d.out == in) << "decoded " << d.out.size() << " bytes of " << in.size();
  return c.out;
}

// ---- Worked streams ----------------------------------------------------------

struct vector_case {
  const char* name;
  density_algorithm algorithm;
  bytes input;
  bytes stream;        // after the header; empty: only the size is given
  size_t stream_size;  // after the header
};

std::vector<vector_case> vector_cases() {
  const bytes abcd2 = S("abcdabcd");
  const bytes zero8 = bytes(8, 0);
  // A literal "abcd" followed by its slot index 3560 = 0x0DE8, low byte first.
  const bytes abcd_index = B({0x61, 0x62, 0x63, 0x64, 0xE8, 0x0D});
  // Signatures fill from the low bit. Cheetah's 0x37 is the 2-bit codes 3 (literal), 1 (index) and
  // 3 (end): 3 + 4 + 48 = 55. Lion's 0x0D is 1 for plain at rank 0, then 0, 1 for dictionary a at
  // rank 1, then 1 for the end code: 1 + 4 + 8 = 13. Lion's 256 zeros take 4 + 3 + 2 + 61 = 70
  // bits and the end code 2 more, so two signature words. The copy penalty case adds up as 3 x 264
  // + 256 + 8 = 1056.
  std::vector<vector_case> t = {
      {"chameleon abcdabcd", 1, abcd2, cat(B({2, 0, 0, 0, 0, 0, 0, 0}), abcd_index), 14},
      {"cheetah abcdabcd", 2, abcd2, cat(B({0x37, 0, 0, 0, 0, 0, 0, 0}), abcd_index), 14},
      {"lion abcdabcd", 3, abcd2, cat(B({0x0D, 0, 0, 0, 0, 0, 0, 0}), abcd_index), 14},
      {"chameleon empty", 1, {}, le64(0), 8},
      {"cheetah empty", 2, {}, le64(3), 8},
      {"lion empty", 3, {}, le64(1), 8},
      {"chameleon 3 bytes", 1, S("xyz"), cat(zero8, S("xyz")), 11},
      // Every word is in slot 0 from the start: one coded block of 64 indices 0.
      {"chameleon 256 zeros", 1, bytes(256, 0), cat(cat(le64(~0ull), bytes(128, 0)), zero8), 144},
      // Prediction a climbs from rank 3 (4, 3, 2, then 1-bit codes); the end
      // code is plain at rank 1.
      {"lion 256 zeros", 3, bytes(256, 0), B({0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0, 0, 0, 0, 0, 0, 0}),
       16},
      // 57 predicted zero words fill bits 0..62; the plain word's 2-bit code
      // ends the word with its low bit and goes on in a new signature word,
      // which stands before the plain word's item; the end code follows it.
      {"lion code across signature words", 3, cat(bytes(228, 0), S("abcd")),
       cat(cat(le64(0x7FFFFFFFFFFFFF48ull), le64(5)), S("abcd")), 20},
      {"cheetah 128 zeros", 2, bytes(128, 0), cat(zero8, le64(3)), 16},
      // Literal, first word of its slot, then 30 predicted words.
      {"cheetah abcd x 32", 2, repeat(S("abcd"), 32), cat(cat(le64(0x07), abcd_index), le64(3)), 22},
      // Blocks 1 and 2 coded (264 bytes each; the second starts a penalty of
      // 1), block 3 stored, block 4 coded, then the empty tail.
      {"chameleon copy penalty", 1, distinct_words(256, 5), {}, 1056},
  };
  return t;
}

TEST(DensityVectors, StreamsAndTheirDecoding) {
  // Each vector is checked in both directions: round_trip decodes what was encoded, and the bytes
  // are then compared with the table. A round trip alone would miss an encoder and decoder that
  // changed their format together.
  for (const vector_case& v : vector_cases()) {
    SCOPED_TRACE(v.name);
    const bytes stream = round_trip(v.input, v.algorithm);
    ASSERT_GE(stream.size(), 8u);
    EXPECT_EQ(header(int(v.algorithm)), bytes(stream.begin(), stream.begin() + 8));
    const bytes body(stream.begin() + 8, stream.end());
    EXPECT_EQ(v.stream_size, body.size());
    // An empty expected stream means that the case fixes just the size, which was checked above.
    if (!v.stream.empty()) {
      EXPECT_EQ(v.stream, body);
    }
  }
}

// Works out the index without calling the library, which ties the bytes E8 0D in the table to the
// hash formula. The unsigned product wraps modulo 2^32, and the shift keeps its upper 16 bits.
TEST(DensityVectors, HashOfABCD) {
  // The index the "abcdabcd" streams carry: (0x64636261 x 0x9D6EF916 mod 2^32) >> 16.
  EXPECT_EQ(3560u, uint32_t(0x64636261u * 0x9D6EF916u) >> 16);
}

// ---- States and sizes --------------------------------------------------------

TEST(DensityInterface, SafeSizesAndVersion) {
  EXPECT_EQ(288u, density_compress_safe_size(0));
  EXPECT_EQ(1504u, density_compress_safe_size(1000));
  EXPECT_EQ(256u, density_decompress_safe_size(0));
  // A 16-bit index gives 65536 slots, so the three sizes come to 4, 12 and 32 bytes a slot. An
  // unknown algorithm yields 0.
  EXPECT_EQ(262144u, density_get_dictionary_size(1));
  EXPECT_EQ(786432u, density_get_dictionary_size(2));
  EXPECT_EQ(2097152u, density_get_dictionary_size(3));
  EXPECT_EQ(0u, density_get_dictionary_size(4));
  EXPECT_EQ(0, density_version_major());
  EXPECT_EQ(14, density_version_minor());
  EXPECT_EQ(2, density_version_revision());
}

// The run member is a plain function pointer, so the lambdas in the table cannot capture anything
// and must build their input themselves.
struct state_case {
  const char* name;
  density_result (*run)();
  density_state state;
  uint64_t read, written;
};

// With no input the outcome depends on the capacity and algorithm alone, which exposes the fixed
// room each encoder asks for before it starts.
density_result compress_empty(density_algorithm a, uint64_t cap) { return compress({}, a, cap).r; }
density_result decompress_stream(const bytes& stream, uint64_t cap) { return decompress(stream, cap).r; }

// The stream of the chameleon block of 64 distinct literals: 272 bytes.
bytes chameleon_incompressible() { return compress(distinct_words(64, 9), 1).out; }
// Takes its argument by value and shortens the copy. The drop must not exceed the size, or the
// unsigned subtraction wraps.
bytes cut(bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

TEST(DensityInterface, StatesAndCounts) {
  // The encoder thresholds equal header, signature and one block of literals: 8 + 8 + 256 = 272
  // for chameleon and 8 + 8 + 128 = 144 for cheetah. A written count of 8 on failure means that
  // the header was already out. The decoder's counts leave the header out and show the last point
  // reached: the incompressible chameleon body has 272 bytes, so losing 3 stops it at 264, after
  // the block's 256 output bytes and before the final signature.
  const std::vector<state_case> table = {
      {"compress, capacity 7", [] { return compress_empty(1, 7); }, DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 0},
      {"chameleon, capacity 8", [] { return compress_empty(1, 8); }, DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 8},
      {"chameleon, capacity 271", [] { return compress_empty(1, 271); }, DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 8},
      {"chameleon, capacity 272", [] { return compress_empty(1, 272); }, DENSITY_STATE_OK, 0, 16},
      {"cheetah, capacity 143", [] { return compress_empty(2, 143); }, DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 8},
      {"cheetah, capacity 144", [] { return compress_empty(2, 144); }, DENSITY_STATE_OK, 0, 16},
      {"lion, capacity 271", [] { return compress_empty(3, 271); }, DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 8},
      {"lion, capacity 272", [] { return compress_empty(3, 272); }, DENSITY_STATE_OK, 0, 16},
      {"compress, algorithm 0", [] { return compress_empty(0, 300); }, DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 8},
      {"compress, algorithm 4", [] { return compress_empty(4, 300); }, DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 8},
      {"decompress, 0 bytes", [] { return decompress_stream({}, 256); }, DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0},
      {"decompress, 7 bytes", [] { return decompress_stream(cut(header(1), 1), 256); },
       DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0},
      {"decompress, header alone", [] { return decompress_stream(header(1), 256); },
       DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0},
      {"decompress, algorithm byte 4", [] { return decompress_stream(cat(header(4), le64(0)), 256); },
       DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0},
      {"empty chameleon stream, capacity 256", [] { return decompress_stream(cat(header(1), le64(0)), 256); },
       DENSITY_STATE_OK, 8, 0},
      {"empty chameleon stream, capacity 0", [] { return decompress_stream(cat(header(1), le64(0)), 0); },
       DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 0},
      {"empty cheetah stream, capacity 127", [] { return decompress_stream(cat(header(2), le64(3)), 127); },
       DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 0},
      {"empty lion stream, capacity 255", [] { return decompress_stream(cat(header(3), le64(1)), 255); },
       DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 0},
      {"chameleon block, capacity 256", [] { return decompress_stream(chameleon_incompressible(), 256); },
       DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 264, 256},
      {"chameleon block, capacity 512", [] { return decompress_stream(chameleon_incompressible(), 512); },
       DENSITY_STATE_OK, 272, 256},
      {"chameleon stream cut in its last signature",
       [] { return decompress_stream(cut(chameleon_incompressible(), 3), 512); },
       DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 264, 256},
      {"cheetah stream cut in its last signature",
       [] { return decompress_stream(cut(compress(S("abcdabcd"), 2).out, 10), 256); },
       DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0},
      {"cheetah stream cut after a block",
       [] { return decompress_stream(cut(compress(bytes(128, 0), 2).out, 8), 384); },
       DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 8, 128},
      // A reference bit with one byte left.
      {"chameleon index without its bytes", [] { return decompress_stream(cat(cat(header(1), le64(1)), B({7})), 256); },
       DENSITY_STATE_ERROR_DURING_PROCESSING, 8, 0},
      {"cheetah index without its bytes", [] { return decompress_stream(cat(cat(header(2), le64(1)), B({7})), 256); },
       DENSITY_STATE_ERROR_DURING_PROCESSING, 8, 0},
      // Rank 1 is dictionary a at the start: an index with one byte left.
      {"lion index without its bytes", [] { return decompress_stream(cat(cat(header(3), le64(2)), B({7})), 256); },
       DENSITY_STATE_ERROR_DURING_PROCESSING, 8, 0},
  };
  for (const state_case& c : table) {
    SCOPED_TRACE(c.name);
    const density_result r = c.run();
    EXPECT_EQ(c.state, r.state);
    EXPECT_EQ(c.read, r.bytes_read);
    EXPECT_EQ(c.written, r.bytes_written);
    // The one-call functions own their context, so on success and on failure alike there must be
    // none left for the caller to release.
    EXPECT_EQ(nullptr, r.context);
  }
}

TEST(DensityInterface, HeaderIsNotValidated) {
  // Another version and nonzero reserved bytes: decoded by the algorithm byte.
  bytes stream = compress(S("abcdabcd"), 3).out;
  // Changes the first two version bytes and the last reserved byte but leaves byte 3 alone, since
  // that one selects the decoder.
  stream[0] = 9;
  stream[1] = 9;
  stream[7] = 0xFF;
  // The capacity is the 8 decoded bytes plus the 256 spare bytes that
  // density_decompress_safe_size(0) also reports.
  const outcome d = decompress(stream, 264);
  EXPECT_EQ(DENSITY_STATE_OK, d.r.state);
  EXPECT_EQ(S("abcdabcd"), d.out);
}

TEST(DensityInterface, NoContext) {
  uint8_t out[300], in[8] = {};
  EXPECT_EQ(DENSITY_STATE_ERROR_INVALID_CONTEXT, density_compress_with_context(in, 8, out, 300, nullptr).state);
  EXPECT_EQ(DENSITY_STATE_ERROR_INVALID_CONTEXT, density_decompress_with_context(in, 8, out, 300, nullptr).state);
  // Capacity is checked first.
  EXPECT_EQ(DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, density_compress_with_context(in, 8, out, 7, nullptr).state);
  // Has no result to compare: releasing a null context must simply do nothing, and a crash would
  // fail the test.
  density_free_context(nullptr, nullptr);
}

// ---- Contexts and caller dictionaries --------------------------------------

TEST(DensityContexts, OneCallEqualsPrepareAndWithContext) {
  const bytes in = fixtures::text(20000);
  for (density_algorithm a : {1u, 2u, 3u}) {
    SCOPED_TRACE(a);
    const bytes one_call = round_trip(in, a);

    // Passes false for a dictionary that the library allocates itself and a null allocator for the
    // default one. The matching release below therefore passes null too.
    density_result p = density_compress_prepare_context(a, false, nullptr);
    ASSERT_EQ(DENSITY_STATE_OK, p.state);
    bytes out(density_compress_safe_size(in.size()));
    const density_result c = density_compress_with_context(in.data(), in.size(), out.data(), out.size(), p.context);
    EXPECT_EQ(DENSITY_STATE_OK, c.state);
    // The result hands back the same context, which still belongs to the caller and has to be
    // released.
    EXPECT_EQ(p.context, c.context);
    out.resize(c.bytes_written);
    EXPECT_EQ(one_call, out);
    density_free_context(p.context, nullptr);

    // The two directions differ. Compressing with a context writes the header itself, so its
    // output equals the one-call stream. When decoding, the prepare call consumes the 8 header
    // bytes, and the body must be passed from offset 8 on.
    density_result q = density_decompress_prepare_context(out.data(), out.size(), false, nullptr);
    ASSERT_EQ(DENSITY_STATE_OK, q.state);
    EXPECT_EQ(8u, q.bytes_read);
    EXPECT_EQ(a, q.context->algorithm);
    bytes back(density_decompress_safe_size(in.size()));
    const density_result d =
        density_decompress_with_context(out.data() + 8, out.size() - 8, back.data(), back.size(), q.context);
    EXPECT_EQ(DENSITY_STATE_OK, d.state);
    back.resize(d.bytes_written);
    EXPECT_EQ(in, back);
    density_free_context(q.context, nullptr);
  }
}

int g_released;
// Pairs with contexts made with a null allocator, whose memory comes from malloc. The count shows
// how many blocks the library released.
void counting_release(void* p) {
  ++g_released;
  std::free(p);
}

// Compresses with the caller's dictionary `dict` (left updated).
bytes compress_with_dictionary(const bytes& in, density_algorithm a, bytes& dict) {
  density_result p = density_compress_prepare_context(a, true, nullptr);
  EXPECT_EQ(DENSITY_STATE_OK, p.state);
  // With a caller dictionary the context states the size needed and leaves the pointer null. It
  // must be set before the context is used, to a block of at least that size that outlives the
  // call.
  EXPECT_EQ(nullptr, p.context->dictionary);
  EXPECT_EQ(density_get_dictionary_size(a), p.context->dictionary_size);
  p.context->dictionary = dict.data();
  bytes stream(density_compress_safe_size(in.size()));
  const density_result c = density_compress_with_context(in.data(), in.size(), stream.data(), stream.size(), p.context);
  EXPECT_EQ(DENSITY_STATE_OK, c.state);
  stream.resize(c.bytes_written);
  // Reset right before the release, so that the count covers this one call. A second release would
  // mean that the library had freed the caller's vector storage, which the vector frees again
  // later.
  g_released = 0;
  density_free_context(p.context, counting_release);
  EXPECT_EQ(1, g_released) << "only the context is released";
  return stream;
}

TEST(DensityContexts, CallerDictionary) {
  const bytes in = fixtures::text(5000);
  for (density_algorithm a : {1u, 2u, 3u}) {
    SCOPED_TRACE(a);
    bytes enc_dict(density_get_dictionary_size(a), 0);
    EXPECT_EQ(compress(in, a).out, compress_with_dictionary(in, a, enc_dict)) << "a zero dictionary: the one-call stream";
    EXPECT_NE(bytes(enc_dict.size(), 0), enc_dict) << "the encoder leaves its updates in the dictionary";

    // The trained dictionary gives another stream, which decodes only with it.
    bytes dec_dict = enc_dict;
    // The decoder's copy was taken just before this call, so it holds the state this encoding
    // starts from. A copy made afterwards would already contain the second pass, and the decoder
    // would look up different entries.
    const bytes stream = compress_with_dictionary(in, a, enc_dict);
    EXPECT_NE(compress(in, a).out, stream);
    const outcome with_zero_dictionary = decompress(stream, in.size() + 256);
    // Decoding with the wrong dictionary may fail or may finish with wrong bytes, so neither the
    // state nor the data is fixed here. The combination of success and the right bytes is what
    // must not occur.
    EXPECT_FALSE(with_zero_dictionary.r.state == DENSITY_STATE_OK && with_zero_dictionary.out == in);

    density_result q = density_decompress_prepare_context(stream.data(), stream.size(), true, nullptr);
    ASSERT_EQ(DENSITY_STATE_OK, q.state);
    q.context->dictionary = dec_dict.data();
    bytes back(in.size() + 256);
    const density_result d =
        density_decompress_with_context(stream.data() + 8, stream.size() - 8, back.data(), back.size(), q.context);
    EXPECT_EQ(DENSITY_STATE_OK, d.state);
    back.resize(d.bytes_written);
    EXPECT_EQ(in, back);
    // Both sides made the same updates.
    EXPECT_EQ(enc_dict, dec_dict);
    // The dictionary still belongs to dec_dict, so this releases the context alone.
    density_free_context(q.context, nullptr);
  }
}

// An allocator that fails from its `fail_at`-th call on.
int g_calls, g_fail_at;
// Counts before comparing: with g_fail_at = 1 the first call already fails, with 2 one block is
// handed out and the second request fails. Both globals must be set before each use.
void* failing_allocate(size_t n) { return ++g_calls >= g_fail_at ? nullptr : std::malloc(n); }

TEST(DensityContexts, FailedAllocations) {
  const bytes stream = compress(S("abcdabcd"), 3).out;
  // Failing at call 1 leaves no context at all, and failing at call 2 leaves a context whose
  // dictionary could not be allocated.
  for (int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    g_calls = 0;
    g_fail_at = fail_at;
    density_result p = density_compress_prepare_context(3, false, failing_allocate);
    EXPECT_EQ(DENSITY_STATE_ERROR_DURING_PROCESSING, p.state);
    EXPECT_EQ(0u, p.bytes_read + p.bytes_written);
    // A context of the caller's memory is handed back, without a dictionary,
    // for the caller to release.
    if (fail_at == 1) {
      EXPECT_EQ(nullptr, p.context);
    }
    if (p.context) {
      EXPECT_EQ(nullptr, p.context->dictionary);
    }
    // Must cope with both leftovers, a null context and one without a dictionary. The first block
    // came from malloc, so the default release fits it.
    density_free_context(p.context, nullptr);

    // The counter still holds the calls of the compress half. Without the reset the decoder's
    // first allocation would fail even when fail_at is 2, and that case would not be reached.
    g_calls = 0;
    density_result q = density_decompress_prepare_context(stream.data(), stream.size(), false, failing_allocate);
    EXPECT_EQ(DENSITY_STATE_ERROR_DURING_PROCESSING, q.state);
    EXPECT_EQ(0u, q.bytes_read + q.bytes_written);
    density_free_context(q.context, nullptr);
  }
}

TEST(DensityContexts, PreparedContextIsZeroFilled) {
  g_calls = 0;
  g_fail_at = 1000;
  // The allocator's memory is not zeroed: the context clears the dictionary.
  auto dirty = [](size_t n) -> void* {
    // Fills the block with a nonzero pattern because fresh memory from malloc is often zero by
    // chance, which would let the check pass without any clearing by the library.
    void* p = std::malloc(n);
    std::memset(p, 0x5A, n);
    return p;
  };
  density_result p = density_compress_prepare_context(2, false, dirty);
  ASSERT_EQ(DENSITY_STATE_OK, p.state);
  const uint8_t* d = static_cast<const uint8_t*>(p.context->dictionary);
  EXPECT_TRUE(std::all_of(d, d + p.context->dictionary_size, [](uint8_t b) { return b == 0; }));
  density_free_context(p.context, nullptr);
}

// ---- Lion's prediction entries keep their duplicates -------------------------

TEST(DensityLion, ShiftedDuplicatesAreKept) {
  // A B A C A B: the last B is found in the second place of A's prediction
  // entry (C, B, 0) and moved to the front: (B, C, B).
  const bytes a = S("AAAA"), b = S("BBBB"), c = S("CCCC");
  const bytes in = cat(cat(cat(cat(cat(a, b), a), c), a), b);
  bytes dict(density_get_dictionary_size(3), 0);
  density_result p = density_compress_prepare_context(3, true, nullptr);
  p.context->dictionary = dict.data();
  // The caller's dictionary is used so that its contents can be read after the context has been
  // released.
  bytes out(density_compress_safe_size(in.size()));
  ASSERT_EQ(DENSITY_STATE_OK, density_compress_with_context(in.data(), in.size(), out.data(), out.size(), p.context).state);
  density_free_context(p.context, nullptr);
  uint32_t wa;
  std::memcpy(&wa, a.data(), 4);
  // Finds A's slot with the formula of HashOfABCD. The table is indexed by the preceding word, so
  // what followed A is stored under A's own hash.
  const uint16_t ha = uint16_t((wa * 0x9D6EF916u) >> 16);
  uint32_t entry[3];
  // The prediction entries take the last part of lion's dictionary, three 32-bit words each:
  // 1310720 + 12 x 65536 = 2097152, its full size. An entry layout changed in the library has to
  // be changed here too.
  std::memcpy(entry, dict.data() + 1310720 + 12 * size_t(ha), 12);
  uint32_t wb, wc;
  std::memcpy(&wb, b.data(), 4);
  std::memcpy(&wc, c.data(), 4);
  // The entry goes from (B, 0, 0) to (C, B, 0) and then to (B, C, B). On the hit in second place
  // all three words move down one and B is written in front, so the old B lands in third place
  // instead of being removed. A decoder that dropped the duplicate would predict differently from
  // then on.
  EXPECT_EQ(wb, entry[0]);
  EXPECT_EQ(wc, entry[1]);
  EXPECT_EQ(wb, entry[2]);
}

// ---- Lion form model ---------------------------------------------------------

struct model {
  // The model holds pointers to its own slots, such as higher and form_to_slot. A copied model
  // would keep pointing into the original, so each test builds its models in place.
  density_lion_form_model m;
  model() { density_lion_form_model_init(&m); }
  int rank_of(density_lion_form f) const { return m.form_to_slot[f]->rank; }
  // One encoder step: returns the code for the rank the form holds before the call, then counts
  // the use and may promote the form.
  uint16_t use(density_lion_form f) { return density_lion_form_model_get_encoding(&m, f); }
};
// The value is in the low byte and the bit length in the high byte; the shift binds tighter than
// the or. For example code(8, 4) is 0x0408.
uint16_t code(int value, int length) { return uint16_t(value | length << 8); }

TEST(DensityLionFormModel, InitialRanksAndPromotion) {
  model m;
  const density_lion_form order[8] = {DENSITY_LION_FORM_PLAIN,         DENSITY_LION_FORM_DICTIONARY_A,
                                      DENSITY_LION_FORM_DICTIONARY_B,  DENSITY_LION_FORM_PREDICTIONS_A,
                                      DENSITY_LION_FORM_PREDICTIONS_B, DENSITY_LION_FORM_DICTIONARY_C,
                                      DENSITY_LION_FORM_PREDICTIONS_C, DENSITY_LION_FORM_DICTIONARY_D};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(uint32_t(order[r]), m.m.slots[r].form);
    EXPECT_EQ(r, m.rank_of(order[r]));
  }
  EXPECT_EQ(code(1, 1), m.use(DENSITY_LION_FORM_PLAIN));
  EXPECT_EQ(0, m.rank_of(DENSITY_LION_FORM_PLAIN));

  model p;
  // Rank r below 7 has the value 1 << r in r + 1 bits: rank 3 is 8 in 4 bits. Read from the low
  // bit, that is r zeros and then a one, so the decoder finds the rank by counting zeros.
  EXPECT_EQ(code(8, 4), p.use(DENSITY_LION_FORM_PREDICTIONS_A));
  // A use moves a form up by one rank at most, even though its count of 1 exceeds the zero counts
  // of all the forms above it. The form it passes goes down one, which the next line checks.
  EXPECT_EQ(2, p.rank_of(DENSITY_LION_FORM_PREDICTIONS_A));
  EXPECT_EQ(3, p.rank_of(DENSITY_LION_FORM_DICTIONARY_B));
  EXPECT_EQ(code(4, 3), p.use(DENSITY_LION_FORM_PREDICTIONS_A));
  EXPECT_EQ(code(2, 2), p.use(DENSITY_LION_FORM_PREDICTIONS_A));
  EXPECT_EQ(0, p.rank_of(DENSITY_LION_FORM_PREDICTIONS_A));
  EXPECT_EQ(code(1, 1), p.use(DENSITY_LION_FORM_PREDICTIONS_A));
  // Rank 7's code is seven zeros.
  EXPECT_EQ(code(0, 7), p.use(DENSITY_LION_FORM_DICTIONARY_D));
}

TEST(DensityLionFormModel, EqualCountsKeepTheirOrder) {
  model m;
  m.use(DENSITY_LION_FORM_PLAIN);  // rank 0, count 1
  EXPECT_EQ(code(2, 2), m.use(DENSITY_LION_FORM_DICTIONARY_A));  // count 1: stays at rank 1
  EXPECT_EQ(1, m.rank_of(DENSITY_LION_FORM_DICTIONARY_A));
  EXPECT_EQ(code(2, 2), m.use(DENSITY_LION_FORM_DICTIONARY_A));  // count 2 passes
  EXPECT_EQ(0, m.rank_of(DENSITY_LION_FORM_DICTIONARY_A));
  EXPECT_EQ(1, m.rank_of(DENSITY_LION_FORM_PLAIN));
}

TEST(DensityLionFormModel, RankZeroAt128HalvesAllCounts) {
  model m;
  // The count is odd on purpose, to show that halving drops the remainder: 37 becomes 18. These
  // uses also put dictionary a at rank 0, ahead of plain.
  for (int i = 0; i < 37; ++i) m.use(DENSITY_LION_FORM_DICTIONARY_A);
  // Plain overtakes at its 38th use and so is at rank 0 well before its count reaches 127, one
  // short of the limit.
  for (int i = 0; i < 127; ++i) m.use(DENSITY_LION_FORM_PLAIN);
  EXPECT_EQ(127, m.m.usage[DENSITY_LION_FORM_PLAIN]);
  EXPECT_EQ(37, m.m.usage[DENSITY_LION_FORM_DICTIONARY_A]);
  m.use(DENSITY_LION_FORM_PLAIN);
  EXPECT_EQ(64, m.m.usage[DENSITY_LION_FORM_PLAIN]);
  EXPECT_EQ(18, m.m.usage[DENSITY_LION_FORM_DICTIONARY_A]);
}

TEST(DensityLionFormModel, DecoderSideMatchesEncoderSide) {
  model enc, dec;
  // The decoder knows the rank from the code it read, not the form, so it starts from the slot.
  // The return value is the form that was in the slot before the promotion; afterwards slot 3
  // holds another one.
  const density_lion_form f = density_lion_form_model_increment_usage(&dec.m, &dec.m.slots[3]);
  EXPECT_EQ(DENSITY_LION_FORM_PREDICTIONS_A, f);
  enc.use(DENSITY_LION_FORM_PREDICTIONS_A);
  // Order, counts and the form-to-slot map must all agree. A difference in any of them would make
  // the two sides assign different codes to a later word.
  for (int r = 0; r < 8; ++r) EXPECT_EQ(enc.m.slots[r].form, dec.m.slots[r].form);
  EXPECT_EQ(0, std::memcmp(enc.m.usage, dec.m.usage, 8));
  for (int form = 0; form < 8; ++form) EXPECT_EQ(enc.rank_of(density_lion_form(form)), dec.rank_of(density_lion_form(form)));
}

TEST(DensityLionFormModel, UpdateExchangesOnlyOnAGreaterCount) {
  model m;
  density_lion_rank_slot* s = &m.m.slots[2];
  // The counts are passed in rather than read from the model, so the comparison can be tested
  // alone: 5 against 5 leaves both slots as they were, 6 against 5 exchanges them.
  density_lion_form_model_update(&m.m, s, 5, s->higher, 5);
  EXPECT_EQ(uint32_t(DENSITY_LION_FORM_DICTIONARY_B), s->form);
  density_lion_form_model_update(&m.m, s, 6, s->higher, 5);
  // The forms change places while the slots keep their rank and address, so s still means rank 2
  // and now holds dictionary a.
  EXPECT_EQ(uint32_t(DENSITY_LION_FORM_DICTIONARY_A), s->form);
  EXPECT_EQ(uint32_t(DENSITY_LION_FORM_DICTIONARY_B), m.m.slots[1].form);
  EXPECT_EQ(1, m.rank_of(DENSITY_LION_FORM_DICTIONARY_B));
  EXPECT_EQ(2, m.rank_of(DENSITY_LION_FORM_DICTIONARY_A));
}

// ---- Lion streams the decoder could not split --------------------------------

TEST(DensityLion, StreamShapesTheDecoderCannotReadAreRefused) {
  struct shape {
    const char* name;
    bytes input;
    density_state state;
  };
  // The 256 zeros fill one block and leave plain at rank 1 with 2-bit codes. Of the second
  // signature word 58 bits are then free; 61 plain words and the end code need 124, so two more
  // words follow: 61 x 4 + 16 = 260 bytes, under the 264 of a block. In the stored cases 4 + 1532
  // = 1536 bytes are exactly six blocks, and 8 more bytes give the stored block a tail.
  const std::vector<shape> table = {
      // A tail of 63 plain words at 2-bit codes: 264 stream bytes or more,
      // which the decoder's block stage would take for a block.
      {"long tail", cat(bytes(256, 0), distinct_words(63, 11)), DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL},
      {"tail just short enough", cat(bytes(256, 0), distinct_words(61, 11)), DENSITY_STATE_OK},
      // Blocks 1, 2 and 4 incompressible, 3, 5 and 6 stored; the end code
      // fits the open signature word, so nothing follows the stored block.
      {"stored last block", cat(bytes(4, 0), fixtures::random_bytes(1532, 3)),
       DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL},
      {"stored last block, then two words", cat(bytes(4, 0), fixtures::random_bytes(1540, 3)), DENSITY_STATE_OK},
  };
  for (const shape& s : table) {
    SCOPED_TRACE(s.name);
    const outcome c = compress(s.input, 3);
    EXPECT_EQ(s.state, c.r.state);
    // A refused input has no complete stream to decode, so just the accepted shapes go through the
    // round trip.
    if (c.r.state == DENSITY_STATE_OK) round_trip(s.input, 3);
  }
}

// ---- Bounds ------------------------------------------------------------------

// 256 zeros teach lion that prediction a is the common form; the 64 plain
// words after them take 2-bit codes: a block of 272 stream bytes.
bytes long_codes_input() { return cat(cat(bytes(256, 0), fixtures::random_bytes(256, 4)), fixtures::random_bytes(60, 6)); }

TEST(DensityBounds, EncodersStayWithinEveryCapacity) {
  const std::vector<bytes> inputs = {long_codes_input(), distinct_words(200, 2), fixtures::text(700)};
  for (density_algorithm a : {1u, 2u, 3u}) {
    for (const bytes& in : inputs) {
      const bytes full = compress(in, a).out;
      // Tries each capacity from 0 up to the safe size, so the limit falls once at every possible
      // point of the stream, including inside a signature word or an item.
      for (uint64_t cap = 0; cap <= density_compress_safe_size(in.size()); ++cap) {
        const outcome c = compress_reused(in, a, cap);  // exact buffers: a write past cap is a sanitizer report
        ASSERT_TRUE(c.r.state == DENSITY_STATE_OK || c.r.state == DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL)
            << "algorithm " << a << " capacity " << cap;
        if (c.r.state == DENSITY_STATE_OK) {
          // The capacity may decide whether the call succeeds but not what it writes: a successful
          // stream must equal the one made with the safe capacity.
          ASSERT_EQ(full, c.out) << "algorithm " << a << " capacity " << cap;
        }
      }
    }
  }
}

TEST(DensityBounds, DecodersStayWithinEveryCapacityAndInput) {
  const std::vector<bytes> inputs = {long_codes_input(), cat(fixtures::text(1500), fixtures::random_bytes(700, 8)),
                                     bytes(300, 0)};
  for (density_algorithm a : {1u, 2u, 3u}) {
    for (const bytes& in : inputs) {
      SCOPED_TRACE(testing::Message() << "algorithm " << a << ", " << in.size() << " bytes");
      const bytes stream = round_trip(in, a);
      for (uint64_t cap = 0; cap <= in.size() + 256; ++cap) {
        const outcome d = decompress_reused(stream, cap);
        // Between the input size and 256 bytes more either outcome is allowed, since decoders ask
        // for spare room. Below the input size success would be a false claim, and success
        // anywhere requires the right bytes.
        if (cap < in.size()) {
          ASSERT_NE(DENSITY_STATE_OK, d.r.state) << cap;
        }
        if (d.r.state == DENSITY_STATE_OK) {
          ASSERT_EQ(in, d.out) << cap;
        }
      }
      EXPECT_EQ(DENSITY_STATE_OK, decompress_reused(stream, in.size() + 256).r.state);
      // Cuts the stream at each length. The states are not compared; the helper's count check and
      // the sanitizer on the exact buffers do the testing. Starting at 8 keeps the header that the
      // helper reads.
      for (size_t n = 8; n < stream.size(); ++n)
        decompress_reused(bytes(stream.begin(), stream.begin() + n), in.size() + 256);
    }
  }
}

TEST(DensityBounds, DamagedStreamsStayWithinTheirBuffers) {
  const bytes in = cat(fixtures::text(3000), fixtures::random_bytes(600, 12));
  // A fixed seed with a simple linear congruential step, so the same damage is made on each run
  // and a failing trial can be repeated.
  uint32_t x = 12345;
  for (density_algorithm a : {1u, 2u, 3u}) {
    const bytes stream = round_trip(in, a);
    ASSERT_GT(stream.size(), 100u);
    for (int trial = 0; trial < 300; ++trial) {
      bytes damaged = stream;
      // Flips 1 to 4 bits depending on the trial: trial 3 gives 1 + 3 = 4.
      for (int flips = 0; flips < 1 + trial % 4; ++flips) {
        x = x * 1664525u + 1013904223u;
        // Offsets start at 8, so the header and its algorithm byte stay intact and the damage
        // reaches the decoder itself. The top three bits of x choose the bit, 0 to 7.
        damaged[8 + (x >> 8) % (damaged.size() - 8)] ^= uint8_t(1 << (x >> 29));
      }
      x = x * 1664525u + 1013904223u;
      // Also drops 0 to 15 bytes from the end. The stream is known to be longer than 100 bytes, so
      // the header remains.
      damaged.erase(damaged.end() - (x >> 8) % 16, damaged.end());
      const outcome d = decompress_reused(damaged, in.size() + 256);
      // Damaged data may decode to anything or fail, so no state is expected. The reported count
      // must still stay within the body that was passed.
      EXPECT_LE(d.r.bytes_read, damaged.size() - 8);
    }
  }
}

TEST(DensityRoundTrip, StoredBlocksAndMixedInputs) {
  // Random data leads to stored blocks and text to coded ones, and the mixed inputs switch between
  // them. The lengths 17001, 10003 and 10495 are not multiples of 4, so those streams also end in
  // a partial word.
  const std::vector<bytes> inputs = {
      fixtures::random_bytes(20000, 21),
      cat(cat(fixtures::text(5000), fixtures::random_bytes(9000, 22)), fixtures::text(3001)),
      fixtures::periodic(10003, 7),
      cat(fixtures::random_bytes(256 * 40, 23), fixtures::random_bytes(255, 24)),
  };
  for (density_algorithm a : {1u, 2u, 3u})
    for (const bytes& in : inputs) {
      SCOPED_TRACE(testing::Message() << "algorithm " << a << ", " << in.size() << " bytes");
      const outcome c = compress(in, a);
      // Lion alone may refuse an input because of its stream shape. The same state from chameleon
      // or cheetah is not skipped and fails inside round_trip.
      if (a == 3 && c.r.state == DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL) continue;  // a refused shape
      round_trip(in, a);
    }
}

}  // namespace
