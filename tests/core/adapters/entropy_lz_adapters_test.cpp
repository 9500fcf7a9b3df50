// The slz and crush rows: which container each slz row writes, checked by
// Python's zlib and gzip -dc and read back from Python's own streams; the
// piece cutting of the slz compressor; and the rooms and sizes below which
// the compressors without a capacity store the chunk.
#include <climits>
#include <memory>

#include "adapter_support.h"
#include "slz.h"
#include "support/row_pack.h"

namespace {

using namespace adapter_test;

struct slz_row {
  const char* name;
  int window_bits;  // what Python's zlib reads the row's streams with
  const char* python_encoder;  // Python's matching writer
};
// The row names do not follow the containers: slz_zlib writes gzip and
// slz_gzip writes zlib.
const slz_row kSlzRows[] = {
    {"slz_deflate", -15, "zlib.compressobj(6, zlib.DEFLATED, -15)"},
    {"slz_gzip", 15, "zlib.compressobj(6, zlib.DEFLATED, 15)"},
    {"slz_zlib", 31, "zlib.compressobj(6, zlib.DEFLATED, 31)"},
};

std::vector<fixtures::fixture> chunks() {
  return {{"text", fixtures::text(150000)},
          {"random", fixtures::random_bytes(20000, 5)},
          {"geo", fixtures::sample_prefix("geo.protodata", 60000)},
          {"jpeg", fixtures::sample_prefix("fireworks.jpeg", 30000)},
          {"empty", {}}};
}

// Arguments in threes (chunk file, stream file, window bits): the stream
// decodes to the chunk, ends exactly at its last byte, with eof set.
const char* kDecode = R"(
import sys, zlib
a = sys.argv[1:]
for i in range(0, len(a), 3):
    data = open(a[i], "rb").read()
    d = zlib.decompressobj(int(a[i + 2]))
    out = d.decompress(open(a[i + 1], "rb").read())
    assert out == data, "decodes to other bytes: " + a[i + 1]
    assert d.eof and not d.unused_data, "stream end: " + a[i + 1]
print("ok")
)";

// Compresses the chunk through the row without level 0's stored mode.
bytes slz_stream_of(const slz_row& r, const bytes& chunk, int level) {
  const compressor_desc_t& row_desc = row(r.name);
  return fixtures::row_pack(row_desc.compress, chunk, level, chunk.size() + chunk.size() / 6 + 16384,
                            row_desc.extra_param);
}

TEST(SlzRows, PythonDecodesEveryRowAndLevel) {
  std::vector<std::unique_ptr<scratch_file>> files;
  std::vector<std::string> args;
  for (const auto& chunk : chunks()) {
    files.push_back(std::make_unique<scratch_file>(chunk.data));
    const std::string chunk_path = files.back()->path;
    for (const slz_row& r : kSlzRows)
      for (int level = 1; level <= 3; ++level) {
        files.push_back(std::make_unique<scratch_file>(slz_stream_of(r, chunk.data, level)));
        args.insert(args.end(), {chunk_path, files.back()->path, std::to_string(r.window_bits)});
      }
  }
  EXPECT_EQ("ok", python(kDecode, args));
}

TEST(SlzRows, GzipToolReadsTheSlzZlibRow) {
  for (const auto& chunk : chunks()) {
    SCOPED_TRACE(chunk.name);
    scratch_file stream(slz_stream_of(kSlzRows[2], chunk.data, 1));
    scratch_file out(bytes{});
    ASSERT_EQ(0, std::system(("gzip -dc < " + stream.path + " > " + out.path).c_str()));
    EXPECT_EQ(chunk.data, out.read());
  }
}

// Arguments in threes (encoder expression, chunk file, output file): Python
// writes its own stream of the chunk in that container.
const char* kEncode = R"(
import sys, zlib
a = sys.argv[1:]
for i in range(0, len(a), 3):
    c = eval(a[i])
    data = open(a[i + 1], "rb").read()
    open(a[i + 2], "wb").write(c.compress(data) + c.flush())
)";

TEST(SlzRows, PythonStreamsDecodeThroughTheMatchingRow) {
  struct job {
    const fixtures::fixture* chunk;
    const slz_row* r;
    std::unique_ptr<scratch_file> stream;
  };
  const auto inputs = chunks();
  std::vector<std::unique_ptr<scratch_file>> chunk_files;
  std::vector<job> jobs;
  std::vector<std::string> args;
  for (const auto& chunk : inputs) {
    chunk_files.push_back(std::make_unique<scratch_file>(chunk.data));
    for (const slz_row& r : kSlzRows) {
      jobs.push_back({&chunk, &r, std::make_unique<scratch_file>(bytes{})});
      args.insert(args.end(), {r.python_encoder, chunk_files.back()->path, jobs.back().stream->path});
    }
  }
  python(kEncode, args);
  for (const job& j : jobs) {
    SCOPED_TRACE(std::string(j.chunk->name) + " " + j.r->name);
    const bytes& data = j.chunk->data;
    bytes out;
    const int64_t n = decompress(row(j.r->name), j.stream->read(), out, data.size(), 1);
    if (data.empty()) {
      EXPECT_EQ(0, n) << "an empty chunk is never decoded by the benchmark";
      continue;
    }
    EXPECT_EQ(int64_t(data.size()), n);
    EXPECT_EQ(data, out);
  }
}

// A stream written for another row's container is not accepted.
TEST(SlzRows, ContainerMismatchFails) {
  const bytes chunk = fixtures::text(5000);
  for (const slz_row& writer : kSlzRows)
    for (const slz_row& reader : kSlzRows) {
      if (&writer == &reader) continue;
      bytes out;
      EXPECT_EQ(0, decompress(row(reader.name), slz_stream_of(writer, chunk, 2), out, chunk.size(), 2))
          << writer.name << " read as " << reader.name;
    }
}

// Level 2 cuts a 200,000-byte chunk into 131,072 bytes with more input
// following and 68,928 without: the same stream as those two encoder calls,
// and not the stream of one call.
TEST(SlzRows, Level2EncodesInTwoPieces) {
  const bytes chunk = fixtures::text(200000);
  const bytes ours = slz_stream_of(kSlzRows[0], chunk, 2);
  bytes expected(chunk.size() * 2 + 64);
  slz_stream s;
  slz_rfc1951_init(&s, 1);
  size_t n = size_t(slz_rfc1951_encode(&s, expected.data(), chunk.data(), 131072, 1));
  n += size_t(slz_rfc1951_encode(&s, expected.data() + n, chunk.data() + 131072, 68928, 0));
  n += size_t(slz_rfc1951_finish(&s, expected.data() + n));
  expected.resize(n);
  EXPECT_EQ(expected, ours);

  bytes whole(chunk.size() * 2 + 64);
  slz_rfc1951_init(&s, 1);
  size_t m = size_t(slz_rfc1951_encode(&s, whole.data(), chunk.data(), int(chunk.size()), 0));
  m += size_t(slz_rfc1951_finish(&s, whole.data() + m));
  whole.resize(m);
  EXPECT_NE(whole, ours);
}

// Matches never cross pieces: a repeat 32,768 bytes back is a match at level
// 2 (128 KiB pieces), never at level 1 (32 KiB pieces). The repeated block is
// 4 KiB of random bytes (then zeros), so its references survive in the table.
TEST(SlzRows, PiecesBoundTheMatches) {
  const bytes block = fixtures::cat(fixtures::random_bytes(4096, 17), bytes(32768 - 4096, 0));
  const bytes chunk = fixtures::cat(block, block);
  const size_t level1 = slz_stream_of(kSlzRows[0], chunk, 1).size();
  const size_t level2 = slz_stream_of(kSlzRows[0], chunk, 2).size();
  EXPECT_GT(level1, 2u * 4096) << "random bytes stored twice";
  EXPECT_LT(level2, 4096u + 1500) << "the second copy is mostly matches";
}

// The compressors that take no capacity store a chunk (result 0, nothing
// written) when the room is below their worst case, and refuse chunks above
// INT_MAX and crush levels outside 0 to 2.
TEST(EntropyLzRows, RoomBelowWorstCaseStores) {
  const bytes in = fixtures::random_bytes(10000, 12);
  for (const char* name : {"crush", "slz_deflate", "slz_gzip", "slz_zlib"}) {
    const compressor_desc_t& r = row(name);
    for (int64_t level = r.level_min; level <= r.level_max; ++level) {
      bytes out(in.size() + 64, 0x77);
      EXPECT_EQ(0, r.compress(in.data(), in.size(), out.data(), in.size(), level, r.extra_param, nullptr))
          << name << " " << level;
      EXPECT_EQ(bytes(out.size(), 0x77), out) << name << " wrote although it was to store";
    }
  }
  // The smallest rooms that pass: ceil(9L/8) for crush, L + L/8 + 64 for slz.
  bytes out(in.size() * 2, 0);
  EXPECT_GT(quindle_crush_compress(in.data(), in.size(), out.data(), 11250, 0, 0, nullptr), 0);
  EXPECT_EQ(0, quindle_crush_compress(in.data(), in.size(), out.data(), 11249, 0, 0, nullptr));
  EXPECT_GT(quindle_slz_compress(in.data(), in.size(), out.data(), 11314, 1, 2, nullptr), 0);
  EXPECT_EQ(0, quindle_slz_compress(in.data(), in.size(), out.data(), 11313, 1, 2, nullptr));

  const uint64_t huge = uint64_t(INT_MAX) + 1;
  EXPECT_EQ(0, quindle_crush_compress(in.data(), huge, out.data(), huge * 2, 0, 0, nullptr));
  EXPECT_EQ(0, quindle_slz_compress(in.data(), huge, out.data(), huge * 2, 1, 0, nullptr));
  for (int64_t level : {-1, 3})
    EXPECT_EQ(0, quindle_crush_compress(in.data(), in.size(), out.data(), out.size(), level, 0, nullptr)) << level;
}

// crush's decoder is handed the stream's size: a stream cut short fails
// without reading past it.
TEST(EntropyLzRows, CrushDecoderStopsAtTheStreamsEnd) {
  const bytes chunk = fixtures::text(30000);
  const bytes packed = compress(row("crush"), chunk, 1);
  ASSERT_FALSE(packed.empty());
  bytes out;
  EXPECT_EQ(int64_t(chunk.size()), decompress(row("crush"), packed, out, chunk.size(), 1));
  EXPECT_EQ(chunk, out);
  const bytes cut(packed.begin(), packed.end() - 10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, decompress(row("crush"), cut, out, chunk.size(), 1));
  EXPECT_EQ(0u, testing::internal::GetCapturedStderr().rfind("File corrupted: ", 0));
}

}  // namespace
