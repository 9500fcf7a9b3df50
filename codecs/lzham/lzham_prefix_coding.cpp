/*
 * Turns arrays of code lengths into canonical prefix codes: limit_max_code_size shortens lengths
 * that are too long, generate_codes assigns the code values, and generate_decoder_tables builds
 * what a decoder needs to get from code bits back to symbols. Codes and tables agree because both
 * number the symbols by length first and by symbol index within a length. A length of 0 means the
 * symbol is unused. The decoder tables own two arrays, which are reused when large enough.
 */
#include "lzham_prefix_coding.h"

#include <cstring>

#include "lzham_assert.h"
#include "lzham_mem.h"

namespace lzham {
namespace prefix_coding {

namespace {

// Arrays behind a 16-byte header whose last two words hold the element count
// and its complement, checked before the block is given back.
template <typename T>
T* alloc_array(uint32_t count) {
  // The elements start 16 bytes in, so they keep the 16-byte alignment of the block.
  uint8_t* p = static_cast<uint8_t*>(lzham_malloc(16 + size_t(count) * sizeof(T)));
  if (!p) return nullptr;
  uint32_t header[2] = {count, ~count};
  std::memcpy(p + 8, header, 8);
  return reinterpret_cast<T*>(p + 16);
}

template <typename T>
void free_array(T* array) {
  if (!array) return;
  uint8_t* p = reinterpret_cast<uint8_t*>(array) - 16;
  uint32_t header[2];
  std::memcpy(header, p + 8, 8);
  // An array whose header does not match is reported and left unfreed.
  if (header[0] != ~header[1]) {
    lzham_assert("free_array: bad array header", "lzham/lzham_prefix_coding", 0);
    return;
  }
  lzham_free(p);
}

}  // namespace

// Works in place and leaves lengths already within the limit alone. Longer ones are first cut to
// the limit, then other codes are lengthened until the set is exactly complete. On false the
// lengths are unchanged.
bool limit_max_code_size(uint32_t num_syms, uint8_t* code_lengths, uint32_t limit) {
  if (num_syms == 0 || num_syms > cMaxSupportedSyms || limit == 0 || limit > cMaxLimitCodeLength) return false;

  uint32_t count[cMaxLimitCodeLength + 1] = {};
  bool too_long = false;
  for (uint32_t i = 0; i < num_syms; ++i) {
    const uint32_t len = code_lengths[i];
    if (len > cMaxLimitCodeLength) return false;
    count[len]++;
    if (len > limit) too_long = true;
  }
  if (!too_long) return true;
  const uint32_t used = num_syms - count[0];
  if (used < 2) return true;
  // A limit of 3 bits has room for at most 8 symbols.
  if ((uint64_t(1) << limit) < used) return false;

  // Start position of each old length in (length, symbol) order.
  uint32_t start[cMaxLimitCodeLength + 2] = {};
  for (uint32_t len = 1, total = 0; len <= cMaxLimitCodeLength; ++len) {
    start[len] = total;
    total += count[len];
  }

  uint32_t new_count[cMaxLimitCodeLength + 1] = {};
  for (uint32_t len = 1; len <= cMaxLimitCodeLength; ++len) new_count[len > limit ? limit : len] += count[len];

  uint64_t kraft = 0;
  // Sums the code space in units of one code of the longest length, so a complete set gives
  // exactly 2^limit.
  for (uint32_t len = 1; len <= limit; ++len) kraft += uint64_t(new_count[len]) << (limit - len);
  const uint64_t full = uint64_t(1) << limit;
  if (kraft < full) return false;
  // Each pass takes one code of the longest length and splits the longest shorter code into two
  // that are one bit longer. The number of codes stays the same and the sum falls by 1. Lengths
  // 1,2,3,4,5,5 with limit 3 start at 4 + 2 + 4 = 10 against 8; two passes end at 2,2,3,3,3,3.
  while (kraft != full) {
    if (limit == 1 || new_count[limit] == 0) return false;
    new_count[limit]--;
    uint32_t j = limit - 1;
    while (j > 0 && new_count[j] == 0) --j;
    if (j == 0) return false;
    new_count[j]--;
    new_count[j + 1] += 2;
    kraft--;
  }

  // The k-th shortest old code gets the k-th shortest new length.
  uint8_t new_lengths[cMaxSupportedSyms];
  for (uint32_t len = 1, k = 0; len <= limit; ++len)
    for (uint32_t n = new_count[len]; n; --n) new_lengths[k++] = uint8_t(len);
  uint16_t order[cMaxSupportedSyms];
  for (uint32_t i = 0; i < num_syms; ++i)
    if (code_lengths[i]) order[start[code_lengths[i]]++] = uint16_t(i);
  for (uint32_t k = 0; k < used; ++k) code_lengths[order[k]] = new_lengths[k];
  return true;
}

// Lengths 2,1,3,3 give the codes 10, 0, 110, 111. Entries of unused symbols in codes are not
// written. Fails on a length above the maximum, or if two or more used symbols do not fill the
// code space exactly.
bool generate_codes(uint32_t num_syms, const uint8_t* code_lengths, uint16_t* codes) {
  uint32_t count[cMaxExpectedCodeLength + 1] = {};
  for (uint32_t i = 0; i < num_syms; ++i) {
    if (code_lengths[i] > cMaxExpectedCodeLength) return false;
    count[code_lengths[i]]++;
  }
  uint32_t next_code[cMaxExpectedCodeLength + 1] = {};
  uint32_t code = 0;
  for (uint32_t len = 1; len <= cMaxExpectedCodeLength; ++len) {
    next_code[len] = code;
    code = (code + count[len]) << 1;
  }
  // code is now (first(16) + count(16)) << 1.
  if (code != (65536u << 1) && num_syms - count[0] > 1) return false;
  for (uint32_t i = 0; i < num_syms; ++i) {
    const uint32_t len = code_lengths[i];
    if (len) codes[i] = uint16_t(next_code[len]++);
  }
  return true;
}

// Returns false on bad arguments or a failed allocation; by then some fields may already have been
// overwritten.
bool generate_decoder_tables(uint32_t num_syms, const uint8_t* code_lengths, decoder_tables* t,
                             uint32_t lookup_bits) {
  if (num_syms == 0 || num_syms > cMaxSupportedSyms || lookup_bits > cMaxTableBits) return false;
  t->m_sym_count = num_syms;

  uint32_t count[cMaxExpectedCodeLength + 1] = {};
  for (uint32_t i = 0; i < num_syms; ++i) {
    if (code_lengths[i] > cMaxExpectedCodeLength) return false;
    count[code_lengths[i]]++;
  }

  uint32_t first[cMaxExpectedCodeLength + 1] = {};
  uint32_t sorted_start[cMaxExpectedCodeLength + 1] = {};
  uint32_t min_length = 0, max_length = 0, used = 0, code = 0;
  for (uint32_t len = 1; len <= cMaxExpectedCodeLength; ++len) {
    const uint32_t n = count[len];
    first[len] = code;
    sorted_start[len] = used;
    if (n) {
      if (!min_length) min_length = len;
      max_length = len;
      // The end of this length's codes, left-aligned to 16 bits. Lengths 2,1,3,3 give 8000, C000
      // and 10000 (hex), so a key of A000 lies past length 1 and belongs to length 2. Unused
      // lengths get 0, which no key is below.
      t->m_length_limits[len - 1] = (code + n) << (16 - len);
    } else {
      t->m_length_limits[len - 1] = 0;
    }
    // Added to a code, this gives its index in m_sorted_symbols. In the same example length 3 has
    // 2 - 6 = -4, so codes 6 and 7 lead to indexes 2 and 3.
    t->m_length_offsets[len - 1] = int32_t(used) - int32_t(code);
    used += n;
    code = (code + n) << 1;
  }
  t->m_used_count = used;
  t->m_min_length = uint8_t(min_length);
  t->m_max_length = uint8_t(max_length);

  if (used > t->m_sorted_capacity) {
    uint32_t capacity = 1;
    while (capacity < used) capacity <<= 1;
    // For 5 used symbols the capacity is 8, or 6 if there are only 6 symbols in all. The cap
    // cannot go below the used count.
    if (capacity > num_syms) capacity = num_syms;
    free_array(t->m_sorted_symbols);
    t->m_sorted_symbols = alloc_array<uint16_t>(capacity);
    if (!t->m_sorted_symbols) {
      t->m_sorted_capacity = 0;
      return false;
    }
    t->m_sorted_capacity = capacity;
  }
  for (uint32_t i = 0; i < num_syms; ++i) {
    const uint32_t len = code_lengths[i];
    if (len) t->m_sorted_symbols[sorted_start[len]++] = uint16_t(i);
  }

  // The table is built only if it is wider than the shortest code; otherwise m_lookup_bits is 0.
  if (lookup_bits > min_length) {
    t->m_lookup_bits = lookup_bits;
    t->m_lookup_shift = 32 - lookup_bits;
    const uint32_t size = 1u << lookup_bits;
    if (t->m_lookup_capacity < size) {
      free_array(t->m_lookup);
      t->m_lookup = alloc_array<uint32_t>(size);
      if (!t->m_lookup) {
        t->m_lookup_capacity = 0;
        return false;
      }
      t->m_lookup_capacity = size;
    }
    // Slots that stay all ones belong to no code short enough for the table.
    std::memset(t->m_lookup, 0xFF, sizeof(uint32_t) * size);
    uint32_t next_code[cMaxExpectedCodeLength + 1];
    std::memcpy(next_code, first, sizeof(first));
    for (uint32_t i = 0; i < num_syms; ++i) {
      const uint32_t len = code_lengths[i];
      if (!len || len > lookup_bits) continue;
      // A short code fills every slot that begins with it: with 4 lookup bits, code 10 (binary)
      // covers slots 8 to 11. The entry holds the symbol in the low 16 bits and the length above
      // them.
      const uint32_t c = next_code[len]++;
      const uint32_t fill = 1u << (lookup_bits - len);
      const uint32_t entry = i | (len << 16);
      uint32_t* dst = t->m_lookup + (c << (lookup_bits - len));
      for (uint32_t j = 0; j < fill; ++j) dst[j] = entry;
    }
  } else {
    t->m_lookup_bits = 0;
    t->m_lookup_shift = 32;
  }

  t->m_first_slow_length = min_length;
  t->m_lookup_max_key = 0;
  if (t->m_lookup_bits) {
    // Keys below the limit of the longest length in the table are resolved there. For lengths
    // 2,1,3,3 and 2 lookup bits that limit is C000 (hex), and the slow search starts at length 3.
    for (uint32_t len = t->m_lookup_bits; len >= 1; --len)
      if (count[len]) {
        t->m_lookup_max_key = t->m_length_limits[len - 1];
        break;
      }
    t->m_first_slow_length = t->m_lookup_bits + 1;
    for (uint32_t len = t->m_lookup_bits + 1; len <= max_length; ++len)
      if (count[len]) {
        t->m_first_slow_length = len;
        break;
      }
  }

  // End mark: a scan up the limits stops here at the latest, and the offset gives an index beyond
  // any symbol.
  t->m_length_limits[cMaxExpectedCodeLength] = 0xFFFFFFFFu;
  t->m_length_offsets[cMaxExpectedCodeLength] = 0xFFFFF;
  return true;
}

// Deep copy: each object keeps arrays of its own, reallocated only when the capacities differ. If
// an allocation fails, both arrays are released and the result is false.
bool decoder_tables::assign(const decoder_tables& other) {
  if (this == &other) return true;
  uint32_t* lookup = m_lookup;
  uint32_t lookup_capacity = m_lookup_capacity;
  uint16_t* sorted = m_sorted_symbols;
  uint32_t sorted_capacity = m_sorted_capacity;

  m_sym_count = other.m_sym_count;
  m_used_count = other.m_used_count;
  m_lookup_bits = other.m_lookup_bits;
  m_lookup_shift = other.m_lookup_shift;
  m_lookup_max_key = other.m_lookup_max_key;
  m_first_slow_length = other.m_first_slow_length;
  m_min_length = other.m_min_length;
  m_max_length = other.m_max_length;
  std::memcpy(m_length_limits, other.m_length_limits, sizeof(m_length_limits));
  std::memcpy(m_length_offsets, other.m_length_offsets, sizeof(m_length_offsets));

  if (lookup_capacity != other.m_lookup_capacity) {
    free_array(lookup);
    lookup = nullptr;
    lookup_capacity = 0;
    if (other.m_lookup_capacity) {
      lookup = alloc_array<uint32_t>(other.m_lookup_capacity);
      if (!lookup) {
        // The old lookup array is already freed, so the field must be null before clear() runs, or
        // it would be freed twice.
        m_lookup = nullptr;
        m_lookup_capacity = 0;
        m_sorted_symbols = sorted;
        m_sorted_capacity = sorted_capacity;
        clear();
        return false;
      }
      lookup_capacity = other.m_lookup_capacity;
    }
  }
  if (lookup_capacity) std::memcpy(lookup, other.m_lookup, sizeof(uint32_t) * lookup_capacity);
  m_lookup = lookup;
  m_lookup_capacity = lookup_capacity;

  if (sorted_capacity != other.m_sorted_capacity) {
    free_array(sorted);
    sorted = nullptr;
    sorted_capacity = 0;
    if (other.m_sorted_capacity) {
      sorted = alloc_array<uint16_t>(other.m_sorted_capacity);
      if (!sorted) {
        m_sorted_symbols = nullptr;
        m_sorted_capacity = 0;
        clear();
        return false;
      }
      sorted_capacity = other.m_sorted_capacity;
    }
  }
  if (sorted_capacity) std::memcpy(sorted, other.m_sorted_symbols, sizeof(uint16_t) * sorted_capacity);
  m_sorted_symbols = sorted;
  m_sorted_capacity = sorted_capacity;
  return true;
}

// Releases only the arrays; the counts, limits and offsets keep their values. A second call finds
// null pointers and does nothing.
void decoder_tables::clear() {
  free_array(m_lookup);
  m_lookup = nullptr;
  m_lookup_capacity = 0;
  free_array(m_sorted_symbols);
  m_sorted_symbols = nullptr;
  m_sorted_capacity = 0;
}

}  // namespace prefix_coding
}  // namespace lzham
