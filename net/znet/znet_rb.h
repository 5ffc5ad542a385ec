#pragma once
// Rollback bookkeeping: the rollback engine (one episode at a time, the
// sealed input rows every peer replays from, the resolved-through
// watermark, a small event queue), hash confirmation against the peers'
// per-tick digests, and the per-epoch quorum of reports. None of them
// simulates, loads or hashes anything: the game side does, and feeds them.

#include <cstdint>

#include "net/znet/znet_input_history.h"

struct ZNetRbConfig {
  uint32_t local_slot;
  uint32_t input_delay;
  uint32_t history_window;
  uint32_t seat_count;
  uint32_t tip_runway;
  uint32_t tip_seal_slack;
  uint32_t light_tip_max_depth;
  uint32_t occupied_mask;
};

struct ZNetRbHostCallbacks {
  void* user;
  bool (*save_state)(void* user, uint32_t tick);
  bool (*load_state)(void* user, uint32_t tick);
  int (*advance_sim)(void* user);
  uint32_t (*state_digest)(void* user, uint32_t tick);
  bool (*hash_confirm_through)(void* user, uint32_t tick);
  bool (*get_input_row)(void* user, int seat, uint32_t tick, ZNetInputFrame* out);
  // slots 7..13: the stick-replace hooks (slot 7 their user pointer, slot
  // 12 the gate that may accept a correction through hash confirmation)
  ZNetInputContractHooks hooks;
};

struct ZNetRbEpisode {
  uint32_t epoch_id;
  uint32_t mismatch_tick;
  uint32_t load_tick;
  uint32_t target_tick;
  int32_t corrected_slot;
  uint8_t locally_begun;
  uint8_t from_peer_notify;
  uint8_t correction_flags;
  uint8_t spare;
};

struct ZNetRbEvent {
  uint8_t bytes[28];
};

enum ZNetRbPhase : uint32_t {
  ZNET_RB_LIVE = 0,
  ZNET_RB_SEAL = 1,
  ZNET_RB_BASELINE = 2,
  ZNET_RB_REPLAY = 3,
  ZNET_RB_VERIFY = 4,
  ZNET_RB_TIP_HOLD = 5,
  ZNET_RB_COMMIT = 6,
  ZNET_RB_ABORT = 7,
};

struct ZNetRb {
  ZNetRbConfig cfg;
  ZNetRbHostCallbacks cb;
  uint32_t phase;
  uint32_t epoch_id, mismatch_tick, load_tick, target_tick;
  int32_t corrected_slot;
  uint8_t locally_begun, from_peer_notify, correction_flags;
  ZNetInputFrame* rows;  // history window x 8
  uint32_t seal_span;
  uint32_t seal_base;
  uint8_t sealed;
  uint64_t authority[8];
  uint32_t resolved_through;
  ZNetRbEvent events[8];
  uint32_t ev_read, ev_write;
};

ZNetRb* znet_rb_create(const ZNetRbConfig* config, const ZNetRbHostCallbacks* callbacks);
void znet_rb_destroy(ZNetRb* rb);
void znet_rb_session_reset(ZNetRb* rb);

uint32_t znet_rb_get_phase(const ZNetRb* rb);
bool znet_rb_is_active(const ZNetRb* rb);
bool znet_rb_is_resimulating(const ZNetRb* rb);
bool znet_rb_is_tip_holding(const ZNetRb* rb);
uint32_t znet_rb_get_tip_runway(const ZNetRb* rb);
uint32_t znet_rb_get_tip_seal_slack(const ZNetRb* rb);
uint32_t znet_rb_get_light_tip_max_depth(const ZNetRb* rb);
uint32_t znet_rb_get_epoch_id(const ZNetRb* rb);
uint32_t znet_rb_get_mismatch_tick(const ZNetRb* rb);
uint32_t znet_rb_get_load_tick(const ZNetRb* rb);
uint32_t znet_rb_get_target_tick(const ZNetRb* rb);
int32_t znet_rb_get_corrected_slot(const ZNetRb* rb);
bool znet_rb_is_from_peer_notify(const ZNetRb* rb);
uint8_t znet_rb_get_corr_flags(const ZNetRb* rb);
bool znet_rb_recommend_light_tip(const ZNetRb* rb);
bool znet_rb_inputs_sealed(const ZNetRb* rb);
uint32_t znet_rb_get_seal_span(const ZNetRb* rb);
uint32_t znet_rb_get_seal_base_tick(const ZNetRb* rb);
uint32_t znet_rb_resolved_through(const ZNetRb* rb);
bool znet_rb_is_observer(const ZNetRb* rb);
uint32_t znet_rb_expected_peer_mask(const ZNetRb* rb);

uint32_t znet_rb_suggest_target(const ZNetRb* rb, uint32_t mismatch_tick, uint32_t sim_tick);
bool znet_rb_is_light_tip_candidate_ex(uint32_t load_tick, uint32_t target_tick, uint32_t resolved_through,
                                       uint32_t max_depth);
bool znet_rb_is_light_tip_candidate(uint32_t load_tick, uint32_t target_tick, uint32_t resolved_through);
void znet_rb_begin_episode(ZNetRb* rb, const ZNetRbEpisode* episode);
bool znet_rb_can_extend_target(const ZNetRb* rb, uint32_t tick);
bool znet_rb_extend_target(ZNetRb* rb, uint32_t tick);
bool znet_rb_enter_tip_hold(ZNetRb* rb);
void znet_rb_set_phase(ZNetRb* rb, uint32_t phase);
void znet_rb_on_post_match(ZNetRb* rb);
void znet_rb_on_post_diverge(ZNetRb* rb);
void znet_rb_commit_promote_sealed(ZNetRb* rb);

void znet_rb_seal_inputs(ZNetRb* rb, uint32_t base_tick, uint32_t target_tick);
bool znet_rb_tick_in_sealed_span(const ZNetRb* rb, uint32_t tick);
bool znet_rb_get_sealed_frame(const ZNetRb* rb, int seat, uint32_t tick, ZNetInputFrame* out);
bool znet_rb_resign_slot_range(ZNetRb* rb, int seat, uint32_t first, uint32_t last);
bool znet_rb_seat_row_authoritative(const ZNetRb* rb, int seat, uint32_t tick);
bool znet_rb_export_seal_rows_chunk(const ZNetRb* rb, int seat, uint32_t start, uint32_t max_rows,
                                    ZNetInputFrame* out, uint32_t* out_count);
bool znet_rb_apply_peer_seal_rows(ZNetRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t peer_target,
                                  int seat, uint32_t start, const ZNetInputFrame* rows, uint32_t count);
bool znet_rb_peer_seal_rows_complete(const ZNetRb* rb, int seat);
bool znet_rb_all_peer_seal_rows_complete(const ZNetRb* rb);

void znet_rb_set_peer_convergence(ZNetRb* rb, uint32_t tick);
void znet_rb_demote_resolved_through(ZNetRb* rb, uint32_t tick);

void znet_rb_enqueue_event(ZNetRb* rb, const ZNetRbEvent* event);
bool znet_rb_drain_next_event(ZNetRb* rb, ZNetRbEvent* out);
bool znet_rb_has_pending_events(const ZNetRb* rb);

int znet_rb_decide_stick_replace(const ZNetRb* rb, const ZNetInputContractFrame* predicted,
                                 const ZNetInputContractFrame* corrected, bool already_simulated);

// ---- hash confirmation

struct ZNetHashConfirm {
  uint32_t local_tick[128];
  uint32_t local_digest[128];
  uint8_t local_present[128];
  uint32_t peer_tick[128];
  uint32_t peer_digest[128];
  uint8_t peer_present[128];
  uint32_t resolved_through;
  uint8_t primed;
  uint32_t peer_mask;
  uint32_t collect_tick[128];
  uint8_t reported[128];
  uint8_t disagree[128];
  uint32_t per_peer_digest[128][8];
};

void znet_hc_reset(ZNetHashConfirm* hc);
void znet_hc_prime_after(ZNetHashConfirm* hc, uint32_t tick);
void znet_hc_set_peer_mask(ZNetHashConfirm* hc, uint32_t mask);
uint32_t znet_hc_peer_mask(const ZNetHashConfirm* hc);
void znet_hc_note_local(ZNetHashConfirm* hc, uint32_t tick, uint32_t digest);
void znet_hc_note_peer(ZNetHashConfirm* hc, uint32_t tick, uint32_t digest);
void znet_hc_note_peer_from(ZNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);
uint32_t znet_hc_resolved_through(const ZNetHashConfirm* hc);
bool znet_hc_confirm_through(const ZNetHashConfirm* hc, uint32_t tick);
bool znet_hc_local_digest(const ZNetHashConfirm* hc, uint32_t tick, uint32_t* digest);
bool znet_hc_peer_digest(const ZNetHashConfirm* hc, uint32_t tick, uint32_t* digest);
bool znet_hc_peek_mismatch(const ZNetHashConfirm* hc, uint32_t* tick, uint32_t* local_digest,
                           uint32_t* peer_digest);
bool znet_hc_heal_stale_gap(ZNetHashConfirm* hc);
// The next tick's digests differ but the 16 or more ticks digested on both
// sides after the last one apart are alike: the watermark goes past the
// disagreements to the last of them. Returns the first tick set aside, 0
// when none.
uint32_t znet_hc_heal_superseded(ZNetHashConfirm* hc);
// Every seat verified the state at `tick` (an episode's tip digests agreed):
// the watermark reaches it even where a frame commit of the span before it
// never arrived, and goes on from there. It is never lowered.
void znet_hc_raise_verified(ZNetHashConfirm* hc, uint32_t tick);

// ---- quorum

struct ZNetRbQuorum {
  uint32_t expected;
  uint32_t epoch;
  uint32_t reported;
  uint32_t ready;
  uint32_t digests[8][4];
};

void znet_rb_quorum_reset(ZNetRbQuorum* q, uint32_t expected_mask, uint32_t epoch);
bool znet_rb_quorum_note(ZNetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* digests, bool ready);
bool znet_rb_quorum_complete(const ZNetRbQuorum* q);
bool znet_rb_quorum_all_ready(const ZNetRbQuorum* q);
uint32_t znet_rb_quorum_missing(const ZNetRbQuorum* q);
uint32_t znet_rb_quorum_not_ready(const ZNetRbQuorum* q);
bool znet_rb_quorum_view(const ZNetRbQuorum* q, const uint32_t* local_digests, uint32_t* out_digests,
                         int* first_disagreeing_seat);
int znet_rb_quorum_sole_seat(uint32_t mask);
