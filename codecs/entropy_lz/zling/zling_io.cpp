// Byte-level helpers of the stream interfaces and the stdio-backed streams.
#include "zling.h"

namespace zling {

// At the end of the input `ch` keeps its 0, so only IsEnd or IsErr tells that from a real zero
// byte.
int Inputter::GetChar() {
  unsigned char ch = 0;
  GetData(&ch, 1);
  return ch;
}

// Most significant byte first: 01 02 03 04 gives 0x01020304.
uint32_t Inputter::GetUInt32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(GetChar());
  return v;
}

int Outputter::PutChar(int v) {
  const unsigned char ch = static_cast<unsigned char>(v);
  PutData(&ch, 1);
  return ch;
}

// Writes the byte order that GetUInt32 reads.
uint32_t Outputter::PutUInt32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) PutChar(int(v >> shift & 0xFF));
  return v;
}

size_t FileInputter::GetData(unsigned char* buf, size_t len) {
  const size_t n = std::fread(buf, 1, len, fp_);
  total_ += n;
  return n;
}

// Peeks through fgetc and ungetc, so `total_` is unchanged; a read error also returns true.
bool FileInputter::IsEnd() {
  const int ch = std::fgetc(fp_);
  if (ch == EOF) return true;
  std::ungetc(ch, fp_);
  return false;
}

bool FileInputter::IsErr() { return std::ferror(fp_) != 0; }

// A short write adds only the bytes fwrite accepted.
size_t FileOutputter::PutData(const unsigned char* buf, size_t len) {
  const size_t n = std::fwrite(buf, 1, len, fp_);
  total_ += n;
  return n;
}

bool FileOutputter::IsErr() { return std::ferror(fp_) != 0; }

}  // namespace zling
