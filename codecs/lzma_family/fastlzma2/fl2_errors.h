// fastlzma2's result values. A function that returns a size returns an
// unsigned 64-bit value; an error is the two's complement of its code, so the
// 19 largest values are errors and every smaller one is a size.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum FL2_ErrorCode {
  FL2_error_no_error = 0,
  FL2_errGeneric = 1,
  FL2_errInternal = 2,
  FL2_errCorruptBlock = 3,
  FL2_errChecksum = 4,
  FL2_errUnsupportedParameter = 5,
  FL2_errParameterOutOfBound = 6,
  FL2_errLcLpTooLarge = 7,
  FL2_errWrongStage = 8,
  FL2_errNotInitialised = 9,
  FL2_errOutOfMemory = 10,
  FL2_errDstTooSmall = 11,
  FL2_errSrcSizeWrong = 12,
  FL2_errCanceled = 13,
  FL2_errNoProgress = 14,
  FL2_errTimedOut = 15,
  FL2_error_maxCode = 20
};

// The value a function returns for an error code.
inline constexpr uint64_t FL2_errorValue(FL2_ErrorCode code) { return uint64_t(0) - uint64_t(code); }

// 1 when r is an error value (codes 1-19), else 0.
unsigned FL2_isError(uint64_t r);
// 1 when r is the error value of FL2_errTimedOut.
unsigned FL2_isTimedOut(uint64_t r);
// The code of an error value; 0 for any other value.
FL2_ErrorCode FL2_getErrorCode(uint64_t r);
// The message of a result value ("No error detected" for a size).
const char* FL2_getErrorName(uint64_t r);
// The message of a code.
const char* FL2_getErrorString(FL2_ErrorCode code);

unsigned FL2_versionNumber(void);  // 10001
const char* FL2_versionString(void);  // "1.0.1"

// The number of workers a context gets for a request: always 1.
unsigned FL2_checkNbThreads(unsigned workers);
