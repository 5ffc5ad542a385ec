// Rollback admission and wire reconciliation. A tick runs before the remote
// inputs for it have arrived: a missing one is predicted by holding the
// seat's last input. When the real input arrives, the prediction is either
// good enough (it is replaced in the history and nothing runs again) or the
// machine is rolled back and the ticks are run again (a rewind episode).
// Emulation thread only; everything lives in fixed arrays.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_rb_wire.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_netplay_rb_internal.h"

// ---- The rules of one case

namespace {

bool same_extra(const ZNetInputFrame& a, const ZNetInputFrame& b) {
  return a.pad_type == b.pad_type && a.stick2_x == b.stick2_x && a.stick2_y == b.stick2_y;
}

// The real input only lets go of buttons the guess held (same sticks, no
// button pressed that the guess had up, at least one released).
bool is_release_only(const ZNetInputContractFrame& h, const ZNetInputContractFrame& w) {
  const bool sticks = h.stick_x == w.stick_x && h.stick_y == w.stick_y;
  const bool released_any = (~h.buttons & w.buttons & 0xFFFFu) != 0;
  return sticks && h.buttons != w.buttons && !rb_wire_missed_press(h.buttons, w.buttons) && released_any;
}

}  // namespace

bool rb_same_input(const ZNetInputFrame& a, const ZNetInputFrame& b) {
  return a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y && same_extra(a, b);
}

RbWireVerdict rb_wire_judge(const ZNetInputFrame& h, const ZNetInputFrame& w, const RbWireCase& c) {
  ZNetInputContractFrame hc{}, wc{};
  znet_ih_frame_to_contract(&h, &hc);
  znet_ih_frame_to_contract(&w, &wc);
  const bool extra = same_extra(h, w);
  const bool buttons = hc.buttons == wc.buttons;
  const bool sticks = hc.stick_x == wc.stick_x && hc.stick_y == wc.stick_y;
  const bool missed_press = rb_wire_missed_press(hc.buttons, wc.buttons);
  const bool release_only = is_release_only(hc, wc);
  const bool po = c.promote_only != nullptr;

  RbWireVerdict v{RbWireAct::kPromote, false, false, false, RbWireCount::kNone, nullptr};
  auto promote_no_resim = [&](bool defer) {
    v.defer = defer && c.past;
    v.count = RbWireCount::kPromoteNoResim;
    v.reason = c.promote_only;
    return v;
  };
  auto contract_promote = [&] {
    v.scrub = release_only;
    v.count = RbWireCount::kContractPromote;
    return v;
  };
  auto resolution = [&] {
    if (!c.fmv_defer || !extra) {
      if (extra && sticks && !buttons && release_only && c.unlock_grace) {
        v.scrub = true;
        v.count = RbWireCount::kSoftPromote;
        v.reason = "unlock-grace-release";
        return v;
      }
      v.act = RbWireAct::kRewind;
      v.scrub = release_only;
      return v;
    }
    if (release_only) {
      v.scrub = true;
      v.count = RbWireCount::kSoftPromote;
      return v;
    }
    if (missed_press) {
      v.act = RbWireAct::kRewind;
      return v;
    }
    if (v.mispredict) {
      v.count = RbWireCount::kPromoteNoResim;
      v.reason = "fmv-nopress";
    }
    return v;
  };

  if (extra && buttons && sticks) {
    if (po || c.decide >= 2) return v;
    return resolution();
  }
  if (extra && buttons) {
    v.mispredict = true;
    if (po) return promote_no_resim(true);
    return c.decide >= 2 ? contract_promote() : resolution();
  }
  if (extra && c.past && c.hc_silent && c.hc_covered) {
    v.scrub = release_only;
    v.count = RbWireCount::kHcSilent;
    return v;
  }
  v.mispredict = true;
  if (po) return promote_no_resim(true);
  if (!extra && c.past) return resolution();
  return c.decide >= 2 ? contract_promote() : resolution();
}

// ---- The driver's reconciliation

namespace {

struct Deferred {
  bool valid;
  uint32_t tick;
  int slot;
  bool logged;
  bool after_episode;  // kept behind an episode that was begun for it
  bool lost;           // no episode reaches it any more: the seats resync
  bool waive_logged;
  uint32_t left;           // ticks until no replay reaches it (last reckoned)
  uint64_t holding_since;  // live play held for it since (ms; 0 not held)
  bool resync_logged;
};
// Within this many ticks of the end of a correction's reach its begin no
// longer waits for a rewind cooldown (a begin refused for another reason
// is asked again each pump until then).
constexpr uint32_t kDeferredLastChanceTicks = 16;
// From there on live play also waits for the begin: the input rings and
// snapshots it needs stay where they are while no tick runs. A begin that
// still does not come within the hold's time means the correction cannot be
// replayed after all.
constexpr uint32_t kDeferredHoldTicks = kDeferredLastChanceTicks;
constexpr uint64_t kDeferredHoldMs = 3000;
Deferred s_deferred;
// This machine ran a wrong input that no replay can repair, and its state
// is the one every seat would take (seat 0's): the match must end.
bool s_unrepaired = false;

struct Counts {
  uint32_t hc_silent, no_resim, soft, contract, requests, opened, refused;
  const char* no_resim_reason;
  const char* soft_reason;
  // The first counted correction of each kind: tick, seat, predicted and
  // real buttons.
  uint32_t hs_t, nr_t, so_t, rq_t;
  int hs_s, nr_s, so_s, rq_s;
  uint16_t hs_p, hs_w, nr_p, nr_w, so_p, so_w, rq_p, rq_w;
};

int64_t s_last_logged_sim = -1;
uint32_t s_suppressed = 0;
// The coalesce-ahead line: its last tip and edge, and the repeats of them
// not printed.
uint32_t s_last_log_tip = 0, s_last_log_edge = 0;
uint32_t s_coalesce_log_suppressed = 0;
uint32_t s_request_count = 0;
int s_hc_silent_mode = -1;
// Stick corrections of predictions: promoted through the promote gate (the
// hash confirmation covered their tick), and those sent to a rewind.
uint32_t s_gate_promotes = 0;
uint32_t s_stick_rewinds = 0;

bool hc_silent_on() {
  if (s_hc_silent_mode < 0) {
    const char* v = std::getenv("PSX_RB_HC_SILENT");
    // Any non-empty value that reads as the number 0 turns it off (a word reads as 0).
    s_hc_silent_mode = (v && *v && std::strtol(v, nullptr, 10) == 0) ? 0 : 1;
  }
  return s_hc_silent_mode != 0;
}

uint32_t sim_now() { return znet_session_sim_tick(g_np.session); }

uint64_t monotonic_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The contract's answer when its promote gate let an invented stick within
// the drift tolerance stand.
constexpr int kDecideGatePromote = 7;

// The real input of a remote seat for tick t, as a history frame.
bool wire_frame(int slot, uint32_t t, ZNetInputFrame* out) {
  ZNetInputEntry e{};
  if (!np_peek_remote_input(g_np.session, slot, np_sched_wire_for_sim(t), &e)) return false;
  const PsxNetPad pad = np_entry_pad(&e);
  netplay_ih_pad_to_frame(&pad, t, 0, out);
  return true;
}

void note_first(uint32_t* n, uint32_t* t_out, int* s_out, uint16_t* p_out, uint16_t* w_out, uint32_t t, int s,
                uint16_t p, uint16_t w) {
  if ((*n)++ == 0) {
    *t_out = t;
    *s_out = s;
    *p_out = p;
    *w_out = w;
  }
}

void defer_rewind(uint32_t t, int slot, bool after_episode = false) {
  if (s_deferred.valid && s_deferred.tick <= t) return;
  s_deferred = {true, t, slot, false, after_episode, false, false, kDeferredHoldTicks + 1, 0, false};
}

// Whether the late-input tooling held back the remote input of tick t or of
// one of the 8 ticks before it.
bool test_input_held_back_before(uint32_t t);

// PSX_RB_TEST_LOSE_CORRECTION=1 (read once): the first correction of a
// tick at or after one whose input the late-input tooling held back (its
// own, or one of the ticks after it guessed on from there) is taken as one
// no replay reaches any more, as when its snapshots and input rows are gone
// (test tooling).
bool test_lost_correction(uint32_t t) {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_RB_TEST_LOSE_CORRECTION");
    on = v && v[0] == '1' ? 1 : 0;
    if (on)
      std::fprintf(stderr,
                   "kestralon: rb TEST lose correction on (PSX_RB_TEST_LOSE_CORRECTION=1): the first correction from a "
                   "held-back input on is out of every replay's reach. Test tooling only.\n");
  }
  if (on != 1 || !test_input_held_back_before(t)) return false;
  on = 2;
  return true;
}

// The seat whose machine a resync gives every seat.
bool resync_source_is_local() { return g_np.local_slot == 0; }

void rewind_request(uint32_t t, int slot, const ZNetInputFrame& h, const ZNetInputFrame& w, bool scrub, Counts* c) {
  if (g_np.pending_rewind) return;
  g_np.pending_rewind = 1;
  g_np.pending_rewind_tick = t;
  g_np.pending_rewind_slot = slot;
  ++s_request_count;
  note_first(&c->requests, &c->rq_t, &c->rq_s, &c->rq_p, &c->rq_w, t, slot, h.buttons, w.buttons);
  znet_ih_promote(&g_np.hist, slot, &w);
  if (scrub) np_scrub_ahead_predicted(slot, t, &w);
  if (test_lost_correction(t)) {
    ++c->refused;
    defer_rewind(t, slot);
    s_deferred.lost = true;
    std::fprintf(stderr, "kestralon: rb deferred rewind LOST t=%u slot=%d sim=%u \u2014 (test tooling)\n", t, slot,
                 sim_now());
    g_np.pending_rewind = 0;
    return;
  }
  if (psx_netplay_rb_begin_rewind(t, slot)) {
    ++c->opened;
    g_np.admitted = 0;
    // Kept until a load below it replays the tick: an episode that ends
    // before its load is applied (a peer's NACK) would otherwise leave the
    // machine on the wrong input for good.
    defer_rewind(t, slot, true);
  } else {
    ++c->refused;
    if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
    // A correction the engine cannot take now (an episode or its resume is
    // under way) is kept for later instead of being lost: the machine ran
    // the wrong input and only a rewind repairs it.
    defer_rewind(t, slot);
  }
  g_np.pending_rewind = 0;
}

void deferred_step(const char* promote_only) {
  if (!s_deferred.valid || g_np.pending_rewind) return;
  // Covered by the digests: nothing to repair.
  if (znet_hc_confirm_through(&g_np.hc, s_deferred.tick)) {
    s_deferred.valid = false;
    return;
  }
  // The machine ran a wrong input there, and only a replay from a snapshot
  // below it repairs that: it is kept for as long as one can still be
  // replayed from (however long the engine stays busy). Once none can, the
  // seats' machines are known apart: they all take seat 0's.
  uint32_t left = 0;
  const bool held_too_long =
      s_deferred.holding_since != 0 && monotonic_ms() - s_deferred.holding_since >= kDeferredHoldMs;
  if (!s_deferred.lost && (psx_netplay_rb_replay_load_below(s_deferred.tick, &left) == 0 || held_too_long)) {
    s_deferred.lost = true;
    std::fprintf(stderr,
                 "kestralon: rb deferred rewind LOST t=%u slot=%d sim=%u \u2014 %s; this machine ran a wrong input "
                 "there\n",
                 s_deferred.tick, s_deferred.slot, sim_now(),
                 held_too_long ? "live play held for it and no episode could begin"
                               : "no snapshot below it an episode can still load (input rings' reach, peer NACK floor)");
  }
  s_deferred.left = s_deferred.lost ? 0 : left;
  if (s_deferred.lost && resync_source_is_local()) {
    // A resync gives every seat this machine's state, which holds the
    // wrong input: the peer's real input would be lost for both. The match
    // ends instead (its caller asks psx_netplay_rb_input_unrepaired).
    if (!s_unrepaired)
      std::fprintf(stderr,
                   "kestralon: rb deferred rewind t=%u slot=%d \u2014 seat 0 ran a wrong input no replay can repair "
                   "any more: the match ends rather than drop that input\n",
                   s_deferred.tick, s_deferred.slot);
    s_unrepaired = true;
    s_deferred.valid = false;
    return;
  }
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load() ||
      psx_netplay_rb_fmv_defer_rewind())
    return;
  if (s_deferred.lost) {
    // Seat 0 ran the real inputs: its state, given to every seat, loses
    // nothing.
    if (!s_deferred.resync_logged)
      std::fprintf(stderr, "kestralon: rb deferred rewind t=%u slot=%d \u2014 resync from seat 0's state\n",
                   s_deferred.tick, s_deferred.slot);
    s_deferred.resync_logged = true;
    const int begun = psx_netplay_rb_begin_resync(sim_now(), s_deferred.slot);
    if (begun < 0)
      std::fprintf(stderr,
                   "kestralon: rb deferred rewind t=%u slot=%d \u2014 no resync without media keyframes "
                   "(PSX_NET_FMV_MEDIA_KF=0): the machines stay apart\n",
                   s_deferred.tick, s_deferred.slot);
    if (begun != 0) s_deferred.valid = false;
    if (begun > 0) g_np.admitted = 0;
    return;
  }
  // Near the end of that reach a rewind cooldown no longer holds it: a
  // cooldown keeps failed episodes from following each other, while this
  // one is the last replay that can still repair the machine.
  const bool last_chance =
      left <= kDeferredLastChanceTicks && promote_only && std::strcmp(promote_only, "cooldown") == 0;
  if (promote_only && !last_chance) return;
  if (last_chance && !s_deferred.waive_logged) {
    s_deferred.waive_logged = true;
    std::fprintf(stderr,
                 "kestralon: rb deferred rewind t=%u slot=%d \u2014 %u ticks left before no replay reaches it: the "
                 "rewind cooldown is waived\n",
                 s_deferred.tick, s_deferred.slot, left);
  }
  if (!s_deferred.logged) {
    if (s_deferred.after_episode)
      std::fprintf(stderr, "kestralon: rb deferred rewind t=%u slot=%d (its episode ended before replaying it)\n",
                   s_deferred.tick, s_deferred.slot);
    else
      std::fprintf(stderr,
                   "kestralon: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                   "cooldown)\n",
                   s_deferred.tick, s_deferred.slot);
    s_deferred.logged = true;
  }
  if (last_chance ? psx_netplay_rb_begin_rewind_waiving_cooldown(s_deferred.tick, s_deferred.slot)
                  : psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.slot)) {
    g_np.admitted = 0;
    s_deferred.valid = false;
  }
}

// A pause asked for a tick (the debug server's host_pause with at_tick).
// With predicted inputs the machine of a tick may stand on a wrong guess
// until an episode repairs it, so the paused picture would not be the one
// the match keeps. The ticks shortly before the paused one are therefore
// admitted with every seat's real input only, and the paused tick itself
// only once nothing is left to repair below it. A peer may already stand
// paused at that tick; it can follow no episode then, so none may be needed
// so close to the pause: the span is longer than any input delay, so each
// player's last guesses lie before it and their repairs, which need both,
// end before either player reaches the paused tick.
struct TickPause {
  bool armed = false;
  uint32_t tick = 0;
  uint64_t waiting_since_ms = 0;  // the paused tick first waited for repairs
  bool gave_up = false;
};
TickPause s_tick_pause;
constexpr uint32_t kPauseRealInputSpan = 32;
// A repair that cannot go on while the paused tick waits (a rewind cooldown
// counts ticks) must not hold the match until its stall limit ends it: the
// tick is then run as it stands, and a line says so.
constexpr uint64_t kPauseRepairWaitMs = 5000;

bool remote_inputs_known(uint32_t t) {
  const uint32_t w = np_sched_wire_for_sim(t);
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    if (slot == g_np.local_slot) continue;
    ZNetInputEntry e{};
    if (!np_peek_remote_input(g_np.session, slot, w, &e)) return false;
  }
  return true;
}

// Nothing left to repair below tick t: no episode, held tip, queued load or
// correction, and no guessed row of the reconciliation's look-back.
bool settled_below(uint32_t t) {
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load() ||
      g_np.pending_rewind || s_deferred.valid)
    return false;
  const uint32_t lo = t > 64 ? t - 64 : 0;
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    if (slot == g_np.local_slot) continue;
    for (uint32_t u = lo; u < t; ++u) {
      ZNetInputFrame f{};
      if (znet_ih_get(&g_np.hist, slot, u, &f) && f.invented) return false;
    }
  }
  return true;
}

void log_counts(uint32_t sim, const Counts& c) {
  const bool any = c.hc_silent || c.no_resim || c.soft || c.contract || c.requests || c.opened || c.refused;
  if (!any) return;
  if (static_cast<int64_t>(sim) == s_last_logged_sim && c.opened == 0 && c.hc_silent == 0) {
    ++s_suppressed;
    return;
  }
  s_last_logged_sim = sim;
  if (s_suppressed) {
    std::fprintf(stderr, "kestralon: rb wire diag (+%u similar pumps suppressed)\n", s_suppressed);
    s_suppressed = 0;
  }
  if (c.hc_silent)
    std::fprintf(stderr,
                 "kestralon: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                 "matched through t — hist only, no resim)\n",
                 sim, c.hc_silent, c.hs_t, c.hs_s, c.hs_p, c.hs_w);
  if (c.no_resim)
    std::fprintf(stderr,
                 "kestralon: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x "
                 "(hist ok; sim NOT rolled back — remote feels rejected)\n",
                 sim, c.no_resim, c.no_resim_reason ? c.no_resim_reason : "?", c.nr_t, c.nr_s, c.nr_p, c.nr_w);
  if (c.soft)
    std::fprintf(stderr, "kestralon: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                 sim, c.soft, c.so_t, c.so_s, c.so_p, c.so_w, c.soft_reason ? " reason=" : "",
                 c.soft_reason ? c.soft_reason : "");
  if (c.requests)
    std::fprintf(stderr,
                 "kestralon: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x → episode_open=%u "
                 "begin_refused=%u contract_promote=%u\n",
                 sim, c.rq_t, c.rq_s, c.rq_p, c.rq_w, c.opened, c.refused, c.contract);
}

// While a verified tip is held, real inputs of a seat guessed at the tip
// may already be here for the ticks after it: the first that differs from
// the guess is folded into the held episode at once (its inputs up to it
// promoted), rather than left for live play to find one tick at a time.
void coalesce_ahead() {
  if (g_np.pending_rewind || !g_np.session || !psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load() ||
      psx_netplay_is_resimulating())
    return;
  const uint32_t g = psx_netplay_rb_episode_target();
  const uint32_t r = psx_netplay_rb_tip_runway();
  if (g == 0 || r == 0) return;
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    if (slot == g_np.local_slot) continue;
    ZNetInputFrame tip{};
    if (!znet_ih_get(&g_np.hist, slot, g, &tip) || !tip.invented) continue;
    uint32_t e = 0;
    ZNetInputFrame edge{};
    for (uint32_t t = g + 1; t <= g + r; ++t) {
      ZNetInputFrame w{};
      if (!wire_frame(slot, t, &w)) break;
      if (!rb_same_input(w, tip)) {
        e = t;
        edge = w;
        break;
      }
    }
    if (e == 0) continue;
    for (uint32_t t = g + 1; t <= e; ++t) {
      ZNetInputFrame w{};
      if (wire_frame(slot, t, &w)) znet_ih_promote(&g_np.hist, slot, &w);
    }
    ZNetInputContractFrame hc{}, wc{};
    znet_ih_frame_to_contract(&tip, &hc);
    znet_ih_frame_to_contract(&edge, &wc);
    if (is_release_only(hc, wc)) np_scrub_ahead_predicted(slot, e, &edge);
    if (g == s_last_log_tip && e == s_last_log_edge) {
      ++s_coalesce_log_suppressed;
    } else {
      if (s_coalesce_log_suppressed)
        std::fprintf(stderr, "kestralon: rb tip-hold coalesce-ahead (suppressed %u repeats)\n",
                     s_coalesce_log_suppressed);
      s_coalesce_log_suppressed = 0;
      s_last_log_tip = g;
      s_last_log_edge = e;
      std::fprintf(stderr, "kestralon: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", g, e, slot,
                   tip.buttons);
    }
    if (psx_netplay_rb_tip_extend(e, slot) || psx_netplay_rb_begin_rewind(e, slot)) return;
    psx_netplay_rb_tip_hold_block_quiet(1);
  }
}

}  // namespace

void np_rb_wire_reset() {
  std::memset(&s_deferred, 0, sizeof s_deferred);
  s_last_log_tip = s_last_log_edge = 0;
  s_coalesce_log_suppressed = 0;
  s_tick_pause = TickPause{};
  s_last_logged_sim = -1;
  s_suppressed = 0;
  s_request_count = 0;
  s_gate_promotes = s_stick_rewinds = 0;
  s_unrepaired = false;
  g_np.pending_rewind = 0;
}

int psx_netplay_rb_input_unrepaired() { return s_unrepaired && np_active() ? 1 : 0; }

bool np_hash_confirm_promote_gate(void* user) {
  const uint32_t* tick = static_cast<const uint32_t*>(user);
  return tick && znet_hc_confirm_through(&g_np.hc, *tick);
}

void psx_netplay_rb_wire_counts(uint32_t* gate_promotes, uint32_t* stick_rewinds) {
  if (gate_promotes) *gate_promotes = s_gate_promotes;
  if (stick_rewinds) *stick_rewinds = s_stick_rewinds;
}

// ---- Test tooling: remote inputs that arrive late

namespace {

// PSX_RB_TEST_LATE_INPUTS: up to eight simulation ticks, comma-separated,
// each with ":N" for how many ticks late (12 without). For each, the first
// change of a remote seat's input at or after it (a tick whose input
// differs from the tick's before) is taken as not arrived until the hash
// confirmation covers that tick, the match is N ticks past it, or a second
// has gone by: a late datagram made on purpose, the test tooling's way to a
// prediction that meets its real input only later. Read once.
struct LateInput {
  uint32_t from;
  uint32_t late;
  uint32_t tick;  // the change found (0 none yet)
  bool released;
  uint64_t first_ms;
};
struct LateInputs {
  bool read = false;
  int n = 0;
  LateInput ticks[8];
};
LateInputs s_late;
constexpr uint32_t kLateTicks = 12;
constexpr uint64_t kLateMs = 1000;

void late_inputs_read() {
  s_late.read = true;
  const char* v = std::getenv("PSX_RB_TEST_LATE_INPUTS");
  if (!v || !*v) return;
  for (const char* p = v; *p && s_late.n < 8;) {
    char* end = nullptr;
    const unsigned long t = std::strtoul(p, &end, 10);
    if (end == p || t == 0) break;
    unsigned long late = kLateTicks;
    if (*end == ':') {
      const char* n = end + 1;
      late = std::strtoul(n, &end, 10);
      if (end == n || late == 0 || late > 64) break;
    }
    s_late.ticks[s_late.n++] = {static_cast<uint32_t>(t), static_cast<uint32_t>(late), 0, false, 0};
    if (*end != ',') break;
    p = end + 1;
  }
  if (s_late.n)
    std::fprintf(stderr,
                 "kestralon: rb TEST late inputs on (PSX_RB_TEST_LATE_INPUTS=%s): the first remote input change at "
                 "or after each of those ticks arrives late. Test tooling only.\n",
                 v);
}

// Whether sim tick t's remote input (there already) changes the seat's
// input of the tick before.
bool input_changes_at(int slot, uint32_t t) {
  ZNetInputEntry now{}, before{};
  if (!znet_session_peek_remote_input(g_np.session, slot, np_sched_wire_for_sim(t), &now) ||
      !znet_session_peek_remote_input(g_np.session, slot, np_sched_wire_for_sim(t - 1), &before))
    return false;
  const PsxNetPad a = np_entry_pad(&now), b = np_entry_pad(&before);
  return a.buttons != b.buttons || std::memcmp(a.axes, b.axes, sizeof a.axes) != 0 || a.type != b.type;
}

bool late_input_hidden(int slot, uint32_t wire) {
  if (!s_late.read) late_inputs_read();
  for (int i = 0; i < s_late.n; ++i) {
    LateInput& l = s_late.ticks[i];
    if (l.released) continue;
    if (l.tick == 0) {
      // The sim tick of this wire tick (wire ticks follow sim ticks one to
      // one, shifted): bound once its input is the first change.
      const uint32_t off = np_sched_wire_for_sim(0);
      const uint32_t t = wire >= off ? wire - off : 0;
      if (t < l.from || !input_changes_at(slot, t)) continue;
      l.tick = t;
      std::fprintf(stderr, "kestralon: rb TEST late input t=%u slot=%d held back\n", t, slot);
    }
    if (np_sched_wire_for_sim(l.tick) != wire) continue;
    const uint64_t now = monotonic_ms();
    if (!l.first_ms) l.first_ms = now;
    const bool covered = znet_hc_confirm_through(&g_np.hc, l.tick);
    const bool ticks_late = sim_now() >= l.tick + l.late;
    if (!covered && !ticks_late && now - l.first_ms < kLateMs) return true;
    l.released = true;
    if (covered)
      std::fprintf(stderr, "kestralon: rb TEST late input t=%u slot=%d arrives (the hash confirmation covers it)\n",
                   l.tick, slot);
    else if (ticks_late)
      std::fprintf(stderr, "kestralon: rb TEST late input t=%u slot=%d arrives (%u ticks late)\n", l.tick, slot,
                   l.late);
    else
      std::fprintf(stderr, "kestralon: rb TEST late input t=%u slot=%d arrives (a second late)\n", l.tick, slot);
    return false;
  }
  return false;
}

bool test_input_held_back_before(uint32_t t) {
  for (int i = 0; i < s_late.n; ++i) {
    const uint32_t held = s_late.ticks[i].tick;
    if (held != 0 && held <= t && t - held <= 8) return true;
  }
  return false;
}

}  // namespace

int np_peek_remote_input(ZNetSession* s, int slot, uint32_t wire, ZNetInputEntry* out) {
  if (s == g_np.session && late_input_hidden(slot, wire)) return 0;
  return znet_session_peek_remote_input(s, slot, wire, out);
}

void np_rb_wire_note_load(uint32_t tick) {
  if (s_deferred.valid && tick < s_deferred.tick) s_deferred.valid = false;
}

void np_scrub_ahead_predicted(int slot, uint32_t from, const ZNetInputFrame* corrected) {
  if (!corrected || !g_np.session) return;
  const uint32_t sim = sim_now();
  uint32_t end = sim + 9;
  if (psx_netplay_rb_tip_holding()) {
    const uint32_t held = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway();
    end = held > sim ? held : sim;
  }
  uint32_t n = 0;
  for (uint32_t t = from + 1; t <= end && t - from < 128; ++t) {
    ZNetInputFrame f{};
    if (!znet_ih_get(&g_np.hist, slot, t, &f) || !f.invented) continue;
    if (f.buttons == corrected->buttons && same_extra(f, *corrected)) continue;
    ZNetInputFrame copy = *corrected;
    copy.tick = t;
    copy.valid = 1;
    copy.invented = 0;
    znet_ih_put(&g_np.hist, slot, &copy);
    ++n;
  }
  if (n)
    std::fprintf(stderr, "kestralon: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", slot, from,
                 end, sim, n, corrected->buttons);
}

void np_rollback_reconcile_wire() {
  if (!g_np.rollback || !np_running()) return;
  const uint32_t sim = sim_now();
  const char* promote_only = psx_netplay_rb_take_promote_sweep()      ? "sweep"
                             : psx_netplay_rb_rewind_suppressed()     ? "cooldown"
                             : psx_netplay_rb_lockstep_no_invent()    ? "fmv-lockstep"
                                                                      : nullptr;
  deferred_step(promote_only);
  Counts c{};
  ZNetInputContractParams params;
  znet_input_contract_params_init_defaults(&params);
  const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
  const bool grace = psx_netplay_rb_fmv_unlock_grace_active() != 0;
  const uint32_t lo = (sim > 64 ? sim : 64) - 64;
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    if (slot == g_np.local_slot) continue;
    for (uint32_t t = lo; t <= sim; ++t) {
      ZNetInputFrame h{}, w{};
      if (!znet_ih_get(&g_np.hist, slot, t, &h) || !h.invented) continue;
      if (!wire_frame(slot, t, &w)) continue;
      const bool past = t < sim;
      const bool covered = znet_hc_confirm_through(&g_np.hc, t);
      ZNetInputContractFrame hc{}, wc{};
      znet_ih_frame_to_contract(&h, &hc);
      znet_ih_frame_to_contract(&w, &wc);
      uint32_t gate_tick = t;
      ZNetInputContractHooks hooks{};
      hooks.user = &gate_tick;
      hooks.invented_promote_gate = np_hash_confirm_promote_gate;
      const RbWireCase k{past, promote_only, covered, hc_silent_on(), fmv_defer, grace,
                         znet_input_contract_stick_replace_decide(&hc, &wc, past, &params, &hooks)};
      const bool stick_only =
          h.buttons == w.buttons && same_extra(h, w) && (h.stick_x != w.stick_x || h.stick_y != w.stick_y);
      if (k.past && k.hc_covered && h.buttons != w.buttons) {
        static bool logged = false;
        if (!logged) {
          logged = true;
          std::fprintf(stderr,
                       "kestralon: rb hc-silent promote %s (button mispredict + hash_confirm through tick → hist "
                       "only; PSX_RB_HC_SILENT=0 disables)\n",
                       k.hc_silent ? "ON" : "OFF");
        }
      }
      const RbWireVerdict v = rb_wire_judge(h, w, k);
      if (v.mispredict) np_sched_note_mispredict(sim - t);
      if (v.act == RbWireAct::kRewind) {
        if (stick_only) ++s_stick_rewinds;
        rewind_request(t, slot, h, w, v.scrub, &c);
        continue;
      }
      if (v.count == RbWireCount::kContractPromote && k.decide == kDecideGatePromote) {
        ++s_gate_promotes;
        std::fprintf(stderr,
                     "kestralon: rb wire gate-promote t=%u slot=%d stick=%d,%d wire=%d,%d (hash confirmation "
                     "covers t: stick drift within tolerance, no resim)\n",
                     t, slot, h.stick_x, h.stick_y, w.stick_x, w.stick_y);
      }
      znet_ih_promote(&g_np.hist, slot, &w);
      if (v.scrub) np_scrub_ahead_predicted(slot, t, &w);
      if (v.defer) defer_rewind(t, slot);
      switch (v.count) {
        case RbWireCount::kHcSilent:
          note_first(&c.hc_silent, &c.hs_t, &c.hs_s, &c.hs_p, &c.hs_w, t, slot, h.buttons, w.buttons);
          break;
        case RbWireCount::kPromoteNoResim:
          if (!c.no_resim_reason) c.no_resim_reason = v.reason;
          note_first(&c.no_resim, &c.nr_t, &c.nr_s, &c.nr_p, &c.nr_w, t, slot, h.buttons, w.buttons);
          break;
        case RbWireCount::kContractPromote:
          ++c.contract;
          break;
        case RbWireCount::kSoftPromote:
          if (!c.soft_reason) c.soft_reason = v.reason;
          note_first(&c.soft, &c.so_t, &c.so_s, &c.so_p, &c.so_w, t, slot, h.buttons, w.buttons);
          break;
        case RbWireCount::kNone:
          break;
      }
    }
  }
  coalesce_ahead();
  log_counts(sim, c);
}

// ---- Rollback admission

namespace {

// A correction near the end of its reach that no episode could begin for
// yet holds live play (see kDeferredHoldTicks): not while the tip is held or
// media defers rewinds, whose ends need live ticks.
bool deferred_holds_live() {
  if (!s_deferred.valid || s_deferred.lost || s_deferred.left > kDeferredHoldTicks) return false;
  if (psx_netplay_rb_tip_holding() || psx_netplay_rb_fmv_defer_rewind()) return false;
  if (!s_deferred.holding_since) {
    s_deferred.holding_since = monotonic_ms();
    std::fprintf(stderr,
                 "kestralon: rb deferred rewind t=%u slot=%d \u2014 %u ticks left before no replay reaches it: live "
                 "play waits for its episode\n",
                 s_deferred.tick, s_deferred.slot, s_deferred.left);
  }
  return true;
}

// While a verified tip is held, a tick run on a guess is one a late input
// may still change, and the hold folds late inputs into its episode rather
// than rolling live play back. So the first ticks past the tip (the seal
// slack) run as any live tick; past them a tick runs only on every seat's
// real input with no button pressed, which no late input can contradict.
// With a rereplay deferred nothing after its start runs before it.
const char* tip_hold_admit_stall(uint32_t T, uint32_t w) {
  if (!psx_netplay_rb_tip_holding()) return nullptr;
  if (psx_netplay_rb_tip_hold_rereplay_pending() && psx_netplay_rb_tip_hold_rereplay_from() < T)
    return "tip_hold_deferred";
  const uint64_t edge = static_cast<uint64_t>(psx_netplay_rb_episode_target()) + psx_netplay_rb_tip_hold_invent_slack();
  if (T <= edge) return nullptr;
  bool pressed = false;
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    ZNetInputEntry e{};
    PsxNetPad pad;
    if (slot == g_np.local_slot) {
      if (znet_session_peek_input(g_np.session, slot, w, &e))
        pad = np_entry_pad(&e);
      else
        pad = g_np.staged_valid ? g_np.staged_pad : np_neutral_digital_pad();
    } else {
      if (!np_peek_remote_input(g_np.session, slot, w, &e)) return "tip_hold_remote";
      pad = np_entry_pad(&e);
    }
    if (pad.buttons != 0xFFFFu) pressed = true;
  }
  return pressed ? "tip_hold_buttons" : nullptr;
}

}  // namespace

int np_try_admit_rollback() {
  np_sched_sync_delay_from_session();
  const uint32_t T = sim_now();
  if (!znet_session_prepare_local_tip(g_np.session, T)) {
    np_sched_set_admit_stall("prepare_tip");
    return 0;
  }
  const uint32_t w = np_sched_wire_for_sim(T);
  ZNetSessionStats st{};
  znet_session_get_stats(g_np.session, &st);
  if (np_sched_pre_admit(T, w, &st)) return 0;
  if (const char* held = tip_hold_admit_stall(T, w)) {
    np_sched_set_admit_stall(held);
    return 0;
  }
  if (np_tick_pause_holds(T)) {
    np_sched_set_admit_stall("pause_confirm");
    return 0;
  }
  if (deferred_holds_live()) {
    np_sched_set_admit_stall("deferred_repair");
    return 0;
  }
  bool invented = false;
  for (int slot = 0; slot < g_np.seats && slot < 8; ++slot) {
    ZNetInputEntry e{};
    ZNetInputFrame f{};
    if (slot == g_np.local_slot) {
      PsxNetPad pad;
      if (znet_session_peek_input(g_np.session, slot, w, &e))
        pad = np_entry_pad(&e);
      else
        pad = g_np.staged_valid ? g_np.staged_pad : np_neutral_digital_pad();
      netplay_ih_pad_to_frame(&pad, T, 0, &f);
      znet_ih_put(&g_np.hist, slot, &f);
      continue;
    }
    if (np_peek_remote_input(g_np.session, slot, w, &e)) {
      const PsxNetPad pad = np_entry_pad(&e);
      netplay_ih_pad_to_frame(&pad, T, 0, &f);
      znet_ih_put(&g_np.hist, slot, &f);
      np_sched_note_remote_hit();
      continue;
    }
    int32_t cap = g_np.prediction < 2 ? 2 : (g_np.prediction > 16 ? 16 : g_np.prediction);
    const char* name = nullptr;
    if (np_sched_on_remote_miss(slot, T, w, &st, cap, &name)) return 0;
    znet_ih_invent_hold_last(&g_np.hist, slot, T, &f);
    np_trace_invent(slot, T, f.buttons);
    invented = true;
  }
  np_sched_post_admit(invented);
  np_publish_hist_sio(T);
  g_np.admitted = 1;
  return 1;
}

// ---- A pause at a tick

bool np_tick_pause_near(uint32_t t) {
  return s_tick_pause.armed && t <= s_tick_pause.tick && s_tick_pause.tick - t <= kPauseRealInputSpan;
}

bool np_tick_pause_holds(uint32_t t) {
  if (!np_tick_pause_near(t)) return false;
  if (!remote_inputs_known(t)) return true;
  if (t != s_tick_pause.tick || s_tick_pause.gave_up || settled_below(t)) return false;
  const uint64_t now = monotonic_ms();
  if (!s_tick_pause.waiting_since_ms) s_tick_pause.waiting_since_ms = now;
  if (now - s_tick_pause.waiting_since_ms < kPauseRepairWaitMs) return true;
  s_tick_pause.gave_up = true;
  std::fprintf(stderr,
               "kestralon: netplay pause at tick %u: a repair below it did not end within %llu ms; the tick runs "
               "as it stands (its picture may not be the match's)\n",
               t, static_cast<unsigned long long>(kPauseRepairWaitMs));
  return false;
}

int psx_netplay_arm_tick_pause(uint32_t tick) {
  if (!np_running()) return -1;
  if (tick <= sim_now()) return 0;
  s_tick_pause = TickPause{};
  s_tick_pause.armed = true;
  s_tick_pause.tick = tick;
  return 1;
}

int psx_netplay_take_tick_pause() {
  if (!s_tick_pause.armed || !np_active() || !g_np.admitted || psx_netplay_is_resimulating()) return 0;
  const uint32_t t = sim_now();
  if (t < s_tick_pause.tick) return 0;
  if (t != s_tick_pause.tick)
    std::fprintf(stderr, "kestralon: netplay pause for tick %u taken at tick %u\n", s_tick_pause.tick, t);
  s_tick_pause.armed = false;
  return 1;
}
