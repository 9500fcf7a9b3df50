/*
 * Transforms blocks in place so that they compress better, and restores them, without changing
 * their length. Words are found through a trie and come back by table lookup; this filter and the
 * deltas work through a scratch buffer that grows on demand. x86 code runs through an eight-byte
 * delay line, which both directions reset at the start and end of a block. Init must come first,
 * since it builds the word tables.
 */
#include "csc_filters.h"

#include <cstring>

namespace csc {

const char wordList[124][8] = {
    "",    "ac",  "ad",  "ai",  "al",  "am",  "an",  "ar",  "as",  "at",  "ea",  "ec",   "ed",   "ee",   "el",
    "en",  "er",  "es",  "et",  "id",  "ie",  "ig",  "il",  "in",  "io",  "is",  "it",   "of",   "ol",   "on",
    "oo",  "or",  "os",  "ou",  "ow",  "ul",  "un",  "ur",  "us",  "ba",  "be",  "ca",   "ce",   "co",   "ch",
    "de",  "di",  "ge",  "gh",  "ha",  "he",  "hi",  "ho",  "ra",  "re",  "ri",  "ro",   "rs",   "la",   "le",
    "li",  "lo",  "ld",  "ll",  "ly",  "se",  "si",  "so",  "sh",  "ss",  "st",  "ma",   "me",   "mi",   "ne",
    "nc",  "nd",  "ng",  "nt",  "pa",  "pe",  "ta",  "te",  "ti",  "to",  "th",  "tr",   "wa",   "ve",   "all",
    "and", "but", "dow", "for", "had", "hav", "her", "him", "his", "man", "mor", "not",  "now",  "one",  "out",
    "she", "the", "was", "wer", "whi", "whe", "wit", "you", "any", "are", "that", "said", "with", "have", "this",
    "from", "were", "tion", ""};

namespace {

constexpr uint32_t kFirstWordCode = 130;
constexpr uint8_t kEscape = 254;
constexpr uint32_t kMinDictBlock = 16384;

inline bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }

}  // namespace

void Filters::Init(ISzAlloc* a) {
  alloc = a;
  scratch = nullptr;
  scratch_size = 0;
  MakeWordTree();
  E89init();
}

void Filters::MakeWordTree() {
  std::memset(word_trie, 0, sizeof(word_trie));
  std::memset(word_index, 0, sizeof(word_index));
  // Node 0 is the root, so a child value of 0 can stand for none.
  trie_next = 1;
  for (uint32_t k = 1; k < 123; ++k) {
    uint32_t node = 0;
    for (const char* w = wordList[k]; *w; ++w) {
      uint32_t& child = word_trie[node][*w - 'a'];
      if (!child) child = trie_next++;
      node = child;
    }
    // Codes follow the list: ac, entry 1, is 130 and tion, entry 122, is 251, hence code_end 252.
    word_trie[node][26] = 129 + k;
  }
  code_end = 252;
  for (uint32_t code = kFirstWordCode; code < code_end; ++code) word_index[code] = code - 129;
}

void Filters::Destroy() {
  free_bytes(alloc, scratch);
  scratch = nullptr;
  scratch_size = 0;
}

bool Filters::ensure_scratch(uint32_t n) {
  if (n <= scratch_size) return true;
  free_bytes(alloc, scratch);
  scratch = static_cast<uint8_t*>(alloc_bytes(alloc, n));
  // After a failure the size is 0, so the next call tries again instead of using a null buffer.
  scratch_size = scratch ? n : 0;
  return scratch != nullptr;
}

int Filters::Foward_Dict(uint8_t* b, uint32_t n) {
  if (n < kMinDictBlock) return 0;
  if (!ensure_scratch(n)) return 0;
  uint8_t* out = scratch;
  uint32_t i = 0, j = 0;
  for (;;) {
    const uint8_t c = b[i];
    if (!is_lower(c)) {
      // Bytes from 130 up would read as codes or escapes, so they get the escape first: 200
      // becomes 254 200.
      if (c >= 130) out[j++] = kEscape;
      out[j++] = c;
      ++i;
    } else {
      uint32_t node = 0, best_len = 0, best_code = 0;
      // Keeps the longest word seen: in "there", th matches, then the, and no entry goes on with
      // r, so three letters become one code.
      for (uint32_t k = i; k < n && is_lower(b[k]); ++k) {
        node = word_trie[node][b[k] - 'a'];
        if (!node) break;
        if (word_trie[node][26]) {
          best_len = k + 1 - i;
          best_code = word_trie[node][26];
        }
      }
      if (best_len) {
        out[j++] = uint8_t(best_code);
        i += best_len;
      } else {
        out[j++] = c;
        ++i;
      }
    }
    if (i >= n - 5) break;
    // A round adds at most two bytes and the tail at most ten, so the 16 bytes kept free cover
    // both.
    if (j > scratch_size - 16) return 0;
  }
  for (; i < n; ++i) {
    if (b[i] >= 130) out[j++] = kEscape;
    out[j++] = b[i];
  }
  // The result must fit in 82 percent: for 16384 bytes, 13434 is accepted and 13435 is not. Up to
  // here b is untouched, so returning 0 leaves the block as it was.
  if (double(j) > 0.82 * n) return 0;
  std::memset(out + j, ' ', n - j);
  std::memcpy(b, out, n);
  return 1;
}

void Filters::Inverse_Dict(uint8_t* b, uint32_t n) {
  if (n == 0) return;
  if (!ensure_scratch(n)) raise(CSC_E_FAIL);
  uint8_t* out = scratch;
  uint32_t i = 0, j = 0;
  // Ends once n bytes are out, so the padding behind the coded text is not turned into output.
  while (j < n && i < n) {
    const uint8_t c = b[i++];
    if (c >= kFirstWordCode && c < code_end) {
      for (const char* w = wordList[word_index[c]]; *w && j < n; ++w) out[j++] = uint8_t(*w);
    } else if (c == kEscape && i < n && b[i] > 129) {
      out[j++] = b[i++];
    } else {
      // Also a 254 in the last position: nothing past the block is read.
      out[j++] = c;
    }
  }
  // A corrupt block may run out before n bytes; the rest reads as padding.
  if (j < n) std::memset(out + j, ' ', n - j);
  std::memcpy(b, out, n);
}

// ---- x86 calls and jumps ----
//
// An E8 or E9 opcode is followed by a 32-bit relative operand. Operands
// within +-2^24 are made absolute (position added) so that repeated calls of
// one target code alike, and their 25 significant bits are reordered so that
// the most varying bits come last. After a converted opcode the four operand
// bytes are not examined as opcodes.

uint32_t Filters::E89xswap(uint32_t x) {
  // Bit 0 goes to bit 24, bits 1-8 to 16-23, 9-16 to 8-15 and 17-24 to 0-7: 0x1000015 becomes
  // 0x10A0080. E89yswap undoes this exactly.
  return ((x & 1) << 24) | (((x >> 1) & 0xFF) << 16) | (((x >> 9) & 0xFF) << 8) | ((x >> 17) & 0xFF);
}

uint32_t Filters::E89yswap(uint32_t x) {
  return ((x & 0xFF) << 17) | (((x >> 8) & 0xFF) << 9) | (((x >> 16) & 0xFF) << 1) | ((x >> 24) & 1);
}

void Filters::E89init() {
  e89_x = e89_y = 0;
  e89_count = 0;
  e89_next = 5;
  e89_empty = 0xFF;
}

int Filters::e89_shift(uint8_t c, uint8_t empty_in) {
  // The line holds eight bytes, so after a reset eight calls return -1 and the ninth returns the
  // first byte.
  const int out = (e89_empty & 0x80) ? -1 : int(e89_y & 0xFF);
  e89_empty = uint8_t((e89_empty << 1) | empty_in);
  ++e89_count;
  e89_y = (e89_y >> 8) | (e89_x << 24);
  e89_x = (e89_x >> 8) | (uint32_t(c) << 24);
  return out;
}

int Filters::E89cache_byte(uint8_t c) { return e89_shift(c, 0); }

int Filters::E89forward(uint8_t c) {
  if (e89_count >= e89_next && ((e89_y >> 24) == 0xE8 || (e89_y >> 24) == 0xE9)) {
    e89_next = e89_count + 4;
    // One unsigned comparison tests for -2^24 up to 2^24 - 1. The result is moved back into that
    // range, so the inverse recognises it. e89_count is the block offset just past the operand:
    // operand 0x10 at count 5 gives 0x1000015, swapped 0x10A0080, stored as 0xA0080.
    if (e89_x + 0x1000000u <= 0x1FFFFFFu) {
      const uint32_t t = e89_x + 0x1000000u + e89_count;
      e89_x = E89xswap(t) - 0x1000000u;
    }
  }
  return e89_shift(c, 0);
}

int Filters::E89inverse(uint8_t c) {
  if (e89_count >= e89_next && ((e89_y >> 24) == 0xE8 || (e89_y >> 24) == 0xE9)) {
    e89_next = e89_count + 4;
    const uint32_t u = e89_x + 0x1000000u;
    if (u <= 0x1FFFFFFu) e89_x = ((E89yswap(u) - e89_count) & 0x1FFFFFFu) - 0x1000000u;
  }
  return e89_shift(c, 0);
}

// Drains one byte of the delay line without converting; -1 when it is empty.
int Filters::E89flush() {
  // Empty slots at the front are skipped first: a three-byte block leaves e89_empty at 0xF8, and
  // five shifts bring its first byte to the exit.
  while (e89_empty != 0xFF) {
    while (e89_empty & 0x80) e89_shift(0, 1);
    const int out = e89_shift(0, 1);
    if (out >= 0) return out;
  }
  return -1;
}

void Filters::Forward_E89(uint8_t* b, uint32_t n) {
  E89init();
  uint32_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int out = E89forward(b[i]);
    // Writing in place works because the output trails the input by eight bytes.
    if (out >= 0) b[j++] = uint8_t(out);
  }
  for (int out; (out = E89flush()) >= 0;) b[j++] = uint8_t(out);
  E89init();
}

void Filters::Inverse_E89(uint8_t* b, uint32_t n) {
  E89init();
  uint32_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int out = E89inverse(b[i]);
    if (out >= 0) b[j++] = uint8_t(out);
  }
  for (int out; (out = E89flush()) >= 0;) b[j++] = uint8_t(out);
  E89init();
}

// ---- channel deltas ----

void Filters::Forward_Delta(uint8_t* b, uint32_t n, uint32_t w) {
  if (n < 512) return;
  if (!ensure_scratch(n)) raise(CSC_E_FAIL);
  std::memcpy(scratch, b, n);
  uint8_t prev = 0;
  uint32_t j = 0;
  for (uint32_t c = 0; c < w; ++c)
    for (uint32_t p = c; p < n; p += w) {
      // Channels are laid out one after another and prev carries over between them: with 512 bytes
      // and width 2, b[256] is byte 1 minus byte 510.
      b[j++] = uint8_t(scratch[p] - prev);
      prev = scratch[p];
    }
}

void Filters::Inverse_Delta(uint8_t* b, uint32_t n, uint32_t w) {
  if (n < 512) return;
  if (!ensure_scratch(n)) raise(CSC_E_FAIL);
  std::memcpy(scratch, b, n);
  uint8_t sum = 0;
  uint32_t j = 0;
  for (uint32_t c = 0; c < w; ++c)
    for (uint32_t p = c; p < n; p += w) {
      // The sum is likewise not reset between channels, or each one after the first would start
      // wrong.
      sum = uint8_t(sum + scratch[j++]);
      b[p] = sum;
    }
}

}  // namespace csc
