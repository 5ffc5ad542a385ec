#pragma once
// The renderer's side of render transactions, as a stand-in for tests and
// benchmarks: every pass, view and set is accepted and nothing is drawn. A
// user starts from it and replaces the operations it watches.
#include <cstdint>

#include "render/pass/render_transaction.h"

// Accepts every pass and set; no VRAM write leaks and the VRAM backup always
// matches; the performance counter runs 1 ms a reading; three in-between
// phases of the window are planned; a staged pair reads back as two RGBA
// pictures filled with each eye's index (1, then 2). The frame trace's
// counters (primitives, uploaded pixels, GPU timing) are left out, as by a
// renderer that has none.
inline RenderPassRendererOps render_pass_stand_in() {
  RenderPassRendererOps ops{};
  ops.pass_unavailable = [] { return 0; };
  ops.stereo_unavailable = [] { return 0; };
  ops.local_view_unavailable = [] { return 0; };
  ops.local_pair_unavailable = [] { return 0; };
  ops.pass_begin = [](int, int, int, int, int, uint32_t, int) { return 1; };
  ops.pass_end = [](uint32_t, int) { return 1; };
  ops.local_view_begin = [](int, int, int, int) { return 1; };
  ops.local_view_end = [](int) { return 1; };
  ops.stereo_begin = [](int, int, int, int, int) { return 1; };
  ops.local_pair_begin = [](int, int, int, int, int) { return 1; };
  ops.stereo_end = [](int, int) { return 1; };
  ops.begin_diag = [](RenderPassGlDiag* d) { *d = RenderPassGlDiag{}; };
  ops.leaks = [] { return uint64_t{0}; };
  ops.verify_vram = [] { return 1; };
  ops.note_cost = [](uint64_t) {};
  ops.service_presents = [] {};
  ops.perf_counter = [] {
    static uint64_t t = 0;
    return t += 1000;
  };
  ops.perf_frequency = [] { return uint64_t{1000000}; };
  ops.stereo_stage_reset = [] {};
  ops.stereo_publish = [](uint64_t, uint64_t, const int32_t(*)[3]) { return 1; };
  ops.local_grid_publish = [](uint64_t, uint64_t, const int32_t(*)[3], int) { return 1; };
  ops.stereo_set_presentation = [](int) { return 1; };
  ops.local_layout_set_presentation = [](int, int) { return 1; };
  ops.pass_force_refuse = [](int) { return 1; };
  ops.pass_dump_arm = [](const char*, int) { return 1; };
  ops.stereo_dump_arm = [](const char*, int) { return 1; };
  ops.pass_plan = [](uint32_t, uint32_t, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
    const uint32_t all[3] = {13107, 32768, 52429};
    *wanted = 3;
    uint32_t n = 0;
    for (; n < 3 && n < capacity; ++n) phases[n] = all[n];
    return n;
  };
  ops.pass_set_flip_shown = [](int) {};
  ops.stereo_stage_readback_pair = [](int w, int h, void* out) {
    auto* px = static_cast<uint8_t*>(out);
    for (int i = 0; i < w * h * 4; ++i) px[i] = 1;
    for (int i = w * h * 4; i < w * h * 8; ++i) px[i] = 2;
    return 1;
  };
  return ops;
}
