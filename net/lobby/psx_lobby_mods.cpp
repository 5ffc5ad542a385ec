// The local player's mods as the room sees them, read through a launcher
// mod provider table (slot 0 its user pointer, null slots absent).
#include "net/lobby/psx_lobby_mods.h"

#include "net/lobby/ae_np.h"

#include <cstdio>
#include <cstring>

#include "include/zelvar_launcher_c.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_media_prepare.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_options.h"

namespace {

using PackageCountFn = int (*)(void*);
using PackageGetFn = int (*)(void*, int, ZelvarLauncherCModPackage*);
using VersionCountFn = int (*)(void*, const char*);
using VersionGetFn = int (*)(void*, const char*, int, ZelvarLauncherCModVersion*);

// Fetches a provider callback as a typed function pointer. A null provider gives null just like an
// empty slot, so callers test the result once for both. F must match the signature behind that
// index, because the cast checks nothing.
template <class F>
F slot(const ZelvarLauncherCModProvider* p, int index) {
  return p ? reinterpret_cast<F>(p->slots[index]) : nullptr;
}
void* user_of(const ZelvarLauncherCModProvider* p) { return p ? p->slots[0] : nullptr; }

// Bounded string copy: at most cap - 1 characters, with a terminator whenever dst has room. A cap
// of 8 turns "abcdefghij" into "abcdefg", and a null src gives an empty string.
void put(char* dst, size_t cap, const char* src) {
  if (!dst || cap == 0) return;
  const size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Count and getter are needed together, so a provider with just one of the two counts as having no
// list. The two checks below follow the same rule for versions and features.
bool has_package_list(const ZelvarLauncherCModProvider* p) {
  return slot<PackageCountFn>(p, kZelvarModSlotPackageCount) && slot<PackageGetFn>(p, kZelvarModSlotPackage);
}
bool has_versions(const ZelvarLauncherCModProvider* p) {
  return slot<VersionCountFn>(p, kZelvarModSlotVersionCount) && slot<VersionGetFn>(p, kZelvarModSlotVersion);
}
bool has_features(const ZelvarLauncherCModProvider* p) {
  return slot<ZelvarLauncherCModCountFn>(p, kZelvarModSlotCount) &&
         slot<ZelvarLauncherCModFeatureFn>(p, kZelvarModSlotFeature);
}

}  // namespace

// The installed package with that id (its selected version), if any.
bool ae_mod_package_get_by_id(const ZelvarLauncherCModProvider* p, const char* id, ZelvarLauncherCModPackage* out) {
  // This guard also covers a null provider, so callers may pass one and get false. out is written
  // on a match and otherwise left as it was.
  if (!has_package_list(p) || !id || !id[0]) return false;
  const int n = slot<PackageCountFn>(p, kZelvarModSlotPackageCount)(user_of(p));
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModPackage pkg{};
    if (slot<PackageGetFn>(p, kZelvarModSlotPackage)(user_of(p), i, &pkg) == 1 && std::strcmp(pkg.id, id) == 0) {
      *out = pkg;
      return true;
    }
  }
  return false;
}

// A plan or offer entry of the package: its id, version and name, builtin
// when the provider does not report it removable, no size.
void ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* e, const ZelvarLauncherCModPackage& pkg) {
  // Zeroing the whole entry also empties feats, which the plan builder relies on when it measures
  // that string to find where to append.
  std::memset(e, 0, sizeof *e);
  put(e->id, sizeof e->id, pkg.id);
  put(e->ver, sizeof e->ver, pkg.version);
  put(e->name, sizeof e->name, pkg.name);
  e->builtin = pkg.removable ? 0 : 1;
}

namespace {

void clear_plan(PsxLobbyMatchCaps* caps) {
  caps->mod_plan_fp[0] = '\0';
  caps->mod_count = 0;
  std::memset(caps->mods, 0, sizeof caps->mods);
}

// Drops the partly built plan before reporting, so a caller that ignores the -1 still holds caps
// with no mods and no fingerprint. The return value lets callers write "return fail(...)".
int fail(PsxLobbyMatchCaps* caps, std::string* error, const std::string& why) {
  clear_plan(caps);
  if (error) *error = why;
  return -1;
}

// Stands in when psx_lobby_caps_mod_plan gets no fingerprint function; runtime_prepare does the
// same for its prepare argument. Both work on the launcher's match disc.
std::string runtime_fingerprint(std::string* error) {
  return KestralonV4::mod_runtime_plan_fingerprint_portable(g_lnch_match_disc, error);
}

bool runtime_prepare(std::string* error) {
  return KestralonV4::mod_runtime_prepare_resources(g_lnch_match_disc, error);
}

}  // namespace

// Returns 0 with a zeroed offer when there is no package list, and 1 otherwise. present separates
// a provider that lists no packages (present 1, count 0) from one that cannot list them at all.
int psx_lobby_mod_offer_from_provider(const ZelvarLauncherCModProvider* provider, PsxLobbyModOffer* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!has_package_list(provider)) return 0;
  out->present = 1;
  void* user = user_of(provider);
  const int n = slot<PackageCountFn>(provider, kZelvarModSlotPackageCount)(user);
  for (int i = 0; i < n && out->count < 12; ++i) {
    ZelvarLauncherCModPackage pkg{};
    if (slot<PackageGetFn>(provider, kZelvarModSlotPackage)(user, i, &pkg) != 1 || !pkg.id[0]) continue;
    // With version slots, each installed version takes an entry of its own: a package with three
    // versions fills three of the 12 places, or just the last one if 11 are taken. A package that
    // reports no versions then adds nothing.
    if (has_versions(provider)) {
      const int versions = slot<VersionCountFn>(provider, kZelvarModSlotVersionCount)(user, pkg.id);
      for (int v = 0; v < versions && out->count < 12; ++v) {
        ZelvarLauncherCModVersion ver{};
        if (slot<VersionGetFn>(provider, kZelvarModSlotVersion)(user, pkg.id, v, &ver) != 1 || !ver.version[0])
          continue;
        PsxLobbyModPkg& e = out->pkgs[out->count++];
        ae_fill_lobby_mod_pkg_from_package(&e, pkg);
        // The package fill supplied the id and name but also the selected version's values;
        // version and builtin are replaced with those of the version being listed.
        put(e.ver, sizeof e.ver, ver.version);
        e.builtin = ver.removable ? 0 : 1;
      }
    } else {
      ae_fill_lobby_mod_pkg_from_package(&out->pkgs[out->count++], pkg);
    }
  }
  return 1;
}

void psx_lobby_refresh_mod_offer_from(const ZelvarLauncherCModProvider* provider) {
  if (!KestralonV4::mod_runtime_netplay_content_negotiation()) return;
  PsxLobbyModOffer offer{};
  psx_lobby_mod_offer_from_provider(provider, &offer);
  // A provider without a package list passes null here rather than an empty offer.
  psx_lobby_set_mod_offer(offer.present ? &offer : nullptr);
}

// Tells whether the provider holds the given package in the wanted version, with a short reason
// for the player when it does not. An entry with no id gives false with an empty reason.
bool psx_lobby_mod_pkg_installed_in(const ZelvarLauncherCModProvider* provider, const PsxLobbyModPkg* pkg,
                                    char* reason, size_t reason_size) {
  auto say = [&](const char* text) {
    if (reason && reason_size) put(reason, reason_size, text);
  };
  // Clears the caller's buffer first, so text from an earlier call cannot outlive a successful
  // check.
  say("");
  if (!pkg || !pkg->id[0]) return false;
  ZelvarLauncherCModPackage installed{};
  if (!ae_mod_package_get_by_id(provider, pkg->id, &installed)) {
    say("not installed");
    return false;
  }
  // The selected version is compared first, and the other installed versions are searched only if
  // it differs. An empty wanted version accepts whichever one is selected.
  if (pkg->ver[0] && std::strcmp(pkg->ver, installed.version) != 0) {
    bool found = false;
    if (has_versions(provider)) {
      void* user = user_of(provider);
      const int versions = slot<VersionCountFn>(provider, kZelvarModSlotVersionCount)(user, installed.id);
      for (int v = 0; v < versions && !found; ++v) {
        ZelvarLauncherCModVersion ver{};
        found = slot<VersionGetFn>(provider, kZelvarModSlotVersion)(user, installed.id, v, &ver) == 1 &&
                std::strcmp(ver.version, pkg->ver) == 0;
      }
    }
    if (!found) {
      say("version mismatch");
      return false;
    }
  }
  // The provider marks a package that does not fit the game image with a
  // warning (its text, when it has one, says why).
  if (installed.has_warning) {
    say(installed.warning[0] ? installed.warning : "does not match your game image");
    return false;
  }
  return true;
}

bool ae_mod_pkg_installed(const PsxLobbyModPkg* pkg, char* reason, size_t reason_size) {
  return psx_lobby_mod_pkg_installed_in(KestralonV4::mod_runtime_launcher_provider(), pkg, reason, reason_size);
}

// Appends a feature's options to feats, which must already end with that feature's id. For "hud"
// with options scale=2 and side=left the result is "hud=scale~2+side~left".
void ae_append_feature_options(char* feats, const ZelvarLauncherCModProvider* provider, const char* package,
                                      const char* feature) {
  constexpr size_t kCap = sizeof(PsxLobbyModPkg::feats);
  auto option = slot<ZelvarLauncherCModOptionFn>(provider, kZelvarModSlotOption);
  if (!feats || !option) return;
  const size_t before = std::strlen(feats);
  bool first = true;
  for (int i = 0;; ++i) {
    ZelvarLauncherCModOption o{};
    // There is no option count to ask for: the walk ends at the first index the provider does not
    // answer with 1.
    if (option(user_of(provider), package, feature, i, &o) != 1) break;
    if (!o.id[0]) continue;
    char piece[kCap];
    const int n = std::snprintf(piece, sizeof piece, "%s%s~%s", first ? "=" : "+", o.id, o.value);
    const size_t len = std::strlen(feats);
    // snprintf returns the full length wanted, so this test catches a cut piece as well as a full
    // buffer. On overflow all of this feature's options are removed, back to the length on entry,
    // so no partial list stays behind.
    if (n < 0 || len + static_cast<size_t>(n) >= kCap) {
      feats[before] = '\0';
      return;
    }
    std::memcpy(feats + len, piece, static_cast<size_t>(n) + 1);
    first = false;
  }
}

// Fills the caps' mod list and fingerprint. Returns 0 on success, which includes an empty plan,
// and -1 with the plan cleared on failure. The profile picks the mode: a loading feature limits
// the plan to loading features, a settings feature makes it that single entry, a profile with
// neither leaves it empty, and no profile takes the enabled mods. The two function arguments
// replace the runtime's own steps when given.
int psx_lobby_caps_mod_plan(PsxLobbyMatchCaps* caps, const ZelvarLauncherCModProvider* provider, std::string* error,
                            std::string (*fingerprint)(std::string* error), bool (*prepare)(std::string* error)) {
  if (!caps) return -1;
  if (error) error->clear();
  // The caps may be a copy of the room's current ones, so the previous plan has to go before any
  // early return.
  clear_plan(caps);
  void* user = user_of(provider);
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  // Loading mode: only the profile's loading feature counts.
  bool loading = false;
  if (profile) {
    if (profile->loading_feature && profile->loading_feature[0]) {
      loading = true;
    } else if (profile->settings_package && profile->settings_package[0] && profile->settings_feature &&
               profile->settings_feature[0]) {
      ZelvarLauncherCModPackage pkg{};
      if (!has_features(provider) || !ae_mod_package_get_by_id(provider, profile->settings_package, &pkg))
        return fail(caps, error, "Title netplay settings package is unavailable");
      const int n = slot<ZelvarLauncherCModCountFn>(provider, kZelvarModSlotCount)(user);
      for (int i = 0; i < n; ++i) {
        ZelvarLauncherCModFeature f{};
        if (slot<ZelvarLauncherCModFeatureFn>(provider, kZelvarModSlotFeature)(user, i, &f) != 1) continue;
        if (std::strcmp(f.package_id, profile->settings_package) != 0 ||
            std::strcmp(f.feature_id, profile->settings_feature) != 0)
          continue;
        // Entry 0 is free because the plan was just cleared. This feature is taken whether or not
        // its enabled flag is set.
        ae_fill_lobby_mod_pkg_from_package(&caps->mods[0], pkg);
        put(caps->mods[0].feats, sizeof caps->mods[0].feats, f.feature_id);
        ae_append_feature_options(caps->mods[0].feats, provider, f.package_id, f.feature_id);
        caps->mod_count = 1;
        std::string fp, why;
        // The settings fingerprint is computed from the caps themselves, so the entry, its options
        // and mod_count must be in place before this call.
        if (!KestralonV4::mod_runtime_netplay_settings_fingerprint(caps, fp, &why)) return fail(caps, error, why);
        put(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
        return 0;
      }
      return fail(caps, error, "Title netplay settings feature is unavailable");
    } else {
      return 0;
    }
  } else {
    // The plan names what the enabled mods become on the launcher's disc:
    // their prepared resources first.
    std::string why;
    if (!(prepare ? prepare : runtime_prepare)(&why))
      return fail(caps, error, why.empty() ? "the enabled mods' resources could not be prepared" : why);
  }
  if (!has_package_list(provider)) return 0;
  // Finds the package's entry in the plan, so several features of one package share an entry
  // instead of using up several of the 12.
  auto plan_index = [&](const char* id) {
    for (int i = 0; i < caps->mod_count; ++i)
      if (std::strcmp(caps->mods[i].id, id) == 0) return i;
    return -1;
  };
  if (has_features(provider)) {
    const int n = slot<ZelvarLauncherCModCountFn>(provider, kZelvarModSlotCount)(user);
    for (int i = 0; i < n; ++i) {
      ZelvarLauncherCModFeature f{};
      if (slot<ZelvarLauncherCModFeatureFn>(provider, kZelvarModSlotFeature)(user, i, &f) != 1 || !f.enabled) continue;
      if (KestralonV4::mod_runtime_feature_host_only(f.package_id, f.feature_id)) continue;
      if (loading && !psx_mod_netplay_loading_feature(f.package_id, f.feature_id)) continue;
      int at = plan_index(f.package_id);
      if (at < 0) {
        // Reached just for a package not yet in the plan: a thirteenth package fails the whole
        // plan, while more features of the twelve already there still go in.
        if (caps->mod_count == 12) return fail(caps, error, "too many enabled mods for lobby caps");
        ZelvarLauncherCModPackage pkg{};
        // The lookup comes before mod_count grows, so a feature whose package is not listed leaves
        // no blank entry.
        if (!ae_mod_package_get_by_id(provider, f.package_id, &pkg)) continue;
        at = caps->mod_count++;
        ae_fill_lobby_mod_pkg_from_package(&caps->mods[at], pkg);
      }
      char* feats = caps->mods[at].feats;
      const size_t len = std::strlen(feats);
      if (len > 382) continue;
      // Features are separated by commas, each followed by its own options, as in
      // "hud=scale~2,pad". The options call below must come after this one because it extends the
      // id at the end of the string.
      std::snprintf(feats + len, 384 - len, "%s%s", len ? "," : "", f.feature_id);
      feats[383] = '\0';
      ae_append_feature_options(feats, provider, f.package_id, f.feature_id);
    }
  } else if (!loading) {
    const int n = slot<PackageCountFn>(provider, kZelvarModSlotPackageCount)(user);
    for (int i = 0; i < n && caps->mod_count < 12; ++i) {
      ZelvarLauncherCModPackage pkg{};
      if (slot<PackageGetFn>(provider, kZelvarModSlotPackage)(user, i, &pkg) != 1 || !pkg.id[0] || !pkg.enabled)
        continue;
      ae_fill_lobby_mod_pkg_from_package(&caps->mods[caps->mod_count++], pkg);
    }
  }
  // An empty plan keeps an empty fingerprint. Once there are mods a fingerprint is required, so a
  // plan that lists mods without one is not returned as a success.
  if (caps->mod_count > 0) {
    std::string why;
    const std::string fp = (fingerprint ? fingerprint : runtime_fingerprint)(&why);
    if (fp.empty())
      return fail(caps, error, "enabled mods did not produce a portable netplay fingerprint");
    put(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
  }
  return 0;
}

PsxLobbyMatchCaps psx_lobby_caps_with_mod_plan(const ZelvarLauncherCSettings* settings,
                                               const ZelvarLauncherCModProvider* provider, std::string* plan_error) {
  PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
  if (plan_error) plan_error->clear();
  // A failed plan does not void the caps: they come back with their other settings, no mods, and
  // the cause in plan_error.
  if (KestralonV4::mod_runtime_netplay_content_negotiation()) psx_lobby_caps_mod_plan(&caps, provider, plan_error);
  return caps;
}

// Builds the host's match caps from the launcher's settings and sends them to the room. Returns -1
// outside a room, on a guest, when the mod plan fails or when the caps are not accepted.
int psx_lobby_publish_host_caps(const ZelvarLauncherCSettings* settings, const ZelvarLauncherCModProvider* provider,
                                int multitap_analog, std::string* plan_error) {
  if (plan_error) plan_error->clear();
  if (!psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
  const PsxLobbyMatchCaps* room = psx_lobby_match_caps();
  // Starting from the room's valid caps keeps the fields not set below as they are. It is a copy,
  // so a failure further down leaves the room's caps untouched.
  PsxLobbyMatchCaps caps = room && room->valid ? *room : ae_netplay_caps_from_settings(settings);
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  caps.valid = 1;
  caps.input_delay = g_lnch_lobby_input_delay;
  title_netplay_fix_caps_view(&caps);
  // Clamped after the title's adjustment, so whatever that call leaves ends up within 2 to 20: 0
  // becomes 2 and 25 becomes 20.
  caps.input_delay = clamp(caps.input_delay, 2, 20);
  caps.input_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
  caps.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  caps.relay = g_lnch_relay_host ? 1 : 0;
  caps.force_turn = g_lnch_force_turn ? 1 : 0;
  // Rollback needs both the launcher setting and the title's support; the setting alone publishes
  // 0.
  caps.rollback = g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
  caps.multitap_analog = multitap_analog ? 1 : 0;
  caps.guest_memcard_active = 0;
  caps.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  if (KestralonV4::mod_runtime_netplay_content_negotiation()) {
    std::string why;
    // Returning here means neither the mod offer nor the caps are updated, so a host whose plan
    // fails does not announce settings without its mods.
    if (psx_lobby_caps_mod_plan(&caps, provider, &why) != 0) {
      std::fprintf(stderr, "kestralon: cannot publish lobby mod plan: %s\n", why.c_str());
      if (plan_error) *plan_error = why;
      return -1;
    }
    psx_lobby_refresh_mod_offer_from(provider);
  }
  return psx_lobby_set_match_caps(&caps) == 0 ? 0 : -1;
}
