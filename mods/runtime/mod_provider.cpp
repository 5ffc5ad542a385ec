// The launcher's mod provider: one table of plain functions over the package
// manager and the player's selections. The launcher reads the slots by
// position; read slots never write the error text, mutations save the
// selections and refresh the preview plan the launcher's lists read.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "include/zelvar_launcher_c.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_provider.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

bool mod_runtime_lobby_view();
bool mod_runtime_netplay_content_negotiation();
bool mod_runtime_hide_hidden_features();

namespace {

// Copies `text` into a fixed field: at most N - 1 bytes, then the NUL (the
// launcher's records cut byte-wise).
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  // For an 8-byte field, a 10-byte text keeps its first 7 bytes and the NUL goes to index 7. A cut
  // may fall inside a multi-byte character. An empty text writes just the NUL.
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The first eight of the package's author links; their count.
int put_author_links(ZelvarLauncherCModAuthorLink (&out)[8], const ModPackage& p) {
  int links = 0;
  for (const ModAuthorLink& l : p.author_links) {
    // The record has room for eight links, so a ninth would write past the array. Entries beyond
    // the returned count are not touched here; callers zero the record beforehand.
    if (links == 8) break;
    put(out[links].label, l.name);
    put(out[links].url, l.url);
    ++links;
  }
  return links;
}

// Null means that no selection is stored for the package, which callers treat as "use the
// defaults". The pointer refers into the manager's map.
const ModSelection* selection_of(const RuntimeMods& s, const std::string& id) {
  auto it = s.manager.selections.find(id);
  return it == s.manager.selections.end() ? nullptr : &it->second;
}

// True while the launcher is in its netplay screens' context or a netplay session is active.
// Option lists depend on it, so their counts and indexes can change when it flips.
bool in_netplay_context() { return state().launcher_netplay_context || psx_mod_netplay_is_active(); }

bool option_visible(const ModOption& o) {
  switch (o.display_context) {
    case ModDisplayContext::any: return true;
    case ModDisplayContext::offline: return !in_netplay_context();
    case ModDisplayContext::online: return in_netplay_context();
  }
  // Reached only by a value outside the listed contexts; such an option is hidden.
  return false;
}

// The features the launcher lists, in catalog order then manifest order.
struct FeatureRef {
  const ModPackage* package;
  const ModFeature* feature;
};

// Builds the list afresh on each call, and both the count and the get slot use it, so an index is
// valid only while selections and lobby state stay the same. The filter applies when the lobby
// view is on and a netplay profile with a loading plugin exists. Packages without a selected
// version add nothing.
std::vector<FeatureRef> listed_features() {
  const RuntimeMods& s = state();
  const bool lobby_filter = mod_runtime_lobby_view() && psx_mod_netplay_profile() &&
                            psx_mod_netplay_profile()->loading_plugin;
  std::vector<FeatureRef> out;
  for (const auto& entry : s.manager.catalog) {
    const ModPackage* p = s.manager.selected_package(entry.first);
    if (!p) continue;
    for (const ModFeature& f : p->features)
      if (!lobby_filter || psx_mod_netplay_loading_feature(p->id.c_str(), f.id.c_str())) out.push_back({p, &f});
  }
  return out;
}

// A conflict names two features and is returned for either of them. The pointers refer into the
// preview plan, which mutate replaces, so they must not be kept across a change.
std::vector<const ModResolution::Diagnostic*> diagnostics_of(const std::string& package, const std::string& feature) {
  std::vector<const ModResolution::Diagnostic*> out;
  for (const ModResolution::Diagnostic& d : state().preview.diagnostics)
    if ((d.package == package && d.feature == feature) || (d.other_package == package && d.other_feature == feature))
      out.push_back(&d);
  return out;
}

// These numbers are what the launcher reads, so they must not follow a reordering of the enum.
// Every type other than boolean, choice and decimal is reported as 2.
int option_kind(ModOptionType t) {
  switch (t) {
    case ModOptionType::boolean: return 0;
    case ModOptionType::choice: return 1;
    case ModOptionType::decimal: return 3;
    default: return 2;
  }
}

void fill_option(ZelvarLauncherCModOption* out, const ModPackage& p, const ModOption& o, const std::string& value) {
  // put writes no further than the NUL, so zeroing first keeps old bytes of the caller's record
  // out of the field tails and out of members that are not set.
  std::memset(out, 0, sizeof *out);
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->help, o.description);
  put(out->page, o.group);
  put(out->value, value);
  out->kind = option_kind(o.type);
  out->minimum = o.min;
  out->maximum = o.max;
  out->step = o.step;
  out->choice_count = static_cast<int32_t>(o.choices.size());
  out->disabled = option_is_disabled(p, o) ? 1 : 0;
  put(out->default_value, o.default_value);
}

// A version that is not selected can go even while the package is in use. The selected one can go
// only when none of its features is enabled, directly or implicitly. Packages of another origin
// are never removable.
bool version_removable(const ModPackage& version, bool selected) {
  if (version.origin != ModPackageOrigin::installed) return false;
  return !selected || !package_in_use(version);
}

// ---- Read slots ----

int provider_package_count(void*) { return static_cast<int>(state().manager.catalog.size()); }

int provider_package_get(void*, int index, ZelvarLauncherCModPackage* out) {
  const RuntimeMods& s = state();
  // The index runs over the whole catalog, not just packages with a selected version. With three
  // entries, 0 to 2 are in range, yet one of them can still return 0 below when nothing is
  // selected for it.
  if (!out || index < 0 || index >= static_cast<int>(s.manager.catalog.size())) return 0;
  auto it = s.manager.catalog.begin();
  std::advance(it, index);
  const ModPackage* p = s.manager.selected_package(it->first);
  if (!p) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->id, p->id);
  put(out->version, p->version);
  put(out->name, p->name);
  put(out->author, p->author);
  out->author_link_count = put_author_links(out->author_links, *p);
  put(out->description, p->description);
  put(out->license, p->license);
  put(out->source_name, p->source_name);
  put(out->source_url, p->source_url);
  out->enabled = package_has_enabled_feature(*p) ? 1 : 0;
  out->option_count = static_cast<int32_t>(provider_options(*p).size());
  // Stricter than the enabled flag above: an implicitly enabled feature also blocks removal, so a
  // package can be shown as not enabled and still not be removable.
  out->removable = !package_in_use(*p) && p->origin == ModPackageOrigin::installed ? 1 : 0;
  return 1;
}

int provider_option_get(void*, const char* package, int index, ZelvarLauncherCModOption* out) {
  if (!package || !out || index < 0) return 0;
  const ModPackage* p = state().manager.selected_package(package);
  if (!p) return 0;
  // The index counts visible options only, the same list that option_count was taken from. With
  // three options of which the second is hidden, index 1 is the third.
  const std::vector<const ModOption*> options = provider_options(*p);
  if (index >= static_cast<int>(options.size())) return 0;
  fill_option(out, *p, *options[index], selected_value(*p, *options[index]));
  return 1;
}

// Checks only the upper bound; both callers have already refused a negative index.
int fill_choice(const ModOption* o, int index, ZelvarLauncherCModChoice* out) {
  if (!o || index >= static_cast<int>(o->choices.size())) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->value, o->choices[index].value);
  put(out->label, o->choices[index].label);
  return 1;
}

int provider_choice_get(void*, const char* package, const char* option, int index, ZelvarLauncherCModChoice* out) {
  if (!package || !option || !out || index < 0) return 0;
  const ModPackage* p = state().manager.selected_package(package);
  if (!p) return 0;
  // Goes by option id alone and takes the first match, whatever feature the option belongs to. The
  // feature variant further down compares both.
  for (const ModOption& o : p->options)
    if (o.id == option) return fill_choice(&o, index, out);
  return 0;
}

int provider_version_count(void*, const char* package) {
  if (!package) return 0;
  const RuntimeMods& s = state();
  auto it = s.manager.catalog.find(package);
  return it == s.manager.catalog.end() ? 0 : static_cast<int>(it->second.size());
}

int provider_version_get(void*, const char* package, int index, ZelvarLauncherCModVersion* out) {
  if (!package || !out || index < 0) return 0;
  const RuntimeMods& s = state();
  auto it = s.manager.catalog.find(package);
  if (it == s.manager.catalog.end() || index >= static_cast<int>(it->second.size())) return 0;
  auto v = it->second.begin();
  std::advance(v, index);
  const ModPackage* chosen = s.manager.selected_package(package);
  // Compares addresses, not version strings: the selected package is an element of this same
  // catalog map. With no selected version chosen is null, and no entry is marked.
  const bool selected = chosen == &v->second;
  std::memset(out, 0, sizeof *out);
  put(out->version, v->first);
  out->selected = selected ? 1 : 0;
  out->removable = version_removable(v->second, selected) ? 1 : 0;
  return 1;
}

// The pointer belongs to last_error and is good only until that text next changes, so a caller
// that keeps the message must copy it.
const char* provider_error(void*) { return state().last_error.c_str(); }

int provider_feature_count(void*) { return static_cast<int>(listed_features().size()); }

int provider_feature_get(void*, int index, ZelvarLauncherCModFeature* out) {
  if (!out || index < 0) return 0;
  const std::vector<FeatureRef> features = listed_features();
  if (index >= static_cast<int>(features.size())) return 0;
  const ModPackage& p = *features[index].package;
  const ModFeature& f = *features[index].feature;
  const RuntimeMods& s = state();
  std::memset(out, 0, sizeof *out);
  put(out->package_id, p.id);
  put(out->feature_id, f.id);
  // The manifest already names a feature without a group "General"; a group
  // written empty stays empty, so the Features list heads it "General" and
  // sorts it before every named group.
  put(out->page, f.group);
  put(out->title, p.name);
  put(out->label, f.name);
  put(out->description, f.description);
  put(out->package_version, p.version);
  // The feature's own author wins and the package author fills in when it is empty. The links
  // below always come from the package.
  put(out->author, f.author.empty() ? p.author : f.author);
  out->author_link_count = put_author_links(out->author_links, p);
  put(out->source_name, p.source_name);
  put(out->source_url, p.source_url);
  // Only the first diagnostic becomes the notice; the full list is read through the diagnostic
  // slots.
  const std::vector<const ModResolution::Diagnostic*> notes = diagnostics_of(p.id, f.id);
  if (!notes.empty()) {
    put(out->notice, notes.front()->message);
    out->has_notice = 1;
  }
  out->enabled = s.manager.feature_enabled(p.id, f.id) ? 1 : 0;
  out->option_count = static_cast<int32_t>(provider_feature_options(p, f.id).size());
  out->hidden = f.hidden ? 1 : 0;
  // Passes the enum's numeric value straight through, so renumbering the channels changes what the
  // launcher receives.
  out->channel = static_cast<int32_t>(f.channel);
  out->quick = s.manager.quick_visible(p.id, f.id) ? 1 : 0;
  // Set by the manifest or by the forced set, whose keys join the two ids with a slash: package
  // "a" and feature "b" are looked up as "a/b". The || is evaluated before the ?:.
  out->vsync_off = f.vsync_off || mod_runtime_vsync_forced_features().count(p.id + "/" + f.id) ? 1 : 0;
  return 1;
}

int provider_feature_option_get(void*, const char* package, const char* feature, int index,
                                ZelvarLauncherCModOption* out) {
  if (!package || !feature || !out || index < 0) return 0;
  const RuntimeMods& s = state();
  const ModPackage* p = s.manager.selected_package(package);
  if (!p) return 0;
  const std::vector<const ModOption*> options = provider_feature_options(*p, feature);
  if (index >= static_cast<int>(options.size())) return 0;
  const ModOption& o = *options[index];
  // Reads the value under this feature, whereas provider_option_get reads the package-wide
  // selection.
  fill_option(out, *p, o, s.manager.feature_option_value(p->id, feature, o.id));
  return 1;
}

int provider_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                                ZelvarLauncherCModChoice* out) {
  if (!package || !feature || !option || !out || index < 0) return 0;
  const ModPackage* p = state().manager.selected_package(package);
  if (!p) return 0;
  for (const ModOption& o : p->options)
    if (o.feature == feature && o.id == option) return fill_choice(&o, index, out);
  return 0;
}

int provider_diagnostic_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  return static_cast<int>(diagnostics_of(package, feature).size());
}

int provider_diagnostic_get(void*, const char* package, const char* feature, int index,
                            ZelvarLauncherCModDiagnostic* out) {
  if (!package || !feature || !out || index < 0) return 0;
  const std::vector<const ModResolution::Diagnostic*> list = diagnostics_of(package, feature);
  if (index >= static_cast<int>(list.size())) return 0;
  const ModResolution::Diagnostic& d = *list[index];
  // Tells which side of the conflict is asking, so the record can name the opposite one. If A
  // conflicts with B, a query for A returns B and a query for B returns A.
  const bool first = d.package == package && d.feature == feature;
  std::memset(out, 0, sizeof *out);
  out->kind = 2;
  put(out->subject, d.location);
  put(out->message, d.message);
  put(out->other_package, first ? d.other_package : d.package);
  put(out->other_feature, first ? d.other_feature : d.feature);
  return 1;
}

int provider_feature_resource_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& s = state();
  const ModPackage* p = s.manager.selected_package(package);
  if (!p) return 0;
  // Counts resources that belong to the feature, are not hidden and are active at present, so the
  // number can change with the selections.
  int n = 0;
  for (const ModResource& r : p->resources)
    if (r.feature == feature && !r.hidden && s.manager.feature_resource_active(package, feature, r.id)) ++n;
  return n;
}

int provider_feature_resource_get(void*, const char* package, const char* feature, int index,
                                  ZelvarLauncherCModResource* out) {
  if (!package || !feature || !out || index < 0) return 0;
  return feature_resource_get(package, feature, index, out);
}

// ---- Mutations ----

// Runs one change of the selections: the body, then saving them, then the
// preview plan the lists read. The outcome is left in the error text.
template <typename Body>
int mutate(Body&& body) {
  RuntimeMods& s = state();
  std::string e;
  // The || stops at the first failure: if the body refuses, nothing is saved. Either failure
  // returns before the refresh below, so the preview keeps its previous plan.
  if (!body(e) || !s.manager.save_state(&e)) {
    s.last_error = e;
    return 0;
  }
  // Without a measured disc there is nothing to resolve against. The empty plan also empties the
  // diagnostic lists and the notices.
  if (s.measured_disc_path.empty())
    s.preview = ModResolution{};
  else
    s.preview = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, true);
  s.last_error.clear();
  return 1;
}

int provider_install(void*, const char* archive) {
  if (!archive) return 0;
  return mutate([&](std::string& e) {
    RuntimeMods& s = state();
    std::string id, version;
    // The order matters: install_archive fills in id and version, scan runs before the selection,
    // and select_version then uses those two strings. The first step to fail ends the chain with
    // its error in e.
    return s.manager.install_archive(archive, &id, &version, &e) && s.manager.scan(&e) &&
           s.manager.select_version(id, version, &e);
  });
}

int provider_remove(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mutate([&](std::string& e) { return state().manager.remove_version(package, version, &e); });
}

int provider_enable(void*, const char* package, int flag) {
  if (!package) return 0;
  return mutate([&](std::string& e) { return state().manager.set_enabled(package, flag != 0, &e); });
}

int provider_select(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return mutate([&](std::string& e) { return state().manager.select_version(package, version, &e); });
}

int provider_set_option(void*, const char* package, const char* option, const char* value) {
  if (!package || !option || !value) return 0;
  return mutate([&](std::string& e) { return state().manager.set_option(package, option, value, &e); });
}

// Does not go through mutate, since it prepares the launch and edits no selection here. A null
// disc becomes an empty path. timing.ok is set only on success, so a failed commit leaves it as
// constructed.
int provider_commit(void*, const char* disc) {
  HostLaunchTimingScope timing(kHostLaunchProviderCommit);
  RuntimeMods& s = state();
  std::string e;
  // The launcher shows its own busy state; the commit reports no progress.
  if (!mod_runtime_prepare_for_launcher(std::filesystem::path(disc ? disc : ""), &e, ModProgress{})) {
    s.last_error = e;
    return 0;
  }
  s.last_error.clear();
  timing.ok = 1;
  return 1;
}

int provider_feature_enable(void*, const char* package, const char* feature, int flag) {
  return provider_feature_enable_change(package, feature, flag);
}

int provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                const char* value) {
  return provider_feature_option_change(package, feature, option, value);
}

// The disc must match before anything is committed. Then exactly one branch runs: a netplay
// profile takes precedence, content negotiation comes next, and with neither the runtime is
// cleared for netplay.
int provider_commit_netplay(void*, const char* disc_text) {
  HostLaunchTimingScope timing(kHostLaunchProviderNetplayCommit);
  RuntimeMods& s = state();
  const std::filesystem::path disc(disc_text ? disc_text : "");
  std::string e;
  bool ok = mod_runtime_required_disc_matches(disc, &e);
  if (ok) {
    if (psx_mod_netplay_profile())
      ok = mod_runtime_commit_netplay(disc, &e);
    else if (mod_runtime_netplay_content_negotiation())
      ok = mod_runtime_commit_for_netplay(disc, &e);
    else
      ok = mod_runtime_clear_for_netplay(&e);
  }
  if (!ok) {
    s.last_error = e;
    return 0;
  }
  s.last_error.clear();
  timing.ok = 1;
  return 1;
}

int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                       const char* path) {
  if (!package || !feature || !resource || !path) return 0;
  return mutate([&](std::string& e) { return feature_resource_set_path(package, feature, resource, path, &e); });
}

// Calls the manager directly instead of mutate, so no preview refresh happens here. On failure the
// reason is left in last_error.
int provider_feature_set_quick(void*, const char* package, const char* feature, int flag) {
  if (!package || !feature) return 0;
  std::string e;
  if (!state().manager.set_quick_visible(package, feature, flag != 0, &e)) {
    state().last_error = e;
    return 0;
  }
  return 1;
}

ZelvarLauncherCModProvider& table() {
  static ZelvarLauncherCModProvider t = [] {
    ZelvarLauncherCModProvider p{};
    // The cast to void* discards the function's type, so the compiler cannot tell whether a
    // function fits its slot. Each signature has to match what the launcher calls at that
    // position. Slots not set here stay null from the p{} initialiser.
    auto set = [&p](int slot, auto fn) { p.slots[slot] = reinterpret_cast<void*>(fn); };
    set(kZelvarModSlotPackageCount, &provider_package_count);
    set(kZelvarModSlotPackage, &provider_package_get);
    set(kZelvarModSlotPackageOption, &provider_option_get);
    set(kZelvarModSlotPackageChoice, &provider_choice_get);
    set(kZelvarModSlotVersionCount, &provider_version_count);
    set(kZelvarModSlotVersion, &provider_version_get);
    set(kZelvarModSlotInstall, &provider_install);
    set(kZelvarModSlotRemove, &provider_remove);
    set(kZelvarModSlotPackageEnable, &provider_enable);
    set(kZelvarModSlotSelectVersion, &provider_select);
    set(kZelvarModSlotPackageSet, &provider_set_option);
    set(kZelvarModSlotCommit, &provider_commit);
    set(kZelvarModSlotError, &provider_error);
    set(kZelvarModSlotCount, &provider_feature_count);
    set(kZelvarModSlotFeature, &provider_feature_get);
    set(kZelvarModSlotOption, &provider_feature_option_get);
    set(kZelvarModSlotChoice, &provider_feature_choice_get);
    set(kZelvarModSlotEnable, &provider_feature_enable);
    set(kZelvarModSlotSet, &provider_feature_set_option);
    set(kZelvarModSlotDiagnosticCount, &provider_diagnostic_count);
    set(kZelvarModSlotDiagnostic, &provider_diagnostic_get);
    set(kZelvarModSlotCommitNetplay, &provider_commit_netplay);
    set(kZelvarModSlotResourceCount, &provider_feature_resource_count);
    set(kZelvarModSlotResource, &provider_feature_resource_get);
    set(kZelvarModSlotResourceSetPath, &provider_feature_resource_set_path);
    return p;
  }();
  return t;
}

}  // namespace

// ---- Shared helpers ----

bool package_has_enabled_feature(const ModPackage& package) {
  const RuntimeMods& s = state();
  for (const ModFeature& f : package.features)
    if (s.manager.feature_enabled(package.id, f.id)) return true;
  return false;
}

// Wider than package_has_enabled_feature, because it also counts features that are enabled only
// implicitly. The removal checks use this one.
bool package_in_use(const ModPackage& package) {
  const RuntimeMods& s = state();
  for (const ModFeature& f : package.features)
    if (s.manager.feature_enabled(package.id, f.id) || s.manager.feature_implicitly_enabled(package.id, f.id))
      return true;
  return false;
}

// The pointers refer into package.options, so the result must not outlive the package or a change
// to that vector. Manifest order is kept, which makes positions usable as launcher indexes.
std::vector<const ModOption*> provider_options(const ModPackage& package) {
  std::vector<const ModOption*> out;
  for (const ModOption& o : package.options)
    if (option_visible(o)) out.push_back(&o);
  return out;
}

std::vector<const ModOption*> provider_feature_options(const ModPackage& package, const std::string& feature) {
  std::vector<const ModOption*> out;
  for (const ModOption& o : package.options)
    if (o.feature == feature && option_visible(o)) out.push_back(&o);
  return out;
}

// A stored value wins even when it is an empty string; the manifest default applies only when the
// package has no selection or the option has no entry in it.
std::string selected_value(const ModPackage& package, const ModOption& option) {
  if (const ModSelection* sel = selection_of(state(), package.id)) {
    auto it = sel->values.find(option.id);
    if (it != sel->values.end()) return it->second;
  }
  return option.default_value;
}

// disabled_by names another option of the same feature. If it names "auto" and "auto" currently
// reads "true", by selection or by default, this option is disabled. Any other value, or a name
// that matches nothing, leaves it enabled.
bool option_is_disabled(const ModPackage& package, const ModOption& option) {
  if (option.disabled_by.empty()) return false;
  for (const ModOption& o : package.options)
    if (o.feature == option.feature && o.id == option.disabled_by) return selected_value(package, o) == "true";
  return false;
}

bool feature_enable_impl(const std::string& package, const std::string& feature, bool flag, std::string* error) {
  RuntimeMods& s = state();
  const ModPackage* p = s.manager.selected_package(package);
  // The texture check applies only when switching on, so a feature can still be switched off while
  // its textures are not installable.
  if (flag && p && !texture_install_check(*p, feature, error, false)) return false;
  const ModFeature* f = p ? s.manager.selected_feature(package, feature) : nullptr;
  // An implicit feature has no switch of its own; the change is applied to the whole package.
  if (f && f->implicit) return s.manager.set_enabled(package, flag, error);
  return s.manager.set_feature_enabled(package, feature, flag, error);
}

bool feature_set_option_impl(const std::string& package, const std::string& feature, const std::string& option,
                             const std::string& value, std::string* error) {
  RuntimeMods& s = state();
  const ModPackage* p = s.manager.selected_package(package);
  const ModFeature* f = p ? s.manager.selected_feature(package, feature) : nullptr;
  if (f && f->implicit) return s.manager.set_option(package, option, value, error);
  // Turning texture replacements on requires every texture resource of the feature to be
  // installable. The first one that is not puts its status in the error and returns before the
  // option is stored. Setting "false" skips the loop.
  if (p && option == "replacements" && value == "true") {
    for (const ModResource& r : p->resources) {
      if (r.feature != feature || r.texture_game_id.empty()) continue;
      std::string status;
      if (!texture_pack_installable(r.texture_game_id, s.manager.feature_resource_path(package, feature, r.id).string(),
                                    &status)) {
        if (error) *error = status;
        return false;
      }
    }
  }
  return s.manager.set_feature_option(package, feature, option, value, error);
}

int provider_feature_enable_change(const char* package, const char* feature, int flag) {
  // The null test must stay ahead of the call, because the pointers are converted to std::string
  // there. Any non-zero flag counts as on.
  if (!package || !feature) return 0;
  return mutate([&](std::string& e) { return feature_enable_impl(package, feature, flag != 0, &e); });
}

int provider_feature_option_change(const char* package, const char* feature, const char* option,
                                   const char* value) {
  if (!package || !feature || !option || !value) return 0;
  return mutate([&](std::string& e) { return feature_set_option_impl(package, feature, option, value, &e); });
}

// Returns the one static table, so the caller must not free it and later calls hand back the same
// address. The quick and flags slots are written on each call, which lets the hide flag follow the
// current setting.
ZelvarLauncherCModProvider* mod_runtime_launcher_provider() {
  ZelvarLauncherCModProvider& t = table();
  t.slots[kZelvarModSlotQuick] = reinterpret_cast<void*>(&provider_feature_set_quick);
  // This slot carries a plain 0 or 1 in a pointer-sized word, not a function address, so it must
  // never be called.
  const uintptr_t hide = mod_runtime_hide_hidden_features() ? 1u : 0u;
  // First word the hide flag, second word (the preparation marker) 0.
  t.slots[kZelvarModSlotFlags] = reinterpret_cast<void*>(hide);
  return &t;
}

}  // namespace KestralonV4
