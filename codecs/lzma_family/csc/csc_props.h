// csc's properties record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CSCProps {
  uint64_t window_size;        // dictionary (window) size in bytes
  uint32_t stream_block_size;  // payload of a full block of either coded stream
  uint32_t segment_size;       // largest input piece compressed as one segment
  uint8_t bucket_bits;         // log2 of the number of hash buckets
  uint8_t bucket_ways;         // positions per bucket; 0: no buckets
  uint8_t tree_bits;           // log2 of the number of binary-tree heads
  uint32_t tree_nodes;         // positions kept in the binary tree; 0: no tree
  uint32_t tree_depth;         // most tree steps per search
  uint8_t nice_length;         // match length that ends a search
  uint8_t parser;              // 1 greedy, 2 lazy, 3 price-optimal
  uint8_t delta_on;
  uint8_t text_on;
  uint8_t exe_on;
} CSCProps;

#ifdef __cplusplus
}
#endif
