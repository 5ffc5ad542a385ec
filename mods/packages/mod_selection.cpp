// The selections: the setters (each validated against the chosen installed
// version, feature edits kept consistent with the package's own
// requirements and constraints), the queries, and the effective selections
// after disables and cross-package feature requirements.
#include <algorithm>
#include <set>
#include <system_error>

#include "base/toml_guard.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Returns false so that a setter can refuse in one statement; a null error pointer means the
// caller does not want the text.
bool refuse(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Tells packages with one implicit feature, switched and configured as a whole, from feature-style
// packages. The package-level setters accept the first kind only.
bool only_implicit(const ModPackage& p) { return p.features.size() == 1 && p.features[0].implicit; }

const ModSelection& empty_selection() {
  // Static, so that a reference to it stays valid after the lookup returns.
  static const ModSelection none;
  return none;
}

// Reads without creating an entry, unlike selections[id]. The difference matters because resolve
// treats an existing entry as a sign that the package was selected.
const ModSelection& selection_in(const std::map<std::string, ModSelection>& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? empty_selection() : it->second;
}

bool feature_on(const ModPackage& p, const ModSelection& s, const std::string& feature) {
  const ModFeature* f = find_feature(p, feature);
  return f && is_feature_enabled(p, s, *f);
}

}  // namespace

// ---- Requirements inside a package ---------------------------------------------------------------

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
  // The set holds the features on the current recursion path. If A requires B and B requires A,
  // the inner call for A finds itself there and returns true, leaving the work to the outer one.
  // The starting feature is not switched on here, as callers do that themselves. A failure can
  // leave the selection partly changed, so callers pass a copy.
  if (!visiting.insert(feature).second) return true;
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
    const ModFeature* g = find_feature(package, c.requires_feature);
    // A requirement can name neither an unknown feature nor an implicit one.
    if (!g || g->implicit) {
      visiting.erase(feature);
      return refuse(error, feature + ": has an invalid feature requirement");
    }
    ModFeatureSelection& fs_g = feature_selection(selection, g->id);
    fs_g.enabled = true;
    fs_g.enabled_set = true;
    // A required option value replaces whatever the user had chosen for that option.
    if (!c.requires_option.empty()) fs_g.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(package, selection, g->id, visiting, error)) {
      visiting.erase(feature);
      return false;
    }
  }
  // Taken off the path on success as on failure, so a feature reached through two branches is not
  // mistaken for a cycle.
  visiting.erase(feature);
  return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  // Repeats until a round changes nothing, since switching one feature off can break another's
  // requirement. With A needing B, B needing C and C off, the first round may pass A while B is
  // still on, drop B, and drop A in the next round. Nothing is switched on here, so the rounds
  // come to an end.
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      // Implicit features are left alone; they follow the package-level switch instead.
      if (!owner || owner->implicit || !is_feature_enabled(package, selection, *owner)) continue;
      if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
      ModFeatureSelection& f = feature_selection(selection, c.feature);
      f.enabled = false;
      // Marks the state as an explicit choice rather than leaving the feature to its default.
      f.enabled_set = true;
      changed = true;
    }
  }
}

// ---- Setters -------------------------------------------------------------------------------------------

bool ModPackageManager::set_enabled(const std::string& package, bool enabled, std::string* error) {
  // The first check catches an unknown package, the next a known package whose chosen version is
  // not there.
  if (!catalog.count(package)) return refuse(error, "package is not installed");
  const ModPackage* p = selected_package(package);
  if (!p) return refuse(error, "package/version is not installed");
  if (!only_implicit(*p)) return refuse(error, "feature-style packages must be enabled per feature");
  selections[package].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(const std::string& package, const std::string& version, std::string* error) {
  const auto it = catalog.find(package);
  // Stored features and option values are kept as they are and not checked against the new version
  // here; resolve checks them against the version in use.
  if (it == catalog.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
  selections[package].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& package, const std::string& option, const std::string& value,
                                   std::string* error) {
  const ModPackage* p = selected_package(package);
  if (!p) return refuse(error, "package/version is not installed");
  if (!only_implicit(*p)) return refuse(error, "feature-style package options must name a feature");
  // Options of the implicit feature are declared under the id "legacy", though their values are
  // stored directly on the selection.
  const ModOption* o = find_option(*p, "legacy", option);
  if (!o) return refuse(error, "unknown package option");
  if (!valid_option_value(*o, value)) return refuse(error, "invalid option value");
  selections[package].values[option] = value;
  return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                                            std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  if (!f || f->implicit) return refuse(error, "unknown package feature");
  // Edits go to a copy that replaces the stored selection once every check has passed, so a
  // refusal does not leave a half-made change.
  ModSelection working = selections[package];
  if (enabled) {
    // Suppression is tested in the reverse direction first: if an active package disables this
    // one, the request is refused instead of storing a choice that would have no effect. The
    // user's own selections are consulted, not the effective ones.
    for (const auto& [other, versions] : catalog) {
      if (other == package) continue;
      const ModSelection& os = selection_in(selections, other);
      const ModPackage* q = find_selected(catalog, other, os);
      if (!q || !has_enabled_feature(*q, os)) continue;
      if (std::find(q->disables.begin(), q->disables.end(), package) != q->disables.end())
        return refuse(error, p->name + " is disabled by " + q->name);
    }
    std::set<std::string> visiting;
    // Required features are switched on with the requested one, and may bring further ones along.
    if (!apply_feature_requirements(*p, working, feature, visiting, error)) return false;
  }
  ModFeatureSelection& fsel = feature_selection(working, feature);
  fsel.enabled = enabled;
  fsel.enabled_set = true;
  // The counterpart for switching off: features that needed this one go off with it, so the change
  // is not refused for their sake.
  if (!enabled) cascade_unsatisfied_feature_requirements(*p, working);
  std::string failing, why;
  // What is left are constraints that switching features could not settle. The message names the
  // failing feature if one is given, otherwise the one being edited.
  if (!package_constraints_satisfied(*p, working, &failing, &why))
    return refuse(error, package + "/" + (failing.empty() ? feature : failing) + ": " + why);
  selections[package] = std::move(working);
  if (enabled) {
    // Runs after the commit, so a refused request does not touch other packages. Each disabled
    // package has its features and its package-level switch stored as off, which covers both
    // styles; switching this feature off later does not bring them back.
    for (const std::string& d : p->disables) {
      const ModPackage* dp = selected_package(d);
      if (!dp) continue;
      ModSelection& ds = selections[d];
      for (const ModFeature& df : dp->features) {
        ModFeatureSelection& x = feature_selection(ds, df.id);
        x.enabled = false;
        x.enabled_set = true;
      }
      ds.enabled = false;
    }
  }
  return true;
}

bool ModPackageManager::set_feature_option(const std::string& package, const std::string& feature,
                                           const std::string& option, const std::string& value, std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  const ModOption* o = p ? find_option(*p, feature, option) : nullptr;
  if (!f || f->implicit || !o) return refuse(error, "unknown feature option");
  if (!valid_option_value(*o, value)) return refuse(error, "invalid feature option value");
  // The feature need not be enabled: its value is stored for when it is.
  ModSelection working = selections[package];
  feature_selection(working, feature).values[option] = value;
  // A new value may no longer match what another feature requires of this option. Such features
  // are switched off rather than blocking the edit; other broken constraints refuse it below.
  cascade_unsatisfied_feature_requirements(*p, working);
  std::string failing, why;
  if (!package_constraints_satisfied(*p, working, &failing, &why))
    return refuse(error, package + "/" + (failing.empty() ? feature : failing) + ": " + why);
  selections[package] = std::move(working);
  return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  if (!f || !r || f->implicit) return refuse(error, "unknown feature resource");
  if (path.empty()) return refuse(error, "resource path is empty");
  std::error_code ec;
  // Uses the overload that reports through ec, so a missing or unreadable path becomes a refusal
  // instead of an exception. Links are followed, so a link to a file is accepted as a file.
  const fs::file_status st = fs::status(path, ec);
  if (r->format == "directory" || r->format == "folder") {
    if (ec || !fs::is_directory(st)) return refuse(error, "selected resource path is not a directory");
  } else if (ec || !fs::is_regular_file(st)) {
    return refuse(error, "selected resource path is not a file");
  }
  // state.toml keeps the path as TOML text, which must be UTF-8.
  if (!psx::utf8_text_valid(path.native())) return refuse(error, "selected resource path is not UTF-8 text");
  // A shared source is bound once for all resources that name it, in any package. Other paths
  // belong to this package and feature alone.
  if (!r->shared_source.empty()) {
    sources[r->shared_source] = path;
  } else {
    feature_selection(selections[package], feature).resources[resource] = path.string();
  }
  return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                               const std::string& resource, const fs::path& path,
                                                               std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  // The path must be relative, and resources with a shared source cannot have a generated default.
  if (!r || !r->shared_source.empty() || path.empty() || path.has_root_directory() || path.has_root_name())
    return refuse(error, "invalid generated resource default");
  // Checked part by part, so "a/../b" is refused even though it would end up inside the root. A
  // trailing slash yields an empty last part and is refused too.
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "..") return refuse(error, "generated resource default must stay relative to mods root");
  }
  std::error_code ec;
  // Makes the path independent of later changes to the working directory. The target does not have
  // to exist yet.
  const fs::path absolute = fs::absolute(root / path, ec);
  if (ec) return refuse(error, ec.message());
  generated_resource_defaults[{package, feature, resource}] = absolute;
  return true;
}

bool ModPackageManager::set_quick_visible(const std::string& package, const std::string& feature, bool visible,
                                          std::string* error) {
  if (!selected_feature(package, feature)) return refuse(error, "unknown feature: " + package + "/" + feature);
  // Unlike the setters above, this one saves at once. The copy lets a failed save restore the old
  // map, so memory does not run ahead of the stored state.
  const std::map<std::string, bool> before = quick_mods;
  quick_mods[package + "/" + feature] = visible;
  if (!save_state(error)) {
    quick_mods = before;
    return false;
  }
  return true;
}

// ---- Queries ---------------------------------------------------------------------------------------------

const ModPackage* ModPackageManager::selected_package(const std::string& package) const {
  // Null when the package is unknown or its chosen version cannot be found; the queries below turn
  // that into false, null or an empty value.
  return find_selected(catalog, package, selection_in(selections, package));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package, const std::string& feature) const {
  const ModPackage* p = selected_package(package);
  return p ? find_feature(*p, feature) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package, const std::string& feature) const {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  // Answers for the user's own choice. A feature switched on just because another package requires
  // it gives false here; feature_implicitly_enabled covers that case.
  return f && is_feature_enabled(*p, selection_in(selections, package), *f);
}

std::string ModPackageManager::feature_option_value(const std::string& package, const std::string& feature,
                                                    const std::string& option) const {
  const ModPackage* p = selected_package(package);
  return p ? effective_option_value(*p, selection_in(selections, package), feature, option) : std::string();
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package,
                                                    const std::string& feature, const std::string& option) const {
  const ModPackage* p = selected_package(package);
  // Values come from the plan's stored effective selections, so they include implicit activations
  // and ignore edits made after the resolve.
  return p ? effective_option_value(*p, selection_in(plan.selections, package), feature, option) : std::string();
}

bool ModPackageManager::feature_resource_active(const std::string& package, const std::string& feature,
                                                const std::string& resource) const {
  const ModPackage* p = selected_package(package);
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  // Tests the resource's conditions alone; whether the feature itself is enabled is a separate
  // question.
  return r && conditions_match(*p, selection_in(selections, package), feature, r->conditions);
}

fs::path ModPackageManager::generated_resource_default(const std::string& package, const std::string& feature,
                                                       const std::string& resource) const {
  const auto it = generated_resource_defaults.find({package, feature, resource});
  // An empty path means that no default was registered.
  return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

fs::path ModPackageManager::feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource) const {
  const ModPackage* p = selected_package(package);
  if (!p) return {};
  const ModResource* r = find_resource(*p, feature, resource);
  // A shared source is looked up in order: the explicit binding, then the first usable path that a
  // selected package has for the same source, then nothing. This package's own stored path gets no
  // priority here.
  if (r && !r->shared_source.empty()) {
    const auto bound = sources.find(r->shared_source);
    if (bound != sources.end()) return bound->second;
    for (const auto& [qid, versions] : catalog) {
      // Packages without a selection entry cannot supply a path.
      if (!selections.count(qid)) continue;
      const ModSelection& qs = selections.at(qid);
      const ModPackage* q = find_selected(catalog, qid, qs);
      if (!q) continue;
      for (const ModResource& qr : q->resources) {
        if (qr.shared_source != r->shared_source) continue;
        const fs::path found =
            effective_resource_path(*q, qs, qr.feature, qr.id, generated_resource_default(qid, qr.feature, qr.id));
        if (!found.empty()) return found;
      }
    }
    return {};
  }
  return effective_resource_path(*p, selection_in(selections, package), feature, resource,
                                 generated_resource_default(package, feature, resource));
}

bool ModPackageManager::quick_visible(const std::string& package, const std::string& feature) const {
  // The user's stored choice, whether true or false, overrides the feature's own quick flag.
  const auto it = quick_mods.find(package + "/" + feature);
  if (it != quick_mods.end()) return it->second;
  const ModFeature* f = selected_feature(package, feature);
  return f && f->quick;
}

// ---- Effective selections -----------------------------------------------------------------------------------

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit_features, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const {
  // Works on a copy, so suppression and implicit activation never reach the stored choices. Each
  // output pointer may be null when the caller has no use for that list.
  std::map<std::string, ModSelection> result = selections;
  // Reads the evolving result instead of the stored selections. Nothing below changes a version,
  // so the answer for an id stays the same throughout.
  auto version_of = [&](const std::string& id) { return find_selected(catalog, id, selection_in(result, id)); };

  // Active packages, and the order in which they suppress others.
  std::set<std::string> active;
  for (const auto& [id, versions] : catalog) {
    const ModPackage* v = version_of(id);
    if (v && has_enabled_feature(*v, selection_in(result, id))) active.insert(id);
  }
  enum class Visit { none, visiting, done };
  std::map<std::string, Visit> state;
  std::vector<std::string> order;
  // Depth-first along the disables links, which puts a suppressed package before the one
  // suppressing it. Reading the order backwards then gives suppressors first.
  std::function<void(const std::string&)> visit = [&](const std::string& id) {
    Visit& s = state[id];
    if (s == Visit::done) return;
    if (s == Visit::visiting) {
      // The return ends the recursion. In resolve the message lands in the plan's errors, so a
      // cycle refuses the plan.
      if (messages) messages->push_back("cyclic package suppression: " + id);
      return;
    }
    s = Visit::visiting;
    for (const std::string& d : version_of(id)->disables)
      if (active.count(d)) visit(d);
    state[id] = Visit::done;
    order.push_back(id);
  };
  for (const std::string& id : active) visit(id);

  std::set<std::string> disabled;
  // A package that is itself disabled loses its say over others. If a disables b and b disables c,
  // the backward order is a, b, c: a disables b, b is skipped, and c stays active.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (disabled.count(*it)) continue;
    // Inactive packages enter the set too, which later stops a requirement from switching them on.
    for (const std::string& d : version_of(*it)->disables) disabled.insert(d);
  }
  for (const std::string& id : disabled) {
    const ModPackage* v = version_of(id);
    if (!v) continue;
    ModSelection& s = result[id];
    // Features and the package-level switch are both turned off, so the package is inactive
    // whichever style it uses.
    for (const ModFeature& f : v->features) {
      ModFeatureSelection& x = feature_selection(s, f.id);
      x.enabled = false;
      x.enabled_set = true;
    }
    s.enabled = false;
  }

  // Cross-package feature requirements, to a fixed point.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
  // An activated feature may have requirements of its own. If a/x needs b/y and b/y needs c/z,
  // switching on b/y makes the second one count, possibly for a package already passed, so the
  // catalog is walked again.
  for (bool activated = true; activated;) {
    activated = false;
    for (const auto& entry : catalog) {
      const std::string& pid = entry.first;  // a plain name: the lambdas below refer to it
      const ModPackage* v = version_of(pid);
      if (!v) continue;
      for (const ModFeatureRequirement& r : v->requirements) {
        // Judged on the current result, so features switched on in earlier steps count as well as
        // the user's.
        if (!feature_on(*v, selection_in(result, pid), r.feature)) continue;
        bool holds = true;
        for (const auto& [option, want] : r.conditions)
          if (effective_option_value(*v, selection_in(result, pid), r.feature, option) != want) holds = false;
        if (!holds) continue;
        // Recorded after the feature and condition tests, so a requirement that does not apply yet
        // can still take effect in a later round.
        if (!handled.insert({pid, r.feature, r.package, r.requires_feature}).second) continue;
        // Reports one unmet requirement in both forms, as text and split into its parts; the
        // result itself is left unchanged.
        auto reject = [&](const std::string& reason) {
          ModResolution::Diagnostic d;
          d.message = pid + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
          d.location = "requirement:" + r.package + "/" + r.requires_feature;
          d.package = pid;
          d.feature = r.feature;
          d.other_package = r.package;
          d.other_feature = r.requires_feature;
          if (messages) messages->push_back(d.message);
          if (diagnostics) diagnostics->push_back(std::move(d));
        };
        const auto tv = catalog.find(r.package);
        const ModPackage* t = version_of(r.package);
        const ModFeature* g = t ? find_feature(*t, r.requires_feature) : nullptr;
        // The checks run from the most general cause to the most specific, and the first that
        // fails supplies the reason. Suppression comes first, so a disabled package is reported as
        // such even if its version would not fit either.
        if (disabled.count(r.package)) {
          reject("the package is disabled by an active mod");
          continue;
        }
        if (tv == catalog.end() || tv->second.empty()) {
          reject("package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        if (!t) {
          reject("the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!version_satisfies(t->version, r.version)) {
          reject(r.package + " " + t->version + " does not satisfy " + r.version);
          continue;
        }
        if (!g || g->implicit) {
          reject(r.package + " " + t->version + " has no feature " + r.requires_feature);
          continue;
        }
        // Already on, so nothing is changed and no implicit feature is recorded.
        if (is_feature_enabled(*t, selection_in(result, r.package), *g)) continue;
        bool blocked = false;
        // An implicit activation may not switch off a package that is active. The loop goes on
        // after a hit, so each package in the way is named.
        for (const std::string& d : t->disables) {
          const ModPackage* dv = version_of(d);
          if (dv && has_enabled_feature(*dv, selection_in(result, d))) {
            reject("the dependency would disable active package " + d);
            blocked = true;
          }
        }
        if (blocked) continue;
        // Changed on a copy, because the feature's requirements inside its own package can fail
        // halfway through; result takes the copy only after success.
        ModSelection copy = selection_in(result, r.package);
        ModFeatureSelection& gs = feature_selection(copy, g->id);
        gs.enabled = true;
        gs.enabled_set = true;
        std::set<std::string> visiting;
        std::string why;
        if (!apply_feature_requirements(*t, copy, g->id, visiting, &why)) {
          reject(why);
          continue;
        }
        result[r.package] = std::move(copy);
        // From here on the new package's disables count, so a later requirement on one of them is
        // rejected. None of them was active at this point, as checked above.
        for (const std::string& d : t->disables) disabled.insert(d);
        // Notes which package and feature asked for it, so the activation can be explained to the
        // user.
        if (implicit_features)
          implicit_features->push_back(ModResolution::ImplicitFeature{r.package, g->id, pid, r.feature});
        activated = true;
      }
    }
  }
  return result;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package, const std::string& feature) const {
  // A feature the user switched on is not implicit, and this test avoids the full computation
  // below, which is repeated on each call.
  if (feature_enabled(package, feature)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  return std::any_of(implicit.begin(), implicit.end(),
                     [&](const ModResolution::ImplicitFeature& f) { return f.package == package && f.feature == feature; });
}

}  // namespace KestralonV4
