#pragma once
// The admit scheduler of rollback play: per tick it decides whether the
// game may simulate now, must wait, or may invent a missing remote input;
// it paces this machine against its peers (time sync), proposes input-delay
// changes from measured arrivals (auto delay, adaptive bump), refuses
// prediction while the input cushion rebuilds after an episode, and prints
// the lines that make pacing problems visible. One match at a time: the
// scheduler is process-wide.

#include <cstdint>

#include "net/znet/znet_session.h"

struct ZNetSchedBinding {
  ZNetSession** session;
  uint32_t* delay;       // D
  int32_t* pred_cap;     // P
  int32_t* local_slot;   // 0 marks the host
  intptr_t force_turn;   // raises the auto-delay floor from 3 to 6
  int* rb_delay_floor;   // committed D 2 becomes 3
  void* user;
  uint32_t (*now_ms)(void* user);
  uint32_t (*rtt_ms)(void* user);
  bool (*episode_active)(void* user);
  bool (*tip_holding)(void* user);
  bool (*lockstep_no_invent)(void* user);
  const char* (*lockstep_stall_tag)(void* user);
  bool (*media_active)(void* user);
  bool (*desync_hold)(void* user);
  bool (*pre_admit_hold)(void* user, uint32_t sim_tick, uint32_t wire_tick, const char** out_text);
  uint32_t (*episode_count)(void* user);
  uint32_t (*replay_ticks_total)(void* user);
};

void znet_sched_bind(const ZNetSchedBinding* binding);
void znet_sched_reset_session();
// Forgets what a match that is over left in the per-process memory: each
// seat's invent grace (its wire, times, streaks and pause) and the automatic
// delay's history. The next match starts from its own ticks and wires; the
// once-only notices stay printed.
void znet_sched_reset_match();
bool znet_sched_real_delay_enabled();
uint32_t znet_sched_wire_for_sim(uint32_t sim_tick);
void znet_sched_sync_delay_from_session();
bool znet_sched_pre_admit(uint32_t sim_tick, uint32_t wire_tick, const ZNetSessionStats* stats);
bool znet_sched_on_remote_miss(int seat, uint32_t sim_tick, uint32_t wire_tick, const ZNetSessionStats* stats,
                               int32_t pred_cap, const char** out_name);
void znet_sched_note_remote_hit();
void znet_sched_post_admit(bool invented);
void znet_sched_note_mispredict(uint32_t age_ticks);
void znet_sched_note_episode_boundary();
void znet_sched_timesync_on_episode_boundary();
void znet_sched_arm_absurd_invent_catchup();
void znet_sched_set_admit_stall(const char* text);
void znet_sched_clear_admit_stall();
const char* znet_sched_admit_stall_tag();

// Forgets the environment switches and the per-process memory (tests only).
void znet_sched_reset_process_for_tests();
