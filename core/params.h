// The settings of one benchmark invocation, the result row, and the codec
// catalog (codec table plus alias table) that lists are resolved against.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/compressors.h"

// One result row.
struct string_table {
  std::string algname;   // "name version -level", or "name version" for rows whose levels are 0..0
  uint64_t ctime = 0;    // compression time statistic, nanoseconds
  uint64_t dtime = 0;    // decompression time statistic, nanoseconds; 0 = failed or skipped
  uint64_t comprsize = 0;
  uint64_t origsize = 0;
  std::string filename;  // display name of the input the row was measured on
  // The compressed output did not fit the compressed buffer: the run stopped
  // before its end, so it has no compressed size (0) and no decompression.
  bool buffer_full = false;
  // Input bytes the stopped compression passes covered (the chunks up to the
  // one that did not fit, which was compressed too): its compression speed
  // is over these, not over the whole input.
  uint64_t stopped_insize = 0;
};

// The tables a compressor list is resolved against. Row 0 is the reference
// row; rows 1 and on are matched by name.
struct codec_catalog {
  std::span<const compressor_desc_t> rows;
  std::span<const alias_desc_t> aliases;
};

// The program's own codec table and alias table.
const codec_catalog& builtin_catalog();

constexpr uint32_t kDefaultGroupNs = 100000000;  // one timing group: 100 ms

struct quindle_params_t {
  int32_t speed_mode = 1;         // 1 = rows show speeds, 0 = times (-z)
  int32_t compress_only = 0;      // skip decompression and verification
  int32_t time_stat = 1;          // 1 fastest, 2 average, 3 median (others act as 1)
  int32_t output_format = 2;      // result layout 0..6; above 6 prints nothing
  uint64_t chunk_size = 0x6AAAAAAB;  // largest chunk in bytes
  uint32_t c_iters = 1;           // minimum compression runs
  uint32_t d_iters = 1;           // minimum decompression runs
  uint32_t cspeed = 0;            // minimum compression speed in MB/s; 0 = no filter
  uint32_t verbosity = 2;         // message level
  uint32_t cmintime = 1000;       // minimum compression time, ms
  uint32_t dmintime = 2000;       // minimum decompression time, ms
  uint32_t cgroup_ns = kDefaultGroupNs;
  uint32_t dgroup_ns = kDefaultGroupNs;
  uint64_t memory_limit = 0;      // largest piece of a file loaded at once; 0 = no limit
  int32_t random_blocks = 0;      // benchmark one randomly placed chunk of each file (-R)
  bool directories_expanded = false;  // -r walked the directories: one still listed holds no readable file
  std::vector<string_table> result_rows;
  std::string input_name;         // display name of the current input
  const codec_catalog* catalog = &builtin_catalog();
};
