// The match index of varnholde: for each of 16 key lengths, a hash pot of
// root slots, each the root of an order-3 B-tree (at most two keys and three
// children per node) that holds the keys occurring at least twice in the
// input. The builder counts all keys of one length in temporary trees laid
// out in the compressor's (still unused) output buffer, then copies the
// repeated ones into compact permanent trees, kept in one memory pool
// (internal) or in the swap file "Glimmerock_64bit.swp" (external). After
// building, only the value attached to each key changes: the position of its
// latest occurrence, which the match search registers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// Key lengths in the order they are built and indexed (key length number
// k = 0..15).
inline constexpr int kKeyLengthCount = 16;
inline constexpr uint32_t MatchLens[kKeyLengthCount] = {4, 6, 8, 10, 12, 14, 16, 18, 36, 64, 24, 28, 48, 56, 128, 256};

// Where the permanent trees live (`BSTorBtree`).
inline constexpr int32_t kInternalTrees = 3;
inline constexpr int32_t kExternalTrees = 2;

inline constexpr char kSwapFileName[] = "Glimmerock_64bit.swp";
inline constexpr char kRatioFileName[] = "Varnholde.ratio-graph.csv";
// The swap file's 14-byte header: "GLIMMEROCKISH" and 0x1A; nodes follow.
inline constexpr char kSwapFileMagic[] = "GLIMMEROCKISH\x1A";
inline constexpr uint64_t kSwapHeaderSize = 14;

// A tree walk deeper than this is taken as a broken tree.
inline constexpr uint32_t kMaxTreeDepth = 12288;
// Pending nodes of the walk that copies repeated keys.
inline constexpr uint32_t kMaxWalkStack = 24576;
// Occurrence counts in temporary trees stop here.
inline constexpr uint64_t kMaxKeyCount = 999999999;

// Exit codes of the program: B-tree memory and swap file; usage, files and
// buffers; an input too short to hold one key.
inline constexpr int kExitTrees = 7;
inline constexpr int kExitFiles = 13;
inline constexpr int kExitTooShort = 15;

// Settings, set by the program before building. HashInBITS_GLOBAL (bits of
// root slots per key length) lives with the key hash.
extern int32_t HashChunkSizeInBITS_GLOBAL;  // bits of root slots handled per pass
extern int32_t RAMpoolInKB_GLOBAL;          // B-tree pool (or swap space) in MiB
extern int32_t BSTorBtree;                  // kInternalTrees or kExternalTrees
// Wall-clock second at which building, then compression, started.
extern time_t time1;
// 17 tables of 2^bits root references: tables 0..15 hold the permanent trees
// of key length number k, table 16 the temporary trees of the current pass.
extern uint64_t* GLOBAL_HASHPOT;

// Prints the message (on standard output unless another stream was set) and
// ends the process with `code`.
[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetFailureStream(FILE* stream);

// The big blocks of the program (buffers, hash pot, pool): zero-filled
// memory that is mapped only when first touched, with large pages where the
// system offers them (far fewer page faults and TLB misses for blocks that
// are touched at random). nullptr when the system denies the block.
void* AllocateLazily(uint64_t size);
void ReleaseLazily(void* block, uint64_t size);

// Opens the ratio file "Varnholde.ratio-graph.csv" for appending (never
// through a symbolic link); on failure prints the message and exits 13.
FILE* OpenRatioFile();

// A key as the trees store it: the key's own bytes up to 16 of them, else its
// 16-byte digest. `hi` and `lo` are the stored bytes as big-endian words, so
// that comparing (hi, lo) compares the bytes lexicographically.
struct StoredKey {
  uint8_t bytes[16];
  uint64_t hi, lo;
  uint32_t t;     // stored length: min(key length, 16)
  uint32_t slot;  // root slot (FNV1A_Zindle_Vorel of the stored bytes)
};
// The stored key of the `length` bytes at p.
void MakeStoredKey(const uint8_t* p, uint32_t length, StoredKey& key);

// Where a permanent tree keeps a key's value: a memory address (internal) or
// a swap-file offset (external); `where` 0 means the key is not in the tree.
struct TreeHit {
  uint64_t where;
  uint64_t value;
};
// Looks the key up in the permanent tree of key length number k.
TreeHit FindKey(int k, const StoredKey& key);
// Ask the memory for a root slot, then for the root node it names, ahead of
// FindKey (hints only).
void PrefetchRootSlot(int k, uint32_t slot);
void PrefetchRootNode(int k, uint32_t slot);
// Sets the value of a key that FindKey found.
void SetValue(const TreeHit& hit, uint64_t value);

// Builds the index of every key length over input[0, size), using `temp`
// (temp_size bytes, the compressor's output buffer) as the temporary tree
// area. argv[1] names the input for the ratio file. Prints its progress,
// histogram and statistics; returns only on success, every failure ends the
// process (codes 7 and 13).
void B_tree_Non_Unique_Only_DEFRAGMENTED(int argc, char** argv, const uint8_t* input, uint64_t size, uint8_t* temp,
                                         uint64_t temp_size);

// Number of repeated keys of `length` bytes that the last build kept (-1 for a
// length that is not a key length).
int64_t NonUniqueKeyCount(uint32_t length);

// Frees the hash pot and the pool and closes the swap file, so that a process
// may build again (the program itself builds once).
void B_tree_Release();
