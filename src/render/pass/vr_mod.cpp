/*
 * Passes a mod's VR requests on to the facade once the renderer's own conditions hold. The
 * requests, though not the two queries, first call the installed hand-over with their own name, so
 * the render thread is parked before any state is read. A frame runs from begin through the views
 * to end: begin notes the first stamp of the published stereo set, and end submits when that stamp
 * has since changed. Installed links decide where native-surface settings are kept and where the
 * set comes from, with local fallbacks for both.
 */
#include "render/pass/vr_mod.h"

#include <cmath>

#include "core/psx_cycles.h"
#include "render/pass/render_transaction.h"

namespace {

// Native-surface mode without a renderer to keep it.
int s_native_enabled = 0;
// Keeps the on/off flag and drops the three measures.
const VrModNativeSurfaceLink kLocalNative = {
    [](int enabled, double, double, double) { s_native_enabled = enabled; },
    [] { return s_native_enabled; },
};
const VrModNativeSurfaceLink* s_native = &kLocalNative;

// Returning 0 leaves both stamps unwritten, so callers zero them first.
const VrModViewSetLink kNoViewSets = {[](uint64_t*, uint64_t*) { return 0; }, nullptr};
const VrModViewSetLink* s_sets = &kNoViewSets;
// The front set's first stamp when the frame began (0: none was valid).
uint64_t s_xr_begin_pair = 0;

void (*s_handover)(const char* reason) = nullptr;
void take(const char* reason) {
  if (s_handover) s_handover(reason);
}

bool frame_open() {
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  return st.frame_open != 0;
}

}  // namespace

int psx_mod_openxr_enable(int on) {
  take("openxr_enable");
  if (frame_open() || g_psx_render_pass_active) return 0;
  return psx_openxr_enable(on ? 1 : 0);
}

void psx_mod_openxr_recenter() {
  take("openxr_recenter");
  psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m) {
  take("openxr_quad");
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_surface(const PsxOpenxrSurface* surface) {
  take("openxr_surface");
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
  take("openxr_native_surface");
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  if (st.frame_open || g_psx_render_pass_active || !st.compiled) return 0;
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
  // Distance 0 skips these ranges, but the other two values must still be finite to get this far.
  if (distance_m != 0 && (distance_m < 0.25 || distance_m > 20 || !(width_m > 0 && width_m <= 10) ||
                          units_per_meter < 1 || units_per_meter > 65536))
    return 0;
  s_native->store(distance_m != 0 ? 1 : 0, distance_m, width_m, units_per_meter);
  return 1;
}

int psx_mod_openxr_native_surface_enabled() { return s_native->enabled(); }

void vr_mod_native_surface_link_install(const VrModNativeSurfaceLink* link) {
  s_native = link ? link : &kLocalNative;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
  take("openxr_begin");
  if (s_native->enabled() || g_psx_render_pass_active) return 0;
  if (render_pass_renderer()->stereo_unavailable()) return 0;
  if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
  uint64_t first = 0, second = 0;
  // Sampled before the facade opens the frame, so a set published while the views are drawn counts
  // as new.
  s_xr_begin_pair = s_sets->front_stamps(&first, &second) ? first : 0;
  return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(int eye) {
  take("openxr_view");
  return psx_openxr_view(eye);
}

int psx_mod_openxr_input(PsxOpenxrInput* input) {
  take("openxr_input");
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_input(input);
}

int psx_mod_openxr_hands(PsxOpenxrHands* hands) {
  take("openxr_hands");
  return psx_openxr_hands(hands);
}

void vr_mod_view_set_link_install(const VrModViewSetLink* link) {
  s_sets = link ? link : &kNoViewSets;
  // Stamps from different links cannot be compared, so the noted one is forgotten.
  s_xr_begin_pair = 0;
}

int psx_mod_openxr_submit_wanted(int asked) {
  uint64_t first = 0, second = 0;
  // With stamp 7 noted at begin, a front set still stamped 7 gives 0 and one stamped 9 gives 1.
  return asked && !g_psx_render_pass_active && s_sets->front_stamps(&first, &second) && first != s_xr_begin_pair ? 1
                                                                                                              : 0;
}

// A set published since the frame began is submitted, its guest cycle
// handed on first, with the renderer's eye copy for the back end to call.
int psx_mod_openxr_end(int asked) {
  take("openxr_end");
  const int submit = psx_mod_openxr_submit_wanted(asked);
  if (submit) {
    // The query above keeps its stamps to itself, so they are read again here; the second one is
    // the guest cycle.
    uint64_t first = 0, second = 0;
    s_sets->front_stamps(&first, &second);
    psx_openxr_pair_metadata(&second);
  }
  return psx_openxr_end(submit, s_sets->copy_eye);
}

void vr_mod_handover_install(void (*handover)(const char* reason)) { s_handover = handover; }
