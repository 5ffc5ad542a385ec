#pragma once
// The rollback side of the netplay driver as the driver reaches it: the
// engine binding, the episode and tip-hold state, the rollback pump and
// frame steps, the boot-digest gate, frame-commit hooks, FMV windows and
// media keyframes. (The host frame's and the core's rollback queries are in
// netplay_host_frame.h and psx_netplay.h.)

#include <cstdint>

#include "core/psx_abi.h"
#include "net/game/netplay_host_frame.h"

struct ZNetSession;
struct ZNetHashConfirm;
struct ZNetInputHistory;

// What the driver hands the rollback engine when a rollback match starts.
struct PsxNetplayRbBinding {
  ZNetSession** session;
  CPUState* cpu;
  ZNetHashConfirm* hc;
  ZNetInputHistory* hist;
  uint32_t bios_checksum;
  uint32_t entry_pc;
  int32_t seats;
  int32_t local_slot;
  // The input delay is read through the pointer each time: the session
  // may commit another delay than the one configured (the host's).
  const int32_t* delay;
  void (*apply_frame_slot)(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t type,
                           uint8_t analog_x2, uint8_t analog_y2);
  void (*publish_hist)(uint32_t tick);
};
using PsxNetplayRbBindArgs = PsxNetplayRbBinding;

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
// The save-state integrity words the snapshots are keyed by, once the
// session has them (save states are configured after the match starts).
void psx_netplay_rb_set_integrity(uint32_t bios_checksum, uint32_t entry_pc);
// The CPU block, when the driver learns it after the match started.
void psx_netplay_rb_bind_cpu(CPUState* cpu);
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();

// Episode state.
int psx_netplay_rb_active();
// Phases 2..4 (baseline, replay, verify).
int psx_netplay_rb_is_resimulating();
// Snapshots held in the ring.
uint32_t psx_netplay_rb_snap_count();
// The scheduler resumes at a top-level PC after a restore.
int psx_netplay_rb_top_level_resume_active();
int psx_netplay_rb_has_pending_load();
// Any of a pending load, a pending resume or a pending realign.
int psx_netplay_rb_load_pending();
// A realign queued outside an episode whose snapshot is not loaded yet:
// the session's tick already stands after the realign tick.
int psx_netplay_rb_realign_queued();
uint32_t psx_netplay_rb_phase();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_replay_ticks_total();
int psx_netplay_rb_rtt_estimate_ms();

// Admission inside an episode or with a pending load: 1 admitted.
int psx_netplay_rb_try_admit();
// The rollback pump, the ownership step and the rollback frame end.
void psx_netplay_rb_pump();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_finish_frame();
// Told at the start of a replay frame's end, before the wire is pumped: an
// episode that ends before the frame end counts the tick still moves the
// tick on past the one the machine ran.
void psx_netplay_rb_replay_frame_end_begins();
void psx_netplay_rb_poll_replay_stall();
// Snapshot requests and the safe-point poll.
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t pc);
// Begins a rewind episode at (tick, slot); 0 when refused.
int psx_netplay_rb_begin_rewind(uint32_t tick, int slot);
// The newest snapshot below tick that an episode could still replay tick
// from (held here, the input rings holding every tick after it); 0 when no
// episode can reach tick any more. *ticks_left: how many ticks more the
// rings may move on before that snapshot leaves their reach.
uint32_t psx_netplay_rb_replay_load_below(uint32_t tick, uint32_t* ticks_left = nullptr);
// psx_netplay_rb_begin_rewind, the rewind cooldown not holding it.
int psx_netplay_rb_begin_rewind_waiving_cooldown(uint32_t tick, int slot);
// Begins an episode at (tick, slot) whose load every seat takes from seat
// 0's snapshot (a keyframe), whatever the seats' machines were; the rewind
// cooldown does not hold it. 1 begun, 0 refused (a later call may
// succeed), -1 never: media keyframes are switched off.
int psx_netplay_rb_begin_resync(uint32_t tick, int slot);
// Folds a late input at (tick, slot) into the running episode (a higher
// target, and ticks already replayed run again); 1 when folded (or the
// held episode committed for it), 0 when a fresh episode must be begun.
int psx_netplay_rb_tip_extend(uint32_t tick, int slot);
// The engine's tip runway (ticks a held tip may take in; 0 without one),
// and the hold's quiet release blocked (1) or let go (0): a correction it
// could not take must not be released as quiet.
unsigned psx_netplay_rb_tip_runway();
void psx_netplay_rb_tip_hold_block_quiet(int on);
// How many ticks past a held tip still run on guessed inputs (the engine's
// seal slack; 0 while the hold has a rereplay deferred), and that deferred
// rereplay (its first tick, 0 when none).
unsigned psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
unsigned psx_netplay_rb_tip_hold_rereplay_from();

// Boot digest gate.
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(int slot, uint32_t digest);
int psx_netplay_rb_boot_dig0_gate();

// Frame commits and forks.
// A peer's frame commit of a tick after a rereplay's reload that this seat
// has not run again yet (no digest of it, or one from before the rereplay
// that differs): dropped rather than compared.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t digest);
// A peer's frame commit of `tick` from `seat` arrived: while this seat waits
// for the POSTs, a peer still replaying the episode's span shows its
// progress by them.
void psx_netplay_rb_note_peer_frame_commit(int seat, uint32_t tick);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
void psx_netplay_rb_request_post_fmv_heal_kf();
// Copies the CPU block with its pc zeroed (the frame-commit digest's view).
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* destination, const CPUState* cpu);

// FMV windows.
int psx_netplay_rb_fmv_defer_rewind();
// Returns and clears the promote-sweep flag (set whenever a cooldown is armed).
int psx_netplay_rb_take_promote_sweep();
// The FMV lockstep was released and the tick is still inside its unlock grace.
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_fmv_settle_active();
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);

// Media keyframes (state-transfer operation 3).
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
void psx_netplay_rb_media_kf_receive(const uint8_t* data, uint32_t size);
// An episode waits for its media keyframe (1); the host's offer steps on
// while it does (the pump's media step, also run while resimulating).
int psx_netplay_rb_media_kf_waiting();
void psx_netplay_rb_media_kf_pump();

// The RB_SYNC messages the rollback pump drains: content pieces go to the
// content agreement.
void psx_netplay_rb_drain_sync();

// What the driver offers the rollback side: the fork-recovery memory of the
// frame commits, the hash-confirmation watermark and whether it covers a
// tick, and the scheduler's episode boundary.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
uint32_t psx_netplay_resolved_through();
// The wire reconciliation's stick corrections since the match started (or
// its last shared load): predictions promoted through the promote gate, and
// those a rewind had to repair.
void psx_netplay_rb_wire_counts(uint32_t* gate_promotes, uint32_t* stick_rewinds);
int psx_netplay_hash_confirm_through(uint32_t tick);
void psx_netplay_timesync_on_episode_boundary();
