// The Mods view's lists and their operations: the feature list with its
// search and sorting, Disable all, installing and removing packages, the
// author's links, the files a feature asks for, Quick Mods and the commit
// before play. The drawing of the two tabs is in launcher_imgui_mod_tabs.cpp.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// The provider is a table of untyped entries, and this cast checks nothing: Fn must be the slot's
// real signature and index must lie inside the table. Without a model or provider the result is
// null, which callers test before calling.
template <typename Fn>
Fn slot(const LauncherModel* m, int index) {
  return m && m->mod_provider ? reinterpret_cast<Fn>(m->mod_provider->slots[index]) : nullptr;
}
// Slot 0 holds the provider's context pointer, not a function; it is passed as the first argument
// of the calls made through the other slots.
void* user_of(const LauncherModel* m) { return m && m->mod_provider ? m->mod_provider->slots[0] : nullptr; }

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which plain char can hold for non-ASCII text.
std::string lowered(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A null or empty query matches everything, so an empty search box hides nothing. Otherwise the
// query is one substring, spaces included, not a set of words.
bool contains_lowered(const char* query, const std::string& text) {
  if (!query || !*query) return true;
  return lowered(text).find(lowered(query)) != std::string::npos;
}

// Keeps at most 255 bytes of the text; null clears the notice.
void set_status(LauncherModel* m, const char* text) {
  std::snprintf(m->mod_notice, sizeof m->mod_notice, "%.255s", text ? text : "");
}

// Does nothing unless a BIOS applies to this game and at least one of the two verify callbacks is
// set.
void refresh_bios(LauncherModel* m) {
  if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) launcher_model_refresh_bios_status(m);
}

using ResourceCountFn = int (*)(void*, const char*, const char*);

// What a resource prompt needs once the picker answers. The strings are copies because the
// caller's pointers may be gone by then; the model is a plain pointer and must outlive the picker.
// The index tells where the search for missing files resumes.
struct PromptClosure {
  LauncherModel* model;
  std::string package, feature, label;
  int index;
};

}  // namespace

// ---- Lists and searches --------------------------------------------------------------------------------

const char* launcher_settings_group(const char* id) {
  // A non-null group keeps a package out of the feature list and Quick Mods, and Disable all
  // leaves it alone. Ids are compared exactly, case included. The returned names are literals, so
  // callers may keep the pointer.
  if (!id) return nullptr;
  static const struct {
    const char* id;
    const char* group;
  } kGroups[] = {{"psx.enhancement.crt-filter", "Display"},       {"psx.enhancement.image-filtering", "Display"},
                 {"psx.enhancement.internal-resolution", "Display"}, {"psx.enhancement.pgxp", "Display"},
                 {"psx.enhancement.enhanced-audio", "General"},     {"psx.feature.rewind", "General"},
                 {"psx.runtime.settings", "Runtime"}};
  for (const auto& g : kGroups)
    if (std::strcmp(g.id, id) == 0) return g.group;
  return nullptr;
}

// Orders by page, then label, then the two ids, so features with equal labels still get a fixed
// order. strcmp compares bytes: "Zoom" comes before "alpha". Equal items give false, as the sort
// requires.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const ZelvarLauncherCModFeature& x = a.feature;
  const ZelvarLauncherCModFeature& y = b.feature;
  if (int c = std::strcmp(x.page, y.page)) return c < 0;
  if (int c = std::strcmp(x.label, y.label)) return c < 0;
  if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
  return std::strcmp(x.feature_id, y.feature_id) < 0;
}

bool mod_feature_matches(const char* query, const ZelvarLauncherCModFeature& f) {
  std::string text = std::string(f.label) + " " + f.feature_id + " " + f.page + " " + f.author + " " +
                     f.description + " " + f.title + " " + f.package_id + " " + f.notice;
  // The channel is a number in the feature, so a word is added for it. Typing "experimental" then
  // finds channel 1 features whose own text does not say so; the case does not matter.
  if (f.channel == 1) text += " EXPERIMENTAL";
  if (f.channel == 2) text += " DEVELOPER";
  return contains_lowered(query, text);
}

bool mod_text_matches(const char* query, const ZelvarLauncherCModPackage& p) {
  return contains_lowered(query, std::string(p.name) + " " + p.id + " " + p.author + " " + p.description);
}

// Builds the visible list and also repairs mod_feature_selected. That value is the provider's
// index, not a position in the sorted result, which is why each item carries its own index.
ModFeatureList mod_feature_list(LauncherModel* m) {
  ModFeatureList out;
  const ModSlots p = mod_slots(m);
  if (!p.count || !p.feature) return out;
  const int n = p.count(p.user);
  if (n <= 0) {
    m->mod_feature_selected = 0;
    return out;
  }
  // The provider may have fewer features than on the last call: with 5 left, a selection of 7
  // becomes 4.
  if (m->mod_feature_selected >= n) m->mod_feature_selected = n - 1;
  int first_listed = -1;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem item{};
    item.index = i;
    // The feature must be read first, since the two later tests look at what that call filled in.
    if (!p.feature(p.user, i, &item.feature) || !launcher_mod_feature_listed(m->mod_provider, &item.feature) ||
        launcher_settings_group(item.feature.package_id))
      continue;
    // Counted before the search is applied, so the caller can tell a list with no features from a
    // search with no hits.
    ++out.listed;
    if (first_listed < 0) first_listed = i;
    // Also checked before the search: a selected feature that the query hides stays selected.
    if (i == m->mod_feature_selected) found = true;
    if (mod_feature_matches(m->mod_search, item.feature)) out.items.push_back(item);
  }
  std::stable_sort(out.items.begin(), out.items.end(), mod_feature_less);
  // Reached when the selection points at something not listed. The first item of the sorted result
  // takes over. If the search hides everything, the first listed feature in provider order does:
  // with 2, 5 and 6 listed and no hits, that is 2.
  if (!found && out.listed > 0) m->mod_feature_selected = out.items.empty() ? first_listed : out.items.front().index;
  return out;
}

std::vector<ModFeatureListItem> quick_mod_items(const LauncherModel* m) {
  std::vector<ModFeatureListItem> items;
  const ModSlots p = mod_slots(m);
  // The enable slot is required here although it is not called, so without a way to switch
  // features the list is empty. Unlike mod_feature_list, this ignores the search and leaves the
  // selection alone.
  if (!p.count || !p.feature || !p.enable) return items;
  const int n = p.count(p.user);
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem item{};
    item.index = i;
    if (!p.feature(p.user, i, &item.feature) || !item.feature.quick ||
        launcher_settings_group(item.feature.package_id) || !launcher_mod_feature_listed(m->mod_provider, &item.feature))
      continue;
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  return items;
}

// ---- Operations ----------------------------------------------------------------------------------------

bool mod_disable_all(LauncherModel* m) {
  const ModSlots p = mod_slots(m);
  if (!p.count || !p.feature || !p.enable) return false;
  const int n = p.count(p.user);
  std::vector<ZelvarLauncherCModFeature> all;
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModFeature f{};
    if (!p.feature(p.user, i, &f)) {
      mod_note_error(m);
      return false;
    }
    all.push_back(f);
  }
  // Holds pointers into all, which stay valid because nothing is added to that vector from here
  // on.
  std::vector<const ZelvarLauncherCModFeature*> done;
  for (const ZelvarLauncherCModFeature& f : all) {
    // Features that are already off are skipped, so the rollback cannot turn on something the user
    // had disabled. Settings packages and concealed features keep their state.
    if (!f.enabled || launcher_settings_group(f.package_id) || launcher_mod_feature_concealed(m->mod_provider, &f))
      continue;
    if (p.enable(p.user, f.package_id, f.feature_id, 0)) {
      done.push_back(&f);
      continue;
    }
    const char* why = p.error ? p.error(p.user) : nullptr;
    // The error text is copied before the rollback, because the enable calls that follow may
    // replace the provider's message.
    const std::string saved = why ? why : "";
    // Undone in reverse: if A and B were switched off and C refuses, B comes back before A.
    for (auto it = done.rbegin(); it != done.rend(); ++it) p.enable(p.user, (*it)->package_id, (*it)->feature_id, 1);
    if (!saved.empty())
      set_status(m, saved.c_str());
    else
      mod_note_error(m);
    return false;
  }
  refresh_bios(m);
  set_status(m, T("All mod features disabled. Changes apply on PLAY."));
  return true;
}

bool mod_install_package(LauncherModel* m, const char* path) {
  auto install = slot<int (*)(void*, const char*)>(m, kZelvarModSlotInstall);
  // A missing slot, a null path and a refusal by the provider all end in the same error note.
  if (install && path && install(user_of(m), path)) {
    set_status(m, T("Package installed. Changes apply when you press PLAY."));
    return true;
  }
  mod_note_error(m);
  return false;
}

bool mod_remove_package(LauncherModel* m, const char* package, const char* version) {
  auto remove = slot<int (*)(void*, const char*, const char*)>(m, kZelvarModSlotRemove);
  if (!remove || !remove(user_of(m), package, version)) {
    mod_note_error(m);
    return false;
  }
  // The list is one shorter now, so moving up by one keeps a valid selection in range even if it
  // was the last entry: of 4 packages, 3 becomes 2. A selection of 0 stays.
  if (m->mod_package_selected > 0) --m->mod_package_selected;
  return true;
}

// ---- Author links --------------------------------------------------------------------------------------

std::vector<ModAuthorRun> mod_author_runs(const char* author, const ZelvarLauncherCModAuthorLink* links, int count) {
  // Cuts the author text into runs that, joined, give the text again. Plain runs have an empty
  // url. "Ann and Bob" with a link labelled "Bob" becomes "Ann and " and a linked "Bob".
  std::vector<ModAuthorRun> runs;
  if (!author || !*author) return runs;
  const std::string text = author;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; links && i < count; ++i) {
      // An empty label would be found at pos with length 0, so pos would not advance and the outer
      // loop would not end.
      if (!links[i].label[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].label, pos);
      // The earliest match wins. At the same position the link with the lower index is kept, so
      // "Ann" listed before "Anna" links just the first three letters.
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = i;
      }
    }
    if (which < 0) {
      runs.push_back({text.substr(pos), ""});
      break;
    }
    // Skipped when the link starts right at pos, which avoids an empty run.
    if (best > pos) runs.push_back({text.substr(pos, best - pos), ""});
    runs.push_back({links[which].label, links[which].url});
    pos = best + std::strlen(links[which].label);
  }
  return runs;
}

// ---- Files a feature asks for ----------------------------------------------------------------------

std::vector<std::string> mod_resource_patterns(const char* text) {
  std::vector<std::string> out;
  std::string piece;
  for (const char* c = text ? text : "";; ++c) {
    // The terminator is handled like a comma so that the last piece is stored too. Empty pieces
    // are dropped but spaces are kept: "*.bin,,*.cue" gives two patterns, and null gives none.
    if (*c == ',' || !*c) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
      if (!*c) break;
    } else {
      piece += *c;
    }
  }
  return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package, const char* feature,
                               const ZelvarLauncherCModResource& r,
                               std::function<void(const char* path, bool stored)> done) {
  auto set_path = slot<ZelvarLauncherCModResourcePathFn>(m, kZelvarModSlotResourceSetPath);
  // Without the set-path slot no picker opens and done is not called, even for a resource that
  // would be imported.
  if (!m || !set_path) return;
  // The picker answers later: everything it needs is copied now.
  const bool import = r.import && slot<ZelvarLauncherCModImportFn>(m, kZelvarModSlotImport);
  // The resource and the two id pointers belong to the caller, so their texts are copied into the
  // lambda. The model and the provider's context are captured as pointers and must still exist
  // when the picker answers.
  auto on_done = [m, set_path, user = user_of(m), package = std::string(package ? package : ""),
                  feature = std::string(feature ? feature : ""), id = std::string(r.id),
                  label = std::string(r.label), import, done](const char* path) {
    if (!path) {
      if (done) done(nullptr, false);
      return;
    }
    // An import reports its path with stored false, since nothing has been set through set_path.
    // Callers can tell this from a cancelled picker, which gives a null path.
    if (import) {
      launcher_model_import_mod_resource(m, feature.c_str(), "", id.c_str(), path);
      if (done) done(path, false);
      return;
    }
    const bool stored = set_path(user, package.c_str(), feature.c_str(), id.c_str(), path) != 0;
    if (stored) {
      char text[256];
      std::snprintf(text, sizeof text, T("%s verified. Changes apply on PLAY."), label.c_str());
      set_status(m, text);
    } else {
      mod_note_error(m);
    }
    if (done) done(path, stored);
  };
  // The format must be exactly one of these two words to get the folder picker; anything else asks
  // for a file.
  if (std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0) {
    ui_pick_folder(m, r.label, std::move(on_done));
  } else {
    ui_pick_file(m, r.label, mod_resource_patterns(r.file_patterns), r.file_description[0] ? r.file_description : nullptr,
                 std::move(on_done));
  }
}

// Asks for one missing file at a time: it opens a picker for the first one and returns, and the
// answer calls it again from the next index. package and feature must not be null, because the
// closure builds strings from them.
void prompt_missing_mod_resources(LauncherModel* m, const char* package, const char* feature, int first) {
  auto count = slot<ResourceCountFn>(m, kZelvarModSlotResourceCount);
  auto get = slot<ZelvarLauncherCModResourceFn>(m, kZelvarModSlotResource);
  if (!m || !count || !get || !slot<ZelvarLauncherCModResourcePathFn>(m, kZelvarModSlotResourceSetPath)) return;
  const int n = count(user_of(m), package, feature);
  for (int i = std::max(0, first); i < n; ++i) {
    ZelvarLauncherCModResource r{};
    if (!get(user_of(m), package, feature, i, &r)) continue;
    // Optional resources and those that already have a path are passed over.
    if (!r.required || r.path[0]) continue;
    auto closure = std::make_shared<PromptClosure>(PromptClosure{m, package, feature, r.label, i});
    pick_mod_feature_resource(m, package, feature, r, [closure](const char* path, bool stored) {
      // A stored file moves on to the next one, and a cancelled picker ends the chain with a
      // reminder. A path that was not stored matches neither branch: the chain stops and the
      // notice already set by the picker's handler stays.
      if (stored) {
        prompt_missing_mod_resources(closure->model, closure->package.c_str(), closure->feature.c_str(),
                                     closure->index + 1);
      } else if (!path) {
        char text[256];
        std::snprintf(text, sizeof text, T("%s not selected. Select it under Files before PLAY."),
                      closure->label.c_str());
        set_status(closure->model, text);
      }
    });
    return;
  }
}

// ---- The commit dialog ---------------------------------------------------------------------------------

void draw_launch_commit_progress(const LauncherTheme* th) {
  // The running preparation, or null, in which case nothing is drawn. It is read again each frame,
  // so the dialog disappears once the pointer is cleared.
  LauncherModPreparation* s = s_launch_commit;
  if (!s) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  // The position is forced every frame, unlike the dialogs that are centred only when they appear,
  // so the window follows a resized viewport.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, th_col(th_background(th)));
  // The part after ## is not displayed but counts towards the window's ID. End is called whatever
  // Begin returns, as ImGui requires for plain windows.
  ImGui::Begin(T("Preparing game##launch_commit"), nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(T("Preparing your game..."));
  // Taken once per frame, so the bar and the status line below come from the same reading.
  const LauncherModCommitJob::Snapshot snap = s->snapshot();
  // A negative fraction means the progress is unknown. ProgressBar animates a moving bar for
  // negative values that change with time, while 0.4 fills 40 percent.
  const float shown = snap.fraction >= 0.0f ? snap.fraction : -1.0f * static_cast<float>(ImGui::GetTime());
  ImGui::ProgressBar(shown, ImVec2(-1.0f, 12.0f), "");
  if (snap.status[0]) ImGui::TextWrapped("%s", snap.status);
  ImGui::TextWrapped("%s", T(s->close_requested ? "Closing when preparation finishes."
                                                : "Checking and preparing your selected content. Please wait."));
  // Read before the button so that Cancel is offered only until it has been pressed, and only if
  // the commit has a progress function. The press merely raises a flag; the dialog stays until the
  // preparation ends.
  const bool canceling = s->cancel.load(std::memory_order_acquire);
  if (s->commit_progress_fn && !canceling && ImGui::Button(T("Cancel")))
    s->cancel.store(true, std::memory_order_release);
  // Loaded again rather than reusing canceling, so the message appears in the same frame as the
  // press.
  if (s->cancel.load(std::memory_order_acquire)) ImGui::TextUnformatted(T("Canceling preparation..."));
  ImGui::End();
  ImGui::PopStyleColor();
}
