// Media preparation before a launch, the measured disc digest and the
// mounted disc the plugins' disc services read.
#include "mods/runtime/mod_media_prepare.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Runs the registered preparers for enabled features and records the paths they return in the
// selections. The free prepare_resources supplies the session state, measures the disc first when
// asked, and calls the manager's method, which edits a copy and installs it after the whole run
// has succeeded. needs_disc_digest answers from the selections and targets whether the disc has to
// be hashed for a plan. The mounted-disc functions consult two resolver pointers shared through
// this namespace and have a fallback when these are null.
ModMountedDiscPathFn s_mounted_path = nullptr;
ModMountedDiscIndexFn s_mounted_index = nullptr;

// A failure inside the package loop; its text is the caller's message.
struct PrepareFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A package without targets matches no game.
bool target_matches(const ModPackage& p, const std::string& game_id) {
  for (const ModTarget& t : p.targets)
    if (t.game_id == "*" || t.game_id == game_id) return true;
  return false;
}

// The conditions are joined by "and"; a resource without conditions applies. Values come from the
// effective selection, not the stored one.
bool resource_conditions_hold(const ModPackage& p, const ModSelection& effective, const ModResource& r) {
  for (const auto& [option, value] : r.conditions)
    if (effective_option_value(p, effective, r.feature, option) != value) return false;
  return true;
}

const std::string& label_of(const ModResource& r) { return r.label.empty() ? r.id : r.label; }

}  // namespace

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& source_disc,
                                          const fs::path& imports_dir, std::string* error, bool verify_only,
                                          const std::function<bool(float, const std::string&)>& progress) {
  ModPackageManager& manager = *this;
  // Decisions below read the effective selections, while outputs go into a copy of the stored
  // ones. A failure or a cancel therefore leaves the manager's selections as they were.
  const std::map<std::string, ModSelection> effective = manager.effective_selections(nullptr, nullptr, nullptr);
  std::map<std::string, ModSelection> work = manager.selections;
  try {
    for (const auto& entry : manager.catalog) {
      const ModPackage* p = manager.selected_package(entry.first);
      if (!p || p->prepare.empty() || !target_matches(*p, game_id)) continue;
      auto eit = effective.find(p->id);
      const ModSelection sel = eit == effective.end() ? ModSelection{} : eit->second;
      for (const ModFeature& f : p->features) {
        if (!is_feature_enabled(*p, sel, f)) continue;
        // Looked up after the enabled check, so a package with no enabled feature can be skipped
        // without its preparer being installed.
        const MediaPreparer* preparer = mod_media_preparer(p->prepare);
        if (!preparer) throw PrepareFailure(p->name + ": media preparer is not installed");
        // A progress callback that returns false cancels the run.
        if (progress && !progress(-1.0f, "Preparing " + (f.name.empty() ? f.id : f.name)))
          throw PrepareFailure("Preparation canceled.");
        ModPrepareContext ctx;
        ctx.package = p;
        ctx.feature = f.id;
        ctx.source_disc = source_disc;
        ctx.imports_dir = imports_dir;
        ctx.data_dir = manager.root.parent_path();
        ctx.progress = progress;
        for (const ModResource& r : p->resources) {
          if (r.feature != f.id || !r.input_only || !resource_conditions_hold(*p, sel, r)) continue;
          const fs::path chosen = manager.feature_resource_path(p->id, f.id, r.id);
          // A required input without a chosen file stops the run; an optional one is passed on as
          // an empty path.
          if (chosen.empty() && r.required) throw PrepareFailure(p->name + ": select " + label_of(r));
          ctx.inputs[r.id] = chosen;
        }
        std::map<std::string, fs::path> outputs;
        std::string why;
        {
          // The inner block ends the timing scope right after the preparer. Its ok flag is set
          // before the throw, so a failure is recorded too.
          HostLaunchTimingScope timing(kHostLaunchMediaProvider, p->id.c_str(), f.id.c_str());
          // The registered pair holds the preparing function first and the verifying one second.
          // An empty function counts as a failure.
          const ModPrepareFn& fn = verify_only ? preparer->second : preparer->first;
          const bool ok = fn && fn(ctx, outputs, why);
          timing.ok = ok ? 1 : 0;
          if (!ok) throw PrepareFailure(p->name + ": " + why);
        }
        for (const auto& [id, path] : outputs) {
          const ModResource* r = find_resource(*p, f.id, id);
          // An output must be declared for this feature, not be an input, carry a SHA-256 and have
          // its conditions met, so a preparer cannot bring in a file that has no declared digest.
          if (!r || r->input_only || r->sha256.empty() || !resource_conditions_hold(*p, sel, *r))
            throw PrepareFailure("preparer returned an undeclared or unverified output");
          work[p->id].features[f.id].resources[id] = path.string();
        }
        // The reverse check: each required output whose conditions hold must have been returned.
        for (const ModResource& r : p->resources)
          if (r.feature == f.id && !r.input_only && r.required && resource_conditions_hold(*p, sel, r) &&
              !outputs.count(r.id))
            throw PrepareFailure(p->name + ": preparer omitted " + label_of(r));
      }
    }
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  // The last chance to cancel, before the edited selections replace the old ones.
  if (progress && !progress(-1.0f, "Verifying prepared content")) {
    if (error) *error = "Preparation canceled.";
    return false;
  }
  manager.selections = std::move(work);
  return true;
}

bool ModPackageManager::needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const {
  const ModPackageManager& manager = *this;
  for (const auto& entry : manager.catalog) {
    auto sit = manager.selections.find(entry.first);
    const ModSelection sel = sit == manager.selections.end() ? ModSelection{} : sit->second;
    const ModPackage* p = find_selected(manager.catalog, entry.first, sel);
    if (!p || !has_enabled_feature(*p, sel)) continue;
    // An enabled package with derived discs needs the digest whatever its targets say.
    if (!p->derived_discs.empty()) return true;
    bool named = false, unnamed = false;
    for (const ModTarget& t : p->targets) {
      if (!(t.game_id == "*" || t.game_id == game_id) || !(t.exe_sha256.empty() || t.exe_sha256 == exe_sha256))
        continue;
      (t.disc_sha256.empty() ? unnamed : named) = true;
    }
    // A matching target without a disc digest accepts the disc unmeasured. If a package has one
    // target naming a digest and one without, this package asks for no hash; with just the first,
    // it does.
    if (named && !unnamed) return true;
  }
  return false;
}

fs::path mod_imports_dir() {
  fs::path base;
  // An empty variable counts as unset.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".cache";
  else
    base = fs::temp_directory_path();
  return base / "kestralon" / "imports";
}

bool prepare_resources(const fs::path& source_disc, std::string* error, bool measure) {
  HostLaunchTimingScope timing(kHostLaunchPrepareResources);
  RuntimeMods& s = state();
  // Without an initialised session there is nothing to prepare, and that is a success.
  if (!s.initialized) {
    timing.ok = 1;
    return true;
  }
  // The recorded digest is reused while the path is unchanged and the digest is not empty. If
  // measuring fails, the old pair stays in place.
  if (measure && !source_disc.empty() && (source_disc != s.measured_disc_path || s.measured_disc_sha256.empty())) {
    std::string digest;
    if (!measured_disc_digest(source_disc, digest, &s.last_error)) {
      if (error) *error = s.last_error;
      return false;
    }
    s.measured_disc_path = source_disc;
    s.measured_disc_sha256 = digest;
  }
  // Stays empty when this thread has no progress callback; the manager tests for that before each
  // call.
  std::function<bool(float, const std::string&)> progress;
  if (const ModProgress* installed = mod_runtime_thread_progress()) progress = *installed;
  const bool ok = s.manager.prepare_resources(s.game_id, source_disc, mod_imports_dir(), &s.last_error,
                                              s.verify_only, progress);
  if (!ok && error) *error = s.last_error;
  timing.ok = ok ? 1 : 0;
  return ok;
}

bool mod_runtime_prepare_resources(const fs::path& source_disc, std::string* error) {
  return prepare_resources(source_disc, error, true);
}

fs::path mounted_disc_path(const RuntimeMods& s) {
  // Without a resolver, the answer is the effective disc of the plan, else the disc that was
  // measured.
  if (!s_mounted_path) return s.effective_disc.empty() ? s.measured_disc_path : fs::path(s.effective_disc);
  const char* answer = s_mounted_path();
  if (!answer || !*answer) return {};
  const fs::path mounted(answer);
  std::error_code ec;
  // If the mounted image is the same file as the measured source, the effective disc is returned
  // in its place. The comparison is by file identity, not by spelling, and an error counts as "not
  // the same".
  if (!s.effective_disc.empty() && !s.measured_disc_path.empty() && fs::equivalent(mounted, s.measured_disc_path, ec) &&
      !ec)
    return s.effective_disc;
  return mounted;
}

}  // namespace KestralonV4

// Both pointers are replaced together; null puts back the fallbacks, which are the session's own
// path and index 0.
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index) {
  KestralonV4::s_mounted_path = path;
  KestralonV4::s_mounted_index = index;
}

int psx_mod_mounted_disc() { return KestralonV4::s_mounted_index ? KestralonV4::s_mounted_index() : 0; }
