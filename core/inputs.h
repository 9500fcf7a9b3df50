// Input loading: the per-file and joined drivers, and the directory walk.
#pragma once

#include <string>
#include <vector>

#include "core/params.h"

// How a driver ended: every input done, stopped on a failure or benchmarked
// no input at all (exit code 1), or the process must end now with exit code 1
// (after a failure dump).
enum class driver_result { done, failed, aborted };

// Benchmarks every input on its own: whole, in pieces of `memory_limit`
// bytes, or one random block of each (-R). `list` none = the "fast" alias.
driver_result quindle_main(quindle_params_t& params, const std::vector<std::string>& names, const char* list);

// Reads all inputs back to back into one buffer and benchmarks them
// together, each file still cut into chunks of its own.
driver_result quindle_join(quindle_params_t& params, const std::vector<std::string>& names, const char* list);

// Appends the path of every regular file below `dir` to `files` (symbolic
// links to directories are not followed) and returns how many it appended.
size_t UTIL_prepareFileList(const std::string& dir, std::vector<std::string>& files);

// The inputs with every directory replaced by the files below it (-r); the
// inputs unchanged when that finds no name.
std::vector<std::string> expand_inputs(const quindle_params_t& params, const std::vector<std::string>& names);

// The name shown for an input: the path after its last separator.
std::string display_name(const std::string& path);
