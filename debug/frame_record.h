#pragma once
// The frame history (one record per emulated frame, with up to four 128-byte
// RAM snapshots), the RAM snapshot slots it copies, the recorded frame (the
// guest memory accesses of one chosen frame) and the RAM read watch that
// fills it. The history's recorder, which also advances the frame counter,
// is debug_server_record_frame (debug/commands/debug_commands.h).
//
// Nothing is allocated before it is used: the history at its first record,
// the recorded-frame buffer at its first access. A start of the debug
// server resets the counters and keeps the memory.

#include <cstdint>

inline constexpr uint32_t kFrameHistoryCapacity = 36000;
inline constexpr uint32_t kRecBufCapacity = 400000;

struct FrameHistoryRecord {
  uint32_t frame;
  int32_t verify_pass;  // -1: no verification was made
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t sr, cause, epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h, disp_disabled;
  uint16_t pad_buttons;
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  char last_func[32];
  uint32_t snapshot_addrs[4];
  uint8_t snapshot_data[4][128];
};

// Access kinds of the recorded frame.
enum : uint8_t { kRecRamWrite = 0, kRecSpWrite = 1, kRecMmioWrite = 2, kRecMmioRead = 3, kRecRamRead = 4 };

struct RecAccess {
  uint8_t kind;
  uint32_t addr, value, pc, ra;
  uint64_t cycle;
};

// --- Frame history ---------------------------------------------------------
// The ring (null before the first record) and the frames recorded so far.
extern FrameHistoryRecord* s_frame_history;
extern uint64_t s_history_count;
// The slot for the next record, allocating the ring on first use (null when
// the allocation fails).
FrameHistoryRecord* frame_history_slot(uint64_t frame);
// The record of `frame` when the ring holds it (in range and the slot's
// frame matches), else null. `in_range` (may be null) tells whether the frame
// lies between the oldest and the newest frame kept.
const FrameHistoryRecord* frame_history_get(uint64_t frame, bool* in_range);
uint64_t frame_history_oldest();

// --- RAM snapshot slots (set_snapshot) ---------------------------------------
extern uint32_t s_snapshot_addrs[4];
extern int s_snapshot_active[4];

// --- Recorded frame --------------------------------------------------------
extern int64_t s_rec_frame;  // the frame recorded, -1 none
extern RecAccess* s_rec_buf;  // null until the first access is recorded
extern uint32_t s_rec_count;
extern uint32_t s_rec_overflow;
// Arms recording of `frame` (negative: none) and clears the count and the
// overflow count.
void debug_record_frame_arm(int64_t frame);
// Name of an access kind in replies ("ramw", "spw", "mmiow", "mmior",
// "ramr", "?").
const char* rec_kind_name(uint8_t kind);

// --- RAM read watch ------------------------------------------------------------
extern uint32_t s_rwatch_lo, s_rwatch_hi;
// Reads PSX_READ_WATCH ("lo,hi"; both base 0): both bounds stored, the watch
// on when lo < hi.
void debug_read_watch_from_env();

// Resets the history count, the snapshot slots and the recorded frame
// (start of the server).
void frame_record_on_start();
