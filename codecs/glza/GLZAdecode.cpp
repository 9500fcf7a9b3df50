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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GLZA_PAUSE() _mm_pause()
#else
#define GLZA_PAUSE() ((void)0)
#endif

namespace glza {

SymbolData* symbol_data;
uint8_t* symbol_strings;
uint8_t stride;
uint8_t delta_format;
uint8_t writer_cap_encoded;

namespace {
void no_recycling() {}
}  // namespace
void (*recycling_period_step)() = no_recycling;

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

// Waits briefly by spinning, then gives the processor away: a spinning
// thread would starve the other side on a two-core machine.
template <typename Ready>
void wait_until(Ready ready) {
  for (int i = 0; i < 128; i++) {
    if (ready()) return;
    GLZA_PAUSE();
  }
  while (!ready()) std::this_thread::yield();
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

void copy_cap(const uint8_t* src, uint32_t n) {
  // Decoding never makes more bytes than it reads: chunks flush when the
  // source left would reach the boundary, and the bound is checked per byte
  // count of source only when it could be passed.
  while (n) {
    if (out_char_ptr + n >= extra_out_char_ptr) {
      uint32_t part = uint32_t(extra_out_char_ptr - out_char_ptr);
      if (!fd && part > memory_room()) {
        // Might pass the capacity: decode into scratch, then check.
        uint8_t* end = cap_decode(src, part, temp_buf);
        uint64_t made = uint64_t(end - temp_buf);
        if (made > memory_room()) {
          output_overflow = true;
          return;
        }
        memcpy(out_char_ptr, temp_buf, made);
        out_char_ptr += made;
      } else {
        out_char_ptr = cap_decode(src, part, out_char_ptr);
      }
      src += part;
      n -= part;
      flush_chunk();
      continue;
    }
    if (!fd && n > memory_room()) {
      uint8_t* end = cap_decode(src, n, temp_buf);
      uint64_t made = uint64_t(end - temp_buf);
      if (made > memory_room()) {
        output_overflow = true;
        return;
      }
      memcpy(out_char_ptr, temp_buf, made);
      out_char_ptr += made;
    } else {
      out_char_ptr = cap_decode(src, n, out_char_ptr);
    }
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
      expect ^= 3;
    } else {
      wait_until([&] { return owner.load(std::memory_order_acquire) || done_parsing.load(std::memory_order_acquire); });
    }
  }
  symbol_buffer_pt1_owner.store(0, std::memory_order_release);
  symbol_buffer_pt2_owner.store(0, std::memory_order_release);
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
