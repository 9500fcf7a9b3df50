// fastlzma2's radix match table: for every position of a block (history
// included) one link, the nearest earlier position found sharing the longest
// prefix with it, and the length of that prefix. The table is built by a
// most-significant-byte radix sort of the block's suffixes: all positions are
// chained into 65,536 lists by their first two bytes, then each list is split
// by the following bytes down to a fixed depth.
//
// Two entry layouts: bit-packed (one 32-bit word per position: link in bits
// 0-25, length in bits 26-31, 0xFFFFFFFF for none) for dictionaries up to
// 64 MiB, and structured above (groups of four positions, 20 bytes: four
// 32-bit links, then four length bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fl2_errors.h"

inline constexpr uint32_t RMF_NULL_LINK = 0xFFFFFFFFu;
inline constexpr uint64_t RMF_BITPACK_MAX_DICT = uint64_t(1) << 26;  // 64 MiB
inline constexpr uint32_t RMF_BITPACK_LINK_MASK = 0x03FFFFFFu;
inline constexpr unsigned RMF_BITPACK_LENGTH_SHIFT = 26;
inline constexpr uint32_t RMF_BITPACK_MAX_LENGTH = 63;
inline constexpr uint32_t RMF_STRUCTURED_MAX_LENGTH = 255;
inline constexpr size_t RMF_STRUCTURED_GROUP_BYTES = 20;
inline constexpr uint32_t RMF_PENDING_SIZE = 0x30000;  // sub-lists per worker
inline constexpr int32_t RMF_CANCEL_OFFSET = 65536 + 202;
inline constexpr uint64_t RMF_MIN_DICT = 4096;
inline constexpr uint64_t RMF_MAX_DICT = uint64_t(1) << 30;
inline constexpr size_t RMF_MIN_BUFFER = 256;
inline constexpr size_t RMF_MAX_BUFFER = size_t(1) << 24;  // the 24-bit index of a buffer link

struct RMF_Params {
  uint64_t dictBytes;
  uint32_t bufferResize;       // 0-4: sorting buffer 1/2, 3/4, 1, 3/2, 2 times the standard
  uint32_t overlapSixteenths;  // history a block carries into the next (0-14)
  uint32_t splitLargeLists;    // sort lists larger than the buffer in pieces (else by 4 bytes first)
  uint32_t radixDepth;         // 6-254: deepest sort level
};

// A block of data: bytes [0, start) are history, [start, end) are to be encoded.
struct FL2_DataBlock {
  const uint8_t* data;
  uint64_t start;
  uint64_t end;
};

struct RMF_ListHead {
  uint32_t first;  // latest position of the list, or RMF_NULL_LINK
  uint32_t count;
};

struct RMF_Tail {
  uint32_t prev;  // last buffer index (or position) seen with this value, or RMF_NULL_LINK
  uint32_t count;
};

struct RMF_SubList {
  uint32_t head;
  uint32_t count;  // the sub-list's byte value while its pass runs, then its count
};

// One sorting-buffer entry. `peek` caches the 4 data bytes at pos + the depth
// they were loaded at (little-endian: byte k is data[pos + depth + k]);
// `next` holds the index of the entry this one links to in bits 0-23 and the
// length of that link in bits 24-31.
struct RMF_BufEntry {
  uint32_t pos;
  uint32_t peek;
  uint32_t next;
};

struct RMF_Worker {
  uint32_t lengthCap;
  void* links;
  uint64_t bufCapacity;
  uint64_t bufLimit;
  RMF_Tail byteTails[256];
  RMF_SubList pending[RMF_PENDING_SIZE];
  RMF_Tail pairTails[65536];
  RMF_BufEntry* buf;  // bufCapacity entries, in the same allocation
};

struct RMF_MatchTable {
  int32_t nextList;
  int32_t listCount;
  int32_t structured;
  int32_t allocStructured;
  uint32_t builderCount;
  uint64_t configuredDictBytes;
  uint64_t progress;
  RMF_Params params;  // dictBytes: the positions the table memory holds
  RMF_Worker** workers;
  uint32_t activeHeads[65536];
  RMF_ListHead heads[65536];
  void* links;         // in the same allocation as the table
  size_t mappedBytes;  // the size of that allocation
};

RMF_MatchTable* RMF_createMatchTable(const RMF_Params* params, uint64_t dictReduce, unsigned workers);
void RMF_freeMatchTable(RMF_MatchTable* tbl);
// Whether tbl can serve params (else the caller creates a new table).
int RMF_compatibleParameters(const RMF_MatchTable* tbl, const RMF_Params* params, uint64_t dictReduce);
// 0 or an error value.
uint64_t RMF_applyParameters(RMF_MatchTable* tbl, const RMF_Params* params, uint64_t dictReduce);
unsigned RMF_threadCount(const RMF_MatchTable* tbl);
void RMF_initProgress(RMF_MatchTable* tbl);
// Chains positions [0, end) of data into the two-byte lists.
void RMF_initTable(RMF_MatchTable* tbl, const void* data, size_t end);
// Builds the entries of the block; 1 when job 0 finds the build cancelled.
int RMF_buildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block);
void RMF_cancelBuild(RMF_MatchTable* tbl);
void RMF_resetIncompleteBuild(RMF_MatchTable* tbl);
// Walks the entries of [index, end); prints what it finds wrong and returns 1
// when an entry is bad.
int RMF_integrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end, unsigned maxDepth);
// Makes no entry claim bytes at or past end.
void RMF_limitLengths(RMF_MatchTable* tbl, size_t end);
// Where the encoder may write its output for a block starting at index.
uint8_t* RMF_getTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index);
size_t RMF_memoryUsage(uint64_t dictBytes, unsigned bufferResize, unsigned workers);
long RMF_getNextList_st(RMF_MatchTable* tbl);
long RMF_getNextList_mt(RMF_MatchTable* tbl);

// The per-layout functions the dispatch above chooses between.
void RMF_bitpackInit(RMF_MatchTable* tbl, const void* data, size_t end);
void RMF_structuredInit(RMF_MatchTable* tbl, const void* data, size_t end);
void RMF_bitpackBuildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block);
void RMF_structuredBuildTable(RMF_MatchTable* tbl, size_t job, int multiThread, FL2_DataBlock block);
int RMF_bitpackIntegrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end,
                              unsigned maxDepth);
int RMF_structuredIntegrityCheck(const RMF_MatchTable* tbl, const uint8_t* data, size_t index, size_t end,
                                 unsigned maxDepth);
void RMF_bitpackLimitLengths(RMF_MatchTable* tbl, size_t end);
void RMF_structuredLimitLengths(RMF_MatchTable* tbl, size_t end);
uint8_t* RMF_bitpackGetTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index);
uint8_t* RMF_structuredGetTableAsOutputBuffer(RMF_MatchTable* tbl, size_t index);
