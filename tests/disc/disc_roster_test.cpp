// The disc roster: which roster disc a path is, which disc a launch selects,
// serial keys and lists, program subsets, discs of other programs, the
// per-disc netplay requirement and region labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_roster.h"
#include "disc_test_util.h"

namespace fs = std::filesystem;
using namespace disc_test;
using namespace KestralonV4;

namespace {

// Checks how a path is matched to a roster entry and what follows from the match: the disc
// selected, the serial expected, the owning program and the netplay requirement. Some functions
// take the roster and serials as arguments, while others read the global tables, which a test
// fills before the call. Those tables are parallel, so entry i of the serials or fingerprints
// belongs to entry i of the roster. Match results count from 0, but disc numbers and program lists
// count from 1.
class DiscRoster : public ::testing::Test {
 protected:
  // The globals outlive the fixture, so they are emptied after each test; otherwise one test's
  // roster would decide the answers in the next.
  ~DiscRoster() override {
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = NetplayDiscExpect{};
  }
  TempDir dir_{"roster"};
};

TEST_F(DiscRoster, WhichRosterDiscAPathIs) {
  const std::vector<fs::path> roster = {"/g/disc1/Game.cue", "/g/disc2/Game.cue", "/g/extra/Bonus.cue"};
  const struct {
    fs::path p;
    int index;
  } cases[] = {
      {"/g/disc2/Game.cue", 1},
      {"/g/disc2/Game.bin", 1},          // another extension: the same disc
      {"/g/x/../disc1/./Game.iso", 0},   // dot components
      {"/elsewhere/Game.cue", -1},       // two entries share the name
      {"/elsewhere/BONUS.chd", 2},       // one entry has the name
      {"/elsewhere/other.cue", -1},
      {"", -1},
  };
  // The full path is tried without its extension first, then the bare name without regard to case,
  // so BONUS.chd finds Bonus.cue at index 2. A name shared by two entries gives -1, not the first
  // match.
  for (const auto& c : cases) EXPECT_EQ(disc_roster_index(roster, c.p), c.index) << c.p;
}

TEST_F(DiscRoster, WhichDiscALaunchSelects) {
  const std::vector<fs::path> roster = {"/g/1.cue", "/g/2.cue", "/g/3.cue"};
  EXPECT_EQ(disc_roster_selected(roster, 2, "/g/1.cue"), fs::path("/g/2.cue"));
  // The path already is disc 2, so it comes back as given and is not swapped for the roster's
  // .cue.
  EXPECT_EQ(disc_roster_selected(roster, 2, "/g/2.bin"), fs::path("/g/2.bin"));  // already that disc
  // Numbers outside 1 to 3 select nothing and leave the launch path alone.
  for (int number : {0, 4, -1}) EXPECT_EQ(disc_roster_selected(roster, number, "/p.cue"), fs::path("/p.cue"));
  // Number 1 is in range here, but a roster of one disc leaves nothing to select.
  EXPECT_EQ(disc_roster_selected({"/g/1.cue"}, 1, "/p.cue"), fs::path("/p.cue"));
}

TEST_F(DiscRoster, SerialKeysAndLists) {
  const std::pair<const char*, const char*> keys[] = {
      {"ABCD_123.45", "ABCD-12345"}, {"abcd-12345", "ABCD-12345"}, {"ABCD12345", "ABCD-12345"},
      {"SLUSP-12345", "SLUS-12345"}, {"SLUSQ_123.45", "SLUS-12345"},  // a fifth prefix letter is dropped
      {"ABCD-123456", "ABCD-12345"},                                  // digits past the fifth too
      {"abcd-1234", "ABCD-1234"},    {"demo disc", "DEMO DISC"},     {"", ""},
  };
  // For example, SLUSQ_123.45 loses its fifth letter and its separators, and a dash is put after
  // the prefix: SLUS-12345. Text that does not have the form of a serial is only upper-cased.
  for (const auto& [serial, key] : keys) EXPECT_EQ(disc_roster_serial_key(serial), key) << serial;
  // Empty entries are skipped, and text that is no serial keeps its own case here, unlike in its
  // key.
  EXPECT_EQ(disc_roster_serial_list({"abcd_123.45", "", "demo disc", "efgh67890"}),
            "ABCD-12345, demo disc, EFGH-67890");
}

TEST_F(DiscRoster, ExpectedSerialsAndProgramSubsets) {
  const std::vector<fs::path> roster = {"/g/1.cue", "/g/2.cue", "/g/3.cue"};
  const std::vector<std::string> serials = {"AAAA-00001", "", "CCCC-00003"};
  // Without a serial list the build's own serial applies.
  EXPECT_EQ(disc_roster_expected_serial(roster, {}, {}, "/g/1.cue", "DEF"), "DEF");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/g/1.cue", "DEF"), "AAAA-00001");
  // The list exists but has no serial for disc 2, so the answer is empty and does not fall back to
  // "DEF". A path outside the roster gets the same answer.
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/g/2.cue", "DEF"), "");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/x.cue", "DEF"), "");
  // Only disc 3 belongs to this program, so disc 1's own serial is passed over for the build's.
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {3}, "/g/1.cue", "DEF"), "DEF");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {3}, "/g/3.cue", "DEF"), "CCCC-00003");

  EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
  // Order and repeats are kept, while 9 and 0 name no disc and are dropped.
  EXPECT_EQ(disc_roster_program_subset(roster, {3, 1, 3, 9, 0}),
            (std::vector<fs::path>{"/g/3.cue", "/g/1.cue", "/g/3.cue"}));
}

TEST_F(DiscRoster, DiscsOfAnotherProgram) {
  g_disc_metadata_roster = {dir_ / "a.cue", dir_ / "b.cue"};
  g_disc_serials = {"ABCD-12345", "SLUS-99999"};
  const fs::path outside = kFixture / "disc.iso";  // carries SLUS-99999
  EXPECT_FALSE(disc_belongs_to_other_program(outside));  // one program: never
  g_program_discs = {1};
  EXPECT_FALSE(disc_belongs_to_other_program(dir_ / "a.cue"));
  // Matches b.cue by its stem, so it is disc 2, which program list {1} leaves out. The file need
  // not exist, since the roster match decides.
  EXPECT_TRUE(disc_belongs_to_other_program(dir_ / "b.bin"));
  EXPECT_TRUE(disc_belongs_to_other_program(outside));  // carries disc 2's serial
  // Same image, other program: the serial it carries now belongs to a disc in the list, which
  // reverses the answer.
  g_program_discs = {2};
  EXPECT_FALSE(disc_belongs_to_other_program(outside));  // carries this program's serial
  EXPECT_FALSE(disc_belongs_to_other_program(""));
}

TEST_F(DiscRoster, NetplayRequirementOfOneDisc) {
  g_disc_metadata_roster = {"/g/1.cue", "/g/2.cue"};
  g_netplay_disc_expect.required_tracks = 3;
  g_netplay_disc_expect.required_disc_fp = "default";
  // The empty first entry means that disc 1 keeps the default fingerprint. The second replaces
  // only the fingerprint for disc 2, so its required track count stays 3.
  g_disc_netplay_fps = {"", "second"};
  EXPECT_EQ(netplay_expect_for_disc("/g/1.cue").required_disc_fp, "default");
  EXPECT_EQ(netplay_expect_for_disc("/g/2.bin").required_disc_fp, "second");
  EXPECT_EQ(netplay_expect_for_disc("/g/2.bin").required_tracks, 3);
  EXPECT_EQ(netplay_expect_for_disc("/x.cue").required_disc_fp, "default");
}

TEST_F(DiscRoster, TheSerialAnUnlistedDiscIsJudgedBy) {
  // The image holds just a text file and no boot file, so identification finds no serial and the
  // listed serials have to be looked for in the image's bytes, as EFGH_678.90 for efgh-67890.
  const fs::path plain = dir_ / "plain.iso";
  write_bytes(plain, build_iso("V", {IsoEntry("README.TXT;1", Bytes{'e', 'f', 'g', 'h', '_', '6', '7', '8', '.',
                                                                       '9', '0'})}));
  g_disc_metadata_roster = {"/g/1.cue", "/g/2.cue"};
  g_disc_serials = {"abcd-12345", "efgh-67890"};
  DiscIdentity id = identify_disc(plain, "", 0, false, false, nullptr);
  ASSERT_EQ(id.serial, "");
  // The disc's bytes are not case-folded; the serial's file-name form is upper case.
  EXPECT_EQ(serial_for_list_judgement(plain, id), "");
  write_bytes(plain, build_iso("V", {IsoEntry("README.TXT;1", Bytes{'E', 'F', 'G', 'H', '_', '6', '7', '8', '.',
                                                                       '9', '0'})}));
  id = identify_disc(plain, "", 0, false, false, nullptr);
  EXPECT_EQ(serial_for_list_judgement(plain, id), "EFGH-67890");
  // A serial from identification takes precedence and is returned unchanged, although it is not
  // listed and the image still contains EFGH_678.90.
  id.serial = "OWN-1";
  EXPECT_EQ(serial_for_list_judgement(plain, id), "OWN-1");
}

// Two region tables: identification's (four-character prefixes, Part of the
// identity record) and the launcher's labels (three-letter LSP included).
TEST_F(DiscRoster, RegionLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"SCUS-00001", "(USA)"},   {"slus-1", "(USA)"},     {"LSP0-00001", "(USA)"}, {"SCES-1", "(Europe)"},
      {"SLES-1", "(Europe)"},    {"SCED-00001", ""},      {"SCPS-1", "(Japan)"},   {"slpm-1", "(Japan)"},
      {"SCPM-00001", ""},        {"ESPM-00001", ""},      {"LSP", "(USA)"},        {"SL", ""},
  };
  // Letter case does not matter. "LSP" needs only its three letters, so LSP0-00001 matches too,
  // while "SL" is too short for a label and an unlisted prefix such as SCED gives an empty one.
  for (const auto& [serial, label] : cases) EXPECT_EQ(region_label_from_serial(serial), label) << serial;
}

}  // namespace
