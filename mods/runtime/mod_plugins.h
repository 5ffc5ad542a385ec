#pragma once
// The plugin registry: what native plugin code (the built-ins, or code linked
// into the program for a title) offers under a plugin id. Only code compiled
// into the program registers (from static constructors, before main); nothing
// under mods/ is ever opened as a library. Offers take effect only while a
// committed plan lists the id (activation, mod_hooks.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/psx_abi.h"

namespace KestralonV4 {

using ModVoidFn = void (*)();
using ModPcmFn = void (*)(int16_t* samples, unsigned frames);
using ModEntryFn = void (*)(CPUState* cpu, uint32_t address);
using ModFilterFn = int (*)(CPUState* cpu, uint32_t address);
using ModInstructionFn = void (*)(CPUState* cpu, uint32_t pc);
using ModMemoryFn = uint32_t (*)(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);

struct ModFunctionEntryHook {
  uint32_t address = 0;
  ModEntryFn entry = nullptr;
  ModFilterFn filter = nullptr;
};

struct ModInstructionHook {
  uint32_t address = 0;  // physical
  uint32_t word = 0;
  ModInstructionFn instruction = nullptr;
  ModMemoryFn memory = nullptr;
};

struct RegisteredPlugin {
  ModVoidFn savestate = nullptr;
  ModVoidFn activation = nullptr;
  ModVoidFn session_reset = nullptr;
  ModVoidFn vblank = nullptr;
  ModPcmFn pcm = nullptr;
  std::vector<ModFunctionEntryHook> function_entry_hooks;
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;
  bool function_override = false;
};

struct ModPrepareContext;
using ModPrepareFn = std::function<bool(const ModPrepareContext&, std::map<std::string, std::filesystem::path>& outputs,
                                        std::string& error)>;
struct MediaPreparer {
  ModPrepareFn first;
  ModPrepareFn second;
};

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no audited manifest declares
  std::vector<std::string> declared;    // distinct ids the manifests declare, ascending
  std::vector<std::string> errors;      // one per unreadable root or manifest
  std::size_t manifests = 0;            // manifests read successfully
};

bool mod_register_savestate_plugin(const std::string& id, ModVoidFn fn);
bool mod_register_activation_plugin(const std::string& id, ModVoidFn fn);
bool mod_register_session_reset_plugin(const std::string& id, ModVoidFn fn);
bool mod_register_vblank_plugin(const std::string& id, ModVoidFn fn);
bool mod_register_pcm_plugin(const std::string& id, ModPcmFn fn);
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModEntryFn fn);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterFn fn);
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModEntryFn fn);
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word, ModInstructionFn fn);
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word, ModMemoryFn fn);
bool mod_register_function_override_marker(const std::string& id);

// Whether the registry holds a usable plugin of that id (a callback, a hook or
// the function-override marker).
bool mod_plugin_registered(const std::string& id);
// The ids with at least one callback or hook, ascending (the override marker
// alone does not list an id).
std::vector<std::string> mod_registered_plugin_ids();
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
ModPcmFn mod_pcm_callback(const std::string& id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
// Every registered session-reset callback, ascending id order.
void mod_reset_plugin_sessions();
void mod_clear_plugins_for_tests();

bool mod_register_media_preparer(const std::string& id, ModPrepareFn first, ModPrepareFn second);
// The preparer registered under the id, or null.
const MediaPreparer* mod_media_preparer(const std::string& id);

// Searches each root recursively for files named exactly "manifest.toml" and
// compares the plugin ids they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

}  // namespace KestralonV4

// The flat twins plugins call (1 registered, 0 refused).
int psx_mod_register_savestate_plugin(const char* id, void (*fn)());
int psx_mod_register_activation_plugin(const char* id, void (*fn)());
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)());
int psx_mod_register_vblank_plugin(const char* id, void (*fn)());
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t* samples, unsigned frames));
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t));
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*fn)(CPUState*, uint32_t));
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));
