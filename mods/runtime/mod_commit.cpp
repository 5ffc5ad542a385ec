// The commit before every boot and the installation of its plan: the disc is
// checked, measured when the selections need its SHA-256, the selections are
// resolved, the plan is checked and installed into the session. The plan's
// writes into the game's main executable wait for the first dispatch of the
// game's entry, where every expected byte is checked first: all or none.
#include <cstdio>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Turns the current mod selections into an installed plan and later writes its executable changes
// into guest memory. commit_selections measures the disc if needed, prepares resources and
// resolves a plan; install_plan runs the checks that can fail before it replaces the committed
// one. mod_runtime_on_dispatch then watches for the game's entry address and applies the
// main-executable writes once. The stages share RuntimeMods, where main_writes_applied marks that
// last step as finished. This pointer gives the preparation steps on the same thread the
// launcher's progress callback.
thread_local const ModProgress* t_progress = nullptr;

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reports progress and asks whether to go on. With no callback, or an empty one, the answer is
// yes; a false result from the callback becomes the cancel error.
bool preparation_continues(float fraction, const char* label, std::string* error) {
  if (!t_progress || !*t_progress) return true;
  if ((*t_progress)(fraction, label)) return true;
  return fail(error, "Preparation canceled.");
}

bool feature_in_use(const ModPackageManager& m, const std::string& package, const std::string& feature) {
  return m.feature_enabled(package, feature) || m.feature_implicitly_enabled(package, feature);
}

// Whether a package's content under the current selections depends on the
// disc's SHA-256.
bool package_needs_digest(const RuntimeMods& s, const std::string& id) {
  const ModPackage* p = s.manager.selected_package(id);
  if (!p) return false;
  bool matches = false;
  for (const ModTarget& t : p->targets) {
    if (t.game_id != "*" && t.game_id != s.game_id) continue;
    // A target that names a digest needs the measurement at once, before any look at whether a
    // feature is in use.
    if (!t.disc_sha256.empty()) return true;
    matches = true;
  }
  // A package with no target for this game does not need the digest.
  if (!matches) return false;
  bool any = false;
  for (const ModFeature& f : p->features)
    if (feature_in_use(s.manager, id, f.id)) any = true;
  if (!any) return false;
  if (p->resolver != "declarative" || !p->prepare.empty() || !p->derived_discs.empty()) return true;
  for (const ModResource& r : p->resources)
    if (feature_in_use(s.manager, id, r.feature) && s.manager.feature_resource_active(id, r.feature, r.id)) return true;
  for (const ModOverlay& o : p->overlays)
    if (feature_in_use(s.manager, id, o.feature)) return true;
  // Main-executable patches do not ask for the digest; their expected bytes are compared in guest
  // memory at the entry dispatch.
  for (const ModPatch& patch : p->patches)
    if (patch.target != ModPatchTarget::main_exe && feature_in_use(s.manager, id, patch.feature)) return true;
  return false;
}

// Maps sector numbers to positions in s.committed, so it must run again whenever the committed
// plan is replaced. Raw sectors have 2352 bytes and user-data sectors 2048.
void build_disc_index(RuntimeMods& s) {
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  const std::vector<ModResolution::Write>& writes = s.committed.writes;
  for (uint64_t k = 0; k < writes.size(); ++k) {
    if (writes[k].target == ModPatchTarget::disc_raw)
      s.raw_write_index[static_cast<uint32_t>(writes[k].address / 2352)].push_back(k);
    else if (writes[k].target == ModPatchTarget::disc_user)
      s.user_write_index[static_cast<uint32_t>(writes[k].address / 2048)].push_back(k);
  }
  const std::vector<ModResolution::Overlay>& overlays = s.committed.overlays;
  for (uint64_t k = 0; k < overlays.size(); ++k) {
    const ModResolution::Overlay& o = overlays[k];
    // An empty payload has no last byte; at offset 0 the unsigned subtraction below would wrap
    // round.
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? 2352 : 2048;
    auto& index = raw ? s.raw_overlay_index : s.user_overlay_index;
    // An overlay is listed under each sector it touches. With 2048-byte sectors, offset 4000 and
    // 200 bytes end at byte 4199, so sectors 1 and 2 both get the entry.
    for (uint64_t lba = o.offset / size; lba <= (o.offset - 1 + o.payload.size()) / size; ++lba)
      index[static_cast<uint32_t>(lba)].push_back(k);
  }
}

}  // namespace

bool install_plan(RuntimeMods& s, ModResolution plan, bool persist, bool netplay_checks, std::string* error) {
  // Stored before the checks, so the preview shows a refused plan too, while s.committed keeps the
  // previous one.
  s.preview = plan;
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::printf("kestralon: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
  std::fflush(stdout);
  if (!plan.ok) {
    s.last_error.clear();
    for (std::size_t i = 0; i < plan.errors.size(); ++i) s.last_error += (i ? "\n" : "") + plan.errors[i];
    return fail(error, s.last_error);
  }
  for (const ModResolution::Plugin& x : plan.plugins) {
    if (x.id != "psx.hd-textures") continue;
    const ModPackage* p = s.manager.selected_package(x.package);
    if (p && !texture_install_check(*p, x.feature, &s.last_error, true)) return fail(error, s.last_error);
  }
  // Used for commits that do not persist. Each resource must have data and a 64-character SHA-256
  // text, and the plan must pass the session fingerprint check.
  if (netplay_checks) {
    for (const ModResolution::Resource& r : plan.resources)
      if (!r.data || r.data->empty() || r.sha256.size() != 64) {
        s.last_error = r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " + r.id;
        return fail(error, s.last_error);
      }
    if (!mod_runtime_verify_session_plan_fp(plan, &s.last_error)) return fail(error, s.last_error);
  }
  {
    HostLaunchTimingScope scope(kHostLaunchOverlayVerify);
    if (!verify_overlay_stock_ranges(plan, &s.last_error)) return fail(error, s.last_error);
    scope.ok = 1;
  }
  fs::path derived;
  {
    HostLaunchTimingScope scope(kHostLaunchDerivedDisc);
    if (!build_derived_disc(plan, derived, &s.last_error)) return fail(error, s.last_error);
    scope.ok = 1;
  }
  // Last chance to cancel: after this point the selections are saved and the old plan is taken
  // down.
  if (!preparation_continues(1.0f, "Content ready", &s.last_error)) return fail(error, s.last_error);
  if (persist) {
    HostLaunchTimingScope scope(kHostLaunchSaveState);
    // A failed save returns with the old plan still installed.
    if (!s.manager.save_state(&s.last_error)) return fail(error, s.last_error);
    scope.ok = 1;
  }
  // From here no step returns an error. Hooks, disc extensions and the disc-request provider tied
  // to the old plan are dropped before that plan is overwritten.
  clear_disc_request_provider();
  clear_function_entry_hooks();
  clear_disc_extensions(s);
  s.committed = std::move(plan);
  s.plan_installed = true;
  reset_live_option_overrides();
  psx_mod_clear_function_replacements();
  {
    HostLaunchTimingScope scope(kHostLaunchBuildDiscIndex);
    // Has to follow the move into s.committed, since the index is built from there.
    build_disc_index(s);
    scope.ok = 1;
  }
  s.effective_disc = derived.string();
  // Lets mod_runtime_on_dispatch apply the new plan's writes at the next arrival at the game's
  // entry.
  s.main_writes_applied = false;
  s.last_error.clear();
  return true;
}

// Writes the whole replacement, or just the listed fields when there are any, so the bytes between
// fields keep their current values.
void apply_main_write(const ModResolution::Write& w) {
  const uint32_t base = static_cast<uint32_t>(w.address);
  if (w.fields.empty()) {
    for (std::size_t i = 0; i < w.replacement.size(); ++i)
      psx_host_write_byte(base + static_cast<uint32_t>(i), w.replacement[i]);
    // Tells the dirty-RAM tracking that code changed here; the range is given as a physical
    // address.
    dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, static_cast<uint32_t>(w.replacement.size()));
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields) {
    const uint32_t at = base + static_cast<uint32_t>(f.offset);
    for (std::size_t i = 0; i < f.bytes.size(); ++i) psx_host_write_byte(at + static_cast<uint32_t>(i), f.bytes[i]);
    dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, static_cast<uint32_t>(f.bytes.size()));
  }
}

const ModProgress* mod_runtime_thread_progress() { return t_progress; }

namespace {
// persist separates the two kinds of commit: true saves the state and may skip the disc digest,
// false measures the disc each time and turns on the netplay checks.
bool commit_selections(const fs::path& disc, std::string* error, bool persist) {
  HostLaunchTimingScope scope(kHostLaunchCommit);
  if (!mod_runtime_required_disc_matches(disc, error)) return false;
  RuntimeMods& s = state();
  s.own_view_plan = false;
  // Without an initialised mod runtime there is nothing to resolve, so the commit succeeds once
  // the required-disc check has passed.
  if (!s.initialized) {
    scope.ok = 1;
    return true;
  }
  if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;

  bool need_digest = true;
  bool measure = !persist;
  if (persist) {
    // Netplay, a session fingerprint or a listed disc digest each call for the measurement;
    // otherwise the catalog is searched until one package needs it.
    bool needed = psx_mod_netplay_is_active() || !session_plan_fp().empty() ||
                  mod_runtime_required_disc_sha256_listed();
    for (const auto& [id, versions] : s.manager.catalog) {
      if (needed) break;
      needed = package_needs_digest(s, id);
    }
    if (!needed) {
      s.measured_disc_path = disc;
      // An empty digest means not measured, so a later commit that needs it for the same disc
      // measures then.
      s.measured_disc_sha256.clear();
      need_digest = false;
    } else if (!(disc == s.measured_disc_path && !s.measured_disc_sha256.empty())) {
      measure = true;
    }
  }
  if (measure) {
    std::string digest, scratch;
    // A failed measurement does not end the commit here. The digest stays empty and goes on to the
    // resolver that way.
    if (!measured_disc_digest(disc, digest, &scratch)) digest.clear();
    s.measured_disc_path = disc;
    s.measured_disc_sha256 = digest;
  }
  if (!prepare_resources(disc, error, need_digest)) return false;

  ModResolution plan;
  {
    HostLaunchTimingScope resolve_scope(kHostLaunchResolve);
    plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
    resolve_scope.ok = plan.ok ? 1 : 0;
  }
  const bool ok = install_plan(s, std::move(plan), persist, !persist, error);
  scope.ok = ok ? 1 : 0;
  return ok;
}
}  // namespace

bool mod_runtime_commit(const fs::path& disc, std::string* error, bool persist) {
  // What a step raises (the file system, memory) fails this commit with its
  // text; the installed plan is replaced only by a completed installation.
  try {
    return commit_selections(disc, error, persist);
  } catch (const std::exception& e) {
    state().last_error = e.what();
  } catch (...) {
    state().last_error = "unknown error";
  }
  return fail(error, state().last_error);
}

// Installs an empty plan in place of the current one, so the session counts as having a plan but
// changes nothing. The sector indexes are emptied with it because they hold positions in the old
// plan.
bool mod_runtime_clear_for_netplay(std::string* error) {
  mod_reset_plugin_sessions();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_loading(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& s = state();
  if (s.initialized) {
    clear_function_entry_hooks();
    // What plugins appended to the disc, their disc-swap provider and their
    // armed overrides point into the plan dropped here; the next activation
    // of a vanilla plan stops before it would empty them.
    clear_disc_extensions(s);
    clear_disc_request_provider();
    func_override_reset_package_armed();
    s.committed = ModResolution{};
    s.preview = ModResolution{};
    s.plan_installed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc.clear();
    s.last_error.clear();
    s.main_writes_applied = false;
    s.disc_patches_enabled = false;
    s.disc_overlay_disabled = false;
    s.own_view_plan = false;
    // Registrations stay in the list and just lose their armed mark, so they need not be made
    // again.
    for (FunctionOverridePlugin& o : function_override_plugins()) o.armed = false;
    std::printf("kestralon: mods cleared for netplay (vanilla session)\n");
    std::fflush(stdout);
  }
  if (error) error->clear();
  return true;
}

bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress) {
  const ModProgress* previous = t_progress;
  // Holds the address of the caller's function object, so it is valid only during this call. The
  // Restore object puts the previous pointer back on every way out, exceptions included.
  t_progress = &progress;
  struct Restore {
    const ModProgress* previous;
    ~Restore() { t_progress = previous; }
  } restore{previous};
  return mod_runtime_commit(disc, error, true);
}

}  // namespace KestralonV4

// 1 means that mod_runtime_on_dispatch would return at once, because the runtime is not
// initialised or the entry writes are settled.
int mod_runtime_dispatch_idle() {
  const KestralonV4::RuntimeMods& s = KestralonV4::state();
  return !s.initialized || s.main_writes_applied ? 1 : 0;
}

void mod_runtime_on_dispatch(uint32_t pc) {
  using namespace KestralonV4;
  RuntimeMods& s = state();
  // The segment bits are masked off, so main_entry has to be a physical address for the comparison
  // to match.
  if (!s.initialized || s.main_writes_applied || (pc & 0x1FFFFFFFu) != s.main_entry) return;
  const ModResolution& plan = s.committed;
  // The first pass only reads. One differing byte rejects the whole plan before anything is
  // written, so the executable is never left half patched.
  for (const ModResolution::Write& w : plan.writes) {
    if (w.target != ModPatchTarget::main_exe) continue;
    for (std::size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t address = static_cast<uint32_t>(w.address) + static_cast<uint32_t>(i);
      if ((psx_read_byte(address) & 0xFF) != w.expected[i]) {
        std::fprintf(stderr, "kestralon: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), address);
        std::fflush(stderr);
        // Also set on rejection, so the comparison is not repeated if the entry is dispatched
        // again.
        s.main_writes_applied = true;
        return;
      }
    }
  }
  for (const ModResolution::Write& w : plan.writes)
    if (w.target == ModPatchTarget::main_exe) apply_main_write(w);
  s.main_writes_applied = true;
  if (!plan.writes.empty()) {
    std::printf("kestralon: applied mod plan %s\n", plan.fingerprint.c_str());
    std::fflush(stdout);
  }
}
