#pragma once
// The DMA unit's state, shared by its source files (dma_*.cpp) only.

#include <cstdint>

namespace psx_dma {

struct DmaChannel {
  uint32_t madr;  // bits 0-23
  uint32_t bcr;   // bits 0-15 block size in words, 16-31 block count
  uint32_t chcr;  // 0 from RAM, 1 step back, 8 chopping, 9-10 sync mode, 24 busy, 28 trigger
};

struct DmaAsyncTransfer {
  uint8_t active;
  uint8_t started;
  uint32_t requested_words;
  uint32_t remaining_words;
  uint32_t cycles_accum;  // saturating
  uint32_t start_addr;    // channel 3 only
};

struct DmaDelayedCompletion {
  uint8_t pending;
  uint32_t words;
  uint32_t cycles_left;
};

inline constexpr uint32_t kBusy = 1u << 24;
inline constexpr uint32_t kTrigger = 1u << 28;
inline constexpr uint32_t kFromRam = 1u << 0;
inline constexpr uint32_t kStepBack = 1u << 1;
inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

extern DmaChannel channels[7];
extern uint32_t dpcr;
extern uint32_t dicr;  // stored without bit 31
extern DmaAsyncTransfer mdec_async[2];
extern DmaAsyncTransfer gpu_block;
extern DmaAsyncTransfer cdrom_async;
extern DmaDelayedCompletion delayed_complete[7];

// Some channel's completion is still counting down.
inline bool completion_pending() {
  const DmaDelayedCompletion* d = delayed_complete;
  return (d[0].pending | d[1].pending | d[2].pending | d[3].pending | d[4].pending | d[5].pending |
          d[6].pending) != 0;
}

inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3; }
inline bool channel_enabled(int ch) { return (dpcr >> (4 * ch + 3)) & 1; }
// The master flag of a DICR value: bit 15, or bit 23 with any flag pending.
inline bool master_flag(uint32_t d) {
  return (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
}
// DICR as a read sees it.
inline uint32_t dicr_read() { return (dicr & 0x7FFFFFFFu) | (master_flag(dicr) ? 0x80000000u : 0); }

// The guest PC of the store being made now.
uint32_t last_store_pc();
// The guest frame counter's low 32 bits.
uint32_t frame_low();

// Publishes channel ch as the transfer in progress and raises the exec depth
// until the scope ends.
class DmaContextScope {
 public:
  DmaContextScope(int ch, uint32_t madr, uint32_t bcr, uint32_t initiator_pc);
  ~DmaContextScope();
  DmaContextScope(const DmaContextScope&) = delete;
  DmaContextScope& operator=(const DmaContextScope&) = delete;
};

// ---- Channel 3: CD-ROM sectors into RAM (dma_media_jobs.cpp, dma_cdrom.cpp) ----
// Destinations in the top 256 KiB of RAM are neither logged nor reported to
// the overlay capture.
inline bool cd_protected_window(uint32_t ram_offset) { return ram_offset >= 0x1C0000u && ram_offset < 0x200000u; }
void cd_dma_log_append(int32_t lba, uint32_t dest, uint32_t size);
// The CD-ROM DMA history's open record (dma_cdrom_history.cpp).
void cdrom_dma_history_open();
void cdrom_dma_history_word(uint32_t word);
void cdrom_dma_history_close(uint32_t final_addr, int completed);

// Channel 3 transfers towards RAM: opening (bookkeeping and history) and
// finishing at `final_addr` (log, capture, completion).
void start_async_cdrom_transfer();
void finish_async_cdrom_transfer(uint32_t final_addr);

// ---- The DMA source timing model (dma_source.cpp) ----
// Source-model mode: a DMA source model is selected or the MDEC source model
// runs (some register behaviours differ then).
int dsm_source_mode();
// Resets the machines and selects the models from the environment (dma_init).
void dsm_select_models();
// Starts a machine row (the channel's CHCR already stored).
void dsm_start(int row);
// A CHCR write in source-model mode; false when the own model takes it (with
// the value and mask as written).
bool dsm_chcr_write(int ch, uint32_t value, uint32_t mask);
// The catch-up around a register write in source-model mode (outer: this
// write is not nested in another's catch-up).
void dsm_write_begin(bool* outer);
void dsm_write_end(bool outer);
bool dsm_list_running();
// Cycles to the next 128-cycle edge while the machines need it (else none),
// and the same for a running machine whose channel may raise the interrupt.
uint32_t dsm_cycles_to_edge();
uint32_t dsm_irq_edge();

// A GPU block streaming alone, or a linked list walked while it holds the
// CPU, moves its words between the unit's events (PSX_DMA_SPANS=0: not).
bool dma_spans_on();
void complete_transfer(int ch);
// Watches the RAM words the running GPU block still reads (after its start
// or a restore of the unit), or nothing when none runs.
void gpu_block_rewatch();
void try_execute(int ch);
void cancel_async_transfer(int ch);
// Raises the DMA interrupt when the master flag rose from old to the current DICR.
void raise_on_master_edge(uint32_t old_dicr);
void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before,
               uint32_t i_stat_before);

// ---- Channel 2 linked lists (dma_gpu_ll.cpp) ----
// Starts or resumes the walk from channel 2's registers (the CPU may be held
// until it ends).
void gpu_ll_kick();
// The walk's share of the device service.
void gpu_ll_service(uint32_t cycles);
// The walk's next event while it may run; kNoEvent otherwise.
uint32_t gpu_ll_next_event();
// A CHCR2 write while a walk runs.
void gpu_ll_chcr_write(uint32_t value, uint32_t mask);
// Drops the walk, counting it as cancelled.
void gpu_ll_cancel_walk();
// Clears the walk and the host draw ranges.
void gpu_ll_reset();
// Counts n CHCR2 reads.
void gpu_ll_note_chcr_read(uint64_t n);

}  // namespace psx_dma
