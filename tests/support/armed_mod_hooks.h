#pragma once
// Arms mod hooks that change nothing the guest can observe, for the
// benchmarks and the fingerprint runs that show what armed hooks cost and
// that they leave every run as it was. Links the mod runtime.

#include <cstdint>

#include "exec/exec_links.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime_state.h"

enum class KtbArmedHooks { kNone, kFar, kNear };

namespace ktb_armed_hooks_detail {
inline uint64_t s_entry_calls = 0;
inline void entry_hook(CPUState*, uint32_t) { ++s_entry_calls; }
inline void insn_hook(CPUState*, uint32_t) {}
inline bool s_far = false;
inline bool s_near = false;
}  // namespace ktb_armed_hooks_detail

// How often an armed function-entry hook ran.
inline uint64_t ktb_armed_entry_hook_calls() { return ktb_armed_hooks_detail::s_entry_calls; }

// kFar: 64 function-entry and 64 instruction hooks far above any guest
// program's code (their pages are never run). kNear: a function-entry hook at
// the start of every 4 KiB page of the first 2 MiB of RAM and an instruction
// hook on every page's first word whose word never matches, so every page
// runs the hooked paths and the entry hooks fire (and do nothing). kNone
// disarms. Returns the number of hooks of each kind armed.
inline int ktb_arm_mod_hooks(KtbArmedHooks which) {
  using namespace ktb_armed_hooks_detail;
  const char* id = which == KtbArmedHooks::kNear ? "ktb.near_hooks" : "ktb.far_hooks";
  if (which == KtbArmedHooks::kFar && !s_far) {
    s_far = true;
    for (uint32_t i = 0; i < 64; ++i) {
      psx_mod_register_function_entry_plugin(id, 0x80600000u + 0x100u * i, entry_hook);
      psx_mod_register_instruction_plugin(id, 0x80700000u + 4u * i, 0x24090005u, insn_hook);
    }
  }
  if (which == KtbArmedHooks::kNear && !s_near) {
    s_near = true;
    for (uint32_t page = 0; page < (2u << 20); page += 0x1000u) {
      psx_mod_register_function_entry_plugin(id, 0x80000000u + page, entry_hook);
      psx_mod_register_instruction_plugin(id, 0x80000000u + page, 0xFFFFFFFFu, insn_hook);
    }
  }
  using namespace KestralonV4;
  RuntimeMods& s = state();
  const bool on = which != KtbArmedHooks::kNone;
  s.initialized = on;
  s.plan_installed = on;
  s.committed = ModResolution{};
  s.committed.ok = on;
  if (on) s.committed.plugins.push_back(ModResolution::Plugin{id, "ktb", "hooks"});
  mod_runtime_activate_plugins();
  return g_psx_mod_function_entry_hooks == g_psx_mod_instruction_hooks ? g_psx_mod_instruction_hooks : -1;
}
