#pragma once
// The linked-list walker of DMA channel 2: a list of nodes in guest memory,
// each a header word (top byte: the number of command words that follow; low
// 24 bits: the next header, 0xFFFFFF ends the list) and its words. The walker
// is cycle-driven (one step a cycle: a header or one word) and reads and emits
// through an operation table, so the same walk serves the GPU and the tests.

#include <cstdint>

struct DmaGpuLl {
  uint8_t active;
  uint8_t phase;  // 1 read header, 2 begin node, 3 walk the node's words; 0 idle
  uint8_t emit;   // the current node's words go to the target (1) or are only counted
  uint8_t error;  // the walk met an impossible phase or its step limit
  uint32_t start_addr;
  uint32_t cur_addr;
  uint32_t next_addr;
  uint32_t node_words;
  uint32_t node_pos;
  uint32_t countdown;  // cycles until the next step
  uint32_t nodes;
  uint32_t step_limit;
  uint32_t words;  // headers plus node words walked
  int32_t ot_rank;
};
static_assert(sizeof(DmaGpuLl) == 44);

struct DmaGpuLlOps {
  uint32_t (*resolve_address)(void* ctx, uint32_t address);
  uint32_t (*read_word)(void* ctx, uint32_t address);  // the only required slot
  void (*observe_header)(void* ctx, uint32_t address, uint32_t header);
  // Non-zero when the node's words are to be emitted (a null slot emits).
  int (*begin_node)(void* ctx, uint32_t address, uint32_t node_words);
  void (*emit_word)(void* ctx, uint32_t address, uint32_t word);
  void (*complete)(void* ctx, int error);
};

// The walk of channel 2 and the operations that feed the GPU.
extern DmaGpuLl gpu_linked_list;
extern const DmaGpuLlOps gpu_ll_ops;
// Steps a list walk may take before it is ended as a runaway (a list that
// links back into itself).
inline constexpr uint32_t kDmaGpuLlStepLimit = 262144;

void dma_gpu_ll_start(DmaGpuLl* walk, uint32_t address, uint32_t step_limit);
void dma_gpu_ll_cancel(DmaGpuLl* walk);
// 0xFFFFFFFF when idle, else the countdown (1 when it is 0).
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLl* walk);
void dma_gpu_ll_advance(DmaGpuLl* walk, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx);
