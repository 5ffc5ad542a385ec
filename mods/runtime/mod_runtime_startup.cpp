// The runtime mod session record and its initialisation at start-up: the
// package store is scanned and the saved selections loaded; old video
// settings are migrated, ignored manifests and dormant selections reported,
// the default texture-pack folder of the HD-texture plugin laid out, and the
// game's executable measured. No plan is resolved here: the commit before
// the first boot does that.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_media.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "mods/runtime/mod_session.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

bool netplay_content_negotiation_enabled = false;
// Slot 30 of the launcher provider: hidden features are never listed.
bool hide_hidden_features = false;

// Built on first use and value-initialised, so a call made before installation finds null slots
// rather than garbage. Callers therefore test a slot before calling through it.
ModRuntimeHostLink& host_link() {
  static ModRuntimeHostLink link{};
  return link;
}

// The package store's services from the runtime: the plugin registry and
// the media loader.
bool plugin_registered_service(const std::string& id) { return mod_plugin_registered(id); }

// Turns a game id into a single folder name by replacing each byte outside ASCII letters, digits,
// '_' and '-' with '_': "AB.12/x" becomes "AB_12_x". Separators and dots cannot survive, so the
// result adds exactly one path component. Two ids that differ only in replaced characters share a
// folder.
std::string texture_folder_name(const std::string& game_id) {
  std::string name = game_id;
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) c = '_';
  return name.empty() ? "game" : name;
}

// The generated default folder of the HD-texture plugin's "pack" resource,
// for every package targeting this game that declares the plugin.
void texture_pack_defaults(RuntimeMods& s) {
  // One folder name serves all packages, since it depends on the game id alone.
  const std::string folder = texture_folder_name(s.game_id);
  for (const auto& [id, versions] : s.manager.catalog) {
    // The catalog groups versions under an id; only the version the manager selects is considered,
    // and an id without one is skipped.
    const ModPackage* p = s.manager.selected_package(id);
    if (!p) continue;
    bool targets = false;
    for (const ModTarget& t : p->targets)
      if (t.game_id == s.game_id || t.game_id == "*") targets = true;
    if (!targets) continue;
    for (const ModPlugin& plugin : p->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      // A resource that already resolves to a path keeps it, and no folders are created for it
      // here.
      if (!s.manager.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
      const ModResource* pack = nullptr;
      // The default is set only if the package itself declares "pack" for the plugin's feature in
      // a directory format; a resource of the same id in another feature or format does not count.
      for (const ModResource& r : p->resources)
        if (r.feature == plugin.feature && r.id == "pack" && (r.format == "directory" || r.format == "folder")) {
          pack = &r;
          break;
        }
      if (!pack) continue;
      std::string why;
      // The default is given as a relative path, for example texture-packs/AB_12_x. A refusal is
      // logged and the loop goes on to the next plugin, so one bad package does not stop the
      // others.
      if (!s.manager.set_generated_feature_resource_default(id, plugin.feature, "pack",
                                                            fs::path("texture-packs") / folder, &why)) {
        std::fprintf(stderr, "kestralon: texture pack folder: %s\n", why.c_str());
        continue;
      }
      // The path is asked for again because the manager resolves the relative default just set;
      // the folders must be created where later lookups will find them.
      const fs::path path = s.manager.feature_resource_path(id, plugin.feature, "pack");
      std::error_code ec;
      // The error_code overload reports failure without throwing. "dumps" is attempted only after
      // "replacements" succeeded, so ec still holds the first error when it is printed. Folders
      // that already exist are no error.
      fs::create_directories(path / "replacements", ec);
      if (!ec) fs::create_directories(path / "dumps", ec);
      if (ec) std::fprintf(stderr, "kestralon: texture pack folder: %s\n", ec.message().c_str());
    }
  }
  std::fflush(stderr);
}

}  // namespace

// The single session record shared by the runtime's functions. It is created on first call and
// returned by reference, so a change made through one caller is seen by all others.
RuntimeMods& state() {
  static RuntimeMods record;
  return record;
}

void clear_disc_extensions(RuntimeMods& session) {
  session.extents.clear();
  session.replaced_ranges.clear();
  session.replaced_file_buffers.clear();
  session.cdda_tracks.clear();
  session.extent_base = 0;
}

// Replaces the whole link: a slot left null in the new one is null afterwards, even if the
// previous link had filled it.
void mod_runtime_set_host_link(const ModRuntimeHostLink& link) { host_link() = link; }
const ModRuntimeHostLink& mod_runtime_host_link() { return host_link(); }

void mod_runtime_clear_hud_draw() {
  if (host_link().clear_hud_draw) host_link().clear_hud_draw();
}

bool measured_disc_digest(const fs::path& path, std::string& digest, std::string* error) {
  HostLaunchTimingScope timing(kHostLaunchDiscHash);
  // An empty path is not counted, yet it still goes through the timing scope and on to the host's
  // reader.
  if (!path.empty()) psx_mod_counter_add("startup.disc_hash", 1);
  digest.clear();
  if (!host_link().disc_content_sha256) {
    if (error) *error = "cannot fingerprint image: no disc reader";
    return false;
  }
  const bool ok = host_link().disc_content_sha256(path, digest, error);
  timing.ok = ok ? 1 : 0;
  return ok;
}

// A missing slot accepts the disc and leaves `error` untouched; otherwise the host's answer and
// its message pass through.
bool mod_runtime_required_disc_matches(const fs::path& disc, std::string* error) {
  return !host_link().required_disc_matches || host_link().required_disc_matches(disc, error);
}

namespace {
// Returns the record to a blank session before reading anything, so a repeated initialisation
// carries nothing over from the last one. `initialized` becomes true only near the end; after an
// early failure, lookups that test it find no active mods.
bool initialize_session(const fs::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                        const fs::path& exe_path, std::string& error) {
  mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  clear_disc_request_provider();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& s = state();
  offline_manager_before_netplay().reset();
  mod_runtime_set_session_plan_fp("");
  s.manager.set_root(fs::path());

  clear_function_entry_hooks();
  clear_disc_extensions(s);
  psx_mod_clear_function_replacements();

  s.committed = ModResolution{};
  s.plan_installed = false;
  reset_live_option_overrides();
  s.preview = ModResolution{};
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  s.game_id.clear();
  s.last_error.clear();
  s.exe_sha256.clear();
  s.measured_disc_sha256.clear();
  s.measured_disc_path.clear();
  s.effective_disc.clear();
  s.main_writes_applied = false;
  s.disc_patches_enabled = false;
  s.disc_overlay_disabled = false;
  s.initialized = false;
  s.main_entry = 0;

  s.manager.set_root(mods_dir);
  s.manager.excluded_ids.clear();
  s.game_id = game_id;
  // Drops the top three address bits, so the entry compares as a physical address: 0x80010000 and
  // 0xA0010000 both become 0x00010000.
  s.main_entry = entry_pc & 0x1FFFFFFFu;
  mod_set_resolver_services(ModResolverServices{plugin_registered_service, load_mod_media});

  // Short-circuit order matters: the saved selections are loaded only after a successful scan.
  // Either failure ends initialisation with the reason in both last_error and `error`.
  if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
    error = s.last_error;
    return false;
  }
  std::string why;
  // A failed migration is only reported. The settings file is looked for beside the mods folder,
  // so mods_dir must not end in a separator: parent_path() of "game/mods/" is "game/mods", not
  // "game".
  if (!migrate_legacy_video_settings(s.manager, mods_dir.parent_path() / "settings.toml", &why))
    std::fprintf(stderr, "kestralon: %s\n", why.c_str());
  for (const std::string& e : s.manager.scan_errors) std::fprintf(stderr, "kestralon: mod manifest ignored: %s\n", e.c_str());
  std::fflush(stderr);
  for (const std::string& id : s.manager.dormant_selections())
    std::printf("kestralon: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
  std::fflush(stdout);
  texture_pack_defaults(s);

  // The executable is measured like a disc's content (a plain file: the
  // SHA-256 of its bytes), but it is no disc hash of the launch: neither the
  // disc-hash timing stage nor its counter sees it.
  if (exe_path.empty() || !host_link().disc_content_sha256 ||
      !host_link().disc_content_sha256(exe_path, s.exe_sha256, &s.last_error))
    s.exe_sha256.clear();
  // Measuring the executable may have left a message here. A missing digest does not fail
  // initialisation, so the message must not remain as if it had.
  s.last_error.clear();
  s.initialized = true;
  psx_mod_netplay_set_profile_selector(requested_netplay_profile);
  psx_mod_netplay_set_player_count_selector(requested_netplay_players);
  error.clear();
  return true;
}
}  // namespace

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& exe_path, std::string& error) {
  // A store the file system refuses in an unforeseen way (or memory running
  // out) means a run without mods, not a start that ends.
  try {
    return initialize_session(mods_dir, game_id, entry_pc, exe_path, error);
  } catch (const std::exception& e) {
    // Needed because the exception may come before the reset reached this flag, when it still
    // holds the value of an earlier session, or after it was set to true.
    state().initialized = false;
    state().last_error = e.what();
  } catch (...) {
    state().initialized = false;
    state().last_error = "unknown error";
  }
  error = state().last_error;
  return false;
}

void mod_runtime_set_netplay_content_negotiation(bool enabled) { netplay_content_negotiation_enabled = enabled; }
bool mod_runtime_netplay_content_negotiation() { return netplay_content_negotiation_enabled; }
void mod_runtime_set_hide_hidden_features(bool hide) { hide_hidden_features = hide; }
bool mod_runtime_hide_hidden_features() { return hide_hidden_features; }

// Refers into the session record, so the text changes when the committed plan is replaced; copy it
// to keep it.
const std::string& mod_runtime_fingerprint() { return state().committed.fingerprint; }
const fs::path& mod_runtime_root() { return state().manager.root; }
fs::path mod_runtime_state_dir() { return state().manager.state_dir(); }

bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }

// Truncation counts bytes: "hello" into a buffer of 4 gives "hel" and the NUL, and a multi-byte
// character can be split. The zero-size check also keeps size - 1 from wrapping around.
void copy_text(char* buffer, std::size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool mod_runtime_required_disc_sha256_listed() {
  return host_link().required_disc_sha256_listed && host_link().required_disc_sha256_listed();
}

int mod_runtime_game_started() { return host_link().game_started ? host_link().game_started() : 0; }

}  // namespace KestralonV4

int psx_mod_game_started() { return KestralonV4::mod_runtime_game_started(); }

// Answers 0 before any name is compared when no valid plan is committed or own_view_plan is set.
int mod_runtime_snapshot_package_active(const char* name) {
  using namespace KestralonV4;
  const RuntimeMods& s = state();
  if (!name || !s.initialized || !s.committed.ok || s.own_view_plan) return 0;
  // During netplay with a profile, the profile's id alone decides and the committed packages are
  // not consulted. Without a profile, the check falls through to the package list.
  if (psx_mod_netplay_is_active()) {
    if (const RODIdeNetplayProfile* profile = psx_mod_netplay_profile())
      return profile->id && std::strcmp(profile->id, name) == 0 ? 1 : 0;
  }
  for (const ModPackage* p : s.committed.packages)
    if (p->id == name) return 1;
  return 0;
}
