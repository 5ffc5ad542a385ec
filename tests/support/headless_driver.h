#pragma once
// A headless session for tests: boots one of our 512 KiB test ROMs through
// the test BIOS back end and runs the guest until it halts, then leaves the
// machine as it stopped so the test can inspect RAM (memory_get_ram_ptr),
// VRAM (gpu_get_vram) and the CPU state (ktb_cpu).
//
//   KtbRunOptions opt;
//   opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/selftest.rom";
//   KtbRunResult r = ktb_run_rom(opt);
//   EXPECT_EQ(r.outcome, KtbOutcome::kBreak);
//   EXPECT_EQ(r.break_code, 1);
//
// The session start is the program's: the CPU state at 0xBFC00000, the
// initialisers in order (memory with the ROM, timers, interrupts, GPU), the
// back end activated, then the guest scheduler. A BREAK (or any other fatal
// guest condition) ends the run through the fatal halt, which this driver
// keeps in-process instead of exiting. Runs may follow each other in one
// process; every run starts from a fresh machine.
//
// Tests that only need a ROM's outcome run the program itself instead: its
// test flavour build/bin/kestralon_testbios boots the same ROMs.

#include <cstdint>
#include <string>

#include "core/psx_abi.h"

enum class KtbOutcome {
  kBreak,     // the guest executed BREAK: break_code, break_pc
  kHalt,      // another fatal guest condition: reason
  kReturned,  // the guest's top-level code returned (the scheduler ended)
  kTimeout,   // max_cycles guest cycles passed without a halt
};

struct KtbRunOptions {
  std::string rom_path;
  // Guest cycles after which the run is stopped (0: no limit). Checked
  // between dispatches, so at least every million interpreted instructions.
  uint64_t max_cycles = 0;
  // Default of the HLE thread scheduler when PSX_HLE_SCHEDULER is unset
  // (-1: the program's default). The switch is decided once per process, on
  // first use: later runs keep the first decision.
  int hle_scheduler_default = -1;
  // Called after the devices are initialised and before the guest runs:
  // extra devices, fakes, RAM patches.
  void (*after_init)(CPUState* cpu, void* user) = nullptr;
  void* user = nullptr;
  // The BIOS back end to boot through (null: the test back end), e.g. one
  // loaded from a BIOS module; and the event-call HLE and boot-shell skip to
  // configure after activating it (each kept only when its image has the
  // anchor). The cycle budget above is checked by the test back end only.
  const PsxBiosBackend* backend = nullptr;
  int bios_hle = 0;
  int boot_skip = 0;
  // The working folder while the guest runs: the run report, the freeze dump
  // and psx_crash.txt of a halt land there. Empty: a private folder that is
  // removed after the run, so test runs leave no reports behind.
  std::string report_dir;
};

struct KtbRunResult {
  KtbOutcome outcome = KtbOutcome::kHalt;
  int break_code = -1;  // the BREAK's 20-bit code (kBreak only)
  uint32_t break_pc = 0;
  std::string reason;   // the fatal halt's text (kBreak and kHalt)
  uint64_t cycles = 0;  // guest cycles at the end
  uint64_t interpreted_instructions = 0;
  // Host time the guest ran (the scheduler, from the first guest instruction
  // to the end, or to the start of a fatal halt: the session start, the run
  // folder and the halt's crash line and reports excluded), seconds: the
  // thread's CPU time and the wall-clock time.
  double guest_seconds = 0.0;
  double guest_wall_seconds = 0.0;
};

KtbRunResult ktb_run_rom(const KtbRunOptions& options);
// The CPU state of the last run (valid until the next one).
CPUState* ktb_cpu();
const char* ktb_outcome_name(KtbOutcome outcome);
