/*
 * Boots the demo for a set stretch of guest time and, from a hook at the scene routine's entry,
 * draws extra sets of views or calls the caller's function. run_demo copies its settings into
 * file-level state, which the hook and the after-init step read, then arms the hook, runs the ROM
 * and disarms it. Counters, timing and the frame view are cleared at the start of a run and
 * describe the latest one, so read them before running again.
 */
#include "demo_stereo.h"

#include <chrono>

#include "armed_mod_hooks.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "core/memory.h"
#include "core/psx_abi.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "demo_pass_sets.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "headless_driver.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/render_stereo.h"
#include "render/pass/render_transaction.h"

namespace demo_stereo {
namespace {

constexpr uint32_t kReport = 0x80080000u;
constexpr int kReportDisplayY = 16;

uint32_t report_word(int index) { return psx_peek_word_untraced(kReport + 4u * static_cast<uint32_t>(index)); }

Run s_run;
uint64_t s_published = 0, s_tried = 0;
// Set while a set or callback is in progress: each view re-runs the scene routine, which enters
// this hook again and would otherwise recurse.
int s_busy = 0;
double s_ms = 0.0;
GuestView s_frame_view{};
bool s_frame_view_taken = false;

void scene_entry(CPUState* cpu, uint32_t) {
  // Tests with >= because the scene need not be entered on the exact blank: for 600, entries at
  // counts 599 and 601 take the view at 601. The flag keeps later entries from replacing it.
  if (!s_busy && s_run.view_at_frame && !s_frame_view_taken && g_psx_vblank_raise_count >= s_run.view_at_frame) {
    s_frame_view = guest_view();
    s_frame_view_taken = true;
  }
  // Guest seconds become CPU cycles here: 18.0 gives 609,638,400, and entries before that count
  // draw nothing.
  if (s_busy || s_run.driver == Driver::kOff ||
      static_cast<double>(psx_cycle_count) < s_run.drive_from_seconds * 33868800.0)
    return;
  s_busy = 1;
  if (s_run.driver == Driver::kCallback) {
    if (s_run.on_scene) s_run.on_scene(cpu, s_run.user);
    s_busy = 0;
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = demo_pass::draw_set(
      cpu, s_run.driver == Driver::kStereo ? demo_pass::Set::kStereo : demo_pass::Set::kGrid, s_run.separation);
  s_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ++s_tried;
  if (ok) ++s_published;
  s_busy = 0;
}

bool s_registered = false;

// The hook is registered once per process; later calls only rebuild the committed plan, with the
// plugin in it or empty, and activate that.
void arm_hook(bool on) {
  using namespace KestralonV4;
  if (!s_registered) {
    s_registered = true;
    psx_mod_register_function_entry_plugin("test.demo_stereo", demo_pass::kSceneEntry, scene_entry);
  }
  RuntimeMods& s = state();
  s.initialized = on;
  s.plan_installed = on;
  s.committed = ModResolution{};
  s.committed.ok = on;
  if (on) s.committed.plugins.push_back(ModResolution::Plugin{"test.demo_stereo", "test", "stereo"});
  mod_runtime_activate_plugins();
}

uint64_t fnv(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

std::string run_demo(const Run& run) {
  s_run = run;
  s_published = s_tried = 0;
  s_ms = 0.0;
  s_frame_view = GuestView{};
  s_frame_view_taken = false;
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/demo_loader.rom";
  opt.max_cycles = static_cast<uint64_t>(run.seconds) * 33868800ull;
  opt.after_init = [](CPUState*, void*) {
    cdrom_init((std::string(KESTRALON_TEST_BINARY_DIR) + "/demo/demo.cue").c_str());
    if (s_run.window) {
      GL_BACKEND.init(gpu_get_vram());
      GL_BACKEND.set_scale(1);
      if (gl_renderer_init_context(s_run.window)) gr_set_backend(1);
    }
    render_pass_reset_session();
    // A run with the driver off still needs the hook when a frame view is wanted, as for a
    // reference run.
    arm_hook(s_run.driver != Driver::kOff || s_run.view_at_frame != 0);
  };
  const KtbRunResult r = ktb_run_rom(opt);
  arm_hook(false);
  // The demo is expected to run until its cycle budget is spent, so a timeout is the success case
  // and an earlier stop is an error.
  if (r.outcome != KtbOutcome::kTimeout)
    return "the demo did not run: " + std::string(ktb_outcome_name(r.outcome)) + " " + r.reason;
  if (report_word(0) != 0x4F4D4544u || report_word(1) != 2u) return "the demo is not in its scene";
  if (run.window && gr_backend() != 1) return "OpenGL did not draw";
  return "";
}

uint64_t sets_published() { return s_published; }
GuestView frame_view() { return s_frame_view; }
uint64_t sets_tried() { return s_tried; }
double driver_ms() { return s_ms; }

GuestView guest_view() {
  GuestView v{};
  v.ram_hash = fnv(memory_get_ram_ptr(), memory_get_ram_bytes());
  // With OpenGL drawing, the sync must precede the hash, which reads VRAM from CPU memory.
  if (gr_backend() == 1) gl_renderer_sync_cpu();
  v.vram_hash = fnv(reinterpret_cast<const uint8_t*>(gpu_get_vram()), gpu_get_vram_bytes());
  v.cycles = psx_cycle_count;
  return v;
}

std::string failure_text() {
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  RenderPassStats ps{};
  render_pass_get_stats(&ps);
  // Null reasons become empty text, since building a std::string from null is undefined.
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  return "stereo status " + std::to_string(psx_mod_render_stereo_status()) + ", failure '" + text(st.last_failure) +
         "', refused " + std::to_string(st.refused) + ", pass failure '" + text(ps.last_failure.reason) + "' gl '" +
         text(ps.last_failure.gl.reason) + "' status " + std::to_string(ps.last_failure.status) + ", aborted " +
         std::to_string(ps.aborted) + " '" + ps.last_abort_detail + "', spans " + std::to_string(ps.spans) + "/" +
         std::to_string(ps.span_failures) + ", leaks " + std::to_string(ps.vram_leaks) + ", device reads " +
         std::to_string(ps.device_reads);
}

}  // namespace demo_stereo
