#pragma once
// How the guest machine core reaches the subsystems built on top of it.
//
// Core is the bottom library of the guest machine: the devices (GPU, DMA,
// MDEC, CD-ROM, SPU, serial port), guest code execution, the renderers, the
// debug server, netplay and the host all link it. Core therefore never calls
// them by name, which would be a dependency cycle. Whatever core needs of
// them (port functions, timing queries, hooks, and the few flags the bus
// reads on every access) it reaches through the link tables below.
//
// Each owner fills its table in a small `*_core_link.cpp` unit of its own
// folder, pointing at its real functions and variables, and installs it with
// the matching `psx_link_install_*`. The session start installs every table
// before the guest runs (`host_install_core_links`). Until a table is
// installed, core sees that neighbour as absent: port reads answer 0, writes
// are dropped, no device has an event pending (0xFFFFFFFF), every flag reads
// 0 and every hook does nothing; state an absent neighbour would own (the
// guest code dispatch's depth and latches) is plain storage of the core's.
// Tests install fake tables the same way.
//
// Timed devices (a cycles-to-next-event query and an advance in a table
// below) meet the device service on these terms, which let it leave a device
// behind until something needs it:
// - Between two of its own events a device's advance adds up: advancing by a
//   and then by b leaves it as advancing by a + b, and no advance reads
//   another device's state or the I/O registers.
// - Its answer counts from the cycle it was last advanced to (the clock reads
//   that cycle while the service asks), so the absolute cycle of its next
//   event stays where it is while nothing touches the device.
// - Only its own register accesses (and its events) move its next event;
//   anything else that moves it earlier sets `psx_next_service_cycle` to 0.
// An I/O access then brings only the devices it reaches to the present
// (psx_devices_mmio_sync_for); the others catch up at the next deadline in
// one step, with the same result.

#include <cstdint>

#include "base/relaxed_global.h"
#include "core/psx_abi.h"

// GPU ports and GP0 queue timing (src/gpu).
struct PsxGpuLink {
  uint32_t (*gpu_read_gpuread)();
  uint32_t (*gpu_read_gpustat)();
  void (*gpu_set_gp0_source)(uint32_t source);
  void (*gpu_write_gp0)(uint32_t word);
  void (*gpu_write_gp1)(uint32_t word);
  uint32_t (*gpu_queue_cycles_to_event)();
  void (*gpu_queue_service)();
  // The per-vertical-blank step (field flip, per-frame bookkeeping, the host
  // frame callback).
  void (*gpu_vblank_tick)();
  // Runs a deferred vertical-blank present (when one is pending and allowed).
  void (*gpu_vblank_flush_present)();
  // Drops a pending deferred present.
  void (*gpu_vblank_clear_deferred_present)();
  // The display state the video timing reads.
  int (*gpu_video_standard_is_pal)();
  int (*gpu_display_is_interlaced)();
  // Deferred vertical-blank presents waiting (gpu_vblank_flush_present does
  // nothing while this is below 1): the interrupt check reads it before
  // calling.
  const int32_t* gpu_present_pending;
};

// DMA controller ports, timing and the transfer context (src/gpu).
struct PsxDmaLink {
  uint32_t (*dma_read)(uint32_t address);
  void (*dma_write)(uint32_t address, uint32_t value);
  void (*dma_write_masked)(uint32_t address, uint32_t value, uint32_t mask);
  void (*dma_advance)(uint32_t n);
  uint32_t (*dma_cycles_to_internal_event)();
  uint32_t (*dma_cycles_to_irq)(uint32_t mask);
  uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t mask);
  const int32_t* g_dma_exec_depth;
  const uint32_t* g_dma_initiator_pc;
  const int32_t* g_dma_cur_ch;
  const uint32_t* g_dma_cur_madr;
  const uint32_t* g_dma_cur_bcr;
  // 1 while a CD-ROM DMA transfer runs.
  int (*dma_cdrom_transfer_active)();
  // Cycles a running transfer currently holds the bus against CPU reads (0
  // when none); added to the latency of every timed load.
  uint32_t (*dma_cpu_read_penalty)();
  // 1 when reading the register at `address` (word aligned) gives the same
  // value, and changes nothing but what dma_reads_repeated counts, until the
  // unit's next event (the loop watch may then repeat a pass that reads it).
  int (*dma_read_stationary)(uint32_t address);
  // `n` more reads of that register, repeated without being made: what each
  // would have counted.
  void (*dma_reads_repeated)(uint32_t address, uint64_t n);
  // The unit's next event that a guest reading no RAM, no MDEC register and
  // no channel's address or count could see (MDEC output batches count
  // where they drain the decoder), and the RAM words [*lo, *hi) the MDEC's
  // output still writes; 0 when it passes no batch over.
  uint32_t (*dma_cycles_to_seen_event)(uint32_t* lo, uint32_t* hi);
};

// MDEC ports (src/gpu).
struct PsxMdecLink {
  uint32_t (*mdec_read)(uint32_t address);
  void (*mdec_write)(uint32_t address, uint32_t value);
};

// The cycle-exact reference GPU timing model (src/render/sw).
struct PsxSourceGpuLink {
  int (*source_gpu_runtime_active)();
  void (*source_gpu_runtime_advance)();
  uint32_t (*source_gpu_runtime_cycles_to_event)();
};

// CD-ROM controller (src/cdrom).
struct PsxCdromLink {
  uint32_t (*cdrom_read)(uint32_t address);
  void (*cdrom_write)(uint32_t address, uint32_t value, int width);
  void (*cdrom_advance)(uint32_t n);
  uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
  // 1 while the game loads from the disc (the drive reads data sectors).
  int (*cdrom_load_in_progress)();
};

// SPU ports (src/cdrom).
struct PsxSpuLink {
  uint32_t (*spu_read)(uint32_t address);
  void (*spu_write)(uint32_t address, uint32_t value);
  // SPUCNT; bit 6 enables the per-sample audio pump events.
  uint32_t (*spu_ctrl_read)();
};

// Serial port: pads and memory cards (src/input).
struct PsxSioLink {
  uint32_t (*sio_read)(uint32_t address);
  void (*sio_write)(uint32_t address, uint32_t value, int width);
  void (*sio_tick)(int n);
  void (*sio_advance)(uint32_t n);
  uint32_t (*sio_cycles_to_irq)(uint32_t mask);
  void (*sio_card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
  // 1 while a memory-card protocol is in progress on either slot.
  int (*sio_card_protocol_active)();
  // Changes whenever the port makes progress (a byte transferred).
  uint32_t (*sio_get_seq)();
  // 1 while the port has nothing in flight and no interrupt counting down:
  // advancing or ticking it then changes nothing and it has no next event,
  // until a register write gives it work.
  int (*sio_quiet)();
  // 1 when a read at `address` (a port register as sio_read takes it, or
  // I_STAT's, whose read ticks the port) gives the same value, and changes
  // nothing but what sio_reads_repeated counts, until the port's next event.
  int (*sio_read_stationary)(uint32_t address);
  // `n` more reads of the port's registers, repeated without being made.
  void (*sio_reads_repeated)(uint64_t n);
};

// What a store made during a render pass may touch: the RAM and scratchpad in
// use, whether the CPU isolates its cache, and the I/O write path.
struct PsxRenderPassStoreContext {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  int isolated;
  void (*io_write)(uint32_t address, uint32_t value, int width);
};

// Render passes of the multi-view renderer (src/widescreen).
struct PsxRenderPassLink {
  int (*render_pass_mmio_read_allowed)(uint32_t address, int width);
  int (*render_pass_store_to)(const PsxRenderPassStoreContext* ctx, uint32_t address,
                              uint32_t value, uint32_t width);
};

// Game-side netplay (net/game).
struct PsxNetplayLink {
  int (*psx_netplay_active)();
  void (*psx_netplay_pump)();
  // While a top-level resume is active: a replacement for a restored PC of 0
  // (1 with *pc filled in), else 0.
  int (*psx_netplay_rb_recover_null_pc)(CPUState* cpu, uint32_t* pc);
  // Takes a pending rollback snapshot at a dispatchable PC.
  void (*psx_netplay_poll_snap)(CPUState* cpu, uint32_t pc);
  int (*psx_selfcheck_enabled)();
  void (*psx_selfcheck_poll)(CPUState* cpu, uint32_t pc);
  // 1 while rollback replays ticks (the overlay loader admits nothing then).
  int (*psx_netplay_is_resimulating)();
  // Non-zero while a session is attached, i.e. whenever psx_netplay_active
  // may answer non-zero; the interrupt check reads it instead of calling at
  // every taken branch. nullptr: the answer is always asked.
  const int* session_attached = nullptr;
  // True while a rollback snapshot waits for its safe point: the interrupt
  // check runs the polls at its next chance, as for a save state. Left to
  // the periodic polls, the snapshot's instant would depend on the check
  // counters, which restart at every load: a player that loaded (an aborted
  // episode's follower) saved the same tick at another instant than its
  // peer, and a save moves the devices to its instant. nullptr: never.
  const bool* snap_wanted = nullptr;
};

// Debug server and diagnostic recorders (debug).
struct PsxDebugLink {
  void (*debug_server_trace_mmio_read)(uint32_t address, uint32_t value, int width);
  void (*debug_server_trace_mmio_write)();
  void (*debug_server_trace_ram_read_watch)(uint32_t address, uint32_t value);
  void (*parity_trace_note_write)(uint32_t ram_index, uint32_t width, uint32_t writer_pc);
  void (*card_data_writes_check)(uint32_t ram_index, uint32_t value, uint32_t width);
  void (*device_trace_note)(int line, uint32_t detail);
  void (*starvation_watchdog_check)();
  void (*starvation_ring_pc_sample)();
  // Runs one pending debug-server request on the calling (main) thread.
  void (*debug_server_poll)();
  void (*debug_server_wait_if_paused)();
  // An exception handler left by an escape or resumed after one: (kind, the
  // CPU's pc, the long-jump value).
  void (*debug_server_log_restore_event)(uint32_t kind, uint32_t pc, uint32_t jmp);
  // A guest thread event: (kind, cpu, current TCB, target TCB, a PC or
  // reason); a context save names the saved TCB as current and its resume PC,
  // a restore the restored TCB as target and its resume PC.
  void (*debug_server_log_thread_event)(uint32_t code, CPUState* cpu, uint32_t current_tcb,
                                        uint32_t target_tcb, uint32_t value);
  void (*event_ring_record)(uint32_t kind, uint32_t value);
  void (*event_ring_record_aux)(uint32_t kind, uint32_t source, uint32_t value);
  // Notes a published resume PC; returns whether it is dispatchable.
  int (*psx_publish_note)(int kind, uint32_t pc, uint32_t extra);
  // A jump to an address without code: (target, physical target, ra, a0, a1).
  void (*psx_unknown_dispatch_record)(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0,
                                      uint32_t a1);
  // The dispatch ring: its sequence and entry index AND 0xFFFF.
  uint64_t (*crash_trace_dispatch_seq_get)();
  uint32_t (*crash_trace_dispatch_ring_get)(uint32_t index);
  const int* g_ram_read_watch_active;
  const uint32_t* g_debug_current_func_addr;
  // The guest PC of the last store (core writes it for the stores it makes
  // on the guest's behalf).
  uint32_t* g_debug_last_store_pc;
  CPUState* const* debug_cpu_ptr;
  // Listening flag, port and last set-up errno of the debug server (each
  // output may be null); the fatal halt keeps serving it when it listens.
  void (*debug_server_get_status)(int* listening, int* port, int* error);
  // Non-zero while parity_trace_note_write or card_data_writes_check may do
  // anything with a RAM store; nullptr: they may at any time (every store
  // then takes the general way).
  const int* store_checks_live = nullptr;
  // The parity trace's armed flag and its recorder, for the thread changes
  // of ChangeThread (kind 3); nullptr: nothing is recorded.
  const int* parity_trace_armed = nullptr;
  void (*parity_trace_record)(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                              uint32_t (*read_word)(void* user, uint32_t address), void* user) = nullptr;
  // Non-zero while debug_server_trace_mmio_read may do anything with a read;
  // nullptr: at any time (a table that hooks the trace sets it so). While it
  // reads 0, the reads the loop watch repeats are only counted.
  const int* mmio_read_trace_live = nullptr;
  // Waits until a debug-server request is posted or `ms` milliseconds have
  // passed (1: one is posted); the pause loops rest in it so that a request
  // is served at once. nullptr: the caller sleeps the time.
  int (*debug_server_wait_request)(int ms) = nullptr;
};

// Guest code execution (src/exec): the load/store shadow, PGXP, the overlay
// loader, the game-start flag and the interpreter's code caches over RAM.
struct PsxExecLink {
  const int* g_ls_mode;             // 0 off, 1 record, 2 replay
  int* g_ls_suppress_record;        // raised around interrupt checks
  const int* g_ls_replay_active;
  uint32_t (*ls_read_hook)(uint32_t address, uint32_t size, uint32_t value);
  void (*ls_write_hook)(uint32_t address, uint32_t size, uint32_t value);
  void (*ls_shadow_record_unreplayable)();
  void (*pgxp_invalidate_word)(uint32_t address);
  void (*overlay_loader_note_code_write)();
  void (*overlay_loader_active_write_check)(uint32_t phys, uint32_t size);
  void (*overlay_loader_resync_validation_after_restore)();
  int (*fntrace_is_game_started)();
  void (*dirty_ram_irq_ambient_resync_after_restore)();
  uint32_t (*psx_text_source_mismatch)(const uint8_t* image, uint32_t image_base,
                                       uint32_t image_len, const uint32_t* page_crcs,
                                       uint32_t crc_count, uint32_t source_base,
                                       uint32_t source_len, uint32_t* page_bits,
                                       uint32_t page_bits_words, uint32_t* first_page);
  // Bitmaps over the 8 MiB RAM window: one bit per word (65,536 words each;
  // the dispatch-segment map is three such planes in a row: KUSEG, KSEG0,
  // KSEG1) and one bit per 4 KiB page (64 words).
  uint32_t* g_dirty_ram_exec_pc_bitmap;
  uint32_t* g_dirty_ram_exec_page_bitmap;
  uint32_t* g_dirty_ram_dispatch_pc_bitmap;
  uint32_t* g_dirty_ram_dispatch_seg_bitmap;
  // Guest code dispatch state the interrupt delivery and the scheduler save,
  // clear and restore around handlers and escapes.
  int* g_psx_dispatch_depth;
  int* g_dirty_interp_active;
  psx::RelaxedGlobal<int>* g_exec_phase;
  uint32_t* g_dirty_safe_resume_pc;
  uint32_t* g_cosim_dirty_pump_site;
  int* g_precise_mode;
  int32_t* g_call_unit_depth;
  // The load/store recorder: an exception was entered.
  void (*ls_note_exception_entry)();
  // The interpreter checkpoint around the exact-mode fetch of a delivery.
  void (*dirty_ram_checkpoint_enter)(uint32_t resume_pc, int in_slot, uint32_t slot_target,
                                     int slot_taken);
  void (*dirty_ram_checkpoint_leave)();
  // The overlay loader's shadow comparison around escapes and thread switches.
  void (*overlay_loader_shadow_escape_fixup)(uint64_t epoch);
  void (*overlay_loader_shadow_scheduler_escape_fixup)();
  int (*overlay_loader_shadow_native_thread_switch_bail)();
  // The load/store recorder, after an access it recorded: the cycles the
  // access moved the clock (a device holding the CPU) and, for a read, the
  // bus wait its timed load was charged before it.
  void (*ls_note_access)(uint64_t cycles, uint32_t bus_wait);
  // During a replay: the bus wait of the read about to be replayed, as it
  // was recorded (`live` when the next operation is no read).
  uint32_t (*ls_replay_bus_wait)(uint32_t live);
};

inline constexpr uint32_t kPsxRamWordBitmapWords = 65536;  // 8 MiB / 4 / 32
inline constexpr uint32_t kPsxRamPageBitmapWords = 64;     // 2048 pages / 32

// Host frame (src/host).
struct PsxHostLink {
  const uint64_t* s_frame_count;
};

// Machine snapshots, savestates and rewind (src/state): the polls the
// interrupt check runs at its safe points.
struct PsxStateLink {
  int (*savestate_pending)();
  void (*savestate_poll)(CPUState* cpu, uint32_t hint_pc);
  void (*psx_rewind_poll)(CPUState* cpu, uint32_t pc);
  // Takes the armed boot-state snapshot when the game's own code starts.
  void (*boot_state_trigger_capture)(CPUState* cpu);
  // While both are zero savestate_pending answers 0 (no save or load is
  // requested and no rewind history is armed), so the interrupt check reads
  // them instead of calling at every taken branch. nullptr: always asked.
  const int* save_or_load_requested = nullptr;
  const int* rewind_armed = nullptr;
};

// The mod runtime's function-entry hook context (mods): saved around guest
// exception handlers and reset after escapes.
struct PsxModEntryContext {
  int32_t function_entry_depth;
  int32_t replacement_depth;
  const void* plugin;  // the running plan plugin record, or null
  CPUState* cpu;       // the guest call being dispatched, or null
  bool finish;
};
struct PsxModLink {
  void (*mod_runtime_function_entry_context_save)(PsxModEntryContext* ctx);
  void (*mod_runtime_function_entry_context_restore)(const PsxModEntryContext* ctx);
  int (*psx_mod_function_entry_active)();
  // Non-zero while a plugin's host output scope is open.
  int (*psx_mod_host_output_scope)();
};

// The tables core uses now; never null.
struct PsxCoreLinks {
  const PsxGpuLink* gpu;
  const PsxDmaLink* dma;
  const PsxMdecLink* mdec;
  const PsxSourceGpuLink* source_gpu;
  const PsxCdromLink* cdrom;
  const PsxSpuLink* spu;
  const PsxSioLink* sio;
  const PsxRenderPassLink* render_pass;
  const PsxNetplayLink* netplay;
  const PsxDebugLink* debug;
  const PsxExecLink* exec;
  const PsxHostLink* host;
  const PsxStateLink* state;
  const PsxModLink* mod;
};

extern PsxCoreLinks g_psx_links;

// psx_netplay_active through the link, without the call while no session is
// attached.
[[gnu::always_inline]] inline int psx_link_netplay_active() {
  const PsxNetplayLink* l = g_psx_links.netplay;
  if (l->session_attached && *l->session_attached == 0) return 0;
  return l->psx_netplay_active();
}

// A rollback snapshot waits for the polls (see PsxNetplayLink::snap_wanted).
[[gnu::always_inline]] inline bool psx_link_netplay_snap_wanted() {
  const bool* w = g_psx_links.netplay->snap_wanted;
  return w && *w;
}

// savestate_pending through the link, without the call while nothing is
// requested or armed.
[[gnu::always_inline]] inline int psx_link_savestate_pending() {
  const PsxStateLink* l = g_psx_links.state;
  if (l->save_or_load_requested && l->rewind_armed && *l->save_or_load_requested == 0 &&
      *l->rewind_armed == 0)
    return 0;
  return l->savestate_pending();
}

// Each installs the owner's table (kept by pointer: it must outlive its use);
// null puts the absent neighbour back. A table must fill every slot.
void psx_link_install_gpu(const PsxGpuLink* link);
void psx_link_install_dma(const PsxDmaLink* link);
void psx_link_install_mdec(const PsxMdecLink* link);
void psx_link_install_source_gpu(const PsxSourceGpuLink* link);
void psx_link_install_cdrom(const PsxCdromLink* link);
void psx_link_install_spu(const PsxSpuLink* link);
void psx_link_install_sio(const PsxSioLink* link);
void psx_link_install_render_pass(const PsxRenderPassLink* link);
void psx_link_install_netplay(const PsxNetplayLink* link);
void psx_link_install_debug(const PsxDebugLink* link);
void psx_link_install_exec(const PsxExecLink* link);
void psx_link_install_host(const PsxHostLink* link);
void psx_link_install_state(const PsxStateLink* link);
void psx_link_install_mod(const PsxModLink* link);

// Every neighbour absent again.
void psx_links_reset();

// The absent tables, for fakes that override only a few slots.
extern const PsxGpuLink kPsxAbsentGpuLink;
extern const PsxDmaLink kPsxAbsentDmaLink;
extern const PsxMdecLink kPsxAbsentMdecLink;
extern const PsxSourceGpuLink kPsxAbsentSourceGpuLink;
extern const PsxCdromLink kPsxAbsentCdromLink;
extern const PsxSpuLink kPsxAbsentSpuLink;
extern const PsxSioLink kPsxAbsentSioLink;
extern const PsxRenderPassLink kPsxAbsentRenderPassLink;
extern const PsxNetplayLink kPsxAbsentNetplayLink;
extern const PsxDebugLink kPsxAbsentDebugLink;
extern const PsxExecLink kPsxAbsentExecLink;
extern const PsxHostLink kPsxAbsentHostLink;
extern const PsxStateLink kPsxAbsentStateLink;
extern const PsxModLink kPsxAbsentModLink;
