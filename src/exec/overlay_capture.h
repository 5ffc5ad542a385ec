#pragma once
// Overlay capture: the code the game loads into RAM at run time, saved as
// capture files for the overlay compile tool.
//
// The interpreter marks every word it executes and every address it is
// dispatched to. A capture turns that evidence into a store file: a JSON
// array of the RAM windows that held executed code, with their bytes and the
// executed and entered addresses ("kestralon overlay capture v3"). Captures
// are taken before a CD-ROM DMA overwrites executed code (so the outgoing
// overlay is not lost), periodically while uncompiled code keeps running
// (which then asks the code provider to compile), and at shutdown. Each is
// committed as the latest store file and, additively, into a history folder
// named by its content signature; the optional durable history appends a
// line per new capture to an addendum file beside the store.
//
// The emulation thread only copies RAM and the evidence; two writer threads
// (the outgoing-overlay queue and the periodic capture) write the files.
// Every file is published by an exclusively created temporary file and a
// rename, so a reader never sees a partial store or history file.

#include <cstdint>

namespace psx {
class SnapshotPool;
}

// ---- Configuration (the start-up's overlay worker) ------------------------------------

// Sets the store path (null or empty: "overlay_captures.json"); a path of 768
// bytes or more is refused with a message and result 0. Starts the writer of
// outgoing overlays and returns 1.
int overlay_capture_set_path(const char* path);
// "<dir>/overlay_captures.json" (dir "." when null), then as set_path.
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int on);
// Under PSX_RESIDENT_RINGS: the pool of snapshot buffers holds as many as it
// keeps for the current RAM size, every page of them in memory, so that a
// capture taken later writes into memory the process already holds (what
// the memory soak relies on). Called at the debug server's start and when
// capture becomes active. The bytes of those buffers; 0 when not asked for.
uint64_t overlay_capture_make_snapshots_resident();
// The durable history: an addendum line per new capture in the store's
// folder, and with `immutable_dir` a copy of each capture there; `game_id`
// names them ("UNKNOWN" when null or empty; letters, digits and '-' kept).
void overlay_capture_configure_history(int enable, const char* immutable_dir, const char* game_id);
void overlay_autocapture_set_enabled(int on);

// ---- Notifications (CD-ROM DMA into RAM) -------------------------------------------------

// Before a CD-ROM DMA writes [address, address + length): the executed code
// it would overwrite is captured and its evidence cleared.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// After it wrote: the transferred bytes are recorded; the first such
// notification after the game's own code started makes capture active.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const void* bytes);

// ---- Queries --------------------------------------------------------------------------

int overlay_capture_count();
// CRC-32 of a zeroed buffer of `size` bytes holding every recorded DMA
// window that starts in [address, address + size) at its offset.
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futility);
// "write-join", "write-retry", "provider-pending", "disabled", "write-busy",
// "interval" or "none".
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_attempts,
                                   int* request_pending, uint32_t* request_attempts);
// The writer queue as one JSON object; its length, or -1 (buf emptied) when
// the buffer is null, the size is 0 or less, or the text does not fit.
int overlay_capture_queue_report_json(char* buf, int size);
// The last commit failure ("" when none).
const char* overlay_capture_last_failure();
// The store path in use.
const char* overlay_capture_path();
// 1 once capture is active (the first DMA after the game's code started).
int overlay_capture_is_active();

// ---- Tests only ---------------------------------------------------------------------------

// Holds the outgoing-overlay writer before it takes its next snapshot (1)
// or lets it go on (0).
void overlay_capture_hold_writer_for_tests(int hold);
// Stops the writers and forgets every setting, record and counter.
void overlay_capture_reset_for_tests();
// The pool the snapshots' buffers come from (exec/snapshot_pool.h); the
// reset above empties it.
psx::SnapshotPool& overlay_capture_snapshot_pool_for_tests();
