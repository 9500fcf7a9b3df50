// varnholde: compresses a file into a headerless LZSS token stream, or
// decompresses one (a name ending in ".Varnholde") to standard output, or
// measures decompression speed. Whole files are worked on in memory.
//
//   varnholde infile [outfile hashsize treesize treetype]
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lzss/btree.h"
#include "lzss/compress.h"
#include "lzss/decompress.h"
#include "lzss/hashes.h"
#include "lzss/numtext.h"
#include "lzss/pictures.h"
#include "lzss/search.h"

namespace {

// The ending of the first argument picks the direction, and the argument count picks the variant
// within it. main opens and measures the input before any buffer exists, then hands the open file
// to Compression or Decompression. Each allocates its input and target buffers, reads the whole
// input, prints hashes unless in quiet mode, and ends the process itself, so control does not come
// back to main. Compression builds the trees first, using the target buffer as scratch space, and
// only then fills that buffer with the stream.
constexpr char kSuffix[] = ".Varnholde";
// sizeof counts the terminating zero, so one is taken off: 10 characters remain.
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr uint64_t kSpare = 512;                        // bytes after the input and the compression target
constexpr uint64_t kTargetSlack = 1000ull << 20;        // the compression target's room beyond the input
// The stream has no header to tell the decoded size, so this one ceiling, 12 GiB plus 512 bytes,
// serves both as the allocation and as the limit handed to Decompress.
constexpr uint64_t kDecompressTarget = (12ull << 30) + 512;
constexpr uint64_t kWritePiece = 1 << 20;
// Equals 3800 MiB. Decoded data up to this size goes to standard output in a single fwrite, larger
// data in 1 MiB pieces.
constexpr uint64_t kOneWriteToStdout = 3984588800ull;

// The result points into buffer, not at its start, and holds until the buffer is reused: 1234567
// gives nine characters beginning at index 17.
const char* Comma(char* buffer, uint64_t value) { return ui64toa_comma(value, buffer); }

void PrintBanner() {
  for (const std::string& line : BannerPicture()) std::printf("%s\n", line.c_str());
  // This text is itself the format string, so a percent sign added to it would have to be doubled.
  std::printf(
      "Varnholde, an LZSS file compressor for huge text corpora (64-bit Linux console program).\n"
      "Highlights:\n"
      "  - LZSS with a 1 TB sliding window (matches reach 2^40-1 bytes back), meant for huge text corpora;\n"
      "  - single-threaded;\n"
      "  - matches found through order-3 B-trees (at most two keys per node) kept in memory or in a file;\n"
      "  - 16 key lengths: 4, 6, 8, 10, 12, 14, 16, 18, 36, 64, 24, 28, 48, 56, 128, 256;\n"
      "  - headerless output: pieces compressed separately may be concatenated and decompressed as one;\n"
      "  - the B-trees are built in passes, which double whenever the Target-Buffer overflows;\n"
      "  - the B-trees keep only keys seen twice or more.\n"
      "Notes:\n"
      "  varnholde book.txt                               writes book.txt.Varnholde\n"
      "  varnholde book.txt.Varnholde > book.txt          decompresses to standard output\n"
      "  varnholde book.txt book.txt.Varnholde 24 49000 i 2^24 root slots per key length, 49,000 MB pool\n"
      "  The hash pot takes 17 x 8 x 2^hashsize bytes; a bigger one means lower B-trees and faster building.\n"
      "  The B-tree pool (treesize, in MB) must hold the repeated keys: the build reports what it needed.\n"
      "Enfun!\n\n");
}

void PrintUsage() {
  std::printf("\n");
  for (const std::string& line : UsagePicture()) std::printf("%s\n", line.c_str());
  std::printf(
      "\n"
      "Syntax: Varnholde infile [outfile hashsize treesize treetype]\n"
      "        hashsize - hash pool in bits, 0..32, 0 meaning 2^0=1 B-tree per keysize\n"
      "        treesize - B-trees pool in MB\n"
      "        treetype - i|e or I|E, meaning (Internal|External)\n"
      "Example1: Varnholde MIRTEL.TXT\n"
      "Example2: Varnholde MIRTEL.TXT.Varnholde > MIRTEL.TXT\n"
      "Example3: Varnholde MIRTEL.TXT MIRTEL.TXT.Varnholde 24 49000 i\n"
      "Note1: Example above uses (8x2^24)x(16+1) bytes for hash, 2N+32~=400+32 and ~48GB for B-trees of physical "
      "RAM.\n"
      "Note2: The bigger the hash pot, the lesser B-tree tiering, i.e. significantly faster the compression is.\n"
      "Note3: The 'outfile' name is a dummy, it always is 'infile'+'.Varnholde', not a bug, just enforcing avoidance "
      "of filename mayhem.\n"
      "Note4: Since 2020-Jan-13, above is deprecated and the 'outfile' name is NOT dummy, also, when decompressing, "
      "the 'stdout' is used instead.\n");
}

// Opens the input; only a regular file is accepted, since the whole file is
// read at a length measured beforehand.
FILE* OpenInput(const char* name, uint64_t& size) {
  // On success the caller owns the open file; size is set only then. Measuring through the open
  // handle rather than the name ties the length to the very file that will be read. A directory or
  // pipe is turned away by the regular-file test.
  FILE* f = std::fopen(name, "rb");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    std::fclose(f);
    return nullptr;
  }
  size = uint64_t(st.st_size);
  return f;
}

// Takes over f and closes it on both outcomes, before any failure is reported. The element size is
// 1, so fread returns a byte count: a file that shrank since it was measured fails here, while one
// that grew is read only up to size.
void ReadInput(FILE* f, const char* name, uint8_t* buffer, uint64_t size) {
  const bool ok = std::fread(buffer, 1, size, f) == size;
  std::fclose(f);
  if (!ok) Fail(kExitFiles, "Varnholde: Can't read '%s' file.\n", name);
}

// Writes data to f in one piece when at most `one_write` bytes, otherwise in
// pieces of 1 MiB. Returns false on any failure.
bool WriteAll(FILE* f, const uint8_t* data, uint64_t size, uint64_t one_write) {
  // An empty output passes here, since fwrite then returns 0, equal to size. Success means only
  // that the stream accepted the bytes; callers must still check fclose, which flushes the rest.
  if (size <= one_write) return std::fwrite(data, 1, size, f) == size;
  for (uint64_t at = 0; at < size; at += kWritePiece) {
    // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    const uint64_t n = std::min(kWritePiece, size - at);
    if (std::fwrite(data + at, 1, n, f) != n) return false;
  }
  return true;
}

void PrintHashLine(const char* which, const uint8_t* data, uint64_t size) {
  char text[kNumTextSize];
  // Skipping 17 of the 26 characters leaves the low eight hex digits, zero-filled: 0x1a2b prints
  // as 0000,1a2b.
  std::printf("%s-file-Hash(FNV1A_QuellbrandTRIAD) = 0x%s\n", which,
              ui64toa_zerocomma4(FNV1A_Hash_QuellbrandTRIAD(data, size), text, 16) + 17);
}

// A setting of the 6-argument form, parsed as a signed decimal number;
// values outside [low, high] are refused before anything is allocated.
int32_t Setting(const char* text, long low, long high, const char* usage_line) {
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // The range is tested on the long, before narrowing; the bounds passed by the callers fit
  // int32_t, so the cast below loses nothing.
  if (errno == ERANGE || value < low || value > high)
    Fail(kExitFiles, "Varnholde: Invalid setting '%s':\n%s\n", text, usage_line);
  return int32_t(value);
}

// Both buffers are obtained before the input is read, so a denied allocation costs no reading. The
// source hash is printed before the tree build and again after compression, which would show up a
// change to the input in between.
[[noreturn]] void Compression(int argc, char** argv, FILE* in, uint64_t size) {
  char b1[kNumTextSize];
  // Only the full form reads settings. With three to five arguments the globals keep their earlier
  // values, yet argv[2] still names the output.
  if (argc == 6) {
    HashInBITS_GLOBAL = Setting(argv[3], 0, 32, "        hashsize - hash pool in bits, 0..32, 0 meaning 2^0=1 B-tree per keysize");
    HashChunkSizeInBITS_GLOBAL = HashInBITS_GLOBAL;
    const char type = argv[5][0];
    // Only the first letter counts, and anything other than e or E selects internal trees.
    BSTorBtree = type == 'e' || type == 'E' ? kExternalTrees : kInternalTrees;
    RAMpoolInKB_GLOBAL = Setting(argv[4], 0, INT32_MAX, "        treesize - B-trees pool in MB");
    std::printf("This compile uses B-trees only, no memmem() invocations - it compresses worse but much faster.\n");
  }
  // The shift rounds down, so a 1000-byte input is announced as 0 MB.
  std::printf("Allocating Source-Buffer %s MB ... \n", Comma(b1, (size + kSpare) >> 20));
  uint8_t* input = static_cast<uint8_t*>(AllocateLazily(size + kSpare));
  if (!input) Fail(kExitFiles, "Varnholde: Needed memory (%sMB) allocation denied!\n", Comma(b1, (size + kSpare) >> 20));
  // Stores only the pointer and the size and clears the search state, so it can run before the
  // input bytes are read.
  SetSearchInput(input, size);
  // The target also holds the builder's temporary trees; it is never smaller
  // than the largest stream an input of this size can give.
  const uint64_t target_size = std::max(size + kTargetSlack + kSpare, CompressBound(size));
  std::printf("Allocating Target-Buffer %s MB ... \n", Comma(b1, target_size >> 20));
  uint8_t* target = static_cast<uint8_t*>(AllocateLazily(target_size));
  if (!target) {
    ReleaseLazily(input, size + kSpare);
    Fail(kExitFiles, "Varnholde: Needed memory (%sMB) allocation denied!\n", Comma(b1, target_size >> 20));
  }
  ReadInput(in, argv[1], input, size);
  PrintHashLine("Source", input, size);

  // Must run before Compress: it may use target as working space, and the stream is written there
  // afterwards.
  B_tree_Non_Unique_Only_DEFRAGMENTED(argc, argv, input, size, target, target_size);

  std::printf("Compressing %s bytes ...\n", Comma(b1, size));
  for (const clock_t start = std::clock(); std::clock() == start;) {
  }
  time1 = std::time(nullptr);
  const uint64_t packed = Compress(target, input, size);
  // The added second prevents division by zero when the run ends in the second it began. It also
  // lowers the figure a little: 110,000,000 bytes over a 10-second difference are divided by 11
  // and show 10,000,000 B/s.
  std::printf("RAM-to-RAM performance: %d B/s.\n", int(double(size) / double(std::time(nullptr) - time1 + 1)));
  std::printf("Compressed to %s bytes.\n", Comma(b1, packed));
  PrintHashLine("Source", input, size);
  PrintHashLine("Target", target, packed);
  std::fflush(stdout);

  const std::string out_name = argc == 2 ? std::string(argv[1]) + kSuffix : std::string(argv[2]);
  FILE* out = std::fopen(out_name.c_str(), "wb");
  if (!out) Fail(kExitFiles, "Varnholde: Can't write '%s' file.\n", out_name.c_str());
  struct stat st;
  // Has to be asked while the file is open. It keeps the cleanup below from deleting a device such
  // as /dev/null given as output.
  const bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
  bool ok = WriteAll(out, target, packed, kWritePiece);
  ok = !std::ferror(out) && ok;
  // fclose stands left of && so that it runs even after an earlier failure. Its own result matters
  // too, because a full disk may show only when the last buffered bytes are flushed.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    if (regular) std::remove(out_name.c_str());  // a cut stream must not pass for a whole one
    Fail(kExitFiles, "Varnholde: Can't write '%s' file.\n", out_name.c_str());
  }
  ReleaseLazily(input, size + kSpare);
  ReleaseLazily(target, target_size);
  B_tree_Release();
  std::exit(0);
}

// output must have room for kDecompressTarget bytes, as that limit is passed whatever the caller
// allocated. The corrupt marker is tested before the value is used as a length.
uint64_t DecodeOrFail(uint8_t* output, const uint8_t* input, uint64_t size) {
  const uint64_t n = Decompress(output, input, size, kDecompressTarget);
  if (n == kDecompressCorrupt) Fail(kCorruptStreamExitCode, "%s", kCorruptStreamMessage);
  return n;
}

// Closes stdout, so this must be the last output of the run; that is why a failure is reported on
// stderr.
void WriteToStdout(const uint8_t* data, uint64_t size) {
  bool ok = WriteAll(stdout, data, size, kOneWriteToStdout);
  ok = !std::ferror(stdout) && ok;  // also a failed flush of earlier messages
  ok = std::fclose(stdout) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "Varnholde: Can't write 'stdout' file.\n");
    std::exit(kExitFiles);
  }
}

void Benchmark(const uint8_t* input, uint64_t size, uint8_t* output) {
  std::printf("Warming up ...\n");
  std::fflush(stdout);
  uint64_t decoded = 0;
  for (int i = 0; i < 64; ++i) decoded = DecodeOrFail(output, input, size);
  std::printf("RAM-to-RAM performance:\n");
  int trials = 64;
  // Small outputs decode too quickly for 64 rounds to give a steady figure. An output of exactly 1
  // MiB still gets 64.
  if (decoded < (1u << 20)) {
    trials = 8192;
    std::printf("The file is smaller than 1MB, increasing trials to %d.\n", trials);
  }
  std::fflush(stdout);
  uint64_t peak = 0;
  // The 48 cycles print as three rows of 16, and each row, the last included, ends with the idle
  // wait.
  for (int cycle = 1; cycle <= 48; ++cycle) {
    clock_t t0;
    // Waits for the clock to change, so that t0 is the first value after a tick rather than
    // somewhere inside one.
    for (const clock_t edge = std::clock(); (t0 = std::clock()) == edge;) {
    }
    for (int i = 0; i < trials; ++i) decoded = DecodeOrFail(output, input, size);
    const clock_t t1 = std::clock();
    // clock() counts microseconds on POSIX systems, hence the factor of a million; the added 1
    // avoids a zero divisor. With 1 MiB decoded, 64 trials and a divisor of 64000, per_second is
    // 16384000, and times 64, shifted by 20, that gives 1000 MB/s.
    const uint64_t per_second = uint64_t((unsigned __int128)decoded * 1000000 / uint64_t(t1 - t0 + 1));
    const uint64_t speed = (per_second * uint64_t(trials)) >> 20;
    peak = std::max(peak, speed);
    if (cycle % 16) {
      std::printf("%d MB/s; ", int(speed));
    } else {
      std::printf("%d MB/s\n", int(speed));
      std::printf("Enforcing 17 seconds idling to avoid throttling ...\n");
      std::fflush(stdout);
      // Spinning rather than sleeping keeps the processor clock running.
      for (const clock_t from = std::clock(); std::clock() < from + 17 * CLOCKS_PER_SEC;) {
      }
    }
    std::fflush(stdout);
  }
  std::printf("RAM-to-RAM (peak) performance: %d MB/s.\n", int(peak));
  PrintHashLine("Source", input, size);
  PrintHashLine("Target", output, decoded);
}

[[noreturn]] void Decompression(int argc, char** argv, FILE* in, uint64_t size) {
  char b1[kNumTextSize];
  // With a single argument, standard output carries the decoded bytes, so one progress message
  // there would corrupt the result.
  const bool quiet = argc == 2;
  if (!quiet) std::printf("Allocating Source-Buffer %s MB ... \n", Comma(b1, (size + kSpare) >> 20));
  uint8_t* input = static_cast<uint8_t*>(AllocateLazily(size + kSpare));
  if (!input) Fail(kExitFiles, "Varnholde: Needed memory (%luMB) allocation denied!\n", (unsigned long)((size + kSpare) >> 20));
  // The bytes after the stream stay zero: never a repeat byte.
  if (!quiet) std::printf("Allocating Target-Buffer %s MB ... \n", Comma(b1, kDecompressTarget >> 20));
  uint8_t* output = static_cast<uint8_t*>(AllocateLazily(kDecompressTarget));
  if (!output) {
    ReleaseLazily(input, size + kSpare);
    Fail(kExitFiles, "Varnholde: Needed memory (%luMB) allocation denied!\n", (unsigned long)(kDecompressTarget >> 20));
  }
  ReadInput(in, argv[1], input, size);
  if (quiet) {
    // The argument is evaluated first, so the whole stream is decoded before a byte is written,
    // and a corrupt one leaves no partial output.
    WriteToStdout(output, DecodeOrFail(output, input, size));
  } else {
    std::printf("Decompressing %s bytes (being the compressed stream) ...\n", Comma(b1, size));
    // The presence of a second argument starts the benchmark; its text is not looked at, and no
    // decoded data is written out.
    if (argc == 3) {
      Benchmark(input, size, output);
    } else {
      const uint64_t decoded = DecodeOrFail(output, input, size);
      PrintHashLine("Source", input, size);
      PrintHashLine("Target", output, decoded);
      std::fflush(stdout);
      // In this form the decoded bytes follow the messages on the same stream.
      WriteToStdout(output, decoded);
    }
  }
  ReleaseLazily(input, size + kSpare);
  ReleaseLazily(output, kDecompressTarget);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintBanner();
    PrintUsage();
    return kExitFiles;
  }
  const char* name = argv[1];
  const size_t length = std::strlen(name);
  // The length test keeps the pointer from falling before the start of a short name. The
  // comparison is case-sensitive, so a name ending in .varnholde is compressed.
  const bool decompress = length >= kSuffixLength && std::strcmp(name + length - kSuffixLength, kSuffix) == 0;
  // Messages go to standard output, but in the quiet decompression mode that
  // carries the decoded bytes, so its failures are reported on standard error.
  if (decompress && argc == 2) SetFailureStream(stderr);
  if (argc != 2) PrintBanner();

  uint64_t size = 0;
  FILE* in = OpenInput(name, size);
  if (!in) Fail(kExitFiles, "Varnholde: Can't open '%s' file.\n", name);
  if (size < 4)
    Fail(kExitTooShort,
         "Varnholde: The file being compressed should be 4 bytes or longer due to Building-Blocks being in range 4..!\n");
  GLOBAL_SourceSize = size;
  // Does not return, so the call after it is reached only when compressing.
  if (decompress) Decompression(argc, argv, in, size);
  Compression(argc, argv, in, size);
}
