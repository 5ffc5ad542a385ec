// Live options and the in-game menu's view of the mod selections: option
// lookup (a live value first, else the committed plan's), option-changed
// callbacks, live changes with roll-back, and the vsync notice of features
// whose plugin forces vertical sync off.
#include "mods/runtime/mod_options.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/psx_links.h"
#include "mods/runtime/mod_provider.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

using namespace KestralonV4;

namespace {

// The 0x1F separator keeps the three parts apart: package "ab" with feature "c" and package "a"
// with feature "bc" would otherwise give the same key. This holds as long as no part contains that
// byte itself.
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& key) {
  return package + '\x1F' + feature + '\x1F' + key;
}

std::map<std::string, std::string>& live_option_values() {
  static std::map<std::string, std::string> values;
  return values;
}

// Keyed by plugin id. The map is a function-local static, so it is built on first use and a
// registration made during static initialization still finds it ready.
std::map<std::string, int (*)(const char*, const char*)>& option_changed_plugins() {
  static std::map<std::string, int (*)(const char*, const char*)> callbacks;
  return callbacks;
}

std::map<std::string, bool>& vsync_forced_features() {
  static std::map<std::string, bool> features;
  return features;
}

// Several plugins of the plan may belong to one feature; a single match is enough.
bool has_plan_plugin(const RuntimeMods& s, const char* package, const char* feature) {
  for (const ModResolution::Plugin& p : s.committed.plugins)
    if (p.package == package && p.feature == feature) return true;
  return false;
}

}  // namespace

namespace KestralonV4 {
// Lookups then fall back to the committed plan's values. No callback is told, and the callback
// registrations stay.
void reset_live_option_overrides() { live_option_values().clear(); }

const std::map<std::string, bool>& mod_runtime_vsync_forced_features() { return vsync_forced_features(); }

// Whether the feature is host-only in its manifest (netplay may change its
// options live on the host alone).
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
  if (!state().initialized) return false;
  const ModFeature* f = state().manager.selected_feature(package, feature);
  return f && f->host_only;
}
}  // namespace KestralonV4

int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char* key, const char* value)) {
  if (!id || !*id || !fn) return 0;
  option_changed_plugins()[id] = fn;
  return 1;
}

// Clearing `out` before the other checks means every failure with a usable buffer leaves an empty
// string, never stale text.
int psx_mod_option_value(const char* package, const char* feature, const char* key, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!package || !feature || !key || !out || out_size == 0) return 0;
  const RuntimeMods& s = state();
  if (!plan_active(s)) return 0;
  std::string value;
  const auto& live = live_option_values();
  auto it = live.find(live_option_key(package, feature, key));
  // Any live entry wins, even an empty one; the plan's value is not consulted then and the call
  // returns 0.
  if (it != live.end())
    value = it->second;
  else
    value = s.manager.feature_option_value(s.committed, package, feature, key);
  // The extra byte is for the NUL: a 4-character value needs a 5-byte buffer, and with 4 bytes the
  // result is 0 and an empty string, not a cut value.
  if (value.empty() || out_size < value.size() + 1) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

int psx_mod_current_option_value(const char* key, char* out, int out_size) {
  if (out && out_size > 0) out[0] = '\0';
  const ModResolution::Plugin* p = state().hook_plugin;
  // The sign is checked before the cast below, where -1 would turn into a huge size. A null key is
  // left to psx_mod_option_value, which refuses it.
  if (!p || out_size <= 0) return 0;
  return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), key, out, static_cast<size_t>(out_size));
}

int psx_mod_option_live_capable(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& s = state();
  if (!plan_active(s)) return 0;
  const auto& callbacks = option_changed_plugins();
  for (const ModResolution::Plugin& p : s.committed.plugins)
    if (p.package == package && p.feature == feature && callbacks.count(p.id)) return 1;
  return 0;
}

// Every plan plugin of the feature must be host-only, so one that is not decides the answer at
// once. `any` separates that case from a feature with no plugin in the plan, which gives 0.
int psx_mod_option_live_host_only(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& s = state();
  if (!plan_active(s)) return 0;
  bool any = false;
  for (const ModResolution::Plugin& p : s.committed.plugins) {
    if (p.package != package || p.feature != feature) continue;
    if (!p.host_only) return 0;
    any = true;
  }
  return any ? 1 : 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* key, const char* value) {
  if (!package || !feature || !key || !value) return 0;
  // Tested before the plan, so during netplay a feature that is not host-only gets -1 even when it
  // is not in the plan at all.
  if (psx_link_netplay_active() && !mod_runtime_feature_host_only(package, feature)) return -1;
  RuntimeMods& s = state();
  if (!plan_active(s) || !has_plan_plugin(s, package, feature) || !psx_mod_option_live_capable(package, feature))
    return 0;
  auto& live = live_option_values();
  const std::string k = live_option_key(package, feature, key);
  auto previous = live.find(k);
  // `had` tells a missing entry from one holding an empty string, and the old text is copied
  // because the assignment below overwrites it in place.
  const bool had = previous != live.end();
  const std::string before = had ? previous->second : std::string();
  // Stored before the callbacks run, so a callback that reads the option back through
  // psx_mod_option_value already sees the new value.
  live[k] = value;
  bool accepted = false;
  const auto& callbacks = option_changed_plugins();
  // The loop does not stop at the first acceptance: each plugin of the feature with a callback is
  // told, and one acceptance keeps the value.
  for (const ModResolution::Plugin& p : s.committed.plugins) {
    if (p.package != package || p.feature != feature) continue;
    auto it = callbacks.find(p.id);
    if (it == callbacks.end()) continue;
    int (*fn)(const char*, const char*) = it->second;
    int r = 0;
    // Acceptance needs both a successful run_plugin_call and a non-zero result from the callback.
    if (run_plugin_call(&p, nullptr, [&] { r = fn(key, value); }) && r) accepted = true;
  }
  if (accepted) return 1;
  // Without an earlier entry the key is erased, not set to "", because an empty live entry would
  // hide the plan's value.
  if (had)
    live[k] = before;
  else
    live.erase(k);
  return 0;
}

void mod_runtime_note_vsync_forced_off() {
  const ModResolution::Plugin* p = state().hook_plugin;
  if (!p || p->package.empty() || p->feature.empty()) return;
  const std::string name = p->package + "/" + p->feature;
  // emplace reports false for a name already present, so a plugin that forces vsync off every
  // frame gets the notice at most once. The feature is recorded even when its manifest declares
  // the setting.
  if (!vsync_forced_features().emplace(name, true).second) return;
  const ModFeature* f = state().manager.selected_feature(p->package, p->feature);
  if (!f || !f->vsync_off) {
    std::printf("kestralon: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                "the launcher can show that only from now on, not before the first session\n",
                name.c_str());
    std::fflush(stdout);
  }
}

// Asks the manager's current selection, while psx_mod_feature_active asks the committed plan, so
// the two can differ after a menu change.
int psx_mod_feature_selected(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& s = state();
  if (!s.initialized) return 0;
  return s.manager.feature_enabled(package, feature) ? 1 : 0;
}

int psx_mod_feature_active(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& s = state();
  if (!s.initialized || !s.committed.ok) return 0;
  return has_plan_plugin(s, package, feature) ? 1 : 0;
}

int psx_mod_feature_enable(const char* package, const char* feature, int enabled) {
  if (!package || !feature) return 0;
  if (!state().initialized) return 0;
  return KestralonV4::provider_feature_enable_change(package, feature, enabled);
}

// Goes through the provider and writes no live entry here; while a live entry for the option
// exists, psx_mod_option_value still returns that one.
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  if (!state().initialized) return 0;
  return KestralonV4::provider_feature_option_change(package, feature, option, value);
}

// Saves what the manager holds; live values sit in this file's own map, outside it.
int psx_mod_save_selection() {
  RuntimeMods& s = state();
  if (!s.initialized) return 0;
  std::string why;
  if (s.manager.save_state(&why)) return 1;
  std::fprintf(stderr, "kestralon: mods: could not save state.toml: %s\n", why.c_str());
  std::fflush(stderr);
  return 0;
}
