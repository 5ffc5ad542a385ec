// A running plugin's own resources: among the committed plan's resolved
// resources, those of the plugin's package and feature. Only while a plugin
// hook runs (its plugin is known) and the committed plan holds.
#include <cstring>

#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {

bool plugin_resource(const ModResolution::Resource& r, const ModResolution::Plugin& p, const char* name) {
  return r.package == p.package && r.feature == p.feature && r.id == name;
}

const ModResolution::Plugin* current_plugin(const char* name) {
  const RuntimeMods& s = state();
  if (!s.initialized || !s.committed.ok || !name || !*name) return nullptr;
  return s.hook_plugin;
}

}  // namespace

int mod_runtime_current_resource_path(const char* name, char* out, std::size_t out_size) {
  if (out && out_size > 0) out[0] = '\0';
  const ModResolution::Plugin* p = current_plugin(name);
  if (!p || !out || out_size == 0) return 0;
  for (const ModResolution::Resource& r : state().committed.resources) {
    if (!plugin_resource(r, *p, name)) continue;
    const std::string text = r.path.string();
    if (text.empty() || text.size() + 1 > out_size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
  }
  return 0;
}

int mod_runtime_current_resource_bytes(const char* name, const uint8_t** data, std::size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  const ModResolution::Plugin* p = current_plugin(name);
  if (!p || !data || !size) return 0;
  // A match held without verified bytes is passed over: a later resource of
  // the same id may carry them.
  for (const ModResolution::Resource& r : state().committed.resources) {
    if (!plugin_resource(r, *p, name) || !r.data || r.data->empty()) continue;
    *data = r.data->data();
    *size = r.data->size();
    return 1;
  }
  return 0;
}

}  // namespace KestralonV4
