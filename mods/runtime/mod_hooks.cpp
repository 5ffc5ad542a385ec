// Seam: mods cannot hook guest code yet. No hook of any kind is registered,
// so every dispatcher answers "not taken" and addresses pass unchanged.
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

// The hook switches themselves (g_psx_mod_function_entry_hooks and its kin)
// are plain flags of guest code execution (exec/exec_links.h), which stay 0.

int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }
int psx_mod_function_entry_active() { return 0; }
int psx_mod_instruction(CPUState*, uint32_t, uint32_t) { return 0; }
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) {
  return address;
}
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }

namespace KestralonV4 {
// Nothing is hooked or replaced, so there is nothing to drop.
void clear_function_entry_hooks() {}
void psx_mod_clear_function_replacements() {}
}  // namespace KestralonV4
