// Timing statistics, result rows and the six layouts.
#include "core/results.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fake_codecs.h"

namespace {

// The second argument picks the statistic: 1 fastest, 2 average, 3 median. The samples in these
// cases are in ascending order; sorting is the job of print_stats, tested below. For {3, 5, 7, 9}
// the average is 24 / 4 = 6 and the median is (5 + 7) / 2 = 6. No samples at all must give 0, not
// a division by zero.
TEST(ReduceSamples, FastestAverageMedian) {
  const struct {
    std::vector<uint64_t> samples;
    uint64_t fastest, average, median;
  } cases[] = {
      {{3, 5, 7, 9}, 3, 6, 6},  // the samples {5, 9, 7, 3}, sorted
      {{4, 7}, 4, 5, 5},        // median halves the sum as an integer
      {{2, 3, 100}, 2, 35, 3},  // odd count: the middle sample
      {{42}, 42, 42, 42},
      {{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fastest, reduce_samples(c.samples, 1));
    EXPECT_EQ(c.average, reduce_samples(c.samples, 2));
    EXPECT_EQ(c.median, reduce_samples(c.samples, 3));
    EXPECT_EQ(c.fastest, reduce_samples(c.samples, 7));  // other values act as fastest
  }
  // The median of two huge samples does not wrap around.
  EXPECT_EQ(~0ull - 1, reduce_samples({~0ull - 1, ~0ull}, 3));
}

// Column 3 of the statistics is the median, and the samples arrive unsorted: {5000, 9000, 7000,
// 3000} gives (5000 + 7000) / 2 = 6000 and {4000, 7000} gives 5500, where the fastest would be
// 3000 and 4000.
TEST(PrintStats, SortsReducesKeepsAndClears) {
  quindle_params_t p = fake::quick_params();
  p.time_stat = 3;
  p.input_name = "x.bin";
  // Layout 0 has empty row text, so the checks read the stored row instead of printed output.
  p.output_format = 0;
  std::vector<uint64_t> c{5000, 9000, 7000, 3000}, d{4000, 7000};
  print_stats(p, fake::row("rle"), 2, c, d, 1000, 500, run_outcome::measured, 0);
  ASSERT_EQ(1u, p.result_rows.size());
  // This reference is used only until the next print_stats call. That call adds a row, which may
  // move the stored ones, so the later checks index result_rows afresh.
  const string_table& r = p.result_rows[0];
  EXPECT_EQ("rle 1.0 -2", r.algname);
  EXPECT_EQ(6000u, r.ctime);
  EXPECT_EQ(5500u, r.dtime);
  EXPECT_EQ(500u, r.comprsize);
  EXPECT_EQ(1000u, r.origsize);
  EXPECT_EQ("x.bin", r.filename);
  // The sample vectors are taken by reference and emptied, so a caller can fill them again for the
  // next measurement without mixing in old samples.
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(d.empty());

  EXPECT_FALSE(r.buffer_full);

  // d2 holds a sample on purpose: the failed outcome must still store a decompression time of 0,
  // which the layouts show as an error.
  std::vector<uint64_t> c2{5}, d2{5};
  print_stats(p, fake::row("store"), 0, c2, d2, 10, 10, run_outcome::failed, 0);
  EXPECT_EQ("store 1.0", p.result_rows[1].algname);  // levels 0..0 show no level
  EXPECT_EQ(0u, p.result_rows[1].dtime);             // failed
  EXPECT_FALSE(p.result_rows[1].buffer_full);

  // Here d3 is empty and the time is 0 as for a failed run, so buffer_full is what tells the two
  // outcomes apart. The last argument, 4, is the input consumed before the stop and is kept next
  // to the full input size of 10.
  std::vector<uint64_t> c3{5}, d3;
  print_stats(p, fake::row("store"), 0, c3, d3, 10, 0, run_outcome::buffer_full, 4);
  EXPECT_EQ(0u, p.result_rows[2].dtime);
  EXPECT_TRUE(p.result_rows[2].buffer_full);
  EXPECT_EQ(10u, p.result_rows[2].origsize);
  EXPECT_EQ(4u, p.result_rows[2].stopped_insize);
}

// The level is added as " -" and then the number, so level -3 reads "--3": one dash from the
// format, one from the sign. The memcpy row ends after the space that follows its name.
TEST(Algname, ReferenceAndNegativeLevels) {
  EXPECT_EQ("memcpy ", make_algname(fake::row("memcpy"), 0));
  const compressor_desc_t negative{"zstd_fast", "1.4.3", -5, -1, 0, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ("zstd_fast 1.4.3 --3", make_algname(negative, -3));
}

// Times are in nanoseconds, so 2000000 shows as 2000 us. The defaults describe 1,000,000 bytes
// packed to half. The fields after the file name keep their defaults; tests of a full buffer set
// them afterwards.
string_table row_of(uint64_t ctime, uint64_t dtime, uint64_t comprsize = 500000, uint64_t origsize = 1000000) {
  return {"zstd 1.4.3 -1", ctime, dtime, comprsize, origsize, "f.txt"};
}

// Has the same signature as time_row, so that expect_rows can take either as a function pointer.
std::string speed_row(int layout, const string_table& r) {
  quindle_params_t p;
  p.output_format = layout;
  return speed_row_text(p, r);
}
std::string time_row(int layout, const string_table& r) {
  quindle_params_t p;
  p.output_format = layout;
  return time_row_text(p, r);
}

// Layout 4 appears twice because its titles change with speed_mode: speeds for 1, times in us for
// 0. Layouts 0 and 7 have no header, just as they have no row text.
TEST(Layouts, Headers) {
  const struct {
    int layout;
    int speed_mode;
    const char* text;
  } cases[] = {
      {0, 1, ""},
      {1, 1,
       "| Compressor name         | Compression| Decompress.| Compr. size | Ratio | Filename |\n"
       "| ---------------         | -----------| -----------| ----------- | ----- | -------- |\n"},
      {2, 1, "Compressor name         Compress. Decompress. Compr. size  Ratio Filename\n"},
      {3, 0, "Compressor name         Compress. Decompress.  Orig. size  Compr. size  Ratio Filename\n"},
      {4, 1, "Compressor name,Compression speed,Decompression speed,Original size,Compressed size,Ratio,Filename\n"},
      {4, 0,
       "Compressor name,Compression time in us,Decompression time in us,Original size,Compressed size,Ratio,"
       "Filename\n"},
      {5, 1, "  Compressed  Ratio   Cspeed   Dspeed         Compressor name Filename\n"},
      {6, 0,
       "| Compressor name         | Ratio | Compression| Decompress.|\n"
       "| ---------------         | ------| -----------| ---------- |\n"},
      {7, 1, ""},
  };
  for (const auto& c : cases) {
    quindle_params_t p;
    p.output_format = c.layout;
    p.speed_mode = c.speed_mode;
    EXPECT_EQ(c.text, header_text(p)) << c.layout;
  }
}

// The text one kind of row (speed_row or time_row) gives in each layout.
struct layout_text {
  int layout;
  const char* text;
};

// Uses a non-fatal check, so one wrong layout doesn't hide the results of those after it; the
// message names the layout.
void expect_rows(std::string (*row)(int, const string_table&), const string_table& r,
                 std::initializer_list<layout_text> cases) {
  for (const layout_text& c : cases) EXPECT_EQ(c.text, row(c.layout, r)) << "layout " << c.layout;
}

// 1,000,000 bytes in 2 ms and 1 ms: 500 and 1000 MB/s; half the size.
TEST(Layouts, SpeedRows) {
  expect_rows(speed_row, row_of(2000000, 1000000), {
      {1, "| zstd 1.4.3 -1           |   500 MB/s |  1000 MB/s |      500000 | 50.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1             500 MB/s  1000 MB/s      500000  50.00 f.txt\n"},
      {3, "zstd 1.4.3 -1             500 MB/s  1000 MB/s     1000000       500000  50.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,500.00,1000.00,1000000,500000,50.00,f.txt\n"},
      {5, "      500000   50.0   500.00  1000.00           zstd 1.4.3 -1 f.txt\n"},
      {6, "| zstd 1.4.3 -1           | 2.000 |   500 MB/s |  1000 MB/s |\n"},
      {0, ""},
      {7, ""},
  });
}

TEST(Layouts, TimeRows) {
  // Time cells are nanoseconds divided by 1000: 2,000,000 gives 2000 us and 1,000,000 gives 1000
  // us.
  const string_table r = row_of(2000000, 1000000);
  expect_rows(time_row, r, {
      {1, "| zstd 1.4.3 -1           |    2000 us |    1000 us |      500000 | 50.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1              2000 us    1000 us      500000  50.00 f.txt\n"},
      {3, "zstd 1.4.3 -1              2000 us    1000 us     1000000       500000  50.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,2000,1000,1000000,500000,50.00,f.txt\n"},
      {5, "      500000   50.0     2000     1000           zstd 1.4.3 -1 f.txt\n"},
      {0, ""},
  });
  // Layout 6 shows times in the rows of layout 1.
  EXPECT_EQ(time_row(1, r), time_row(6, r));
}

TEST(Layouts, FailedRowShowsErrorCell) {
  // A decompression time of 0 is the mark of a failed run. Layouts 1, 2, 3 and 6 turn it into the
  // word ERROR, while 4 and 5 print the plain zero.
  const string_table r = row_of(2000000, 0);
  expect_rows(speed_row, r, {
      {1, "| zstd 1.4.3 -1           |   500 MB/s |      ERROR |      500000 | 50.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1             500 MB/s      ERROR      500000  50.00 f.txt\n"},
      {3, "zstd 1.4.3 -1             500 MB/s      ERROR     1000000       500000  50.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,500.00,0.00,1000000,500000,50.00,f.txt\n"},
      {5, "      500000   50.0   500.00     0.00           zstd 1.4.3 -1 f.txt\n"},
      {6, "| zstd 1.4.3 -1           | 2.000 |   500 MB/s |      ERROR |\n"},
  });
  expect_rows(time_row, r, {
      {1, "| zstd 1.4.3 -1           |    2000 us |      ERROR |      500000 | 50.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1              2000 us      ERROR      500000  50.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,2000,0,1000000,500000,50.00,f.txt\n"},
      {5, "      500000   50.0     2000        0           zstd 1.4.3 -1 f.txt\n"},
  });
}

// A run whose compressed output did not fit the buffer has its own mark in
// the decompression cell of every layout, as wide as the "ERROR" cell, and
// a compressed size of 0. Its run stopped after compressing half of the
// input: its compression speed is over that half (250 MB/s in 2 ms), while
// the input size stays the whole input.
TEST(Layouts, BufferFullRowShowsItsMarkNotError) {
  // The decompression time is 0 here too, which alone would read as ERROR or zero; buffer_full has
  // to take precedence over it.
  string_table r = row_of(2000000, 0, 0);
  r.buffer_full = true;
  r.stopped_insize = 500000;
  expect_rows(speed_row, r, {
      {1, "| zstd 1.4.3 -1           |   250 MB/s |   BUF FULL |           0 |  0.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1             250 MB/s   BUF FULL           0   0.00 f.txt\n"},
      {3, "zstd 1.4.3 -1             250 MB/s   BUF FULL     1000000            0   0.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,250.00,BUF FULL,1000000,0,0.00,f.txt\n"},
      {5, "           0    0.0   250.00 BUF FULL           zstd 1.4.3 -1 f.txt\n"},
      {6, "| zstd 1.4.3 -1           | 0.000 |   250 MB/s |   BUF FULL |\n"},
      {0, ""},
  });
  expect_rows(time_row, r, {
      {1, "| zstd 1.4.3 -1           |    2000 us |   BUF FULL |           0 |  0.00 | f.txt|\n"},
      {2, "zstd 1.4.3 -1              2000 us   BUF FULL           0   0.00 f.txt\n"},
      {3, "zstd 1.4.3 -1              2000 us   BUF FULL     1000000            0   0.00 f.txt\n"},
      {4, "zstd 1.4.3 -1,2000,BUF FULL,1000000,0,0.00,f.txt\n"},
      {5, "           0    0.0     2000 BUF FULL           zstd 1.4.3 -1 f.txt\n"},
      {6, "| zstd 1.4.3 -1           |    2000 us |   BUF FULL |           0 |  0.00 | f.txt|\n"},
  });
  // The cells line up with those of a verified row.
  const string_table ok = row_of(2000000, 1000000, 0);
  // Layout 4 is left out because its comma-separated fields have no fixed width: "1000" and "BUF
  // FULL" differ in length.
  for (int layout : {1, 2, 3, 5, 6}) {
    EXPECT_EQ(speed_row(layout, ok).size(), speed_row(layout, r).size()) << layout;
    EXPECT_EQ(time_row(layout, ok).size(), time_row(layout, r).size()) << layout;
  }
}

// A successful decompression faster than 1 us is not an error.
TEST(Layouts, SubMicrosecondDecompressionIsNoError) {
  // 999 ns is cut to 0 us for display, so the error test must look at the nanoseconds and not at
  // the printed value.
  const string_table r = row_of(2000000, 999);
  EXPECT_EQ("zstd 1.4.3 -1              2000 us       0 us      500000  50.00 f.txt\n", time_row(2, r));
}

// Speed is bytes * 1000 / ns. Below 10 MB/s the cell has two decimals, from 10 up the integer
// part. The unrounded speed decides: 9.996 is below 10, so it prints as 10.00 and not as 10.
TEST(Layouts, SpeedCellPrecision) {
  const struct {
    uint64_t ctime;  // for 1,000,000 bytes
    const char* cell;
  } cases[] = {
      {100040016, " 10.00 MB/s"},  // 9.996 MB/s: two decimals, rounded up
      {96153846, "    10 MB/s"},   // 10.4 MB/s: integer part
      {1000100, "   999 MB/s"},    // 999.9 MB/s: truncated
      {400000000, "  2.50 MB/s"},
      {1000, "1000000 MB/s"},      // wider than the cell
  };
  for (const auto& c : cases) {
    const std::string text = speed_row(2, row_of(c.ctime, 1000000));
    // In layout 2 the name is padded to 23 characters and the compression cell follows. Cutting by
    // the expected cell's own length lets the 12-character "1000000 MB/s" be compared whole.
    EXPECT_EQ(c.cell, text.substr(23, std::string(c.cell).size())) << text;
  }
}

TEST(Layouts, RatioAboveHundredAndFactorBelowOne) {
  // Layout 2 shows compressed over original as a percentage, 1,500,000 / 1,000,000 = 150.00, while
  // layout 6 shows the inverse factor, 1 / 1.5 = 0.667.
  const string_table r = row_of(2000000, 1000000, 1500000);
  EXPECT_NE(std::string::npos, speed_row(2, r).find(" 150.00 f.txt")) << speed_row(2, r);
  EXPECT_EQ("| zstd 1.4.3 -1           | 0.667 |   500 MB/s |  1000 MB/s |\n", speed_row(6, r));
}

// No division by zero: an input of length 0, no measurable time, nothing compressed.
TEST(Layouts, ZeroDenominatorsPrintZero) {
  // Both sizes are 0, which covers the percentage (divides by the original size) and the factor
  // (divides by the compressed size). The times are non-zero, so no ERROR cell appears.
  const string_table empty = row_of(1500, 1200, 0, 0);
  EXPECT_EQ("zstd 1.4.3 -1            0.00 MB/s  0.00 MB/s           0   0.00 f.txt\n", speed_row(2, empty));
  EXPECT_EQ("| zstd 1.4.3 -1           | 0.000 |  0.00 MB/s |  0.00 MB/s |\n", speed_row(6, empty));
  EXPECT_EQ("zstd 1.4.3 -1,0.00,0.00,0,0,0.00,f.txt\n", speed_row(4, empty));
  // A compression time of 0 gives a speed of 0.00, unlike a decompression time of 0, which marks a
  // failure.
  const string_table instant = row_of(0, 1000000);
  EXPECT_EQ("zstd 1.4.3 -1            0.00 MB/s  1000 MB/s      500000  50.00 f.txt\n", speed_row(2, instant));
}

TEST(SortedTable, ColumnOrders) {
  const std::vector<string_table> rows = {
      {"b", 10, 5, 300, 900, "f"},
      {"a", 30, 0, 100, 700, "f"},
      {"c", 20, 9, 200, 800, "f"},
  };
  // Sorts a copy, so each comparator starts from the same row order, and joins the one-letter
  // names into a string that shows the result. Column 2, for example, has times 30, 20, 10 for a,
  // c, b and sorts descending to "acb".
  const auto order = [&](bool (*less)(const string_table&, const string_table&)) {
    std::vector<string_table> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), less);
    std::string names;
    for (const auto& r : sorted) names += r.algname;
    return names;
  };
  EXPECT_EQ("abc", order(less_using_1st_column));
  EXPECT_EQ("acb", order(less_using_2nd_column));  // slowest compression first
  EXPECT_EQ("cba", order(less_using_3rd_column));  // failed rows (0) last
  EXPECT_EQ("acb", order(less_using_4th_column));  // smallest compressed first
  EXPECT_EQ("acb", order(less_using_5th_column));  // smallest input first

  // A row whose output did not fit the buffer has no size (0) but the
  // largest output: last by compressed size.
  std::vector<string_table> sized = rows;
  // With a plain ascending comparison the size 0 would put this row first, ahead of a with 100.
  // The flag set next must move it to the end.
  sized.push_back({"d", 40, 0, 0, 600, "f"});
  sized.back().buffer_full = true;
  std::sort(sized.begin(), sized.end(), less_using_4th_column);
  EXPECT_EQ("d", sized.back().algname);
  EXPECT_EQ("a", sized.front().algname);
}

TEST(SortedTable, HeadingHeaderAndRows) {
  quindle_params_t p;
  p.result_rows = {row_of(1000000, 1000000, 700), row_of(1000000, 1000000, 600)};
  p.result_rows[0].algname = "b";
  p.result_rows[1].algname = "a";
  testing::internal::CaptureStdout();
  print_sorted_table(p, 9);  // other columns sort by name
  // Pushes buffered text out while stdout is still being captured.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // The rows are sorted in place, so result_rows[0] is already "a" when the expected text is
  // built. That text comes from header_text and speed_row_text, so this test checks order and
  // composition and leaves cell contents to the layout tests.
  EXPECT_EQ("\nThe results sorted by column number 9:\n" + header_text(p) + speed_row_text(p, p.result_rows[0]) +
                speed_row_text(p, p.result_rows[1]),
            out);
  EXPECT_EQ("a", p.result_rows[0].algname);
}

// The result must come back whole however long it is: 3000 characters plus " part 2" here. The
// empty result goes through "%s", so a formatted length of 0 is covered as well.
TEST(Format, LongTexts) {
  const std::string long_name(3000, 'x');
  EXPECT_EQ(long_name + " part 2", format("%s part %d", long_name.c_str(), 2));
  EXPECT_EQ("", format("%s", ""));
}

}  // namespace
