// ktb_fingerprint: runs a fixed set of our guest ROMs headless and prints, one
// line per run, what the guest could observe: outcome, guest cycles,
// instructions interpreted, interrupts (lines raised in I_STAT and exceptions
// delivered, and where each delivery was placed: its guest cycle and the PC
// it interrupted), the guest cycle of every vertical blank, every I/O
// register read (cycle, address, width, value) and hashes of the CPU
// registers, RAM and VRAM at the end. A change that is meant to make the
// machine faster must leave every line as it was.
//
//   ktb_fingerprint [--check FILE | --write FILE] [--only KEY]
//                   [--mod-hooks far|near] [--cycle-profile PERIOD] [build-dir]
//
// Without an option the lines are printed; --only runs the one run whose line
// starts with KEY (e.g. "colour_bars_irq.rom/host=1"), for profiling. --check compares them with the
// recorded lines in FILE and fails (exit 1) on any difference, naming the run
// and the fields that differ; --write records them (a deliberate timing
// change rewrites the file in a commit of its own that says why).
// --mod-hooks arms mod hooks that do nothing (see armed_mod_hooks.h) for
// every run: far from the programs' code, or on every page of it. Hooks that
// do nothing must leave every line as it was. --cycle-profile takes the debug
// server's guest cycle profile every PERIOD cycles in every run: a
// diagnostic must leave every line as it was too.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "armed_mod_hooks.h"
#include "base/atomic_write.h"
#include "base/fnv64.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "debug/guest_cycle_profile.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/session/host_frame.h"
#include "host/startup/start_choices.h"
#include "irq_deliveries.h"

namespace {

// What the run observed, gathered through the hooks below.
struct Observed {
  uint64_t vblanks = 0;
  uint64_t vblank_hash = kPsxFnv64Basis;
  uint64_t io_reads = 0;
  uint64_t io_hash = kPsxFnv64Basis;
  uint64_t irq_raised[11] = {};
};
Observed s_seen;
// --cycle-profile: the profile's period (0: none).
uint32_t s_cycle_profile = 0;
uint64_t s_profiled_samples = 0;

// The debug table the session installed; the hooks call through to it.
const PsxDebugLink* s_session_debug = nullptr;
PsxDebugLink s_hooked_debug;

void hooked_mmio_read(uint32_t address, uint32_t value, int width) {
  uint64_t h = s_seen.io_hash;
  h = psx_fnv64_mix(h, psx_cycle_count);
  h = psx_fnv64_mix(h, address);
  h = psx_fnv64_mix(h, static_cast<uint64_t>(width));
  s_seen.io_hash = psx_fnv64_mix(h, value);
  ++s_seen.io_reads;
  s_session_debug->debug_server_trace_mmio_read(address, value, width);
}

void hooked_device_note(int line, uint32_t detail) {
  if (line >= 0 && line < 11) ++s_seen.irq_raised[line];
  s_session_debug->device_trace_note(line, detail);
}

void count_vblank() {
  s_seen.vblank_hash = psx_fnv64_mix(s_seen.vblank_hash, psx_get_cycle_count());
  ++s_seen.vblanks;
}

void count_and_present() {
  count_vblank();
  sdl_vblank_present();
}

void install_hooks() {
  s_session_debug = g_psx_links.debug;
  s_hooked_debug = *s_session_debug;
  s_hooked_debug.debug_server_trace_mmio_read = hooked_mmio_read;
  s_hooked_debug.mmio_read_trace_live = nullptr;  // every read is traced
  s_hooked_debug.device_trace_note = hooked_device_note;
  // Every exception delivery: the cycle it entered at and the PC it resumes.
  irq_deliveries::hook(&s_hooked_debug);
  psx_link_install_debug(&s_hooked_debug);
  if (s_cycle_profile) {
    setenv("PSX_GCP_PERIOD", std::to_string(s_cycle_profile).c_str(), 1);
    guest_cycle_profile_install();
  }
}

void install_counter(CPUState*, void*) {
  install_hooks();
  gpu_set_vblank_callback(count_vblank);
}
void install_host_frame(CPUState*, void*) {
  install_hooks();
  gpu_set_vblank_callback(count_and_present);
}

struct Case {
  const char* rom;
  uint64_t max_cycles;
  bool host_frame;
};

// The runs: the CPU self-test, the instruction set, delay slots, guest
// threads, the MDEC through DMA, the reference scene, the still picture that
// polls I_STAT (with and without the host frame), the drawing-heavy program
// and the still picture that waits on its vertical-blank handler.
const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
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
  return c;
}

// One run's line: "<key> field=value ...", the key naming the ROM and whether
// the host frame ran.
std::string run_line(const std::string& dir, const Case& c) {
  s_seen = Observed{};
  KtbRunOptions opt;
  opt.rom_path = dir + "/guest/" + c.rom;
  opt.max_cycles = c.max_cycles;
  opt.after_init = c.host_frame ? install_host_frame : install_counter;
  const uint64_t profiled_before = guest_cycle_profile_total();
  const KtbRunResult r = ktb_run_rom(opt);
  if (s_session_debug) psx_link_install_debug(s_session_debug);
  const uint64_t profiled = guest_cycle_profile_total() - profiled_before;
  guest_cycle_profile_uninstall();
  const CPUState* cpu = ktb_cpu();
  uint64_t regs = psx_fnv64_words_le(kPsxFnv64Basis, cpu->gpr, 32);
  regs = psx_fnv64_words_le(regs, &cpu->pc, 3);
  regs = psx_fnv64_words_le(regs, cpu->cop0, 32);
  const uint64_t ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr(), 2u << 20);
  const uint64_t vram = psx_fnv64_bytes(kPsxFnv64Basis, gpu_get_vram(), gpu_get_vram_bytes());
  std::string irqs;
  for (int line = 0; line < 11; ++line) {
    if (line) irqs += ',';
    irqs += std::to_string(s_seen.irq_raised[line]);
  }
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "%s/host=%d outcome=%s code=%d cycles=%" PRIu64 " insns=%" PRIu64
                " irq_raised=%s irq_delivered=%" PRIu64 " irqhash=%016" PRIx64 " vblanks=%" PRIu64
                " vbhash=%016" PRIx64
                " io_reads=%" PRIu64 " iohash=%016" PRIx64 " regs=%016" PRIx64 " ram=%016" PRIx64
                " vram=%016" PRIx64,
                c.rom, c.host_frame ? 1 : 0, ktb_outcome_name(r.outcome), r.break_code, r.cycles,
                r.interpreted_instructions, irqs.c_str(), psx_exception_deliveries(), irq_deliveries::hash(),
                s_seen.vblanks, s_seen.vblank_hash, s_seen.io_reads, s_seen.io_hash, regs, ram,
                vram);
  std::string line = buf;
  if (r.outcome == KtbOutcome::kHalt) line += " halt=\"" + r.reason + "\"";
  // The profile's samples (not part of the line, which must not change); a
  // short run may end before a service past its first sample point.
  s_profiled_samples += profiled;
  return line;
}

std::string key_of(const std::string& line) { return line.substr(0, line.find(' ')); }

// field name -> value of one line (the key excluded).
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  in >> word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// Recorded lines by key; '#' starts a comment line.
bool read_recorded(const std::string& path, std::map<std::string, std::string>* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    (*out)[key_of(line)] = line;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, file, only, hooks, dir = KESTRALON_TEST_BINARY_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--check" || a == "--write") && i + 1 < argc) {
      mode = a;
      file = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--mod-hooks" && i + 1 < argc && (std::string(argv[i + 1]) == "far" ||
                                                      std::string(argv[i + 1]) == "near")) {
      hooks = argv[++i];
    } else if (a == "--cycle-profile" && i + 1 < argc) {
      s_cycle_profile = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr,
                   "usage: ktb_fingerprint [--check FILE | --write FILE] [--only KEY] [--mod-hooks far|near] "
                   "[--cycle-profile PERIOD] [build-dir]\n");
      return 2;
    } else {
      dir = a;
    }
  }
  g_headless = 1;

  std::vector<std::string> lines;
  for (const Case& c : cases()) {
    if (!only.empty() && (std::string(c.rom) + "/host=" + (c.host_frame ? "1" : "0")) != only) continue;
    const KtbArmedHooks armed =
        hooks.empty() ? KtbArmedHooks::kNone : hooks == "far" ? KtbArmedHooks::kFar : KtbArmedHooks::kNear;
    const int count = ktb_arm_mod_hooks(armed);
    lines.push_back(run_line(dir, c));
    if (!hooks.empty() && (count <= 0 || g_psx_mod_instruction_hooks != count)) {
      std::fprintf(stderr, "ktb_fingerprint: the %s mod hooks were not armed through %s\n", hooks.c_str(),
                   key_of(lines.back()).c_str());
      return 1;
    }
    if (mode.empty()) std::printf("%s\n", lines.back().c_str());
  }
  if (s_cycle_profile && s_profiled_samples == 0) {
    std::fprintf(stderr, "ktb_fingerprint: the cycle profile took no sample in any run\n");
    return 1;
  }

  if (hooks == "near" && only.empty() && ktb_armed_entry_hook_calls() == 0) {
    std::fprintf(stderr, "ktb_fingerprint: no function-entry hook on the programs' pages ever ran\n");
    return 1;
  }
  if (!only.empty() && !mode.empty()) {
    std::fprintf(stderr, "ktb_fingerprint: --only prints; it does not check or record\n");
    return 2;
  }
  if (mode == "--write") {
    std::string text =
        "# Run fingerprints of our guest ROMs (ktb_fingerprint --write). Speed work must\n"
        "# leave every line unchanged; a deliberate timing change rewrites them in a\n"
        "# commit of its own that says why.\n";
    for (const std::string& l : lines) text += l + "\n";
    std::string error;
    if (!psx::atomic_write_file(file, text, &error)) {
      std::fprintf(stderr, "ktb_fingerprint: cannot write %s: %s\n", file.c_str(), error.c_str());
      return 1;
    }
    std::printf("ktb_fingerprint: %zu runs recorded in %s\n", lines.size(), file.c_str());
    return 0;
  }
  if (mode == "--check") {
    std::map<std::string, std::string> recorded;
    if (!read_recorded(file, &recorded)) {
      std::fprintf(stderr, "ktb_fingerprint: cannot read %s\n", file.c_str());
      return 1;
    }
    int bad = 0;
    for (const std::string& l : lines) {
      const auto it = recorded.find(key_of(l));
      if (it == recorded.end()) {
        std::printf("NEW   %s\n", l.c_str());
        ++bad;
        continue;
      }
      if (it->second == l) {
        std::printf("same  %s\n", key_of(l).c_str());
        continue;
      }
      ++bad;
      std::printf("DIFF  %s\n", key_of(l).c_str());
      const auto want = fields_of(it->second), got = fields_of(l);
      for (const auto& [name, value] : want) {
        const auto g = got.find(name);
        const std::string now = g == got.end() ? "(missing)" : g->second;
        if (now != value)
          std::printf("      %s: recorded %s, now %s\n", name.c_str(), value.c_str(), now.c_str());
      }
    }
    if (recorded.size() != lines.size()) {
      std::printf("ktb_fingerprint: %zu runs recorded, %zu run\n", recorded.size(), lines.size());
      ++bad;
    }
    if (bad) {
      std::printf("ktb_fingerprint: %d run(s) differ from %s\n", bad, file.c_str());
      return 1;
    }
    std::printf("ktb_fingerprint: all %zu runs match\n", lines.size());
  }
  return 0;
}
