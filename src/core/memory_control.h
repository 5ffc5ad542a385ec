#pragma once
// Memory-control state (the sixteen memory-control registers, the RAM size
// register and the cache control register) as a snapshot section, and the
// bus's diagnostic rings: the I_MASK write trace and the store watch of RAM
// word 0x79D44.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kPsxMemoryControlBytes = 72;
inline constexpr uint32_t kPsxImaskTraceSize = 4096;
inline constexpr uint32_t kPsxD44RingSize = 32;

struct PsxImaskTraceRecord {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;   // the guest function being run
  uint32_t store_pc;    // the guest PC of the store
  uint8_t width;        // access width in bits: 8, 16 or 32
  uint8_t bit7_set;     // bit 7 went from 0 to 1
  uint8_t bit7_clear;   // bit 7 went from 1 to 0
  uint8_t in_exception;
};

extern PsxImaskTraceRecord imask_trace[kPsxImaskTraceSize];
extern uint32_t imask_trace_idx;
extern uint32_t imask_trace_count;
extern uint32_t imask_bit7_set_count;
extern uint32_t imask_bit7_clear_count;

struct PsxD44Record {
  uint64_t seq;
  uint32_t value;       // the stored value
  uint32_t old_value;   // the RAM word before the store
  uint32_t store_pc;
  int32_t dma_depth;
  uint32_t dma_ch;
  uint32_t dma_madr;
  uint32_t dma_bcr;
  uint32_t frame;       // low 32 bits of the host frame count
};

extern PsxD44Record g_d44_ring[kPsxD44RingSize];
extern uint64_t g_d44_seq;

// The 72-byte record: 16 memory-control registers (0x1F801000 first), the
// RAM size register, the cache control register; little-endian.
void memory_control_get(uint8_t out[kPsxMemoryControlBytes]);
void memory_control_set(const uint8_t in[kPsxMemoryControlBytes]);
std::size_t memory_control_snapshot_bytes();
void memory_control_snapshot_write(void* out);
// 1 when restored; 0 (nothing changed) unless the size is exactly 72.
int memory_control_snapshot_read(const void* data, std::size_t size);

uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* index, uint32_t* count);
