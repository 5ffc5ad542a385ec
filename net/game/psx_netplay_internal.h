#pragma once
// The netplay driver's one state record and what its units share: the
// session start and shutdown (psx_netplay.cpp), the per-frame pump,
// admission and frame end (psx_netplay_frame.cpp), network pads
// (psx_net_pad.cpp), the lockstep barrier and card sync
// (netplay_barrier_sync.cpp), frame commits (netplay_frame_commit.cpp),
// content agreement (netplay_content.cpp), diagnostics (netplay_diag.cpp)
// and the admission scheduler's binding (psx_netplay_sched.cpp). Private to
// net/game; emulation thread only.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"
#include "input/psx_net_pad.h"
#include "net/game/psx_netplay_config.h"
#include "net/znet/znet_input_history.h"
#include "net/znet/znet_rb.h"
#include "net/znet/znet_session.h"

struct PsxNetplayDriver {
  // session
  ZNetSession* session;
  // local pad
  PsxNetPad staged_pad;
  uint32_t staged_valid;
  PsxNetPad live_pad;
  uint32_t live_valid;
  // match
  uint32_t started;
  int32_t seats;
  int32_t local_slot;  // the seat count for a spectator
  uint32_t spectator;
  uint32_t host_spectates;
  int32_t input_player;
  // tick
  uint32_t admitted;
  uint32_t tip_produced;
  uint32_t tip_tick;
  // sandbox
  uint32_t guest_sandbox;
  char saved_state_dir[512];
  char saved_card1[512];
  char saved_card2[512];
  uint32_t saved_bios_checksum;
  uint32_t saved_entry_pc;
  // barrier
  uint32_t barrier;
  int32_t barrier_slot;
  uint32_t card_sync_done;
  uint32_t host_card_probe_sent;
  uint32_t guest_memcard;
  uint32_t guest_card_settled;
  uint32_t guest_card_upload_sent;
  uint32_t host_card_sandbox;
  uint32_t host_card2_had_path;
  uint32_t save_staged;
  uint32_t guest_save_replied;
  uint32_t save_target;
  uint32_t load_applied;
  uint32_t load_ready_acked;
  uint32_t lockstep_committed;
  uint32_t load_apply_failed;
  uint32_t load_hash_matched;
  uint32_t local_apply_verified;
  int32_t load_verify_slot;
  uint32_t load_blob_size;
  uint32_t load_blob_checksum;
  // link
  uint32_t ice;
  uint32_t ice_hub;
  uint32_t turn_configured;
  uint32_t force_input_relay;
  uint32_t is_host;
  int32_t delay;
  int32_t prediction;
  uint32_t session_id;
  uint32_t frames_finished;
  // ICE settings
  uint16_t stun_port;
  uint16_t turn_port;
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_pass[128];
  char ice_bind[64];
  // diagnostics
  char bind[64];
  char peer[64];
  char match_kind[16];
  char lobby_server[256];
  char lobby_id[64];
  // machine
  CPUState* cpu;
  // rollback
  ZNetHashConfirm hc;
  uint32_t rollback;
  // Rollback admission predicts missing remote inputs (unless
  // PSX_RB_PREDICT=0, when a rollback match admits its ticks in lockstep).
  uint32_t predict;
  ZNetInputHistory hist;
  uint32_t pending_rewind;
  uint32_t pending_rewind_tick;
  int32_t pending_rewind_slot;
};

extern PsxNetplayDriver g_np;
extern int32_t g_np_port_of_slot[3];
extern int g_np_port_map_valid;
extern int g_np_host_spectates;
extern uint32_t g_np_peer_seats;
extern int g_np_slot_count;

// Barrier states.
enum : uint32_t {
  NP_BARRIER_IDLE = 0,
  NP_MC_UPLOAD = 1,
  NP_MC_PROBE = 2,
  NP_MC_XFER = 3,
  NP_SAVE_COORD = 4,
  NP_SAVE_PROBE = 5,
  NP_SAVE_XFER = 6,
  NP_LOAD_PROBE = 7,
  NP_LOAD_XFER = 8,
  NP_LOAD_APPLYING = 9,
  NP_LOAD_READY = 10,
};

// State-transfer operation codes.
enum : uint8_t { NP_OP_SAVE = 0, NP_OP_LOAD = 1, NP_OP_CARDS = 2, NP_OP_MEDIA_KF = 3, NP_OP_GUEST_CARD = 5 };

// The memory-card blob (both cards with their presence bytes) and the guest's
// card upload.
inline constexpr uint32_t kNetplayCardBytes = 131072;
inline constexpr uint32_t kNetplayCardBlobBytes = 4 + 2 * kNetplayCardBytes;  // 262,148
inline constexpr uint32_t kNetplayGuestCardBlobBytes = 4 + kNetplayCardBytes;  // 131,076
inline constexpr uint32_t kNetplayLoadReadyValue = 0x4C4F4144u;               // "LOAD"

// ---- psx_netplay.cpp
// Active and a session exists / the session runs.
bool np_active();
bool np_running();
// The input delay the rules use: the session's, 2 when it reports 0.
int np_rule_delay();

// ---- psx_netplay_frame.cpp
// One step of the session pump (lobby, signals, session, commits, rollback,
// content, barrier).
void np_session_pump();
// A plain lockstep try of the current tick.
int np_plain_try();
void np_starvation_clear();
void np_local_view_reset();
// Refreshes the staged pad from the live one and prepares the local tip of t.
void np_rb_produce_local_tip_for_sim(uint32_t t);

// ---- psx_netplay_rb_wire.cpp
// Rollback admission of the current tick (1 may run, 0 not yet): a missing
// remote input is predicted by holding the seat's last one.
int np_try_admit_rollback();
// An armed pause at a tick (psx_netplay_arm_tick_pause): whether tick t lies
// within the span before it admitted with real inputs only, and whether its
// admission must wait (a remote input missing; for the paused tick itself,
// anything left to repair below it).
bool np_tick_pause_near(uint32_t t);
bool np_tick_pause_holds(uint32_t t);
// Judges every prediction of the last 64 ticks whose real input arrived:
// promote it, or roll back (a rewind episode), or defer the rewind.
void np_rollback_reconcile_wire();
// After a release-only correction at `from`, later predictions still
// holding the released buttons become the corrected frame.
void np_scrub_ahead_predicted(int slot, uint32_t from, const ZNetInputFrame* corrected);
// Forgets the deferred rewind, the request guard and the log coalescing.
void np_rb_wire_reset();
// The contract decision's promote gate: whether the hash confirmation
// covers the tick `user` points to (false for none). A prediction whose
// stick drifted within tolerance is promoted once the peers' digests agreed
// through its tick: the machine provably did not care.
bool np_hash_confirm_promote_gate(void* user);
// A remote seat's input for a wire tick as the session holds it: 1 with it
// copied. The test tooling's late inputs (PSX_RB_TEST_LATE_INPUTS) read as
// not arrived yet until released.
int np_peek_remote_input(ZNetSession* s, int slot, uint32_t wire, ZNetInputEntry* out);
// A snapshot of `tick` was applied: every later tick runs again with the
// history's rows, a correction kept for one of them included.
void np_rb_wire_note_load(uint32_t tick);

// ---- psx_pad_apply.cpp
void host_sample_local(uint32_t tick, ZNetInputEntry* entry, void* user);
void host_publish(uint32_t tick, const ZNetInputEntry* entries, uint8_t count, void* user);
void np_force_session_pads_connected();
void np_apply_pad_to_slot(int slot, const PsxNetPad& pad);
// The port a session slot drives (-1 none).
int np_port_of_slot(int slot);
// The neutral analog and digital pads and the host-spectates quiet pad.
PsxNetPad np_neutral_analog_pad();
PsxNetPad np_neutral_digital_pad();
void np_sim_pad_cache_clear();
// The pad of an input entry (the neutral analog pad for a short or invalid one).
PsxNetPad np_entry_pad(const ZNetInputEntry* entry);
// One seat's history frame applied (the rollback engine's callback), and a
// tick's history applied to the ports.
void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t type,
                            uint8_t analog_x2, uint8_t analog_y2);
void np_publish_hist_sio(uint32_t tick);

// ---- netplay_barrier_sync.cpp
void np_barrier_pump();
// While an episode waits for a media keyframe (the barrier pump does not run
// during episodes): a guest answers the keyframe probe, and every side takes
// the transfers that arrived.
void np_barrier_media_kf_pump();
void np_barrier_clear();
// Admission in barrier states 9 and 10; -1 when the barrier does not decide.
int np_barrier_admit();
// The upload seat of guest-memcard mode.
int np_guest_upload_slot();
// Stages the armed save once the tick reached its target; whether the save
// is staged and written (no longer pending).
void np_barrier_stage_save();
bool np_barrier_save_written();
// The memory-card blob of this machine (both cards), or false.
bool np_build_card_blob(uint8_t* out);
// Whether a peer's memory-card blob is whole: exactly 262,148 bytes, presence
// flags 0 or 1, zero padding, zeros for an absent card's image.
bool np_card_blob_valid(const uint8_t* data, uint32_t size);
// Whether a guest's card upload carries a card: exactly 131,076 bytes, byte 0
// = 1 and zero padding (anything else means "no card").
bool np_guest_card_blob_valid(const uint8_t* data, uint32_t size);
// The guest's import of a received memory-card blob: both cards or neither
// (a card the host lacks becomes absent here too).
bool np_import_card_blob(const uint8_t* data, uint32_t size);
// Whether a peer's save blob passes the whole savestate loader's check
// (header, integrity, every section) for this match's BIOS and entry.
bool np_save_blob_acceptable(const uint8_t* data, uint32_t size, char* reason, std::size_t capacity);

// ---- netplay_frame_commit.cpp
void np_frame_commit_reset();
// A rollback load replaced the machine: the ticks run again print their
// live digest line again (a re-run is a new run of the tick).
void np_frame_commit_rearm_live_dig();
void np_emit_frame_commit(uint32_t tick);
void np_drain_peer_frame_commits();
void np_check_core_diverge();

// ---- netplay_content.cpp
// Computes the identity at start; false refuses the start (-5).
bool np_content_start(const char* content_id, uint32_t occupied_mask, int local_slot);
void np_content_clear();
// The exchange step: false while agreement is missing (the pump stops).
bool np_content_exchange();
// "content_mismatch", "content_agreement" or null when agreed (or not in force).
const char* np_content_stall();

// ---- netplay_diag.cpp
void np_diag_close();
void np_cd_bisect_trace(uint32_t tick);
void np_trace_reset();
void np_trace_local_stage(uint32_t sim, uint16_t buttons);
// The live pad while the tick's tip is already produced (it reaches no one).
void np_trace_live_only(uint32_t sim, uint16_t buttons);
// The rollback tip produced for `sim` (sent for `wire`).
void np_trace_tip_produce(uint32_t sim, uint32_t wire, uint16_t buttons);
void np_trace_sio_apply(int slot, uint32_t sim, uint16_t buttons);
void np_trace_invent(int slot, uint32_t sim, uint16_t buttons);
void np_trace_snap_load(int slot, uint16_t sdl, uint16_t sample, uint16_t seed, uint16_t sio, uint16_t merged);
void np_trace_reseed(int port, uint16_t buttons);

// ---- psx_netplay_sched.cpp (forwarders to the library's scheduler)
struct NpSchedBindArgs {
  ZNetSession** session;
  uint32_t* delay;
  int32_t* pred_cap;
  int32_t* local_slot;
  int32_t force_turn;
};
void np_sched_bind(const NpSchedBindArgs* args);
// Two of the scheduler's gates: why lockstep holds ("fmv_media",
// "fmv_desync_hold", "heal_sticky", "fmv_settle" or "fmv_lockstep", in that
// order), and the hold of the match's first tick until the players' boot
// digests agree (true with "boot_dig0_wait"; never another tick, nor during
// an episode).
const char* np_sched_lockstep_stall_tag();
bool np_sched_pre_admit_hold(uint32_t tick, const char** out_text);
void np_sched_reset_session();
// The scheduler's memory of the previous match forgotten (a new match).
void np_sched_reset_match();
uint32_t np_sched_wire_for_sim(uint32_t tick);
bool np_sched_real_delay_enabled();
void np_sched_sync_delay_from_session();
bool np_sched_pre_admit(uint32_t tick, uint32_t wire, const ZNetSessionStats* stats);
bool np_sched_on_remote_miss(int slot, uint32_t tick, uint32_t wire, const ZNetSessionStats* stats, int32_t pred_cap,
                             const char** out_name);
void np_sched_note_remote_hit();
void np_sched_post_admit(bool invented);
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
void np_sched_set_admit_stall(const char* text);
void np_sched_clear_admit_stall();
const char* np_sched_admit_stall_tag();

// Conversions between pads and history frames (psx_pad_apply.cpp).
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, ZNetInputFrame* frame);
void netplay_ih_frame_to_pad(const ZNetInputFrame* frame, PsxNetPad* pad);
