// The OpenGL back end's side of render passes, given to the pass library:
// begin and end of each pass class, the view sets and their presentation,
// and the freshness rule of published sets (the guest clock is the
// program's).
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/render_transaction.h"
#include "render/pass/vr_mod.h"
#include "widescreen/render_pass.h"

namespace {

// Reads the guest cycle counter and the length of a vertical blank period at each call, so a stamp
// is judged against the present guest time and the current video timing.
int stereo_fresh(uint64_t stamp) {
  return render_pass_stereo_pair_fresh(stamp, psx_cycle_count, g_psx_vblank_cycles);
}

// Entries follow the member order of RenderPassRendererOps. Lambdas stand where a renderer
// function's signature or result differs from the table's; they capture nothing, which lets them
// convert to plain function pointers.
const RenderPassRendererOps kGlPassOps = {
    gl_renderer_pass_unavailable,
    gl_renderer_stereo_unavailable,
    gl_renderer_local_view_unavailable,
    gl_renderer_local_pair_unavailable,
    gl_renderer_pass_begin,
    [](uint32_t order, int kept) {
      // The table wants a result, so ending a pass reports 1 in every case.
      gl_renderer_pass_end(order, kept);
      return 1;
    },
    gl_renderer_local_view_begin,
    gl_renderer_local_view_end,
    gl_renderer_stereo_begin,
    gl_renderer_local_pair_begin,
    [](int view, int kept) { return view < 0 ? 0 : gl_renderer_stereo_end(static_cast<uint32_t>(view), kept); },
    gl_renderer_pass_begin_diag,
    [] { return static_cast<uint64_t>(gl_renderer_pass_leaks()); },
    gl_renderer_pass_verify_vram,
    [](uint64_t ticks) { gl_renderer_pass_note_cost(ticks); },
    gl_renderer_pass_service_presents,
    gl_renderer_perf_ticks,
    gl_renderer_perf_frequency,
    gl_renderer_stereo_stage_reset,
    [](uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view)[3]) {
      return gl_renderer_stereo_publish(pair_id, guest_cycle, view);
    },
    [](uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view)[3], int count) {
      // A negative count is refused before the cast, which would turn -1 into 4294967295.
      return count < 0 ? 0 : gl_renderer_local_grid_publish(pair_id, guest_cycle, view, static_cast<uint32_t>(count));
    },
    [](int mode) { return mode < 0 ? 0 : gl_renderer_stereo_set_presentation(static_cast<uint32_t>(mode)); },
    [](int views, int on) {
      // The number of views picks the presentation: 2 the pair, 3 the triple, 4 the grid. Any
      // other number changes nothing and returns 0.
      if (views == 2) return gl_renderer_local_pair_set_presentation(on);
      if (views == 3) return gl_renderer_local_triple_set_presentation(on);
      if (views == 4) return gl_renderer_local_grid_set_presentation(on);
      return 0;
    },
    [](int on) {
      gl_renderer_pass_force_refuse(on);
      return 1;
    },
    gl_renderer_pass_dump_arm,
    gl_renderer_stereo_dump_arm,
    [](uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
      // The planner's result is signed; zero or a negative value becomes 0, so the caller never
      // takes a failure for a huge phase count.
      const int n = gl_renderer_pass_plan(period, offset, reinterpret_cast<int32_t*>(phases), capacity, wanted);
      return n > 0 ? static_cast<uint32_t>(n) : uint32_t{0};
    },
    [](int flip) { gl_renderer_pass_set_flip_shown(flip); },
    [](int w, int h, void* out) {
      // Sizes below 1 are refused while still signed, before they become unsigned.
      return w < 1 || h < 1 ? 0
                            : gl_renderer_stereo_stage_readback_pair(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                                     out);
    },
    gl_renderer_scene_prim_counts,
    [] {
      // The query fills six counters, so the array must hold all six although only the third is
      // returned.
      uint64_t diag[6] = {};
      gl_renderer_runtime_diag(diag);
      return diag[2];
    },
    gl_renderer_perf_latest_gpu,
};

// The published stereo set's stamps for the VR frame's submit rule.
const VrModViewSetLink kVrViewSets = {[](uint64_t* first, uint64_t* second) {
  // Without an OpenGL context the query is skipped. Here and for an invalid set the result is 0
  // and both stamps stay unwritten.
  if (!gl_renderer_gl_context()) return 0;
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  if (!d.valid) return 0;
  *first = d.stamp_a;
  *second = d.stamp_b;
  return 1;
}, openxr_copy_eye};

// Native-surface mode lives with the renderer's buffer swap.
const VrModNativeSurfaceLink kVrNativeSurface = {gl_renderer_openxr_native_surface_set,
                                                 gl_renderer_openxr_native_surface_enabled};

}  // namespace

// Sets the freshness rule on the renderer before the pass operations that publish and present view
// sets are handed out.
void host_install_gl_pass_link() {
  gl_renderer_stereo_set_freshness(stereo_fresh);
  render_pass_renderer_install(&kGlPassOps);
  vr_mod_view_set_link_install(&kVrViewSets);
  vr_mod_native_surface_link_install(&kVrNativeSurface);
  vr_mod_handover_install(gl_renderer_render_thread_sync);
}
