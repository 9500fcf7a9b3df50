// fastlzma2's parameters, memory estimates and streams: the parameter table,
// the estimates, compression streams in every feeding mode against the
// one-call frame, the decompression stream in any piece sizes, the idle and
// error rules, and the memory a stream at the largest dictionary makes resident.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fastlzma2.h"
#include "fl2_compress.h"
#include "fl2_test_support.h"
#include "support/child_peak.h"
#include "support/fixtures.h"
#include "support/sanitizer.h"

namespace {

using fl2_test::bytes;
using fl2_test::err;

// Releases a context through the library's own free function, so an ASSERT that leaves a test
// early still frees it. The same pointer type holds one-call contexts and streams, as both are
// FL2_CCtx here.
struct CCtxDeleter {
  void operator()(FL2_CCtx* c) const { FL2_freeCCtx(c); }
};
using CCtxPtr = std::unique_ptr<FL2_CCtx, CCtxDeleter>;
struct DStreamDeleter {
  void operator()(FL2_DStream* d) const { FL2_freeDStream(d); }
};
using DStreamPtr = std::unique_ptr<FL2_DStream, DStreamDeleter>;

// ---- Parameters and estimates ----

TEST(Fl2Params, SetAndReadBack) {
  // One set call followed by one read, which may name another parameter to show a side effect. The
  // steps of a scenario share a context, so a later step starts from what the earlier ones left
  // behind.
  struct step {
    FL2_ParamId id;
    uint64_t value;
    uint64_t result;       // of the set call
    FL2_ParamId readId;
    uint64_t readBack;
  };
  struct scenario {
    const char* name;
    std::vector<step> steps;
  };
  const uint64_t oob = err(FL2_errParameterOutOfBound);
  // An accepted set returns the value it was given, and a refused one normally leaves the old
  // value: log 31 is out of bounds and 24, the default, is read back. The exception is lc 4 with
  // lp 1, whose sum of 5 is reported as an error although lc is stored. The size 1500000 lies
  // between 2^20 and 2^21, so its log reads 21. Setting high compression again reloads the row,
  // which is why a radix depth of 100 turns back into 254.
  const std::vector<scenario> table = {
      {"dictionary log 20", {{FL2_paramDictionaryLog, 20, 20, FL2_paramDictionarySize, 1048576}}},
      {"dictionary log 31", {{FL2_paramDictionaryLog, 31, oob, FL2_paramDictionaryLog, 24}}},
      {"size reads back as the log above it",
       {{FL2_paramDictionarySize, 1500000, 1500000, FL2_paramDictionaryLog, 21}}},
      {"size below the range", {{FL2_paramDictionarySize, 1048575, oob, FL2_paramDictionarySize, 16u << 20}}},
      {"lc + lp too large is stored",
       {{FL2_paramLp, 1, 1, FL2_paramLp, 1}, {FL2_paramLc, 4, err(FL2_errLcLpTooLarge), FL2_paramLc, 4}}},
      {"high compression switches the level row",
       {{FL2_paramHighCompression, 1, 1, FL2_paramDictionarySize, 33554432},
        {FL2_paramRadixDepth, 100, 100, FL2_paramRadixDepth, 100},
        {FL2_paramHighCompression, 1, 1, FL2_paramRadixDepth, 254},
        {FL2_paramChainBits, 4, 4, FL2_paramChainBits, 4},
        {FL2_paramHighCompression, 0, 0, FL2_paramDictionarySize, 16u << 20},
        {FL2_paramHighCompression, 0, 0, FL2_paramChainBits, 9}}},
      {"level 0", {{FL2_paramLevel, 0, oob, FL2_paramLevel, 6}}},
      {"level 11", {{FL2_paramLevel, 11, oob, FL2_paramLevel, 6}}},
      {"level resets lc, lp, pb; keeps the checksum flag",
       {{FL2_paramChecksum, 0, 0, FL2_paramChecksum, 0},
        {FL2_paramPb, 4, 4, FL2_paramPb, 4},
        {FL2_paramLevel, 9, 9, FL2_paramPb, 2},
        {FL2_paramLevel, 9, 9, FL2_paramChecksum, 0},
        {FL2_paramLevel, 9, 9, FL2_paramOverlap, 4}}},
      {"ranges", {{FL2_paramOverlap, 15, oob, FL2_paramOverlap, 2},
                  {FL2_paramSearchCycles, 0, oob, FL2_paramSearchCycles, 1},
                  {FL2_paramNiceLength, 273, 273, FL2_paramNiceLength, 273},
                  {FL2_paramSplitLargeLists, 7, 7, FL2_paramSplitLargeLists, 1}}},
      {"unknown id", {{FL2_ParamId(18), 0, err(FL2_errUnsupportedParameter), FL2_ParamId(18),
                       err(FL2_errUnsupportedParameter)}}},
  };
  for (const scenario& s : table) {
    SCOPED_TRACE(s.name);
    // A fresh context per scenario keeps the expected defaults valid, since the read-backs after a
    // refused set rely on nothing having been changed before.
    CCtxPtr cctx(FL2_createCStream());
    ASSERT_TRUE(cctx);
    for (const step& st : s.steps) {
      EXPECT_EQ(st.result, FL2_CStream_setParameter(cctx.get(), st.id, st.value)) << st.id;
      EXPECT_EQ(st.readBack, FL2_CCtx_getParameter(cctx.get(), st.readId)) << st.readId;
    }
  }
}

// An open stream still accepts pb but refuses a new level. The unknown id 40 also gives the
// wrong-stage error and not the unsupported one, so the stage is tested before the id. Cancelling
// closes the stream, and the same level is then accepted.
TEST(Fl2Params, OnlyLiteralAndPositionBitsDuringAStream) {
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  EXPECT_EQ(1u, FL2_CCtx_setParameter(cctx.get(), FL2_paramPb, 1));
  EXPECT_EQ(1u, FL2_CCtx_getParameter(cctx.get(), FL2_paramPb));
  EXPECT_EQ(err(FL2_errWrongStage), FL2_CCtx_setParameter(cctx.get(), FL2_paramLevel, 3));
  EXPECT_EQ(err(FL2_errWrongStage), FL2_CCtx_setParameter(cctx.get(), FL2_ParamId(40), 3));
  FL2_cancelCStream(cctx.get());
  EXPECT_EQ(3u, FL2_CCtx_setParameter(cctx.get(), FL2_paramLevel, 3));
}

TEST(Fl2Params, LevelRowsAndEstimates) {
  FL2_LevelParameters p;
  // Filled with a non-zero pattern so that the zeros read after the level 0 call prove the row was
  // written.
  memset(&p, 0xAB, sizeof p);
  // Row 0 exists and is all zeros in the fields read here, whereas 11 lies past the highest level,
  // 10, and is an error.
  EXPECT_EQ(0u, FL2_getLevelParameters(0, 0, &p));
  EXPECT_EQ(0u, p.dictBytes);
  EXPECT_EQ(0u, p.radixDepth);
  EXPECT_EQ(err(FL2_errParameterOutOfBound), FL2_getLevelParameters(11, 0, &p));
  EXPECT_EQ(0u, FL2_getLevelParameters(10, 1, &p));
  EXPECT_EQ(512u << 20, p.dictBytes);
  EXPECT_EQ(10, FL2_maxCLevel());
  EXPECT_EQ(10, FL2_maxHighCLevel());

  // Level 6 has a 16 MiB dictionary, and the estimate must exceed four bytes for each dictionary
  // byte, 64 MiB.
  const uint64_t six = FL2_estimateCCtxSize(6, 1);
  EXPECT_FALSE(FL2_isError(six));
  EXPECT_GT(six, 4u * (16u << 20));
  EXPECT_EQ(six, FL2_estimateCCtxSize(0, 1));
  // Level 0 is estimated like level 6 for the context, but its stream adds no input buffer. Level
  // 6 itself adds one 16 MiB buffer, or two (33554432 bytes) when the last argument asks for dual
  // buffers.
  EXPECT_EQ(six, FL2_estimateCStreamSize(0, 1, 0));
  EXPECT_EQ(six + (16u << 20), FL2_estimateCStreamSize(6, 1, 0));
  EXPECT_EQ(six + 33554432u, FL2_estimateCStreamSize(6, 1, 1));
  EXPECT_EQ(err(FL2_errParameterOutOfBound), FL2_estimateCCtxSize(11, 1));
  EXPECT_EQ(err(FL2_errParameterOutOfBound), FL2_estimateCStreamSize(-1, 1, 0));
  // Four threads give the same figure as one, so the thread count does not enter this estimate.
  EXPECT_EQ(six, FL2_estimateCCtxSize_byParams(&FL2_defaultCParameters[6], 4));

  // A context's estimate counts its input buffer once it has one.
  CCtxPtr cctx(FL2_createCStreamMt(1, 1));
  ASSERT_EQ(1u, FL2_CCtx_setParameter(cctx.get(), FL2_paramLevel, 1));
  // Must be read before the stream is started: the start gives the context its buffers, and the
  // difference of two 1 MiB buffers (level 1, dual) is what the next check measures.
  const uint64_t bare = FL2_estimateCCtxSize_usingCCtx(cctx.get());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 0));
  EXPECT_EQ(bare + 2 * (1u << 20), FL2_estimateCStreamSize_usingCStream(cctx.get()));
  EXPECT_EQ(FL2_estimateCStreamSize_byParams(&FL2_defaultCParameters[1], 1, 1) -
                FL2_estimateCCtxSize_byParams(&FL2_defaultCParameters[1], 1),
            2u * (1u << 20));
  EXPECT_EQ(LZMA2_decMemoryUsage(1u << 20), FL2_estimateDStreamSize(1u << 20, 1));
  EXPECT_EQ(sizeof(FL2_DCtx), FL2_estimateDCtxSize(2));
}

// ---- Compression stream ----

enum class feed { copy, direct };
// How input goes in and output comes out: feed::copy passes spans to FL2_compressStream,
// feed::direct writes into the stream's own dictionary buffer; take::copy receives bytes in a
// caller's span, take::zeroCopy reads the stream's compressed buffers in place.
enum class take { copy, zeroCopy };

struct stream_mode {
  feed in;
  // Not read by run_stream: the caller has to create the context with the same setting for it to
  // take effect.
  bool dual;
  take out;
};

// Makes the reference frame for a set of parameters. The compression call gets level 0 so that
// what setup chose stays in force. A failure returns an empty vector, which the caller has to test
// for before it compares.
bytes one_call(void (*setup)(FL2_CCtx*), const bytes& in) {
  CCtxPtr cctx(FL2_createCCtx());
  setup(cctx.get());
  bytes out(size_t(FL2_compressBound(in.size())));
  const uint64_t r = FL2_compressCCtx(cctx.get(), out.data(), out.size(), in.data(), in.size(), 0);
  EXPECT_FALSE(FL2_isError(r)) << FL2_getErrorName(r);
  out.resize(FL2_isError(r) ? 0 : size_t(r));
  return out;
}

// Drives a stream: input in random pieces (flushing after the pieces listed),
// output taken in random pieces or zero-copy. Records the history every
// block started with.
struct stream_run {
  bytes frame;
  std::vector<uint64_t> blockStarts;
};

stream_run run_stream(FL2_CCtx* cctx, const bytes& in, stream_mode m, uint32_t seed,
                      const std::vector<size_t>& flushAfter = {}) {
  stream_run run;
  std::mt19937 rng(seed);
  // Between 1 and 200000 bytes and at most what is left, so the feeding loop moves forward on
  // every round.
  auto piece = [&](size_t most) { return std::min<size_t>(most, 1 + rng() % 200000); };
  bytes room(70000);
  // Takes waiting output and then, if a step is given, runs it (flush or end) and returns its
  // result: 1 for call again, 0 for done, otherwise an error. Without a step the result is 0 in
  // zero-copy mode and that of the plain copy otherwise.
  auto drain = [&](uint64_t (*step)(FL2_CCtx*, FL2_OutSpan*)) -> uint64_t {
    if (m.out == take::zeroCopy) {
      FL2_CompressedSpan cs;
      // The waiting buffers are emptied before the step, which gets no output span in this mode.
      // What the step itself makes is therefore collected by the next drain.
      while (FL2_getNextCompressedBuffer(cctx, &cs)) {
        const uint8_t* p = static_cast<const uint8_t*>(cs.src);
        run.frame.insert(run.frame.end(), p, p + cs.size);
      }
      return step ? step(cctx, nullptr) : 0;
    }
    // Room of 1 to 70000 bytes, so output is often cut at arbitrary places. Just the first out.pos
    // bytes are new; the rest of the buffer is left over from earlier calls.
    FL2_OutSpan out = {room.data(), 1 + rng() % room.size(), 0};
    const uint64_t r = step ? step(cctx, &out) : FL2_copyCStreamOutput(cctx, &out);
    run.frame.insert(run.frame.end(), room.begin(), room.begin() + out.pos);
    return r;
  };
  // A value bytesIn does not have at the start, when it is 0, so that the first block is recorded
  // too.
  uint64_t lastIn = ~uint64_t(0);
  // Called after many steps, most of which may see the same block again. The input count tells
  // blocks apart, as block.start cannot: two blocks in a row may carry the same length of history.
  auto note_block = [&] {
    // bytesIn grows by the previous block at every hand-off.
    if (cctx->block.end && cctx->bytesIn != lastIn) {
      lastIn = cctx->bytesIn;
      run.blockStarts.push_back(cctx->block.start);
    }
  };
  size_t pos = 0, pieces = 0;
  while (pos < in.size()) {
    const size_t n = piece(in.size() - pos);
    if (m.in == feed::copy) {
      FL2_InSpan span = {in.data() + pos, n, 0};
      // One call may take less than the whole span, so it is offered again from span.pos until the
      // stream has copied all of it.
      while (span.pos < span.size) {
        uint64_t r;
        if (m.out == take::zeroCopy) {
          r = FL2_compressStream(cctx, nullptr, &span);
          drain(nullptr);
        } else {
          FL2_OutSpan out = {room.data(), 1 + rng() % room.size(), 0};
          r = FL2_compressStream(cctx, &out, &span);
          run.frame.insert(run.frame.end(), room.begin(), room.begin() + out.pos);
        }
        EXPECT_FALSE(FL2_isError(r)) << FL2_getErrorName(r);
        // A plain return after EXPECT, because googletest's fatal assertions can be used only in
        // functions returning void. The caller then sees a short frame.
        if (FL2_isError(r)) return run;
        note_block();
      }
    } else {
      size_t left = n;
      while (left) {
        FL2_DictSpan ds;
        // Asking for room can itself hand a full buffer over as a block, hence the note that
        // follows. The span is then filled directly and the number of bytes written is reported
        // with FL2_updateDictionary.
        const uint64_t r = FL2_getDictionaryBuffer(cctx, &ds);
        EXPECT_FALSE(FL2_isError(r)) << FL2_getErrorName(r);
        if (FL2_isError(r)) return run;
        note_block();
        // No room for now: output is taken and the request repeated, with left unchanged so that
        // no input is skipped.
        if (ds.size == 0) {
          drain(nullptr);
          continue;
        }
        const size_t k = std::min(left, ds.size);
        // The term n - left is the part of this piece already written. With n at 1000 and left at
        // 400, copying goes on 600 bytes past pos.
        memcpy(ds.dst, in.data() + pos + (n - left), k);
        left -= k;
        const uint64_t u = FL2_updateDictionary(cctx, k);
        EXPECT_FALSE(FL2_isError(u)) << FL2_getErrorName(u);
        note_block();
      }
    }
    pos += n;
    ++pieces;
    // Pieces are counted from 1, so {1, 2} flushes after the first and the second piece.
    if (std::find(flushAfter.begin(), flushAfter.end(), pieces) != flushAfter.end()) {
      uint64_t r;
      // A flush may need several calls when the output room is small; 1 asks for another and 0
      // means that everything so far is out.
      while ((r = drain(FL2_flushStream)) == 1) {}
      EXPECT_EQ(0u, r) << FL2_getErrorName(r);
      note_block();
    }
  }
  // Ending can start a last block for input still in the buffer, so block starts are noted for as
  // long as the end call asks to be repeated.
  uint64_t r;
  while ((r = drain(FL2_endStream)) == 1) note_block();
  EXPECT_EQ(0u, r) << FL2_getErrorName(r);
  // Collects what the last end call may have left in the stream, since a zero-copy drain empties
  // the buffers before it steps.
  drain(nullptr);
  return run;
}

void level1(FL2_CCtx* c) { FL2_CCtx_setParameter(c, FL2_paramLevel, 1); }
// The level has to come first: it loads a whole row of parameters, dictionary size included, and
// would undo the 1 MiB set here.
void level6dict1m(FL2_CCtx* c) {
  FL2_CCtx_setParameter(c, FL2_paramLevel, 6);
  FL2_CCtx_setParameter(c, FL2_paramDictionarySize, 1u << 20);
}

void level1resetEveryBlock(FL2_CCtx* c) {
  FL2_CCtx_setParameter(c, FL2_paramLevel, 1);
  FL2_CCtx_setParameter(c, FL2_paramResetInterval, 1);
}

// Compares whole frames byte for byte, so where the input is cut, which buffer it passes through
// and how output is taken must not influence block limits or any coding decision.
TEST(Fl2Stream, EveryFeedingModeGivesTheOneCallFrame) {
  struct input_case {
    const char* name;
    void (*setup)(FL2_CCtx*);
    bytes data;
  };
  // The first, second and last inputs are longer than their 1 MiB dictionary, so the stream has to
  // move on to further blocks with or without history. The 300000 bytes fit in one dictionary.
  const std::vector<input_case> inputs = {
      {"level 1, 2.5 MiB", level1, fixtures::cat(fixtures::text(1u << 21), fixtures::random_bytes(1u << 19, 7))},
      {"level 6, 1 MiB dictionary", level6dict1m, fixtures::text(1536u << 10)},
      {"smaller than the dictionary", level1, fixtures::text(300000)},
      {"dictionary reset at every block", level1resetEveryBlock, fixtures::text(2200000)},
  };
  // Four of the eight combinations, in which every pair of settings still occurs: both feeds meet
  // single and dual buffers and both ways of output, and both buffer counts meet both ways of
  // output.
  const stream_mode modes[] = {
      {feed::copy, false, take::copy},        {feed::copy, true, take::zeroCopy},
      {feed::direct, false, take::zeroCopy},  {feed::direct, true, take::copy},
  };
  for (const input_case& ic : inputs) {
    const bytes expected = one_call(ic.setup, ic.data);
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < std::size(modes); ++i) {
      SCOPED_TRACE(std::string(ic.name) + ", mode " + std::to_string(i));
      CCtxPtr cctx(FL2_createCStreamMt(1, modes[i].dual));
      // Parameters go in before the stream is opened, as a level is refused afterwards. The start
      // then gets level 0 to keep them.
      ic.setup(cctx.get());
      ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 0));
      const stream_run run = run_stream(cctx.get(), ic.data, modes[i], uint32_t(i + 1));
      EXPECT_TRUE(run.frame == expected) << run.frame.size() << " vs " << expected.size();
    }
  }
  // Below the dictionary size the property byte is that of the input's size.
  EXPECT_EQ(uint8_t(0x80 | LZMA2_getDictSizeProp(300000)), one_call(level1, fixtures::text(300000))[0]);
}

// The first flush sends the property byte before the total size is known, so it names the 1 MiB
// dictionary of level 1 and not the 400000 bytes of input. Pieces are at most 200000 bytes, so
// there are at least two and both requested flushes happen.
TEST(Fl2Stream, FlushedStreamDecodesAndGetsTheDictionaryProperty) {
  const bytes in = fixtures::text(400000);
  for (const bool dual : {false, true}) {
    CCtxPtr cctx(FL2_createCStreamMt(1, dual));
    ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
    const stream_run run = run_stream(cctx.get(), in, {feed::copy, dual, take::copy}, 3, {1, 2});
    // Guards the read of run.frame[0] below, which an early return from run_stream would leave
    // without data.
    ASSERT_GT(run.frame.size(), 2u);
    uint64_t produced = 0;
    // Earlier blocks count exactly; the last one's two shares round down.
    const uint64_t progress = FL2_getCStreamProgress(cctx.get(), &produced);
    EXPECT_LE(progress, in.size());
    EXPECT_GE(progress, in.size() - 2);
    EXPECT_GT(produced, 0u);
    EXPECT_LT(produced, run.frame.size());  // the tail is not counted
    EXPECT_EQ(uint8_t(0x80 | LZMA2_getDictSizeProp(1u << 20)), run.frame[0]);
    const fl2_test::result back = fl2_test::decompress(run.frame, in.size());
    EXPECT_EQ(in.size(), back.r) << FL2_getErrorName(back.r);
    EXPECT_TRUE(back.out == in);
  }
}

// Six bytes: the property byte with the checksum flag, the end byte, and the four-byte XXH32 of no
// data. The dictionary part is 0 since the size of the input, nothing, decides it. A repeated end
// call still succeeds, while a flush after the end finds no stream.
TEST(Fl2Stream, InitThenEndIsTheEmptyFrame) {
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  bytes room(16);
  FL2_OutSpan out = {room.data(), room.size(), 0};
  EXPECT_EQ(0u, FL2_endStream(cctx.get(), &out));
  EXPECT_EQ((bytes{0x80, 0x00, 0x02, 0xCC, 0x5D, 0x05}), bytes(room.begin(), room.begin() + out.pos));
  EXPECT_EQ(0u, FL2_endStream(cctx.get(), &out));  // the tail is written once
  EXPECT_EQ(6u, out.pos);
  EXPECT_EQ(err(FL2_errNotInitialised), FL2_flushStream(cctx.get(), &out));
}

TEST(Fl2Stream, Level1BlocksCarry64KiBOfHistoryOnA16ByteGrid) {
  const bytes in = fixtures::text(2600000);
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  // The flush after the third piece ends a block early, at a random position, so the history is
  // also tested where a block did not fill its buffer.
  const stream_run run = run_stream(cctx.get(), in, {feed::copy, false, take::zeroCopy}, 9, {3});
  ASSERT_GE(run.blockStarts.size(), 3u);
  EXPECT_EQ(0u, run.blockStarts[0]);
  // History is at least 65536 bytes, a sixteenth of the 1 MiB dictionary, plus up to 15 from
  // rounding its start down to a multiple of 16. For a block ending at 600005, 534469 becomes
  // 534464, which keeps 65541 bytes.
  for (size_t i = 1; i < run.blockStarts.size(); ++i) {
    EXPECT_GE(run.blockStarts[i], 65536u) << i;
    EXPECT_LE(run.blockStarts[i], 65551u) << i;
  }
  const fl2_test::result back = fl2_test::decompress(run.frame, in.size());
  EXPECT_EQ(in.size(), back.r) << FL2_getErrorName(back.r);
  EXPECT_TRUE(back.out == in);
}

TEST(Fl2Stream, IdleCallsCloseTheStream) {
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  uint8_t byte = 0;
  // Ten calls without input or output room are tolerated; the eleventh reports no progress and
  // closes the stream, after which even a call with a real byte is refused.
  for (int call = 1; call <= 11; ++call) {
    FL2_OutSpan out = {&byte, 0, 0};
    FL2_InSpan in = {nullptr, 0, 0};
    const uint64_t r = FL2_compressStream(cctx.get(), &out, &in);
    EXPECT_EQ(call < 11 ? 0u : err(FL2_errNoProgress), r) << call;
  }
  EXPECT_EQ(0, cctx->streamOpen);
  FL2_InSpan in = {&byte, 1, 0};
  EXPECT_EQ(err(FL2_errNotInitialised), FL2_compressStream(cctx.get(), nullptr, &in));
}

// A failed block leaves the frame incomplete: every later call reports the
// failure and no end byte or checksum is written.
TEST(Fl2Stream, BlockErrorStaysAndNoTailFollows) {
  const bytes in = fixtures::text(5000);
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  FL2_InSpan span = {in.data(), 1000, 0};
  ASSERT_EQ(0u, FL2_compressStream(cctx.get(), nullptr, &span));
  const uint64_t failure = err(FL2_errCanceled);
  // The failure is planted by hand. The 1000 bytes taken so far are far below the 1 MiB buffer, so
  // the stream has nothing else to report and every error seen below comes from this value.
  cctx->lastResult = failure;
  bytes room(64, 0xEE);
  FL2_OutSpan out = {room.data(), room.size(), 0};
  // Offers more input with the position already at 1000, so an unchanged position shows that the
  // failed stream took none of it.
  span = {in.data(), in.size(), 1000};
  EXPECT_EQ(failure, FL2_compressStream(cctx.get(), &out, &span));
  EXPECT_EQ(1000u, span.pos);
  FL2_DictSpan ds;
  EXPECT_EQ(failure, FL2_getDictionaryBuffer(cctx.get(), &ds));
  EXPECT_EQ(failure, FL2_updateDictionary(cctx.get(), 0));
  EXPECT_EQ(failure, FL2_flushStream(cctx.get(), &out));
  EXPECT_EQ(failure, FL2_flushStream(cctx.get(), nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(failure, FL2_endStream(cctx.get(), &out));
  EXPECT_EQ(failure, FL2_endStream(cctx.get(), nullptr));
  EXPECT_EQ(failure, FL2_remainingOutputSize(cctx.get()));
  EXPECT_EQ(0u, out.pos);
  EXPECT_EQ(0, cctx->endWritten);
  FL2_CompressedSpan cs;
  // This call reports no buffer instead of the error, so a zero-copy loop over it ends normally
  // and the failure has to be learned from another call.
  EXPECT_EQ(0u, FL2_getNextCompressedBuffer(cctx.get(), &cs));
  // A new stream starts clean.
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 1));
  // The span still has position 0, so six bytes are exactly the empty frame: the 1000 bytes given
  // to the failed stream are gone.
  EXPECT_EQ(0u, FL2_endStream(cctx.get(), &out));
  EXPECT_EQ(6u, out.pos);
}

// ---- Decompression stream ----

bytes frame_of(const bytes& in, int level) {
  bytes out(size_t(FL2_compressBound(in.size())));
  const uint64_t r = FL2_compress(out.data(), out.size(), in.data(), in.size(), level);
  EXPECT_FALSE(FL2_isError(r));
  out.resize(size_t(r));
  return out;
}

// Feeds src in pieces of at most maxIn bytes with output room of at most
// maxOut; the result of the last call and the output.
struct dresult {
  // 0 when the frame is finished, 1 while more is wanted, otherwise an error.
  uint64_t r;
  bytes out;
};

dresult dstream(FL2_DStream* ds, const bytes& src, size_t maxIn, size_t maxOut, uint32_t seed, bool withProp = false) {
  std::mt19937 rng(seed);
  dresult res{1, {}};
  size_t pos = 0;
  if (withProp) {
    // The property byte is handed over separately here, so feeding begins at the second byte. A
    // successful start is then changed to 1, the value that keeps the loop running.
    res.r = FL2_initDStream_withProp(ds, src[0]);
    if (FL2_isError(res.r)) return res;
    res.r = 1;
    pos = 1;
  } else {
    FL2_initDStream(ds);
  }
  bytes room(maxOut);
  // Bounds the number of calls, so a decoder that stopped advancing would fail the test with a
  // result of 1 instead of hanging it.
  int guard = 0;
  while (res.r == 1 && ++guard < 10000000) {
    // Becomes 0 once the input is used up, which is still a useful call while decoded bytes wait
    // for output room.
    const size_t n = std::min(src.size() - pos, 1 + rng() % maxIn);
    FL2_InSpan in = {src.data() + pos, n, 0};
    FL2_OutSpan out = {room.data(), 1 + rng() % maxOut, 0};
    res.r = FL2_decompressStream(ds, &out, &in);
    pos += in.pos;
    res.out.insert(res.out.end(), room.begin(), room.begin() + out.pos);
    // Reached when a call moved neither input nor output at the end of the source. Further empty
    // calls make the stream give its no-progress error, which ends the loop.
    if (res.r == 1 && pos == src.size() && in.pos == 0 && out.pos == 0) {
      // No input left for a frame that is not complete.
      FL2_InSpan none = {nullptr, 0, 0};
      res.r = FL2_decompressStream(ds, &out, &none);
      if (res.r == 1) continue;
    }
  }
  if (res.r == 0) {
    // A finished frame must have used its source to the last byte, checksum included.
    EXPECT_EQ(src.size(), pos);
  }
  return res;
}

TEST(Fl2DStream, AnyPieceSizesGiveTheOneCallOutput) {
  const bytes in = fixtures::cat(fixtures::text(200000), fixtures::random_bytes(30000, 3));
  const bytes tiny = fixtures::text(3000);
  struct piece_case {
    const char* name;
    const bytes* data;
    int level;
    size_t maxIn, maxOut;
    bool withProp;
  };
  const piece_case table[] = {
      {"one byte per call", &tiny, 4, 1, 1 << 16, false},
      {"one input byte, small output", &tiny, 1, 1, 7, false},
      {"random pieces", &in, 1, 5000, 9000, false},
      {"random small pieces", &in, 6, 64, 300, false},
      {"large pieces", &in, 3, 1 << 20, 1 << 20, false},
      {"property given", &in, 1, 3000, 50000, true},
  };
  // One stream serves the whole table, so each row after the first also tests starting again after
  // a finished frame.
  DStreamPtr ds(FL2_createDStream());
  for (const piece_case& c : table) {
    SCOPED_TRACE(c.name);
    const bytes frame = frame_of(*c.data, c.level);
    const dresult r = dstream(ds.get(), frame, c.maxIn, c.maxOut, 5, c.withProp);
    EXPECT_EQ(0u, r.r) << FL2_getErrorName(r.r);
    EXPECT_TRUE(r.out == *c.data) << r.out.size();
    EXPECT_EQ(c.data->size(), FL2_getDStreamProgress(ds.get()));
  }
}

// A chunk may announce more packed bytes than its data use: decoding goes
// on at the first byte they did not use (here the end byte). Fed a byte at a
// time, the stream finishes the frame having taken bytes after its end into
// its carry; the one-call decoder, given the whole input, agrees with it.
TEST(Fl2DStream, ChunkAnnouncingMorePackedBytesThanItUses) {
  bytes frame = fixtures::hex("09 e0 00 00 10 00");  // 1 byte out, 4,097 packed, lc 0
  // With the 6 bytes before and the 5 after, the frame has 84 bytes, far fewer than the 4,097
  // announced. The chunk never becomes complete and the decoder cannot wait for it.
  frame.insert(frame.end(), 73, 0);
  const bytes tail = fixtures::hex("80 5d fc 00 72");
  frame.insert(frame.end(), tail.begin(), tail.end());
  DStreamPtr ds(FL2_createDStream());
  FL2_initDStream(ds.get());
  bytes out, room(100);
  size_t pos = 0;
  uint64_t r = 1;
  while (r == 1 && pos < frame.size()) {
    FL2_InSpan in = {frame.data() + pos, 1, 0};
    FL2_OutSpan o = {room.data(), room.size(), 0};
    r = FL2_decompressStream(ds.get(), &o, &in);
    pos += in.pos;
    out.insert(out.end(), room.begin(), room.begin() + long(o.pos));
  }
  EXPECT_EQ(0u, r) << FL2_getErrorName(r);
  EXPECT_EQ(bytes(1, 0), out);
  EXPECT_EQ(1u, FL2_getDStreamProgress(ds.get()));
  EXPECT_EQ(32u, pos) << "bytes the stream took, its carry included";
  // Room for two bytes while one is expected, so the result of 1 comes from the end of the data
  // and not from a full output.
  bytes one(2);
  EXPECT_EQ(1u, FL2_decompress(one.data(), one.size(), frame.data(), frame.size()));
  EXPECT_EQ(0, one[0]);
}

TEST(Fl2DStream, ErrorsAndIdleCalls) {
  DStreamPtr ds(FL2_createDStreamMt(4));
  const bytes data = fixtures::text(20000);
  bytes frame = frame_of(data, 1);
  {
    SCOPED_TRACE("property byte 0x29");
    bytes bad = frame;
    // 0x29 is 41 with the checksum flag clear, one above the largest dictionary property, 40. It
    // must be refused both as the first stream byte and when given at the start.
    bad[0] = 0x29;
    const dresult r = dstream(ds.get(), bad, 1 << 20, 1 << 20, 1);
    EXPECT_EQ(err(FL2_errCorruptBlock), r.r);
    FL2_initDStream(ds.get());
    EXPECT_EQ(err(FL2_errCorruptBlock), FL2_initDStream_withProp(ds.get(), 0x29));
  }
  {
    SCOPED_TRACE("changed checksum");
    bytes bad = frame;
    bad.back() ^= 1;
    // The three sizes split the four checksum bytes over calls in different ways. The data come
    // out in full before the mismatch is reported, so a caller has to wait for the final result
    // before relying on them.
    for (const size_t maxIn : {size_t(1), size_t(7), size_t(1) << 20}) {
      const dresult r = dstream(ds.get(), bad, maxIn, 4096, 2);
      EXPECT_EQ(err(FL2_errChecksum), r.r) << maxIn;
      EXPECT_TRUE(r.out == data);
    }
  }
  {
    SCOPED_TRACE("no input");
    FL2_initDStream(ds.get());
    uint8_t room[8];
    FL2_OutSpan out = {room, sizeof room, 0};
    FL2_InSpan in = {nullptr, 0, 0};
    // Two empty calls are tolerated and the third is an error, a shorter patience than the ten
    // calls of the compression stream.
    EXPECT_EQ(1u, FL2_decompressStream(ds.get(), &out, &in));
    EXPECT_EQ(1u, FL2_decompressStream(ds.get(), &out, &in));
    EXPECT_EQ(err(FL2_errNoProgress), FL2_decompressStream(ds.get(), &out, &in));
  }
  {
    SCOPED_TRACE("finished frame ignores what follows");
    bytes two = fixtures::cat(frame, frame);
    FL2_initDStream(ds.get());
    // The 100 spare bytes show that decoding stops at the end of the first frame and not for lack
    // of room. The second call takes nothing more and still reports 0.
    bytes room(data.size() + 100);
    FL2_OutSpan out = {room.data(), room.size(), 0};
    FL2_InSpan in = {two.data(), two.size(), 0};
    EXPECT_EQ(0u, FL2_decompressStream(ds.get(), &out, &in));
    EXPECT_EQ(frame.size(), in.pos);
    EXPECT_EQ(data.size(), out.pos);
    EXPECT_EQ(0u, FL2_decompressStream(ds.get(), &out, &in));
    EXPECT_EQ(frame.size(), in.pos);
  }
}

// ---- Memory ----

constexpr bool kAsan = fixtures::kAddressSanitizer;

// At high level 10 a stream reserves a 512 MiB input buffer and a table for
// the whole dictionary (about 2.5 GiB); a small input still round-trips.
// The memory test below runs this test again as a program of its own.
TEST(Fl2StreamHighLevel10, SmallInputRoundTrips) {
  if (kAsan) GTEST_SKIP() << "slow under the sanitizer; here for the memory test";
  const bytes in = fixtures::text(65536);
  CCtxPtr cctx(FL2_createCStream());
  ASSERT_TRUE(cctx);
  // Has to precede the start, so that level 10 picks its row from the high table, with the 512 MiB
  // dictionary.
  ASSERT_EQ(1u, FL2_CStream_setParameter(cctx.get(), FL2_paramHighCompression, 1));
  ASSERT_EQ(0u, FL2_initCStream(cctx.get(), 10));
  const uint64_t reserved = FL2_estimateCStreamSize_usingCStream(cctx.get());
  // The cast is needed because 3 << 30 does not fit in an int.
  EXPECT_GT(reserved, uint64_t(3) << 30);
  const stream_run run = run_stream(cctx.get(), in, {feed::copy, false, take::copy}, 4);
  const fl2_test::result back = fl2_test::decompress(run.frame, in.size());
  EXPECT_EQ(in.size(), back.r);
  EXPECT_TRUE(back.out == in);
}

// Of that reservation, a small input makes only a little resident. The
// test program itself, run for that one test, is the child measured.
TEST(EndToEndMemory, Fastlzma2StreamHighLevel10PeakResidentSize) {
  if (kAsan) GTEST_SKIP() << "the sanitizer's shadow memory would be counted";
  char self[4096];
  // readlink writes no terminating zero, so one byte is kept free for the one added below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // A separate process is measured because a peak never falls: in this one, memory used by earlier
  // tests would count as well.
  const fixtures::child_peak p =
      fixtures::peak_resident({self, "--gtest_filter=Fl2StreamHighLevel10.SmallInputRoundTrips"});
  EXPECT_EQ(0, p.exit_code) << p.report;
  // A filter that matches no test also exits with 0, so the report must show that one test really
  // ran and passed.
  EXPECT_NE(std::string::npos, p.report.find("[  PASSED  ] 1 test.")) << p.report;
  if (!p.measured) GTEST_SKIP() << "timer cannot read its child's memory here:\n" << p.report;
  // The limit of 128 MiB is set against a reservation of more than 3 GiB, so touching the whole
  // buffer or table would exceed it at once.
  EXPECT_LT(p.mib, 128u) << "peak resident MiB\n" << p.report;
}

}  // namespace
