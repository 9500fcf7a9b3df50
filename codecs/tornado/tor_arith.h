// Adaptive arithmetic coding of the 842-symbol alphabet (encoding 4): a range
// coder with carry propagation and a frequency model whose totals are always
// 2^14. Symbols are coded with a frozen table while new counts accumulate;
// when they have grown to 2^14 the counts become the table and are aged by a
// sixth. Nothing of the model is sent.
#pragma once

#include <cmath>
#include <cstdint>

#include "tor_streams.h"

constexpr int kArithTotalBits = 14;
constexpr uint32_t kArithTotal = 1u << kArithTotalBits;

struct TRangeCoder : OutputByteStream {
  uint64_t low = 0;  // below 2^33
  uint32_t range = 0xFFFFFFFF;
  uint32_t cache = 0;   // pending output byte
  uint32_t ffnum = 0;   // pending 0xFF bytes after it

  TRangeCoder(tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve)
      : OutputByteStream(cb, aux, chunk_, reserve) {}

  // The top byte of low leaves: 0xFF bytes wait (a carry may still turn them
  // into 0x00 and raise the cached byte); any other byte releases the cache
  // and the waiting run with the carry added.
  void shift_low() {
    if (low < 0xFF000000u || low > 0xFFFFFFFFu) {
      const uint32_t carry = uint32_t(low >> 32);
      put8(cache + carry);
      for (; ffnum; --ffnum) put8(0xFF + carry);
      cache = uint32_t(low >> 24) & 0xFF;
    } else {
      ++ffnum;
    }
    low = (low & 0xFFFFFF) << 8;
  }
  void normalize() {
    while (range < (1u << 24)) {
      range <<= 8;
      shift_low();
    }
  }
  // The interval [cum, cum + freq) of a total of 2^14.
  void encode_interval(uint32_t cum, uint32_t freq) {
    const uint32_t r = range >> kArithTotalBits;
    low += uint64_t(r) * cum;
    range = r * freq;
    normalize();
  }
  // n equiprobable bits of v; above 24 bits the low 15 go first.
  void encode_direct(int n, uint32_t v) {
    if (n > 24) {
      encode_direct_step(15, v & 0x7FFF);
      encode_direct_step(n - 15, (v >> 15) & ((uint32_t(1) << (n - 15)) - 1));
    } else {
      encode_direct_step(n, v);
    }
  }
  void encode_direct_step(int n, uint32_t v) {
    range >>= n;
    low += uint64_t(range) * v;
    normalize();
  }
  int finish() {
    for (int i = 0; i < 5; ++i) shift_low();
    return OutputByteStream::finish(-1);
  }
};

// Corrupt input (a count or direct value out of range) is reported once with
// "data error", clamped so that decoding stays inside the tables, and flagged:
// the item reader then stops the stream with -7.
struct TRangeDecoder : InputByteStream {
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;
  bool corrupt = false;

  TRangeDecoder(tor_callback cb, void* aux, uint32_t bufsize) : InputByteStream(cb, aux, bufsize) {}

  void start() {
    range = 0xFFFFFFFF;
    for (int i = 0; i < 5; ++i) code = code << 8 | get8();
  }
  void data_error() {
    if (!corrupt) tor_data_error();
    corrupt = true;
  }
  uint32_t GetCount() {
    range >>= kArithTotalBits;
    uint32_t count = code / range;
    if (count >= kArithTotal) {
      data_error();
      count = kArithTotal - 1;
    }
    return count;
  }
  void normalize() {
    while (range < (1u << 24)) {
      range <<= 8;
      code = code << 8 | get8();
    }
  }
  void decode_interval(uint32_t cum, uint32_t freq) {
    code -= cum * range;
    range *= freq;
    normalize();
  }
  uint32_t decode_direct_step(int n) {
    range >>= n;
    uint32_t v = code / range;
    if (v >> n) {
      data_error();
      v = (uint32_t(1) << n) - 1;
    }
    code -= v * range;
    normalize();
    return v;
  }
  uint32_t decode_direct(int n) {
    if (n > 24) {
      const uint32_t lo = decode_direct_step(15);
      return lo + (decode_direct_step(n - 15) << 15);
    }
    return decode_direct_step(n);
  }
};

// The frequency model. Start: counts 20 for symbols 0-385 and 19 for 386-841
// (2^14 in all), rebuilt at once: frequencies 20/19, counts 17/16 and a
// countdown of 2,526.
template <int ESCAPE>
struct ArithModel {
  static constexpr int kSymbols = ESCAPE + 10;
  int n = kSymbols;
  int countdown = 0;
  uint32_t freq[2048];
  uint32_t cum[2048 + 1];
  uint32_t counts[2048];

  void init_counts() {
    for (int s = 0; s < kSymbols; ++s) counts[s] = s < 386 ? 20 : 19;
  }
  // Counts become the table, then age by a sixth; the countdown is what the
  // aged counts lack of 2^14.
  void rebuild_table() {
    uint32_t c = 0, aged = 0;
    for (int s = 0; s < kSymbols; ++s) {
      freq[s] = counts[s];
      cum[s] = c;
      c += counts[s];
      if (counts[s] >= 2) counts[s] -= counts[s] / 6 > 1 ? counts[s] / 6 : 1;
      aged += counts[s];
    }
    cum[kSymbols] = c;
    countdown = int(kArithTotal - aged);
  }
};

template <int ESCAPE>
struct ArithCoder : TRangeCoder, ArithModel<ESCAPE> {
  using Model = ArithModel<ESCAPE>;
  int32_t price[2048];  // 1,024 x log2(2^14 / freq), rounded

  ArithCoder(tor_callback cb, void* aux, uint32_t chunk_, uint32_t reserve) : TRangeCoder(cb, aux, chunk_, reserve) {
    Model::init_counts();
    rebuild();
  }
  void rebuild() {
    Model::rebuild_table();
    for (int s = 0; s < Model::kSymbols; ++s)
      price[s] = int32_t(std::lround(1024.0 * std::log2(double(kArithTotal) / double(this->freq[s]))));
  }
  void encode(unsigned s) {
    encode_interval(this->cum[s], this->freq[s]);
    this->counts[s]++;
    if (--this->countdown == 0) rebuild();
  }
  // Extra bits as equiprobable bits.
  void encode_bits(int n, uint32_t v) { encode_direct(n, v); }
};

template <int ESCAPE>
struct ArithDecoder : TRangeDecoder, ArithModel<ESCAPE> {
  using Model = ArithModel<ESCAPE>;
  uint32_t lookup[2048];  // the symbol whose interval holds position 8k

  ArithDecoder(tor_callback cb, void* aux, uint32_t bufsize) : TRangeDecoder(cb, aux, bufsize) {
    Model::init_counts();
    rebuild();
  }
  void rebuild() {
    Model::rebuild_table();
    int s = 0;
    for (uint32_t k = 0; k < kArithTotal / 8; ++k) {
      while (this->cum[s + 1] <= 8 * k) ++s;
      lookup[k] = uint32_t(s);
    }
  }
  unsigned decode() {
    const uint32_t count = GetCount();
    uint32_t s = lookup[count >> 3];
    while (this->cum[s + 1] <= count) ++s;
    decode_interval(this->cum[s], this->freq[s]);
    this->counts[s]++;
    if (--this->countdown == 0) rebuild();
    return s;
  }
  uint32_t decode_bits(int n) { return decode_direct(n); }
  bool failed() const { return corrupt; }
};
