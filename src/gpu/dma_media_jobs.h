#pragma once
// The DMA controller: seven channels that move 32-bit words between guest
// RAM and the devices (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO,
// 6 ordering-table clear), its registers at 0x1F801080-0x1F8010FF, its timing
// for the device service and the context of the transfer in progress.

#include <cstdint>

// Greater than 0 while a transfer executes: the bus treats every access as a
// DMA access then.
extern int32_t g_dma_exec_depth;
// The guest PC of the store that started the transfer in progress.
extern uint32_t g_dma_initiator_pc;
// Channel (-1 none), MADR and BCR of the transfer in progress; MADR follows
// the word being written.
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
// Per channel, the last store PC when the channel was started.
extern uint32_t s_dma_ch_initiator_pc[7];

// Resets the unit before each boot; returns 0.
int dma_init();
uint32_t dma_read(uint32_t address);
// 1 when a read of the register at `address` gives the same value, and
// counts nothing but what dma_reads_repeated makes up, until the unit's next
// event; dma_reads_repeated counts `n` reads of it that were not made.
int dma_read_stationary(uint32_t address);
void dma_reads_repeated(uint32_t address, uint64_t n);
void dma_write(uint32_t address, uint32_t value);
// Merges value (already in its lane) under mask into the word-aligned register.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);
// DICR as a guest read sees it (bit 31 computed), DPCR, and bit n = channel
// n busy (CHCR bit 24).
uint32_t dma_get_dicr();
uint32_t dma_get_dpcr();
uint32_t dma_channels_busy_mask();

// ---- Device service ----
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event();
// The unit's next event that a guest which reads no RAM the MDEC's output
// writes, none of the MDEC's registers and no channel's address or count
// could see: the output's batches count only where they drain what the
// decoder holds or end the transfer. [*lo, *hi) is set to the RAM words
// (indices) channel 1 still writes. At least the next event; 0 (and
// [0, 0)) when no batch is passed over.
uint32_t dma_cycles_to_seen_event(uint32_t* lo, uint32_t* hi);
// Both 0xFFFFFFFF when bit 3 of the interrupt mask is clear.
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);

// 1 while channel 3 pulls sector data from the drive towards RAM.
int dma_cdrom_transfer_active();
// The timed devices a read of the DMA register at `address` (a word address)
// brings along (a kPsxDev* set; none for a register stationary until the
// unit's next event).
uint32_t dma_read_reach(uint32_t address);
// Writes `length` bytes into guest RAM as a CD-ROM DMA would (word by word,
// with the overlay capture, executable-range and CD read log bookkeeping of
// one; `lba` < 0 logs nothing). 1 when written; 0 when the address or length
// is not a multiple of 4, the data is missing or the range leaves RAM. No
// register, flag or interrupt of channel 3 changes.
int dma_host_cdrom_write(uint32_t address, const void* data, uint32_t length, int32_t lba);

// The CD read log: which disc sector (the drive's last Setloc) landed where
// in RAM, for every CD-ROM transfer outside the top 256 KiB of RAM.
struct CdDmaLogEntry {
  int32_t lba;
  uint32_t dest;
  uint32_t size;
};
inline constexpr uint32_t kCdDmaLogRing = 65536;
// Entries ever logged.
uint32_t cd_dma_log_get_total();
// Entry `index` (counted from the first ever written); an index at or above
// the total, or more than 65536 behind it, gives *lba = -1 and leaves the
// other outputs alone. Outputs may be null.
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* size);

// 1 while a linked-list walk of channel 2 runs.
int dma_gpu_linked_list_active();
// 1 when a DMA source timing model (gpu/dma_source.h) is selected or the
// MDEC source model runs.
int dma_src_active();

// ---- Snapshot section ----
// The controller's registers, transfers, list walk and delayed completions:
// 271 bytes (no source-model tails in this build). validate changes nothing;
// read loads nothing unless the whole section is valid (1) and rebuilds the
// wide UI grouping of a restored list walk.
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(void* buf);
int dma_snapshot_validate(const void* data, uint32_t size);
int dma_snapshot_read(const void* data, uint32_t size);

// Mod service: host range `index` (0 or 1) of whole linked-list nodes lying
// in the mod GPU-DMA arena; size 0 clears it. 1 when stored, 0 when refused.
int psx_mod_set_host_gpu_draw_range(uint32_t index, uint32_t address, uint32_t size);

// ---- Diagnostics ----
struct DmaTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t kind;  // 0x53 start, 0x57 DICR write, 0x43 completion
  uint32_t channel;  // 0xFFFFFFFF for a DICR write
  uint32_t words;
  uint32_t reg_address, value, mask;
  uint32_t madr, bcr, chcr, dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t i_stat_before, i_stat_after;
  uint32_t func, pc;
};
inline constexpr uint32_t kDmaTraceStart = 0x53;
inline constexpr uint32_t kDmaTraceWrite = 0x57;
inline constexpr uint32_t kDmaTraceComplete = 0x43;
inline constexpr uint32_t kDmaTraceRing = 16384;
// The ring (16384 records at seq AND 16383) through out; returns the records
// ever written.
uint64_t dma_debug_get_trace(const DmaTraceRecord** out);
void dma_debug_clear_trace();
// The debug server's name of a trace kind.
const char* dma_trace_kind_name(uint32_t kind);

struct GpuOtCancel {
  uint32_t pc, chcr, nodes, words, cycles, polls;
};
struct GpuOtStats {
  uint64_t starts, starts_dropped, completes, cancels;
  uint32_t nodes_last, nodes_max, words_last, words_max;
  uint64_t cycles_last, cycles_max;
  uint8_t active;
  uint64_t reads_total, reads_in_walk;
  uint32_t initiator_pc;
  uint32_t cancel_ring_count;
  GpuOtCancel cancel_ring[8];
};
// Copies the walk statistics (with the walk's active flag and channel 2's
// initiator PC filled in); returns dst, null for a null dst.
GpuOtStats* dma_debug_get_gpu_ot_stats(GpuOtStats* dst);

struct DmaHoldStats {
  uint64_t count, held_cycles, host_us, words, steps;
  uint64_t exc_count, exc_held_cycles, exc_host_us;
};
struct DmaHoldRecord {
  uint64_t seq, cycle;
  uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
  uint8_t in_exc, still_active;
};
inline constexpr uint32_t kDmaHoldRing = 4096;
// Either pointer may be null; the ring holds 4096 records at count AND 4095.
void dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring);
void dma_debug_host_draw(uint64_t* nodes, uint64_t* words);
// Tests: 0 makes every word and step of a transfer an event of its own
// (as PSX_DMA_SPANS=0 does), 1 lets the spans be taken again.
void dma_set_spans_for_tests(int on);

struct DmaDebugChannel {
  uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};
struct DmaDebugState {
  uint32_t dpcr, dicr;
  DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState* out);

// The CD-ROM DMA history (one record per channel 3 transfer, with its first
// and last words). Returns the records opened; `out` gets the ring.
struct CdDmaHistoryEntry {
  uint64_t seq;
  uint32_t frame_start, frame_end;
  uint32_t start_addr, final_addr;
  uint32_t requested_words, moved_words;
  uint32_t bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end;
  uint32_t i_stat_start, i_stat_end;
  uint32_t func, pc;
  int32_t lba;
  uint32_t sector_size;
  uint32_t sector_read_pos_start, sector_read_pos_end;
  uint8_t mode;
  uint8_t sector_available_start, sector_available_end;
  uint8_t completed;
  uint8_t first_count, last_count;
  uint32_t first_words[16];
  uint32_t last_words[16];
};
inline constexpr uint32_t kCdDmaHistoryRing = 8192;
uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** out);
void dma_debug_clear_cdrom_history();
