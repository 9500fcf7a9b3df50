#include "core/inputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/bench.h"
#include "core/results.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

struct free_deleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using block = std::unique_ptr<uint8_t, free_deleter>;

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Slack after the data of every buffer: some codecs write or read whole
// blocks past the end of their data.
constexpr uint64_t kSlack = 16384;

// The three buffers of one loaded input of up to `size` bytes.
struct input_buffers {
  block in, comp, decomp;
  uint64_t comp_capacity = 0;

  // Allocates all three, then writes a zero byte into every 4,096-byte page
  // of each so that no page fault lands in a timed run. False when any of
  // them cannot be allocated.
  bool allocate(uint64_t size) {
    const uint64_t in_size = size + kSlack;
    comp_capacity = size + size / 6 + kSlack;
    in.reset(static_cast<uint8_t*>(std::malloc(in_size)));
    comp.reset(static_cast<uint8_t*>(std::malloc(comp_capacity)));
    decomp.reset(static_cast<uint8_t*>(std::calloc(in_size, 1)));
    if (!in || !comp || !decomp) return false;
    touch(in.get(), in_size);
    touch(comp.get(), comp_capacity);
    touch(decomp.get(), in_size);
    return true;
  }

  static void touch(uint8_t* p, uint64_t size) {
    for (uint64_t i = 0; i < size; i += 4096) p[i] = 0;
  }
};

// Reads up to `size` bytes; returns how many it read.
uint64_t read_up_to(std::FILE* f, uint8_t* dst, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    const size_t n = std::fread(dst + got, 1, size - got, f);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Ticks per second of the benchmark clock. Without a clock no run could end
// (groups and phases last until enough time has passed), so the driver stops.
uint64_t counter_frequency() {
  const uint64_t frequency = platform::counter_frequency();
  if (!frequency) std::printf("QueryPerformance not present\n");
  return frequency;
}

const char* default_list(const codec_catalog& catalog) {
  for (const alias_desc_t& a : catalog.aliases)
    if (std::strcmp(a.alias, "fast") == 0) return a.list;
  return nullptr;
}

// The table header and the reference row (row 0): one 100 ms group in each
// direction, with a compressed capacity of exactly the input length, never
// kept for the sorted table.
run_status reference_run(const quindle_params_t& p, const uint8_t* in, uint64_t size, input_buffers& buf,
                         uint64_t frequency) {
  print_header(p);
  quindle_params_t ref = p;
  ref.result_rows.clear();
  ref.c_iters = ref.d_iters = 0;
  ref.cmintime = ref.dmintime = 0;
  ref.cgroup_ns = ref.dgroup_ns = kDefaultGroupNs;
  const uint64_t lengths[1] = {size};
  const bench_input input{lengths, in, size, buf.comp.get(), size, buf.decomp.get(), frequency};
  return quindle_test(ref, input, p.catalog->rows[0], 0, 0);
}

bool is_directory(const std::string& name) { return platform::stat_path(name.c_str()) == platform::path_kind::directory; }

struct open_input {
  file_handle file;
  uint64_t length = 0;
};

// Opens an input and takes its length. A directory gets a warning and a
// name that cannot be opened (or measured) the system's message; both give
// no file. Only regular files are read: a FIFO or a device could block the
// run or has no length, and is refused like a stream that cannot seek.
open_input open_file(const quindle_params_t& p, const std::string& name) {
  open_input input;
  if (is_directory(name)) {
    // After -r, a directory still listed is one in which the walk found nothing to read.
    if (p.directories_expanded)
      std::fprintf(stderr, "warning: no readable files in directory (%s)\n", name.c_str());
    else
      std::fprintf(stderr, "warning: use -r to process directories (%s)\n", name.c_str());
    return input;
  }
  input.file.reset(platform::open_regular_file(name.c_str()));
  const int64_t length = input.file ? platform::stream_length(input.file.get()) : -1;
  if (length < 0) {
    std::perror(name.c_str());
    input.file.reset();
    return input;
  }
  input.length = uint64_t(length);
  return input;
}

}  // namespace

std::string display_name(const std::string& path) {
  const size_t cut = path.rfind(platform::path_separator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

driver_result quindle_main(quindle_params_t& p, const std::vector<std::string>& names, const char* list) {
  if (!list) list = default_list(*p.catalog);
  bool reference_done = false;
  for (const std::string& name : names) {
    const open_input opened = open_file(p, name);
    if (!opened.file) continue;
    std::FILE* f = opened.file.get();
    p.input_name = display_name(name);
    const uint64_t frequency = counter_frequency();
    if (!frequency) return driver_result::failed;
    const uint64_t file_length = opened.length;
    const bool pieces = p.memory_limit && p.memory_limit < file_length;
    const uint64_t size = pieces ? p.memory_limit : file_length;

    input_buffers buf;
    if (!buf.allocate(size)) {
      std::printf("Not enough memory, please use -m option!");
      return driver_result::failed;
    }
    uint64_t to_read = size;
    if (p.random_blocks) {
      uint64_t position = 0;
      to_read = file_length;
      if (p.chunk_size && file_length > p.chunk_size) {
        position = uint64_t(std::rand()) % (file_length / p.chunk_size) * p.chunk_size;
        to_read = p.chunk_size;
      }
      // A block larger than the memory limit is read only up to the buffer.
      to_read = std::min(to_read, size);
      std::printf("Seeking to: %llu %llu %llu\n", (unsigned long long)position, (unsigned long long)p.chunk_size,
                  (unsigned long long)to_read);
      platform::stream_seek(f, position);
    }
    uint64_t loaded = read_up_to(f, buf.in.get(), to_read);

    if (!reference_done) {
      reference_done = true;
      if (reference_run(p, buf.in.get(), loaded, buf, frequency) == run_status::abort) return driver_result::aborted;
    }
    const auto run = [&](uint64_t size_loaded) {
      const uint64_t lengths[1] = {size_loaded};
      const bench_input input{lengths,           buf.in.get(),      size_loaded, buf.comp.get(),
                              buf.comp_capacity, buf.decomp.get(), frequency};
      return quindle_test_with_params(p, input, list);
    };
    if (!pieces) {
      if (run(loaded) == run_status::abort) return driver_result::aborted;
      continue;
    }
    // Pieces of the memory limit's size, each benchmarked with the whole list.
    const std::string shown = p.input_name;
    for (int piece = 1; loaded > 0; ++piece) {
      p.input_name = format("%s part %d", shown.c_str(), piece);
      if (run(loaded) == run_status::abort) return driver_result::aborted;
      loaded = read_up_to(f, buf.in.get(), loaded);
    }
  }
  // Skipped names leave the result alone as long as some input was
  // benchmarked; with none at all, nothing was measured.
  if (!reference_done) {
    std::printf("Could not find input files\n");
    return driver_result::failed;
  }
  return driver_result::done;
}

driver_result quindle_join(quindle_params_t& p, const std::vector<std::string>& names, const char* list) {
  if (!list) list = default_list(*p.catalog);
  uint64_t total = 0;
  for (const std::string& name : names)
    if (platform::stat_path(name.c_str()) == platform::path_kind::regular) total += uint64_t(platform::file_size(name.c_str()));
  if (total == 0) {
    std::printf("Could not find input files\n");
    return driver_result::failed;
  }
  input_buffers buf;
  if (!buf.allocate(total)) {
    std::printf("Not enough memory, please use -m option!\n");
    return driver_result::failed;
  }
  const uint64_t frequency = counter_frequency();
  if (!frequency) return driver_result::failed;

  std::vector<uint64_t> lengths;
  uint64_t inpos = 0;
  for (const std::string& name : names) {
    // Each file is closed as soon as it is read, so any number of files works.
    const open_input opened = open_file(p, name);
    if (!opened.file) continue;
    if (inpos + opened.length > total) {
      // A file grew after the survey: nothing is benchmarked.
      std::printf("inpos + insize > totalsize\n");
      return driver_result::failed;
    }
    const uint64_t got = read_up_to(opened.file.get(), buf.in.get() + inpos, opened.length);
    lengths.push_back(got);
    inpos += got;
  }
  if (lengths.empty()) {
    // Every regular file of the survey failed to open.
    std::printf("Could not find input files\n");
    return driver_result::failed;
  }

  p.input_name = format("%d files", int32_t(lengths.size()));
  if (p.verbosity > 4) std::printf("totalsize=%d inpos=%d\n", int32_t(uint32_t(total)), int32_t(uint32_t(inpos)));
  if (reference_run(p, buf.in.get(), inpos, buf, frequency) == run_status::abort) return driver_result::aborted;
  const bench_input input{lengths, buf.in.get(), inpos, buf.comp.get(), buf.comp_capacity, buf.decomp.get(), frequency};
  if (quindle_test_with_params(p, input, list) == run_status::abort) return driver_result::aborted;
  return driver_result::done;
}

size_t UTIL_prepareFileList(const std::string& dir, std::vector<std::string>& files) {
  size_t count = 0;
  const bool opened = platform::list_directory(dir.c_str(), [&](const platform::dir_entry& e) {
    const std::string path = dir + platform::path_separator + e.name;
    if (e.is_directory) {
      count += UTIL_prepareFileList(path, files);
    } else if (e.is_regular) {
      files.push_back(path);
      ++count;
    }
  });
  if (!opened) {
    std::fprintf(stderr, "Cannot open directory '%s'\n", dir.c_str());
    return 0;
  }
  return count;
}

std::vector<std::string> expand_inputs(const quindle_params_t& p, const std::vector<std::string>& names) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (is_directory(name))
      UTIL_prepareFileList(name, files);
    else
      files.push_back(name);
  }
  if (files.empty()) return names;
  if (p.verbosity > 3)
    for (size_t i = 0; i < files.size(); ++i) std::printf("%u %s\n", unsigned(i), files[i].c_str());
  return files;
}
