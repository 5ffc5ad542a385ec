#pragma once
// Start refusals and player messages. A start that cannot go on is refused
// with a short reason code that tools and the launcher match, a title and a
// text for the player, and exit status 1; the refusal is recorded for the run
// report and shown in a message box when the start is interactive. Player
// messages inform (and may be quoted by a later refusal).

#include <cstdint>
#include <string>
#include <vector>

// Message boxes may be shown for refusals and player messages.
extern bool s_start_interactive;
// Message boxes may be shown for refusals: an interactive start, or one
// without the launcher (the command line or the player's skip_launcher) on a
// desktop where a window can open (DISPLAY or WAYLAND_DISPLAY), unless
// PSX_NO_LAUNCHER or a headless or hidden run says nobody is there to close
// them. Player messages after which the start goes on stay on standard error.
extern bool s_start_refusal_boxes;
// Player messages shown so far; the title and text of the last one.
extern uint32_t s_player_message_seq;
extern std::string s_player_message_title;
extern std::string s_player_message_text;

// False when headless or with a hidden window; otherwise true when the
// launcher was forced; otherwise false when it is skipped by the command line;
// otherwise true unless `skip_launcher` is set or PSX_NO_LAUNCHER exists (any
// value, even empty).
bool start_is_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher);
bool start_shows_refusal_boxes(bool launcher_forced, bool no_launcher, bool skip_launcher);
// Sets both flags above from the start choices.
void start_set_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher);

// Lets the disc and BIOS checks speak through the player message and message
// boxes below (disc/disc_player.h).
void host_install_disc_player_link();
// Shows the reason of a fatal halt that ends the run in an error box "The
// game stopped", when boxes may be shown for refusals (the FATAL line on
// standard error is the halt's own).
void host_install_fatal_halt_notice();

// Shows a player message: counts it, keeps it as the last one, writes
// "title: text" to standard error and, when the start is interactive (and not
// headless or hidden), shows it in a modal warning box.
void launcher_warning(const char* title, const char* text);

// Refuses the start and returns the exit status (1). When `seq` equals
// s_player_message_seq the refusal carries this title and text (and shows a
// box when refusal boxes are allowed); otherwise the player message shown
// since `seq` stands as the record, and is shown in a box only when it was
// not shown in one already. Writes "kestralon: start refused
// (CODE)" to standard error and records the exit origin "start_refused".
int refuse_start(const char* code, const char* title, const std::string& text, uint32_t seq);
// As refuse_start, but the record keeps `record` while the box shows the
// shorter `box` (a failed netplay start: the record hides addresses).
int refuse_start_boxed(const char* code, const char* title, const std::string& record, const std::string& box,
                       uint32_t seq);

// The start has no BIOS: "kestralon: no BIOS selected; exiting." on standard
// error, then the refusal "No PlayStation BIOS selected": `setup_program`
// when no BIOS back end is registered (the first-run setup host, which is the
// shipped program), else `no_bios`. `seq` as for refuse_start, taken before
// the BIOS was chosen. Returns the exit status (1).
int refuse_start_without_bios(uint32_t seq);

// Records a refusal without any box (a start that cannot read its own
// configuration): the record, the "start refused" line and the exit origin.
// Returns the exit status (1).
int refuse_start_unattended(const char* code, const char* title, const std::string& text);

// Every refusal of program entry: code and title. The texts are built by the
// functions below when the failure happens.
enum class StartRefusal {
  config_unreadable,
  memcard_dir,
  data_dir,
  overlay_cache,
  no_disc,
  wrong_disc,
  mods_netplay,
  mods_apply,
  setup_program,
  no_bios,
  netplay_session_bios,
  bios_mismatch,
  netplay_disc,
  video_init,
  netplay_seat,
  netplay_address,
  netplay_start,
  disc_not_mounted,
  already_running,
  build_defect,
};

struct StartRefusalSpec {
  StartRefusal id;
  const char* code;
  const char* title;
};

const StartRefusalSpec& start_refusal_spec(StartRefusal id);
// Every row, in the enumeration's order.
const StartRefusalSpec* start_refusal_table(int* count);

// Refusal texts.
std::string start_refusal_text_config_unreadable(const std::string& path, const std::string& error);
std::string start_refusal_text_memcard_dir(const std::string& folder, const std::string& error);
std::string start_refusal_text_data_dir(const std::string& folder, const std::string& error);
std::string start_refusal_text_overlay_cache(const std::string& error);
std::string start_refusal_text_no_disc();
std::string start_refusal_text_mods_netplay(const std::string& error);
std::string start_refusal_text_mods_apply(const std::string& error);
std::string start_refusal_text_no_bios();
std::string start_refusal_text_netplay_session_bios(uint32_t crc);
std::string start_refusal_text_bios_mismatch(const std::string& bios_path);
std::string start_refusal_text_netplay_address();
std::string start_refusal_text_build_defect(uint32_t rows, uint32_t capacity);

// Player message texts.
std::string player_message_settings_ignored(bool preserved, const std::string& path);
// settings.toml had a syntax error on `dropped` lines (1-based) and the rest
// of it was read: what was left out, where the broken file went (`path`:
// the backup when `preserved`, else the settings file) and, when `rewritten`,
// that settings.toml now holds the rest with those lines commented out.
extern const char kPlayerMessageSettingsPartlyIgnoredTitle[];
std::string player_message_settings_partly_ignored(const std::vector<uint32_t>& dropped, bool preserved,
                                                   bool rewritten, const std::string& path);
// The same in one short line, for the game window's on-screen message.
std::string start_notice_settings(const std::vector<uint32_t>& dropped, bool preserved);
std::string player_message_bundled_bios_missing(const std::string& bios_name,
                                                const std::string& relative_path);
// The disc chosen for the session (`selected`, as the player chose it) that
// the drive could not mount from `mounted` (the image derived from the
// choice, or a mod's private image of it): whether a check accepted it
// (`verified`) and the disc reader's reason (may be empty).
std::string player_message_disc_not_mounted(const std::string& selected, const std::string& mounted, bool verified,
                                            const std::string& reader_reason);
extern const char kPlayerMessageSetupHostTitle[];
extern const char kPlayerMessageSetupHostText[];
// A BIOS named for this start (--bios, the positional path or the settings'
// BIOS) that is not there.
extern const char kPlayerMessageBiosNotFoundTitle[];
std::string player_message_bios_not_found(const std::string& path);
