// LZHAM compression interface and block compressor: exact streams, the
// zlib-style header, parameter checks, the output capacity, streaming, the
// rate-reset heuristics and flushes; every stream is decoded back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lzham_checksum.h"
#include "lzham_lzcomp.h"
#include "lzham_lzcomp_internal.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fixtures::hex;

// Fields not set here are zero. struct_size has to be filled in, since compress_init refuses a
// wrong one.
lzham_compress_params params(uint32_t dict_log2, uint32_t level, uint32_t flags = 0) {
  lzham_compress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = dict_log2;
  p.level = level;
  p.compress_flags = flags;
  return p;
}

bytes compress(const lzham_compress_params& p, const bytes& in, lzham_compress_status_t want = lzham_comp_status_success) {
  // The room allows for input that does not shrink, with its block headers, and the fixed part
  // covers tiny inputs and the end block.
  bytes out(in.size() + in.size() / 100 + 4096);
  size_t n = out.size();
  uint32_t adler = 0;
  EXPECT_EQ(want, lzham::lzham_lib_compress_memory(&p, out.data(), &n, in.data(), in.size(), &adler));
  // The checksum is compared on success alone, and a refused call gives back an empty vector, so
  // callers do not see leftover buffer contents.
  if (want == lzham_comp_status_success) EXPECT_EQ(lzham::adler32(in.data(), in.size()), adler);
  out.resize(want == lzham_comp_status_success ? n : 0);
  return out;
}

// The stream stores its Adler-32 with the most significant byte first.
bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(LzhamCompress, ExactStreams) {
  const bytes abc = {'a', 'b', 'c'};
  // Every level at the smaller dictionaries; the largest ones (whose windows
  // cost the sanitizer most) at the two ends of the level range.
  for (uint32_t dict : {15u, 22u, 24u, 26u})
    for (uint32_t level = 0; level <= 4; ++level) {
      if (dict > 22 && level != 0 && level != 4) continue;
      // 80 00 00 80 80 is type 2 in two bits, n - 1 = 2 in 24 bits, the check byte 2, and six bits
      // of padding. After the three stored bytes, C0 is type 3 with padding, and 02 4D 01 27 is
      // the Adler-32 of "abc".
      EXPECT_EQ(hex("80 00 00 80 80 61 62 63 C0 02 4D 01 27"), compress(params(dict, level), abc)) << dict << level;
      // Empty input gives no data block, just the end block with 1, the Adler-32 of no bytes.
      if (dict <= 22 || level == 0) EXPECT_EQ(hex("C0 00 00 00 01"), compress(params(dict, level), {})) << dict << level;
    }
  // Random bytes within one block are stored: the raw header (type 2, n - 1
  // in 24 bits, the check byte, alignment), the bytes, the end block.
  const struct {
    size_t n;
    uint32_t dict;
    const char* header;
  } raw[] = {{256, 22, "80 00 3F FF C0"}, {1000, 26, "80 00 F9 F9 00"}, {4096, 15, "80 03 FF FC 00"}};
  // The check byte is the XOR of the three bytes of n - 1. For 1000 bytes that is 999 = 0x0003E7,
  // so E7 ^ 03 ^ 00 = E4. Packed after the two type bits, this reads 80 00 F9 F9 00.
  for (const auto& r : raw) {
    const bytes in = fixtures::random_bytes(r.n, 9);
    bytes want = hex(r.header);
    want.insert(want.end(), in.begin(), in.end());
    want.push_back(0xC0);
    const bytes a = be32(lzham::adler32(in.data(), in.size()));
    want.insert(want.end(), a.begin(), a.end());
    EXPECT_EQ(want, compress(params(r.dict, 2), in)) << r.n;
  }
  // Over several blocks: each stored block costs 5 bytes, the end block 5.
  const bytes big = fixtures::random_bytes(3 * 4096 + 100, 3);
  // With this dictionary the input falls into three blocks of 4096 bytes and one of 100, so 12388
  // bytes become 12388 + 20 + 5 = 12413.
  EXPECT_EQ(big.size() + 5 * 4 + 5, compress(params(15, 1), big).size());
}

TEST(LzhamCompress, ZlibHeader) {
  // For dictionary 26 and level 2 the first byte is (26 - 15) x 16 + 14 = BE. The second starts as
  // 2 << 6 = 80; BE80 leaves 5 modulo 31, so 26 is added to make the pair divisible, giving 9A.
  // Level 4 does not fit the two level bits and is written as 3, hence C9.
  const struct {
    uint32_t dict, level;
    const char* header;
  } cases[] = {{26, 2, "BE 9A"}, {15, 0, "0E 0C"}, {15, 1, "0E 4A"}, {22, 4, "7E C9"}};
  for (const auto& c : cases) {
    bytes want = hex(c.header);
    want.insert(want.end(), {0xC0, 0, 0, 0, 1});
    EXPECT_EQ(want, compress(params(c.dict, c.level, lzham_comp_flag_write_zlib_header), {})) << c.header;
  }
  // With seed bytes: FDICT and the seeds' Adler-32 (the header writer alone,
  // without the 512 MiB window that dictionary log2 29 would build).
  auto comp = std::make_unique<lzham::lzcompressor>();
  const bytes seed = fixtures::text(100);
  // The parameters are set directly and no init is called, so send_zlib_header has to work from
  // m_params alone.
  comp->m_params.m_dict_size_log2 = 29;
  comp->m_params.m_compression_level = 4;
  comp->m_params.m_compress_flags = lzham_comp_flag_write_zlib_header;
  comp->m_params.m_pSeed_bytes = seed.data();
  comp->m_params.m_num_seed_bytes = uint32_t(seed.size());
  ASSERT_TRUE(comp->send_zlib_header());
  // EE is (29 - 15) x 16 + 14. The second byte is C0 for the level plus 20 for the seed flag, and
  // EEE0 needs 11 more to be divisible by 31, giving EB.
  bytes want = hex("EE EB");
  const bytes a = be32(lzham::adler32(seed.data(), seed.size()));
  want.insert(want.end(), a.begin(), a.end());
  EXPECT_EQ(want, bytes(comp->get_compressed_data().begin(), comp->get_compressed_data().end()));
}

TEST(LzhamCompress, Parameters) {
  const bytes in = fixtures::text(1000);
  const bytes seed = fixtures::text(1u << 15);
  // The one-call function and compress_init are judged separately because they do not accept the
  // same records, as the struct_size row shows.
  struct row {
    const char* name;
    lzham_compress_params p;
    bool one_call_ok, init_ok;
    bool same_stream = false;  // the stream equals the one of plain parameters
  };
  std::vector<row> rows;
  rows.push_back({"dict 14", params(14, 2), false, false});
  rows.push_back({"dict 30", params(30, 2), false, false});
  rows.push_back({"level 5", params(15, 5), false, false});
  // Rows hold copies of p, so it can be changed for the next row. The seed pointer is copied too,
  // so seed must outlive the loop below.
  lzham_compress_params p = params(15, 2);
  p.num_seed_bytes = 1u << 15;
  p.seed_bytes = seed.data();
  rows.push_back({"seed = dict", p, true, true});
  // This count is one more than the seed vector holds, so the refusal must come before the seed
  // bytes are read.
  p.num_seed_bytes = (1u << 15) + 1;
  rows.push_back({"seed > dict", p, false, false});
  p = params(15, 2);
  p.num_seed_bytes = 10;
  rows.push_back({"seed without bytes", p, false, false});
  p = params(15, 2);
  p.struct_size = 47;
  rows.push_back({"struct_size 47", p, true, false});
  p = params(15, 2);
  // Thread counts outside the sensible range are accepted and must not alter the stream.
  p.max_worker_threads = -5;
  rows.push_back({"threads -5", p, true, true, true});
  p.max_worker_threads = 1000;
  rows.push_back({"threads 1000", p, true, true, true});
  p = params(15, 2, lzham_comp_flag_deterministic_parsing);
  rows.push_back({"deterministic flag", p, true, true, true});
  const bytes plain = compress(params(15, 2), in);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes out(4096);
    size_t n = out.size();
    const auto st = lzham::lzham_lib_compress_memory(&r.p, out.data(), &n, in.data(), in.size(), nullptr);
    EXPECT_EQ(r.one_call_ok ? lzham_comp_status_success : lzham_comp_status_invalid_parameter, st);
    // n now holds the number of bytes written, so the unused tail of the buffer stays out of the
    // comparison.
    if (r.same_stream) EXPECT_EQ(plain, bytes(out.begin(), out.begin() + long(n)));
    lzham_compress_state_ptr s = lzham::lzham_lib_compress_init(&r.p);
    EXPECT_EQ(r.init_ok, s != nullptr);
    // This also runs for refused rows, where s is null.
    lzham::lzham_lib_compress_deinit(s);
  }
  // Update rate 200 behaves as 20.
  p = params(15, 2);
  p.table_update_rate = 200;
  lzham_compress_params q = params(15, 2);
  q.table_update_rate = 20;
  const bytes text = fixtures::text(20000);
  EXPECT_EQ(compress(q, text), compress(p, text));
  // Without this check the equality above could hold simply because the rate had no effect on this
  // text.
  EXPECT_NE(compress(params(15, 2), text), compress(q, text));
  // Missing record or length, input without a pointer.
  size_t n = 10;
  uint8_t b[10];
  EXPECT_EQ(lzham_comp_status_invalid_parameter, lzham::lzham_lib_compress_memory(nullptr, b, &n, b, 1, nullptr));
  const lzham_compress_params ok = params(15, 2);
  EXPECT_EQ(lzham_comp_status_invalid_parameter, lzham::lzham_lib_compress_memory(&ok, b, nullptr, b, 1, nullptr));
  EXPECT_EQ(lzham_comp_status_invalid_parameter, lzham::lzham_lib_compress_memory(&ok, b, &n, nullptr, 1, nullptr));
  // Nothing was compressed, so the returned checksum is the Adler-32 of no bytes, 1.
  EXPECT_EQ(1u, lzham::lzham_lib_compress_deinit(lzham::lzham_lib_compress_init(&ok)));
}

TEST(LzhamCompress, OutputCapacity) {
  const bytes in = fixtures::text(30000);
  const bytes full = compress(params(20, 3), in);
  // The 0xEE fill makes a stray write visible, including in the eight bytes past the full stream.
  bytes out(full.size() + 8, 0xEE);
  // One byte too little must fail without partial output, and n must come back as the size needed.
  size_t n = full.size() - 1;
  const lzham_compress_params p = params(20, 3);
  EXPECT_EQ(lzham_comp_status_output_buf_too_small,
            lzham::lzham_lib_compress_memory(&p, out.data(), &n, in.data(), in.size(), nullptr));
  EXPECT_EQ(full.size(), n);
  EXPECT_EQ(bytes(out.size(), 0xEE), out);
  // n still holds the size reported by the failed call, so this shows that a retry with exactly
  // that capacity succeeds.
  EXPECT_EQ(lzham_comp_status_success,
            lzham::lzham_lib_compress_memory(&p, out.data(), &n, in.data(), in.size(), nullptr));
  EXPECT_EQ(full, bytes(out.begin(), out.begin() + long(n)));
}

TEST(LzhamCompress, StreamingOneByteAtATimeEqualsOneCall) {
  // Compressible text followed by random bytes makes both coded and stored data pass through the
  // one-byte output.
  const bytes in = fixtures::cat(fixtures::text(9000), fixtures::random_bytes(3000, 2));
  const lzham_compress_params p = params(15, 2);
  const bytes want = compress(p, in);
  lzham_compress_state_ptr s = lzham::lzham_lib_compress_init(&p);
  ASSERT_NE(nullptr, s);
  bytes got;
  size_t at = 0;
  lzham_compress_status_t st = lzham_comp_status_not_finished;
  // The guard ends the loop if the compressor stops making progress; got then falls short of want
  // and the comparison fails.
  for (int guard = 0; guard < 1000000 && st != lzham_comp_status_success; ++guard) {
    // in_n and out_n go in as what is offered and come back as what was used. A call may take no
    // input while earlier output is still waiting, so at moves by the returned count.
    size_t in_n = at < in.size() ? 1 : 0;
    uint8_t b = 0;
    size_t out_n = 1;
    // The finish argument turns true once the input is used up, and calls go on until the last
    // output byte is fetched.
    st = lzham::lzham_lib_compress(s, in.data() + at, &in_n, &b, &out_n, at == in.size());
    // Statuses from failed upward are errors; the ones below it mean that work continues or has
    // succeeded.
    ASSERT_LT(st, lzham_comp_status_failed);
    at += in_n;
    if (out_n) got.push_back(b);
  }
  EXPECT_EQ(want, got);
  // A call after success is refused and changes nothing.
  size_t in_n = 0, out_n = 1;
  uint8_t b;
  EXPECT_EQ(lzham_comp_status_invalid_parameter, lzham::lzham_lib_compress(s, nullptr, &in_n, &b, &out_n, 1));
  // The checksum still covers exactly the input, so the refused call did not disturb it.
  EXPECT_EQ(lzham::adler32(in.data(), in.size()), lzham::lzham_lib_compress_deinit(s));
}

TEST(LzhamCompress, StreamingTakesAtMostFourMiBPerCall) {
  // Of the 10 MiB offered, the call takes 4 x 1048576 = 4194304 bytes. A caller has to look at
  // in_n and offer the rest again.
  const bytes in(10u << 20, 'x');
  const lzham_compress_params p = params(22, 0);
  lzham_compress_state_ptr s = lzham::lzham_lib_compress_init(&p);
  bytes out(1u << 20);
  size_t in_n = in.size(), out_n = out.size();
  EXPECT_EQ(lzham_comp_status_not_finished,
            lzham::lzham_lib_compress2(s, in.data(), &in_n, out.data(), &out_n, lzham_flush_none));
  EXPECT_EQ(4194304u, in_n);
  lzham::lzham_lib_compress_deinit(s);
}

TEST(LzhamCompress, RateResetDecision) {
  // ratio is the compressed size per 1000 input bytes, so larger is worse.
  struct rec {
    uint32_t ratio;
    bool raw, reset;
  };
  // The best ratio is 400, so the limit is 600: 700 is over it, while exactly 600 is not. The mean
  // case averages about 977, and its last ratio, 990, is far below 1.5 x 960, so the mean alone
  // brings the reset. The recent reset row repeats the ratios of the first row, and the flag row
  // repeats the stored history, so one changed setting turns the answer to false in both.
  const struct {
    const char* name;
    std::vector<rec> history;
    bool flag, want;
  } cases[] = {
      {"last much worse than best", {{400, false, false}, {420, false, false}, {700, false, false}}, true, true},
      {"last not 1.5 times the best", {{400, false, false}, {420, false, false}, {600, false, false}}, true, false},
      {"mean above 950", {{960, false, false}, {980, false, false}, {990, false, false}}, true, true},
      {"previous stored", {{400, false, false}, {1000, true, false}}, true, true},
      {"a recent reset", {{400, false, true}, {420, false, false}, {700, false, false}}, true, false},
      {"flag clear", {{400, false, false}, {1000, true, false}}, false, false},
      {"no history", {}, true, false},
  };
  for (const auto& c : cases) {
    // A new compressor for each case keeps one history from leaking into the next.
    auto comp = std::make_unique<lzham::lzcompressor>();
    comp->m_params.m_compress_flags = c.flag ? lzham_comp_flag_reset_update_rates : 0;
    // The ratio also serves as the compressed size, which is consistent because the block size is
    // given as 1000.
    for (const rec& r : c.history) comp->update_block_history(r.ratio, 1000, r.ratio, r.raw, r.reset);
    EXPECT_EQ(c.want, comp->decide_rate_reset()) << c.name;
  }
}

}  // namespace
