/*
 * Converts runs of fixed-width little-endian numbers between plain values and neighbour
 * differences, detects such runs for compression and keeps the decoder's list of them. In the
 * decoder, add lists a table, undiff_tables makes a block plain for writing, diff_tables restores
 * the differences, and shift follows a window wrap. undiff_tables and diff_tables must get the
 * same bounds, since the second reverses the first using swapped and saved_len.
 */
#include "tor_datatables.h"

#include <cstdlib>
#include <cstring>

#include "common/mem.h"
#include "tor_fatal.h"
#include "tor_memory.h"
#include "tornado.h"

namespace {

// Element i of s bytes as a little-endian number; sizes above 8 are handled
// byte-wise by the callers.
void sub_bytes(uint8_t* x, const uint8_t* y, int s) {  // x -= y, modulo 2^(8s)
  unsigned borrow = 0;
  for (int k = 0; k < s; ++k) {
    const unsigned d = unsigned(x[k]) - y[k] - borrow;
    x[k] = uint8_t(d);
    // A negative d wraps, so bit 8 is set exactly when a borrow is due: 0 - 1 stores 0xFF and
    // borrows 1.
    borrow = (d >> 8) & 1;
  }
}
void add_bytes(uint8_t* x, const uint8_t* y, int s) {  // x += y, modulo 2^(8s)
  unsigned carry = 0;
  for (int k = 0; k < s; ++k) {
    const unsigned d = unsigned(x[k]) + y[k] + carry;
    x[k] = uint8_t(d);
    carry = d >> 8;
  }
}

// Elements 1 to m-1 to difference form (last first, so that each subtracts a
// plain value).
void diff_elements(int s, uint8_t* t, int64_t m) {
  if (s == 2) {
    for (int64_t i = m - 1; i > 0; --i)
      mem::store_le16(t + 2 * i, uint16_t(mem::load_le16(t + 2 * i) - mem::load_le16(t + 2 * (i - 1))));
  } else if (s == 4) {
    for (int64_t i = m - 1; i > 0; --i)
      mem::store_le32(t + 4 * i, mem::load_le32(t + 4 * i) - mem::load_le32(t + 4 * (i - 1)));
  } else {
    for (int64_t i = m - 1; i > 0; --i) sub_bytes(t + s * i, t + s * (i - 1), s);
  }
}

// Elements 1 to m-1 to plain values by a running sum.
void undiff_elements(int s, uint8_t* t, int64_t m) {
  if (s == 2) {
    for (int64_t i = 1; i < m; ++i)
      mem::store_le16(t + 2 * i, uint16_t(mem::load_le16(t + 2 * i) + mem::load_le16(t + 2 * (i - 1))));
  } else if (s == 4) {
    for (int64_t i = 1; i < m; ++i)
      mem::store_le32(t + 4 * i, mem::load_le32(t + 4 * i) + mem::load_le32(t + 4 * (i - 1)));
  } else {
    for (int64_t i = 1; i < m; ++i) add_bytes(t + s * i, t + s * (i - 1), s);
  }
}

int bits(int32_t x) {  // floor(log2(|x| + 1))
  const uint32_t a = uint32_t(x < 0 ? -int64_t(x) : x) + 1;
  return int(mem::bsr32(a));
}

unsigned absdiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

}  // namespace

void diff_table(int s, uint8_t* t, int64_t c) { diff_elements(s, t, c); }

// The odd offsets are the high bytes of four neighbouring elements: 10, 10, 13, 17 pass. The last
// test turns away three equal elements in a row.
bool data_table_trigger2(const uint8_t* p) {
  return p[-1] == p[1] && absdiff(p[-1], p[3]) <= 4 && absdiff(p[3], p[5]) <= 4 &&
         mem::load32(p - 2) != mem::load32(p);
}

bool data_table_trigger4(const uint8_t* p) {
  return p[-1] == p[3] && absdiff(p[-1], p[7]) <= 4 && absdiff(p[7], p[11]) <= 4 &&
         mem::load32(p) != mem::load32(p + 4);
}

template <int N>
bool check_for_data_table(int& type, int& items, uint8_t* p, uint8_t* bufend, uint8_t*& table_end, uint8_t* buf,
                          uint8_t* last_checked[64][64]) {
  static_assert(N == 2 || N == 4);
  const int a = int((p - buf) % N);
  if (p < last_checked[N][a]) return false;
  constexpr int half = N == 4 ? 2 : 0;  // offset of the examined 16 bits
  int score = 600, run = 0, zeros = 0;
  uint8_t* e = p + half;
  int32_t prev = int16_t(mem::load_le16(p - 2));
  int direction = int16_t(mem::load_le16(p + half)) - prev < 0 ? -1 : 1;
  uint8_t* q = p + half;
  for (; q + 2 <= bufend; q += N) {
    const int32_t v = int16_t(mem::load_le16(q));
    const int32_t diff = v - prev;
    prev = v;
    // A step extends the run only if its difference has fewer bits than the value, less one above
    // 10: v = 3000 gives 11, so g = 10 and the step may be at most 1022.
    int g = bits(v);
    if (g > 10) --g;
    const int h = bits(diff);
    if (direction < 0 && diff < 0 && h < g) {
      ++run;
    } else if (direction > 0 && diff > 0 && h < g) {
      ++run;
    } else if (diff == 0) {
      ++zeros;
    } else {
      // Only a finished run of 4 or more steps moves the table's end, so a noisy tail is left out.
      if (run >= 4) e = q;
      // Two turns without a run end a fresh scan (600, 525, 460), while runs of 3 or more steps
      // keep it going.
      score = score - score / 8 + 30 * (run < 10 ? run : 10);
      if (score <= 499) break;
      run = 0;
      direction = diff < 0 ? -1 : 1;
    }
  }
  last_checked[N][a] = q;
  const int64_t scanned = q - p;
  // Both widths demand more than 40 elements that differ from their predecessor, as each repeat
  // raises the bound by one element.
  if (scanned <= (N == 2 ? 80 + 2 * int64_t(zeros) : 160 + 4 * int64_t(zeros)) || e - p <= 20) return false;
  // For N = 4 the division drops the 2 bytes of half: e - p = 42 gives 10 elements.
  const int64_t c = (e - p) / N;
  diff_table(N, p, c);
  table_end = p + N * c;
  type = N;
  items = int(c);
  return true;
}

template bool check_for_data_table<2>(int&, int&, uint8_t*, uint8_t*, uint8_t*&, uint8_t*, uint8_t* [64][64]);
template bool check_for_data_table<4>(int&, int&, uint8_t*, uint8_t*, uint8_t*&, uint8_t*, uint8_t* [64][64]);

// After a failed allocation all three pointers are null, so empty() and filled() both hold.
DataTables::DataTables() : capacity(10000) {
  first = static_cast<Record*>(MidAlloc(sizeof(Record) * uint64_t(capacity)));
  end = first;
  limit = first ? first + capacity : nullptr;
}

DataTables::~DataTables() { MidFree(first); }

bool DataTables::add(int size, uint8_t* start, int64_t count) {
  // plain_first and swapped have room for kMaxElement bytes only.
  if (size > kMaxElement)
    tor_fatal(TOR_ERROR_DATA,
              "Fatal error: DataTables::add() called with _table_type=%d that is larger than maximum allowed %d", size,
              kMaxElement);
  if (end == limit) {
    const int grown = capacity * 2;
    Record* bigger = static_cast<Record*>(MidAlloc(sizeof(Record) * uint64_t(grown)));
    if (!bigger) return false;
    const int64_t used = end - first;
    std::memcpy(bigger, first, sizeof(Record) * size_t(used));
    MidFree(first);
    first = bigger;
    end = first + used;
    limit = first + grown;
    capacity = grown;
  }
  *end++ = {size, start, count};
  return true;
}

void DataTables::undiff_tables(uint8_t* low, uint8_t* high) {
  if (empty()) return;
  if (first->start < low) {
    // A table going on from the previous block: its first element here is
    // held in plain form aside. Only the n bytes before low are put back:
    // when that element is the table's own first one and straddles low, its
    // bytes from low on were decoded since and are plain already.
    const int n = int(low - first->start < first->size ? low - first->start : first->size);
    std::memcpy(swapped, first->start, size_t(n));
    saved_len = n;
    std::memcpy(first->start, plain_first, size_t(n));
  }
  for (Record* r = first; r < end; ++r) {
    const int64_t k = (high - r->start) / r->size;
    // Includes the element straddling high: carries only run upwards, so its bytes below high come
    // out right, and diff_tables reverses the rest.
    const int64_t m = k + 1 < r->count ? k + 1 : r->count;
    undiff_elements(r->size, r->start, m);
  }
}

void DataTables::diff_tables(uint8_t* low, uint8_t* high) {
  if (empty()) return;
  const Record last = end[-1];
  const int64_t k = (high - last.start) / last.size;
  // The table runs past high, so the next block needs a plain value to sum from, copied before the
  // loop below overwrites it. With 100 elements of 4 bytes and high 42 bytes in, k = 10 and j = 8,
  // leaving 92 elements from byte 32.
  if (k < last.count) {
    const int64_t j = k - 2 > 0 ? k - 2 : 0;
    std::memcpy(plain_first, last.start + j * last.size, size_t(last.size));
  }
  for (Record* r = first; r < end; ++r) {
    const int64_t kr = (high - r->start) / r->size;
    diff_elements(r->size, r->start, kr + 1 < r->count ? kr + 1 : r->count);
  }
  // Must follow the loop, because element 1 is differenced against the plain value standing here.
  if (first->start < low) std::memcpy(first->start, swapped, size_t(saved_len));
  saved_len = 0;
  end = first;
  if (k < last.count) {
    const int64_t j = k - 2 > 0 ? k - 2 : 0;
    *end++ = {last.size, last.start + j * last.size, last.count - j};
  }
}

void DataTables::shift(uint8_t* high, uint8_t* low) {
  if (high <= low) tor_fatal(TOR_ERROR_DATA, "Fatal error: DataTables::shift() was called with reversed arguments order");
  if (end - first > 1)
    tor_fatal(TOR_ERROR_DATA, "Fatal error: DataTables::shift() called when list of tables contains more than one entry");
  if (empty()) return;
  uint8_t* old_start = first->start;
  first->start -= high - low;
  // Only the tail from the record's start to high moves, ending just before low; the decoder's
  // slack ahead of the window takes it.
  if (high > old_start) std::memmove(first->start, old_start, size_t(high - old_start));
}

void DataTables::process_tables(int op, uint8_t* low, uint8_t* high) {
  for (Record* r = first; r < end; ++r) {
    if (r->start >= high) continue;
    // Counts whole elements only, without the extra one undiff_tables and diff_tables include.
    const int64_t k = (high - r->start) / r->size;
    const int64_t m = k < r->count ? k : r->count;
    if (op) undiff_elements(r->size, r->start, m);
    else diff_elements(r->size, r->start, m);
  }
}
