// slz: worked streams of the three formats, the block choices (stored runs,
// the final block, the 32,768 distance limit), calls that split a stream,
// the check values against zlib's, and every stream read back by inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "slz.h"
#include "support/fixtures.h"

namespace {

using fixtures::bytes;
using fixtures::cat;

struct format_fns {
  int (*init)(slz_stream*, int);
  int (*encode)(slz_stream*, unsigned char*, const unsigned char*, int, int);
  int (*finish)(slz_stream*, unsigned char*);
  int window_bits;
};
const format_fns kRaw = {slz_rfc1951_init, slz_rfc1951_encode, slz_rfc1951_finish, -15};
const format_fns kZlib = {slz_rfc1950_init, slz_rfc1950_encode, slz_rfc1950_finish, 15};
const format_fns kGzip = {slz_rfc1952_init, slz_rfc1952_encode, slz_rfc1952_finish, 31};

// One stream: init, one encode call per piece (more set on all but the last;
// no call at all when `pieces` is empty), finish.
bytes encode(const format_fns& f, int level, const std::vector<bytes>& pieces) {
  size_t total = 0;
  for (const bytes& p : pieces) total += p.size();
  bytes out(total + total / 8 + 64 + 64 * pieces.size());
  slz_stream s;
  EXPECT_EQ(0, f.init(&s, level));
  size_t n = 0;
  for (size_t i = 0; i < pieces.size(); ++i)
    n += size_t(f.encode(&s, out.data() + n, pieces[i].data(), int(pieces[i].size()), i + 1 < pieces.size()));
  n += size_t(f.finish(&s, out.data() + n));
  EXPECT_EQ(SLZ_ST_END - (f.window_bits < 0 ? 1 : 0), s.state) << "state after finish";
  out.resize(n);
  return out;
}

// zlib's inflate of the whole stream: must end exactly at the stream's end.
bytes inflate_all(const bytes& stream, int window_bits, size_t expected) {
  z_stream zs{};
  EXPECT_EQ(Z_OK, inflateInit2(&zs, window_bits));
  bytes out(expected + 1);
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = uInt(stream.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&zs, Z_FINISH));
  EXPECT_EQ(0u, zs.avail_in) << "bytes after the stream's end";
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

bytes str(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes range_bytes(int first, int last) {
  bytes b;
  for (int c = first; c <= last; ++c) b.push_back(uint8_t(c));
  return b;
}

struct vector_case {
  const char* name;
  const format_fns* format;
  int level;
  std::vector<bytes> pieces;
  bytes expected;         // the whole stream, or its start with `prefix`
  bool prefix = false;
  size_t size = 0;        // the stream's size when set
};

TEST(Slz, WorkedStreams) {
  const bytes abc = str("abc");
  const bytes gzip_empty = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x03, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const bytes zeros_case = cat(cat(str("abcdefgh"), bytes(32760, 0)), str("abcdefgh"));
  const bytes zeros_far = cat(cat(str("abcdefgh"), bytes(32761, 0)), str("abcdefgh"));
  const bytes high = range_bytes(0x90, 0xC3);  // 52 bytes whose literals take 9 bits
  const std::vector<vector_case> cases = {
      {"raw, finish only", &kRaw, 1, {}, {0x03, 0x00}},
      {"zlib, finish only", &kZlib, 1, {}, {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"gzip, finish only", &kGzip, 1, {}, gzip_empty},
      {"raw abc", &kRaw, 1, {abc}, {0x4B, 0x4C, 0x4A, 0x06, 0x00}},
      {"raw ten a", &kRaw, 1, {bytes(10, 'a')}, {0x4A, 0x84, 0x03, 0xC0, 0x00}},
      {"zlib abc", &kZlib, 1, {abc}, {0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}},
      {"gzip abc",
       &kGzip,
       1,
       {abc},
       {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0xC2, 0x41,
        0x24, 0x35, 0x03, 0x00, 0x00, 0x00}},
      {"stored only, 70,000 bytes", &kRaw, 0, {fixtures::text(70000)}, {0x00, 0xFF, 0xFF, 0x00, 0x00}, true, 70010},
      {"52 bytes above 143, repeated", &kRaw, 1, {cat(high, high)}, {0x00, 0x34, 0x00, 0xCB, 0xFF}, true},
      {"repeat at distance 32,768", &kRaw, 1, {zeros_case}, {}, true, 332},
      {"repeat at distance 32,769", &kRaw, 1, {zeros_far}, {}, true, 337},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes s = encode(*c.format, c.level, c.pieces);
    if (c.size) {
      EXPECT_EQ(c.size, s.size());
    }
    if (c.prefix)
      EXPECT_EQ(c.expected, bytes(s.begin(), s.begin() + std::ptrdiff_t(std::min(s.size(), c.expected.size()))));
    else
      EXPECT_EQ(c.expected, s);
    const bytes in = c.pieces.empty() ? bytes() : c.pieces[0];
    EXPECT_EQ(in, inflate_all(s, c.format->window_bits, in.size()));
  }
}

// Stored-only mode: a block of 65,535 bytes, then the final one of 4,465.
TEST(Slz, StoredBlocksSplitAt65535) {
  const bytes in = fixtures::text(70000);
  const bytes s = encode(kRaw, 0, {in});
  ASSERT_EQ(70010u, s.size());
  EXPECT_EQ(bytes({0x01, 0x71, 0x11, 0x8E, 0xEE}), bytes(s.begin() + 5 + 65535, s.begin() + 10 + 65535));
}

// Literal runs: 52 bytes above 143 before a match go stored; 51 stay 9-bit
// literals of the fixed block that the match opens.
TEST(Slz, NineBitRunsGoStoredAbove51) {
  const bytes s52 = encode(kRaw, 1, {cat(range_bytes(0x90, 0xC3), range_bytes(0x90, 0xC3))});
  EXPECT_EQ(0x00, s52[0] & 7) << "stored header";
  const bytes s51 = encode(kRaw, 1, {cat(range_bytes(0x90, 0xC2), range_bytes(0x90, 0xC2))});
  EXPECT_EQ(0x02, s51[0] & 7) << "fixed header, not final";
  // 51 nine-bit literals and one match fit in far fewer bytes than a copy.
  EXPECT_LT(s51.size(), 65u);
}

// Matches never reach into an earlier call's input: the same 8-byte repeat
// split across two calls codes its second copy as literals.
TEST(Slz, MatchesStayInsideOneCall) {
  const bytes block = str("qwertyuiopasdfgh");
  const bytes one_call = encode(kRaw, 1, {cat(block, block)});
  const bytes two_calls = encode(kRaw, 1, {block, block});
  EXPECT_LT(one_call.size(), two_calls.size());
  EXPECT_EQ(cat(block, block), inflate_all(two_calls, -15, 32));
}

// Finish after a call with more = 1 closes the open block and adds an empty
// final one; an empty call with the level flag writes nothing.
TEST(Slz, OpenBlockClosedByFinish) {
  slz_stream s;
  slz_rfc1951_init(&s, 1);
  bytes out(64);
  const bytes in = str("hello");
  int n = slz_rfc1951_encode(&s, out.data(), in.data(), int(in.size()), 1);
  EXPECT_EQ(SLZ_ST_FIXED, s.state);
  const slz_stream before = s;
  EXPECT_EQ(0, slz_rfc1951_encode(&s, out.data() + n, in.data(), 0, 1));
  EXPECT_EQ(before.state, s.state);
  EXPECT_EQ(before.qbits, s.qbits);
  n += slz_rfc1951_finish(&s, out.data() + n);
  EXPECT_EQ(SLZ_ST_DONE, s.state);
  out.resize(size_t(n));
  EXPECT_EQ(in, inflate_all(out, -15, in.size()));
  // One fixed block (3 + 5 x 8 + 7 bits) and the empty final one (10 bits).
  EXPECT_EQ(size_t((3 + 40 + 7 + 10 + 7) / 8), out.size());
}

// The last 1 to 3 bytes of a call are literals, never a match.
TEST(Slz, ShortCallsAreLiterals) {
  for (int n = 1; n <= 3; ++n) {
    const bytes in(size_t(n), 'x');
    const bytes s = encode(kRaw, 1, {in});
    EXPECT_EQ(size_t((3 + 8 * n + 7 + 7) / 8), s.size()) << n;
    EXPECT_EQ(in, inflate_all(s, -15, in.size()));
  }
}

// The same chunk cut into pieces the way the benchmark does: inflate reads
// every format back, whatever the piece sizes and the level flag.
TEST(Slz, PiecesOfEveryFormatInflate) {
  const std::vector<bytes> inputs = {fixtures::text(100000), fixtures::random_bytes(40000, 9),
                                     fixtures::sample_prefix("kppkn.gtb", 80000),
                                     cat(fixtures::random_bytes(300, 3), bytes(70000, 0xEE))};
  const format_fns* formats[] = {&kRaw, &kZlib, &kGzip};
  for (const bytes& in : inputs)
    for (const format_fns* f : formats)
      for (int level : {0, 1})
        for (size_t piece : {size_t(1000), size_t(32768), size_t(1) << 20}) {
          SCOPED_TRACE(std::to_string(in.size()) + " bytes, window bits " + std::to_string(f->window_bits) +
                       ", level " + std::to_string(level) + ", pieces of " + std::to_string(piece));
          std::vector<bytes> pieces;
          for (size_t i = 0; i < in.size(); i += piece)
            pieces.emplace_back(in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(std::min(in.size(), i + piece)));
          const bytes s = encode(*f, level, pieces);
          EXPECT_LE(s.size(), in.size() + in.size() / 8 + 64) << "worst-case bound";
          EXPECT_EQ(in, inflate_all(s, f->window_bits, in.size()));
        }
}

TEST(SlzChecks, CrcAndAdlerEqualZlibs) {
  const bytes abc = str("abc");
  EXPECT_EQ(0x352441C2u, slz_crc32_by1(0, abc.data(), 3));
  EXPECT_EQ(0x352441C2u, slz_crc32_by4(0, abc.data(), 3));
  const bytes data = cat(fixtures::random_bytes(10000, 77), bytes(20000, 0xFF));
  for (size_t len : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(4095), size_t(4096),
                     size_t(4097), size_t(9999), data.size()}) {
    SCOPED_TRACE(len);
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(len)));
    EXPECT_EQ(crc, slz_crc32_by1(0, data.data(), int(len)));
    EXPECT_EQ(crc, slz_crc32_by4(0, data.data(), int(len)));
    const uint32_t adler = uint32_t(adler32(1, data.data(), uInt(len)));
    EXPECT_EQ(adler, slz_adler32_by1(1, data.data(), int(len)));
    EXPECT_EQ(adler, slz_adler32_block(1, data.data(), long(len)));
  }
  // Long runs of 0xFF from a high start: the unreduced sums' worst case.
  const bytes ff(100000, 0xFF);
  const uint32_t high = uint32_t(adler32(1, ff.data(), 65520));
  EXPECT_EQ(uint32_t(adler32(high, ff.data(), uInt(ff.size()))), slz_adler32_block(high, ff.data(), long(ff.size())));
}

// The helpers that the wrappers perform inline.
TEST(SlzChecks, HeadersAndReset) {
  slz_stream s;
  slz_rfc1952_init(&s, 1);
  bytes out(16);
  EXPECT_EQ(10, slz_rfc1952_send_header(&s, out.data()));
  EXPECT_EQ(SLZ_ST_EOB, s.state);
  EXPECT_EQ(bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0x04, 0x03}), bytes(out.begin(), out.begin() + 10));
  slz_rfc1950_init(&s, 1);
  EXPECT_EQ(2, slz_rfc1950_send_header(&s, out.data()));
  EXPECT_EQ(SLZ_ST_EOB, s.state);
  EXPECT_EQ(bytes({0x78, 0x01}), bytes(out.begin(), out.begin() + 2));
  slz::ref refs[3];
  slz::reset_refs(refs, 3);
  for (const slz::ref& r : refs) {
    EXPECT_EQ(0xFFFF7FFFu, r.pos);
    EXPECT_EQ(0xFFFFFFFFu, r.word);
  }
}

}  // namespace
