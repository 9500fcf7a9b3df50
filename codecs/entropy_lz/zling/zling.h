// libzling: ROLZ compression with move-to-front literals, repeated-word
// symbols and per-block canonical Huffman codes. The codec reads and writes
// through abstract byte streams so that one implementation serves files,
// memory or anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zling {

// A source of bytes. The codec tests IsEnd before it reads a block or chunk
// and IsErr after every read.
class Inputter {
 public:
  // Delivers up to `len` bytes; fewer (or 0) at the end of the input or on error.
  virtual size_t GetData(unsigned char* buf, size_t len) = 0;
  // True when no byte is left.
  virtual bool IsEnd() = 0;
  // True once an input error happened.
  virtual bool IsErr() = 0;

  // One byte through a single one-byte read; 0 when nothing was delivered.
  int GetChar();
  // Four one-byte reads, most significant byte first; undelivered bytes count as 0.
  uint32_t GetUInt32();

 protected:
  ~Inputter() = default;
};

// A sink of bytes. A sink that can take no more reports it through IsErr; the
// codec repeats PutData with the rest until all is taken or IsErr is true.
class Outputter {
 public:
  // Takes up to `len` bytes and returns how many it took.
  virtual size_t PutData(const unsigned char* buf, size_t len) = 0;
  // True once an output error happened.
  virtual bool IsErr() = 0;

  // Writes the low byte of `v` with one one-byte write (a short write is not
  // retried) and returns that byte.
  int PutChar(int v);
  // Four one-byte writes, most significant byte first; returns `v`.
  uint32_t PutUInt32(uint32_t v);

 protected:
  ~Outputter() = default;
};

// Progress notifications of one Encode or Decode call. Encode and Decode set
// the fields before the first notification.
class ActionHandler {
 public:
  // Once when the call starts.
  virtual void OnInit() {}
  // Once when the call ends normally, also after an input or output error;
  // not when a decoding exception or an allocation failure leaves the call.
  virtual void OnDone() {}
  // After each chunk of up to 16 MiB: the chunk's input while encoding, its
  // decoded bytes while decoding.
  virtual void OnProcess(const unsigned char* data, size_t len) {}

  void SetInputterOutputter(Inputter* in, Outputter* out, bool is_encode) {
    inputter_ = in;
    outputter_ = out;
    is_encode_ = is_encode;
  }
  bool IsEncode() const { return is_encode_; }
  Inputter* GetInputter() const { return inputter_; }
  Outputter* GetOutputter() const { return outputter_; }

 protected:
  ~ActionHandler() = default;

 private:
  bool is_encode_ = false;
  Inputter* inputter_ = nullptr;
  Outputter* outputter_ = nullptr;
};

// An Inputter over a C stdio stream opened for binary reading.
class FileInputter : public Inputter {
 public:
  explicit FileInputter(std::FILE* fp) : fp_(fp) {}
  size_t GetData(unsigned char* buf, size_t len) override;
  // Peeks one character and pushes it back: nothing is consumed.
  bool IsEnd() override;
  bool IsErr() override;
  uint64_t GetInputSize() const { return total_; }

 private:
  std::FILE* fp_;
  uint64_t total_ = 0;
};

// An Outputter over a C stdio stream opened for binary writing.
class FileOutputter : public Outputter {
 public:
  explicit FileOutputter(std::FILE* fp) : fp_(fp) {}
  size_t PutData(const unsigned char* buf, size_t len) override;
  bool IsErr() override;
  uint64_t GetOutputSize() const { return total_; }

 private:
  std::FILE* fp_;
  uint64_t total_ = 0;
};

// Compresses everything `in` yields into `out` at `level` (0 to 4). Returns 0
// on success, -1 when the input or output reported an error or the level is
// outside 0 to 4. Allocation failures propagate.
int Encode(Inputter* in, Outputter* out, ActionHandler* handler = nullptr, int level = 0);

// Decompresses a whole stream from `in` into `out`. Returns 0 on success, -1
// when the input or output reported an error. A corrupt stream throws
// std::runtime_error; allocation failures propagate.
int Decode(Inputter* in, Outputter* out, ActionHandler* handler = nullptr);

}  // namespace zling
