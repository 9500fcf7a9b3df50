#include "core/results.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

uint64_t reduce_samples(const std::vector<uint64_t>& v, int32_t time_stat) {
  const size_t n = v.size();
  if (n == 0) return 0;
  if (time_stat == 2) {
    uint64_t sum = 0;
    for (uint64_t x : v) sum += x;
    return sum / n;
  }
  if (time_stat == 3) {
    // Halving the 64-bit sum of the two middle samples, without its carry
    // out of 64 bits.
    uint64_t a = v[n / 2], b = v[(n - 1) / 2];
    return a / 2 + b / 2 + (a & b & 1);
  }
  return v[0];
}

std::string make_algname(const compressor_desc_t& row, int32_t level_number) {
  if (row.level_min == 0 && row.level_max == 0) return format("%s %s", row.name, codec_version(row));
  return format("%s %s -%d", row.name, codec_version(row), level_number);
}

namespace {

// Values a row shows, derived when it is printed. Divisions by zero (an
// input of length 0, an unmeasurably short time, a compressed size of 0)
// give 0 instead of an infinity.
struct shown {
  float cspeed, dspeed;   // MB/s, 1 MB = 1,000,000 bytes
  float ratio;            // compressed size as a percentage of the input
  float factor;           // input size / compressed size (layout 6)
  uint64_t cus, dus;      // times in microseconds
  bool failed;            // no decompression figure: failed, skipped, or not run
  bool buffer_full;       // ... because the compressed output did not fit the buffer
};

float quotient(double num, uint64_t den) { return den ? float(num / double(den)) : 0.0f; }

shown derive(const string_table& r) {
  shown s;
  s.cspeed = quotient(double(r.buffer_full ? r.stopped_insize : r.origsize) * 1000.0, r.ctime);
  s.dspeed = quotient(double(r.origsize) * 1000.0, r.dtime);
  s.ratio = quotient(double(r.comprsize) * 100.0, r.origsize);
  s.factor = quotient(double(r.origsize), r.comprsize);
  s.cus = r.ctime / 1000;
  s.dus = r.dtime / 1000;
  // The failure mark is a decompression time of 0; a successful run that is
  // fast or has nothing to decompress still shows its figures. A run whose
  // output did not fit the buffer was never decompressed.
  s.failed = r.dtime == 0 || r.buffer_full;
  s.buffer_full = r.buffer_full;
  return s;
}

// Integer part of a speed, truncated toward zero.
long long speed_int(float speed) {
  return speed >= 9.2e18f ? 9200000000000000000LL : (long long)speed;
}

// A speed cell: two decimals below 10 MB/s, the integer part from 10 on.
std::string speed_cell(float speed, const char* decimals, const char* integer) {
  return speed < 10.0f ? format(decimals, double(speed)) : format(integer, speed_int(speed));
}

// The decompression cell of a row without a decompression figure, as wide
// as the "ERROR" cell it may replace.
std::string missing_cell(const shown& s, bool bars) {
  return format(bars ? "|%11s " : "%11s", s.buffer_full ? kBufferFullCell : "ERROR");
}

std::string speed_cells(const shown& s, bool bars) {
  const char* decimals = bars ? "|%6.2f MB/s " : "%6.2f MB/s";
  const char* integer = bars ? "|%6lld MB/s " : "%6lld MB/s";
  std::string out = speed_cell(s.cspeed, decimals, integer);
  out += s.failed ? missing_cell(s, bars) : speed_cell(s.dspeed, decimals, integer);
  return out;
}

std::string time_cells(const shown& s, bool bars) {
  const char* cell = bars ? "|%8llu us " : "%8llu us";
  std::string out = format(cell, (unsigned long long)s.cus);
  out += s.failed ? missing_cell(s, bars) : format(cell, (unsigned long long)s.dus);
  return out;
}

using ull = unsigned long long;

}  // namespace

std::string header_text(const quindle_params_t& p) {
  switch (p.output_format) {
    case 1:
      return "| Compressor name         | Compression| Decompress.| Compr. size | Ratio | Filename |\n"
             "| ---------------         | -----------| -----------| ----------- | ----- | -------- |\n";
    case 2:
      return "Compressor name         Compress. Decompress. Compr. size  Ratio Filename\n";
    case 3:
      return "Compressor name         Compress. Decompress.  Orig. size  Compr. size  Ratio Filename\n";
    case 4:
      return p.speed_mode == 1
                 ? "Compressor name,Compression speed,Decompression speed,Original size,Compressed size,Ratio,Filename\n"
                 : "Compressor name,Compression time in us,Decompression time in us,Original size,Compressed size,Ratio,Filename\n";
    case 5:
      return "  Compressed  Ratio   Cspeed   Dspeed         Compressor name Filename\n";
    case 6:
      return "| Compressor name         | Ratio | Compression| Decompress.|\n"
             "| ---------------         | ------| -----------| ---------- |\n";
    default:
      return "";
  }
}

namespace {

// One row in the current layout, with speeds or with times.
std::string row_text(const quindle_params_t& p, const string_table& r, bool speeds) {
  const shown s = derive(r);
  const char* name = r.algname.c_str();
  const char* file = r.filename.c_str();
  const auto cells = [&](bool bars) { return speeds ? speed_cells(s, bars) : time_cells(s, bars); };
  const auto markdown = [&] {
    return format("| %-23s ", name) + cells(true) +
           format("|%12llu |%6.2f | %-s|\n", ull(r.comprsize), double(s.ratio), file);
  };
  switch (p.output_format) {
    case 1:
      return markdown();
    case 2:
      return format("%-23s", name) + cells(false) + format("%12llu %6.2f %s\n", ull(r.comprsize), double(s.ratio), file);
    case 3:
      return format("%-23s", name) + cells(false) +
             format("%12llu %12llu %6.2f %s\n", ull(r.origsize), ull(r.comprsize), double(s.ratio), file);
    case 4: {
      const std::string d = s.buffer_full ? std::string(kBufferFullCell)
                            : speeds      ? format("%.2f", double(s.dspeed))
                                          : format("%llu", ull(s.dus));
      return speeds ? format("%s,%.2f,%s,%llu,%llu,%.2f,%s\n", name, double(s.cspeed), d.c_str(), ull(r.origsize),
                             ull(r.comprsize), double(s.ratio), file)
                    : format("%s,%llu,%s,%llu,%llu,%.2f,%s\n", name, ull(s.cus), d.c_str(), ull(r.origsize),
                             ull(r.comprsize), double(s.ratio), file);
    }
    case 5: {
      const std::string d = s.buffer_full ? format("%9s", kBufferFullCell)
                            : speeds      ? format("%9.2f", double(s.dspeed))
                                          : format("%9llu", ull(s.dus));
      return speeds ? format("%12llu %6.1f%9.2f%s  %22s %s\n", ull(r.comprsize), double(s.ratio), double(s.cspeed),
                             d.c_str(), name, file)
                    : format("%12llu %6.1f%9llu%s  %22s %s\n", ull(r.comprsize), double(s.ratio), ull(s.cus),
                             d.c_str(), name, file);
    }
    case 6:
      // With times, layout 6 shows the rows of layout 1.
      return speeds ? format("| %-23s |%6.3f ", name, double(s.factor)) + cells(true) + "|\n" : markdown();
    default:
      return "";
  }
}

}  // namespace

std::string speed_row_text(const quindle_params_t& p, const string_table& r) { return row_text(p, r, true); }
std::string time_row_text(const quindle_params_t& p, const string_table& r) { return row_text(p, r, false); }

void print_header(const quindle_params_t& p) { std::fputs(header_text(p).c_str(), stdout); }
void print_speed(const quindle_params_t& p, const string_table& r) { std::fputs(speed_row_text(p, r).c_str(), stdout); }
void print_time(const quindle_params_t& p, const string_table& r) { std::fputs(time_row_text(p, r).c_str(), stdout); }

void print_stats(quindle_params_t& p, const compressor_desc_t& row, int32_t level_number,
                 std::vector<uint64_t>& csamples, std::vector<uint64_t>& dsamples, uint64_t insize,
                 uint64_t comprsize, run_outcome outcome, uint64_t stopped_insize) {
  std::sort(csamples.begin(), csamples.end());
  std::sort(dsamples.begin(), dsamples.end());
  string_table r;
  r.algname = make_algname(row, level_number);
  r.ctime = reduce_samples(csamples, p.time_stat);
  r.dtime = outcome == run_outcome::measured ? reduce_samples(dsamples, p.time_stat) : 0;
  r.comprsize = comprsize;
  r.origsize = insize;
  r.filename = p.input_name;
  r.buffer_full = outcome == run_outcome::buffer_full;
  if (r.buffer_full) r.stopped_insize = stopped_insize;
  p.result_rows.push_back(r);
  if (p.speed_mode == 1)
    print_speed(p, r);
  else
    print_time(p, r);
  csamples.clear();
  dsamples.clear();
}

bool less_using_1st_column(const string_table& a, const string_table& b) {
  return std::strcmp(a.algname.c_str(), b.algname.c_str()) < 0;
}
bool less_using_2nd_column(const string_table& a, const string_table& b) { return a.ctime > b.ctime; }
bool less_using_3rd_column(const string_table& a, const string_table& b) { return a.dtime > b.dtime; }
// A row whose output did not fit the buffer has no size; its output was
// larger than any that fit, so it comes after them.
bool less_using_4th_column(const string_table& a, const string_table& b) {
  if (a.buffer_full != b.buffer_full) return b.buffer_full;
  return a.comprsize < b.comprsize;
}
bool less_using_5th_column(const string_table& a, const string_table& b) { return a.origsize < b.origsize; }

void print_sorted_table(quindle_params_t& p, int32_t column) {
  std::printf("\nThe results sorted by column number %d:\n", column);
  print_header(p);
  bool (*less)(const string_table&, const string_table&) = less_using_1st_column;
  switch (column) {
    case 2: less = less_using_2nd_column; break;
    case 3: less = less_using_3rd_column; break;
    case 4: less = less_using_4th_column; break;
    case 5: less = less_using_5th_column; break;
    default: break;
  }
  std::sort(p.result_rows.begin(), p.result_rows.end(), less);
  for (const string_table& r : p.result_rows) {
    if (p.speed_mode == 1)
      print_speed(p, r);
    else
      print_time(p, r);
  }
}
