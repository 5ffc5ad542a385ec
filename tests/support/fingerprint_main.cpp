// ktb_fingerprint: runs our guest ROMs headless for a fixed number of guest
// cycles and prints what the guest could observe at the end: outcome, cycle
// count, instructions interpreted, and hashes of the CPU registers, RAM,
// VRAM and the guest cycle of every vertical blank. Used to check by hand that
// a change to the run-time's speed left the guest's results untouched: run it
// before and after and compare the lines.
//
//   ktb_fingerprint [build-dir]    (default: the build folder it was made in)
#include <cstdio>
#include <string>
#include <vector>

#include "base/fnv64.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/host_frame.h"
#include "host/start_choices.h"

namespace {

uint64_t s_vblank_hash = kPsxFnv64Basis;
uint64_t s_vblanks = 0;

void count_vblank() {
  s_vblank_hash = psx_fnv64_mix(s_vblank_hash, psx_get_cycle_count());
  ++s_vblanks;
}

void count_and_present() {
  count_vblank();
  sdl_vblank_present();
}

void install_counter(CPUState*, void*) { gpu_set_vblank_callback(count_vblank); }
void install_host_frame(CPUState*, void*) { gpu_set_vblank_callback(count_and_present); }

struct Case {
  const char* rom;
  uint64_t max_cycles;
  bool host_frame;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : KESTRALON_TEST_BINARY_DIR;
  g_headless = 1;
  const std::vector<Case> cases = {
      {"selftest.rom", 0, false},
      {"isa.rom", 0, false},
      {"delay_slots.rom", 0, false},
      {"threads.rom", 0, false},
      {"threads_many.rom", 0, false},
      {"mdec_dma.rom", 0, false},
      {"gpu_scene.rom", 0, false},
      {"colour_bars.rom", 0, false},
      {"colour_bars_forever.rom", 40 * 564480ull, false},
      {"colour_bars_forever.rom", 40 * 564480ull, true},
      {"draw_heavy.rom", 40 * 564480ull, true},
      {"colour_bars_irq.rom", 40 * 564480ull, true},
  };
  for (const Case& c : cases) {
    s_vblank_hash = kPsxFnv64Basis;
    s_vblanks = 0;
    KtbRunOptions opt;
    opt.rom_path = dir + "/guest/" + c.rom;
    opt.max_cycles = c.max_cycles;
    opt.after_init = c.host_frame ? install_host_frame : install_counter;
    const KtbRunResult r = ktb_run_rom(opt);
    const CPUState* cpu = ktb_cpu();
    uint64_t regs = psx_fnv64_words_le(kPsxFnv64Basis, cpu->gpr, 32);
    regs = psx_fnv64_words_le(regs, &cpu->pc, 3);
    regs = psx_fnv64_words_le(regs, cpu->cop0, 32);
    const uint64_t ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr(), 2u << 20);
    const uint64_t vram = psx_fnv64_bytes(kPsxFnv64Basis, gpu_get_vram(), gpu_get_vram_bytes());
    std::printf("%-24s host=%d %-8s code=%d cycles=%llu insns=%llu regs=%016llx ram=%016llx vram=%016llx "
                "vblanks=%llu vbhash=%016llx\n",
                c.rom, c.host_frame ? 1 : 0, ktb_outcome_name(r.outcome), r.break_code,
                static_cast<unsigned long long>(r.cycles),
                static_cast<unsigned long long>(r.interpreted_instructions),
                static_cast<unsigned long long>(regs), static_cast<unsigned long long>(ram),
                static_cast<unsigned long long>(vram), static_cast<unsigned long long>(s_vblanks),
                static_cast<unsigned long long>(s_vblank_hash));
    if (r.outcome == KtbOutcome::kHalt) std::printf("  halt: %s\n", r.reason.c_str());
  }
  return 0;
}
