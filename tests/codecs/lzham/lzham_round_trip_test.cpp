// LZHAM compressor against the decoder: streams of every level, dictionary,
// parsing and update setting decode back through the one-call (unbuffered)
// and streaming (buffered) decoders; seeds, flushes and the zlib layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzham_checksum.h"
#include "lzham_lzcomp.h"
#include "lzham_zlib.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;

// One setup feeds both parameter builders below, so the encoder and the decoder of a round trip
// agree on dictionary size, table update settings and seed. The level and the compress flags reach
// the compressor only.
struct setup {
  uint32_t dict_log2 = 15, level = 2, flags = 0, rate = 0, max_interval = 0, slow_rate = 0;
  bytes seed;
};

// The result points into s.seed without copying it, so the setup must outlive each use of the
// parameters. Value initialisation zeroes every field not set here.
lzham_compress_params comp_params(const setup& s) {
  lzham_compress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = s.dict_log2;
  p.level = s.level;
  p.compress_flags = s.flags;
  p.table_update_rate = s.rate;
  p.table_max_update_interval = s.max_interval;
  p.table_update_interval_slow_rate = s.slow_rate;
  p.num_seed_bytes = uint32_t(s.seed.size());
  p.seed_bytes = s.seed.empty() ? nullptr : s.seed.data();
  return p;
}

// The flags are the decoder's own and do not come from the setup: by default the Adler-32 is
// computed, and a caller passes 0 where the end block's checksum covers more than the decoded
// bytes.
lzham_decompress_params decomp_params(const setup& s, uint32_t flags = lzham_decomp_flag_compute_adler32) {
  lzham_decompress_params p{};
  p.struct_size = sizeof(p);
  p.dict_size_log2 = s.dict_log2;
  p.table_update_rate = s.rate;
  p.table_max_update_interval = s.max_interval;
  p.table_update_interval_slow_rate = s.slow_rate;
  p.decompress_flags = flags;
  p.num_seed_bytes = uint32_t(s.seed.size());
  p.seed_bytes = s.seed.empty() ? nullptr : s.seed.data();
  return p;
}

bytes compress(const setup& s, const bytes& in) {
  const lzham_compress_params p = comp_params(s);
  // Room for input that does not shrink: 30,000 bytes get 30,000 + 468 + 1,024 = 31,492, and empty
  // input still gets 1,024.
  bytes out(in.size() + in.size() / 64 + 1024);
  // n goes in as the capacity and comes back as the stream's length, to which the buffer is then
  // cut.
  size_t n = out.size();
  EXPECT_EQ(lzham_comp_status_success,
            lzham::lzham_lib_compress_memory(&p, out.data(), &n, in.data(), in.size(), nullptr));
  out.resize(n);
  return out;
}

bytes decode_unbuffered(const setup& s, const bytes& stream, size_t size,
                        uint32_t flags = lzham_decomp_flag_compute_adler32) {
  const lzham_decompress_params p = decomp_params(s, flags);
  // The buffer has exactly the size the caller expects, so a stream that decodes to more cannot
  // fit, and one that decodes to less is cut to n and fails the caller's comparison.
  bytes out(size);
  size_t n = out.size();
  EXPECT_EQ(lzham_decomp_status_success,
            lzham::lzham_lib_decompress_memory(&p, out.data(), &n, stream.data(), stream.size(), nullptr));
  out.resize(n);
  return out;
}

// The streaming (buffered) decoder, fed in pieces, output taken in pieces.
bytes decode_buffered(const setup& s, const bytes& stream, size_t in_piece = 4099, size_t out_piece = 7001) {
  const lzham_decompress_params p = decomp_params(s);
  lzham_decompress_state_ptr d = lzham::lzham_lib_decompress_init(&p);
  EXPECT_NE(nullptr, d);
  bytes out, buf(out_piece);
  size_t at = 0;
  // The guard only bounds the loop for a decoder that never reports a final status; whatever was
  // collected by then is returned.
  for (int guard = 0; guard < 10000000; ++guard) {
    // Both counts are in-out: offered input and free room before the call, bytes taken and bytes
    // produced after it.
    size_t in_n = std::min(in_piece, stream.size() - at), out_n = buf.size();
    // The last argument says that the offered piece reaches the end of the stream. For 5,000 bytes
    // the first call offers 4,099 with false, the second 901 with true. Once all is taken, in_n is
    // 0 and the flag stays true, so further calls drain the remaining output.
    const auto st = lzham::lzham_lib_decompress(d, stream.data() + at, &in_n, buf.data(), &out_n,
                                                at + in_n == stream.size());
    at += in_n;
    // Output is kept before the status is looked at, because the call that reports success or
    // failure may also deliver bytes.
    out.insert(out.end(), buf.begin(), buf.begin() + long(out_n));
    if (st == lzham_decomp_status_success) break;
    if (st >= lzham_decomp_status_first_failure_code) {
      ADD_FAILURE() << "status " << st;
      break;
    }
  }
  lzham::lzham_lib_decompress_deinit(d);
  return out;
}

std::vector<std::pair<std::string, bytes>> inputs() {
  return {{"empty", {}},
          {"one", {'x'}},
          {"text", fixtures::text(30000)},
          {"run", bytes(20000, 0)},
          {"random", fixtures::random_bytes(9000, 5)},
          {"mixed", fixtures::cat(fixtures::random_bytes(5000, 6), fixtures::text(12000))},
          {"pdf", fixtures::sample_prefix("paper-100k.pdf", 40000)},
          {"geo", fixtures::sample_prefix("geo.protodata", 30000)}};
}

TEST(LzhamRoundTrip, LevelsAndDictionaries) {
  for (const auto& [name, in] : inputs())
    for (uint32_t dict : {15u, 22u, 24u, 26u})
      for (uint32_t level = 0; level <= 4; ++level) {
        SCOPED_TRACE(name + " dict " + std::to_string(dict) + " level " + std::to_string(level));
        setup s;
        s.dict_log2 = dict;
        s.level = level;
        const bytes c = compress(s, in);
        EXPECT_EQ(in, decode_unbuffered(s, c, in.size()));
        // The buffered decoder runs for five levels at dictionary 15 and for level 4 at the other
        // three sizes: 8 of each input's 20 streams.
        if (dict == 15 || level == 4) EXPECT_EQ(in, decode_buffered(s, c));
      }
}

TEST(LzhamRoundTrip, ParsingAndUpdateSettings) {
  const bytes in = fixtures::cat(fixtures::sample_prefix("html", 40000), fixtures::random_bytes(3000, 1));
  std::vector<std::pair<std::string, setup>> setups;
  setup s;
  s.level = 4;
  s.flags = lzham_comp_flag_extreme_parsing;
  setups.push_back({"extreme", s});
  // Level 4 and extreme parsing carry over from the setup above; only the dictionary changes. The
  // next case starts from a fresh setup so that neither leaks into it.
  s.dict_log2 = 16;
  setups.push_back({"extreme 16", s});
  s = setup();
  s.flags = lzham_comp_flag_reset_update_rates;
  setups.push_back({"rate resets", s});
  for (uint32_t rate : {1u, 20u, 200u}) {
    s = setup();
    s.rate = rate;
    setups.push_back({"rate " + std::to_string(rate), s});
  }
  s = setup();
  s.max_interval = 300;
  s.slow_rate = 50;
  setups.push_back({"explicit interval", s});
  // Clearing the interval leaves the slow rate as the only explicit update setting.
  s.max_interval = 0;
  s.slow_rate = 1;
  setups.push_back({"explicit slow rate only", s});
  for (const auto& [name, st] : setups) {
    SCOPED_TRACE(name);
    const bytes c = compress(st, in);
    EXPECT_EQ(in, decode_unbuffered(st, c, in.size()));
    EXPECT_EQ(in, decode_buffered(st, c));
  }
  // Rate 200 is rate 20.
  setup a, b;
  a.rate = 200;
  b.rate = 20;
  // Both streams would decode correctly even if the rates were coded differently, so the
  // compressed bytes themselves are compared.
  EXPECT_EQ(compress(a, in), compress(b, in));
}

TEST(LzhamRoundTrip, SeedBytesAndTheGreedyPreParse) {
  // The input repeats its seed in long runs, so the greedy pre-parse finds
  // matches far longer than 257 and its decisions are kept.
  const bytes seed = fixtures::text(20000);
  for (const bytes& in : {fixtures::cat(bytes(seed.begin(), seed.begin() + 15000), fixtures::text(9000)),
                          fixtures::text(5000), fixtures::random_bytes(2000, 3), bytes(300, 'k')}) {
    for (uint32_t level : {0u, 2u, 4u}) {
      setup s;
      // 64 KiB hold the 20,000 seed bytes and the longest input of 24,000 together, so the whole
      // seed stays within the dictionary.
      s.dict_log2 = 16;
      s.level = level;
      s.seed = seed;
      const bytes c = compress(s, in);
      EXPECT_EQ(in, decode_buffered(s, c)) << in.size() << " level " << level;
      // Only the first input is 15,000 + 9,000 bytes long. The bound allows it less than 3 bits
      // per input byte.
      if (in.size() == 24000) EXPECT_LT(c.size(), 9000u);
    }
  }
  // A seed as long as the dictionary.
  setup s;
  // The default dictionary log2 of 15 gives 32,768 bytes, so this seed fills the dictionary before
  // any input is coded.
  s.seed = fixtures::text(1u << 15);
  const bytes in = fixtures::text(7000);
  EXPECT_EQ(in, decode_buffered(s, compress(s, in)));
}

// Streams written with flushes between pieces of input.
bytes compress_with_flushes(const setup& s, const std::vector<bytes>& pieces, lzham_flush_t flush,
                            std::vector<size_t>* piece_ends) {
  const lzham_compress_params p = comp_params(s);
  lzham_compress_state_ptr c = lzham::lzham_lib_compress_init(&p);
  EXPECT_NE(nullptr, c);
  bytes out;
  // Each piece gets a single call and nothing drains leftovers, so the buffer must hold all the
  // output a piece and its flush produce.
  bytes buf(1 << 20);
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The last piece carries the finish in place of the flush, so n pieces see n - 1 flushes and
    // no separate finishing call.
    const bool last = i + 1 == pieces.size();
    size_t in_n = pieces[i].size(), out_n = buf.size();
    const auto st = lzham::lzham_lib_compress2(c, pieces[i].data(), &in_n, buf.data(), &out_n,
                                               last ? lzham_flush_finish : flush);
    EXPECT_EQ(pieces[i].size(), in_n);
    EXPECT_EQ(last ? lzham_comp_status_success : lzham_comp_status_not_finished, st);
    out.insert(out.end(), buf.begin(), buf.begin() + long(out_n));
    // Each entry is the stream's length so far: ends[0] is both the end of the first piece's
    // output and the start of the second's.
    if (piece_ends) piece_ends->push_back(out.size());
  }
  lzham::lzham_lib_compress_deinit(c);
  return out;
}

TEST(LzhamRoundTrip, Flushes) {
  const std::vector<bytes> pieces = {fixtures::text(10000), fixtures::sample_prefix("html", 9000),
                                     fixtures::text(10000), fixtures::text(3000)};
  bytes all;
  for (const bytes& p : pieces) all = fixtures::cat(all, p);
  for (lzham_flush_t f : {lzham_flush_sync, lzham_flush_full, lzham_flush_table}) {
    SCOPED_TRACE(int(f));
    setup s;
    std::vector<size_t> ends;
    const bytes c = compress_with_flushes(s, pieces, f, &ends);
    EXPECT_EQ(all, decode_buffered(s, c, 1000, 3000));
    if (f == lzham_flush_sync) {
      // A sync block ends every flushed piece: 30 00 00 FF FF.
      EXPECT_EQ(fixtures::hex("30 00 00 FF FF"), bytes(c.begin() + long(ends[0]) - 5, c.begin() + long(ends[0])));
    }
  }
  // After a full flush the blocks refer to nothing before it: they decode
  // alone, by a fresh decoder, to the later input (whose Adler-32 is not the
  // end block's: that one covers the whole stream).
  setup s;
  std::vector<size_t> ends;
  // The later pieces are joined into one, so the only full flush lies at ends[0] and everything
  // after it is coded in one finishing call.
  const bytes c = compress_with_flushes(s, {pieces[0], fixtures::cat(pieces[1], pieces[2])}, lzham_flush_full, &ends);
  const bytes later(c.begin() + long(ends[0]), c.end());
  const bytes want = fixtures::cat(pieces[1], pieces[2]);
  EXPECT_EQ(want, decode_unbuffered(s, later, want.size(), 0));
}

TEST(LzhamRoundTrip, ZlibLayer) {
  const bytes in = fixtures::cat(fixtures::text(50000), fixtures::random_bytes(5000, 2));
  // deflate in pieces with every flush kind, inflate in pieces.
  lzham_z_stream d{};
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateInit(&d, 6));
  bytes c(in.size() + 4096);
  d.next_out = c.data();
  d.avail_out = uint32_t(c.size());
  const int flushes[] = {LZHAM_Z_NO_FLUSH, LZHAM_Z_PARTIAL_FLUSH, LZHAM_Z_SYNC_FLUSH, LZHAM_Z_FULL_FLUSH};
  // 55,000 bytes make eight pieces, the last of 6,000, so each of the four flush kinds is used
  // twice. Each round overwrites next_in and avail_in, which is right only if the call before took
  // its whole piece.
  for (size_t at = 0, i = 0; at < in.size(); at += 7000, ++i) {
    d.next_in = in.data() + at;
    d.avail_in = uint32_t(std::min<size_t>(7000, in.size() - at));
    ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflate(&d, flushes[i % 4]));
  }
  // No new input is set here: the call only ends the stream.
  ASSERT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_deflate(&d, LZHAM_Z_FINISH));
  EXPECT_EQ(lzham::adler32(in.data(), in.size()), d.adler32);
  // The length is read before deflateEnd closes the stream.
  c.resize(d.total_out);
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateEnd(&d));

  lzham_z_stream z{};
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateInit(&z));
  bytes out(in.size());
  z.next_out = out.data();
  z.avail_out = uint32_t(out.size());
  int r = LZHAM_Z_OK;
  // As in the deflate loop, next_in is set anew each round, so inflate must take all 999 bytes
  // each time. The output buffer has room for the whole result from the start.
  for (size_t at = 0; at < c.size() && r == LZHAM_Z_OK; at += 999) {
    z.next_in = c.data() + at;
    z.avail_in = uint32_t(std::min<size_t>(999, c.size() - at));
    r = lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH);
  }
  // The input is all there: further calls finish the stream.
  for (int guard = 0; guard < 100 && r == LZHAM_Z_OK; ++guard) r = lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH);
  EXPECT_EQ(LZHAM_Z_STREAM_END, r);
  EXPECT_EQ(in, out);
  EXPECT_EQ(lzham::adler32(in.data(), in.size()), z.adler32);
  // After the end: -3 until a reset.
  EXPECT_EQ(LZHAM_Z_DATA_ERROR, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH));
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateReset(&z));
  // The first call of a stream without input: -3, counters untouched, and
  // -3 again until a reset.
  const uint32_t total_in = z.total_in, total_out = z.total_out;
  z.avail_in = 0;
  EXPECT_EQ(LZHAM_Z_DATA_ERROR, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH));
  EXPECT_EQ(total_in, z.total_in);
  EXPECT_EQ(total_out, z.total_out);
  z.next_in = c.data();
  z.avail_in = uint32_t(c.size());
  EXPECT_EQ(LZHAM_Z_DATA_ERROR, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_NO_FLUSH));
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateReset(&z));
  // The first decode moved next_out to the end of the buffer, so the output is set again. The
  // input is not: the refused call must have taken none of it, or the stream could not decode from
  // its first byte here.
  z.next_out = out.data();
  z.avail_out = uint32_t(out.size());
  EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_inflate(&z, LZHAM_Z_FINISH));
  EXPECT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateEnd(&z));

  // One-call compress and uncompress.
  uint32_t clen = lzham::lzham_lib_z_compressBound(uint32_t(in.size()));
  bytes c2(clen);
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_compress2(c2.data(), &clen, in.data(), uint32_t(in.size()), 10));
  uint32_t dlen = uint32_t(in.size());
  bytes back(in.size());
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_uncompress(back.data(), &dlen, c2.data(), clen));
  EXPECT_EQ(in, back);
  // Too little room: -5 while input remains, -3 once all of it was taken;
  // a truncated stream: -3.
  dlen = 100;
  EXPECT_EQ(LZHAM_Z_BUF_ERROR, lzham::lzham_lib_z_uncompress(back.data(), &dlen, c2.data(), clen));
  dlen = uint32_t(in.size() - 1);
  EXPECT_EQ(LZHAM_Z_DATA_ERROR, lzham::lzham_lib_z_uncompress(back.data(), &dlen, c2.data(), clen));
  dlen = uint32_t(in.size());
  // The room is right again, so the three missing bytes at the end are the only cause of the
  // error.
  EXPECT_EQ(LZHAM_Z_DATA_ERROR, lzham::lzham_lib_z_uncompress(back.data(), &dlen, c2.data(), clen - 3));

  // Headerless streams: deflateInit2 with window bits -20, inflateInit2 with -20.
  lzham_z_stream h{};
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_deflateInit2(&h, 5, LZHAM_Z_LZHAM, -20, 8, 0));
  bytes c3(in.size() + 4096);
  h.next_in = in.data();
  h.avail_in = uint32_t(in.size());
  h.next_out = c3.data();
  h.avail_out = uint32_t(c3.size());
  ASSERT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_deflate(&h, LZHAM_Z_FINISH));
  c3.resize(h.total_out);
  lzham::lzham_lib_z_deflateEnd(&h);
  lzham_z_stream hi{};
  // A headerless stream does not tell its window size, so the decoder is given the same -20 as the
  // compressor.
  ASSERT_EQ(LZHAM_Z_OK, lzham::lzham_lib_z_inflateInit2(&hi, -20));
  bytes back3(in.size());
  hi.next_in = c3.data();
  hi.avail_in = uint32_t(c3.size());
  hi.next_out = back3.data();
  hi.avail_out = uint32_t(back3.size());
  EXPECT_EQ(LZHAM_Z_STREAM_END, lzham::lzham_lib_z_inflate(&hi, LZHAM_Z_FINISH));
  EXPECT_EQ(in, back3);
  lzham::lzham_lib_z_inflateEnd(&hi);
  // The refused init leaves no stream to end, so no inflateEnd follows.
  EXPECT_EQ(LZHAM_Z_PARAM_ERROR, lzham::lzham_lib_z_inflateInit2(&hi, 30));

  // A seeded stream (FDICT) cannot be uncompressed: 2.
  setup s;
  s.seed = fixtures::text(1000);
  // The zlib header is what carries the FDICT mark, and uncompress takes no seed argument, so it
  // can only report the need for one.
  s.flags = lzham_comp_flag_write_zlib_header;
  const bytes seeded = compress(s, fixtures::text(3000));
  dlen = 3000;
  bytes back4(3000);
  EXPECT_EQ(LZHAM_Z_NEED_DICT, lzham::lzham_lib_z_uncompress(back4.data(), &dlen, seeded.data(), uint32_t(seeded.size())));
}

}  // namespace
