/*
 * Packs the memory-control registers into a fixed 72-byte record for snapshots and unpacks them
 * again, and keeps or hands out the bus's diagnostic records. Writer and reader walk the registers
 * in the same order with no tags between them, so a change to one side needs the same change on
 * the other. The store-watch ring is filled here, one record per call; the I_MASK trace and its
 * counters are only read out.
 */
#include "core/memory_control.h"

#include "base/snapshot_cursor.h"
#include "core/memory_internal.h"
#include "core/psx_links.h"

using namespace psx_mem;

PsxD44Record g_d44_ring[kPsxD44RingSize];
uint64_t g_d44_seq = 0;

void psx_mem::store_watch_note(uint32_t value, uint32_t old_word) {
  const PsxDmaLink& dma = *g_psx_links.dma;
  // The mask stands in for a modulo, which holds only while the ring size is a power of two. With
  // 32 slots, record 33 overwrites slot 1, and seq tells the two apart.
  PsxD44Record& r = g_d44_ring[g_d44_seq & (kPsxD44RingSize - 1)];
  r.seq = g_d44_seq;
  r.value = value;
  r.old_value = old_word;
  r.store_pc = *g_psx_links.debug->g_debug_last_store_pc;
  r.dma_depth = *dma.g_dma_exec_depth;
  r.dma_ch = static_cast<uint32_t>(*dma.g_dma_cur_ch);
  r.dma_madr = *dma.g_dma_cur_madr;
  r.dma_bcr = *dma.g_dma_cur_bcr;
  r.frame = static_cast<uint32_t>(*g_psx_links.host->s_frame_count);
  ++g_d44_seq;
}

void memory_control_get(uint8_t out[kPsxMemoryControlBytes]) {
  PstWriter w = pst_writer(out, kPsxMemoryControlBytes);
  for (uint32_t r : mem_ctrl) pst_w_u32(w, r);
  pst_w_u32(w, ram_size_reg);
  pst_w_u32(w, cache_ctrl);
}

void memory_control_set(const uint8_t in[kPsxMemoryControlBytes]) {
  PstReader r = pst_reader(in, kPsxMemoryControlBytes);
  for (uint32_t& reg : mem_ctrl) pst_r_u32(r, &reg);
  pst_r_u32(r, &ram_size_reg);
  pst_r_u32(r, &cache_ctrl);
}

std::size_t memory_control_snapshot_bytes() { return kPsxMemoryControlBytes; }

void memory_control_snapshot_write(void* out) {
  if (out) memory_control_get(static_cast<uint8_t*>(out));
}

int memory_control_snapshot_read(const void* data, std::size_t size) {
  if (!data || size != kPsxMemoryControlBytes) return 0;
  memory_control_set(static_cast<const uint8_t*>(data));
  return 1;
}

uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* index, uint32_t* count) {
  if (index) *index = imask_trace_idx;
  if (count) *count = imask_trace_count;
  return imask_trace;
}
