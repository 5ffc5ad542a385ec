#pragma once
// Plugin activation, the hook context and the title netplay hooks (the
// dispatch entry points that guest code reaches are in mod_runtime.h).

#include <cstdint>

#include "core/psx_abi.h"

// Activates the committed plan's plugins and builds the hook tables; an
// override that cannot be armed becomes mod_runtime_activation_error().
void mod_runtime_activate_plugins();
// From inside an entry hook: finish the function (pc = ra). 1 accepted.
int psx_mod_finish_function(CPUState* cpu);
// Title netplay hooks: run only while netplay is active (or the offline
// probe PSX_GAME_FILTER_OFFLINE_PROBE=1 is on), after the plugin hooks.
int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t));
// Emulated vertical blanks counted by the dispatch (never reset).
extern uint64_t g_mod_vblanks;

namespace KestralonV4 {
// The sound processor's PCM overlay while a plan plugin mixes.
void mix_plugin_pcm(int16_t* samples, unsigned frames);
int game_netplay_function_entry(CPUState* cpu, uint32_t address);
int register_game_netplay_hook(uint32_t address, void (*entry)(CPUState*, uint32_t), int (*filter)(CPUState*, uint32_t));
int invoke_package_override(CPUState* cpu, int (*fn)(CPUState*), const void* scope);
}  // namespace KestralonV4
