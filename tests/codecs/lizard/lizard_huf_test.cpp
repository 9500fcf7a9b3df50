// The Huffman wrapper over zstd's coder: round trips, the one-byte and raw
// payload rules, refused sizes, and the zstd program as an independent
// decoder of the payloads (placed as a zstd frame's compressed literals).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lizard_huf.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace huf = lizard::huf;

// Skewed bytes: a few symbols dominate, so the coder takes them.
bytes skewed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> g(0.3);
  bytes b(n);
  for (auto& c : b) c = uint8_t('a' + std::min(g(rng), 60));
  return b;
}

bytes compress(const bytes& in) {
  bytes out(huf::compress_bound(in.size()));
  const size_t c = huf::compress(out.data(), out.size(), in.data(), in.size());
  EXPECT_FALSE(huf::is_error(c));
  out.resize(huf::is_error(c) ? 0 : c);
  return out;
}

// A one-block zstd frame whose block holds the payload as its 4-stream
// compressed literals section and no sequences.
bytes zstd_frame(const bytes& payload, size_t r) {
  bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xA0};  // magic; 4-byte content size, single segment
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(r >> (8 * i)));
  const size_t block = 5 + payload.size() + 1;
  const uint32_t header = uint32_t(block) << 3 | 2 << 1 | 1;  // compressed, last
  for (int i = 0; i < 3; ++i) f.push_back(uint8_t(header >> (8 * i)));
  // Literals section header: compressed type (2), 4 streams with 18-bit sizes (3).
  const uint64_t lit = 2 | 3 << 2 | uint64_t(r) << 4 | uint64_t(payload.size()) << 22;
  for (int i = 0; i < 5; ++i) f.push_back(uint8_t(lit >> (8 * i)));
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0);  // no sequences
  return f;
}

bytes zstd_program_decode(const bytes& frame, const std::string& tag) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("lizard_huf_" + tag + "_" + std::to_string(::getpid()) + ".zst")).string();
  const std::string out = in + ".out";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  const int status = std::system(("zstd -q -d -f -o '" + out + "' '" + in + "' 2>/dev/null").c_str());
  std::ifstream f(out, std::ios::binary);
  bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  EXPECT_EQ(0, status) << tag;
  return b;
}

TEST(LizardHuffman, RoundTripsOfSkewedData) {
  for (size_t n : {size_t(1025), size_t(4096), size_t(65536), size_t(131071), size_t(131072)}) {
    const bytes in = skewed(n, uint32_t(n));
    const bytes payload = compress(in);
    ASSERT_GT(payload.size(), 1u) << n;
    ASSERT_LT(payload.size(), n) << n;
    bytes out(n);
    EXPECT_EQ(n, huf::decompress(out.data(), n, payload.data(), payload.size())) << n;
    EXPECT_EQ(in, out) << n;
  }
}

TEST(LizardHuffman, TheZstdProgramDecodesThePayloads) {
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd program";
  for (size_t n : {size_t(1025), size_t(50000), size_t(131072)}) {
    const bytes in = skewed(n, uint32_t(n) + 7);
    const bytes payload = compress(in);
    ASSERT_GT(payload.size(), 1u);
    EXPECT_EQ(in, zstd_program_decode(zstd_frame(payload, n), std::to_string(n))) << n;
  }
}

TEST(LizardHuffman, OneByteAndRawPayloads) {
  // One repeated byte compresses to 1: the payload is that byte.
  const bytes same(5000, 'q');
  bytes payload(huf::compress_bound(same.size()));
  ASSERT_EQ(1u, huf::compress(payload.data(), payload.size(), same.data(), same.size()));
  EXPECT_EQ('q', payload[0]);
  bytes out(5000);
  EXPECT_EQ(5000u, huf::decompress(out.data(), out.size(), payload.data(), 1));
  EXPECT_EQ(same, out);
  // Random bytes do not compress (0); a payload as long as the data is the data.
  bytes noise(4000);
  std::mt19937 rng(3);
  for (auto& c : noise) c = uint8_t(rng());
  bytes p(huf::compress_bound(noise.size()));
  EXPECT_EQ(0u, huf::compress(p.data(), p.size(), noise.data(), noise.size()));
  bytes back(noise.size());
  EXPECT_EQ(noise.size(), huf::decompress(back.data(), back.size(), noise.data(), noise.size()));
  EXPECT_EQ(noise, back);
}

TEST(LizardHuffman, RefusedSizes) {
  const bytes in = skewed(2000, 5);
  const bytes payload = compress(in);
  bytes out(4000);
  EXPECT_TRUE(huf::is_error(huf::decompress(out.data(), 0, payload.data(), payload.size())));
  EXPECT_TRUE(huf::is_error(huf::decompress(out.data(), 3, payload.data(), 4)));
  EXPECT_TRUE(huf::is_error(huf::decompress(out.data(), 2000, payload.data(), 0)));
}

}  // namespace
