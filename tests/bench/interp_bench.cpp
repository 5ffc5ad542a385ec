// Guest instructions per second of the interpreter on the CPU self-test (its
// loops of sorts, CRCs, products, divisions and unaligned accesses), run end
// to end from its ROM through the test BIOS back end. The figure divides the
// instructions by the time the guest ran, up to its final BREAK; the session
// start (clearing RAM, VRAM and the tables, loading the ROM), which is not
// the interpreter's, is reported apart as the whole run's rate, and the
// halt's crash line and reports after the BREAK (files written and flushed
// to disk) are not counted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_summary.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "exec/pgxp.h"
#include "../debug/debug_test_util.h"
#include "headless_driver.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_state.h"

namespace {

KtbRunOptions selftest() {
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
  return opt;
}

// Adds a self-test run's interpreted instructions and guest time; false, with
// the benchmark skipped saying `failure`, when the self-test did not pass.
bool passed(benchmark::State& state, const KtbRunResult& r, const char* failure, uint64_t* instructions,
            double* guest_seconds) {
  if (r.outcome != KtbOutcome::kBreak || r.break_code != 1) {
    state.SkipWithError(failure);
    return false;
  }
  *instructions += r.interpreted_instructions;
  *guest_seconds += r.guest_seconds;
  return true;
}

double rate(uint64_t instructions, double guest_seconds) {
  return guest_seconds > 0.0 ? static_cast<double>(instructions) / guest_seconds : 0.0;
}

void BM_InterpreterSelftest(benchmark::State& state) {
  const KtbRunOptions opt = selftest();
  uint64_t instructions = 0;
  double guest_seconds = 0.0;
  for (auto _ : state)
    if (!passed(state, ktb_run_rom(opt), "the self-test did not pass", &instructions, &guest_seconds)) break;
  state.counters["guest_insns_per_s"] = rate(instructions, guest_seconds);
  state.counters["with_session_start"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterSelftest)->Unit(benchmark::kMillisecond);

// The same run with the debug server listening (no client, nothing armed)
// and without it, side by side in one process: the rate with the server as
// a percentage of the rate without it.
void BM_InterpreterSelftestDebugServer(benchmark::State& state) {
  const KtbRunOptions opt = selftest();
  debug_commands_install(nullptr);
  const int port = dbgtest::free_port();
  uint64_t insns[2] = {0, 0};
  double seconds[2] = {0.0, 0.0};
  for (auto _ : state) {
    for (int listening = 0; listening < 2; ++listening) {
      if (listening) debug_server_init(port);
      const KtbRunResult r = ktb_run_rom(opt);
      if (listening) debug_server_shutdown();
      if (!passed(state, r, "the self-test did not pass", &insns[listening], &seconds[listening])) return;
    }
  }
  const double without = rate(insns[0], seconds[0]);
  const double with = rate(insns[1], seconds[1]);
  state.counters["percent_of_without"] = without > 0.0 ? 100.0 * with / without : 0.0;
}
BENCHMARK(BM_InterpreterSelftestDebugServer)->Unit(benchmark::kMillisecond);

// The self-test with precise geometry on in CPU mode: every load, store, ALU
// instruction and multiply or divide also runs its PGXP hook.
void BM_InterpreterSelftestPgxp(benchmark::State& state) {
  const KtbRunOptions opt = selftest();
  uint64_t instructions = 0;
  double guest_seconds = 0.0;
  for (auto _ : state) {
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    const KtbRunResult r = ktb_run_rom(opt);
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
    if (!passed(state, r, "the self-test did not pass", &instructions, &guest_seconds)) break;
  }
  state.counters["guest_insns_per_s"] = rate(instructions, guest_seconds);
}
BENCHMARK(BM_InterpreterSelftestPgxp)->Unit(benchmark::kMillisecond);

// The same run with widescreen at 16:9 and every site list full (256 sites,
// or each list's own cap), as a title configures them: the sites lie in the
// game's code but not in the loops that run most, here on a page the
// self-test does not execute, so every executed instruction pays the site
// page test and the guest computes what it computes without widescreen.
// (Code on a page that holds a site steps through the widescreen step and
// leaves the fast runner: about a third of this rate on such a page.)
void configure_full_site_lists() {
  constexpr uint32_t kBase = 0x80140000u;  // beyond the self-test's image
  std::vector<uint32_t> a(256), w(256, 0xFFFFFFFFu), one(256, 1), kinds(64, 3), four(256);
  for (uint32_t k = 0; k < 256; ++k) {
    a[k] = kBase + 4 * (k % 250);
    four[k] = a[k];
  }
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_explicit_cull_sites(a.data(), 256, a.data(), 256, a.data(), 256);
  gpu_ws_set_slti_lower_cull_sites(a.data(), 256);
  gpu_ws_set_bias_lower_cull_sites(a.data(), 256);
  gpu_ws_set_negsub_cull_sites(a.data(), 256);
  gpu_ws_set_vxrange_cull_sites(a.data(), 256);
  gpu_ws_set_depth_cull_sites(a.data(), 256);
  gpu_ws_set_plane_nx_sites(a.data(), 256);
  gpu_ws_set_xclip_load_sites(a.data(), 256);
  gpu_ws_set_branch_cull_sites(a.data(), 256, a.data(), 256, a.data(), 256);
  gpu_ws_set_clip_edge_x_load_sites(a.data(), 256, 320);
  gpu_ws_set_cull_screen_x_sites(a.data(), 256);
  gpu_ws_set_masked_reject_sites(a.data(), w.data(), one.data(), 256);
  gpu_ws_set_packed_x_sites(a.data(), w.data(), 256);
  gpu_ws_set_cull_keep_sites(a.data(), w.data(), one.data(), 256);
  gpu_ws_set_cull_scale_sites(a.data(), w.data(), one.data(), one.data(), 256);
  gpu_ws_set_angle_sites(a.data(), w.data(), 256);
  gpu_ws_set_signed_x_bound_sites(a.data(), w.data(), 64);
  psx_ws_set_backdrop_sites(a.data(), 16);
  const uint32_t offsets[3] = {0, 2, 4}, zero[3] = {0, 0, 0};
  gpu_ws_set_aspect_cone(a.data(), w.data(), one.data(), one.data(), one.data(), one.data(), one.data(), one.data(),
                         256, 0x80180000u, offsets, 0, 0, 0, zero, zero, zero);
  gpu_ws_set_sxy_cull_sites(kinds.data(), four.data(), w.data(), one.data(), a.data(), w.data(), 64);
}

void BM_InterpreterSelftestWidescreen(benchmark::State& state) {
  const KtbRunOptions opt = selftest();
  configure_full_site_lists();
  uint64_t instructions = 0;
  double guest_seconds = 0.0;
  for (auto _ : state)
    if (!passed(state, ktb_run_rom(opt), "the self-test did not pass with widescreen sites", &instructions,
                &guest_seconds))
      break;
  ws_state_reset();
  state.counters["guest_insns_per_s"] = rate(instructions, guest_seconds);
}
BENCHMARK(BM_InterpreterSelftestWidescreen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_InterpreterSelftest", "guest_insns_per_s", "interpreter, CPU self-test", 200.0, 1e6,
        "M guest instructions/s"},
       {"BM_InterpreterSelftestDebugServer", "percent_of_without",
        "interpreter, CPU self-test, debug server listening", 98.0, 1.0, "% of the run without it"},
       {"BM_InterpreterSelftestPgxp", "guest_insns_per_s", "interpreter, CPU self-test, PGXP on (CPU mode)", 196.0,
        1e6, "M guest instructions/s"},
       {"BM_InterpreterSelftestWidescreen", "guest_insns_per_s",
        "interpreter, CPU self-test, widescreen at 16:9 with 256 sites in every list", 300.0, 1e6,
        "M guest instructions/s"}});
}
