// The rules that decide which mod features and packages the screens list.
#include <cstdint>
#include <cstring>

#include "launcher/host/launcher_text.h"

namespace {

constexpr char kSettingsPackage[] = "psx.runtime.settings";

// The provider's hide_hidden_features flag: the low 32 bits of its slot.
bool hide_on(const ZelvarLauncherCModProvider* p) {
  // Bits above the low 32 are ignored: a slot value of 0x100000000 reads as off.
  return p && (reinterpret_cast<uintptr_t>(p->slots[kZelvarModSlotFlags]) & 0xFFFFFFFFu) != 0;
}

bool hidden(const ZelvarLauncherCModFeature* f) { return f->hidden != 0; }

using CountFn = ZelvarLauncherCModCountFn;
using GetFn = ZelvarLauncherCModFeatureFn;

CountFn count_fn(const ZelvarLauncherCModProvider* p) {
  return p ? reinterpret_cast<CountFn>(p->slots[kZelvarModSlotCount]) : nullptr;
}
GetFn get_fn(const ZelvarLauncherCModProvider* p) {
  return p ? reinterpret_cast<GetFn>(p->slots[kZelvarModSlotFeature]) : nullptr;
}

}  // namespace

// True when the feature is hidden and the provider asks for hiding. This is not the opposite of
// being listed: a hidden, disabled feature with hiding off is neither.
bool launcher_mod_feature_concealed(const ZelvarLauncherCModProvider* provider, const ZelvarLauncherCModFeature* f) {
  return f && hidden(f) && hide_on(provider);
}

bool launcher_mod_feature_listed(const ZelvarLauncherCModProvider* provider, const ZelvarLauncherCModFeature* f) {
  // Features of the settings package are left out whatever their other flags say.
  if (!f || !std::strcmp(f->package_id, kSettingsPackage)) return false;
  if (!hidden(f)) return true;
  // With hiding off, a hidden feature is still listed only while it is enabled.
  return !hide_on(provider) && f->enabled;
}

// A package drops out only when hiding is on and it has at least one feature, all of them hidden.
// One without features stays listed, as does any package when the provider cannot be queried.
bool launcher_mod_package_listed(const ZelvarLauncherCModProvider* provider, const char* package) {
  CountFn count = count_fn(provider);
  GetFn get = get_fn(provider);
  if (!provider || !count || !get || !package || !hide_on(provider)) return true;
  const int n = count(provider->slots[0]);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    // A fresh zeroed record per call keeps one feature's fields from leaking into the next.
    ZelvarLauncherCModFeature f{};
    if (!get(provider->slots[0], i, &f) || std::strcmp(f.package_id, package)) continue;
    if (!hidden(&f)) return true;
    any = true;
  }
  return !any;
}

int launcher_mod_listed_feature_count(const ZelvarLauncherCModProvider* provider) {
  CountFn count = count_fn(provider);
  GetFn get = get_fn(provider);
  if (!count || !get) return 0;
  const int n = count(provider->slots[0]);
  int listed = 0;
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModFeature f{};
    if (get(provider->slots[0], i, &f) && launcher_mod_feature_listed(provider, &f)) ++listed;
  }
  return listed;
}
