// The command line of quindle: options, usage text, banner and codec listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/params.h"

// Option values kept beside the run settings.
struct run_options {
  bool join = false;       // -j
  bool recursive = false;  // -r
  bool realtime = true;    // raise the priority; -x clears it
  int32_t sort_column = 0; // -c; 0 = no sorted table
  std::optional<std::string> encoder_list;  // -e
};

enum class option_action {
  run,             // options read; inputs start at `first_input`
  usage,           // -h or --: print the usage text, exit code 0
  listing,         // -l: print the codec listing, exit code 0
  unknown,         // an option letter not known: `argument` names it, exit code 1
  zero_chunk_size,  // -b gave a chunk size of 0 bytes, exit code 1
  value_too_large   // a value its setting cannot hold: `argument`, `setting`, `largest`; exit code 1
};

struct parsed_options {
  option_action action = option_action::run;
  size_t first_input = 0;  // index of the first input name in the arguments
  std::string argument;    // the offending argument (unknown, value_too_large)
  const char* setting = nullptr;  // what the value sets (value_too_large)
  uint64_t largest = 0;           // the largest value it accepts (value_too_large)
};

// Reads the options at the front of `args` (the arguments after the program
// name) into `params` and `options`, in command-line order.
parsed_options parse_options(const std::vector<std::string>& args, quindle_params_t& params, run_options& options);

std::string banner_text();
std::string usage_text(const quindle_params_t& params);
std::string listing_text(const codec_catalog& catalog);
std::string zero_chunk_size_text();
std::string value_too_large_text(const parsed_options& parsed);
