// The launcher's confirmation and settings dialogs, in the order the frame
// draws them; each opens while its flag is set and closes itself on the
// first frame the flag is clear.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/host/launcher_text.h"
#include "launcher/host/launcher_udp_port.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"

// Flags of the netplay dialogs (the netplay screens raise them).
bool g_network_settings_open = false;
// Cancel clears this, and so does a join that returns 0. A failed join leaves it set, so the
// dialog stays up with its message.
bool g_join_password_open = false;
bool g_moderation_open = false;
// InputText edits this buffer in place, so it can differ from the provider's address while the
// dialog is open. Cancel overwrites it from the provider, and Save or Enter pushes it there.
char g_lobby_url_edit[256];
char g_join_password_edit[64];
// The Join Lobby dialog shows this in the warning colour while its first byte is not zero. A
// successful join empties it, so an old failure is not shown the next time.
char g_np_status[160];

namespace {

// Texts are looked up as they are drawn. The window names given to begin_flagged do not pass
// through here, so each popup keeps the same ImGui ID whatever the language.
const char* T(const char* text) { return launcher_i18n_text(text); }


// Applies to the next window begun, so it has to come right before the Begin call. The 0.5 pivot
// puts the window's middle, not its corner, on the viewport centre, and the Appearing condition
// leaves a dialog where the user drags it afterwards.
void centre_next() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Opens the popup while `flag` is set; false once it should close.
bool begin_flagged(const char* name, bool flag) {
  // OpenPopup is a one-time request, so it is sent only while the popup is not yet open. The name
  // is hashed with the current ID stack, so opening and beginning must happen at the same stack
  // level.
  if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  centre_next();
  // With no open pointer the title bar has no close button, and the dialog lives as long as its
  // flag. On false there is nothing to end. A caller that gets true from begin_flagged must finish
  // with EndPopup.
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // CloseCurrentPopup acts on the popup being built, so the closing has to happen between Begin
  // and End. EndPopup is called here because a caller that gets false skips its whole block.
  if (!flag) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// The wrap position is measured from the window's edge, so the cursor's X is added to get a column
// of the given width. An auto-resizing window needs such a limit, or a long text would stretch it
// to one line. A null colour means the normal text colour.
void wrapped(float width, const LngColor* colour, const char* text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (colour)
    ImGui::TextColored(th_col(*colour), "%s", text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// True on the frame of the press; the calling dialog decides which model function that starts.
// When the model offers its own prepare step, that button replaces the usual one and is enabled
// without the disc check below.
bool generate_button(LauncherModel* m) {
  if (launcher_model_bios_prepare_available(m))
    return ImGui::Button(T(launcher_model_bios_prepare_button(m)), ImVec2(200, 32));
  const bool host_generates = m->generate_offered || m->prepare_disc;
  const bool enabled = m->media_selected && m->media_path[0] && host_generates;
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(T("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32));
  ImGui::EndDisabled();
  // A disabled item does not count as hovered unless AllowWhenDisabled is given. The tooltip names
  // the missing half: if the host can generate, the disc is what is lacking; otherwise generation
  // itself is unavailable, whether or not a disc is chosen.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", host_generates ? T("Select a disc image first")
                                           : T("Generate is unavailable (project/SDK not found).\nLaunch from Vesko "
                                               "Launcher, or run the game from its source tree (src/current)."));
  return pressed && enabled;
}

// Takes untranslated labels and looks them up itself. A null or empty path selects open_label
// alone; any other path is printed under label, wrapped at 420. The status text, with its extra
// gap, appears only when the model has one.
void bios_status(LauncherModel* m, const LauncherTheme* th, const char* label, const char* open_label,
                 const char* path) {
  ImGui::Dummy(ImVec2(0, 8));
  if (path && *path) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T(label));
    wrapped(420, nullptr, path);
  } else {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T(open_label));
  }
  if (m->bios_status_text[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(420, &th_warn(th), m->bios_status_text);
  }
  ImGui::Dummy(ImVec2(0, 12));
}

// The players the list holds, each with its state and a Remove button. A
// removal ends the table for this frame: the rows after it are drawn again
// on the next one.
void draw_moderation_list(const LauncherTheme* th) {
  const int n = zelvar_moderation_count();
  if (n == 0) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Nobody is ignored or blocked."));
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Right-click a player's name to add one."));
    return;
  }
  // A wrap position of 0 means the right edge of the content area, so this note follows the
  // window's width instead of a fixed column.
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                     T("Names are only labels -- the list follows the account, so renaming does not escape it."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  // EndTable may be called only if BeginTable returned true, hence the direct return here.
  if (!ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
  ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
  ImGui::TableHeadersRow();
  for (int i = 0; i < n; ++i) {
    char id[40], name[64];
    int level = 0;
    // An entry that cannot be read is skipped before PushID and TableNextRow, so it leaves neither
    // an unbalanced ID stack nor an empty row.
    if (!zelvar_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
    // Every row has a button with the same label; the row index in the ID stack keeps their IDs
    // apart.
    ImGui::PushID(i);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // The converted text is for display and must stay alive while c_str() is in use. The raw name
    // is what goes back to zelvar_moderation_set below.
    const std::string shown = emoji_display(name[0] ? name : "(unknown)");
    ImGui::TextUnformatted(shown.c_str());
    ImGui::TableSetColumnIndex(1);
    // Any level other than kModerationBlocked is shown as Ignored.
    if (level == kModerationBlocked)
      ImGui::TextColored(th_col(th_warn(th)), "%s", T("Blocked"));
    else
      ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Ignored"));
    ImGui::TableSetColumnIndex(2);
    // The result is kept in a variable so that PopID runs before the loop can break; the ID stack
    // has to be level again when the table ends.
    const bool removed = ImGui::Button(T("Remove"), ImVec2(84, 0));
    ImGui::PopID();
    if (removed) {
      // Setting the level to kModerationNone is how an entry is removed. A return of -1 is
      // reported as a failed save.
      if (zelvar_moderation_set(id, name, kModerationNone) == -1) {
        char text[160];
        // The translated text serves as the format string, so each translation must keep exactly
        // one %s.
        std::snprintf(text, sizeof text, T("Could not save the moderation list: %s"), zelvar_moderation_last_error());
        np_set_status(text);
      }
      break;
    }
  }
  ImGui::EndTable();
}

}  // namespace

// Runs once per frame and tests every dialog on its own flag. The buttons call the model or clear
// a flag but do not close the popup themselves: the rest of the dialog is still drawn in that
// frame, and begin_flagged closes it on a later one.
void draw_modals(LauncherModel* m, const LauncherTheme* th) {
  draw_setup_wizard_modal(m, th);
  const bool offered = launcher_model_bundled_bios_offered(m) != 0;
  if (begin_flagged("Switch BIOS?", m->bios_confirm_open)) {
    // The model's own prepare note wins over both fixed texts. Of those, the longer one is used
    // when Open BIOS is offered, because it refers to the button drawn further down.
    const char* note = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
                       : offered ? "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and rebuild the game binary with your current disc and toolchain. Open BIOS switches never need this \xE2\x80\x94 use Use Open BIOS instead."
                                 : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and rebuild the game binary with your current disc and toolchain.";
    wrapped(420, nullptr, T(note));
    bios_status(m, th, "Selected:", "Selected: Open BIOS", m->bios_pending_path);
    if (generate_button(m)) launcher_model_bios_confirm_accept(m);
    if (offered) {
      ImGui::SameLine();
      if (ImGui::Button(T("Use Open BIOS"), ImVec2(130, 32))) {
        // The pending switch is cancelled before the new request goes in. In the other order the
        // cancel would arrive after the request it is meant to make room for.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
      }
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
    ImGui::EndPopup();
  }
  if (begin_flagged("BIOS not ready to Play", m->bios_play_prompt_open)) {
    const char* note = launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m)
                       : offered ? "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and toolchain), switch to Open BIOS to Play without rebuilding, or cancel and keep the current selection."
                                 : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and toolchain), or cancel and keep the current selection.";
    wrapped(440, nullptr, T(note));
    // This dialog shows the BIOS path in the settings, whereas the switch dialog above shows the
    // pending one.
    bios_status(m, th, "Current selection:", "Current selection: Open BIOS", m->settings.bios_path);
    if (generate_button(m)) launcher_model_bios_play_generate(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Use Open BIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
    ImGui::EndPopup();
  }
  if (begin_flagged("Optimize FMV Playback?", m->pgo_confirm_open)) {
    wrapped(460, nullptr, T("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; the setup wizard is not run."));
    ImGui::Dummy(ImVec2(0, 8));
    wrapped(460, &th_warn(th), T("Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches."));
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(460, &th_text_dim(th), T("Each peer may run this independently for rollback netplay. Digests must still match."));
    ImGui::Dummy(ImVec2(0, 12));
    if (ImGui::Button(T("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
    ImGui::EndPopup();
  }
  if (begin_flagged("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) {
    wrapped(460, nullptr, T("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does not disable load-delay and does not run PGO training."));
    ImGui::Dummy(ImVec2(0, 8));
    wrapped(460, &th_warn(th), T("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done."));
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(460, &th_text_dim(th), T("Both peers need the same load_charge_batch setting for matching rollback digests."));
    ImGui::Dummy(ImVec2(0, 12));
    if (ImGui::Button(T("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
    ImGui::EndPopup();
  }
  draw_builtin_rom_picker_modal(th);
  if (begin_flagged("Skip the launcher on boot?", m->skip_confirm_open)) {
    wrapped(440, nullptr, T("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to bring it back."));
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) launcher_model_skip_cancel(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) launcher_model_skip_confirm(m);
    ImGui::EndPopup();
  }
  draw_netplay_player_modal(m, th);
  // A height of 0 leaves the height to the auto-resize while the width is fixed at 520.
  // BeginPopupModal uses up this setting even when the popup is closed, so it does not reach the
  // next dialog.
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (begin_flagged("Network Settings", g_network_settings_open)) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    // With EnterReturnsTrue the result is true on Enter, not on each edit, so it can be treated
    // like a press of Save.
    const bool enter = ImGui::InputText("##lobby_server_url", g_lobby_url_edit, sizeof g_lobby_url_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
      // Typed text is already in the buffer, so cancelling means reading the address back from the
      // provider. Without that slot, or when it returns null, the field becomes empty.
      auto url = np_slot<const char* (*)(void*)>(m, 1);
      const char* u = url ? url(m->netplay->user) : "";
      std::snprintf(g_lobby_url_edit, sizeof g_lobby_url_edit, "%s", u ? u : "");
      g_network_settings_open = false;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!g_lobby_url_edit[0]);
    const bool save = ImGui::Button(T("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter does not go through the disabled button, so the test for an empty address is repeated
    // here.
    if ((save || enter) && g_lobby_url_edit[0]) {
      // The provider gets the new address first, because the saving and the reconnecting that
      // follow are meant to use it.
      if (auto set = np_slot<int (*)(void*, const char*)>(m, 2)) set(m->netplay->user, g_lobby_url_edit);
      // The address is kept for the next run, and the list comes from the
      // server it names now.
      np_save_network_settings(m);
      np_connect_and_list(m);
      g_network_settings_open = false;
    }
    ImGui::EndPopup();
  }
  draw_netplay_host_modal(m, th);
  if (begin_flagged("Join Lobby", g_join_password_open)) {
    ImGui::TextUnformatted(T("Password"));
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("##join_password", g_join_password_edit, sizeof g_join_password_edit,
                     ImGuiInputTextFlags_Password);
    if (g_np_status[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", g_np_status);
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) g_join_password_open = false;
    // The slot numbers and the function types belong together: the cast must match what the
    // provider stores there. The Join button is drawn only when both functions and the netplay
    // provider exist.
    auto get = np_slot<int (*)(void*, int, ZelvarLauncherCNetplayLobby*)>(m, 10);
    auto join = np_slot<int (*)(void*, const char*, const char*, char*)>(m, 14);
    if (m->netplay && get && join) {
      ImGui::SameLine();
      if (ImGui::Button(T("Join"), ImVec2(120, 0))) {
        ZelvarLauncherCNetplayLobby room{};
        if (get(m->netplay->user, m->room_selected_lobby, &room)) {
          char bind[64];
          // The local address to bind is prepared before joining, since join takes it as an
          // argument. If no port is found, join is not called and the dialog stays open for
          // another try.
          if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            std::snprintf(g_np_status, sizeof g_np_status, "%s", T("No free UDP port near 7778. Try again."));
          } else {
            const int r = join(m->netplay->user, room.id, g_join_password_edit, bind);
            if (r == 0) {
              // An id such as "lan:host" gives room_flag 1 and the join target "host", the four
              // prefix characters being skipped. An id without the prefix gives 0 and an empty
              // target.
              const bool lan = std::strncmp(room.id, "lan:", 4) == 0;
              m->room_flag = lan ? 1 : 0;
              std::snprintf(m->room_join_target, sizeof m->room_join_target, "%s", lan ? room.id + 4 : "");
              // A limit of 1 or less is not taken as a real room size. A room reporting 4 keeps 4,
              // while one reporting 0 gets the model's value for its kind.
              m->room_max_players =
                  room.max_players > 1 ? room.max_players : launcher_model_netplay_room_max_players(m, lan);
              g_np_status[0] = '\0';
              g_join_password_open = false;
            } else {
              // -2 and -3 have messages of their own, and every other non-zero result shares the
              // general one. The typed password is left in its field for a retry.
              std::snprintf(g_np_status, sizeof g_np_status, "%s",
                            T(r == -2 ? "Incorrect password." : r == -3 ? "No LAN/Direct IP lobby at that address."
                                                                          : "Could not join lobby."));
            }
          }
        }
      }
    }
    ImGui::EndPopup();
  }
  draw_netplay_direct_modal(m, th);
  draw_netplay_automatch_modal(m, th);
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (begin_flagged("Ignored & Blocked", g_moderation_open)) {
    draw_moderation_list(th);
    ImGui::Spacing();
    // There is nothing to save or undo here: each Remove has already been applied when it was
    // pressed.
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) g_moderation_open = false;
    ImGui::EndPopup();
  }
  draw_netplay_report_modal(m, th);
  if (begin_flagged("Restore default settings?", m->restore_defaults_confirm_open)) {
    wrapped(440, nullptr, T("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states are not changed."));
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) launcher_model_restore_defaults(m);
    ImGui::EndPopup();
  }
}
