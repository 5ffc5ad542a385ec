/*
 * Passes the OpenXR requests of mods on to the psx_openxr facade, after turning away those that
 * come at a bad moment. Most setters are refused with 0 while a render pass is active, and
 * enabling or changing the native surface also while a VR frame is open. The native surface
 * settings are kept here, and while that surface is on psx_mod_openxr_begin refuses to start a
 * stereo frame.
 */
#include "render/wide/pass/vr_mod.h"

#include <cmath>

#include "core/psx_cycles.h"
#include "render/wide/pass/render_transaction.h"

namespace {

struct NativeSurface {
  int enabled = 0;
  int pending = 0;
  double distance = 0, width = 0, units = 0;
};
NativeSurface s_native;

bool frame_open() {
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  return st.frame_open != 0;
}

}  // namespace

int psx_mod_openxr_enable(int on) {
  if (frame_open() || g_psx_render_pass_active) return 0;
  return psx_openxr_enable(on ? 1 : 0);
}

void psx_mod_openxr_recenter() { psx_openxr_recenter(); }

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m) {
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_surface(const PsxOpenxrSurface* surface) {
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_surface(surface);
}

// Sets the native surface, or turns it off with a distance of 0. A distance of 2, a width of 3 and
// 256 units per meter is accepted; a distance of 0.2 is refused, and a refusal leaves the earlier
// settings as they were.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  if (st.frame_open || g_psx_render_pass_active || !st.compiled) return 0;
  // Tested first because a NaN distance makes the comparisons below false and would pass them. The
  // values have to be finite even when the surface is being turned off.
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
  if (distance_m != 0 && (distance_m < 0.25 || distance_m > 20 || !(width_m > 0 && width_m <= 10) ||
                          units_per_meter < 1 || units_per_meter > 65536))
    return 0;
  s_native.pending = 0;
  s_native.distance = distance_m;
  s_native.width = width_m;
  s_native.units = units_per_meter;
  s_native.enabled = distance_m != 0 ? 1 : 0;
  return 1;
}

int psx_mod_openxr_native_surface_enabled() { return s_native.enabled; }

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
  if (s_native.enabled || g_psx_render_pass_active) return 0;
  if (render_pass_renderer()->stereo_unavailable()) return 0;
  if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
  return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(int eye) { return psx_openxr_view(eye); }

int psx_mod_openxr_input(PsxOpenxrInput* input) {
  if (g_psx_render_pass_active) return 0;
  return psx_openxr_input(input);
}

int psx_mod_openxr_hands(PsxOpenxrHands* hands) { return psx_openxr_hands(hands); }

// A frame is submitted only with a stereo set published since the frame
// began. Without a VR runtime no frame ever begins, so the frame ends
// unsubmitted.
int psx_mod_openxr_end(int) { return psx_openxr_end(0, nullptr); }
