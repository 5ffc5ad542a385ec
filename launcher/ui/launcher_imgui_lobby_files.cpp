// The files the room's mods need from the players' own copies of other
// games: this player's missing ones, the "Mod files needed" dialog, and the
// labels of what another member still has to select.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "net/lobby/ae_np.h"

// Works out which required files the lobby's installed mods still lack on this machine, and asks
// the player for them in a modal dialog. The list is rebuilt from the netplay and mod provider
// tables each frame the dialog code runs, so a file drops out once the provider reports it valid.
// Two statics carry state between frames: the last list seen, and whether the dialog is wanted. A
// separate path turns a "package/feature" text list into readable labels through the same
// provider. NP relies on a model pointer named m in scope.
#define NP(n, fn) np_slot<decltype(&fn)>(m, n)

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

using ResourceCountFn = int (*)(void*, const char*, const char*);

// The cast checks nothing, so Fn must match the function stored at that index. Callers must test
// the result before calling it, since it is null without a model or provider.
template <typename Fn>
Fn provider_slot(const LauncherModel* m, int index) {
  return m && m->mod_provider ? reinterpret_cast<Fn>(m->mod_provider->slots[index]) : nullptr;
}
// Slot 0 holds no function but the context pointer that the provider's calls take as their first
// argument.
void* provider_user(const LauncherModel* m) { return m && m->mod_provider ? m->mod_provider->slots[0] : nullptr; }

// The pieces of `text` between `sep`, empty ones dropped.
std::vector<std::string> pieces(const char* text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text ? text : ""; ; ++p) {
    // The terminator also counts as a separator, so the last piece is kept: "a,,b" split at ','
    // gives "a" and "b".
    if (*p == sep || *p == '\0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return out;
}

std::string s_lobby_files_seen;
// Kept apart from ImGui's own popup state, so a wish to open can wait while the file picker is up.
bool s_lobby_files_open = false;

}  // namespace

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m) {
  std::vector<LobbyMissingFile> out;
  auto rcount = provider_slot<ResourceCountFn>(m, kZelvarModSlotResourceCount);
  auto rget = provider_slot<ZelvarLauncherCModResourceFn>(m, kZelvarModSlotResource);
  auto count_fn = NP(57, ae_np_lobby_mods_count);
  auto get = NP(58, ae_np_lobby_mods_get);
  // An empty result can therefore also mean that the question could not be asked.
  if (!rcount || !rget || !count_fn || !get) return out;
  const int mods = count_fn(np_user(m));
  for (int i = 0; i < mods; ++i) {
    ZelvarLauncherCNetplayLobbyMod mod{};
    // A mod that is not installed here is passed over, so its files are not listed until it is.
    if (!get(np_user(m), i, &mod) || !mod.installed) continue;
    // The callback filled these arrays; ending each one keeps the string reads below inside it.
    mod.id[sizeof mod.id - 1] = mod.name[sizeof mod.name - 1] = '\0';
    mod.file_features[sizeof mod.file_features - 1] = '\0';
    for (const std::string& feature : pieces(mod.file_features, ',')) {
      const int n = rcount(provider_user(m), mod.id, feature.c_str());
      for (int k = 0; k < n; ++k) {
        ZelvarLauncherCModResource r{};
        if (!rget(provider_user(m), mod.id, feature.c_str(), k, &r)) continue;
        r.id[sizeof r.id - 1] = r.label[sizeof r.label - 1] = r.path[sizeof r.path - 1] = '\0';
        r.description[sizeof r.description - 1] = r.status[sizeof r.status - 1] = '\0';
        if (!r.required || r.valid) continue;
        bool seen = false;
        // Duplicates are matched by label alone. When two features ask for the same label, one row
        // remains, and a pick goes to the first package and feature found.
        for (const LobbyMissingFile& f : out) seen = seen || std::strcmp(f.resource.label, r.label) == 0;
        if (!seen) out.push_back(LobbyMissingFile{mod.id, feature, mod.name, r});
      }
    }
  }
  return out;
}

// Takes entries such as "pack/feat;pack/other" and returns their distinct labels joined with ", ".
// The valid flag is not consulted, because it describes this machine's files and not the other
// member's.
std::string lobby_files_labels(LauncherModel* m, const char* files) {
  auto rcount = provider_slot<ResourceCountFn>(m, kZelvarModSlotResourceCount);
  auto rget = provider_slot<ZelvarLauncherCModResourceFn>(m, kZelvarModSlotResource);
  std::vector<std::string> labels;
  auto add = [&](const std::string& label) {
    for (const std::string& l : labels)
      if (l == label) return;
    labels.push_back(label);
  };
  for (const std::string& entry : pieces(files, ';')) {
    // Only the first slash splits, so further slashes stay in the feature; an entry without one is
    // dropped.
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
    bool any = false;
    const int n = rcount && rget ? rcount(provider_user(m), package.c_str(), feature.c_str()) : 0;
    for (int k = 0; k < n; ++k) {
      ZelvarLauncherCModResource r{};
      if (!rget(provider_user(m), package.c_str(), feature.c_str(), k, &r) || !r.required) continue;
      r.label[sizeof r.label - 1] = '\0';
      add(r.label);
      any = true;
    }
    // With no provider or no required resource to name, the raw feature id stands in, so the entry
    // still shows.
    if (!any) add(feature);
  }
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme* th, bool host) {
  if (!m || !m->netplay) return;
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m);
  std::string key;
  for (const LobbyMissingFile& f : files) key += f.package + "/" + f.feature + "/" + f.resource.id + ";";
  if (files.empty()) {
    s_lobby_files_open = false;
    s_lobby_files_seen.clear();
  } else if (key != s_lobby_files_seen) {
    // Reopens only when the key gets longer or nothing was missing before. Going from "a/b/c;" (6
    // characters) to "a/b/c;a/b/d;" (12) brings the dialog back after Later; picking one of the
    // two shrinks it to 6 and leaves a dismissed dialog closed.
    if (key.size() > s_lobby_files_seen.size() || s_lobby_files_seen.empty()) s_lobby_files_open = true;
    s_lobby_files_seen = key;
  }
  const char* id = "Mod files needed";
  // While the picker is open the request simply stays set and is tried again next frame.
  if (s_lobby_files_open && !files.empty() && !builtin_picker_open() && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = true;
  if (!ImGui::BeginPopupModal(id, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Covers the title bar's close button and the last file being resolved. EndPopup is still due
  // here because BeginPopupModal returned true.
  if (!open || files.empty()) {
    s_lobby_files_open = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::TextUnformatted(host ? T("Mods enabled for this lobby use files from your own copy of other games. Select "
                                  "them before you start the match.")
                              : T("The host enabled mods that use files from your own copy of other games. Select "
                                  "them so the match can start."));
  for (const LobbyMissingFile& f : files) {
    const std::string scope = f.package + "/" + f.feature + "/" + f.resource.id;
    // Rows share the same button captions, so each needs its own ID scope for clicks to reach the
    // right file.
    ImGui::PushID(scope.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    ImGui::TextColored(th_col(th_text_dim(th)), "(%s)", f.mod_name.c_str());
    if (f.resource.description[0]) ImGui::TextColored(th_col(th_text_dim(th)), "%s", f.resource.description);
    ImGui::TextColored(th_col(th_warn(th)), "%s", f.resource.status[0] ? f.resource.status : T("Not selected"));
    // A path can be set and still not be valid, in which case the row stays and offers a change.
    if (ImGui::Button(f.resource.path[0] ? T("Change file") : T("Select file")))
      pick_mod_feature_resource(m, f.package.c_str(), f.feature.c_str(), f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::PopTextWrapPos();
  ImGui::Separator();
  if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
    // The remembered key is kept, so an unchanged list does not reopen the dialog.
    s_lobby_files_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
