// The plugin registry, the media preparers and the plugin audit. Only code
// linked into the program registers here; no file under mods/ is ever
// loaded as code.
#include "mods/runtime/mod_plugins.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// A function-local static is built on first use, so a static constructor in another source file
// can register before main whatever the initialisation order. As a namespace-scope variable the
// map might not exist yet at that point.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

// Kept apart from the plugin map, so an id may hold a media preparer without counting as a
// registered plugin, and the other way round.
std::map<std::string, MediaPreparer>& media_preparers() {
  static std::map<std::string, MediaPreparer> preparers;
  return preparers;
}

// Fills one single-callback slot: the first registration stays.
template <typename Fn>
bool register_slot(const std::string& id, Fn fn, Fn RegisteredPlugin::*slot) {
  if (!valid_id(id) || !fn) return false;
  // The lookup comes before plugins[id] because operator[] would insert an empty entry. A refused
  // call therefore leaves the map as it was, and a taken slot keeps its first callback.
  auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it != plugins.end() && it->second.*slot) return false;
  (plugins[id].*slot) = fn;
  return true;
}

// Entry callbacks and filters share one list, so an id can hold only one of the two per physical
// address. The comparison drops the top three bits: 0x80010000 and 0xA0010000 both become
// 0x00010000 and collide. The address is stored as passed, not masked, and another id may hook the
// same one.
bool register_entry_or_filter(const std::string& id, uint32_t address, ModEntryFn entry, ModFilterFn filter) {
  if (!valid_id(id) || address == 0 || (!entry && !filter)) return false;
  auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it != plugins.end())
    for (const ModFunctionEntryHook& h : it->second.function_entry_hooks)
      if ((h.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu)) return false;
  plugins[id].function_entry_hooks.push_back(ModFunctionEntryHook{address, entry, filter});
  return true;
}

// Word-aligned, at most 0xBFFFFFFF, physical below 0x00800000.
bool hookable_instruction_address(uint32_t address) {
  // One mask tests alignment (bits 0 and 1) and the physical limit (bits 23 to 28) together.
  // 0x80010000 gives 0 and passes; 0x80800000 leaves 0x00800000 and 0x80010002 leaves 2, so both
  // are refused.
  return address <= 0xBFFFFFFFu && (address & 0x1F800003u) == 0;
}

// Judges a MIPS instruction word by its primary opcode, the top six bits. For example 0x8C820004
// shifted right by 26 is 0x23, a word load, and is accepted. The first test cuts off words whose
// opcode lies above 0x3A, the highest one listed.
bool is_load_or_store(uint32_t word) {
  if (word > 0xEBFFFFFFu) return false;
  switch (word >> 26) {
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: case 0x32: case 0x3A:
      return true;
    default:
      return false;
  }
}

// Leaves out function_override on purpose of the callers: mod_plugin_registered adds the marker
// itself, while the id list and the audit go by callbacks and hooks alone. A new kind of offer has
// to be added here, or an id holding only that kind would not be listed.
bool has_offers(const RegisteredPlugin& p) {
  return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_entry_hooks.empty() ||
         !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

// Looks up without inserting, so asking about an unknown id does not create an entry. Map nodes do
// not move, so the pointer outlasts later registrations, but not a clear of the registry.
const RegisteredPlugin* find_plugin(const std::string& id) {
  const auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  return it == plugins.end() ? nullptr : &it->second;
}

}  // namespace

bool mod_register_savestate_plugin(const std::string& id, ModVoidFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::savestate);
}
bool mod_register_activation_plugin(const std::string& id, ModVoidFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, ModVoidFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, ModVoidFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, ModPcmFn fn) { return register_slot(id, fn, &RegisteredPlugin::pcm); }

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModEntryFn fn) {
  return fn && register_entry_or_filter(id, address, fn, nullptr);
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterFn fn) {
  return fn && register_entry_or_filter(id, address, nullptr, fn);
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModEntryFn fn) {
  if (!valid_id(id) || !fn) return false;
  // The stored address is physical, so every alias of a function is one key. 0x8F000010 becomes
  // 0x0F000010, which lies inside the accepted window 0x0F000000 to 0x0FFFFFFF.
  const uint32_t phys = address & 0x1FFFFFFFu;
  if ((address & 3u) != 0 || address > 0xBFFFFFFFu || phys < 0x0F000000u || phys > 0x0FFFFFFFu) return false;
  // Unlike entry hooks, guest functions are unique across all ids: the first plugin to claim a
  // physical address keeps it, and a second claim fails even from the same plugin.
  for (const auto& [other, plugin] : registered_plugins())
    for (const ModFunctionEntryHook& g : plugin.guest_functions)
      if (g.address == phys) return false;
  registered_plugins()[id].guest_functions.push_back(ModFunctionEntryHook{phys, fn, nullptr});
  return true;
}

// The word is stored with the hook but plays no part in the duplicate test. Within one id, any
// hook already held at the physical address refuses the call, a memory hook included.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word, ModInstructionFn fn) {
  if (!valid_id(id) || !fn || !hookable_instruction_address(address)) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it != plugins.end())
    for (const ModInstructionHook& h : it->second.instruction_hooks)
      if (h.address == phys) return false;
  plugins[id].instruction_hooks.push_back(ModInstructionHook{phys, word, fn, nullptr});
  return true;
}

// Needs a load or store word, since the callback works on a memory address. Shares the
// instruction_hooks list, with the memory pointer set and the instruction pointer null. Only a
// memory hook with the same address and the same word counts as a duplicate, so one address may
// carry several words.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word, ModMemoryFn fn) {
  if (!is_load_or_store(word)) return false;
  if (!valid_id(id) || !fn || !hookable_instruction_address(address)) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it != plugins.end())
    for (const ModInstructionHook& h : it->second.instruction_hooks)
      if (h.memory && h.address == phys && h.word == word) return false;
  plugins[id].instruction_hooks.push_back(ModInstructionHook{phys, word, nullptr, fn});
  return true;
}

// Stores no callback, only the fact that the id is known. A second call for the same id returns
// false.
bool mod_register_function_override_marker(const std::string& id) {
  if (!valid_id(id)) return false;
  auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  if (it != plugins.end() && it->second.function_override) return false;
  plugins[id].function_override = true;
  return true;
}

bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p && (has_offers(*p) || p->function_override);
}

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, plugin] : registered_plugins())
    if (has_offers(plugin)) ids.push_back(id);
  return ids;
}

// An unknown id or an empty slot is silently skipped, so callers need not check first. The same
// holds for the two invokers below.
void mod_invoke_activation_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
  if (const RegisteredPlugin* p = find_plugin(id); p && p->savestate) p->savestate();
}

ModPcmFn mod_pcm_callback(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->pcm : nullptr;
}

// Returns a copy, so the caller's list stays as it is when more hooks are registered later. An
// unknown id gives an empty list.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

void mod_reset_plugin_sessions() {
  // A callback may register further offers; walk a copy of the callbacks.
  std::vector<ModVoidFn> resets;
  for (const auto& [id, plugin] : registered_plugins())
    if (plugin.session_reset) resets.push_back(plugin.session_reset);
  // Works from the copied pointers, so a reset callback registered during this loop first runs on
  // the next call.
  for (ModVoidFn fn : resets) fn();
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

// The first step is required and the second may be empty. emplace does not replace an existing
// entry, so a duplicate id returns false and the earlier preparer stays.
bool mod_register_media_preparer(const std::string& id, ModPrepareFn first, ModPrepareFn second) {
  if (!valid_id(id) || !first) return false;
  return media_preparers().emplace(id, MediaPreparer{std::move(first), std::move(second)}).second;
}

const MediaPreparer* mod_media_preparer(const std::string& id) {
  auto& preparers = media_preparers();
  auto it = preparers.find(id);
  return it == preparers.end() ? nullptr : &it->second;
}

// A bad root or manifest adds an error and the walk goes on, so one call reports on all roots. An
// id declared by two manifests raises the manifest count by 2 but appears once in the declared
// list.
ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      audit.errors.push_back(root.string() + ": not a directory");
      continue;
    }
    // ec belongs to the walk alone; per-entry checks use tec, so an entry whose type cannot be
    // read is passed over without ending the loop. Directory links are not followed by default.
    fs::recursive_directory_iterator it(root, ec), end;
    while (!ec && it != end) {
      const fs::directory_entry& entry = *it;
      std::error_code tec;
      // Looks at the entry itself first and follows it only if it is a link or of unknown type. A
      // link to a regular manifest.toml is therefore read too.
      fs::file_type type = entry.symlink_status(tec).type();
      if (tec || type == fs::file_type::unknown || type == fs::file_type::symlink)
        type = entry.status(tec).type();
      if (!tec && type == fs::file_type::regular && entry.path().filename() == "manifest.toml") {
        ModPackage package;
        std::string error;
        if (ModPackageManager::read_manifest(entry.path(), package, &error)) {
          ++audit.manifests;
          for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
        } else {
          audit.errors.push_back(entry.path().string() + ": " + error);
        }
      }
      // The error_code form does not throw on an unreadable directory; it ends the loop instead.
      // The check after the loop then reports it, together with a failure to open the root.
      it.increment(ec);
    }
    if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
  }
  // The set has already removed duplicates and sorted the ids, which gives the ascending order.
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace KestralonV4

namespace {
// Tests id before building the std::string, because constructing one from a null pointer is
// undefined. The && binds tighter than the ?:, so a null id yields 0 without calling register_fn.
template <typename Fn>
int flat(const char* id, Fn&& register_fn) {
  return id && register_fn(std::string(id)) ? 1 : 0;
}
}  // namespace

int psx_mod_register_savestate_plugin(const char* id, void (*fn)()) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_savestate_plugin(s, fn); });
}
int psx_mod_register_activation_plugin(const char* id, void (*fn)()) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_activation_plugin(s, fn); });
}
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)()) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_session_reset_plugin(s, fn); });
}
int psx_mod_register_vblank_plugin(const char* id, void (*fn)()) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_vblank_plugin(s, fn); });
}
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t*, unsigned)) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_pcm_plugin(s, fn); });
}
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (address == 0 || !fn) return 0;
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_function_entry_plugin(s, address, fn); });
}
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (address == 0 || !fn) return 0;
  return flat(id,
              [&](const std::string& s) { return KestralonV4::mod_register_function_filter_plugin(s, address, fn); });
}
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  return flat(id, [&](const std::string& s) { return KestralonV4::mod_register_guest_function_plugin(s, address, fn); });
}
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*fn)(CPUState*, uint32_t)) {
  return flat(id,
              [&](const std::string& s) { return KestralonV4::mod_register_instruction_plugin(s, address, word, fn); });
}
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
  return flat(id, [&](const std::string& s) {
    return KestralonV4::mod_register_memory_address_plugin(s, address, word, fn);
  });
}
