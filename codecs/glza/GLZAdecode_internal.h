// Decoder state shared with the output writer, and the writer's hand-off, for
// the decoder and for tests that drive the writer directly.
#pragma once
#include <cstdint>
#include <cstdio>

namespace glza {

// One symbol table entry (16 bytes).
struct SymbolData {
  uint8_t flags;      // 0x01 recyclable string, 0x04 may enter mtfg, 0x08 in mtfg, word classes
  uint8_t type;       // instance count 2..15 (rare) or code length + 15 (frequent)
  uint8_t remaining;  // uses left of a rare symbol
  uint8_t last_char;  // last byte, or a first-character class for UTF-8
  uint32_t string_offset;
  uint32_t string_length;
  uint32_t list_index;
};
static_assert(sizeof(SymbolData) == 16);

constexpr uint32_t CHARS_TO_WRITE = 0x40000;
constexpr uint32_t END_MARKER = 0xFFFFFFFF;

// Filled by the decoder, read by the writer. The string store may be
// reallocated between halves: the writer reloads the pointer after each hand-off.
extern SymbolData* symbol_data;
extern uint8_t* symbol_strings;

// Inverse-transform settings, read by the writer after its first hand-off.
extern uint8_t stride;        // 0 none, 1..100
extern uint8_t delta_format;  // header byte 5
extern uint8_t writer_cap_encoded;

// Starts the writer over outbuf (capacity bytes) or, with fd, a file. With
// two_threads the writer runs on its own thread. Returns false when memory or
// the thread cannot be had (nothing is then running).
bool start_output_writer(uint8_t* outbuf, uint64_t capacity, FILE* fd, bool two_threads);
// Hands one symbol number to the writer (blocks while the writer is a whole
// half behind).
void write_symbol(uint32_t symbol_number);
// Called before reallocating the string store: waits until the writer has
// released the half it may be reading.
void wait_for_writer_before_realloc();
// Stores the end marker, lets the writer finish and joins it. Returns false
// when the output would have passed the capacity or a file write failed;
// *produced = bytes of output.
bool finish_output_writer(uint64_t* produced);

// Hook of the decoder's recycling, run each time a half is handed over
// (no_recycling outside a decode).
void no_recycling();
extern void (*recycling_period_step)();

// How the last decode used its string store and symbol table.
struct DecoderMemory {
  uint64_t store_peak;      // highest end of the string store
  uint64_t strings_reused;  // definitions moved into retired strings' areas
  uint64_t symbols_reused;  // definitions given a retired symbol's number
  uint32_t symbols_defined; // symbol table entries ever taken
};
extern DecoderMemory last_decoder_memory;

}  // namespace glza
