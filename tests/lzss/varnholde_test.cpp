// The varnholde program end to end: round trips through files, the streams
// of the worked examples, modes chosen by the argument count, and the exit
// codes and messages of every failure.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lzss_test_support.h"
#include "support/fixtures.h"

#ifdef VARNHOLDE_BIN

namespace {

namespace fs = std::filesystem;
using fixtures::bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // address-space limits keep the sanitizer from starting
#else
constexpr bool kSanitized = false;
#endif

// What one run left behind: code is -1 unless the shell exited normally, and out stays empty when
// stdout was sent to another file.
struct Result {
  int code;
  std::string out, err;
};

// Lets the shell look the name up, so the answer follows the same PATH that Run's commands will
// use.
bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

void WriteFile(const fs::path& path, const bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened reads as empty, so a missing file shows up as a content mismatch
// and not as an error of its own.
bytes ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), {});
}

std::string Text(const fs::path& path) {
  const bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Every test runs the program in a directory of its own, where it writes its
// side files.
class EndToEnd : public lzss_test::InTempDir {
 protected:
  // Runs `prefix varnholde args` in the test directory; stdout goes to the
  // file `out` there unless a redirection is part of args.
  Result Run(const std::string& args, const std::string& prefix = "", const std::string& out = "stdout.txt") {
    // The cd comes first so that the side files and both redirections land in the test directory.
    // The prefix stands directly before the program, which lets it be a limit command or the left
    // side of a pipe.
    const std::string command = "cd '" + dir_.string() + "' && " + prefix + " '" VARNHOLDE_BIN "' " + args + " >" +
                                out + " 2>stderr.txt";
    // std::system returns a wait status, which has to be unpacked before it can be compared with
    // an exit code. The -1 used for an abnormal end matches none of the expected codes.
    const int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Only the default file is loaded. A caller that names another one reads it itself, as
    // RoundTrip does with its decoded bytes.
    r.out = out == "stdout.txt" ? Text(dir_ / "stdout.txt") : "";
    r.err = Text(dir_ / "stderr.txt");
    return r;
  }

  // Compresses `data` as file `name` with the 6-argument form, decompresses
  // it with the 2-argument form into a file and returns the stream.
  bytes RoundTrip(const bytes& data, const std::string& settings = "10 64 i", const std::string& name = "data") {
    // The input and its stream stay in the directory under these names, and later Run calls in the
    // same test rely on them. A second call with the same name overwrites both.
    WriteFile(dir_ / name, data);
    // Input, output and the three words of settings make six arguments once the program's own name
    // is counted.
    Result c = Run(name + " " + name + ".Varnholde " + settings);
    EXPECT_EQ(c.code, 0) << c.out;
    // With the stream as the sole argument the decoded bytes go to stdout, here the file restored.
    // A message mixed into them would break the comparison below, and stderr has to stay empty
    // too.
    Result d = Run(name + ".Varnholde", "", "restored");
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.err, "");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the elements of two large
    // buffers; the name is enough to find the case.
    EXPECT_TRUE(ReadFile(dir_ / "restored") == data) << name;
    return ReadFile(dir_ / (name + ".Varnholde"));
  }
};

TEST_F(EndToEnd, RoundTripsSamplesAndRandomData) {
  for (const char* name : {"alice29.txt", "html", "kppkn.gtb", "fireworks.jpeg", "geo.protodata", "urls.10K"})
    RoundTrip(fixtures::sample_prefix(name, 200000), "10 64 i", name);
  // Four bytes is the shortest input the program takes, as the 3-byte cases of kFailures show. The
  // periodic inputs cover a single repeated byte and a period too long for a 16-bit distance.
  RoundTrip(fixtures::random_bytes(100000, 11));
  RoundTrip(fixtures::random_bytes(4, 12));
  RoundTrip(fixtures::periodic(300000, 1));
  RoundTrip(fixtures::periodic(200000, 70000));
}

// The settings may change only how matches are searched for, not which are chosen, so runs from a
// 0-bit hash to a 24-bit one, with both tree types, have to give identical bytes.
TEST_F(EndToEnd, StreamIsTheSameForEveryHashTreeSizeAndPlacement) {
  const bytes data = fixtures::sample_prefix("lcet10.txt", 24000);
  const bytes a = RoundTrip(data, "0 1 i");
  const bytes b = RoundTrip(data, "8 16 e");
  const bytes c = RoundTrip(data, "24 64 i");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // Equality alone would also hold for streams without a single match, so the size must fall below
  // two thirds of the input: 16,000 bytes for 24,000.
  EXPECT_LT(a.size(), data.size() * 2 / 3);
}

// The 12 input bytes become two literal runs: 1 + 7 and 1 + 5 bytes, 14 in all. The ratio is input
// over output, 12 / 14 = 0.857, written as 0.86.
TEST_F(EndToEnd, AlfalfaStreamHistogramAndRatioFile) {
  WriteFile(dir_ / "a.txt", {'a', 'l', 'f', 'a', 'l', 'f', 'a', '-', 'a', 'l', 'f', 'a'});
  Result r = Run("a.txt a.txt.Varnholde 4 1 i");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string stream = Text(dir_ / "a.txt.Varnholde");
  // In both run bytes the high digit is the number of literals that follow, 7 and 5. The string is
  // split after \x73 because the a behind it would otherwise be read as another hex digit.
  EXPECT_EQ(stream, "\x73" "alfalfa" "\x53" "-alfa");
  EXPECT_NE(r.out.find("0{006]\n1{004]\n"), std::string::npos);
  EXPECT_NE(r.out.find("Compressed to 14 bytes.\n"), std::string::npos);
  EXPECT_EQ(Text(dir_ / "Varnholde.ratio-graph.csv"), "a.txt:\n0.86\n");
}

// Four literals and their run byte 0x43 make 5 bytes, and 4 / 5 gives 0.80. The second run
// replaces the stream but adds its name and ratio below the first pair.
TEST_F(EndToEnd, FourByteInputRatioIsPoint80AndLinesAppend) {
  WriteFile(dir_ / "four", {'w', 'x', 'y', 'z'});
  ASSERT_EQ(Run("four four.Varnholde 2 1 e").code, 0);
  ASSERT_EQ(Run("four four.Varnholde 2 1 i").code, 0);
  EXPECT_EQ(Text(dir_ / "four.Varnholde"), "\x43wxyz");
  EXPECT_EQ(Text(dir_ / "Varnholde.ratio-graph.csv"), "four:\n0.80\nfour:\n0.80\n");
}

TEST_F(EndToEnd, OneArgumentCompressesQuietlyIntoNamePlusSuffix) {
  // Only the banner is left out; the default settings need no more than
  // address space for this input.
  WriteFile(dir_ / "data.txt", fixtures::text(3000));
  Result r = Run("data.txt", "", "stdout.txt");
  // 7 and 13 are the codes that kFailures expects for denied memory, so a machine too small for
  // the defaults skips the test instead of failing it.
  if (r.code == 7 || r.code == 13) GTEST_SKIP() << "default B-tree settings do not fit this machine";
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Enfun!"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "data.txt.Varnholde"));
  ASSERT_EQ(Run("data.txt.Varnholde", "", "restored").code, 0);
  EXPECT_TRUE(ReadFile(dir_ / "restored") == fixtures::text(3000));
}

// The words x y z only raise the argument count; that alone switches the messages on, and they
// share stdout with the decoded bytes.
TEST_F(EndToEnd, DecompressionWithFourArgumentsMixesMessagesAndBytes) {
  const bytes data = fixtures::text(5000);
  RoundTrip(data);
  Result r = Run("data.Varnholde x y z");
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Enfun!"), std::string::npos);
  EXPECT_NE(r.out.find("Decompressing "), std::string::npos);
  EXPECT_NE(r.out.find("Target-file-Hash(FNV1A_QuellbrandTRIAD) = 0x"), std::string::npos);
  // The decoded bytes come after the messages, so the tail of the output is compared. Output
  // shorter than data would make the offset wrap around and substr throw.
  EXPECT_EQ(r.out.substr(r.out.size() - data.size()), std::string(data.begin(), data.end()));
}

TEST_F(EndToEnd, HashLinesMatchBetweenCompressionAndDecompression) {
  RoundTrip(fixtures::text(5000));
  // RoundTrip does not hand back the program's messages, so the compression is repeated here on
  // the file it left.
  Result c = Run("data data.Varnholde 10 64 i");
  Result d = Run("data.Varnholde x y z");
  // Takes the last occurrence of the label and the 12 characters after it, or an empty string when
  // the label is missing.
  auto line = [](const std::string& out, const char* which) {
    const size_t at = out.rfind(which);
    return at == std::string::npos ? std::string() : out.substr(at + std::strlen(which), 12);
  };
  // Source and target swap roles between the two directions: what compression reads is what
  // decompression writes.
  EXPECT_EQ(line(c.out, "Source-file-Hash(FNV1A_QuellbrandTRIAD) = "), line(d.out, "Target-file-Hash(FNV1A_QuellbrandTRIAD) = "));
  EXPECT_EQ(line(c.out, "Target-file-Hash(FNV1A_QuellbrandTRIAD) = "), line(d.out, "Source-file-Hash(FNV1A_QuellbrandTRIAD) = "));
  // Two missing lines would both give an empty string and compare equal, so the length is checked
  // as well.
  EXPECT_EQ(line(c.out, "Target-file-Hash(FNV1A_QuellbrandTRIAD) = ").size(), 12u);
}

TEST_F(EndToEnd, ConcatenatedStreamsDecodeToTheConcatenatedInputs) {
  const bytes one = fixtures::text(4000), two = fixtures::random_bytes(3000, 4);
  // The first stream must be held in memory before the second RoundTrip, which writes to the same
  // file names.
  bytes joined = RoundTrip(one);
  const bytes second = RoundTrip(two);
  joined.insert(joined.end(), second.begin(), second.end());
  WriteFile(dir_ / "joined.Varnholde", joined);
  ASSERT_EQ(Run("joined.Varnholde", "", "restored").code, 0);
  bytes expected = one;
  expected.insert(expected.end(), two.begin(), two.end());
  EXPECT_TRUE(ReadFile(dir_ / "restored") == expected);
}

TEST_F(EndToEnd, UsageScreen) {
  Result r = Run("");
  EXPECT_EQ(r.code, 13);
  EXPECT_NE(r.out.find("Enfun!\n\n\n"), std::string::npos);
  EXPECT_NE(r.out.find("Syntax: Varnholde infile [outfile hashsize treesize treetype]\n"), std::string::npos);
  EXPECT_NE(r.out.find("        treetype - i|e or I|E, meaning (Internal|External)\n"), std::string::npos);
}

struct FailureCase {
  const char* name;
  const char* setup;   // shell commands run in the directory first
  const char* args;
  const char* prefix;  // before the program: limits
  int code;
  // Searched for as a part of the output, so a case may give just the start of a longer message.
  const char* message;
  // Cases that redirect stdout in args have to look here, since Run returns an empty out for them.
  bool on_stderr;
  bool needs_limits;   // uses address-space limits
};

// Ignoring XFSZ makes a write beyond the size limit fail with an error instead of killing the
// program, which can then report it. 4294967300 is 2^32 + 4 and would pass as 4 if cut to 32 bits.
// The hash pot's 36,507,222,081 bytes are 8 * 17 * 2^28 = 36,507,222,016 plus 65. The limit of
// 6000 lies above the 5,005 decoded bytes of big.Varnholde, so it is reached only because the
// messages were written before them.
const FailureCase kFailures[] = {
    {"missing input", "true", "nothing.txt", "", 13, "Varnholde: Can't open 'nothing.txt' file.\n", false, false},
    {"directory as input", "mkdir d", "d d.out 4 1 i", "", 13, "Varnholde: Can't open 'd' file.\n", false, false},
    {"pipe as input", "true", "/dev/stdin x 4 1 i", "printf abcdefgh |", 13, "Varnholde: Can't open '/dev/stdin' file.\n", false, false},
    {"3-byte input", "printf abc > s", "s", "", 15,
     "Varnholde: The file being compressed should be 4 bytes or longer due to Building-Blocks being in range 4..!\n", false, false},
    {"3-byte stream", "printf abc > s.Varnholde", "s.Varnholde x y", "", 15,
     "Varnholde: The file being compressed should be 4 bytes or longer due to Building-Blocks being in range 4..!\n", false, false},
    {"3-byte stream, quiet", "printf abc > s.Varnholde", "s.Varnholde", "", 15,
     "Varnholde: The file being compressed should be 4 bytes or longer due to Building-Blocks being in range 4..!\n", true, false},
    {"hashsize above 32", "printf abcdefgh > f", "f f.V 33 1 i", "", 13,
     "Varnholde: Invalid setting '33':\n        hashsize - hash pool in bits, 0..32, 0 meaning 2^0=1 B-tree per keysize\n", false, false},
    {"negative hashsize", "printf abcdefgh > f", "f f.V -1 1 i", "", 13, "Varnholde: Invalid setting '-1':\n", false, false},
    {"hashsize beyond 32 bits", "printf abcdefgh > f", "f f.V 4294967300 1 i", "", 13, "Varnholde: Invalid setting '4294967300':\n", false, false},
    {"negative treesize", "printf abcdefgh > f", "f f.V 4 -5 i", "", 13,
     "Varnholde: Invalid setting '-5':\n        treesize - B-trees pool in MB\n", false, false},
    {"oversized treesize", "printf abcdefgh > f", "f f.V 4 2147483648 i", "", 13, "Varnholde: Invalid setting '2147483648':\n", false, false},
    {"output cannot be created", "printf abcdefgh > f", "f no/such/dir/f.V 4 1 i", "", 13,
     "Varnholde: Can't write 'no/such/dir/f.V' file.\n", false, false},
    {"output beyond the file size limit", "cp big f", "f f.V 12 4 i", "trap '' XFSZ; prlimit --fsize=100000", 13,
     "Varnholde: Can't write 'f.V' file.\n", false, false},
    {"swap file beyond the file size limit", "printf abcdefgh > f", "f f.V 4 1 e", "trap '' XFSZ; prlimit --fsize=100000", 7,
     "Glimmerock: Can't write file 'Glimmerock_64bit.swp'.\n", false, false},
    {"swap file name taken by a directory", "printf abcdefgh > f; mkdir Glimmerock_64bit.swp", "f f.V 4 1 e", "", 7,
     "Glimmerock: Can't create file 'Glimmerock_64bit.swp'.\n", false, false},
    {"ratio file cannot be written", "printf abcdefgh > f; mkdir Varnholde.ratio-graph.csv", "f f.V 4 1 i", "", 13,
     "Varnholde: Can't write 'Varnholde.ratio-graph.csv' file.\n", false, false},
    {"corrupt stream", "printf '\\103abcd\\117\\223\\001\\002\\003\\004\\005' > c.Varnholde", "c.Varnholde", "", 17,
     "Varnholde: The compressed stream is corrupt", true, false},
    {"decoded bytes cannot be written", "true", "big.Varnholde > decoded", "trap '' XFSZ; prlimit --fsize=1000", 13,
     "Varnholde: Can't write 'stdout' file.\n", true, false},
    {"decoded bytes cannot be written after the messages", "true", "big.Varnholde x y z > decoded", "trap '' XFSZ; prlimit --fsize=6000", 13,
     "Varnholde: Can't write 'stdout' file.\n", true, false},
    {"target buffer denied", "printf abcdefgh > f", "f f.V 4 1 i", "prlimit --as=600000000", 13,
     "Varnholde: Needed memory (1,000MB) allocation denied!\n", false, true},
    {"hash pot denied", "printf abcdefgh > f", "f f.V 28 1 i", "prlimit --as=2000000000", 7,
     "Glimmerock: Allocating HASH memory 36,507,222,081 bytes = 8*(16+1)*2^(28) ... \nGlimmerock: Needed memory allocation denied!\n",
     false, true},
    {"B-tree pool denied", "printf abcdefgh > f", "f f.V 4 3000 i", "prlimit --as=2000000000", 7,
     "Glimmerock: Allocating memory for B-trees 3001 MB ... \nGlimmerock: Needed memory allocation denied!\n", false, true},
    {"decompression target denied", "printf '\\103abcd' > c.Varnholde", "c.Varnholde x y z", "prlimit --as=4000000000", 13,
     "Varnholde: Needed memory (12288MB) allocation denied!\n", false, true},
    {"decompression target denied, quiet", "printf '\\103abcd' > c.Varnholde", "c.Varnholde", "prlimit --as=4000000000", 13,
     "Varnholde: Needed memory (12288MB) allocation denied!\n", true, true},
};

TEST_F(EndToEnd, FailuresExitWithTheirCodeAndMessage) {
  const bool have_prlimit = HaveTool("prlimit");
  for (const FailureCase& c : kFailures) {
    if (c.needs_limits && kSanitized) continue;
    // Catches the file size limits too, which needs_limits does not mark.
    if (std::string(c.prefix).find("prlimit") != std::string::npos && !have_prlimit) continue;
    // Cases leave directories where others need files, such as the swap and ratio names, so each
    // one starts from an empty directory.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    // Shared inputs: 300,000 incompressible bytes, and a stream of 5,000
    // bytes of literal runs.
    WriteFile(dir_ / "big", fixtures::random_bytes(300000, 21));
    bytes stream;
    // 715 runs of one 0x73 byte and seven letters: 5,720 bytes of stream that decode to 5,005.
    for (size_t i = 0; i < 5000; i += 7) {
      stream.push_back(0x73);
      for (int j = 0; j < 7; ++j) stream.push_back(uint8_t('a' + (i + size_t(j)) % 26));
    }
    WriteFile(dir_ / "big.Varnholde", stream);
    // Runs after the shared inputs are written, because one setup copies big.
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + c.setup).c_str()), 0) << c.name;
    const std::string args = c.args;
    const bool redirected = args.find('>') != std::string::npos;
    std::string prefix = c.prefix;
    // Splits "big.Varnholde > decoded" at the > so that Run redirects to decoded. Left inside args
    // it would be followed by Run's own redirection to stdout.txt, which would win.
    Result r = redirected ? Run(args.substr(0, args.find('>')), prefix, args.substr(args.find('>') + 1)) : Run(args, prefix);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    const std::string& where = c.on_stderr ? r.err : r.out;
    EXPECT_NE(where.find(c.message), std::string::npos) << c.name << "\n" << where;
    // The spaces around the name leave out the case whose output lies in no/such/dir.
    if (std::string(c.args).find(" f.V ") != std::string::npos) {
      EXPECT_FALSE(fs::exists(dir_ / "f.V")) << c.name << ": no stream is left behind";
    }
  }
}

TEST_F(EndToEnd, QuietDecompressionPrintsOnlyTheDecodedBytes) {
  const bytes data = fixtures::text(2000);
  RoundTrip(data);
  Result r = Run("data.Varnholde");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(data.begin(), data.end()));
  EXPECT_EQ(r.err, "");
}

}  // namespace

#endif  // VARNHOLDE_BIN
