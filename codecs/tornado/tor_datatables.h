// Data tables: runs of fixed-width little-endian numbers that change slowly.
// The compressor replaces a table in its window by the differences of
// consecutive elements (element 0 unchanged, element i - element i-1 modulo
// 2^(8 x size)) and announces it with a record (element size, count) coded as
// a match of length 0x3FFFFFFF + size. The decoder keeps the difference form
// in its window (later matches copy from it) and restores the plain values
// just before each block of output is written.
#pragma once

#include <cstdint>

// Converts c elements of s bytes at t to difference form in place.
void diff_table(int s, uint8_t* t, int64_t c);

// Trigger tests at p (bytes b[i] = p[i]): cheap signs that a 2-byte or
// 4-byte table may start here. The 2-byte test reads p[-2] to p[5], the
// 4-byte test p[-1] to p[11].
bool data_table_trigger2(const uint8_t* p);
bool data_table_trigger4(const uint8_t* p);

// Scans the elements of size N (2 or 4; for 4 the upper 16-bit halves) from p
// up to `bufend`; when a table is found it is put in difference form and true
// is returned with its element size and count, and `table_end` set to its
// end. `last_checked[s][a]` remembers how far tables of size s aligned at a
// (position - buf modulo s) have been scanned.
template <int N>
bool check_for_data_table(int& type, int& items, uint8_t* p, uint8_t* bufend, uint8_t*& table_end, uint8_t* buf,
                          uint8_t* last_checked[64][64]);

// The decoder's list of announced tables.
struct DataTables {
  static constexpr int kMaxElement = 256;  // largest element size of the format
  struct Record {
    int32_t size;    // element size in bytes
    uint8_t* start;  // first element in the decoder's window
    int64_t count;   // elements
  };

  int capacity;
  Record* first;
  Record* end;
  Record* limit;
  int saved_len = 0;
  uint8_t plain_first[kMaxElement];  // plain value of the first element of a table continuing across blocks
  uint8_t swapped[kMaxElement];      // window bytes displaced while that value is put back

  DataTables();  // room for 10,000 records; first is null when that fails
  ~DataTables();
  DataTables(const DataTables&) = delete;
  DataTables& operator=(const DataTables&) = delete;

  // Appends a record (element sizes 1 to 256); false when the array is full
  // and cannot grow.
  bool add(int size, uint8_t* start, int64_t count);
  bool filled() const { return end == limit; }
  bool empty() const { return end == first; }
  // Plain values in [low, high) before the block is written.
  void undiff_tables(uint8_t* low, uint8_t* high);
  // Difference form again after the block is written; finished tables are
  // dropped, a table going on keeps a record from shortly before high.
  void diff_tables(uint8_t* low, uint8_t* high);
  // The window's contents from `low` on moved down so that high lands at low.
  void shift(uint8_t* high, uint8_t* low);
  // Every listed table up to high to plain values (op != 0) or differences.
  void process_tables(int op, uint8_t* low, uint8_t* high);
};
