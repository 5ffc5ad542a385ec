// Disc validation for launch: the build's serial and the roster's serials,
// what the player is told, and which file a launch mounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_fingerprint.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "disc_checks_util.h"
#include "disc_test_util.h"
#include "fake_mod_disc.h"

namespace fs = std::filesystem;
using namespace disc_test;
using disc_checks::PlayerRecorder;

namespace {

class DiscLaunch : public ::testing::Test {
 protected:
  DiscLaunch() {
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    s_wrong_disc_sentence = "old";
    fake_mod_disc::reset();
  }
  ~DiscLaunch() override {
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    KestralonV4::required_disc_sha256().clear();
    fake_mod_disc::reset();
  }
  // A copy of the test disc as <stem>.bin and <stem>.cue in the test folder.
  fs::path disc_copy(const std::string& stem) {
    fs::copy_file(kFixture / "disc.bin", dir_ / (stem + ".bin"));
    test_files::write_file(dir_ / (stem + ".cue"),
                           "FILE \"" + stem + ".bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    return dir_ / (stem + ".cue");
  }
  TempDir dir_{"disclaunch"};
  PlayerRecorder player_;
};

TEST_F(DiscLaunch, TheBuildsSerialAlone) {
  const fs::path disc = kFixture / "disc.iso";
  // No serial anywhere: every readable ISO 9660 disc.
  DiscValidation v = validate_disc_image(disc, "");
  EXPECT_TRUE(v.opened && v.iso9660 && v.serial_ok);
  EXPECT_TRUE(validate_disc_for_launch(disc, "SLUS-99999"));
  EXPECT_EQ(s_wrong_disc_sentence, "");
  EXPECT_TRUE(player_.warnings.empty());

  // Another disc, whatever case the build writes its serial in.
  for (const char* serial : {"ABCD-12345", "abcd-12345"}) {
    v = validate_disc_image(disc, serial);
    EXPECT_FALSE(v.serial_ok);
    EXPECT_EQ(v.error, "The disc header is readable, but it does not contain the expected game ID ABCD-12345 in "
                       "the early disc metadata.");
    EXPECT_EQ(v.wrong_disc, "This disc is SLUS-99999. This build needs ABCD-12345.");
  }
  player_.interactive = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_disc_for_launch(disc, "ABCD-12345"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Disc verification failed: This disc is SLUS-99999. This build needs ABCD-12345.\n");
  EXPECT_EQ(s_wrong_disc_sentence, "This disc is SLUS-99999. This build needs ABCD-12345.");
  ASSERT_EQ(player_.records.size(), 1u);
  EXPECT_EQ(player_.records[0].title, "Disc verification failed");
  EXPECT_EQ(player_.records[0].text, s_wrong_disc_sentence);
  ASSERT_EQ(player_.boxes.size(), 1u);
  EXPECT_EQ(player_.boxes[0].title, "warning:Disc verification failed");
  // No box without an interactive start, or headless.
  player_.headless = 1;
  EXPECT_FALSE(validate_disc_for_launch(disc, "ABCD-12345"));
  EXPECT_EQ(player_.boxes.size(), 1u);
  EXPECT_TRUE(player_.warnings.empty());

  // A disc without a boot serial.
  const fs::path plain = dir_ / "plain.iso";
  write_bytes(plain, build_iso("PLAIN", {IsoEntry("README.TXT;1", Bytes(10, 'r'))}));
  EXPECT_EQ(validate_disc_image(plain, "ABCD-12345").wrong_disc,
            "No serial was found on this disc. This build needs ABCD-12345.");
}

TEST_F(DiscLaunch, RosterDiscsAreJudgedByTheirOwnSerial) {
  const fs::path one = disc_copy("one");
  const fs::path two = disc_copy("two");
  g_disc_metadata_roster = {one, two};
  g_disc_serials = {"SLUS-99999", "ABCD-12345"};
  // The .bin beside a roster .cue is that roster disc.
  EXPECT_TRUE(validate_disc_image(dir_ / "one.bin", "EFGH-00000").serial_ok);
  EXPECT_EQ(validate_disc_image(two, "EFGH-00000").wrong_disc,
            "This disc is SLUS-99999. This build needs ABCD-12345.");
  // A disc of another program is measured against this program's serial.
  g_program_discs = {2};
  EXPECT_EQ(validate_disc_image(one, "EFGH-00000").wrong_disc,
            "This disc is SLUS-99999. This build needs EFGH-00000.");
}

TEST_F(DiscLaunch, DiscsOutsideTheRosterAreJudgedByTheWholeList) {
  g_disc_metadata_roster = {dir_ / "a.cue", dir_ / "b.cue"};
  const fs::path disc = kFixture / "disc.iso";
  const struct {
    std::vector<std::string> serials;
    std::string wrong;  // empty: accepted
  } cases[] = {
      {{"slus_999.99", "ABCD-12345"}, ""},  // canonical keys are compared
      {{"ABCD-12345", "efgh67890"}, "This disc is SLUS-99999. This build needs ABCD-12345, EFGH-67890."},
      {{"ABCD-12345", ""}, ""},   // an empty serial: not judged
      {{"ABCD-12345"}, ""},       // fewer serials than discs: not judged
  };
  for (const auto& c : cases) {
    g_disc_serials = c.serials;
    const DiscValidation v = validate_disc_image(disc, "IGNORED-1");
    EXPECT_EQ(v.serial_ok, c.wrong.empty()) << c.wrong;
    EXPECT_EQ(v.wrong_disc, c.wrong);
  }
}

TEST_F(DiscLaunch, ImagesThatCannotBeCheckedAreToldApart) {
  // Opens, but holds no volume (zeros, or bytes of anything else): no
  // PlayStation disc, refused as a wrong disc, the file named, with or
  // without a serial the build expects. The console could only stop at its
  // start-up on such a file.
  const fs::path blank = dir_ / "blank.iso";
  write_bytes(blank, Bytes(40 * 2048, 0));
  const fs::path text = dir_ / "notes.bin";
  test_files::write_file(text, std::string(64 * 1024, 'x'));
  const std::string not_psx =
      " is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc keeps it, so the game "
      "cannot start.";
  const struct {
    fs::path image;
    const char* serial;
    std::string sentence;
  } cases[] = {
      {blank, "ABCD-12345", "\"blank.iso\"" + not_psx + " This build needs ABCD-12345."},
      {text, "", "\"notes.bin\"" + not_psx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.string());
    const DiscValidation v = validate_disc_image(c.image, c.serial);
    EXPECT_TRUE(v.opened);
    EXPECT_FALSE(v.iso9660);
    EXPECT_EQ(v.serial_ok, !*c.serial);  // the serial alone: none expected, none missed
    EXPECT_EQ(v.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(v.wrong_disc, c.sentence);
    player_.records.clear();
    EXPECT_FALSE(validate_disc_for_launch(c.image, c.serial));
    EXPECT_EQ(s_wrong_disc_sentence, c.sentence);
    ASSERT_EQ(player_.records.size(), 1u);
    EXPECT_EQ(player_.records[0].title, "Disc verification failed");
    EXPECT_EQ(player_.records[0].text, c.sentence);
  }
  EXPECT_TRUE(player_.warnings.empty());
  // Missing: not found, with the path as given.
  const fs::path missing = dir_ / "missing.iso";
  EXPECT_FALSE(validate_disc_for_launch(missing, ""));
  ASSERT_EQ(player_.warnings.size(), 1u);
  EXPECT_EQ(player_.warnings[0].title, "Disc Image Not Found");
  EXPECT_EQ(player_.warnings[0].text, "Could not open the disc image or its CUE-referenced BIN file.\n\nSelected "
                                      "path:\n" + missing.string());
  EXPECT_EQ(s_wrong_disc_sentence, "");
  // The build requires another disc: its line, and the same words stay for
  // the start's refusal (the start never goes on without the disc it was
  // given).
  KestralonV4::required_disc_sha256() = {std::string(64, 'a')};
  player_.records.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_disc_for_launch(kFixture / "disc.iso", ""));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string said = "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc "
                           "SHA-256: ";
  EXPECT_EQ(err.rfind("kestralon: " + said, 0), 0u) << err;
  EXPECT_EQ(s_wrong_disc_sentence.rfind(said, 0), 0u) << s_wrong_disc_sentence;
  ASSERT_EQ(player_.records.size(), 1u);
  EXPECT_EQ(player_.records[0].text, s_wrong_disc_sentence);
  EXPECT_EQ(player_.warnings.size(), 1u);
  EXPECT_TRUE(player_.boxes.empty());  // not interactive
  // The required content is judged first: a disc it cannot verify is told
  // that sentence, a missing one as well.
  player_.records.clear();
  player_.warnings.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_disc_for_launch(missing, ""));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_wrong_disc_sentence,
            "Cannot verify the required original disc. cannot fingerprint image: " + missing.string());
  ASSERT_EQ(player_.records.size(), 1u);
  EXPECT_EQ(player_.records[0].title, "Disc verification failed");
  EXPECT_TRUE(player_.warnings.empty());
}

TEST_F(DiscLaunch, WhichFileALaunchMounts) {
  const fs::path cue = disc_copy("game");
  EXPECT_EQ(normalize_disc_path_for_launch(dir_ / "game.bin"), cue);
  EXPECT_EQ(resolve_persisted_disc_path("", "/nowhere"), fs::path());
  EXPECT_EQ(resolve_persisted_disc_path("game.bin", dir_.path()), cue);
  EXPECT_EQ(resolve_persisted_disc_path(cue, "/elsewhere"), cue);

  EXPECT_EQ(session_disc_path("stock.cue"), "stock.cue");
  fake_mod_disc::tables().effective_path = "/cache/patched.bin";
  testing::internal::CaptureStdout();
  EXPECT_EQ(session_disc_path("stock.cue"), "/cache/patched.bin");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: stock disc remains stock.cue; mounting private mod cache /cache/patched.bin\n");
}

}  // namespace
