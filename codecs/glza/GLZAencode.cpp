// GLZA grammar encoder. The grammar (format byte, main sequence, rule
// definitions) is walked twice in the order in which the decoder meets the
// symbols, each rule defined where it is first used: a counting pass that
// measures how the move-to-front queues would behave, then, with code lengths
// and queue switches settled, the coding pass. Every choice that the decoder
// mirrors (contexts, list positions, bins, queue moves, word classes) is made
// here exactly as the decoder will make it.
#include "GLZAencode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GLZAmodel.h"

namespace glza {
namespace {

// Marker values lie above the values of base symbols and rules, so one comparison tells them
// apart. Parsing refuses 0x1000000 markers or more, which keeps MARKER_BASE + r below END_MARKER.
constexpr uint32_t MARKER_BASE = 0xFF000000u;  // definition marker of rule r: MARKER_BASE + r
constexpr uint32_t END_MARKER = 0xFFFFFFFFu;
constexpr uint32_t NO_SYMBOL = 0xFFFFFFFEu;
constexpr uint32_t MAX_DEPTH = 20000;  // nesting of first uses; deeper grammars are refused
constexpr uint32_t FILE_PIECE = 262144;

// Symbol flags.
constexpr uint8_t F_ENDS_CAP = 0x01;     // string ends with a capital marker ('B' or 'C')
constexpr uint8_t F_STARTS_LOWER = 0x02; // string starts with 'a'..'z'
constexpr uint8_t F_MTFG = 0x04;         // selected for the mtfg queue
constexpr uint8_t F_QUEUED = 0x08;       // in an mtf queue or in the mtfg queue
constexpr uint8_t F_SPACE_END = 0x10;    // ends with a space or marker, or (with 0x20) holds a space
constexpr uint8_t F_SPACE_IN = 0x20;     // holds a space but does not end with one
constexpr uint8_t F_WORD_TAG = 0x40;     // a word tag is coded
constexpr uint8_t F_WORD_TAG1 = 0x80;    // the word tag is 1

// Indexed by symbol value: base symbols, then rules, then one extra record at end_symbols. The
// extra record closes the last definition, holds the list place of the end of stream and stands in
// as the previous symbol before anything is coded.
struct symbol_record {
  uint8_t first_char;
  uint8_t last_char;
  uint8_t code_length;
  uint8_t flags;
  // Uses found in the grammar. For symbols picked for the mtfg queue, queue_switches lowers this
  // to the uses expected to miss the queue, but not below 16, so the tests against 15 still class
  // the symbol as frequent.
  uint32_t instances;
  // Uses met so far in the running pass. Zero makes the next use the definition, so word_classes
  // has to clear it between the two passes.
  uint32_t instances_coded;
  // Index in the list of the symbol's first character class and code length. It has a meaning only
  // while the symbol is in that list, and changes when a removal moves the symbol into a hole.
  uint32_t list_position;
  uint32_t mtfg_hits;
  uint32_t mtfg_benefit;
  uint32_t definition_start;
  // Gains 2 when the following symbol starts with a space and loses 9 when it does not. Five
  // spaces against one other follower give 10 - 9 = 1, just enough for word tag 1.
  int32_t space_score;
};
static_assert(sizeof(symbol_record) == 32, "symbol records are 32 bytes");

// ---- module state of one encode ----
uint8_t format;
uint8_t base_bits;
uint32_t start_my_symbols;
uint32_t end_symbols;
uint32_t num_base_symbols;
uint32_t num_rules;
uint32_t* symbol;        // the grammar as symbol values, end marker last
uint32_t num_entries;    // entries before the end marker
uint32_t num_main;       // entries of the main sequence
symbol_record* sd;
uint8_t* holds_space;    // per symbol value: the string holds a space (capital-encoded text)
uint32_t* ranked_symbols;
uint32_t num_ranked;
uint32_t num_symbols_to_code;

uint8_t max_code_length, max_regular_code_length, first_ranked_length, num_inst_codes;
uint8_t mtf_queue_overflow_code_length[16];
uint8_t use_mtf, use_mtfg;
uint32_t mtf_queue_started[16], mtf_queue_peak[16], mtf_queue_done[16], mtf_queue_hit_count[16];
uint32_t mtf_queue[16][MTF_QUEUE_SIZE];  // oldest at index 0
uint8_t mtf_queue_size[16];
uint32_t mtfg_queue[256];                // position p at index p; empty positions hold end_symbols

uint32_t prior_symbol;
uint8_t prior_end, prior_is_cap;
uint8_t CodeLength, SIDSymbol;
uint8_t end_symbol, found_first_symbol, cap_symbol_defined, cap_lock_symbol_defined;
uint8_t symbol_lengths[256];
uint32_t depth;
uint8_t failed;

// Dictionary: per first character class and code length, a list of symbols
// and the bins it owns.
struct sym_list {
  uint32_t* ptr;
  uint32_t capacity;
};
sym_list sym_lists[256][26];
// The bins of a class lie in order of code length, so fbob is the sum of nbob over the shorter
// lengths. The total of a class, sum_nbob, is brought back to 4096 or less whenever an addition
// takes it higher.
uint32_t nsob[256][26];
uint32_t nbob[256][26];
uint32_t fbob[256][26];
uint32_t sum_nbob[256];
// With b = nbob_shift + 12, a symbol of length L owns 2^(b - L) bins if L <= b; if L is greater,
// one bin holds 2^(L - b) codes of that length.
int32_t nbob_shift[256];
uint32_t num_classes;

inline bool is_rule(uint32_t s) { return s >= start_my_symbols; }
inline uint32_t def_begin(uint32_t rule) { return sd[rule].definition_start; }
// Also right for the last rule: the record at end_symbols starts one past the end marker, so the
// result is then the end marker's index.
inline uint32_t def_end(uint32_t rule) { return sd[rule + 1].definition_start - 1; }  // index of the next marker

// The symbol that ends a rule's string as the decoder sees it: rules used
// once are coded in place, so their last symbol stands for them.
uint32_t effective_last(uint32_t s) {
  // The step count bounds the walk in case definitions lead back to themselves.
  for (uint32_t steps = 0; is_rule(s) && sd[s].instances == 1 && steps <= num_rules; steps++)
    s = symbol[def_end(s) - 1];
  return s;
}

// ---- mtf queues ----

int mtf_index(uint32_t q, uint32_t s) {
  // The index returned counts from the oldest entry, while the coded position counts from the
  // newest; mtf_position converts it.
  for (int i = int(mtf_queue_size[q]) - 1; i >= 0; i--)
    if (mtf_queue[q][i] == s) return i;
  return -1;
}

// Leaves F_QUEUED alone. A caller must either clear the flag or append the symbol again straight
// away.
void mtf_remove_at(uint32_t q, int i) {
  memmove(&mtf_queue[q][i], &mtf_queue[q][i + 1], sizeof(uint32_t) * (mtf_queue_size[q] - 1 - i));
  mtf_queue_size[q]--;
}

// Appends s as the newest entry; a full queue first drops its oldest, which
// is returned (NO_SYMBOL when nothing was dropped).
uint32_t mtf_push(uint32_t q, uint32_t s) {
  // The caller sets F_QUEUED on s itself. The dropped symbol loses its flag here, and in the
  // coding pass the caller must then give it a dictionary place, or its next use would have no
  // code.
  uint32_t dropped = NO_SYMBOL;
  if (mtf_queue_size[q] == MTF_QUEUE_SIZE) {
    dropped = mtf_queue[q][0];
    sd[dropped].flags &= uint8_t(~F_QUEUED);
    mtf_remove_at(q, 0);
  }
  mtf_queue[q][mtf_queue_size[q]++] = s;
  return dropped;
}

// Position of the entry at index i counted from the newest; after a capital
// marker only entries whose strings start with a lower-case letter count.
uint8_t mtf_position(uint32_t q, int i) {
  // With 5 entries, index 3 gives 5 - 1 - 3 = 1. After a capital marker the same entry gets
  // position 0 if the one newer entry does not start with a lower-case letter.
  if (!prior_is_cap) return uint8_t(mtf_queue_size[q] - 1 - i);
  uint32_t p = 0;
  for (int k = mtf_queue_size[q] - 1; k > i; k--)
    if (sd[mtf_queue[q][k]].flags & F_STARTS_LOWER) p++;
  return uint8_t(p);
}

// ---- mtfg queue ----

inline uint32_t mtfg_limit(uint8_t L) { return mtfg_tier_limit(L); }

// Entries move back one place up to the first boundary that stops them. There the last entry
// before the boundary is either an empty position, which absorbs the shift, or one whose code
// length does not let it pass, which is overwritten. Its flag must be cleared, since later uses
// decide by the flag whether to code a queue position.
void add_symbol_to_mtfg_queue(uint32_t s) {
  sd[s].flags |= F_QUEUED;
  uint32_t drop = 255;
  for (uint32_t b : MTFG_BOUNDS) {
    const uint32_t e = mtfg_queue[b - 1];
    if (e == end_symbols) {
      drop = b - 1;
      break;
    }
    if (b >= mtfg_limit(sd[e].code_length)) {
      sd[e].flags &= uint8_t(~F_QUEUED);
      drop = b - 1;
      break;
    }
  }
  memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * drop);
  mtfg_queue[0] = s;
}

// Does not report a missing symbol: the search ends at 255 whatever stands there. Callers
// therefore test F_QUEUED first.
uint32_t mtfg_find(uint32_t s) {
  uint32_t p = 0;
  while (p < 255 && mtfg_queue[p] != s) p++;
  return p;
}

// Moves the entry at position p to the front. The first entry pushed across a
// boundary it may not pass leaves the queue and the entries behind p close up.
void mtfg_move_to_front(uint32_t p) {
  const uint32_t s = mtfg_queue[p];
  for (uint32_t b : MTFG_BOUNDS) {
    // Entries from p on are not pushed back, so boundaries beyond p are not crossed.
    if (b > p) break;
    const uint32_t e = mtfg_queue[b - 1];
    if (b >= mtfg_limit(sd[e].code_length)) {
      sd[e].flags &= uint8_t(~F_QUEUED);
      // Two gaps are closed in turn. If p = 20 and the entry before b = 16 has to leave, entries
      // 21 and up move down one place, entries 0 to 14 move to 1 to 15 over the leaving one, and
      // 16 to 19 stay where they are.
      memmove(&mtfg_queue[p], &mtfg_queue[p + 1], sizeof(uint32_t) * (255 - p));
      mtfg_queue[255] = end_symbols;
      memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * (b - 1));
      mtfg_queue[0] = s;
      return;
    }
  }
  memmove(&mtfg_queue[1], &mtfg_queue[0], sizeof(uint32_t) * p);
  mtfg_queue[0] = s;
}

// Worth of a hit at position p, falling from 61 at the front to 17 at the far end without a rise
// at the joins: position 15 gives 33 and position 16 gives 32. The sums are weighed against the
// number of uses in mtfg_selected.
uint32_t mtfg_score(uint32_t p) {
  if (p < 5) return 61 - 3 * p;
  if (p < 8) return 56 - 2 * p;
  if (p < 16) return 48 - p;
  if (p < 32) return 40 - p / 2;
  if (p < 64) return 28 - p / 8;
  if (p < 128) return 22 - p / 32;
  if (p < 192) return 18;
  return 17;
}

// ---- counting pass ----

void set_space_flags(uint32_t rule) {
  // Has to run after the definition has been counted, because nested rules get their own flags
  // during that walk.
  if (!cap_encoded) return;
  const uint32_t b = def_begin(rule), e = def_end(rule);
  uint8_t any = 0;
  for (uint32_t i = b; i < e; i++) any |= holds_space[symbol[i]];
  holds_space[rule] = any;
  symbol_record& r = sd[rule];
  r.flags |= sd[symbol[e - 1]].flags & (F_SPACE_END | F_SPACE_IN);
  // A string like " the" ends in a letter but holds a space, so it gets both flags; "the " takes
  // F_SPACE_END alone from its last symbol, and "the" gets neither.
  if (!(r.flags & F_SPACE_END) && any) r.flags |= F_SPACE_END | F_SPACE_IN;
}

void count_symbol(uint32_t s, uint32_t& prev);

void count_definition(uint32_t rule, uint32_t& prev) {
  // On failure the depth is left raised. That does no harm, as the failed flag stops the loops and
  // the encode ends after the pass.
  if (++depth > MAX_DEPTH) {
    failed = 1;
    return;
  }
  for (uint32_t i = def_begin(rule), e = def_end(rule); i < e && !failed; i++) count_symbol(symbol[i], prev);
  depth--;
}

void update_mtf_queue(uint32_t s, uint32_t met, uint32_t q) {
  const int i = (sd[s].flags & F_QUEUED) ? mtf_index(q, s) : -1;
  // The last use: the symbol leaves the queue and does not come back. The done count rises even on
  // a miss, since it measures how many symbols still have uses ahead, not how many are queued.
  if (met == q - 1) {
    mtf_queue_done[q]++;
    if (i >= 0) {
      mtf_queue_hit_count[q]++;
      mtf_remove_at(q, i);
      sd[s].flags &= uint8_t(~F_QUEUED);
    }
    return;
  }
  // A miss before the last use puts the symbol back as the newest entry. The entry dropped by the
  // push needs no care here, as the counting pass keeps no dictionary.
  if (i < 0) {
    sd[s].flags |= F_QUEUED;
    mtf_push(q, s);
  } else {
    mtf_queue_hit_count[q]++;
    mtf_remove_at(q, i);
    mtf_queue[q][mtf_queue_size[q]++] = s;
  }
}

void manage_mtfg_queue1(uint32_t s) {
  // The score is taken at the position before the move, which is the position the coding pass
  // would have to send.
  const uint32_t p = mtfg_find(s);
  sd[s].mtfg_benefit += mtfg_score(p);
  sd[s].mtfg_hits++;
  mtfg_move_to_front(p);
}

void count_symbol(uint32_t s, uint32_t& prev) {
  symbol_record& r = sd[s];
  if (is_rule(s) && r.instances == 1) {
    // Used once: its symbols stand in its place.
    r.instances_coded++;
    // The caller's prev is handed on, so the symbols inside follow the outer ones directly, and
    // the last one inside is the predecessor of whatever comes next.
    count_definition(s, prev);
    set_space_flags(s);
    return;
  }
  if (prev != NO_SYMBOL && (sd[prev].flags & F_SPACE_IN)) sd[prev].space_score += (r.first_char == ' ') ? 2 : -9;
  const uint32_t met = r.instances_coded++;
  if (met == 0) {
    if (is_rule(s)) {
      // A definition starts with no predecessor and its last symbol is not carried out: for the
      // space score, the symbol after the rule follows the rule as a whole.
      uint32_t inner = NO_SYMBOL;
      count_definition(s, inner);
      set_space_flags(s);
    }
    if (r.instances >= 2 && r.instances <= 15) {
      const uint32_t q = r.instances;
      r.flags |= F_QUEUED;
      mtf_queue_started[q]++;
      // Symbols of this instance count that are between their first and last use. With 100 started
      // and 40 done, 60 are alive; queue_switches uses the highest value to estimate how many need
      // codes at once.
      mtf_queue_peak[q] = std::max(mtf_queue_peak[q], mtf_queue_started[q] - mtf_queue_done[q]);
      mtf_push(q, s);
    } else if (r.instances > 15) {
      r.mtfg_hits = 0;
      r.mtfg_benefit = 0;
      if (r.code_length > 10) add_symbol_to_mtfg_queue(s);
    }
  } else if (r.instances <= 15) {
    update_mtf_queue(s, met, r.instances);
  } else if (r.code_length > 10) {
    if (!(r.flags & F_QUEUED))
      add_symbol_to_mtfg_queue(s);
    else
      manage_mtfg_queue1(s);
  }
  prev = s;
}

// Number of symbols the rule's definition codes: rules used once count with
// their own symbols.
uint32_t count_symbols(uint32_t rule, uint32_t level) {
  // A definition of three symbols, the middle one a rule used once that holds three itself, counts
  // 5. This has to agree with what embed_define really codes, because the count is sent ahead of
  // the symbols.
  uint32_t n = 0;
  for (uint32_t i = def_begin(rule), e = def_end(rule); i < e; i++) {
    const uint32_t s = symbol[i];
    if (is_rule(s) && sd[s].instances == 1 && level < MAX_DEPTH)
      n += count_symbols(s, level + 1);
    else
      n++;
  }
  return n;
}

// ---- dictionary ----

uint8_t add_dictionary_symbol(uint32_t s, uint8_t L) {
  const uint8_t c = sd[s].first_char;
  sym_list& list = sym_lists[c][L];
  if (nsob[c][L] == list.capacity) {
    uint32_t* grown = static_cast<uint32_t*>(realloc(list.ptr, sizeof(uint32_t) * 2 * list.capacity));
    if (grown == nullptr) {
      fprintf(stderr, "FATAL ERROR - symbol list realloc failure\n");
      return 0;
    }
    list.ptr = grown;
    list.capacity *= 2;
  }
  // New symbols go to the end of the list, and the place in the list decides the code, so the
  // order of additions and removals is part of the stream format.
  sd[s].list_position = nsob[c][L];
  list.ptr[nsob[c][L]++] = s;
  const int b = nbob_shift[c] + 12;
  // Bins are added when the list outgrows those it has. With b = 20 and L = 18 a symbol needs 4
  // bins, so a third symbol on 8 bins adds 4. With L = b + 2 four symbols share a bin, and the
  // fifth adds one.
  if (std::ldexp(double(nsob[c][L]), b - int(L)) > double(nbob[c][L])) {
    const uint32_t i = (int(L) >= b) ? 1u : (1u << (b - int(L)));
    nbob[c][L] += i;
    sum_nbob[c] += i;
    // Bins of the longer lengths lie behind this one's and start later by the same amount.
    for (uint32_t k = L + 1u; k <= max_code_length; k++) fbob[c][k] += i;
    if (sum_nbob[c] > 4096) {
      do {
        // Lowering the shift halves the bins a symbol owns at every length. Rounding up keeps at
        // least one bin for a length that had some, so the halving may need to be repeated, and
        // the first bins are then rebuilt from the new counts.
        nbob_shift[c]--;
        sum_nbob[c] = 0;
        for (uint32_t k = 2; k <= max_code_length; k++) {
          nbob[c][k] = (nbob[c][k] + 1) / 2;
          sum_nbob[c] += nbob[c][k];
        }
      } while (sum_nbob[c] > 4096);
      uint32_t run = 0;
      for (uint32_t k = 2; k <= max_code_length; k++) {
        fbob[c][k] = run;
        run += nbob[c][k];
      }
    }
  }
  return 1;
}

void remove_dictionary_symbol(uint32_t s, uint8_t L) {
  const uint8_t c = sd[s].first_char;
  uint32_t* list = sym_lists[c][L].ptr;
  // The last entry fills the hole, and its stored position must follow it. Bins are not given
  // back: the length keeps them for later additions. If s is itself the last entry, the two writes
  // change nothing that matters.
  const uint32_t last = list[--nsob[c][L]];
  list[sd[s].list_position] = last;
  sd[last].list_position = sd[s].list_position;
}

// First-character context in capital-encoded text, from the previous symbol's word class.
uint8_t first_char_context() {
  // The tag 1 flag is tested first because a symbol with word tag 1 carries F_WORD_TAG as well.
  // Before the first symbol the record at end_symbols is read, whose clear flags give context 0.
  const uint8_t g = sd[prior_symbol].flags;
  if (!(g & F_SPACE_IN)) return 0;
  if (g & F_WORD_TAG1) return 2;
  if (g & F_WORD_TAG) return 3;
  return 1;
}

void encode_first_char(uint8_t c, bool line_feed_rule) {
  if (cap_encoded) {
    // After a line feed encode_symbol lets only a space through, so there is nothing to code. The
    // end of stream passes false because its class need not be the space.
    if (!(line_feed_rule && prior_end == 0x0A)) EncodeFirstChar(c, first_char_context(), prior_end);
  } else if (UTF8_compliant) {
    EncodeFirstChar(c, 0, prior_end);
  } else {
    EncodeFirstCharBinary(c, prior_end);
  }
}

inline bool queued(const uint32_t* list, uint32_t i) { return (sd[list[i]].flags & F_QUEUED) != 0; }

// Codes the place of list entry idx of class c and length L. Entries in the
// mtfg queue own no code space: their slots belong to the next entry, so a
// symbol's code starts at the first of the queued entries right before it.
void encode_dictionary_place(uint8_t c, uint8_t L, uint32_t idx) {
  const uint32_t* list = sym_lists[c][L].ptr;
  const int shift = nbob_shift[c];
  const int b = shift + 12;
  // Whole bins per symbol. With shift 3, b is 15 and a symbol of length 13 owns 4 bins. Index 5
  // behind one queued entry becomes index 4 with d = 2, so the code starts 16 bins into the length
  // and covers two slots.
  if (int(L) <= b) {
    uint32_t d = 1;
    while (idx > 0 && queued(list, idx - 1)) {
      idx--;
      d++;
    }
    EncodeShortDictionarySymbol(uint8_t(L - shift), uint16_t(fbob[c][L] + (idx << (b - int(L)))),
                                uint16_t(sum_nbob[c]), uint16_t(d));
    return;
  }
  const uint32_t x = uint32_t(int(L) - b);
  // C is the number of codes of length L that the bins can hold. When there are at least twice as
  // many as symbols, j shortens the codes by as many bits as still leave one for each symbol.
  const uint64_t C = uint64_t(nbob[c][L]) << x;
  const uint64_t n = nsob[c][L];
  uint32_t j = 0;
  if (C / 2 >= n) {
    j = 1;
    while ((C >> (j + 1)) >= n) j++;
  }
  if (j > 0 && int(L) - int(j) <= b) {
    // One bin per symbol.
    uint32_t d = 1;
    while (idx > 0 && queued(list, idx - 1)) {
      idx--;
      d++;
    }
    EncodeShortDictionarySymbol(12, uint16_t(fbob[c][L] + idx), uint16_t(sum_nbob[c]), uint16_t(d));
    return;
  }
  // Codes left over go to the symbols at the end of the list. With 3 symbols and C >> j = 4, e is
  // 2: the first two own one code and the third owns two, which uses up all four.
  const uint64_t e = 2 * n - (C >> j);  // the first e symbols own one code, the others two
  const uint32_t Lp = uint32_t(int(L) - shift - int(j));
  const uint32_t eb = Lp - 12;
  const uint64_t mask = (uint64_t(1) << eb) - 1;
  uint32_t bin, d;
  uint64_t offset;
  if (idx < e) {
    // The walk back over queued entries stops at the start of the bin, since a long code names one
    // bin and an offset inside it.
    const uint64_t group = idx & ~mask;
    bin = uint32_t(fbob[c][L] + (idx >> eb));
    d = 1;
    while (idx > group && queued(list, idx - 1)) {
      idx--;
      d++;
    }
    offset = idx & mask;
  } else {
    // First code of a symbol in the two-code part: e single codes, then two for each of the idx -
    // e entries before it, which is 2 * idx - e. For idx 2 and e 2 that is code 2.
    const uint64_t u = 2 * uint64_t(idx) - e;
    bin = uint32_t(fbob[c][L] + (u >> eb));
    offset = u & mask;
    d = 2;
    while (offset > 0 && queued(list, idx - 1)) {
      idx--;
      // Going back may cross into the one-code part, where an entry adds a single code. The code
      // count C >> j is even here, so e is even too, and steps of two cannot carry the offset
      // below zero.
      if (idx < e) {
        d += 1;
        offset -= 1;
      } else {
        d += 2;
        offset -= 2;
      }
    }
  }
  EncodeLongDictionarySymbol(uint32_t(offset), uint16_t(bin), uint16_t(sum_nbob[c]), uint8_t(Lp), uint16_t(d));
}

void encode_dictionary_symbol(uint32_t s) {
  encode_first_char(sd[s].first_char, true);
  encode_dictionary_place(sd[s].first_char, CodeLength, sd[s].list_position);
}

// ---- coding pass ----

void set_prior(uint32_t s) {
  prior_symbol = s;
  prior_end = sd[s].last_char;
  // F_ENDS_CAP is bit 0, so the result is 0 or 1. Other code relies on this when it computes
  // contexts as context + 2 * prior_is_cap.
  prior_is_cap = cap_encoded ? (sd[s].flags & F_ENDS_CAP) : 0;
}

uint8_t encode_symbol(uint32_t s, uint8_t context);

// Rare symbols with the mtf queues.
uint8_t manage_mtf_queue(uint32_t s, uint32_t met, uint8_t context) {
  symbol_record& r = sd[s];
  const uint32_t q = r.instances;
  // The incoming context is 0 in the main sequence and 1 inside a definition; adding 2 after a
  // capital marker gives four type contexts.
  const uint8_t t = uint8_t(context + 2 * prior_is_cap), k = prior_is_cap;
  const uint8_t overflow_length = mtf_queue_overflow_code_length[q];
  // Once defined, a rare symbol with uses left is either in its queue or in the dictionary, not in
  // both. The flag tells which, and the branches below keep it so.
  const int i = (r.flags & F_QUEUED) ? mtf_index(q, s) : -1;
  if (met == q - 1) {
    if (i >= 0) {
      EncodeMtfType(t);
      EncodeMtfQueueNumLastSymbol(k, uint8_t(q - 2));
      // The queue size and position are coded as they stand before the removal, as the decoder
      // still has the symbol in its queue at that point.
      EncodeMtfQueuePos(k, uint8_t(q - 2), mtf_queue_size[q], mtf_position(q, i));
      mtf_remove_at(q, i);
      r.flags &= uint8_t(~F_QUEUED);
    } else {
      EncodeDictType(t);
      CodeLength = overflow_length;
      encode_dictionary_symbol(s);
      // A missed last use was coded from the dictionary, so the entry has to leave the list there;
      // nothing refers to it any more.
      remove_dictionary_symbol(s, overflow_length);
    }
    return 1;
  }
  if (i >= 0) {
    EncodeMtfType(t);
    EncodeMtfQueueNum(k, uint8_t(q - 2));
    EncodeMtfQueuePos(k, uint8_t(q - 2), mtf_queue_size[q], mtf_position(q, i));
    mtf_remove_at(q, i);
    mtf_queue[q][mtf_queue_size[q]++] = s;
    return 1;
  }
  r.flags |= F_QUEUED;
  UpFreqMtfQueueNum(k, uint8_t(q - 2));
  EncodeDictType(t);
  CodeLength = overflow_length;
  encode_dictionary_symbol(s);
  // The symbol leaves the dictionary before the dropped one enters. Both use the same length, so
  // if they share a class, the other order would give different list positions.
  remove_dictionary_symbol(s, overflow_length);
  const uint32_t dropped = mtf_push(q, s);
  return dropped == NO_SYMBOL ? 1 : add_dictionary_symbol(dropped, overflow_length);
}

// Rare symbols without the mtf queues: dictionary codes until the last use.
void manage_mtf_symbol(uint32_t s, uint32_t met, uint8_t context) {
  const uint32_t q = sd[s].instances;
  EncodeDictType(uint8_t(context + 2 * prior_is_cap));
  CodeLength = mtf_queue_overflow_code_length[q];
  encode_dictionary_symbol(s);
  // Without queues the symbol stays in the list through its middle uses and leaves it with the
  // last, freeing its place for others.
  if (met == q - 1) remove_dictionary_symbol(s, CodeLength);
}

void manage_mtfg_queue(uint32_t s, uint8_t context) {
  const uint32_t p = mtfg_find(s);
  if (prior_is_cap) {
    uint32_t pc = 0;
    // After a capital marker the symbol must start with a lower-case letter, so the position sent
    // counts only such entries. The move below still needs the full position p.
    for (uint32_t i = 0; i < p; i++)
      if (sd[mtfg_queue[i]].flags & F_STARTS_LOWER) pc++;
    EncodeMtfgType(uint8_t(context + 2));
    EncodeMtfgQueuePos(1, uint8_t(pc));
  } else {
    EncodeMtfgType(context);
    EncodeMtfgQueuePos(0, uint8_t(p));
  }
  mtfg_move_to_front(p);
}

// Codes 0 and 1 stand for themselves. Larger values code 3 for each further pair of bits, then k
// bits in pairs. An even k is announced by a 2; an odd k gets a leading zero bit, so its first
// pair is 0 or 1 and cannot be taken for a 2 or 3. For v = 4 the codes are 2, 2; for v = 9, k is 3
// and w is 3, giving 3, 0, 3.
void encode_extra_length(uint32_t v) {
  if (v < 2) {
    EncodeExtraLength(uint8_t(v));
    return;
  }
  uint32_t k = 2;
  while (v >= (2u << k) - 2) k++;  // 2^k - 2 <= v < 2^(k+1) - 2
  const uint32_t w = v - ((1u << k) - 2);
  for (uint32_t i = 0; i < (k - 1) / 2; i++) EncodeExtraLength(3);
  uint32_t bits = k;
  if (k % 2 == 0)
    EncodeExtraLength(2);
  else
    bits = k + 1;
  for (int sh = int(bits) - 2; sh >= 0; sh -= 2) EncodeExtraLength(uint8_t((w >> sh) & 3));
}

// Runs at the first base symbol. Symbols enter the dictionary only after their definition is
// coded, so the list is still empty and slot 0 is free. The entry stays there, because a removal
// moves the last entry and this one is last only when it is alone.
void place_end_of_stream() {
  sym_list& list = sym_lists[end_symbol][max_code_length];
  list.ptr[0] = end_symbols;
  sd[end_symbols].list_position = 0;
  nsob[end_symbol][max_code_length] = 1;
  if (max_code_length < 12) {
    nbob[end_symbol][max_code_length] = sum_nbob[end_symbol] = 1u << (12 - max_code_length);
  } else {
    nbob[end_symbol][max_code_length] = sum_nbob[end_symbol] = 1;
    nbob_shift[end_symbol] = max_code_length - 12;
  }
}

// The first-character models learn a new base symbol, as the decoder does.
void learn_base_symbol(uint32_t b, uint8_t L) {
  if (cap_encoded) {
    const uint8_t ch = UTF8_compliant ? utf8_class(b) : uint8_t(b);
    const bool class_new = symbol_lengths[ch] == 0;
    symbol_lengths[ch] = L;
    // Several characters above 0x7F share a class, so in UTF-8 data the models are set up for the
    // first of them and only the stored length is updated for the rest.
    if (!UTF8_compliant || b < 0x80 || class_new)
      InitBaseSymbolCap(ch, UTF8_compliant ? 0x90 : 0xFF, L, &cap_symbol_defined, &cap_lock_symbol_defined,
                        symbol_lengths);
    return;
  }
  if (!UTF8_compliant) {
    symbol_lengths[b] = L;
    for (int prior = 255; prior >= 0; prior--) InitFirstCharBinBinary(uint8_t(prior), uint8_t(b), L);
    InitTrailingCharBinary(uint8_t(b), symbol_lengths);
    return;
  }
  const uint8_t ch = utf8_class(b);
  const bool class_new = symbol_lengths[ch] == 0;
  symbol_lengths[ch] = L;
  // A further character of a known class changes nothing in the models beyond the stored length.
  if (b >= 0x80 && !class_new) return;
  for (int prior = 0x90; prior >= 0; prior--)
    InitFirstCharBin(uint8_t(prior), ch, L, cap_symbol_defined, cap_lock_symbol_defined);
  for (int x = 0x90; x >= 0; x--) {
    InitSymbolFirstChar(ch, uint8_t(x));
    if (symbol_lengths[x]) InitTrailingCharBin(ch, uint8_t(x), symbol_lengths[x]);
  }
  if (b >= 0x80) InitFreqFirstChar(ch, ch);
}

// The first use of a symbol: its definition (or base value) in place.
uint8_t embed_define(uint32_t s, uint8_t context) {
  symbol_record& r = sd[s];
  // Kept because coding the definition changes prior_is_cap, while the queue model below is
  // updated under the state in which the symbol was met.
  const uint8_t cap_before = prior_is_cap;
  EncodeNewType(uint8_t(context + 2 * prior_is_cap));
  if (is_rule(s)) {
    const uint32_t n = count_symbols(s, 0);
    // Code 0 is a base symbol, 1 to 14 a definition of 2 to 15 symbols, and 15 a longer one whose
    // count less 16 follows. A definition of 20 symbols is coded as 15 and then 4.
    SIDSymbol = uint8_t(n <= 15 ? n - 1 : 15);
    EncodeSID(prior_is_cap, SIDSymbol);
    if (n > 15) encode_extra_length(n - 16);
  } else {
    SIDSymbol = 0;
    EncodeSID(prior_is_cap, 0);
  }
  uint8_t inst;
  if (r.instances == 1)
    inst = 14;
  else if (r.instances <= 15)
    inst = uint8_t(r.instances - 2);
  else
    inst = uint8_t(max_regular_code_length + 15 - r.code_length);
  // Codes 0 to 13 mean 2 to 15 uses, 14 means a single use, and from 15 up they give the code
  // length counted down from the longest regular one: with a longest of 22, length 20 is 17.
  EncodeINST(prior_is_cap, SIDSymbol, inst);

  if (is_rule(s)) {
    if (++depth > MAX_DEPTH) return 0;
    // Context 1 marks symbols inside a definition. A failure returns without lowering depth, as it
    // ends the whole encode.
    for (uint32_t i = def_begin(s), e = def_end(s); i < e; i++)
      if (!encode_symbol(symbol[i], 1)) return 0;
    depth--;
  } else {
    // Capital-encoded text uses two of the 26 capitals, so the other 24 values are squeezed out:
    // 'B' becomes 0x41, 'C' becomes 0x42 and 0x5B becomes 0x43.
    uint32_t value = s;
    if (cap_encoded) {
      if (s >= 0x5B)
        value = s - 24;
      else if (s >= 0x42)
        value = s - 1;
    }
    EncodeBaseSymbol(value, base_bits, num_base_symbols);
    if (!UTF8_compliant || s < 0x80) {
      // The partner is the value that differs in the lowest bit, such as 0x20 and 0x21. A base
      // symbol is defined once, so a partner with a stored length has been defined already and
      // cannot be the value coded here.
      if ((s & 1) == 0) {
        if (symbol_lengths[s + 1]) DoubleRange();
      } else if (symbol_lengths[s - 1]) {
        DoubleRangeDown();
      }
    }
    // Has to come after the partner test above, which reads the lengths of symbols known so far.
    learn_base_symbol(s, r.instances == 1 ? 32 : r.code_length);
    if (!found_first_symbol) {
      found_first_symbol = 1;
      end_symbol = r.last_char;
      place_end_of_stream();
    }
  }

  // A symbol used once has no later use to code, so it enters neither a queue nor the dictionary.
  if (r.instances > 1) {
    uint8_t tag_context = 0;
    if (cap_encoded) {
      if (r.flags & F_WORD_TAG) {
        const uint8_t tag = (r.flags & F_WORD_TAG1) ? 1 : 0;
        EncodeWordTag(tag);
        tag_context = uint8_t(tag + 1);
      } else if (is_rule(s)) {
        // A rule without a tag of its own takes the class of its last symbol. This is done after
        // the definition is coded, when the symbols inside have settled their own flags.
        r.flags |= sd[effective_last(symbol[def_end(s) - 1])].flags & (F_WORD_TAG | F_WORD_TAG1);
      }
    }
    if (r.instances <= 15 && use_mtf) {
      const uint32_t q = r.instances;
      UpFreqMtfQueueNum(cap_before, uint8_t(q - 2));
      r.flags |= F_QUEUED;
      // A rare symbol starts in its queue and gets a dictionary place only when pushed out, which
      // is why the dropped one is added here and s is not.
      const uint32_t dropped = mtf_push(q, s);
      if (dropped != NO_SYMBOL && !add_dictionary_symbol(dropped, mtf_queue_overflow_code_length[q])) return 0;
    } else {
      if (r.instances > 15 && use_mtfg && r.code_length > 10) {
        EncodeERG(tag_context, (r.flags & F_MTFG) ? 1 : 0);
        // Unlike rare symbols, an mtfg symbol stays in the dictionary list while queued. Its
        // F_QUEUED flag makes encode_dictionary_place hand its code space to the next entry.
        if (r.flags & F_MTFG) add_symbol_to_mtfg_queue(s);
      }
      if (!add_dictionary_symbol(s, r.code_length)) return 0;
    }
  }
  // Replaces the state left by the symbols inside the definition: what follows sees s as its
  // predecessor.
  set_prior(s);
  return 1;
}

uint8_t encode_symbol(uint32_t s, uint8_t context) {
  symbol_record& r = sd[s];
  // Capital-encoded text: a line feed is always followed by a space and a
  // capital marker by a lower-case letter; the models code nothing else there.
  if (cap_encoded && ((prior_end == 0x0A && r.first_char != ' ') ||
                      (prior_end == 'C' && (r.first_char < 'a' || r.first_char > 'z'))))
    return 0;
  const uint32_t met = r.instances_coded++;
  if (met == 0) {
    if (is_rule(s) && r.instances == 1) {
      // Coded in place: the previous symbol stays the last one coded inside.
      if (++depth > MAX_DEPTH) return 0;
      // The outer context is passed on, so a rule used once in the main sequence codes its symbols
      // as part of the main sequence.
      for (uint32_t i = def_begin(s), e = def_end(s); i < e; i++)
        if (!encode_symbol(symbol[i], context)) return 0;
      depth--;
      return 1;
    }
    return embed_define(s, context);
  }
  if (r.instances <= 15) {
    if (use_mtf) {
      if (!manage_mtf_queue(s, met, context)) return 0;
    } else {
      manage_mtf_symbol(s, met, context);
    }
  } else if (!(r.flags & F_QUEUED)) {
    EncodeDictType(uint8_t(context + 2 * prior_is_cap));
    CodeLength = r.code_length;
    encode_dictionary_symbol(s);
    // A selected symbol that had been pushed out returns to the front of the queue. Its dictionary
    // entry stays, only marked as queued again.
    if (r.flags & F_MTFG) add_symbol_to_mtfg_queue(s);
  } else {
    manage_mtfg_queue(s, context);
  }
  set_prior(s);
  return EncoderOverflow() ? 0 : 1;
}

// ---- analysis ----

uint8_t frequent_length(double U, double c, double S) {
  if (!(U > 0) || !(S > 0)) return 25;
  const double v = std::floor(std::log2(U * (1518500249.0 / c) / S));
  if (!(v < 25)) return 25;
  if (v < 0) return 0;
  return uint8_t(v);
}

bool rank_before(uint32_t a, uint32_t b) {
  if (sd[a].instances != sd[b].instances) return sd[a].instances > sd[b].instances;
  // Ties are broken by symbol value, so the ranking, and with it the stream, does not depend on
  // how the sort treats equal counts.
  return a < b;
}

// The queue must save more than a share of the uses that grows as codes get shorter. With a
// longest length of 20 and 100 uses the bar is 100 * 105 / 50 = 210, which four hits at the front,
// worth 244, would pass.
bool mtfg_selected(const symbol_record& r) {
  return int64_t(r.instances) * (165 - 3 * int64_t(max_regular_code_length)) / 50 < int64_t(r.mtfg_benefit);
}

// Frees the module's arrays on every way out of the encode and clears the pointers, so that the
// next encode does not free them a second time.
struct buffers {
  ~buffers() {
    free(symbol);
    free(sd);
    free(holds_space);
    free(ranked_symbols);
    for (uint32_t c = 0; c < 256; c++)
      for (uint32_t L = 0; L < 26; L++) {
        free(sym_lists[c][L].ptr);
        sym_lists[c][L].ptr = nullptr;
      }
    symbol = nullptr;
    sd = nullptr;
    holds_space = nullptr;
    ranked_symbols = nullptr;
  }
};

// Parses the grammar into the symbol array; 0 for a malformed grammar or
// when memory runs out (with its message).
uint8_t parse_grammar(uint64_t in_size, const uint8_t* in) {
  // Input test. Only formats 0 and 1 may be UTF-8: delta data read as code
  // points would lose its delta. Overlong forms make byte data.
  UTF8_compliant = format <= 1;
  uint32_t max_cp = 0x7F;
  uint64_t chars = 0, markers = 0;
  // Byte 0 is the format. From there 0xFE and 0xFF escape: followed by 0xFF they are that byte
  // itself, otherwise three bytes follow, most significant first, giving a rule reference for 0xFE
  // and a definition marker for 0xFF.
  for (uint64_t i = 1; i < in_size;) {
    const uint8_t b = in[i];
    if (b >= 0xFE) {
      if (i + 1 < in_size && in[i + 1] == 0xFF) {
        UTF8_compliant = 0;
        i += 2;
        chars++;
        continue;
      }
      if (i + 4 > in_size) return 0;
      if (b == 0xFF) markers++;
      i += 4;
      chars++;
      continue;
    }
    if (UTF8_compliant) {
      uint32_t need, cp;
      if (b < 0x80) {
        need = 0;
        cp = b;
      } else if (b >= 0xC2 && b < 0xE0) {
        need = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b < 0xF0) {
        need = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b < 0xF8) {
        need = 3;
        cp = b & 0x07;
      } else {
        UTF8_compliant = 0;
        need = cp = 0;
      }
      if (UTF8_compliant && need) {
        if (i + need >= in_size) {
          UTF8_compliant = 0;
        } else {
          for (uint32_t k = 1; k <= need; k++) {
            if ((in[i + k] & 0xC0) != 0x80) UTF8_compliant = 0;
            cp = (cp << 6) | (in[i + k] & 0x3F);
          }
          // Rejects overlong forms of three and four bytes. Those of two bytes are already
          // excluded because lead bytes start at 0xC2.
          if ((b == 0xE0 && in[i + 1] < 0xA0) || (b == 0xF0 && in[i + 1] < 0x90)) UTF8_compliant = 0;
        }
      }
      if (UTF8_compliant) {
        max_cp = std::max(max_cp, cp);
        i += need + 1;
        chars++;
        continue;
      }
    }
    i++;
    chars++;
  }
  if (markers >= 0x1000000) return 0;

  if (UTF8_compliant) {
    base_bits = 7;
    while ((max_cp >> base_bits) != 0) base_bits++;
  } else {
    base_bits = 8;
    // The count may include characters read while the data still looked like UTF-8, each of
    // several bytes. As byte data there can be more entries, so the input size is the bound that
    // fits.
    chars = in_size;
  }
  start_my_symbols = 1u << base_bits;
  num_base_symbols = (cap_encoded && UTF8_compliant) ? start_my_symbols - 24 : start_my_symbols;
  num_rules = uint32_t(markers);
  end_symbols = start_my_symbols + num_rules;

  symbol = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (chars + 1)));
  if (symbol == nullptr) {
    fprintf(stderr, "Symbol memory allocation failed\n");
    return 0;
  }
  uint32_t n = 0, r = 0;
  // UINT32_MAX means that no marker has been seen. The first marker ends the main sequence;
  // without one the whole grammar is the main sequence.
  num_main = UINT32_MAX;
  for (uint64_t i = 1; i < in_size;) {
    const uint8_t b = in[i];
    uint32_t v;
    if (b >= 0xFE) {
      if (i + 1 < in_size && in[i + 1] == 0xFF) {
        v = b;
        i += 2;
      } else {
        const uint32_t x = (uint32_t(in[i + 1]) << 16) | (uint32_t(in[i + 2]) << 8) | in[i + 3];
        if (b == 0xFF) {
          if (num_main == UINT32_MAX) num_main = n;
          // Rules are numbered by the order of their markers, which is the number that references
          // use.
          v = MARKER_BASE + r++;
        } else {
          if (x >= num_rules) return 0;
          v = start_my_symbols + x;
        }
        i += 4;
      }
    } else if (UTF8_compliant && b >= 0x80) {
      const uint32_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      // Masks the length bits off the lead byte: 0x1F, 0x0F or 0x07 for one, two or three further
      // bytes.
      v = b & (0x3F >> need);
      for (uint32_t k = 1; k <= need; k++) v = (v << 6) | (in[i + k] & 0x3F);
      i += need + 1;
    } else {
      v = b;
      i++;
    }
    symbol[n++] = v;
  }
  symbol[n] = END_MARKER;
  num_entries = n;
  if (num_main == UINT32_MAX) num_main = n;

  sd = static_cast<symbol_record*>(calloc(size_t(end_symbols) + 1, sizeof(symbol_record)));
  if (sd == nullptr) {
    fprintf(stderr, "Symbol data memory allocation failed\n");
    return 0;
  }
  holds_space = static_cast<uint8_t*>(calloc(size_t(end_symbols) + 1, 1));
  if (holds_space == nullptr) {
    fprintf(stderr, "Symbol data memory allocation failed\n");
    return 0;
  }
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t v = symbol[i];
    if (v >= MARKER_BASE) {
      sd[start_my_symbols + (v - MARKER_BASE)].definition_start = i + 1;
    } else {
      sd[v].instances++;
    }
  }
  // One past the end marker, so that def_end of the last rule yields the end marker's index.
  sd[end_symbols].definition_start = n + 1;
  // Capital-encoded text holds no capitals but the markers 'B' and 'C'; the
  // models have no place for others.
  if (cap_encoded)
    for (uint32_t c = 'A'; c <= 'Z'; c++)
      if (sd[c].instances && c != 'B' && c != 'C') return 0;
  // Every definition codes at least two symbols: a shorter one could not be
  // told from a base symbol.
  for (uint32_t k = start_my_symbols; k < end_symbols; k++)
    if (def_end(k) < def_begin(k) + 2) return 0;
  return 1;
}

// First and last leaves (base symbols) of every rule: they give the first and
// last character classes and the capital flags.
uint8_t analyse_leaves() {
  for (uint32_t s = 0; s < start_my_symbols; s++) {
    if (sd[s].instances == 0) continue;
    symbol_record& r = sd[s];
    r.first_char = r.last_char = UTF8_compliant ? utf8_class(s) : uint8_t(s);
    if (cap_encoded) {
      if (s >= 'a' && s <= 'z') r.flags = F_STARTS_LOWER;
      if (s == 'B' || s == 'C') r.flags = F_ENDS_CAP | F_SPACE_END;
      // Both markers end as 'C', so a single test of prior_end covers either of them.
      if (s == 'B') r.last_char = 'C';
      if (s == ' ') r.flags = F_SPACE_END;
      holds_space[s] = s == ' ';
    }
  }
  if (num_rules == 0) return 1;
  std::vector<uint32_t> leaf(size_t(num_rules) * 2, NO_SYMBOL);
  std::vector<uint32_t> path;
  for (int side = 0; side < 2; side++) {
    for (uint32_t k = 0; k < num_rules; k++) {
      uint32_t x = start_my_symbols + k;
      path.clear();
      // Follows first or last symbols down to a base symbol or a rule already resolved, then
      // stores the answer for the whole path. A rule is thus walked through once per side, however
      // deep the nesting.
      while (is_rule(x) && leaf[size_t(x - start_my_symbols) * 2 + side] == NO_SYMBOL) {
        if (path.size() > num_rules) return 0;  // a definition that contains itself
        path.push_back(x);
        x = side == 0 ? symbol[def_begin(x)] : symbol[def_end(x) - 1];
      }
      const uint32_t l = is_rule(x) ? leaf[size_t(x - start_my_symbols) * 2 + side] : x;
      for (uint32_t p : path) leaf[size_t(p - start_my_symbols) * 2 + side] = l;
    }
  }
  for (uint32_t k = 0; k < num_rules; k++) {
    symbol_record& r = sd[start_my_symbols + k];
    const uint32_t f = leaf[size_t(k) * 2], l = leaf[size_t(k) * 2 + 1];
    r.first_char = UTF8_compliant ? utf8_class(f) : uint8_t(f);
    r.last_char = (UTF8_compliant ? utf8_class(l) : uint8_t(l));
    if (cap_encoded) {
      if (l == 'B') r.last_char = 'C';
      r.flags = uint8_t((sd[f].flags & F_STARTS_LOWER) | (sd[l].flags & F_ENDS_CAP));
    }
  }
  return 1;
}

void first_code_lengths() {
  // Entries less distinct symbols less definition markers: what is left is the sum of instances -
  // 1, the uses coded after a definition.
  const int64_t uses = int64_t(num_symbols_to_code) - int64_t(num_rules);
  double U = double(uses) + double(uses / 32);
  double S = double(0x41FFFFBF);
  max_regular_code_length = 1;
  for (uint32_t i = 0; i < num_ranked; i++) {
    symbol_record& r = sd[ranked_symbols[i]];
    if (r.instances <= 15) break;
    // The first use is the definition, so it takes no dictionary code.
    const double c = double(r.instances - 1);
    uint8_t length = frequent_length(U, c, S);
    double space;
    if (length < 2) {
      length = 2;
      space = double(1 << 28);
    } else if (length > 24) {
      length = 24;
      space = 64;
    } else {
      space = std::ldexp(1.0, 30 - length);
    }
    r.code_length = length;
    max_regular_code_length = std::max(max_regular_code_length, length);
    // Code space and uses are taken off as the ranking is worked through, so later symbols are
    // fitted to what remains. These lengths are provisional; the counting pass needs them for its
    // test against 10.
    S -= space;
    U -= c;
  }
  for (uint32_t i = 0; i < num_ranked; i++)
    if (sd[ranked_symbols[i]].instances == 1) sd[ranked_symbols[i]].code_length = 32;
  for (uint32_t q = 2; q <= 15; q++) mtf_queue_overflow_code_length[q] = q <= 4 ? 25 : q <= 9 ? 24 : 23;
}

void counting_pass() {
  memset(mtf_queue_size, 0, sizeof(mtf_queue_size));
  for (uint32_t& e : mtfg_queue) e = end_symbols;
  uint32_t prev = NO_SYMBOL;
  depth = 0;
  for (uint32_t i = 0; i < num_main && !failed; i++) count_symbol(symbol[i], prev);
}

void queue_switches() {
  double A = 0, B = 0;
  for (uint32_t q = 2; q <= 15; q++) {
    // Symbols started, weighted by their repeat uses, are compared with the peak number alive. A
    // high ratio means short lives, which suits the queues. With 1000 symbols used twice and a
    // peak of 100, A / B is 500 / 100 = 5.
    A += double(mtf_queue_started[q]) * (q - 1) * (1.0 - std::ldexp(1.0, -int(q - 1)));
    B += double(mtf_queue_peak[q]) * (q - 1);
  }
  use_mtf = 0;
  // Guards the divisions below. The entry count fits 32 bits, so the logarithm stays under 32.9
  // and that divisor stays positive.
  if (mtf_queue_started[2] != 0 && mtf_queue_peak[2] != 0 && B > 0) {
    const double R2 = A / B + (double(mtf_queue_started[2]) * 5.75) /
                                  (double(mtf_queue_peak[2]) * (32.9 - std::log2(double(num_entries))));
    use_mtf = R2 > 2.08 ? 1 : 0;
  }
  use_mtfg = 0;
  uint64_t H = 0;
  uint32_t num_frequent = 0;
  while (num_frequent < num_ranked && sd[ranked_symbols[num_frequent]].instances > 15) num_frequent++;
  if (use_mtf && max_regular_code_length > 10) {
    use_mtfg = 1;
    for (uint32_t i = 0; i < num_frequent; i++) {
      symbol_record& r = sd[ranked_symbols[i]];
      if (r.code_length > 10 && mtfg_selected(r)) {
        r.flags |= F_MTFG;
        // Queue hits need no dictionary code, so they are taken off the uses that set the code
        // length. With 100 uses and 90 hits, 10 are left and raised to 16, and H grows by 84.
        uint32_t left = r.instances - std::min(r.instances, r.mtfg_hits);
        if (left < 16) left = 16;
        H += r.instances - left;
        r.instances = left;
      }
    }
    // The lowered counts can upset the ranking, but they stay above 15, so only the frequent part
    // needs sorting.
    std::sort(ranked_symbols, ranked_symbols + num_frequent, rank_before);
  }

  // Miss code lengths of the rare symbols.
  const double N = double(num_symbols_to_code);
  uint8_t* L = mtf_queue_overflow_code_length;
  if (mtf_queue_peak[2] == 0) {
    L[2] = 25;
  } else {
    double P = mtf_queue_peak[2], D = mtf_queue_started[2];
    if (use_mtf && mtf_queue_peak[2] > 64) {
      // The queue is taken to hold 64 of the live symbols, so codes are needed only for the
      // excess, and hits are taken off the uses that need one.
      P = mtf_queue_peak[2] - 64.0;
      D = double(mtf_queue_started[2]) - mtf_queue_hit_count[2];
    }
    const double v = std::floor(std::log2(N * (2.0 / 3.0) * P / std::max(D, 1.0)) + 0.5);
    L[2] = uint8_t(std::clamp(v, 2.0, 25.0));
  }
  for (uint32_t q = 3; q <= 15; q++) {
    if (mtf_queue_peak[q] == 0 || (use_mtf && mtf_queue_peak[q] <= 64)) {
      L[q] = L[q - 1];
      continue;
    }
    double P = mtf_queue_peak[q], D = double(q - 1) * mtf_queue_started[q];
    if (use_mtf) {
      P = mtf_queue_peak[q] - 64.0;
      D = double(q - 1) * mtf_queue_started[q] - mtf_queue_hit_count[q];
    }
    const double v = std::floor(std::log2(P * (double(q) / (q + 1)) * N / std::max(D, 1.0)) + 0.5);
    // Held to the previous length or one less, because the header has a single bit for each step
    // from L[q - 1] to L[q].
    L[q] = uint8_t(std::clamp(v, std::max(2.0, double(L[q - 1]) - 1.0), double(L[q - 1])));
  }
  max_code_length = L[2];

  double M = 0;
  for (uint32_t q = 2; q <= 15; q++) {
    if (!use_mtf)
      M += double(mtf_queue_peak[q]) * std::ldexp(1.0, 30 - L[q]);
    else if (mtf_queue_peak[q] > 64)
      M += double(mtf_queue_peak[q] - 64) * std::ldexp(1.0, 30 - L[q]);
  }

  // Final code lengths.
  double Q = 0;
  for (uint32_t q = 2; q <= 15; q++) Q += double(mtf_queue_started[q]) * (q - 1);
  int64_t U = int64_t(num_symbols_to_code) - int64_t(Q) - int64_t(num_rules) - int64_t(H);
  // Code space in units of 2^-30 of the whole, less one longest code for the end of stream and
  // less what the rare symbols may need at their peak.
  int64_t S = (int64_t(1) << 30) - (int64_t(1) << (30 - max_code_length)) - int64_t(M);
  U += U >> 5;
  S += S >> 5;
  uint32_t frequent_left = num_frequent;
  uint8_t first_length = 0;
  max_regular_code_length = 0;
  for (uint32_t i = 0; i < num_ranked; i++) {
    symbol_record& r = sd[ranked_symbols[i]];
    if (r.instances < 2) break;
    // Left over from the counting pass. The coding pass starts with empty queues, so a flag still
    // set would make it look for a symbol that is not there.
    r.flags &= uint8_t(~F_QUEUED);
    if (r.instances <= 15) {
      r.code_length = L[r.instances];
      continue;
    }
    frequent_left--;
    const uint32_t c = r.instances - 1;
    uint8_t length = frequent_length(double(U), double(c), double(S - 32));
    if (length < 2) {
      length = 2;
    } else {
      if (i > 0) length = std::max(length, first_length);
      length = std::min(length, max_code_length);
    }
    // Lengthens the code until the frequent symbols still to come can have the space of two
    // longest codes apiece: with a longest length of 20 that is 2048 for each.
    while (length < max_code_length &&
           S - (int64_t(1) << (30 - length)) < (int64_t(1) << (31 - max_code_length)) * int64_t(frequent_left))
      length++;
    // Lengths stay within the dictionary's 25 bits and the instance alphabet's 36 codes.
    if (i > 0) length = std::min<uint8_t>(length, uint8_t(first_length + 20));
    S -= int64_t(1) << (30 - length);
    U -= c;
    if (length < 11) r.flags &= uint8_t(~F_MTFG);
    r.code_length = length;
    if (i == 0) first_length = length;
    // Lengths never decrease along the ranking.
    for (uint32_t k = i; k > 0 && sd[ranked_symbols[k - 1]].code_length > sd[ranked_symbols[k]].code_length; k--)
      std::swap(sd[ranked_symbols[k - 1]].code_length, sd[ranked_symbols[k]].code_length);
    // Read again because the swaps may have brought a shorter length to the front.
    first_length = sd[ranked_symbols[0]].code_length;
    max_regular_code_length = std::max(max_regular_code_length, sd[ranked_symbols[i]].code_length);
  }
  // A swap may also have given a selected symbol a length below 11, so the selection is checked
  // once more after the lengths are final.
  for (uint32_t i = 0; i < num_frequent; i++) {
    symbol_record& r = sd[ranked_symbols[i]];
    if (r.code_length < 11) r.flags &= uint8_t(~F_MTFG);
  }
  // No repeated symbols, hence no lengths to describe. The 15 instance codes cover 2 to 15 uses
  // and the single use.
  if (num_ranked == 0 || sd[ranked_symbols[0]].instances < 2) {
    max_regular_code_length = 24;
    first_ranked_length = 25;
    num_inst_codes = 15;
  } else if (sd[ranked_symbols[0]].instances <= 15) {
    first_ranked_length = sd[ranked_symbols[0]].code_length;
    // No frequent symbols. Setting the longest regular length one below the first ranked one
    // expresses that in the header fields.
    max_regular_code_length = uint8_t(first_ranked_length - 1);
    num_inst_codes = 15;
  } else {
    first_ranked_length = sd[ranked_symbols[0]].code_length;
    // 15 codes for the rare cases plus one for each length in the range: lengths 5 to 22 make 15 +
    // 18 = 33.
    num_inst_codes = uint8_t(max_regular_code_length + 16 - first_ranked_length);
  }
}

void word_classes() {
  uint32_t num_frequent = 0;
  while (num_frequent < num_ranked && sd[ranked_symbols[num_frequent]].instances > 15) num_frequent++;
  if (max_code_length < 14) {
    // Clears the space and word flags together, so that no tag is coded and first_char_context
    // gives 0 for these symbols.
    for (uint32_t i = 0; i < num_ranked && sd[ranked_symbols[i]].instances >= 2; i++)
      sd[ranked_symbols[i]].flags &= 0x0F;
  } else if (cap_encoded) {
    for (uint32_t i = 0; i < num_frequent; i++) {
      symbol_record& r = sd[ranked_symbols[i]];
      if (r.flags & F_SPACE_IN) {
        r.flags |= F_WORD_TAG;
        if (r.space_score >= 1) r.flags |= F_WORD_TAG1;
      }
    }
    // A rule whose string ends in a symbol with word tag 1 takes its class
    // from that symbol instead of coding a tag of its own.
    for (uint32_t i = 0; i < num_frequent; i++) {
      const uint32_t s = ranked_symbols[i];
      if (!is_rule(s) || !(sd[s].flags & F_WORD_TAG)) continue;
      uint32_t x = s;
      for (uint32_t steps = 0; is_rule(x) && steps <= num_rules; steps++) {
        x = symbol[def_end(x) - 1];
        if (sd[x].flags & F_WORD_TAG1) {
          sd[s].flags &= uint8_t(~(F_WORD_TAG | F_WORD_TAG1));
          break;
        }
      }
    }
  }
  if (use_mtfg && max_regular_code_length < 11) {
    use_mtfg = 0;
    for (uint32_t i = 0; i < num_ranked; i++) sd[ranked_symbols[i]].flags &= uint8_t(~F_MTFG);
  } else if (use_mtfg) {
    for (uint32_t i = 0; i < num_frequent; i++) {
      symbol_record& r = sd[ranked_symbols[i]];
      // Selection is repeated with the final lengths and lowered use counts. A symbol may join or
      // leave here, and the coding pass goes by this result.
      if (r.code_length > 10 && mtfg_selected(r))
        r.flags |= F_MTFG;
      else
        r.flags &= uint8_t(~F_MTFG);
    }
  }
  // The coding pass tells definitions from later uses by this count, so it has to start from zero.
  for (uint32_t s = 0; s <= end_symbols; s++) sd[s].instances_coded = 0;
  prior_is_cap = 0;
}

uint8_t write_header(uint64_t file_size) {
  const uint8_t* L = mtf_queue_overflow_code_length;
  const double size_code = std::log2(double(std::max<uint64_t>(file_size, 1))) * 4.0 + 1.0;
  WriteOutBuffer(uint8_t(uint32_t(size_code)));
  // The low five bits hold L[2] - 1, at most 24, below the three switches. With L[2] = 20 they
  // hold 19.
  WriteOutBuffer(uint8_t(cap_encoded * 128 + UTF8_compliant * 64 + use_mtf * 32 + (L[2] - 1)));
  WriteOutBuffer(uint8_t((first_ranked_length - 1) + ((format & 0xFE) ? 32 : 0) + (L[3] != L[2] ? 64 : 0) +
                         (L[4] != L[3] ? 128 : 0)));
  // The longest regular length is sent as its distance below L[2], followed by the next three step
  // bits of the rare lengths.
  WriteOutBuffer(uint8_t((L[2] - max_regular_code_length) + (L[5] != L[4] ? 32 : 0) + (L[6] != L[5] ? 64 : 0) +
                         (L[7] != L[6] ? 128 : 0)));
  uint8_t byte4 = 0;
  // Bit k tells whether L[k + 8] is one less than L[k + 7].
  for (uint32_t k = 0; k < 8; k++)
    if (L[k + 8] != L[k + 7]) byte4 |= uint8_t(1u << k);
  WriteOutBuffer(byte4);
  if (UTF8_compliant)
    WriteOutBuffer(base_bits);
  else if (format & 0xFE)
    WriteOutBuffer(format >= 0x80 ? format : uint8_t(((format / 4) & 0x3C) | (((format / 2) & 7) - 1)));
  return 1;
}

uint8_t dictionary_setup() {
  num_classes = UTF8_compliant ? 0x91 : 0x100;
  for (uint32_t c = 0; c < num_classes; c++) {
    for (uint32_t L = 2; L <= max_code_length; L++) {
      sym_lists[c][L].ptr = static_cast<uint32_t*>(malloc(4 * sizeof(uint32_t)));
      if (sym_lists[c][L].ptr == nullptr) {
        fprintf(stderr, "FATAL ERROR - symbol list malloc failure\n");
        return 0;
      }
      sym_lists[c][L].capacity = 4;
      nsob[c][L] = nbob[c][L] = fbob[c][L] = 0;
    }
    sum_nbob[c] = 0;
    // Makes b equal to the longest length, so at first each code owns at least one whole bin. The
    // shift falls later as a class fills up.
    nbob_shift[c] = int32_t(max_code_length) - 12;
  }
  memset(symbol_lengths, 0, sizeof(symbol_lengths));
  found_first_symbol = 0;
  prior_end = 0;
  cap_symbol_defined = cap_lock_symbol_defined = 0;
  return 1;
}

uint8_t coding_pass() {
  memset(mtf_queue_size, 0, sizeof(mtf_queue_size));
  for (uint32_t& e : mtfg_queue) e = end_symbols;
  // The record at end_symbols has no class flags, so the first symbol is coded in the neutral
  // context.
  prior_symbol = end_symbols;
  prior_is_cap = 0;
  depth = 0;
  for (uint32_t i = 0; i < num_main; i++)
    if (!encode_symbol(symbol[i], 0) || EncoderOverflow()) return 0;
  // End of stream: the first slot of the longest code of end_symbol's class.
  EncodeDictType(uint8_t(2 * prior_is_cap));
  // The class is coded even after a line feed, as the end of stream is not bound by the rule that
  // a space follows.
  encode_first_char(end_symbol, false);
  encode_dictionary_place(end_symbol, max_code_length, 0);
  FinishEncoder();
  return EncoderOverflow() ? 0 : 1;
}

}  // namespace

// When set, it is called once per symbol used at least twice, in ranking order, and then twice
// with 0 instances, for max_code_length and for num_inst_codes.
void (*GLZAencode_length_hook)(uint32_t instances, uint8_t code_length) = nullptr;

// Returns 1 on success and 0 on failure, when *outsize_ptr is left untouched. With fd the stream
// goes to the file and out_capacity is ignored. The working state is global to the module, so two
// encodes must not run at the same time.
uint8_t GLZAencode(uint64_t in_size, const uint8_t* inbuf, uint64_t* outsize_ptr, uint8_t* outbuf, FILE* fd,
                   uint64_t file_size, uint64_t out_capacity) {
  // A grammar of the format byte alone (empty input) is the one-byte stream 00;
  // streams of 4 bytes or less decode to nothing.
  if (in_size <= 1) {
    if (fd != nullptr) {
      if (fputc(0, fd) == EOF) return 0;
    } else {
      if (out_capacity < 1) return 0;
      outbuf[0] = 0;
    }
    *outsize_ptr = 1;
    return 1;
  }
  // Keeps entry indexes, including the one past the end marker, within 32 bits.
  if (in_size > 0xFFFFFFF0u) return 0;
  buffers owned;
  failed = 0;
  format = inbuf[0];
  cap_encoded = format == 1;
  // These counters outlive an encode and would otherwise carry on from the previous one.
  memset(mtf_queue_started, 0, sizeof(mtf_queue_started));
  memset(mtf_queue_peak, 0, sizeof(mtf_queue_peak));
  memset(mtf_queue_done, 0, sizeof(mtf_queue_done));
  memset(mtf_queue_hit_count, 0, sizeof(mtf_queue_hit_count));
  if (!parse_grammar(in_size, inbuf)) return 0;
  if (!analyse_leaves()) return 0;

  ranked_symbols = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (size_t(end_symbols) + 1)));
  if (ranked_symbols == nullptr) {
    fprintf(stderr, "Ranked symbol array memory allocation failed\n");
    return 0;
  }
  num_ranked = 0;
  for (uint32_t s = 0; s < end_symbols; s++)
    if (sd[s].instances) ranked_symbols[num_ranked++] = s;
  // Symbols used once come last. Loops over the ranking rely on this and stop at the first symbol
  // with fewer than 2 uses.
  std::sort(ranked_symbols, ranked_symbols + num_ranked, [](uint32_t a, uint32_t b) {
    const bool sa = sd[a].instances == 1, sb = sd[b].instances == 1;
    if (sa != sb) return sb;
    return rank_before(a, b);
  });
  num_symbols_to_code = num_entries - num_ranked;

  // The order matters: provisional lengths decide which symbols the counting pass queues, its
  // counts settle the switches and final lengths, and word_classes then works from those lengths
  // and resets the use counts.
  first_code_lengths();
  counting_pass();
  if (failed) return 0;
  queue_switches();
  word_classes();
  if (GLZAencode_length_hook != nullptr) {
    for (uint32_t i = 0; i < num_ranked && sd[ranked_symbols[i]].instances >= 2; i++)
      GLZAencode_length_hook(sd[ranked_symbols[i]].instances, sd[ranked_symbols[i]].code_length);
    GLZAencode_length_hook(0, max_code_length);
    GLZAencode_length_hook(0, num_inst_codes);
  }

  uint8_t* stream = outbuf;
  uint64_t capacity = out_capacity;
  std::vector<uint8_t> file_buffer;
  if (fd != nullptr) {
    // A file has no given capacity, so the stream is built in memory first, in a buffer of this
    // size. The overflow tests apply to it as well.
    capacity = 2 * in_size + 100000;
    file_buffer.resize(capacity);
    stream = file_buffer.data();
  }
  if (!InitEncoder(max_regular_code_length, num_inst_codes, cap_encoded, UTF8_compliant, use_mtf, use_mtfg))
    return 0;
  SetOutBuffer(stream, capacity);
  write_header(file_size);
  if (!dictionary_setup()) return 0;
  if (!coding_pass()) return 0;
  const uint32_t size = ReadOutCharNum();
  if (fd != nullptr) {
    // Reached only after the whole stream has been coded, so a failed coding pass writes nothing
    // to the file. A failed write can leave part of the stream in it.
    for (uint32_t done = 0; done < size;) {
      const uint32_t piece = std::min(FILE_PIECE, size - done);
      if (fwrite(stream + done, 1, piece, fd) != piece || fflush(fd) != 0) return 0;
      done += piece;
    }
  }
  *outsize_ptr = size;
  return 1;
}

}  // namespace glza
