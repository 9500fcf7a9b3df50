// LZHAM decompressor: the stream vectors, header cases, derived streams,
// item-writer streams of every item kind, one-call against buffered
// streaming in small pieces, cut streams, and the failure sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lzham.h"
#include "lzham_checksum.h"
#include "lzham_lzcomp.h"
#include "lzham_lzdecomp.h"
#include "lzham_zlib.h"
#include "support/fixtures.h"
#include "tests/codecs/lzham/lzham_items.h"

namespace {

using fixtures::bytes;
using fixtures::hex;
using lzham_items::item;
using lzham_items::stream_writer;

struct result {
  lzham_decompress_status_t status;
  bytes out;
  uint32_t adler;
  size_t consumed;
};

lzham_decompress_params params(uint32_t log2, uint32_t flags = 0) {
  lzham_decompress_params p = {};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = log2;
  p.decompress_flags = flags;
  return p;
}

// One call into a buffer of exactly `capacity` bytes followed by canaries.
result one_call(const bytes& stream, size_t capacity, uint32_t log2 = 15, uint32_t flags = 0) {
  const lzham_decompress_params p = params(log2, flags);
  std::vector<uint8_t> buf(capacity + 16, 0xA5);
  size_t len = capacity;
  result r{};
  r.status = lzham::lzham_lib_decompress_memory(&p, buf.data(), &len, stream.data(), stream.size(), &r.adler);
  EXPECT_LE(len, capacity);
  for (size_t i = capacity; i < buf.size(); ++i) EXPECT_EQ(0xA5, buf[i]) << "canary " << i - capacity;
  r.out.assign(buf.begin(), buf.begin() + long(std::min(len, capacity)));
  return r;
}

struct stream_options {
  size_t in_piece = SIZE_MAX;   // input bytes offered per call
  size_t out_piece = SIZE_MAX;  // output space per call
  bool flag_at_end = true;      // the no-more-input flag with the last input
  uint32_t flags = 0;
  const bytes* seeds = nullptr;
  size_t max_out = size_t(16) << 20;  // a cut stream read with zeros may never end
};

// Buffered streaming decode; every status is recorded.
result streamed(const bytes& stream, uint32_t log2, const stream_options& o, std::vector<int>* statuses = nullptr) {
  lzham_decompress_params p = params(log2, o.flags);
  if (o.seeds) {
    p.num_seed_bytes = uint32_t(o.seeds->size());
    p.seed_bytes = o.seeds->data();
  }
  lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
  EXPECT_NE(nullptr, s);
  result r{};
  size_t pos = 0;
  std::vector<uint8_t> piece(std::min<size_t>(o.out_piece, 1 << 20) + 1);
  for (int guard = 0; guard < 50000000; ++guard) {
    size_t in_size = std::min(o.in_piece, stream.size() - pos);
    size_t out_size = std::min<size_t>(o.out_piece, 1 << 20);
    const bool last = pos + in_size == stream.size();
    r.status = lzham::lzham_lib_decompress(s, stream.data() + pos, &in_size, piece.data(), &out_size,
                                           last && o.flag_at_end);
    if (statuses) statuses->push_back(r.status);
    pos += in_size;
    r.out.insert(r.out.end(), piece.begin(), piece.begin() + long(out_size));
    if (r.status >= lzham_decomp_status_success || r.out.size() > o.max_out) break;
    if (r.status == lzham_decomp_status_needs_more_input && pos == stream.size() && !o.flag_at_end) break;
  }
  r.consumed = pos;
  r.adler = lzham::lzham_lib_decompress_deinit(s);
  return r;
}

bytes cat(bytes a, const bytes& b) { return fixtures::cat(std::move(a), b); }
bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

TEST(LzhamDecompress, StreamVectors) {
  struct {
    const char* stream;
    lzham_decompress_status_t one_call;
    const char* out;
    uint32_t adler;
  } cases[] = {
      {"C0 00 00 00 01", lzham_decomp_status_success, "", 1},
      {"80 00 00 80 80 61 62 63 C0 02 4D 01 27", lzham_decomp_status_success, "abc", 0x024D0127},
      // The raw block's check byte is 0x80, not 0x00: refused before any output.
      {"80 00 00 80 C0 61 62 63 C0 02 4D 01 27", lzham_decomp_status_bad_raw_block, "", 1},
      {"30 00 01 FF FF C0 00 00 00 01", lzham_decomp_status_bad_sync_block, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const bytes stream = hex(c.stream);
    const result r = one_call(stream, 3);
    EXPECT_EQ(c.one_call, r.status);
    EXPECT_EQ(text(c.out), r.out);
    if (c.one_call == lzham_decomp_status_success) {
      EXPECT_EQ(c.adler, r.adler);
    }
    const result b = streamed(stream, 15, {});
    EXPECT_EQ(c.one_call, b.status);
    EXPECT_EQ(text(c.out), b.out);
  }
}

// A flushing sync block ends the one call with what came before it; a
// buffered stream reports it and goes on.
TEST(LzhamDecompress, SyncBlocksHandOver) {
  for (const char* sync : {"30 00 00 FF FF", "20 00 00 FF FF"}) {
    const bytes stream = cat(hex(sync), hex("C0 00 00 00 01"));
    const result r = one_call(stream, 10);
    EXPECT_EQ(lzham_decomp_status_not_finished, r.status);
    EXPECT_TRUE(r.out.empty());
    std::vector<int> statuses;
    const result b = streamed(stream, 15, {}, &statuses);
    EXPECT_EQ(std::vector<int>({lzham_decomp_status_not_finished, lzham_decomp_status_success}), statuses);
  }
}

TEST(LzhamDecompress, TrailerCheckedOnlyWhenAsked) {
  const bytes stream = hex("80 00 00 80 80 61 62 63 C0 02 4D 01 28");
  for (uint32_t flags : {0u, uint32_t(lzham_decomp_flag_compute_adler32)}) {
    const result r = one_call(stream, 3, 15, flags);
    const result b = streamed(stream, 15, {SIZE_MAX, SIZE_MAX, true, flags});
    const auto expected = flags ? lzham_decomp_status_adler32_mismatch : lzham_decomp_status_success;
    EXPECT_EQ(expected, r.status);
    EXPECT_EQ(expected, b.status);
    // Without the check the stream's value is reported.
    EXPECT_EQ(flags ? 0x024D0127u : 0x024D0128u, r.adler);
  }
}

TEST(LzhamDecompress, ZlibHeaders) {
  const bytes body = hex("80 00 00 80 80 61 62 63 C0 02 4D 01 27");
  const bytes seeds = text("seed bytes");
  const uint32_t sa = lzham::adler32(seeds.data(), seeds.size());
  const bytes seed_adler = {uint8_t(sa >> 24), uint8_t(sa >> 16), uint8_t(sa >> 8), uint8_t(sa)};
  const bytes other_adler = {0, 0, 0, 1};
  struct {
    bytes header;
    bool unbuffered;
    const bytes* seeds;
    lzham_decompress_status_t status;
  } cases[] = {
      {hex("BE 9A"), true, nullptr, lzham_decomp_status_success},
      {hex("0E 0C"), true, nullptr, lzham_decomp_status_success},
      {hex("BE 9A"), false, nullptr, lzham_decomp_status_success},
      {hex("BE 9B"), true, nullptr, lzham_decomp_status_bad_zlib_header},
      {hex("BD 07"), false, nullptr, lzham_decomp_status_bad_zlib_header},  // method 13
      {cat(hex("0E 2B"), seed_adler), true, nullptr, lzham_decomp_status_needs_seed_bytes},
      {cat(hex("0E 2B"), seed_adler), false, nullptr, lzham_decomp_status_needs_seed_bytes},
      {cat(hex("0E 2B"), other_adler), false, &seeds, lzham_decomp_status_bad_seed_bytes},
      {cat(hex("0E 2B"), seed_adler), false, &seeds, lzham_decomp_status_success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unbuffered << " " << c.status);
    const bytes stream = cat(c.header, body);
    result r;
    if (c.unbuffered)
      r = one_call(stream, 3, 15, lzham_decomp_flag_read_zlib_header);
    else
      r = streamed(stream, 15, {SIZE_MAX, SIZE_MAX, true, lzham_decomp_flag_read_zlib_header, c.seeds});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.status == lzham_decomp_status_success ? text("abc") : bytes(), r.out);
  }
}

// Blocks built by hand from the models' first codes: one literal "a".
TEST(LzhamDecompress, DerivedStreams) {
  struct {
    const char* stream;
    uint32_t log2;
  } cases[] = {{"50 80 00 00 06 12 C0 C0 00 62 00 62", 15},
               {"50 80 00 00 06 16 60 C0 00 62 00 62", 26},
               {"50 80 00 00 06 1A 60 C0 00 62 00 62", 22},
               {"50 80 00 00 06 18 60 C0 00 62 00 62", 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const result r = one_call(hex(c.stream), 1, c.log2, lzham_decomp_flag_compute_adler32);
    EXPECT_EQ(lzham_decomp_status_success, r.status);
    EXPECT_EQ(text("a"), r.out);
    stream_writer w(c.log2);
    w.comp_block({lzham_items::lit('a')});
    w.end_block();
    EXPECT_EQ(hex(c.stream), w.stream);
  }
}

void expect_decodes(const stream_writer& w, uint32_t log2) {
  ASSERT_TRUE(w.ok);
  const result r = one_call(w.stream, w.out.size(), log2, lzham_decomp_flag_compute_adler32);
  EXPECT_EQ(lzham_decomp_status_success, r.status);
  EXPECT_EQ(w.out, r.out);
  const result b = streamed(w.stream, log2, {SIZE_MAX, SIZE_MAX, true, lzham_decomp_flag_compute_adler32});
  EXPECT_EQ(lzham_decomp_status_success, b.status);
  EXPECT_EQ(w.out, b.out);
  EXPECT_EQ(w.stream.size(), b.consumed);
}

std::vector<item> with(std::vector<item> a, const std::vector<item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LzhamDecompress, ItemWriterStreams) {
  using namespace lzham_items;
  const std::vector<item> abc = lits("abcdefgh");
  struct {
    const char* name;
    std::vector<std::vector<item>> blocks;
  } cases[] = {
      {"literals in every state", {with(abc, {match(3, 8), lit('x'), match(2, 3), match(4, 2), lit('y'), lit('z'),
                                              rep(0, 1), lit('q'), rep(1, 2), lit('r'), lit('s'), lit('t'), lit('u'),
                                              lit('v'), lit('w'), match(2, 1), rep(0, 1), lit('m'), rep(0, 1),
                                              lit('n'), lit('o'), lit('p')})}},
      {"delta literal after distance 1", {with(abc, {match(5, 1), lit('h'), lit('i')})}},
      {"rep moves", {with(abc, {match(2, 1), match(2, 2), match(2, 3), match(2, 5), rep(3, 2), rep(2, 3), rep(1, 4),
                                rep(0, 5), rep(0, 1), rep(2, 2), rep(3, 3)})}},
      {"partial state reset", {with(abc, {match(3, 2), partial_reset(), lit('k'), rep(0, 3), rep(0, 1)})}},
      {"several blocks", {abc, {lit('1'), match(4, 2)}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream_writer w(15);
    for (const auto& b : c.blocks) w.comp_block(b);
    w.end_block();
    expect_decodes(w, 15);
  }
}

// Every length class: short, large and each huge class at both ends, in full
// matches and rep matches; full matches in every slot of the window.
TEST(LzhamDecompress, ItemWriterLengthsAndSlots) {
  using namespace lzham_items;
  for (uint32_t log2 : {15u, 20u}) {
    SCOPED_TRACE(log2);
    stream_writer w(log2);
    std::vector<item> items = lits("0123456789abcdef");
    for (uint32_t len : {2u, 8u, 9u, 257u, 258u, 513u, 514u, 1537u, 1538u, 5633u, 5634u, 71169u}) {
      items.push_back(match(len, 16));
      items.push_back(rep(0, len));
      items.push_back(lit('x'));
      items.push_back(rep(1, len));
    }
    w.comp_block(items);
    // Slots 1 to the last: grow the output past each slot's base first.
    const uint32_t slots = w.lz.m_num_lzx_slots;
    std::vector<item> far;
    for (uint32_t slot = 1; slot < slots; ++slot) {
      const uint32_t base = lzham::CLZDecompBase::m_lzx_position_base[slot];
      const uint32_t top = base + lzham::CLZDecompBase::m_lzx_position_extra_mask[slot];
      for (uint32_t dist : {base, top, base + (top - base) / 3}) {
        if (dist >= (1u << log2)) continue;
        while (w.out.size() < dist) w.comp_block({match(60000, 1), lit('p')});
        far.push_back(match(3, dist));
      }
    }
    w.comp_block(far);
    w.end_block();
    expect_decodes(w, log2);
  }
}

TEST(LzhamDecompress, ItemWriterBlockKinds) {
  using namespace lzham_items;
  stream_writer w(15);
  w.comp_block(lits("hello hello"), 0);
  w.raw_block(text("raw bytes"));
  w.comp_block({lit('a'), match(4, 1), rep(0, 2)}, 1);
  w.sync_block(0);
  w.sync_block(1);
  w.comp_block({match(6, 9), lit('b')}, 2);
  w.sync_block(2);
  w.comp_block({lit('c'), match(3, 1)}, 3);
  w.sync_block(3);
  w.raw_block(bytes(70000, 'R'));
  w.comp_block({match(100, 1000)});
  w.end_block();
  ASSERT_TRUE(w.ok);
  const result b = streamed(w.stream, 15, {SIZE_MAX, SIZE_MAX, true, lzham_decomp_flag_compute_adler32});
  EXPECT_EQ(lzham_decomp_status_success, b.status);
  EXPECT_EQ(w.out, b.out);
  // The one call stops at the first flushing sync block.
  const result r = one_call(w.stream, w.out.size());
  EXPECT_EQ(lzham_decomp_status_not_finished, r.status);
  EXPECT_EQ(bytes(w.out.begin(), w.out.begin() + 11 + 9 + 1 + 4 + 2 + 6 + 1), r.out);
}

// Random item streams over text, decoded one call and streamed in tiny
// pieces; the window of 32 KiB wraps many times.
struct built {
  bytes stream, out;
  bool ok;
};

built random_stream(uint32_t seed, uint32_t log2, size_t target) {
  using namespace lzham_items;
  std::mt19937 rng(seed);
  stream_writer w(log2);
  const bytes src = fixtures::text(4096);
  while (w.out.size() < target) {
    std::vector<item> items;
    const uint32_t n = 1 + rng() % 400;
    size_t produced = w.out.size();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = rng() % 10;
      if (r < 4 || produced < 8) {
        items.push_back(lit(src[rng() % src.size()]));
        produced += 1;
      } else if (r < 7) {
        const uint32_t dist = 1 + rng() % uint32_t(std::min<size_t>(produced, (1u << log2) - 1));
        const uint32_t len = 2 + (rng() % 8 == 0 ? rng() % 3000 : rng() % 20);
        items.push_back(match(len, dist));
        produced += len;
      } else {
        const uint32_t len = rng() % 3 == 0 ? 1 : 2 + rng() % 40;
        items.push_back(rep(len == 1 ? 0 : rng() % 4, len));
        produced += len;
      }
    }
    // Rep distances start at 1 in each block, so every rep is valid.
    const uint32_t kind = rng() % 6 == 0 ? rng() % 4 : 0;
    if (rng() % 9 == 0)
      w.raw_block(bytes(src.begin(), src.begin() + 1 + rng() % 300));
    else if (rng() % 13 == 0)
      w.sync_block(rng() % 2);
    else
      w.comp_block(items, kind);
  }
  w.end_block();
  return {w.stream, w.out, w.ok};
}

TEST(LzhamDecompress, OneCallEqualsTinyPieces) {
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    const built w = random_stream(seed, 15, 120000);
    ASSERT_TRUE(w.ok);
    const result r = one_call(w.stream, w.out.size(), 15, lzham_decomp_flag_compute_adler32);
    ASSERT_EQ(lzham_decomp_status_success, r.status);
    ASSERT_EQ(w.out, r.out);
    struct {
      size_t in, out;
      bool flag;
    } pieces[] = {{1, 1, true}, {1, 100000, false}, {7, 3, false}, {100, 70000, true}};
    for (const auto& p : pieces) {
      SCOPED_TRACE(testing::Message() << p.in << "/" << p.out << "/" << p.flag);
      const result b = streamed(w.stream, 15, {p.in, p.out, p.flag, lzham_decomp_flag_compute_adler32});
      EXPECT_EQ(lzham_decomp_status_success, b.status);
      EXPECT_TRUE(w.out == b.out);
      EXPECT_EQ(w.stream.size(), b.consumed);
      EXPECT_EQ(r.adler, b.adler);
    }
  }
}

// A stream cut in two: the bytes up to `cut` without the no-more-input
// flag, until the decoder asks for more, then the rest followed by `after`.
struct two_part_result {
  lzham_decompress_status_t status;
  bytes out;
  size_t consumed_first, consumed;
};

two_part_result decode_in_two(const bytes& stream, size_t cut, const bytes& after, size_t out_size,
                              uint32_t flags) {
  const lzham_decompress_params p = params(15, flags | lzham_decomp_flag_compute_adler32);
  lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
  const bool unbuffered = flags & lzham_decomp_flag_unbuffered;
  // Unbuffered: one buffer of exactly the output size on every call.
  bytes buf(unbuffered ? out_size : size_t(1) << 16);
  const bytes parts[2] = {bytes(stream.begin(), stream.begin() + long(cut)),
                          cat(bytes(stream.begin() + long(cut), stream.end()), after)};
  two_part_result r{lzham_decomp_status_not_finished, {}, 0, 0};
  size_t produced = 0;
  for (const bytes& part : parts) {
    size_t pos = 0;
    while (r.status < lzham_decomp_status_success) {
      size_t in_size = part.size() - pos, out_len = buf.size();
      r.status = lzham::lzham_lib_decompress(s, part.data() + pos, &in_size, buf.data(), &out_len, false);
      pos += in_size;
      r.consumed += in_size;
      if (unbuffered)
        produced += out_len;
      else
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + long(out_len));
      if (r.status == lzham_decomp_status_needs_more_input) break;
    }
    if (&part == &parts[0]) r.consumed_first = r.consumed;
    if (r.status != lzham_decomp_status_needs_more_input) break;
  }
  if (unbuffered) r.out.assign(buf.begin(), buf.begin() + long(std::min(produced, buf.size())));
  lzham::lzham_lib_decompress_deinit(s);
  return r;
}

// The same through the zlib-compatible inflate of a headerless stream: the
// first call takes the whole prefix, the second ends the stream and leaves
// the bytes after it.
void expect_inflate_in_two(const bytes& stream, size_t cut, const bytes& after, const bytes& expected) {
  lzham_z_stream z{};
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateInit2(&z, -15));
  bytes out(expected.size() + 16);
  z.next_out = out.data();
  z.avail_out = uint32_t(out.size());
  z.next_in = stream.data();
  z.avail_in = uint32_t(cut);
  EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH));
  EXPECT_EQ(cut, z.total_in);
  const bytes rest = cat(bytes(stream.begin() + long(cut), stream.end()), after);
  z.next_in = rest.data();
  z.avail_in = uint32_t(rest.size());
  EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH));
  EXPECT_EQ(stream.size(), z.total_in);
  EXPECT_EQ(after.size(), z.avail_in);
  EXPECT_EQ(expected, bytes(out.begin(), out.begin() + long(z.total_out)));
  lzham::lzham_lib_z_inflateEnd(&z);
}

// Cut streams: with the flag every prefix ends inside the caller's buffer;
// without it the decoder asks for more and completes when the rest comes.
// Bytes after the end block are never consumed, in either mode and through
// inflate, wherever the cut falls: among the last bytes of a stream the rest
// is staged together with bytes that follow it, and a flushing sync block or
// the end block hands output over from there; or the bit buffer holds bytes
// past the end when the end block hands output over.
TEST(LzhamDecompress, PrefixesAndTrailingBytes) {
  using namespace lzham_items;
  std::vector<built> streams;
  streams.push_back(random_stream(21, 15, 3000));
  // The compressor's stream of repetitive text.
  bytes repetitive;
  while (repetitive.size() < 5000) {
    const bytes line = text("the quick brown fox jumps over the lazy dog, again and again; ");
    repetitive.insert(repetitive.end(), line.begin(), line.end());
  }
  repetitive.resize(5000);
  lzham_compress_params cp = {};
  cp.struct_size = sizeof(cp);
  cp.dict_size_log2 = 15;
  cp.level = 2;
  bytes compressed(6000);
  size_t compressed_len = compressed.size();
  ASSERT_EQ(lzham_comp_status_success, lzham::lzham_lib_compress_memory(&cp, compressed.data(), &compressed_len,
                                                                       repetitive.data(), repetitive.size(), nullptr));
  compressed.resize(compressed_len);
  streams.push_back({compressed, repetitive, true});
  // Flushing sync blocks close to the end.
  for (uint32_t kind : {2u, 3u}) {
    stream_writer w(15);
    w.comp_block(lits("a block before the sync block, then a short one"));
    w.sync_block(kind);
    w.comp_block({lit('x'), match(20, 30)});
    w.end_block();
    streams.push_back({w.stream, w.out, w.ok});
  }
  // Empty blocks make the end-of-block code short: the last one is read with
  // a whole byte past the end of the stream in the bit buffer.
  for (uint8_t last : {2, 9}) {
    stream_writer w(15);
    w.comp_block(lits("some text first"));
    for (int i = 0; i < 21; ++i) w.comp_block({});
    std::vector<item> items;
    for (uint8_t c = 0; c < last; ++c) items.push_back(lit(uint8_t('a' + c)));
    w.comp_block(items);
    w.end_block();
    streams.push_back({w.stream, w.out, w.ok});
  }
  const bytes after = fixtures::random_bytes(100, 60);

  for (const built& w : streams) {
    ASSERT_TRUE(w.ok);
    const size_t size = w.stream.size();
    const size_t late = size > 300 ? size - 300 : 1;
    for (size_t cut = 1; cut < size; cut = cut < late ? std::min(late, cut + 1 + cut / 16) : cut + 1) {
      SCOPED_TRACE(testing::Message() << size << "-byte stream cut at " << cut);
      const bytes prefix(w.stream.begin(), w.stream.begin() + long(cut));
      one_call(prefix, w.out.size());
      streamed(prefix, 15, {SIZE_MAX, SIZE_MAX, true, 0, nullptr, w.out.size() * 2});

      for (uint32_t flags : {0u, uint32_t(lzham_decomp_flag_unbuffered)}) {
        SCOPED_TRACE(flags ? "unbuffered" : "buffered");
        const two_part_result r = decode_in_two(w.stream, cut, after, w.out.size(), flags);
        EXPECT_EQ(cut, r.consumed_first);
        EXPECT_EQ(lzham_decomp_status_success, r.status);
        EXPECT_EQ(size, r.consumed);
        EXPECT_EQ(w.out, r.out);
      }
      expect_inflate_in_two(w.stream, cut, after, w.out);
    }
  }
}

TEST(LzhamDecompress, SeedBytes) {
  using namespace lzham_items;
  const bytes seeds = text("0123456789");
  stream_writer w(15);
  // The writer's output starts with the seed bytes, which are not output.
  w.out = seeds;
  w.comp_block({match(10, 10), lit('x'), match(4, 15)});
  const bytes expected(w.out.begin() + 10, w.out.end());
  w.end_block(lzham::adler32(expected.data(), expected.size()));
  ASSERT_TRUE(w.ok);
  const result b = streamed(w.stream, 15, {SIZE_MAX, 1, true, lzham_decomp_flag_compute_adler32, &seeds});
  EXPECT_EQ(lzham_decomp_status_success, b.status);
  EXPECT_EQ(expected, b.out);
  // Seeds filling the whole window start output at 0.
  bytes full(32768);
  for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(i * 7);
  stream_writer f(15);
  f.out = full;
  f.comp_block({match(5, 32768), match(3, 100)});
  const bytes tail(f.out.begin() + 32768, f.out.end());
  f.end_block(lzham::adler32(tail.data(), tail.size()));
  const result fb = streamed(f.stream, 15, {SIZE_MAX, SIZE_MAX, true, lzham_decomp_flag_compute_adler32, &full});
  EXPECT_EQ(lzham_decomp_status_success, fb.status);
  EXPECT_EQ(tail, fb.out);
}

TEST(LzhamDecompress, UnbufferedBounds) {
  using namespace lzham_items;
  struct {
    std::vector<item> items;
    bool raw_last;
    lzham_decompress_status_t status;
  } cases[] = {
      {lits("abcd"), false, lzham_decomp_status_output_buf_too_small},
      {{lit('a'), match(3, 1)}, false, lzham_decomp_status_bad_code},
      {{}, true, lzham_decomp_status_output_buf_too_small},
  };
  for (const auto& c : cases) {
    stream_writer w(15);
    if (c.raw_last)
      w.raw_block(text("wxyz"));
    else
      w.comp_block(c.items);
    w.end_block();
    const result exact = one_call(w.stream, w.out.size());
    EXPECT_EQ(lzham_decomp_status_success, exact.status);
    const result r = one_call(w.stream, w.out.size() - 1);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(r.out.empty());  // a failure produces nothing
  }
  // A match before the start of the output.
  stream_writer w(15);
  w.comp_block({lit('a'), match(2, 2)});
  w.end_block();
  EXPECT_EQ(lzham_decomp_status_bad_code, one_call(w.stream, 10).status);
  EXPECT_EQ(0xFFFFFFFFull, lzham::unbuffered_output_limit(SIZE_MAX));
  EXPECT_EQ(0xFFFFFFFFull, lzham::unbuffered_output_limit(size_t(1) << 32));
  EXPECT_EQ(0xFFFFFFFEull, lzham::unbuffered_output_limit(0xFFFFFFFEull));
}

TEST(LzhamDecompress, FailuresProduceNothing) {
  const lzham_decompress_params p = params(15, lzham_decomp_flag_unbuffered);
  const bytes stream = hex("C0 00 00 00 01");
  uint8_t out[8];
  // A first call without input: failed set-up, nothing produced, and the
  // object still at its start.
  lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
  size_t in = 0, len = sizeof out;
  EXPECT_EQ(lzham_decomp_status_failed_init, lzham::lzham_lib_decompress(s, stream.data(), &in, out, &len, true));
  EXPECT_EQ(0u, len);
  // A different output buffer is refused, with nothing produced.
  in = stream.size();
  len = 4;
  EXPECT_EQ(lzham_decomp_status_invalid_parameter, lzham::lzham_lib_decompress(s, stream.data(), &in, out, &len, true));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(0u, in);
  in = stream.size();
  len = sizeof out;
  EXPECT_EQ(lzham_decomp_status_success, lzham::lzham_lib_decompress(s, stream.data(), &in, out, &len, true));
  EXPECT_EQ(5u, in);
  lzham::lzham_lib_decompress_deinit(s);

  // One call: empty input, a bad record, missing arguments.
  size_t dst_len = sizeof out;
  EXPECT_EQ(lzham_decomp_status_failed_init, lzham::lzham_lib_decompress_memory(&p, out, &dst_len, stream.data(), 0, nullptr));
  EXPECT_EQ(0u, dst_len);
  lzham_decompress_params bad = p;
  bad.struct_size = 48;
  dst_len = sizeof out;
  EXPECT_EQ(lzham_decomp_status_failed_init, lzham::lzham_lib_decompress_memory(&bad, out, &dst_len, stream.data(), 5, nullptr));
  EXPECT_EQ(0u, dst_len);
  dst_len = sizeof out;
  EXPECT_EQ(lzham_decomp_status_invalid_parameter, lzham::lzham_lib_decompress_memory(&p, out, &dst_len, nullptr, 5, nullptr));
  EXPECT_EQ(0u, dst_len);
  EXPECT_EQ(lzham_decomp_status_invalid_parameter, lzham::lzham_lib_decompress_memory(nullptr, out, &dst_len, stream.data(), 5, nullptr));

  // A parked failure is reported again with nothing produced.
  const bytes raw_bad = hex("80 00 00 80 C0 61 62 63");
  const lzham_decompress_params pb = params(15);
  s = lzham::lzham_lib_decompress_init(&pb);
  for (int i = 0; i < 2; ++i) {
    in = raw_bad.size();
    len = sizeof out;
    EXPECT_EQ(lzham_decomp_status_bad_raw_block, lzham::lzham_lib_decompress(s, raw_bad.data(), &in, out, &len, true));
    EXPECT_EQ(0u, len);
  }
  lzham::lzham_lib_decompress_deinit(s);
}

// Reinitialisation starts a new stream under new parameters, growing the
// window or dropping it; refused parameters leave the object as it was.
TEST(LzhamDecompress, ReinitStartsAfresh) {
  using namespace lzham_items;
  stream_writer w(20);
  w.comp_block({lit('a'), lit('b'), match(40000, 2)});
  w.end_block();
  lzham_decompress_params p = params(15);
  lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
  const bytes junk = hex("C0 00 00 00 02");
  size_t in = junk.size(), len = 0;
  EXPECT_EQ(lzham_decomp_status_success, lzham::lzham_lib_decompress(s, junk.data(), &in, nullptr, &len, true));
  lzham_decompress_params bad = params(31);
  EXPECT_EQ(nullptr, lzham::lzham_lib_decompress_reinit(s, &bad));
  for (uint32_t flags : {0u, uint32_t(lzham_decomp_flag_unbuffered)}) {
    p = params(20, flags | lzham_decomp_flag_compute_adler32);
    ASSERT_EQ(s, lzham::lzham_lib_decompress_reinit(s, &p));
    // Buffered output comes in pieces; unbuffered it is in place at the end.
    bytes out(w.out.size()), got;
    size_t pos = 0;
    lzham_decompress_status_t st = lzham_decomp_status_not_finished;
    while (st < lzham_decomp_status_success) {
      in = w.stream.size() - pos;
      len = out.size();
      st = lzham::lzham_lib_decompress(s, w.stream.data() + pos, &in, out.data(), &len, true);
      pos += in;
      if (!flags) got.insert(got.end(), out.begin(), out.begin() + long(len));
    }
    EXPECT_EQ(lzham_decomp_status_success, st);
    EXPECT_EQ(w.out, flags ? out : got);
  }
  EXPECT_EQ(lzham::adler32(w.out.data(), w.out.size()), lzham::lzham_lib_decompress_deinit(s));
}

TEST(LzhamDecompress, CreationChecks) {
  const bytes seeds(32769, 1);
  struct {
    uint32_t log2, flags, seeds;
    bool ok;
  } cases[] = {{14, 0, 0, false}, {30, 0, 0, false}, {15, 0, 0, true}, {29, 1, 0, true}, {15, 0, 32768, true},
               {15, 0, 32769, false}, {15, 1, 1, false}};
  for (const auto& c : cases) {
    lzham_decompress_params p = params(c.log2, c.flags);
    p.num_seed_bytes = c.seeds;
    p.seed_bytes = c.seeds ? seeds.data() : nullptr;
    lzham_decompress_state_ptr s = lzham::lzham_lib_decompress_init(&p);
    EXPECT_EQ(c.ok, s != nullptr) << c.log2 << " " << c.flags << " " << c.seeds;
    lzham::lzham_lib_decompress_deinit(s);
  }
}

}  // namespace
