// Round trip of every table row that has entry points, at every level it runs
// (its range, the levels the aliases name, and the extra levels below), over
// the fixture table, through the adapters with the benchmark's exact
// capacities: L + L/6 + 16,384 for compression, exactly L for decompression.
// Inputs sit at the very end of their allocations, and canary bytes follow
// each output buffer, so reads and writes past the ends are caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/compressors.h"
#include "support/fixtures.h"

namespace {

// Levels outside a row's range that explicit lists reach.
const std::map<std::string, std::vector<int>> kExtraLevels = {
    {"brieflz", {10}},
    {"quicklz", {4}},
};

// Bytes a codec may write past its output capacity by design (whole-block
// moves into the slack that the benchmark's buffers have after every chunk).
const std::map<std::string, size_t> kWriteSlack = {
    {"yappy", 16},
};

// Bytes a decoder may read past the end of its input by design (whole-block
// moves; the benchmark's compressed buffer has slack after every chunk).
const std::map<std::string, size_t> kReadSlack = {
    {"yappy", 16},
};

const compressor_desc_t* find_row(const std::string& name) {
  for (size_t i = 1; i < comp_desc_count; ++i)
    if (strcasecmp(comp_desc[i].name, name.c_str()) == 0) return &comp_desc[i];
  return nullptr;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string piece;
  while (std::getline(ss, piece, sep)) out.push_back(piece);
  return out;
}

struct case_t {
  const compressor_desc_t* row;
  int level;
};

void PrintTo(const case_t& c, std::ostream* os) { *os << c.row->name << " level " << c.level; }

std::vector<case_t> all_cases() {
  std::map<const compressor_desc_t*, std::set<int>> levels;
  for (size_t i = 1; i < comp_desc_count; ++i) {
    const compressor_desc_t& r = comp_desc[i];
    if (!r.compress || !r.decompress) continue;
    for (int l = r.level_min; l <= r.level_max; ++l) levels[&r].insert(l);
    auto extra = kExtraLevels.find(r.name);
    if (extra != kExtraLevels.end()) levels[&r].insert(extra->second.begin(), extra->second.end());
  }
  for (size_t a = 0; a < alias_desc_count; ++a) {
    for (const std::string& entry : split(alias_desc[a].list, '/')) {
      std::vector<std::string> parts = split(entry, ',');
      if (parts.size() < 2) continue;
      const compressor_desc_t* r = find_row(parts[0]);
      if (!r || !levels.count(r)) continue;
      for (size_t p = 1; p < parts.size(); ++p) levels[r].insert(std::atoi(parts[p].c_str()));
    }
  }
  std::vector<case_t> cases;
  for (size_t i = 1; i < comp_desc_count; ++i)
    for (int l : levels[&comp_desc[i]]) cases.push_back({&comp_desc[i], l});
  return cases;
}

std::string case_name(const testing::TestParamInfo<case_t>& info) {
  std::string n = std::string(info.param.row->name) + "_" + (info.param.level < 0 ? "m" : "") +
                  std::to_string(std::abs(info.param.level));
  for (char& c : n)
    if (!isalnum(uint8_t(c))) c = '_';
  return n;
}

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 64;

// A buffer whose usable bytes end exactly at the end of the heap block
// (plus an optional canary tail).
struct buffer {
  std::unique_ptr<uint8_t[]> block;
  size_t size, tail;
  buffer(size_t n, size_t tail_bytes) : block(new uint8_t[n + tail_bytes + 1]), size(n), tail(tail_bytes) {
    std::memset(block.get(), 0, n + 1);
    std::memset(block.get() + 1 + n, kCanary, tail_bytes);
  }
  uint8_t* data() { return block.get() + 1; }
  bool tail_intact(size_t skip) const {
    for (size_t i = skip; i < tail; ++i)
      if (block[1 + size + i] != kCanary) return false;
    return true;
  }
};

class RoundTrip : public testing::TestWithParam<case_t> {};

TEST_P(RoundTrip, EveryFixture) {
  const compressor_desc_t& row = *GetParam().row;
  const int64_t level = GetParam().level;
  auto slack_it = kWriteSlack.find(row.name);
  const size_t slack = slack_it == kWriteSlack.end() ? 0 : slack_it->second;
  auto read_it = kReadSlack.find(row.name);
  const size_t read_slack = read_it == kReadSlack.end() ? 0 : read_it->second;

  for (const fixtures::fixture& fx : fixtures::round_trip_table()) {
    SCOPED_TRACE(fx.name);
    uint64_t L = fx.data.size();
    if (row.block_limit && L > uint64_t(row.block_limit)) continue;

    void* wm = row.init ? row.init(L, level, row.extra_param) : nullptr;

    buffer in(L, 0);
    if (L) std::memcpy(in.data(), fx.data.data(), L);
    const uint64_t cap = L + L / 6 + 16384;
    buffer comp(cap, slack + kCanaryBytes);
    int64_t c = row.compress(in.data(), L, comp.data(), cap, level, row.extra_param, wm);
    ASSERT_TRUE(comp.tail_intact(slack)) << "compressor wrote past its capacity";
    ASSERT_LE(c, int64_t(cap)) << "compressed size larger than the capacity";
    ASSERT_TRUE(L == 0 || std::memcmp(in.data(), fx.data.data(), L) == 0) << "compressor changed its input";

    if (c > 0 && uint64_t(c) != L) {
      buffer packed(uint64_t(c) + read_slack, 0);
      std::memcpy(packed.data(), comp.data(), size_t(c));
      buffer out(L, slack + kCanaryBytes);
      int64_t d = row.decompress(packed.data(), uint64_t(c), out.data(), L, level, row.extra_param, wm);
      ASSERT_TRUE(out.tail_intact(slack)) << "decompressor wrote past its capacity";
      ASSERT_EQ(int64_t(L), d) << "compressed to " << c;
      ASSERT_TRUE(L == 0 || std::memcmp(out.data(), fx.data.data(), L) == 0) << "decoded bytes differ";
    }
    if (row.deinit) row.deinit(wm);
  }
}

INSTANTIATE_TEST_SUITE_P(AllRows, RoundTrip, testing::ValuesIn(all_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RoundTrip);

}  // namespace
