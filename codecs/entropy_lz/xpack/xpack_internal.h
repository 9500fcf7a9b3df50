// Internal records of xpack shared by its sources and its tests: the table
// entries, the decompressor and compressor objects, and the table builders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xpack.h"
#include "xpack_constants.h"

namespace xpack {

// Decoding in state S yields `symbol`; the next state is `base` plus the
// value of the next `nbits` bits.
struct decode_entry {
  uint8_t symbol;
  uint8_t nbits;
  uint16_t base;
};

// Builds the decoding table of an alphabet from its counts and order. The
// counts serve as the per-symbol counters while the table is built, so they
// are consumed. False when the counts do not sum to 2^order.
bool build_decode_table(decode_entry* table, uint16_t* counts, unsigned num_syms, unsigned order);

// How an encoder codes symbol s from state X (T <= X < 2T): nb = (X +
// nbits_delta) >> 10 low bits of X are written, and the next state is
// state_table[(X >> nb) + find_delta].
struct encode_transform {
  uint32_t nbits_delta;
  int32_t find_delta;
};

// One parsed sequence: a literal run, then (unless offset_sym is
// kNoMatchOffsetSymbol) a match.
struct sequence {
  uint8_t litrun_sym;
  uint8_t length_sym;
  uint8_t offset_sym;
  uint32_t extra;  // offset - 2^n for an explicit offset of class n
};
constexpr uint8_t kNoMatchOffsetSymbol = 32;

// Normalises `freqs` to counts summing to 2^order (order chosen from the
// total and the number of used symbols, at most log2(max_states)); returns
// the order.
unsigned normalize_counts(const uint32_t* freqs, unsigned num_syms, unsigned max_states, uint16_t* counts);

// Builds the encoder transforms and state table of an alphabet; `totals` is
// scratch of num_syms entries, `spread` of 2^order bytes.
void build_encode_table(const uint16_t* counts, unsigned num_syms, unsigned order, encode_transform* transforms,
                        uint16_t* state_table, uint32_t* totals, uint8_t* spread);

}  // namespace xpack

struct xpack_decompressor {
  // The literal table while a block's literals are decoded; then its first
  // half is the literal-run table and its second half the length table.
  xpack::decode_entry literal_area[1024];
  xpack::decode_entry offset_table[512];
  xpack::decode_entry aligned_table[128];
  uint16_t counts[xpack::kNumAlignedCounts];
};

// Block capacities of the compressor: a block ends at 300,000 bytes (plus the
// tail of a match crossing that limit).
namespace xpack {
constexpr uint32_t kBlockLimit = 300000;
constexpr uint32_t kLiteralCapacity = 300512;
constexpr uint32_t kSequenceCapacity = 150001;
constexpr uint32_t kExtraCapacity = 20008;
constexpr unsigned kNumObservationTypes = 10;
constexpr unsigned kHash3Bits = 15;
constexpr unsigned kHash4Bits = 16;
}  // namespace xpack

struct xpack_compressor;
typedef void (*xpack_parse_fn)(xpack_compressor* c, uint8_t* out, size_t out_avail, size_t* out_size);

struct xpack_compressor {
  uint32_t nice_length;
  uint32_t search_depth;
  const uint8_t* in;
  uint64_t in_nbytes;
  uint64_t max_buffer_size;
  xpack_parse_fn parse;

  // Symbol frequencies of the block, in alphabet order.
  uint32_t freqs[xpack::kNumAlignedCounts];

  // Block-split statistics.
  uint32_t new_observations[xpack::kNumObservationTypes];
  uint32_t observations[xpack::kNumObservationTypes];
  uint32_t num_new_observations;
  uint32_t num_observations;

  // Tables of the block writer.
  uint32_t orders[5];
  uint16_t counts[xpack::kNumAlignedCounts];
  xpack::encode_transform transforms[xpack::kNumAlignedCounts];
  uint16_t literal_states[1024];
  uint16_t litrun_states[512];
  uint16_t length_states[512];
  uint16_t offset_states[512];
  uint16_t aligned_states[128];
  uint32_t totals[256];
  uint8_t spread[1024];

  uint32_t num_literals;
  uint32_t num_sequences;
  uint32_t num_extra_bytes;
  uint8_t literals[xpack::kLiteralCapacity];
  xpack::sequence sequences[xpack::kSequenceCapacity];
  uint8_t extra_bytes[xpack::kExtraCapacity];

  uint32_t hash3[1u << xpack::kHash3Bits];
  uint32_t hash4[1u << xpack::kHash4Bits];
  uint32_t links[];  // one per byte of the maximum buffer size
};

namespace xpack {
// Writes the block whose symbols the compressor holds; returns its size in
// bytes, or 0 when it does not fit into out_avail bytes.
size_t write_block(xpack_compressor* c, uint8_t* out, size_t out_avail, uint32_t block_size,
                   uint32_t trailing_literals, bool final_block);
}  // namespace xpack
