// Seam: rollback episodes on the emulated machine are not built yet. A
// rollback match plays in lockstep: the engine is never created, so no
// episode, tip hold, pending load, replay, FMV window or fork acceptance
// exists, every rewind is refused, and the boot digests never disagree. The
// binding is kept, the frame-commit view of the CPU is the copy with its pc
// zeroed, and the rollback pump passes the content pieces of RB_SYNC on to
// the content agreement, as the rollback pump does.
#include <cstring>

#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_rb.h"
#include "net/znet/znet_session.h"

namespace {
PsxNetplayRbBinding s_binding{};
bool s_bound = false;
}  // namespace

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
  s_bound = binding != nullptr;
  s_binding = binding ? *binding : PsxNetplayRbBinding{};
}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}

int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_has_pending_load() { return 0; }
uint32_t psx_netplay_rb_phase() { return 0; }
uint32_t psx_netplay_rb_episode_count() { return 0; }
uint64_t psx_netplay_rb_replay_ticks_total() { return 0; }
int psx_netplay_rb_rtt_estimate_ms() { return 0; }

int psx_netplay_rb_try_admit() { return 0; }

void psx_netplay_rb_drain_sync() {
  if (!s_bound || !s_binding.session || !*s_binding.session) return;
  uint32_t w0, w1, w2, w3;
  uint8_t a, kind, b;
  while (znet_session_take_rb_sync(*s_binding.session, &w0, &w1, &w2, &w3, &a, &kind, &b))
    psx_netplay_content_note(w0, w1, w2, w3, a, kind, b);
}

void psx_netplay_rb_pump() { psx_netplay_rb_drain_sync(); }
void psx_netplay_rb_ownership_step() {}
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_poll_replay_stall() {}
void psx_netplay_rb_request_snap(uint32_t) {}
void psx_netplay_rb_poll(CPUState*, uint32_t) {}
int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }

void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
void psx_netplay_rb_boot_dig0_note_peer(int, uint32_t) {}
int psx_netplay_rb_boot_dig0_gate() { return 0; }
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t, uint32_t, uint32_t) { return 0; }
int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
int psx_netplay_rb_rewind_suppressed() { return 0; }
int psx_netplay_rb_fork_cap() { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
void psx_netplay_rb_request_post_fmv_heal() {}

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* destination, const CPUState* cpu) {
  if (!destination || !cpu) return destination;
  std::memcpy(destination, cpu, sizeof *destination);
  destination->pc = 0;
  return destination;
}

int psx_netplay_rb_fmv_defer_rewind() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
int psx_netplay_rb_heal_sticky() { return 0; }
int psx_netplay_rb_fmv_settle() { return 0; }
void psx_netplay_rb_fmv_clear_desync_hold(const char*) {}

int psx_netplay_rb_media_kf_probe_match(uint32_t, uint32_t) { return 0; }
void psx_netplay_rb_media_kf_receive(const uint8_t*, uint32_t) {}

// The host frame's and the core's rollback queries.
unsigned long long psx_netplay_rb_take_replay_ticks() { return 0; }
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
unsigned psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
unsigned psx_netplay_rb_episode_target() { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
unsigned psx_netplay_rb_sticky_bb_pc() { return 0; }
