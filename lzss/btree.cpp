// Order-3 B-trees of repeated keys and their builder.
//
// Node layout (2t + 42 bytes, the same in memory, in the swap file and in the
// temporary area): child 0, child 1, child 2 (8 bytes each), then two entries
// of tag (1 byte: t when used, 0 when empty), key (t bytes) and value
// (8 bytes). A node reference is the node's address for trees in memory and
// its byte offset for trees in the swap file; 0 means no node.
#include "lzss/btree.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "codecs/common/common/mem.h"
#include "lzss/hashes.h"
#include "lzss/numtext.h"

int32_t HashChunkSizeInBITS_GLOBAL = 24;
int32_t RAMpoolInKB_GLOBAL = 5120;
int32_t BSTorBtree = kInternalTrees;
time_t time1 = 0;
uint64_t* GLOBAL_HASHPOT = nullptr;

namespace {
FILE* g_failure_stream = stdout;
}  // namespace

void SetFailureStream(FILE* stream) { g_failure_stream = stream; }

void Fail(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_failure_stream, format, args);
  va_end(args);
  std::fflush(g_failure_stream);
  std::exit(code);
}

void* AllocateLazily(uint64_t size) {
  if (size == 0 || size > (uint64_t(1) << 62)) return nullptr;
  void* block = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, size_t(size), MADV_HUGEPAGE);
  return block;
}

void ReleaseLazily(void* block, uint64_t size) {
  if (block) munmap(block, size_t(size));
}

FILE* OpenRatioFile() {
  // A symbolic link planted under the name is refused, not followed.
  int fd = open(kRatioFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "a");
  if (!f) {
    if (fd >= 0) close(fd);
    Fail(kExitFiles, "Varnholde: Can't write '%s' file.\n", kRatioFileName);
  }
  return f;
}

void MakeStoredKey(const uint8_t* p, uint32_t length, StoredKey& key) {
  if (length <= 16) {
    key.t = length;
    std::memcpy(key.bytes, p, length);
    if (length <= 8) {
      // Exact loads only: the key may end at the input's last byte.
      uint64_t v = length == 8 ? mem::load_be64(p) : length == 6 ? uint64_t(mem::load_be32(p)) << 16 | mem::load_be16(p + 4)
                                                                  : mem::load_be32(p);
      key.hi = v;
      key.lo = 0;
    } else {
      key.hi = mem::load_be64(p);
      key.lo = mem::load_be64(p + length - 8);
    }
    key.slot = FNV1A_Zindle_Vorel(p, length);
  } else {
    key.t = 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key.bytes), FennelgroveAES_Krandleum_YMM(p, length));
    key.hi = mem::load_be64(key.bytes);
    key.lo = mem::load_be64(key.bytes + 8);
    key.slot = FNV1A_Zindle_Vorel(key.bytes, 16);
  }
}

namespace {

// Offsets inside a node of stored key length t.
struct Layout {
  uint32_t t;
  uint32_t size;
  explicit Layout(uint32_t key_length) : t(key_length < 16 ? key_length : 16), size(2 * t + 42) {}
  uint32_t entry(int s) const { return 24 + uint32_t(s) * (t + 9); }  // tag of entry s (0 or 1)
  uint32_t key(int s) const { return entry(s) + 1; }
  uint32_t value(int s) const { return entry(s) + 1 + t; }
};

// Keys the builder makes ahead, so that their root slots, then their root
// nodes, are fetched from memory side by side.
constexpr int kBatch = 16;

// A temporary value with this bit holds the position of a key's only
// occurrence so far (in place of the count 0), so that the second occurrence
// can mark both positions.
constexpr uint64_t kFirstSeen = uint64_t(1) << 63;

// Asks for both cache lines a node of up to 74 bytes may touch.
inline void PrefetchNode(uint64_t ref) {
  if (!ref) return;
  _mm_prefetch(reinterpret_cast<const char*>(ref), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(ref + 73), _MM_HINT_T0);
}

inline uint64_t Child(const uint8_t* node, int c) { return mem::load64(node + 8 * c); }
inline void SetChild(uint8_t* node, int c, uint64_t ref) { mem::store64(node + 8 * c, ref); }

// Compares the key with a stored key in a node: <0, 0 or >0.
inline int Compare(const StoredKey& key, const uint8_t* stored, uint32_t t) {
  uint64_t hi, lo = 0;
  if (t <= 8) {
    hi = mem::load_be64(stored) >> (64 - 8 * t);  // the value field follows the key
  } else {
    hi = mem::load_be64(stored);
    lo = mem::load_be64(stored + t - 8);
  }
  if (key.hi != hi) return key.hi < hi ? -1 : 1;
  if (key.lo != lo) return key.lo < lo ? -1 : 1;
  return 0;
}

[[noreturn]] void DepthOverflow() { Fail(kExitFiles, "\nGlimmerock: Failure! 'B-tree order 3' simulated stack overflow!\n"); }

// Node space in memory: the temporary area or the internal pool. Nodes are
// appended and written whole, so the space is never cleared beforehand.
struct MemorySpace {
  uint8_t* begin = nullptr;
  uint8_t* fill = nullptr;
  uint8_t* end = nullptr;

  uint8_t* Load(uint64_t ref, uint32_t) { return reinterpret_cast<uint8_t*>(ref); }
  void Save(uint64_t, const uint8_t*) {}  // nodes are changed in place
  // Appends a node; 0 when the free space is not larger than the node.
  uint64_t Append(const uint8_t* node, uint32_t size) {
    if (uint64_t(end - fill) <= size) return 0;
    std::memcpy(fill, node, size);
    uint64_t ref = reinterpret_cast<uint64_t>(fill);
    fill += size;
    return ref;
  }
  uint64_t Used() const { return uint64_t(fill - begin); }
  uint64_t Free() const { return uint64_t(end - fill); }
};

// Node space in the swap file. Every transfer is checked; every reference
// read back from the file must name a node that was written.
struct SwapSpace {
  int fd = -1;
  uint64_t fill = kSwapHeaderSize;
  uint64_t end = kSwapHeaderSize;
  uint64_t reads = 0, writes = 0;
  std::vector<std::array<uint8_t, 74>> levels;  // one node buffer per tree level (kMaxTreeDepth)

  [[noreturn]] static void IoFailure(const char* what) {
    Fail(kExitTrees, "\nGlimmerock: Can't %s file '%s'.\n", what, kSwapFileName);
  }
  // Moves n bytes at offset `at` with pread or pwrite, retrying short
  // transfers; any failure ends the process.
  template <class Op>
  void Transfer(Op op, uint64_t at, size_t n, const char* what) {
    for (size_t done = 0; done < n;) {
      const ssize_t moved = op(done, n - done, off_t(at + done));
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) IoFailure(what);
      done += size_t(moved);
    }
  }
  void ReadAt(uint64_t at, void* data, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(data);
    Transfer([&](size_t done, size_t left, off_t where) { return pread(fd, p + done, left, where); }, at, n, "read");
    ++reads;
  }
  void WriteAt(uint64_t at, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Transfer([&](size_t done, size_t left, off_t where) { return pwrite(fd, p + done, left, where); }, at, n, "write");
    ++writes;
  }
  void CheckRef(uint64_t ref, uint32_t size) const {
    if (ref < kSwapHeaderSize || ref > fill || fill - ref < size)
      Fail(kExitTrees, "\nGlimmerock: Swap file '%s' holds a node reference outside its nodes!\n", kSwapFileName);
  }
  uint8_t* Load(uint64_t ref, uint32_t level, uint32_t size) {
    CheckRef(ref, size);
    ReadAt(ref, levels[level].data(), size);
    return levels[level].data();
  }
  void Save(uint64_t ref, const uint8_t* node, uint32_t size) { WriteAt(ref, node, size); }
  uint64_t Append(const uint8_t* node, uint32_t size) {
    if (end - fill <= size) return 0;
    WriteAt(fill, node, size);
    uint64_t ref = fill;
    fill += size;
    return ref;
  }
  uint64_t Used() const { return fill - kSwapHeaderSize; }
  uint64_t Free() const { return end - fill; }
};

// Tree operations over one node space.
template <class Space>
struct Tree {
  Space& space;
  Layout lay;

  uint8_t* Load(uint64_t ref, uint32_t level) {
    if constexpr (std::is_same_v<Space, SwapSpace>) return space.Load(ref, level, lay.size);
    else return space.Load(ref, level);
  }
  void Save(uint64_t ref, const uint8_t* node) {
    if constexpr (std::is_same_v<Space, SwapSpace>) space.Save(ref, node, lay.size);
    else space.Save(ref, node);
  }

  // Searches the tree for the key. Returns the entry (0 or 1) that holds it,
  // or -1; refs/nodes receive the nodes on the way down, depth their number.
  int Descend(uint64_t root, const StoredKey& key, uint64_t* refs, uint8_t** nodes, uint32_t& depth) {
    depth = 0;
    for (uint64_t ref = root; ref;) {
      if (depth >= kMaxTreeDepth) DepthOverflow();
      uint8_t* n = Load(ref, depth);
      refs[depth] = ref;
      nodes[depth++] = n;
      int c = Compare(key, n + lay.key(0), lay.t);
      if (c == 0) return 0;
      if (c < 0) { ref = Child(n, 0); continue; }
      if (n[lay.entry(1)] == 0) { ref = Child(n, 1); continue; }
      c = Compare(key, n + lay.key(1), lay.t);
      if (c == 0) return 1;
      ref = Child(n, c < 0 ? 1 : 2);
    }
    return -1;
  }

  // Lookup without a path (the search's hot path).
  TreeHit Find(uint64_t root, const StoredKey& key) {
    uint32_t depth = 0;
    for (uint64_t ref = root; ref;) {
      if (++depth > kMaxTreeDepth) DepthOverflow();
      const uint8_t* n = Load(ref, 0);
      int c = Compare(key, n + lay.key(0), lay.t);
      int s = 0;
      if (c > 0) {
        if (n[lay.entry(1)] == 0) { ref = Child(n, 1); continue; }
        c = Compare(key, n + lay.key(1), lay.t);
        s = 1;
      }
      if (c == 0) return {ref + lay.value(s), mem::load64(n + lay.value(s))};
      ref = Child(n, c < 0 ? s : s + 1);
    }
    return {0, 0};
  }

  // Inserts a key that Descend did not find, with its value, into the last
  // node of the path, splitting full nodes upwards. Returns false when a new
  // node does not fit the space (the tree may then be partly changed).
  bool Insert(uint64_t& root, const uint64_t* refs, uint8_t** nodes, uint32_t depth, const StoredKey& key,
              uint64_t value) {
    const uint32_t t = lay.t, esize = t + 9;
    // The entry moving up: tag, key and value, and its right-hand child.
    uint8_t up[26];
    up[0] = uint8_t(t);
    std::memcpy(up + 1, key.bytes, t);
    mem::store64(up + 1 + t, value);
    StoredKey upkey = key;
    uint64_t right = 0;
    uint8_t fresh[74];
    for (uint32_t d = depth; d-- > 0;) {
      uint8_t* n = nodes[d];
      if (n[lay.entry(1)] == 0) {
        if (Compare(upkey, n + lay.key(0), t) > 0) {
          std::memcpy(n + lay.entry(1), up, esize);
          SetChild(n, 2, right);
        } else {
          std::memmove(n + lay.entry(1), n + lay.entry(0), esize);
          std::memcpy(n + lay.entry(0), up, esize);
          SetChild(n, 2, Child(n, 1));
          SetChild(n, 1, right);
        }
        Save(refs[d], n);
        return true;
      }
      // Full node: order its two entries and the new one with their children.
      uint8_t e[3][26];
      uint64_t c[4];
      int at = Compare(upkey, n + lay.key(0), t) < 0 ? 0 : Compare(upkey, n + lay.key(1), t) < 0 ? 1 : 2;
      for (int i = 0, j = 0; i < 3; ++i) {
        if (i == at) std::memcpy(e[i], up, esize);
        else std::memcpy(e[i], n + lay.entry(j++), esize);
      }
      for (int i = 0, j = 0; i < 4; ++i) c[i] = i == at + 1 ? right : Child(n, j++);
      // The largest entry moves into a new node with the two right children.
      std::memset(fresh, 0, lay.size);
      SetChild(fresh, 0, c[2]);
      SetChild(fresh, 1, c[3]);
      std::memcpy(fresh + lay.entry(0), e[2], esize);
      uint64_t fresh_ref = space.Append(fresh, lay.size);
      if (!fresh_ref) return false;
      // The smallest stays with the two left children.
      SetChild(n, 0, c[0]);
      SetChild(n, 1, c[1]);
      SetChild(n, 2, 0);
      std::memcpy(n + lay.entry(0), e[0], esize);
      std::memset(n + lay.entry(1), 0, esize);
      Save(refs[d], n);
      // The middle one goes up, with the new node on its right.
      std::memcpy(up, e[1], esize);
      LoadStored(upkey, up + 1);
      right = fresh_ref;
    }
    // A new root: the entry moving up between the old root and `right`.
    std::memset(fresh, 0, lay.size);
    SetChild(fresh, 0, root);
    SetChild(fresh, 1, right);
    std::memcpy(fresh + lay.entry(0), up, esize);
    uint64_t ref = space.Append(fresh, lay.size);
    if (!ref) return false;
    root = ref;
    return true;
  }

  void LoadStored(StoredKey& k, const uint8_t* stored) const {
    if (lay.t <= 8) {
      k.hi = mem::load_be64(stored) >> (64 - 8 * lay.t);
      k.lo = 0;
    } else {
      k.hi = mem::load_be64(stored);
      k.lo = mem::load_be64(stored + lay.t - 8);
    }
  }
};

// State of the index between the builder and the search.
MemorySpace g_pool;
SwapSpace g_swap;
void* g_pot_block = nullptr;
void* g_pool_block = nullptr;
uint64_t g_pot_bytes = 0, g_pool_bytes = 0;
int64_t g_counters[705];
bool g_counters_set = false;

uint64_t* PotTable(int k) { return GLOBAL_HASHPOT + (uint64_t(k) << HashInBITS_GLOBAL); }

// Opens the swap file afresh: whatever stands under its name (a planted
// symbolic or hard link included) is removed first, and the file is then
// created exclusively without following links, so no other file is written.
int CreateSwapFile() {
  if (unlink(kSwapFileName) != 0 && errno != ENOENT) return -1;
  int fd = open(kSwapFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Appends "name:" to the ratio file.
void AppendRatioHeader(const char* name) {
  FILE* f = OpenRatioFile();
  bool ok = std::fprintf(f, "%s:\n", name) >= 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) Fail(kExitFiles, "Varnholde: Can't write '%s' file.\n", kRatioFileName);
}

// Inserts a repeated key into the permanent tree of its slot; counts the
// slots that get their first tree.
template <class Space>
void InsertPermanent(Tree<Space>& tree, uint64_t* table, const StoredKey& key, uint64_t* refs, uint8_t** nodes,
                     uint64_t& rooted) {
  uint32_t depth;
  if (tree.Descend(table[key.slot], key, refs, nodes, depth) >= 0) return;
  rooted += table[key.slot] == 0;
  if (!tree.Insert(table[key.slot], refs, nodes, depth, key, 0))
    Fail(kExitTrees, "\nGlimmerock: Failure! Increment 'Memory for B-trees'!\n");
}

// Copies the keys seen twice or more from the temporary trees of the given
// root slots (in increasing order) into the permanent trees of key length
// number k, clearing those temporary roots. Returns the number of keys copied.
template <class Space, class Slots>
int64_t CopyRepeatedKeys(int k, const Slots& slots, uint64_t count, const Layout& lay, Space& space, uint64_t* refs,
                         uint8_t** nodes, uint64_t& rooted) {
  Tree<Space> tree{space, lay};
  uint64_t* temp_table = PotTable(16);
  uint64_t* table = PotTable(k);
  std::vector<uint64_t> stack;
  int64_t copied = 0;
  StoredKey key;
  key.t = lay.t;
  for (uint64_t i = 0; i < count; ++i) {
    if (i + 8 < count) PrefetchNode(temp_table[slots(i + 8)]);
    const uint64_t s = slots(i);
    if (!temp_table[s]) continue;
    stack.assign(1, temp_table[s]);
    temp_table[s] = 0;
    while (!stack.empty()) {
      const uint8_t* n = reinterpret_cast<const uint8_t*>(stack.back());
      stack.pop_back();
      for (int c = 0; c < 3; ++c)
        if (uint64_t ch = Child(n, c)) {
          if (stack.size() >= kMaxWalkStack)
            Fail(kExitFiles, "\nGlimmerock: Failure! B-tree simulated stack overflow, too high B-tree!\n");
          stack.push_back(ch);
        }
      for (int e = 0; e < 2; ++e) {
        const uint64_t count = mem::load64(n + lay.value(e));
        if (n[lay.entry(e)] == 0 || count < 2 || (count & kFirstSeen)) continue;
        std::memcpy(key.bytes, n + lay.key(e), lay.t);
        tree.LoadStored(key, key.bytes);
        key.slot = uint32_t(s);
        InsertPermanent(tree, table, key, refs, nodes, rooted);
        ++copied;
      }
    }
  }
  return copied;
}

// The temporary area of one pass: nodes grow from its start; the numbers of
// the root slots that got a tree grow down from its end, so that copying
// visits those slots rather than every slot of the pass.
struct TempArea {
  MemorySpace nodes;
  uint8_t* top;  // end of the area, 4-byte aligned

  TempArea(uint8_t* begin, uint64_t size) : top(begin + (size & ~uint64_t(3))) {
    nodes.begin = begin;
    Reset();
  }
  void Reset() {
    nodes.fill = nodes.begin;
    nodes.end = top;
  }
  // Notes a slot that gets its first tree; false when the area is full.
  bool AddRoot(uint32_t slot, uint32_t node_size) {
    if (uint64_t(nodes.end - nodes.fill) <= 4 + uint64_t(node_size)) return false;
    nodes.end -= 4;
    mem::store32(nodes.end, slot);
    return true;
  }
  uint32_t* roots() const { return reinterpret_cast<uint32_t*>(nodes.end); }
  uint64_t root_count() const { return uint64_t(top - nodes.end) / 4; }
};

// Copies the repeated keys of the pass's slots [first, last): through the
// sorted list of used slots when it is short, else by visiting every slot;
// both visit the same slots in the same order.
template <class Space>
int64_t CopyPass(int k, TempArea& temp, uint64_t first, uint64_t last, const Layout& lay, Space& space, uint64_t* refs,
                 uint8_t** nodes, uint64_t& rooted) {
  const uint64_t used = temp.root_count();
  if (used > (last - first) / 8)
    return CopyRepeatedKeys(k, [first](uint64_t i) { return first + i; }, last - first, lay, space, refs, nodes, rooted);
  uint32_t* list = temp.roots();
  std::sort(list, list + used);
  return CopyRepeatedKeys(k, [list](uint64_t i) { return uint64_t(list[i]); }, used, lay, space, refs, nodes, rooted);
}

inline void Mark(uint64_t* marks, uint64_t o) {
  if (marks) marks[o >> 6] |= uint64_t(1) << (o & 63);
}

// Counts the keys of one length whose slots belong to pass p in the
// temporary trees: every position when `filter` is null, else only the
// positions it marks. Marks in `marks` (when not null) every position whose
// key occurs twice or more. False when the temporary area overflows.
bool CountPass(const uint8_t* input, uint64_t size, uint32_t len, const Layout& lay, uint64_t chunk_bits, uint64_t p,
               TempArea& temp, uint64_t* marks, const uint64_t* filter, uint64_t* refs, uint8_t** nodes,
               uint64_t& visited) {
  Tree<MemorySpace> tree{temp.nodes, lay};
  uint64_t* const temp_table = PotTable(16);
  const uint64_t keys = size >= len ? size - len + 1 : 0;
  auto next = [&](uint64_t o) {
    if (!filter) return o;
    while (o < keys) {
      const uint64_t word = filter[o >> 6] >> (o & 63);
      if (word) return o + mem::ctz64(word);
      o = (o | 63) + 1;
    }
    return keys;
  };
  StoredKey batch[kBatch];
  uint64_t at[kBatch];
  for (uint64_t o = next(0); o < keys;) {
    int n = 0;
    for (; n < kBatch && o < keys; o = next(o + 1)) {
      ++visited;
      MakeStoredKey(input + o, len, batch[n]);
      if ((uint64_t(batch[n].slot) >> chunk_bits) != p) continue;
      _mm_prefetch(reinterpret_cast<const char*>(temp_table + batch[n].slot), _MM_HINT_T0);
      at[n++] = o;
    }
    for (int i = 0; i < n; ++i) PrefetchNode(temp_table[batch[i].slot]);
    for (int i = 0; i < n; ++i) {
      const StoredKey& key = batch[i];
      uint32_t depth;
      const int e = tree.Descend(temp_table[key.slot], key, refs, nodes, depth);
      if (e >= 0) {
        uint8_t* count = nodes[depth - 1] + lay.value(e);
        const uint64_t old = mem::load64(count);
        if (old & kFirstSeen) {
          Mark(marks, old & ~kFirstSeen);
          mem::store64(count, 2);
        } else if (old < kMaxKeyCount) {
          mem::store64(count, old + 1);
        }
        Mark(marks, at[i]);
      } else if ((depth == 0 && !temp.AddRoot(key.slot, lay.size)) ||
                 !tree.Insert(temp_table[key.slot], refs, nodes, depth, key, kFirstSeen | at[i])) {
        return false;
      }
    }
  }
  return true;
}

const char* Text(char* buffer, uint64_t value) { return ui64toa_comma(value, buffer); }

}  // namespace

TreeHit FindKey(int k, const StoredKey& key) {
  const uint64_t root = PotTable(k)[key.slot];
  if (!root) return {0, 0};
  Layout lay(MatchLens[k]);
  if (BSTorBtree == kExternalTrees) return Tree<SwapSpace>{g_swap, lay}.Find(root, key);
  return Tree<MemorySpace>{g_pool, lay}.Find(root, key);
}

void PrefetchRootSlot(int k, uint32_t slot) { _mm_prefetch(reinterpret_cast<const char*>(PotTable(k) + slot), _MM_HINT_T0); }

void PrefetchRootNode(int k, uint32_t slot) {
  if (BSTorBtree != kExternalTrees) PrefetchNode(PotTable(k)[slot]);
}

void SetValue(const TreeHit& hit, uint64_t value) {
  if (BSTorBtree == kExternalTrees) g_swap.WriteAt(hit.where, &value, 8);
  else mem::store64(reinterpret_cast<uint8_t*>(hit.where), value);
}

int64_t NonUniqueKeyCount(uint32_t length) {
  if (!g_counters_set || length > 704) return -1;
  return g_counters[length];
}

void B_tree_Release() {
  ReleaseLazily(g_pot_block, g_pot_bytes);
  ReleaseLazily(g_pool_block, g_pool_bytes);
  g_pot_block = g_pool_block = nullptr;
  GLOBAL_HASHPOT = nullptr;
  g_pool = MemorySpace{};
  if (g_swap.fd >= 0) close(g_swap.fd);
  g_swap = SwapSpace{};
}

void B_tree_Non_Unique_Only_DEFRAGMENTED(int argc, char** argv, const uint8_t* input, uint64_t size, uint8_t* temp,
                                         uint64_t temp_size) {
  char b1[kNumTextSize], b2[kNumTextSize], b3[kNumTextSize], b4[kNumTextSize];
  const int32_t bits = HashInBITS_GLOBAL;
  const uint64_t slots = uint64_t(1) << bits;
  const bool external = BSTorBtree == kExternalTrees;
  const uint64_t pool_bytes = uint64_t(uint32_t(RAMpoolInKB_GLOBAL)) << 20;

  std::printf("Glimmerock: Memory pool for B-trees is %s MB.\n", Text(b1, uint64_t(RAMpoolInKB_GLOBAL)));
  for (int64_t& c : g_counters) c = -1;
  for (uint32_t len : MatchLens) g_counters[len] = 0;
  g_counters_set = true;

  const char* unit = bits < 7 ? "bytes" : bits <= 16 ? "KB" : "MB";
  const uint64_t pot_table_bytes = slots * 8;
  const uint64_t shown = bits < 7 ? pot_table_bytes : bits <= 16 ? pot_table_bytes >> 10 : pot_table_bytes >> 20;
  std::printf("Glimmerock: In this revision %s%s %d-way hash is used which results in %d x %s %s B-Trees of order 3.\n",
              Text(b1, shown), unit, 16, 16, Text(b2, slots), external ? "external" : "internal");

  AppendRatioHeader(argc > 1 ? argv[1] : "");

  const uint64_t pot_bytes = 17 * slots * 8 + 65;
  std::printf("Glimmerock: Allocating HASH memory %s bytes = 8*(%d+1)*2^(%d) ... ", Text(b1, pot_bytes), 16, bits);
  std::fflush(stdout);
  g_pot_block = AllocateLazily(pot_bytes);
  if (!g_pot_block) Fail(kExitTrees, "\nGlimmerock: Needed memory allocation denied!\n");
  g_pot_bytes = pot_bytes;
  GLOBAL_HASHPOT = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(g_pot_block) & ~uintptr_t(63)) + 64);
  std::printf("OK\n");

  if (external) {
    g_swap = SwapSpace{};
    g_swap.levels.resize(kMaxTreeDepth);
    g_swap.fd = CreateSwapFile();
    if (g_swap.fd < 0) Fail(kExitTrees, "Glimmerock: Can't create file '%s'.\n", kSwapFileName);
    std::printf("Glimmerock: Allocating/ZEROing %s bytes swap file ... ", Text(b1, pool_bytes + kSwapHeaderSize));
    std::fflush(stdout);
    // Writing the zeros (rather than leaving a sparse file) claims the disk
    // space before the long build starts.
    const size_t chunk = 1 << 20;
    std::vector<uint8_t> zeros(chunk);
    for (uint64_t at = 0, total = pool_bytes + kSwapHeaderSize; at < total;) {
      size_t n = size_t(total - at < chunk ? total - at : chunk);
      g_swap.WriteAt(at, zeros.data(), n);
      at += n;
    }
    g_swap.WriteAt(0, kSwapFileMagic, kSwapHeaderSize);
    g_swap.fill = kSwapHeaderSize;
    g_swap.end = kSwapHeaderSize + pool_bytes;
    g_swap.reads = g_swap.writes = 0;
  } else {
    std::printf("Glimmerock: Allocating memory for B-trees %lu MB ... ", (unsigned long)(uint32_t(RAMpoolInKB_GLOBAL) + 1ul));
    std::fflush(stdout);
    g_pool_block = AllocateLazily(pool_bytes + 79);
    if (!g_pool_block) Fail(kExitTrees, "\nGlimmerock: Needed memory allocation denied!\n");
    g_pool_bytes = pool_bytes + 79;
    g_pool.begin = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(g_pool_block) & ~uintptr_t(63)) + 64);
    g_pool.fill = g_pool.begin;
    g_pool.end = g_pool.begin + pool_bytes;
  }
  std::printf("OK\n");

  std::printf("Glimmerock: Size of input file: %s\n\n", Text(b1, size));
  time1 = std::time(nullptr);
  HashChunkSizeInBITS_GLOBAL = bits;
  std::printf("Glimmerock: Using (first %d bytes of) FennelgroveAES_Krandleum_YMM for Matches %d+ long, in order to "
              "reduce memory footprint.\n",
              16, 16);

  TempArea temp_area(temp, temp_size);
  std::vector<uint64_t> refs(kMaxTreeDepth);
  std::vector<uint8_t*> nodes(kMaxTreeDepth);
  uint64_t visited = 0, rooted = 0;
  uint64_t* const temp_table = PotTable(16);

  // A key occurs twice only where its prefixes do: each length is counted
  // only at the positions that the longest shorter length built before it
  // marked as holding a repeated key. Marks are kept while a later length
  // needs them.
  int filter_of[kKeyLengthCount], last_use[kKeyLengthCount];
  for (int k = 0; k < kKeyLengthCount; ++k) {
    filter_of[k] = -1;
    last_use[k] = -1;
    for (int b = 0; b < k; ++b)
      if (MatchLens[b] < MatchLens[k] && (filter_of[k] < 0 || MatchLens[b] > MatchLens[filter_of[k]])) filter_of[k] = b;
    if (filter_of[k] >= 0) last_use[filter_of[k]] = k;
  }
  const uint64_t mark_words = (size + 63) / 64;
  uint64_t* marks[kKeyLengthCount] = {};
  auto marks_of = [&](int k) -> const uint64_t* { return k >= 0 ? marks[k] : nullptr; };

  for (int k = 0; k < kKeyLengthCount; ++k) {
    const uint32_t len = MatchLens[k];
    const Layout lay(len);
    if (last_use[k] >= 0) {
      marks[k] = static_cast<uint64_t*>(AllocateLazily(mark_words * 8));
      if (!marks[k]) Fail(kExitTrees, "\nGlimmerock: Needed memory allocation denied!\n");
    }
    const uint64_t pool_fill = external ? g_swap.fill : uint64_t(g_pool.fill - g_pool.begin);
    const uint64_t rooted_before = rooted;
    uint64_t* const table = PotTable(k);
    bool overflowed;
    do {
      overflowed = false;
      const int32_t chunk_bits = HashChunkSizeInBITS_GLOBAL;
      const uint64_t passes = uint64_t(1) << (bits - chunk_bits);
      g_counters[len] = 0;
      for (uint64_t p = 0; p < passes && !overflowed; ++p) {
        const uint64_t free_mb = (external ? g_swap.Free() : g_pool.Free()) >> 20;
        std::printf("Glimmerock: Inserting keys/BBs of order %s into B-trees, free RAM in B-tree pool is %s MB; Pass #%s "
                    "of %s ... %s",
                    ui64toa_zerocomma(len, b1) + 23, ui64toa_zerocomma(free_mb, b2) + 16,
                    ui64toa_zerocomma(p + 1, b3) + 19, ui64toa_zerocomma(passes, b4) + 19, p + 1 < passes ? "\r" : "");
        std::fflush(stdout);
        temp_area.Reset();
        const uint64_t first = p << chunk_bits, last = (p + 1) << chunk_bits;
        overflowed = !CountPass(input, size, len, lay, uint64_t(chunk_bits), p, temp_area, marks[k], marks_of(filter_of[k]),
                                refs.data(), nodes.data(), visited);
        if (overflowed) {
          std::printf("\nGlimmerock: Failure! Increment 'Memory for B-trees'!\n");
          if (chunk_bits == 0) std::exit(kExitTrees);
          std::printf("Automatically increasing number of passes in order to fit B-trees into Target Buffer.\n");
          std::fflush(stdout);
          HashChunkSizeInBITS_GLOBAL = chunk_bits - 1;
          for (uint64_t i = 0, n = temp_area.root_count(); i < n; ++i) temp_table[temp_area.roots()[i]] = 0;
          std::memset(table, 0, slots * 8);
          if (marks[k]) std::memset(marks[k], 0, mark_words * 8);
          if (external) g_swap.fill = pool_fill;
          else g_pool.fill = g_pool.begin + pool_fill;
          rooted = rooted_before;
          break;
        }
        if (external) g_counters[len] += CopyPass(k, temp_area, first, last, lay, g_swap, refs.data(), nodes.data(), rooted);
        else g_counters[len] += CopyPass(k, temp_area, first, last, lay, g_pool, refs.data(), nodes.data(), rooted);
      }
    } while (overflowed);
    for (int b = 0; b < k; ++b)
      if (last_use[b] == k) {
        ReleaseLazily(marks[b], mark_words * 8);
        marks[b] = nullptr;
      }
    std::printf("DONE; %s DEFRAGMENTED B-trees have been rooted so far.\n", ui64toa_zerocomma(rooted, b1) + 12);
    std::printf("            %s TotalNonUnique (of length %s) keys have been inserted into DEFRAGMENTED B-trees.\n",
                Text(b1, uint64_t(g_counters[len])), ui64toa_zerocomma(len, b2) + 23);
    std::fflush(stdout);
  }

  std::printf("\nHistogram (rotate it 90 degrees clockwise) of Unique-Building-Blocks appearing 2[+] times (e.g. "
              "'alfalfa-alfa' stream has 1 BB with length 4 appearing 3 times thus adding 1 to the count for {004]):\n");
  int width = 0;
  for (uint32_t len : MatchLens) {
    int w = int(std::strlen(Text(b1, uint64_t(g_counters[len]))));
    if (w > width) width = w;
  }
  for (int len = 704; len >= 0; --len) {
    if (g_counters[len] < 0) continue;
    std::printf("%*s{%s]\n", width, Text(b1, uint64_t(g_counters[len])), ui64toa_zerocomma(uint64_t(len), b2) + 23);
  }
  std::printf("\n");

  const uint64_t seconds = uint64_t(std::time(nullptr) - time1) + 1;
  std::printf("Glimmerock: Total Searches-n-Inserts Per Second: %s SNIPS = %s keys in %s seconds\n",
              Text(b1, visited / seconds), Text(b2, visited), Text(b3, seconds));
  const uint64_t used = external ? g_swap.Used() : g_pool.Used();
  std::printf("Glimmerock: RAM needed to house B-trees (relative to the file being ripped): %sN = %sMB\n",
              Text(b1, (used + 1) / size), Text(b2, ((used + 1) >> 20) + 1));
  const uint64_t passes = uint64_t(1) << (bits - HashChunkSizeInBITS_GLOBAL);
  const uint64_t one_pass = (temp_size >> 20) * passes;
  std::printf("Glimmerock: RAM needed to build B-trees IN ONE PASS: (Target-Buffer = %s MB) x %s passes = %sMB\n",
              Text(b1, temp_size >> 20), Text(b2, passes), Text(b3, one_pass));
  std::printf("Note: In case of RAM in spades then may use compile option: -DSpeedUpBuilding=%llu\n",
              (unsigned long long)one_pass);
  if (external) {
    std::printf("Glimmerock: Total IOPS for %s 'freads' and %s 'fwrites' (of packets %d bytes long) during loading "
                "traversing all orders: %s IOPS\n",
                Text(b1, g_swap.reads), Text(b2, g_swap.writes), 298, Text(b3, (g_swap.reads + g_swap.writes) / seconds));
  }
  std::printf("\n");
  std::fflush(stdout);
}
