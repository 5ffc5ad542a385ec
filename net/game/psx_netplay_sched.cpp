// The admission scheduler's binding: the library's scheduler paces the
// local simulation against the peers but does not know the game side's
// rollback and FMV state, so it asks through a table of gates built here;
// the rest of the game side reaches the scheduler through thin forwarders.
#include <cstring>

#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_sched.h"

namespace {

// The gates share one shape: the context pointer is ignored, and the answer is fetched at the
// moment the scheduler calls, so no gate keeps a copy of the state that could go stale. Integer
// answers become bool by comparison with zero.
uint32_t np_gate_now_ms(void*) { return rbe_mono_ms(); }
uint32_t np_gate_rtt_ms(void*) {
  const int ms = psx_netplay_rb_rtt_estimate_ms();
  // A zero or negative estimate is reported as 0; cast directly, -1 would become 4294967295 ms.
  return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}
bool np_gate_episode_active(void*) { return psx_netplay_rb_active() != 0; }
bool np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() != 0; }
bool np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() != 0; }
bool np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() != 0; }
bool np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() != 0; }

const char* np_gate_lockstep_stall_tag(void*) { return np_sched_lockstep_stall_tag(); }

bool np_gate_pre_admit_hold(void*, uint32_t tick, uint32_t, const char** out_text) {
  return np_sched_pre_admit_hold(tick, out_text);
}

uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint32_t np_gate_replay_ticks_total(void*) { return static_cast<uint32_t>(psx_netplay_rb_replay_ticks_total()); }

}  // namespace

// The checks run in priority order and the first that holds names the stall: with media and settle
// both active, the tag is fmv_media. The last tag is the fallback and also comes back when none of
// the four states holds, so use this to label a stall already known, not to detect one.
const char* np_sched_lockstep_stall_tag() {
  if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
  if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
  if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
  if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
  return "fmv_lockstep";
}

// Holds back tick 1 alone, while no rollback episode runs and the boot_dig0 gate answers nonzero;
// other ticks return before either query. out_text may be null and is written only when the answer
// is true, so after false it still has whatever the caller put there.
bool np_sched_pre_admit_hold(uint32_t tick, const char** out_text) {
  if (tick != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return false;
  if (out_text) *out_text = "boot_dig0_wait";
  return true;
}

void np_sched_bind(const NpSchedBindArgs* args) {
  // Null arguments pass a null binding to the library and skip building the table.
  if (!args) {
    znet_sched_bind(nullptr);
    return;
  }
  ZNetSchedBinding b;
  // Members not assigned below stay zero or null instead of holding stack garbage.
  std::memset(&b, 0, sizeof b);
  b.session = args->session;
  b.delay = args->delay;
  b.pred_cap = args->pred_cap;
  b.local_slot = args->local_slot;
  b.force_turn = args->force_turn;
  b.now_ms = np_gate_now_ms;
  b.rtt_ms = np_gate_rtt_ms;
  b.episode_active = np_gate_episode_active;
  b.tip_holding = np_gate_tip_holding;
  b.lockstep_no_invent = np_gate_lockstep_no_invent;
  b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
  b.media_active = np_gate_media_active;
  b.desync_hold = np_gate_desync_hold;
  b.pre_admit_hold = np_gate_pre_admit_hold;
  b.episode_count = np_gate_episode_count;
  b.replay_ticks_total = np_gate_replay_ticks_total;
  znet_sched_bind(&b);
}

void np_sched_reset_session() { znet_sched_reset_session(); }
void np_sched_reset_match() { znet_sched_reset_match(); }
uint32_t np_sched_wire_for_sim(uint32_t tick) { return znet_sched_wire_for_sim(tick); }
bool np_sched_real_delay_enabled() { return znet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { znet_sched_sync_delay_from_session(); }
bool np_sched_pre_admit(uint32_t tick, uint32_t wire, const ZNetSessionStats* stats) {
  return znet_sched_pre_admit(tick, wire, stats);
}
bool np_sched_on_remote_miss(int slot, uint32_t tick, uint32_t wire, const ZNetSessionStats* stats, int32_t pred_cap,
                             const char** out_name) {
  return znet_sched_on_remote_miss(slot, tick, wire, stats, pred_cap, out_name);
}
void np_sched_note_remote_hit() { znet_sched_note_remote_hit(); }
void np_sched_post_admit(bool invented) { znet_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char* text) { znet_sched_set_admit_stall(text); }
void np_sched_clear_admit_stall() { znet_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag() { return znet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { znet_sched_note_mispredict(age); }
void np_sched_note_episode_boundary() { znet_sched_note_episode_boundary(); }
// Makes the same library call as np_sched_note_episode_boundary, so going through both names for
// one boundary notes it twice.
void psx_netplay_timesync_on_episode_boundary() { znet_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup() { znet_sched_arm_absurd_invent_catchup(); }
