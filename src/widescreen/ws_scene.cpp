// The scene decision: whether this frame is shown widened or at native 4:3.
// FMV, menus and 2D screens stay 4:3; a widened world is entered when in two
// consecutive frames at least four polygons reach well beyond the 4:3
// picture, and stays latched while the GTE keeps projecting a 3D scene.
#include "widescreen/ws_scene.h"
#include "widescreen/ws_tags.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_backdrop_cover.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_state.h"

uint32_t ws_scene_latch[4] = {0, 0, 0, 0};
uint32_t s_ws_scene_hold[4] = {0, 1, 0, 0};
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;

namespace {

// Slots of ws_scene_latch: the frame last evaluated, the last frame whose evidence renewed the
// latch, whether any evaluation has happened, and whether the widened scene is latched.
enum { kEvalFrame, kRefreshFrame, kEvaluated, kLatched };
// Slots of s_ws_scene_hold: whether a decision is stored, that decision (1 native 4:3, 0 widened),
// whether the retained predicate armed the hold, and the display area it was armed for.
enum { kHoldValid, kHoldValue, kHoldArmed, kHoldKey };

int32_t now() { return static_cast<int32_t>(ws_frame_now()); }

bool force_2d_env() {
  // Read once, on the first call, so later changes to the environment have no effect; only the
  // first character counts.
  static const bool on = [] {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    return v && v[0] == '1';
  }();
  return on;
}

bool gate_matches(uint32_t addr, int count, const uint32_t* values) {
  const uint32_t word = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == word) return true;
  return false;
}

bool split_seen() { return ws_local_viewport_native && ws_split_recent(); }

bool viewport_gate_open() {
  // With no address or no values configured the gate counts as open, so the split-screen evidence
  // decides alone.
  return ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0 ||
         gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                      ws_local_viewport_state_values);
}

void forget_evidence() {
  // 1000 frames back lies outside every window tested in this file, the longest being 45, so
  // widening needs fresh evidence.
  const int32_t old = now() - 1000;
  ws_scene_latch[kLatched] = 0;
  ws_ovh_count = 0;
  ws_world_scale[0] = ws_world_scale[1] = old;
  ws_sust_ovh_stamp = ws_last_ovh_stamp = old;
  ws_sust_world3d_stamp = ws_last_world3d_stamp = old;
}

bool fmv_frame() {
  const int32_t f = now();
  // The display and MDEC are asked once per frame, since the scene decision may run many times in
  // one. The 30-frame window keeps the picture at 4:3 for a moment after the last decode.
  if (s_ws_fmv_frame_cache != f) {
    WsDisplayFacts d{};
    g_ws_gpu_link->display(&d);
    s_ws_fmv_cached = d.depth24 || g_ws_gpu_link->mdec_recently_active(30);
    s_ws_fmv_frame_cache = f;
  }
  return s_ws_fmv_cached != 0;
}

uint32_t display_key() {
  WsDisplayFacts d{};
  g_ws_gpu_link->display(&d);
  // VRAM is 1024 wide, so x fits in the low ten bits and each area start gets its own key: x = 0,
  // y = 240 gives 245760.
  return (static_cast<uint32_t>(d.area_y) << 10) | static_cast<uint32_t>(d.area_x);
}

void note_evaluation(int32_t f) {
  // A frame number lower than the last one means the counter went back, for example from 500 to
  // 200, so a latch from the old timeline is dropped.
  if (ws_scene_latch[kEvaluated] && static_cast<int32_t>(ws_scene_latch[kEvalFrame]) > f)
    ws_scene_latch[kLatched] = 0;
  ws_scene_latch[kEvaluated] = 1;
  ws_scene_latch[kEvalFrame] = static_cast<uint32_t>(f);
}

// A recent full-screen 2D backdrop made for 4:3: native 4:3, unless a
// sustained world-scale 3D scene with sustained overhang is drawn over it.
int backdrop_decision() {
  const int32_t f = now();
  if (!ws_within(ws_sust_ovh_stamp, 6) || !ws_within(ws_world_scale[1], 2)) {
    ws_scene_latch[kLatched] = 0;
    return 1;
  }
  note_evaluation(f);
  ws_scene_latch[kLatched] = 1;
  ws_scene_latch[kRefreshFrame] = static_cast<uint32_t>(f);
  return 0;
}

// Ordinary evidence (no backdrop): the overhang latch and the 3D refresh.
int ordinary_decision() {
  const int32_t f = now();
  note_evaluation(f);
  if (ws_within(ws_sust_ovh_stamp, 6)) {
    ws_scene_latch[kLatched] = 1;
    ws_scene_latch[kRefreshFrame] = static_cast<uint32_t>(f);
    return 0;
  }
  if (!ws_scene_latch[kLatched]) return 1;
  // 3D projection can only prolong a latch, never start one. If overhang has ended and the last
  // world stamp is frame 100, the refresh reaches 102, the picture stays wide through 108 and
  // returns to 4:3 at 109.
  if (ws_within(ws_last_world3d_stamp, 2)) ws_scene_latch[kRefreshFrame] = static_cast<uint32_t>(f);
  if (ws_within(static_cast<int32_t>(ws_scene_latch[kRefreshFrame]), 6)) return 0;
  ws_scene_latch[kLatched] = 0;
  return 1;
}

}  // namespace

int ws_game_mode() {
  if (ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate()) return 1;
  if (split_seen() && viewport_gate_open()) return 1;
  // A configured gameplay state is final either way: on a mismatch the forced 2D, GTE and tag
  // tests below are not consulted.
  if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count > 0)
    return gate_matches(ws_gameplay_state_addr, ws_gameplay_state_value_count, ws_gameplay_state_values) ? 1 : 0;
  if (force_2d_env() || ws_full_2d) return 1;
  if (ws_gte_game_mode_cfg && ws_within(ws_last_gte_stamp, 45)) return 1;
  return ws_within(ws_last_tag_stamp, 2) ? 1 : 0;
}

int ws_present_native_43_body() {
  // -1 means the retained predicate was not asked, which later keeps the hold out of the result.
  int retained = -1;
  uint32_t key = 0;
  if (ws_mode == 2 && s_ws_retained_scene_predicate) {
    retained = s_ws_retained_scene_predicate();
    key = display_key();
    // When a hold on native 4:3 ends, the evidence gathered during it is dropped, so the new scene
    // has to earn widening. This must come before the decision below, which reads those stamps.
    if (s_ws_scene_hold[kHoldValid] && s_ws_scene_hold[kHoldValue] == 1 && s_ws_scene_hold[kHoldArmed] &&
        !(retained == 1 || (retained == 2 && key == s_ws_scene_hold[kHoldKey])))
      forget_evidence();
  }

  int d;
  if (!ws_game_mode()) {
    ws_scene_latch[kLatched] = 0;
    d = 1;
  } else if ((ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate()) ||
             (split_seen() && viewport_gate_open())) {
    d = 0;
  } else if (force_2d_env() || ws_full_2d || ws_gte_game_mode_cfg) {
    // These settings widen every frame in game mode without looking at overhang, so the latch is
    // not touched here.
    d = 0;
  } else if (ws_bdx_recent_backdrop()) {
    d = backdrop_decision();
  } else {
    d = ordinary_decision();
  }

  const bool consulted = retained >= 0;
  // Video overrides a widened result. A native result needs no check unless the retained predicate
  // was asked, because the hold must then record native and be disarmed.
  if ((d == 0 || consulted) && fmv_frame()) {
    if (consulted) {
      s_ws_scene_hold[kHoldValid] = 1;
      s_ws_scene_hold[kHoldValue] = 1;
      s_ws_scene_hold[kHoldArmed] = 0;
    }
    return 1;
  }
  if (!consulted) return d;

  auto store = [&](int value) {
    s_ws_scene_hold[kHoldValid] = 1;
    s_ws_scene_hold[kHoldValue] = static_cast<uint32_t>(value);
    return value;
  };
  // Answer 1 keeps showing the stored decision instead of d: if 0 is stored and the evidence now
  // says 1, the frame stays widened. Only without a stored value does d become the held one.
  if (retained == 1) {
    s_ws_scene_hold[kHoldArmed] = 1;
    s_ws_scene_hold[kHoldKey] = key;
    return s_ws_scene_hold[kHoldValid] ? static_cast<int>(s_ws_scene_hold[kHoldValue]) : store(d);
  }
  // Answer 2 continues a hold only while the display area is the one it was armed for; otherwise
  // the hold ends and d is stored.
  if (retained == 2 && s_ws_scene_hold[kHoldArmed] && key == s_ws_scene_hold[kHoldKey])
    return s_ws_scene_hold[kHoldValid] ? static_cast<int>(s_ws_scene_hold[kHoldValue]) : store(d);
  s_ws_scene_hold[kHoldArmed] = 0;
  return store(d);
}

int gpu_ws_present_native_43() {
  if (ws_mode == 0) return 0;
  // The native-scene predicate has the last word, and because it skips the body, latch and hold
  // stay as they were.
  if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return 1;
  return ws_present_native_43_body();
}

int ws_native_wide_active() {
  if (ws_mode != 2) return 0;
  if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return 0;
  return ws_present_native_43_body() ? 0 : 1;
}

int ws_active() {
  // Mode 0 counts as active without a scene decision, whereas ws_native_wide_active answers 0
  // outside mode 2.
  if (ws_mode == 0) return 1;
  if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return 0;
  return ws_present_native_43_body() ? 0 : 1;
}

void psx_mod_set_retained_scene_predicate(int (*predicate)()) {
  s_ws_retained_scene_predicate = predicate;
  // A stored decision belongs to the predicate that produced it, so changing the predicate
  // discards it. Ageing the world-scale stamps also stops a backdrop frame from being widened on
  // earlier evidence.
  s_ws_scene_hold[kHoldValid] = 0;
  s_ws_scene_hold[kHoldValue] = 1;
  s_ws_scene_hold[kHoldArmed] = 0;
  s_ws_scene_hold[kHoldKey] = 0;
  ws_world_scale[0] = ws_world_scale[1] = now() - 1000;
}

void ws_scene_reset() {
  ws_evidence_reset();
  ws_tags_gpu_reset();
  ws_bdx_reset();
  std::memset(ws_scene_latch, 0, sizeof ws_scene_latch);
  // Clearing the valid slot makes the next retained frame store a new decision instead of
  // repeating one from before the reset.
  s_ws_scene_hold[kHoldValid] = 0;
  s_ws_scene_hold[kHoldValue] = 1;
  s_ws_scene_hold[kHoldArmed] = 0;
  s_ws_scene_hold[kHoldKey] = 0;
  s_ws_fmv_frame_cache = -1;
  s_ws_fmv_cached = 0;
}
