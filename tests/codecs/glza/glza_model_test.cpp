// GLZA range coder and models: every model round-trips through the coder
// (split and whole decodes), the start values and update rules that the
// stream format fixes, the coder's efficiency against the model's own
// probabilities, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "GLZAmodel.h"
#include "GLZAmodel_tables.h"

using namespace glza;

namespace {

// Each value picks one encoding call in encode and its counterpart in decode_and_check, so a new
// kind needs a case in both switches. MTF_UPFREQ, DEFINE_BIN and DEFINE_CHAR code no symbol; they
// only change model state, so both sides must run them at the same point of the sequence.
enum Kind : uint8_t {
  SYM_TYPE, MTF_NUM, MTF_NUM_LAST, MTF_UPFREQ, MTF_POS, MTFG_POS, SID, INST, ERG, WORD_TAG, EXTRA, BASE,
  FIRST_BIN, FIRST_CHAR, DEFINE_BIN, DEFINE_CHAR, SHORT_DICT, LONG_DICT
};

// One step of a sequence, replayed by both sides. The meaning of arg depends on kind: the queue
// number for MTF_POS, the row for INST, the code bits for BASE, the prior character for FIRST_BIN
// and FIRST_CHAR, the code length for the DEFINE kinds. arg2 is the queue's fill for MTF_POS and
// the number of merged slots for the dictionary kinds.
struct Op {
  Kind kind;
  uint8_t context;
  uint32_t symbol;
  uint32_t arg;  // queue number, SID row, queue size, prior, ...
  uint32_t arg2 = 0;
};

constexpr uint8_t kMaxRegular = 20;
// Also the bound of the INST symbols that random_ops draws, so they run from 0 to 29 and must stay
// below the alphabet size given to InitEncoder and InitDecoder.
constexpr uint8_t kInstCodes = 30;

// A random operation sequence over every model; first-character models only
// code characters whose bins the sequence has made.
std::vector<Op> random_ops(uint32_t seed, bool binary, size_t n) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t k) { return uint32_t(rng() % k); };
  // Skewed picks make counts grow unevenly, so rescales and reorderings happen.
  auto skew = [&](uint32_t k) { return std::min(uint32_t(std::geometric_distribution<int>(0.25)(rng)), k - 1); };
  std::vector<Op> ops;
  std::vector<uint8_t> defined;
  for (size_t i = 0; i < n; i++) {
    uint32_t k = pick(20);
    // The first two operations are always definitions, so the first-character case below has
    // something to choose from. Later, one draw in twenty adds a definition until 100 exist.
    if (defined.size() < 2 || (k == 19 && defined.size() < 100)) {
      uint8_t v;
      // Redraws until the value is new. The loop can end because at most 100 values get defined
      // out of 256, or out of 0x91 (145) for character data.
      do v = uint8_t(binary ? pick(256) : pick(0x91)); while (std::find(defined.begin(), defined.end(), v) != defined.end());
      defined.push_back(v);
      ops.push_back({binary ? DEFINE_BIN : DEFINE_CHAR, 0, v, uint32_t(2 + pick(20))});
      continue;
    }
    // k runs to 19, so 16 to 18 wrap round to cases 0 to 2 and make these twice as likely; 19
    // reaches case 3 only once 100 characters are defined.
    switch (k % 16) {
      case 0: ops.push_back({SYM_TYPE, uint8_t(pick(4)), skew(4), 0}); break;
      case 1: ops.push_back({MTF_NUM, uint8_t(pick(2)), skew(14), 0}); break;
      case 2: ops.push_back({MTF_NUM_LAST, uint8_t(pick(2)), skew(14), 0}); break;
      case 3: ops.push_back({MTF_UPFREQ, uint8_t(pick(2)), pick(14), 0}); break;
      case 4: {
        uint32_t size = 1 + pick(64);
        // The position must lie inside the queue, so it is capped at size - 1: with a fill of 5, a
        // skewed draw of 9 becomes 4.
        ops.push_back({MTF_POS, uint8_t(pick(2)), std::min(skew(64), size - 1), pick(14), size});
        break;
      }
      // One draw in four comes from the far end, 248 to 255, so that the rarely used tail of the
      // list is coded and reordered too.
      case 5: ops.push_back({MTFG_POS, uint8_t(pick(2)), pick(4) ? skew(256) : 255 - skew(8), 0}); break;
      case 6: ops.push_back({SID, uint8_t(pick(2)), skew(16), 0}); break;
      case 7: ops.push_back({INST, uint8_t(pick(2)), skew(kInstCodes), pick(16)}); break;
      case 8: ops.push_back({ERG, uint8_t(pick(3)), uint32_t(pick(5) == 0), 0}); break;
      case 9: ops.push_back({WORD_TAG, 0, uint32_t(pick(4) == 0), 0}); break;
      case 10: ops.push_back({EXTRA, 0, pick(4), 0}); break;
      case 11: ops.push_back({BASE, 0, pick(binary ? 256 : 0x1FFFE8), binary ? 8u : 21u}); break;
      case 12: {
        // 16 bins, 2 bins per symbol: length_delta 11.
        uint32_t slots = 1 + pick(3);
        // The start is even and leaves room for the whole run: with 3 slots the last start is 5 *
        // 2 = 10, and 10 + 3 * 2 = 16 ends exactly at the last bin.
        ops.push_back({SHORT_DICT, 0, pick(9 - slots) * 2, 16, slots});
        break;
      }
      // Each bin holds 64 codes and the run covers 3 of them, so the offset may be at most 61: 61
      // + 3 = 64.
      case 13: ops.push_back({LONG_DICT, 0, pick(8), pick(62), 3}); break;
      default: {
        uint8_t prior = defined[skew(uint32_t(defined.size()))];
        uint8_t ch = defined[skew(uint32_t(defined.size()))];
        ops.push_back({binary ? FIRST_BIN : FIRST_CHAR, uint8_t(pick(4)), ch, prior});
      }
    }
  }
  return ops;
}

// Bin set-up mirrors what both sides do when a base symbol is defined.
struct Definer {
  // Code length of each defined character; 0 means not defined yet, which define_char uses to skip
  // pairs whose other half has no bin.
  uint8_t lengths[256] = {};
  // The length is stored before the trailing bins are set up, because InitTrailingCharBinary reads
  // the table and has to find v itself in it.
  void define_binary(uint8_t v, uint8_t L) {
    lengths[v] = L;
    for (int prior = 255; prior >= 0; prior--) InitFirstCharBinBinary(uint8_t(prior), v, L);
    InitTrailingCharBinary(v, lengths);
  }
  void define_char(uint8_t v, uint8_t L) {
    for (int prior = 0x90; prior >= 0; prior--) InitFirstCharBin(uint8_t(prior), v, L, 0, 0);
    // Must precede the loop below: when x reaches v, the length has to be there already, or the
    // bin for v following itself would be left out.
    lengths[v] = L;
    for (int x = 0x90; x >= 0; x--) {
      InitSymbolFirstChar(v, uint8_t(x));
      if (lengths[x]) InitTrailingCharBin(v, uint8_t(x), lengths[x]);
    }
  }
};

// Encoder interval after each operation.
std::vector<std::pair<uint32_t, uint32_t>> trace;

// Runs the operations through the encoder and returns the finished stream, leaving the interval
// after each one in trace for decode_and_check. The coder and its models are global state, so the
// buffer is set and InitEncoder called before anything is coded, and the model tables can still be
// read after the return.
std::vector<uint8_t> encode(const std::vector<Op>& ops, bool binary) {
  trace.clear();
  std::vector<uint8_t> out(ops.size() * 8 + 64);
  SetOutBuffer(out.data(), out.size());
  EXPECT_TRUE(InitEncoder(kMaxRegular, kInstCodes, !binary, 0, 1, 1));
  Definer def;
  for (const Op& op : ops) {
    switch (op.kind) {
      case SYM_TYPE:
        if (op.symbol == 0) EncodeDictType(op.context);
        else if (op.symbol == 1) EncodeNewType(op.context);
        else if (op.symbol == 2) EncodeMtfgType(op.context);
        else EncodeMtfType(op.context);
        break;
      case MTF_NUM: EncodeMtfQueueNum(op.context, uint8_t(op.symbol)); break;
      // Unlike EncodeMtfQueueNum, this leaves the counts alone; the decoding side matches it by
      // leaving out the UpFreqMtfQueueNum call.
      case MTF_NUM_LAST: EncodeMtfQueueNumLastSymbol(op.context, uint8_t(op.symbol)); break;
      case MTF_UPFREQ: UpFreqMtfQueueNum(op.context, uint8_t(op.symbol)); break;
      case MTF_POS: EncodeMtfQueuePos(op.context, uint8_t(op.arg), uint8_t(op.arg2), uint8_t(op.symbol)); break;
      case MTFG_POS: EncodeMtfgQueuePos(op.context, uint8_t(op.symbol)); break;
      case SID: EncodeSID(op.context, uint8_t(op.symbol)); break;
      case INST: EncodeINST(op.context, uint8_t(op.arg), uint8_t(op.symbol)); break;
      case ERG: EncodeERG(op.context, uint8_t(op.symbol)); break;
      case WORD_TAG: EncodeWordTag(uint8_t(op.symbol)); break;
      case EXTRA: EncodeExtraLength(uint8_t(op.symbol)); break;
      case BASE: EncodeBaseSymbol(op.symbol, uint8_t(op.arg), op.arg == 8 ? 256 : 0x1FFFE8); break;
      case SHORT_DICT: EncodeShortDictionarySymbol(11, uint16_t(op.symbol), uint16_t(op.arg), uint16_t(op.arg2)); break;
      case LONG_DICT: EncodeLongDictionarySymbol(op.arg, uint16_t(op.symbol), 8, 18, uint16_t(op.arg2)); break;
      case FIRST_BIN: EncodeFirstCharBinary(uint8_t(op.symbol), uint8_t(op.arg)); break;
      case FIRST_CHAR: EncodeFirstChar(uint8_t(op.symbol), op.context, uint8_t(op.arg)); break;
      case DEFINE_BIN: def.define_binary(uint8_t(op.symbol), uint8_t(op.arg)); break;
      case DEFINE_CHAR: def.define_char(uint8_t(op.symbol), uint8_t(op.arg)); break;
    }
    // Recorded for operations that code nothing too, so that the index in trace stays equal to the
    // index in ops.
    trace.push_back({ReadLow(), ReadRange()});
    // The interval has to stay within 32 bits. The sum is taken in 64 bits, as low + range may be
    // exactly 2^32, which would wrap to 0.
    EXPECT_LE(uint64_t(ReadLow()) + ReadRange(), uint64_t(1) << 32);
  }
  FinishEncoder();
  EXPECT_FALSE(EncoderOverflow());
  // The count is final only after FinishEncoder, which may still add bytes.
  out.resize(ReadOutCharNum());
  return out;
}

// Decodes ops back; split = test symbol 0 first, else search from 0.
void decode_and_check(const std::vector<Op>& ops, const std::vector<uint8_t>& stream, bool binary, bool split) {
  // The read position is global and still stands where the previous decode stopped, so it goes
  // back to 0 before each decode.
  WriteInCharNum(0);
  ASSERT_TRUE(InitDecoder(kMaxRegular, kInstCodes, !binary, 0, 1, 1, stream.data(), stream.size()));
  Definer def;
  size_t i = 0;
  // Decodes one symbol by either route. In split mode a failed test for symbol 0 goes on to the
  // full search without a new start; in whole mode the test is skipped, so the search itself must
  // also be able to return 0.
  auto two_step = [&](auto start, auto check0, auto fin0, auto fin) -> uint32_t {
    start();
    if (split && check0()) {
      fin0();
      return 0;
    }
    return fin();
  };
  for (const Op& op : ops) {
    // Operations that decode nothing keep this value and so pass the comparison at the end of the
    // loop.
    uint32_t got = op.symbol;
    uint8_t c = op.context;
    switch (op.kind) {
      case SYM_TYPE:
        DecodeSymTypeStart(c);
        // The types are tested in the order dictionary, new, mtfg, and mtf is what remains. This
        // field is always decoded in steps, whatever split says.
        if (DecodeSymTypeCheckDict(c)) { DecodeSymTypeFinishDict(c); got = 0; }
        else if (DecodeSymTypeCheckNew(c)) { DecodeSymTypeFinishNew(c); got = 1; }
        else if (DecodeSymTypeCheckMtfg(c)) { DecodeSymTypeFinishMtfg(c); got = 2; }
        else { DecodeSymTypeFinishMtf(c); got = 3; }
        break;
      case MTF_NUM:
        got = two_step([&] { DecodeMtfQueueNumStart(c); }, [&] { return DecodeMtfQueueNumCheck0(c); },
                       [&] { DecodeMtfQueueNumFinish0(c); }, [&] { return DecodeMtfQueueNumFinish(c); });
        UpFreqMtfQueueNum(c, uint8_t(got));  // the decoder's caller updates
        break;
      case MTF_NUM_LAST:
        DecodeMtfQueueNumStart(c);
        got = DecodeMtfQueueNumFinish(c);
        break;
      case MTF_UPFREQ: UpFreqMtfQueueNum(c, uint8_t(op.symbol)); break;
      case MTF_POS: {
        uint8_t q = uint8_t(op.arg);
        got = two_step([&] { DecodeMtfQueuePosStart(c, q, uint8_t(op.arg2)); },
                       [&] { return DecodeMtfQueuePosCheck0(c, q); }, [&] { DecodeMtfQueuePosFinish0(c, q); },
                       [&] { return DecodeMtfQueuePosFinish(c, q); });
        break;
      }
      case MTFG_POS:
        got = two_step([&] { DecodeMtfgQueuePosStart(c); }, [&] { return DecodeMtfgQueuePosCheck0(c); },
                       [&] { DecodeMtfgQueuePosFinish0(c); }, [&] { return DecodeMtfgQueuePosFinish(c); });
        break;
      case SID:
        got = two_step([&] { DecodeSIDStart(c); }, [&] { return DecodeSIDCheck0(c); }, [&] { DecodeSIDFinish0(c); },
                       [&] { return DecodeSIDFinish(c); });
        break;
      case INST: {
        uint8_t s = uint8_t(op.arg);
        got = two_step([&] { DecodeINSTStart(c, s); }, [&] { return DecodeINSTCheck0(c, s); },
                       [&] { DecodeINSTFinish0(c, s); }, [&] { return DecodeINSTFinish(c, s); });
        break;
      }
      case ERG: got = DecodeERG(c); break;
      case WORD_TAG: got = DecodeWordTag(); break;
      case EXTRA: got = DecodeExtraLength(); break;
      case BASE: got = DecodeBaseSymbol(uint8_t(op.arg), op.arg == 8 ? 256 : 0x1FFFE8); break;
      case SHORT_DICT: {
        uint8_t lookup[16];
        for (int b = 0; b < 16; b++) lookup[b] = 9;  // bin code length 10: 2 bins per length-9 symbol
        uint8_t L;
        uint16_t bin = DecodeDictionaryBin(0, lookup, &L, 16, 10);
        // The code spans arg2 merged symbols from op.symbol: move low back
        // to the run's start and widen, as the decoder does for merged slots.
        uint32_t first = bin & ~1u;
        // Example: symbol 4 with 3 merged slots covers bins 4 to 9. A code in bin 8 moves low back
        // by (8 - 4) / 2 = 2 slots, then the range grows to 3 slots. low moves first, while the
        // range is still one slot wide. A bin outside the run is left as it is and fails the
        // comparison below.
        if (first >= op.symbol && first < op.symbol + 2 * op.arg2) {
          DecreaseLow((first - op.symbol) / 2);
          MultiplyRange(op.arg2);
          first = op.symbol;
        }
        got = first;
        break;
      }
      case LONG_DICT: {
        uint8_t lookup[8];
        // Length 20 with 14 bits for the bin leaves 6 bits inside it, the 64 codes that
        // DecodeBinCode(6) reads.
        for (int b = 0; b < 8; b++) lookup[b] = 20;
        uint8_t L;
        got = DecodeDictionaryBin(0, lookup, &L, 8, 14);
        uint32_t v = DecodeBinCode(6);
        if (v >= op.arg && v < op.arg + op.arg2) v = op.arg;  // a merged run codes its first slot
        // v counts single codes, so low moves before the range is widened to the whole run. For a
        // run at 10, a code of 12 was set back to 10 above, and the interval becomes codes 10 to
        // 12.
        IncreaseLow(v);
        MultiplyRange(op.arg2);
        EXPECT_EQ(v, op.arg) << "op " << i;
        break;
      }
      case FIRST_BIN: got = DecodeFirstCharBinary(uint8_t(op.arg)); break;
      case FIRST_CHAR: got = DecodeFirstChar(c, uint8_t(op.arg)); break;
      case DEFINE_BIN: def.define_binary(uint8_t(op.symbol), uint8_t(op.arg)); break;
      case DEFINE_CHAR: def.define_char(uint8_t(op.symbol), uint8_t(op.arg)); break;
    }
    // The decoder's interval mirrors the encoder's after every field.
    ASSERT_EQ(trace[i], std::make_pair(ReadLow(), ReadRange())) << "op " << i << " kind " << int(op.kind);
    ASSERT_EQ(got, op.symbol) << "op " << i << " kind " << int(op.kind);
    ASSERT_FALSE(DecoderDamaged()) << "op " << i;
    i++;
  }
  // The encoder drops up to three insignificant bytes at the end of a stream, so the decoder may
  // run this far past it and no further.
  EXPECT_LE(ReadInOverrun(), 3u);
}

// Both decoding routes read the same stream and are held to the same trace, so they must agree
// with each other as well as with the encoder.
TEST(GlzaModel, EveryModelRoundTripsSplitAndWhole) {
  for (bool binary : {true, false})
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "binary " << binary << " seed " << seed);
      auto ops = random_ops(seed, binary, 30000);
      auto stream = encode(ops, binary);
      decode_and_check(ops, stream, binary, true);
      decode_and_check(ops, stream, binary, false);
    }
}

// Invariants the coders rely on, after random operation sequences.
TEST(GlzaModel, ListsStaySortedAndSectionsMatchCounts) {
  for (bool binary : {true, false}) {
    auto ops = random_ops(7, binary, 20000);
    encode(ops, binary);
    if (binary) {
      for (int p = 0; p < 256; p++) {
        // Sums of 32 neighbouring characters each, recomputed from the counts. The seven stored
        // sections form a search tree over these eight blocks: entry 3 holds the lower half
        // (characters 0 to 127), entries 1 and 5 the first two blocks of each half, and the even
        // entries a single block. Three comparisons can thus find a block, and an update that
        // misses a section would send the search to the wrong one.
        uint32_t block[8] = {};
        for (int i = 0; i < 256; i++) block[i >> 5] += FreqFirstCharBinary[p][i];
        const uint16_t* s = RangeScaleFirstCharSection[p];
        ASSERT_EQ(s[0], block[0]);
        ASSERT_EQ(s[1], block[0] + block[1]);
        ASSERT_EQ(s[2], block[2]);
        ASSERT_EQ(s[3], block[0] + block[1] + block[2] + block[3]);
        ASSERT_EQ(s[4], block[4]);
        ASSERT_EQ(s[5], block[4] + block[5]);
        ASSERT_EQ(s[6], block[6]);
        // The last block has no section of its own, so only the full total shows whether its
        // counts are right.
        uint32_t total = 0;
        for (auto b : block) total += b;
        ASSERT_EQ(RangeScaleFirstChar[0][p], total);
      }
    }
  }
}

// Coding through the models sorts the lists; set-up bins may not be in order.
TEST(GlzaModel, FirstCharListsNonIncreasingAfterCoding) {
  // Starting the models and defining characters writes no output, so an empty buffer will do until
  // the real one is set below. Setting the buffer does not restart the models.
  SetOutBuffer(nullptr, 0);
  ASSERT_TRUE(InitEncoder(kMaxRegular, kInstCodes, 1, 0, 1, 1));
  Definer def;
  for (uint8_t v : {'a', 'b', 'c', 'd', 'e'}) def.define_char(v, 8);
  std::vector<uint8_t> out(1 << 16);
  SetOutBuffer(out.data(), out.size());
  std::mt19937 rng(3);
  // rng() % 9 capped at 4 makes 'e' five times as likely as each of the others. As it is the last
  // one defined, it has to climb past them for the lists to come out sorted.
  for (int i = 0; i < 20000; i++) EncodeFirstChar(uint8_t('a' + std::min<int>(rng() % 9, 4)), 1, 'a' + rng() % 5);
  for (int p = 'a'; p <= 'e'; p++)
    for (int i = 1; i < 256; i++) ASSERT_GE(FreqFirstChar[1][p][i - 1], FreqFirstChar[1][p][i]);
}

TEST(GlzaModel, StartValues) {
  struct Case {
    uint8_t max_regular;
    uint16_t total;
  } cases[] = {{20, 2521}, {16, 1784}, {15, 1089}, {14, 462}, {13, 193}, {12, 76}, {5, 76}};
  // The total is read from context 0 and the counts are summed over context 1, so the loop also
  // shows that both contexts start alike.
  for (auto c : cases) {
    StartModelMtfgQueuePos(c.max_regular);
    EXPECT_EQ(RangeScaleMtfgQueuePos[0], c.total) << int(c.max_regular);
    uint32_t sum = 0;
    for (auto f : FreqMtfgQueuePos[1]) sum += f;
    EXPECT_EQ(sum, c.total);
  }
  StartModelMtfQueuePos();
  EXPECT_EQ(RangeScaleMtfQueuePos[1][13], 280);
  EXPECT_EQ(FreqMtfQueuePos[0][0][2], 21);
  StartModelINST(20);
  // With 20 codes each count starts at 1, so the total is 20, code 19 is the last that can occur
  // and code 20 has no share.
  EXPECT_EQ(RangeScaleINST[1][15], 20);
  EXPECT_EQ(FreqINST[0][0][19], 1);
  EXPECT_EQ(FreqINST[0][0][20], 0);
}

TEST(GlzaModel, SymbolTypeWithoutQueues) {
  std::vector<uint8_t> out(64);
  SetOutBuffer(out.data(), out.size());
  ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
  EXPECT_EQ(FreqSymType[0][2], 0);
  EXPECT_EQ(FreqSymType[0][3], 0);
  EncodeDictType(0);
  // The two remaining types start with 8,192 each. Coding one moves 128 over from the other, 8,320
  // against 8,064, and the sum stays 16,384.
  EXPECT_EQ(FreqSymType[0][0], 8192 + 128);
  EXPECT_EQ(FreqSymType[0][1], 8192 - 128);
  EXPECT_EQ(FreqSymType[0][2] + FreqSymType[0][3], 0);
  // A stream of only dictionary/new types never decodes mtfg or mtf.
  SetOutBuffer(out.data(), out.size());
  // A fresh start is needed because the call above has already shifted the counts, and the decoder
  // begins from the start values.
  ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
  for (int i = 0; i < 20; i++) (i % 3 ? EncodeDictType : EncodeNewType)(0);
  FinishEncoder();
  size_t n = ReadOutCharNum();
  WriteInCharNum(0);
  ASSERT_TRUE(InitDecoder(12, 20, 0, 0, 0, 0, out.data(), n));
  for (int i = 0; i < 20; i++) {
    DecodeSymTypeStart(0);
    bool dict = DecodeSymTypeCheckDict(0);
    if (dict) DecodeSymTypeFinishDict(0);
    else {
      // With mtfg and mtf at zero, a type that is not a dictionary one can only be new.
      ASSERT_TRUE(DecodeSymTypeCheckNew(0));
      DecodeSymTypeFinishNew(0);
    }
    EXPECT_EQ(dict, i % 3 != 0);
  }
}

TEST(GlzaModel, TwoSymbolModelsRestartAtTheirLimits) {
  std::vector<uint8_t> out(256);
  SetOutBuffer(out.data(), out.size());
  ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
  // The model starts at 1 of 2 and each coded 0 adds one to both numbers, so 30 of them give 31 of
  // 32, the last state before the counts are halved.
  for (int i = 0; i < 30; i++) EncodeERG(1, 0);
  EXPECT_EQ(RangeScaleERG[1], 32);
  EXPECT_EQ(FreqERG[1], 31);
  EncodeERG(1, 0);  // f 32, T 33 -> 17, f (32 + 1) / 2
  EXPECT_EQ(RangeScaleERG[1], 17);
  EXPECT_EQ(FreqERG[1], 16);
  // 2 + 127 = 129 is the first total past the limit, so the halving, rounded up, falls on the very
  // last call.
  for (int i = 0; i < 127; i++) EncodeWordTag(i & 1);
  EXPECT_EQ(RangeScaleWordTag, 65);  // 129 -> 65
}

TEST(GlzaModel, CountUpdates) {
  std::vector<uint8_t> out(1 << 16);
  SetOutBuffer(out.data(), out.size());
  ASSERT_TRUE(InitEncoder(12, 20, 1, 0, 1, 0));
  // A queue of fill 1: its position costs nothing but normalisation.
  uint32_t before = ReadOutCharNum();
  for (int i = 0; i < 100; i++) EncodeMtfQueuePos(0, 3, 1, 0);
  EXPECT_LE(ReadOutCharNum() - before, 1u);
  // First-character growth: +8 below 4096, then T / 512.
  Definer def;
  def.define_char('a', 3);  // a 3-bit symbol's bin starts at 32
  def.define_char('b', 9);
  // The last index is a place in the list, and at set-up a character stands at the place of its
  // own value. The test below instead puts 'a' at place 0.
  EXPECT_EQ(FreqFirstChar[0]['b']['a'], 32);
  EXPECT_EQ(FreqFirstChar[0]['a']['b'], 1);
  RangeScaleFirstChar[2]['a'] = 4096;
  FreqFirstChar[2]['a'][0] = 4000;
  SymbolFirstChar[2]['a'][0] = 'a';
  // The total is exactly at the threshold, where 4,096 / 512 = 8 equals the fixed step used below
  // it, so growth has no jump there.
  EncodeFirstChar('a', 2, 'a');
  EXPECT_EQ(RangeScaleFirstChar[2]['a'], 4096 + 8);
  EXPECT_EQ(FreqFirstChar[2]['a'][0], 4008);
  // INST: +8 below 16,384, then T / 2,048.
  RangeScaleINST[0][4] = 16384;
  // The same meeting point for this model: 16,384 / 2,048 = 8.
  EncodeINST(0, 4, 1);
  EXPECT_EQ(RangeScaleINST[0][4], 16392);
}

TEST(GlzaModel, FinishEncoderWritesOnlySignificantBytes) {
  // The byte count is four less the zero bytes at the low end of range: 0x00010000 ends in two of
  // them and needs 2 bytes, 0x00010001 has none and needs all 4.
  struct Case {
    uint32_t range;
    uint32_t bytes;
  } cases[] = {{0x00010000, 2}, {0x00010001, 4}, {0x01000000, 1}, {0x00000100, 3}, {0, 0}};
  for (auto c : cases) {
    uint8_t out[8];
    SetOutBuffer(out, sizeof out);
    ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
    MultiplyRange(0u - c.range);  // 0xFFFFFFFF x (2^32 - t) = t (mod 2^32)
    ASSERT_EQ(ReadRange(), c.range);
    FinishEncoder();
    EXPECT_EQ(ReadOutCharNum(), c.bytes) << std::hex << c.range;
  }
}

TEST(GlzaModel, InstanceAlphabetLimit) {
  uint8_t b[8] = {};
  EXPECT_TRUE(InitEncoder(20, 36, 0, 0, 0, 0));
  // 36 is the largest alphabet accepted; both sides must refuse 37, as a decoder takes this number
  // from its caller.
  EXPECT_FALSE(InitEncoder(20, 37, 0, 0, 0, 0));
  EXPECT_FALSE(InitDecoder(20, 37, 0, 0, 0, 0, b, sizeof b));
}

TEST(GlzaModel, EncoderStopsAtCapacity) {
  std::vector<uint8_t> out(64, 0xA5);
  SetOutBuffer(out.data(), 10);
  ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
  // Four equally frequent symbols cost about 2 bits each, some 250 bytes in all, far beyond the
  // capacity of 10.
  for (int i = 0; i < 1000; i++) EncodeExtraLength(uint8_t(i & 3));
  FinishEncoder();
  EXPECT_TRUE(EncoderOverflow());
  // The count goes on past the capacity although nothing more is stored, so after an overflow it
  // is not the length of usable output.
  EXPECT_GT(ReadOutCharNum(), 10u);
  for (size_t i = 10; i < out.size(); i++) EXPECT_EQ(out[i], 0xA5);
}

// The coder loses almost nothing against the model's own probabilities.
TEST(GlzaModel, CodedSizeMatchesModelEntropy) {
  std::vector<uint8_t> out(1 << 20);
  SetOutBuffer(out.data(), out.size());
  ASSERT_TRUE(InitEncoder(12, 20, 0, 0, 0, 0));
  std::mt19937 rng(5);
  std::discrete_distribution<int> dist({40, 20, 10, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1});
  double bits = 0;
  for (int i = 0; i < 200000; i++) {
    int s = dist(rng);
    // The cost is taken before the symbol is coded, because EncodeSID changes the counts: a share
    // of 1/4 adds 2 bits. The sum is thus the size an ideal coder would reach with the same
    // adapting model.
    bits -= std::log2(double(FreqSID[0][s]) / RangeScaleSID[0]);
    EncodeSID(0, uint8_t(s));
  }
  FinishEncoder();
  double bytes = bits / 8;
  EXPECT_LE(ReadOutCharNum(), bytes * 1.005 + 8) << "model entropy " << bytes << " bytes";
  // A result clearly below the entropy would mean that information was lost, so too small a stream
  // fails as well.
  EXPECT_GE(ReadOutCharNum(), bytes * 0.999);
}

// Random bytes through random model calls, including empty rows and queue
// fills of 0: no out-of-bounds read, no division by zero, damage flagged.
TEST(GlzaModel, DamagedInputIsFlagged) {
  std::mt19937 rng(9);
  int flagged = 0;
  for (int trial = 0; trial < 200; trial++) {
    std::vector<uint8_t> in(1 + rng() % 64);
    for (auto& b : in) b = uint8_t(rng());
    WriteInCharNum(0);
    // The second argument stays between 15 and 36, the largest alphabet accepted, so that
    // InitDecoder succeeds and the damage comes from the input alone.
    ASSERT_TRUE(InitDecoder(uint8_t(rng() % 25), uint8_t(15 + rng() % 22), trial & 1, 0, rng() & 1, rng() & 1,
                            in.data(), in.size()));
    for (int i = 0; i < 400 && !DecoderDamaged(); i++) {
      uint8_t c = uint8_t(rng() % 2);
      switch (rng() % 9) {
        case 0:
          DecodeSymTypeStart(c);
          if (!DecodeSymTypeCheckDict(c) && !DecodeSymTypeCheckNew(c) && !DecodeSymTypeCheckMtfg(c))
            DecodeSymTypeFinishMtf(c);
          break;
        // Fills of 0 to 65 include an empty queue and one larger than the 64 that the round-trip
        // tests use.
        case 1: DecodeMtfQueuePosStart(c, uint8_t(rng() % 14), uint8_t(rng() % 66)); DecodeMtfQueuePosFinish(c, 0); break;
        case 2: DecodeFirstChar(uint8_t(rng() % 4), uint8_t(rng())); break;
        case 3: DecodeFirstCharBinary(uint8_t(rng())); break;
        case 4: DecodeINSTStart(c, uint8_t(rng() % 16)); DecodeINSTFinish(c, 0); break;
        case 5: DecodeBaseSymbol(uint8_t(rng() % 26), uint32_t(rng() % 300)); break;
        case 6: {
          // As large as the highest bin count passed below, 4,096, so each bin index below that
          // count has an entry.
          uint8_t lookup[4096], L;
          memset(lookup, 25, sizeof lookup);
          DecodeDictionaryBin(0, lookup, &L, uint16_t(rng() % 4097), uint8_t(rng() % 26));
          break;
        }
        case 7: DecodeBinCode(uint8_t(rng() % 26)); break;
        default: DecodeExtraLength(); break;
      }
      // Input that has run out need not be flagged at once, so a trial also ends when the decoder
      // is far past the end.
      if (ReadInOverrun() > 64) break;
    }
    flagged += DecoderDamaged();
  }
  // Some random streams happen to decode without breaking a rule, so the test asks for more than
  // half of the 200 trials and not for all.
  EXPECT_GT(flagged, 100);
}

}  // namespace
