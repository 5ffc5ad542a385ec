/*
 * Runs one guest session inside the test process and turns every way it can stop into a result.
 * ktb_run_rom resets leftovers, brings the machine up, installs its hooks and enters the guest
 * scheduler under a setjmp. The halt keeper and the cycle poll leave the guest by longjmp to that
 * point, after storing outcome and reason in file-wide variables, which the common tail then
 * reads. That shared state allows one run at a time.
 */
#include "headless_driver.h"

#include <unistd.h>

#include <time.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/cpu_state.h"
#include "core/bios_hle.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"
#include "test_bios_host.h"

namespace {

CPUState s_cpu;
jmp_buf s_run_jmp;
bool s_running = false;
uint64_t s_max_cycles = 0;
KtbOutcome s_outcome = KtbOutcome::kHalt;
char s_reason[16384];

// Where the guest stopped for a fatal halt (the first onset of the run): the
// crash line and the reports written after it are not the guest's time.
bool s_halt_onset_seen = false;
timespec s_halt_cpu{};
std::chrono::steady_clock::time_point s_halt_wall;

// Only the first onset of a run counts; a later one would move the end time into the reporting
// work.
void note_halt_onset() {
  if (s_halt_onset_seen || !s_running) return;
  s_halt_onset_seen = true;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &s_halt_cpu);
  s_halt_wall = std::chrono::steady_clock::now();
}

// The fatal halt's keeper: the guest never runs again on the stack it leaves,
// so the run returns to the driver.
[[noreturn]] void keep_after_halt(const char* reason) {
  // Copied into static storage so the text outlives the stack the jump abandons; longer text is
  // cut to 16383 characters.
  std::snprintf(s_reason, sizeof s_reason, "%s", reason ? reason : "");
  s_outcome = KtbOutcome::kHalt;
  longjmp(s_run_jmp, 1);
}

// Stops at the first poll at or past the limit, not exactly on it: with a limit of 1000 and polls
// at 990 and 1040, the run ends at 1040.
void budget_poll(CPUState*) {
  if (s_max_cycles && psx_get_cycle_count() >= s_max_cycles) {
    s_reason[0] = '\0';
    s_outcome = KtbOutcome::kTimeout;
    longjmp(s_run_jmp, 1);
  }
}

// The run works in `dir` (or a private temporary folder) and goes back to the
// test's working folder afterwards.
class RunFolder {
 public:
  explicit RunFolder(const std::string& dir) {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    if (dir.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "kestralon-ktb-XXXXXX").string();
      // mkdtemp fills in the X characters in place, so pattern then holds the real folder name. On
      // failure path_ stays empty and the run stays in the current folder.
      if (::mkdtemp(pattern.data())) {
        path_ = pattern;
        owned_ = true;
      }
    } else {
      path_ = dir;
    }
    if (!path_.empty()) std::filesystem::current_path(path_, ec);
  }
  ~RunFolder() {
    std::error_code ec;
    // Step out first, then delete; a folder the caller named is never removed.
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    if (owned_) std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  bool owned_ = false;
};

// Leftovers of a run that ended by a long jump out of the guest.
void reset_run_state() {
  psx_thread_fibers_reset();
  g_in_scheduler_run = 0;
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  g_dirty_interp_active = 0;
  g_exec_phase = 0;
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = 0;
  g_sched_escape = {};
  g_sched_return_tcb = 0;
  g_sched_resume_armed = 0;
  g_sched_top_level_resume = 0;
  g_sched_restore_edge_check = 0;
}

}  // namespace

CPUState* ktb_cpu() { return &s_cpu; }

const char* ktb_outcome_name(KtbOutcome outcome) {
  switch (outcome) {
    case KtbOutcome::kBreak: return "BREAK";
    case KtbOutcome::kHalt: return "HALT";
    case KtbOutcome::kReturned: return "RETURNED";
    case KtbOutcome::kTimeout: return "TIMEOUT";
  }
  return "?";
}

KtbRunResult ktb_run_rom(const KtbRunOptions& options) {
  KtbRunResult result;
  if (s_running) {
    // The refused call keeps the result's default kHalt outcome, so only the reason tells it from
    // a real halt.
    result.reason = "ktb_run_rom: a run is already in progress";
    return result;
  }
  reset_run_state();
  host_install_core_links();
  const PsxBiosBackend* backend = kestralon_test_bios_install();

  // Session start.
  psx_cpu_state_reset(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_bios_activate(options.backend ? options.backend : backend);
  psx_bios_hle_configure(options.bios_hle, options.boot_skip);
  psx_cpu_state_power_on(&s_cpu);
  memory_init(options.rom_path.c_str());
  psx_cpu_state_attach(&s_cpu);
  debug_cpu_ptr = &s_cpu;
  timers_init();
  interrupts_init();
  gpu_init();
  if (options.hle_scheduler_default >= 0) psx_hle_scheduler_set_default(options.hle_scheduler_default);
  if (options.after_init) options.after_init(&s_cpu, options.user);

  // The counter is not reset here, so the run's share is a difference; anything after_init
  // interpreted falls outside it.
  const uint64_t insns_before = g_dirty_ram_insns_run;
  s_max_cycles = options.max_cycles;
  // Stands if the scheduler simply returns; both jump paths overwrite it.
  s_outcome = KtbOutcome::kReturned;
  s_reason[0] = '\0';
  kestralon_test_bios_set_poll(budget_poll);
  psx_fatal_halt_set_keeper(keep_after_halt);
  psx_fatal_halt_set_onset(note_halt_onset);
  s_halt_onset_seen = false;
  s_running = true;
  std::chrono::steady_clock::time_point started, ended;
  timespec cpu_started{}, cpu_ended{};
  {
    // Built before setjmp, in the frame the jump returns to, so its destructor runs however the
    // guest stops.
    RunFolder folder(options.report_dir);
    started = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_started);
    // The start times are set before setjmp and not changed later, so they remain valid after the
    // jump.
    if (setjmp(s_run_jmp) == 0) psx_scheduler_run(&s_cpu);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_ended);
    ended = std::chrono::steady_clock::now();
    if (s_halt_onset_seen) {
      cpu_ended = s_halt_cpu;
      ended = s_halt_wall;
    }
  }
  s_running = false;
  // The hooks must go before this function returns: a later jump through s_run_jmp would target a
  // finished frame.
  psx_fatal_halt_set_onset(nullptr);
  psx_fatal_halt_set_keeper(nullptr);
  psx_fatal_halt_forget();
  kestralon_test_bios_set_poll(nullptr);
  reset_run_state();

  result.outcome = s_outcome;
  result.reason = s_reason;
  unsigned pc = 0, code = 0;
  // Halt text "BREAK @ PC=0x80010000, code=0x1" fills both fields and gives kBreak with break_code
  // 1; other text stays kHalt.
  if (result.outcome == KtbOutcome::kHalt &&
      std::sscanf(s_reason, "BREAK @ PC=0x%X, code=0x%X", &pc, &code) == 2) {
    result.outcome = KtbOutcome::kBreak;
    result.break_pc = pc;
    result.break_code = static_cast<int>(code);
  }
  result.cycles = psx_get_cycle_count();
  result.interpreted_instructions = g_dirty_ram_insns_run - insns_before;
  result.guest_wall_seconds = std::chrono::duration<double>(ended - started).count();
  // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2 s.
  result.guest_seconds = static_cast<double>(cpu_ended.tv_sec - cpu_started.tv_sec) +
                         1e-9 * static_cast<double>(cpu_ended.tv_nsec - cpu_started.tv_nsec);
  return result;
}
