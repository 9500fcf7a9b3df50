// Tornado's utility library: strings, numbers and sizes, hexadecimal, paths,
// UTF-8 and UTF-16, the temporary-file registry, random data, and the
// fatal-error message path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/temp_files.h"
#include "tor_fatal.h"
#include "tor_huffman.h"
#include "tor_util.h"

namespace {

// Checks the utility functions by calling them directly and comparing the results with literal
// values, mostly from small tables whose rows name themselves on failure. The two helpers here let
// a formatter fill a local 64-byte buffer and return a std::string, so the text outlives that
// buffer. The temporary-file test works on process-wide state, the registry and the temporary
// directory, so it empties the one and resets the other before it ends.
std::string mem(unsigned size) {
  char out[64];
  return showMem(size, out);
}
std::string mem64(uint64_t size) {
  char out[64];
  return showMem64(size, out);
}

TEST(TornadoUtil, SizesAndNumbers) {
  struct Mem {
    const char* text;
    // The unit counts only when the text has no suffix: "16" with 'k' gives 16 * 1024 = 16384,
    // while "7b" with 'm' stays 7. "20^" is a power of two, 2^20 = 1048576. Rejected text yields
    // the value 0 as well as the error flag.
    char unit;
    uint64_t value;
    int error;
  } mems[] = {
      {"=64m", 'b', 67108864, 0}, {"16", 'k', 16384, 0},  {"12x", 'b', 0, 1},    {"3g", 'b', 3221225472u, 0},
      {"20^", 'b', 1048576, 0},    {"7b", 'm', 7, 0},     {"", 'b', 0, 1},       {"5mb", 'b', 0, 1},
  };
  for (const Mem& m : mems) {
    // Starts at zero for each row, so the flag of a failing row cannot carry over into the next.
    int error = 0;
    EXPECT_EQ(parseMem64(m.text, &error, m.unit), m.value) << m.text;
    EXPECT_EQ(error, m.error) << m.text;
  }
  int error = 0;
  EXPECT_EQ(parseMem("=64m", &error, 'b'), 67108864u);
  EXPECT_EQ(parseMem64("=5g", &error, 'b'), uint64_t(5) << 30);
  EXPECT_EQ(error, 0);

  // The largest unit that divides the size exactly is used, so nothing is rounded: 1536 is no
  // multiple of 1024 and stays in bytes, and 3 TB plus 1 GB becomes 3 * 1024 + 1 = 3073gb.
  EXPECT_EQ(mem(1536), "1536b");
  EXPECT_EQ(mem(2048), "2kb");
  EXPECT_EQ(mem(3145728), "3mb");
  EXPECT_EQ(mem(0), "0b");
  EXPECT_EQ(mem(0x80000000u), "2gb");
  EXPECT_EQ(mem64(uint64_t(3) << 40), "3tb");
  EXPECT_EQ(mem64((uint64_t(3) << 40) + (1 << 30)), "3073gb");
  // Larger sizes are cut to a coarser unit: 40000 becomes 39 * 1024 and 40000000 becomes 38 *
  // 1048576, while 32767 is left as it is.
  EXPECT_EQ(rounddown_mem(40000), 39936u);
  EXPECT_EQ(rounddown_mem(40000000), 39845888u);
  EXPECT_EQ(rounddown_mem(32767), 32767u);

  struct Int {
    const char* text;
    int value, error;
  } ints[] = {{"=42", 42, 0}, {"7", 7, 0}, {"12a", 0, 1}, {"=", 0, 1}, {"-3", 0, 1}};
  for (const Int& i : ints) {
    int e = 0;
    EXPECT_EQ(parseInt(i.text, &e), i.value) << i.text;
    EXPECT_EQ(e, i.error) << i.text;
  }
  EXPECT_DOUBLE_EQ(parseDouble("2.5"), 2.5);
}

TEST(TornadoUtil, Strings) {
  char text[] = "a:b:c:d";
  char* parts[8];
  // The limit of 3 includes the closing null pointer, so at most two parts come back.
  EXPECT_EQ(split(text, ':', parts, 3), 2);
  EXPECT_STREQ(parts[0], "a");
  EXPECT_STREQ(parts[1], "b:c:d");  // the last part keeps the rest
  EXPECT_EQ(parts[2], nullptr);

  char text2[] = "x=1 mode=fast level=3";
  char* p2[8];
  EXPECT_EQ(split(text2, ' ', p2, 8), 3);
  // The result is the text behind the prefix. The search takes no count and depends on the null
  // pointer that split puts after the last part.
  EXPECT_STREQ(search_param(p2, "mode="), "fast");
  EXPECT_EQ(search_param(p2, "size="), nullptr);

  char out[16];
  join(p2, ", ", out, sizeof out);
  EXPECT_STREQ(out, "x=1, mode=fast,");  // truncated to 16 bytes with the terminator
  char* none[] = {nullptr};
  join(none, ",", out, sizeof out);
  EXPECT_STREQ(out, "");
  // A size of 1 has room for the terminator alone.
  join(p2, ",", out, 1);
  EXPECT_STREQ(out, "");

  char spaced[] = "  \t text here \r\n";
  EXPECT_STREQ(trim_spaces(spaced), "text here");

  char dst[4];
  // The size includes the terminator, so three characters are kept; the standard strncpy would
  // leave this buffer unterminated.
  EXPECT_STREQ(strncopy(dst, "abcdef", 4), "abc");

  char* s = new char[16];
  std::strcpy(s, "a-b-c");
  // Replaces every occurrence, and the result may be a different block, so the pointer has to be
  // reassigned. The string must come from new[], matching the delete[] below.
  s = subst(s, "-", "+=");
  EXPECT_STREQ(s, "a+=b+=c");
  delete[] s;
  // Unlike subst, only the first occurrence is replaced, the input is left alone and the result is
  // released with free.
  char* r = str_replace("one two two", "two", "2");
  EXPECT_STREQ(r, "one 2 two");
  std::free(r);
  r = str_replace("one", "two", "2");
  EXPECT_STREQ(r, "one");
  std::free(r);
  // Replaces 3 characters from offset 1, "bcd", and the result needs delete[] rather than free.
  char* n = str_replace_n("abcdef", 1, 3, "XY");
  EXPECT_STREQ(n, "aXYef");
  delete[] n;
}

TEST(TornadoUtil, HexadecimalAndPaths) {
  const uint8_t data[] = {0x00, 0xAB, 0x7F};
  char hex[8];
  encode16(data, 2, hex);
  EXPECT_STREQ(hex, "00ab");
  uint8_t b[8];
  ASSERT_EQ(decode16("00aBfF1", b), 3);  // the single last digit is dropped
  EXPECT_EQ(b[1], 0xAB);
  EXPECT_EQ(b[2], 0xFF);
  // Letters count from 0 here, so f is 5 and "9f" gives 0x95.
  ASSERT_EQ(buggy_decode16("aB9f", b), 2);
  EXPECT_EQ(b[0], 0x01);  // a = 0, B = 1
  EXPECT_EQ(b[1], 0x95);

  struct Path {
    const char* in;
    const char* out;
  } paths[] = {
      {"a/b/c", "a\\b\\c"},       {"a/./b/", "a\\b"},        {"a/b/../c", "a\\c"},
      {"./x/../../y", "y"},      {"/root/./a/..", "\\root"}, {"dir\\sub\\", "dir\\sub"},
  };
  for (const Path& p : paths) {
    // The function gets a writable copy because it edits the name in place. In "./x/../../y" the
    // first ".." removes x and the second, with nothing left to remove, is dropped.
    std::string s = p.in;
    EXPECT_STREQ(sanitize_filename(s.data()), p.out) << p.in;
  }
}

TEST(TornadoUtil, Utf8AndUtf16) {
  // "aé€" and U+1F600 (a surrogate pair), and back.
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  tor_wchar wide[16];
  utf8_to_utf16(text, wide);
  // 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
  // give 0xDE00.
  const std::u16string expect = {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00};
  EXPECT_EQ(std::u16string(wide), expect);
  char back[32];
  EXPECT_STREQ(utf16_to_utf8(wide, back), text);
  // A lone continuation byte is '?'; a sequence cut by the end is '?' and
  // the conversion stops at the zero instead of reading past it.
  const char cut[] = "x\x80y\xE2\x82";
  // The filler marks untouched units: four characters and the zero take indexes 0 to 4, so w[5]
  // must keep it.
  std::vector<tor_wchar> w(8, 0x5555);
  utf8_to_utf16(cut, w.data());
  EXPECT_EQ(std::u16string(w.data()), u"x?y?");
  EXPECT_EQ(w[5], 0x5555);  // nothing written after the copied zero
  char console[32];
  EXPECT_STREQ(utf8_to_oem(text, console), text);
  EXPECT_STREQ(oem_to_utf8(text, console), text);
}

TEST(TornadoUtil, TemporaryFiles) {
  testfs::temp_dir dir;
  SetTempDir(u"");
  // The file is written only to learn the directory's path from its name.
  const std::string base = dir.write("unused", {});
  const std::string root = base.substr(0, base.rfind('/'));
  // BuildPathTo creates the directories above the last separator.
  std::u16string deep;
  for (char c : root + "/one/two/file") deep += char16_t(c);
  BuildPathTo(deep.c_str());
  EXPECT_EQ(access((root + "/one/two").c_str(), F_OK), 0);
  EXPECT_NE(access((root + "/one/two/file").c_str(), F_OK), 0);

  std::vector<std::unique_ptr<MYFILE>> files;
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir.write("t" + std::to_string(i), {1, 2, 3});
    std::u16string w(name.begin(), name.end());
    // The registry stores raw pointers, so each object is allocated separately and keeps its
    // address when the vector grows.
    files.push_back(std::make_unique<MYFILE>(w.c_str()));
    EXPECT_TRUE(registerTemporaryFile(*files.back()));
  }
  // Gives one entry an open descriptor, to show that removal also closes it and sets fd to -1.
  files[0]->fd = open(dir.write("t0", {1}).c_str(), O_RDONLY);
  // The order 0, 1, 2 becomes 0, 2, 1 and the count stays 3, as a file is never listed twice.
  EXPECT_TRUE(registerTemporaryFile(*files[1]));  // moves to the end
  EXPECT_EQ(TemporaryFilesCount, 3);
  EXPECT_EQ(TemporaryFiles[2], files[1].get());
  // Unregistering leaves the file on disk, which is why t2 alone survives the removal below.
  unregisterTemporaryFile(*files[2]);
  EXPECT_EQ(TemporaryFilesCount, 2);
  removeTemporaryFiles();
  EXPECT_EQ(TemporaryFilesCount, 0);
  EXPECT_EQ(files[0]->fd, -1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(access((root + "/t" + std::to_string(i)).c_str(), F_OK) == 0, i == 2) << i;

  // All entries in use: a further file is refused.
  std::vector<std::unique_ptr<MYFILE>> many;
  for (int i = 0; i < kMaxTemporaryFiles; ++i) {
    many.push_back(std::make_unique<MYFILE>(u"/nonexistent/x"));
    ASSERT_TRUE(registerTemporaryFile(*many.back()));
  }
  MYFILE extra(u"/nonexistent/y");
  EXPECT_FALSE(registerTemporaryFile(extra));
  // Must happen before the objects are destroyed, or the registry would keep dangling pointers.
  for (auto& f : many) unregisterTemporaryFile(*f);
  EXPECT_EQ(TemporaryFilesCount, 0);

  SetTempDir(u"/somewhere/");
  EXPECT_EQ(std::u16string(GetTempDir()), u"/somewhere/");
  SetTempDir(u"");
  EXPECT_FALSE(std::u16string(GetTempDir()).empty());
}

TEST(TornadoUtil, RandomData) {
  uint8_t buf[32] = {};
  EXPECT_EQ(systemRandomData(buf, 0), 0);
  EXPECT_EQ(systemRandomData(buf, 32), 32);
  uint8_t again[32] = {};
  EXPECT_EQ(systemRandomData(again, 32), 32);
  // Two equal draws of 32 random bytes are practically impossible, so equality means the buffer
  // was not filled with fresh data.
  EXPECT_NE(std::memcmp(buf, again, 32), 0);
}

// A fatal error prints a line break and its message on standard output and
// ends the call, not the process.
TEST(TornadoUtil, FatalErrorEndsTheCall) {
  testing::internal::CaptureStdout();
  // Stays 0 if nothing is thrown, which makes the final check fail.
  int code = 0;
  try {
    HuffmanTree tree;
    tree.init(Encoder, 2049);
  } catch (const tor_fatal_error& e) {
    code = e.code;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nFatal error: HuffmanTree::n=2049 is larger than maximum allowed value 2048");
  EXPECT_LT(code, 0);
}

}  // namespace
