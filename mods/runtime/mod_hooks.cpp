// Seam: mods cannot hook guest code yet. No hook of any kind is registered,
// so every dispatcher answers "not taken" and addresses pass unchanged.
#include "mods/runtime/mod_runtime.h"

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
// No mod writes into the main executable, so a dispatch has nothing to apply.
void mod_runtime_on_dispatch(uint32_t) {}
