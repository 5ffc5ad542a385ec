#pragma once
// Rollback's machine snapshots: which program counter a restored snapshot
// may resume at, the schedule that decides which ticks get a snapshot (every
// interval tick, a dense window near the tip, every tick of a replay or an
// FMV window), the saves and loads through the state machinery, and the pin
// (a private copy of one snapshot that outlives the ring). Emulation thread
// only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/psx_abi.h"

struct RbeSnapRing;

// ---- Resume PCs

// The game's two pairs of resume points that must resume at one of them.
uint32_t netplay_rb_fold_pc(uint32_t pc);
// Whether a restored guest may resume at pc: dispatchable, word aligned, no
// exception vector (0x80000000, 0x80000080, 0xBFC00180), and either in the
// BIOS window or in main RAM (below ram_size) past its first 4 KiB.
bool netplay_rb_resume_pc_ok_in(uint32_t pc, uint32_t ram_size);
bool netplay_rb_resume_pc_ok(uint32_t pc);

// The candidates for a snapshot's resume PC, in the order they are tried.
struct NetplayRbResumeCandidates {
  uint32_t irq_check_pc;   // the last interrupt check
  uint32_t sticky;         // the last PC that passed
  uint32_t irq_resume_pc;  // compiled code's resume after an interrupt
  uint32_t ra;             // general register 31
  uint32_t hint;
  uint32_t cpu_pc;
};
// While the session runs the first candidate that passes, folded; before it
// (or for the tick-0 snapshot) only a BIOS-window candidate, unfolded; 0
// when none qualifies.
uint32_t netplay_rb_pick_resume_pc_from(const NetplayRbResumeCandidates& c, bool session_running,
                                        uint32_t ram_size);

// ---- Snapshot schedule

inline constexpr uint32_t kRbDenseFifoMax = 24;

struct NetplayRbSnapSchedule {
  uint32_t interval;  // 1..32
  uint32_t dense;     // 0..24
  uint32_t fifo[kRbDenseFifoMax];
  uint32_t fifo_head;  // next write
  uint32_t fifo_n;
};

// What the schedule needs to know of the rollback state for one request.
struct NetplayRbSnapView {
  bool engine;
  bool episode_active;
  uint32_t load_tick;  // of the active episode
  bool resimulating;   // phases 2..4
  bool tip_holding;
  uint32_t auth_through;
  bool pin_valid;
  uint32_t pin_tick;
  // FMV: media playing now and its snapshot interval; whether the ordinary
  // cadence applies (outside the windows after media).
  bool fmv_media;
  uint32_t fmv_interval;
  bool ordinary_cadence;
  // The dense FIFO's floor (0 none) and the agreed span that keeps evicted
  // snapshots.
  uint32_t dense_floor;
  bool agreed_valid;
  uint32_t agreed_lo, agreed_hi;
};

// Reads PSX_NET_SNAP_INTERVAL and PSX_NET_SNAP_DENSE (an invalid value keeps
// the default) and empties the FIFO.
void netplay_rb_snap_schedule_init(NetplayRbSnapSchedule* s);
// Decides whether tick gets a snapshot (true: mark it pending). Dense ticks
// enter the FIFO, whose evicted ticks leave the ring. *fmv_dense_through is
// raised for a snapshot taken for an FMV window.
bool netplay_rb_snap_schedule_request(NetplayRbSnapSchedule* s, RbeSnapRing* ring, uint32_t tick,
                                      const NetplayRbSnapView& v, uint32_t* fmv_dense_through);
void netplay_rb_tip_dense_push(NetplayRbSnapSchedule* s, RbeSnapRing* ring, uint32_t tick,
                               const NetplayRbSnapView& v);

// ---- Saves, loads and the pin

// Starts the save telemetry (counts, times, sizes) over for a new match.
void netplay_snap_tele_reset();

// A snapshot of the live machine with the given CPU block into the ring.
bool netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                            uint32_t entry_pc);
// Restores the ring's snapshot of tick through the whole loader; 0 when the
// tick has none or the loader refuses (the machine then stays as it was).
int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu_out, uint32_t bios_checksum,
                           uint32_t entry_pc);
// What follows a rollback load: the cycle clock, interrupts and vblank and
// the drive's deadlines pick up the restored machine; the SPU's CD audio
// input starts empty unless the snapshot restored it or a stream plays; the
// overlay loader forgets its misses. (Not the save state's fast-forward of
// pending drive work: a replay must run as the live ticks ran.)
void netplay_snap_ring_resync_after_load();

struct NetplayRbPin {
  uint8_t* data;  // owned
  std::size_t size;
  uint32_t tick;
  bool valid;
};
void netplay_rb_pin_free(NetplayRbPin* pin);
// Copies bytes as the new pin (the old one freed); false leaves the old pin.
bool netplay_rb_pin_set(NetplayRbPin* pin, uint32_t tick, const uint8_t* bytes, std::size_t size);
bool netplay_rb_pin_holds(const NetplayRbPin* pin, uint32_t tick);

// ---- The snapshot audit (PSX_RB_SNAP_AUDIT names a folder)

// One audit line for a stored snapshot: 'R' (resimulating) or 'L', the tick,
// then per section " id:crc" and, for payloads of at most 4096 bytes (not
// section 16), "=" and the payload in hex. False (nothing) when no section
// list is found in the first 256 bytes.
bool netplay_snap_audit_line(const uint8_t* bytes, uint64_t size, uint32_t tick, bool resimulating,
                             std::string* out);
// Appends the line to "<folder>/snap-audit-p<slot>.txt" (opened on first
// use; a file that cannot be opened turns the audit off for the run).
void netplay_snap_audit_note(uint32_t tick, const uint8_t* bytes, uint64_t size, bool resimulating, int slot);
