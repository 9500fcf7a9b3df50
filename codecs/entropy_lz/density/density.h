/* density: three word-oriented dictionary codecs (chameleon, cheetah, lion)
 * behind one buffer-to-buffer interface. Usable from C and C++; every
 * function here has C linkage and is exported by the benchmark program.
 *
 * A stream is an 8-byte header (version 0.14.2, the algorithm number, four
 * reserved zero bytes) followed by the algorithm's own stream. Decoding needs
 * a dictionary whose starting contents equal the encoder's (all zero for the
 * one-call functions). */
#ifndef QUINDLE_DENSITY_H
#define QUINDLE_DENSITY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DENSITY_VERSION_MAJOR 0
#define DENSITY_VERSION_MINOR 14
#define DENSITY_VERSION_REVISION 2

/* Algorithm numbers; any other value has no dictionary and fails with
 * DENSITY_STATE_ERROR_DURING_PROCESSING. */
typedef uint32_t density_algorithm;
#define DENSITY_ALGORITHM_CHAMELEON 1u
#define DENSITY_ALGORITHM_CHEETAH 2u
#define DENSITY_ALGORITHM_LION 3u

typedef enum {
  DENSITY_STATE_OK = 0,                       /* the whole input was processed */
  DENSITY_STATE_ERROR_INPUT_BUFFER_TOO_SMALL = 1,  /* the input ended before the stream did */
  DENSITY_STATE_ERROR_OUTPUT_BUFFER_TOO_SMALL = 2, /* not the room the algorithm needs */
  DENSITY_STATE_ERROR_DURING_PROCESSING = 3,  /* damaged stream, unknown algorithm, no memory */
  DENSITY_STATE_ERROR_INVALID_CONTEXT = 4     /* no context given */
} density_state;

/* What every encoder and decoder returns. */
typedef enum {
  DENSITY_ALGORITHMS_EXIT_STATUS_FINISHED = 0,
  DENSITY_ALGORITHMS_EXIT_STATUS_ERROR_DURING_PROCESSING = 1,
  DENSITY_ALGORITHMS_EXIT_STATUS_INPUT_STALL = 2,
  DENSITY_ALGORITHMS_EXIT_STATUS_OUTPUT_STALL = 3
} density_algorithm_exit_status;

typedef struct density_context {
  density_algorithm algorithm;
  /* true: the dictionary belongs to the caller, who stores its address in
   * `dictionary` after preparing; it is neither allocated, cleared nor
   * released here. */
  bool caller_dictionary;
  uint64_t dictionary_size;
  void* dictionary;
} density_context;

typedef struct density_result {
  density_state state;
  uint64_t bytes_read;
  uint64_t bytes_written;
  density_context* context;
} density_result;

typedef struct density_stream_header {
  uint8_t version_major;
  uint8_t version_minor;
  uint8_t version_revision;
  uint8_t algorithm;
} density_stream_header;

/* Per-call state of an encoder or decoder, with the copy-penalty rule that
 * stores incompressible blocks unchanged (the stream carries no mark of it:
 * both sides run the rule on the same blocks). */
typedef struct density_algorithm_state {
  void* dictionary;
  uint8_t penalty_remaining; /* coming full blocks to store */
  uint8_t penalty_length;    /* length of the next penalty */
  bool last_incompressible;  /* the last coded full block did not shrink */
  uint64_t block_count;      /* full blocks begun in this call */
} density_algorithm_state;

/* Allocation callbacks of the context functions; none means the C heap. */
typedef void* (*density_allocate)(size_t size);
typedef void (*density_release)(void* block);

uint8_t density_version_major(void);
uint8_t density_version_minor(void);
uint8_t density_version_revision(void);

/* Output capacity always enough for density_compress of `input_size` bytes. */
uint64_t density_compress_safe_size(uint64_t input_size);
/* Output capacity the decoders need to finish a stream of that decoded size. */
uint64_t density_decompress_safe_size(uint64_t decompressed_size);
uint64_t density_get_dictionary_size(density_algorithm algorithm);

/* A context with a zero-filled dictionary of its own, or (caller_dictionary)
 * none yet. A failed allocation gives DENSITY_STATE_ERROR_DURING_PROCESSING:
 * with no context, or, when the caller's allocator gave the context but not
 * the dictionary, with that context (no dictionary) for the caller to free. */
density_result density_compress_prepare_context(density_algorithm algorithm, bool caller_dictionary,
                                                 density_allocate allocate);
/* Reads the 8-byte header (fewer than 8 bytes: input too small) and prepares
 * a context for its algorithm as above; the stream to decode starts after it. */
density_result density_decompress_prepare_context(const uint8_t* input, uint64_t input_size,
                                                   bool caller_dictionary, density_allocate allocate);
/* Releases the context and, unless it is the caller's, its dictionary. No
 * context: nothing happens. */
void density_free_context(density_context* context, density_release release);

/* bytes_written includes the 8 header bytes. */
density_result density_compress_with_context(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                             uint64_t output_size, density_context* context);
/* The input is the stream after the header; bytes_read counts only it. */
density_result density_decompress_with_context(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                               uint64_t output_size, density_context* context);

/* One-call functions: a zeroed dictionary is allocated and released in every
 * call; the result's context is none. */
density_result density_compress(const uint8_t* input, uint64_t input_size, uint8_t* output, uint64_t output_size,
                                density_algorithm algorithm);
density_result density_decompress(const uint8_t* input, uint64_t input_size, uint8_t* output,
                                  uint64_t output_size);

void density_header_write(uint8_t** output, density_algorithm algorithm);
void density_header_read(const uint8_t** input, density_stream_header* header);
void density_algorithms_prepare_state(density_algorithm_state* state, void* dictionary);

/* Encoders and decoders: the cursors are advanced past what was consumed and
 * produced. */
density_algorithm_exit_status density_chameleon_encode(density_algorithm_state* state, const uint8_t** input,
                                                       uint64_t input_size, uint8_t** output, uint64_t output_size);
density_algorithm_exit_status density_chameleon_decode(density_algorithm_state* state, const uint8_t** input,
                                                       uint64_t input_size, uint8_t** output, uint64_t output_size);
density_algorithm_exit_status density_cheetah_encode(density_algorithm_state* state, const uint8_t** input,
                                                     uint64_t input_size, uint8_t** output, uint64_t output_size);
density_algorithm_exit_status density_cheetah_decode(density_algorithm_state* state, const uint8_t** input,
                                                     uint64_t input_size, uint8_t** output, uint64_t output_size);
density_algorithm_exit_status density_lion_encode(density_algorithm_state* state, const uint8_t** input,
                                                  uint64_t input_size, uint8_t** output, uint64_t output_size);
density_algorithm_exit_status density_lion_decode(density_algorithm_state* state, const uint8_t** input,
                                                  uint64_t input_size, uint8_t** output, uint64_t output_size);

/* lion's form model: the eight ways a word is coded, ranked by use; the most
 * used form gets the shortest prefix code. */
typedef enum {
  DENSITY_LION_FORM_PREDICTIONS_A = 0,
  DENSITY_LION_FORM_PREDICTIONS_B = 1,
  DENSITY_LION_FORM_PREDICTIONS_C = 2,
  DENSITY_LION_FORM_DICTIONARY_A = 3,
  DENSITY_LION_FORM_DICTIONARY_B = 4,
  DENSITY_LION_FORM_DICTIONARY_C = 5,
  DENSITY_LION_FORM_DICTIONARY_D = 6,
  DENSITY_LION_FORM_PLAIN = 7
} density_lion_form;

/* A form decoder: reads the form's item (if any) at *input, writes the word at
 * *output, updates the dictionary, returns the word's hash and the word, and
 * leaves the new previous hash in *last_hash. */
typedef void (*density_lion_decode_handler)(const uint8_t** input, uint8_t** output, uint16_t* last_hash,
                                            void* dictionary, uint16_t* hash, uint32_t* word);

typedef struct density_lion_rank_slot {
  struct density_lion_rank_slot* higher; /* the slot one rank nearer 0; none for rank 0 */
  uint32_t form;                         /* the form that has this rank now */
  uint8_t rank;                          /* fixed */
} density_lion_rank_slot;

typedef struct density_lion_form_model {
  uint8_t usage[8]; /* by form */
  density_lion_decode_handler handlers[8]; /* by form; as attached */
  density_lion_rank_slot slots[8];         /* by rank */
  density_lion_rank_slot* form_to_slot[8]; /* by form */
} density_lion_form_model;

void density_lion_form_model_init(density_lion_form_model* model);
void density_lion_form_model_attach(density_lion_form_model* model, const density_lion_decode_handler handlers[8]);
/* Exchanges the forms of `slot` and the `higher` slot when slot_usage >
 * higher_usage. */
void density_lion_form_model_update(density_lion_form_model* model, density_lion_rank_slot* slot, uint8_t slot_usage,
                                    density_lion_rank_slot* higher, uint8_t higher_usage);
/* Decoder side: the form that `slot` holds; then counts one use of it. */
density_lion_form density_lion_form_model_increment_usage(density_lion_form_model* model,
                                                          density_lion_rank_slot* slot);
/* Encoder side: the code of the form's rank (low byte the value, high byte
 * the length in bits); then counts one use of it. */
uint16_t density_lion_form_model_get_encoding(density_lion_form_model* model, density_lion_form form);

#ifdef __cplusplus
}
#endif

#endif
