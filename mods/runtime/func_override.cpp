// The guest function override table and the function replacements.
#include "mods/runtime/func_override.h"

#include <cstring>

#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "exec/exec_links.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

// Runs native callbacks in place of guest functions, from two separate tables keyed by physical
// address. Overrides enter s_entries through add_entry; once publish has installed hook, each
// lookup goes from the address match to the bypass test, the guard words, the callback and the
// cycle charge. s_active_phys and s_bypass_phys link hook with func_override_call_original, so
// that a callback can still run the guest code it stands in for. Replacements are searched by
// psx_mod_try_function_replacement and have no guards or cycle charge. Plugin registrations are
// only recorded in a list here, unarmed.
constexpr int kMaxOverrides = 128;
constexpr int kMaxReplacements = 64;

struct OverrideEntry {
  char name[64];
  uint32_t phys;
  FuncOverrideFn fn;
  FuncOverrideInvoke invoke;
  const void* scope;
  // Counts callback runs, including those that return 0 and leave the call to the guest code;
  // bypassed and guard-rejected calls are not counted.
  uint64_t calls;
  uint64_t guard_rejects;
  uint32_t guard[4];
  int guard_count;
  // Nonzero for entries added through the package functions; func_override_reset_package_armed
  // removes exactly these.
  int package;
  int cycles;
};

OverrideEntry s_entries[kMaxOverrides];
int s_count = 0;
// Physical address of the override whose callback is running, 0 when none is. Address 0 is refused
// by add_entry, so 0 is free to mean none.
uint32_t s_active_phys = 0;
uint32_t s_bypass_phys = 0;

struct Replacement {
  uint32_t phys;
  int (*fn)(CPUState*, uint32_t);
};
Replacement replacements[kMaxReplacements];
int replacement_count = 0;
int replacement_depth = 0;

// Returns 0 to let the guest function run, or the callback's nonzero result when the call was
// handled.
int hook(CPUState* cpu, uint32_t phys) {
  OverrideEntry* e = nullptr;
  for (int i = 0; i < s_count; ++i)
    if (s_entries[i].phys == phys) {
      e = &s_entries[i];
      break;
    }
  if (!e) return 0;
  // The bypass is used up by the first matching call. If the original function then calls itself,
  // that inner call reaches the override again.
  if (phys == s_bypass_phys) {
    s_bypass_phys = 0;
    return 0;
  }
  // Guard words are compared with the code now in memory, on each call, because other code may
  // have been loaded at the same address. One mismatch leaves the call to the guest; a count of 0
  // passes at once.
  for (int i = 0; i < e->guard_count; ++i)
    if (psx_peek_word_untraced((phys | 0x80000000u) + 4u * static_cast<uint32_t>(i)) != e->guard[i]) {
      ++e->guard_rejects;
      return 0;
    }
  // Callbacks can nest when one calls guest code that is overridden too, so the outer address is
  // put back afterwards instead of 0.
  const uint32_t previous = s_active_phys;
  s_active_phys = phys;
  ++e->calls;
  // The entry may move if the callback changes the table; keep what is needed.
  const int cycles = e->cycles;
  const int result = e->invoke ? e->invoke(cpu, e->fn, e->scope) : e->fn(cpu);
  s_active_phys = previous;
  // A declined call is not charged, since the guest code will run and account for itself. Cycle
  // values of 0 and -1 charge nothing either.
  if (result == 0) return 0;
  if (cycles > 0) psx_advance_cycles(static_cast<uint32_t>(cycles));
  return result;
}

// Has to run after the table becomes empty or gets its first entry. add_entry does not call it, so
// a first entry takes effect only after func_override_install.
void publish() { g_psx_func_override_hook = s_count > 0 ? hook : nullptr; }

int add_entry(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard, int guard_count,
              int cycles, int package, FuncOverrideInvoke invoke, const void* scope) {
  if (s_count >= kMaxOverrides) return 1;
  if ((address & 0x1FFFFFFFu) == 0) return 2;
  // Masking drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000, so adding
  // the second after the first returns 3.
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_count; ++i)
    if (s_entries[i].phys == phys) return 3;
  OverrideEntry& e = s_entries[s_count++];
  e = OverrideEntry{};
  if (name) {
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.name[sizeof e.name - 1] = '\0';
  }
  e.phys = phys;
  e.fn = fn;
  e.invoke = invoke;
  e.scope = scope;
  // The callers have already limited guard_count to 0..4, the size of the array.
  for (int i = 0; i < guard_count; ++i) e.guard[i] = guard[i];
  e.guard_count = guard_count;
  e.package = package;
  e.cycles = cycles;
  return 0;
}

bool package_args_ok(FuncOverrideFn fn, const uint32_t* guard, int guard_count, int cycles) {
  return fn && cycles >= -1 && guard_count >= 0 && guard_count <= 4 && !(guard_count >= 1 && !guard);
}

}  // namespace

int func_override_add(const char* name, uint32_t address, FuncOverrideFn fn, int cycles) {
  if (!fn || cycles < -1) return 2;
  return add_entry(name, address, fn, nullptr, 0, cycles, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                              int guard_count, int cycles) {
  if (!fn || cycles < -1 || guard_count < 1 || guard_count > 4 || !guard) return 2;
  return add_entry(name, address, fn, guard, guard_count, cycles, 0, nullptr, nullptr);
}

int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                              int guard_count, int cycles) {
  if (!package_args_ok(fn, guard, guard_count, cycles)) return 2;
  return add_entry(name, address, fn, guard, guard_count, cycles, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
                                     int guard_count, int cycles, FuncOverrideInvoke invoke, const void* scope) {
  if (!package_args_ok(fn, guard, guard_count, cycles) || !invoke || !scope) return 2;
  return add_entry(name, address, fn, guard, guard_count, cycles, 1, invoke, scope);
}

void func_override_install() { publish(); }

// Compacts the table in place and keeps the order of the remaining entries, so indexes used with
// func_override_get can change.
int func_override_reset_package_armed() {
  int kept = 0, removed = 0;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].package) {
      ++removed;
      continue;
    }
    if (kept != i) s_entries[kept] = s_entries[i];
    ++kept;
  }
  s_count = kept;
  if (removed > 0) {
    s_active_phys = 0;
    s_bypass_phys = 0;
    publish();
  }
  return removed;
}

int func_override_active() { return s_active_phys != 0 ? 1 : 0; }

// Lets native code call a guest function. Register 31 holds the MIPS return address, so the
// caller's value is saved around the call; otherwise the overridden function would later return to
// return_address.
uint32_t func_override_guest_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
  if (!cpu) return 0;
  const uint32_t saved_ra = cpu->gpr[31];
  cpu->gpr[31] = return_address;
  const uint32_t result = psx_dispatch_call(cpu, address, return_address);
  cpu->gpr[31] = saved_ra;
  return result;
}

// Works only inside an override callback. It dispatches the active address again with the bypass
// set, so hook returns 0 once and the guest code runs.
void func_override_call_original(CPUState* cpu) {
  if (!cpu || s_active_phys == 0) return;
  const uint32_t saved_bypass = s_bypass_phys;
  s_bypass_phys = s_active_phys;
  const uint32_t ra = cpu->gpr[31];
  psx_dispatch_call(cpu, s_active_phys | 0x80000000u, ra);
  cpu->gpr[31] = ra;
  // Puts back an outer bypass, and also clears this one if the dispatch did not use it up.
  s_bypass_phys = saved_bypass;
}

int func_override_count() { return s_count; }

int func_override_get(int index, char* name_buf, int name_size, uint32_t* phys, uint64_t* calls) {
  return func_override_get_ex(index, name_buf, name_size, phys, calls, nullptr, nullptr, nullptr);
}

// Returns 0 for an index outside the table and 1 otherwise. Each output may be null, and a name
// that does not fit is cut and still terminated.
int func_override_get_ex(int index, char* name_buf, int name_size, uint32_t* phys, uint64_t* calls,
                         uint64_t* guard_rejects, int* guard_count, int* cycles) {
  if (index < 0 || index >= s_count) return 0;
  const OverrideEntry& e = s_entries[index];
  if (name_buf && name_size > 0) {
    std::strncpy(name_buf, e.name, static_cast<size_t>(name_size - 1));
    name_buf[name_size - 1] = '\0';
  }
  if (phys) *phys = e.phys;
  if (calls) *calls = e.calls;
  if (guard_rejects) *guard_rejects = e.guard_rejects;
  if (guard_count) *guard_count = e.guard_count;
  if (cycles) *cycles = e.cycles;
  return 1;
}

void func_override_clear_for_tests() {
  s_count = 0;
  s_active_phys = 0;
  s_bypass_phys = 0;
  publish();
}

// ---- Replacements ----

int psx_mod_set_function_replacement(uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (address == 0 || (address & 3u) != 0) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (int i = 0; i < replacement_count; ++i) {
    if (replacements[i].phys != phys) continue;
    if (fn) {
      replacements[i].fn = fn;
    } else {
      // The last pair fills the gap. Order does not matter because a physical address occurs at
      // most once.
      replacements[i] = replacements[--replacement_count];
    }
    return 1;
  }
  // Removing an address that has no replacement counts as success.
  if (!fn) return 1;
  if (replacement_count >= kMaxReplacements) return 0;
  replacements[replacement_count++] = Replacement{phys, fn};
  psx_mod_hook_page_mark_entry(phys);
  return 1;
}

void psx_mod_mark_replacement_pages() {
  for (int i = 0; i < replacement_count; ++i) psx_mod_hook_page_mark_entry(replacements[i].phys);
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
  if (!cpu) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (int i = 0; i < replacement_count; ++i) {
    if (replacements[i].phys != phys) continue;
    const uint32_t ra = cpu->gpr[31];
    // The callback is copied first, as it may change the table while it runs.
    auto fn = replacements[i].fn;
    ++replacement_depth;
    const int result = fn(cpu, address);
    // Not reached if the callback leaves by an exception or a long jump;
    // psx_mod_function_replacement_restore_depth lets a caller set the depth back.
    --replacement_depth;
    if (!result) return 0;
    // Continues at the return address read before the callback, even if the callback changed
    // register 31.
    cpu->pc = ra;
    return 1;
  }
  return 0;
}

int psx_mod_function_replacement_depth() { return replacement_depth; }
void psx_mod_function_replacement_restore_depth(int depth) { replacement_depth = depth; }

namespace KestralonV4 {

void psx_mod_clear_function_replacements() { replacement_count = 0; }

std::vector<FunctionOverridePlugin>& function_override_plugins() {
  // Built on the first call, so registrations made during static initialisation find a constructed
  // list.
  static std::vector<FunctionOverridePlugin> list;
  return list;
}

}  // namespace KestralonV4

// Returns 1 when recorded and 0 when refused, the reverse of the func_override_add results.
int psx_mod_register_function_override(const char* key, uint32_t address, int (*callback)(CPUState*),
                                       const uint32_t* guard, unsigned guard_count, int cycles) {
  using namespace KestralonV4;
  if (!key || !*key || (address & 0x1FFFFFFFu) == 0 || (address & 3u) != 0 || !callback || guard_count > 4 ||
      (!guard && guard_count != 0) || cycles < -1)
    return 0;
  const std::string full(key);
  const std::size_t colon = full.find(':');
  // A key is either an id alone or an id and a name around a colon: "a:b" gives plugin id "a" and
  // "a" gives "a", while ":b" and "a:" are refused.
  if (colon == 0 || (colon != std::string::npos && colon + 1 == full.size())) return 0;
  const std::string plugin_id = colon == std::string::npos ? full : full.substr(0, colon);
  auto& list = function_override_plugins();
  for (const FunctionOverridePlugin& o : list)
    if (o.key == full && o.address == address) return 0;
  FunctionOverridePlugin o;
  o.key = full;
  o.plugin_id = plugin_id;
  o.address = address;
  o.callback = callback;
  for (unsigned i = 0; i < guard_count; ++i) o.guard[i] = guard[i];
  o.guard_count = guard_count;
  o.cycles = cycles;
  o.armed = false;
  list.push_back(o);
  mod_register_function_override_marker(plugin_id);
  return 1;
}
