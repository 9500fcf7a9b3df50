/*
 * Checks four CRC functions and six hash functions of the SHA-3 family against answers obtained by
 * other means. The CRCs are compared with bit-at-a-time loops written here, and CRC-32C also with
 * a fixed check value and with the processor's own instruction. The hash test walks a table of
 * expected digests: for each row it rebuilds a message from the row's length, calls the function
 * the row names and compares the output as hex text. The tests share no state that changes, so
 * they can run in any order.
 */
#include "lzss/checksums.h"

#include <gtest/gtest.h>
#include <nmmintrin.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;

// The array holds ten bytes with its terminating NUL. The tests pass a length of 9 to keep the NUL
// out of the CRC.
const char kCheck[] = "123456789";

// Bit-at-a-time forms of the CRCs, straight from their definitions.
uint32_t crc32_bitwise(const bytes& d, uint32_t poly) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : d) {
    c ^= b;
    // The register shifts right, so poly has to be given in bit-reversed form. Shifts bind tighter
    // than ^, and ?: comes last: c = 3 gives 1 ^ poly, and c = 2 gives 1.
    for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ poly : c >> 1;
  }
  // Starting from all ones and inverting at the end makes the CRC of an empty input 0, which the
  // tests expect of the table functions too.
  return ~c;
}

// Same loop as crc32_bitwise on a 64-bit register, but the register is returned as it stands. An
// empty input therefore gives all ones here and 0 there.
uint64_t crc64_bitwise(const bytes& d) {
  uint64_t c = ~uint64_t(0);
  for (uint8_t b : d) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ 0x42F0E1EBA9EA3693ull : c >> 1;
  }
  return c;
}

TEST(VarnholdeChecksums, Crc32cCheckValue) {
  EXPECT_EQ(crc32c(kCheck, 9), 0xE3069283u);
  EXPECT_EQ(crc32c("", 0), 0u);
}

// The processor's CRC-32C instruction is an independent check of the table.
TEST(VarnholdeChecksums, Crc32cMatchesTheProcessorInstruction) {
  const bytes d = fixtures::random_bytes(1000, 21);
  // The instruction just advances a running value. It neither sets the all-ones start nor inverts
  // the end, so the test does both.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : d) c = _mm_crc32_u8(c, b);
  EXPECT_EQ(crc32c(d.data(), d.size()), ~c);
}

TEST(VarnholdeChecksums, TableCrcsMatchBitwiseCrcs) {
  for (size_t n : {0, 1, 9, 255, 1000}) {
    bytes d = fixtures::random_bytes(n, uint32_t(n) + 1);
    // At nine bytes the check string replaces the random data. The first test pins crc32c of that
    // string to 0xE3069283, so the CRC-32C comparison below also ties the bitwise loop to a known
    // value.
    if (n == 9) d.assign(kCheck, kCheck + 9);
    EXPECT_EQ(crc32_koopman(d.data(), n), crc32_bitwise(d, 0xEB31D82Eu)) << n;
    EXPECT_EQ(crc32_koopman2(d.data(), n), crc32_bitwise(d, 0x992C1A4Cu)) << n;
    EXPECT_EQ(crc32c(d.data(), n), crc32_bitwise(d, 0x82F63B78u)) << n;
    EXPECT_EQ(crc64(d.data(), n), crc64_bitwise(d)) << n;
  }
  EXPECT_EQ(crc32_koopman("", 0), 0u);
  EXPECT_EQ(crc32_koopman2("", 0), 0u);
  EXPECT_EQ(crc64("", 0), ~uint64_t(0));  // no final inversion
}

// One expected answer. The message is not stored but rebuilt from its length, so the generator in
// the test and the digests in the table must change together.
struct Sha3Vector {
  std::string function;
  size_t length;      // message bytes (7i + 3) mod 256
  // 0 marks a fixed-size hash, whose output length is taken from hex instead.
  size_t out_length;  // for the SHAKEs
  std::string hex;
};

// Writes the high nibble first and in lower case, because the result is compared as text with the
// table: the byte 0x6b becomes "6b".
std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

// Produced by python3's hashlib for messages around each rate (block size):
// empty, one byte, rate - 1, rate, rate + 1 and two blocks and a bit; the
// SHAKEs also squeeze more than one block.
TEST(VarnholdeChecksums, Sha3AndShakeMatchPythonHashlib) {
  // For the fixed-size hashes the rate is 200 bytes less twice the digest size, so 144 for
  // sha3_224 and 72 for sha3_512; shake128 has 168 and shake256 has 136. One byte short of a
  // block, the whole padding falls into a single byte, while a message of exactly one block needs
  // another block for it. Two blocks and a bit is 2 * 144 + 5 = 293 for sha3_224. The long SHAKE
  // outputs are 168 + 13 = 181 and 136 + 13 = 149 bytes.
  const std::vector<Sha3Vector> vectors = {
      {"sha3_224", 0, 0,
       "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
      {"sha3_224", 1, 0,
       "b740a3b446920772a10caf69736eb712d7dab3b380e7c1a2def19b7a"},
      {"sha3_224", 143, 0,
       "173f9a33363959f396f98143846cdcf196c4b53b790ab7e87896dbef"},
      {"sha3_224", 144, 0,
       "9f86e9419fb4b658c051ca35aaa2dca71c64797be6af09cbb466ae5d"},
      {"sha3_224", 145, 0,
       "a147c15d032f4f45c3b2dbb44e7a886e6826834cfc78d9310d592e19"},
      {"sha3_224", 293, 0,
       "d9e8a9594c7a082dc0ebda1002e10cd61125264dc7eefbd931c21f1a"},
      {"sha3_256", 0, 0,
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"sha3_256", 1, 0,
       "e3ed56bd086d8958483a12734fa0ae7f5c8bb160ef9092c67e82ed9b19e4c7b2"},
      {"sha3_256", 135, 0,
       "d9dcf1f98e49a79b0643a9e68fef48079ff8777c5e7e7f93469ded65f192ac71"},
      {"sha3_256", 136, 0,
       "743bd32e775ac7387a57d4d574c89ddef5ebcb08bb5cc6b88c55a27b5035cc45"},
      {"sha3_256", 137, 0,
       "01d47e8d6dce6e3dcbf1baa6f845b6ace4ef74bd17da8176ecc49bc35dbe5d21"},
      {"sha3_256", 277, 0,
       "ccb62dca793a10f078bea55c900620c42447dd3eabbb9f32f0fafaff615c0b4e"},
      {"sha3_384", 0, 0,
       "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
      {"sha3_384", 1, 0,
       "80fe0aa4889193dd2b9924e34d2170835a0731de3e299e70748c3906f4f0eba35d531e61e4eb318bf8bde6fe3de9436c"},
      {"sha3_384", 103, 0,
       "278a05f99eb8cce92583ed5cc7f0f1db39e15c6fe7eec3470d8faac66606dd9415eff75920fd39e03e08452c74aa3d76"},
      {"sha3_384", 104, 0,
       "f89b2364b91de0445508314c65afc20664d0a3e01544d4e13e87d798ec341b07f146a3e71a5c1919e8061f733a8ffe4a"},
      {"sha3_384", 105, 0,
       "aa637e2b76610e009335ce271afd9348f499e85239d86c220077827ab29d9975a0479d7a0ffa95bded7c3446b5bcd0b0"},
      {"sha3_384", 213, 0,
       "37b1b7b4e90a980fce1bfa4b130402287a34e05b8b4c6b193012fd712dcdf2ade16b6b2cc0fb9937a1b992fb1f350fe3"},
      {"sha3_512", 0, 0,
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
      {"sha3_512", 1, 0,
       "a63f9712aadceb0fe16f1881719a802294830fa1f7a0e58ff26a45a814309961c5007f43f4e224a82d3f538a6c8af7d87ec71fb6661bfac0dc0cd9367ddb04ce"},
      {"sha3_512", 71, 0,
       "a02d5795bffd44cb0ac3cc3401ae89056b8017242eaf7e802033e974672ce7945811760c3b0d9578bc51bf90c364636ac87cda9b4f3e45620ea9c030421e9d86"},
      {"sha3_512", 72, 0,
       "2ec0da5ff440c192d33033c4257eb39dcbd27edd7e41b5ac8db9daf13db501a2ef938151aaddd82f600335654f77512cbcc926ec5abb05b79282ec716d685618"},
      {"sha3_512", 73, 0,
       "d26d1f9fc91b1d6c31405cc4a546f246fa7777f698d956c26a15170bccdd696aab3ee2e0597ee6f33bc7ac0336b1e4bfa0cc4355ab9faf8111cf27312640fd65"},
      {"sha3_512", 149, 0,
       "86ee441a0a65cf3d393b26cf75699d8d28ef0ec271474a9d026eb7e6a8950dab6fc8451c35ae94df44688c4375bb6f0cc0a15100cde54126fbfc2b86cca89b41"},
      {"shake128", 0, 32,
       "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {"shake128", 1, 32,
       "776915233d1e79097718e09db209efa466affa24d35c78e7a1f80cf4ebb6c28b"},
      {"shake128", 167, 32,
       "bb961bb015521037905f9baf69ce60dd3ba73f6ead09a559c8d8a85e10753bca"},
      {"shake128", 168, 32,
       "d4f73f3b6c4b72d05f45ed1f80b5774409f9cf336fc202bffa42ac38a6d3fbee"},
      {"shake128", 169, 32,
       "30454dd0f630ab1bb8fada554060d54012efdbb8e782d013f83a16af1282ca81"},
      {"shake128", 300, 181,
       "e1fe170edec7f0d2283385445abd2568cda326428ff81c2a0aad59d2e25e5088ceec9655e15cde1d5ad914565e11b6020c7849fb6c2eaf62322e281c0d8d40ec85b2102953c841e4f0a8394be580b0db99f5019ee5e7ab29b1abadfb5baba8ad1aacf763d2cf5dd28b587fb4e4d817e997e5874f8166ac273007f8d4838ee52d28485b4dd039c9a95d0b84c4ce51c8fabc9c1bcc42cdb9a18932896d4eb76c8e08a31db2e2cd4b2d7152a5cf93f2f6d00813793fba"},
      {"shake256", 0, 32,
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"},
      {"shake256", 1, 32,
       "db4252337900d8ab7f609d170135d459a6798945d5a574d4a9db7b623c754d07"},
      {"shake256", 135, 32,
       "0213fc98352f009fafdf8ee1ea36391485a85aa6f6c07a5cd81266d21eb17f9a"},
      {"shake256", 136, 32,
       "c00f43811e5b4a38e14e3c06d8a5ce34115a19cd604ce5bac6c3823b76046d5c"},
      {"shake256", 137, 32,
       "3c983983487bcbe74feba53b35bb1e05812379cb4116d9761f78d2ce3177866e"},
      {"shake256", 300, 149,
       "685d9873233fd4c7ce4bb15d7b947c9841f0e5cc18847a4ef07769ccb13022be75ab878b1c49a037276714755b87c8e553c98b24721f93b444598fb0d5826391799f3edba2a78d1d14dddf03a74973e32f7d15ea517c05ad1405fc69864dfcfd270edde8250dc92cb8608bd8d91aaf7d8fa25d6f67201923f1e3fc8d5b41e1a32db5401006be32a4f4d3701542419753ff36a95e1d"},
  };
  for (const Sha3Vector& v : vectors) {
    bytes m(v.length);
    // The cast wraps modulo 256: i = 36 gives 255 and i = 37 gives 6.
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(7 * i + 3);
    // Two hex digits stand for one byte, so the 56 digits of a sha3_224 row give 28 bytes. The
    // buffer must be exactly as long as the digest, since all of it is turned into hex below.
    std::vector<uint8_t> out(v.out_length ? v.out_length : v.hex.size() / 2);
    // At most one of these calls runs for a row. A name that matches none of them leaves the
    // buffer at its initial zeros, and the comparison then fails.
    if (v.function == "sha3_224") sha3_224(m.data(), m.size(), out.data());
    if (v.function == "sha3_256") sha3_256(m.data(), m.size(), out.data());
    if (v.function == "sha3_384") sha3_384(m.data(), m.size(), out.data());
    if (v.function == "sha3_512") sha3_512(m.data(), m.size(), out.data());
    if (v.function == "shake128") shake128(m.data(), m.size(), out.data(), out.size());
    if (v.function == "shake256") shake256(m.data(), m.size(), out.data(), out.size());
    EXPECT_EQ(hex(out.data(), out.size()), v.hex) << v.function << " of " << v.length << " bytes";
  }
}

}  // namespace
