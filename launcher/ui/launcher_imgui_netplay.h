#pragma once
// The netplay screens' shared operations over the model and the netplay
// table: connecting and listing, this machine's addresses, the network
// settings file, lobby error texts, the launch hand-off, the blocked list,
// the room snapshot and the input-delay choice.

#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui.h"

// The clock of the room's timed notes (the UI clock; tests replace it).
extern double (*g_np_clock)();

// Shared with the frame's netplay dialogs.
extern char g_np_status[160];
extern char g_lobby_url_edit[256];
extern char g_join_password_edit[64];
extern bool g_join_password_open;
// "Ignored & Blocked": the moderation list with its Remove buttons.
extern bool g_moderation_open;
// The Lobby Settings dialog has taken the room's settings since it opened.
extern bool g_lobby_settings_synced;

void np_set_status(const char* text);
void np_connect_and_list(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* ruleset);
void np_refresh_host_ip(LauncherModel* model);
// Writes "saves/netplay/network settings" in the model's data folder (below
// the working directory when it names none). A failed write keeps the old
// file, is written to standard error and becomes the netplay status; the
// result is false then.
bool np_save_network_settings(LauncherModel* model);
// The network settings file's text applied to the model (lobby address,
// preferred address and port); the reader of the file calls it.
void np_apply_network_settings(LauncherModel* model, const std::string& text);
// Reads the file (from the same folder) once per run; false when there was
// none.
bool np_load_network_settings(LauncherModel* model);
void np_ingest_last_error(LauncherModel* model);
void np_try_launch(LauncherModel* model);
bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* description,
                  float width, bool primary);
void np_push_blocks(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// The Host Lobby dialog's Create Lobby for a room of at most room_limit
// players: true when the room exists; otherwise np_host_create_status()
// says why.
bool np_host_create(LauncherModel* model, int room_limit);
const char* np_host_create_status();
// The Join Direct dialog's join: true when joined; otherwise np_status says why.
bool np_join_direct(LauncherModel* model);
void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme* theme);
// The input delay the host picks for the highest guest latency (ms), and the
// prediction depth for a delay.
int np_choose_input_delay(int latency_ms, bool rollback);
int np_choose_prediction(int input_delay);
// 1 when the port text is 1..65535 in digits only.
bool np_port_text_ok(const char* text);
// Whether the host dialog's Create Lobby may be pressed (disc aside).
bool np_host_fields_ok(const LauncherModel* model);

struct LobbySnapshot {
  ZelvarLauncherCNetplayMember seats[8];
  unsigned char seat_filled[8];
  ZelvarLauncherCNetplayMember spectators[4];
  unsigned char spectator_filled[4];
  int max_players;
  int spectator_capacity;
  int first_spectator_slot;
  int players_present;
  int not_ready_count;
  char not_ready_names[160];
  int files_wanted_count;
  char files_wanted[256];
  int local_missing_count;
  char local_missing_names[160];
  unsigned char local_cannot_launch;
  unsigned char is_host;
  unsigned char link_layout;  // two linked consoles of two players each
};
void np_lobby_snapshot(LauncherModel* model, LobbySnapshot* out);

// A file this player still has to select for a mod of the room.
struct LobbyMissingFile {
  std::string package, feature, mod_name;
  ZelvarLauncherCModResource resource;
};
// The required files of the room's installed mods (their file features)
// that have no file here, one per resource label.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model);
// The labels of the required files of the ';'-separated package/feature
// ids, joined by ", " (a feature without any stands for itself).
std::string lobby_files_labels(LauncherModel* model, const char* files);
// "Mod files needed": opens when this player's missing files appear or grow.
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme* theme, bool host);
// The room's BIOS note: 0 none (nobody seated, or the host is not in the
// players table), 1 the host chose Open BIOS (or reported no BIOS), 2 every
// seated player has the SCPH-1001 dump, 3 someone lacks it.
int np_lobby_bios_note(const LobbySnapshot& snapshot);
// The reason the host's PLAY is disabled ("" when it may start).
const char* np_lobby_play_blocker(const LobbySnapshot& snapshot);
// The host's PLAY: match options, ready, start request.
void np_lobby_host_play(LauncherModel* model);
void np_leave_room(LauncherModel* model);
// Opens the file picker for this player's copy of the game (the game's file
// patterns, else the system's, else any file).
void lobby_pick_game_rom(LauncherModel* model);
// True when the selected copy was checked and refused; `note` then names it.
bool lobby_rom_check_failed(const LauncherModel* model, char* note, size_t size);
// A seat row dropped on another (session slots): the host moves anyone; a
// player moves to an open seat or asks the seat's member to swap. Refusals
// go into the status line; a drop on the same row or outside the room's
// seats does nothing.
void np_lobby_seat_drop(LauncherModel* model, const LobbySnapshot& snapshot, int from_slot, int to_slot);
// The Lobby Settings fields: input delay kept in 2..20, prediction in 2..16,
// stored and sent to the room.
int np_clamp_input_delay(int frames);
int np_clamp_input_prediction(int frames);
void np_store_input_delay(LauncherModel* model, int frames);
void np_store_input_prediction(LauncherModel* model, int frames);
// The room's connection types, when the table offers them (the lobby glue
// does not): their count, entry i's id and label (non-zero when filled),
// the current id, and choosing one.
using NpConnTypeCountFn = int (*)(void* user);
using NpConnTypeGetFn = int (*)(void* user, int index, int* id, char* label, size_t label_size);
using NpConnTypeCurrentFn = int (*)(void* user);
using NpConnTypeChooseFn = int (*)(void* user, int id);
inline constexpr int kNpConnTypeCountSlot = 112, kNpConnTypeGetSlot = 113, kNpConnTypeCurrentSlot = 114,
                     kNpConnTypeChooseSlot = 115;

// One room mod's download, when the table offers it (the lobby glue does
// not): start it (0 started, -2 one is running already, anything else
// refused) and its progress (0..99 running, -2 failed, otherwise none).
using NpModDownloadFn = int (*)(void* user, const char* mod_id);
using NpModProgressFn = int (*)(void* user, const char* mod_id);
inline constexpr int kNpModDownloadSlot = 62, kNpModProgressSlot = 63;

// The two-console layout, when the table offers it (the lobby glue does
// not): slot 53 answers whether the room is played on two linked consoles,
// slot 54 whether its seats are laid out per console; both non-zero turn the
// layout on.
using NpLinkQueryFn = int (*)(void* user);
inline constexpr int kNpLinkRoomSlot = 53, kNpLinkLayoutSlot = 54;
// A room endpoint "address:port" split at its last colon; without one the
// whole text is the address and the port is 7777.
void np_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size);
// A new player name (not signed in): the room name follows it while it is
// still "<old name>'s Lobby" (or empty); a name the player chose stays.
void np_rename_player(LauncherModel* model, const char* name);
// Where a seat-swap request comes from (session slot `seat`): a seat, or a
// spectator place.
std::string np_swap_where(const LobbySnapshot& snapshot, int seat);
// The "Console B is empty" note of the two-console layout.
bool np_link_console_b_empty(const LobbySnapshot& snapshot);

// "Your display": this player's display mode, drawn when the model offers
// more than one (the netplay list, the room and the mode page).
void np_display_choice(LauncherModel* model);

// P2's memory-card toggle on the seat row: whether the card is in for the
// match, whether this player may click it, and its explanation.
struct NpSeatCard {
  bool in = false;
  bool clickable = false;
  std::string tip;
};
NpSeatCard np_seat_card(const ZelvarLauncherCNetplayMember& member, bool guest_cards_on, bool local_hosts);
// Whether this player has a slot-1 card to bring: off when slot 1 is
// switched off; with a card file that was checked, whether it is usable.
int np_local_has_card(const LauncherModel* model);
void draw_lobby_footer(LauncherModel* model, const LauncherTheme* theme, float left, float row_y, float width);
void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme* theme);
// "Lobby Mods" (requested by mods_popup_open): the host's mod picks or the
// guest's view of the room's mod plan with its downloads.
void draw_lobby_mods_modal(LauncherModel* model, const LauncherTheme* theme, bool host);
// A country code's flag ("us" or "US") drawn from the flag sheet, else
// "[US]"; nothing for a code that is not two letters.
// The right-click menu of a player (Ignore, Block, Report), opened as popup_id.
// With a chat line's id the menu also offers to report that line.
void np_player_menu(LauncherModel* model, const char* popup_id, const char* account, const char* name,
                    const LauncherTheme* theme, const char* line_id = nullptr);

// A chat log with its input line over a room's or the server's chat slots.
struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);  // 0: sent
  int (*count)(void* user);
  int (*get)(void* user, int index, ZelvarLauncherCNetplayChatMessage* row);  // non-zero: filled
};
// Draws the panel into the current container: the title, the log (the
// empty note while there is no line; lines of ignored senders left out; it
// scrolls to the bottom when the last line's serial differs from *seen),
// and the input with Send. A send that fails puts `failure` into the status
// line and keeps the text.
void draw_chat_panel(LauncherModel* model, const LauncherTheme* theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_note, const char* hint, const char* failure, char* input,
                     uint32_t* seen, uint8_t* refocus);
// The panel's send: leading and trailing spaces dropped (the trailing ones
// from the buffer); 0 when nothing was left to send, 1 sent (input cleared),
// -1 refused (input kept, `failure` in the status line).
int chat_panel_send(const ChatPanelIo& io, char* input, const char* failure);
// An input field's edit callback that keeps typed emoji in display form
// (each as its sprite character) with the cursor after the same text.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
void np_draw_country_flag(const char* code, const LauncherTheme* theme);
