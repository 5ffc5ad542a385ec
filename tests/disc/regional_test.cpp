// Regional program selection: the catalogue, recognising a disc, the
// selection record, the start-up step and its probes, and the launcher's pick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/psx_sha256.h"
#include "disc/disc_identity.h"
#include "disc/regional.h"
#include "disc_test_util.h"

namespace fs = std::filesystem;
using namespace disc_test;
namespace regional = KestralonV4::regional;

namespace {

// EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
std::string sha256_hex(const fs::path& p) {
  uint8_t d[32];
  EXPECT_EQ(psx_sha256_file(p, d), PSX_FILE_HASH_OK);
  return KestralonV4::disc_hex_digest(d, sizeof d);
}

// The status is -1 when the program should go on starting. Otherwise it is the exit code, 0 for a
// probe that was answered and 1 for a failure.
struct StartResult {
  int status;
  std::string out, err;
};

// One folder plays the installed package, the other holds the disc. startup and load leave their
// results in variables of the regional namespace, which outlive a test, so each test calls one of
// them before it looks at those variables.
class Regional : public ::testing::Test {
 protected:
  Regional() {
    // The back ends are small text files. Nothing here runs them, but they have to exist, because
    // a profile whose back end is missing is not accepted for a disc.
    test_files::write_file(pkg_ / "bin/us", "us");
    test_files::write_file(pkg_ / "bin/eu", "eu");
    fs::copy_file(kFixture / "disc.bin", dir_ / "disc.bin");
    fs::copy_file(kFixture / "disc.cue", dir_ / "disc.cue");
    // A disc is recognised by the digest of its image file, not of the cue sheet that names it.
    sha_ = sha256_hex(dir_ / "disc.bin");
    size_ = std::to_string(fs::file_size(dir_ / "disc.bin"));
  }
  // The size is that of this test's disc, whatever digest is passed, so a profile can differ from
  // the disc in its digest alone.
  std::string profile(const std::string& id, const std::string& sha, const std::string& backend) {
    return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + size_ + "\nbackend = \"" +
           backend + "\"\n";
  }
  // The usual package: this disc runs on bin/eu; bin/us runs another disc.
  void catalog(const std::string& text = "", const fs::path& where = {}) {
    test_files::write_file((where.empty() ? pkg_.path() : where) / "regional-launch.toml",
                           text.empty() ? profile("SLUS-99999", sha_, "bin/eu") +
                                              profile("SCUS-00001", std::string(64, '0'), "bin/us")
                                        : text);
  }
  StartResult start(const std::string& self, std::vector<std::string> args) {
    // The program's own path becomes argv[0], from which the search for the catalogue starts. It
    // is inserted before the pointers below are taken, because growing the vector later would
    // invalidate them.
    args.insert(args.begin(), (pkg_ / self).string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    StartResult r;
    r.status = regional::startup(static_cast<int>(argv.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string disc() const { return (dir_ / "disc.cue").string(); }
  fs::path record() const { return pkg_ / "europe-selection.toml"; }

  TempDir pkg_{"regional-pkg"};
  TempDir dir_{"regional-disc"};
  std::string sha_, size_;
};

TEST_F(Regional, WithoutACatalogueTheStartGoesOn) {
  // No catalogue has been written, so even a disc on the command line is neither checked nor
  // reported.
  const StartResult r = start("bin/eu", {"--disc", disc()});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(regional::profiles.empty());
}

TEST_F(Regional, TheCatalogueIsFoundUpToThreeFoldersAbove) {
  test_files::write_file(pkg_ / "a/b/c/eu", "eu");
  catalog(profile("SLUS-99999", sha_, "a/b/c/eu"));
  // The program is in a/b/c, so the package folder is the third one above it and the last to be
  // searched.
  EXPECT_EQ(start("a/b/c/eu", {"--regional-probe", "--disc", disc()}).status, 0);
  EXPECT_EQ(regional::root, pkg_.path());
  EXPECT_EQ(regional::self, pkg_ / "a/b/c/eu");
  test_files::write_file(pkg_ / "a/b/c/d/eu", "eu");
  // Four folders above is too far: no catalogue, the start goes on.
  EXPECT_EQ(start("a/b/c/d/eu", {"--regional-probe", "--disc", disc()}).status, -1);
  // The first start had set root. A start that finds no catalogue must clear it again.
  EXPECT_TRUE(regional::root.empty());
}

TEST_F(Regional, ProbesAnswerAndEnd) {
  catalog();
  StartResult r = start("bin/eu", {"--regional-probe", "--disc", disc()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "regional profile=SLUS-99999 backend=eu\n");
  // A plain probe only answers. It must not change which disc is remembered.
  EXPECT_FALSE(fs::exists(record()));
  // Any back end answers the probe; select-only remembers as well.
  r = start("bin/us", {"--regional-select-only", "--regional-probe", "--disc", disc()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "regional profile=SLUS-99999 backend=eu\n");
  EXPECT_NE(test_files::read_file(record()).find("disc = \"" + disc() + "\""), std::string::npos);
  r = start("bin/eu", {"--regional-exec-probe", "--disc", disc(), "--fullscreen"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "regional entered=SLUS-99999\n");
  // The disc option and its value are taken out, the other arguments are kept in their order.
  EXPECT_EQ(regional::launch_flags, (std::vector<std::string>{"--regional-exec-probe", "--fullscreen"}));
  // No disc at all: a probe ends, a normal start goes on.
  fs::remove(record());
  // The record had to go first, or the disc remembered above would have been used.
  EXPECT_EQ(start("bin/eu", {"--regional-probe"}).status, 1);
  EXPECT_EQ(start("bin/eu", {}).status, -1);
}

TEST_F(Regional, ThisBackEndRemembersItsDiscAndGoesOn) {
  catalog();
  // There is no folder x, so the path only works once it is cleaned up as text. The disc selected
  // and recorded below is the clean form. --game goes together with its value, which leaves -x.
  const StartResult r = start("bin/eu", {"--disc", dir_.path().string() + "/./x/../disc.cue", "--game", "g.toml", "-x"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(regional::selected_disc, disc());
  EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"-x"});
  const std::string text = test_files::read_file(record());
  EXPECT_NE(text.find("profile = \"SLUS-99999\""), std::string::npos) << text;
  EXPECT_NE(text.find("disc = \"" + disc() + "\""), std::string::npos) << text;
  // The next start without --disc takes the remembered disc.
  const StartResult again = start("bin/eu", {});
  EXPECT_EQ(again.status, -1);
  EXPECT_EQ(regional::selected_disc, disc());
}

TEST_F(Regional, ADiscOfAnotherBackEndIsHandedOverInWordsOnly) {
  catalog();
  // Named on the command line: the run ends.
  StartResult r = start("bin/us", {"--disc", disc()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "regional hand-over: profile=SLUS-99999 backend=eu\n");
  EXPECT_EQ(regional::selected_disc, "");
  // Remembered: left aside, the start goes on.
  test_files::write_file(record(), "profile = \"SLUS-99999\"\ndisc = \"" + disc() + "\"\n");
  // An old choice must not keep this program from starting, so the same mismatch gives -1 here.
  r = start("bin/us", {});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "regional hand-over: profile=SLUS-99999 backend=eu\n");
  EXPECT_EQ(regional::selected_disc, "");
  // The launcher's route probe keeps it as pending.
  r = start("bin/us", {"--regional-ui-route-probe", "--disc", disc()});
  EXPECT_EQ(r.status, 1);
  ASSERT_NE(regional::pending, nullptr);
  EXPECT_EQ(regional::pending->id, "SLUS-99999");
  EXPECT_EQ(regional::pending_disc, disc());
  // The flags kept for the hand-over hold the exec probe in place of the route probe, so the other
  // back end would answer a probe too.
  EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"--regional-exec-probe"});
}

TEST_F(Regional, UnrecognisedDiscs) {
  // A digest written in upper case never matches.
  std::string upper = sha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  catalog(profile("SLUS-99999", upper, "bin/eu"));
  StartResult r = start("bin/eu", {"--disc", disc()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
  // Remembered: ignored, the start goes on without a disc.
  test_files::write_file(record(), "disc = \"" + disc() + "\"\n");
  r = start("bin/eu", {});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
  EXPECT_EQ(regional::selected_disc, "");
  // A record that cannot be read is said to be so.
  test_files::write_file(record(), "disc = [unclosed\n");
  r = start("bin/eu", {});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "Ignoring unreadable European selection record\n");
  // A missing back end file: not this disc's program either.
  catalog(profile("SLUS-99999", sha_, "bin/eu") + profile("SCUS-00002", sha_, "bin/gone"));
  EXPECT_EQ(start("bin/eu", {"--regional-probe", "--disc", disc()}).status, 0);
  // Both profiles have this disc's digest. The first one decides: its back end is missing, so the
  // disc is refused, although the second names the running program.
  catalog(profile("SLUS-99999", sha_, "bin/gone") + profile("SCUS-00002", sha_, "bin/eu"));
  EXPECT_EQ(start("bin/eu", {"--regional-probe", "--disc", disc()}).err,
            "Unsupported European disc or missing backend\n");
}

TEST_F(Regional, CatalogueErrorsEndTheRun) {
  // Each catalogue breaks one rule. In the last case the ids differ, but bin/../bin/eu and bin/eu
  // are the same file once the path is normalised, so it still counts as a duplicate.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"profile = []\n", "Executable not declared in regional catalog"},
      {profile("SCUS-00001", sha_, "bin/us"), "Executable not declared in regional catalog"},
      {profile("SLUS-99999", sha_, "../outside"), "Profile backend escapes package"},
      {profile("SLUS-99999", sha_, "/abs/eu"), "Profile backend must be relative"},
      {profile("SLUS-99999", sha_, ""), "Profile backend must be relative"},
      {profile("", sha_, "bin/eu"), "Invalid regional identity"},
      {profile("SLUS-99999", "abc", "bin/eu"), "Invalid regional identity"},
      {profile("SLUS-99999", sha_, "bin/eu") + profile("SLUS-99999", sha_, "bin/us"), "Duplicate regional profile"},
      {profile("SLUS-99999", sha_, "bin/eu") + profile("SCUS-1", sha_, "bin/../bin/eu"), "Duplicate regional profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    catalog(c.text);
    const StartResult r = start("bin/eu", {"--disc", disc()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "regional launcher: " + c.message + "\n");
  }
  // A back end that passes through ".." but stays inside is fine; a syntax
  // error or a missing key ends the run too.
  catalog(profile("SLUS-99999", sha_, "bin/../bin/eu"));
  EXPECT_EQ(start("bin/eu", {"--regional-probe", "--disc", disc()}).status, 0);
  // Broken syntax, a profile without its other keys, and a value of the wrong type. No disc is
  // given, so the catalogue must be checked before one is looked for.
  for (const std::string& text : {std::string("profile = [[["), std::string("[[profile]]\nid = \"X\"\n"),
                                  std::string("profile = 3\n")}) {
    catalog(text);
    const StartResult r = start("bin/eu", {});
    EXPECT_EQ(r.status, 1) << text;
    // rfind with position 0 tests for a prefix. The rest of the message is left open, as it may
    // come from the TOML parser.
    EXPECT_EQ(r.err.rfind("regional launcher: ", 0), 0u) << r.err;
  }
}

TEST_F(Regional, ARecordThatCannotBeWrittenIsSaidAndTheStartGoesOn) {
  catalog();
  // A folder that is not empty stands where the record should go. It can be neither written nor
  // replaced by a file, and that holds for root as well, unlike missing write rights.
  fs::create_directories(record() / "in-the-way");
  const StartResult r = start("bin/eu", {"--disc", disc()});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "regional launcher: Cannot save regional selection\n");
  // Only the memory for the next start is lost; the disc is still used in this run.
  EXPECT_EQ(regional::selected_disc, disc());
  // Select-only is asked for the record: without it, the run fails.
  const StartResult only = start("bin/eu", {"--regional-select-only", "--disc", disc()});
  EXPECT_EQ(only.status, 1);
  EXPECT_EQ(only.out, "");
  EXPECT_EQ(only.err, "regional launcher: Cannot save regional selection\n");
  // The launcher's pick of this back end's disc still takes the disc.
  regional::load((pkg_ / "bin/eu").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(regional::picked(disc().c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "regional selection: Cannot save regional selection\n");
}

TEST_F(Regional, TheLaunchersPick) {
  catalog();
  regional::load((pkg_ / "bin/eu").c_str());
  // picked returns 0 when this program can go on with the disc, 1 when another back end is pending
  // for it, and -1 when the disc is not recognised.
  EXPECT_EQ(regional::picked(disc().c_str()), 0);
  EXPECT_TRUE(fs::exists(record()));
  EXPECT_EQ(regional::picked((dir_ / "missing.cue").c_str()), -1);
  regional::load((pkg_ / "bin/us").c_str());
  EXPECT_EQ(regional::picked(disc().c_str()), 1);
  ASSERT_NE(regional::pending, nullptr);
  EXPECT_EQ(regional::pending->backend, pkg_ / "bin/eu");
  regional::load((dir_ / "elsewhere").c_str());  // no catalogue: no profiles
  // Without profiles there is nothing to choose between, so the path is accepted without being
  // looked at, even though no such file exists.
  EXPECT_EQ(regional::picked("anything"), 0);
}

}  // namespace
