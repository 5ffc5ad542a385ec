// Plugin activation and hook dispatch: the committed plan's plugins are
// activated at every session start and their hooks copied into flat tables
// sorted by physical address, which the dispatch entry points search when
// guest code reaches a hooked function entry, instruction, load or store,
// reserved guest-function address, vertical blank or sound block. Title
// netplay hooks and host-output hooks (own-features netplay views) live here
// too.
//
// Plugin code is called inside a catch at this boundary: compiled overlays
// are C and cannot carry an exception, so a throwing plugin call has its hook
// context restored, is reported once per plugin and counts as declined.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cdrom/spu.h"
#include "core/memory.h"
#include "core/psx_links.h"
#include "exec/exec_links.h"
#include "exec/exec_sites.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "assets/hd_textures.h"
#include "widescreen/ws_mod.h"

// Counts every vertical blank reported to mod_runtime_on_vblank, also when no plan is active.
uint64_t g_mod_vblanks = 0;

namespace KestralonV4 {

namespace {

// Above zero while a plugin's function entry hook runs. It is part of the context that is saved
// and restored around plugin calls.
int function_entry_depth = 0;
int s_host_output_depth = 0;
std::string s_override_activation_error;

// The plugin pointers refer into the committed plan, so the list has to be cleared before that
// plan's plugins go away.
std::vector<std::pair<ModPcmFn, const ModResolution::Plugin*>>& pcm_hooks() {
  static std::vector<std::pair<ModPcmFn, const ModResolution::Plugin*>> hooks;
  return hooks;
}

// The variable is read once, at the first call, and only the exact value "1" turns the probe on.
bool offline_probe() {
  static const bool on = [] {
    const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

bool netplay_active() { return psx_link_netplay_active() != 0; }

// Own-features view without a local-view scope: ordinary plugin hooks stay out.
bool hooks_blocked(const RuntimeMods& s) { return own_view(s) && !psx_mod_local_view_scope(); }

template <typename T>
typename std::vector<T>::const_iterator lower_bound_of(const std::vector<T>& table, uint32_t phys) {
  return std::lower_bound(table.begin(), table.end(), phys,
                          [](const T& e, uint32_t a) { return e.address < a; });
}

// The host-output copy's accessors: reads peek without side effects, writes
// are dropped.
uint32_t ho_peek_word(uint32_t address) {
  uint32_t w = 0;
  // Reads the aligned word and gives 0 when the address cannot be peeked. The half and byte forms
  // shift their part out of it: in 0x11223344 the half at offset 2 is 0x1122 and the byte at
  // offset 3 is 0x11.
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}
uint32_t ho_peek_half(uint32_t address) { return (ho_peek_word(address) >> ((address & 2u) * 8)) & 0xFFFFu; }
uint32_t ho_peek_byte(uint32_t address) { return (ho_peek_word(address) >> ((address & 3u) * 8)) & 0xFFu; }
void ho_drop_word(uint32_t, uint32_t) {}
void ho_drop_half(uint32_t, uint32_t) {}
void ho_drop_byte(uint32_t, uint32_t) {}

// Runs the entry hooks of plugins marked for host output in an own-features view. Their filters
// are not called, so these hooks cannot decide whether the guest function runs.
void run_host_output_hooks(CPUState* cpu, uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  const auto& table = active_function_entry_hooks();
  for (auto it = lower_bound_of(table, phys); it != table.end() && it->address == phys; ++it) {
    if (!plugin_host_output(it->plugin) || !it->entry) continue;
    // Each hook gets a fresh copy of the registers, so changes it makes reach neither the guest
    // nor the next hook.
    CPUState copy = *cpu;
    copy.read_word = ho_peek_word;
    copy.write_word = ho_drop_word;
    copy.read_half = ho_peek_half;
    copy.write_half = ho_drop_half;
    copy.read_byte = ho_peek_byte;
    copy.write_byte = ho_drop_byte;
    // The raised depth makes psx_mod_host_output_scope answer 1, which is what turns away the
    // services that change guest state. The saved value is put back after the call.
    const int depth = s_host_output_depth++;
    const ModEntryFn entry = it->entry;
    // A finish asked for inside is dropped before the caller's context comes
    // back (the copy's call never ends early).
    run_plugin_call(it->plugin, &copy, [&] {
      entry(&copy, address);
      state().hook_finish = false;
    });
    s_host_output_depth = depth;
  }
}

// The callback is taken off the sound unit before the list it walks is emptied.
void clear_pcm() {
  spu_set_pcm_overlay(nullptr);
  pcm_hooks().clear();
}

void pcm_overlay(int16_t* samples, int frames) {
  // The check comes first because a negative count would turn into a huge unsigned one.
  if (frames > 0) mix_plugin_pcm(samples, static_cast<unsigned>(frames));
}

}  // namespace

std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveInstructionHook>& active_instruction_hooks() {
  static std::vector<ActiveInstructionHook> table;
  return table;
}
std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}

// The pages the interpreter offers to the hooks: rebuilt from every table
// whenever one changes.
void rebuild_hook_pages() {
  psx_mod_hook_pages_clear();
  for (const ActiveFunctionEntryHook& h : active_function_entry_hooks()) psx_mod_hook_page_mark_entry(h.address);
  for (const ActiveFunctionEntryHook& h : game_netplay_entry_hooks()) psx_mod_hook_page_mark_entry(h.address);
  psx_mod_mark_replacement_pages();
  for (const ActiveInstructionHook& h : active_instruction_hooks()) psx_mod_hook_page_mark_instruction(h.address);
}

// The count is the quick test at the top of psx_mod_function_entry. It includes the title's
// netplay hooks, as those are reached through that function too, even with no plugin hook present.
void update_function_entry_count() {
  g_psx_mod_function_entry_hooks =
      static_cast<int>(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
  rebuild_hook_pages();
}

// Empties the plugin tables only. Netplay hooks registered by the title stay, so the entry count
// may remain above zero.
void clear_function_entry_hooks() {
  clear_pcm();
  active_function_entry_hooks().clear();
  active_guest_functions().clear();
  active_instruction_hooks().clear();
  update_function_entry_count();
  g_psx_mod_guest_functions = 0;
  g_psx_mod_instruction_hooks = 0;
}

// plan_enabled drops to false when a function override cannot be armed, which silences a plan that
// is otherwise committed.
bool plan_active(const RuntimeMods& s) { return s.initialized && s.plan_installed && s.committed.ok && s.plan_enabled; }
bool own_view(const RuntimeMods& s) { return s.own_view_plan; }
bool plugin_host_output(const ModResolution::Plugin* plugin) { return plugin && plugin->host_output; }

// Prints the first fault of each id only. All title hooks share the id "(title)", so one line
// stands for all of them.
void report_plugin_fault(const ModResolution::Plugin* plugin, const char* what) {
  static std::set<std::string> reported;
  const std::string id = plugin ? plugin->id : std::string("(title)");
  if (!reported.insert(id).second) return;
  std::fprintf(stderr, "kestralon: mod plugin %s raised an error (%s); its call was declined\n", id.c_str(),
               what ? what : "");
  std::fflush(stderr);
}

const std::string& override_activation_error() { return s_override_activation_error; }

// scope is the owning plugin that mod_runtime_activate_plugins passed at registration. If fn
// throws, result keeps its 0 and the override counts as declined. Any nonzero answer becomes 1.
int invoke_package_override(CPUState* cpu, int (*fn)(CPUState*), const void* scope) {
  int result = 0;
  run_plugin_call(static_cast<const ModResolution::Plugin*>(scope), cpu, [&] { result = fn(cpu); });
  return result != 0 ? 1 : 0;
}

// Called after the plugin hooks, and also in an own-features view where those are held back. It
// does nothing unless netplay or the offline probe is on.
int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
  const auto& table = game_netplay_entry_hooks();
  if (table.empty()) return 0;
  if (!netplay_active() && !offline_probe()) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (auto it = lower_bound_of(table, phys); it != table.end() && it->address == phys; ++it) {
    if (it->entry) {
      try {
        it->entry(cpu, address);
      } catch (...) {
        report_plugin_fault(nullptr, "title netplay hook");
      }
    }
    // r starts at 0, so a filter that throws lets the guest function run as usual.
    if (it->filter) {
      int r = 0;
      try {
        r = it->filter(cpu, address);
      } catch (...) {
        report_plugin_fault(nullptr, "title netplay filter");
      }
      if (r) {
        // A filter that answers nonzero stands in for the guest function: execution resumes at the
        // return address, and later hooks of this address are skipped.
        cpu->pc = cpu->gpr[31];
        return 1;
      }
    }
  }
  return 0;
}

// Registering the same combination again succeeds without adding a second entry, so the hook does
// not run twice. Addresses are compared in physical form, which makes 0x80010000 and 0xA0010000
// the same place.
int register_game_netplay_hook(uint32_t address, ModEntryFn entry, ModFilterFn filter) {
  auto& table = game_netplay_entry_hooks();
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (const ActiveFunctionEntryHook& h : table)
    if (h.address == phys && h.entry == entry && h.filter == filter) return 1;
  table.push_back(ActiveFunctionEntryHook{phys, entry, filter, nullptr});
  // Keeps the table searchable. The stable sort leaves hooks of one address in the order they were
  // registered.
  std::stable_sort(table.begin(), table.end(),
                   [](const ActiveFunctionEntryHook& a, const ActiveFunctionEntryHook& b) { return a.address < b.address; });
  update_function_entry_count();
  return 1;
}

void mix_plugin_pcm(int16_t* samples, unsigned frames) {
  for (const auto& [fn, plugin] : pcm_hooks()) {
    // A lambda cannot capture a structured binding before C++20, so the function pointer is copied
    // to a plain variable.
    const ModPcmFn call = fn;
    run_plugin_call(plugin, nullptr, [&] { call(samples, frames); });
  }
}

}  // namespace KestralonV4

using namespace KestralonV4;

// Takes a snapshot of everything a nested plugin call may change in the hook state. The restore
// function must cover the same five fields, or a hook that is left early would leak its state into
// its caller.
void mod_runtime_function_entry_context_save(PsxModEntryContext* ctx) {
  if (!ctx) return;
  const RuntimeMods& s = state();
  ctx->function_entry_depth = function_entry_depth;
  ctx->replacement_depth = psx_mod_function_replacement_depth();
  ctx->plugin = s.hook_plugin;
  ctx->cpu = s.hook_cpu;
  ctx->finish = s.hook_finish;
}

void mod_runtime_function_entry_context_restore(const PsxModEntryContext* ctx) {
  if (!ctx) return;
  RuntimeMods& s = state();
  function_entry_depth = ctx->function_entry_depth;
  // The replacement depth is kept by another module and therefore needs its own call.
  psx_mod_function_replacement_restore_depth(ctx->replacement_depth);
  s.hook_plugin = static_cast<const ModResolution::Plugin*>(ctx->plugin);
  s.hook_cpu = ctx->cpu;
  s.hook_finish = ctx->finish;
}

// Undoes the previous activation, arms the function overrides, runs each plugin's activation
// callback, and then builds the sorted hook tables from what the plugins registered. The order
// matters: a failed override stops everything before any plugin code has run.
void mod_runtime_activate_plugins() {
  HostLaunchTimingScope scope(kHostLaunchPluginActivation);
  RuntimeMods& s = state();
  // Undo the previous activation.
  mod_runtime_clear_hud_draw();
  mod_reset_plugin_sessions();
  s_override_activation_error.clear();
  func_override_reset_package_armed();
  for (FunctionOverridePlugin& o : function_override_plugins()) o.armed = false;
  clear_disc_request_provider();
  psx_projection_reset_session();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  psx_mod_clear_function_replacements();
  gpu_hd_textures_shutdown();
  // Lifts the block that a failed override may have left behind in an earlier activation.
  s.plan_enabled = true;

  // Having no usable plan is not an error, so the timing scope is marked as successful.
  if (!s.initialized || !s.plan_installed || !s.committed.ok) {
    scope.ok = 1;
    return;
  }
  // Has to precede the callbacks, as they may add disc files through psx_mod_replace_disc_file.
  clear_disc_extensions(s);

  for (FunctionOverridePlugin& o : function_override_plugins()) {
    const ModResolution::Plugin* owner = nullptr;
    for (const ModResolution::Plugin& p : s.committed.plugins)
      if (p.id == o.plugin_id) {
        owner = &p;
        break;
      }
    // An override whose plugin is not part of the committed plan is left unarmed.
    if (!owner) continue;
    // In an own-features view nothing is registered and the code keeps its 2, so an override
    // belonging to the plan ends the activation with an error there.
    int code = 2;
    if (!own_view(s))
      code = func_override_add_package_scoped(o.key.c_str(), o.address, o.callback,
                                              o.guard_count ? o.guard : nullptr, static_cast<int>(o.guard_count),
                                              o.cycles, invoke_package_override, owner);
    if (code == 0) {
      o.armed = true;
      continue;
    }
    // Arming is all or nothing. One failure disarms the overrides already accepted, disables the
    // plan and empties the hook tables, and the message stays available through
    // mod_runtime_activation_error.
    s_override_activation_error =
        "Cannot arm function override " + o.key + " (registration error " + std::to_string(code) + ")";
    s.last_error = s_override_activation_error;
    s.plan_enabled = false;
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& other : function_override_plugins()) other.armed = false;
    clear_function_entry_hooks();
    return;
  }

  func_override_install();
  // Opens the window in which psx_mod_replace_disc_file accepts calls. It is closed again after
  // the last callback.
  s.activating = true;
  psx_mod_immediate_begin_activation();
  for (const ModResolution::Plugin& p : s.committed.plugins) {
    HostLaunchTimingScope callback_scope(kHostLaunchPluginCallback, p.package.c_str(), p.feature.c_str());
    // A callback that fails is recorded in its timing scope, and the remaining plugins are still
    // activated.
    callback_scope.ok = run_plugin_call(&p, nullptr, [&] { mod_invoke_activation_plugin(p.id); }) ? 1 : 0;
  }
  psx_mod_immediate_end_activation();
  s.activating = false;
  // Removes the hooks of the previous activation. What the callbacks just registered is fetched by
  // plugin id below and is not lost.
  clear_function_entry_hooks();

  // Tested again because plugin code has run since the first check.
  if (s.initialized && plan_active(s)) {
    auto& entries = active_function_entry_hooks();
    auto& guests = active_guest_functions();
    auto& insns = active_instruction_hooks();
    // Entries are added in plan order and, within a plugin, in registration order. Each keeps a
    // pointer to its plugin in the committed list, so that list must not change while the tables
    // are in use.
    for (const ModResolution::Plugin& p : s.committed.plugins) {
      for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
        entries.push_back(ActiveFunctionEntryHook{h.address & 0x1FFFFFFFu, h.entry, h.filter, &p});
      // These addresses and those of the instruction hooks are copied as they stand but searched
      // by physical address, so they must be physical already. Function entry addresses are masked
      // here.
      for (const ModFunctionEntryHook& g : mod_guest_functions(p.id))
        guests.push_back(ActiveFunctionEntryHook{g.address, g.entry, nullptr, &p});
      for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
        insns.push_back(ActiveInstructionHook{h.address, h.word, h.instruction, &p, h.memory});
      if (ModPcmFn pcm = mod_pcm_callback(p.id)) pcm_hooks().emplace_back(pcm, &p);
    }
    // Stable, so that hooks sharing an address run in the order they were added above.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ActiveFunctionEntryHook& a, const ActiveFunctionEntryHook& b) { return a.address < b.address; });
    update_function_entry_count();
    std::sort(guests.begin(), guests.end(),
              [](const ActiveFunctionEntryHook& a, const ActiveFunctionEntryHook& b) { return a.address < b.address; });
    g_psx_mod_guest_functions = static_cast<int>(guests.size());
    std::stable_sort(insns.begin(), insns.end(),
                     [](const ActiveInstructionHook& a, const ActiveInstructionHook& b) { return a.address < b.address; });
    g_psx_mod_instruction_hooks = static_cast<int>(insns.size());
    rebuild_hook_pages();
    // Without a sound callback the overlay is not installed, and the sound unit makes no extra
    // call.
    if (!pcm_hooks().empty()) spu_set_pcm_overlay(pcm_overlay);
  }
  scope.ok = 1;
}

// Returns 1 when a hook has finished the guest function, with pc already at the return address. On
// 0 the function still has to run.
int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0 || !cpu) return 0;
  RuntimeMods& s = state();
  // In an own-features view host-output plugins see copies of the registers, while the title's
  // netplay hooks still get the real ones.
  if (hooks_blocked(s)) {
    run_host_output_hooks(cpu, address);
    return game_netplay_function_entry(cpu, address);
  }
  const uint32_t phys = address & 0x1FFFFFFFu;
  const auto& table = active_function_entry_hooks();
  for (auto it = lower_bound_of(table, phys); it != table.end() && it->address == phys; ++it) {
    const ActiveFunctionEntryHook hook = *it;
    bool finished = false;
    run_plugin_call(hook.plugin, cpu, [&] {
      ++function_entry_depth;
      if (hook.entry) {
        hook.entry(cpu, address);
        // An entry hook can ask for the finish through psx_mod_finish_function. Its own filter is
        // then skipped, and so are all later hooks.
        finished = s.hook_finish;
      }
      if (!finished && hook.filter) finished = hook.filter(cpu, address) != 0;
    });
    // run_plugin_call restored the depth with the rest of the context.
    if (finished) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  // The title's hooks come last and are not reached when a plugin has finished the function.
  return game_netplay_function_entry(cpu, address);
}

// Only records the wish. psx_mod_function_entry acts on it once the entry hook has returned. The
// call must come from a running hook and pass the very cpu that hook was given.
int psx_mod_finish_function(CPUState* cpu) {
  RuntimeMods& s = state();
  if (psx_mod_host_output_scope()) return 0;
  if (!cpu || cpu != s.hook_cpu || !s.hook_plugin) return 0;
  s.hook_finish = true;
  return 1;
}

namespace {
// The instruction word now in memory at pc.
uint32_t word_in_memory(uint32_t pc) {
  if (psx_mod_host_output_scope()) {
    uint32_t w = 0;
    return psx_peek_word(pc & ~3u, &w) ? w : 0;
  }
  // Outside a host-output scope this is an ordinary read. Inside one the peek above is used and
  // leaves the machine untouched.
  return psx_read_word(pc);
}
}  // namespace

// Always answers 0, so the instruction itself is executed after its hooks.
int psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
  if (g_psx_mod_instruction_hooks == 0 || !cpu || pc > 0xBFFFFFFFu) return 0;
  if (hooks_blocked(state())) return 0;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  const auto& table = active_instruction_hooks();
  for (auto it = lower_bound_of(table, phys); it != table.end() && it->address == phys; ++it) {
    if (!it->instruction || it->word != word) continue;
    // The word must match both the one being executed and the one in memory. A hook therefore
    // stays quiet when other code has been loaded at the same address.
    if (word_in_memory(pc) != word) continue;
    const uint32_t saved_pc = cpu->pc;
    const ModInstructionFn fn = it->instruction;
    run_plugin_call(it->plugin, nullptr, [&] { fn(cpu, pc); });
    // An instruction hook cannot redirect execution.
    cpu->pc = saved_pc;
    // Register 0 reads as zero on this CPU, so a value a hook stored there is wiped.
    cpu->gpr[0] = 0;
  }
  return 0;
}

// Lets memory hooks redirect a load or store. Each accepted result becomes the input of the next
// hook, so several can build on one another.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  if (g_psx_mod_instruction_hooks == 0 || !cpu || pc > 0xBFFFFFFFu) return address;
  if (hooks_blocked(state())) return address;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  const auto& table = active_instruction_hooks();
  for (auto it = lower_bound_of(table, phys); it != table.end() && it->address == phys; ++it) {
    if (!it->memory || it->word != word) continue;
    if (word_in_memory(pc) != word) continue;
    uint32_t result = address;
    const ModMemoryFn fn = it->memory;
    // A call that throws leaves the address as the earlier hooks had it.
    if (!run_plugin_call(it->plugin, nullptr, [&] { result = fn(cpu, pc, word, address); })) continue;
    // The low two bits must stay the same so that the access keeps its alignment. From 0x80010002
    // a move to 0x80020006 is accepted, while 0x80020004 is counted and ignored.
    if ((result & 3u) == (address & 3u))
      address = result;
    else
      psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
  }
  return address;
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
  if (g_psx_mod_guest_functions == 0 || !cpu || address > 0xBFFFFFFFu) return 0;
  if (hooks_blocked(state())) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  const auto& table = active_guest_functions();
  auto it = lower_bound_of(table, phys);
  // Only the first entry for the address is used. Unlike entry hooks, guest functions do not
  // stack.
  if (it == table.end() || it->address != phys) return 0;
  const ActiveFunctionEntryHook hook = *it;
  run_plugin_call(hook.plugin, cpu, [&] { hook.entry(cpu, address); });
  // The address belongs to the plugin and has no guest code to fall back on, so the call returns
  // to its caller even if the plugin threw.
  cpu->pc = cpu->gpr[31];
  return 1;
}

// A plugin hook counts wherever it is registered. A title hook alone counts only while netplay or
// the offline probe is on, the same condition under which it would run.
int psx_mod_function_entry_has_hook(uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  const auto& table = active_function_entry_hooks();
  auto it = lower_bound_of(table, phys);
  if (it != table.end() && it->address == phys) return 1;
  const auto& title = game_netplay_entry_hooks();
  auto jt = lower_bound_of(title, phys);
  if (jt != title.end() && jt->address == phys) return netplay_active() || offline_probe() ? 1 : 0;
  return 0;
}

// True inside an entry hook, a function override or a function replacement, nested ones included.
int psx_mod_function_entry_active() {
  return function_entry_depth > 0 || func_override_active() || psx_mod_function_replacement_depth() > 0 ? 1 : 0;
}

// Needs both a running host-output hook and an own-features view.
int psx_mod_host_output_scope() { return s_host_output_depth > 0 && own_view(state()) ? 1 : 0; }

void mod_runtime_on_vblank() {
  ++g_mod_vblanks;
  RuntimeMods& s = state();
  // The counter has advanced by now. Plugins get no vertical blank callback in an own-features
  // view.
  if (!plan_active(s) || own_view(s)) return;
  for (const ModResolution::Plugin& p : s.committed.plugins)
    run_plugin_call(&p, nullptr, [&] { mod_invoke_vblank_plugin(p.id); });
}

// Address 0 and a null function are refused. The hook observes only and cannot end the guest
// function, which takes the filter form below.
int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (address == 0 || !fn) return 0;
  return register_game_netplay_hook(address, fn, nullptr);
}

// A nonzero answer from the filter skips the guest function and the hooks after it.
int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (address == 0 || !fn) return 0;
  return register_game_netplay_hook(address, nullptr, fn);
}

// Null means no error. The text belongs to a module variable that the next activation clears, so a
// caller that needs it longer must copy it.
const char* KestralonV4::mod_runtime_activation_error() {
  return s_override_activation_error.empty() ? nullptr : s_override_activation_error.c_str();
}
