// The launcher model's display, audio and video settings rows: toggles,
// cycles with their value sets, labels, the renderer and resolution lists,
// restore-defaults and the commit of the edited settings.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Edits the settings copy held inside a LauncherModel and turns its values into text for the
// settings rows. Most cycles step through a small fixed set or a list supplied by the model, and
// many changes are ignored unless the matching offered flag is set. Label functions generally
// clamp or substitute an odd stored value for display without writing it back. Those that format
// numbers return a function-local static buffer, so the text lasts only until the same function
// runs again. The apply functions reconcile stored renderer and resolution choices with the
// model's lists, and commit copies the result out.
void flip(int32_t& v) { v = v == 0 ? 1 : 0; }

// The next value of `order` after `current`; `other` when it is not there.
int next_in(const int* order, int n, int current, int other) {
  // The modulo wraps the end to the start: with {0, 2, 4, 8}, 4 gives 8 and 8 gives 0. A stray 3
  // gives `other`, which callers often choose as the second entry so that the step agrees with the
  // label shown.
  for (int i = 0; i < n; ++i)
    if (order[i] == current) return order[(i + 1) % n];
  return other;
}

bool in_set(const int* order, int n, int v) {
  for (int i = 0; i < n; ++i)
    if (order[i] == v) return true;
  return false;
}

const char* const kFixedAspect[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};

bool has_aspect_list(const LauncherModel* m) { return m->aspect_labels && m->aspect_count > 0; }
bool has_fixed_aspect(const LauncherModel* m) { return m->aspect_choices != 0; }
// A stored view_mode counts only while view modes are offered, so a leftover value on another
// model acts as off.
bool adaptive_on(const LauncherModel* m) { return m->view_modes_offered && m->settings.view_mode; }

// Callers index both arrays after this single check, so it has to cover the null model, both
// pointers and the count together.
bool has_resolution_list(const LauncherModel* m) {
  return m && m->supersampling_offered && m->internal_resolution_labels && m->internal_resolution_values &&
         m->internal_resolution_count > 0;
}

// The result is never below 1, which keeps the modulo and the n - 1 clamps in the callers valid.
// The fallback 4 must match the length of kScreenKinds.
int screen_kind_n(const LauncherModel* m) {
  return (m && m->profile && m->profile->screen_models && m->profile->screen_model_count > 0)
             ? m->profile->screen_model_count
             : 4;
}

}  // namespace

// ---- Toggles ------------------------------------------------------------------------------------

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  flip(m->settings.linear_filtering);
  // Linear and sharp scaling exclude each other where the scaling filter is offered, so turning
  // linear on clears sharp.
  if (m->settings.linear_filtering && m->filter_offered) m->settings.sharp_scaling = 0;
}
void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->affine_filter_offered) flip(m->settings.affine_filter);
}
void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->frame_blend_offered) flip(m->settings.frame_blend);
}
void launcher_model_toggle_record_replay(LauncherModel* m) {
  if (!m || !m->record_replay_offered) return;
  flip(m->settings.record_replay);
  // Turning recording on also drops the start selection to -1; turning it off again doesn't bring
  // the earlier selection back.
  if (m->settings.record_replay) m->start_selected = -1;
}
void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) flip(m->settings.widescreen);
}
void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->view_modes_offered) flip(m->settings.view_mode);
}
void launcher_model_toggle_automatic_quality(LauncherModel* m) {
  if (m && m->automatic_quality_offered) flip(m->settings.automatic_quality);
}
void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->scanlines_offered) return;
  flip(m->settings.scanlines);
  // A stored strength of 0 becomes 50 as scanlines turn on, so the option doesn't start with zero
  // strength. Other strengths are kept.
  if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}
void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m) flip(m->settings.frame_interpolation);
}
void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) flip(m->settings.spu_high_quality);
}
void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) flip(m->settings.rewind_enabled);
}
void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) flip(m->settings.skip_fmv);
}
void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) flip(m->settings.turbo_loads);
}
void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Goes through the setter so the display mode index follows. Both full-screen modes switch to 0,
  // and switching on again gives 1, so an exclusive choice comes back as borderless.
  if (m) launcher_model_set_fullscreen(m, m->settings.fullscreen ? 0 : 1);
}
void launcher_model_toggle_vsync(LauncherModel* m) {
  // Here 2 means off and 1 means on. Adaptive (3) and VRR (4) also switch to 2, and the next
  // toggle returns to plain on.
  if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

// ---- Cycles and setters ---------------------------------------------------------------------------

void launcher_model_cycle_scale(LauncherModel* m) {
  // The window scale is locked in either full-screen mode; the setter below applies the same rule.
  if (!m || m->settings.fullscreen != 0) return;
  static const int kOrder[] = {1, 2, 3, 4, 5, 6};
  m->settings.window_scale = next_in(kOrder, 6, m->settings.window_scale, 1);
}
void launcher_model_set_scale(LauncherModel* m, int n) {
  if (m && m->settings.fullscreen == 0) m->settings.window_scale = lm_clamp(n, 1, 6);
}
void launcher_model_cycle_fullscreen(LauncherModel* m) {
  // Clamping comes before the step, so a stored 7 counts as 2 and wraps to 0. Valid values run 0,
  // 1, 2, 0.
  if (m) launcher_model_set_fullscreen(m, (lm_clamp(m->settings.fullscreen, 0, 2) + 1) % 3);
}
namespace {
// Display modes as this player's window can take them (value, label), in the
// order the settings screen lists them.
const int kDisplayModeValues[3] = {2, 1, 0};
// Runs parallel to kDisplayModeValues, so both must be reordered together. Index and stored value
// run in opposite directions: index 0 is value 2 and index 2 is value 0.
const char* const kDisplayModeNames[3] = {"Exclusive", "Borderless", "Windowed"};

}  // namespace

// Carries the stored mode over to the list index, for example fullscreen 2 to index 0. Without
// installed names there is no list, and the index is left alone.
void launcher_model_display_mode_sync(LauncherModel* m) {
  if (!m || !m->display_mode_names) return;
  const int fs = lm_clamp(m->settings.fullscreen, 0, 2);
  for (int i = 0; i < 3; ++i)
    if (kDisplayModeValues[i] == fs) m->display_mode_index = i;
}

void launcher_model_set_fullscreen(LauncherModel* m, int n) {
  if (!m) return;
  m->settings.fullscreen = lm_clamp(n, 0, 2);
  launcher_model_display_mode_sync(m);
}
// The names must be installed before the sync, which returns early while they are null.
void launcher_model_display_modes_init(LauncherModel* m) {
  if (!m) return;
  m->display_mode_names = kDisplayModeNames;
  m->display_mode_count = 3;
  launcher_model_display_mode_sync(m);
}
// The reverse of the sync: the list index decides the stored mode. An index of 5 is clamped to 2,
// which stores mode 0, and the setter's own sync then writes 2 back as the index.
void launcher_model_display_mode_chosen(LauncherModel* m) {
  if (!m || !m->display_mode_names) return;
  const int i = lm_clamp(m->display_mode_index, 0, m->display_mode_count - 1);
  launcher_model_set_fullscreen(m, kDisplayModeValues[i]);
}
const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  static const char* const kLabels[3] = {"Off", "Borderless", "Exclusive"};
  return kLabels[m ? lm_clamp(m->settings.fullscreen, 0, 2) : 0];
}
int launcher_model_cycle_freq(LauncherModel* m) {
  if (!m) return 0;
  static const int kOrder[] = {32000, 44100, 48000, 32040};
  // 32040 sits last, so 48000 steps to 32040 and then wraps to 32000. A rate outside the set
  // restarts at 32000.
  m->settings.audio_freq = next_in(kOrder, 4, m->settings.audio_freq, 32000);
  return m->settings.audio_freq;
}
void launcher_model_volume_delta(LauncherModel* m, int d) {
  if (m) m->settings.volume = lm_clamp(m->settings.volume + d, 0, 100);
}
void launcher_model_cycle_window_size(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {960, 1280, 1600, 1920};
  // A size outside the set steps to 1280, not 960, because the label shows an unset size as 960;
  // the first press then reads as one step up.
  m->settings.window_size = next_in(kOrder, 4, m->settings.window_size, 1280);
}
const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char s_label[48];
  const int w = (m && m->settings.window_size > 0) ? m->settings.window_size : 960;
  const int a = m ? m->settings.display_aspect : 0;
  // Multiplying before dividing keeps the precision, and the result is rounded down. A width of
  // 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
  const int h = a <= 0 ? w * 3 / 4 : a == 1 ? w * 9 / 16 : w * 9 / 21;
  std::snprintf(s_label, sizeof s_label, "%d \xC3\x97 %d", w, h);
  return s_label;
}
void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  int& v = m->settings.supersampling;
  // Zero and below count as 1x and so step to 2. Values of 5 and up are shown as 4x and so step to
  // 1. In range the order is 1, 2, 3, 4, 1.
  if (v <= 0)
    v = 2;
  else if (v >= 5)
    v = 1;
  else
    v = v % 4 + 1;
}
const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m ? m->settings.supersampling : 1;
  if (v <= 1) return "1x";
  std::snprintf(s_label, sizeof s_label, "%dx", v > 4 ? 4 : v);
  return s_label;
}
void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {0, 2, 4, 8};
  m->settings.antialiasing = next_in(kOrder, 4, m->settings.antialiasing, 0);
}
const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A sample count outside the cycle's set, such as 3, still reads as enabled; the next cycle
    // takes it to 0.
    default: return "On";
  }
}
void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->fmv_filter_offered) return;
  static const int kOrder[] = {1, 2, 3, 4};
  m->settings.fmv_filter = next_in(kOrder, 4, m->settings.fmv_filter, 1);
}
const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    // An unlisted value reads as Bicubic, and the cycle sends it to 1, just where the real Bicubic
    // value 4 would go.
    default: return "Bicubic";
  }
}
void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {0, 90, 120, 144, 165, 240};
  // An unlisted rate goes to 90, the same step that 0 (display refresh) takes.
  m->settings.interpolation_fps = next_in(kOrder, 6, m->settings.interpolation_fps, 90);
}
const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m ? m->settings.interpolation_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(s_label, sizeof s_label, "%d fps", v);
  return s_label;
}
void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  static const int kOrder[] = {50, 100, 150, 200};
  m->settings.rewind_depth = next_in(kOrder, 4, m->settings.rewind_depth, 100);
}
const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char s_label[16];
  static const int kOrder[] = {50, 100, 150, 200};
  const int v = m ? m->settings.rewind_depth : 50;
  // A depth outside the set is shown as 50, and the cycle moves such a value to 100, so label and
  // step agree. The stored value isn't corrected here.
  std::snprintf(s_label, sizeof s_label, "%d", in_set(kOrder, 4, v) ? v : 50);
  return s_label;
}
void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  static const int kOrder[] = {1, 4, 8, 12, 15, 30};
  m->settings.rewind_interval = next_in(kOrder, 6, m->settings.rewind_interval, 30);
}
const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char s_label[16];
  static const int kOrder[] = {1, 4, 8, 12, 15, 30};
  const int v = m ? m->settings.rewind_interval : 15;
  std::snprintf(s_label, sizeof s_label, "%d", in_set(kOrder, 6, v) ? v : 15);
  return s_label;
}
void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->vsync_offered) return;
  // VRR lengthens the cycle: with it the values run 1, 2, 3, 4, 1. Without it 3 wraps to 1, and a
  // stored 4 is out of range and goes to 2.
  const int top = m->vrr_offered ? 4 : 3;
  int& v = m->settings.vsync;
  if (v <= 0 || v > top)
    v = 2;
  else
    v = v % top + 1;
}
void launcher_model_set_vsync(LauncherModel* m, int v) {
  if (!m || !m->vsync_offered) return;
  // An unsupported value is ignored instead of clamped, so the earlier choice stays. VRR is
  // accepted only where the model offers it.
  if ((v >= 1 && v <= 3) || (v == 4 && m->vrr_offered)) m->settings.vsync = v;
}
const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (m ? m->settings.vsync : 1) {
    case 3: return "Adaptive";
    case 4: return "VRR";
    case 2: return "Off";
    default: return "On";
  }
}
void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  if (m && m->run_ahead_offered) m->settings.run_ahead = lm_clamp(n, 0, 4);
}
void launcher_model_cycle_language(LauncherModel* m) {
  // The count check also protects the modulo from a zero divisor.
  if (m && m->language_count > 0) m->settings.language = (m->settings.language + 1) % m->language_count;
}
const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || !m->language_labels || m->language_count <= 0) return "";
  const int i = m->settings.language < 0 ? 0 : lm_clamp(m->settings.language, 0, m->language_count - 1);
  return m->language_labels[i] ? m->language_labels[i] : "";
}
void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  // Rounds down to a multiple of 5 before stepping: 12 becomes 10 and then 15, while 50 becomes 55
  // and wraps to 0. Only the first deadzone is read, but both receive the result, so a differing
  // second value is overwritten.
  int v = lm_clamp(m->settings.deadzone[0], 0, 50) / 5 * 5 + 5;
  if (v > 50) v = 0;
  m->settings.deadzone[0] = m->settings.deadzone[1] = v;
}
const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char s_label[16];
  std::snprintf(s_label, sizeof s_label, "%d%%", m ? lm_clamp(m->settings.deadzone[0], 0, 50) : 0);
  return s_label;
}
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p) {
  if (m && m->scanlines_offered) m->settings.scanline_strength = lm_clamp(p, 1, 100);
}
int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  const int v = m ? m->settings.scanline_strength : 0;
  // Strengths outside 1 to 100 read as 50, the same value the scanline toggle stores in place of
  // 0.
  return (v >= 1 && v <= 100) ? v : 50;
}
int launcher_model_screen_kind_count(const LauncherModel* m) { return screen_kind_n(m); }
// Must choose between the profile's names and the built-in ones by the same test as screen_kind_n,
// since the index is clamped to that count.
const char* launcher_model_screen_kind_name(const LauncherModel* m, int i) {
  const int n = screen_kind_n(m);
  const int k = i < 0 ? 0 : lm_clamp(i, 0, n - 1);
  if (m && m->profile && m->profile->screen_models && m->profile->screen_model_count > 0)
    return m->profile->screen_models[k];
  return kScreenKinds[k];
}
void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  const int n = screen_kind_n(m);
  const int v = m->settings.screen_model;
  // A value past the end counts as the last kind: with four kinds, 9 is treated as 3 and wraps to
  // 0.
  m->settings.screen_model = v < 0 ? 1 : ((v > n - 1 ? n - 1 : v) + 1) % n;
}
void launcher_model_set_screen_kind(LauncherModel* m, int k) {
  if (m && m->screen_model_offered) m->settings.screen_model = lm_clamp(k, 0, screen_kind_n(m) - 1);
}
const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  return launcher_model_screen_kind_name(m, m ? m->settings.screen_model : 0);
}
void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || !m->display_layouts || m->display_layout_count <= 0) return;
  const int v = m->settings.display_layout;
  // A negative layout counts as 0 and steps to 1; the modulo keeps a list with a single layout at
  // 0.
  m->settings.display_layout = v < 0 ? 1 % m->display_layout_count
                                     : (lm_clamp(v, 0, m->display_layout_count - 1) + 1) % m->display_layout_count;
}
const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || !m->display_layouts || m->display_layout_count <= 0) return "Default";
  const char* l = m->display_layouts[lm_clamp(m->settings.display_layout, 0, m->display_layout_count - 1)];
  return l ? l : "Default";
}
void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (!m || !m->profile || !m->profile->widescreen_cells) return;
  // A stored 0 stands for the default of 8, so a delta of 1 from 0 gives 9. The clamp starts at 1,
  // so this function never stores 0 again.
  m->settings.ws_cells = lm_clamp((m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells) + d, 1, 16);
}
const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char s_label[16];
  const int v = m ? m->settings.ws_cells : 8;
  std::snprintf(s_label, sizeof s_label, "%d cells", v == 0 ? 8 : lm_clamp(v, 1, 16));
  return s_label;
}

// ---- Aspect, view mode and scaling filter ---------------------------------------------------------

int launcher_model_aspect_offered(const LauncherModel* m, int choice) {
  // Choice 0 is offered on any model. The others are bits in aspect_choices: 2 for 16:9 and 4 for
  // 21:9, so a value of 6 offers all three.
  if (!m) return 0;
  if (choice == 0) return 1;
  if (choice == 1) return (m->aspect_choices & 2) ? 1 : 0;
  if (choice == 2) return (m->aspect_choices & 4) ? 1 : 0;
  return 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->filter_offered) return;
  ZelvarLauncherCSettings& s = m->settings;
  // Sharp is tested first because the label also lets it win when both flags are set. The order is
  // Nearest, Linear, Sharp fractional, Nearest, and at most one flag remains set after a step.
  if (s.sharp_scaling) {
    s.sharp_scaling = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.linear_filtering = 0;
    s.sharp_scaling = 1;
  } else {
    s.linear_filtering = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m && m->settings.sharp_scaling) return "Sharp fractional";
  if (m && m->settings.linear_filtering) return "Linear";
  return "Nearest";
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  ZelvarLauncherCSettings& s = m->settings;
  if (has_aspect_list(m)) {
    // With a model-supplied list the cycle runs through its entries, then Adaptive if offered,
    // then back to the first. Three entries give 0, 1, 2, Adaptive, 0. Entering Adaptive leaves
    // display_aspect on the last entry, so leaving it must reset both fields.
    if (adaptive_on(m)) {
      s.view_mode = 0;
      s.display_aspect = 0;
    } else if (s.display_aspect + 1 < m->aspect_count) {
      s.display_aspect = s.display_aspect < 0 ? 0 : s.display_aspect + 1;
    } else if (m->view_modes_offered) {
      s.view_mode = 1;
    } else {
      s.display_aspect = 0;
    }
    return;
  }
  // With no aspect choices the row uses the widescreen flag instead: Native, 16:9 fixed, Adaptive,
  // Native, passing over whatever isn't offered.
  if (!has_fixed_aspect(m)) {
    if (adaptive_on(m)) {
      s.view_mode = 0;
      s.widescreen = 0;
    } else if (s.widescreen) {
      s.widescreen = 0;
      if (m->view_modes_offered) s.view_mode = 1;
    } else if (m->widescreen_offered) {
      s.widescreen = 1;
    } else if (m->view_modes_offered) {
      s.view_mode = 1;
    }
    return;
  }
  if (adaptive_on(m)) {
    s.view_mode = 0;
    s.display_aspect = 0;
    return;
  }
  // Searches upward so that an aspect the model lacks is passed over: with only bit 4 set, 0 goes
  // straight to 2. When nothing higher is left, control falls through to Adaptive or back to 0.
  for (int next = (s.display_aspect < 0 ? 0 : s.display_aspect) + 1; next <= 2; ++next)
    if (launcher_model_aspect_offered(m, next)) {
      s.display_aspect = next;
      return;
    }
  if (m->view_modes_offered)
    s.view_mode = 1;
  else
    s.display_aspect = 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  ZelvarLauncherCSettings& s = m->settings;
  // While Adaptive is on in full screen the aspect is locked; in a window it can still be changed.
  if (m->view_modes_offered && s.view_mode && s.fullscreen) return;
  if (has_aspect_list(m)) {
    s.display_aspect = ((s.display_aspect < 0 ? 0 : s.display_aspect) + 1) % m->aspect_count;
    return;
  }
  if (!has_fixed_aspect(m)) return;
  const int v = s.display_aspect < 0 ? 0 : s.display_aspect;
  // Adaptive has no place in this cycle. With aspect_choices 6 the order is 0, 1, 2, 0; with 4 it
  // is 0, 2, 0.
  if (v == 0)
    s.display_aspect = (m->aspect_choices & 2) ? 1 : (m->aspect_choices & 4) ? 2 : 0;
  else if (v == 1)
    s.display_aspect = (m->aspect_choices & 4) ? 2 : 0;
  else
    s.display_aspect = 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  // Adaptive is tested before any aspect because display_aspect may still hold the entry chosen
  // before it was switched on.
  if (adaptive_on(m)) return "Adaptive";
  if (has_aspect_list(m)) {
    const char* l = m->aspect_labels[m->settings.display_aspect < 0 ? 0
                                                                     : lm_clamp(m->settings.display_aspect, 0, m->aspect_count - 1)];
    return l ? l : "";
  }
  if (!has_fixed_aspect(m)) return m->settings.widescreen ? "16:9 fixed" : "Native";
  return kFixedAspect[lm_clamp(m->settings.display_aspect, 0, 2)];
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return kFixedAspect[0];
  if (has_aspect_list(m)) {
    const char* l = m->aspect_labels[m->settings.display_aspect < 0 ? 0
                                                                     : lm_clamp(m->settings.display_aspect, 0, m->aspect_count - 1)];
    return l ? l : "";
  }
  return kFixedAspect[lm_clamp(m->settings.display_aspect, 0, 2)];
}

// ---- Renderer -----------------------------------------------------------------------------------

void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->renderer_choice_offered) return;
  ZelvarLauncherCSettings& s = m->settings;
  // When ids exist, the stored name decides and the index is derived from it, so a choice survives
  // a reordered list. With ids {"a", "b"}, name "b" and index 0, the index becomes 1. An empty or
  // unknown name falls back to the first entry.
  if (m->renderer_ids) {
    for (int i = 0; i < m->renderer_count; ++i)
      if (s.renderer_name[0] && m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_name) == 0) {
        s.renderer = i;
        lm_copy(s.renderer_name, m->renderer_ids[i]);
        return;
      }
    s.renderer = 0;
    lm_copy(s.renderer_name, (m->renderer_count > 0 && m->renderer_ids[0]) ? m->renderer_ids[0] : "");
    return;
  }
  if (m->renderer_labels && m->renderer_count > 0) {
    // Labels without ids leave only the index to go by. A valid index is kept; otherwise the first
    // label containing "OpenGL" is taken, or entry 0 if none does. The search is case-sensitive.
    if (s.renderer < 0 || s.renderer >= m->renderer_count) {
      s.renderer = 0;
      for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
          s.renderer = i;
          break;
        }
    }
    return;
  }
  // Without a list there are two built-in renderers, so a nonzero index collapses to 1.
  s.renderer = s.renderer ? 1 : 0;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  ZelvarLauncherCSettings& s = m->settings;
  if (m->renderer_ids) {
    if (m->renderer_count <= 0) return;
    s.renderer = ((s.renderer < 0 ? 0 : s.renderer) + 1) % m->renderer_count;
    // The name has to move with the index: applying the settings matches on the name, and an old
    // one would undo this step.
    lm_copy(s.renderer_name, m->renderer_ids[s.renderer] ? m->renderer_ids[s.renderer] : "");
  } else if (m->renderer_labels && m->renderer_count > 0) {
    s.renderer = ((s.renderer < 0 ? 0 : s.renderer) + 1) % m->renderer_count;
  } else {
    s.renderer = s.renderer ? 0 : 1;
  }
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (!m || !m->renderer_choice_offered) return;
  ZelvarLauncherCSettings& s = m->settings;
  if (m->renderer_ids) {
    if (m->renderer_count <= 0) return;
    s.renderer = i < 0 ? 0 : (i > m->renderer_count - 1 ? m->renderer_count - 1 : i);
    lm_copy(s.renderer_name, m->renderer_ids[s.renderer] ? m->renderer_ids[s.renderer] : "");
    return;
  }
  // Without a supplied list the top index is 1, the second of the two built-in renderers.
  const int top = (m->renderer_labels && m->renderer_count > 0) ? m->renderer_count - 1 : 1;
  s.renderer = lm_clamp(i, 0, top);
  s.renderer_name[0] = '\0';
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !m->renderer_choice_offered || !id || !*id || !m->renderer_ids) return;
  for (int i = 0; i < m->renderer_count; ++i)
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      m->settings.renderer = i;
      lm_copy(m->settings.renderer_name, m->renderer_ids[i]);
      return;
    }
}

int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  if (m->renderer_ids) return m->renderer_count < 0 ? 0 : m->renderer_count;
  // Without ids or a counted list, 2 is the built-in pair. An id list is taken at its word, so an
  // empty one gives 0.
  return m->renderer_count > 0 ? m->renderer_count : 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
  if (!m || !m->renderer_choice_offered) return 0;
  // A label array with no entries means there is nothing to choose; with no label array the row
  // stays available.
  if (m->renderer_labels) return m->renderer_count > 0 ? 1 : 0;
  return 1;
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_name : ""; }
const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (!m) return "";
  if (m->renderer_ids) {
    if (i < 0 || i >= m->renderer_count) return "";
    // A missing or blank label falls back to the id, so a listed renderer can still be told apart
    // in the menu.
    if (m->renderer_labels && m->renderer_labels[i] && m->renderer_labels[i][0]) return m->renderer_labels[i];
    return m->renderer_ids[i] ? m->renderer_ids[i] : "";
  }
  if (m->renderer_labels && m->renderer_count > 0) {
    if (i < 0 || i >= m->renderer_count) return "";
    return m->renderer_labels[i] ? m->renderer_labels[i] : "";
  }
  // The profile's names replace the built-in pair only when both are present, so the two sources
  // are never mixed.
  if (m->profile && m->profile->renderer_names[0] && m->profile->renderer_names[1])
    return m->profile->renderer_names[i == 0 ? 0 : 1];
  return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  int i = m->settings.renderer;
  // Only the label list without ids is clamped here. With ids, an index out of range reaches the
  // lookup unchanged and gives an empty label.
  if (!m->renderer_ids && m->renderer_labels && m->renderer_count > 0) i = lm_clamp(i, 0, m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, i);
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
  // Depends on renderer index 1 being selected, which is OpenGL in the built-in pair, so a change
  // of renderer can show or hide this group.
  return (m && m->render_pipeline_offered && m->settings.renderer == 1) ? 1 : 0;
}
int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return (launcher_model_render_pipeline_offered(m) && m->settings.render_thread) ? 1 : 0;
}

// ---- Internal resolution ----------------------------------------------------------------------

int launcher_model_internal_resolution_offered(const LauncherModel* m) { return has_resolution_list(m) ? 1 : 0; }
int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return has_resolution_list(m) ? m->internal_resolution_count : 0;
}
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (!has_resolution_list(m) || i < 0 || i >= m->internal_resolution_count) return "";
  return m->internal_resolution_labels[i] ? m->internal_resolution_labels[i] : "";
}
int launcher_model_internal_resolution_index(const LauncherModel* m) {
  if (!has_resolution_list(m)) return -1;
  for (int i = 0; i < m->internal_resolution_count; ++i)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  return -1;
}
const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  // A stored value missing from the list gives index -1, which the lookup turns into an empty
  // label.
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}
void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  if (!has_resolution_list(m) || i < 0 || i >= m->internal_resolution_count) return;
  m->settings.internal_resolution = m->internal_resolution_values[i];
}
const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return has_resolution_list(m) ? m->internal_resolution_note : nullptr;
}
void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  if (!has_resolution_list(m)) return;
  // A value still in the list is kept even if its position has changed, because the setting stores
  // the value and not the index.
  if (launcher_model_internal_resolution_index(m) < 0)
    m->settings.internal_resolution = m->internal_resolution_values[0];
}

// ---- Texture filter, shader, vsync owner ----------------------------------------------------------

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  // Without a filter list the setting is a plain 0 or 1. With one, an unlisted value becomes the
  // first entry: with values {0, 3}, 1 becomes 0 and 3 stays.
  if (!m || m->texture_filter_count <= 0) return value ? 1 : 0;
  for (int i = 0; i < m->texture_filter_count; ++i)
    if (m->texture_filter_values[i] == value) return value;
  return m->texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return;
  int& v = m->settings.texture_filter;
  if (m->texture_filter_count <= 0) {
    v = v ? 0 : 1;
    return;
  }
  for (int i = 0; i < m->texture_filter_count; ++i)
    if (m->texture_filter_values[i] == v) {
      v = m->texture_filter_values[(i + 1) % m->texture_filter_count];
      return;
    }
  v = m->texture_filter_values[0];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (m->texture_filter_count <= 0) return m->settings.texture_filter ? "Bilinear" : "Nearest";
  for (int i = 0; i < m->texture_filter_count; ++i)
    if (m->texture_filter_values[i] == m->settings.texture_filter)
      return m->texture_filter_labels[i] ? m->texture_filter_labels[i] : "";
  // The fallback is the first entry, which is also where the toggle and the normaliser send an
  // unlisted value.
  return m->texture_filter_labels[0] ? m->texture_filter_labels[0] : "";
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shader_offered) return;
  lm_copy(m->settings.shader_path, path);
  // Choosing a shader also selects output method 2 and renderer 1. The name is set to the second
  // id, if there is one, so that index and name agree. An empty path leaves these settings alone.
  if (path && *path) {
    m->settings.output_method = 2;
    m->settings.renderer = 1;
    lm_copy(m->settings.renderer_name,
            (m->renderer_ids && m->renderer_count > 1 && m->renderer_ids[1]) ? m->renderer_ids[1] : "");
  }
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  // Only the path is cleared; the output method and renderer chosen along with the shader stay as
  // they are.
  if (m && m->shader_offered) m->settings.shader_path[0] = '\0';
}

const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
  static char s_owner[128];
  if (!m || !m->mod_provider) return nullptr;
  // The provider's slots are cast back to their function types, and slot 0 holds the user pointer
  // passed to both calls. Either function being absent means no owner can be named.
  auto count = reinterpret_cast<ZelvarLauncherCModCountFn>(m->mod_provider->slots[kZelvarModSlotCount]);
  auto fill = reinterpret_cast<ZelvarLauncherCModFeatureFn>(m->mod_provider->slots[kZelvarModSlotFeature]);
  if (!count || !fill) return nullptr;
  void* user = m->mod_provider->slots[0];
  const int n = count(user);
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModFeature f;
    // Zeroing first means that fields the provider doesn't fill read as off or empty.
    std::memset(&f, 0, sizeof f);
    if (fill(user, i, &f) && f.enabled && f.vsync_off) {
      // The feature is a local, so its text goes to the static buffer before returning. The first
      // enabled feature that turns vsync off wins, named by its id when it has no label.
      lm_copy(s_owner, f.label[0] ? f.label : f.feature_id);
      return s_owner;
    }
  }
  return nullptr;
}

int launcher_model_each_cycle_label(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*),
                                    void (*visit)(const char* label, void* user), void* user) {
  if (!m || !cycle || !label) return 0;
  static LauncherModel s_probe;
  static char s_seen[64][64];
  // The cycle runs on a byte copy, so the caller's model keeps its values. The copy is shallow:
  // `cycle` may change only fields inside the struct, not the arrays it points to. The static
  // probe also means `visit` must not call this function again.
  std::memcpy(static_cast<void*>(&s_probe), m, sizeof s_probe);
  int seen = 0;
  while (seen < 64) {
    char text[64];
    // The text is copied because the label function may reuse one static buffer for its next
    // result.
    lm_copy(text, label(&s_probe));
    for (int i = 0; i < seen; ++i)
      if (std::strcmp(s_seen[i], text) == 0) return seen;
    lm_copy(s_seen[seen], text);
    ++seen;
    if (visit) visit(text, user);
    cycle(&s_probe);
  }
  return 64;
}

// ---- Restore defaults and commit ---------------------------------------------------------------------

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m ? m->has_default_settings : 0; }
void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->has_default_settings) m->restore_defaults_confirm_open = 1;
}
void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_defaults_confirm_open = 0;
}
void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->has_default_settings) return;
  // The recording choice isn't part of the defaults, so it must be read before the whole struct is
  // overwritten and put back afterwards.
  const int32_t keep = m->settings.record_replay;
  m->settings = m->default_settings;
  m->settings.record_replay = keep;
  // The defaults come from the model and may hold values these rows don't accept, so the rewind
  // and run-ahead fields are normalised after the copy.
  m->settings.rewind_depth = lm_rewind_depth_normal(m->settings.rewind_depth);
  m->settings.rewind_interval = lm_rewind_interval_normal(m->settings.rewind_interval);
  m->settings.run_ahead = lm_clamp(m->settings.run_ahead, 0, 4);
  m->restore_defaults_confirm_open = 0;
}

void launcher_model_commit(LauncherModel* m, ZelvarLauncherCSettings* destination) {
  if (!m) return;
  // A null destination skips only the copy; the cartridge ROM step below still runs.
  if (destination) *destination = m->settings;
  lm_persist_cart_rom(m);
}
