// The buffer interface: contexts with their dictionaries, the 8-byte stream
// header, the size bounds and the translation of the algorithms' exit values.
#include <cstdlib>
#include <cstring>

#include "density_internal.h"

namespace {

// Turns caller buffers and an algorithm number into calls to one of three encoders or decoders. A
// context carries the algorithm and its dictionary between calls. Each run builds a fresh
// density_algorithm_state on the stack around that dictionary, lets the chosen coder advance two
// cursors, and derives the byte counts from how far they moved. The one-call functions take the
// same path with a context of their own that they free before returning. With separate calls the
// order is prepare, store the dictionary address if it is the caller's, run, free.
constexpr uint64_t kHeaderSize = 8;

density_state translate(density_algorithm_exit_status status) {
  switch (status) {
    case DENSITY_ALGORITHMS_EXIT_STATUS_FINISHED:
      return DENSITY_STATE_OK;
    case DENSITY_ALGORITHMS_EXIT_STATUS_INPUT_STALL:
      return DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL;
    case DENSITY_ALGORITHMS_EXIT_STATUS_OUTPUT_STALL:
      return DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL;
    // Takes the processing error and also a value outside the enum, so an unexpected status is
    // never reported as success.
    default:
      return DENSITY_STATE_ERROR_DURING_PROCESSING;
  }
}

// Relies on the three algorithm numbers being consecutive: 1 to 3 pass, 0 and 4 do not. A new
// algorithm must extend this range as well as the switches below and the dictionary sizes.
bool known_algorithm(density_algorithm a) { return a >= DENSITY_ALGORITHM_CHAMELEON && a <= DENSITY_ALGORITHM_LION; }

density_result result(density_state state, uint64_t read, uint64_t written, density_context* context) {
  density_result r;
  r.state = state;
  r.bytes_read = read;
  r.bytes_written = written;
  r.context = context;
  return r;
}

// A context with its dictionary (zero-filled unless the caller's). When the
// context cannot be allocated: none. When its dictionary cannot be: a heap
// context is released and none is returned; a context from the caller's
// allocator is returned without a dictionary (`*failed` set), for the caller
// to release with its own release function.
density_context* make_context(density_algorithm algorithm, bool caller_dictionary, density_allocate allocate,
                              bool* failed) {
  *failed = true;
  density_context* c = static_cast<density_context*>(allocate ? allocate(sizeof(density_context))
                                                              : std::malloc(sizeof(density_context)));
  if (!c) return nullptr;
  c->algorithm = algorithm;
  c->caller_dictionary = caller_dictionary;
  // An unknown algorithm gets size 0 here, so no dictionary is allocated and preparation still
  // succeeds; the coding functions reject the number later.
  c->dictionary_size = density_get_dictionary_size(algorithm);
  c->dictionary = nullptr;
  if (!caller_dictionary && c->dictionary_size) {
    if (allocate) {
      c->dictionary = allocate(size_t(c->dictionary_size));
      // A caller's allocator need not return cleared memory, while the coders need a dictionary
      // that starts as zeros; calloc in the other branch already gives that.
      if (c->dictionary) std::memset(c->dictionary, 0, size_t(c->dictionary_size));
    } else {
      c->dictionary = std::calloc(1, size_t(c->dictionary_size));
    }
    if (!c->dictionary) {
      // No release callback is passed in, so memory from the caller's allocator cannot be given
      // back here.
      if (allocate) return c;
      std::free(c);
      return nullptr;
    }
  }
  *failed = false;
  return c;
}

density_algorithm_exit_status encode(density_algorithm_state* s, density_algorithm a, const uint8_t** in,
                                     uint64_t n, uint8_t** out, uint64_t cap) {
  switch (a) {
    case DENSITY_ALGORITHM_CHAMELEON:
      return density_chameleon_encode(s, in, n, out, cap);
    case DENSITY_ALGORITHM_CHEETAH:
      return density_cheetah_encode(s, in, n, out, cap);
    case DENSITY_ALGORITHM_LION:
      return density_lion_encode(s, in, n, out, cap);
    default:
      return DENSITY_ALGORITHMS_EXIT_STATUS_ERROR_DURING_PROCESSING;
  }
}

density_algorithm_exit_status decode(density_algorithm_state* s, density_algorithm a, const uint8_t** in,
                                     uint64_t n, uint8_t** out, uint64_t cap) {
  switch (a) {
    case DENSITY_ALGORITHM_CHAMELEON:
      return density_chameleon_decode(s, in, n, out, cap);
    case DENSITY_ALGORITHM_CHEETAH:
      return density_cheetah_decode(s, in, n, out, cap);
    case DENSITY_ALGORITHM_LION:
      return density_lion_decode(s, in, n, out, cap);
    default:
      return DENSITY_ALGORITHMS_EXIT_STATUS_ERROR_DURING_PROCESSING;
  }
}

// Runs the decoder of the context's algorithm over the stream after the header.
density_result decode_with(density_context* c, const uint8_t* input, uint64_t input_size, uint8_t* output,
                           uint64_t output_size) {
  // Checked before the dictionary, because an unknown algorithm has none either and would
  // otherwise be reported as an invalid context.
  if (!known_algorithm(c->algorithm)) return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0, c);
  // Reached when a caller_dictionary context is used before its address was stored, or when
  // allocating the dictionary failed.
  if (!c->dictionary) return result(DENSITY_STATE_ERROR_INVALID_CONTEXT, 0, 0, c);
  density_algorithm_state s;
  // Resets the penalty rule and block count but leaves the dictionary as it stands, so a reused
  // context goes on from the contents of its last run.
  density_algorithms_prepare_state(&s, c->dictionary);
  const uint8_t* in = input;
  uint8_t* out = output;
  const density_algorithm_exit_status status = decode(&s, c->algorithm, &in, input_size, &out, output_size);
  // The counts are taken from the cursors on failure too, so they show how far the decoder
  // reported getting.
  return result(translate(status), uint64_t(in - input), uint64_t(out - output), c);
}

}  // namespace

extern "C" {

uint8_t density_version_major(void) { return DENSITY_VERSION_MAJOR; }
uint8_t density_version_minor(void) { return DENSITY_VERSION_MINOR; }
uint8_t density_version_revision(void) { return DENSITY_VERSION_REVISION; }

// Takes the largest of three per-algorithm bounds and adds a fixed margin. For n = 1024 they are
// 1080, 1112 and 1272, so the result is 1272 + 264 = 1536.
uint64_t density_compress_safe_size(uint64_t n) {
  const uint64_t chameleon = n + 8 * (n / 256) + 24;
  const uint64_t cheetah = n + 8 * (n / 128) + 24;
  const uint64_t lion = n + 8 * ((7 * n) / 256) + 24;
  uint64_t largest = chameleon > cheetah ? chameleon : cheetah;
  if (lion > largest) largest = lion;
  return largest + 264;
}

uint64_t density_decompress_safe_size(uint64_t n) { return n + 256; }

uint64_t density_get_dictionary_size(density_algorithm algorithm) {
  switch (algorithm) {
    case DENSITY_ALGORITHM_CHAMELEON:
      return 262144;
    case DENSITY_ALGORITHM_CHEETAH:
      return 786432;
    case DENSITY_ALGORITHM_LION:
      return 2097152;
    default:
      // Zero means no dictionary; make_context then skips the allocation.
      return 0;
  }
}

density_result density_compress_prepare_context(density_algorithm algorithm, bool caller_dictionary,
                                                 density_allocate allocate) {
  bool failed;
  density_context* c = make_context(algorithm, caller_dictionary, allocate, &failed);
  return result(failed ? DENSITY_STATE_ERROR_DURING_PROCESSING : DENSITY_STATE_OK, 0, 0, c);
}

density_result density_decompress_prepare_context(const uint8_t* input, uint64_t input_size, bool caller_dictionary,
                                                   density_allocate allocate) {
  if (input_size < kHeaderSize) return result(DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0, nullptr);
  density_stream_header header;
  // Advances only this function's copy of the pointer; the caller has to skip the header itself,
  // by the 8 reported as bytes_read.
  density_header_read(&input, &header);
  bool failed;
  density_context* c = make_context(header.algorithm, caller_dictionary, allocate, &failed);
  if (failed) return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0, c);
  return result(DENSITY_STATE_OK, kHeaderSize, 0, c);
}

void density_free_context(density_context* context, density_release release) {
  if (!context) return;
  // The default matches the malloc and calloc used when no allocator was given.
  if (!release) release = std::free;
  // The dictionary goes first, since its address and owner are read from the context.
  if (!context->caller_dictionary && context->dictionary) release(context->dictionary);
  release(context);
}

density_result density_compress_with_context(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                             uint64_t output_size, density_context* context) {
  // Must precede both the header write and the subtraction below: with an output_size of 5,
  // output_size - kHeaderSize would wrap to 2^64 - 3.
  if (output_size < kHeaderSize) return result(DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL, 0, 0, context);
  if (!context) return result(DENSITY_STATE_ERROR_INVALID_CONTEXT, 0, 0, nullptr);
  uint8_t* out = output;
  density_header_write(&out, context->algorithm);
  // The header is already in the output by now, so this failure and the next report 8 bytes
  // written.
  if (!known_algorithm(context->algorithm))
    return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, kHeaderSize, context);
  if (!context->dictionary) return result(DENSITY_STATE_ERROR_INVALID_CONTEXT, 0, kHeaderSize, context);
  density_algorithm_state s;
  density_algorithms_prepare_state(&s, context->dictionary);
  const uint8_t* in = input;
  // The encoder is given only the room left after the header, while out - output still counts
  // those 8 bytes.
  const density_algorithm_exit_status status =
      encode(&s, context->algorithm, &in, input_size, &out, output_size - kHeaderSize);
  return result(translate(status), uint64_t(in - input), uint64_t(out - output), context);
}

density_result density_decompress_with_context(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                               uint64_t output_size, density_context* context) {
  if (!context) return result(DENSITY_STATE_ERROR_INVALID_CONTEXT, 0, 0, nullptr);
  return decode_with(context, input, input_size, output, output_size);
}

density_result density_compress(const uint8_t* input, uint64_t input_size, uint8_t* output, uint64_t output_size,
                                density_algorithm algorithm) {
  bool failed;
  density_context* c = make_context(algorithm, false, nullptr, &failed);
  if (failed) return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0, nullptr);
  density_result r = density_compress_with_context(input, input_size, output, output_size, c);
  density_free_context(c, nullptr);
  // The context has just been freed, so its address must not reach the caller.
  r.context = nullptr;
  return r;
}

density_result density_decompress(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                  uint64_t output_size) {
  if (input_size < kHeaderSize) return result(DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL, 0, 0, nullptr);
  density_stream_header header;
  const uint8_t* in = input;
  density_header_read(&in, &header);
  // Refuses a bad algorithm byte before anything is allocated.
  if (!known_algorithm(header.algorithm)) return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0, nullptr);
  bool failed;
  density_context* c = make_context(header.algorithm, false, nullptr, &failed);
  if (failed) return result(DENSITY_STATE_ERROR_DURING_PROCESSING, 0, 0, nullptr);
  // Since in is already past the header, bytes_read leaves it out: a fully consumed 100-byte input
  // gives 92.
  density_result r = decode_with(c, in, input_size - kHeaderSize, output, output_size);
  density_free_context(c, nullptr);
  r.context = nullptr;
  return r;
}

// Needs 8 writable bytes at *output and leaves the cursor just after them.
void density_header_write(uint8_t** output, density_algorithm algorithm) {
  uint8_t* o = *output;
  o[0] = DENSITY_VERSION_MAJOR;
  o[1] = DENSITY_VERSION_MINOR;
  o[2] = DENSITY_VERSION_REVISION;
  o[3] = uint8_t(algorithm);
  mem::store_le32(o + 4, 0);
  *output = o + kHeaderSize;
}

// Needs 8 readable bytes, which both callers here check first. The four reserved bytes are skipped
// unread.
void density_header_read(const uint8_t** input, density_stream_header* header) {
  const uint8_t* i = *input;
  header->version_major = i[0];
  header->version_minor = i[1];
  header->version_revision = i[2];
  header->algorithm = i[3];
  *input = i + kHeaderSize;
}

// Encoder and decoder both start from these values; a different start on one side would make them
// disagree on which blocks are stored unchanged.
void density_algorithms_prepare_state(density_algorithm_state* state, void* dictionary) {
  state->dictionary = dictionary;
  state->penalty_remaining = 0;
  state->penalty_length = 1;
  state->last_incompressible = false;
  state->block_count = 0;
}

}  // extern "C"
