// The launcher's disc check over discs made here: the serial judged against
// an expected serial or against the build's serial list, the netplay facts
// it publishes, the required-content refusal, and the note line the start
// record keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_fingerprint.h"
#include "disc/disc_roster.h"
#include "disc/disc_test_util.h"
#include "launcher/launcher_glue.h"
#include "launcher/start_refusal.h"
#include "net/lobby/psx_lobby.h"

using namespace disc_test;

namespace {

// The check's inputs, put back after every test.
struct DiscCheckGlobals {
  // These initialisers run when the fixture is constructed, which is before SetUp clears the
  // globals, so they hold the values from outside the test.
  std::string expected_serial = g_lnch_expected_serial;
  uint32_t expected_crc = g_lnch_expected_crc;
  int has_crc = g_lnch_has_crc;
  bool game_started = g_lnch_game_started;
  bool netplay = g_lnch_netplay_available;
  std::vector<std::filesystem::path> roster = g_disc_metadata_roster;
  std::vector<std::string> serials = g_disc_serials;
  std::vector<int32_t> programs = g_program_discs;
  KestralonV4::NetplayDiscExpect expect = g_netplay_disc_expect;
  // The function returns a reference to the live list; declaring a plain vector takes a copy,
  // which restore() can later assign back through the same reference.
  std::vector<std::string> sha = KestralonV4::required_disc_sha256();
  std::vector<std::string> fps = KestralonV4::required_disc_fps();
  void restore() const {
    g_lnch_expected_serial = expected_serial;
    g_lnch_expected_crc = expected_crc;
    g_lnch_has_crc = has_crc;
    g_lnch_game_started = game_started;
    g_lnch_netplay_available = netplay;
    g_disc_metadata_roster = roster;
    g_disc_serials = serials;
    g_program_discs = programs;
    g_netplay_disc_expect = expect;
    KestralonV4::required_disc_sha256() = sha;
    KestralonV4::required_disc_fps() = fps;
    // The check's published results are not put back but emptied, so that no later test can read
    // this one's disc as its own.
    g_lnch_disc_fingerprint.clear();
    g_lnch_netplay_disc_ok = 0;
    psx_lobby_set_disc_fp(lobby_fp.c_str());
    psx_start_refusal_reset();
  }
  // The lobby may have no fingerprint and return null, which a string cannot be built from, so
  // that case is kept as an empty text.
  std::string lobby_fp = psx_lobby_disc_fp() ? psx_lobby_disc_fp() : "";
};

class DiscCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Past the start, no regional program selection answers for the disc.
    g_lnch_game_started = true;
    g_lnch_expected_serial.clear();
    g_lnch_has_crc = 0;
    g_lnch_netplay_available = false;
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    g_netplay_disc_expect = KestralonV4::NetplayDiscExpect{};
    KestralonV4::required_disc_sha256().clear();
    KestralonV4::required_disc_fps().clear();
    psx_start_refusal_reset();
  }
  // GoogleTest runs this after a failed assertion too, so a failing test does not leak its
  // globals.
  void TearDown() override { saved_.restore(); }

  // A one-track disc (raw sectors and a cue sheet) that boots `boot`, or one
  // without an ISO 9660 volume.
  std::string disc(const std::string& name, const std::string& boot, bool iso = true) {
    // The boot line names SLUS_123.45, but the only program on the disc is MAIN.EXE. The serial
    // the tests expect can thus only come from the text of SYSTEM.CNF.
    const Bytes cooked = build_iso("DISC", {IsoEntry("SYSTEM.CNF;1", Bytes(boot.begin(), boot.end())),
                                            IsoEntry("MAIN.EXE;1", Bytes(4096, 0x11))},
                                   iso);
    // The cue sheet declares 2352-byte sectors, so the cooked image has to be expanded to raw
    // ones. The sheet names the image without a directory, so both files must sit side by side.
    write_bytes(dir_ / (name + ".bin"), cooked_to_raw(cooked));
    write_text(dir_ / (name + ".cue"), "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return (dir_ / (name + ".cue")).string();
  }
  static std::string note() {
    // Starts out empty, so a call that writes nothing gives an empty note and not stray bytes.
    char buf[1024] = "";
    psx_start_launcher_status_json(buf, sizeof buf);
    return buf;
  }
  ZelvarLauncherCDiscVerify check(const std::string& path) {
    ZelvarLauncherCDiscVerify r{};
    // The return value says that the check ran, and is 1 for a refused disc as well; whether the
    // disc is fit is in the verdict.
    EXPECT_EQ(ae_disc_verify(path.c_str(), &r), 1);
    return r;
  }

  DiscCheckGlobals saved_;
  TempDir dir_{"disc_check"};
  const std::string kBoot = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
};

TEST_F(DiscCheck, SerialJudgedAgainstTheExpectedSerialOrTheBuildsList) {
  const std::string path = disc("game", kBoot);
  // As the cases show, verdict 1 is fit and 3 refused, while judgement 0 is not judged, 1 a match
  // and 2 a mismatch. Serials are compared in one form, so "slus_123.45" in the list matches
  // SLUS-12345 and is also shown that way.
  struct Case {
    const char* what;
    std::string expected;
    std::vector<std::string> list;
    int verdict, judgement;
    const char* serial;
    const char* expected_text;
    bool mismatch_note;
  } cases[] = {
      {"the expected serial", "SLUS-12345", {}, 1, 1, "SLUS-12345", "SLUS-12345", false},
      {"another expected serial", "SLUS-99999", {}, 3, 2, "SLUS-12345", "SLUS-99999", true},
      {"in the build's list", "", {"SCUS-00001", "slus_123.45"}, 1, 1, "SLUS-12345", "SCUS-00001, SLUS-12345", false},
      {"not in the build's list", "", {"SCUS-00001", "SCUS-00002"}, 3, 2, "SLUS-12345", "SCUS-00001, SCUS-00002", true},
      {"a list with an empty entry judges nothing", "", {"SCUS-00001", ""}, 1, 0, "SLUS-12345", "", false},
      {"no expectation", "", {}, 1, 0, "SLUS-12345", "", false},
  };
  for (const Case& c : cases) {
    g_lnch_expected_serial = c.expected;
    g_disc_serials = c.list;
    // The note of the case before is dropped, so what is read below belongs to this check.
    psx_start_refusal_reset();
    const ZelvarLauncherCDiscVerify r = check(path);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    EXPECT_EQ(r.serial_judgement, c.judgement) << c.what;
    EXPECT_STREQ(r.serial, c.serial) << c.what;
    EXPECT_STREQ(r.expected_serials, c.expected_text) << c.what;
    EXPECT_EQ(r.is_psx_disc, 1) << c.what;
    const std::string n = note();
    const std::string word = c.verdict == 1 ? "verdict=ok" : "verdict=refused";
    // The whole stretch up to the track count is matched, so an expected text that is empty or too
    // long is caught too.
    EXPECT_NE(n.find(word + " serial=SLUS-12345 expected=" + c.expected_text + " tracks=1"), std::string::npos)
        << c.what << ": " << n;
    // Comparing the two truth values checks both directions: the sentence has to be there on a
    // mismatch and absent otherwise.
    EXPECT_EQ(n.find("the disc does not carry the expected serial") != std::string::npos, c.mismatch_note)
        << c.what << ": " << n;
  }
}

TEST_F(DiscCheck, ARosterDiscIsJudgedAgainstItsOwnSerialUnlessItBelongsToAnotherProgram) {
  const std::string one = disc("one", kBoot);
  const std::string two = disc("two", "BOOT = cdrom:\\SLUS_543.21;1\r\n");
  // Serials are paired with these discs by position: the first serial belongs to disc one and the
  // second to disc two.
  g_disc_metadata_roster = {one, two};
  // Program discs are counted from 1. With {1}, disc one belongs to this program and is held to
  // its roster serial SLUS-54321, so it is refused. With {2} it does not, so the command line's
  // SLUS-12345 decides and it passes.
  struct Case {
    const char* what;
    std::vector<std::string> serials;
    std::vector<int32_t> programs;
    std::string command_line;
    std::string path;
    int verdict, judgement;
    const char* expected_text;
  } cases[] = {
      {"each disc carries its roster serial", {"SLUS-12345", "SLUS-54321"}, {}, "", one, 1, 1, "SLUS-12345"},
      {"the second disc too", {"SLUS-12345", "SLUS-54321"}, {}, "", two, 1, 1, "SLUS-54321"},
      {"a disc in the other disc's place", {"SLUS-54321", "SLUS-12345"}, {}, "SLUS-12345", one, 3, 2, "SLUS-54321"},
      {"a program disc takes its roster serial over the command line's", {"SLUS-54321", "SLUS-12345"}, {1},
       "SLUS-12345", one, 3, 2, "SLUS-54321"},
      {"a disc of another program takes the command line's", {"SLUS-54321", "SLUS-12345"}, {2}, "SLUS-12345", one,
       1, 1, "SLUS-12345"},
      {"an empty roster entry expects nothing, not the command line's", {"", "SLUS-54321"}, {}, "SLUS-99999", one, 1,
       0, ""},
  };
  for (const Case& c : cases) {
    g_disc_serials = c.serials;
    g_program_discs = c.programs;
    g_lnch_expected_serial = c.command_line;
    psx_start_refusal_reset();
    const ZelvarLauncherCDiscVerify r = check(c.path);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    EXPECT_EQ(r.serial_judgement, c.judgement) << c.what;
    EXPECT_STREQ(r.expected_serials, c.expected_text) << c.what;
    EXPECT_NE(note().find(std::string("expected=") + c.expected_text + " tracks=1"), std::string::npos)
        << c.what << ": " << note();
  }
}

TEST_F(DiscCheck, ADiscWithoutAVolumeIsRefusedAndNotJudged) {
  g_lnch_expected_serial = "SLUS-12345";
  // The boot text is handed over as usual, but without a volume there is no SYSTEM.CNF to find it
  // in, so there is no serial to judge.
  const ZelvarLauncherCDiscVerify r = check(disc("plain", kBoot, false));
  EXPECT_EQ(r.verdict, 3);
  EXPECT_EQ(r.is_psx_disc, 0);
  EXPECT_EQ(r.serial_judgement, 0) << "only a PlayStation disc is judged";
  EXPECT_STREQ(r.expected_serials, "");
}

TEST_F(DiscCheck, NetplayFactsArePublishedOnlyWhenNetplayIsOffered) {
  const std::string path = disc("net", kBoot);
  // Not offered: the disc is fit and nothing is published.
  g_lnch_disc_fingerprint = "left over";
  g_lnch_netplay_disc_ok = 1;
  g_netplay_disc_expect.required_tracks = 2;
  ZelvarLauncherCDiscVerify r = check(path);
  EXPECT_EQ(r.verdict, 1) << "the netplay expectation is not looked at";
  // The result calls the disc fit while the global below stays 0, since only the global depends on
  // netplay being offered.
  EXPECT_EQ(r.netplay_disc_ok, 1);
  EXPECT_TRUE(g_lnch_disc_fingerprint.empty());
  EXPECT_EQ(g_lnch_netplay_disc_ok, 0);
  // Offered without a requirement: the table-of-contents fingerprint.
  g_lnch_netplay_available = true;
  // Drops the two-track requirement set above, which would count now that netplay is offered.
  g_netplay_disc_expect = KestralonV4::NetplayDiscExpect{};
  r = check(path);
  EXPECT_EQ(r.verdict, 1);
  EXPECT_EQ(r.netplay_disc_ok, 1);
  EXPECT_EQ(r.netplay_tracks, 1);
  EXPECT_EQ(std::strlen(r.netplay_fingerprint), 64u);
  EXPECT_EQ(g_lnch_disc_fingerprint, r.netplay_fingerprint);
  EXPECT_STREQ(psx_lobby_disc_fp(), r.netplay_fingerprint) << "the lobby announces the same layout";
  EXPECT_EQ(g_lnch_netplay_disc_ok, 1);
  // Offered with two tracks required: a warning, and the disc cannot host.
  g_netplay_disc_expect.required_tracks = 2;
  r = check(path);
  // A warning and not a refusal: the track count only keeps the disc from netplay.
  EXPECT_EQ(r.verdict, 2);
  EXPECT_EQ(r.netplay_disc_ok, 0);
  EXPECT_NE(r.detail[0], '\0') << "the netplay detail says why";
  EXPECT_EQ(g_lnch_netplay_disc_ok, 0);
  EXPECT_NE(note().find("verdict=warning"), std::string::npos) << note();
}

TEST_F(DiscCheck, ADiscTheBuildDoesNotRequireIsRefusedWithTheChecksMessage) {
  const std::string path = disc("content", kBoot);
  g_lnch_netplay_available = true;
  // The list names one layout that is not this disc's. A list that is not empty turns away every
  // layout it does not name.
  KestralonV4::required_disc_fps() = {std::string(64, '0')};
  const ZelvarLauncherCDiscVerify r = check(path);
  EXPECT_EQ(r.verdict, 3);
  EXPECT_EQ(r.netplay_disc_ok, 0);
  EXPECT_EQ(g_lnch_netplay_disc_ok, 0);
  EXPECT_STREQ(r.detail, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  // The same message is the note's detail, before any other.
  EXPECT_NE(note().find("verdict=refused"), std::string::npos) << note();
  EXPECT_NE(note().find("; Unsupported disc layout."), std::string::npos) << note();
  // A layout the build lists passes.
  ASSERT_EQ(std::strlen(r.netplay_fingerprint), 64u);
  KestralonV4::required_disc_fps() = {r.netplay_fingerprint};
  const ZelvarLauncherCDiscVerify ok = check(path);
  EXPECT_EQ(ok.verdict, 1);
  EXPECT_EQ(ok.netplay_disc_ok, 1);
}

}  // namespace
