// "Lobby Mods": the host picks the mod features everybody in the room runs;
// a guest sees the room's mod plan, what is missing here, and can fetch the
// missing mods from the host where the lobby glue supports it.
#include <cstdio>
#include <cstring>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "net/lobby/ae_np.h"

// Draws one modal with two views. The host's view toggles features in the local mod provider and
// pushes each accepted change to the room; the guest's view reads the room's plan through netplay
// slots every frame and starts or cancels downloads. Download attempts leave their outcome in
// m->mod_notice, which the modal prints below the view. m->mods_popup_open is the request that
// keeps the modal up. The views use the model and its provider unchecked, so they must be entered
// through the modal, which tests both.
#define NP(n, fn) np_slot<decltype(&fn)>(m, n)

namespace {

constexpr float kWrap = 520.0f;

const char* T(const char* text) { return launcher_i18n_text(text); }
void dim(const LauncherTheme* th, const char* text) { ImGui::TextColored(th_col(th_text_dim(th)), "%s", text); }
void warn(const LauncherTheme* th, const char* text) { ImGui::TextColored(th_col(th_warn(th)), "%s", text); }

// Rereads the features from the provider each frame and keeps no list of its own, so changes made
// elsewhere show up on the next frame.
void host_view(LauncherModel* m, const LauncherTheme* th) {
  dim(th, T("Everyone in this lobby runs the mods you pick here."));
  ImGui::BeginChild("##lobby_mod_list", ImVec2(kWrap, 300), true);
  const ModSlots p = mod_slots(m);
  const int n = p.count ? p.count(p.user) : 0;
  int drawn = 0;
  for (int i = 0; i < n && p.feature; ++i) {
    ZelvarLauncherCModFeature f{};
    if (!p.feature(p.user, i, &f)) continue;
    // Both ids serve as ImGui IDs and as arguments to later calls, so they are terminated before
    // any use.
    f.package_id[sizeof f.package_id - 1] = f.feature_id[sizeof f.feature_id - 1] = '\0';
    if (!launcher_mod_feature_listed(m->mod_provider, &f)) continue;
    ++drawn;
    // Every checkbox is called "##en". Nesting the package and feature ids tells rows apart even
    // when two packages use the same feature id; both must be popped below.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    bool on = f.enabled != 0;
    // The click flips only the local copy. If change_mod_feature refuses, nothing is pushed and
    // the next frame shows the provider's state again.
    if (ImGui::Checkbox("##en", &on) && change_mod_feature(m, &f, on)) {
      // The room learns the new mod set at once.
      if (auto push = NP(56, ae_np_push_match_caps_cb)) push(np_user(m));
      // f is this frame's copy; updating it makes the options below appear or vanish in the same
      // frame.
      f.enabled = on;
    }
    if (f.has_notice && f.notice[0]) {
      ImGui::SameLine();
      warn(th, "!");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.notice);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.label[0] ? f.label : f.feature_id);
    if (f.package_id[0] || f.package_version[0]) {
      ImGui::SameLine();
      ImGui::TextColored(th_col(th_text_dim(th)), "(%s %s)", f.package_id, f.package_version);
    }
    if (f.enabled && f.option_count > 0 && p.option) {
      ImGui::Indent();
      for (int k = 0; k < f.option_count; ++k) {
        ZelvarLauncherCModOption o{};
        if (p.option(p.user, f.package_id, f.feature_id, k, &o)) draw_mod_feature_option(m, f, o);
      }
      ImGui::Unindent();
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  // Counts rows that passed the listing filter, not n, so a provider whose features are all
  // filtered out still gets a message.
  if (!drawn)
    dim(th, launcher_mod_listed_feature_count(m->mod_provider) == 0
                ? T("No mod features installed.")
                : T("No mods enabled \xE2\x80\x94 vanilla match."));
  ImGui::EndChild();
}

// The square control at the right edge of a plan row: this mod's download
// progress while it runs, else the download arrow (greyed without downloads
// from the host).
void row_download(LauncherModel* m, const LauncherTheme* th, const ZelvarLauncherCNetplayLobbyMod& mod,
                  bool can_download, int progress) {
  // Matches the arrow button's height, which is the font size plus 2 of padding above and below: a
  // 16 pixel font gives 20. Bar and arrow thus fill the same square.
  const float side = ImGui::GetTextLineHeight() + 4;
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - side);
  // Only 0 to 99 counts as running, so 45 fills 0.45 of the bar; 100 and the negative codes fall
  // through to the arrow.
  if (progress >= 0 && progress <= 99) {
    ImGui::ProgressBar(progress / 100.0f, ImVec2(side, side), "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Downloading\xE2\x80\xA6 %d%%"), progress);
    return;
  }
  if (!can_download) {
    // The button is only dimmed, not disabled, so that hovering can still explain why; its click
    // is dropped further down.
    ImVec4 c = th_col(th_text_dim(th));
    c.w *= 0.45f;
    ImGui::PushStyleColor(ImGuiCol_Text, c);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
  const bool pressed = ImGui::ArrowButton("##get", ImGuiDir_Down);
  ImGui::PopStyleVar();
  if (!can_download) ImGui::PopStyleColor();
  // Popping styles adds no item, so this still asks about the arrow.
  if (ImGui::IsItemHovered()) {
    if (!can_download)
      ImGui::SetTooltip(T("%s %s cannot be downloaded from the host in this build"), mod.name, mod.version);
    else if (mod.installed)
      ImGui::SetTooltip(T("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                          "working)"),
                        mod.name, mod.version);
    else
      ImGui::SetTooltip(T("Download %s %s from the host"), mod.name, mod.version);
  }
  if (!pressed || !can_download) return;
  auto start = np_slot<NpModDownloadFn>(m, kNpModDownloadSlot);
  // A missing slot yields -1, which ends in the same "could not start" notice as a refusal.
  const int answer = start ? start(np_user(m), mod.id) : -1;
  // Success clears the notice so that an earlier failure does not linger.
  if (answer == 0)
    m->mod_notice[0] = '\0';
  else if (answer == -2)
    std::snprintf(m->mod_notice, sizeof m->mod_notice, T("Already downloading \xE2\x80\x94 let it finish, then get %s."),
                  mod.name);
  else
    std::snprintf(m->mod_notice, sizeof m->mod_notice, T("Could not start the download for %s."), mod.name);
}

// Nothing about the plan is cached: counts, progress and rows are asked for again each frame. Each
// slot may be absent and has its own fallback value.
void guest_view(LauncherModel* m, const LauncherTheme* th) {
  dim(th, T("The host picks this lobby's mods. You will run this set when the match starts."));
  auto count_fn = NP(57, ae_np_lobby_mods_count);
  auto get = NP(58, ae_np_lobby_mods_get);
  auto missing_fn = NP(59, ae_np_lobby_mods_missing);
  auto progress_fn = NP(51, ae_np_mod_xfer_progress);
  auto can_fn = NP(61, ae_np_lobby_mods_can_download);
  const int n = count_fn ? count_fn(np_user(m)) : 0;
  const int missing = missing_fn ? missing_fn(np_user(m)) : 0;
  // -1 lies outside 0 to 99, so without the slot the download button is shown instead of a bar.
  const int progress = progress_fn ? progress_fn(np_user(m)) : -1;
  // An absent query counts as yes; a download that then fails to start is reported through the
  // notice.
  const bool can_download = can_fn ? can_fn(np_user(m)) != 0 : true;
  bool other_image = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(kWrap, 260), true);
  if (n <= 0) dim(th, T("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  for (int i = 0; get && i < n; ++i) {
    ZelvarLauncherCNetplayLobbyMod mod{};
    if (!get(np_user(m), i, &mod)) continue;
    mod.id[sizeof mod.id - 1] = mod.name[sizeof mod.name - 1] = mod.version[sizeof mod.version - 1] = '\0';
    mod.reason[sizeof mod.reason - 1] = mod.feats[sizeof mod.feats - 1] = '\0';
    // Hides installed mods that the launcher does not list. Mods not installed stay visible, as
    // the guest has to act on them.
    if (mod.installed && !launcher_mod_package_listed(m->mod_provider, mod.id)) continue;
    // Remembered past the loop, since one such mod is enough for the disc image warning below the
    // list.
    if (!mod.installed && std::strstr(mod.reason, "image")) other_image = true;
    ImGui::PushID(i);
    if (mod.installed)
      ImGui::TextColored(th_col(th_ok(th)), "OK");
    else
      warn(th, "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(mod.name[0] ? mod.name : mod.id);
    auto mod_progress = np_slot<NpModProgressFn>(m, kNpModProgressSlot);
    const int own_progress = mod_progress ? mod_progress(np_user(m), mod.id) : -1;
    // The order decides what is shown: a failed download beats the given reason, which beats the
    // install state. An installed mod without a reason gets an empty word, which also drops the
    // dash.
    const char* word = own_progress == -2 ? T("download failed")
                       : mod.reason[0]    ? mod.reason
                       : mod.installed    ? ""
                                          : T("not installed");
    ImGui::SameLine();
    ImGui::TextColored(th_col(th_text_dim(th)), "%s%s%s%s", mod.version, *word ? "  \xE2\x80\x94 " : "", word,
                       mod.builtin ? "  [built-in]" : "");
    row_download(m, th, mod, can_download, own_progress);
    if (mod.feats[0]) {
      ImGui::Indent();
      // Walks newline-separated text without copying it. For "a\n\nb" the steps are 2, 1 and 1
      // characters; the empty middle line has length 0 and is not drawn.
      for (const char* line = mod.feats; *line;) {
        const char* end = std::strchr(line, '\n');
        const int len = static_cast<int>(end ? end - line : std::strlen(line));
        if (len > 0) ImGui::TextColored(th_col(th_text_dim(th)), T("host runs: %.*s"), len, line);
        line += len + (end ? 1 : 0);
      }
      ImGui::Unindent();
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrap);
  // This count comes from its own slot, not from the rows drawn above.
  if (missing > 0) {
    char text[128];
    std::snprintf(text, sizeof text, T("%d mod(s) unavailable. The match cannot start until they are."), missing);
    warn(th, text);
    if (other_image)
      warn(th, T("One or more mods target a different dump of this game than yours. Downloading will not help "
                 "\xE2\x80\x94 the host and you need the same disc image."));
    if (!can_download) {
      dim(th, T("This build cannot download mods from the host yet. Install them yourself to play. You can stay in "
                "the lobby \xE2\x80\x94 the match simply will not start until every player has them."));
    } else {
      char text2[320];
      std::snprintf(text2, sizeof text2,
                    T("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                      "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept "
                      "mods from a host you trust."),
                    missing);
      dim(th, text2);
      // This is the overall transfer, unlike the per-mod figure in the rows. Cancel takes the
      // button's place while it runs, so Download All cannot be pressed twice.
      if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(progress / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ImGui::Button(T("Cancel"), ImVec2(100, 0)))
          if (auto cancel = NP(50, ae_np_mod_xfer_cancel)) cancel(np_user(m));
      } else if (ImGui::Button(missing == 1 ? T("Download") : T("Download All"), ImVec2(200, 0))) {
        auto start = NP(60, ae_np_lobby_mods_download);
        if (start && start(np_user(m)) == 0)
          m->mod_notice[0] = '\0';
        else
          std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s",
                        T("The download did not start. Leave and re-join to be offered these mods, or install "
                          "them yourself."));
      }
    }
    // The buffer starts empty and is terminated after the call; an empty text means there is no
    // failure to show.
    if (auto failed = NP(52, ae_np_mod_xfer_failed)) {
      char why[256] = "";
      failed(np_user(m), why, sizeof why);
      why[sizeof why - 1] = '\0';
      if (why[0]) {
        char line[300];
        std::snprintf(line, sizeof line, T("Transfer failed: %s"), why);
        warn(th, line);
      }
    }
  } else if (n > 0) {
    ImGui::TextColored(th_col(th_ok(th)), "%s", T("You have every mod this lobby needs."));
  }
  ImGui::PopTextWrapPos();
}

}  // namespace

// Must be called every frame while the modal may be up, because both opening and closing are
// settled here from m->mods_popup_open.
void draw_lobby_mods_modal(LauncherModel* m, const LauncherTheme* th, bool host) {
  // Dropping the request keeps the modal from popping up unasked once netplay and a provider are
  // back.
  if (!m || !m->netplay || !m->mod_provider) {
    if (m) m->mods_popup_open = 0;
    return;
  }
  // The request survives while the file picker is open, and the modal returns afterwards.
  if (m->mods_popup_open && !ImGui::IsPopupOpen("Lobby Mods") && !builtin_picker_open())
    ImGui::OpenPopup("Lobby Mods");
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The flag may have been cleared outside this function, or the title bar's close button used.
  // Leaving it set would reopen the modal on the next frame.
  if (!m->mods_popup_open || !open) {
    m->mods_popup_open = 0;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // The window sizes itself to its content, so without a wrap limit a long notice would stretch
  // it.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrap);
  if (host)
    host_view(m, th);
  else
    guest_view(m, th);
  // Drawn after the view, so a notice set by a click appears in the same frame.
  if (m->mod_notice[0]) warn(th, m->mod_notice);
  ImGui::PopTextWrapPos();
  if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
    m->mods_popup_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
