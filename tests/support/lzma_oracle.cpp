/*
 * Drives liblzma over whole buffers in memory. Each coder fills an options struct, sets up an
 * lzma_stream and hands it to run, which feeds the input through and releases the stream. Encoders
 * get there through encode_all, which turns errors into test failures, while decoders return false
 * so that tests can try bad streams.
 */
#include "support/lzma_oracle.h"

#include <gtest/gtest.h>
#include <lzma.h>

namespace lzma_oracle {

namespace {

lzma_options_lzma options(const lzma1_options& o) {
  lzma_options_lzma opt;
  // lzma_lzma_preset returns true for a preset it does not support, hence EXPECT_FALSE.
  EXPECT_FALSE(lzma_lzma_preset(&opt, o.preset));
  if (o.lc >= 0) opt.lc = uint32_t(o.lc);
  if (o.lp >= 0) opt.lp = uint32_t(o.lp);
  if (o.pb >= 0) opt.pb = uint32_t(o.pb);
  if (o.dict) opt.dict_size = o.dict;
  return opt;
}

// Runs a raw coder over the whole input; false unless it ends the stream.
bool run(lzma_stream& s, const bytes& in, bytes& out, size_t max_size) {
  // Cut-off input ends the loop as well: when no progress is possible lzma_code returns an error
  // instead of LZMA_OK.
  s.next_in = in.data();
  s.avail_in = in.size();
  out.clear();
  uint8_t buf[65536];
  lzma_ret ret;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ret = lzma_code(&s, LZMA_FINISH);
    out.insert(out.end(), buf, s.next_out);
    // Checked after each buffer, so out can exceed max_size by up to 64 KiB before the run is
    // given up as failed.
    if (out.size() > max_size) ret = LZMA_BUF_ERROR;
  } while (ret == LZMA_OK);
  // Frees the coder's memory on each way out of the loop; avail_in keeps its value, which
  // decode_lzma1 reads afterwards.
  lzma_end(&s);
  return ret == LZMA_STREAM_END;
}

// Runs an encoder over the whole input; `init` is what setting it up on s gave.
bytes encode_all(lzma_stream& s, lzma_ret init, const bytes& in) {
  EXPECT_EQ(LZMA_OK, init);
  bytes out;
  EXPECT_TRUE(run(s, in, out, SIZE_MAX));
  return out;
}

}  // namespace

properties resolve(const lzma1_options& o) {
  const lzma_options_lzma opt = options(o);
  return {opt.lc, opt.lp, opt.pb, opt.dict_size};
}

bytes header(const properties& p) {
  const uint32_t d = p.dict;
  // For example lc 3, lp 0 and pb 2 give (2 * 5 + 0) * 9 + 3 = 93, or 0x5D.
  return {uint8_t((p.pb * 5 + p.lp) * 9 + p.lc), uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

bytes encode_lzma1(const bytes& in, const lzma1_options& o) {
  lzma_options_lzma opt = options(o);
  opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  return encode_all(s, lzma_raw_encoder(&s, filters), in);
}

bytes encode_with_header(const bytes& in, const lzma1_options& o) {
  bytes out = header(resolve(o));
  const bytes stream = encode_lzma1(in, o);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

bool decode_lzma1(const bytes& stream, const properties& p, uint64_t size, bytes& out) {
  lzma_options_lzma opt;
  // The preset only fills the remaining fields; what matters for decoding is set below.
  lzma_lzma_preset(&opt, 6);
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  opt.dict_size = p.dict;
  opt.ext_flags = 0;
  // With the size known and no flag allowing an end marker, the decoder stops at exactly this many
  // bytes.
  lzma_set_ext_size(opt, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  // Every input byte must belong to the stream.
  return run(s, stream, out, size_t(size)) && s.avail_in == 0 && out.size() == size;
}

bytes encode_alone(const bytes& in, uint32_t preset) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  lzma_stream s = LZMA_STREAM_INIT;
  return encode_all(s, lzma_alone_encoder(&s, &opt), in);
}

bytes encode_lzma2(const bytes& in, uint32_t preset, uint32_t dict) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  if (dict) opt.dict_size = dict;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  return encode_all(s, lzma_raw_encoder(&s, filters), in);
}

bool decode_lzma2(const bytes& stream, uint32_t dict, size_t max_size, bytes& out) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dict;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  // Unlike decode_lzma1, input left over after the end byte is not refused.
  return run(s, stream, out, max_size);
}

}  // namespace lzma_oracle
