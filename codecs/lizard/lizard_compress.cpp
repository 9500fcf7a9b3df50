// Lizard compressor: level table, contexts, the block loop with its
// statistics, the block writer and the greedy parsers (kinds 0 to 2); the
// lazy, priced and optimal parsers live in files of their own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "lizard.h"
#include "lizard_context.h"
#include "lizard_huf.h"
#include "lizard_optimal.h"
#include "lizard_parsers.h"
#include "platform/memory.h"

namespace lizard {

// windowBits, chainBits, hashBits, hash3Bits, searchCount, hashedBytes,
// minMatchFar, enoughLength, exhaustive, parserKind, tokenFormat.
const level_params kLevelTable[kMaxLevel - kMinLevel + 1] = {
    {16, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0},            // 10
    {16, 0, 18, 0, 0, 0, 0, 0, 0, 1, 0},            // 11
    {16, 0, 18, 0, 0, 0, 0, 0, 0, 3, 0},            // 12
    {16, 16, 18, 0, 2, 5, 0, 0, 0, 4, 0},           // 13
    {16, 16, 18, 0, 4, 5, 0, 0, 0, 4, 0},           // 14
    {16, 16, 18, 0, 8, 5, 0, 0, 0, 4, 0},           // 15
    {16, 16, 18, 0, 16, 4, 0, 0, 0, 4, 0},          // 16
    {16, 16, 18, 0, 256, 4, 0, 0, 0, 4, 0},         // 17
    {16, 17, 18, 16, 16, 4, 0, 1024, 1, 8, 0},      // 18
    {16, 17, 23, 16, 256, 4, 0, 1024, 1, 8, 0},     // 19
    {22, 0, 14, 0, 1, 5, 16, 0, 0, 2, 1},           // 20
    {22, 22, 14, 13, 1, 5, 16, 0, 0, 5, 1},         // 21
    {22, 22, 18, 13, 1, 5, 16, 0, 0, 5, 1},         // 22
    {22, 22, 18, 13, 1, 5, 16, 64, 0, 6, 1},        // 23
    {22, 22, 23, 16, 2, 5, 16, 64, 0, 6, 1},        // 24
    {22, 22, 23, 16, 8, 4, 16, 64, 0, 6, 1},        // 25
    {22, 23, 23, 16, 8, 4, 16, 64, 1, 8, 1},        // 26
    {22, 23, 23, 16, 128, 4, 16, 64, 1, 8, 1},      // 27
    {22, 23, 23, 24, 1024, 4, 16, 1024, 1, 8, 1},   // 28
    {24, 25, 23, 24, 1024, 4, 16, 1024, 1, 8, 1},   // 29
    {16, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0},            // 30
    {16, 0, 18, 0, 0, 0, 0, 0, 0, 1, 0},            // 31
    {16, 0, 14, 0, 0, 0, 0, 0, 0, 3, 0},            // 32
    {16, 0, 18, 0, 0, 0, 0, 0, 0, 3, 0},            // 33
    {16, 16, 18, 0, 2, 5, 0, 0, 0, 4, 0},           // 34
    {16, 16, 18, 0, 4, 5, 0, 0, 0, 4, 0},           // 35
    {16, 16, 18, 0, 8, 5, 0, 0, 0, 4, 0},           // 36
    {16, 16, 18, 0, 16, 4, 0, 0, 0, 4, 0},          // 37
    {16, 16, 18, 0, 256, 4, 0, 0, 0, 4, 0},         // 38
    {16, 17, 23, 16, 256, 4, 0, 1024, 1, 8, 0},     // 39
    {22, 0, 14, 0, 1, 5, 16, 0, 0, 2, 1},           // 40
    {22, 22, 14, 13, 1, 5, 16, 0, 0, 5, 1},         // 41
    {22, 22, 18, 13, 1, 5, 16, 0, 0, 5, 1},         // 42
    {22, 22, 18, 13, 1, 5, 16, 64, 0, 6, 1},        // 43
    {22, 22, 23, 16, 2, 5, 16, 64, 0, 6, 1},        // 44
    {22, 22, 23, 16, 8, 4, 16, 64, 0, 6, 1},        // 45
    {22, 22, 23, 16, 8, 4, 16, 64, 0, 7, 1},        // 46
    {22, 23, 23, 16, 8, 4, 16, 64, 1, 8, 1},        // 47
    {22, 23, 23, 16, 128, 4, 16, 64, 1, 8, 1},      // 48
    {24, 25, 23, 24, 1024, 4, 16, 1024, 1, 8, 1},   // 49
};

namespace {

// Rounded up to a multiple of 8 so that the hash table, which starts right after the fields, is
// aligned for its 32-bit entries whatever the size of the struct.
constexpr size_t kFieldsSize = (sizeof(Lizard_compressState) + 7) & ~size_t(7);
// Longest history that Lizard_loadDict and Lizard_saveDict keep, and the most that survives a
// restart of the index space.
constexpr uint32_t kMaxHistory = 0x1000000;

size_t scratch_size() { return huf::compress_bound(kScratchInput); }

// Bytes of the fields and the two tables (what the allocation message counts).
size_t table_bytes(const level_params& p) { return kFieldsSize + (size_t(4) << p.hashBits) + (size_t(4) << p.chainBits); }

// The level must already lie in kMinLevel to kMaxLevel, as it indexes the table unchecked. A row
// with chainBits 0 still gets a chain table of one entry: level 10 takes 4 << 12 = 16,384 bytes of
// hash heads and 4 bytes of links.
size_t state_size(int level) {
  return table_bytes(kLevelTable[level - kMinLevel]) + 5 * kStreamBuffer + scratch_size();
}

// Points the tables, buffers and scratch into the block after the fields and
// copies the level's row. Touches nothing else.
void fill(Lizard_compressState* c, int level) {
  const level_params& p = kLevelTable[level - kMinLevel];
  c->level = level;
  c->params = p;
  uint8_t* base = reinterpret_cast<uint8_t*>(c);
  // These pointers lead into the context's own block, so a context copied to another address needs
  // fill() again before use.
  c->hashHeads = reinterpret_cast<uint32_t*>(base + kFieldsSize);
  c->chainLinks = c->hashHeads + (size_t(1) << p.hashBits);
  uint8_t* b = reinterpret_cast<uint8_t*>(c->chainLinks + (size_t(1) << p.chainBits));
  // Memory order: literals, tokens, lengths, 16-bit offsets, 24-bit offsets.
  const stream_index order[5] = {kLiterals, kTokens, kLengths, kOffsets16, kOffsets24};
  // Maps a place in memory to a stream index: tokens have index 4 but come second, so i = 1 puts
  // them at b + kStreamBuffer.
  for (int i = 0; i < 5; ++i) c->streamStart[order[i]] = b + size_t(i) * kStreamBuffer;
  c->huffScratch = b + 5 * kStreamBuffer;
  c->huffScratchEnd = c->huffScratch + scratch_size();
  // 3 is the literals bit (0x01) plus the tokens bit (0x02) tested in Lizard_writeBlock, so the
  // two offset streams are stored plain at every level. A nonzero mask also turns on the symbol
  // statistics.
  c->huffmanMask = level >= 30 ? 3 : 0;
}

Lizard_compressState* allocate(int level) {
  const size_t size = state_size(level);
  // Zeroed pages straight from the system, in 2 MiB pages where it offers
  // them: the hash and chain tables are read at random, and ordinary pages
  // would cost a TLB miss on almost every access.
  auto* c = static_cast<Lizard_compressState*>(platform::map_zeroed(size));
  if (!c) {
    // Only fields and tables are counted, rounded down to whole MiB: level 49 reports 32 + 128 =
    // 160, level 10 reports 0.
    std::printf("ERROR: Cannot allocate %d MB (compressionLevel=%d)\n",
                int(uint32_t(table_bytes(kLevelTable[level - kMinLevel])) >> 20), level);
    return nullptr;
  }
  fill(c, level);
  // Set here and not in fill(), because release() and Lizard_resetStream need the size of the
  // mapping itself, which can exceed what the present level needs.
  c->memorySize = uint32_t(size);
  return c;
}

// Frees a context that allocate() made.
void release(Lizard_compressState* c) {
  if (c) platform::unmap_zeroed(c, c->memorySize);
}

// The address of index 0 when index i lies at p. Indexes start far above 0,
// so this lies before the caller's buffer: computed as an integer.
inline const uint8_t* index_base(const uint8_t* p, uint32_t i) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) - i);
}

// A new index space whose first byte is at p.
void start_history(Lizard_compressState* c, const uint8_t* p) {
  // Nothing is consumed yet, so the end equals the start. With lowestIndex equal to
  // prefixStartIndex the dictionary segment is empty, and a literalTotal of 0 makes
  // prepare_statistics seed its counts afresh.
  c->inputEnd = p;
  c->indexBase = c->extDictBase = index_base(p, kIndexStart);
  c->prefixStartIndex = c->lowestIndex = c->insertCursor = kIndexStart;
  c->repeatOffset = 0;
  c->literalTotal = 0;
}

// Runs before each block at the Huffman levels. It either seeds flat statistics or fades those of
// the preceding blocks, so that recent data weighs most.
void prepare_statistics(Lizard_compressState* c) {
  c->cachedRunCost = 0;
  c->cachedRunLength = 0;
  c->cachedRunStart = nullptr;
  // Zero can only mean a new history: once seeded, each of the 256 counts stays at least 1, so the
  // total never falls below 256.
  if (c->literalTotal == 0) {
    for (int i = 0; i < 256; ++i) c->tokenCounts[i] = c->literalCounts[i] = 2;
    c->literalTotal = c->tokenTotal = 512;
  } else {
    uint32_t lt = 0, tt = 0;
    for (int i = 0; i < 256; ++i) {
      // A count of 640 becomes 21 and a count of 0 becomes 1, so no symbol ever has a zero count.
      // The totals are summed again because rounding and the added 1 make them differ from total /
      // 32.
      lt += c->literalCounts[i] = c->literalCounts[i] / 32 + 1;
      tt += c->tokenCounts[i] = c->tokenCounts[i] / 32 + 1;
    }
    c->literalTotal = lt;
    c->tokenTotal = tt;
  }
  // The cached logarithms must follow every change of the totals.
  update_log2(c);
}

// ---- Hashes ----

inline uint32_t hash5(const uint8_t* p, int bits) {
  // The low 24 bits of the multiplier are zero, which shifts the top three loaded bytes out of the
  // product: five bytes decide the hash, yet eight must be readable at p.
  return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBB000000ull) >> (64 - bits));
}

// The chain parsers' hash of hashedBytes (5, 6, 7, else 4) bytes.
inline uint32_t hash_at(const uint8_t* p, int bytes, int bits) {
  // The 6-byte and 7-byte multipliers end in 16 and 8 zero bits for the same reason as in hash5.
  // Rows with hashedBytes 0 or 4 take the default, which reads only four bytes.
  switch (bytes) {
    case 5: return hash5(p, bits);
    case 6: return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBF9B0000ull) >> (64 - bits));
    case 7: return uint32_t((mem::load_le64(p) * 0xCF1BBCDCBFA56300ull) >> (64 - bits));
    default: return (mem::load_le32(p) * 0x9E3779B1u) >> (32 - bits);
  }
}

// Enters index i into the hash chains (the chain parsers' insertion).
inline void insert_chained(Lizard_compressState* c, uint32_t i) {
  const level_params& p = c->params;
  const uint32_t h = hash_at(c->indexBase + i, p.hashedBytes, p.hashBits);
  const uint32_t old = c->hashHeads[h];
  const uint32_t max_distance = (uint32_t(1) << p.windowBits) - 1;
  const uint32_t delta = i - old;
  // Links are distances, not indexes, in a ring of 2^chainBits slots. With windowBits 16 a first
  // entry (old = 0) gives a huge delta, stored as 65,535. A head above i, left from earlier use,
  // wraps to a large value and is capped the same way.
  c->chainLinks[i & ((uint32_t(1) << p.chainBits) - 1)] = delta < max_distance ? delta : max_distance;
  // A head less than 8 behind stays, since the encoders take no offset below 8 and a nearer head
  // would hide a usable one. With old = 100, indexes 101 to 107 leave it alone and 108 replaces
  // it.
  if (!(old < i && i < old + 8)) c->hashHeads[h] = i;
}

// ---- Greedy parsers ----

template <int Kind>
struct greedy_traits;
template <>
struct greedy_traits<0> {
  // Fixed at compile time, so it must equal hashBits in each table row of parser kind 0. A larger
  // value would index past the hash table.
  static int hash_bits(const Lizard_compressState*) { return 12; }
  static constexpr bool kRepeatOffset = false;
};
template <>
struct greedy_traits<1> {
  // The same tie to the level table holds for the rows of kind 1.
  static int hash_bits(const Lizard_compressState*) { return 18; }
  static constexpr bool kRepeatOffset = false;
};
// Kind 2 writes the repeat-offset format, whose 24-bit offsets allow windows beyond 64 KiB.
template <>
struct greedy_traits<2> {
  static int hash_bits(const Lizard_compressState* c) { return c->params.hashBits; }
  static constexpr bool kRepeatOffset = true;
};

// One candidate per position, probe steps growing every 64 misses, matches
// written at once, the position after each match tried before skipping again.
template <int Kind>
void parse_greedy(Lizard_compressState* c, const uint8_t* const start, const uint8_t* const end) {
  using traits = greedy_traits<Kind>;
  const int bits = traits::hash_bits(c);
  uint32_t* const heads = c->hashHeads;
  const uint8_t* const base = c->indexBase;
  const uint8_t* const dict_base = c->extDictBase;
  const uint32_t prefix_index = c->prefixStartIndex;
  // prefix_start and dict_end stand for the same index in two mappings: the first byte of the
  // current segment, and the end of the detached dictionary that logically precedes it.
  const uint8_t* const prefix_start = base + prefix_index;
  const uint8_t* const dict_end = dict_base + prefix_index;
  const uint32_t max_distance = (uint32_t(1) << c->params.windowBits) - 1;
  const uint32_t start_index = uint32_t(start - base);
  // The subtraction cannot wrap: indexes start at 0x1000000, and the widest window in the table,
  // 24 bits, gives a max_distance of 0xFFFFFF.
  const uint32_t block_lowest =
      c->lowestIndex > start_index - max_distance ? c->lowestIndex : start_index - max_distance;
  const uint8_t* anchor = start;
  cursors k(c);

  if (end - start <= 20) {
    emit_final_literals(k, anchor, end);
    k.store(c);
    return;
  }
  // No match starts after end - 20 or reaches past end - 16. So the four bytes compared first
  // always lie below count_limit, the 8-byte hash loads stay inside the block, and a block with a
  // match still ends in at least 16 literals.
  const uint8_t* const search_limit = end - 20;
  const uint8_t* const count_limit = end - 16;

  auto index_of = [&](const uint8_t* p) { return uint32_t(p - base); };
  // Candidate test at p: the match length (0 for none) and its offset.
  auto candidate = [&](const uint8_t* p, uint32_t m, uint32_t& offset) -> size_t {
    const uint32_t ci = index_of(p);
    // Rejects empty or too old entries, entries at or after p that an earlier use of the table
    // left behind, and those outside the window. With windowBits 16 a distance of 65,535 passes
    // and 65,536 does not, so the offset fits its two bytes.
    if (m < block_lowest || m >= ci || m + max_distance < ci) return 0;
    offset = ci - m;
    // emit_repeat_offset ends the process on a nonzero offset below 8, so such candidates must
    // stop here.
    if (offset < 8) return 0;
    if (m >= prefix_index) {
      const uint8_t* q = base + m;
      // The table holds bare indexes, so a hash collision or a stale entry shows only when the
      // bytes are compared.
      if (mem::load32(q) != mem::load32(p)) return 0;
      return 4 + mem::common_prefix(p + 4, q + 4, count_limit);
    }
    // Fewer than four bytes would be left in the dictionary, and the 4-byte load would run past
    // its end. With prefix_index 1000, index 996 is accepted and 997 is not.
    if (m > prefix_index - 4) return 0;
    const uint8_t* q = dict_base + m;
    if (mem::load32(q) != mem::load32(p)) return 0;
    return 4 + Lizard_countAcrossSegments(p + 4, q + 4, count_limit, dict_end, prefix_start);
  };
  auto emit = [&](const uint8_t* p, size_t len, uint32_t offset) {
    if (traits::kRepeatOffset)
      emit_repeat_offset(c, k, anchor, p, len, offset);
    else
      emit_lz4(c, k, anchor, p, len, offset);
  };

  // The first position is entered but not searched, so that later positions can refer to it.
  // Backward extension may still include it in a match.
  heads[hash5(start, bits)] = start_index;
  const uint8_t* p = start + 1;
  for (;;) {
    // Probe loop.
    uint32_t counter = 64, advance = 1;
    size_t len;
    uint32_t offset;
    for (;;) {
      // The step computed in the preceding round applies now. The counter starts at 64, so the
      // step is 1 until the counter reaches 128, then 2, and so on: incompressible data is crossed
      // ever faster. Each successful match resets both.
      const uint32_t step = advance;
      if (p + step > search_limit) goto done;
      const uint32_t h = hash5(p, bits);
      // The old head must be read before this position overwrites it. The head is updated on a
      // miss as well.
      const uint32_t m = heads[h];
      heads[h] = index_of(p);
      advance = counter >> 6;
      ++counter;
      len = candidate(p, m, offset);
      if (len) {
        // Backwards while the bytes before agree, within the match's segment.
        const uint8_t* s = p;
        // Both ends move back together below, so the offset stays as it is and only the start and
        // the length change. Stopping at anchor keeps bytes already emitted out of the match.
        const uint32_t m0 = index_of(p) - offset;
        if (m0 >= prefix_index) {
          const uint8_t* q = base + m0;
          while (s > anchor && q > prefix_start && s[-1] == q[-1]) {
            --s;
            --q;
            ++len;
          }
        } else {
          // In the dictionary the walk counts indexes rather than comparing pointers, and stops at
          // the higher of the block's and the window's lower limit.
          uint32_t mi = m0;
          const uint32_t window_low = index_of(p) - max_distance;
          const uint32_t low = block_lowest > window_low ? block_lowest : window_low;
          while (s > anchor && mi > low && s[-1] == dict_base[mi - 1]) {
            --s;
            --mi;
            ++len;
          }
        }
        // A far match costs a token and three offset bytes, plus another token if literals precede
        // it, so it must be long. The length tested includes the backward extension: at offset
        // 70,000 a total of 19 is refused and 20 taken. A refused match leaves p where it was.
        if (!traits::kRepeatOffset || offset <= 0xFFFF || len >= 20) {
          p = s;
          break;
        }
      }
      p += step;
    }
    // Emit, then try the position right after each match.
    for (;;) {
      emit(p, len, offset);
      p += len;
      anchor = p;
      if (p > search_limit) goto done;
      // Positions within a match are otherwise not entered. This one, near its end, gives later
      // text something to find.
      heads[hash5(p - 2, bits)] = index_of(p - 2);
      const uint32_t h = hash5(p, bits);
      const uint32_t m = heads[h];
      heads[h] = index_of(p);
      // No backward extension is needed here: p equals anchor, so a match found now follows with
      // zero literals.
      len = candidate(p, m, offset);
      if (!len || (traits::kRepeatOffset && offset > 0xFFFF && len < 20)) break;
    }
    // Position p has just been looked up and entered, so probing resumes one byte on, with the
    // step back at 1.
    ++p;
  }
done:
  emit_final_literals(k, anchor, end);
  // The parser wrote through its own copies of the cursors. Without this store Lizard_writeBlock
  // would see empty streams.
  k.store(c);
}

void parse_block(Lizard_compressState* c, optimal_workspace* w, const uint8_t* start, const uint8_t* end) {
  // Kind 0 takes the default branch. Only kinds 7 and 8 use w, which is null for the rest.
  switch (c->params.parserKind) {
    case 1: parse_greedy<1>(c, start, end); break;
    case 2: parse_greedy<2>(c, start, end); break;
    case 3:
    case 4: parse_lazy(c, start, end); break;
    case 5: parse_repeat_first(c, start, end); break;
    case 6: parse_priced(c, start, end); break;
    case 7:
    case 8: parse_optimal(c, w, start, end); break;
    default: parse_greedy<0>(c, start, end); break;
  }
}

// The optimal parsers' cells and match list, one set per compression call.
struct workspace_holder {
  optimal_workspace* w = nullptr;
  // Runs on every way out of compress_blocks, including the early returns. Freeing null does
  // nothing.
  ~workspace_holder() { std::free(w); }
};

// Block loop after the level byte: steps shared by the one-shot and the
// streaming compressor. The context's index space is set up.
int compress_blocks(Lizard_compressState* c, const uint8_t* in, uint8_t* out, int in_size, int capacity) {
  // Returns the bytes written, or 0 for failure, whether from lack of room or of memory.
  if (capacity < 1) return 0;
  uint8_t* op = out;
  uint8_t* const oend = out + capacity;
  *op++ = uint8_t(c->level);
  // Covers the whole input before any of it is parsed, and stays advanced even when a later step
  // returns 0.
  c->inputEnd += in_size > 0 ? in_size : 0;
  // Empty or negative input gives an output of just the level byte.
  if (in_size <= 0) return 1;
  workspace_holder work;
  if (c->params.parserKind == 7 || c->params.parserKind == 8) {
    work.w = static_cast<optimal_workspace*>(std::malloc(sizeof(optimal_workspace)));
    if (!work.w) return 0;
  }
  const uint8_t* p = in;
  const uint8_t* const iend = in + in_size;
  while (p < iend) {
    // Input is cut into blocks of at most 131,072 bytes: 300,000 bytes make two full blocks and
    // one of 37,856. Matches can still reach into earlier blocks, since the index space and the
    // tables carry over.
    const size_t n = size_t(iend - p) < kBlockSize ? size_t(iend - p) : kBlockSize;
    // The order matters: statistics and cursors must be ready before the parser writes to the
    // streams, and the streams must be written out before the next Lizard_initBlock rewinds them.
    if (c->huffmanMask) prepare_statistics(c);
    Lizard_initBlock(c);
    parse_block(c, work.w, p, p + n);
    if (Lizard_writeBlock(c, p, int(n), &op, oend)) return 0;
    p += n;
  }
  return int(op - out);
}

// Little-endian; bits above the low 24 are dropped, so v must be below 0x1000000.
inline void put24(uint8_t* p, size_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

}  // namespace
}  // namespace lizard

using namespace lizard;

// ---- Contexts ----

int Lizard_versionNumber() { return 10000; }

int Lizard_compressBound(int inputSize) {
  // The cast turns a negative size into a huge one, so it gives 0 too.
  if (uint32_t(inputSize) > 0x7E000000u) return 0;
  // The worst case is all blocks stored: the level byte plus 4 header bytes per block. An input of
  // 131,073 bytes needs 1 + 2 * 4 = 9 extra, and the formula allows 4 + 6 = 10.
  return inputSize + 4 * (inputSize >> 17) + 6;
}

int Lizard_verifyCompressionLevel(int level) { return clamp_level(level); }

int Lizard_sizeofState(int level) { return int(state_size(clamp_level(level))); }

int Lizard_sizeofState_MinLevel() { return int(state_size(kMinLevel)); }

Lizard_compressState* Lizard_initStream(Lizard_compressState* context, int level) {
  level = clamp_level(level);
  if (!context) return allocate(level);
  // Memory passed in must hold at least Lizard_sizeofState(level) bytes, as its size is not
  // checked here. No history is set up either; Lizard_compress_extState does that itself.
  fill(context, level);
  return context;
}

Lizard_compressState* Lizard_createStream(int level) {
  Lizard_compressState* c = allocate(clamp_level(level));
  // A null indexBase tells Lizard_compress_continue to start the history at its first input.
  if (c) c->indexBase = nullptr;
  return c;
}

Lizard_compressState* Lizard_resetStream(Lizard_compressState* context, int level) {
  level = clamp_level(level);
  // A context too small for the new level is freed and replaced, so the caller must go on with the
  // returned pointer, which may be null. memorySize is meaningful only in contexts that allocate()
  // made.
  if (context->memorySize < state_size(level)) {
    release(context);
    return Lizard_createStream(level);
  }
  fill(context, level);
  context->indexBase = nullptr;
  return context;
}

int Lizard_freeStream(Lizard_compressState* context) {
  release(context);
  return 0;
}

Lizard_compressState* Lizard_createStream_MinLevel() { return Lizard_createStream(kMinLevel); }

Lizard_compressState* Lizard_resetStream_MinLevel(Lizard_compressState* context) {
  return Lizard_resetStream(context, kMinLevel);
}

void Lizard_initBlock(Lizard_compressState* c) {
  for (int i = 0; i < 5; ++i) c->streamCursor[i] = c->streamStart[i];
  // No repeat offset carries over from one block to the next.
  c->repeatOffset = 0;
}

// ---- Sequences and blocks ----

void Lizard_emitSequence(Lizard_compressState* c, const uint8_t* anchor, const uint8_t* match, size_t len,
                         uint32_t offset, int tokenFormat) {
  cursors k(c);
  if (tokenFormat == 0)
    emit_lz4(c, k, anchor, match, len, offset);
  else
    emit_repeat_offset(c, k, anchor, match, len, offset);
  k.store(c);
}

void Lizard_emitFinalLiterals(Lizard_compressState* c, const uint8_t* anchor, const uint8_t* end) {
  cursors k(c);
  emit_final_literals(k, anchor, end);
  k.store(c);
}

// Tries the compressed form first and falls back to the stored one. *op_ moves only on success, so
// after a return of 1 the caller's position is unchanged.
int Lizard_writeBlock(Lizard_compressState* c, const uint8_t* block, int blockSize, uint8_t** op_, uint8_t* oend) {
  uint8_t* const start = *op_;
  uint8_t* op = start;
  const size_t size = size_t(blockSize);
  auto count = [&](int i) { return size_t(c->streamCursor[i] - c->streamStart[i]); };
  const size_t nl = count(kLiterals);
  // The 16 added bytes are the exact overhead of plain streams: one flag byte and five 3-byte
  // lengths. Streams that cannot beat the block even on that count go straight to the stored form.
  if (nl >= 16 && nl + count(kTokens) + count(kLengths) + count(kOffsets16) + count(kOffsets24) + 16 <= size) {
    if (oend - op < 1) return 1;
    uint8_t* const flag_at = op++;
    unsigned flag = 0;
    auto plain = [&](int i) -> bool {
      const size_t n = count(i);
      if (size_t(oend - op) < 3 + n) return false;
      put24(op, n);
      std::memcpy(op + 3, c->streamStart[i], n);
      op += 3 + n;
      return true;
    };
    // Giving up here loses nothing: the plain streams take at most size bytes, while the stored
    // form needs size + 4.
    if (!plain(kLengths)) return 1;
    // This is the order in the output, after the lengths stream; it differs from the order of the
    // buffers in memory.
    const struct {
      int index;
      unsigned bit;
    } streams[4] = {{kOffsets16, 0x04}, {kOffsets24, 0x08}, {kTokens, 0x02}, {kLiterals, 0x01}};
    for (const auto& s : streams) {
      const size_t n = count(s.index);
      // The decoder takes Huffman-coded streams of up to one block.
      if ((c->huffmanMask & s.bit) && n > 1024 && n <= kBlockSize) {
        if (oend - op < 6) return 1;
        // Six bytes are set aside for two 3-byte sizes, the original and the coded one. A plain
        // stream has only one.
        const size_t room = size_t(oend - op) - 6;
        // When the output lacks room for the worst case, coding goes to the scratch buffer and is
        // copied only if the actual result fits, so a tight capacity alone does not cause failure.
        const bool direct = room >= huf::compress_bound(n);
        const size_t cs = direct ? huf::compress(op + 6, room, c->streamStart[s.index], n)
                                 : huf::compress(c->huffScratch, size_t(c->huffScratchEnd - c->huffScratch),
                                                 c->streamStart[s.index], n);
        // For n = 8192 a payload of 6800 passes (6800 + 850 + 512 = 8162) and one of 6850 does not
        // (8218). On refusal op has not moved, so the plain copy overwrites whatever was coded
        // there.
        if (!huf::is_error(cs) && cs != 0 && huffman_pays(cs, n)) {
          if (!direct) {
            if (room < cs) return 1;
            std::memcpy(op + 6, c->huffScratch, cs);
          }
          put24(op, n);
          put24(op + 3, cs);
          op += 6 + cs;
          flag |= s.bit;
          continue;
        }
      }
      if (!plain(s.index)) return 1;
    }
    const size_t written = size_t(op - start);
    // The gain must cover a 32nd of the output plus 512 bytes. A full block of 131,072 is kept at
    // 126,000 bytes written (130,449) but stored at 127,000 (131,480). As the least output here is
    // 32 bytes, blocks under 545 bytes are always stored.
    if (size >= written + written / 32 + 512) {
      *flag_at = uint8_t(flag);
      *op_ = op;
      return 0;
    }
  }
  // Stored block.
  op = start;
  if (size_t(oend - op) < size + 4) return 1;
  // 0x80 lies outside the four stream bits, so it marks a stored block unambiguously. The 3-byte
  // size follows.
  op[0] = 0x80;
  put24(op + 1, size);
  std::memcpy(op + 4, block, size);
  *op_ = op + 4 + size;
  return 0;
}

uint32_t Lizard_countAcrossSegments(const uint8_t* p, const uint8_t* match, const uint8_t* limit,
                                    const uint8_t* dictEnd, const uint8_t* prefixStart) {
  // The first comparison stops where the match reaches the dictionary end. With 10 dictionary
  // bytes left and 100 to compare, it covers 10; if all agree, the rest is compared from
  // prefixStart. Match must not lie beyond dictEnd.
  const uint8_t* v = p + (dictEnd - match);
  if (v > limit) v = limit;
  size_t n = mem::common_prefix(p, match, v);
  if (match + n == dictEnd) n += mem::common_prefix(p + n, prefixStart, limit);
  return uint32_t(n);
}

// ---- One-shot compression ----

int Lizard_compress_extState(void* context, const char* input, char* output, int inputSize, int outputCapacity,
                             int level) {
  if (reinterpret_cast<uintptr_t>(context) & 7) return 0;
  // Nothing is written without room for the level byte.
  if (outputCapacity < 1) return 0;
  auto* c = Lizard_initStream(static_cast<Lizard_compressState*>(context), level);
  // The tables are not cleared between calls. Entries of an earlier input can fall in the valid
  // index range, and in the greedy parsers the byte comparison in candidate() decides whether they
  // count.
  start_history(c, reinterpret_cast<const uint8_t*>(input));
  return compress_blocks(c, reinterpret_cast<const uint8_t*>(input), reinterpret_cast<uint8_t*>(output), inputSize,
                         outputCapacity);
}

int Lizard_compress_extState_MinLevel(void* context, const char* input, char* output, int inputSize,
                                      int outputCapacity) {
  return Lizard_compress_extState(context, input, output, inputSize, outputCapacity, kMinLevel);
}

int Lizard_compress(const char* input, char* output, int inputSize, int outputCapacity, int level) {
  Lizard_compressState* c = Lizard_createStream(level);
  if (!c) return 0;
  const int r = Lizard_compress_extState(c, input, output, inputSize, outputCapacity, level);
  release(c);
  return r;
}

int Lizard_compress_MinLevel(const char* input, char* output, int inputSize, int outputCapacity) {
  return Lizard_compress(input, output, inputSize, outputCapacity, kMinLevel);
}

// ---- Streaming ----

int Lizard_loadDict(Lizard_compressState* c, const char* dictionary, int dictionarySize) {
  const uint8_t* d = reinterpret_cast<const uint8_t*>(dictionary);
  if (dictionarySize < 0) dictionarySize = 0;
  uint32_t size = uint32_t(dictionarySize);
  // Only the last 16 MiB are kept, the part nearest to the data to come.
  if (size > kMaxHistory) {
    d += size - kMaxHistory;
    size = kMaxHistory;
  }
  // The dictionary becomes the current segment and is referenced, not copied, so it must stay
  // readable and unchanged while later calls can match into it.
  start_history(c, d);
  if (size >= 8) {
    // Hashing may load eight bytes, so the last seven positions are left for later. With 20 bytes,
    // offsets 0 to 12 are entered and insertCursor stands at 13.
    for (uint32_t i = kIndexStart; i <= kIndexStart + size - 8; ++i) insert_chained(c, i);
    c->insertCursor = kIndexStart + size - 7;
  }
  c->inputEnd = d + size;
  return int(size);
}

int Lizard_compress_continue(Lizard_compressState* c, const char* input, char* output, int inputSize,
                             int outputCapacity) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
  if (outputCapacity < 1) return 0;
  if (!c->indexBase) start_history(c, in);
  // Restarting at 2^31 keeps indexes within 32 bits: one call adds at most 2^31 - 1. Only the
  // current segment can be carried over, since Lizard_loadDict takes one contiguous range; the
  // detached dictionary is dropped.
  if (uint64_t(c->inputEnd - c->indexBase) > 0x80000000ull) {
    uint64_t n = uint64_t(c->inputEnd - c->indexBase) - c->prefixStartIndex;
    if (n > kMaxHistory) n = kMaxHistory;
    Lizard_loadDict(c, reinterpret_cast<const char*>(c->inputEnd - n), int(n));
  }
  // Input elsewhere in memory turns the current segment into the detached dictionary and discards
  // the former one. Input that directly follows the last simply extends the segment.
  if (in != c->inputEnd) {
    if (c->inputEnd >= c->indexBase + 8) {
      const uint32_t last = uint32_t(c->inputEnd - c->indexBase) - 8;
      // Positions not yet entered must be hashed now, while indexBase still maps them to their
      // bytes.
      for (uint32_t i = c->insertCursor; i <= last; ++i) insert_chained(c, i);
    }
    c->extDictBase = c->indexBase;
    c->lowestIndex = c->prefixStartIndex;
    c->prefixStartIndex = c->insertCursor = uint32_t(c->inputEnd - c->indexBase);
    // Indexes run on without a gap: if the old segment ended at index 1500, the new input starts
    // at 1500, and table entries keep their meaning.
    c->indexBase = index_base(in, c->prefixStartIndex);
    c->inputEnd = in;
  }
  // Input that overwrites part of the dictionary segment shrinks it.
  const size_t n = inputSize > 0 ? size_t(inputSize) : 0;
  const uintptr_t in_lo = reinterpret_cast<uintptr_t>(in), in_hi = in_lo + n;
  const uintptr_t dict_lo = reinterpret_cast<uintptr_t>(c->extDictBase) + c->lowestIndex;
  const uintptr_t dict_hi = reinterpret_cast<uintptr_t>(c->extDictBase) + c->prefixStartIndex;
  // Addresses are compared as integers because the buffers may be unrelated. For a dictionary at
  // 1000 to 2000 and input at 900 to 1300, only 1300 to 2000 remains. Dictionary bytes before the
  // input go too, as there is a single lower bound. A rest of three bytes or fewer cannot hold a
  // 4-byte match and is dropped.
  if (in_hi > dict_lo && in_lo < dict_hi) {
    c->lowestIndex = uint32_t((in_hi < dict_hi ? in_hi : dict_hi) - reinterpret_cast<uintptr_t>(c->extDictBase));
    if (c->prefixStartIndex - c->lowestIndex <= 3) c->lowestIndex = c->prefixStartIndex;
  }
  return compress_blocks(c, in, reinterpret_cast<uint8_t*>(output), inputSize, outputCapacity);
}

int Lizard_saveDict(Lizard_compressState* c, char* safeBuffer, int maxSize) {
  // Only the current segment can be saved, not the detached dictionary. A maxSize below 4 saves
  // nothing.
  const int64_t prefix = c->inputEnd - (c->indexBase + c->prefixStartIndex);
  int64_t max = maxSize > int(kMaxHistory) ? int64_t(kMaxHistory) : maxSize < 4 ? 0 : maxSize;
  const int64_t n = prefix < max ? prefix : max;
  uint8_t* safe = reinterpret_cast<uint8_t*>(safeBuffer);
  // The two ranges may overlap, for instance when the buffer is part of the input's own memory.
  if (n > 0) std::memmove(safe, c->inputEnd - n, size_t(n));
  const uint32_t e = uint32_t(c->inputEnd - c->indexBase);
  c->inputEnd = safe + n;
  // The end keeps its index e, so the saved bytes have the same indexes as before and existing
  // table entries stay usable. Equal lower bounds on the next line empty the dictionary segment.
  c->indexBase = index_base(c->inputEnd, e);
  c->prefixStartIndex = c->lowestIndex = e - uint32_t(n);
  // Positions that were not saved can no longer be read through indexBase, so insertion must skip
  // them.
  if (c->insertCursor < e - uint32_t(n)) c->insertCursor = e - uint32_t(n);
  return int(n);
}
