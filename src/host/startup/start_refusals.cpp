/*
 * Keeps the last player message and turns a failed start into a recorded reason, a line on
 * standard error, a box where one may be shown, and exit status 1. Both box flags begin false, so
 * start_set_interactive has to run before launcher_warning or a refusal can open a box. A caller
 * reads s_player_message_seq before a check and passes it to the refusal; if a message was counted
 * in between, that message becomes the record instead of the caller's general text. The disc
 * checks reach the same state through a table of function pointers.
 */
#include "host/startup/start_refusals.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/format_text.h"
#include "core/crash_trace.h"
#include "core/psx_bios_backend.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/disc_player.h"
#include "host/startup/start_choices.h"
#include "launcher/start_refusal.h"
#include "sdl/psx_sdl.h"

bool s_start_interactive = false;
bool s_start_refusal_boxes = false;
uint32_t s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

namespace {

// Rows stand in the order of the StartRefusal enumeration, because start_refusal_spec uses the
// enumerator's value as the index. A new reason needs the same position in both lists. Codes need
// not be unique: mods_netplay and mods_apply share one.
constexpr StartRefusalSpec kRefusals[] = {
    {StartRefusal::config_unreadable, "config_unreadable", "Configuration could not be read"},
    {StartRefusal::memcard_dir, "memcard_dir", "Save folder could not be created"},
    {StartRefusal::data_dir, "data_dir", "Data folder cannot be written"},
    {StartRefusal::overlay_cache, "overlay_cache", "Game could not start"},
    {StartRefusal::no_disc, "no_disc", "No disc selected"},
    {StartRefusal::wrong_disc, "wrong_disc", "Disc verification failed"},
    {StartRefusal::mods_netplay, "mods", "Mods could not be switched off"},
    {StartRefusal::mods_apply, "mods", "Mods could not be applied"},
    {StartRefusal::setup_program, "setup_program", "No PlayStation BIOS selected"},
    {StartRefusal::no_bios, "no_bios", "No PlayStation BIOS selected"},
    {StartRefusal::netplay_session_bios, "netplay_session_bios", "Match could not start"},
    {StartRefusal::bios_mismatch, "bios_mismatch", "PlayStation BIOS could not be used"},
    {StartRefusal::netplay_disc, "netplay_disc", "Disc not valid for online play"},
    {StartRefusal::video_init, "video_init", "Game window could not be opened"},
    {StartRefusal::netplay_seat, "netplay_seat", "Match could not start"},
    {StartRefusal::netplay_address, "netplay_address", "Match could not start"},
    {StartRefusal::netplay_start, "netplay_start", "Match could not start"},
    {StartRefusal::disc_not_mounted, "disc_not_mounted", "Disc Could Not Be Mounted"},
    {StartRefusal::already_running, "already_running", "Already running"},
    {StartRefusal::build_defect, "build_defect", "This build cannot start"},
};

// The globals are read at each call, so a run that becomes headless or hidden later loses its
// boxes from then on, whatever the two start flags say.
bool boxes_suppressed() { return g_headless != 0 || g_hidden_window != 0; }

// A message box is as wide as its longest line: the player's texts are
// wrapped so that the box stays within any screen.
constexpr std::size_t kMessageBoxColumns = 80;

// Null text becomes an empty string before wrapping, while the title is passed on as it is. The
// wrapped copy is a temporary that lives until the SDL call returns.
void show_box(int kind, const char* title, const char* text) {
  psx_sdl_show_message_box(kind, title, psx::wrap_text(text ? text : "", kMessageBoxColumns).c_str());
}

// The last player message was shown in a box (not only written to standard
// error).
bool s_player_message_boxed = false;

// Wider than the test in launcher_warning, which needs s_start_interactive: a refusal ends the
// run, so it may also use a box when only the launcher was skipped.
bool refusal_box_allowed() { return !boxes_suppressed() && (s_start_interactive || s_start_refusal_boxes); }

// A desktop session to open a window on: an X or Wayland display, and no
// SDL video driver chosen that draws nowhere ("none", "dummy",
// "offscreen").
bool window_can_open() {
  // An empty SDL_VIDEODRIVER counts as unset. A named driver must be exactly x11 or wayland, and
  // passing this test is not enough: a display variable is still required below.
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver && *driver) {
    const std::string d = driver;
    if (d != "x11" && d != "wayland") return false;
  }
  // Either variable will do, and an empty one does not count: DISPLAY=:0 alone gives true.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

void show_warning_box(const char* title, const std::string& text) {
  show_box(PSX_SDL_MESSAGE_WARNING, title, text.c_str());
}

// Common end of the refusals. In refuse_start_boxed it runs after the box call has returned, so
// the code line follows any box; the record itself is set earlier by the caller.
void finish_refusal(const char* code) {
  std::fprintf(stderr, "kestralon: start refused (%s)\n", code);
  std::fflush(stderr);
  psx_crash_trace_set_exit_origin("start_refused");
}

}  // namespace

const StartRefusalSpec& start_refusal_spec(StartRefusal id) {
  // Direct index without a range check, so id must be one of the enumerators. For example, no_disc
  // has the value 4 and selects the fifth row.
  return kRefusals[static_cast<int>(id)];
}

const StartRefusalSpec* start_refusal_table(int* count) {
  // The count is optional and may be null. The table is static, so the returned pointer stays
  // valid for the whole run.
  if (count) *count = static_cast<int>(sizeof kRefusals / sizeof kRefusals[0]);
  return kRefusals;
}

bool start_is_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher) {
  // The order of these tests is the precedence. With --launcher given and PSX_NO_LAUNCHER present
  // the result is true, because the variable is only looked at when neither command-line choice
  // has decided.
  if (g_headless || g_hidden_window) return false;
  if (launcher_forced) return true;
  if (no_launcher) return false;
  return !(skip_launcher || std::getenv("PSX_NO_LAUNCHER") != nullptr);
}

bool start_shows_refusal_boxes(bool launcher_forced, bool no_launcher, bool skip_launcher) {
  // An interactive start is settled first, so a forced launcher keeps its boxes even with
  // PSX_NO_LAUNCHER present. Only starts without the launcher go further: --no-launcher with
  // DISPLAY=:0 gives true here, while start_is_interactive gives false.
  if (start_is_interactive(launcher_forced, no_launcher, skip_launcher)) return true;
  if (g_headless || g_hidden_window || std::getenv("PSX_NO_LAUNCHER") != nullptr) return false;
  return window_can_open();
}

void start_set_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher) {
  // Both flags come from the same choices and have to be set together: a true s_start_interactive
  // then implies a true s_start_refusal_boxes.
  s_start_interactive = start_is_interactive(launcher_forced, no_launcher, skip_launcher);
  s_start_refusal_boxes = start_shows_refusal_boxes(launcher_forced, no_launcher, skip_launcher);
}

void launcher_warning(const char* title, const char* text) {
  // Counted even when no box is shown, since refuse_start_boxed compares this number to learn
  // whether a message came after its seq. Title and text are copied, null as empty, so the
  // caller's buffers need not outlive the call.
  ++s_player_message_seq;
  s_player_message_title = title ? title : "";
  s_player_message_text = text ? text : "";
  std::fprintf(stderr, "%s: %s\n", s_player_message_title.c_str(), s_player_message_text.c_str());
  std::fflush(stderr);
  // An unattended start never waits for a box nobody will close.
  s_player_message_boxed = s_start_interactive && !boxes_suppressed();
  if (s_player_message_boxed) show_warning_box(s_player_message_title.c_str(), s_player_message_text);
}

namespace {

// The quiet counterpart of launcher_warning for the disc player link: the message is counted and
// kept, but not printed or shown. Clearing the boxed flag matters, because a true value left by an
// earlier message would stop a refusal from showing this one.
void record_player_message(const char* title, const char* text) {
  ++s_player_message_seq;
  s_player_message_title = title ? title : "";
  s_player_message_text = text ? text : "";
  s_player_message_boxed = false;
}

void show_player_box(int information, const char* title, const char* text) {
  // Matching titles mean the box belongs to the last recorded message, and the flag then keeps a
  // refusal from showing it a second time. A box with another title leaves the flag alone. Nothing
  // is counted here and the start flags are not consulted; the link's run_ functions let its users
  // ask about them.
  if (s_player_message_title == (title ? title : "")) s_player_message_boxed = true;
  show_box(information ? PSX_SDL_MESSAGE_INFORMATION : PSX_SDL_MESSAGE_WARNING, title, text);
}

// Functions rather than copied values, so that users of the link read the state at the moment they
// ask.
int run_headless() { return g_headless; }
int run_hidden_window() { return g_hidden_window; }
int run_interactive() { return s_start_interactive ? 1 : 0; }

}  // namespace

namespace {

// A run the emulated machine cannot go on with ends with exit status 1; the
// terminal has the FATAL line, and the player who sees only the window is
// shown the reason there.
void show_fatal_halt(const char* reason) {
  if (!refusal_box_allowed()) return;
  // A null reason becomes an empty paragraph, because building a std::string from a null pointer
  // is undefined.
  const std::string text =
      "The game stopped because the emulated PlayStation came to something it cannot carry out:\n\n" +
      std::string(reason ? reason : "") + "\n\nThe details were saved in psx_last_run_report.json.";
  show_box(PSX_SDL_MESSAGE_ERROR, "The game stopped", text.c_str());
}

}  // namespace

void host_install_fatal_halt_notice() { psx_fatal_halt_set_notice(show_fatal_halt); }

void host_install_disc_player_link() {
  // Static because its address is handed out and must outlive this call. The entries are
  // positional, and the last three have the same type, so a swap among them would still compile.
  static const DiscPlayerLink link{launcher_warning, record_player_message, show_player_box,
                                   run_headless,     run_hidden_window,     run_interactive};
  disc_set_player_link(&link);
}

int refuse_start(const char* code, const char* title, const std::string& text, uint32_t seq) {
  return refuse_start_boxed(code, title, text, text, seq);
}

int refuse_start_boxed(const char* code, const char* title, const std::string& record, const std::string& box,
                       uint32_t seq) {
  // Say seq is 3. If the count is still 3, the caller's title and texts are used. If a check
  // raised it to 4, message 4 is recorded and the caller's texts are dropped. The code is the
  // caller's in both cases.
  if (seq == s_player_message_seq) {
    // The record is set before the box opens, so it is already in place while the box waits for
    // the player.
    psx_start_refusal_set(code, title, record.c_str());
    if (refusal_box_allowed()) show_warning_box(title, box);
  } else {
    // Only the last message is kept, so when several were counted since seq, the newest one is
    // quoted.
    psx_start_refusal_set(code, s_player_message_title.c_str(), s_player_message_text.c_str());
    // The player message that stands as the record went only to standard
    // error (a start without the launcher): the refusal shows it.
    if (!s_player_message_boxed && refusal_box_allowed())
      show_warning_box(s_player_message_title.c_str(), s_player_message_text);
  }
  finish_refusal(code);
  return 1;
}

int refuse_start_without_bios(uint32_t seq) {
  // Written before the message comparison, so this line appears even when a newer player message
  // ends up as the record.
  std::fprintf(stderr, "kestralon: no BIOS selected; exiting.\n");
  std::fflush(stderr);
  // Without any back end built in, the program is the first-run setup host.
  const StartRefusal id =
      psx_bios_registry_seeded_count() == 0 ? StartRefusal::setup_program : StartRefusal::no_bios;
  // Both rows carry the same title and get the same text; only the code tells the two cases apart.
  const StartRefusalSpec& spec = start_refusal_spec(id);
  return refuse_start(spec.code, spec.title, start_refusal_text_no_bios(), seq);
}

int refuse_start_unattended(const char* code, const char* title, const std::string& text) {
  // There is no seq to compare, so the given title and text are recorded even if a player message
  // was shown earlier.
  psx_start_refusal_set(code, title, text.c_str());
  finish_refusal(code);
  return 1;
}

std::string start_refusal_text_config_unreadable(const std::string& path, const std::string& error) {
  // Line width is left to show_box: the record keeps these texts unwrapped and only the box gets a
  // wrapped copy.
  return "This program could not read its configuration file and cannot start.\n\n" + path +
         "\n\n" + error;
}

std::string start_refusal_text_memcard_dir(const std::string& folder, const std::string& error) {
  return "The folder for memory cards could not be created, so the game cannot start.\n\n" +
         folder + "\n\n" + error;
}

std::string start_refusal_text_data_dir(const std::string& folder, const std::string& error) {
  return "Settings, remembered paths and memory cards are kept in this folder, and it cannot be "
         "written, so nothing would be saved and the game does not start.\n\n" +
         folder + "\n\n" + error +
         "\n\nStart the program with --data-dir and a folder you can write to.";
}

std::string start_refusal_text_overlay_cache(const std::string& error) {
  return "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" +
         error;
}

std::string start_refusal_text_no_disc() {
  return "No disc image was selected, so the game cannot start.";
}

std::string start_refusal_text_mods_netplay(const std::string& error) {
  return "A netplay match runs without mods, and they could not be switched off, so the match "
         "cannot start.\n\n" +
         error;
}

std::string start_refusal_text_mods_apply(const std::string& error) {
  return "The game cannot start with the selected mods.\n\n" + error;
}

std::string start_refusal_text_no_bios() {
  return "No PlayStation BIOS was selected, so the game cannot start.";
}

std::string start_refusal_text_netplay_session_bios(uint32_t crc) {
  // The sentence has a fixed length that fits, as %08X gives eight digits for every value: 0x1A2B
  // reads 00001A2B. A longer wording would be cut off by snprintf, so the buffer has to grow with
  // it.
  char text[320];
  std::snprintf(text, sizeof text,
                "This match uses a retail PlayStation BIOS (CRC32 %08X), and no such BIOS file was "
                "found on this computer, so the match cannot start. Players on different BIOS "
                "images do not stay in step.",
                crc);
  return text;
}

std::string start_refusal_text_bios_mismatch(const std::string& bios_path) {
  return "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + bios_path;
}

std::string start_refusal_text_netplay_address() {
  return "No address to listen on was given for this match, so it cannot start.";
}

std::string start_refusal_text_build_defect(uint32_t rows, uint32_t capacity) {
  return "This build is faulty and cannot start: its table of BIOS routines has " +
         std::to_string(rows) + " rows and the program holds " + std::to_string(capacity) +
         ". Report it to the people who made the build.";
}

std::string player_message_settings_ignored(bool preserved, const std::string& path) {
  std::string text =
      "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
      "(renderer, BIOS/disc paths, everything).\n\n";
  // The flag selects the wording only; the caller must pass the path that goes with it.
  text += preserved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
  text += path;
  text +=
      "\n\nFix the syntax error and restore the file, or set your options again from the "
      "launcher (a fresh settings.toml will be written).";
  return text;
}

namespace {

// "line 4", "lines 4 and 9", "lines 4, 5 and 9".
std::string line_list(const std::vector<uint32_t>& lines) {
  // Needs at least one entry to read as a phrase; start_notice_settings deals with the empty list
  // before it calls this.
  std::string text = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last entry is joined by "and", the ones between by a comma, and the first gets no
    // separator.
    if (i) text += i + 1 == lines.size() ? " and " : ", ";
    text += std::to_string(lines[i]);
  }
  return text;
}

}  // namespace

const char kPlayerMessageSettingsPartlyIgnoredTitle[] = "Settings file partly ignored";

std::string player_message_settings_partly_ignored(const std::vector<uint32_t>& dropped, bool preserved,
                                                   bool rewritten, const std::string& path) {
  // Built once because the list is quoted a second time when the file was rewritten. The list must
  // not be empty here.
  const std::string lines = line_list(dropped);
  const bool one = dropped.size() == 1;
  std::string text = "settings.toml has a TOML syntax error, so " + lines + " of it " +
                     (one ? "was" : "were") + " ignored this run; every other setting in it was kept.\n\n";
  text += preserved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
  text += path;
  // A rewritten file is already readable, so the advice is to mend the commented lines in place
  // instead of restoring the backup.
  if (rewritten)
    text += "\n\nsettings.toml now holds the settings that were kept, with " + lines + " commented out: fix " +
            (one ? "it" : "them") + " there, or set " + (one ? "that setting" : "those settings") +
            " again from the launcher.";
  else
    text +=
        "\n\nFix the syntax error and restore the file, or set your options again from the "
        "launcher (a fresh settings.toml will be written).";
  return text;
}

std::string start_notice_settings(const std::vector<uint32_t>& dropped, bool preserved) {
  const std::string where = preserved ? " (the broken file is settings.toml.bad)." : ".";
  if (dropped.empty()) return "settings.toml has a syntax error: all its settings were ignored this run" + where;
  return "settings.toml has a syntax error: " + line_list(dropped) + " ignored, every other setting kept" + where;
}

std::string player_message_bundled_bios_missing(const std::string& bios_name,
                                                const std::string& relative_path) {
  return "This build ships its own BIOS (" + bios_name +
         "), but the bundled image is missing or does not match.\n\nExpected next to the "
         "executable:\n" +
         (relative_path.empty() ? std::string("(default path)") : relative_path) +
         "\n\nReinstall or rebuild.";
}

std::string player_message_disc_not_mounted(const std::string& selected, const std::string& mounted, bool verified,
                                            const std::string& reader_reason) {
  namespace fs = std::filesystem;
  // The error_code overload of exists does not throw; a failed query counts as a missing file. The
  // test looks at the mounted path, while the text names the selected one, which the player knows.
  std::error_code ec;
  // The words say what follows (the start is refused: the game never runs
  // with an empty drive) and give only the hints that fit this file. Only a
  // disc a check accepted was found and verified; one named on the command
  // line may not even exist.
  if (!fs::exists(mounted, ec))
    return "The disc image does not exist, so the game cannot start.\n\nSelected:\n" + selected;
  std::string text = verified ? "The disc image was found and verified, but the CD-ROM drive could not mount it, so "
                                "the game cannot start.\n\nSelected:\n"
                              : "The CD-ROM drive could not mount the disc image, so the game cannot start.\n\n"
                                "Selected:\n";
  text += selected;
  // The choice resolved again: what the drive tried when that is not the
  // choice itself (a track file's cue sheet, a sheet's own image, a mod's
  // private image of the disc), and the sentence that says why.
  const KestralonV4::DiscPathResolution resolution = KestralonV4::resolve_disc_path(selected);
  // Compared as paths, not as text, so a doubled separator alone does not produce a second path in
  // the message.
  if (fs::path(mounted) != resolution.requested) text += "\nMounted as:\n" + mounted;
  if (!resolution.message.empty()) text += "\n\n" + resolution.message;
  // The disc reader's own reason, so that a truncated or damaged image says
  // what is wrong with it.
  if (!reader_reason.empty()) text += "\n\nThe disc reader says: " + reader_reason + ".";
  if (KestralonV4::path_has_extension_ci(selected, ".cue"))
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
  return text;
}

const char kPlayerMessageSetupHostTitle[] = "Setup host \u2014 finish Generate & rebuild";
const char kPlayerMessageSetupHostText[] =
    "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
    "rebuild in the launcher. After that succeeds, open this same shortcut again \u2014 it starts "
    "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
    "build-release/<game>.exe directly.";

const char kPlayerMessageBiosNotFoundTitle[] = "PlayStation BIOS not found";

std::string player_message_bios_not_found(const std::string& path) {
  return "The PlayStation BIOS chosen for this start does not exist, so the game cannot start.\n\n" + path;
}
