/*
 * Keeps a short ring of input frames per seat, and judges how far a replacement stick input may
 * stray from a predicted one. The history half works on a ZNetInputHistory the caller owns: it
 * must be reset first, then neutral frames may be set, after which frames are stored, invented
 * from earlier ones or promoted in place. The contract half holds no state; it compares two
 * reduced frames against a set of zones and tolerances. znet_ih_frame_to_contract joins the two by
 * cutting a stored frame down to the fields the contract compares.
 */
#include "net/znet/znet_input_history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- input history -------------------------------------------------------------

namespace {

// The fixed limit of 8 keeps the index inside the arrays even if seat_count holds a larger number.
bool seat_ok(const ZNetInputHistory* h, int seat) { return h && seat >= 0 && seat < h->seat_count && seat < 8; }

// Ticks 128 apart share a slot, so tick 300 lands in slot 44 like 172 and 44. The slot alone
// doesn't prove which tick it holds; readers must compare the stored tick too.
ZNetInputFrame& slot_of(ZNetInputHistory* h, int seat, uint32_t tick) { return h->frames[seat][tick & 127]; }

// The most recent valid entry at most 127 ticks before `tick`, or null.
const ZNetInputFrame* look_back(const ZNetInputHistory* h, int seat, uint32_t tick) {
  // Stopping at i == tick keeps tick - i from wrapping below zero, so tick 0 finds nothing.
  // Stopping at 127 keeps the search off the slot of tick itself.
  for (uint32_t i = 1; i <= tick && i <= 127; ++i) {
    const ZNetInputFrame& f = h->frames[seat][(tick - i) & 127];
    // Invented frames qualify as well, so a held input carries on through a run of missing ticks.
    if (f.valid && f.tick == tick - i) return &f;
  }
  return nullptr;
}

}  // namespace

// Clears frames, counters and neutral frames together, so neutrals set earlier must be set again.
// The seat count is clamped to 1..8.
void znet_ih_reset(ZNetInputHistory* h, int seats) {
  if (!h) return;
  std::memset(h, 0, sizeof(*h));
  h->seat_count = seats <= 0 ? 1 : (seats > 8 ? 8 : seats);
  // Buttons are active low, so the zero left by memset would read as everything pressed.
  for (int i = 0; i < 8; ++i) h->neutral[i].buttons = 0xFFFF;
}

// Takes any of the 8 seats, even one beyond seat_count. Tick and flags stay zero here because
// store_invented fills them in when the neutral is used.
bool znet_ih_set_neutral(ZNetInputHistory* h, int seat, const ZNetInputFrame* f) {
  if (!h || !f || seat < 0 || seat > 7) return false;
  ZNetInputFrame n{};
  n.buttons = f->buttons;
  n.stick_x = f->stick_x;
  n.stick_y = f->stick_y;
  n.pad_type = f->pad_type;
  n.stick2_x = f->stick2_x;
  n.stick2_y = f->stick2_y;
  h->neutral[seat] = n;
  return true;
}

// Overwrites whatever the slot holds without comparing ticks, and keeps the caller's invented
// flag.
bool znet_ih_put(ZNetInputHistory* h, int seat, const ZNetInputFrame* f) {
  if (!seat_ok(h, seat) || !f || !f->valid) return false;
  ZNetInputFrame& e = slot_of(h, seat, f->tick);
  e = *f;
  e.valid = 1;
  return true;
}

bool znet_ih_get(const ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out) {
  if (!seat_ok(h, seat) || !out) return false;
  const ZNetInputFrame& e = h->frames[seat][tick & 127];
  // The tick check rejects a frame from another lap of the ring: asking for tick 10 fails once
  // tick 138 has taken its slot.
  if (!e.valid || e.tick != tick) return false;
  *out = e;
  return true;
}

bool znet_ih_passed(const ZNetInputHistory* h, int seat, uint32_t tick) {
  if (!seat_ok(h, seat)) return false;
  const ZNetInputFrame& e = h->frames[seat][tick & 127];
  // An older tick in the slot gives false, since that row has yet to be written rather than been
  // lost.
  return e.valid && e.tick > tick;
}

uint32_t znet_ih_newest_tick(const ZNetInputHistory* h) {
  uint32_t newest = 0;
  if (!h) return 0;
  for (int s = 0; s < h->seat_count && s < 8; ++s)
    for (const ZNetInputFrame& e : h->frames[s])
      if (e.valid && e.tick > newest) newest = e.tick;
  // A result of 0 can also mean that the newest frame held is at tick 0.
  return newest;
}

namespace {
// Stores an invented frame at its tick and counts it.
bool store_invented(ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame f, ZNetInputFrame* out) {
  f.tick = tick;
  f.invented = 1;
  f.valid = 1;
  // Replaces the slot unconditionally, even a received frame of the same tick, so callers decide
  // beforehand whether inventing is needed.
  slot_of(h, seat, tick) = f;
  ++h->invent_count;
  if (out) *out = f;
  return true;
}
}  // namespace

bool znet_ih_invent_hold_last(ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out) {
  if (!seat_ok(h, seat)) return false;
  // The neutral frame is the fallback when look_back finds nothing within 127 ticks.
  ZNetInputFrame f = h->neutral[seat];
  if (const ZNetInputFrame* last = look_back(h, seat, tick)) {
    f.buttons = last->buttons;
    f.stick_x = last->stick_x;
    f.stick_y = last->stick_y;
    f.pad_type = last->pad_type;
    f.stick2_x = last->stick2_x;
    f.stick2_y = last->stick2_y;
  }
  return store_invented(h, seat, tick, f, out);
}

bool znet_ih_invent_idle(ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out) {
  if (!seat_ok(h, seat)) return false;
  ZNetInputFrame f = h->neutral[seat];
  // The pad type is carried over so that an idle frame does not appear to change the controller.
  if (const ZNetInputFrame* last = look_back(h, seat, tick)) f.pad_type = last->pad_type;
  return store_invented(h, seat, tick, f, out);
}

// Unlike znet_ih_put, this clears the invented mark whatever the incoming frame says, and counts
// the promotion even if the slot held no invented frame.
bool znet_ih_promote(ZNetInputHistory* h, int seat, const ZNetInputFrame* f) {
  if (!seat_ok(h, seat) || !f || !f->valid) return false;
  ZNetInputFrame& e = slot_of(h, seat, f->tick);
  e.tick = f->tick;
  e.buttons = f->buttons;
  e.stick_x = f->stick_x;
  e.stick_y = f->stick_y;
  e.invented = 0;
  e.valid = 1;
  e.pad_type = f->pad_type;
  e.stick2_x = f->stick2_x;
  e.stick2_y = f->stick2_y;
  ++h->promote_count;
  return true;
}

// Pad type and second stick are dropped, so a difference in them alone can't affect a contract
// verdict. A null source leaves the output zeroed.
void znet_ih_frame_to_contract(const ZNetInputFrame* f, ZNetInputContractFrame* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!f) return;
  out->tick = f->tick;
  out->buttons = f->buttons;
  out->stick_x = f->stick_x;
  out->stick_y = f->stick_y;
  out->invented = f->invented ? 1 : 0;
}

// ---- input contract ------------------------------------------------------------

namespace {

// Working in int matters: a stick value of -128 has no positive counterpart in int8_t.
int mag(int v) { return v < 0 ? -v : v; }
// The zone is a square with its edge included: with zone 12, (12, 12) is inside and (13, 0) is
// not.
bool inside(int x, int y, int zone) { return mag(x) <= zone && mag(y) <= zone; }
int max_mag(int x, int y) { return std::max(mag(x), mag(y)); }
// Only an exact match counts as a digital tilt, and a tilt of 0 turns the test off.
bool at_tilt(int v, int t) { return t != 0 && (v == t || v == -t); }
int tilt_of(const ZNetInputContractParams* p) { return p->digital_tilt; }

}  // namespace

void znet_input_contract_params_init_defaults(ZNetInputContractParams* p) {
  if (!p) return;
  p->release_zone = 12;
  p->press_zone = 14;
  p->jitter_tolerance = 3;
  p->drift_tolerance = 12;
  p->dead_zone = 12;
  p->direction_min = 8;
  p->spare_threshold = 14;
  p->reversal_min = 4;
  p->max_axis_delta = 40;
  p->dash_gate = 56;
  p->digital_tilt = 85;
}

// Missing arguments count as significant, the cautious answer.
bool znet_input_contract_correction_is_significant(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R,
                                                   bool digital, const ZNetInputContractParams* p) {
  if (!P || !R || !p) return true;
  if (P->buttons != R->buttons) return true;
  const int t = tilt_of(p);
  if (digital && t != 0) {
    // A digital tilt falling back near the centre is tolerated. With tilt 85, P (0, 85) and R (0,
    // 10) give false here, though the 75-step change would fail the delta tests below; this must
    // therefore come first.
    if (at_tilt(P->stick_y, t) && !at_tilt(R->stick_y, t) && mag(P->stick_x) <= 14 && mag(R->stick_x) <= 14 &&
        mag(R->stick_y) <= 25)
      return false;
    if (at_tilt(P->stick_x, t) && !at_tilt(R->stick_x, t) && mag(P->stick_y) <= 14 && mag(R->stick_y) <= 14 &&
        mag(R->stick_x) <= 25)
      return false;
  }
  const int z = digital ? p->press_zone : p->release_zone;
  const int dx = mag(R->stick_x - P->stick_x), dy = mag(R->stick_y - P->stick_y);
  if (inside(P->stick_x, P->stick_y, z)) {
    if (!inside(R->stick_x, R->stick_y, z) || mag(R->stick_x) > 25 || mag(R->stick_y) > 25) return true;
  }
  // Catches small reversals the distance test would pass: -5 to 5 differs by 10, within a zone of
  // 12, yet changes direction.
  if (mag(P->stick_x) > p->reversal_min && mag(R->stick_x) > p->reversal_min &&
      ((P->stick_x < 0) != (R->stick_x < 0)))
    return true;
  // Matters when the zone is wider than max_axis_delta; with the defaults the next test is already
  // stricter.
  if (dx > p->max_axis_delta || dy > p->max_axis_delta) return true;
  if (z != 0) return std::max(dx, dy) > z;
  return dx != 0 || dy != 0;
}

bool znet_input_contract_stick_same_analog_intent(int px, int py, int rx, int ry, const ZNetInputContractParams* p) {
  if (!p) return false;
  if (inside(px, py, p->dead_zone)) return false;
  const int t = tilt_of(p);
  if (t != 0) {
    if (at_tilt(px, t) || at_tilt(py, t)) return false;
    if (inside(rx, ry, p->dead_zone)) return false;
    if (at_tilt(rx, t) || at_tilt(ry, t)) return false;
  } else if (inside(rx, ry, p->dead_zone)) {
    return false;
  }
  // An axis's sign counts only when both sides reach direction_min. With 8, (40, 5) and (42, -6)
  // still agree because the y values are too weak to show a direction.
  if (std::min(mag(px), mag(rx)) >= p->direction_min && ((px < 0) != (rx < 0))) return false;
  if (std::min(mag(py), mag(ry)) >= p->direction_min) return (py < 0) == (ry < 0);
  return true;
}

bool znet_input_contract_stick_looks_analog(int x, int y, const ZNetInputContractParams* p) {
  if (!p) return false;
  if (inside(x, y, p->dead_zone)) return false;
  const int t = tilt_of(p);
  if (t == 0) return true;
  return !(at_tilt(x, t) || at_tilt(y, t));
}

bool znet_input_contract_stick_dash_gate_disagree_x(int px, int rx, const ZNetInputContractParams* p) {
  if (!p || p->dash_gate <= 0) return false;
  // With a gate of 56, 55 against 56 disagrees, while 30 against -30 does not, as neither reaches
  // the gate.
  const bool pa = mag(px) >= p->dash_gate, ra = mag(rx) >= p->dash_gate;
  if (pa != ra) return true;
  if (pa && ra && px != 0 && rx != 0 && ((px < 0) != (rx < 0))) return true;
  return false;
}

bool znet_input_contract_stick_replace_is_release(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R,
                                                  const ZNetInputContractParams* p) {
  if (!P || !R || !p) return false;
  if (inside(P->stick_x, P->stick_y, p->release_zone)) return false;
  if (inside(R->stick_x, R->stick_y, p->release_zone)) return true;
  // Besides a return to the zone, a large enough drop counts: with zone 12, 80 to 60 is a release
  // (72 < 80), but 80 to 68 is not.
  return p->release_zone + max_mag(R->stick_x, R->stick_y) < max_mag(P->stick_x, P->stick_y);
}

namespace {

// Step 5c of the decision: digital tilts and a centred replacement.
bool digital_or_dead(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R,
                     const ZNetInputContractParams* p) {
  const int t = tilt_of(p);
  if (t != 0) {
    if (at_tilt(P->stick_x, t) || at_tilt(P->stick_y, t)) return true;
    if (inside(R->stick_x, R->stick_y, p->dead_zone)) return true;
    if (at_tilt(R->stick_x, t) || at_tilt(R->stick_y, t)) return true;
    return false;
  }
  return inside(R->stick_x, R->stick_y, p->dead_zone);
}

// Same test as znet_input_contract_stick_replace_is_release, without null checks; callers have
// made them.
bool release_rule(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R, const ZNetInputContractParams* p) {
  if (inside(P->stick_x, P->stick_y, p->release_zone)) return false;
  if (inside(R->stick_x, R->stick_y, p->release_zone)) return true;
  return max_mag(P->stick_x, P->stick_y) > max_mag(R->stick_x, R->stick_y) + p->release_zone;
}

}  // namespace

// Returns 0 for missing arguments and for differences the rules don't tolerate; other codes name
// the rule that settled the case. Hooks can step in at fixed points, so the order of the tests is
// part of the result.
int znet_input_contract_stick_replace_decide(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R,
                                             bool simulated, const ZNetInputContractParams* p,
                                             const ZNetInputContractHooks* hooks) {
  if (!P || !R || !p) return 0;
  // The invented flag is left out of the comparison; it only decides whether the veto hook is
  // asked, which turns 2 into 1.
  if (P->tick == R->tick && P->buttons == R->buttons && P->stick_x == R->stick_x && P->stick_y == R->stick_y) {
    if (hooks && P->invented && hooks->identical_veto &&
        hooks->identical_veto(hooks->user, R, R->tick, p, hooks))
      return 1;
    return 2;
  }
  // Runs before the release rule, so this hook can accept a stick change of any size.
  if (hooks && P->buttons == R->buttons && hooks->equal_buttons_accept &&
      hooks->equal_buttons_accept(hooks->user, R))
    return 3;
  // Before simulation the looser significance test is enough: with the defaults, (40, 0) to (50,
  // 0) gives 9. The release rule still comes ahead of the hook.
  if (!simulated) {
    if (release_rule(P, R, p)) return 0;
    if (hooks && hooks->not_simulated_accept && hooks->not_simulated_accept(hooks->user, R)) return 8;
    return znet_input_contract_correction_is_significant(P, R, false, p) ? 0 : 9;
  }
  if (P->buttons != R->buttons) return 0;
  if (release_rule(P, R, p)) return 0;
  if (inside(P->stick_x, P->stick_y, p->dead_zone)) return 0;
  if (digital_or_dead(P, R, p)) return 0;
  if (!znet_input_contract_stick_same_analog_intent(P->stick_x, P->stick_y, R->stick_x, R->stick_y, p)) return 0;
  if (p->dash_gate > 0) {
    const bool pa = mag(P->stick_x) >= p->dash_gate, ra = mag(R->stick_x) >= p->dash_gate;
    // Crossing the gate outweighs closeness: 55 to 57 is refused with gate 56, though within the
    // jitter tolerance.
    if (pa != ra) return 0;
    if (P->stick_x != 0 && R->stick_x != 0 && ((P->stick_x < 0) != (R->stick_x < 0)) && pa) return 0;
  }
  const int dx = mag(R->stick_x - P->stick_x), dy = mag(R->stick_y - P->stick_y);
  if (hooks) {
    // Asked before the veto hook, so an acceptance here wins over it.
    if (hooks->stick_diff_accept && hooks->stick_diff_accept(hooks->user, dx, dy, p->jitter_tolerance, P->invented))
      return 4;
    if (hooks->stick_diff_veto && hooks->stick_diff_veto(hooks->user)) return 0;
    // An invented prediction never reaches the plain tolerances below; past this point it needs
    // the promote gate, and without hooks it gets 0.
    if (P->invented) {
      if (std::max(dx, dy) <= p->drift_tolerance && hooks->invented_promote_gate &&
          hooks->invented_promote_gate(hooks->user))
        return 7;
      return 0;
    }
  } else if (P->invented) {
    return 0;
  }
  if (p->jitter_tolerance != 0 && dx <= p->jitter_tolerance && dy <= p->jitter_tolerance) return 5;
  // With the defaults, (40, 10) to (47, 12) differs by 7 and 2: too much for jitter 3, within
  // drift 12, so 6.
  if (p->jitter_tolerance < p->drift_tolerance && dx <= p->drift_tolerance && dy <= p->drift_tolerance) return 6;
  return 0;
}

// Uses no hooks and no dash gate, so it can report 3 for 55 to 57 where the decision above
// refuses. Its codes are numbered separately from that function's.
int znet_input_contract_classify_correction(const ZNetInputContractFrame* P, const ZNetInputContractFrame* R,
                                            const ZNetInputContractParams* p) {
  if (!P || !R || !p) return 0;
  if (P->buttons != R->buttons) return 0;
  if (release_rule(P, R, p)) return 1;
  // Tested before the dead zone check, which would otherwise turn a press such as (5, 0) to (20,
  // 0) from 2 into 5.
  if (inside(P->stick_x, P->stick_y, p->press_zone) && !inside(R->stick_x, R->stick_y, p->press_zone)) return 2;
  if (inside(P->stick_x, P->stick_y, p->dead_zone) || digital_or_dead(P, R, p) ||
      !znet_input_contract_stick_same_analog_intent(P->stick_x, P->stick_y, R->stick_x, R->stick_y, p))
    return 5;
  const int dx = mag(R->stick_x - P->stick_x), dy = mag(R->stick_y - P->stick_y);
  if (p->jitter_tolerance != 0 && dx <= p->jitter_tolerance && dy <= p->jitter_tolerance) return 3;
  if (p->jitter_tolerance < p->drift_tolerance && dx <= p->drift_tolerance && dy <= p->drift_tolerance) return 4;
  return 5;
}
