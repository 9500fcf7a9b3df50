// BriefLZ: a headerless stream of literals and matches with Elias-gamma coded
// lengths and offset high parts, steered by 16-bit tag words.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of blz_pack_level for an invalid level and of blz_depack_safe for a
// bad stream (the unsigned form of -1).
constexpr uint32_t BLZ_ERROR = 0xFFFFFFFFu;

// Work memory for blz_pack_level, in bytes (64-bit: 12 bytes per input byte
// do not fit 32 bits for large inputs); BLZ_ERROR for a level outside 1..10.
uint64_t blz_workmem_size_level(uint64_t src_size, int level);
// Work memory of level 1.
uint64_t blz_workmem_size();
// Output room the packers may use: they do not check it.
uint64_t blz_max_packed_size(uint64_t src_size);

// Packs src_size bytes (below 4 GiB) at a level from 1 to 10; returns the
// packed size, or BLZ_ERROR for any other level.
uint32_t blz_pack_level(const void* src, void* dst, uint32_t src_size, void* workmem, int level);
// Level 1 (greedy).
uint32_t blz_pack(const void* src, void* dst, uint32_t src_size, void* workmem);
// Backward optimal parse with the given chain depth and accept length (levels 7 and 8).
uint32_t blz_pack_leparse(const void* src, void* dst, uint32_t src_size, void* workmem, uint32_t max_depth,
                          uint32_t accept_len);

// Depacks a stream the packer made into exactly depacked_size bytes; trusts its input.
uint32_t blz_depack(const void* src, void* dst, uint32_t depacked_size);
// Depacks with every read and write checked; BLZ_ERROR on any inconsistency.
uint32_t blz_depack_safe(const void* src, uint32_t src_size, void* dst, uint32_t depacked_size);
