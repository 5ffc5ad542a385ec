// The Netplay view (the room list), the netplay mode page, the Host Lobby
// and Join Direct dialogs, joining the selected room and the identity panel.
#include "launcher/ui/launcher_imgui_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/host/launcher_text.h"
#include "launcher/host/launcher_udp_port.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"
#include "net/lobby/ae_np.h"

// Draws the netplay screens with ImGui and turns their buttons into calls on the netplay function
// table, whose entries are fetched by slot number with NP and checked for null before use. The
// mode page picks LAN or online play and hands over to the room list, which pumps the network once
// per frame, then reads connection state, rooms, players and chat from it. Dialogs are driven by
// open flags in LauncherModel: a flag opens the popup, and clearing it makes the popup close
// itself the next time it is drawn. Joining and hosting record the result in the room_ fields of
// the model, while failures go to g_np_status or, for hosting, to s_host_create_status. The
// settings must be loaded and the lobby URL set before the first connection, which is why
// draw_netplay does both ahead of asking for a list.
#define NP(n, fn) np_slot<decltype(&fn)>(m, n)

namespace {

// Several results are used directly as printf formats, so a translation must keep the same
// specifiers in the same order as the English text.
const char* T(const char* text) { return launcher_i18n_text(text); }
// Truncates to fit and terminates the result; a null source gives an empty string, so callers can
// pass optional text straight in.
void copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Last hosting failure. np_host_create writes it, the Host Lobby dialog shows it under its
// buttons, and closing or cancelling the dialog empties it so that an old message does not greet
// the next opening.
char s_host_create_status[160];
// Set on the first drawing of the room list and never cleared here, so the saved settings are read
// once per run and do not overwrite later edits.
bool s_network_settings_loaded = false;

// Applies to the next window begun, so it has to come right before BeginPopupModal. The 0.5 pivot
// puts the middle of the window, not its corner, on the centre, and the Appearing condition lets
// the player drag the dialog afterwards.
void centre_next() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

void dim(const LauncherTheme* th, const char* text) { ImGui::TextColored(th_col(th_text_dim(th)), "%s", text); }

// ImGui character filter: returning 1 drops the typed character and 0 keeps it. It only limits
// which characters get in; np_port_text_ok still has to check the range.
int digits_only(ImGuiInputTextCallbackData* data) {
  return (data->EventChar >= '0' && data->EventChar <= '9') ? 0 : 1;
}

bool host_disc_ok(const LauncherModel* m) { return launcher_model_netplay_disc_ok(m) != 0; }

// Returns a std::string because the text may lie in the local buffer, which is gone once the
// function returns. A null or empty note gives the fallback.
std::string disc_note(const LauncherModel* m, const char* fallback) {
  char note[256] = "";
  int serial = 0;
  const char* n = launcher_model_disc_note(m, note, sizeof note, &serial);
  return n && *n ? n : fallback;
}

}  // namespace

// Accepts plain decimal text from 1 to 65535. "7777" passes, "07777" passes as 7777, while "0",
// "65536", "+80" and an empty field are refused.
bool np_port_text_ok(const char* text) {
  // The length cap comes first, so a long run of digits is refused before it is parsed.
  if (!text || !*text || std::strlen(text) > 15) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  // Where long has 32 bits an oversized number comes back as LONG_MAX, which the range test below
  // refuses as well.
  const long v = std::strtol(text, nullptr, 10);
  return v >= 1 && v <= 65535;
}

// Decides whether Create Lobby is enabled. The address field can hold the status words compared
// here instead of an address, and those must not be advertised as an endpoint.
bool np_host_fields_ok(const LauncherModel* m) {
  return np_port_text_ok(m->room_port) && m->room_host_address[0] &&
         std::strcmp(m->room_host_address, "Unavailable") != 0 &&
         std::strcmp(m->room_host_address, "Detecting...") != 0;
}

// Uses a read-only input rather than plain text or a disabled widget, so the player can still
// select and copy the value. ImGui wants a writable buffer even though this flag stops it from
// being edited.
void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme* th) {
  const LngColor& c = th_control(th);
  // One darker shade serves the normal, hovered and active states, so the field does not light up
  // as if it could be edited. A channel of 0.40 becomes 0.26; alpha is kept.
  const ImVec4 bg(c.r * 0.65f, c.g * 0.65f, c.b * 0.65f, c.a);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
  ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(th)));
  ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
  // Must equal the number of colours pushed above; a mismatch would leak the dim style into later
  // widgets or unbalance the style stack.
  ImGui::PopStyleColor(4);
}

// Joins the room at room_selected_lobby, used by both the Join button and a double-click. The room
// is fetched again by index at this point, so a row that has gone since it was drawn ends in a
// status message instead of a join.
void np_join_selected(LauncherModel* m) {
  if (!m || !m->netplay) return;
  if (m->room_selected_lobby < 0) return np_set_status(T("Select a lobby from the server list."));
  // NP takes the pointer type from the named function and the entry from the slot number, so the
  // two must describe the same table entry. A null result means the feature is absent.
  auto get = NP(10, ae_np_list_get);
  ZelvarLauncherCNetplayLobby room{};
  if (!get || !get(np_user(m), m->room_selected_lobby, &room))
    return np_set_status(T("Selected lobby is no longer available."));
  // The room id came through a fixed-size array, so it is terminated by hand before being used as
  // a C string.
  room.id[sizeof room.id - 1] = '\0';
  // A locked room is not joined here. The password field is emptied, so text from an earlier
  // attempt is not reused, and the flag asks for the password dialog.
  if (room.has_password) {
    g_join_password_edit[0] = '\0';
    g_join_password_open = true;
    return;
  }
  auto join = NP(14, ae_np_join);
  if (!join) return;
  char bind[64] = "";
  // The guest needs a local UDP endpoint of its own before joining; the text written to bind is
  // handed to the join call, so this step cannot move below it.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0)
    return np_set_status(T("No free UDP port near 7778. Try again."));
  const int r = join(np_user(m), room.id, "", bind);
  if (r == 0) {
    // LAN rooms carry their address in the id. "lan:host:7777" has a four-character prefix, so id
    // + 4 leaves "host:7777" as the join target; an online room has no such address and the target
    // is left empty.
    const bool lan = std::strncmp(room.id, "lan:", 4) == 0;
    m->room_flag = lan ? 1 : 0;
    copy(m->room_join_target, sizeof m->room_join_target, lan ? room.id + 4 : "");
    // A reported size of 0 or 1 is no usable room size, so the limit of the model for this kind of
    // room is taken instead. A room reporting 4 keeps 4.
    m->room_max_players = room.max_players > 1 ? room.max_players : launcher_model_netplay_room_max_players(m, lan);
  } else if (r == -3) {
    np_set_status(T("No LAN/Direct IP lobby at that address. If the host is online, join from the server list."));
  } else {
    np_set_status(T("Could not join lobby."));
  }
}

// ---- Host Lobby ----------------------------------------------------------------------------------------

bool np_host_create(LauncherModel* m, int room_limit) {
  auto create = NP(13, ae_np_create);
  if (!create) return false;
  const bool lan = m->host_is_lan != 0;
  // Online hosting goes through the lobby server, so a connection is asked for before the create
  // call; a LAN room skips it.
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  const char* port_text = m->room_port[0] ? m->room_port : "7777";
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->room_host_address[0] ? m->room_host_address : "127.0.0.1",
                port_text);
  const int port = launcher_endpoint_port(endpoint);
  // Both texts are prepared up front because the same port clash can be noticed in two places: by
  // the check made here before creating, or by the create call itself, which answers -4.
  char lan_busy[160], online_busy[160];
  std::snprintf(lan_busy, sizeof lan_busy, T("Port %s is already in use. Choose a different port for this LAN lobby."),
                port_text);
  std::snprintf(online_busy, sizeof online_busy, T("No free UDP port near %s. Try again."), port_text);
  // An online room may move to another port, so the search starts at the wanted one and the
  // endpoint is rewritten only if the result differs. With 7777 taken and 7779 found, the endpoint
  // ends in 7779. A result of 0 or less, or an endpoint that cannot be rewritten, ends the
  // attempt.
  if (!lan) {
    const int free_port = launcher_udp_find_free_port(port, 32);
    if (free_port <= 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      copy(s_host_create_status, sizeof s_host_create_status, online_busy);
      return false;
    }
  } else if (!launcher_udp_port_available(port)) {
    copy(s_host_create_status, sizeof s_host_create_status, lan_busy);
    return false;
  }
  const char* name = m->room_name[0] ? m->room_name : "Netplay Lobby";
  // Clamps to 2 to 8 first and then to the limit of the caller. A choice of 6 with a limit of 4
  // gives 4, and a choice of 0 gives 2. The result is written back so the dialog shows the value
  // in use.
  int choice = m->room_max_choice < 2 ? 2 : m->room_max_choice > 8 ? 8 : m->room_max_choice;
  const int limit = choice < room_limit ? choice : room_limit;
  m->room_max_choice = limit;
  // Rollback, input prediction and input delay are handed over before create, so they are already
  // in place when the room comes up. Each slot is optional and skipped when absent.
  if (auto f = NP(40, ae_np_rollback_set)) f(np_user(m), m->room_rollback);
  if (auto f = NP(42, ae_np_input_prediction_set)) f(np_user(m), m->np_input_prediction);
  if (auto f = NP(33, ae_np_input_delay_set)) f(np_user(m), m->room_input_delay);
  const int r = create(np_user(m), name, endpoint, m->room_password_edit, &m->settings, lan ? 1 : 0, limit);
  if (r == -4) {
    copy(s_host_create_status, sizeof s_host_create_status, lan ? lan_busy : online_busy);
    return false;
  }
  if (r != 0) {
    copy(s_host_create_status, sizeof s_host_create_status, T("Could not create lobby."));
    return false;
  }
  endpoint[sizeof endpoint - 1] = '\0';
  // Takes the port from the endpoint, not from the typed text, so a port moved by the search above
  // is what gets shown and saved. The last colon is used because the port follows it.
  if (const char* colon = std::strrchr(endpoint, ':')) copy(m->room_port, sizeof m->room_port, colon + 1);
  copy(m->room_join_target, sizeof m->room_join_target, endpoint);
  copy(m->preferred_ip, sizeof m->preferred_ip, m->room_host_address);
  // Saved after room_port and preferred_ip have been updated; calling it earlier would store the
  // old values.
  np_save_network_settings(m);
  m->room_max_players = limit;
  s_host_create_status[0] = '\0';
  auto connected = NP(4, ae_np_connected);
  // 1 for a LAN room. An online room gets 0 when the lobby server is connected, and 1 when it is
  // not or when there is no way to ask.
  m->room_flag = lan ? 1 : (connected ? !connected(np_user(m)) : 1);
  m->host_modal_open = 0;
  return true;
}

const char* np_host_create_status() { return s_host_create_status; }

// Runs every frame, open or not. The model flag is the authority and the ImGui popup follows it,
// so other code can open or close the dialog by changing host_modal_open alone.
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  if (!m->host_modal_open) s_host_create_status[0] = '\0';
  if (m->host_modal_open && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
  centre_next();
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Host Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The flag was cleared elsewhere while the popup was still up. EndPopup is needed on this path
  // too, because BeginPopupModal returned true.
  if (!m->host_modal_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const LngColor& warn = th_warn(th);
  dim(th, T("Lobby name"));
  ImGui::SetNextItemWidth(430);
  // Editing the name withdraws the complaint about the previous one.
  if (ImGui::InputText("##host_lobby_name", m->room_name, sizeof m->room_name)) m->room_name_error[0] = '\0';
  if (m->room_name_error[0]) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 430);
    ImGui::TextColored(th_col(warn), "%s", m->room_name_error);
    ImGui::PopTextWrapPos();
  }
  // The limit depends on the kind of room, so it is read again on each drawing and held within 2
  // to 8. The stored choice is then pulled under it: 8 chosen for an online room becomes 2 if the
  // dialog is now for a two-player LAN room.
  int room_limit = launcher_model_netplay_room_max_players(m, m->host_is_lan);
  if (room_limit > 8) room_limit = 8;
  if (room_limit < 2) room_limit = 2;
  // Asked separately with the LAN argument at 0, so a LAN host can be told that an online room
  // would hold more players.
  const int online_limit = launcher_model_netplay_room_max_players(m, 0);
  if (m->room_max_choice < 2) m->room_max_choice = 2;
  if (m->room_max_choice > 8) m->room_max_choice = 8;
  if (m->room_max_choice > room_limit) m->room_max_choice = room_limit;
  dim(th, T("Max Players"));
  // With a limit of 2 the list would hold a single entry, so the box is shown greyed out rather
  // than hidden.
  const bool fixed = room_limit < 3;
  ImGui::BeginDisabled(fixed);
  ImGui::SetNextItemWidth(140);
  char shown[16];
  std::snprintf(shown, sizeof shown, "%d", m->room_max_choice);
  if (begin_combo("##host_max_players", shown)) {
    for (int n = 2; n <= room_limit; ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == m->room_max_choice)) m->room_max_choice = n;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (m->host_is_lan && room_limit < online_limit) {
    char a[96], b[96];
    std::snprintf(a, sizeof a, T("(LAN / Direct IP rooms are %d-player)"), room_limit);
    std::snprintf(b, sizeof b, T("Host online for up to %d players."), online_limit);
    ImGui::BeginGroup();
    dim(th, a);
    dim(th, b);
    ImGui::EndGroup();
  } else if (fixed) {
    dim(th, T("(this game is 2-player)"));
  } else {
    ImGui::NewLine();
  }
  // Offered for online rooms only, and only if the setting can be both read and written. The value
  // lives behind the slots, not in the model, so it is read afresh for each drawing.
  auto spect_get = NP(70, ae_np_allow_spectators_get);
  auto spect_set = NP(71, ae_np_allow_spectators_set);
  if (!m->host_is_lan && spect_get && spect_set) {
    bool allow = spect_get(np_user(m)) != 0;
    if (ImGui::Checkbox(T("Allow Spectators"), &allow)) spect_set(np_user(m), allow ? 1 : 0);
    ImGui::SameLine();
    char up[64];
    std::snprintf(up, sizeof up, T("up to %d, on top of the players"), 4);
    dim(th, up);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    dim(th, T("Advertised IP Address"));
    ImGui::TableNextColumn();
    dim(th, T("Port"));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1);
    // With no address or just one there is nothing to choose, so the field is only copyable. From
    // two on it becomes a list.
    if (m->local_address_count < 2) {
      np_copyable_readonly_input("##host_ip", m->room_host_address, sizeof m->room_host_address, th);
    } else {
      int current = 0;
      for (int i = 0; i < m->local_address_count; ++i)
        if (std::strcmp(m->local_addresses[i].address, m->room_host_address) == 0) current = i;
      // Writes "interface (address)", or the address alone when the interface has no name. The
      // preview and the list share it, so both show the same wording.
      auto label_of = [&](int i, char* out, size_t size) {
        const ZelvarLauncherCNetplayLocalAddress& a = m->local_addresses[i];
        if (a.interface_name[0])
          std::snprintf(out, size, "%s (%s)", a.interface_name, a.address);
        else
          std::snprintf(out, size, "%s", a.address);
      };
      char preview[140];
      label_of(current, preview, sizeof preview);
      if (begin_combo("##host_ip", preview)) {
        for (int i = 0; i < m->local_address_count; ++i) {
          char item[140];
          label_of(i, item, sizeof item);
          // The index becomes part of the widget id, so two entries with identical labels remain
          // separate items.
          ImGui::PushID(i);
          if (ImGui::Selectable(item, i == current)) {
            // room_host_address is what the room will advertise; preferred_ip is set to the same
            // value before saving, so the choice is kept with the network settings.
            copy(m->room_host_address, sizeof m->room_host_address, m->local_addresses[i].address);
            copy(m->preferred_ip, sizeof m->preferred_ip, m->local_addresses[i].address);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->room_port, sizeof m->room_port, ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    // Fires once when the field is left after a change, which avoids saving on every keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  dim(th, T("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->room_password_edit, sizeof m->room_password_edit,
                   ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  // Cancel does not return early: the remaining widgets are still drawn in this frame, which keeps
  // the popup calls balanced. That is why the create test below looks at host_modal_open again.
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    m->host_modal_open = 0;
    s_host_create_status[0] = '\0';
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool disc_ok = host_disc_ok(m);
  ImGui::BeginDisabled(!(np_host_fields_ok(m) && disc_ok));
  const bool create = ImGui::Button(T("Create Lobby"), ImVec2(150, 0));
  ImGui::EndDisabled();
  // A disabled button normally reports no hover, so the flag is needed to explain why it is grey.
  // IsItemHovered looks at the last item, so nothing may be drawn between the button and this
  // test.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", disc_note(m, T("Mount the supported .cue dump for netplay.")).c_str());
  // room_limit is passed on so that creation applies the same ceiling the list was built with. The
  // popup closes only on success; otherwise the message below tells what went wrong.
  if (create && m->host_modal_open && np_host_create(m, room_limit)) ImGui::CloseCurrentPopup();
  if (s_host_create_status[0]) ImGui::TextColored(th_col(warn), "%s", s_host_create_status);
  ImGui::EndPopup();
}

// ---- Join Direct ----------------------------------------------------------------------------------------

bool np_join_direct(LauncherModel* m) {
  auto join = NP(14, ae_np_join);
  if (!m || !join) return false;
  char id[96];
  // Empty fields fall back to this machine and port 7777. A typed host and 7800 give
  // "lan:host:7800".
  std::snprintf(id, sizeof id, "lan:%s:%s", m->room_direct_address[0] ? m->room_direct_address : "127.0.0.1",
                m->room_direct_port[0] ? m->room_direct_port : "7777");
  char bind[64] = "";
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    np_set_status(T("No free UDP port near 7778. Try again."));
    return false;
  }
  const int r = join(np_user(m), id, g_join_password_edit, bind);
  // A direct join counts as a LAN room, so the flag is 1, the target is the id without its
  // four-character prefix, and the player limit is the one for LAN. The status is emptied so an
  // earlier failure does not linger in the room list.
  if (r == 0) {
    m->room_flag = 1;
    copy(m->room_join_target, sizeof m->room_join_target, id + 4);
    g_np_status[0] = '\0';
    m->room_max_players = launcher_model_netplay_room_max_players(m, 1);
    m->join_direct_open = 0;
    return true;
  }
  // -2 is a wrong password and -3 means no answer. Other failures share one text that lists the
  // likely causes. The dialog stays open so that the fields can be corrected.
  if (r == -2)
    np_set_status(T("Incorrect password."));
  else if (r == -3)
    np_set_status(T("No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, "
                    "and the firewall allows the game port."));
  else
    np_set_status(T("Could not join (lobby full, already started, or game/version mismatch)."));
  return false;
}

// Follows the same flag and popup scheme as the Host Lobby dialog. The password field is the
// shared g_join_password_edit, which np_join_selected empties when a locked room is picked.
void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  if (m->join_direct_open && !ImGui::IsPopupOpen("Join Direct")) ImGui::OpenPopup("Join Direct");
  centre_next();
  if (!ImGui::BeginPopupModal("Join Direct", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!m->join_direct_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextUnformatted(T(
      "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
      "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room "
      "open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. "
      "Online (QarN) lobbies: join from the server list instead."));
  ImGui::PopTextWrapPos();
  ImGui::SetNextItemWidth(300);
  ImGui::InputText(T("Host IP"), m->room_direct_address, sizeof m->room_direct_address);
  ImGui::SetNextItemWidth(300);
  ImGui::InputText(T("Port"), m->room_direct_port, sizeof m->room_direct_port, ImGuiInputTextFlags_CallbackCharFilter,
                   digits_only);
  ImGui::SetNextItemWidth(300);
  ImGui::InputText(T("Password (optional)"), g_join_password_edit, sizeof g_join_password_edit,
                   ImGuiInputTextFlags_Password);
  // np_join_direct reports through g_np_status, so a failed attempt shows up here on the next
  // drawing. The room list prints the same text.
  if (g_np_status[0]) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextColored(th_col(th_warn(th)), "%s", g_np_status);
    ImGui::PopTextWrapPos();
  }
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    m->join_direct_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // np_join_direct has defaults for empty fields, but this dialog insists on an address and a
  // valid port before the button works.
  ImGui::BeginDisabled(!(m->room_direct_address[0] && np_port_text_ok(m->room_direct_port)));
  const bool join_pressed = ImGui::Button(T("Join Direct"), ImVec2(140, 0));
  ImGui::EndDisabled();
  // The flag is tested again because Cancel may have cleared it earlier in this same frame.
  if (join_pressed && m->join_direct_open && np_join_direct(m)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// ---- Flags --------------------------------------------------------------------------------------------

void np_draw_country_flag(const char* code, const LauncherTheme* th) {
  if (!code) return;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first letter is tested first, so an empty string stops here without its second character
  // being read.
  if (!letter(code[0]) || !letter(code[1])) return;
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case and leaves upper case as it
  // is, so "se" and "SE" give the same flag.
  const char a = static_cast<char>(code[0] & ~0x20), b = static_cast<char>(code[1] & ~0x20);
  if (zelvar_emoji_flags_has(a, b)) {
    char flag[9];
    // A flag emoji is a pair of regional indicator symbols, one per letter, counted from U+1F1E6
    // for A. For "SE", S is 18 places on and gives U+1F1F8, and E is 4 places on and gives
    // U+1F1EA.
    const uint32_t cps[2] = {0x1F1E6u + (a - 'A'), 0x1F1E6u + (b - 'A')};
    for (int i = 0; i < 2; ++i) {
      // Writes each symbol as four UTF-8 bytes, the length needed above U+FFFF. U+1F1F8 becomes F0
      // 9F 87 B8. Two symbols fill eight bytes, and the ninth holds the terminator.
      flag[i * 4 + 0] = static_cast<char>(0xF0 | (cps[i] >> 18));
      flag[i * 4 + 1] = static_cast<char>(0x80 | ((cps[i] >> 12) & 0x3F));
      flag[i * 4 + 2] = static_cast<char>(0x80 | ((cps[i] >> 6) & 0x3F));
      flag[i * 4 + 3] = static_cast<char>(0x80 | (cps[i] & 0x3F));
    }
    flag[8] = '\0';
    const std::string shown = emoji_display(flag);
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", shown.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    // Without a picture for this pair, the letters themselves are shown in brackets.
    ImGui::TextColored(th_col(th_text_dim(th)), "[%c%c]", a, b);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

// ---- The Netplay view ------------------------------------------------------------------------------------

// The players on the lobby server for this game (blocked accounts are not
// listed; this player always is).
static void draw_players_online(LauncherModel* m, const LauncherTheme* th) {
  auto count_fn = NP(84, ae_np_online_count);
  auto get = NP(85, ae_np_online_get);
  if (!count_fn || !get) return;
  // This is the unfiltered number, so the heading can be higher than the number of rows when
  // blocked accounts are skipped below.
  const int count = count_fn(np_user(m));
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("PLAYERS ONLINE"));
  ImGui::SameLine();
  ImGui::TextColored(th_col(th_text_dim(th)), "%d", count);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Players on the lobby server for this game."));
  if (count < 1) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Nobody else is online for this game."));
    return;
  }
  if (!ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) return;
  ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
  for (int i = 0; i < count; ++i) {
    ZelvarLauncherCNetplayOnlinePlayer p{};
    if (!get(np_user(m), i, &p)) continue;
    // The record arrives as fixed-size arrays, so each text field is terminated before it is read
    // as a string.
    p.display_name[sizeof p.display_name - 1] = p.account[sizeof p.account - 1] = '\0';
    p.country[sizeof p.country - 1] = p.lobby_name[sizeof p.lobby_name - 1] = '\0';
    // The test on is_self comes first, so the player's own row survives whatever the block list
    // says. Skipping before PushID and TableNextRow leaves no gap and no unbalanced id.
    if (!p.is_self && zelvar_moderation_is_blocked(p.account)) continue;
    ImGui::PushID(i);
    ImGui::TableNextRow(0, 26);
    ImGui::TableNextColumn();
    np_draw_country_flag(p.country, th);
    char name[96];
    // The converted text is copied within this one statement, because a temporary string ends at
    // the semicolon and its c_str would dangle afterwards.
    std::snprintf(name, sizeof name, "%s", p.display_name[0] ? emoji_display(p.display_name).c_str() : T("Player"));
    if (p.is_self) {
      ImGui::TextColored(th_col(th_highlight(th)), "%s", name);
      ImGui::SameLine();
      ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("(you)"));
    } else {
      ImGui::TextUnformatted(name);
      // The popup is opened under the id of this row, and np_player_menu gets the same popup name
      // inside the same scope. Moving either call out of the PushID block would break the match
      // between them.
      if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##online_player");
      np_player_menu(m, "##online_player", p.account, p.display_name, th);
      if (zelvar_moderation_is_ignored(p.account)) {
        ImGui::SameLine();
        ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("(ignored)"));
      }
    }
    ImGui::TableNextColumn();
    if (p.in_room) {
      if (p.hosting)
        ImGui::TextColored(th_col(th_ok(th)), "%s", T("Hosting"));
      else
        ImGui::TextUnformatted(T("In lobby"));
      if (p.lobby_name[0] && ImGui::IsItemHovered()) {
        char room[96];
        std::snprintf(room, sizeof room, "%s", emoji_display(p.lobby_name).c_str());
        ImGui::SetTooltip("%s", room);
      }
    } else {
      ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Browsing"));
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Changes the player name and lets the room name follow if it was never customised. With player
// "P1" and room "P1's Lobby", renaming to "P2" gives "P2's Lobby", while a room called "Friday
// games" keeps its name.
void np_rename_player(LauncherModel* m, const char* name) {
  char old_default[96];
  // The old default has to be built before the name is overwritten, as it is the only way to tell
  // a default room name from a chosen one.
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->room_player_name);
  const bool default_room = !m->room_name[0] || std::strcmp(m->room_name, old_default) == 0;
  copy(m->room_player_name, sizeof m->room_player_name, name);
  // Uses the effective name rather than the new text, so the room follows whatever name is in
  // force after the change.
  if (default_room) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", np_effective_name(m));
}

// Draws nothing when there are fewer than two modes to choose from. The room list and the mode
// page both call it, so the choice looks the same in either place.
void np_display_choice(LauncherModel* m) {
  if (!m || !m->display_mode_names || m->display_mode_count <= 1) return;
  // Synchronised before the index is read. An index outside the list is then treated as 0, so the
  // array access below stays within bounds.
  launcher_model_display_mode_sync(m);
  const int n = m->display_mode_count;
  const int cur = m->display_mode_index >= 0 && m->display_mode_index < n ? m->display_mode_index : 0;
  ImGui::SetNextItemWidth(200);
  if (begin_combo("Your display##netplay_view", T(m->display_mode_names[cur]))) {
    for (int i = 0; i < n; ++i) {
      const char* name = m->display_mode_names[i];
      if (!name) continue;
      ImGui::PushID(i);
      // Picking the entry that is already active does nothing, so the change handler runs for real
      // changes only.
      if (ImGui::Selectable(T(name), i == cur) && i != cur) {
        m->display_mode_index = i;
        launcher_model_display_mode_chosen(m);
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Only changes your view. Other players can use a different size."));
}

// Draws one frame of the room list. The order matters: account check, one-time settings, list
// request, pump, then reading state and drawing. Code that reads netplay state belongs after the
// pump, or it will show the previous frame.
void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->netplay) return;
  const int mode = m->settings.netplay_mode;
  // Online mode needs a signed-in account, which is state 2. If the state is anything else or
  // cannot be asked for, the view changes before any connection is attempted.
  if (mode == 2) {
    auto state = NP(92, ae_np_account_state);
    if (!state || state(np_user(m)) != 2) {
      launcher_model_set_view(m, 9);
      return;
    }
  }
  np_display_choice(m);
  if (!s_network_settings_loaded) {
    s_network_settings_loaded = true;
    np_load_network_settings(m);
    // The saved lobby URL is handed over here, ahead of the connect further down. An empty one is
    // not sent, which leaves the current address in place.
    if (g_lobby_url_edit[0])
      if (auto set = NP(2, ae_np_set_lobby_url)) set(np_user(m), g_lobby_url_edit);
    if (auto f = NP(124, ae_np_relay_via_ice_set)) f(np_user(m), 1);
    if (auto f = NP(120, ae_np_relay_host_set)) f(np_user(m), 1);
    np_refresh_host_ip(m);
  }
  // Asks for a name when there is none. player_name_prompted stops the dialog from being reopened
  // on every frame; cancelling it without a name clears the mark, so the next visit asks again.
  if (!np_effective_name(m)[0] && !m->player_name_modal_open && !m->player_name_prompted) {
    m->player_name_prompted = 1;
    m->player_name_error[0] = '\0';
    m->player_name_modal_open = 1;
  }
  // The mode page sets this flag to 0 to force a new list after a mode change. LAN mode sets its
  // scope and requests the list itself, without going through np_connect_and_list.
  if (!m->netplay_connect_listed) {
    if (mode == 1) {
      if (auto scope = NP(100, ae_np_list_scope_set)) scope(np_user(m), 1);
      if (auto list = NP(8, ae_np_request_list)) list(np_user(m));
      m->netplay_connect_listed = 1;
      g_np_status[0] = '\0';
    } else {
      np_connect_and_list(m);
    }
    // The selection is an index into the list, so it means nothing once a new list has been asked
    // for.
    m->room_selected_lobby = -1;
  }
  // Processes the network once per drawing. The error, launch and connection checks that follow
  // read what it has brought in.
  if (auto pump = NP(5, ae_np_pump)) pump(np_user(m));
  np_ingest_last_error(m);
  if (auto pending = NP(25, ae_np_launch_pending); pending && pending(np_user(m))) np_try_launch(m);
  auto connected = NP(4, ae_np_connected);
  auto connecting = NP(45, ae_np_connecting);
  const bool up = connected && connected(np_user(m));
  // Matches the first ten letters only, so a status that merely reports connecting is dropped once
  // the link is up while other messages stay.
  if (up && std::strncmp(g_np_status, "Connecting", 10) == 0) g_np_status[0] = '\0';
  // Neither connected nor trying any more means the attempt failed. The new text no longer begins
  // with "Connecting", so this fires once per attempt.
  if (!up && !(connecting && connecting(np_user(m))) && m->netplay_connect_listed &&
      std::strncmp(g_np_status, "Connecting", 10) == 0)
    np_set_status(T("Could not reach lobby server."));

  auto online_count = NP(84, ae_np_online_count);
  auto online_get = NP(85, ae_np_online_get);
  auto chat_send = NP(86, ae_np_server_chat_send);
  auto chat_count = NP(87, ae_np_server_chat_count);
  auto chat_get = NP(88, ae_np_server_chat_get);
  const float W = ImGui::GetContentRegionAvail().x;
  const float H = ImGui::GetContentRegionAvail().y;
  const float gap = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
  // The player panel and the server chat belong to the lobby server, so LAN mode shows neither.
  // The panel also needs at least 880 pixels of width, and the chat an established connection.
  const bool online_panel = mode != 1 && online_count && online_get && W >= 880;
  const bool server_chat = mode != 1 && chat_send && chat_count && chat_get && up;
  // Leaves room for the 230 pixel chat, the gap and 2 spare pixels. With H at 700 and an item
  // spacing of 4, gap is 10 and the list gets 458. In ImGui a height of 0 means the rest of the
  // window.
  const float list_h = server_chat && H > 430 ? H - 230 - gap - 2 : 0;
  const bool boxed = online_panel || server_chat;
  // 320 is the 300 pixel player panel plus the 20 pixel space before it. The child exists only
  // when something shares the window, so the EndChild further down is tied to the same condition.
  if (boxed) ImGui::BeginChild("netplay_lobbies", ImVec2(online_panel ? W - 320 : W, list_h), false);
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("LOBBIES"));
  if (g_np_status[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", g_np_status);
  // The block list and the scope are both handed over before the rooms are counted, so the count
  // and the rows read below are taken with them in place.
  np_push_blocks(m);
  if (auto scope = NP(100, ae_np_list_scope_set)) scope(np_user(m), mode == 1 ? 1 : 2);
  auto count_fn = NP(9, ae_np_list_count);
  auto get = NP(10, ae_np_list_get);
  const int count = count_fn ? count_fn(np_user(m)) : 0;
  const bool disc_ok = host_disc_ok(m);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags, ImVec2(0, ImGui::GetContentRegionAvail().y))) {
    ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    if (count < 1) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(T("No lobbies yet - host one."));
    }
    for (int i = 0; i < count; ++i) {
      ZelvarLauncherCNetplayLobby room{};
      // A room that cannot be fetched is skipped before its table row begins, so it leaves no
      // empty line.
      if (!get || !get(np_user(m), i, &room)) continue;
      room.name[sizeof room.name - 1] = '\0';
      room.country[sizeof room.country - 1] = '\0';
      ImGui::TableNextRow(0, 32);
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      const float top = ImGui::GetCursorPosY();
      bool join_asked = false;
      // The selectable covers the whole row, and AllowItemOverlap lets the Join button drawn on
      // top of it still receive its own clicks. The visible text is drawn over it afterwards.
      if (ImGui::Selectable("##lobby_row", m->room_selected_lobby == i,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                ImGuiSelectableFlags_AllowItemOverlap,
                            ImVec2(0, 32))) {
        m->room_selected_lobby = i;
        g_np_status[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(0)) join_asked = true;
      }
      // Centres one line of text in the 32 pixel row: with 16 pixel text it starts 8 pixels below
      // the top. Each later cell sets the same height itself, since a new column resets the
      // cursor.
      const float text_y = top + (32 - ImGui::GetTextLineHeight()) / 2;
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosY(text_y);
      np_draw_country_flag(room.country, th);
      const bool psx_link = room.kind == 1;
      const char* suffix = psx_link && room.has_password ? "  [PSX-Link] [locked]"
                           : psx_link                    ? "  [PSX-Link]"
                           : room.has_password           ? "  [locked]"
                                                         : "";
      char label[96];
      std::snprintf(label, sizeof label, "%s%s", room.name[0] ? room.name : T("Unnamed lobby"), suffix);
      const std::string shown = emoji_display(label);
      ImGui::TextUnformatted(shown.c_str());
      ImGui::TableNextColumn();
      ImGui::SetCursorPosY(text_y);
      char cell[32];
      std::snprintf(cell, sizeof cell, "%d/%d", room.players, room.max_players);
      ImGui::TextUnformatted(cell);
      ImGui::TableNextColumn();
      ImGui::SetCursorPosY(text_y);
      // Both the permission and a capacity above zero are needed; otherwise the cell says No
      // instead of showing something like 0/0.
      if (room.allow_spectators && room.max_spectators > 0) {
        std::snprintf(cell, sizeof cell, "%d/%d", room.spectators, room.max_spectators);
        ImGui::TextUnformatted(cell);
      } else {
        dim(th, T("No"));
      }
      ImGui::TableNextColumn();
      ImGui::SetCursorPosY(text_y);
      // A negative latency means it is not known and shows as a dash. An estimate is dimmed and
      // marked with a tilde, so 40 reads "~40 ms" instead of "40 ms".
      if (room.latency_ms < 0) {
        dim(th, "\xe2\x80\x94");
      } else if (room.latency_estimated) {
        std::snprintf(cell, sizeof cell, T("~%d ms"), room.latency_ms);
        dim(th, cell);
      } else {
        std::snprintf(cell, sizeof cell, T("%d ms"), room.latency_ms);
        ImGui::TextUnformatted(cell);
      }
      ImGui::TableNextColumn();
      ImGui::SetCursorPosY(top + 4);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8);
      ImGui::BeginDisabled(!disc_ok);
      if (ImGui::Button(T("Join"), ImVec2(64, 24))) {
        // np_join_selected works from the selection, so it must point at this row before the call.
        // Clearing the status first leaves any message from the join itself standing.
        m->room_selected_lobby = i;
        g_np_status[0] = '\0';
        np_join_selected(m);
      }
      ImGui::EndDisabled();
      ImGui::PopID();
      // A double-click bypasses the disabled Join button, so the disc is checked again here, and
      // the player is told why nothing is joined. The row is complete by now, so its id has
      // already been popped.
      if (join_asked) {
        if (disc_ok)
          np_join_selected(m);
        else
          np_set_status(disc_note(m, T("Mount the supported .cue dump before joining.")).c_str());
      }
    }
    ImGui::EndTable();
  }
  if (boxed) ImGui::EndChild();
  if (online_panel) {
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("netplay_online", ImVec2(300, list_h), false);
    draw_players_online(m, th);
    ImGui::EndChild();
  }
  if (server_chat) {
    // The gap below the list is `gap` whatever the item spacing adds.
    ImGui::Dummy(ImVec2(0, std::max(0.0f, gap - 2 * ImGui::GetStyle().ItemSpacing.y)));
    ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
    // Bundles the server chat slots so that the shared chat panel can work without knowing which
    // chat it shows. Draft text, seen counter and refocus mark stay in the model and therefore
    // outlive the frame.
    const ChatPanelIo io{np_user(m), chat_send, chat_count, chat_get};
    draw_chat_panel(m, th, io, "server_chat", T("SERVER CHAT"),
                    T("Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                      "are here."),
                    T("Message everyone playing this game\xE2\x80\xA6"), T("Server chat is not available right now."),
                    m->np_server_chat_input, &m->np_server_chat_seen, &m->np_server_chat_refocus);
    ImGui::EndChild();
  }
}

// ---- Mode page -------------------------------------------------------------------------------------------

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  // Time at which a pending sign-in was first seen, or -1 when none is being timed. It is static
  // because it has to survive from frame to frame.
  static double s_quiet_signin_since = -1.0;
  np_display_choice(m);
  if (auto pump = NP(5, ae_np_pump)) pump(np_user(m));
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("NETPLAY"));
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (avail < 760 ? avail : 760));
  dim(th, T("How do you want to play? You can change this any time by coming back here."));
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 18));
  // Two cards with a space of 24 must fit side by side. At a width of 830 each is 400, using 824
  // in all; above 900 they stay at 420.
  const float w = avail > 900 ? 420.0f : (avail - 30) / 2;
  auto available = NP(90, ae_np_account_available);
  auto begin = NP(91, ae_np_account_login_begin);
  auto state_fn = NP(92, ae_np_account_state);
  const bool signin_possible = available && begin && state_fn && available(np_user(m));
  const int state = state_fn ? state_fn(np_user(m)) : 0;
  const char* online_text = T("Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
  bool online_enabled = true;
  const double now = ImGui::GetTime();
  if (!m->netplay || !NP(3, ae_np_connect)) {
    online_text = T("Online play is not available in this build.");
    online_enabled = false;
  } else if (!signin_possible) {
    online_text = T("Online play requires Discord sign-in. Sign-in is currently unavailable.");
  } else if (state == 1) {
    // The start time is set once, and the online card is disabled for the first five seconds of
    // waiting. Seen first at 12.0, the card opens up again at 17.0, so a slow check cannot lock
    // the player out.
    if (s_quiet_signin_since < 0) s_quiet_signin_since = now;
    if (now - s_quiet_signin_since < 5.0) {
      online_text = T("Checking your saved sign-in\xE2\x80\xA6");
      online_enabled = false;
    }
  } else {
    s_quiet_signin_since = -1.0;
  }
  // Remembers where the cards begin, so the second card and the account line below are placed by
  // fixed offsets, wherever the cards leave the cursor.
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  if (np_mode_card(th, "lan", T("LAN / Direct IP"),
                   T("Play with someone on your network, or connect straight to an address they give you. No account, "
                     "no lobby server."),
                   w, true)) {
    // Forces draw_netplay to request a list for the new mode; without it the rooms of the previous
    // mode would be kept.
    m->netplay_connect_listed = 0;
    m->settings.netplay_mode = 1;
    g_np_status[0] = '\0';
    launcher_model_set_view(m, 3);
  }
  ImGui::SetCursorPos(ImVec2(left + w + 24, top));
  ImGui::BeginDisabled(!online_enabled);
  if (np_mode_card(th, "online", T("Online Netplay"), online_text, w, false)) {
    // Only a signed-in player goes straight to the rooms. The others are sent to view 9, the same
    // one draw_netplay uses when online mode lacks an account.
    if (state == 2) {
      m->netplay_connect_listed = 0;
      m->settings.netplay_mode = 2;
      // draw_netplay looks for this message by its opening word, then clears it on success or
      // replaces it with a failure text.
      np_set_status(T("Connecting to lobby server\xE2\x80\xA6"));
      launcher_model_set_view(m, 3);
    } else {
      launcher_model_set_view(m, 9);
    }
  }
  ImGui::EndDisabled();
  ImGui::SetCursorPos(ImVec2(left, top + 190));
  if (signin_possible && state == 2) {
    dim(th, T("Signed in as"));
    ImGui::SameLine();
    auto handle = NP(93, ae_np_account_handle);
    const std::string h = emoji_display(handle ? handle(np_user(m)) : "");
    ImGui::TextColored(th_col(th_ok(th)), "%s", h.c_str());
  } else if (signin_possible && state == 1) {
    dim(th, s_quiet_signin_since >= 0 && now - s_quiet_signin_since >= 5.0
                ? T("Still checking your saved sign-in. Online play requires sign-in.")
                : T("Checking your saved sign-in\xE2\x80\xA6"));
  } else if (signin_possible && state == 3) {
    auto error = NP(95, ae_np_account_error);
    const char* e = error ? error(np_user(m)) : nullptr;
    // The dash and the reason are both filled in or both empty, so a missing reason leaves a plain
    // "Not signed in". The two placeholders must survive translation.
    ImGui::TextColored(th_col(th_warn(th)), T("Not signed in%s%s"), e && *e ? " \xE2\x80\x94 " : "",
                       e && *e ? e : "");
  }
}

// Edits the stored player name in place, with no Save step, and accepts an empty field. The Player
// Name dialog works on a copy and insists on some text.
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("ONLINE"));
  dim(th, T("Player name"));
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##identity_name", T("console default"), m->room_player_name, sizeof m->room_player_name);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", T("The name other players see online (the console nickname). Leave empty for the default."));
}

// ---- Player Name -------------------------------------------------------------------------------------

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  if (m->player_name_modal_open && !ImGui::IsPopupOpen("Player Name")) {
    // Fills the edit copy only on the frame that opens the popup. Doing it on every frame would
    // overwrite what the player is typing.
    copy(m->room_name_edit_player, sizeof m->room_name_edit_player, np_effective_name(m));
    ImGui::OpenPopup("Player Name");
  }
  centre_next();
  if (!ImGui::BeginPopupModal("Player Name", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!m->player_name_modal_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // The account section: only while sign-in is possible.
  auto available = NP(90, ae_np_account_available);
  auto state_fn = NP(92, ae_np_account_state);
  const bool signin_possible = available && state_fn && available(np_user(m));
  // Reads as 0 when sign-in is not possible, so signed_in is false and the rest of the dialog
  // treats the name as a local one.
  const int state = signin_possible ? state_fn(np_user(m)) : 0;
  const bool signed_in = state == 2;
  if (signin_possible) {
    if (signed_in) {
      dim(th, T("Signed in as"));
      ImGui::SameLine();
      auto handle = NP(93, ae_np_account_handle);
      const char* h = handle ? handle(np_user(m)) : nullptr;
      const std::string shown = emoji_display(h && *h ? h : T("Signed in"));
      ImGui::TextColored(th_col(th_ok(th)), "%s", shown.c_str());
      auto username = NP(94, ae_np_account_username);
      const char* u = username ? username(np_user(m)) : nullptr;
      if (u && *u) {
        char at[80];
        std::snprintf(at, sizeof at, "@%s", u);
        ImGui::SameLine();
        dim(th, at);
      }
      if (ImGui::Button(T("Sign out"), ImVec2(120, 0))) {
        if (auto sign_out = NP(96, ae_np_account_sign_out)) sign_out(np_user(m));
        m->player_name_error[0] = '\0';
      }
    } else if (state == 1) {
      ImGui::TextColored(th_col(th_highlight(th)), "%s", T("Waiting for Discord\xE2\x80\xA6"));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
      dim(th, T("Finish signing in on the page that opened in your browser, then come back here."));
      ImGui::PopTextWrapPos();
    } else {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
      dim(th, T("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN "
                "does not."));
      ImGui::PopTextWrapPos();
      if (ImGui::Button(T("Sign in with Discord"), ImVec2(200, 0))) {
        auto begin = NP(91, ae_np_account_login_begin);
        // A missing slot and a non-zero result both count as failure to start. The reason from the
        // account code is preferred, with a general text when it is null or empty.
        if (!begin || begin(np_user(m)) != 0) {
          auto error = NP(95, ae_np_account_error);
          const char* e = error ? error(np_user(m)) : nullptr;
          copy(m->player_name_error, sizeof m->player_name_error, e && *e ? e : T("Could not start the sign-in."));
        } else {
          m->player_name_error[0] = '\0';
        }
      }
      if (state == 3) {
        auto error = NP(95, ae_np_account_error);
        const char* e = error ? error(np_user(m)) : nullptr;
        if (e && *e) {
          ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
          ImGui::TextColored(th_col(th_warn(th)), "%s", e);
          ImGui::PopTextWrapPos();
        }
      }
    }
    ImGui::Separator();
  }
  dim(th, signed_in ? T("Display name (other players see this)") : T("Player name"));
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText("##player_name", m->room_name_edit_player, sizeof m->room_name_edit_player,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::IsItemEdited()) m->player_name_error[0] = '\0';
  if (m->player_name_error[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", m->player_name_error);
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    copy(m->room_name_edit_player, sizeof m->room_name_edit_player, np_effective_name(m));
    m->player_name_modal_open = 0;
    m->player_name_error[0] = '\0';
    // Without any name the room list would only ask again, so the player is taken to view 0 and
    // the mark is cleared to let the next visit prompt.
    if (!np_effective_name(m)[0]) {
      m->player_name_prompted = 0;
      launcher_model_set_view(m, 0);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->room_name_edit_player[0]);
  const bool save = ImGui::Button(T("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter does not pass through the disabled Save button, so the empty-name test is repeated here.
  // The flag test ignores a save in a frame where Cancel has already closed the dialog.
  if ((save || enter) && m->room_name_edit_player[0] && m->player_name_modal_open) {
    // A name the table's check refuses, or (signed in) the server refuses
    // as the account's handle, keeps the dialog open.
    using NameCheckFn = int (*)(void*, const char*);
    // NP takes its type from a declared function; for this slot the signature is written out by
    // hand, so it must be kept in step with the table entry.
    auto check = np_slot<NameCheckFn>(m, 89);
    auto set_handle = NP(97, ae_np_account_set_handle);
    // The local check runs first, and thanks to short-circuiting the server is asked only about
    // names that pass it. The handle call is more than a question: for a signed-in player it also
    // sets the name. Checks whose slot is missing are passed over.
    const bool refused = m->netplay && ((check && check(np_user(m), m->room_name_edit_player) != 0) ||
                                        (signed_in && set_handle && set_handle(np_user(m), m->room_name_edit_player) != 0));
    if (refused) {
      copy(m->player_name_error, sizeof m->player_name_error, T("That name can't be used. Please pick another one."));
    } else {
      // The rename must precede the call below, which sends room_player_name when signed out. When
      // signed in, the typed name is sent directly, and the stored local name and the room name
      // stay as they were.
      if (!signed_in) np_rename_player(m, m->room_name_edit_player);
      if (auto set = NP(6, ae_np_set_player_name))
        set(np_user(m), signed_in ? m->room_name_edit_player : m->room_player_name);
      m->player_name_modal_open = 0;
      m->player_name_error[0] = '\0';
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// ---- Report Message ----------------------------------------------------------------------------------

namespace {

// The code is what is sent with the report, and the label is what the player reads after
// translation, so a code must not be translated.
struct ReportReason {
  const char* code;
  const char* label;
};
const ReportReason kReasons[] = {{"harassment", "Harassment"},     {"hate_speech", "Hate speech"},
                                 {"threats", "Threats"},           {"sexual_content", "Sexual content"},
                                 {"spam", "Spam"},                 {"cheating_claim", "Cheating claim"},
                                 {"other", "Something else"}};

}  // namespace

// Reports a single chat message, identified by np_report_message_id. The message text is not sent
// from here; only the id, the reason code and the optional note are passed on.
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  if (m->np_report_open && !ImGui::IsPopupOpen("Report Message")) ImGui::OpenPopup("Report Message");
  centre_next();
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!ImGui::BeginPopupModal("Report Message", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!m->np_report_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  dim(th, T("Reporting a message from"));
  const std::string who = emoji_display(m->np_report_player);
  ImGui::TextUnformatted(who.c_str());
  const int count = static_cast<int>(sizeof kReasons / sizeof kReasons[0]);
  // The index is kept in the model between openings, so it is brought back into range before it is
  // used on the table.
  if (m->np_report_reason < 0 || m->np_report_reason >= count) m->np_report_reason = 0;
  dim(th, T("Reason"));
  ImGui::SetNextItemWidth(300);
  if (begin_combo("##report_reason", T(kReasons[m->np_report_reason].label))) {
    for (int i = 0; i < count; ++i)
      if (ImGui::Selectable(T(kReasons[i].label), i == m->np_report_reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  dim(th, T("Anything to add (optional)"));
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), m->np_report_note,
                           sizeof m->np_report_note);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 470);
  dim(th, T("The server already has the message and records its own copy, along with a little of the conversation "
            "around it. Nothing is sent from here except the reason and your note."));
  ImGui::PopTextWrapPos();
  if (m->np_report_error[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", m->np_report_error);
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    m->np_report_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  auto report = NP(98, ae_np_chat_report);
  // A report needs both the slot and a message id, so without either the button stays grey.
  ImGui::BeginDisabled(!report || !m->np_report_message_id[0]);
  const bool send = ImGui::Button(T("Send Report"), ImVec2(150, 0));
  ImGui::EndDisabled();
  if (send && report && m->np_report_open) {
    // The call takes a list of ids; this dialog passes exactly one, with the matching count of 1.
    const char* ids[1] = {m->np_report_message_id};
    // A non-zero result leaves the dialog open with its note intact, so the player can send again.
    // The error is printed above the buttons, hence from the next frame on.
    if (report(np_user(m), ids, 1, kReasons[m->np_report_reason].code, m->np_report_note) != 0) {
      copy(m->np_report_error, sizeof m->np_report_error, T("Could not send the report. Are you still connected?"));
    } else {
      m->np_report_open = 0;
      np_set_status(T("Report sent to the moderation queue."));
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// ---- Automatch ---------------------------------------------------------------------------------------

// The queue picker (one button per rule set the server offers) and the
// offer of a found opponent with its answer countdown.
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->netplay) return;
  if (m->np_automatch_open && !ImGui::IsPopupOpen("Automatch")) ImGui::OpenPopup("Automatch");
  centre_next();
  if (ImGui::BeginPopupModal("Automatch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!m->np_automatch_open) {
      ImGui::CloseCurrentPopup();
    } else {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
      ImGui::TextUnformatted(T("Pick a queue. The server owns these settings for the whole match -- both players "
                               "agreed to them by queueing here, so neither side can change them once a pair is "
                               "found."));
      ImGui::PopTextWrapPos();
      auto count_fn = NP(102, ae_np_automatch_ruleset_count);
      auto get = NP(103, ae_np_automatch_ruleset_get);
      // Counts as zero unless both slots exist, so get can be called in the loop without a further
      // test.
      const int count = count_fn && get ? count_fn(np_user(m)) : 0;
      int listed = 0;
      for (int i = 0; i < count; ++i) {
        ZelvarLauncherCNetplayRuleset rules{};
        if (!get(np_user(m), i, &rules)) continue;
        rules.id[sizeof rules.id - 1] = rules.label[sizeof rules.label - 1] = '\0';
        rules.caps_summary[sizeof rules.caps_summary - 1] = rules.game_version[sizeof rules.game_version - 1] = '\0';
        // Counts the rule sets really fetched, so the "no queues" text also appears when the count
        // was positive but no entry could be read.
        ++listed;
        ImGui::PushID(i);
        // Falls back to the id when the rule set has no label, as an empty button could not be
        // told apart. The id, not the label, is what gets queued.
        if (ImGui::Button(rules.label[0] ? rules.label : rules.id, ImVec2(280, 34))) {
          np_automatch_queue(m, rules.id);
          m->np_automatch_open = 0;
          ImGui::CloseCurrentPopup();
        }
        if (rules.caps_summary[0]) dim(th, rules.caps_summary);
        if (rules.game_version[0]) {
          char release[80];
          std::snprintf(release, sizeof release, T("Release %s"), rules.game_version);
          dim(th, release);
        }
        ImGui::PopID();
      }
      if (listed == 0) ImGui::TextColored(th_col(th_warn(th)), "%s", T("This server has no automatch queues."));
      if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->np_automatch_open = 0;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }
  auto state_fn = NP(106, ae_np_automatch_state);
  const int state = state_fn ? state_fn(np_user(m)) : 0;
  // States 2 and 3 are the two stages of an offer: awaiting this player's answer, then awaiting
  // the other's. The shown mark opens the popup once per offer, keeps it through the step from 2
  // to 3, and is reset outside them so the next offer opens it again.
  if (state != 2 && state != 3) {
    m->np_match_found_shown = 0;
    if (ImGui::IsPopupOpen("Match found")) {
      // Closed below on its next drawing.
    }
  } else if (!m->np_match_found_shown) {
    m->np_match_found_shown = 1;
    ImGui::OpenPopup("Match found");
  }
  centre_next();
  if (ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The offer is over, whether answered, declined or lapsed, so the popup closes itself. No
    // other line here closes it.
    if (state != 2 && state != 3) {
      ImGui::CloseCurrentPopup();
    } else {
      auto found_get = NP(109, ae_np_automatch_found_get);
      ZelvarLauncherCNetplayFound found{};
      // When the details cannot be read the offer is still shown and can still be answered, only
      // with general wording. The zeroed record keeps its fields empty in that case.
      const bool known = found_get && found_get(np_user(m), &found);
      found.opponent_handle[sizeof found.opponent_handle - 1] = '\0';
      found.opponent_account[sizeof found.opponent_account - 1] = '\0';
      found.opponent_country[sizeof found.opponent_country - 1] = '\0';
      found.ruleset_label[sizeof found.ruleset_label - 1] = '\0';
      if (known) {
        np_draw_country_flag(found.opponent_country, th);
        const std::string name = emoji_display(found.opponent_handle[0] ? found.opponent_handle : T("Opponent"));
        ImGui::TextUnformatted(name.c_str());
        char line[128];
        if (found.opponent_account[0]) {
          ImGui::SameLine();
          std::snprintf(line, sizeof line, "@%s", found.opponent_account);
          dim(th, line);
        }
        if (found.ruleset_label[0]) {
          std::snprintf(line, sizeof line, T("Queue: %s"), found.ruleset_label);
          dim(th, line);
        }
        if (found.est_rtt_ms < 0)
          std::snprintf(line, sizeof line, "%s", T("Estimated latency: unknown"));
        else
          std::snprintf(line, sizeof line, T("Estimated latency: ~%d ms"), found.est_rtt_ms);
        dim(th, line);
      } else {
        ImGui::TextUnformatted(T("An opponent is ready."));
      }
      if (state == 2) {
        if (known) {
          char left[48];
          std::snprintf(left, sizeof left, T("Auto-declines in %ds"), found.seconds_left);
          // The countdown changes to the warning colour for the last five seconds: 6 is still
          // normal, 5 is not.
          ImGui::TextColored(th_col(found.seconds_left > 5 ? th->text : th_warn(th)), "%s", left);
        }
        auto accept = NP(110, ae_np_automatch_accept);
        // One slot takes both answers, 1 to accept and 0 to decline. The popup is not closed here;
        // the next state either shows the waiting text or closes it.
        if (ImGui::Button(T("Accept"), ImVec2(140, 34)) && accept) accept(np_user(m), 1);
        ImGui::SameLine();
        if (ImGui::Button(T("Decline"), ImVec2(140, 34)) && accept) accept(np_user(m), 0);
        dim(th, T("Declining or letting this lapse puts you on a short queue cooldown."));
      } else {
        char waiting[128];
        // The handle is used only if it was read and is not empty; otherwise a general phrase
        // keeps the sentence whole.
        const std::string other = emoji_display(known && found.opponent_handle[0] ? found.opponent_handle
                                                                                   : T("the other player"));
        std::snprintf(waiting, sizeof waiting, T("Waiting for %s to accept..."), other.c_str());
        ImGui::TextColored(th_col(th_highlight(th)), "%s", waiting);
        dim(th, T("If they decline you go back to the front of the queue, not the back."));
      }
    }
    ImGui::EndPopup();
  }
}
