// wfLZ block layout, record splitting, swap flag, the chunk container and
// the bounded decoder.
#include <gtest/gtest.h>

#include <vector>

#include "common/mem.h"
#include "support/fixtures.h"
#include "wflz.h"

namespace {

using bytes = std::vector<uint8_t>;

// swap is passed through to either compressor, and a nonzero value selects big-endian fields. The
// output starts at the library's stated maximum and is cut to the returned size.
bytes compress(const bytes& in, bool fast = true, uint32_t swap = 0) {
  bytes wm(wfLZ_GetWorkMemSize()), out(wfLZ_GetMaxCompressedSize(uint32_t(in.size())));
  uint32_t n = fast ? wfLZ_CompressFast(in.data(), uint32_t(in.size()), out.data(), wm.data(), swap)
                    : wfLZ_Compress(in.data(), uint32_t(in.size()), out.data(), wm.data(), swap);
  out.resize(n);
  return out;
}

// The output size comes from the block's own header, so a block with a wrong size field gets a
// wrong buffer. Use this only on blocks the compressor made.
bytes decompress(const bytes& block) {
  bytes out(wfLZ_GetDecompressedSize(block.data()));
  EXPECT_TRUE(wfLZ_DecompressChecked(block.data(), out.data()));
  return out;
}

TEST(WfLZ, EmptyInputIsHeaderAndTerminator) {
  bytes b = compress({});
  // The magic is followed by the compressed size, the plain size and a first record of four bytes.
  // The compressed size does not count these 16 bytes, so 4 stands for the all-zero terminator
  // alone.
  EXPECT_EQ(b, (bytes{'W', 'F', 'L', 'Z', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(decompress(b).empty());
}

TEST(WfLZ, ShortInputsAreLiteralsOfTheHeaderRecord) {
  for (uint32_t n = 1; n <= 9; ++n) {
    bytes in = fixtures::text(n);
    bytes b = compress(in);
    ASSERT_EQ(b.size(), 16 + n + 4);
    EXPECT_EQ(mem::load_le32(b.data() + 4), n + 4);
    // Byte 15 is the literal count of the record inside the header; its literals start at byte 16.
    // For n = 9 the block is 16 + 9 + 4 = 29 bytes.
    EXPECT_EQ(b[15], n);
    EXPECT_EQ(decompress(b), in);
  }
}

TEST(WfLZ, LiteralRunsSplitAfter255Bytes) {
  bytes in = fixtures::random_bytes(300, 2);
  bytes b = compress(in);
  EXPECT_EQ(b[15], 255);
  // The record after 255 literals carries the rest: distance 0, code 0.
  const uint8_t* rec = b.data() + 16 + 255;
  EXPECT_EQ(rec[0] | rec[1] | rec[2], 0);
  // A count is one byte, so 300 literals become 255 + 45.
  EXPECT_EQ(rec[3], 45);
  EXPECT_EQ(decompress(b), in);
}

TEST(WfLZ, LongestMatchIs259Bytes) {
  bytes in(1000, 'm');
  for (bool fast : {true, false}) {
    bytes b = compress(in, fast);
    // Header record with 5 literals, then records of length code 255 at distance 1.
    const uint8_t* rec = b.data() + 16 + 5;
    // A record is a 16-bit distance, a length code and a literal count. The code is the match
    // length minus 4, so 255 means 259 bytes.
    EXPECT_EQ(mem::load_le16(rec), 1);
    EXPECT_EQ(rec[2], 255);
    EXPECT_EQ(decompress(b), in);
  }
}

TEST(WfLZ, SwapFlagWritesBigEndianSizesAndDistances) {
  bytes in = fixtures::text(3000);
  bytes le = compress(in), be = compress(in, true, 1);
  // Swapping only reorders bytes within fields, so both blocks must be equally long.
  ASSERT_EQ(le.size(), be.size());
  EXPECT_EQ(mem::load_be32(be.data() + 4), mem::load_le32(le.data() + 4));
  EXPECT_EQ(mem::load_be32(be.data() + 8), 3000u);
}

TEST(WfLZ, ThoroughCompressorIsNeverWorse) {
  bytes in = fixtures::text(20000);
  bytes fast = compress(in, true), thorough = compress(in, false);
  EXPECT_LE(thorough.size(), fast.size());
  EXPECT_EQ(decompress(thorough), in);
}

TEST(WfLZ, BadBlocksStayInBounds) {
  bytes good = compress(fixtures::text(2000));
  struct bad {
    const char* name;
    size_t at;
    uint8_t value;
  } cases[] = {{"distance before the start", 16 + 5 + 0, 0xFF}, {"literal count past the input", 15, 0xFF}};
  for (const bad& c : cases) {
    bytes b = good;
    b[c.at] = c.value;
    // For the first case the two bytes form distance 65535, far more than the 2000 bytes of
    // output. For the second the extra byte lands on the first literal.
    b[c.at + 1] = c.value;
    bytes out(2000);
    // The return value is left unchecked; out has exactly the plain size of the intact block.
    wfLZ_DecompressChecked(b.data(), out.data());  // must not touch anything outside
  }
  bytes cut = good;
  mem::store_le32(cut.data() + 4, mem::load_le32(cut.data() + 4) - 4);  // terminator outside
  bytes out(2000);
  EXPECT_FALSE(wfLZ_DecompressChecked(cut.data(), out.data()));
}

TEST(WfLZChunks, ContainerRoundTrip) {
  bytes in = fixtures::text(10000);
  bytes wm(wfLZ_GetWorkMemSize()), out(wfLZ_GetMaxChunkCompressedSize(10000, 4096));
  uint32_t size = wfLZ_ChunkCompress(in.data(), 10000, 4096, out.data(), wm.data(), 0, 1);
  ASSERT_LE(size, out.size());
  EXPECT_EQ(size % 16, 0u);
  // 10000 bytes in chunks of 4096 give 4096 + 4096 + 1808. The header then takes 16 bytes plus 4
  // for each chunk.
  EXPECT_EQ(wfLZ_GetNumChunks(out.data()), 3u);
  EXPECT_EQ(wfLZ_GetHeaderSize(out.data()), 16u + 12);
  EXPECT_EQ(wfLZ_GetDecompressedSize(out.data()), 10000u);
  EXPECT_EQ(wfLZ_GetCompressedSize(out.data()), size);
  bytes back;
  uint32_t it = 0;
  // it carries the position between calls and must start at 0; a null return ends the loop. Each
  // chunk is a complete block with its own header, so the parts are decoded separately and joined
  // in order.
  while (const uint8_t* block = wfLZ_ChunkDecompressLoop(out.data(), &it)) {
    EXPECT_EQ(uint32_t(block - out.data()) % 16, 0u);
    bytes part = decompress(bytes(block, block + wfLZ_GetCompressedSize(block)));
    back.insert(back.end(), part.begin(), part.end());
  }
  EXPECT_EQ(back, in);
}

}  // namespace
