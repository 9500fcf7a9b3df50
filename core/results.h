// Timing statistics and the six result layouts.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "core/params.h"

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reduces sorted samples by the timing statistic: 2 = mean, 3 = median, any
// other value = fastest. An empty array gives 0.
uint64_t reduce_samples(const std::vector<uint64_t>& sorted, int32_t time_stat);

// The result row's name: "name version -level", or "name version" for rows
// whose level range is 0..0.
std::string make_algname(const compressor_desc_t& row, int32_t level_number);

// Header and row texts of the current layout (empty where a layout prints none).
std::string header_text(const quindle_params_t& params);
std::string speed_row_text(const quindle_params_t& params, const string_table& row);
std::string time_row_text(const quindle_params_t& params, const string_table& row);

void print_header(const quindle_params_t& params);
void print_speed(const quindle_params_t& params, const string_table& row);
void print_time(const quindle_params_t& params, const string_table& row);

// How a benchmark run ended: measured (decompression skipped or verified),
// failed (decompression or verification failed), or stopped because the
// compressed output did not fit the compressed buffer.
enum class run_outcome { measured, failed, buffer_full };

// What a row shows in place of its decompression figure when its compressed
// output did not fit the compressed buffer; short enough for every layout's
// cell, and told apart from "ERROR" (a failed verification).
inline constexpr char kBufferFullCell[] = "BUF FULL";

// Reduces both sample arrays (sorting them), builds the row, keeps it in
// `result_rows`, prints it and empties the arrays. `stopped_insize` is the
// input the compression passes covered when the output did not fit.
void print_stats(quindle_params_t& params, const compressor_desc_t& row, int32_t level_number,
                 std::vector<uint64_t>& csamples, std::vector<uint64_t>& dsamples, uint64_t insize,
                 uint64_t comprsize, run_outcome outcome, uint64_t stopped_insize);

// Sort orders of the sorted table (-c).
bool less_using_1st_column(const string_table& a, const string_table& b);
bool less_using_2nd_column(const string_table& a, const string_table& b);
bool less_using_3rd_column(const string_table& a, const string_table& b);
bool less_using_4th_column(const string_table& a, const string_table& b);
bool less_using_5th_column(const string_table& a, const string_table& b);

// Prints the heading and header, sorts `result_rows` by `column` and prints them.
void print_sorted_table(quindle_params_t& params, int32_t column);
