// kestralon_headless: runs one test ROM headless through the test BIOS back
// end and prints how it ended.
//
//   kestralon_headless ROM [--max-cycles N] [--hle-scheduler 0|1]
//
// Prints "headless: BREAK code=0x00001 pc=0x........" (or HALT / RETURNED /
// TIMEOUT with the reason) and exits 0 exactly when the guest ended with
// BREAK code 1, 1 otherwise, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headless_driver.h"

int main(int argc, char** argv) {
  KtbRunOptions opt;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-cycles") == 0 && i + 1 < argc) {
      opt.max_cycles = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--hle-scheduler") == 0 && i + 1 < argc) {
      opt.hle_scheduler_default = std::atoi(argv[++i]) ? 1 : 0;
    } else if (argv[i][0] != '-' && opt.rom_path.empty()) {
      opt.rom_path = argv[i];
    } else {
      std::fprintf(stderr, "usage: %s ROM [--max-cycles N] [--hle-scheduler 0|1]\n", argv[0]);
      return 2;
    }
  }
  if (opt.rom_path.empty()) {
    std::fprintf(stderr, "usage: %s ROM [--max-cycles N] [--hle-scheduler 0|1]\n", argv[0]);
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
  std::fflush(stdout);
  return (r.outcome == KtbOutcome::kBreak && r.break_code == 1) ? 0 : 1;
}
