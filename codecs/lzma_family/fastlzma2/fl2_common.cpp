/*
 * Maps 64-bit results to error codes and messages. An error code is returned as its negation
 * modulo 2^64, so the topmost values are errors and all lower ones are ordinary sizes.
 */
#include "fl2_errors.h"

namespace {

constexpr uint64_t kLargestCode = FL2_error_maxCode - 1;

// Indexed by the numeric error code, so the order of entries must match the enum.
const char* const kMessages[] = {
    "No error detected",
    "Error (generic)",
    "Internal error (bug)",
    "Corrupted block detected",
    "Restored data doesn't match checksum",
    "Unsupported parameter",
    "Parameter is out of bound",
    "Parameters lc+lp > 4",
    "Not possible at this stage of encoding",
    "Context should be init first",
    "Allocation error : not enough memory",
    "Destination buffer is too small",
    "Src size is incorrect",
    "Processing was canceled by a call to FL2_cancelCStream() or FL2_cancelDStream()",
    "Streaming progress halted due to buffer(s) full/empty",
    "Wait timed out. Timeouts should be handled before errors using FL2_isTimedOut()",
};
constexpr unsigned kNamedCodes = sizeof kMessages / sizeof kMessages[0];

}  // namespace

// Codes 1 to kLargestCode count as errors; 0 stays a valid size.
unsigned FL2_isError(uint64_t r) { return r > uint64_t(0) - (kLargestCode + 1) ? 1 : 0; }

unsigned FL2_isTimedOut(uint64_t r) { return r == FL2_errorValue(FL2_errTimedOut) ? 1 : 0; }

FL2_ErrorCode FL2_getErrorCode(uint64_t r) {
  // Negating again recovers the code: all bits set gives 1, "Error (generic)".
  return FL2_isError(r) ? FL2_ErrorCode(uint64_t(0) - r) : FL2_error_no_error;
}

const char* FL2_getErrorName(uint64_t r) { return FL2_getErrorString(FL2_getErrorCode(r)); }

const char* FL2_getErrorString(FL2_ErrorCode code) {
  const unsigned c = unsigned(code);
  // The unsigned comparison also sends negative codes to the fallback text.
  return c < kNamedCodes ? kMessages[c] : "Unspecified error code";
}

unsigned FL2_versionNumber(void) { return 10001; }

const char* FL2_versionString(void) { return "1.0.1"; }
