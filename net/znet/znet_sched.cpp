/*
 * Decides, tick by tick, whether a networked simulation may advance, must wait, or may go on with
 * an invented remote input. For a tick, znet_sched_pre_admit measures arrivals, applies pacing and
 * may hold. When a remote input is absent, znet_sched_on_remote_miss returns true to keep waiting
 * or false to invent; a late arrival is reported through znet_sched_note_remote_hit, and
 * znet_sched_post_admit closes the tick. They share the bound callbacks in g_bind, the session
 * state in g_s and the longer-lived g_proc, with no locking, so calls must not overlap. Binding
 * clears the session state and so has to come first.
 */
#include "net/znet/znet_sched.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- environment switches (read once per process)

struct Switches {
  bool read = false;
  long zero_delay = 0;
  bool timesync = true;
  bool auto_delay = true;
  // Milliseconds, held to 0..200. It is the lowest grace budget before the other caps apply, and 0
  // turns the grace wait off.
  int grace_floor = 8;
  bool gap1 = true;
  int gap1_cap = -1;  // -1: adaptive
  bool adapt = true;
  bool cross_os = false;
  // Kept here and not in ProcessState, so a match reset does not make the consumption line print
  // again.
  bool consumption_printed = false;
};

Switches g_sw;

// The first name wins over the second. A variable set to empty text counts as unset, so it falls
// through to the second name and then to null.
const char* twin(const char* rbe, const char* psx) {
  const char* v = std::getenv(rbe);
  if (v && *v) return v;
  v = std::getenv(psx);
  return (v && *v) ? v : nullptr;
}

// Trailing text is ignored, so "12ms" gives 12, while text with no leading number gives the
// default.
long num(const char* v, long def) {
  if (!v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end == v ? def : n;
}

// Loads the environment on the first call and serves the stored copy afterwards. A variable
// changed later has no effect until znet_sched_reset_process_for_tests clears the read flag.
const Switches& sw() {
  if (g_sw.read) return g_sw;
  g_sw.read = true;
  g_sw.zero_delay = num(twin("RBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY"), 0);
  g_sw.timesync = num(twin("RBE_RB_TIMESYNC", "PSX_RB_TIMESYNC"), 1) != 0;
  g_sw.auto_delay = num(twin("RBE_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY"), 1) != 0;
  long g = num(twin("RBE_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS"), 8);
  // Clamped while still a long, so a huge value cannot be mangled by the narrowing to int.
  g_sw.grace_floor = static_cast<int>(g < 0 ? 0 : (g > 200 ? 200 : g));
  g_sw.gap1 = num(twin("RBE_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT"), 1) != 0;
  const char* cap = twin("RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS");
  if (cap) {
    long c = num(cap, -1);
    // A non-empty variable that is negative or not a number becomes 0, not -1. Setting it
    // therefore always leaves adaptive mode, and 0 means a one-tick gap is invented without a
    // wait. Values above 40 ms are cut to 40.
    g_sw.gap1_cap = c < 0 ? 0 : static_cast<int>(c > 40 ? 40 : c);
  }
  g_sw.adapt = num(twin("RBE_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY"), 1) != 0;
  const char* x = twin("RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
  // Needs exactly "1"; unlike the numeric switches, "2" or "01" leaves it off.
  g_sw.cross_os = x && std::strcmp(x, "1") == 0;
  return g_sw;
}

void line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// ---- process-wide memory (survives session resets)

struct ProcessState {
  bool gap1_rule_printed = false, grace_floor_printed = false, auto_delay_printed = false, floor_printed = false;
  // One entry per seat, so np_invent_grace_stall_ex must reject seats outside 0..7 before
  // indexing.
  struct {
    uint32_t wire = 0;
    bool has_wire = false;
    uint32_t start = 0;
    // Set once the budget for the current wire tick has run out, so repeated calls for that tick
    // add to expire_streak a single time.
    bool expired = false;
    uint32_t tick_ema = 0;
    uint32_t expire_streak = 0;
    uint32_t off_until = 0;
    bool off = false;
    bool budget_printed = false;
  } grace[8];
  // The delay aimed at by the last auto delay evaluation; -1 means there has been none since the
  // match reset.
  int32_t ad_last_target = -1;
  uint32_t ad_streak = 0;
  uint32_t ad_last_change = 0;
  bool ad_changed = false;
  // Times of the last log line of each kind. The matching has_ flag tells "never printed" from a
  // clock that really read 0.
  uint32_t t_runway = 0, t_phase = 0, t_stats = 0, t_cross = 0, t_wirehole = 0, t_catchup = 0, t_invent = 0;
  bool has_runway = false, has_phase = false, has_stats = false, has_cross = false, has_wirehole = false,
       has_catchup = false, has_invent = false;
};
ProcessState g_proc;

// ---- per-session state

struct Counters {
  // Totals that grow for the whole session. Windowed figures come from subtracting an older copy
  // (sc_c, cross_prev), so these must not be zeroed in between.
  uint32_t invent_gap1, gap2, gap3p, gap1_grace, gap1_case_a, gap1_case_b, runway_empty, tip_stale, gap1_legacy,
      cushion_wait;
};

// Must stay plain data: znet_sched_reset_session clears it with memset, which would break a member
// that has a constructor or owns memory. A field whose empty value is not zero has to be set again
// there.
struct SessionState {
  // tip tracker
  uint32_t last_tip;
  bool has_tip;
  uint32_t tip_adv_ms;
  bool has_tip_adv;
  // Smoothed milliseconds between changes of the remote tip. A jump over several ticks counts as
  // one interval.
  uint32_t tip_ema;
  // time sync
  uint32_t tick_ema;
  uint32_t last_wire;
  bool has_wire;
  uint32_t wire_ms;
  // Milliseconds of waiting still owed. Mispredictions and running ahead add to it;
  // znet_sched_pre_admit pays it off in slices of at most 6 ms per wire tick.
  uint32_t debt;
  uint32_t stall_deadline;
  bool has_deadline;
  bool pacing_logged;
  uint32_t pegged_streak, ahead_streak;
  uint32_t ts_off_until;
  bool ts_off;
  int32_t lead_min, lead_max;
  int64_t lead_sum;
  uint32_t lead_n;
  uint32_t mispredicts, mp_age_sum, mp_age_max, note_late, suppressed_rb, suppressed_off, debt_added;
  // cushion
  bool rebuild;
  uint32_t rebuild_start;
  uint32_t catchup_deadline;
  bool has_catchup;
  // auto delay
  uint32_t ad_ticks;
  int64_t ad_lead_sum;
  int32_t ad_lead_min;
  bool ad_has_lead;
  uint32_t ad_misses, ad_late_n, ad_late_sum, ad_late_max;
  // A miss that is still open. A hit closes it and records how late the input was; an invention
  // closes it and takes the miss back out of ad_misses.
  bool miss_pending;
  uint32_t miss_start;
  uint32_t ad_eval_ms;
  bool ad_has_eval;
  // Transit estimate in sixteenths of a tick, so 24 stands for 1.5 ticks. It keeps fractions
  // without floating point.
  int32_t transit16;
  bool has_transit;
  uint32_t last_sim;
  bool has_sim;
  // prediction cap
  bool frozen;
  uint32_t pcap_enters, pcap_stalls, pcap_last_enter;
  bool has_pcap_enter;
  uint32_t window_start, window_enters;
  bool has_window;
  uint32_t last_bump;
  bool has_bump;
  // gap-1
  uint32_t shrink_until;
  bool has_shrink;
  uint32_t gap1_expire_streak;
  Counters c;
  // miss bookkeeping per wire
  uint32_t miss_wire;
  bool has_miss_wire;
  uint32_t miss_wire_start;
  bool counted_grace_wire, counted_cushion_wire;
  // scorecard
  uint32_t sc_start;
  bool has_sc;
  uint32_t sc_episodes, sc_replay;
  Counters sc_c;
  uint32_t sc_misses_at_need;
  int64_t sc_lead_sum;
  int32_t sc_lead_min, sc_lead_max;
  uint32_t sc_lead_n;
  uint64_t sc_slack_sum;
  uint32_t sc_slack_min, sc_slack_max, sc_slack_n;
  uint32_t misses_at_need;
  bool boot_logged;
  uint32_t invent_burst;
  Counters cross_prev;
  uint32_t cross_debt_prev;
  char tag[80];
};

ZNetSchedBinding g_bind;
SessionState g_s;

// Reads 0 when no clock is bound. The 32-bit milliseconds wrap, so times must be compared by their
// difference and not by size.
uint32_t now() { return g_bind.now_ms ? g_bind.now_ms(g_bind.user) : 0; }
// An unset callback counts as "no", which lets a caller bind just the ones it needs.
bool gate(bool (*fn)(void*)) { return fn ? fn(g_bind.user) : false; }
int32_t D() { return g_bind.delay ? static_cast<int32_t>(*g_bind.delay) : -1; }
int32_t P() { return g_bind.pred_cap ? *g_bind.pred_cap : -1; }
bool unbound_D() { return !g_bind.delay; }
int32_t d_or0() { return D() < 0 ? 0 : D(); }
// The signed difference survives the wrap: with deadline 0xFFFFFFF0 and t 0x10 it is 32, so the
// deadline has passed. It holds while the two times are less than 2^31 ms apart.
bool elapsed(uint32_t deadline, uint32_t t) { return static_cast<int32_t>(t - deadline) >= 0; }

uint32_t rtt_raw() { return g_bind.rtt_ms ? g_bind.rtt_ms(g_bind.user) : 0; }
uint32_t floor_rtt() {
  const int32_t d = D();
  if (unbound_D() || d <= 0) return 17;
  if (d == 1) return 8;
  if (d <= 5) return static_cast<uint32_t>(17 * d / 4);
  return 24;
}
uint32_t synth_rtt() {
  const uint32_t r = rtt_raw(), f = floor_rtt();
  return r > f ? r : f;
}
// Highest remote lead still believed to be real; anything above it counts as absurd in the cushion
// logic. With D=3 and P=8 that is 11, with P=1 it is 5, and without a usable cap it is 7.
int32_t absurd_A() {
  const int32_t d = d_or0(), p = P();
  if (!g_bind.pred_cap || p <= 0) return d + 4;
  if (p == 1) return d + 2;
  return d + p;
}

void set_tag(const char* t) {
  if (!t || !*t) {
    g_s.tag[0] = '\0';
    return;
  }
  // Copies the text, cut to 79 characters, so the caller's string need not outlive the call.
  std::snprintf(g_s.tag, sizeof(g_s.tag), "%s", t);
}

// Rate limiter that records the time when it answers true. It has to be the last condition tested,
// or a line that is then not printed would use up its turn.
bool due(uint32_t* t, bool* has, uint32_t period) {
  const uint32_t n = now();
  if (*has && static_cast<int32_t>(n - *t) < static_cast<int32_t>(period)) return false;
  *t = n;
  *has = true;
  return true;
}

void np_admit_maybe_log_stats() {
  if (!due(&g_proc.t_stats, &g_proc.has_stats, 5000)) return;
  const Counters& c = g_s.c;
  line("rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
       "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
       "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u suppressed_off=%u "
       "debt_ms=%u debt_added=%u",
       c.invent_gap1, c.gap2, c.gap3p, c.gap1_grace, c.gap1_case_a, c.gap1_case_b, g_s.tip_ema, c.runway_empty,
       c.tip_stale, c.gap1_legacy, c.cushion_wait, g_s.pcap_stalls, g_s.pcap_enters, g_s.frozen ? 1 : 0, D(), P(),
       g_s.rebuild ? 1 : 0, g_s.mispredicts, g_s.note_late, g_s.suppressed_rb, g_s.suppressed_off, g_s.debt,
       g_s.debt_added);
}

void np_cross_os_maybe_log(const ZNetSessionStats* st) {
  if (!sw().cross_os || !st || !due(&g_proc.t_cross, &g_proc.has_cross, 1000)) return;
  const Counters& c = g_s.c;
  const Counters& p = g_s.cross_prev;
  const uint32_t tip_age = g_s.has_tip_adv ? now() - g_s.tip_adv_ms : 0;
  line("rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
       "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u cushion_wait=%u "
       "stall=%s freeze=%d cushion=%d",
       "linux", g_bind.local_slot ? *g_bind.local_slot : -1, st->sim_tick, st->highest_remote_tick, st->remote_lead,
       D(), P(), g_s.tip_ema, tip_age, g_s.debt, g_s.debt_added - g_s.cross_debt_prev, c.invent_gap1 - p.invent_gap1,
       c.gap2 - p.gap2, c.gap3p - p.gap3p, c.gap1_grace - p.gap1_grace, c.tip_stale - p.tip_stale,
       c.runway_empty - p.runway_empty, c.cushion_wait - p.cushion_wait, g_s.tag[0] ? g_s.tag : "-",
       g_s.frozen ? 1 : 0, g_s.rebuild ? 1 : 0);
  // Remembered after printing, so the next line shows only what was added since this one.
  g_s.cross_prev = c;
  g_s.cross_debt_prev = g_s.debt_added;
}

// Measures a run of missing inputs below the newest remote tick and logs it. With need=10, tip=14
// and the first stored input at 13, the hole ends at 12 and spans 3 ticks. If nothing is found up
// to the tip, or no session is bound, the hole is taken to reach the tip.
void np_diag_wire_hole(int seat, uint32_t sim, uint32_t need, const ZNetSessionStats* st, const char* stall_name) {
  if (!st) return;
  const uint32_t tip = st->highest_remote_tick;
  if (!(need < tip)) return;
  int64_t first_present = -1;
  ZNetSession* s = g_bind.session ? *g_bind.session : nullptr;
  if (s)
    for (uint32_t t = need + 1; t <= tip; ++t) {
      ZNetInputEntry e;
      if (znet_session_peek_remote_input(s, seat, t, &e)) {
        first_present = t;
        break;
      }
    }
  const uint32_t hole_end = first_present >= 0 ? static_cast<uint32_t>(first_present) - 1 : tip;
  const uint32_t span = hole_end < need ? 1 : hole_end - need + 1;
  // Estimated number of newest ticks covered by retransmission: D+1, but at least 3. With D=3 and
  // tip=14 the window starts at 11, so a need of 10 is reported as outside it.
  const int32_t w = d_or0() + 1 > 3 ? d_or0() + 1 : 3;
  const int64_t lo64 = static_cast<int64_t>(tip) - w + 1;
  const uint32_t lo = lo64 < 0 ? 0 : static_cast<uint32_t>(lo64);
  static uint32_t last_need = 0, last_tip = 0;
  // A new need or tip prints at once and leaves the timer alone; a repeat of the same pair is held
  // to one line a second.
  if (need != last_need || tip != last_tip || due(&g_proc.t_wirehole, &g_proc.has_wirehole, 1000)) {
    last_need = need;
    last_tip = tip;
    line("rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
         "red_win_lo\xE2\x89\x88%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)",
         seat, sim, need, tip, hole_end, span, static_cast<int>(first_present), st->remote_lead, lo,
         need >= lo ? 1 : 0, stall_name ? stall_name : "?");
  }
  // Replaces the tag that stall_out has just set, while the name handed back through out_name
  // stays that of the stall rule.
  set_tag("wire_hole");
}

// Opens a scorecard window by copying the running totals, which are later subtracted, and by
// setting each minimum and maximum to an extreme that the first sample replaces.
void np_scorecard_window_reset() {
  g_s.sc_start = now();
  g_s.has_sc = true;
  g_s.sc_episodes = g_bind.episode_count ? g_bind.episode_count(g_bind.user) : 0;
  g_s.sc_replay = g_bind.replay_ticks_total ? g_bind.replay_ticks_total(g_bind.user) : 0;
  g_s.sc_c = g_s.c;
  g_s.sc_misses_at_need = g_s.misses_at_need;
  g_s.sc_lead_sum = 0;
  g_s.sc_lead_min = 0x7FFFFFFF;
  g_s.sc_lead_max = -0x7FFFFFFF;
  g_s.sc_lead_n = 0;
  g_s.sc_slack_sum = 0;
  g_s.sc_slack_min = 0xFFFFFFFFu;
  g_s.sc_slack_max = 0;
  g_s.sc_slack_n = 0;
}

// Asks the session for a delay change; true when it sent one.
bool request_delay(int32_t t) {
  ZNetSession* s = g_bind.session ? *g_bind.session : nullptr;
  return s && znet_session_request_delay_change(s, t) == 1;
}

// Raises the delay by one when the prediction cap is hit again and again. It runs once per freeze,
// on local slot 0 only and not while media is active.
void adaptive_bump() {
  if (!sw().adapt || !g_bind.session || !*g_bind.session || !g_bind.local_slot || *g_bind.local_slot != 0 ||
      gate(g_bind.media_active))
    return;
  const uint32_t n = now();
  // The first freeze, or one more than 5 s after the window opened, starts a new window and counts
  // as its first. The third freeze inside a window asks for the bump.
  if (!g_s.has_window || static_cast<int32_t>(n - g_s.window_start) > 5000) {
    g_s.window_start = n;
    g_s.has_window = true;
    g_s.window_enters = 1;
    return;
  }
  ++g_s.window_enters;
  if (g_s.window_enters < 3) return;
  // Leaves at least 10 s between two bumps.
  if (g_s.has_bump && static_cast<int32_t>(n - g_s.last_bump) <= 9999) return;
  const int32_t d = d_or0();
  // 16 is the highest delay this asks for.
  if (d > 15) return;
  // State changes only if the request went out, so after a failure the next freeze in the window
  // tries again. Success restarts the count at 0, so three further freezes are needed.
  if (request_delay(d + 1)) {
    g_s.last_bump = n;
    g_s.has_bump = true;
    g_s.window_start = n;
    g_s.window_enters = 0;
    line("rbe: adaptive delay bump %d \xE2\x86\x92 %d (pcap freezes in window; P stays %d)", d, d + 1, P());
  }
}

// Invent grace: true while the stall for this wire should continue.
bool np_invent_grace_stall_ex(int seat, uint32_t wire, uint32_t cap, bool expire_counting) {
  const int f = sw().grace_floor;
  if (!g_proc.grace_floor_printed) {
    g_proc.grace_floor_printed = true;
    line("rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS \xE2\x80\x94 "
         "actual per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
         "short cap, see \xC2\xA7" "23)",
         f);
  }
  // With the grace turned off, a zero cap or a seat outside the table, the caller may invent at
  // once.
  if (f == 0 || cap == 0 || seat < 0 || seat > 7) return false;
  auto& g = g_proc.grace[seat];
  const uint32_t n = now();
  if (g.off) {
    if (!elapsed(g.off_until, n)) return false;
    g.off = false;
  }
  // The first call for a new wire tick starts its clock and stalls whatever the budget is; the
  // budget is worked out from the second call on.
  if (!g.has_wire || g.wire != wire) {
    // A tick whose grace did not run out breaks the run of expiries, so only an unbroken run
    // switches the grace off.
    if (g.has_wire && !g.expired) g.expire_streak = 0;
    if (g.has_wire && wire == g.wire + 1) {
      const uint32_t dt = n - g.start;
      // Smoothed with weight 1/4: an average of 16 and a new interval of 20 give (20+48)/4 = 17.
      // Intervals over 250 ms are pauses and not tick lengths, so they are left out.
      if (dt >= 1 && dt <= 250) g.tick_ema = g.tick_ema ? (dt + 3 * g.tick_ema) / 4 : dt;
    }
    g.wire = wire;
    g.has_wire = true;
    g.start = n;
    g.expired = false;
    g.budget_printed = false;
    return true;
  }
  const uint32_t r = synth_rtt();
  // One and a half round trips, raised to the floor, then limited by the delay and last by the
  // caller's cap, which can push it below the floor. With D=3, no measured RTT, 17 ms ticks and
  // cap 12: 12*3/2 = 18, the delay limit is 51/2 = 25, and the cap leaves 12.
  uint32_t budget = r * 3 / 2;
  if (budget < static_cast<uint32_t>(f)) budget = static_cast<uint32_t>(f);
  const uint32_t tick = g.tick_ema ? g.tick_ema : 17;
  const uint32_t delay_ms = static_cast<uint32_t>(d_or0()) * tick;
  // Half the delay in milliseconds, kept within 20..80.
  const uint32_t m = delay_ms <= 39 ? 20 : (delay_ms > 161 ? 80 : delay_ms / 2);
  if (budget > m) budget = m;
  if (budget > cap) budget = cap;
  if (!g.budget_printed) {
    g.budget_printed = true;
    line("rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d wire=%u",
         budget, f, r, rtt_raw(), g.tick_ema, delay_ms, cap, seat, wire);
  }
  if (n - g.start < budget) return true;
  if (!g.expired) {
    g.expired = true;
    // Fifteen counted ticks in a row whose grace ran out switch the wait off for 5 s, since
    // waiting then costs time without bringing the input. Callers passing false still obey the
    // pause but do not add to the streak.
    if (expire_counting && ++g.expire_streak >= 15) {
      g.off = true;
      g.off_until = n + 5000;
      g.expire_streak = 0;
      line("rbe: invent grace OFF 5s (remote input consistently later than %u ms)", budget);
    }
  }
  return false;
}

bool stall_out(const char* name, const char** out_name) {
  if (out_name) *out_name = name;
  set_tag(name);
  return true;
}

// Every 5 s turns the arrival statistics of the past window into a target delay, and asks the
// session for it once enough windows agree.
void auto_delay_step(const ZNetSessionStats*) {
  if (!sw().auto_delay) return;
  if (!g_proc.auto_delay_printed) {
    g_proc.auto_delay_printed = true;
    line("rbe: auto delay ON (\xC2\xA7" "57: D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 off)");
  }
  if (!g_bind.session || !*g_bind.session || !znet_sched_real_delay_enabled()) return;
  const uint32_t n = now();
  // The first call only opens the window, as there is nothing to judge yet.
  if (!g_s.ad_has_eval) {
    g_s.ad_eval_ms = n;
    g_s.ad_has_eval = true;
    return;
  }
  if (static_cast<int32_t>(n - g_s.ad_eval_ms) < 5000) return;
  g_s.ad_eval_ms = n;
  const uint32_t Z = g_s.ad_ticks;
  const int64_t lead_sum = g_s.ad_lead_sum;
  const int32_t lead_min = g_s.ad_has_lead ? g_s.ad_lead_min : 0;
  const uint32_t misses = g_s.ad_misses, late_n = g_s.ad_late_n, late_sum = g_s.ad_late_sum,
                 late_max = g_s.ad_late_max;
  // Cleared before the exits below, so a window skipped for media or for too few ticks does not
  // leak into the next one.
  g_s.ad_ticks = 0;
  g_s.ad_lead_sum = 0;
  g_s.ad_has_lead = false;
  g_s.ad_misses = g_s.ad_late_n = g_s.ad_late_sum = g_s.ad_late_max = 0;
  if (gate(g_bind.media_active)) return;
  // Fewer than 120 sampled ticks are too few to judge, and they also break a run of agreeing
  // windows.
  if (Z < 120) {
    g_proc.ad_streak = 0;
    return;
  }
  const int32_t d = d_or0();
  const int64_t a16 = lead_sum * 16 / static_cast<int64_t>(Z);
  // Transit is the part of the delay that did not show up as lead. With D=4 and a lead sum of 450
  // over 300 ticks, a16 is 24 and the sample is 48-24 = 24, or 1.5 ticks. It is held to 0..12
  // ticks and smoothed with weight 1/8.
  int64_t sample = static_cast<int64_t>(d - 1) * 16 - a16;
  sample = sample < 0 ? 0 : (sample > 192 ? 192 : sample);
  g_s.transit16 = g_s.has_transit ? static_cast<int32_t>((sample + 7 * g_s.transit16) / 8) : static_cast<int32_t>(sample);
  g_s.has_transit = true;
  // All slots keep the transit estimate, because the cushion rebuild uses it, but only slot 0
  // proposes a delay.
  if (!g_bind.local_slot || *g_bind.local_slot != 0) return;
  // Misses per thousand ticks: 9 misses in 300 ticks give 30.
  const uint32_t q = static_cast<uint32_t>(static_cast<uint64_t>(misses) * 1000u / Z);
  const uint32_t late_avg = late_n ? late_sum / late_n : 0;
  int32_t t;
  // Raise when misses exceed 20 per thousand and some late arrivals were timed. The step is the
  // larger of the lead shortfall and the average lateness in ticks (at most 2), capped at 4. A
  // lowest lead of -1 gives 2; 20 ms late at 17 ms ticks also gives 2, so D=4 aims at 6.
  if (q > 20 && late_n > 0) {
    const uint32_t tick = g_s.tick_ema ? g_s.tick_ema : 17;
    int32_t k = 1 - lead_min;
    if (k < 1) k = 1;
    int32_t c = static_cast<int32_t>((late_avg + tick - 1) / tick);
    if (c > 2) c = 2;
    if (c > k) k = c;
    if (k > 4) k = 4;
    t = d + k;
  } else if (q > 0) {
    t = d;
  } else if (lead_min > 2) {
    // Without misses, the lead beyond two ticks is given back: D=8 with a lowest lead of 4 aims at
    // 6.
    t = d - (lead_min - 2);
  } else {
    t = d;
  }
  // Applied after the choice above, so a current delay under the floor turns into a raise even in
  // a window without misses.
  const int32_t floor = g_bind.force_turn ? 6 : 3;
  if (t < floor) t = floor;
  if (t > 16) t = 16;
  // The first change of a match needs one window in favour, later ones need two in a row, which
  // keeps the delay from swinging.
  const uint32_t R = g_proc.ad_changed ? 2 : 1;
  bool make = false;
  if (t == d) {
    g_proc.ad_streak = 0;
    g_proc.ad_last_target = d;
    return;
  }
  if (t > d) {
    if (g_proc.ad_last_target == t) {
      ++g_proc.ad_streak;
    } else {
      g_proc.ad_last_target = t;
      g_proc.ad_streak = 1;
    }
    make = g_proc.ad_streak >= R;
  } else {
    const int32_t rem = g_proc.ad_last_target;
    // Two lowering windows may disagree on the target and still count together; the higher, more
    // careful value is kept. At D=8, a 6 followed by a 5 aims at 6. An earlier target at or above
    // D does not count.
    if (rem >= 0 && rem < d && rem != t) {
      t = rem > t ? rem : t;
      g_proc.ad_last_target = t;
      ++g_proc.ad_streak;
    } else if (rem == t) {
      ++g_proc.ad_streak;
    } else {
      g_proc.ad_last_target = t;
      g_proc.ad_streak = 1;
    }
    // Lowering also waits 30 s after the last change and after the last stall at the prediction
    // cap. The streak keeps growing meanwhile, so agreeing windows are not lost.
    make = g_proc.ad_streak >= R && (!g_proc.ad_changed || static_cast<int32_t>(n - g_proc.ad_last_change) > 29999) &&
           (!g_s.has_pcap_enter || static_cast<int32_t>(n - g_s.pcap_last_enter) > 29999);
  }
  if (!make) return;
  // If the request is not sent, the streak stays and the next agreeing window asks again.
  if (request_delay(t)) {
    g_proc.ad_streak = 0;
    g_proc.ad_last_change = n;
    g_proc.ad_changed = true;
    const double lead_avg = static_cast<double>(lead_sum) / Z;
    line("rbe: auto delay %d \xE2\x86\x92 %d (arrival: miss=%u/%u (%u\xE2\x80\xB0) late avg=%ums max=%ums n=%u "
         "lead_avg=%.2f lead_min=%d transit_est=%.2f ticks)",
         d, t, misses, Z, q, late_avg, late_max, late_n, lead_avg, lead_min, g_s.transit16 / 16.0);
  }
}

}  // namespace

// Zero is a wrong start for a minimum or maximum, so these are set after the memset. The
// scorecard's own extremes are set when its first window opens, which the cleared has_sc triggers.
void znet_sched_reset_session() {
  std::memset(&g_s, 0, sizeof(g_s));
  g_s.lead_min = 0x7FFFFFFF;
  g_s.lead_max = -0x7FFFFFFF;
  g_s.ad_lead_min = 0x7FFFFFFF;
}

// Forgets the grace timing and auto delay history but carries the "printed" flags over, so the
// one-time notices do not repeat each match. The session state is left as it is.
void znet_sched_reset_match() {
  ProcessState fresh;
  fresh.gap1_rule_printed = g_proc.gap1_rule_printed;
  fresh.grace_floor_printed = g_proc.grace_floor_printed;
  fresh.auto_delay_printed = g_proc.auto_delay_printed;
  fresh.floor_printed = g_proc.floor_printed;
  g_proc = fresh;
}

// The struct is copied, but the pointers and callbacks in it are used later, so what they refer to
// must stay valid until the next bind. Passing null leaves everything unbound.
void znet_sched_bind(const ZNetSchedBinding* b) {
  znet_sched_reset_session();
  if (b)
    g_bind = *b;
  else
    std::memset(&g_bind, 0, sizeof(g_bind));
}

void znet_sched_reset_process_for_tests() {
  g_sw = Switches();
  g_proc = ProcessState();
}

bool znet_sched_real_delay_enabled() {
  const bool real = sw().zero_delay == 0;
  if (!g_sw.consumption_printed) {
    // Written through g_sw because sw() hands out a const reference.
    g_sw.consumption_printed = true;
    if (real)
      line("rbe: consumption REAL-DELAY (\xC2\xA7" "44: guest tick T plays wire T; local sample stored at T+D \xE2\x80\x94 D is a "
           "real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
    else
      line("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit \xE2\x80\x94 no "
           "cushion, permanent pred_depth 1)");
  }
  return real;
}

// With real delay, a simulation tick plays the wire tick of the same number. In zero-delay mode it
// plays D ticks further on: tick 100 with D=3 plays wire 103. D is cut to 255 and ignored when
// unbound or negative.
uint32_t znet_sched_wire_for_sim(uint32_t sim) {
  if (znet_sched_real_delay_enabled()) return sim;
  const int32_t d = D();
  if (unbound_D() || d < 0) return sim;
  return sim + static_cast<uint32_t>(d > 255 ? 255 : d);
}

void znet_sched_sync_delay_from_session() {
  if (!g_bind.session || !*g_bind.session || !g_bind.delay) return;
  uint32_t c = znet_session_committed_delay(*g_bind.session);
  // Values below 2 are not taken over, so the bound delay stays as it was.
  if (c < 2) return;
  // With the rollback floor on and real delay in use, a committed 2 is raised to 3 locally. The
  // comparison below uses the raised value, so the change is logged once and not on every call.
  if (c == 2 && g_bind.rb_delay_floor && *g_bind.rb_delay_floor && znet_sched_real_delay_enabled()) {
    if (!g_proc.floor_printed) {
      g_proc.floor_printed = true;
      line("rbe: delay floor %u \xE2\x86\x92 %u (rollback min D; lobby seed was undersized)", 2u, 3u);
    }
    c = 3;
  }
  if (c != *g_bind.delay) {
    line("rbe: delay committed %d \xE2\x86\x92 %u (session)", static_cast<int>(*g_bind.delay), c);
    *g_bind.delay = c;
  }
}

// Called before a tick is admitted, possibly many times for the same tick; true means wait and
// call again. The tip tracker runs first so arrivals are timed even while a hold or pacing stalls
// the tick.
bool znet_sched_pre_admit(uint32_t sim, uint32_t wire, const ZNetSessionStats* st) {
  if (!st) return false;
  const uint32_t n = now();
  const uint32_t tip = st->highest_remote_tick;
  // 1. tip tracker
  if (!g_s.has_tip || tip != g_s.last_tip) {
    if (g_s.has_tip_adv) {
      const uint32_t dt = n - g_s.tip_adv_ms;
      if (dt >= 1 && dt <= 250) g_s.tip_ema = g_s.tip_ema ? (dt + 3 * g_s.tip_ema) / 4 : dt;
    }
    g_s.last_tip = tip;
    g_s.has_tip = true;
    g_s.tip_adv_ms = n;
    g_s.has_tip_adv = true;
  }
  // 2. hold gate
  if (g_bind.pre_admit_hold) {
    const char* text = nullptr;
    // A hold returns before pacing and statistics, so held calls do not distort the lead figures
    // or pay off debt.
    if (g_bind.pre_admit_hold(g_bind.user, sim, wire, &text)) {
      set_tag(text && *text ? text : "pre_admit_hold");
      return true;
    }
  }
  // 3. time sync
  if (g_s.ts_off && elapsed(g_s.ts_off_until, n)) g_s.ts_off = false;
  const bool ts_on = sw().timesync && !g_s.ts_off;
  if (ts_on && !gate(g_bind.episode_active)) {
    // Media drops the debt outright, so no leftover wait is served when it ends. A running episode
    // merely skips this block and keeps the debt.
    if (gate(g_bind.media_active)) {
      g_s.debt = 0;
      g_s.has_deadline = false;
      g_s.pacing_logged = false;
    } else {
      // Debt is paid only when the wire tick changes; otherwise the repeated calls made during one
      // stall would each pay again.
      if (!g_s.has_wire || wire != g_s.last_wire) {
        if (g_s.has_wire && wire == g_s.last_wire + 1) {
          const uint32_t dt = n - g_s.wire_ms;
          if (dt >= 1 && dt <= 250) g_s.tick_ema = g_s.tick_ema ? (dt + 7 * g_s.tick_ema) / 8 : dt;
        }
        g_s.last_wire = wire;
        g_s.has_wire = true;
        g_s.wire_ms = n;
        if (g_s.debt > 0) {
          const uint32_t before = g_s.debt;
          // A debt of 14 ms is paid as 6, 6 and 2 over three wire ticks, so no single tick is
          // stretched by much.
          const uint32_t shave = before < 6 ? before : 6;
          g_s.debt -= shave;
          g_s.stall_deadline = n + shave;
          g_s.has_deadline = true;
          const bool paid = g_s.debt == 0;
          if (!g_s.pacing_logged || paid) {
            line("rbe: timesync pacing (debt=%u ms tick=%u ms \xE2\x80\x94 shaving <=6 ms/tick)", before, g_s.tick_ema);
          }
          g_s.pacing_logged = !paid;
        }
      }
      // Calls that wait here return early, so the lead figures, auto delay and cushion checks
      // below do not see them.
      if (g_s.has_deadline) {
        if (!elapsed(g_s.stall_deadline, n)) {
          set_tag("timesync_pace");
          return true;
        }
        g_s.has_deadline = false;
      }
    }
  }
  // 4. lead statistics
  const int32_t lead = st->remote_lead;
  if (lead < g_s.lead_min) g_s.lead_min = lead;
  if (lead > g_s.lead_max) g_s.lead_max = lead;
  g_s.lead_sum += lead;
  ++g_s.lead_n;
  // 5. ahead detection
  if (ts_on) {
    if (gate(g_bind.media_active) || gate(g_bind.episode_active) || gate(g_bind.tip_holding) ||
        gate(g_bind.lockstep_no_invent) || lead >= 0) {
      g_s.ahead_streak = 0;
    } else {
      ++g_s.ahead_streak;
      // A negative lead has to last for 8 calls in a row before it adds debt, and then does so on
      // every fourth: the 8th, 12th, 16th and so on.
      if (g_s.ahead_streak >= 8 && (g_s.ahead_streak - 8) % 4 == 0) {
        const uint32_t e = g_s.tick_ema;
        uint32_t L, cap;
        if (e) {
          // Adds half a tick, kept within 4..12 ms, and limits the debt to three ticks. At 17 ms
          // per tick that is 8 ms, with a limit of 51.
          L = e > 25 ? 12 : e / 2;
          if (L < 4) L = 4;
          cap = 3 * e;
        } else {
          L = 8;
          cap = 50;
        }
        g_s.debt = g_s.debt + L > cap ? cap : g_s.debt + L;
        // Counts the full amount even when the cap cuts the debt, so this total can exceed what is
        // ever paid.
        g_s.debt_added += L;
      }
    }
  }
  // 6. periodic lines
  if (due(&g_proc.t_runway, &g_proc.has_runway, 1000)) {
    const uint32_t depth = tip < wire ? wire - tip : 0;
    line("rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
         "rtt=%u rtt_raw=%u",
         sim, wire, tip, D(), P(), depth, lead, lead, g_s.rebuild ? 1 : 0, synth_rtt(), rtt_raw());
  }
  if (due(&g_proc.t_phase, &g_proc.has_phase, 1000)) {
    const int32_t avg = g_s.lead_n ? static_cast<int32_t>(g_s.lead_sum / g_s.lead_n) : 0;
    line("rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
         "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u suppressed_off=%u "
         "D=%d",
         g_bind.local_slot ? *g_bind.local_slot : -1, sim, lead, avg, g_s.lead_n ? g_s.lead_min : 0,
         g_s.lead_n ? g_s.lead_max : 0, g_s.debt, g_s.debt_added, g_s.mispredicts,
         g_s.mispredicts ? g_s.mp_age_sum / g_s.mispredicts : 0, g_s.mp_age_max, g_s.note_late, g_s.suppressed_rb,
         g_s.suppressed_off, D());
    g_s.lead_min = 0x7FFFFFFF;
    g_s.lead_max = -0x7FFFFFFF;
    g_s.lead_sum = 0;
    g_s.lead_n = 0;
  }
  np_cross_os_maybe_log(st);
  // 7. auto delay
  auto_delay_step(st);
  // 8. scorecard
  if (!g_s.has_sc) np_scorecard_window_reset();
  // Sampled once per simulation tick, however often the caller retries, so long stalls do not
  // weigh more.
  if (!g_s.has_sim || sim != g_s.last_sim) {
    g_s.last_sim = sim;
    g_s.has_sim = true;
    // Leads beyond 31 ticks either way, and ticks during an episode or tip hold, would mislead the
    // delay choice. The scorecard below still takes them in.
    if (!gate(g_bind.episode_active) && !gate(g_bind.tip_holding) && lead >= -31 && lead <= 31) {
      ++g_s.ad_ticks;
      g_s.ad_lead_sum += lead;
      if (!g_s.ad_has_lead || lead < g_s.ad_lead_min) g_s.ad_lead_min = lead;
      g_s.ad_has_lead = true;
    }
    g_s.sc_lead_sum += lead;
    if (lead < g_s.sc_lead_min) g_s.sc_lead_min = lead;
    if (lead > g_s.sc_lead_max) g_s.sc_lead_max = lead;
    ++g_s.sc_lead_n;
    ZNetSession* s = g_bind.session ? *g_bind.session : nullptr;
    if (s)
      for (int seat = 0; seat < 8; ++seat) {
        const int64_t age = znet_session_remote_arrival_age_ms(s, seat, wire);
        // A negative age gives no slack sample for this seat and tick, so it is skipped.
        if (age < 0) continue;
        const uint32_t a = static_cast<uint32_t>(age);
        g_s.sc_slack_sum += a;
        if (a < g_s.sc_slack_min) g_s.sc_slack_min = a;
        if (a > g_s.sc_slack_max) g_s.sc_slack_max = a;
        ++g_s.sc_slack_n;
      }
  }
  if (static_cast<int32_t>(n - g_s.sc_start) > 29999) {
    const uint32_t ep = (g_bind.episode_count ? g_bind.episode_count(g_bind.user) : 0) - g_s.sc_episodes;
    const uint32_t rp = (g_bind.replay_ticks_total ? g_bind.replay_ticks_total(g_bind.user) : 0) - g_s.sc_replay;
    line("rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
         "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d",
         (n - g_s.sc_start) / 1000.0, ep, ep ? static_cast<double>(rp) / ep : 0.0,
         g_s.c.invent_gap1 - g_s.sc_c.invent_gap1, g_s.c.tip_stale - g_s.sc_c.tip_stale,
         g_s.misses_at_need - g_s.sc_misses_at_need, g_s.sc_lead_n ? static_cast<double>(g_s.sc_lead_sum) / g_s.sc_lead_n : 0.0,
         g_s.sc_lead_n ? g_s.sc_lead_min : 0, g_s.sc_lead_n ? g_s.sc_lead_max : 0,
         g_s.sc_slack_n ? static_cast<double>(g_s.sc_slack_sum) / g_s.sc_slack_n : 0.0,
         g_s.sc_slack_n ? g_s.sc_slack_min : 0, g_s.sc_slack_max, g_s.sc_slack_n,
         g_s.has_transit ? g_s.transit16 / 16.0 : -1.0, D(), g_s.rebuild ? 1 : 0);
    np_scorecard_window_reset();
  }
  // 9. cushion rebuild
  if (g_s.rebuild && !gate(g_bind.episode_active)) {
    const int32_t d = d_or0();
    const int32_t A = absurd_A();
    int32_t achievable = d - 1;
    double x = g_s.has_transit ? g_s.transit16 / 16.0 : 0.0;
    if (g_s.has_transit) {
      // Rounds the transit to whole ticks and takes it off the reachable lead, but leaves at least
      // 1. With D=5 and transit16=24, xr is 2 and the achievable lead is 4-2 = 2.
      const int32_t xr = static_cast<int32_t>((g_s.transit16 + 8) / 16);
      int32_t a2 = d - 1 - xr;
      if (a2 < 1) a2 = 1;
      if (a2 < d) achievable = a2;
    }
    const int32_t full = d > 0 ? d : 0;
    if (lead >= full && lead <= A) {
      line("rbe: cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
      g_s.rebuild = false;
      g_s.has_catchup = false;
    } else if (lead >= achievable && lead <= A && static_cast<int32_t>(n - g_s.rebuild_start) > 399) {
      line("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums", lead, achievable,
           d, x, n - g_s.rebuild_start);
      g_s.rebuild = false;
      g_s.has_catchup = false;
    } else if (lead > A) {
      if (g_s.has_catchup && !elapsed(g_s.catchup_deadline, n)) {
        if (due(&g_proc.t_catchup, &g_proc.has_catchup, 1000))
          line("rbe: cushion CATCHUP (absurd lead=%d > %d \xE2\x80\x94 invent allowed until catchup expires)", lead, A);
      } else {
        g_s.has_catchup = false;
        if (due(&g_proc.t_catchup, &g_proc.has_catchup, 1000))
          line("rbe: cushion KEEP (absurd lead=%d > %d \xE2\x80\x94 not a rebuilt cushion; refuse invent)", lead, A);
      }
    }
  }
  return false;
}

bool znet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const ZNetSessionStats* st, int32_t cap,
                               const char** out_name) {
  if (out_name) *out_name = nullptr;
  // Without statistics the answer is to wait, the reverse of znet_sched_pre_admit, as nothing
  // shows that inventing is justified.
  if (!st) return true;
  const uint32_t n = now();
  // 1. once per wire tick
  if (!g_s.has_miss_wire || g_s.miss_wire != wire) {
    g_s.miss_wire = wire;
    g_s.has_miss_wire = true;
    g_s.miss_wire_start = n;
    g_s.counted_grace_wire = g_s.counted_cushion_wire = false;
    ++g_s.misses_at_need;
    ++g_s.ad_misses;
    g_s.miss_pending = true;
    g_s.miss_start = n;
  }
  const uint32_t tip = st->highest_remote_tick;
  // A stall for a wire tick below the remote tip is a hole in what arrived:
  // it is logged, and the tag says so.
  auto hole_then = [&](const char* name) {
    stall_out(name, out_name);
    // Has to follow stall_out, as the hole report puts its own tag over the one set there.
    if (wire < tip) np_diag_wire_hole(seat, sim, wire, st, name);
    return true;
  };
  // 2. lockstep
  if (gate(g_bind.lockstep_no_invent)) {
    // In lockstep nothing is invented. The stall is named by the bound callback if there is one,
    // otherwise by the first gate that applies.
    if (g_bind.lockstep_stall_tag) {
      const char* t = g_bind.lockstep_stall_tag(g_bind.user);
      return hole_then(t && *t ? t : "lockstep_no_invent");
    }
    if (gate(g_bind.media_active)) return hole_then("media");
    if (gate(g_bind.desync_hold)) return hole_then("desync_hold");
    return hole_then("lockstep_no_invent");
  }
  const int32_t d = d_or0();
  // 3. boot tip
  const uint32_t boot = unbound_D() ? 2u : static_cast<uint32_t>(d > 2 ? d : 2);
  // No inventing until the peer is past the first ticks: with D=5 the tip must reach 6, and with D
  // unbound or at most 2 it must reach 3.
  if (tip <= boot) {
    if (!g_s.boot_logged) {
      g_s.boot_logged = true;
      line("rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix \xE2\x80\x94 "
           "rematch dig asymmetry)",
           sim, wire, tip, D());
    }
    return stall_out("boot_tip_wait", out_name);
  }
  // 4. prediction cap
  if (static_cast<int64_t>(tip) + cap < static_cast<int64_t>(wire)) {
    ++g_s.pcap_stalls;
    // Refreshed on every frozen call, so the 30 s that auto delay waits before lowering run from
    // the end of the freeze.
    g_s.pcap_last_enter = n;
    g_s.has_pcap_enter = true;
    // Entered once per freeze; znet_sched_post_admit clears the flag, so retries do not inflate
    // the count that drives adaptive_bump.
    if (!g_s.frozen) {
      ++g_s.pcap_enters;
      g_s.frozen = true;
      line("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, tip, cap, wire > tip ? wire - tip : 0,
           D());
      adaptive_bump();
    }
    np_admit_maybe_log_stats();
    return stall_out("pcap_freeze", out_name);
  }
  const uint32_t gap = tip < wire ? wire - tip : 0;
  const uint32_t r = synth_rtt();
  // 5. cushion
  bool absurd_tag = false;
  // While the cushion is being rebuilt, inventing is refused unless a catch-up is armed and the
  // lead is still absurd.
  if (g_s.rebuild && !gate(g_bind.episode_active)) {
    if (g_s.has_catchup && elapsed(g_s.catchup_deadline, n)) g_s.has_catchup = false;
    if (g_s.has_catchup && st->remote_lead > absurd_A()) {
      set_tag("absurd_catchup");
      absurd_tag = true;
    } else {
      return hole_then("cushion_rebuild");
    }
  }
  (void)absurd_tag;
  // 6. gap rules
  const char* reason = nullptr;
  if (sw().gap1 && gap == 1) {
    if (!g_proc.gap1_rule_printed) {
      g_proc.gap1_rule_printed = true;
      line("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)", "ON", "");
      if (sw().gap1_cap >= 0)
        line("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; \xC2\xA7" "28 adaptive split disabled)",
             sw().gap1_cap);
      else
        line("rbe: gap1 invent grace: adaptive \xC2\xA7" "28 split (healthy/advancing tip waits a few ms; stale tip invents now; "
             "RBE_RB_GAP1_GRACE_MS forces a flat cap)");
    }
    // True while the tip still looks alive: the lead is positive and the last advance is less than
    // one and a half usual intervals old. With an average of 16 ms that means under 24 ms.
    const bool case_a = g_s.has_tip_adv && st->remote_lead > 0 &&
                        2 * (n - g_s.tip_adv_ms) < 3 * (g_s.tip_ema ? g_s.tip_ema : 17);
    if (case_a)
      ++g_s.c.gap1_case_a;
    else
      ++g_s.c.gap1_case_b;
    bool invent_now = false;
    uint32_t c = 0;
    const uint32_t raw = rtt_raw();
    if (sw().gap1_cap >= 0) {
      c = static_cast<uint32_t>(sw().gap1_cap);
      if (c == 0) invent_now = true;
      // After repeated expiries the flat cap is held to 6 ms until the shrink time ends. An RTT of
      // 3 ms or less ends the shrink early.
      if (g_s.has_shrink && !elapsed(g_s.shrink_until, n) && raw > 3) {
        if (c > 6) c = 6;
      } else {
        g_s.has_shrink = false;
      }
    } else if (gate(g_bind.media_active)) {
      invent_now = true;
    } else {
      // Half a round trip plus 4 ms, at most 20: an RTT of 20 waits up to 14 ms, 32 or more waits
      // 20, and an unknown RTT waits 4.
      c = raw ? (raw / 2 + 4 < 20 ? raw / 2 + 4 : 20) : 4;
    }
    if (!invent_now) {
      // Passing false keeps these short waits from adding to the streak that switches the grace
      // off for 5 s.
      if (np_invent_grace_stall_ex(seat, wire, c, false)) {
        if (!g_s.counted_grace_wire) {
          g_s.counted_grace_wire = true;
          ++g_s.c.gap1_grace;
        }
        np_admit_maybe_log_stats();
        return hole_then("gap1_grace");
      }
      if (rtt_raw() > 3) {
        // Ten expired waits with no hit in between start the shrink; znet_sched_note_remote_hit
        // clears the count.
        if (++g_s.gap1_expire_streak >= 10) {
          g_s.has_shrink = true;
          g_s.shrink_until = n + 1000;
          g_s.gap1_expire_streak = 0;
          line("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)",
               6u, 1000u);
        }
      } else {
        g_s.gap1_expire_streak = 0;
      }
    }
    reason = case_a ? "GAP1_PHASE" : "GAP1_LEGACY";
    if (!case_a) ++g_s.c.gap1_legacy;
  } else if (!sw().gap1 && st->remote_lead > 0) {
    // Four round trips, kept within 150..400 ms and timed from the first miss of this wire tick.
    // An RTT of 12 waits 150 ms and one of 60 waits 240.
    uint32_t lim = 4 * r;
    lim = lim < 150 ? 150 : (lim > 400 ? 400 : lim);
    if (n - g_s.miss_wire_start >= lim) {
      reason = "TIP_STALE";
      ++g_s.c.tip_stale;
    } else {
      if (!g_s.counted_cushion_wire) {
        g_s.counted_cushion_wire = true;
        ++g_s.c.cushion_wait;
      }
      if (gap == 1 && !g_s.counted_grace_wire) {
        g_s.counted_grace_wire = true;
        ++g_s.c.gap1_grace;
      }
      return hole_then("tip_stale_wait");
    }
  } else {
    // A gap of two or more first waits one round trip, at least 40 ms, and only then starts the
    // grace of at most 12 ms. With an RTT of 12 the stall lasts about 52 ms in all.
    const uint32_t wait = r > 40 ? r : 40;
    if (gap >= 2 && n - g_s.miss_wire_start < wait) return hole_then("depth_stale_wait");
    if (np_invent_grace_stall_ex(seat, wire, 12, true)) return hole_then("runway_grace");
    reason = "RUNWAY_EMPTY";
    ++g_s.c.runway_empty;
  }
  // 7. inventing
  if (gap <= 1)
    ++g_s.c.invent_gap1;
  else if (gap == 2)
    ++g_s.c.gap2;
  else
    ++g_s.c.gap3p;
  // Compared with the last printed line, not the last invention. Within 50 ms only every 16th
  // invention prints, so a burst does not flood the log.
  const bool recent = g_proc.has_invent && static_cast<int32_t>(n - g_proc.t_invent) < 50;
  if (recent) {
    if (++g_s.invent_burst % 16 == 0) {
      line("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim, wire, tip,
           D(), gap, st->remote_lead, reason, " (burst)");
      g_proc.t_invent = n;
    }
  } else {
    line("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim, wire, tip, D(),
         gap, st->remote_lead, reason, "");
    g_proc.t_invent = n;
    g_proc.has_invent = true;
    g_s.invent_burst = 0;
  }
  // An invented tick no longer counts as a miss for auto delay. The zero test matters because the
  // 5 s window may have been cleared since the miss was counted, and the unsigned count would
  // wrap.
  if (g_s.miss_pending) {
    g_s.miss_pending = false;
    if (g_s.ad_misses) --g_s.ad_misses;
  }
  if (out_name) *out_name = reason;
  set_tag(nullptr);
  return false;
}

void znet_sched_note_remote_hit() {
  g_s.gap1_expire_streak = 0;
  if (g_s.miss_pending) {
    g_s.miss_pending = false;
    const uint32_t late = now() - g_s.miss_start;
    // Lateness runs from the first miss of the tick. Two seconds or more is treated as an outage
    // and kept out of the averages, though the miss itself stays counted.
    if (late <= 1999) {
      g_s.ad_late_sum += late;
      if (late > g_s.ad_late_max) g_s.ad_late_max = late;
      ++g_s.ad_late_n;
    }
  }
}

// Call once the tick has been admitted. Ending the freeze here is what makes the next stall at the
// cap count as a new one.
void znet_sched_post_admit(bool invented) {
  set_tag(nullptr);
  if (g_s.frozen) {
    g_s.frozen = false;
    line("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", D(), g_s.pcap_enters);
  }
  if (invented) np_admit_maybe_log_stats();
  ZNetSession* s = g_bind.session ? *g_bind.session : nullptr;
  if (s && sw().cross_os) {
    ZNetSessionStats st;
    znet_session_get_stats(s, &st);
    np_cross_os_maybe_log(&st);
  }
}

// Turns a wrong prediction into pacing debt, so this side slows a little. Mispredictions during an
// episode, tip hold or media, or while pacing is switched off, are counted but add no debt.
void znet_sched_note_mispredict(uint32_t age) {
  ++g_s.mispredicts;
  g_s.mp_age_sum += age;
  if (age > g_s.mp_age_max) g_s.mp_age_max = age;
  const uint32_t n = now();
  if (g_s.ts_off && elapsed(g_s.ts_off_until, n)) g_s.ts_off = false;
  if (!sw().timesync) return;
  if (gate(g_bind.episode_active) || gate(g_bind.tip_holding) || gate(g_bind.media_active)) {
    ++g_s.suppressed_rb;
    return;
  }
  if (g_s.ts_off) {
    ++g_s.suppressed_off;
    return;
  }
  uint32_t c, cap;
  if (g_s.tick_ema) {
    // One and a quarter ticks, plus a quarter of that for each tick of age beyond D. With 16 ms
    // ticks, D=3 and age 5: 20 + 20*2/4 = 30 ms, under a cap of 48.
    c = g_s.tick_ema * 5 / 4;
    cap = 3 * g_s.tick_ema;
  } else {
    c = 20;
    cap = 50;
  }
  const int32_t d = D() < 1 ? 2 : D();
  if (static_cast<int64_t>(age) > d) c += c * (age - static_cast<uint32_t>(d)) / 4;
  // With the debt already at the cap, more of it would not help. Eighteen such reports without one
  // below the cap in between switch pacing off for 10 s and forgive the debt.
  if (g_s.debt >= cap) {
    if (++g_s.pegged_streak >= 18) {
      g_s.ts_off = true;
      g_s.ts_off_until = n + 10000;
      g_s.pegged_streak = 0;
      g_s.debt = 0;
      line("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap \xE2\x80\x94 transit latency, not phase "
           "skew)");
    }
    return;
  }
  g_s.pegged_streak = 0;
  ++g_s.note_late;
  g_s.debt_added += c;
  g_s.debt = g_s.debt + c > cap ? cap : g_s.debt + c;
}

void znet_sched_note_episode_boundary() {
  g_s.pegged_streak = 0;
  // Further boundaries during a rebuild do not restart its clock, so the 400 ms hold is measured
  // from the first one.
  if (!g_s.rebuild) {
    g_s.rebuild_start = now() ? now() : 1;
    g_s.rebuild = true;
  }
}

void znet_sched_timesync_on_episode_boundary() { znet_sched_note_episode_boundary(); }

// For 2.5 s allows inventing during a cushion rebuild even though the lead is absurd. It has no
// effect outside a rebuild, and ends early once the cushion is rebuilt.
void znet_sched_arm_absurd_invent_catchup() {
  uint32_t d = now() + 2500;
  if (d == 0) d = 1;
  g_s.catchup_deadline = d;
  g_s.has_catchup = true;
  line("rbe: absurd invent catchup armed %u ms (baseline-abort realign \xE2\x80\x94 invent allowed despite absurd lead)",
       2500u);
}

void znet_sched_set_admit_stall(const char* text) { set_tag(text); }
void znet_sched_clear_admit_stall() { set_tag(nullptr); }
// Points at the shared buffer, empty when no stall is set. Its text changes with later calls, so
// copy it to keep it.
const char* znet_sched_admit_stall_tag() { return g_s.tag; }
