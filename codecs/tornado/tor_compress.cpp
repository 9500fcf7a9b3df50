// The streaming compressor: validates and adapts the method, picks the
// compiled compressor of its combination of coder, finder and parser, and
// provides the window.
#include <cstdint>

#include "tor_compress_chunk.h"
#include "tor_fatal.h"
#include "tor_lz77coder.h"
#include "tor_memory.h"
#include "tor_method.h"
#include "tor_optimal.h"
#include "tornado.h"

namespace tornado {
namespace {

using Compressor = int (*)(PackMethod&, tor_callback, void*, uint8_t*, int);

using HuffmanCoder = LZ77_Coder<HuffmanEncoder<832>>;
using ArithmeticCoder = LZ77_Coder<ArithCoder<832>>;
using Optimal5 = CombineMF<CachingMatchFinder<5>, Hash3<ExactMatchFinder<4>, 14, 10, false>>;
using Optimal6 = CombineMF<CachingMatchFinder<6>, Hash3<MatchFinderN<4>, 16, 12, true>>;
using OptimalTree = CombineMF<BinaryTreeMatchFinder<5>, Hash3<ExactMatchFinder<4>, 16, 12, true>>;

// Gives the optimum parser the plain signature of Compressor, so that choose can return it like
// the other instances.
template <class MatchFinder, class Coder>
int optimal(PackMethod& m, tor_callback callback, void* auxdata, uint8_t* buf, int bytes) {
  return tor_compress_chunk_optimal<MatchFinder, Coder>(m, callback, auxdata, buf, bytes);
}

// The compressor of a method's combination, or none (-2).
Compressor choose(const PackMethod& m) {
  // The tests run in order and the first match wins. Row width matters only to the parser 1
  // entries with match_finder 0; elsewhere it is left to the finder at run time.
  const int enc = m.encoding, width = m.hash_row_width, h3 = m.hash3, kind = m.match_finder, parser = m.parser;
  if (parser == 1 && h3 == 0 && kind == 0 && width == 1 && enc == 1)
    return tor_compress_chunk<MatchFinder1, LZ77_ByteCoder, 4>;
  if (parser == 1 && h3 == 0 && kind == 0 && width == 1 && enc == 2)
    return tor_compress_chunk<MatchFinder1, LZ77_BitCoder, 4>;
  if (parser == 1 && h3 == 0 && kind == 0 && width == 2 && enc == 3)
    return tor_compress_chunk<MatchFinder2, HuffmanCoder, 4>;
  if (parser == 1 && h3 == 0 && kind == 14 && enc == 3)
    return tor_compress_chunk<CachingMatchFinder<4>, HuffmanCoder, 4>;
  if (parser == 2 && h3 == 1 && kind == 14 && enc == 3)
    return tor_compress_chunk<LazyMatching<LazyCaching4>, HuffmanCoder, 2>;
  if (parser == 2 && h3 == 1 && kind == 14 && enc == 4)
    return tor_compress_chunk<LazyMatching<LazyCaching4>, ArithmeticCoder, 2>;
  // No encoding is tested here, since LZ77_DynamicCoder receives m.encoding when it is
  // constructed.
  if (parser == 2 && h3 == 2 && kind == 5) return tor_compress_chunk<LazyMatching<LazyCycled5>, LZ77_DynamicCoder, 2>;
  if (parser == 2 && h3 == 2 && kind == 7) return tor_compress_chunk<LazyMatching<LazyCycled7>, LZ77_DynamicCoder, 2>;
  if (parser == 4 && h3 == 1 && kind == 15 && enc == 4) return optimal<Optimal5, ArithmeticCoder>;
  if (parser == 4 && h3 == 2 && kind == 16 && enc == 4) return optimal<Optimal6, ArithmeticCoder>;
  // Must follow the test for encoding 4: placed first, it would also take that case and the
  // ArithmeticCoder instance would never be chosen.
  if (parser == 4 && h3 == 2 && kind == 16) return optimal<Optimal6, LZ77_DynamicCoder>;
  if (parser == 4 && h3 == 2 && kind == 25) return optimal<OptimalTree, LZ77_DynamicCoder>;
  return nullptr;
}

}  // namespace
}  // namespace tornado

int tor_compress(PackMethod& m, tor_callback callback, void* auxdata, void* buf, int bytes) {
  if (!is_tornado_method_valid(m)) return TOR_ERROR_METHOD;
  // The byte and bit coders cannot carry table records.
  if ((m.table_detection & 0xFF) && (m.encoding == 1 || m.encoding == 2)) return TOR_ERROR_METHOD;
  const tornado::Compressor run = tornado::choose(m);
  if (!run) return TOR_ERROR_METHOD;
  // A count of -1 means that input arrives through the callback; anything lower is taken as an
  // error code and handed back unchanged.
  if (bytes < -1) return bytes;

  uint32_t e;
  if (bytes == -1) {
    // The total is unknown when streaming, so the buffer size stands in for it, raised to at least
    // 32,768 and rounded up to a multiple of 4,096: 100,000 becomes 25 * 4,096 = 102,400.
    e = std::max<uint32_t>(uint32_t(m.buffer), 32768);
    e = (e + 4095) / 4096 * 4096;
  } else {
    e = uint32_t(bytes);
  }
  // The compressor was already picked from the method as the caller gave it, so this step does not
  // affect the choice.
  adapt_tornado_method(m, e);

  try {
    // A caller's buffer is worked on in place and is not freed here.
    if (buf) return run(m, callback, auxdata, static_cast<uint8_t*>(buf), bytes);
    // The sum is taken in 64 bits so that a size near 2^32 cannot wrap when the look-ahead is
    // added.
    uint8_t* window = static_cast<uint8_t*>(BigAlloc(int64_t(e) + tornado::kLookAhead, DefaultLargePageMode));
    if (!window) return TOR_ERROR_MEMORY;
    // Ties the window to this scope, so it is released on a normal return and also when run
    // throws, before the handler below returns the code.
    struct Free {
      uint8_t* w;
      ~Free() { BigFree(w); }
    } owner{window};
    return run(m, callback, auxdata, window, bytes);
  } catch (const tor_fatal_error& fatal) {
    return fatal.code;
  }
}
