/*
 * Turns the command line into settings and builds the texts shown to the user. parse_options
 * writes into the parameter and run records as it reads, and reports through its result whether to
 * go on, show a text or refuse a value. The text functions print nothing themselves: they return
 * strings, filled from the parameters, the parse result or the codec catalog they are given.
 */
#include "core/options.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/results.h"

#ifndef QUINDLE_ASSEMBLER
#define QUINDLE_ASSEMBLER "the quindle developers"
#endif

namespace {

// Decimal digits at `pos` as an unsigned number, saturating at the largest
// 64-bit value; 0 when no digit follows. Moves `pos` past them.
uint64_t read_number(const std::string& arg, size_t& pos) {
  // With no digit the loop never runs and the result is 0, so a bare -v sets the message level to
  // 0.
  uint64_t value = 0;
  while (pos < arg.size() && arg[pos] >= '0' && arg[pos] <= '9') {
    const uint64_t digit = uint64_t(arg[pos++] - '0');
    // The test runs before the multiplication, so nothing wraps. With value 1844674407370955161,
    // digit 5 gives exactly UINT64_MAX, while digit 6 saturates. A saturated value stays there, so
    // fits later refuses an overlong number.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

// The largest value of each option whose setting is filled from it: the
// setting's own range, divided by the option's scale (KB, seconds).
constexpr uint64_t kMaxU32 = UINT32_MAX;
constexpr uint64_t kMaxI32 = INT32_MAX;
// Rounded down to 4,194,303 KB, which is 4,294,966,272 bytes and still fits in 32 bits; one KB
// more would not.
constexpr uint64_t kMaxChunkKb = kMaxU32 / 1024;    // chunk_size in bytes, 32-bit
// 4,294,967 seconds, or 4,294,967,000 ms.
constexpr uint64_t kMaxSeconds = kMaxU32 / 1000;    // cmintime and dmintime in ms

// A minimum time in seconds: the time in milliseconds, and a timing group of
// 100 ms unless the time is 0 (then every group is one run).
void set_min_time(uint64_t seconds, uint32_t& mintime, uint32_t& group_ns) {
  // Callers check seconds against kMaxSeconds first, so the product fits. For example, 3 gives
  // 3000 ms with 100 ms groups.
  mintime = uint32_t(seconds * 1000);
  group_ns = mintime ? kDefaultGroupNs : 0;
}

}  // namespace

// Reads options up to the first argument that is empty or does not start with '-'; that one and
// all after it are inputs. Letters can share an argument: -b64v0 sets the chunk size, then the
// message level. Settings take effect in order, so a repeated option overrides the earlier one,
// and an early return leaves those already stored in p and o.
parsed_options parse_options(const std::vector<std::string>& args, quindle_params_t& p, run_options& o) {
  parsed_options result;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') break;
    // Matched as a whole word before the letter loop, where its second '-' would ask for the usage
    // text.
    if (arg == "--compress-only") {
      p.compress_only = 1;
      continue;
    }
    size_t pos = 1;
    // Refuses a value that its setting cannot hold rather than let it wrap
    // into a different setting.
    const auto fits = [&](uint64_t value, uint64_t largest, const char* setting) {
      if (value <= largest) return true;
      result.action = option_action::value_too_large;
      result.argument = arg;
      result.setting = setting;
      result.largest = largest;
      return false;
    };
    while (pos < arg.size()) {
      const char letter = arg[pos++];
      if (letter == 'e') {  // the list runs to the end of the argument
        // Taking the rest unparsed keeps the digits, commas and letters of codec names and levels
        // from being read as further options.
        o.encoder_list = arg.substr(pos);
        break;
      }
      // Read for every letter, even those that ignore it, so digits after a letter are never taken
      // for the next option.
      const uint64_t value = read_number(arg, pos);
      const bool comma = pos < arg.size() && arg[pos] == ',';
      // The value after a comma (-i and -t only).
      uint64_t second = 0;
      // ++pos steps over the comma. After other letters the comma stays in place and the next
      // round rejects it as an unknown option: -b4,5 ends that way.
      if (comma && (letter == 'i' || letter == 't')) second = read_number(arg, ++pos);
      switch (letter) {
        case 'b':
          if (!fits(value, kMaxChunkKb, "chunk size in KB (-b)")) return result;
          p.chunk_size = value * 1024;
          break;
        case 'c':
          if (!fits(value, kMaxI32, "sort column (-c)")) return result;
          o.sort_column = int32_t(value);
          break;
        case 'h':
        // A second dash lands here, so --help and other double-dash words show the usage text.
        case '-': result.action = option_action::usage; return result;
        case 'i':
          if (!fits(value, kMaxU32, "number of compression runs (-i)")) return result;
          // Both numbers are checked before either is stored, so a refused pair changes neither
          // count.
          if (comma && !fits(second, kMaxU32, "number of decompression runs (-i)")) return result;
          p.c_iters = uint32_t(value);
          // Without a comma the decompression count keeps its value: -i5 changes compression only,
          // -i5,2 changes both.
          if (comma) p.d_iters = uint32_t(second);
          break;
        case 'j': o.join = true; break;
        case 'l': result.action = option_action::listing; return result;
        case 'm':
          if (!fits(value, kMaxU32, "memory limit in MB (-m)")) return result;
          // The value is at most 32 bits wide, so the shift stays below 2^52. The result 0 means
          // no limit to quindle_main.
          p.memory_limit = value << 20;  // MiB
          // Depends on order: -m turns format 2 into 3, but an -o2 that follows sets it back to 2.
          if (p.output_format == 2) p.output_format = 3;
          break;
        case 'o':
          if (!fits(value, kMaxI32, "output format (-o)")) return result;
          p.output_format = int32_t(value);
          // A -v later on the command line can raise the level again.
          if (p.output_format == 4) p.verbosity = 0;
          break;
        case 'p':
          if (!fits(value, kMaxI32, "time statistic (-p)")) return result;
          p.time_stat = int32_t(value);
          break;
        case 'r': o.recursive = true; break;
        case 'R':
          p.random_blocks = 1;
          // Seeds the std::rand that quindle_main uses to pick a block, so that runs started at
          // different seconds can read different ones.
          std::srand(unsigned(std::time(nullptr)));
          break;
        case 's':
          if (!fits(value, kMaxU32, "compression speed in MB/s (-s)")) return result;
          p.cspeed = uint32_t(value);
          break;
        case 't':
          if (!fits(value, kMaxSeconds, "compression time in seconds (-t)")) return result;
          if (comma && !fits(second, kMaxSeconds, "decompression time in seconds (-t)")) return result;
          set_min_time(value, p.cmintime, p.cgroup_ns);
          if (comma) set_min_time(second, p.dmintime, p.dgroup_ns);
          break;
        case 'u':
          if (!fits(value, kMaxSeconds, "decompression time in seconds (-u)")) return result;
          // Sets the same two fields as the second number of -t, so whichever comes last wins.
          set_min_time(value, p.dmintime, p.dgroup_ns);
          break;
        case 'v':
          if (!fits(value, kMaxU32, "message level (-v)")) return result;
          p.verbosity = uint32_t(value);
          break;
        case 'x': o.realtime = false; break;
        case 'z': p.speed_mode = 0; break;
        default:
          result.action = option_action::unknown;
          result.argument = arg;
          return result;
      }
    }
  }
  // Equals args.size() when no input was named. The zero test below waits until all options are
  // read, so only the final chunk size counts: -b0 -b4 is accepted.
  result.first_input = i;
  // A chunk size of 0 would cut no input into chunks and make -R divide by 0.
  if (p.chunk_size == 0) result.action = option_action::zero_chunk_size;
  return result;
}

std::string banner_text() { return format("quindle 1.8 (%d-bit Linux)   Assembled by %s\n", 64, QUINDLE_ASSEMBLER); }

std::string zero_chunk_size_text() { return "error: the chunk size must be at least 1 KB (-b1 or more)\n"; }

// Needs a result whose action is value_too_large, since fits fills setting, largest and argument
// only then.
std::string value_too_large_text(const parsed_options& parsed) {
  return format("error: the %s is at most %llu, so %s does not fit\n", parsed.setting,
                (unsigned long long)parsed.largest, parsed.argument.c_str());
}

// The defaults shown are whatever p holds at the call, converted back to the units of the options:
// bytes to KB here, milliseconds to seconds for -t.
std::string usage_text(const quindle_params_t& p) {
  std::string s = "usage: quindle [options] input [input2] [input3]\n\nwhere [input] is a file or a directory and [options] are:\n";
  s += format(" -b#   set block/chunk size to # KB (default = MIN(filesize,%d KB))\n", int32_t(p.chunk_size / 1024));
  s += " -c#   sort results by column # (1=algname, 2=ctime, 3=dtime, 4=comprsize)\n";
  s += " -e#   #=compressors separated by '/' with parameters specified after ',' (deflt=fast)\n";
  s += format(" -iX,Y set min. number of compression and decompression iterations (default = %d, %d)\n",
              int32_t(p.c_iters), int32_t(p.d_iters));
  s += " -j    join files in memory but compress them independently (for many small files)\n";
  s += " -l    list of available compressors and aliases\n";
  s += " -R    read block/chunk size from random blocks (to estimate for large files)\n";
  s += " -m#   set memory limit to # MB (default = no limit)\n";
  s += format(" -o#   output text format 1=Markdown, 2=text, 3=text+origSize, 4=CSV (default = %d)\n", p.output_format);
  s += format(" -p#   print time for all iterations: 1=fastest 2=average 3=median (default = %d)\n", p.time_stat);
  s += " -r    operate recursively on directories\n";
  s += format(" -s#   use only compressors with compression speed over # MB (default = %d MB)\n", int32_t(p.cspeed));
  s += format(" -tX,Y set min. time in seconds for compression and decompression (default = %.0f, %.0f)\n",
              p.cmintime * 0.001, p.dmintime * 0.001);
  s += " -v    disable progress information\n";
  s += " -x    disable real-time process priority\n";
  s += " -z    show (de)compression times instead of speed\n";
  s += "\nExample usage:\n";
  s += "  quindle -ezstd filename = selects all levels of zstd\n";
  s += "  quindle -ebrotli,2,5/zstd filename = selects levels 2 & 5 of brotli and zstd\n";
  s += "  quindle -t3 -u5 fname = 3 sec compression and 5 sec decompression loops\n";
  return s;
}

std::string listing_text(const codec_catalog& catalog) {
  std::string s = "\nAvailable compressors for -e option:\n";
  s += "all - alias for all available compressors\n";
  s += "fast - alias for compressors with compression speed over 100 MB/s (default)\n";
  s += "opt - compressors with optimal parsing (slow compression, fast decompression)\n";
  s += "lzo / ucl - aliases for all levels of given compressors\n";
  // Starts at 1 because row 0 is the reference row, which is not a codec to choose.
  for (size_t i = 1; i < catalog.rows.size(); ++i) {
    const compressor_desc_t& row = catalog.rows[i];
    // Rows without a compress entry, such as lzfse in a build that found no library, are left out.
    if (!row.compress) continue;
    // A level range appears only when there is more than one level to choose from; equal bounds
    // give just name and version.
    if (row.level_min < row.level_max)
      s += format("%s %s [%d-%d]\n", row.name, codec_version(row), row.level_min, row.level_max);
    else
      s += format("%s %s\n", row.name, codec_version(row));
  }
  return s;
}
