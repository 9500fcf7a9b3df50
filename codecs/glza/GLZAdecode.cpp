// GLZA decoder output: the writer thread copies the strings of the decoded
// symbols to the output and undoes the preprocessing (capital encoding, delta
// coding, transposition) chunk by chunk, in parallel with decoding.
//
// Hand-off: the decoder fills one half of a 512-entry symbol buffer while the
// writer copies the other. An owner flag set with release hands a half (and
// the strings it names) to the writer; the writer clears it with release
// after its last read.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "GLZAdecode_internal.h"
#include "glza.h"
#include "platform/system.h"

namespace glza {

SymbolData* symbol_data;
uint8_t* symbol_strings;
uint8_t stride;
uint8_t delta_format;
uint8_t writer_cap_encoded;

void no_recycling() {}
void (*recycling_period_step)() = no_recycling;
DecoderMemory last_decoder_memory;

namespace {

uint32_t symbol_buffer[512];
uint16_t symbol_buffer_write_index;
uint16_t symbol_buffer_read_index;
std::atomic<uint8_t> symbol_buffer_pt1_owner, symbol_buffer_pt2_owner, done_parsing;
bool two_threads;
std::thread writer_thread;

// Writer side.
uint8_t* outbuf;
uint64_t out_capacity;
FILE* fd;
uint8_t* out_char0;  // file output: two chunk buffers with 100 bytes of history before each chunk
uint8_t* out_char1;
uint8_t out_buffer_num;
uint8_t* start_char_ptr;
uint8_t* out_char_ptr;
uint8_t* extra_out_char_ptr;
uint64_t outbuf_index;
uint8_t* temp_buf;
bool output_overflow;
bool file_error;
bool write_cap_on, write_cap_lock_on, skip_space_on;
bool delta_on;
bool settings_read;
uint8_t w_stride, w_delta_format, w_cap_encoded;  // settings as the writer read them

// Bumped (and waiters woken) after every change of an owner flag or of
// done_parsing.
std::atomic<uint32_t> handoff_signal;

inline void signal_handoff() {
  handoff_signal.fetch_add(1, std::memory_order_release);
  handoff_signal.notify_all();
}

// Waits briefly by spinning, then sleeps until the other side signals: a
// spinning or yielding thread would take a core from the decoder (and starve
// it on a two-core machine).
template <typename Ready>
void wait_until(Ready ready) {
  for (int i = 0; i < 256; i++) {
    if (ready()) return;
    platform::cpu_relax();
  }
  while (true) {
    uint32_t seen = handoff_signal.load(std::memory_order_acquire);
    if (ready()) return;
    handoff_signal.wait(seen, std::memory_order_acquire);
  }
}

inline uint32_t load_be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}
inline uint32_t load_le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
inline void store_be(uint8_t* p, uint32_t v, int n) {
  for (int i = n; i-- > 0;) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}
inline void store_le(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

// Inverse transposition of one chunk: t groups, group j holding the bytes of
// offsets j, j + t, ...
void transpose(uint8_t* p, uint32_t len, uint32_t t) {
  uint32_t q = (len + t - 1) / t;
  memcpy(temp_buf, p + q, len - q);
  for (uint32_t k = q; k-- > 0;) p[uint64_t(t) * k] = p[k];
  const uint8_t* src = temp_buf;
  for (uint32_t j = 1; j < t; j++)
    for (uint32_t i = j; i < len; i += t) p[i] = *src++;
}
void transpose2(uint8_t* p, uint32_t len) { transpose(p, len, 2); }
void transpose4(uint8_t* p, uint32_t len) { transpose(p, len, 4); }

// Inverse delta of one chunk; the bytes before p are the previous chunk's
// end (caller buffer, or the 100-byte history of a chunk buffer).
void delta_transform(uint8_t* p, uint32_t n) {
  uint8_t* chunk = p;
  uint32_t s = w_stride;
  if (!delta_on) {
    if (n <= s) {
      if (s > 4)
        for (uint32_t i = 1; i < n; i++) p[i] = uint8_t(p[i] + p[i - 1]);
      return;
    }
    if (s > 4)
      for (uint32_t i = 1; i < s; i++) p[i] = uint8_t(p[i] + p[i - 1]);
    p += s;
    n -= s;
    delta_on = true;
  }
  bool words = (w_delta_format & 0x04) != 0;
  bool little = (w_delta_format & 0x08) != 0;
  if (s == 2 && words) {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* b = p + i;
      if (((b - chunk) & 1) == 0) continue;
      if (little)
        store_le(b - 1, load_le(b - 1, 2) + load_le(b - 3, 2) - 0x80, 2);
      else
        store_be(b - 1, load_be(b - 1, 2) + load_be(b - 3, 2) - 0x80, 2);
    }
  } else if (s == 4 && words && (w_delta_format & 0x10)) {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* b = p + i;
      if (((b - chunk) & 1) == 0) continue;
      if (little)
        store_le(b - 1, load_le(b - 1, 2) + load_le(b - 5, 2) - 0x80, 2);
      else
        store_be(b - 1, load_be(b - 1, 2) + load_be(b - 5, 2) - 0x80, 2);
    }
  } else if (s == 4 && words) {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t* b = p + i;
      if (((b - chunk) & 3) != 3) continue;
      if (little)
        store_le(b - 3, load_le(b - 3, 4) + load_le(b - 7, 4) - 0x808080, 4);
      else
        store_be(b - 3, load_be(b - 3, 4) + load_be(b - 7, 4) - 0x808080, 4);
    }
  } else {
    for (uint32_t i = 0; i < n; i++) p[i] = uint8_t(p[i] + p[int64_t(i) - s]);
  }
}

// Flushes the chunk [start_char_ptr, out_char_ptr): inverse transforms, file
// write and buffer switch, new chunk start.
void flush_chunk() {
  uint32_t chars_to_write = uint32_t(out_char_ptr - start_char_ptr);
  if (w_stride) {
    if (w_stride == 4 && !(w_delta_format & 0x80)) transpose4(start_char_ptr, chars_to_write);
    if (w_stride == 2 && !(w_delta_format & 0x80)) transpose2(start_char_ptr, chars_to_write);
    delta_transform(start_char_ptr, chars_to_write);
  }
  if (fd) {
    if (chars_to_write && fwrite(start_char_ptr, 1, chars_to_write, fd) != chars_to_write) file_error = true;
    fflush(fd);
    uint8_t* next = out_buffer_num ? out_char0 : out_char1;
    out_buffer_num ^= 1;
    // Keep the last stride bytes for the next chunk's inverse delta.
    if (w_stride && chars_to_write >= w_stride) memcpy(next + 100 - w_stride, out_char_ptr - w_stride, w_stride);
    start_char_ptr = out_char_ptr = next + 100;
  } else {
    start_char_ptr = out_char_ptr;
  }
  extra_out_char_ptr = start_char_ptr + CHARS_TO_WRITE;
  outbuf_index += chars_to_write;
}

// Room left in memory output.
inline uint64_t memory_room() {
  return out_capacity - (outbuf_index + uint64_t(out_char_ptr - start_char_ptr));
}

void copy_plain(const uint8_t* src, uint32_t n) {
  if (!fd && n > memory_room()) {
    output_overflow = true;
    return;
  }
  while (out_char_ptr + n >= extra_out_char_ptr) {
    uint32_t part = uint32_t(extra_out_char_ptr - out_char_ptr);
    memcpy(out_char_ptr, src, part);
    out_char_ptr += part;
    src += part;
    n -= part;
    flush_chunk();
  }
  memcpy(out_char_ptr, src, n);
  out_char_ptr += n;
}

// Capital decoding: 'C' then a letter gives the upper-case letter, 'B' opens
// an upper-case run closed by the first non-letter (kept) or a 'C' (dropped),
// and the byte after each line feed (the space the encoder added) is removed.
uint8_t* cap_decode(const uint8_t* src, uint32_t n, uint8_t* out) {
  for (uint32_t i = 0; i < n; i++) {
    uint8_t b = src[i];
    if (write_cap_on) {
      if (!write_cap_lock_on) {
        *out++ = uint8_t(b - 0x20);
        write_cap_on = false;
        continue;
      }
      if (b >= 'a' && b <= 'z') {
        *out++ = uint8_t(b - 0x20);
        continue;
      }
      write_cap_on = write_cap_lock_on = false;
      if (b == 'C') continue;
      *out++ = b;
      if (b == 0x0A) skip_space_on = true;
      continue;
    }
    if (skip_space_on) {
      skip_space_on = false;
      continue;
    }
    if (b == 'B' || b == 'C') {
      write_cap_on = true;
      write_cap_lock_on = b == 'B';
      continue;
    }
    *out++ = b;
    if (b == 0x0A) skip_space_on = true;
  }
  return out;
}

// Decodes n source bytes to the output. In memory, when they might pass the
// capacity, they are decoded into scratch first and refused if they do.
bool decode_cap_piece(const uint8_t* src, uint32_t n) {
  if (fd || n <= memory_room()) {
    out_char_ptr = cap_decode(src, n, out_char_ptr);
    return true;
  }
  uint8_t* end = cap_decode(src, n, temp_buf);
  uint64_t made = uint64_t(end - temp_buf);
  if (made > memory_room()) {
    output_overflow = true;
    return false;
  }
  memcpy(out_char_ptr, temp_buf, made);
  out_char_ptr += made;
  return true;
}

void copy_cap(const uint8_t* src, uint32_t n) {
  // Decoding never makes more bytes than it reads: chunks flush when the
  // source left would reach the boundary, and the bound is checked per byte
  // count of source only when it could be passed.
  while (n) {
    if (out_char_ptr + n >= extra_out_char_ptr) {
      uint32_t part = uint32_t(extra_out_char_ptr - out_char_ptr);
      if (!decode_cap_piece(src, part)) return;
      src += part;
      n -= part;
      flush_chunk();
      continue;
    }
    decode_cap_piece(src, n);
    return;
  }
}

void copy_symbols(uint32_t from, uint32_t to_exclusive) {
  const SymbolData* table = symbol_data;
  const uint8_t* strings = symbol_strings;  // reloaded after every hand-off
  for (uint32_t i = from; i < to_exclusive; i++) {
    uint32_t s = symbol_buffer[i];
    if (s == END_MARKER) return;
    if (output_overflow) continue;
    const uint8_t* src = strings + table[s].string_offset;
    uint32_t n = table[s].string_length;
    if (w_cap_encoded)
      copy_cap(src, n);
    else
      copy_plain(src, n);
  }
}

void read_settings() {
  settings_read = true;
  w_stride = stride;
  w_delta_format = delta_format;
  w_cap_encoded = writer_cap_encoded;
  if (w_stride > 100) w_stride = 0;  // the decoder rejects such headers
}

void write_output_thread() {
  wait_until([] {
    return symbol_buffer_pt1_owner.load(std::memory_order_acquire) || done_parsing.load(std::memory_order_acquire);
  });
  read_settings();
  uint8_t expect = 1;
  while (!done_parsing.load(std::memory_order_acquire) || symbol_buffer_pt1_owner.load(std::memory_order_acquire) ||
         symbol_buffer_pt2_owner.load(std::memory_order_acquire)) {
    std::atomic<uint8_t>& owner = expect == 1 ? symbol_buffer_pt1_owner : symbol_buffer_pt2_owner;
    if (owner.load(std::memory_order_acquire)) {
      copy_symbols(expect == 1 ? 0 : 256, expect == 1 ? 256 : 512);
      owner.store(0, std::memory_order_release);
      signal_handoff();
      expect ^= 3;
    } else {
      wait_until([&] { return owner.load(std::memory_order_acquire) || done_parsing.load(std::memory_order_acquire); });
    }
  }
  symbol_buffer_pt1_owner.store(0, std::memory_order_release);
  symbol_buffer_pt2_owner.store(0, std::memory_order_release);
  signal_handoff();
  copy_symbols(expect == 1 ? 0 : 256, 512);
  flush_chunk();
}

void write_single_threaded_output() {
  uint32_t end = symbol_buffer_write_index == 0 ? 512 : symbol_buffer_write_index;
  copy_symbols(symbol_buffer_read_index, end);
  symbol_buffer_read_index = uint16_t(end & 511);
}

}  // namespace

bool start_output_writer(uint8_t* out, uint64_t capacity, FILE* file, bool threaded) {
  outbuf = out;
  out_capacity = capacity;
  fd = file;
  two_threads = threaded;
  symbol_buffer_write_index = symbol_buffer_read_index = 0;
  symbol_buffer_pt1_owner.store(0);
  symbol_buffer_pt2_owner.store(0);
  done_parsing.store(0);
  output_overflow = file_error = false;
  write_cap_on = write_cap_lock_on = skip_space_on = false;
  delta_on = false;
  settings_read = false;
  outbuf_index = 0;
  out_buffer_num = 0;
  out_char0 = out_char1 = nullptr;
  temp_buf = static_cast<uint8_t*>(malloc(CHARS_TO_WRITE));
  if (temp_buf == nullptr) return false;
  if (fd) {
    out_char0 = static_cast<uint8_t*>(malloc(100 + CHARS_TO_WRITE));
    out_char1 = static_cast<uint8_t*>(malloc(100 + CHARS_TO_WRITE));
    if (out_char0 == nullptr || out_char1 == nullptr) {
      free(out_char0);
      free(out_char1);
      free(temp_buf);
      return false;
    }
    start_char_ptr = out_char0 + 100;
  } else {
    start_char_ptr = outbuf;
  }
  out_char_ptr = start_char_ptr;
  extra_out_char_ptr = start_char_ptr + CHARS_TO_WRITE;
  if (two_threads) {
    try {
      writer_thread = std::thread(write_output_thread);
    } catch (...) {
      free(out_char0);
      free(out_char1);
      free(temp_buf);
      return false;
    }
  }
  return true;
}

void write_symbol(uint32_t symbol_number) {
  symbol_buffer[symbol_buffer_write_index++] = symbol_number;
  if (symbol_buffer_write_index == 256) {
    recycling_period_step();
    if (two_threads) {
      symbol_buffer_pt1_owner.store(1, std::memory_order_release);
      signal_handoff();
      wait_until([] { return symbol_buffer_pt2_owner.load(std::memory_order_acquire) == 0; });
    } else {
      if (!settings_read) read_settings();
      write_single_threaded_output();
    }
  } else if (symbol_buffer_write_index == 512) {
    recycling_period_step();
    symbol_buffer_write_index = 0;
    if (two_threads) {
      symbol_buffer_pt2_owner.store(1, std::memory_order_release);
      signal_handoff();
      wait_until([] { return symbol_buffer_pt1_owner.load(std::memory_order_acquire) == 0; });
    } else {
      write_single_threaded_output();
    }
  }
}

void wait_for_writer_before_realloc() {
  if (!two_threads) return;
  std::atomic<uint8_t>& owner = symbol_buffer_write_index < 256 ? symbol_buffer_pt2_owner : symbol_buffer_pt1_owner;
  wait_until([&] { return owner.load(std::memory_order_acquire) == 0; });
}

bool finish_output_writer(uint64_t* produced) {
  symbol_buffer[symbol_buffer_write_index] = END_MARKER;
  if (two_threads) {
    done_parsing.store(1, std::memory_order_release);
    signal_handoff();
    writer_thread.join();
  } else {
    if (!settings_read) read_settings();
    copy_symbols(symbol_buffer_read_index, 512);
    flush_chunk();
  }
  free(out_char0);
  free(out_char1);
  free(temp_buf);
  out_char0 = out_char1 = temp_buf = nullptr;
  *produced = outbuf_index;
  return !output_overflow && !file_error;
}

}  // namespace glza

// ---------------------------------------------------------------------------
// The decoder: header, symbol loop, dictionary, queues and definitions.

#include <algorithm>
#include <cmath>
#include <vector>

#include "GLZAmodel.h"

namespace glza {

namespace {

constexpr uint32_t MAX_SYMBOLS_DEFINED = 0x900000;
constexpr uint32_t MAX_DEPTH = 20000;  // nesting of definitions, as the encoder allows

// Header values.
uint8_t use_mtf, use_mtfg, max_code_length, max_regular_code_length, num_inst_codes, base_bits;
uint8_t mtf_queue_miss_code_length[16];
uint32_t num_base_symbols;
uint8_t num_classes_minus_1;

// Symbol table and string store.
uint32_t max_symbols_defined, num_symbols_defined, end_of_stream;
uint64_t dictionary_size, store_end;
// The output's bytes before capital decoding: the capacity, twice it for
// capital-encoded text. The longest string a definition may build.
uint64_t definition_limit;

// Dictionary per first character and code length.
uint32_t* sym_list_ptrs[256][26];
uint32_t sym_list_capacity[256][26];
uint32_t nsob[256][26];
uint16_t nbob[256][26], fbob[256][26], sum_nbob[256];
uint8_t bin_code_length[256];
uint8_t lookup_bits[256][4096];
uint8_t symbol_lengths[256];
uint8_t end_symbol;
bool find_first_symbol;
uint8_t cap_symbol_defined, cap_lock_symbol_defined;

// Queues: mtf queues hold their newest entry last; the mtfg queue is one
// 256-position move-to-front list (empty positions hold end_of_stream).
uint32_t mtf_queue[16][64];
uint8_t mtf_queue_size[16];
uint32_t mtfg_queue[256];

// Coding state.
uint8_t prior_end, prior_is_cap, prior_flags;
bool failed;

inline uint8_t code_length_of(uint32_t s) { return uint8_t(symbol_data[s].type - 15); }

// First character (class) of a symbol's string.
uint8_t get_first_char(uint32_t s) {
  const uint8_t* p = symbol_strings + symbol_data[s].string_offset;
  if (!UTF8_compliant || p[0] < 0x80) return p[0];
  uint32_t len = symbol_data[s].string_length;
  uint32_t c;
  if (p[0] < 0xE0)
    c = len >= 2 ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu) : 0x80;
  else if (p[0] < 0xF0)
    c = len >= 3 ? ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu) : 0x800;
  else
    c = 0x10000;
  return utf8_class(c);
}

// Makes room for `extra` more bytes in the string store. The store holds the
// strings of the top-level definitions and base symbols (a nested
// definition's string lies inside its parent's), each output at least once:
// a store that passes the output's bytes (before capital decoding) belongs to
// a stream whose output passes the capacity, and is refused.
bool reserve_store(uint64_t extra) {
  if (store_end + extra <= dictionary_size) return true;
  if (store_end + extra > definition_limit + 4) return false;
  uint64_t size = dictionary_size;
  while (store_end + extra > size) size *= 2;
  wait_for_writer_before_realloc();
  uint8_t* grown = static_cast<uint8_t*>(realloc(symbol_strings, size));
  if (grown == nullptr) {
    fprintf(stderr, "FATAL ERROR - dictionary realloc failure\n");
    return false;
  }
  symbol_strings = grown;
  dictionary_size = size;
  return true;
}

// ---- recycling ----
// The writer may still copy a retired symbol's string for up to one half of
// the symbol buffer after its last use, so retired numbers and string areas
// wait two hand-offs before they are reused.

struct FreeString {
  uint32_t offset, length;
  uint8_t wait;  // hand-offs still to pass before reuse
};
constexpr uint32_t FREE_STRINGS = 64, FREE_SYMBOLS = 1024, FREE_SYMBOLS_WAIT = 64;
FreeString free_string_list[FREE_STRINGS];  // largest first
uint32_t num_free_strings, free_string_list_wait2;
uint32_t free_symbol_list[FREE_SYMBOLS], num_free_symbols;
uint32_t free_symbol_list_wait1[FREE_SYMBOLS_WAIT], num_free_symbols_wait1;
uint32_t free_symbol_list_wait2[FREE_SYMBOLS_WAIT], num_free_symbols_wait2;
uint64_t store_peak, strings_reused, symbols_reused;

void reset_recycling() {
  num_free_strings = free_string_list_wait2 = 0;
  num_free_symbols = num_free_symbols_wait1 = num_free_symbols_wait2 = 0;
  store_peak = strings_reused = symbols_reused = 0;
}

void remove_free_string(uint32_t i) {
  memmove(&free_string_list[i], &free_string_list[i + 1], sizeof(FreeString) * (num_free_strings - 1 - i));
  num_free_strings--;
}

// Inserts after the records of equal or greater length.
void insert_free_string(FreeString r) {
  uint32_t i = 0;
  while (i < num_free_strings && free_string_list[i].length >= r.length) i++;
  memmove(&free_string_list[i + 1], &free_string_list[i], sizeof(FreeString) * (num_free_strings - i));
  free_string_list[i] = r;
  num_free_strings++;
  free_string_list_wait2++;
}

// A symbol whose uses are over: its number, and its string area when it owns
// one, wait for reuse.
void check_free_symbol(uint32_t s) {
  SymbolData& d = symbol_data[s];
  if (d.flags & 0x01) {
    d.flags &= uint8_t(~0x01);
    FreeString r{d.string_offset, d.string_length, 2};
    if (num_free_strings < FREE_STRINGS) {
      insert_free_string(r);
    } else if (r.length > free_string_list[FREE_STRINGS - 1].length) {
      if (free_string_list_wait2 < 16) {
        remove_free_string(FREE_STRINGS - 1);
        insert_free_string(r);
      } else {
        // Late in a period only areas retired in this period give way.
        uint32_t i = FREE_STRINGS;
        while (i-- > 0 && free_string_list[i].wait != 2) {}
        if (i < FREE_STRINGS && r.length > free_string_list[i].length) {
          remove_free_string(i);
          insert_free_string(r);
        }
      }
    }
  }
  if (num_free_symbols_wait2 < FREE_SYMBOLS_WAIT) free_symbol_list_wait2[num_free_symbols_wait2++] = s;
}

// Run at each hand-off of a half of the symbol buffer.
void recycling_step() {
  for (uint32_t i = 0; i < num_free_strings; i++)
    if (free_string_list[i].wait) free_string_list[i].wait--;
  free_string_list_wait2 = 0;
  for (uint32_t i = num_free_symbols_wait1; i-- > 0 && num_free_symbols < FREE_SYMBOLS;)
    free_symbol_list[num_free_symbols++] = free_symbol_list_wait1[i];
  memcpy(free_symbol_list_wait1, free_symbol_list_wait2, sizeof(uint32_t) * num_free_symbols_wait2);
  num_free_symbols_wait1 = num_free_symbols_wait2;
  num_free_symbols_wait2 = 0;
}

// A top-level definition just built at the end of the store moves into the
// shortest free area that fits, and the store's end returns to its start.
void check_free_strings(uint32_t s) {
  SymbolData& d = symbol_data[s];
  uint32_t start = d.string_offset, length = d.string_length;
  for (uint32_t i = num_free_strings; i-- > 0;) {
    FreeString& r = free_string_list[i];
    if (r.wait != 0 || r.length < length) continue;
    memcpy(symbol_strings + r.offset, symbol_strings + start, length);
    d.string_offset = r.offset;
    store_end = start;
    r.offset += length;
    r.length -= length;
    strings_reused++;
    if (r.length < 3) {
      num_free_strings--;
      if (i == num_free_strings) return;
    }
    while (i + 1 < num_free_strings && free_string_list[i + 1].length > free_string_list[i].length) {
      std::swap(free_string_list[i], free_string_list[i + 1]);
      i++;
    }
    return;
  }
}

// ---- dictionary ----

bool dadd_dictionary_symbol(uint32_t s, uint8_t L) {
  uint8_t c = get_first_char(s);
  if (c > num_classes_minus_1 || L < 2 || L > max_code_length) return false;
  if (nsob[c][L] == sym_list_capacity[c][L]) {
    uint32_t* grown = static_cast<uint32_t*>(realloc(sym_list_ptrs[c][L], sizeof(uint32_t) * 2 * sym_list_capacity[c][L]));
    if (grown == nullptr) {
      fprintf(stderr, "FATAL ERROR - symbol list realloc failure\n");
      return false;
    }
    sym_list_ptrs[c][L] = grown;
    sym_list_capacity[c][L] *= 2;
  }
  symbol_data[s].list_index = nsob[c][L];
  sym_list_ptrs[c][L][nsob[c][L]++] = s;
  int b = bin_code_length[c];
  if (std::ldexp(double(nsob[c][L]), b - int(L)) <= double(nbob[c][L])) return true;
  uint32_t add = int(L) >= b ? 1u : (1u << (b - int(L)));
  if (sum_nbob[c] + add <= 4096) {
    // Insert the bins at the end of L's range; longer lengths move up.
    uint32_t pos = fbob[c][L] + nbob[c][L];
    memmove(&lookup_bits[c][pos + add], &lookup_bits[c][pos], sum_nbob[c] - pos);
    memset(&lookup_bits[c][pos], L, add);
    nbob[c][L] = uint16_t(nbob[c][L] + add);
    sum_nbob[c] = uint16_t(sum_nbob[c] + add);
    for (uint32_t k = L + 1u; k <= max_code_length; k++) fbob[c][k] = uint16_t(fbob[c][k] + add);
    return true;
  }
  // Too many bins: halve every length's bins (one bin then stands for a
  // code one bit shorter) until they fit, then rebuild the bin table.
  uint32_t total = sum_nbob[c] + add;
  uint32_t counts[26];
  for (uint32_t k = 2; k <= max_code_length; k++) counts[k] = nbob[c][k] + (k == L ? add : 0);
  while (total > 4096) {
    b--;
    total = 0;
    for (uint32_t k = 2; k <= max_code_length; k++) {
      counts[k] = (counts[k] + 1) / 2;
      total += counts[k];
    }
  }
  bin_code_length[c] = uint8_t(b);
  uint32_t run = 0;
  for (uint32_t k = 2; k <= max_code_length; k++) {
    fbob[c][k] = uint16_t(run);
    nbob[c][k] = uint16_t(counts[k]);
    memset(&lookup_bits[c][run], int(k), counts[k]);
    run += counts[k];
  }
  sum_nbob[c] = uint16_t(run);
  memset(&lookup_bits[c][run], max_code_length, 4096 - run);
  return true;
}

void dremove_dictionary_symbol(uint32_t s, uint8_t L) {
  uint8_t c = get_first_char(s);
  uint32_t* list = sym_list_ptrs[c][L];
  uint32_t last = list[--nsob[c][L]];
  list[symbol_data[s].list_index] = last;
  symbol_data[last].list_index = symbol_data[s].list_index;
}

// ---- mtfg queue ----

inline uint32_t mtfg_limit(uint32_t s) { return mtfg_tier_limit(code_length_of(s)); }

void add_new_symbol_to_mtfg_queue(uint32_t s) {
  symbol_data[s].flags |= 0x08;
  uint32_t drop = 255;
  for (uint32_t b : MTFG_BOUNDS) {
    uint32_t e = mtfg_queue[b - 1];
    if (e == end_of_stream) {
      drop = b - 1;
      break;
    }
    if (b >= mtfg_limit(e)) {
      symbol_data[e].flags &= uint8_t(~0x08);
      drop = b - 1;
      break;
    }
  }
  memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * drop);
  mtfg_queue[0] = s;
}

void update_mtfg_queue(uint32_t p) {
  uint32_t s = mtfg_queue[p];
  for (uint32_t b : MTFG_BOUNDS) {
    if (b > p) break;
    uint32_t e = mtfg_queue[b - 1];
    if (b >= mtfg_limit(e)) {
      symbol_data[e].flags &= uint8_t(~0x08);
      memmove(&mtfg_queue[p], &mtfg_queue[p + 1], sizeof(uint32_t) * (255 - p));
      mtfg_queue[255] = end_of_stream;
      memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * (b - 1));
      mtfg_queue[0] = s;
      return;
    }
  }
  memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * p);
  mtfg_queue[0] = s;
}

// ---- mtf queues ----

// A rare symbol becomes the newest entry of queue k; a full queue first
// returns its oldest entry to the dictionary.
bool insert_mtf_queue(uint32_t s, uint8_t k) {
  if (mtf_queue_size[k] == MTF_QUEUE_SIZE) {
    uint32_t oldest = mtf_queue[k][0];
    memmove(&mtf_queue[k][0], &mtf_queue[k][1], sizeof(uint32_t) * (MTF_QUEUE_SIZE - 1));
    mtf_queue_size[k]--;
    if (!dadd_dictionary_symbol(oldest, mtf_queue_miss_code_length[k])) return false;
  }
  mtf_queue[k][mtf_queue_size[k]++] = s;
  return true;
}

// ---- symbols ----

// Bookkeeping after a dictionary or mtfg symbol.
bool after_dictionary_symbol(uint32_t s, bool from_mtfg) {
  SymbolData& d = symbol_data[s];
  if (d.type > 15) {
    if (from_mtfg) return true;
    if ((d.flags & 0x04) && !(d.flags & 0x08)) add_new_symbol_to_mtfg_queue(s);
    return true;
  }
  uint8_t k = d.type;
  if (!use_mtf) {
    if (--d.remaining == 0) {
      dremove_dictionary_symbol(s, mtf_queue_miss_code_length[k]);
      check_free_symbol(s);
    }
    return true;
  }
  dremove_dictionary_symbol(s, mtf_queue_miss_code_length[k]);
  if (--d.remaining == 0) {
    check_free_symbol(s);
    return true;
  }
  UpFreqMtfQueueNum(prior_is_cap, uint8_t(k - 2));
  return insert_mtf_queue(s, k);
}

// For a code length longer than its bins, with cap codes of that length in
// its bins and n symbols: the smallest j >= 1 with cap / 2^(j+1) < n. A list
// whose symbols have all left the dictionary keeps its bins, and a damaged
// stream can land there: with n = 0 the comparison is with n - 1 taken modulo
// 2^64, which no cap exceeds, so j is 1 and the search for the entry then
// finds none.
inline uint32_t first_short_halving(uint64_t cap, uint32_t n) {
  uint64_t most = uint64_t(n) - 1;
  uint32_t j = 1;
  while ((cap >> (j + 1)) > most) j++;
  return j;
}

// The list entry a dictionary code lands on, with merged slots: entries in
// the mtfg queue own no code space, their slots belong to the next entry.
uint32_t decode_dictionary_symbol(uint8_t c) {
  uint8_t L;
  uint16_t bin = DecodeDictionaryBin(c, lookup_bits[c], &L, sum_nbob[c], bin_code_length[c]);
  if (L < 2 || L > max_code_length || bin < fbob[c][L]) {
    failed = true;
    return 0;
  }
  uint32_t n = nsob[c][L];
  const uint32_t* list = sym_list_ptrs[c][L];
  int b = bin_code_length[c];
  bool check_flags = L <= max_regular_code_length;
  auto flagged = [&](uint32_t i) { return check_flags && (symbol_data[list[i]].flags & 0x08); };
  uint32_t rel = bin - fbob[c][L];
  if (int(L) <= b || [&] {
        uint32_t x = uint32_t(int(L) - b);
        uint64_t cap = uint64_t(nbob[c][L]) << x;
        return cap / 2 >= n && first_short_halving(cap, n) >= x;
      }()) {
    // No extra bits: the bin (or its run of 2^(b - L) bins) names the entry.
    uint32_t idx = int(L) <= b ? rel >> (b - int(L)) : rel;
    uint32_t j = idx;
    while (j < n && flagged(j)) j++;
    if (j >= n) {
      failed = true;
      return 0;
    }
    uint32_t first = j;
    while (first > 0 && flagged(first - 1)) first--;
    if (idx > first) DecreaseLow(idx - first);
    if (j > first) MultiplyRange(j - first + 1);
    return list[j];
  }
  uint32_t x = uint32_t(int(L) - b);
  uint64_t cap = uint64_t(nbob[c][L]) << x;
  uint32_t j = cap / 2 >= n ? first_short_halving(cap, n) : 0;
  uint32_t bits = x - j;
  uint64_t e = 2 * uint64_t(n) - (cap >> j);
  uint32_t v = DecodeBinCode(uint8_t(bits));
  uint64_t bin_start = uint64_t(rel) << bits;
  uint64_t code = bin_start + v;
  auto entry_of = [&](uint64_t k) { return k < e ? k : (k + e) / 2; };
  auto code_of = [&](uint64_t i) { return i < e ? i : 2 * i - e; };
  auto codes_of = [&](uint64_t i) { return i < e ? 1u : 2u; };
  uint64_t idx = entry_of(code);
  uint64_t last = idx;
  while (last < n && flagged(uint32_t(last))) last++;
  if (last >= n) {
    failed = true;
    return 0;
  }
  uint64_t first = last;
  while (code_of(first) > bin_start && flagged(uint32_t(first - 1))) first--;
  uint32_t slots = 0;
  for (uint64_t i = first; i <= last; i++) slots += codes_of(i);
  IncreaseLow(uint32_t(code_of(first) - bin_start));
  MultiplyRange(slots);
  return list[last];
}

uint8_t first_char_context() {
  if (!(prior_flags & 0x20)) return 0;
  if (prior_flags & 0x80) return 2;
  if (prior_flags & 0x40) return 3;
  return 1;
}

// Returns the symbol, or end_of_stream.
uint32_t get_dictionary_symbol() {
  uint8_t c;
  if (cap_encoded && prior_end == 0x0A) {
    c = 0x20;
  } else if (cap_encoded) {
    c = DecodeFirstChar(prior_is_cap ? 0 : first_char_context(), prior_end);
  } else if (UTF8_compliant) {
    c = DecodeFirstChar(0, prior_end);
  } else {
    c = DecodeFirstCharBinary(prior_end);
  }
  if (c > num_classes_minus_1) {
    failed = true;
    return end_of_stream;
  }
  return decode_dictionary_symbol(c);
}

uint32_t get_mtf_symbol() {
  uint8_t k = prior_is_cap;
  DecodeMtfQueueNumStart(k);
  uint8_t q;
  if (DecodeMtfQueueNumCheck0(k)) {
    DecodeMtfQueueNumFinish0(k);
    q = 0;
  } else {
    q = DecodeMtfQueueNumFinish(k);
  }
  uint8_t queue = uint8_t(q + 2);
  uint8_t size = mtf_queue_size[queue];
  if (size == 0) {
    failed = true;
    return 0;
  }
  DecodeMtfQueuePosStart(k, q, size);
  uint8_t p;
  if (DecodeMtfQueuePosCheck0(k, q)) {
    DecodeMtfQueuePosFinish0(k, q);
    p = 0;
  } else {
    p = DecodeMtfQueuePosFinish(k, q);
  }
  int i;
  if (!prior_is_cap) {
    if (p >= size) {
      failed = true;
      return 0;
    }
    i = size - 1 - p;
  } else {
    uint32_t seen = 0;
    for (i = size - 1; i >= 0; i--)
      if (symbol_data[mtf_queue[queue][i]].flags & 0x02) {
        if (seen == p) break;
        seen++;
      }
    if (i < 0) {
      failed = true;
      return 0;
    }
  }
  uint32_t s = mtf_queue[queue][i];
  memmove(&mtf_queue[queue][i], &mtf_queue[queue][i + 1], sizeof(uint32_t) * (size - 1 - i));
  mtf_queue_size[queue]--;
  if (q != 0 && --symbol_data[s].remaining != 0) {
    mtf_queue[queue][mtf_queue_size[queue]++] = s;
    UpFreqMtfQueueNum(k, q);
  } else {
    check_free_symbol(s);
  }
  return s;
}

uint32_t get_mtfg_symbol() {
  uint8_t k = prior_is_cap;
  DecodeMtfgQueuePosStart(k);
  uint8_t p;
  if (DecodeMtfgQueuePosCheck0(k)) {
    DecodeMtfgQueuePosFinish0(k);
    p = 0;
  } else {
    p = DecodeMtfgQueuePosFinish(k);
  }
  uint32_t pos = p;
  if (k) {
    uint32_t seen = 0;
    for (pos = 0; pos < 256; pos++) {
      uint32_t e = mtfg_queue[pos];
      if (e != end_of_stream && (symbol_data[e].flags & 0x02)) {
        if (seen == p) break;
        seen++;
      }
    }
    if (pos == 256) {
      failed = true;
      return 0;
    }
  }
  uint32_t s = mtfg_queue[pos];
  if (s == end_of_stream) {
    failed = true;
    return 0;
  }
  update_mtfg_queue(pos);
  return s;
}

uint32_t get_extra_length() {
  uint32_t t = 0;
  uint8_t d;
  while ((d = DecodeExtraLength()) == 3) {
    if (++t > 13) {
      failed = true;
      return 0;
    }
  }
  uint32_t value = 0;
  if (d < 2) {
    value = d;
    for (uint32_t i = 0; i < t; i++) value = (value << 2) | DecodeExtraLength();
    return 14 + (1u << (2 * t + 1)) + value;
  }
  for (uint32_t i = 0; i <= t; i++) value = (value << 2) | DecodeExtraLength();
  return 14 + (1u << (2 * t + 2)) + value;
}

uint32_t new_symbol_number() {
  if (num_free_symbols) {
    symbols_reused++;
    return free_symbol_list[--num_free_symbols];
  }
  if (num_symbols_defined + 1 >= end_of_stream) {
    failed = true;
    return 0;
  }
  return num_symbols_defined++;
}

void create_EOF_symbol() {
  uint8_t c = end_symbol;
  sym_list_ptrs[c][max_code_length][0] = end_of_stream;
  nsob[c][max_code_length] = 1;
  if (max_code_length < 12)
    nbob[c][max_code_length] = sum_nbob[c] = uint16_t(1u << (12 - max_code_length));
  else
    nbob[c][max_code_length] = sum_nbob[c] = 1;
  bin_code_length[c] = max_code_length;
}

// The first-character models learn a new base symbol, as the encoder does.
void learn_base_symbol(uint32_t v, uint8_t L) {
  if (cap_encoded) {
    uint8_t ch = UTF8_compliant ? utf8_class(v) : uint8_t(v);
    bool class_new = symbol_lengths[ch] == 0;
    symbol_lengths[ch] = L;
    if (!UTF8_compliant || v < 0x80 || class_new)
      InitBaseSymbolCap(ch, UTF8_compliant ? 0x90 : 0xFF, L, &cap_symbol_defined, &cap_lock_symbol_defined,
                        symbol_lengths);
    return;
  }
  if (!UTF8_compliant) {
    symbol_lengths[v] = L;
    for (int prior = 255; prior >= 0; prior--) InitFirstCharBinBinary(uint8_t(prior), uint8_t(v), L);
    InitTrailingCharBinary(uint8_t(v), symbol_lengths);
    return;
  }
  uint8_t ch = utf8_class(v);
  bool class_new = symbol_lengths[ch] == 0;
  symbol_lengths[ch] = L;
  if (v >= 0x80 && !class_new) return;
  for (int prior = 0x90; prior >= 0; prior--)
    InitFirstCharBin(uint8_t(prior), ch, L, cap_symbol_defined, cap_lock_symbol_defined);
  for (int x = 0x90; x >= 0; x--) {
    InitSymbolFirstChar(ch, uint8_t(x));
    if (symbol_lengths[x]) InitTrailingCharBin(ch, uint8_t(x), symbol_lengths[x]);
  }
  if (v >= 0x80) InitFreqFirstChar(ch, ch);
}

// Instance class from an INST code: sets type/remaining; false for a code
// outside the alphabet.
bool set_instances(SymbolData& d, uint8_t code, bool base) {
  if (code < 14) {
    d.type = uint8_t(code + 2);
    d.remaining = uint8_t(code + 1);
  } else if (code == 14) {
    if (!base) return false;
    d.type = 1;  // used once
    d.remaining = 0;
  } else {
    if (code >= num_inst_codes) return false;
    d.type = uint8_t(max_regular_code_length + 15 - code + 15);
  }
  return true;
}

uint8_t decode_inst(uint8_t k, uint8_t sid) {
  DecodeINSTStart(k, sid);
  if (DecodeINSTCheck0(k, sid)) {
    DecodeINSTFinish0(k, sid);
    return 0;
  }
  return DecodeINSTFinish(k, sid);
}

// Puts a newly defined symbol where its next use will find it.
bool place_symbol(uint32_t s, uint8_t cap_before, uint8_t erg_context) {
  SymbolData& d = symbol_data[s];
  if (d.type == 1) return true;
  if (d.type > 15) {
    uint8_t L = code_length_of(s);
    if (L > 10 && use_mtfg && DecodeERG(erg_context)) {
      d.flags |= 0x04;
      add_new_symbol_to_mtfg_queue(s);
    }
    return dadd_dictionary_symbol(s, L);
  }
  if (!use_mtf) return dadd_dictionary_symbol(s, mtf_queue_miss_code_length[d.type]);
  UpFreqMtfQueueNum(cap_before, uint8_t(d.type - 2));
  return insert_mtf_queue(s, d.type);
}

inline void set_prior(uint32_t s) {
  const SymbolData& d = symbol_data[s];
  prior_end = d.last_char;
  prior_is_cap = cap_encoded && prior_end == 'C';
  prior_flags = d.flags;
}

// A base symbol (SID 0): value, string, bins, end of stream, placement.
uint32_t decode_base_symbol(uint8_t k, uint8_t cap_before) {
  uint8_t code = decode_inst(k, 0);
  uint32_t v = DecodeBaseSymbol(base_bits, num_base_symbols);
  if (cap_encoded && v >= 0x41) v = v >= 0x43 ? v + 24 : v + 1;
  if (v >= (UTF8_compliant ? 0x110000u : 0x100u)) {
    failed = true;
    return 0;
  }
  if (!UTF8_compliant || v < 0x80) {
    bool defined = symbol_lengths[v] != 0;
    if (defined || symbol_lengths[v ^ 1]) {
      if (v & 1)
        DoubleRangeDown();
      else
        DoubleRange();
      if (defined) {
        v ^= 1;
        if (symbol_lengths[v]) {
          failed = true;
          return 0;
        }
      }
    }
  }
  uint32_t s = new_symbol_number();
  if (failed) return 0;
  SymbolData& d = symbol_data[s];
  d = {};
  if (!set_instances(d, code, true)) {
    failed = true;
    return 0;
  }
  if (!reserve_store(4)) {
    failed = true;
    return 0;
  }
  uint8_t* p = symbol_strings + store_end;
  uint32_t len;
  if (v < 0x80 || !UTF8_compliant) {
    p[0] = uint8_t(v);
    len = 1;
  } else if (v < 0x800) {
    p[0] = uint8_t(0xC0 | (v >> 6)), p[1] = uint8_t(0x80 | (v & 0x3F)), len = 2;
  } else if (v < 0x10000) {
    p[0] = uint8_t(0xE0 | (v >> 12)), p[1] = uint8_t(0x80 | ((v >> 6) & 0x3F)), p[2] = uint8_t(0x80 | (v & 0x3F));
    len = 3;
  } else {
    p[0] = uint8_t(0xF0 | (v >> 18)), p[1] = uint8_t(0x80 | ((v >> 12) & 0x3F));
    p[2] = uint8_t(0x80 | ((v >> 6) & 0x3F)), p[3] = uint8_t(0x80 | (v & 0x3F));
    len = 4;
  }
  d.string_offset = uint32_t(store_end);
  d.string_length = len;
  store_end += len;
  store_peak = std::max(store_peak, store_end);
  d.last_char = UTF8_compliant ? utf8_class(v) : uint8_t(v);
  if (cap_encoded) {
    if (v == 'C' || v == 'B' || v == ' ') d.flags = 0x10;
    if (v >= 'a' && v <= 'z') d.flags = 0x02;
    if (v == 'B') d.last_char = 'C';
  }
  learn_base_symbol(v, d.type == 1 ? 32 : d.type > 15 ? code_length_of(s) : mtf_queue_miss_code_length[d.type]);
  if (find_first_symbol) {
    find_first_symbol = false;
    end_symbol = d.last_char;
    create_EOF_symbol();
  }
  if (!place_symbol(s, cap_before, 0)) failed = true;
  return s;
}

// One open definition.
struct Frame {
  uint32_t remaining;   // body symbols still to come
  uint64_t start;       // string start in the store
  uint8_t inst_code;
  uint8_t cap_before;
  bool top;
  bool holds_symbols;  // a lasting symbol was defined inside: its string lies in this one's
};
std::vector<Frame> frames;

// Closes a definition: entry, word classes, placement.
uint32_t finish_definition(const Frame& f, uint32_t last_symbol) {
  uint32_t s = new_symbol_number();
  if (failed) return 0;
  SymbolData& d = symbol_data[s];
  d = {};
  if (!set_instances(d, f.inst_code, false)) {
    failed = true;
    return 0;
  }
  d.string_offset = uint32_t(f.start);
  d.string_length = uint32_t(store_end - f.start);
  d.last_char = prior_end;
  // Only a string that no other symbol points into may be moved or reused.
  if (f.top && !f.holds_symbols) d.flags = 0x01;
  uint8_t erg_context = 0;
  if (cap_encoded) {
    const uint8_t* str = symbol_strings + d.string_offset;
    uint32_t len = d.string_length;
    if (str[0] >= 'a' && str[0] <= 'z') d.flags |= 0x02;
    if (max_code_length >= 14) {
      uint8_t g = symbol_data[last_symbol].flags;
      bool frequent = d.type > 15;
      auto word_tag = [&] {
        if (frequent) {
          uint8_t bit = DecodeWordTag();
          d.flags |= bit ? 0xC0 : 0x40;
          erg_context = uint8_t(bit + 1);
        } else {
          d.flags |= g & 0x40;
        }
      };
      if (g & 0x10) {
        d.flags |= g & 0x30;
        if (g & 0x20) {
          if (g & 0x80)
            d.flags |= 0xC0;
          else
            word_tag();
        }
      } else if (str[len - 1] == 'C' || str[len - 1] == ' ') {
        d.flags |= 0x10;
      } else if (memchr(str, ' ', len - 1) != nullptr) {
        d.flags |= 0x30;
        if (frequent) word_tag();
      }
    }
  }
  if (!place_symbol(s, f.cap_before, erg_context)) failed = true;
  return s;
}

// Appends symbol s's string to the open definition. A symbol defined just now
// (fresh) already has its string at the end of the store, inside the open
// definition's string.
bool append_to_definition(uint32_t s, bool fresh) {
  uint32_t len = fresh ? 0 : symbol_data[s].string_length;
  if (store_end + len - frames.back().start > definition_limit) return false;
  if (fresh) return true;
  if (!reserve_store(len)) return false;
  memcpy(symbol_strings + store_end, symbol_strings + symbol_data[s].string_offset, len);
  store_end += len;
  store_peak = std::max(store_peak, store_end);
  return true;
}

// The symbol loop until the end-of-stream symbol; false on a damaged stream.
bool decode_symbols() {
  frames.clear();
  while (true) {
    bool inside = !frames.empty();
    uint8_t type_context = uint8_t((inside ? 1 : 0) + 2 * prior_is_cap);
    uint32_t s;
    bool fresh = false;
    DecodeSymTypeStart(type_context);
    if (DecodeSymTypeCheckDict(type_context)) {
      DecodeSymTypeFinishDict(type_context);
      s = get_dictionary_symbol();
      if (failed) return false;
      // A complete stream needs at most 3 bytes past its end.
      if (s == end_of_stream) return !inside && ReadInOverrun() <= 3 && !DecoderDamaged();
      if (!after_dictionary_symbol(s, false)) return false;
    } else if (DecodeSymTypeCheckNew(type_context)) {
      DecodeSymTypeFinishNew(type_context);
      uint8_t k = prior_is_cap;
      uint8_t cap_before = prior_is_cap;
      DecodeSIDStart(k);
      uint8_t sid;
      if (DecodeSIDCheck0(k)) {
        DecodeSIDFinish0(k);
        sid = 0;
      } else {
        sid = DecodeSIDFinish(k);
      }
      if (sid == 0) {
        s = decode_base_symbol(k, cap_before);
        if (failed) return false;
        if (inside && symbol_data[s].type != 1) frames.front().holds_symbols = true;
        fresh = true;
      } else {
        uint32_t length = sid < 15 ? sid + 1u : get_extra_length();
        uint8_t code = decode_inst(k, sid);
        if (failed || DecoderDamaged() || length > definition_limit || frames.size() >= MAX_DEPTH) return false;
        frames.push_back({length, store_end, code, cap_before, !inside, false});
        continue;
      }
    } else if (DecodeSymTypeCheckMtfg(type_context)) {
      DecodeSymTypeFinishMtfg(type_context);
      s = get_mtfg_symbol();
      if (failed) return false;
    } else {
      DecodeSymTypeFinishMtf(type_context);
      if (!use_mtf) return false;
      s = get_mtf_symbol();
      if (failed) return false;
    }
    if (DecoderDamaged() || ReadInOverrun() > 3) return false;
    // Hand the symbol up through every definition it completes.
    while (true) {
      set_prior(s);
      if (frames.empty()) {
        write_symbol(s);
        break;
      }
      if (!append_to_definition(s, fresh)) return false;
      if (--frames.back().remaining != 0) break;
      Frame f = frames.back();
      frames.pop_back();
      s = finish_definition(f, s);
      if (failed) return false;
      if (!frames.empty())
        frames.front().holds_symbols = true;
      else if (symbol_data[s].flags & 0x01)
        check_free_strings(s);
      fresh = true;
    }
  }
}

bool parse_header_and_decode(uint64_t insize, const uint8_t* inbuf) {
  const uint8_t* h = inbuf;
  cap_encoded = h[1] >> 7;
  UTF8_compliant = (h[1] >> 6) & 1;
  use_mtf = (h[1] >> 5) & 1;
  max_code_length = uint8_t((h[1] & 0x1F) + 1);
  uint8_t m = h[2] & 0x1F;
  bool has_byte5 = UTF8_compliant || (h[2] & 0x20);
  uint8_t regular_delta = h[3] & 0x1F;
  // Codes are at least 2 bits long, and the end-of-stream entry sits in the
  // list of the longest length, so a longest length of 1 is no stream.
  if (max_code_length < 2 || max_code_length > MAX_BITS_IN_CODE || regular_delta >= max_code_length) return false;
  max_regular_code_length = uint8_t(max_code_length - regular_delta);
  if (m > max_regular_code_length) return false;  // fewer than 15 instance codes
  num_inst_codes = uint8_t(max_regular_code_length - m + 15);
  if (num_inst_codes > MAX_INST_CODES) return false;
  use_mtfg = use_mtf && max_regular_code_length > 10;
  uint8_t steps[16] = {};
  steps[3] = (h[2] >> 6) & 1, steps[4] = h[2] >> 7;
  steps[5] = (h[3] >> 5) & 1, steps[6] = (h[3] >> 6) & 1, steps[7] = h[3] >> 7;
  for (int k = 0; k < 8; k++) steps[k + 8] = (h[4] >> k) & 1;
  mtf_queue_miss_code_length[2] = max_code_length;
  for (int k = 3; k <= 15; k++) {
    if (mtf_queue_miss_code_length[k - 1] <= 2 && steps[k]) return false;
    mtf_queue_miss_code_length[k] = uint8_t(mtf_queue_miss_code_length[k - 1] - steps[k]);
  }
  stride = 0;
  delta_format = 0;
  uint32_t header = 5;
  if (has_byte5) {
    if (insize == 5) return true;  // nothing coded
    header = 6;
    if (UTF8_compliant) {
      base_bits = h[5];
      if (base_bits < 7 || base_bits > 21) return false;
      num_base_symbols = (1u << base_bits) - (cap_encoded ? 24 : 0);
    } else {
      delta_format = h[5];
      if (delta_format & 0x80) {
        stride = delta_format & 0x7F;
        if (stride < 5 || stride > 100) return false;
      } else {
        stride = uint8_t((delta_format & 3) + 1);
      }
    }
  }
  if (!UTF8_compliant) {
    base_bits = 8;
    num_base_symbols = 256;
  }
  writer_cap_encoded = cap_encoded;
  num_classes_minus_1 = UTF8_compliant ? 0x90 : 0xFF;

  prior_end = 0;
  prior_is_cap = 0;
  prior_flags = 0;
  for (auto& e : mtfg_queue) e = end_of_stream;
  memset(mtf_queue_size, 0, sizeof mtf_queue_size);
  symbol_data[end_of_stream] = {};
  memset(lookup_bits, max_code_length, sizeof lookup_bits);
  WriteInCharNum(header);
  if (!InitDecoder(max_regular_code_length, num_inst_codes, cap_encoded, UTF8_compliant, use_mtf, use_mtfg, inbuf,
                   insize))
    return false;
  for (uint32_t c = 0; c <= num_classes_minus_1; c++) {
    for (uint32_t L = 2; L <= max_code_length; L++) {
      sym_list_ptrs[c][L] = static_cast<uint32_t*>(malloc(4 * sizeof(uint32_t)));
      if (sym_list_ptrs[c][L] == nullptr) {
        fprintf(stderr, "FATAL ERROR - symbol list malloc failure\n");
        return false;
      }
      sym_list_capacity[c][L] = 4;
      nsob[c][L] = nbob[c][L] = fbob[c][L] = 0;
    }
    sum_nbob[c] = 0;
    bin_code_length[c] = max_code_length;
    symbol_lengths[c] = 0;
  }
  find_first_symbol = true;
  cap_symbol_defined = cap_lock_symbol_defined = 0;
  failed = false;
  return decode_symbols();
}

void free_lists() {
  for (auto& row : sym_list_ptrs)
    for (auto& p : row) {
      free(p);
      p = nullptr;
    }
}

}  // namespace

uint8_t* GLZAdecode(uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t* outbuf, FILE* file) {
  uint64_t capacity = *outsize;
  stride = 0;
  delta_format = 0;
  writer_cap_encoded = 0;
  // The store and the table are sized from the header's size code, the table
  // also by the capacity: base symbols and rules used twice never need more.
  // A table of half the store's size would hold too few entries for a short
  // input of many distinct bytes (24 for 64 bytes, each needing a base symbol).
  double t = insize ? std::pow(2.0, inbuf[0] * 0.25) : 1.0;
  if (t > 1e12) t = 1e12;
  uint64_t approx = uint64_t(t);
  // The store never needs more than the output's bytes (see reserve_store).
  definition_limit = insize > 1 && (inbuf[1] & 0x80) ? 2 * capacity : capacity;
  dictionary_size = std::min<uint64_t>({approx / 2 + 10, 0x1000000, std::max<uint64_t>(definition_limit + 4, 10)});
  uint64_t table = 2 * std::min<uint64_t>(approx, capacity) + 512;
  max_symbols_defined = uint32_t(std::min<uint64_t>(table, MAX_SYMBOLS_DEFINED));
  end_of_stream = max_symbols_defined - 1;
  symbol_strings = static_cast<uint8_t*>(malloc(dictionary_size));
  if (symbol_strings == nullptr) {
    fprintf(stderr, "FATAL ERROR - dictionary malloc failure\n");
    return nullptr;
  }
  symbol_data = static_cast<SymbolData*>(malloc(sizeof(SymbolData) * max_symbols_defined));
  if (symbol_data == nullptr) {
    fprintf(stderr, "FATAL ERROR - symbol data malloc failure\n");
    free(symbol_strings);
    return nullptr;
  }
  store_end = 0;
  num_symbols_defined = 0;
  reset_recycling();
  recycling_period_step = recycling_step;
  if (!start_output_writer(outbuf, capacity, file, true)) {
    recycling_period_step = no_recycling;
    free(symbol_strings);
    free(symbol_data);
    return nullptr;
  }
  bool ok = true;
  if (insize > 4) ok = parse_header_and_decode(insize, inbuf);
  free_lists();
  uint64_t produced = 0;
  bool written = finish_output_writer(&produced);
  recycling_period_step = no_recycling;
  last_decoder_memory = {store_peak, strings_reused, symbols_reused, num_symbols_defined};
  free(symbol_strings);
  free(symbol_data);
  symbol_strings = nullptr;
  symbol_data = nullptr;
  frames.clear();
  frames.shrink_to_fit();
  if (!ok || !written) return nullptr;
  *outsize = produced;
  return outbuf;
}

}  // namespace glza
