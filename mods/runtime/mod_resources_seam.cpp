// Seam: feature resource lookups are not built yet beyond the committed
// plan's own records: a plugin's resource is the plan resource of its package
// and feature with that id (its path, or its verified bytes when the plan
// loaded them); generated defaults and texture-pack checks stay with the
// package store.
#include <cstring>

#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {
const ModResolution::Resource* current_resource(const char* name) {
  const RuntimeMods& s = state();
  const ModResolution::Plugin* p = s.hook_plugin;
  if (!p || !name) return nullptr;
  for (const ModResolution::Resource& r : s.committed.resources)
    if (r.package == p->package && r.feature == p->feature && r.id == name) return &r;
  return nullptr;
}
}  // namespace

int mod_runtime_current_resource_path(const char* name, char* out, std::size_t out_size) {
  const ModResolution::Resource* r = current_resource(name);
  if (!r || r->path.empty()) return 0;
  const std::string text = r->path.string();
  if (text.size() + 1 > out_size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

int mod_runtime_current_resource_bytes(const char* name, const uint8_t** data, std::size_t* size) {
  const ModResolution::Resource* r = current_resource(name);
  if (!r || !r->data || r->data->empty()) return 0;
  *data = r->data->data();
  *size = r->data->size();
  return 1;
}

}  // namespace KestralonV4
