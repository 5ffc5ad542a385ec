// The game-start marker, the dispatch hook of the compiled BIOS back end and
// its rings, and the function trace.
#include "exec/fntrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/text_xlate.h"
#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "cdrom/cdrom_game_start.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/insn_log.h"

void (*g_fntrace_game_entry_hook)(CPUState*, uint32_t, uint32_t) = nullptr;

DispTailRecord g_disp_tail[kDispTailSize];
uint64_t g_disp_tail_seq = 0;
SpdomRecord g_spdom_ring[kSpdomRingSize];
namespace {
const psx::FillingStorage kSpdomRingStorage(g_spdom_ring, sizeof g_spdom_ring);
}  // namespace
uint64_t g_spdom_seq = 0;
uint64_t g_fntrace_seq = 0;
const FntraceRecord* g_fntrace_ring = nullptr;

namespace {

int s_game_started = 0;
uint32_t s_game_entry_phys = 0;
uint32_t s_spdom_prev_sp = 0;
uint64_t s_last_bail_flattened = 0;

constexpr uint32_t kFntraceArmMax = 32;
uint32_t s_arm_targets[kFntraceArmMax];
uint32_t s_arm_count = 0;
uint32_t s_arm_record_all = 0;

// The ring is 144 MiB: it is only allocated once something may be traced,
// never as static storage of every run.
FntraceRecord* s_ring = nullptr;
bool s_ring_failed = false;

bool fntrace_all() {
  static const bool on = psx::env_set("PSX_FNTRACE_ALL");
  return on;
}

FntraceRecord* ring() {
  if (s_ring || s_ring_failed) return s_ring;
  s_ring = static_cast<FntraceRecord*>(std::calloc(kFntraceRingSize, sizeof(FntraceRecord)));
  if (!s_ring) {
    s_ring_failed = true;
    std::fprintf(stderr, "kestralon: function trace unavailable (%llu bytes could not be reserved)\n",
                 static_cast<unsigned long long>(kFntraceRingSize * sizeof(FntraceRecord)));
    return nullptr;
  }
  g_fntrace_ring = s_ring;
  return s_ring;
}

bool armed(uint32_t pc) {
  for (uint32_t i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == pc) return true;
  return false;
}

uint32_t read_guest_word(uint32_t address) {
  uint32_t w = 0;
  psx_peek_word(address, &w);
  return w;
}

void start_actions(CPUState* cpu, uint32_t pc) {
  s_game_started = 1;
  if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook(cpu, pc, pc & 0x1FFFFFFFu);
  // The loaded executable's text no longer counts as written: it is the
  // image the game was compiled from.
  dirty_ram_clear_image_baseline();
  memory_note_game_entry();
  dirty_ram_pc_table_game_load();
  cdrom_notify_game_started();
  g_psx_links.state->boot_state_trigger_capture(cpu);
}

}  // namespace

// ---- Game start -----------------------------------------------------------------------

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  s_game_started = 0;
  s_game_entry_phys = entry & 0x1FFFFFFFu;
}

int fntrace_is_game_started() { return s_game_started; }

void fntrace_restore_game_started(int flag) {
  s_game_started = flag ? 1 : 0;
  // A restored started game is measured as the game proper from here on.
  if (s_game_started) dirty_ram_pc_table_game_load();
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
  if (s_game_started || s_game_entry_phys == 0) return;
  if ((pc & 0x1FFFFFFFu) != s_game_entry_phys) return;
  // A loader that jumps to the entry inside the interpreter reaches it here,
  // not through the dispatch hook: the mods' main-executable writes are
  // applied (once per boot) before the game's first instruction runs.
  g_exec_links.mod->mod_runtime_on_dispatch(pc);
  start_actions(cpu, pc);
}

void fntrace_mark_game_started(CPUState* cpu) {
  if (s_game_started) return;
  start_actions(cpu, cpu ? cpu->pc : 0);
}

// ---- The dispatch hook -------------------------------------------------------------------

int fntrace_dispatch_quiet() {
  return g_exec_links.mod->mod_runtime_dispatch_idle() && text_xlate_dispatch_idle() &&
         !*g_exec_links.debug->parity_trace_armed && g_psx_bail_flattened == s_last_bail_flattened &&
         (s_game_started || s_game_entry_phys == 0) && s_arm_count == 0 && !s_arm_record_all &&
         !fntrace_all();
}

void fntrace_record_quiet(CPUState* cpu, uint32_t pc) {
  const uint32_t ra = cpu->gpr[31];
  const uint32_t sp = cpu->gpr[29];
  DispTailRecord& t = g_disp_tail[g_disp_tail_seq & (kDispTailSize - 1)];
  t = DispTailRecord{psx_get_cycle_count(), pc, ra, sp, 0};
  ++g_disp_tail_seq;

  if ((sp >> 16) != (s_spdom_prev_sp >> 16)) {
    if (s_spdom_prev_sp != 0) {
      // The kernel's process control block pointer at 0x108, and the thread
      // control block it points at.
      uint32_t thread = read_guest_word(0x80000108u);
      if (thread != 0) thread = read_guest_word(thread);
      SpdomRecord& r = g_spdom_ring[g_spdom_seq & (kSpdomRingSize - 1)];
      r = SpdomRecord{g_spdom_seq,  psx_get_cycle_count(), s_spdom_prev_sp, sp, pc, ra, thread,
                      static_cast<uint32_t>(s_frame_count)};
      ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
  }
}

void fntrace_record(CPUState* cpu, uint32_t pc) {
  const uint32_t ra = cpu->gpr[31];
  const uint32_t sp = cpu->gpr[29];
  // The mod runtime sees pc before the rings record it (it never touches
  // the registers).
  g_exec_links.mod->mod_runtime_on_dispatch(pc);
  fntrace_record_quiet(cpu, pc);

  text_xlate_on_dispatch(cpu, pc);

  if (*g_exec_links.debug->parity_trace_armed)
    g_exec_links.debug->parity_trace_record(0, pc, ra, sp, pc, traps_parity_rw, cpu);

  if (g_psx_bail_flattened != s_last_bail_flattened) {
    s_last_bail_flattened = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
  }

  fntrace_maybe_mark_game_started(cpu, pc);

  const int was_frozen = g_insn_log_frozen;
  // A dispatch into the first 64 bytes of a segment (a jump through a null
  // pointer, or the exception vectors) freezes the instruction log after
  // this record, so the log keeps what led there.
  if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;

  if (!was_frozen && (fntrace_all() || s_arm_record_all || armed(pc))) {
    if (FntraceRecord* r = ring()) {
      r[g_fntrace_seq & (kFntraceRingSize - 1)] =
          FntraceRecord{static_cast<uint32_t>(s_frame_count), pc, ra, cpu->gpr[4], cpu->gpr[5],
                        cpu->gpr[6], cpu->gpr[7], cpu->gpr[19], sp};
      ++g_fntrace_seq;
    }
  }
}

// ---- Arming -----------------------------------------------------------------------------------

void fntrace_arm(uint32_t address) {
  if (address == 0) {
    fntrace_arm_clear();
    return;
  }
  if (address == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
    return;
  }
  if (armed(address) || s_arm_count >= kFntraceArmMax) return;
  s_arm_targets[s_arm_count++] = address;
}

void fntrace_arm_clear() {
  std::memset(s_arm_targets, 0, sizeof s_arm_targets);
  s_arm_count = 0;
  s_arm_record_all = 0;
}

uint32_t fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char* name) {
  const char* v = name ? psx::env_get(name) : nullptr;
  if (!v) return;
  auto separator = [](char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
  };
  const char* p = v;
  while (*p) {
    if (separator(*p)) {
      ++p;
      continue;
    }
    if ((p[0] == 'A' || p[0] == 'a') && (p[1] == 'L' || p[1] == 'l') && (p[2] == 'L' || p[2] == 'l') &&
        (p[3] == '\0' || separator(p[3]))) {
      s_arm_record_all = 1;
      p += 3;
      continue;
    }
    char* end = nullptr;
    const unsigned long long n = std::strtoull(p, &end, 0);
    if (end == p) {
      while (*p && !separator(*p)) ++p;  // no number: skip the token
      continue;
    }
    fntrace_arm(static_cast<uint32_t>(n));
    p = end;
  }
}

void fntrace_clear() { g_fntrace_seq = 0; }

// ---- Game-text queries ------------------------------------------------------------------------

int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_game_text_guard_refuses_any(void) { return 0; }

int psx_game_source_page_crc32(uint32_t* out1, uint32_t* out2, uint32_t* out3) {
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  if (out3) *out3 = 0;
  return 0;
}

void fntrace_reset_for_tests() {
  s_game_started = 0;
  s_game_entry_phys = 0;
  s_spdom_prev_sp = 0;
  s_last_bail_flattened = g_psx_bail_flattened;
  std::memset(g_disp_tail, 0, sizeof g_disp_tail);
  g_disp_tail_seq = 0;
  std::memset(g_spdom_ring, 0, sizeof g_spdom_ring);
  g_spdom_seq = 0;
  fntrace_arm_clear();
  g_fntrace_seq = 0;
}
