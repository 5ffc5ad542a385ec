// kestralon_headless: runs one test ROM headless through the test BIOS back
// end and prints how it ended.
//
//   kestralon_headless ROM [--max-cycles N] [--hle-scheduler 0|1] [--digest]
//
// Prints "headless: BREAK code=0x00001 pc=0x........" (or HALT / RETURNED /
// TIMEOUT with the reason) and exits 0 exactly when the guest ended with
// BREAK code 1, 1 otherwise, 2 on a usage error. --digest also prints one
// hash of the machine the run left (RAM, scratchpad, VRAM, CPU and GTE
// registers, interrupt lines, timers, clock and counters), so two builds can
// be compared for identical guest-visible results.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fnv64.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "headless_driver.h"

namespace {

uint64_t machine_digest(const KtbRunResult& r) {
  uint64_t h = kPsxFnv64Basis;
  h = psx_fnv64_bytes(h, memory_get_ram_ptr(), memory_get_ram_bytes());
  h = psx_fnv64_bytes(h, memory_get_scratchpad_ptr(), 1024);
  h = psx_fnv64_bytes(h, gpu_get_vram(), gpu_get_vram_bytes());
  const CPUState* cpu = ktb_cpu();
  h = psx_fnv64_words_le(h, cpu->gpr, 32);
  const uint32_t regs[] = {cpu->pc, cpu->hi, cpu->lo, cpu->pending_load_reg,
                           cpu->pending_load_value, i_stat, i_mask};
  h = psx_fnv64_words_le(h, regs, sizeof regs / sizeof regs[0]);
  h = psx_fnv64_words_le(h, cpu->cop0, 32);
  h = psx_fnv64_words_le(h, cpu->gte_data, 32);
  h = psx_fnv64_words_le(h, cpu->gte_ctrl, 32);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  for (int i = 0; i < 3; ++i) {
    h = psx_fnv64_mix(h, counts[i]);
    h = psx_fnv64_mix(h, targets[i]);
    h = psx_fnv64_mix(h, modes[i]);
    h = psx_fnv64_mix(h, toggles[i]);
    h = psx_fnv64_mix(h, fracs[i]);
    h = psx_fnv64_mix(h, g_timer_irq_fired[i]);
  }
  h = psx_fnv64_mix(h, r.cycles);
  h = psx_fnv64_mix(h, r.interpreted_instructions);
  h = psx_fnv64_mix(h, psx_cycle_count);
  h = psx_fnv64_mix(h, psx_devices_synced_cycle());
  h = psx_fnv64_mix(h, g_psx_vblank_raise_count);
  h = psx_fnv64_mix(h, interrupts_get_cycles_since_vblank());
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  KtbRunOptions opt;
  bool digest = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-cycles") == 0 && i + 1 < argc) {
      opt.max_cycles = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--hle-scheduler") == 0 && i + 1 < argc) {
      opt.hle_scheduler_default = std::atoi(argv[++i]) ? 1 : 0;
    } else if (std::strcmp(argv[i], "--digest") == 0) {
      digest = true;
    } else if (argv[i][0] != '-' && opt.rom_path.empty()) {
      opt.rom_path = argv[i];
    } else {
      std::fprintf(stderr, "usage: %s ROM [--max-cycles N] [--hle-scheduler 0|1] [--digest]\n", argv[0]);
      return 2;
    }
  }
  if (opt.rom_path.empty()) {
    std::fprintf(stderr, "usage: %s ROM [--max-cycles N] [--hle-scheduler 0|1] [--digest]\n", argv[0]);
    return 2;
  }
  const KtbRunResult r = ktb_run_rom(opt);
  if (r.outcome == KtbOutcome::kBreak)
    std::printf("headless: BREAK code=0x%05X pc=0x%08X\n", r.break_code, r.break_pc);
  else
    std::printf("headless: %s %s\n", ktb_outcome_name(r.outcome), r.reason.c_str());
  std::printf("headless: %llu cycles, %llu interpreted instructions\n",
              static_cast<unsigned long long>(r.cycles),
              static_cast<unsigned long long>(r.interpreted_instructions));
  if (digest)
    std::printf("headless: digest %016llx\n", static_cast<unsigned long long>(machine_digest(r)));
  std::fflush(stdout);
  return (r.outcome == KtbOutcome::kBreak && r.break_code == 1) ? 0 : 1;
}
