// GLZA range coder and adaptive models.
//
// The coder is carry-less: when the top bytes of low and low + range differ
// and range has fallen below the model's bottom value B, range is cut to the
// distance from low to the next multiple of B, so no carry can ever reach a
// byte already written. That cut wastes a little code space and is format.
#include "GLZAmodel.h"
#include "GLZAmodel_tables.h"

#include <cstring>

namespace glza {

uint8_t cap_encoded;
uint8_t UTF8_compliant;

// Model tables: module-level, so their pages stay resident between runs;
// InitEncoder/InitDecoder reset them.
uint16_t FreqSymType[4][4];
// For the queue, SID and INST models, a Freq table holds the counts of one alphabet and the
// RangeScale entry beside it holds their sum, which is the divisor of range. Both must change
// together, and identically in encoder and decoder, or the two sides lose step.
uint16_t FreqMtfQueueNum[2][14];
uint16_t RangeScaleMtfQueueNum[2];
uint16_t FreqMtfQueuePos[2][14][64];
uint16_t RangeScaleMtfQueuePos[2][14];
uint16_t FreqMtfgQueuePos[2][256];
uint16_t RangeScaleMtfgQueuePos[2];
uint16_t FreqSID[2][16];
uint16_t RangeScaleSID[2];
uint16_t FreqINST[2][16][38];
uint16_t RangeScaleINST[2][16];
// The ERG and word tag models keep the count of symbol 0 and the total; the count of symbol 1 is
// the difference.
uint8_t FreqERG[3];
uint8_t RangeScaleERG[3];
uint8_t FreqWordTag;
uint8_t RangeScaleWordTag;
// The last index is a position in the row, not a character; SymbolFirstChar gives the character at
// that position, and the two arrays are reordered together.
uint16_t FreqFirstChar[4][256][256];
uint16_t RangeScaleFirstChar[4][256];
uint8_t SymbolFirstChar[4][256][256];
// Indexed by the byte itself, without reordering. The sum of a row lives in
// RangeScaleFirstChar[0][prior].
uint16_t FreqFirstCharBinary[256][256];
// Partial sums of a FreqFirstCharBinary row: [3] covers bytes 0-127, [1] 0-63, [0] 0-31, [2]
// 64-95, [5] 128-191, [4] 128-159 and [6] 192-223. Right-hand parts are not stored, since the
// search reaches them by subtraction.
uint16_t RangeScaleFirstCharSection[256][7];


namespace {

// While low and low + range differ by less than this under xor, their top byte is equal and
// therefore settled, so it can be shifted out.
constexpr uint32_t TOP = 1u << 24;

// ---- coder state ----
uint32_t low, range, code, count, RangeHigh, extra_range;
uint32_t range_r;  // r of the split decode in progress
// Encoder and decoder share low, range and the model tables, so one run has to end before another
// starts.
uint8_t* OutBuffer;
uint64_t OutCapacity;
uint32_t OutCharNum;
uint8_t out_overflow;
const uint8_t* InBuffer;
uint64_t InSize;
uint64_t InCharNum;
uint32_t in_overrun;
// Sticky: decoding goes on with clamped values after damage, and the flag is cleared by
// InitDecoder alone, so one check at the end of a run is enough to notice it.
uint8_t damaged;
uint32_t mtf_pos_limit;  // queue fill of the mtf position decode in progress

// Turns a code length into a starting count: length 3 gives 32, length 7 gives 2, and 8 or more
// gives 1, so that a long code still gets some code space.
inline uint32_t bin_weight(uint8_t code_length) { return code_length < 8 ? 1u << (8 - code_length) : 1u; }

inline void put_byte(uint8_t value) {
  if (OutCharNum < OutCapacity)
    OutBuffer[OutCharNum] = value;
  else
    out_overflow = 1;
  // Counts past the capacity too, so after an overflow OutCharNum is the size that would have been
  // needed, not the number of bytes stored.
  OutCharNum++;
}

inline uint8_t get_byte() {
  if (InCharNum < InSize) return InBuffer[InCharNum++];
  // Advances even past the end, so ReadInCharNum can exceed the input size.
  InCharNum++;
  in_overrun++;
  // FinishEncoder may write fewer than the four bytes that code holds. Filling with 0xFF keeps
  // code at or above low and still inside the final interval, so a few overrun reads do not by
  // themselves mean damage.
  return 0xFF;
}

// Has to make the same cuts and shifts as NormalizeEncoder for the same bot, because low and range
// must be equal on both sides before each symbol. bot must be a power of two, as the cut uses bot
// - 1 as a mask.
inline void NormalizeDecoder(uint32_t bot) {
  // With range 0, low and low + range are equal and shifting leaves them so; the loop below would
  // not end.
  if (range == 0) {  // only a damaged stream empties the interval
    damaged = 1;
    range = 1;
  }
  while (true) {
    if ((low ^ (low + range)) >= TOP) {
      if (range >= bot) return;
      // Example with bot 4096 and low 0x12FFFF00: range becomes 0x100, the interval ends just
      // below 0x13000000, and the top byte 0x12 is settled. The result is not 0 for a bot up to
      // 2^24: if low were a multiple of bot and range below it, the top bytes would agree and this
      // line would not be reached.
      range = (0u - low) & (bot - 1);
    }
    code = (code << 8) | get_byte();
    low <<= 8;
    range <<= 8;
  }
}

// Split decode of a frequency model: Start computes count from the coding
// total; the search then stays inside the alphabet whatever count a damaged
// stream gives.
inline void dec_start(uint32_t bot, uint32_t total) {
  NormalizeDecoder(bot);
  // An empty model, or an interval narrower than the total, would lead to a division by zero here
  // or below; step 1 and count 0 let the search finish.
  if (total == 0 || (range_r = range / total) == 0) {
    damaged = 1;
    range_r = 1;
    count = 0;
    return;
  }
  count = (code - low) / range_r;
  // The division leaves a remainder that no symbol owns. With range 1000 and total 300 the step is
  // 3, so an offset of 950 gives 316, which a sound stream cannot produce; it is clamped to 299.
  if (count >= total) {
    damaged = 1;
    count = total - 1;
  }
}

// Symbol 0 starts at the bottom of the interval, so low stays put. A zero count empties the range,
// which the next NormalizeDecoder repairs.
inline void dec_finish0(uint16_t f0) {
  if (f0 == 0) damaged = 1;
  range = range_r * f0;
}

// Searches from symbol 0 (so it also serves as a whole decode).
inline uint32_t dec_search(const uint16_t* f, uint32_t n) {
  // With counts 4, 4, 4 and count 6, symbol 0 is passed (cum 4) and symbol 1 is taken, as 8
  // exceeds 6. The loop stops at n - 1 at the latest, so the check after it catches a count beyond
  // the last symbol.
  uint32_t cum = 0, s = 0;
  while (s + 1 < n && cum + f[s] <= count) cum += f[s++];
  if (f[s] == 0 || cum + f[s] <= count) damaged = 1;
  low += range_r * cum;
  range = range_r * f[s];
  return s;
}

// total must not exceed bot, which guarantees a step of at least 1, and f[s] must not be 0: an
// empty range would keep the next NormalizeEncoder shifting without end.
inline void enc_freq(uint32_t bot, const uint16_t* f, uint32_t s, uint32_t total) {
  NormalizeEncoder(bot);
  uint32_t cum = 0;
  for (uint32_t i = 0; i < s; i++) cum += f[i];
  uint32_t r = range / total;
  low += r * cum;
  range = r * f[s];
}

// ---- count updates ----

inline void update_sym_type(uint8_t context, uint32_t s) {
  // Moves count between symbols instead of adding any, so a row keeps its sum of 16384 and needs
  // no rescale. From 8192, 8192, 0, 0, coding symbol 0 takes 128 from symbol 1 and leaves 8320 and
  // 8064.
  uint16_t* f = FreqSymType[context];
  uint32_t gain = 0;
  for (uint32_t i = 0; i < 4; i++) {
    if (i == s) continue;
    // A count below 64 loses nothing, so a type that started with code space cannot decay to 0,
    // while a type switched off at the start stays at 0 as long as it is not coded.
    uint32_t loss = f[i] >> 6;
    f[i] = uint16_t(f[i] - loss);
    gain += loss;
  }
  f[s] = uint16_t(f[s] + gain);
}

inline void update_mtf_queue_num(uint8_t context, uint32_t q) {
  // The step grows with the total: 1 at the starting sum of 56, 8 at 256. Recent queues thus keep
  // their influence as the counts grow.
  uint32_t inc = RangeScaleMtfQueueNum[context] >> 5;
  FreqMtfQueueNum[context][q] = uint16_t(FreqMtfQueueNum[context][q] + inc);
  RangeScaleMtfQueueNum[context] = uint16_t(RangeScaleMtfQueueNum[context] + inc);
  if (RangeScaleMtfQueueNum[context] > 256) rescaleMtfQueueNum(context);
}

inline void update_mtf_queue_pos(uint8_t context, uint8_t q, uint32_t s) {
  // Positions next to the coded one gain as well, as nearby positions are treated as likely; 0 to
  // 3 are counted exactly. Each branch has to add 3 in all, because the total is raised by 3
  // without a look at the branch taken.
  uint16_t* f = FreqMtfQueuePos[context][q];
  if (s < 4) {
    f[s] += 3;
  } else if (s == 4) {
    f[4] += 2;
    f[5] += 1;
  } else if (s == 63) {
    f[62] += 1;
    f[63] += 2;
  } else {
    f[s - 1] += 1;
    f[s] += 1;
    f[s + 1] += 1;
  }
  RangeScaleMtfQueuePos[context][q] += 3;
  if (RangeScaleMtfQueuePos[context][q] > 8192) rescaleMtfQueuePos(context, q);
}

inline void update_mtfg_queue_pos(uint8_t context, uint32_t s) {
  // Each branch adds 8 in all, to match the total. The share for s + 1 also opens positions that
  // started with count 0: in a table started with 16 positions, coding position 15 gives position
  // 16 its first count of 2.
  uint16_t* f = FreqMtfgQueuePos[context];
  if (s < 4) {
    f[s] += 8;
  } else if (s == 4) {
    f[4] += 6;
    f[5] += 2;
  } else if (s == 255) {
    f[254] += 2;
    f[255] += 6;
  } else {
    f[s - 1] += 2;
    f[s] += 4;
    f[s + 1] += 2;
  }
  RangeScaleMtfgQueuePos[context] += 8;
  if (RangeScaleMtfgQueuePos[context] > 16384) rescaleMtfgQueuePos(context);
}

inline void update_sid(uint8_t context, uint32_t s) {
  FreqSID[context][s] += 3;
  RangeScaleSID[context] += 3;
  // The limit equals the bottom value used to code a SID, so the total never exceeds range when
  // the next one is coded.
  if (RangeScaleSID[context] > 4096) rescaleSID(context);
}

inline void update_inst(uint8_t context, uint8_t sid, uint32_t s) {
  uint16_t& total = RangeScaleINST[context][sid];
  // The two formulas meet at 16384, where the shift also gives 8; it rises to 16 at 32768. The
  // total peaks at 32784 before the rescale and so fits 16 bits.
  uint32_t inc = total < 16384 ? 8 : total >> 11;
  FreqINST[context][sid][s] = uint16_t(FreqINST[context][sid][s] + inc);
  total = uint16_t(total + inc);
  if (total > 32768) rescaleINST(context, sid);
}

// After the count update the list stays in non-increasing count order; ties
// keep the older entry first.
inline void update_first_char(uint8_t context, uint8_t prior, uint32_t pos) {
  uint16_t* f = FreqFirstChar[context][prior];
  uint8_t* sym = SymbolFirstChar[context][prior];
  uint16_t& total = RangeScaleFirstChar[context][prior];
  // Gives 8 up to a total of 4096, where the shift also yields 8, and 16 at 8192.
  uint32_t inc = total < 4096 ? 8 : total >> 9;
  uint16_t freq = uint16_t(f[pos] + inc);
  total = uint16_t(total + inc);
  uint8_t ch = sym[pos];
  // With counts 20, 12, 12 and the last one raised to 20, the entry passes the other 12 and stops
  // behind the first 20. Frequent characters drift to the front, which shortens the linear
  // searches.
  while (pos != 0 && f[pos - 1] < freq) {
    f[pos] = f[pos - 1];
    sym[pos] = sym[pos - 1];
    pos--;
  }
  f[pos] = freq;
  sym[pos] = ch;
  if (total > 8192) rescaleFirstChar(context, prior);
}

// Two-symbol models: f counts symbol 0 of total T; past the limit T restarts
// at limit / 2 + 1 and f is halved upwards.
inline void two_symbol_update(uint8_t& f, uint8_t& total, uint8_t bit, uint8_t limit) {
  if (bit == 0) f++;
  total++;
  // At limit 32 a total of 33 becomes 17, and the largest possible f, 32, becomes 16. Rounding f
  // up and restarting at half plus 1 keeps both symbols at a count of at least 1, so either can
  // still be coded.
  if (total > limit) {
    total = uint8_t(limit / 2 + 1);
    f = uint8_t((f + 1) / 2);
  }
}

inline void enc_two_symbol(uint8_t& f, uint8_t& total, uint8_t bit, uint8_t limit) {
  // The limit serves as bottom value too: the total is at most limit on entry, so the step below
  // cannot be 0.
  NormalizeEncoder(limit);
  uint32_t r = range / total;
  if (bit == 0) {
    range = r * f;
  } else {
    low += r * f;
    range = r * (total - f);
  }
  two_symbol_update(f, total, bit, limit);
}

inline uint8_t dec_two_symbol(uint8_t& f, uint8_t& total, uint8_t limit) {
  NormalizeDecoder(limit);
  uint32_t r = range / total;
  uint32_t c = (code - low) / r;
  uint8_t bit;
  if (c < f) {
    range = r * f;
    bit = 0;
  } else {
    // An offset in the unused remainder is flagged but still decoded as 1, so that the model is
    // updated and the run can go on.
    if (c >= total) damaged = 1;
    low += r * f;
    range = r * (total - f);
    bit = 1;
  }
  two_symbol_update(f, total, bit, limit);
  return bit;
}

// Byte-data first character: cumulative count below `byte` from the section
// tree, adding inc to each left-hand section on the path.
inline uint32_t binary_cum_update(uint8_t prior, uint8_t byte, uint32_t inc) {
  // Sections added to contain the byte, while sections read into cum lie wholly below it, so the
  // result is free of inc. For byte 70, sec[3] and sec[2] grow, cum starts as sec[1] for bytes
  // 0-63, and the final loop adds bytes 64-69.
  uint16_t* sec = RangeScaleFirstCharSection[prior];
  const uint16_t* f = FreqFirstCharBinary[prior];
  uint32_t cum = 0;
  uint32_t block;
  if (byte < 128) {
    sec[3] = uint16_t(sec[3] + inc);
    if (byte < 64) {
      sec[1] = uint16_t(sec[1] + inc);
      if (byte < 32) {
        sec[0] = uint16_t(sec[0] + inc);
        block = 0;
      } else {
        cum = sec[0];
        block = 32;
      }
    } else {
      cum = sec[1];
      if (byte < 96) {
        sec[2] = uint16_t(sec[2] + inc);
        block = 64;
      } else {
        cum += sec[2];
        block = 96;
      }
    }
  } else {
    cum = sec[3];
    if (byte < 192) {
      sec[5] = uint16_t(sec[5] + inc);
      if (byte < 160) {
        sec[4] = uint16_t(sec[4] + inc);
        block = 128;
      } else {
        cum += sec[4];
        block = 160;
      }
    } else {
      cum += sec[5];
      if (byte < 224) {
        sec[6] = uint16_t(sec[6] + inc);
        block = 192;
      } else {
        cum += sec[6];
        block = 224;
      }
    }
  }
  // At most 31 additions, instead of up to 255 without the sections.
  for (uint32_t i = block; i < byte; i++) cum += f[i];
  return cum;
}

// Keeps count, row total and sections in step; the cumulative count that binary_cum_update returns
// is not needed here. It does not rescale, which is left to the caller.
inline void add_binary_bin(uint8_t row, uint8_t byte, uint32_t weight) {
  FreqFirstCharBinary[row][byte] = uint16_t(FreqFirstCharBinary[row][byte] + weight);
  RangeScaleFirstChar[0][row] = uint16_t(RangeScaleFirstChar[0][row] + weight);
  binary_cum_update(row, byte, weight);
}

}  // namespace

// ---------------- coder ----------------

uint8_t InitEncoder(uint8_t max_regular_code_length, uint8_t num_inst_codes, uint8_t cap_encoded_,
                    uint8_t UTF8_compliant_, uint8_t use_mtf, uint8_t use_mtfg) {
  // The output buffer and position are not touched here; SetOutBuffer has to set them before the
  // first symbol is coded.
  if (num_inst_codes > MAX_INST_CODES) return 0;
  low = 0;
  range = 0xFFFFFFFF;
  StartModelSymType(use_mtf, use_mtfg);
  StartModelMtfQueueNum();
  StartModelMtfQueuePos();
  StartModelMtfgQueuePos(max_regular_code_length);
  StartModelSID();
  StartModelINST(num_inst_codes);
  StartModelERG();
  StartModelWordTag();
  // Only the chosen first-character model is reset. Both use RangeScaleFirstChar[0], so the two
  // cannot be mixed within one run.
  if (cap_encoded_ || UTF8_compliant_)
    StartModelFirstChar();
  else
    StartModelFirstCharBinary();
  return 1;
}

uint8_t InitDecoder(uint8_t max_regular_code_length, uint8_t num_inst_codes, uint8_t cap_encoded_,
                    uint8_t UTF8_compliant_, uint8_t use_mtf, uint8_t use_mtfg, const uint8_t* inbuf,
                    uint64_t insize) {
  if (num_inst_codes > MAX_INST_CODES) return 0;
  // InCharNum is not reset, so WriteInCharNum has to place it at the start of the coded data
  // before this call, which already reads four bytes from there.
  InBuffer = inbuf;
  InSize = insize;
  // Cleared before the first get_byte, so that an input shorter than four bytes is still counted
  // as overrun.
  in_overrun = 0;
  damaged = 0;
  code = 0;
  for (int i = 0; i < 4; i++) code = (code << 8) | get_byte();
  low = 0;
  range = 0xFFFFFFFF;
  StartModelSymType(use_mtf, use_mtfg);
  StartModelMtfQueueNum();
  StartModelMtfQueuePos();
  StartModelMtfgQueuePos(max_regular_code_length);
  StartModelSID();
  StartModelINST(num_inst_codes);
  StartModelERG();
  StartModelWordTag();
  if (cap_encoded_ || UTF8_compliant_)
    StartModelFirstChar();
  else
    StartModelFirstCharBinary();
  return 1;
}

void FinishEncoder() {
  // Writes one to four bytes, until the set bits of range have been shifted out. A range of
  // 0x00010000 needs two: the bytes after them may take the 0xFF fill of get_byte and still lie in
  // the interval.
  while (range != 0) {
    put_byte(uint8_t(low >> 24));
    low <<= 8;
    range <<= 8;
  }
}

// The encoder's half of NormalizeDecoder. It has no guard for range 0 and would loop, so symbols
// without code space must not be coded.
void NormalizeEncoder(uint32_t bot) {
  while (true) {
    if ((low ^ (low + range)) >= TOP) {
      if (range >= bot) return;
      range = (0u - low) & (bot - 1);
    }
    put_byte(uint8_t(low >> 24));
    low <<= 8;
    range <<= 8;
  }
}

// The buffer stays the caller's and must outlive the coding; it is neither grown nor freed here.
void SetOutBuffer(uint8_t* bufptr, uint64_t capacity) {
  OutBuffer = bufptr;
  OutCapacity = capacity;
  OutCharNum = 0;
  out_overflow = 0;
}
void WriteOutBuffer(uint8_t value) { put_byte(value); }
// Moves the write position, for example back to fill in an earlier byte; a recorded overflow is
// not cleared.
void WriteOutCharNum(uint32_t value) { OutCharNum = value; }
uint32_t ReadOutCharNum() { return OutCharNum; }
uint8_t EncoderOverflow() { return out_overflow; }
void WriteInCharNum(uint32_t value) { InCharNum = value; }
uint32_t ReadInCharNum() { return uint32_t(InCharNum); }
uint32_t ReadInOverrun() { return in_overrun; }
uint8_t DecoderDamaged() { return damaged; }

uint32_t ReadLow() { return low; }
uint32_t ReadRange() { return range; }
// These calls reshape the interval after a symbol. From low 100 and range 10, DoubleRange gives
// 100 to 120 and DoubleRangeDown 90 to 110, which joins the interval with its upper or its lower
// neighbour.
void DoubleRange() { range *= 2; }
void DoubleRangeDown() {
  low -= range;
  range *= 2;
}
// Steps are counted in the current range, so low must be moved before MultiplyRange widens the
// range.
void DecreaseLow(uint32_t n) { low -= n * range; }
void IncreaseLow(uint32_t n) { low += n * range; }
void MultiplyRange(uint32_t n) { range *= n; }

// ---------------- model start and rescale ----------------

void StartModelSymType(uint8_t use_mtf, uint8_t use_mtfg) {
  // Each set of counts sums to 16384, the fixed total that the type coder divides by with a shift.
  // A count of 0 switches a type off; use_mtfg has no effect without use_mtf.
  uint16_t f[4];
  if (use_mtf && use_mtfg) {
    f[0] = 7168, f[1] = 8192, f[2] = 512, f[3] = 512;
  } else if (use_mtf) {
    f[0] = 7680, f[1] = 8192, f[2] = 0, f[3] = 512;
  } else {
    f[0] = 8192, f[1] = 8192, f[2] = 0, f[3] = 0;
  }
  for (auto& row : FreqSymType) memcpy(row, f, sizeof f);
}

void StartModelMtfQueueNum() {
  for (int c = 0; c < 2; c++) {
    for (auto& x : FreqMtfQueueNum[c]) x = 4;
    // The sum of 14 counts of 4.
    RangeScaleMtfQueueNum[c] = 56;
  }
}

void StartModelMtfQueuePos() {
  for (int c = 0; c < 2; c++)
    for (int q = 0; q < 14; q++) {
      uint32_t total = 0;
      // Falls from 64, 32, 21, 16 down to 1 at position 63, so each position can be coded from the
      // start.
      for (uint32_t i = 0; i < 64; i++) total += FreqMtfQueuePos[c][q][i] = uint16_t(64 / (i + 1));
      RangeScaleMtfQueuePos[c][q] = uint16_t(total);
    }
}

void StartModelMtfgQueuePos(uint8_t max_regular_code_length) {
  uint32_t n = max_regular_code_length > 16   ? 256
               : max_regular_code_length == 16 ? 192
               : max_regular_code_length == 15 ? 128
               : max_regular_code_length == 14 ? 64
               : max_regular_code_length == 13 ? 32
                                               : 16;
  // Makes the first count n + 1 and the last one 2: for n = 16, d is 34, position 0 gets 17 and
  // position 15 gets 34 / 17 = 2.
  uint32_t d = 2 * n + 2;
  for (int c = 0; c < 2; c++) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < 256; i++) total += FreqMtfgQueuePos[c][i] = uint16_t(i < n ? d / (i + 2) : 0);
    RangeScaleMtfgQueuePos[c] = uint16_t(total);
  }
}

void StartModelSID() {
  for (int c = 0; c < 2; c++) {
    for (auto& x : FreqSID[c]) x = 1;
    RangeScaleSID[c] = 16;
  }
}

void StartModelINST(uint8_t num_inst_codes) {
  for (int c = 0; c < 2; c++)
    for (int s = 0; s < 16; s++) {
      // Codes at or above num_inst_codes get no code space, and the total is simply the number of
      // ones.
      for (uint32_t i = 0; i < 38; i++) FreqINST[c][s][i] = i < num_inst_codes ? 1 : 0;
      RangeScaleINST[c][s] = num_inst_codes;
    }
}

void StartModelERG() {
  for (int c = 0; c < 3; c++) {
    FreqERG[c] = 1;
    RangeScaleERG[c] = 2;
  }
}

void StartModelWordTag() {
  FreqWordTag = 1;
  RangeScaleWordTag = 2;
}

void StartModelFirstChar() {
  // A row total of 0 then means that this prior has not been introduced yet, which the Init
  // functions for the bins test.
  memset(FreqFirstChar, 0, sizeof FreqFirstChar);
  memset(RangeScaleFirstChar, 0, sizeof RangeScaleFirstChar);
  memset(SymbolFirstChar, 0, sizeof SymbolFirstChar);
}

void StartModelFirstCharBinary() {
  memset(FreqFirstCharBinary, 0, sizeof FreqFirstCharBinary);
  memset(RangeScaleFirstCharSection, 0, sizeof RangeScaleFirstCharSection);
  memset(RangeScaleFirstChar[0], 0, sizeof RangeScaleFirstChar[0]);
}

void rescaleMtfQueueNum(uint8_t context) {
  uint32_t total = 0;
  // The added 2 keeps rare queues codable and pulls the counts together: 100 becomes 52, while 4
  // stays 4.
  for (auto& x : FreqMtfQueueNum[context]) total += x = uint16_t(x / 2 + 2);
  RangeScaleMtfQueueNum[context] = uint16_t(total);
}

void rescaleMtfQueuePos(uint8_t context, uint8_t mtf_queue_num) {
  uint32_t total = 0;
  // Rounding up keeps a count of 1 at 1, so a position that can be coded does not lose its code
  // space. The total is summed anew, as halving it would miss the roundings.
  for (auto& x : FreqMtfQueuePos[context][mtf_queue_num]) total += x = uint16_t((x + 1) / 2);
  RangeScaleMtfQueuePos[context][mtf_queue_num] = uint16_t(total);
}

void rescaleMtfQueuePosQ0(uint8_t context) { rescaleMtfQueuePos(context, 0); }

void rescaleMtfgQueuePos(uint8_t context) {
  uint32_t total = 0;
  for (auto& x : FreqMtfgQueuePos[context]) total += x = uint16_t((x + 1) / 2);
  RangeScaleMtfgQueuePos[context] = uint16_t(total);
}

void rescaleSID(uint8_t context) {
  uint32_t total = 0;
  for (auto& x : FreqSID[context]) total += x = uint16_t((x + 1) / 2);
  RangeScaleSID[context] = uint16_t(total);
}

void rescaleINST(uint8_t context, uint8_t SIDSymbol) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < 36; i++) total += FreqINST[context][SIDSymbol][i] = uint16_t((FreqINST[context][SIDSymbol][i] + 1) / 2);
  RangeScaleINST[context][SIDSymbol] = uint16_t(total);
}

void rescaleFirstChar(uint8_t context, uint8_t prior) {
  uint32_t total = 0;
  // Halving with rounding up does not change the order of the counts, so SymbolFirstChar can stay
  // as it is.
  for (auto& x : FreqFirstChar[context][prior]) total += x = uint16_t((x + 1) / 2);
  RangeScaleFirstChar[context][prior] = uint16_t(total);
}

void rescaleFirstCharBinary(uint8_t prior) {
  uint16_t* f = FreqFirstCharBinary[prior];
  // The sections are rebuilt from 32-byte blocks and not halved: three counts of 1 stay 1 each and
  // sum to 3, whereas their old sum of 3 would halve to 2.
  uint32_t block[8] = {};
  for (uint32_t i = 0; i < 256; i++) {
    f[i] = uint16_t((f[i] + 1) / 2);
    block[i >> 5] += f[i];
  }
  uint16_t* sec = RangeScaleFirstCharSection[prior];
  sec[0] = uint16_t(block[0]);
  sec[1] = uint16_t(block[0] + block[1]);
  sec[2] = uint16_t(block[2]);
  sec[3] = uint16_t(sec[1] + block[2] + block[3]);
  sec[4] = uint16_t(block[4]);
  sec[5] = uint16_t(block[4] + block[5]);
  sec[6] = uint16_t(block[6]);
  RangeScaleFirstChar[0][prior] = uint16_t(sec[3] + sec[5] + block[6] + block[7]);
}

// ---------------- encoders ----------------

namespace {
inline void enc_sym_type(uint8_t context, uint32_t s) {
  NormalizeEncoder(FREQ_SYM_TYPE_BOT);
  const uint16_t* f = FreqSymType[context];
  // The counts sum to 16384, so a shift replaces the division. Its remainder goes to the last
  // type, which DecodeSymTypeFinishMtf matches by adding extra_range.
  uint32_t r = range >> 14;
  uint32_t cum = 0;
  for (uint32_t i = 0; i < s; i++) cum += f[i];
  low += r * cum;
  // Only the last symbol (mtf) takes the leftover range.
  range = s == 3 ? range - r * cum : r * f[s];
  update_sym_type(context, s);
}
}  // namespace

void EncodeDictType(uint8_t context) { enc_sym_type(context, TYPE_DICTIONARY); }
void EncodeNewType(uint8_t context) { enc_sym_type(context, TYPE_NEW); }
void EncodeMtfgType(uint8_t context) { enc_sym_type(context, TYPE_MTFG); }
void EncodeMtfType(uint8_t context) { enc_sym_type(context, TYPE_MTF); }

void EncodeMtfQueueNum(uint8_t context, uint8_t mtf_queue_number) {
  enc_freq(256, FreqMtfQueueNum[context], mtf_queue_number, RangeScaleMtfQueueNum[context]);
  update_mtf_queue_num(context, mtf_queue_number);
}

void EncodeMtfQueueNumLastSymbol(uint8_t context, uint8_t mtf_queue_number) {
  enc_freq(256, FreqMtfQueueNum[context], mtf_queue_number, RangeScaleMtfQueueNum[context]);
}

void UpFreqMtfQueueNum(uint8_t context, uint8_t mtf_queue_number) { update_mtf_queue_num(context, mtf_queue_number); }

namespace {
// Positions at or beyond the queue's fill get no code space.
inline uint32_t mtf_pos_total(uint8_t context, uint8_t q, uint32_t queue_size) {
  // In a fresh table with a queue of 2, just 64 + 32 = 96 remains as total.
  // DecodeMtfQueuePosFinish limits its search to the same fill.
  uint32_t total = RangeScaleMtfQueuePos[context][q];
  for (uint32_t i = queue_size; i < 64; i++) total -= FreqMtfQueuePos[context][q][i];
  return total;
}
}  // namespace

void EncodeMtfQueuePos(uint8_t context, uint8_t mtf_queue_number, uint8_t queue_size, uint8_t position) {
  // Coded with the old counts and updated afterwards, since the decoder knows only the old ones
  // when it reads the position. The position must be below queue_size, or it would lie outside the
  // reduced total.
  enc_freq(8192, FreqMtfQueuePos[context][mtf_queue_number], position,
           mtf_pos_total(context, mtf_queue_number, queue_size));
  update_mtf_queue_pos(context, mtf_queue_number, position);
}

void EncodeMtfgQueuePos(uint8_t context, uint8_t position) {
  enc_freq(0x4000, FreqMtfgQueuePos[context], position, RangeScaleMtfgQueuePos[context]);
  update_mtfg_queue_pos(context, position);
}

void EncodeSID(uint8_t context, uint8_t SIDSymbol) {
  enc_freq(4096, FreqSID[context], SIDSymbol, RangeScaleSID[context]);
  update_sid(context, SIDSymbol);
}

void EncodeINST(uint8_t context, uint8_t SIDSymbol, uint8_t Symbol) {
  enc_freq(0x8000, FreqINST[context][SIDSymbol], Symbol, RangeScaleINST[context][SIDSymbol]);
  update_inst(context, SIDSymbol, Symbol);
}

void EncodeERG(uint8_t context, uint8_t Symbol) { enc_two_symbol(FreqERG[context], RangeScaleERG[context], Symbol, 32); }
void EncodeWordTag(uint8_t Symbol) { enc_two_symbol(FreqWordTag, RangeScaleWordTag, Symbol, 128); }

void EncodeExtraLength(uint8_t Symbol) {
  NormalizeEncoder(4);
  // Four equal parts without a model, so Symbol must be 0 to 3.
  range >>= 2;
  low += Symbol * range;
}

void EncodeBaseSymbol(uint32_t BaseSymbol, uint8_t bits, uint32_t num_base_symbols) {
  // num_base_symbols must be at most 2^bits, so that the division below leaves a nonzero step.
  NormalizeEncoder(1u << bits);
  range /= num_base_symbols;
  low += BaseSymbol * range;
}

void EncodeShortDictionarySymbol(uint8_t length_delta, uint16_t first_bin, uint16_t bins, uint16_t slots) {
  NormalizeEncoder(4096);
  uint32_t r = range / bins;
  low += first_bin * r;
  // The symbol spans 2^(12 - length_delta) bins for each slot: with length_delta 10 and one slot
  // it takes four bins from first_bin on.
  range = (r << (12 - length_delta)) * slots;
}

void EncodeLongDictionarySymbol(uint32_t offset, uint16_t bin, uint16_t bins, uint8_t bits_plus_12, uint16_t slots) {
  NormalizeEncoder(4096);
  uint32_t r = range / bins;
  low += bin * r;
  range = r;
  // The range has just shrunk to a single bin and may be too narrow for the second stage, so it is
  // normalized again. With bits_plus_12 of 15 the bin is split into 8 parts, and offset counts in
  // those.
  NormalizeEncoder(1u << (bits_plus_12 - 12));
  uint32_t r2 = range >> (bits_plus_12 - 12);
  low += offset * r2;
  range = slots * r2;
}

void EncodeFirstChar(uint8_t character, uint8_t context, uint8_t prior) {
  const uint16_t* f = FreqFirstChar[context][prior];
  const uint8_t* sym = SymbolFirstChar[context][prior];
  NormalizeEncoder(FREQ_FIRST_CHAR_BOT);
  // The character is found by search, as updates move it within the row. It must already have a
  // count there, and the row total must not be 0.
  uint32_t cum = 0, pos = 0;
  while (sym[pos] != character && pos < 255) cum += f[pos++];
  uint32_t r = range / RangeScaleFirstChar[context][prior];
  low += r * cum;
  range = r * f[pos];
  update_first_char(context, prior, pos);
}

void EncodeFirstCharBinary(uint8_t byte, uint8_t prior) {
  NormalizeEncoder(FREQ_FIRST_CHAR_BOT);
  uint32_t r = range / RangeScaleFirstChar[0][prior];
  // Adds 8 to the sections but returns the cumulative count from before. The byte's own count and
  // the total are raised only after range is set, because the decoder divides by the old values.
  uint32_t cum = binary_cum_update(prior, byte, 8);
  low += r * cum;
  range = r * FreqFirstCharBinary[prior][byte];
  FreqFirstCharBinary[prior][byte] += 8;
  RangeScaleFirstChar[0][prior] += 8;
  if (RangeScaleFirstChar[0][prior] > 8192) rescaleFirstCharBinary(prior);
}

// ---------------- decoders ----------------

void DecodeSymTypeStart(uint8_t context) {
  NormalizeDecoder(FREQ_SYM_TYPE_BOT);
  range_r = range >> 14;
  // The remainder belongs to the mtf type. With range 49157 the step is 3 and the remainder 5; an
  // offset of 49154 gives count 16384, above all the thresholds, and so falls through to mtf. That
  // is why count is not clamped here.
  extra_range = range & 0x3FFF;
  count = (code - low) / range_r;
}

uint8_t DecodeSymTypeCheckDict(uint8_t context) {
  // The checks are meant to run in the order dictionary, new, mtfg, and the Finish call of the
  // type found then narrows the interval and updates the counts.
  RangeHigh = FreqSymType[context][0];
  return count < RangeHigh;
}

void DecodeSymTypeFinishDict(uint8_t context) {
  range = range_r * FreqSymType[context][0];
  update_sym_type(context, TYPE_DICTIONARY);
}

uint8_t DecodeSymTypeCheckNew(uint8_t context) {
  RangeHigh = FreqSymType[context][0] + FreqSymType[context][1];
  return count < RangeHigh;
}

void DecodeSymTypeFinishNew(uint8_t context) {
  low += range_r * FreqSymType[context][0];
  range = range_r * FreqSymType[context][1];
  update_sym_type(context, TYPE_NEW);
}

// Relies on RangeHigh as DecodeSymTypeCheckNew left it, the sum of the first two counts;
// DecodeSymTypeFinishMtfg uses it as its offset too.
uint8_t DecodeSymTypeCheckMtfg(uint8_t context) { return count < RangeHigh + FreqSymType[context][2]; }

void DecodeSymTypeFinishMtfg(uint8_t context) {
  low += range_r * RangeHigh;
  range = range_r * FreqSymType[context][2];
  update_sym_type(context, TYPE_MTFG);
}

void DecodeSymTypeFinishMtf(uint8_t context) {
  const uint16_t* f = FreqSymType[context];
  if (f[3] == 0) damaged = 1;
  low += range_r * (f[0] + f[1] + f[2]);
  range = range_r * f[3] + extra_range;
  update_sym_type(context, TYPE_MTF);
}

// The pattern for the split decodes that follow: Start sets range_r and count, Check0 tests for
// symbol 0 without changing the interval, and then exactly one of Finish0 and Finish narrows it.
void DecodeMtfQueueNumStart(uint8_t context) { dec_start(256, RangeScaleMtfQueueNum[context]); }
uint8_t DecodeMtfQueueNumCheck0(uint8_t context) {
  RangeHigh = FreqMtfQueueNum[context][0];
  return count < RangeHigh;
}
// The queue number is decoded without an update: the caller updates with
// UpFreqMtfQueueNum unless the symbol leaves its queue (the encoder codes that
// last use with EncodeMtfQueueNumLastSymbol).
void DecodeMtfQueueNumFinish0(uint8_t context) { dec_finish0(FreqMtfQueueNum[context][0]); }
uint8_t DecodeMtfQueueNumFinish(uint8_t context) { return uint8_t(dec_search(FreqMtfQueueNum[context], 14)); }

void DecodeMtfQueuePosStart(uint8_t context, uint8_t mtf_queue_number, uint8_t queue_size) {
  // The position table has 64 entries, and the search limit is taken from this value, so a larger
  // one would let the search leave the table.
  if (queue_size > 64) {
    damaged = 1;
    queue_size = 64;
  }
  mtf_pos_limit = queue_size;
  // An empty queue has no position to decode; total 0 makes dec_start record the damage.
  dec_start(8192, queue_size ? mtf_pos_total(context, mtf_queue_number, queue_size) : 0);
}
uint8_t DecodeMtfQueuePosCheck0(uint8_t context, uint8_t mtf_queue_number) {
  RangeHigh = FreqMtfQueuePos[context][mtf_queue_number][0];
  return count < RangeHigh;
}
void DecodeMtfQueuePosFinish0(uint8_t context, uint8_t mtf_queue_number) {
  dec_finish0(FreqMtfQueuePos[context][mtf_queue_number][0]);
  update_mtf_queue_pos(context, mtf_queue_number, 0);
}
uint8_t DecodeMtfQueuePosFinish(uint8_t context, uint8_t mtf_queue_number) {
  // The limit of at least 1 keeps the search on position 0 for an empty queue.
  uint32_t s = dec_search(FreqMtfQueuePos[context][mtf_queue_number], mtf_pos_limit ? mtf_pos_limit : 1);
  update_mtf_queue_pos(context, mtf_queue_number, s);
  return uint8_t(s);
}

void DecodeMtfgQueuePosStart(uint8_t context) { dec_start(0x4000, RangeScaleMtfgQueuePos[context]); }
uint8_t DecodeMtfgQueuePosCheck0(uint8_t context) {
  RangeHigh = FreqMtfgQueuePos[context][0];
  return count < RangeHigh;
}
void DecodeMtfgQueuePosFinish0(uint8_t context) {
  dec_finish0(FreqMtfgQueuePos[context][0]);
  update_mtfg_queue_pos(context, 0);
}
uint8_t DecodeMtfgQueuePosFinish(uint8_t context) {
  uint32_t s = dec_search(FreqMtfgQueuePos[context], 256);
  update_mtfg_queue_pos(context, s);
  return uint8_t(s);
}

void DecodeSIDStart(uint8_t context) { dec_start(4096, RangeScaleSID[context]); }
uint8_t DecodeSIDCheck0(uint8_t context) {
  RangeHigh = FreqSID[context][0];
  return count < RangeHigh;
}
void DecodeSIDFinish0(uint8_t context) {
  dec_finish0(FreqSID[context][0]);
  update_sid(context, 0);
}
uint8_t DecodeSIDFinish(uint8_t context) {
  uint32_t s = dec_search(FreqSID[context], 16);
  update_sid(context, s);
  return uint8_t(s);
}

void DecodeINSTStart(uint8_t context, uint8_t SIDSymbol) { dec_start(0x8000, RangeScaleINST[context][SIDSymbol]); }
uint8_t DecodeINSTCheck0(uint8_t context, uint8_t SIDSymbol) {
  RangeHigh = FreqINST[context][SIDSymbol][0];
  return count < RangeHigh;
}
void DecodeINSTFinish0(uint8_t context, uint8_t SIDSymbol) {
  dec_finish0(FreqINST[context][SIDSymbol][0]);
  update_inst(context, SIDSymbol, 0);
}
uint8_t DecodeINSTFinish(uint8_t context, uint8_t SIDSymbol) {
  uint32_t s = dec_search(FreqINST[context][SIDSymbol], 36);
  update_inst(context, SIDSymbol, s);
  return uint8_t(s);
}

uint8_t DecodeERG(uint8_t context) {
  if (context > 2) {
    damaged = 1;
    context = 2;
  }
  return dec_two_symbol(FreqERG[context], RangeScaleERG[context], 32);
}
uint8_t DecodeWordTag() { return dec_two_symbol(FreqWordTag, RangeScaleWordTag, 128); }

uint8_t DecodeExtraLength() {
  NormalizeDecoder(4);
  range >>= 2;
  uint32_t v = (code - low) / range;
  // The two bits lost in the shift leave up to 3 unused values: with range 103 a part is 25 wide,
  // and an offset of 101 gives 4.
  if (v > 3) {
    damaged = 1;
    v = 3;
  }
  low += v * range;
  return uint8_t(v);
}

uint32_t DecodeBaseSymbol(uint8_t bits, uint32_t num_base_symbols) {
  // A bottom above 2^24 could make the cut in NormalizeDecoder leave range 0, and more symbols
  // than 2^bits could make the step 0. Nothing is read from the stream in this case.
  if (bits > 24 || num_base_symbols == 0 || num_base_symbols > (1u << bits)) {
    damaged = 1;
    return 0;
  }
  NormalizeDecoder(1u << bits);
  range /= num_base_symbols;
  uint32_t v = (code - low) / range;
  if (v >= num_base_symbols) {
    damaged = 1;
    v = num_base_symbols - 1;
  }
  low += v * range;
  return v;
}

uint16_t DecodeDictionaryBin(uint8_t, const uint8_t* lookup, uint8_t* out_length, uint16_t bins,
                             uint8_t bin_code_length) {
  NormalizeDecoder(4096);
  if (bins == 0) {
    damaged = 1;
    bins = 1;
  }
  uint32_t r = range / bins;
  uint32_t bin = (code - low) / r;
  if (bin >= bins) {
    damaged = 1;
    bin = bins - 1u;
  }
  uint8_t L = lookup[bin];
  *out_length = L;
  // k is how many bits shorter the code is than a bin number, so the code covers 2^k bins. With
  // bin_code_length 12, L 10 and bin 7, the interval starts at bin 4 and is four bins wide.
  int k = int(bin_code_length) - int(L);
  if (k < 1) {
    // The code is at least as long as a bin number, so the interval is the bin alone;
    // DecodeBinCode can then read the bits within it.
    low += bin * r;
    range = r;
  } else {
    range = r << k;
    low += (bin >> k) * range;
  }
  // The bin that was hit, not the first bin of the code: 7 in the example above, not 4.
  return uint16_t(bin);
}

uint32_t DecodeBinCode(uint8_t bits) {
  if (bits > 24) {
    damaged = 1;
    return 0;
  }
  NormalizeDecoder(1u << bits);
  // Narrows range to one part but leaves low alone. IncreaseLow and MultiplyRange can then finish
  // the symbol, as EncodeLongDictionarySymbol does with offset and slots.
  range >>= bits;
  uint32_t v = (code - low) / range;
  if (v >= (1u << bits)) {
    damaged = 1;
    v = (1u << bits) - 1;
  }
  return v;
}

uint8_t DecodeFirstChar(uint8_t context, uint8_t prior) {
  dec_start(FREQ_FIRST_CHAR_BOT, RangeScaleFirstChar[context][prior]);
  uint32_t pos = dec_search(FreqFirstChar[context][prior], 256);
  uint8_t ch = SymbolFirstChar[context][prior][pos];
  // Makes the same move within the row as EncodeFirstChar, so a position means the same character
  // on both sides. ch is read first, because the move can put another character at pos.
  update_first_char(context, prior, pos);
  return ch;
}

uint8_t DecodeFirstCharBinary(uint8_t prior) {
  dec_start(FREQ_FIRST_CHAR_BOT, RangeScaleFirstChar[0][prior]);
  uint16_t* sec = RangeScaleFirstCharSection[prior];
  const uint16_t* f = FreqFirstCharBinary[prior];
  uint32_t base = 0, block;
  if (count < sec[3]) {
    // Each section on the path is raised only after its comparison, and base is read from sections
    // off the path, so the search sees the old counts. With sec[3] 40, sec[1] 24, sec[2] 10 and
    // count 30, it enters the block at 64 with base 24.
    sec[3] += 8;
    if (count < sec[1]) {
      sec[1] += 8;
      if (count < sec[0]) {
        sec[0] += 8;
        block = 0;
      } else {
        base = sec[0];
        block = 32;
      }
    } else {
      base = sec[1];
      if (count < base + sec[2]) {
        sec[2] += 8;
        block = 64;
      } else {
        base += sec[2];
        block = 96;
      }
    }
  } else {
    base = sec[3];
    if (count < base + sec[5]) {
      sec[5] += 8;
      if (count < base + sec[4]) {
        sec[4] += 8;
        block = 128;
      } else {
        base += sec[4];
        block = 160;
      }
    } else {
      base += sec[5];
      if (count < base + sec[6]) {
        sec[6] += 8;
        block = 192;
      } else {
        base += sec[6];
        block = 224;
      }
    }
  }
  // The search stays within the 32 bytes of the block even in a damaged stream, so the count
  // raised below belongs to the sections already raised.
  uint32_t s = block;
  while (s < block + 31 && base + f[s] <= count) base += f[s++];
  if (f[s] == 0 || base + f[s] <= count) damaged = 1;
  low += range_r * base;
  range = range_r * f[s];
  FreqFirstCharBinary[prior][s] += 8;
  RangeScaleFirstChar[0][prior] += 8;
  if (RangeScaleFirstChar[0][prior] > 8192) rescaleFirstCharBinary(prior);
  return uint8_t(s);
}

// ---------------- first-character bins ----------------

void InitSymbolFirstChar(uint8_t prior, uint8_t character) {
  for (int c = 0; c < 4; c++) SymbolFirstChar[c][prior][character] = character;
}

void InitFreqFirstChar(uint8_t prior, uint8_t character) {
  for (int c = 0; c < 4; c++) {
    // Sets the count but adds to the total, so a second call for the same pair would make the
    // total larger than the sum of the counts.
    FreqFirstChar[c][prior][character] = 1;
    RangeScaleFirstChar[c][prior] += 1;
  }
}

void InitFirstCharBin(uint8_t prior, uint8_t character, uint8_t code_length, uint8_t cap_symbol_defined,
                      uint8_t cap_lock_symbol_defined) {
  // A row with total 0 has not been introduced and is skipped. The 'C' row is excepted once a
  // marker is defined, as it may still be waiting for its first letter.
  if (RangeScaleFirstChar[0][prior] == 0 && !(prior == 'C' && (cap_symbol_defined || cap_lock_symbol_defined)))
    return;
  uint32_t w = bin_weight(code_length);
  for (uint8_t c = 0; c < 4; c++) {
    uint32_t pos = 0;
    while (SymbolFirstChar[c][prior][pos] != character && pos < 255) pos++;
    FreqFirstChar[c][prior][pos] = uint16_t(w);
    RangeScaleFirstChar[c][prior] = uint16_t(RangeScaleFirstChar[c][prior] + w);
    if (RangeScaleFirstChar[c][prior] > 8192) rescaleFirstChar(c, prior);
  }
}

void InitTrailingCharBin(uint8_t prior, uint8_t character, uint8_t code_length) {
  uint32_t w = bin_weight(code_length);
  for (int c = 0; c < 4; c++) {
    // Uses the character as position, so the row must still be in byte order, as
    // InitSymbolFirstChar lays it out.
    FreqFirstChar[c][prior][character] = uint16_t(w);
    RangeScaleFirstChar[c][prior] = uint16_t(RangeScaleFirstChar[c][prior] + w);
  }
}

void InitFirstCharBinBinary(uint8_t prior, uint8_t byte, uint8_t code_length) {
  // Rows not introduced yet are left out; InitTrailingCharBinary fills such a row in one go when
  // its own byte appears.
  if (RangeScaleFirstChar[0][prior] == 0) return;
  add_binary_bin(prior, byte, bin_weight(code_length));
  if (RangeScaleFirstChar[0][prior] > 8192) rescaleFirstCharBinary(prior);
}

void InitTrailingCharBinary(uint8_t byte, const uint8_t* lengths) {
  // A nonzero row total marks the bytes already introduced. The new byte is named separately
  // because its own row is still empty when the loop starts.
  for (int i = 255; i >= 0; i--)
    if (i == byte || RangeScaleFirstChar[0][i] != 0) add_binary_bin(byte, uint8_t(i), bin_weight(lengths[i]));
}

void InitBaseSymbolCap(uint8_t character, uint8_t last, uint8_t code_length, uint8_t* cap_symbol_defined,
                       uint8_t* cap_lock_symbol_defined, const uint8_t* lengths) {
  // Adds the new character to the rows that exist already. The two loops pass over 0x41 to 0x5A,
  // of which the 'C' row is handled below.
  for (int prior = last; prior >= '['; prior--)
    InitFirstCharBin(uint8_t(prior), character, code_length, *cap_symbol_defined, *cap_lock_symbol_defined);
  for (int prior = 0x40; prior >= 0; prior--)
    InitFirstCharBin(uint8_t(prior), character, code_length, *cap_symbol_defined, *cap_lock_symbol_defined);

  if (character == 'B' || character == 'C') {
    // A marker: the 'C' context (the letter after a marker) starts here.
    if (*cap_symbol_defined == 0 && *cap_lock_symbol_defined == 0) {
      // Runs for the first marker only: a second pass would add the same weights to the totals
      // again.
      for (int x = 'z'; x >= 'a'; x--)
        for (int c = 0; c < 4; c++) {
          SymbolFirstChar[c]['C'][x] = uint8_t(x);
          // Letters introduced before the marker get their weight now; later ones are added by the
          // branch for 'a' to 'z' below.
          if (RangeScaleFirstChar[0][x] != 0) {
            uint32_t w = bin_weight(lengths[x]);
            FreqFirstChar[c]['C'][x] = uint16_t(w);
            RangeScaleFirstChar[c]['C'] = uint16_t(RangeScaleFirstChar[c]['C'] + w);
          }
        }
      for (int x = 'a' - 1; x >= 0; x--)
        for (int c = 0; c < 4; c++) SymbolFirstChar[c]['C'][x] = uint8_t(x);
    }
    // Set after the test above, which has to see the state from before this marker.
    if (character == 'C')
      *cap_symbol_defined = 1;
    else
      *cap_lock_symbol_defined = 1;
    return;
  }
  if (character >= 'a' && character <= 'z' &&
      (RangeScaleFirstChar[0]['C'] != 0 || *cap_symbol_defined || *cap_lock_symbol_defined)) {
    uint32_t w = bin_weight(code_length);
    for (uint8_t c = 0; c < 4; c++) {
      // Coding may have moved entries of the 'C' row, so the letter's position is looked up.
      uint32_t pos = 0;
      while (SymbolFirstChar[c]['C'][pos] != character && pos < 255) pos++;
      FreqFirstChar[c]['C'][pos] = uint16_t(w);
      RangeScaleFirstChar[c]['C'] = uint16_t(RangeScaleFirstChar[c]['C'] + w);
      if (RangeScaleFirstChar[c]['C'] > 8192) rescaleFirstChar(c, 'C');
    }
  }
  // Fills the new character's own row with the symbols that have a code length. It comes after the
  // loops over the existing rows: they skip this row while its total is 0, and would otherwise
  // count the character in it twice.
  for (int x = last; x >= 0; x--)
    for (int c = 0; c < 4; c++) {
      SymbolFirstChar[c][character][x] = uint8_t(x);
      if (lengths[x] != 0) {
        uint32_t w = bin_weight(lengths[x]);
        FreqFirstChar[c][character][x] = uint16_t(w);
        RangeScaleFirstChar[c][character] = uint16_t(RangeScaleFirstChar[c][character] + w);
      }
    }
}

}  // namespace glza
