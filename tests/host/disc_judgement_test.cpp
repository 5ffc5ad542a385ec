// One judgement of a disc: the verdict the launcher shows for the disc the
// player picked (its disc check through the launcher model, and whether PLAY
// is offered) and the start PLAY hands over to (program entry's disc check
// of the first session) agree, for the serial of the game configuration, and
// a refusal names the same reason in both.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "disc/disc_test_util.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "host/startup/host_launcher.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_state.h"
#include "host_test_util.h"
#include "launcher/launcher_glue.h"
#include "launcher/launcher_model.h"
#include "launcher/start_refusal.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = KESTRALON_TEST_BINARY_DIR;

// The serial of the demo install's game (its game.toml).
constexpr const char* kSerial = "SLUS-09999";

class DiscJudgement : public ::testing::Test {
 protected:
  DiscJudgement() : saved_headless_(g_headless) {
    reset();
    // No message box: the player's messages still reach the record.
    g_headless = 1;
  }
  ~DiscJudgement() override {
    reset();
    g_headless = saved_headless_;
  }
  static void reset() {
    g_startup_game = StartupGameValues();
    g_lnch_expected_serial.clear();
    g_lnch_expected_crc = 0;
    g_lnch_has_crc = 0;
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    g_active_config_path.clear();
    s_wrong_disc_sentence.clear();
    psx_start_refusal_reset();
  }

  // The game configuration as start-up reads it (--game), naming `serial`.
  void load_game(const std::string& serial) {
    const fs::path config = dir_.path() / "bin" / "game.toml";
    host_test::write_file(config, "[game]\nname = \"Demo\"\nid = \"" + serial +
                                      "\"\nexe = \"DEMO.EXE\"\nload_address = \"0x80100000\"\n"
                                      "entry_pc = \"0x80100000\"\ntext_size = \"0x8000\"\n"
                                      "stack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n");
    StartChoices c;
    c.game_config_path = config.string();
    const std::string argv0 = (dir_.path() / "bin" / "kestralon").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = host_apply_game_config(c, argv0.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, -1) << err;
  }

  // A disc whose boot file and volume carry no serial.
  fs::path no_serial_disc() {
    using disc_test::IsoEntry;
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
    disc_test::Bytes exe(2048, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    const disc_test::Bytes iso = disc_test::build_iso(
        "NOTHING HERE", {IsoEntry("SYSTEM.CNF;1", disc_test::Bytes(cnf.begin(), cnf.end())), IsoEntry("MAIN.EXE;1", exe)});
    const fs::path path = dir_.path() / "noserial.iso";
    disc_test::write_bytes(path, iso);
    return path;
  }

  // What the launcher shows for `path`: its verdict, whether PLAY is
  // offered (the disc part of it: BIOS and jobs aside) and its disc note.
  struct Shown {
    int verdict = 0;
    bool play = false;
    std::string note;
  };
  Shown launcher_shows(const fs::path& path) {
    ZelvarLauncherCGameInfo info{};
    info.title = "Demo";
    info.platform_name = "PLAYSTATION";
    info.player_count = 1;
    info.disc_verify = ae_disc_verify;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    launcher_model_set_rom(m.get(), path.c_str());
    Shown s;
    s.verdict = m->disc_verdict;
    s.play = launcher_model_can_launch(m.get()) != 0;
    char note[256];
    launcher_model_disc_note(m.get(), note, sizeof note, nullptr);
    s.note = note;
    return s;
  }

  // What the start decides: whether the first session gets the disc as a
  // verified one, and the sentence of a wrong disc.
  struct Started {
    bool verified = false;
    std::string sentence;
    std::string player_message;
  };
  Started start_decides(const fs::path& path) {
    StartChoices c;
    c.disc_path = path.string();
    const std::string argv0 = (dir_.path() / "kestralon").string();
    psx_start_refusal_reset();
    testing::internal::CaptureStderr();
    const int status = host_fix_session_disc(c, argv0.c_str(), "");
    Started s;
    s.player_message = testing::internal::GetCapturedStderr();
    s.verified = status < 0 && c.disc_verified;
    s.sentence = s_wrong_disc_sentence;
    return s;
  }

  host_test::TempDir dir_;
  int saved_headless_;
};

TEST_F(DiscJudgement, TheLauncherAndTheStartAgree) {
  load_game(kSerial);
  const fs::path demo = kBuild / "demo" / "demo.cue";
  const fs::path other = kBuild / "fixtures" / "disc" / "basic" / "disc.cue";  // SLUS-99999
  const fs::path unreadable = dir_.path() / "unreadable.cue";
  host_test::write_file(unreadable, "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const fs::path random = dir_.path() / "random.bin";
  host_test::write_file(random, std::string(1 << 20, '\x3C'));
  const struct {
    const char* what;
    fs::path disc;
    bool accepted;
    const char* sentence;  // the wrong-disc sentence, both in the launcher and at the start
    std::string reason;    // the launcher's note, when it is not the sentence: the start says it too
  } cases[] = {
      {"the demo disc", demo, true, "", ""},
      {"a disc with another serial", other, false, "This disc is SLUS-99999. This build needs SLUS-09999.", ""},
      {"a disc without a serial", no_serial_disc(), false,
       "No serial was found on this disc. This build needs SLUS-09999.", ""},
      {"an unreadable disc", unreadable, false, "",
       "The cue sheet \"unreadable.cue\" references files that are not next to it: \"gone.bin\"."},
      {"a file that is no disc", random, false,
       "\"random.bin\" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc "
       "keeps it, so the game cannot start. This build needs SLUS-09999.",
       "\"random.bin\" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc "
       "keeps it, so the game cannot start."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown shown = launcher_shows(c.disc);
    const Started started = start_decides(c.disc);
    EXPECT_EQ(shown.verdict != 3, c.accepted) << "launcher verdict " << shown.verdict;
    EXPECT_EQ(shown.play, c.accepted);
    EXPECT_EQ(started.verified, c.accepted) << started.player_message;
    EXPECT_EQ(shown.note, c.reason.empty() ? std::string(c.sentence) : c.reason);
    EXPECT_EQ(started.sentence, c.sentence);
    if (*c.sentence) EXPECT_NE(started.player_message.find(c.sentence), std::string::npos) << started.player_message;
    if (!c.reason.empty())
      EXPECT_NE(started.player_message.find(c.reason), std::string::npos) << started.player_message;
  }
  // The unreadable disc: the start tells the player what the disc reader
  // found, and the launcher's note for the run report says the same.
  const Started gone = start_decides(unreadable);
  EXPECT_NE(gone.player_message.find("Disc Image Not Found: "), std::string::npos) << gone.player_message;
  launcher_shows(unreadable);
  char status[1024];
  psx_start_launcher_status_json(status, sizeof status);
  EXPECT_NE(std::string(status).find("verdict=refused"), std::string::npos) << status;
}

// The shipped game's configuration names its own serial: a disc that is not
// that game is refused by the launcher as by the start, never shown as
// verified and then refused at PLAY.
TEST_F(DiscJudgement, TheShippedGameRefusesTheDemoDiscInTheLauncherToo) {
  load_game("marrowhelm");
  const fs::path demo = kBuild / "demo" / "demo.cue";
  const Shown shown = launcher_shows(demo);
  const Started started = start_decides(demo);
  EXPECT_EQ(shown.verdict, 3);
  EXPECT_FALSE(shown.play);
  EXPECT_FALSE(started.verified);
  // The demo disc names its serial in its volume: it reads the same here as
  // in the demo's own game.
  EXPECT_EQ(shown.note, "This disc is SLUS-09999. This build needs MARROWHELM.");
  EXPECT_EQ(started.sentence, shown.note);
}

}  // namespace
