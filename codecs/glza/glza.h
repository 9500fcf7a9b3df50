// GLZA: grammar-based compression of one memory buffer.
#pragma once
#include <cstdint>
#include <cstdio>

namespace glza {

// Optional tuning of the grammar phase; each flag governs only its own value.
struct GLZA_params {
  uint8_t profit_ratio_power_given;
  uint8_t production_cost_given;
  uint8_t RAM_size_given;
  double production_cost;
  double profit_ratio_power;
  double RAM_size_MB;
};

// Compresses insize bytes. *outsize holds the output capacity on entry and
// the stream length after a success. Without an output file the input is
// never changed; with one it is transformed in place. Returns 1 on success.
uint8_t GLZAcomp(uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t* outbuf, FILE* fd,
                 GLZA_params* params);

// Decodes one stream. *outsize holds the output capacity on entry and the
// number of bytes produced after a success. Returns outbuf on success, null on
// failure (allocation, damaged stream, output past the capacity).
uint8_t* GLZAdecode(uint64_t insize, uint8_t* inbuf, uint64_t* outsize, uint8_t* outbuf, FILE* fd);

}  // namespace glza
