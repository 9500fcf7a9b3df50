// GLZA range coder and adaptive models: a 32-bit carry-less range coder and
// the frequency models that the grammar encoder and the decoder drive in
// lock-step. Every start value, increment and rescale here is stream format.
// All state is module-level: one coding run at a time.
#pragma once
#include <cstdint>

namespace glza {

// Module-wide flags of one compression or decompression run: the text was
// capital-encoded (format byte 0x01); base symbols are Unicode code points.
extern uint8_t cap_encoded;
extern uint8_t UTF8_compliant;

constexpr uint32_t MAX_BITS_IN_CODE = 25;  // longest dictionary code
constexpr uint32_t MAX_INST_CODES = 36;    // instance alphabet limit
constexpr uint32_t MTF_QUEUE_SIZE = 64;
constexpr uint32_t FREQ_SYM_TYPE_BOT = 0x4000;
constexpr uint32_t FREQ_FIRST_CHAR_BOT = 0x2000;

// Symbol types, in alphabet order.
enum : uint8_t { TYPE_DICTIONARY = 0, TYPE_NEW = 1, TYPE_MTFG = 2, TYPE_MTF = 3 };

// ---- coder ----

// Starts an encoding run (low 0, range 0xFFFFFFFF) and every model. Returns 0
// (nothing started) when num_inst_codes exceeds MAX_INST_CODES.
uint8_t InitEncoder(uint8_t max_regular_code_length, uint8_t num_inst_codes, uint8_t cap_encoded,
                    uint8_t UTF8_compliant, uint8_t use_mtf, uint8_t use_mtfg);
// Starts a decoding run over inbuf[0, insize): reads 4 bytes at InCharNum into
// code, then starts the models as InitEncoder. Returns 0 when num_inst_codes
// exceeds MAX_INST_CODES. Bytes past insize read as 0xFF and are counted.
uint8_t InitDecoder(uint8_t max_regular_code_length, uint8_t num_inst_codes, uint8_t cap_encoded,
                    uint8_t UTF8_compliant, uint8_t use_mtf, uint8_t use_mtfg, const uint8_t* inbuf,
                    uint64_t insize);
void FinishEncoder();
void NormalizeEncoder(uint32_t bottom);

// Output from position 0 of bufptr: byte writes stop at the capacity; a write past it is dropped and
// flags the run (EncoderOverflow).
void SetOutBuffer(uint8_t* bufptr, uint64_t capacity);
void WriteOutBuffer(uint8_t value);
void WriteOutCharNum(uint32_t value);
uint32_t ReadOutCharNum();
uint8_t EncoderOverflow();
void WriteInCharNum(uint32_t value);
uint32_t ReadInCharNum();
// Bytes the decoder read past the end of its input (a complete stream needs
// at most 3).
uint32_t ReadInOverrun();
// Set by a decode of damaged data (a count outside its model, an empty row);
// the caller must then stop and fail.
uint8_t DecoderDamaged();

uint32_t ReadLow();
uint32_t ReadRange();
void DoubleRange();
void DoubleRangeDown();
void DecreaseLow(uint32_t n);
void IncreaseLow(uint32_t n);
void MultiplyRange(uint32_t n);

// ---- models ----

void StartModelSymType(uint8_t use_mtf, uint8_t use_mtfg);
void StartModelMtfQueueNum();
void StartModelMtfQueuePos();
void StartModelMtfgQueuePos(uint8_t max_regular_code_length);
void StartModelSID();
void StartModelINST(uint8_t num_inst_codes);
void StartModelERG();
void StartModelWordTag();
void StartModelFirstChar();
void StartModelFirstCharBinary();

void rescaleMtfQueueNum(uint8_t context);
void rescaleMtfQueuePos(uint8_t context, uint8_t mtf_queue_num);
void rescaleMtfQueuePosQ0(uint8_t context);
void rescaleMtfgQueuePos(uint8_t context);
void rescaleSID(uint8_t context);
void rescaleINST(uint8_t context, uint8_t SIDSymbol);
void rescaleFirstChar(uint8_t context, uint8_t prior);
void rescaleFirstCharBinary(uint8_t prior);

// Symbol type, contexts 0..3.
void EncodeDictType(uint8_t context);
void EncodeNewType(uint8_t context);
void EncodeMtfgType(uint8_t context);
void EncodeMtfType(uint8_t context);
// Mtf queue number (0..13 = instance count - 2), contexts 0..1.
void EncodeMtfQueueNum(uint8_t context, uint8_t mtf_queue_number);
void EncodeMtfQueueNumLastSymbol(uint8_t context, uint8_t mtf_queue_number);  // codes, no update
void UpFreqMtfQueueNum(uint8_t context, uint8_t mtf_queue_number);           // updates, no code
// Mtf queue position 0..63 of queue mtf_queue_number, which holds queue_size
// symbols (positions at or beyond it get no code space).
void EncodeMtfQueuePos(uint8_t context, uint8_t mtf_queue_number, uint8_t queue_size, uint8_t position);
void EncodeMtfgQueuePos(uint8_t context, uint8_t position);
void EncodeSID(uint8_t context, uint8_t SIDSymbol);
void EncodeINST(uint8_t context, uint8_t SIDSymbol, uint8_t Symbol);
void EncodeERG(uint8_t context, uint8_t Symbol);
void EncodeWordTag(uint8_t Symbol);
void EncodeExtraLength(uint8_t Symbol);
void EncodeBaseSymbol(uint32_t BaseSymbol, uint8_t bits, uint32_t num_base_symbols);
// Dictionary codes. Short: the symbol spans 2^(12 - length_delta) bins from
// first_bin (12 - length_delta = bin code length - code length). Long: one bin,
// then offset among 2^(bits_plus_12 - 12) codes. slots = list positions merged
// into the symbol.
void EncodeShortDictionarySymbol(uint8_t length_delta, uint16_t first_bin, uint16_t bins, uint16_t slots);
void EncodeLongDictionarySymbol(uint32_t offset, uint16_t bin, uint16_t bins, uint8_t bits_plus_12,
                                uint16_t slots);
void EncodeFirstChar(uint8_t character, uint8_t context, uint8_t prior);
void EncodeFirstCharBinary(uint8_t byte, uint8_t prior);

// Split decodes: Start normalises and computes the count; Check0 answers
// whether symbol 0 was coded; Finish0 takes symbol 0; Finish searches the rest.
void DecodeSymTypeStart(uint8_t context);
uint8_t DecodeSymTypeCheckDict(uint8_t context);
void DecodeSymTypeFinishDict(uint8_t context);
uint8_t DecodeSymTypeCheckNew(uint8_t context);
void DecodeSymTypeFinishNew(uint8_t context);
uint8_t DecodeSymTypeCheckMtfg(uint8_t context);
void DecodeSymTypeFinishMtfg(uint8_t context);
void DecodeSymTypeFinishMtf(uint8_t context);
void DecodeMtfQueueNumStart(uint8_t context);
uint8_t DecodeMtfQueueNumCheck0(uint8_t context);
void DecodeMtfQueueNumFinish0(uint8_t context);
uint8_t DecodeMtfQueueNumFinish(uint8_t context);
void DecodeMtfQueuePosStart(uint8_t context, uint8_t mtf_queue_number, uint8_t queue_size);
uint8_t DecodeMtfQueuePosCheck0(uint8_t context, uint8_t mtf_queue_number);
void DecodeMtfQueuePosFinish0(uint8_t context, uint8_t mtf_queue_number);
uint8_t DecodeMtfQueuePosFinish(uint8_t context, uint8_t mtf_queue_number);
void DecodeMtfgQueuePosStart(uint8_t context);
uint8_t DecodeMtfgQueuePosCheck0(uint8_t context);
void DecodeMtfgQueuePosFinish0(uint8_t context);
uint8_t DecodeMtfgQueuePosFinish(uint8_t context);
void DecodeSIDStart(uint8_t context);
uint8_t DecodeSIDCheck0(uint8_t context);
void DecodeSIDFinish0(uint8_t context);
uint8_t DecodeSIDFinish(uint8_t context);
void DecodeINSTStart(uint8_t context, uint8_t SIDSymbol);
uint8_t DecodeINSTCheck0(uint8_t context, uint8_t SIDSymbol);
void DecodeINSTFinish0(uint8_t context, uint8_t SIDSymbol);
uint8_t DecodeINSTFinish(uint8_t context, uint8_t SIDSymbol);

uint8_t DecodeERG(uint8_t context);
uint8_t DecodeWordTag();
uint8_t DecodeExtraLength();
uint32_t DecodeBaseSymbol(uint8_t bits, uint32_t num_base_symbols);
// Returns the bin; the code length owning it goes to *out_length.
uint16_t DecodeDictionaryBin(uint8_t first_char, const uint8_t* lookup, uint8_t* out_length, uint16_t bins,
                             uint8_t bin_code_length);
uint32_t DecodeBinCode(uint8_t bits);
uint8_t DecodeFirstChar(uint8_t context, uint8_t prior);
uint8_t DecodeFirstCharBinary(uint8_t prior);

// ---- first-character bins, made when a symbol is defined ----
void InitSymbolFirstChar(uint8_t prior, uint8_t character);
void InitFreqFirstChar(uint8_t prior, uint8_t character);
void InitFirstCharBin(uint8_t prior, uint8_t character, uint8_t code_length, uint8_t cap_symbol_defined,
                      uint8_t cap_lock_symbol_defined);
void InitTrailingCharBin(uint8_t prior, uint8_t character, uint8_t code_length);
void InitFirstCharBinBinary(uint8_t prior, uint8_t byte, uint8_t code_length);
// lengths: code length per byte value (0 = undefined), 256 entries.
void InitTrailingCharBinary(uint8_t byte, const uint8_t* lengths);
void InitBaseSymbolCap(uint8_t character, uint8_t last, uint8_t code_length, uint8_t* cap_symbol_defined,
                       uint8_t* cap_lock_symbol_defined, const uint8_t* lengths);

// First-character class of a code point in UTF-8 data: ASCII stands for
// itself, other code points fall into script ranges 0x80 to 0x90.
inline uint8_t utf8_class(uint32_t c) {
  if (c < 0x80) return uint8_t(c);
  if (c < 0x800) {
    if (c <= 0x24F) return 0x80;
    if (c <= 0x36F) return 0x81;
    if (c <= 0x3FF) return 0x82;
    if (c <= 0x52F) return 0x83;
    if (c <= 0x58F) return 0x84;
    if (c <= 0x5FF) return 0x85;
    if (c <= 0x6FF) return 0x86;
    return 0x87;
  }
  if (c < 0x10000) {
    if (c <= 0xFFF) return 0x88;
    if (c <= 0x1FFF) return 0x89;
    if (c <= 0x2FFF) return 0x8A;
    if (c <= 0x303F) return 0x8B;
    if (c <= 0x309F) return 0x8C;
    if (c <= 0x30FF) return 0x8D;
    if (c >= 0x3200 && c <= 0x9FFF) return 0x8F;
    return 0x8E;
  }
  return 0x90;
}

// The mtfg queue has 256 positions in tiers: a symbol of code length L may
// stand only below position 16 (L <= 12), 32, 64, 128, 192 (L = 13..16) or
// anywhere.
inline constexpr uint32_t MTFG_BOUNDS[6] = {16, 32, 64, 128, 192, 256};

inline uint32_t mtfg_tier_limit(uint8_t L) {
  if (L <= 12) return 16;
  if (L == 13) return 32;
  if (L == 14) return 64;
  if (L == 15) return 128;
  if (L == 16) return 192;
  return 256;
}

}  // namespace glza
