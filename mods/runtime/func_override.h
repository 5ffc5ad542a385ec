#pragma once
// Guest function overrides (native code run in place of a called guest
// function, with optional guard words and a cycle charge) and the lighter
// function replacements consulted at function entry.

#include <cstdint>

#include "core/psx_abi.h"

using FuncOverrideFn = int (*)(CPUState* cpu);
using FuncOverrideInvoke = int (*)(CPUState* cpu, FuncOverrideFn fn, const void* scope);

// Results: 0 added, 1 table full (128), 2 refused arguments, 3 the physical
// address is already overridden.
int func_override_add(const char* name, uint32_t address, FuncOverrideFn fn, int cycles);
int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                              int guard_count, int cycles);
int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                              int guard_count, int cycles);
int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                                     int guard_count, int cycles, FuncOverrideInvoke invoke, const void* scope);
// Publishes the hook (g_psx_func_override_hook) while the table is not empty.
void func_override_install();
// Removes every package entry; the number removed.
int func_override_reset_package_armed();
int func_override_active();
uint32_t func_override_guest_call(CPUState* cpu, uint32_t address, uint32_t return_address);
void func_override_call_original(CPUState* cpu);
int func_override_count();
int func_override_get(int index, char* name_buf, int name_size, uint32_t* phys, uint64_t* calls);
int func_override_get_ex(int index, char* name_buf, int name_size, uint32_t* phys, uint64_t* calls,
                         uint64_t* guard_rejects, int* guard_count, int* cycles);
// Empties the whole table (tests).
void func_override_clear_for_tests();

// Replacements: up to 64 (address, callback) pairs.
int psx_mod_set_function_replacement(uint32_t address, int (*fn)(CPUState* cpu, uint32_t address));
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
int psx_mod_function_replacement_depth();
void psx_mod_function_replacement_restore_depth(int depth);
// Marks every replacement's page among the pages the dispatcher offers to
// the mod runtime (after the marks were rebuilt).
void psx_mod_mark_replacement_pages();

// A plugin's override registration; only activation arms it.
int psx_mod_register_function_override(const char* key, uint32_t address, int (*callback)(CPUState*),
                                       const uint32_t* guard, unsigned guard_count, int cycles);
