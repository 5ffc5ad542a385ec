// BIOS profiles: the reader's values, its defaults, every refusal, and
// agreement with Python's tomllib on the same files (our BIOS module builder
// reads the profiles that way).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/bios_profile/bios_config.h"
#include "host/host_test_util.h"

namespace fs = std::filesystem;
using host_test::run_program;
using host_test::TempDir;
using host_test::write_file;
using KestralonV4::BiosConfig;
using KestralonV4::load_bios_config;

namespace {

const fs::path kHere = fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests/config/bios_profile";
const fs::path kToolchainSrc = fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests/toolchain";

// A project folder (marked as such) holding one profile.
class BiosProfile : public ::testing::Test {
 protected:
  // The marker sits in the profile's own folder, where it wins over a .git higher up, so the
  // project root is this temporary folder wherever the system puts it. The expected paths below
  // depend on that.
  BiosProfile() { write_file(dir_ / "licenses/kestralon-LICENSE", ""); }
  // Each call with the default name overwrites the same bios.toml, so a path returned earlier
  // reads the newest text.
  fs::path profile(const std::string& text, const std::string& name = "bios.toml") {
    write_file(dir_ / name, text);
    return dir_ / name;
  }
  // A profile that loads gives "(read)" instead of an empty string, so a refusal that fails to
  // happen shows up plainly in a comparison. Only exceptions derived from std::exception are
  // turned into text; others escape to the test.
  std::string error_of(const std::string& text) {
    const fs::path p = profile(text);
    try {
      load_bios_config(p);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(read)";
  }
  TempDir dir_;
};

// The text ends inside [recompiler]. Whatever a test appends has to open a table of its own, or
// its keys land there; a top-level key has to go in front.
const char kMinimal[] =
    "[program]\nname = \"Minimal\"\nrom = \"SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

// The C++ reader against tomllib on the same file, value by value.
void expect_same_as_tomllib(const fs::path& file) {
  SCOPED_TRACE(file.string());
  const BiosConfig bc = load_bios_config(file);
  // The script gets the profile and the toolchain folder as arguments and prints its reading as
  // JSON on standard output.
  const auto py = run_program(KESTRALON_SYSTEM_PYTHON3,
                              {(kHere / "read_profile.py").string(), file.string(), kToolchainSrc.string()},
                              file.parent_path());
  // Parsing output from a failed run would only hide the Python error, so the helper stops here
  // and shows stderr. An ASSERT leaves this helper alone; the calling test goes on with its next
  // profile.
  ASSERT_EQ(py.status, 0) << py.err;
  const nlohmann::json j = nlohmann::json::parse(py.out);
  EXPECT_EQ(bc.name, j["name"]);
  EXPECT_EQ(bc.id, j["id"]);
  EXPECT_EQ(bc.load_address, j["load_address"]);
  EXPECT_EQ(bc.entry_pc, j["entry_pc"]);
  EXPECT_EQ(bc.text_size, j["text_size"]);
  EXPECT_EQ(bc.image_sha256, j["sha256"]);
  EXPECT_EQ(bc.redistributable, j["redistributable"]);
  // The script reports seeds and out_dir as written relative to the root, while the reader gives
  // them joined to it. With operator/ an absolute value would replace the root, not be appended.
  EXPECT_EQ(bc.seeds_path, bc.project_root / j["seeds"].get<std::string>());
  EXPECT_EQ(bc.out_dir, bc.project_root / j["out_dir"].get<std::string>());
  EXPECT_EQ(bc.strict, j["strict"]);
  EXPECT_EQ(bc.out_stem, j["out_stem"]);
  // The sizes are asserted before each loop so that the indexing into both lists stays in range.
  ASSERT_EQ(bc.vector_tables.size(), j["vectors"].size());
  for (std::size_t i = 0; i < bc.vector_tables.size(); ++i) {
    const auto& v = bc.vector_tables[i];
    // Each record is compared as one JSON array, so the order of the fields here must match the
    // order in which read_profile.py writes them. A new field has to be added in both places.
    EXPECT_EQ(nlohmann::json({v.ram_addr, v.index_reg, v.table_rom_addr, v.table_count, v.table_ram_addr}),
              j["vectors"][i]);
  }
  ASSERT_EQ(bc.aliases.size(), j["aliases"].size());
  for (std::size_t i = 0; i < bc.aliases.size(); ++i)
    EXPECT_EQ(nlohmann::json({bc.aliases[i].ram_addr, bc.aliases[i].target_key}), j["aliases"][i]);
  ASSERT_EQ(bc.addr_copies.size(), j["copies"].size());
  for (std::size_t i = 0; i < bc.addr_copies.size(); ++i) {
    const auto& c = bc.addr_copies[i];
    EXPECT_EQ(nlohmann::json({c.name, c.rom_lo, c.rom_hi, c.ram_lo, c.runtime_base, c.dispatch_from_ram,
                              c.kernel_bless}),
              j["copies"][i]);
  }
  ASSERT_EQ(bc.install_slots.size(), j["install_slots"].size());
  for (std::size_t i = 0; i < bc.install_slots.size(); ++i) {
    const auto& s = bc.install_slots[i];
    EXPECT_EQ(nlohmann::json({s.ram_addr, s.len, s.resume}), j["install_slots"][i]);
  }
  EXPECT_EQ(bc.shell_entry_phys, j["shell_entry_phys"]);
  EXPECT_EQ(bc.deliver_event_ret, j["deliver_event_ret"]);
}

TEST_F(BiosProfile, EveryValueIsReadAsTomllibReadsIt) {
  // The copy lies beside the licence marker, so both readers resolve its paths from the temporary
  // folder and not from the source tree.
  fs::copy_file(kHere / "full_profile.toml", dir_ / "full.toml");
  expect_same_as_tomllib(dir_ / "full.toml");
  // The profiles our BIOS module builder ships.
  for (const char* stem : {"SCPH1001", "SCPH5500", "SCPH5501", "SCPH5552"}) {
    // These are read in place, so their project root is found from the toolchain folder upwards.
    const fs::path p = kToolchainSrc / (std::string(stem) + ".toml");
    expect_same_as_tomllib(p);
    const BiosConfig bc = load_bios_config(p);
    // The profile's file name and the stem taken from its settings must agree, so that
    // SCPH5500.toml yields the output stem SCPH5500.
    EXPECT_EQ(bc.out_stem, stem);
    EXPECT_EQ(bc.shell_entry_phys, 0x00030000u);
    EXPECT_EQ(bc.deliver_event_ret, 0xBFC0FF00u);
  }
}

TEST_F(BiosProfile, TheFullProfile) {
  fs::copy_file(kHere / "full_profile.toml", dir_ / "full.toml");
  const BiosConfig bc = load_bios_config(dir_ / "full.toml");
  EXPECT_EQ(bc.config_path, dir_.path() / "full.toml");
  // The root is the folder holding the marker, and the relative rom path in the profile is
  // resolved from it.
  EXPECT_EQ(bc.project_root, dir_.path());
  EXPECT_EQ(bc.rom_path, dir_.path() / "images/FULL-1.bin");  // missing, nothing like it: as resolved
  EXPECT_EQ(bc.entry_pc, 0xBFC00180u);
  EXPECT_EQ(bc.text_size, 0x80000u);
  ASSERT_EQ(bc.addr_copies.size(), 2u);
  EXPECT_TRUE(bc.addr_copies[0].dispatch_from_ram);
  EXPECT_TRUE(bc.addr_copies[0].kernel_bless);
  EXPECT_FALSE(bc.addr_copies[1].dispatch_from_ram);
  EXPECT_FALSE(bc.addr_copies[1].kernel_bless);
  ASSERT_EQ(bc.install_slots.size(), 3u);
  EXPECT_EQ(bc.install_slots[0].len, 0x20u);
  EXPECT_EQ(bc.install_slots[0].resume, 1);
  EXPECT_EQ(bc.install_slots[1].len, 16u);  // the defaults
  EXPECT_EQ(bc.install_slots[1].resume, 2);
  EXPECT_EQ(bc.install_slots[2].resume, 0);
  EXPECT_EQ(bc.vector_tables[1].table_ram_addr, 0u);
}

TEST_F(BiosProfile, DefaultsAndTheGameTable) {
  const BiosConfig bc = load_bios_config(profile(kMinimal));
  EXPECT_EQ(bc.name, "Minimal");
  EXPECT_EQ(bc.id, "");
  // Without an entry_pc key the load address is used, here 0xBFC00000.
  EXPECT_EQ(bc.entry_pc, bc.load_address);
  EXPECT_EQ(bc.out_dir, dir_.path() / "generated");
  EXPECT_TRUE(bc.strict);
  // The stem comes from the rom's file name: SCPH1001.BIN loses its .BIN.
  EXPECT_EQ(bc.out_stem, "SCPH1001");
  EXPECT_EQ(bc.image_sha256, "");
  EXPECT_FALSE(bc.redistributable);
  // For both runtime exports 0 means that the key was not given.
  EXPECT_EQ(bc.shell_entry_phys, 0u);
  EXPECT_EQ(bc.deliver_event_ret, 0u);
  EXPECT_TRUE(bc.vector_tables.empty() && bc.aliases.empty() && bc.addr_copies.empty() && bc.install_slots.empty());

  // [game] when there is no [program]; [program] when there are both; exe
  // when there is no rom.
  const BiosConfig game = load_bios_config(profile(
      "[game]\nname = \"From game\"\nexe = \"x/SLUS_000.01.EXE\"\nload_address = \"0x80010000\"\n"
      "text_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n"));
  EXPECT_EQ(game.name, "From game");
  // Folder and final .EXE go, but the inner dot stays: x/SLUS_000.01.EXE gives SLUS_000.01, not
  // SLUS_000.
  EXPECT_EQ(game.out_stem, "SLUS_000.01");
  // The appended [game] has neither rom nor load address. That it still loads shows the table is
  // not checked when [program] is there.
  const BiosConfig both = load_bios_config(profile(std::string(kMinimal) + "[game]\nname = \"ignored\"\n"));
  EXPECT_EQ(both.name, "Minimal");
}

TEST_F(BiosProfile, TheImageIsFoundByItsModelTokenBesideTheProfile) {
  // The profile asks for SCPH1001.BIN. This file differs in folder, case and extension but carries
  // the same token, so it is taken.
  write_file(dir_ / "bios/scph1001.rom", "image");
  // This one lies nearer to the profile, yet the hyphen makes its token a different one, so it
  // must be passed over.
  write_file(dir_ / "SCPH-1001.bin", "other token");
  EXPECT_EQ(load_bios_config(profile(kMinimal)).rom_path, dir_.path() / "bios/scph1001.rom");
  // Written only after the first load, because the exact file wins over a match by token and would
  // have hidden it.
  write_file(dir_ / "SCPH1001.BIN", "itself");
  EXPECT_EQ(load_bios_config(profile(kMinimal)).rom_path, dir_.path() / "SCPH1001.BIN");
}

TEST_F(BiosProfile, RefusalsNameTheProfile) {
  // This must be the same path that error_of writes to, since most messages start with it.
  const std::string p = (dir_.path() / "bios.toml").string();
  // The smallest table that passes the [program] checks, so the cases built on it fail for what
  // they append. It stays open at the end, like kMinimal.
  const std::string program = "[program]\nname = \"P\"\nrom = \"r.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n";
  struct Case {
    std::string text;
    std::string error;  // the message's start
  };
  // A text may break more than one rule, and then the expected message also fixes the order of the
  // checks: the case without rom lacks its addresses too, but rom is what gets reported.
  const Case cases[] = {
      {std::string(kMinimal) + "[runtime]\nfast_boot = true\n",
       p + ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
           "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
           "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
           "kernel-call HLE tier.)"},
      {"runtime = 1\n" + std::string(kMinimal), p + ": a BIOS profile has no [runtime] block"},
      {"[recompiler]\nseeds = \"s\"\n", p + ": missing [program] (or [game]) block"},
      {"[program]\nname = \"P\"\n[recompiler]\nseeds = \"s\"\n", p + ": [program] missing 'rom' or 'exe' field"},
      {program, p + ": missing [recompiler] block"},
      {program + "[recompiler]\nout_dir = \"o\"\n", p + ": [recompiler] missing 'seeds' field"},
      {program + "[recompiler]\nseeds = \"s\"\n[recompiler.address_model]\nnormalize_mask = \"0xFFFFFFFF\"\n",
       p + ": address_model.normalize_mask must be 0x1FFFFFFF"},
      {program + "[recompiler]\nseeds = \"s\"\n[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\n"
                 "rom_hi = \"0\"\nram_lo = \"0\"\nruntime_base = \"0\"\ndispatch_key = \"RAM\"\n",
       p + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
      {program + "[recompiler]\nseeds = \"s\"\n[[recompiler.install_slots]]\nram_addr = \"0xc80\"\nresume = \"jump\"\n",
       p + ": install_slots 0x00000C80: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
      {program + "[recompiler]\nseeds = \"s\"\n[recompiler.runtime_exports]\nshell_entry_phys = \"zz\"\n",
       "config field 'runtime_exports.shell_entry_phys': expected hex string, got 'zz' (stoul)"},
      {"[program\n", "TOML syntax error in " + p + ": "},
      {std::string(100, '[') + "\n", "TOML syntax error in " + p + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It lets a case give just the opening of a long message, or leave out the parser's own
    // wording after "TOML syntax error in".
    EXPECT_EQ(error_of(c.text).rfind(c.error, 0), 0u) << error_of(c.text);
  }
  // A wrong type or a missing required key is the TOML library's own error.
  EXPECT_NE(error_of(program + "[recompiler]\nseeds = 5\n"), "(read)");
  // The name is the missing key here. Only the failure is checked, so the library's wording may
  // change.
  EXPECT_NE(error_of("[program]\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n"),
            "(read)");
}

TEST_F(BiosProfile, FilesThatAreNoProfile) {
  const fs::path missing = dir_.path() / "missing.toml";
  try {
    load_bios_config(missing);
    // ADD_FAILURE records the failure and goes on, so the folder case below still runs; FAIL would
    // leave the test.
    ADD_FAILURE() << "read a missing file";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
  }
  try {
    // A folder does exist, so it passes the check for a missing file and needs a refusal of its
    // own.
    load_bios_config(dir_.path());
    ADD_FAILURE() << "read a folder";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "config file could not be read: " + dir_.path().string() +
                                         ": is a folder, not a file");
  }
}

}  // namespace
