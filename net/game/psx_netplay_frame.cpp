// The driver's per-frame surface: pumping the network, staging the local
// pad, deciding whether the next tick may run (admission, with input
// starvation in lockstep), ending a tick, the catch-up budget, peer
// liveness, and the local view a peer that lags may present instead of its
// own. Emulation thread only; the scheduler's mid-tick pumps come here too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts_delivery.h"
#include "core/traps.h"
#include "input/sio.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_diag.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_savestate.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_pad_io.h"
#include "net/lobby/psx_lobby.h"

namespace {

struct Starvation {
  uint32_t latched;
  uint32_t missed;
  uint32_t good_polls;
  uint32_t budget;
  uint32_t latched_logged;
  uint32_t recovering;
  // While held back: the peer's lead last seen and since when (0: not yet).
  int32_t still_lead;
  uint64_t still_since_ms;
};
Starvation g_starv;

// How long a peer may send nothing new before a held-back side stops
// waiting for a buffer it cannot rebuild.
constexpr uint64_t kPeerStandsStillMs = 500;

struct LocalView {
  uint32_t x, y, w, h;
  uint32_t tick;
  uint32_t valid;
};
LocalView s_local_view;
struct Shed {
  uint32_t hold_until;
  uint32_t shedding;
};
Shed s_shed;
uint64_t s_shed_frames = 0;

uint32_t s_liveness_ms = 0;
uint32_t s_last_selftest_tick = 0;

// A whole text that is a number lo..hi, else the fallback (unset: fallback).
int env_whole(const char* name, int lo, int hi, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end || n < lo || n > hi) return fallback;
  return static_cast<int>(n);
}

bool starvation_log() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
    if (!v || !*v) v = std::getenv("PSX_NET_STARVATION_DIAG");
    cached = (v && *v && v[0] != '0') ? 1 : 0;
  }
  return cached != 0;
}

bool shed_enabled() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_NET_LOCAL_VIEW_SHED");
    cached = (v && v[0] == '0') ? 0 : 1;
  }
  return cached != 0;
}

int det_selftest_every() {
  static int cached = -2;
  if (cached == -2) {
    const char* v = std::getenv("PSX_RB_DET_SELFTEST");
    cached = (v && *v) ? static_cast<int>(std::strtol(v, nullptr, 10)) : -1;
  }
  return cached;
}

int remote_lead() { return psx_netplay_remote_lead(); }

// The staged pad while the host only watches: nothing pressed, digital,
// made valid by normalising.
constexpr PsxNetPad k_quiet_pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

void clear_tick_flags() {
  g_np.admitted = 0;
  g_np.tip_produced = 0;
}

void pump_lobby_and_signals() {
  if (g_np.ice || psx_lobby_connected()) psx_lobby_pump();
  int type = 0;
  uint8_t flag = 0;
  ZNetIceSignal sig{};
  while (psx_lobby_poll_signal(&type, &flag, sig.text, sizeof sig.text)) {
    if (g_np.ice_hub) continue;  // the hub's agents are adopted whole
    sig.kind = static_cast<uint32_t>(type == 1 ? 2 : type == 3 ? 4 : type);
    sig.flag = flag;
    sig.slot = -1;
    znet_session_push_signal(g_np.session, &sig);
  }
}

// The determinism self-test: a forced rewind every N ticks on the host.
void det_selftest(uint32_t t) {
  const int every = det_selftest_every();
  if (every <= 0 || g_np.local_slot != 0 || !g_np.rollback || t <= 63) return;
  // A span-capped episode resumes below the tick it began at: the next
  // forced rewind then comes at once (the wrapped difference), a short
  // episode inside the span just agreed.
  if (t - s_last_selftest_tick < static_cast<uint32_t>(every)) return;
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load()) return;
  // Close to a pause at a tick no episode may begin: the peer may already
  // stand paused and could not follow it.
  if (np_tick_pause_near(t)) return;
  s_last_selftest_tick = t;
  std::fprintf(stderr, "kestralon: rb det-selftest rewind mismatch=%u\n", t - 16);
  psx_netplay_rb_begin_rewind(t - 16, g_np.seats > 1 ? 1 : 0);
}

}  // namespace

void np_starvation_clear() { std::memset(&g_starv, 0, sizeof g_starv); }

void np_local_view_reset() {
  std::memset(&s_local_view, 0, sizeof s_local_view);
  std::memset(&s_shed, 0, sizeof s_shed);
  s_shed_frames = 0;
  s_last_selftest_tick = 0;  // a tick of the match that is over
}

// ---- Pump ----

void np_session_pump() {
  if (!g_np.session) return;
  pump_lobby_and_signals();
  znet_session_pump(g_np.session);
  if (znet_session_state_busy(g_np.session))
    for (int i = 0; i < 12; ++i) znet_session_pump(g_np.session);
  // The pump also runs in the middle of a tick: in lockstep, a row the
  // peer's input just completed is confirmed now rather than at the next
  // admission poll.
  if (!g_np.rollback) znet_session_confirm_fresh(g_np.session);
  np_drain_peer_frame_commits();
  if (g_np.rollback) {
    if (g_np.predict && znet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    psx_netplay_rb_pump();
  }
  if (!np_content_exchange()) return;
  np_barrier_pump();
}

void psx_netplay_pump() {
  if (!np_active()) return;
  if (g_np.rollback && psx_netplay_is_resimulating()) {
    pump_lobby_and_signals();
    znet_session_pump(g_np.session);
    np_drain_peer_frame_commits();
    psx_netplay_rb_poll_replay_stall();
    if (psx_netplay_rb_media_kf_waiting()) {
      psx_netplay_rb_media_kf_pump();
      np_barrier_media_kf_pump();
    }
    return;
  }
  np_session_pump();
  psx_netplay_diag_tick();
}

// ---- Local pad ----

void psx_netplay_stage_local(const PsxNetPad* pad) {
  if (!pad) {
    g_np.staged_valid = 0;
    g_np.live_valid = 0;
    return;
  }
  PsxNetPad p = g_np.host_spectates ? k_quiet_pad : *pad;
  psx_netplay_normalize_pad(&p);
  g_np.live_pad = p;
  g_np.live_valid = 1;
  if (np_running()) {
    const uint32_t sim = znet_session_sim_tick(g_np.session);
    if (g_np.tip_produced && g_np.tip_tick == sim) {
      np_trace_live_only(sim, p.buttons);
      return;
    }
    g_np.staged_pad = p;
    g_np.staged_valid = 1;
    g_np.tip_produced = 1;
    g_np.tip_tick = sim;
    np_trace_local_stage(sim, p.buttons);
    return;
  }
  g_np.staged_pad = p;
  g_np.staged_valid = 1;
}

int psx_netplay_needs_local_sample() {
  if (!np_active()) return 0;
  if (!np_running()) return 1;
  return (g_np.tip_produced && g_np.tip_tick == znet_session_sim_tick(g_np.session)) ? 0 : 1;
}

int psx_netplay_live_pad_buttons(uint16_t* out) {
  if (!out) return 0;
  if (np_active() && g_np.live_valid) {
    *out = g_np.live_pad.buttons;
    return 1;
  }
  *out = 0xFFFF;
  return 0;
}

// ---- Admission ----

int np_plain_try() {
  const uint32_t sim = znet_session_sim_tick(g_np.session);
  if (znet_session_try_admit(g_np.session, sim)) {
    g_np.admitted = 1;
    return 1;
  }
  np_force_session_pads_connected();
  return 0;
}

namespace {

uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Whether the peer's lead has stayed `lead` for kPeerStandsStillMs while
// this side is held back: a peer that is paused, or stopped at a tick it
// cannot pass without this side's next inputs, sends nothing new.
bool peer_stands_still(int lead) {
  const uint64_t now = steady_ms();
  if (g_starv.still_since_ms == 0 || lead != g_starv.still_lead) {
    g_starv.still_lead = lead;
    g_starv.still_since_ms = now;
    return false;
  }
  return now - g_starv.still_since_ms >= kPeerStandsStillMs;
}

int delay_sync_admit() {
  const int E = env_whole("PSX_NET_STARVATION_ENTER_FRAMES", 0, 64, 4);
  const int X = env_whole("PSX_NET_STARVATION_EXIT_FRAMES", 0, 64, 3);
  const uint32_t sim = znet_session_sim_tick(g_np.session);
  auto reset = [] {
    g_starv.latched = 0;
    g_starv.missed = 0;
    g_starv.good_polls = 0;
    g_starv.recovering = 0;
  };
  if (g_np.barrier == NP_SAVE_COORD) {
    reset();
    np_barrier_stage_save();
    if (np_barrier_save_written()) {
      if (!g_np.is_host) return 0;
      if (remote_lead() >= 0) return 0;
    }
    return np_plain_try();
  }
  if ((g_np.barrier >= NP_MC_UPLOAD && g_np.barrier <= NP_MC_XFER) ||
      (g_np.barrier >= NP_SAVE_PROBE && g_np.barrier <= NP_LOAD_XFER) || sim < 60) {
    reset();
    return np_plain_try();
  }
  const int D = np_rule_delay();
  if (g_starv.latched) {
    const int lead = remote_lead();
    const int H = env_whole("PSX_NET_STARVATION_EXIT_HR_LEAD", 0, 64, 0);
    // Held back, this side still keeps its confirmations flowing: a peer
    // waiting for one that was lost would otherwise never send the inputs
    // that end the starvation.
    znet_session_confirm_upkeep(g_np.session);
    if (lead < D + H) {
      g_starv.good_polls = 0;
      // Holding back rebuilds the input buffer only while the peer keeps
      // sending. A peer that stands still would wait for this side's next
      // inputs as this side waits for its: run the ticks whose inputs are
      // here instead (admission still needs them all).
      if (!peer_stands_still(lead)) return 0;
      if (starvation_log())
        std::fprintf(stderr, "kestralon: delay_sync_starvation released sim=%u lead=%d D=%d — the peer stands still\n",
                     sim, lead, D);
      g_starv.latched = 0;
      g_starv.latched_logged = 0;
    } else {
      if (static_cast<int>(++g_starv.good_polls) < X) return 0;
      g_starv.latched = 0;
      g_starv.good_polls = 0;
      g_starv.latched_logged = 0;
      g_starv.recovering = 1;
    }
  }
  if (znet_session_try_admit(g_np.session, sim)) {
    g_np.admitted = 1;
    g_starv.missed = 0;
    if (g_starv.recovering) {
      g_starv.recovering = 0;
      g_starv.budget = static_cast<uint32_t>(env_whole("PSX_NET_STARVATION_RECOVERY_BURST", 0, 64, 0));
      if (starvation_log()) {
        if (g_starv.budget > 0)
          std::fprintf(stderr, "kestralon: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n",
                       sim, remote_lead(), D, static_cast<int>(g_starv.budget));
        else
          std::fprintf(stderr,
                       "kestralon: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
                       "buffer)\n",
                       sim, remote_lead(), D);
      }
    }
    return 1;
  }
  np_force_session_pads_connected();
  g_starv.recovering = 0;
  if (static_cast<int>(++g_starv.missed) < E) return 0;
  g_starv.latched = 1;
  g_starv.missed = 0;
  g_starv.still_since_ms = 0;
  if (!g_starv.latched_logged) {
    if (starvation_log())
      std::fprintf(stderr, "kestralon: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", sim,
                   remote_lead(), D, E);
    g_starv.latched_logged = 1;
  }
  return 0;
}

}  // namespace

int psx_netplay_starvation_latched() { return g_starv.latched ? 1 : 0; }

int psx_netplay_poll_admit() {
  if (!np_active()) return 1;
  np_session_pump();
  if (!znet_session_is_running(g_np.session)) {
    sio_netplay_canonicalize_session_pads();
    np_starvation_clear();
    psx_netplay_diag_tick();
    return 0;
  }
  if (const char* stall = np_content_stall()) {
    np_sched_set_admit_stall(stall);
    return 0;
  }
  if (const char* tag = np_sched_admit_stall_tag(); tag && std::strncmp(tag, "content_", 8) == 0)
    np_sched_clear_admit_stall();
  if (!g_np.card_sync_done) return 0;
  if (g_np.barrier == NP_LOAD_APPLYING || g_np.barrier == NP_LOAD_READY) return np_barrier_admit();
  if (g_np.rollback && g_np.barrier == NP_BARRIER_IDLE &&
      (psx_netplay_rb_active() || psx_netplay_rb_has_pending_load()) &&
      (!psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load())) {
    g_np.admitted = 0;
    const int admitted = psx_netplay_rb_try_admit();
    if (admitted) np_rb_produce_local_tip_for_sim(znet_session_sim_tick(g_np.session));
    return admitted;
  }
  if (g_np.admitted) return 1;
  if (g_np.predict && g_np.barrier == NP_BARRIER_IDLE) return np_try_admit_rollback();
  return delay_sync_admit();
}

int psx_netplay_live_realign_admit() {
  if (!np_active() || !g_np.rollback || g_np.admitted || g_np.barrier != NP_BARRIER_IDLE) return 1;
  return g_np.predict ? np_try_admit_rollback() : delay_sync_admit();
}

void np_rb_produce_local_tip_for_sim(uint32_t t) {
  if (!np_running() || t != znet_session_sim_tick(g_np.session) || psx_start_bisect_no_replay_produce()) return;
  if (g_np.live_valid) {
    g_np.staged_pad = g_np.live_pad;
    psx_netplay_normalize_pad(&g_np.staged_pad);
    g_np.staged_valid = 1;
  }
  g_np.tip_produced = 0;
  znet_session_prepare_local_tip(g_np.session, t);
  g_np.tip_produced = 1;
  g_np.tip_tick = t;
  np_trace_tip_produce(t, t + static_cast<uint32_t>(np_rule_delay()), g_np.staged_pad.buttons);
}

// ---- Frame end ----

void psx_netplay_finish_frame() {
  if (!np_active()) return;
  if (g_np.rollback && psx_netplay_is_resimulating()) {
    const uint32_t t = znet_session_sim_tick(g_np.session);
    psx_netplay_rb_replay_frame_end_begins();
    znet_session_pump(g_np.session);
    if (g_np.predict && znet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    np_rb_produce_local_tip_for_sim(t);
    psx_netplay_rb_pump();
    psx_netplay_rb_ownership_step();
    psx_netplay_rb_finish_frame();
    np_emit_frame_commit(t);
    np_cd_bisect_trace(t);
    np_drain_peer_frame_commits();
    ++g_np.frames_finished;
    clear_tick_flags();
    return;
  }
  if (!g_np.admitted) return;
  // A realign queued while this frame ran has set the session's tick back
  // to the one after its snapshot: the frame belongs to the run given up,
  // and counting it would put the loaded machine a tick behind its label.
  if (g_np.rollback && psx_netplay_rb_realign_queued()) {
    clear_tick_flags();
    return;
  }
  const uint32_t t = znet_session_sim_tick(g_np.session);
  np_emit_frame_commit(t);
  np_cd_bisect_trace(t);
  if (g_np.rollback) {
    if (g_np.predict && psx_netplay_rb_tip_holding() && znet_session_is_running(g_np.session))
      np_rollback_reconcile_wire();
    psx_netplay_rb_pump();
    // Queued by this pump: the tick ran, but the session already stands
    // after the realign tick.
    if (psx_netplay_rb_realign_queued()) {
      ++g_np.frames_finished;
      clear_tick_flags();
      return;
    }
    psx_netplay_rb_request_snap(t);
    det_selftest(t);
  }
  znet_session_advance(g_np.session);
  np_sched_sync_delay_from_session();
  ++g_np.frames_finished;
  clear_tick_flags();
}

// ---- Catch-up, waiting, liveness ----

int psx_netplay_catchup_budget() {
  if (!np_active() || psx_start_bisect_no_catchup() || psx_netplay_rb_fmv_desync_hold() ||
      psx_netplay_rb_post_fmv_heal_eligible())
    return 0;
  const int cap = env_whole("PSX_NET_CATCHUP_CAP", 1, 64, 0);
  if (cap == 0) return 0;
  int want = remote_lead() - np_rule_delay();
  if (want < static_cast<int>(g_starv.budget)) want = static_cast<int>(g_starv.budget);
  if (want < 0) want = 0;
  return want < cap ? want : cap;
}

void psx_netplay_catchup_consume_frame() {
  if (g_starv.budget > 0) --g_starv.budget;
}

int psx_netplay_wait_recv(int ms) {
  if (!np_active()) return 0;
  return znet_session_wait_recv(g_np.session, ms) ? 1 : 0;
}

uint32_t psx_netplay_running_liveness_timeout_ms() {
  if (!np_active()) return 1500;
  const char* tag = np_sched_admit_stall_tag();
  if (tag && (std::strcmp(tag, "boot_tip_wait") == 0 || std::strcmp(tag, "boot_dig0_wait") == 0 ||
              std::strcmp(tag, "pcap_freeze") == 0))
    return 0;
  if (znet_session_sim_tick(g_np.session) <= 47) return 0;
  if (s_liveness_ms == 0) s_liveness_ms = static_cast<uint32_t>(env_whole("PSX_NET_LIVENESS_MS", 500, 60000, 1500));
  return s_liveness_ms;
}

int psx_netplay_peer_disconnected(uint32_t ms) {
  if (!np_active()) return 0;
  return znet_session_peer_disconnected(g_np.session, ms) ? 1 : 0;
}

void psx_netplay_touch_peer_liveness() {
  if (np_active()) znet_session_touch_peer_liveness(g_np.session);
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) {
  if (!np_active()) return 0;
  return znet_session_input_desync(g_np.session, tick, local, remote);
}

int psx_netplay_remote_lead() {
  if (!np_active()) return 0;
  ZNetSessionStats st{};
  znet_session_get_stats(g_np.session, &st);
  return st.remote_lead;
}

int psx_netplay_is_resimulating() { return np_active() && g_np.rollback && psx_netplay_rb_is_resimulating() ? 1 : 0; }

void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc) {
  if (!np_active() || !g_np.rollback) return;
  psx_netplay_rb_poll(cpu, pc);
  psx_netplay_rb_flush_resume();
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
  if (!cpu) return psx_last_irq_check_pc();
  const uint32_t compiled = psx_compiled_irq_resume_pc();
  if (psx_is_dispatchable(compiled)) return compiled;
  const uint32_t last = psx_last_irq_check_pc();
  if (psx_is_dispatchable(last)) return last;
  return cpu->pc;
}

// ---- Local view and shedding ----

uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t now = psx_netplay_sim_tick();
  if (w && h && x < 1024 && y < 512 && x + w <= 1024 && y + h <= 512) {
    uint32_t tick = now;
    if (s_local_view.valid && s_local_view.tick > now && s_local_view.tick - now <= 64) tick = s_local_view.tick;
    s_local_view = {x, y, w, h, tick, 1};
  }
  return s_local_view.tick;
}

int psx_netplay_local_view(int width, int height, int* x, int* y, int* w, int* h) {
  if (!s_local_view.valid) return 0;
  const uint32_t now = psx_netplay_sim_tick();
  const uint32_t t = s_local_view.tick;
  const bool recent = (t <= now && now - t <= 8) || (t > now && t - now <= 64);
  if (!recent || static_cast<int>(s_local_view.w) > width || static_cast<int>(s_local_view.h) > height) return 0;
  if (x) *x = static_cast<int>(s_local_view.x);
  if (y) *y = static_cast<int>(s_local_view.y);
  if (w) *w = static_cast<int>(s_local_view.w);
  if (h) *h = static_cast<int>(s_local_view.h);
  return 1;
}

void psx_netplay_local_view_clear() { s_local_view.valid = 0; }

int psx_netplay_local_view_shed() {
  if (!shed_enabled() || !np_active()) return 0;
  const uint32_t now = psx_netplay_sim_tick();
  const int D = np_rule_delay();
  const int lead = remote_lead();
  const int e = lead - D;
  if (e >= 4) {
    if (!s_shed.shedding)
      std::fprintf(stderr, "kestralon: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                   "SHED: this peer is behind, presenting the shared frame", now, lead, D,
                   static_cast<unsigned long long>(s_shed_frames));
    s_shed.shedding = 1;
    s_shed.hold_until = now + 60;
  } else if (s_shed.shedding) {
    if (now >= s_shed.hold_until && e < 2) {
      s_shed.shedding = 0;
      std::fprintf(stderr, "kestralon: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                   "restored: caught up", now, lead, D, static_cast<unsigned long long>(s_shed_frames));
    } else if (s_shed.hold_until < now || s_shed.hold_until - now > 120) {
      s_shed.hold_until = now + 60;
    }
  }
  if (s_shed.shedding) ++s_shed_frames;
  return s_shed.shedding ? 1 : 0;
}
