// csc's LZ parsers at every level, walked symbol by symbol: every literal
// must be the input's byte and every match (new, repeat or short repeat)
// must copy bytes the window really holds at its distance, without
// crossing the window end. A finder that hands out a wrong candidate is
// caught here at the symbol that uses it, before any decoder sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compressors.h"
#include "csc.h"
#include "csc_lz.h"
#include "csc_script.h"
#include "support/fixtures.h"
#include "support/row_pack.h"

namespace {

using csc_script::heap;
using csc_script::SpanReader;
using csc_script::VecWriter;
using fixtures::bytes;

// Text, records, binary tables, a jpeg, runs, short periods and random
// bytes: every kind of candidate (near and far, repeats, long runs, the
// window end) turns up.
const bytes& varied_input() {
  static const bytes b = [] {
    bytes v = fixtures::sample_prefix("urls.10K", 120000);
    v = fixtures::cat(v, fixtures::sample_prefix("kppkn.gtb", 60000));
    v = fixtures::cat(v, fixtures::text(50000));
    v = fixtures::cat(v, fixtures::sample_prefix("geo.protodata", 40000));
    v = fixtures::cat(v, fixtures::periodic(9000, 3));
    v = fixtures::cat(v, bytes(7000, 0x20));
    v = fixtures::cat(v, fixtures::random_bytes(20000, 54));
    v = fixtures::cat(v, fixtures::sample_prefix("fireworks.jpeg", 30000));
    v = fixtures::cat(v, fixtures::sample_prefix("urls.10K", 60000));
    v = fixtures::cat(v, fixtures::sample_prefix("html", 40000));
    return v;
  }();
  return b;
}

// Block sizes the input is cut into, in turn; every fifth block only enters
// the window (as the driver does for blocks of the non-LZ types).
constexpr uint32_t kBlockSizes[] = {20000, 8192, 70001, 3000, 41000, 1, 16384, 9000};

// How one input is fed to the parser: the window asked for, and whether it
// goes in as one block or cut by kBlockSizes.
struct Feed {
  const char* name;
  bytes in;
  uint32_t dict;
  bool one_block;
};

struct Walk {
  size_t symbols = 0;
  size_t matches = 0;
  size_t bad = 0;
  std::string first_bad;
};

void note_bad(Walk& w, const std::string& what) {
  if (w.bad++ == 0) w.first_bad = what;
}

// Encodes the feed's input with the LZ layer of `level`, then reads the
// symbols back and checks each against the input.
Walk walk_parser_output(const Feed& f, int level) {
  const bytes& in = f.in;
  CSCProps p{};
  CSCEncProps_Init(&p, f.dict, level);
  const uint32_t wnd = uint32_t(p.window_size);

  bytes stream;
  std::vector<std::pair<size_t, bool>> blocks;  // size, coded by the parser
  {
    VecWriter w(&stream);
    csc::MemIO io;
    io.Init(&w.base, p.stream_block_size, heap());
    csc::Coder coder;
    csc::Model model;
    csc::LZ lz;
    EXPECT_EQ(0, coder.Init(&io, heap()));
    EXPECT_EQ(0, model.Init(&coder, heap()));
    EXPECT_EQ(0, lz.Init(&p, &model, heap()));
    model.Reset();
    size_t i = 0;
    for (size_t k = 0; i < in.size(); ++k) {
      const size_t n =
          f.one_block ? in.size() : std::min<size_t>(kBlockSizes[k % std::size(kBlockSizes)], in.size() - i);
      const bool coded = f.one_block || k % 5 != 4;
      lz.EncodeNormal(const_cast<uint8_t*>(in.data() + i), uint32_t(n), coded ? p.parser : 5);
      blocks.emplace_back(n, coded);
      i += n;
    }
    coder.Flush();
    lz.Destroy();
    model.Destroy();
    coder.Destroy();
    io.Destroy();
  }

  Walk w;
  SpanReader r(stream.data(), stream.size());
  csc::MemIO io;
  io.Init(&r.base, p.stream_block_size, heap());
  csc::SymbolDecoder d;
  EXPECT_EQ(0, d.Init(&io, heap()));
  EXPECT_EQ(0, d.StartSegment());
  uint32_t reps[4] = {wnd, wnd, wnd, wnd};
  size_t pos = 0;
  // Stops at the first fault that leaves the walk out of step.
  [&] {
    for (const auto& [n, coded] : blocks) {
      const size_t end = pos + n;
      if (!coded) {
        pos = end;
        continue;
      }
      for (;;) {
        csc::Symbol s;
        d.DecodeSymbol(&s);
        ++w.symbols;
        if (s.kind == csc::SymbolKind::kEnd) break;
        auto at = [&] {
          return "level " + std::to_string(level) + " window " + std::to_string(wnd) + " position " +
                 std::to_string(pos);
        };
        if (s.kind == csc::SymbolKind::kLiteral) {
          if (pos >= end || in[pos] != s.value) note_bad(w, at() + ": literal");
          ++pos;
          continue;
        }
        uint32_t len = s.len_code + 2, dist = 0;
        if (s.kind == csc::SymbolKind::kShortRep) {
          len = 1;
          dist = reps[0];
        } else if (s.kind == csc::SymbolKind::kRepMatch) {
          if (s.value > 3) return note_bad(w, at() + ": repeat index");
          dist = reps[s.value];
          for (uint32_t k = s.value; k > 0; --k) reps[k] = reps[k - 1];
          reps[0] = dist;
        } else {
          dist = s.value + 1;
          reps[3] = reps[2];
          reps[2] = reps[1];
          reps[1] = reps[0];
          reps[0] = dist;
        }
        ++w.matches;
        auto what = [&] { return at() + ": length " + std::to_string(len) + " distance " + std::to_string(dist); };
        const size_t wpos = pos % wnd;
        if (len > end - pos || dist > pos || dist >= wnd) {
          return note_bad(w, what() + " reaches outside the input or the window");
        }
        const size_t src = wpos >= dist ? wpos - dist : wpos + wnd - dist;
        if (wpos + len > wnd || src + len > wnd)
          note_bad(w, what() + " crosses the window end");
        else if (!std::equal(in.begin() + long(pos), in.begin() + long(pos + len), in.begin() + long(pos - dist)))
          note_bad(w, what() + " differs from the window");
        pos += len;
        d.lit_ctx = in[pos - 1];
      }
      if (pos != end) {
        return note_bad(w, "level " + std::to_string(level) + ": a block's symbols cover " + std::to_string(pos) +
                               " bytes instead of " + std::to_string(end));
      }
    }
  }();
  d.Destroy();
  io.Destroy();
  return w;
}

TEST(CscEmittedMatches, EveryLevelAgreesWithTheWindow) {
  const Feed feeds[] = {
      // The smallest window: the ring wraps many times and the distance
      // bound cuts in.
      {"varied, 32 KiB window", varied_input(), 0, false},
      {"varied, window holds all", varied_input(), 1u << 20, false},
      // In one block the pieces end every 8 KiB. A tree walk that let a
      // node compared only up to a piece end hand its children to the new
      // position would make a later search take a 15-byte match at 98,852
      // whose bytes differ.
      {"novel, one block", fixtures::sample_prefix("plrabn12.txt", 99000), 100000, true},
  };
  for (const Feed& f : feeds) {
    for (int level = 1; level <= 5; ++level) {
      const Walk w = walk_parser_output(f, level);
      EXPECT_EQ(0u, w.bad) << f.name << ": " << w.first_bad;
      EXPECT_GT(w.matches, f.in.size() / 200) << f.name << ", level " << level;
    }
  }
}

// The same fault through the row: with such a walk this prefix of the URL
// list is decoded wrongly at level 5.
TEST(CscEmittedMatches, Level5RowRoundTripsUrlsPrefix) {
  const bytes in = fixtures::sample_prefix("urls.10K", 550000);
  const bytes packed = fixtures::row_pack(quindle_csc_compress, in, 5, in.size() + in.size() / 4 + 4096);
  ASSERT_FALSE(packed.empty());
  bytes out(in.size());
  ASSERT_EQ(int64_t(in.size()),
            quindle_csc_decompress(packed.data(), packed.size(), out.data(), out.size(), 0, 0, nullptr));
  EXPECT_TRUE(out == in);
}

}  // namespace
