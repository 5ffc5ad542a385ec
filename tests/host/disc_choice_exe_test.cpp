// The executable choosing its disc at start-up: regional program selection in
// a package folder (the program copied there, since selection knows itself by
// its canonical path) and the resumed route's disc relocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/psx_sha256.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::RunResult;
using host_test::TempDir;
using host_test::write_file;

namespace {

const fs::path kDisc = fs::path(KESTRALON_TEST_BINARY_DIR) / "fixtures/disc/basic";

// Gives the digest as 64 lowercase hex digits. The catalogue and the relocation record are both
// built with this text, and the record test shows that its upper-case form is refused.
std::string sha256_hex(const fs::path& p) {
  uint8_t d[32];
  EXPECT_EQ(psx_sha256_file(p, d), PSX_FILE_HASH_OK);
  // Two digits for each of 32 bytes and one terminator make 65. Each snprintf writes two digits
  // and a terminator, and the next pass overwrites that terminator: byte 1 starts at hex + 2,
  // where byte 0 left its own.
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a fresh package folder holding the program, and a separate folder for
// run_program. A test writes the catalogue first and then runs the program, which looks for its
// files beside itself in pkg_.
class RegionalExe : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, although they are declared below it, so
  // exe() can already use pkg_.
  RegionalExe() { fs::copy_file(KESTRALON_EXE, exe()); }
  fs::path exe() const { return pkg_ / "kestralon"; }
  // CatalogueErrorsEndTheRun calls this once per case, so a call has to replace the catalogue and
  // not add to it.
  void catalog(const std::string& profiles) { write_file(pkg_ / "regional-launch.toml", profiles); }
  // The hash and size describe disc.bin, while the tests pass disc.cue, so a match needs the
  // program to get from the cue sheet to its data file. Both are read at run time, so a rebuilt
  // fixture still matches.
  std::string profile(const std::string& backend) const {
    return "[[profile]]\nid = \"SLUS-99999\"\nsha256 = \"" + sha256_hex(kDisc / "disc.bin") +
           "\"\nsize = " + std::to_string(fs::file_size(kDisc / "disc.bin")) + "\nbackend = \"" + backend + "\"\n";
  }
  RunResult run(const std::vector<std::string>& args) { return run_program(exe(), args, work_.path()); }

  TempDir pkg_;
  TempDir work_;
};

TEST_F(RegionalExe, ProbeNamesTheProfileAndItsBackEnd) {
  catalog(profile("kestralon"));
  // The package has no game.toml here, so the probe has to answer from the catalogue and the disc
  // alone.
  const RunResult r = run({"--regional-probe", "--disc", (kDisc / "disc.cue").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "regional profile=SLUS-99999 backend=kestralon\n");
}

TEST_F(RegionalExe, CatalogueErrorsEndTheRun) {
  // The first profile matches the disc but its back end path climbs out of the package. The second
  // catalogue is valid TOML with an empty profile list, so no entry can match.
  const std::pair<std::string, std::string> cases[] = {
      {profile("../x"), "regional launcher: Profile backend escapes package\n"},
      {"profile = []\n", "regional launcher: Executable not declared in regional catalog\n"},
  };
  for (const auto& [text, line] : cases) {
    catalog(text);
    const RunResult r = run({"--disc", (kDisc / "disc.cue").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
  }
}

// The selection record is plain TOML that another TOML reader takes.
TEST_F(RegionalExe, TheSelectionRecordIsToml) {
  catalog(profile("kestralon"));
  const std::string disc = (kDisc / "disc.cue").string();
  // An assertion, because the reader below has no record to open if the selection failed.
  ASSERT_EQ(run({"--regional-select-only", "--disc", disc}).status, 0);
  const RunResult py = run_program("/usr/bin/python3",
                                   {"-c",
                                    "import sys, tomllib\n"
                                    "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                                    "print(d['profile']); print(d['disc']); print(len(d))",
                                    (pkg_ / "europe-selection.toml").string()},
                                   work_.path());
  EXPECT_EQ(py.status, 0) << py.err;
  // The last printed line is the number of top-level keys. A third key in the record would turn 2
  // into 3 and fail here, even if profile and disc were still right. The expected path is
  // normalised as text, without resolving links.
  EXPECT_EQ(py.out, "SLUS-99999\n" + fs::path(disc).lexically_normal().string() + "\n2\n");
}

// This back end's disc: the start goes on with it, and the back end's own
// game.toml is required.
TEST_F(RegionalExe, ThisBackEndsDiscStartsWithItsOwnConfiguration) {
  catalog(profile("kestralon"));
  const RunResult r = run({"--disc", (kDisc / "disc.cue").string(), "--headless"});
  EXPECT_EQ(r.status, 1);
  // The fixture never writes a game.toml, so the start must stop here. The record checked next
  // shows that the selection was already written by the time the file was missed.
  EXPECT_TRUE(has(r.err, "Missing regional backend game.toml\n")) << r.err;
  EXPECT_TRUE(fs::is_regular_file(pkg_ / "europe-selection.toml"));
}

// A disc that belongs to another back end is named, never started.
TEST_F(RegionalExe, ADiscOfAnotherBackEndEndsTheRunWhenNamed) {
  write_file(pkg_ / "eu/kestralon-eu", "another program");
  // The second profile belongs to this program, but its size of 1 keeps it from describing
  // disc.bin. The choice must therefore follow the disc and not the presence of a kestralon entry.
  catalog(profile("eu/kestralon-eu") +
          "[[profile]]\nid = \"SCUS-00001\"\nsha256 = \"" + std::string(64, '0') +
          "\"\nsize = 1\nbackend = \"kestralon\"\n");
  const RunResult r = run({"--disc", (kDisc / "disc.cue").string(), "--headless"});
  EXPECT_EQ(r.status, 1);
  // Just the last part of the back end path is printed: eu/kestralon-eu becomes kestralon-eu.
  EXPECT_EQ(r.err, "regional hand-over: profile=SLUS-99999 backend=kestralon-eu\n");
}

// Sets up a game whose two declared discs, d/1.cue and d/2.cue, are never created. The record maps
// them to files under local/, and the tests alter the text of that record.
class RelocationExe : public ::testing::Test {
 protected:
  RelocationExe() {
    fs::create_symlink(KESTRALON_EXE, dir_ / "kestralon");
    write_file(dir_ / ".gitignore", "");
    write_file(dir_ / "g.toml",
               "[game]\nname = \"R\"\nid = \"r\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
               "discs = [\"d/1.cue\", \"d/2.cue\"]\n[recompiler]\nseeds = \"seeds.toml\"\n");
    write_file(dir_ / "local/one.bin", "one");
    write_file(dir_ / "local/two.bin", "two");
    write_file(dir_ / "route.bin", "route");
    // The record is a header line, the hash of the configuration, the hash of the route, the disc
    // count, then one tab-separated line per disc: number, hash of the local file, declared path,
    // local path. The files must be written before this point because their contents are hashed
    // here.
    record_ = "PSX-ROSTER-RELOCATION-1\n" + sha256_hex(dir_ / "g.toml") + "\n" + sha256_hex(dir_ / "route.bin") +
              "\n2\n1\t" + sha256_hex(dir_ / "local/one.bin") + "\t" + (dir_ / "d/1.cue").string() + "\t" +
              (dir_ / "local/one.bin").string() + "\n2\t" + sha256_hex(dir_ / "local/two.bin") + "\t" +
              (dir_ / "d/2.cue").string() + "\t" + (dir_ / "local/two.bin").string() + "\n";
  }
  // Writes the record anew on each call, so one test can try several. The disc on the command line
  // is the local file of entry 1, and the route is the one whose hash the record holds.
  RunResult run(const std::string& record) {
    write_file(dir_ / "record", record);
    return run_program(dir_ / "kestralon",
                       {"--game", (dir_ / "g.toml").string(), "--disc", (dir_ / "local/one.bin").string(),
                        "--launcher-disc-check", "--headless"},
                       dir_.path(),
                       {{"PSX_TAS_RESUME_DISC_RELOCATION", (dir_ / "record").string()},
                        {"PSX_TAS_RESUME_STATE", "state"},
                        {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"},
                        {"PSX_INPUT_ROUTE_FILE", (dir_ / "route.bin").string()}});
  }
  TempDir dir_;
  std::string record_;
};

TEST_F(RelocationExe, ARecordThatDoesNotHoldEndsWithTwo) {
  RunResult r = run(record_);
  // Status 2 is the rejection. The disc is a three-byte file, so the test does not ask for
  // success, only that the run ends some other way and gets as far as loading the configuration.
  EXPECT_NE(r.status, 2);
  EXPECT_FALSE(has(r.err, "relocation rejected")) << r.err;
  EXPECT_TRUE(has(r.out, "kestralon: loaded game config")) << r.out;

  std::string crlf = record_, upper = record_, zero = record_;
  // The replacement puts the newline at at + 1, so the search goes on from at + 2. A step of 1
  // would find the same newline again and never end.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
  // Covers the 64 digits of the configuration hash, from just after the first newline up to the
  // second. The hash keeps its value and changes only in letter case.
  for (size_t i = upper.find('\n') + 1; i < upper.find('\n') + 65; ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  // The pattern matches the line of disc 1, and + 1 steps over the newline so that the digit alone
  // is replaced. 01 is still the number 1, so the refusal is about how it is written.
  zero.replace(zero.find("\n1\t") + 1, 1, "01");
  for (const std::string& bad : {crlf, upper, zero}) {
    r = run(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "tas-stateio: disc resource relocation rejected\n")) << r.err;
  }
}

}  // namespace
