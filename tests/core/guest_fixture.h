#pragma once
// A guest machine with a CPU state, a scripted BIOS back end and a guest
// kernel's thread table, on top of the core fixture's fresh memory and fake
// neighbours.
//
// The back end's dispatch records every PC it is asked to run and then calls
// the test's script (a plain function: scripts may long-jump out of it).

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "core/interrupts_delivery.h"
#include "core/psx_bios_backend.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace core_test {

using GuestScript = void (*)(CPUState* cpu, uint32_t pc, int call);

struct GuestBackendState {
  std::vector<uint32_t> dispatched;
  GuestScript script = nullptr;
};
inline GuestBackendState& guest() {
  static GuestBackendState s;
  return s;
}

inline void guest_dispatch(CPUState* cpu, uint32_t pc) {
  const int call = static_cast<int>(guest().dispatched.size());
  guest().dispatched.push_back(pc);
  if (guest().script) guest().script(cpu, pc, call);
}
inline uint32_t guest_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t) {
  guest_dispatch(cpu, pc);
  return 0;
}

inline const PsxBiosImage kGuestImage = {0, 0, 0, 0, 0, 0x80000, 0x12345678u, 0, "00", "TEST-BIOS", 1};
inline const PsxBiosBackend kGuestBackend = {&kGuestImage, guest_dispatch, guest_dispatch_call,
                                             nullptr,      0,              0,
                                             nullptr,      0,              0,
                                             nullptr};

// The guest kernel's thread bookkeeping.
inline constexpr uint32_t kPcb = 0x80001000u;
inline constexpr uint32_t kTcbBase = 0x80002000u;
inline constexpr uint32_t kTcb0 = kTcbBase;
inline constexpr uint32_t kTcb1 = kTcbBase + 192;

class GuestFixture : public CoreFixture {
 protected:
  CPUState cpu;

  void SetUp() override {
    CoreFixture::SetUp();
    install_fakes();
    guest() = GuestBackendState{};
    psx_cpu_state_reset(&cpu);
    psx_cpu_state_attach(&cpu);
    timers_init();
    interrupts_init();
    psx_bios_activate(&kGuestBackend);
    g_sched_escape = {};
    g_sched_return_tcb = 0;
    g_sched_resume_armed = 0;
    g_sched_top_level_resume = 0;
    g_sched_restore_edge_check = 0;
    g_return_to_lobby_req = 0;
  }

  static void w(uint32_t address, uint32_t value) { psx_write_word(address, value); }
  static uint32_t r(uint32_t address) { return psx_read_word(address); }

  // A thread table of four TCBs with `current` current.
  static void make_threads(uint32_t current) {
    w(0x108, kPcb);
    w(0x110, kTcbBase);
    w(0x114, 4 * 192);
    w(kPcb, current);
  }
  static void make_tcb(uint32_t tcb, uint32_t status, uint32_t resume_pc, uint32_t a0) {
    w(tcb, status);
    w(tcb + 8 + 4 * 4, a0);
    w(tcb + 136, resume_pc);
    w(tcb + 148, 0x404u);  // SR in push form: IEp and IM2
  }
};

// Runs `fn` in a fresh temporary folder (the current folder of a death
// test's child); returns the folder.
inline std::string temp_dir(const std::string& name) {
  const auto dir = test_files::process_temp_path(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets (or with null clears) an environment switch for one test, and gives
// back the value it had.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
    psx::env_cache_reset_for_tests();
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
    psx::env_cache_reset_for_tests();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace core_test
