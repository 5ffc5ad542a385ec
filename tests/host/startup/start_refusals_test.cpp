// Start refusals: every code with its title and text, the interactivity
// decision, and which message a refusal records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/crash_trace.h"
#include "host/host_test_util.h"
#include "host/startup/start_choices.h"
#include "host/startup/start_refusals.h"
#include "launcher/start_refusal.h"

namespace {

// Checks how a start that cannot go on is worded, recorded and shown. refuse_start prints one line
// and stores a code, title and text, which the psx_start_refusal functions read back; the first
// refusal stays until a reset. A running count of player messages decides whether the caller's
// text or a message already shown becomes the record. Separately, launcher options, window flags
// and the environment decide whether the start is interactive and whether refusals open a box. All
// this is process-wide, so the fixture resets the record, the flags and PSX_NO_LAUNCHER around a
// test.
class StartRefusals : public ::testing::Test {
 protected:
  StartRefusals() { reset(); }
  ~StartRefusals() override { reset(); }
  // Also called between the rows of the box test. It leaves s_player_message_seq alone, so tests
  // must compare that count with a value they read themselves, not with zero.
  static void reset() {
    psx_start_refusal_reset();
    s_start_interactive = false;
    s_start_refusal_boxes = false;
    g_headless = g_hidden_window = 0;
    unsetenv("PSX_NO_LAUNCHER");
  }
};

TEST_F(StartRefusals, EveryCodeHasItsTitleAndText) {
  // The id identifies a refusal, not the code: mods_netplay and mods_apply share the code "mods"
  // and differ in title and text.
  struct Row {
    StartRefusal id;
    const char* code;
    const char* title;
    std::string text;  // empty: the text comes from another step (checked elsewhere)
  };
  // The rows stand in the order of the program's table, since they are compared by index. A new
  // refusal needs a row at the same position here and an entry in expected_texts.
  const Row rows[] = {
      {StartRefusal::config_unreadable, "config_unreadable", "Configuration could not be read",
       start_refusal_text_config_unreadable("game.toml", "line 3: bad")},
      {StartRefusal::memcard_dir, "memcard_dir", "Save folder could not be created",
       start_refusal_text_memcard_dir("cards", "Permission denied")},
      {StartRefusal::data_dir, "data_dir", "Data folder cannot be written",
       start_refusal_text_data_dir("data", "Read-only file system")},
      {StartRefusal::overlay_cache, "overlay_cache", "Game could not start",
       start_refusal_text_overlay_cache("disk full")},
      {StartRefusal::no_disc, "no_disc", "No disc selected", start_refusal_text_no_disc()},
      {StartRefusal::wrong_disc, "wrong_disc", "Disc verification failed", ""},
      {StartRefusal::mods_netplay, "mods", "Mods could not be switched off",
       start_refusal_text_mods_netplay("locked")},
      {StartRefusal::mods_apply, "mods", "Mods could not be applied", start_refusal_text_mods_apply("bad plan")},
      {StartRefusal::setup_program, "setup_program", "No PlayStation BIOS selected", start_refusal_text_no_bios()},
      {StartRefusal::no_bios, "no_bios", "No PlayStation BIOS selected", start_refusal_text_no_bios()},
      {StartRefusal::netplay_session_bios, "netplay_session_bios", "Match could not start",
       start_refusal_text_netplay_session_bios(0x37157331u)},
      {StartRefusal::bios_mismatch, "bios_mismatch", "PlayStation BIOS could not be used",
       start_refusal_text_bios_mismatch("SCPH1001.BIN")},
      {StartRefusal::netplay_disc, "netplay_disc", "Disc not valid for online play", ""},
      {StartRefusal::video_init, "video_init", "Game window could not be opened", ""},
      {StartRefusal::netplay_seat, "netplay_seat", "Match could not start", ""},
      {StartRefusal::netplay_address, "netplay_address", "Match could not start",
       start_refusal_text_netplay_address()},
      {StartRefusal::netplay_start, "netplay_start", "Match could not start", ""},
      {StartRefusal::disc_not_mounted, "disc_not_mounted", "Disc Could Not Be Mounted", ""},
      {StartRefusal::already_running, "already_running", "Already running", ""},
      {StartRefusal::build_defect, "build_defect", "This build cannot start",
       start_refusal_text_build_defect(20000, 16384)},
  };
  // Runs parallel to rows, one entry per row, with "" where the row has no text. The wording is
  // spelled out here because rows gets its texts from the functions under test; the CRC
  // 0x37157331, for example, has to appear as 37157331, in hex without a prefix.
  const std::string expected_texts[] = {
      "This program could not read its configuration file and cannot start.\n\ngame.toml\n\nline 3: bad",
      "The folder for memory cards could not be created, so the game cannot start.\n\ncards\n\nPermission denied",
      "Settings, remembered paths and memory cards are kept in this folder, and it cannot be written, "
      "so nothing would be saved and the game does not start.\n\ndata\n\nRead-only file system\n\n"
      "Start the program with --data-dir and a folder you can write to.",
      "The cache of compiled game code could not be prepared, so the game cannot start.\n\ndisk full",
      "No disc image was selected, so the game cannot start.",
      "",
      "A netplay match runs without mods, and they could not be switched off, so the match cannot "
      "start.\n\nlocked",
      "The game cannot start with the selected mods.\n\nbad plan",
      "No PlayStation BIOS was selected, so the game cannot start.",
      "No PlayStation BIOS was selected, so the game cannot start.",
      "This match uses a retail PlayStation BIOS (CRC32 37157331), and no such BIOS file was found "
      "on this computer, so the match cannot start. Players on different BIOS images do not stay in step.",
      "The PlayStation BIOS could not be made active, so the game cannot start.\n\nSCPH1001.BIN",
      "",
      "",
      "",
      "No address to listen on was given for this match, so it cannot start.",
      "",
      "",
      "",
      "This build is faulty and cannot start: its table of BIOS routines has 20000 rows and the "
      "program holds 16384. Report it to the people who made the build.",
  };
  int count = 0;
  const StartRefusalSpec* table = start_refusal_table(&count);
  // An ASSERT, because the loop indexes rows by the table's count and would run past the end if
  // the table were longer.
  ASSERT_EQ(count, static_cast<int>(std::size(rows)));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(table[i].id, rows[i].id);
    EXPECT_STREQ(table[i].code, rows[i].code);
    EXPECT_STREQ(table[i].title, rows[i].title);
    // Compares addresses: the lookup by id must return the table's own row, not a copy and not the
    // other row with the same code.
    EXPECT_EQ(&start_refusal_spec(rows[i].id), &table[i]);
    EXPECT_EQ(rows[i].text, expected_texts[i]);
    if (rows[i].text.empty()) continue;
    // Refused, the record carries exactly this code, title and text.
    psx_start_refusal_reset();
    testing::internal::CaptureStderr();
    // Passing the current message count says that no player message came in between, so the text
    // given here is the one recorded. The reset before it is needed because a second refusal does
    // not replace the first.
    EXPECT_EQ(refuse_start(table[i].code, table[i].title, rows[i].text, s_player_message_seq), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("kestralon: start refused (") + rows[i].code + ")\n");
    EXPECT_STREQ(psx_start_refusal_kind(), rows[i].code);
    // The exit origin is the same for every code; the refusal's kind tells them apart.
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
    EXPECT_STREQ(psx_start_refusal_title(), rows[i].title);
    EXPECT_EQ(std::string(psx_start_refusal_message()), rows[i].text);
  }
}

TEST_F(StartRefusals, PlayerMessageTexts) {
  // The flag says whether the broken file was moved aside: true gives "preserved as" with its new
  // path, false gives "left at" with the path where it still lies.
  EXPECT_EQ(player_message_settings_ignored(true, "/d/settings.toml.bad"),
            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
            "(renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n"
            "/d/settings.toml.bad\n\nFix the syntax error and restore the file, or set your options "
            "again from the launcher (a fresh settings.toml will be written).");
  EXPECT_NE(player_message_settings_ignored(false, "/d/settings.toml")
                .find("The broken file was left at:\n/d/settings.toml\n\n"),
            std::string::npos);
  // An empty path would leave a blank line after "Expected next to the executable", so the message
  // says "(default path)".
  EXPECT_EQ(player_message_bundled_bios_missing("Open BIOS", ""),
            "This build ships its own BIOS (Open BIOS), but the bundled image is missing or does not "
            "match.\n\nExpected next to the executable:\n(default path)\n\nReinstall or rebuild.");
}

TEST_F(StartRefusals, InteractivityDecision) {
  // The arguments are launcher forced, no launcher, and skip launcher. Either of the last two
  // alone makes the start non-interactive, and forcing the launcher outweighs both.
  EXPECT_TRUE(start_is_interactive(false, false, false));
  EXPECT_FALSE(start_is_interactive(false, false, true));
  EXPECT_FALSE(start_is_interactive(false, true, false));
  EXPECT_TRUE(start_is_interactive(true, true, true));
  setenv("PSX_NO_LAUNCHER", "0", 1);  // only the variable's presence counts
  EXPECT_FALSE(start_is_interactive(false, false, false));
  setenv("PSX_NO_LAUNCHER", "", 1);
  EXPECT_FALSE(start_is_interactive(false, false, false));
  // Forcing the launcher also outweighs PSX_NO_LAUNCHER, which is still set here.
  EXPECT_TRUE(start_is_interactive(true, false, false));
  g_hidden_window = 1;
  // A hidden window or a headless run outweighs even a forced launcher.
  EXPECT_FALSE(start_is_interactive(true, false, false));
  g_hidden_window = 0;
  g_headless = 1;
  EXPECT_FALSE(start_is_interactive(true, false, false));
}

// A start without the launcher on a desktop still shows its refusals in a
// box; nobody is there to close one in a headless or hidden run, or when
// PSX_NO_LAUNCHER says the start is unattended.
TEST_F(StartRefusals, RefusalBoxDecision) {
  // Puts a variable back when the test ends, also when it ends early. The optional keeps an unset
  // variable apart from one set to an empty string, so each is restored as it was.
  struct SavedEnv {
    const char* name;
    std::optional<std::string> value;
    explicit SavedEnv(const char* n) : name(n) {
      // Copies the text, because the pointer from getenv may no longer be valid once setenv
      // changes the variable.
      if (const char* v = std::getenv(n)) value = v;
    }
    ~SavedEnv() {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  } display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
  // The display counts when the launcher is left out: an empty DISPLAY is no display, and the SDL
  // drivers "none" and "offscreen" rule a box out even with DISPLAY at ":0". With the launcher in
  // use, forced or not, the last two rows expect boxes without any display variable.
  const struct {
    const char* label;
    const char* display;  // nullptr: unset
    const char* wayland;
    const char* driver;  // SDL_VIDEODRIVER, nullptr: unset
    bool no_launcher_env;
    int headless, hidden;
    bool forced, no_launcher, skip;
    bool boxes;
  } cases[] = {
      {"--no-launcher on X", ":0", nullptr, nullptr, false, 0, 0, false, true, false, true},
      {"--no-launcher on X, SDL on x11", ":0", nullptr, "x11", false, 0, 0, false, true, false, true},
      {"--no-launcher on Wayland", nullptr, "wayland-0", nullptr, false, 0, 0, false, true, false, true},
      {"skip_launcher on X", ":0", nullptr, nullptr, false, 0, 0, false, false, true, true},
      {"--no-launcher without a display", nullptr, nullptr, nullptr, false, 0, 0, false, true, false, false},
      {"--no-launcher, DISPLAY empty", "", "", nullptr, false, 0, 0, false, true, false, false},
      {"--no-launcher, SDL drawing nowhere", ":0", nullptr, "none", false, 0, 0, false, true, false, false},
      {"--no-launcher, SDL offscreen", ":0", nullptr, "offscreen", false, 0, 0, false, true, false, false},
      {"PSX_NO_LAUNCHER on X", ":0", nullptr, nullptr, true, 0, 0, false, false, false, false},
      {"--headless on X", ":0", nullptr, nullptr, false, 1, 0, false, true, false, false},
      {"hidden window on X", ":0", nullptr, nullptr, false, 0, 1, false, true, false, false},
      {"the launcher forced, no display", nullptr, nullptr, nullptr, false, 0, 0, true, false, false, true},
      {"the launcher, no display", nullptr, nullptr, nullptr, false, 0, 0, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Sets or unsets all three variables for every row, so nothing carries over from the previous
    // row or from the desktop the test runs on.
    for (const auto& [name, value] : {std::pair{"DISPLAY", c.display}, std::pair{"WAYLAND_DISPLAY", c.wayland},
                                      std::pair{"SDL_VIDEODRIVER", c.driver}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    if (c.no_launcher_env)
      setenv("PSX_NO_LAUNCHER", "1", 1);
    else
      unsetenv("PSX_NO_LAUNCHER");
    g_headless = c.headless;
    g_hidden_window = c.hidden;
    // Asks for the decision first, then has start_set_interactive store it, so a wrong rule and a
    // wrongly stored flag fail on different lines.
    EXPECT_EQ(start_shows_refusal_boxes(c.forced, c.no_launcher, c.skip), c.boxes);
    start_set_interactive(c.forced, c.no_launcher, c.skip);
    EXPECT_EQ(s_start_refusal_boxes, c.boxes);
    // Checks that the flag is stored as decided; the values themselves are covered by
    // InteractivityDecision.
    EXPECT_EQ(s_start_interactive, start_is_interactive(c.forced, c.no_launcher, c.skip));
    // A start that shows its player messages shows its refusals as well.
    if (s_start_interactive) {
      // The reverse does not hold: "--no-launcher on X" shows refusal boxes but is not
      // interactive.
      EXPECT_TRUE(s_start_refusal_boxes);
    }
    // Clears the stored flags, so the next row cannot pass on what this one left behind.
    reset();
  }
}

TEST_F(StartRefusals, AnEarlierPlayerMessageStandsAsTheRecord) {
  // Read before the step that may show a message, so that the refusal can tell whether one came
  // since.
  const uint32_t before = s_player_message_seq;
  testing::internal::CaptureStderr();
  launcher_warning("Disc Could Not Be Mounted", "The disc image could not be opened.");
  EXPECT_EQ(s_player_message_seq, before + 1);
  // The count is now one above before, so the warning's text is recorded in place of "another
  // text". The code still comes from this call, and stderr gains nothing but the refusal line.
  refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", "another text", before);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Disc Could Not Be Mounted: The disc image could not be opened.\n"
            "kestralon: start refused (disc_not_mounted)\n");
  EXPECT_STREQ(psx_start_refusal_kind(), "disc_not_mounted");
  EXPECT_STREQ(psx_start_refusal_message(), "The disc image could not be opened.");
}

TEST_F(StartRefusals, AFreshSequenceRecordsTheCallersText) {
  testing::internal::CaptureStderr();
  launcher_warning("Settings file ignored", "broken");
  // The count is read after the warning, so the warning is old news to this refusal: the caller's
  // own title and text are recorded, and "Settings file ignored" is not.
  refuse_start("video_init", "Game window could not be opened", "no window", s_player_message_seq);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(psx_start_refusal_title(), "Game window could not be opened");
  EXPECT_STREQ(psx_start_refusal_message(), "no window");
}

TEST_F(StartRefusals, TheFirstRefusalOfARunIsKept) {
  testing::internal::CaptureStderr();
  // The second call runs without a reset in between, so the record must still say no_disc, the
  // refusal that came first.
  refuse_start("no_disc", "No disc selected", start_refusal_text_no_disc(), s_player_message_seq);
  refuse_start("no_bios", "No PlayStation BIOS selected", start_refusal_text_no_bios(), s_player_message_seq);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
}

TEST_F(StartRefusals, UnattendedRefusalStillPrintsItsLine) {
  testing::internal::CaptureStderr();
  // Takes no message count, yet returns the same status 1 and leaves the same line and record as
  // refuse_start.
  EXPECT_EQ(refuse_start_unattended("config_unreadable", "Configuration could not be read", "x"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestralon: start refused (config_unreadable)\n");
  EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
}

// A disc the drive could not mount: the choice is resolved again, so the
// message names what was mounted instead of it and the sentence that says
// why, besides the reader's reason; the hint about FILE lines is for a cue
// sheet the player chose.
TEST_F(StartRefusals, ADiscThatCannotBeMountedNamesWhatWasMountedAndWhy) {
  host_test::TempDir dir;
  const std::string d = dir.path().string() + "/";
  // 2352 bytes are one raw CD sector, so this image holds sector 0 and nothing else.
  host_test::write_file(dir.path() / "two.bin", std::string(2352, '\0'));
  // Track 2 starts at 00:00:01, one frame in, which is byte 2352 and so exactly the end of
  // two.bin. The sheet still lists two tracks, the number quoted in the expected message.
  host_test::write_file(dir.path() / "two.cue", "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                              "  TRACK 02 AUDIO\n    INDEX 01 00:00:01\n");
  // gone.bin is not written, so the sheet has no payload. lost.img, with the same base name, is
  // the image it falls back to.
  host_test::write_file(dir.path() / "lost.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  host_test::write_file(dir.path() / "lost.img", std::string(2352, '\0'));
  // No sheet here names mod.bin, so choosing it resolves to the file itself.
  host_test::write_file(dir.path() / "mod.bin", std::string(2352, '\0'));
  const std::string kUnverified = "The CD-ROM drive could not mount the disc image, so the game cannot start.\n\nSelected:\n";
  // Ends the text in the rows where an existing cue sheet was chosen; the .bin rows and the
  // missing sheet go without it.
  const std::string kHint =
      "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly also "
      "works.";
  // verified picks the opening sentence. "Mounted as" appears when the two paths differ, and the
  // sentence explaining why follows when resolving the choice again leads to the mounted image.
  // two.cue does not resolve to mod.bin, so that row has no such sentence. A chosen file that does
  // not exist gets its own short text instead.
  const struct {
    std::string selected, mounted;
    bool verified;
    std::string reason, text;
  } cases[] = {
      // A track file chosen: its sheet was mounted, so that CD audio plays.
      {d + "two.bin", d + "two.cue", false, "a track lies past the end of its file",
       kUnverified + d + "two.bin\nMounted as:\n" + d +
           "two.cue\n\nMounting \"two.cue\" instead of \"two.bin\" so the disc's 2 tracks (including CD audio) are "
           "available.\n\nThe disc reader says: a track lies past the end of its file."},
      // A sheet whose file is gone: its own image was mounted instead.
      {d + "lost.cue", d + "lost.img", true, "",
       "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game cannot "
       "start.\n\nSelected:\n" +
           d + "lost.cue\nMounted as:\n" + d +
           "lost.img\n\nThe cue sheet \"lost.cue\" does not resolve to a usable BINARY payload; falling back to "
           "\"lost.img\". CD audio tracks described by the cue will not be available." +
           kHint},
      // A mod's private image of the disc.
      {d + "two.cue", d + "mod.bin", false, "", kUnverified + d + "two.cue\nMounted as:\n" + d + "mod.bin" + kHint},
      // The choice itself, which the reader refused.
      {d + "mod.bin", d + "mod.bin", false, "no ISO 9660 volume",
       kUnverified + d + "mod.bin\n\nThe disc reader says: no ISO 9660 volume."},
      {d + "nowhere.cue", d + "nowhere.cue", false, "",
       "The disc image does not exist, so the game cannot start.\n\nSelected:\n" + d + "nowhere.cue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected + " -> " + c.mounted);
    // Compares the whole text, so the order of its parts is fixed too: opening, selected, mounted,
    // explanation, then the reader's reason or the hint.
    EXPECT_EQ(player_message_disc_not_mounted(c.selected, c.mounted, c.verified, c.reason), c.text);
  }
}

}  // namespace
