// One benchmark run of a codec row at one level, and the resolution of a
// compressor list into such runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/params.h"

// Pieces of `text` between `sep` characters: separators at the start are
// skipped, every further one ends a piece (so empty pieces occur), and the
// rest after the last one is always the last piece.
std::vector<std::string> split(const std::string& text, char sep);

// Case-insensitive comparison: -1, 0 or 1.
int istrcmp(const char* a, const char* b);

// Number of leading bytes the two buffers share.
uint64_t common(const uint8_t* a, const uint8_t* b, uint64_t size);

// The uncompressed length of every chunk: each file is cut into chunks of
// `chunk` bytes and a last shorter one; no chunk spans two files.
std::vector<uint64_t> chunk_list(std::span<const uint64_t> file_lengths, uint64_t chunk);

// What a run left for the caller: go on, or end the process with exit code 1
// (after a failure dump).
enum class run_status { go_on, abort };

// One loaded input, owned by the caller.
struct bench_input {
  std::span<const uint64_t> file_lengths;  // lengths of the files the input is made of
  const uint8_t* in;                       // input bytes
  uint64_t insize;
  uint8_t* comp;                           // compressed buffer
  uint64_t comp_capacity;
  uint8_t* decomp;                         // at least insize bytes, all zero on entry
  uint64_t frequency;                      // counter ticks per second
};

// One benchmark run of `row` at `level` (`level_number` is the level shown in
// the row's name): compresses and decompresses every chunk in timed groups,
// verifies the result and prints and keeps one result row.
run_status quindle_test(quindle_params_t& params, const bench_input& input, const compressor_desc_t& row,
                        int32_t level_number, int64_t level);

// Resolves `list` (none: nothing runs) against the catalog's aliases and rows
// and makes one benchmark run per selected row and level.
run_status quindle_test_with_params(quindle_params_t& params, const bench_input& input, const char* list);
