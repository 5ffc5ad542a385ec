// The launcher's footer: the view's switches on the left, PLAY (with NETPLAY
// or QUIT GAME beside it) on the right, or the netplay actions on the Netplay
// view; and the glowing call-to-action button they use.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/launcher_imgui_netplay.h"

// Raised by open_network_settings below; nothing in this footer draws the dialog or lowers the
// flag.
extern bool g_network_settings_open;

namespace {

// Several results go straight into snprintf as the format, so a translation must keep the same
// conversions in the same order: "%d waiting" needs exactly one %d.
const char* T(const char* text) { return launcher_i18n_text(text); }

// A named key pressed this frame (not a repeat): the toolkit keeps keys by
// the window system's numbers, which the key map gives for each name.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }


// SetTooltip does not wrap text by itself, so the line breaks are written into the string and set
// the tooltip's width.
constexpr const char* kRecordReplayTip =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's pad, "
    "the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets no "
    "input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either port, "
    "nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc file "
    "and BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, save "
    "states and rewind are off, and\noverlays run interpreted, so some games run slower.";

// Says why PLAY is disabled. The checks run in order and the first that applies wins, so a missing
// BIOS is named before a missing disc. The result may point into buf, at a text from T or into the
// model, so use it while both buf and m are alive. headline becomes true only for the model's own
// media message, which the caller shows under a heading.
const char* play_reason(const LauncherModel* m, char* buf, size_t size, bool* headline) {
  *headline = false;
  const char* noun = (m->media_noun && *m->media_noun) ? m->media_noun : "ROM";
  if (m->bios_file_label && launcher_model_bios_missing(m)) {
    std::snprintf(buf, size, T("Select the %s first"), m->bios_file_label);
    return buf;
  }
  if (m->bios_choice_offered && !m->bios_openbios && !m->bios_ok)
    return T(launcher_model_bundled_bios_offered(m)
                 ? "Select a valid BIOS first (or Use Open BIOS when this build allows it)."
                 : "Select a valid BIOS first.");
  // A size text of "--" counts as no usable media even when something is selected.
  if (!m->media_selected || std::strcmp(m->media_size_text, "--") == 0) {
    std::snprintf(buf, size, T("Select a valid %s first"), noun);
    return buf;
  }
  // Verdicts 0 and 3 block only when the profile's media is a disc; other media skip this test.
  if (m->profile && m->profile->media_is_disc && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
    std::snprintf(buf, size, T("Select a verified %s first"), noun);
    return buf;
  }
  if (m->job_active) return T("Wait for the current setup job to finish");
  if (m->media_message[0]) {
    *headline = true;
    return m->media_message;
  }
  // Last resort when no check above matched, so the tooltip is never left without a reason.
  std::snprintf(buf, size, T("Select a valid %s first"), noun);
  return buf;
}

// Host Lobby: a disc fit for netplay and a player name first; then this
// machine's addresses, a default room name and an empty password.
void open_host(LauncherModel* m) {
  // Stops before any dialog opens. The model's note is preferred; the fixed text stands in when
  // the note is null or empty.
  if (!launcher_model_netplay_disc_ok(m)) {
    char note[256] = "";
    int serial = 0;
    const char* n = launcher_model_disc_note(m, note, sizeof note, &serial);
    np_set_status(n && *n ? n : T("Mount the supported .cue dump before hosting."));
    return;
  }
  const char* name = np_effective_name(m);
  // Without a name the player name dialog is opened in place of the host dialog, since the default
  // room name below is built from it.
  if (!name || !*name) {
    m->room_name_edit_player[0] = '\0';
    m->player_name_modal_open = 1;
    return;
  }
  // Mode 1 is the LAN case, the same test netplay_actions makes; mode 2 connects to the lobby
  // server before the host dialog opens.
  m->host_is_lan = m->settings.netplay_mode == 1 ? 1 : 0;
  if (m->settings.netplay_mode == 2) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A room name that is already set is kept. For the player Ann an empty one becomes "Ann's
  // Lobby", cut to the buffer if too long. The password, by contrast, is cleared on each opening.
  if (!m->room_name[0]) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", name);
  m->room_password_edit[0] = '\0';
  m->host_modal_open = 1;
}

// Network Settings opens on the lobby address in use.
void open_network_settings(LauncherModel* m) {
  // np_slot looks a function up by number and takes its type from the call, so number and
  // signature must be changed together. A slot may be empty, hence the null test before the call.
  auto url = np_slot<const char* (*)(void*)>(m, 1);
  const char* u = url ? url(np_user(m)) : nullptr;
  // Copied through "%s" so that a percent sign in the address is not read as a format; a null
  // address leaves the edit field empty.
  std::snprintf(g_lobby_url_edit, sizeof g_lobby_url_edit, "%s", u ? u : "");
  g_network_settings_open = true;
}

// The old status text is cleared first, so the join dialog does not open over a message from an
// earlier action.
void open_join(LauncherModel* m) {
  g_np_status[0] = '\0';
  m->join_direct_open = 1;
}

// Draws the Netplay view's row in one of two layouts. The queue state is read afresh on each call
// and turned into one label, one tip and one enabled flag; both layouts then run the same lambdas
// and open_* functions, so an action added to one layout must be added to the other.
void netplay_actions(LauncherModel* m, const LauncherTheme* th, float row_y, float w) {
  const bool supported = np_slot<int (*)(void*)>(m, 101) != nullptr;
  const bool available = supported && np_slot<int (*)(void*)>(m, 101)(np_user(m)) != 0;
  auto state_fn = np_slot<int (*)(void*)>(m, 106);
  // State 1 is waiting in the queue; 2 and 3 both count as a match offered. An empty slot gives 0,
  // which is neither.
  const int state = state_fn ? state_fn(np_user(m)) : 0;
  const bool queued = state == 1, offered = state == 2 || state == 3;
  auto pool_fn = np_slot<int (*)(void*)>(m, 108);
  auto secs_fn = np_slot<int (*)(void*)>(m, 107);
  const int pool = pool_fn ? pool_fn(np_user(m)) : 0;
  const int secs = secs_fn ? secs_fn(np_user(m)) : 0;
  // The lightning mark is an emoji: the label is shown as display text (the
  // mark, which has no picture here, stays the symbols font's U+26A1).
  char text[64];
  // The wait is shown as minutes and two-digit seconds: 125 seconds reads 2:05.
  if (queued)
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", T("Queued"), secs / 60, secs % 60);
  else
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", T("Automatch"));
  char label[80];
  std::snprintf(label, sizeof label, "%s", emoji_display(text).c_str());
  // The order matters: missing support hides the server's answer, and an open offer hides the
  // queue texts. The string stays untranslated here and passes through T when shown.
  const char* tip = !supported   ? "This build has no automatch support yet"
                    : !available ? "This lobby server does not offer automatch"
                    : offered    ? "Answer the match offer to continue"
                    : queued     ? (pool < 1 ? "Nobody else is waiting yet - click to leave"
                                             : "Others are waiting in this queue - click to leave")
                                 : "Queue for a match against anyone else waiting";
  // Stays on while queued, because the same button then leaves the queue; an open offer turns it
  // off until answered.
  const bool automatch_on = available && !offered;
  const bool lan = m->settings.netplay_mode == 1;
  // One click handler for three cases: leave when queued, open the picker when the server has more
  // than one ruleset, or else queue directly. With no rulesets slot, or a count of 0 or 1, it
  // takes the direct path.
  auto automatch = [&]() {
    if (!m->netplay) return;
    if (queued) {
      if (auto leave = np_slot<void (*)(void*)>(m, 105)) leave(np_user(m));
    } else if (auto rulesets = np_slot<int (*)(void*)>(m, 102); rulesets && rulesets(np_user(m)) > 1) {
      m->np_automatch_open = 1;  // the queue picker
    } else {
      np_automatch_queue(m, "");  // the server's one queue
    }
  };
  // Online, a refresh also connects again when the lobby server went away,
  // so a server that stays down ends in "Could not reach lobby server.".
  auto refresh = [&]() {
    if (lan) {
      // The scope is set before the list is asked for, so the listing that follows uses it.
      if (auto scope = np_slot<void (*)(void*, int)>(m, 100)) scope(np_user(m), 1);
      if (auto list = np_slot<void (*)(void*)>(m, 8)) list(np_user(m));
      m->netplay_connect_listed = 1;
      g_np_status[0] = '\0';
    } else {
      np_connect_and_list(m);
    }
    // The selection is an index into the lobby list, which a refresh may reorder or shorten, so it
    // is dropped to -1, meaning none.
    m->room_selected_lobby = -1;
  };
  ImGui::SetCursorPosY(row_y);
  // The wide row needs 190 + 10 + 170 + 10 + 120 = 500 on the left and 190 on the right, 690 in
  // all. At 708 that leaves a gap of 18; below it the actions move into a popup menu.
  if (w < 708.0f) {
    if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      // The fixed height with a scrollbar keeps the menu small. EndChild must be called whatever
      // BeginChild returns, while EndPopup belongs only inside a successful BeginPopup.
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      if (ImGui::Selectable(T("Host Lobby"))) open_host(m);
      if (ImGui::Selectable(T("Network Settings"))) open_network_settings(m);
      if (ImGui::Selectable(T("Refresh"))) refresh();
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
      if (lan) {
        if (ImGui::Selectable(T("Join Direct"))) open_join(m);
      } else {
        if (ImGui::Selectable(label, false, automatch_on ? 0 : ImGuiSelectableFlags_Disabled)) automatch();
        // A disabled item does not normally count as hovered; the flag lets the tip explain why
        // automatch is off.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(tip));
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) open_host(m);
  ImGui::SameLine(0.0f, 10.0f);
  if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) open_network_settings(m);
  ImGui::SameLine(0.0f, 10.0f);
  if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) refresh();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
  ImGui::SameLine(w - 190.0f);
  if (lan) {
    if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) open_join(m);
  } else {
    if (neon_cta("##np_automatch", label, ImVec2(190, 46), automatch_on, false)) automatch();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(tip));
    if (queued) {
      char waiting[32];
      std::snprintf(waiting, sizeof waiting, T("%d waiting"), pool);
      const float tw = ImGui::CalcTextSize(waiting).x;
      // Centres the count 2 pixels under the 190 wide button: a text 70 wide starts 60 in from the
      // button's left edge.
      ImGui::SetCursorPos(ImVec2(w - 190.0f + (190 - tw) / 2, row_y + 46 + 2));
      ImGui::TextColored(th_col(th_text_dim(th)), "%s", waiting);
    }
  }
}

}  // namespace

// Draws a button by hand over an InvisibleButton, which takes the mouse and keyboard input. The id
// is apart from the label, so a label that changes each second, like the queue timer, stays the
// same item. size must not be zero, as ImGui asserts on it. Everything after the button goes to
// the draw list and adds no item, so callers can still ask IsItemHovered or IsItemFocused about it
// on return.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool primary) {
  const LauncherTheme* th = g_th;
  // The disabled scope covers only the input item. It ends before the drawing, so ImGui's dimming
  // does not apply and the disabled look comes from the colours chosen below.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(id, size);
  ImGui::EndDisabled();
  const bool hovered = enabled && ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = th ? th->rounding : 6.0f;
  const LngColor accent = th ? th_accent(th) : LngColor{1, 1, 1, 1};
  if (enabled) {
    const float g = hovered ? 0.16f : 0.10f;
    // The glow is six stacked rectangles, largest first. n = 6 reaches 12 pixels out at a sixth of
    // g, n = 1 reaches 2 pixels at full g; the overlaps add up, so it brightens towards the edge.
    // It must be drawn before the body, which covers its middle.
    for (int n = 6; n >= 1; --n) {
      const float grow = 2.0f * n;
      dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                        ImGui::GetColorU32(th_col(accent, (7 - n) / 6.0f * g)), r + grow);
    }
  }
  const ImU32 top = ImGui::GetColorU32(th ? th_col(enabled ? accent : th->hover_bg) : ImVec4(1, 1, 1, 1));
  const ImU32 bottom = ImGui::GetColorU32(th ? th_col(enabled ? th->pressed_bg : th_panel(th)) : ImVec4(1, 1, 1, 1));
  // The multicolour fill cannot round its corners, so a rounded base in the bottom colour goes
  // down first and the gradient is inset by half the radius at top and bottom.
  dl->AddRectFilled(a, b, bottom, r);
  dl->PushClipRect(a, b, true);
  dl->AddRectFilledMultiColor(ImVec2(a.x, a.y + r / 2), ImVec2(b.x, b.y - r / 2), top, top, bottom, bottom);
  dl->PopClipRect();
  if (th)
    dl->AddRect(a, b, ImGui::GetColorU32(enabled ? th_col(accent, hovered ? 0.9f : 0.5f) : th_col(th->border)), r, 0,
                1.0f);
  if (th && ImGui::IsItemFocused())
    dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), ImGui::GetColorU32(th_col(th_focus(th))), r + 2,
                0, 2.0f);
  const ImU32 text = ImGui::GetColorU32(th ? th_col(enabled ? th_on_accent(th) : th_text_dim(th)) : ImVec4(1, 1, 1, 1));
  // As in ImGui's own labels, the text from "##" on is not shown, so it is left out of both the
  // measuring and the drawing.
  const char* label_end = std::strstr(label, "##");
  if (!label_end) label_end = label + std::strlen(label);
  const ImVec2 ts = ImGui::CalcTextSize(label, label_end);
  // 21 is the play triangle's 11 plus a gap of 10. On a button 210 wide with a label 39 wide the
  // total is 60: the triangle starts at 75 and the text at 96.
  const float total = ts.x + (primary ? 21.0f : 0.0f);
  float x = a.x + (size.x - total) / 2;
  const float mid = (a.y + b.y) / 2;
  if (primary) {
    dl->AddTriangleFilled(ImVec2(x, mid - 6.05f), ImVec2(x, mid + 6.05f), ImVec2(x + 11, mid), text);
    x += 21.0f;
  }
  dl->AddText(ImVec2(x, mid - ts.y / 2), text, label, label_end);
  return clicked && enabled;
}

// Draws the rule along the top, then the left side by view, then the right side. Views 7 and 3
// hand the row to their own drawing and return, so the PLAY code below never runs there. The rest
// places the secondary button and PLAY from the right edge, acts on the click, and finally
// explains a disabled PLAY or writes the trace.
void draw_footer(LauncherModel* m, const LauncherTheme* th) {
  const ImVec2 origin = ImGui::GetCursorPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 sp = ImGui::GetCursorScreenPos();
  const ImU32 left = ImGui::GetColorU32(th_col(th->border, 0.2f)), right = ImGui::GetColorU32(th_col(th_highlight(th), 0.7f));
  dl->AddRectFilledMultiColor(sp, ImVec2(sp.x + w, sp.y + 1.5f), left, right, right, left);
  // The row starts below the 1.5 high line plus a gap of 22.25; its buttons are 46 high, and
  // smaller controls are centred on that height.
  const float row_y = origin.y + 1.5f + 22.25f;
  if (m->view == 0) {
    ImGui::SetCursorPos(ImVec2(origin.x, row_y + (46 - ImGui::GetFrameHeight()) / 2));
    // The checkbox flips only this copy. The click is passed to the model, and the next frame
    // shows whatever the setting then holds.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    if (m->record_replay_offered) {
      ImGui::SameLine(0.0f, 18.0f);
      bool rec = m->settings.record_replay != 0;
      if (ImGui::Checkbox(T("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(kRecordReplayTip));
    }
  } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
    // (46 - 34) / 2 = 6 centres the lower button in the row.
    ImGui::SetCursorPos(ImVec2(origin.x, row_y + 6));
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }
  if (m->view == 7) {
    ImGui::SetCursorPos(ImVec2(origin.x, row_y));
    draw_lobby_footer(m, th, origin.x, row_y, w);
    return;
  }
  if (m->view == 3) {
    ImGui::SetCursorPosX(origin.x);
    netplay_actions(m, th, row_y, w);
    return;
  }
  // Backspace or the pad's Start or right face button bring the focus back to PLAY.
  bool rehome = false;
  const ImGuiIO& io = ImGui::GetIO();
  // The key is ignored while text is being typed, where Backspace edits, while an item is held,
  // and while any popup is open at any level.
  if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
      (key_pressed(ImGuiKey_Backspace) || launcher_pad_rehome_pressed())) {
    rehome = true;
  }
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Must be computed in the same window and ID scope as the neon_cta call below, or it would not
  // match the button's id.
  const ImGuiID play_id = ImGui::GetID("##play");
  // Both values are taken before the buttons are drawn, so the trace can set them beside the state
  // afterwards.
  const bool focused_before = g.NavId == play_id;
  const bool nav_cursor_before = !g.NavDisableHighlight;
  const float play_x = origin.x + w - 210.0f;
  const bool in_game = m->in_game != 0;
  // The secondary button is 170 wide with a gap of 12 before PLAY: from a left edge of 0 and a
  // width of 1000, PLAY starts at 790 and this one at 608.
  ImGui::SetCursorPos(ImVec2(play_x - 12 - 170, row_y));
  if (rehome) {
    ImGui::SetKeyboardFocusHere();
    ImGui::GetIO().NavVisible = true;
  }
  if (in_game) {
    if (ImGui::Button(T("QUIT GAME"), ImVec2(170, 46))) m->exit_request = 2;
  } else if (m->netplay_offered && (m->view == 0 || m->view == 1 || m->view == 2)) {
    if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
  }
  // View 8 ends here, after the secondary slot, so it has no PLAY button.
  if (m->view == 8) return;
  ImGui::SetCursorPos(ImVec2(play_x, row_y));
  const bool announced = launcher_model_launch_announced(m) != 0;
  const bool bios_block = launcher_model_bios_blocks_play(m) != 0;
  // A BIOS problem that blocks play keeps the button enabled on purpose: the click then opens the
  // prompt about it. An announced launch disables it, so a second click cannot request another.
  const bool enabled = !announced && (launcher_model_can_launch(m) || bios_block);
  const char* label = announced ? T("Launching...") : T(in_game ? "RESUME" : "PLAY");
  const bool clicked = neon_cta("##play", label, ImVec2(210, 46), enabled, true);
  const bool focused = ImGui::IsItemFocused();
  if (clicked) {
    // The BIOS case is tested first, because the button can be enabled for that reason alone when
    // no launch is possible.
    if (bios_block)
      launcher_model_bios_play_prompt(m);
    else if (in_game)
      launch_play_now(m);
    else
      launcher_model_launch_request(m);
  }
  // Acts on the last item, so it must follow neon_cta with no other item between. The announced
  // case is included so PLAY stays the default while it reads "Launching...".
  if (enabled || announced) ImGui::SetItemDefaultFocus();
  if (!enabled && !announced && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char buf[256];
    bool headline = false;
    const char* reason = play_reason(m, buf, sizeof buf, &headline);
    // The model's message gets a heading and wraps at 32 font sizes, 512 pixels for a 16 pixel
    // font. TextUnformatted prints both strings as they are, percent signs included.
    if (headline) {
      char head[64];
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
      ImGui::TextUnformatted(launcher_model_rom_headline(m, head, sizeof head));
      ImGui::TextUnformatted(reason);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    } else {
      ImGui::SetTooltip("%s", reason);
    }
  }
  // Tracing is off when the variable is unset, empty or "0". Otherwise a line is written only on
  // frames with a rehome, Enter or Space press, not on each frame.
  const char* trace = std::getenv("PS1B482_SETTINGS_ACTIONS_TRACE");
  if (trace && *trace && std::strcmp(trace, "0") != 0 &&
      (rehome || key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_Space))) {
    const char* nav_always = std::getenv("LNG_NAV_ALWAYS");
    // NavWindow can be null when no window has the focus, so the values below fall back to 0.
    const ImGuiWindow* nw = g.NavWindow;
    // This toolkit has no key owners: Enter is never owned.
    std::fprintf(stderr,
                 "[ps1b482-trace] play backspace=%d enter=%d space=%d rehome=%d focused_before=%d "
                 "nav_cursor_before=%d item=%u focused=%d clicked=%d enabled=%d can_launch=%d bios_block=%d "
                 "rom_present=%d rom_size=%s verify=%d has_bios=%d bios_ok=%d bios_regen=%d preparing=%d "
                 "launch_pending=%d setup_open=%d nav_cursor=%d nav_always=%d nav_window=%u nav_window_flags=%d "
                 "no_nav_inputs=%d windowing=%d active=%u nav=%u activate=%u activate_down=%u activate_pressed=%u "
                 "activate_flags=%d enter_owner=%u enter_noowner_down=%d enter_noowner_pressed=%d\n",
                 key_pressed(ImGuiKey_Backspace), key_pressed(ImGuiKey_Enter),
                 key_pressed(ImGuiKey_Space), rehome, focused_before, nav_cursor_before, play_id,
                 focused, clicked, enabled, launcher_model_can_launch(m), bios_block, m->media_selected,
                 m->media_size_text[0] ? m->media_size_text : "<empty>", m->disc_verdict, m->bios_choice_offered,
                 m->bios_ok, m->bios_needs_regen, m->job_active, m->launch_state, m->setup_open,
                 !g.NavDisableHighlight, nav_always && nav_always[0] == '1', nw ? nw->ID : 0u,
                 nw ? static_cast<int>(nw->Flags) : 0, nw && (nw->Flags & ImGuiWindowFlags_NoNavInputs) ? 1 : 0,
                 g.NavWindowingTarget != nullptr, g.ActiveId, g.NavId, g.NavActivateId, g.NavActivateDownId,
                 g.NavActivatePressedId, static_cast<int>(g.NavActivateFlags), 0u,
                 ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Enter)), key_pressed(ImGuiKey_Enter));
  }
}
