// Netplay mod negotiation and the title profile commit: feature list texts,
// own-view features, the portable fingerprint and its verification, the four
// commit paths, clearing and restoring around a match, and the title
// profile's selectors, settings identity and loading selection.
#include "mods/runtime/mod_netplay.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Decides which mods a match runs with and compares the result with the host through a
// fingerprint. When a title profile is present, the commit paths hand over to
// mod_runtime_commit_netplay; otherwise the room's caps lead to a direct commit, the host's plan
// or own-view features alone. Paths that replace the player's selection first keep it in
// offline_manager_before_netplay(), and mod_runtime_end_netplay puts it back. session_plan_fp()
// holds the fingerprint that mod_runtime_verify_session_plan_fp compares with.
bool netplay_lobby_view = false;

// Returns false in every case, so a caller can set the text and refuse in one statement; a null
// error is allowed.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// A refusal's own text, else the fallback.
std::string reason_or(const std::string& own, const std::string& fallback) { return own.empty() ? fallback : own; }

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers for which that matters test for it themselves.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

const PsxLobbyMatchCaps* match_caps() {
  const ModRuntimeHostLink& link = mod_runtime_host_link();
  return link.match_caps ? link.match_caps() : nullptr;
}

bool caps_present(const PsxLobbyMatchCaps* caps) { return caps && caps->valid; }

// The package has only its implicit feature.
bool implicit_only(const ModPackage& p) { return p.features.size() == 1 && p.features[0].implicit; }

bool package_has_enabled_feature(const ModPackageManager& m, const std::string& id) {
  const ModPackage* p = m.selected_package(id);
  if (!p) return false;
  const auto it = m.selections.find(id);
  // A package without a stored selection is judged by a default one.
  return has_enabled_feature(*p, it == m.selections.end() ? ModSelection{} : it->second);
}

// Installed package ids with a selected version, ascending.
std::vector<std::string> selected_ids(const ModPackageManager& m) {
  // The ids are copied, so callers can change selections while they walk the list.
  std::vector<std::string> ids;
  for (const auto& [id, versions] : m.catalog)
    if (m.selected_package(id)) ids.push_back(id);
  return ids;
}

const PsxLobbyModPkg* offered(const PsxLobbyMatchCaps* caps, const std::string& id) {
  // The count comes from the room and is held to 0..12 before it is used as an index: 40 reads 12
  // entries and -1 reads none. The caps pointer must not be null.
  const int n = caps->mod_count < 0 ? 0 : (caps->mod_count > 12 ? 12 : caps->mod_count);
  for (int i = 0; i < n; ++i)
    if (id == caps->mods[i].id) return &caps->mods[i];
  return nullptr;
}

// Path and digest are written together, and only after success. A caller that must not keep an old
// digest clears it beforehand.
bool measure(RuntimeMods& s, const fs::path& disc, std::string* error) {
  std::string digest;
  if (!measured_disc_digest(disc, digest, error)) return false;
  s.measured_disc_path = disc;
  s.measured_disc_sha256 = digest;
  return true;
}

// An empty result means "no usable fingerprint". The plan must resolve, and its resources must
// have a 64-character digest and loaded data. The selection is passed separately so that a changed
// copy can be measured against the session's game and disc.
std::string fingerprint_of(const RuntimeMods& s, const ModPackageManager& selection) {
  const ModResolution plan = selection.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  if (!plan.ok) return std::string();
  for (const ModResolution::Resource& r : plan.resources)
    if (r.sha256.size() != 64 || !r.data) return std::string();
  return plan.fingerprint;
}

// ---- Own-view commit ----

bool commit_netplay_own_features(const fs::path& disc, bool host_only_only, std::string* error) {
  std::string scratch;
  // The clear comes first, so the early returns below leave the match without the earlier plan.
  mod_runtime_clear_for_netplay(&scratch);
  RuntimeMods& s = state();
  if (!s.initialized) return true;
  if (disc != s.measured_disc_path || s.measured_disc_sha256.empty()) {
    std::string digest, why;
    // A disc that cannot be measured is not an error here; the plan is then resolved with an empty
    // digest.
    if (!measured_disc_digest(disc, digest, &why)) digest.clear();
    s.measured_disc_path = disc;
    s.measured_disc_sha256 = digest;
  }
  const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  // A plan that does not resolve does not stop the match; the player just gets no own-view mods.
  if (!plan.ok) return true;
  std::vector<std::string> keys = mod_runtime_netplay_view_features(plan);
  if (host_only_only) {
    std::vector<std::string> kept;
    for (const std::string& key : keys) {
      const std::size_t slash = key.find('/');
      // Keys have the form "package/feature" and are cut at the first slash.
      if (slash != std::string::npos && mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1)))
        kept.push_back(key);
    }
    keys.swap(kept);
  }
  if (keys.empty()) return true;
  const std::set<std::string> wanted(keys.begin(), keys.end());
  // The switching off happens on a copy, so the player's own selection stays untouched and needs
  // no restore.
  ModPackageManager copy = s.manager;
  for (const std::string& id : selected_ids(s.manager)) {
    const ModPackage* p = s.manager.selected_package(id);
    for (const ModFeature& f : p->features) {
      if (f.implicit || wanted.count(id + "/" + f.id)) continue;
      ModFeatureSelection& record = copy.selections[id].features[f.id];
      // Both fields are written, so the record states "off" explicitly instead of looking like a
      // choice that was never made.
      record.enabled = false;
      record.enabled_set = true;
    }
  }
  ModResolution view = copy.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  std::string why;
  if (install_plan(s, std::move(view), false, false, &why)) {
    // Set after the install succeeded; mod_runtime_netplay_view_active and
    // mod_runtime_netplay_input_active depend on it.
    s.own_view_plan = true;
    for (const std::string& key : keys) std::printf("kestralon: netplay keeps %s for this player's own view only\n", key.c_str());
    std::fflush(stdout);
    if (error) error->clear();
    return true;
  }
  std::fprintf(stderr, "kestralon: netplay own-view mods unavailable (%s)\n", why.c_str());
  std::fflush(stderr);
  // A failed install ends in a clear and still returns true, so own-view mods cannot prevent a
  // match.
  mod_runtime_clear_for_netplay(error);
  return true;
}

// ---- Title profile: settings preparation ----

bool prepare_profile_settings(const RODIdeNetplayProfile* profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string& identity, std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialized) return fail(error, "Title netplay settings catalog is not initialized");
  identity.clear();
  // A profile without a settings package succeeds with an empty identity, which the caller takes
  // as "no settings to compare".
  if (!profile->settings_package) return true;
  const std::string package = profile->settings_package, feature = profile->settings_feature;
  const ModPackage* p = s.manager.selected_package(package);
  if (!p || !find_feature(*p, feature)) return fail(error, "Title netplay settings feature is not installed");
  ModPackageManager copy = s.manager;
  std::string why;
  // The feature is switched off while its options are changed and on again once the values are
  // complete.
  if (!copy.set_feature_enabled(package, feature, false, &why)) return fail(error, why);
  std::vector<const ModOption*> options;
  for (const ModOption& o : p->options)
    if (o.feature == feature) options.push_back(&o);
  // With no room, or a room without mods, the player's own option values are used.
  if (!caps_present(caps) || caps->mod_count == 0) {
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, s.manager.feature_option_value(package, feature, o->id), &why))
        return fail(error, why);
  } else if (caps->mod_count == 1 && package == caps->mods[0].id && p->version == caps->mods[0].ver) {
    const std::string feats = caps->mods[0].feats;
    std::string key, value;
    feat_token_split(feats, key, value);
    // The offer must be one token for this very feature: "fx=a~1" passes for feature "fx", while
    // "fx,gy" is refused.
    if (key != feature || feats.find(',') != std::string::npos)
      return fail(error, "Title netplay profile accepts only its declared settings feature");
    // Options go back to their defaults first. Otherwise an option the offer leaves out would keep
    // this player's value and give a different identity.
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, o->default_value, &why)) return fail(error, why);
    if (!feat_csv_apply_options(copy, package, feature, feats, &why)) return fail(error, why);
  } else {
    return fail(error, "Title netplay profile accepts only its declared settings package");
  }
  if (!copy.set_feature_enabled(package, feature, true, &why)) return fail(error, why);
  ModSelection& sel = plan.selections[package];
  // The package is marked off while its one feature is marked on; the record holds the settings
  // and nothing else of the package.
  sel.enabled = false;
  sel.version = p->version;
  sel.values.clear();
  ModFeatureSelection record;
  record.enabled = true;
  record.enabled_set = true;
  for (const ModOption* o : options) record.values[o->id] = copy.feature_option_value(package, feature, o->id);
  sel.features[feature] = record;
  // Computed from the same record that goes into the plan, so the fingerprint describes exactly
  // the values in use.
  identity = title_settings_identity(package, p->version, feature, record);
  return true;
}

}  // namespace

// ---- Feature list texts ----

void feat_token_split(const std::string& token, std::string& key, std::string& value) {
  // Cuts at the first "=": "fx=a~1+b~2" gives "fx" and "a~1+b~2", and "fx" alone gives an empty
  // value.
  const std::size_t eq = token.find('=');
  if (eq == std::string::npos) {
    key = token;
    value.clear();
    return;
  }
  key = token.substr(0, eq);
  value = token.substr(eq + 1);
}

bool feat_csv_wants(const std::string& feats, const std::string& feature) {
  // An empty list means that the whole package is wanted. Otherwise a feature counts when its key
  // appears, with or without options.
  if (feats.empty()) return true;
  for (const std::string& token : split(feats, ',')) {
    std::string key, value;
    feat_token_split(token, key, value);
    if (key == feature) return true;
  }
  return false;
}

bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& feats, std::string* error) {
  std::string options;
  bool found = false;
  for (const std::string& token : split(feats, ',')) {
    std::string key, value;
    feat_token_split(token, key, value);
    // The first token for the feature that carries options is used. For "fx=size~2+mode~fast" the
    // option size becomes 2 and mode becomes fast.
    if (key == feature && !value.empty()) {
      options = value;
      found = true;
      break;
    }
  }
  // A feature listed without options keeps the values the manager already has.
  if (!found) return true;
  std::vector<std::string> items = split(options, '+');
  if (!items.empty() && items.back().empty()) items.pop_back();  // a trailing "+" ends the list
  for (const std::string& item : items) {
    const std::size_t tilde = item.find('~');
    // An option needs a name before the "~"; the value after it may be empty.
    if (tilde == std::string::npos || tilde == 0)
      return fail(error, package + "/" + feature + ": malformed option in netplay mod plan");
    const std::string id = item.substr(0, tilde);
    std::string why;
    // Options set before a refusal stay set in this manager. The callers therefore pass a copy or
    // restore a backup.
    if (!manager.set_feature_option(package, feature, id, item.substr(tilde + 1), &why))
      return fail(error, reason_or(why, package + "/" + feature + ": unsupported netplay option " + id));
  }
  return true;
}

// ---- Own-view features ----

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
  // Maps "package/feature" to whether the feature affects just this player. Once a mark is false,
  // nothing below raises it again.
  std::map<std::string, bool> marks;
  for (const ModResolution::Plugin& x : plan.plugins) {
    const std::string key = x.package + "/" + x.feature;
    // One of these roles is enough for a plugin, but a feature qualifies only if each of its
    // plugins has one.
    const bool role = x.local_view || x.input || x.host_output || x.host_only;
    const auto it = marks.find(key);
    if (it == marks.end())
      marks[key] = role;
    else if (!role)
      it->second = false;
  }
  // Writes and overlays disqualify their feature even when its plugins would pass.
  for (const ModResolution::Write& w : plan.writes) marks[w.package + "/" + w.feature] = false;
  for (const ModResolution::Overlay& o : plan.overlays) marks[o.package + "/" + o.feature] = false;
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) marks[d.package + "/*"] = false;
  std::vector<std::string> keys;
  for (const auto& [key, yes] : marks) {
    if (!yes) continue;
    const std::string package = key.substr(0, key.find('/'));
    if (marks.count(package + "/*")) continue;
    keys.push_back(key);
  }
  return keys;
}

// ---- Portable fingerprint and verification ----

std::string mod_runtime_plan_fingerprint_portable(const fs::path& disc, std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialized) return std::string();
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  // Without a loading plugin, a digest already measured for this path is reused, and an empty path
  // keeps the recorded disc.
  if (!profile || !profile->loading_plugin) {
    if (!disc.empty() && (disc != s.measured_disc_path || s.measured_disc_sha256.empty())) {
      if (!measure(s, disc, error)) return std::string();
    }
    return fingerprint_of(s, s.manager);
  }
  s.measured_disc_path = disc;
  // With a loading plugin the disc is measured afresh. The old digest is cleared first, so a
  // failure does not leave it paired with the new path.
  s.measured_disc_sha256.clear();
  if (!measure(s, disc, error)) return std::string();
  // Covers the selection reduced to the loading feature, the same one that
  // mod_runtime_commit_netplay starts from.
  return fingerprint_of(s, title_loading_selection(s.manager));
}

std::string mod_runtime_plan_fingerprint_portable() {
  return mod_runtime_plan_fingerprint_portable(state().measured_disc_path, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string& session = session_plan_fp();
  // No session fingerprint means there is nothing to compare, and that passes. Once there is one,
  // failing to compute a local fingerprint is a refusal.
  if (session.empty()) return true;
  const std::string here = mod_runtime_plan_fingerprint_portable(state().measured_disc_path, nullptr);
  if (!here.empty() && here == session) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  // The first 16 characters are shown for reading; the comparison above uses the full text.
  if (!here.empty()) text += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
  return fail(error, text);
}

// The plan argument is not used: the fingerprint is computed again from the session's current
// selection.
bool mod_runtime_verify_session_plan_fp(const ModResolution&, std::string* error) {
  return mod_runtime_verify_session_plan_fp(error);
}

// ---- Commit paths ----

bool mod_runtime_commit_netplay_view(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  // Host-only features are not singled out here, so the other own-view features stay as well.
  return commit_netplay_own_features(disc, false, error);
}

bool mod_runtime_commit_for_direct_netplay(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  RuntimeMods& s = state();
  if (!s.initialized) {
    mod_runtime_set_session_plan_fp("");
    return true;
  }
  const ModPackageManager backup = s.manager;
  const std::string backup_fp = session_plan_fp();
  // While this is empty, mod_runtime_verify_session_plan_fp accepts the local plan; a direct match
  // has no fingerprint from a room to compare with.
  mod_runtime_set_session_plan_fp("");
  if (!mod_runtime_commit(disc, error, false)) {
    s.manager = backup;
    mod_runtime_set_session_plan_fp(backup_fp);
    return false;
  }
  const std::string fp = mod_runtime_plan_fingerprint_portable(s.measured_disc_path, nullptr);
  // A commit without a 64-character fingerprint is refused and rolled back below, because the
  // other side would have nothing to compare.
  if (fp.size() == 64) {
    mod_runtime_set_session_plan_fp(fp);
    // An earlier saved selection is kept. Overwriting it on a second commit could store a match's
    // selection as the player's own.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = backup;
    return true;
  }
  s.manager = backup;
  mod_runtime_set_session_plan_fp(backup_fp);
  return fail(error, "LAN mods did not produce a verified content fingerprint.");
}

bool mod_runtime_commit_for_netplay(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  const PsxLobbyMatchCaps* caps = match_caps();
  // No valid room caps means the direct path.
  if (!caps_present(caps)) return mod_runtime_commit_for_direct_netplay(disc, error);
  // A room that offers no mods has no shared plan, so just the host-only own-view features may
  // stay.
  if (caps->mod_count < 1) {
    mod_runtime_set_session_plan_fp("");
    return commit_netplay_own_features(disc, true, error);
  }
  if (!caps->mod_plan_fp[0]) return fail(error, "Netplay mod plan is missing its fingerprint.");
  RuntimeMods& s = state();
  const ModPackageManager backup = s.manager;
  const std::string backup_fp = session_plan_fp();
  // Set before the commit, so a verification from here on compares with the host's value and not
  // with an older one.
  mod_runtime_set_session_plan_fp(caps->mod_plan_fp);
  // Selection and fingerprint are rolled back together; a refusal below must go through this once
  // they have been changed.
  auto failure = [&](const std::string& text) {
    s.manager = backup;
    mod_runtime_set_session_plan_fp(backup_fp);
    return fail(error, text);
  };
  const int count = caps->mod_count > 12 ? 12 : caps->mod_count;
  if (s.initialized) {
    ModPackageManager& m = s.manager;
    std::string why;
    // Versions are selected first, because the features and options examined later are those of
    // the selected version.
    for (int i = 0; i < count; ++i) {
      const PsxLobbyModPkg& e = caps->mods[i];
      if (!e.id[0] || !e.ver[0]) continue;
      if (!m.select_version(e.id, e.ver, &why))
        return failure(reason_or(why, std::string(e.id) + " " + e.ver + " is not installed"));
    }
    bool changed = true;
    // A switch may be refused until another one has been made, so the sweep repeats while
    // something changed, at most 8 times. Failing to switch something off is tolerated here;
    // failing to switch on an offered item refuses the plan.
    for (int pass = 0; pass < 8 && changed; ++pass) {
      changed = false;
      for (const std::string& id : selected_ids(m)) {
        const ModPackage* p = m.selected_package(id);
        const PsxLobbyModPkg* entry = offered(caps, id);
        if (implicit_only(*p)) {
          // A package with just its implicit feature is switched as a whole: on when the room
          // offers it, off when it does not.
          if (package_has_enabled_feature(m, id) != (entry != nullptr)) {
            why.clear();
            if (m.set_enabled(id, entry != nullptr, &why))
              changed = true;
            else if (entry)
              return failure(why);
          }
          continue;
        }
        for (const ModFeature& f : p->features) {
          // Host-only features are not part of the shared plan and keep the player's setting.
          if (f.host_only) continue;
          const bool wanted = entry && feat_csv_wants(entry->feats, f.id);
          if (m.feature_enabled(id, f.id) == wanted) continue;
          why.clear();
          if (m.set_feature_enabled(id, f.id, wanted, &why))
            changed = true;
          else if (wanted)
            return failure(why);
        }
      }
    }
    // The second walk covers the offered packages alone and is stricter: they must be installed,
    // their feature names must be known, and their options are applied.
    for (int i = 0; i < count; ++i) {
      const PsxLobbyModPkg& e = caps->mods[i];
      if (!e.id[0]) continue;
      const ModPackage* p = m.selected_package(e.id);
      if (!p) return failure(std::string(e.id) + " is not installed");
      if (implicit_only(*p)) {
        why.clear();
        if (!m.set_enabled(e.id, true, &why)) return failure(why);
        continue;
      }
      if (e.feats[0]) {
        for (const std::string& token : split(e.feats, ',')) {
          std::string key, value;
          feat_token_split(token, key, value);
          // An unknown name is an error here; the sweep above looks up its own features in the
          // list and would pass over it.
          if (!find_feature(*p, key)) return failure(std::string(e.id) + ": unknown netplay feature " + key);
        }
      }
      // A copy, because the manager is changed while the features are walked.
      const std::vector<ModFeature> features = p->features;
      for (const ModFeature& f : features) {
        if (f.host_only) continue;
        const bool wanted = feat_csv_wants(e.feats, f.id);
        why.clear();
        // A refusal matters just for a feature the host wants on.
        if (!m.set_feature_enabled(e.id, f.id, wanted, &why) && wanted) return failure(why);
        if (wanted && !feat_csv_apply_options(m, e.id, f.id, e.feats, &why)) return failure(why);
      }
    }
  }
  std::string why;
  if (!mod_runtime_commit(disc, &why, false)) return failure(why);
  // The selection saved is the one from before the host's plan was applied, and an existing one is
  // kept.
  if (!offline_manager_before_netplay()) offline_manager_before_netplay() = backup;
  return true;
}

bool mod_runtime_commit_netplay(const fs::path& disc, std::string* error) {
  std::string scratch;
  // The previous plan is cleared before any check, so a refusal below does not leave it running.
  mod_runtime_clear_for_netplay(&scratch);
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile) return true;
  RuntimeMods& s = state();
  if (!s.initialized || !mod_plugin_registered(profile->id))
    return fail(error, "Title netplay simulation plugin is not registered");
  const PsxLobbyMatchCaps* caps = match_caps();
  const bool room = caps_present(caps);
  ModResolution plan;
  std::string identity;
  bool loading = false;
  // Held aside until the checks have passed; the player's selection is replaced at the very end.
  std::optional<ModPackageManager> loading_selection;
  if (!profile->loading_plugin) {
    if (!prepare_profile_settings(profile, caps, plan, identity, error)) return false;
  } else {
    ModPackageManager m = title_loading_selection(s.manager);
    std::string why;
    if (room) {
      // An empty room plan switches the loading feature off, whatever this player chose.
      if (caps->mod_count == 0) {
        if (!m.set_feature_enabled(profile->loading_package, profile->loading_feature, false, &why))
          return fail(error, why);
      } else if (caps->mod_count == 1 && std::strcmp(caps->mods[0].id, profile->loading_package) == 0 &&
                 std::strcmp(caps->mods[0].feats, profile->loading_feature) == 0) {
        if (!m.select_version(profile->loading_package, caps->mods[0].ver, &why)) return fail(error, why);
        if (!m.set_feature_enabled(profile->loading_package, profile->loading_feature, true, &why))
          return fail(error, why);
      } else {
        return fail(error, "Unsupported mod in the title netplay loading plan");
      }
    }
    // Read after the room's wish was applied, so it reflects the agreed state. Without a room it
    // is the player's own choice.
    loading = m.feature_enabled(profile->loading_package, profile->loading_feature);
    s.measured_disc_path = disc;
    s.measured_disc_sha256.clear();
    if (!measure(s, disc, error)) return false;
    plan = m.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
    // The loading option may bring in its plugin and nothing else: writes, overlays, derived discs
    // or resources refuse the plan.
    const bool clean = plan.ok && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                       plan.resources.empty();
    // With loading on, exactly the profile's one registered plugin must be there; with it off,
    // there must be no plugin.
    const bool plugins_ok = loading ? (plan.plugins.size() == 1 && plan.plugins[0].id == profile->loading_plugin &&
                                       mod_plugin_registered(profile->loading_plugin))
                                    : plan.plugins.empty();
    if (!clean || !plugins_ok) return fail(error, "Title loading option must resolve to its native plugin");
    if (room && caps->mod_count == 1 && plan.fingerprint != caps->mod_plan_fp)
      return fail(error, "Title loading option differs from the host's verified plan");
    identity = plan.fingerprint;
    loading_selection = std::move(m);
  }
  // For a settings profile the identity was built from the offered values; it must equal the
  // fingerprint sent with the offer.
  if (profile->settings_package && room && caps->mod_count != 0 && identity != caps->mod_plan_fp)
    return fail(error, "Title netplay settings fingerprint does not match the host offer");
  bool renderer_option = false;
  if (profile->renderer_option && profile->settings_package) {
    // Read from the plan, not from the manager, because the plan holds the values agreed for this
    // match.
    const auto sel = plan.selections.find(profile->settings_package);
    if (sel != plan.selections.end()) {
      const auto f = sel->second.features.find(profile->settings_feature);
      if (f != sel->second.features.end()) {
        const auto v = f->second.values.find(profile->renderer_option);
        renderer_option = v != f->second.values.end() && v->second == profile->renderer_option_value;
      }
    }
  }
  bool renderer_joins = false;
  // The renderer joins for a non-zero aspect or for the matching option value, and it must then be
  // registered.
  if ((psx_mod_netplay_aspect() != 0 || renderer_option) && profile->renderer_plugin) {
    if (!mod_plugin_registered(profile->renderer_plugin))
      return fail(error, "Title netplay renderer plugin is not registered");
    renderer_joins = true;
  }
  // A profile with neither settings nor a loading plugin has no way to apply an offered package,
  // so it refuses one.
  if (!profile->settings_package && !profile->loading_plugin && room && caps->mod_count != 0)
    return fail(error, "Title netplay profile does not accept package mod plans");
  if (!psx_mod_netplay_set_options_identity(identity.c_str()))
    return fail(error, "Title netplay settings identity is invalid");
  if (profile->loading_plugin) psx_mod_netplay_set_loading(loading ? 1 : 0);
  // A plan from the settings path was filled in by hand and not resolved, so its ok flag is set
  // here.
  plan.ok = true;
  if (identity.empty()) {
    // Without settings or loading content, the profile's version text serves as the fingerprint.
    plan.fingerprint = profile->version;
  } else {
    char content[65];
    if (!psx_mod_netplay_content_identity("", content)) return false;
    plan.fingerprint = content;
  }
  ModResolution::Plugin sim;
  sim.id = profile->id;
  sim.package = profile->settings_package ? profile->settings_package : "";
  sim.feature = profile->settings_feature ? profile->settings_feature : "";
  // The simulation plugin goes after a loading plugin, if there is one, and the renderer comes
  // last.
  plan.plugins.push_back(sim);
  if (renderer_joins) {
    ModResolution::Plugin r;
    r.id = profile->renderer_plugin;
    plan.plugins.push_back(r);
  }
  s.measured_disc_path = disc;
  // The refusals are behind this point. The plan is stored and the live overrides are reset before
  // netplay becomes active below, because requested_netplay_players reads the committed plan once
  // it is.
  s.committed = std::move(plan);
  s.plan_installed = true;
  reset_live_option_overrides();
  if (!profile->loading_plugin) {
    mod_runtime_set_session_plan_fp("");
  } else {
    // The player's selection must be saved before the next line overwrites it.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = s.manager;
    s.manager = std::move(*loading_selection);
    mod_runtime_set_session_plan_fp(identity);
    std::printf("kestralon: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
  }
  psx_mod_netplay_set_active(1);
  std::printf("kestralon: title netplay profile %s (%s)\n", profile->version, profile->id);
  std::fflush(stdout);
  return true;
}

// ---- Session values ----

std::string& session_plan_fp() {
  // A local static is built at its first use, so callers need not care about the start-up order of
  // other files.
  static std::string fingerprint;
  return fingerprint;
}

void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { session_plan_fp() = fingerprint; }
const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }

// Holds a value exactly while a player's selection waits to be restored, so testing it shows
// whether one has been saved.
std::optional<ModPackageManager>& offline_manager_before_netplay() {
  static std::optional<ModPackageManager> store;
  return store;
}

void mod_runtime_set_netplay_lobby_view(bool active) { netplay_lobby_view = active; }
bool mod_runtime_lobby_view() { return netplay_lobby_view; }
void mod_runtime_set_launcher_netplay_context(bool active) { state().launcher_netplay_context = active; }

bool mod_runtime_netplay_input_active() {
  const RuntimeMods& s = state();
  // Restricted to an own-view plan; an input plugin in another committed plan does not count.
  if (!s.own_view_plan || !s.committed.ok) return false;
  for (const ModResolution::Plugin& x : s.committed.plugins)
    if (x.input) return true;
  return false;
}

// ---- Title profile selectors, settings identity, loading selection ----

const RODIdeNetplayProfile* requested_netplay_profile() {
  const RuntimeMods& s = state();
  const RODIdeNetplayProfile* first_open = nullptr;
  for (uint32_t i = 0; i < psx_mod_netplay_profile_count(); ++i) {
    const RODIdeNetplayProfile* p = psx_mod_netplay_profile_at(i);
    if (p->gated) {
      // An enabled gated profile wins over an open one, even if the open one comes earlier. Before
      // initialisation gated profiles are passed over.
      if (s.initialized && s.manager.feature_enabled(p->settings_package, p->settings_feature)) return p;
    } else if (!first_open) {
      first_open = p;
    }
  }
  // The first profile without a gate, or null when there is none.
  return first_open;
}

int requested_netplay_players() {
  const RODIdeNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) return 0;
  const int n = static_cast<int>(p->max_players);
  if (n == 0 || !p->seat_option) return n;
  const RuntimeMods& s = state();
  // During a match the seat option comes from the committed plan; before it, from the player's
  // current selection.
  const std::string value = psx_mod_netplay_is_active()
                                ? s.manager.feature_option_value(s.committed, p->settings_package, p->settings_feature,
                                                                 p->seat_option)
                                : s.manager.feature_option_value(p->settings_package, p->settings_feature, p->seat_option);
  // The value "none" gives up one seat: a maximum of 4 becomes 3.
  return value == "none" ? n - 1 : n;
}

int mod_runtime_netplay_player_limit(int players) {
  const int n = psx_mod_netplay_player_count();
  // A count of 0 means the profile sets no limit and the game's own number stands.
  return n != 0 ? n : players;
}

std::string title_settings_identity(const std::string& package, const std::string& version, const std::string& feature,
                                    const ModFeatureSelection& record) {
  // Both sides must build this text byte for byte the same. For package "p", version "1", feature
  // "f" and option a=1, the lines after the first are p, 1, f and a=1, each ended by a newline.
  std::string text = "psx-trusted-settings-v1\n" + package + "\n" + version + "\n" + feature + "\n";
  for (const auto& [id, value] : record.values) text += id + "=" + value + "\n";  // std::map: ascending byte order
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return psx::hex_string(digest, sizeof digest);
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error) {
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile || !profile->settings_package || !caps_present(caps) || caps->mod_count != 1)
    return fail(error, "Title netplay settings offer is missing");
  // The plan filled in here is thrown away, and the preparation edits a copy of the manager, so
  // asking for the fingerprint changes no selection.
  ModResolution scratch;
  return prepare_profile_settings(profile, caps, scratch, fingerprint, error);
}

ModPackageManager title_loading_selection(const ModPackageManager& manager) {
  ModPackageManager copy = manager;
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  for (const std::string& id : selected_ids(manager)) {
    // Other packages are switched off as a whole. The ids come from the original manager, so the
    // edits to the copy do not affect the walk.
    if (!(profile && profile->loading_package && id == profile->loading_package)) copy.set_enabled(id, false, nullptr);
    const ModPackage* p = manager.selected_package(id);
    // Also applies within the loading package, whose features other than the loading one are
    // switched off. Refusals are not reported.
    for (const ModFeature& f : p->features)
      if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str())) copy.set_feature_enabled(id, f.id, false, nullptr);
  }
  return copy;
}

}  // namespace KestralonV4

// ---- Around a match ----

bool mod_runtime_netplay_view_active() {
  const KestralonV4::RuntimeMods& s = KestralonV4::state();
  return s.own_view_plan && s.committed.ok && !s.committed.plugins.empty();
}

void mod_runtime_end_netplay() {
  using namespace KestralonV4;
  RuntimeMods& s = state();
  std::string scratch;
  // A title profile is cleared even when no selection was saved, as happens with a settings
  // profile.
  if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(&scratch);
  if (!offline_manager_before_netplay()) return;
  mod_runtime_clear_for_netplay(&scratch);
  s.manager = std::move(*offline_manager_before_netplay());
  // Moving the value out leaves the optional engaged, so it is reset explicitly; otherwise the
  // next match would not save the player's selection.
  offline_manager_before_netplay().reset();
  mod_runtime_set_session_plan_fp("");
  // The preview is resolved again from the restored selection, so it no longer shows the match's
  // mods.
  s.preview = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, true);
}
