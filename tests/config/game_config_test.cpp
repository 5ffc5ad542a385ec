// game.toml as a whole: finding and rejecting the file, set mode, [game],
// [recompiler], [netplay], [data_shards], [load_accel], the compile commands
// and the shipped sample.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include <sys/stat.h>

#include <string>
#include <utility>

#include "config/config_loader.h"
#include "config_asm_words.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using config_test::TempDir;
using config_test::write_file;

namespace {

const std::string& kGame = config_test::kMinimalGame;
// This leaves [recompiler] open in the same way, so its keys can follow directly. Keys for [game]
// must be inserted before it.
const std::string& kRecompiler = config_test::kMinimalRecompiler;

class GameConfigTest : public ::testing::Test {
 protected:
  GameConfigTest() { write_file(dir_ / ".gitignore", ""); }  // makes the folder the project root

  GameConfig load(const std::string& text) {
    write_file(path(), text);
    // The second argument is the executable's folder. Passing the folder of game.toml itself makes
    // this the file that may name compile commands.
    return load_game_config(path(), dir_.path());
  }
  // The message of the load's failure, or "" when it loads.
  std::string error(const std::string& text) {
    // An empty result means that the load succeeded, so comparing with "" is also a way to state
    // that a text is accepted.
    try {
      load(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  fs::path path() const { return dir_ / "game.toml"; }
  std::string prefix() const { return path().string() + ": "; }

  TempDir dir_;
};

TEST_F(GameConfigTest, MissingFileNamesTheAbsolutePath) {
  // The path is relative on purpose: the message has to show it joined to the current folder.
  const fs::path rel = "no-such-folder-kestralon/game.toml";
  try {
    load_game_config(rel, dir_.path());
    FAIL() << "loaded a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "game config not found: " + (fs::current_path() / rel).string());
  }
}

TEST_F(GameConfigTest, SyntaxErrorNamesThePathFirst) {
  const std::string message = error(kGame + "[recompiler\nseeds = 1\n");
  // Only the beginning is fixed, because the rest of the message is the TOML parser's own text.
  EXPECT_EQ(message.rfind("TOML syntax error in " + path().string() + ": ", 0), 0u) << message;
}

// Text the parser could not survive is refused before parsing, with the
// syntax error's message.
TEST_F(GameConfigTest, HostileTextIsASyntaxError) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // The braces balance and the innermost value is valid, so depth is the only thing wrong with
  // this text. A parser that recurses once per level would run out of stack on it.
  std::string tables = kGame + "x = ";
  for (int i = 0; i < 100000; ++i) tables += "{a=";
  tables += "1" + std::string(100000, '}') + "\n";
  const Case cases[] = {
      {"200000 nested arrays", kGame + "discs = " + std::string(200000, '[') + std::string(200000, ']') + "\n",
       "arrays or inline tables nested deeper than 64 levels (line 9)"},
      {"100000 nested inline tables", tables, "arrays or inline tables nested deeper than 64 levels (line 9)"},
      {"not UTF-8", kGame + "region = 'NTSC\xFF'\n", "not UTF-8 text (line 9)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The whole message is compared, so the reason and the line number have to come from the check
    // made before parsing.
    EXPECT_EQ(error(k.text), "TOML syntax error in " + path().string() + ": " + k.reason);
  }
  // Nesting up to the limit, and brackets inside strings and comments, are
  // what they always were.
  const GameConfig gc = load(kGame + "x = " + std::string(64, '[') + std::string(64, ']') +
                             "\nid = \"[[[{{{\" # ]]]]]\n" + kRecompiler);
  // The id keeps its six opening brackets, and the unmatched closing ones in the comment after it
  // are not counted either. The x value beside it uses all 64 allowed levels.
  EXPECT_EQ(gc.id, "[[[{{{");
}

// --game or the exe key may name anything: a folder, a FIFO, a device or a
// huge file is refused before it is opened for reading, never read whole and
// never waited on.
TEST_F(GameConfigTest, FilesThatAreNotSmallRegularFilesAreRefusedUnread) {
  const fs::path fifo = dir_ / "fifo.toml";
  // Opening a FIFO for reading waits until there is a writer. A loader that opened it before
  // checking the file type would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir_ / "big.toml";
  write_file(big, "");
  // Growing the file sets its size without writing 5 MiB of text. 5 * 1024 * 1024 is the 5242880
  // of the message, over the limit of 4194304, which is 4 MiB.
  fs::resize_file(big, 5u * 1024 * 1024);
  const std::pair<fs::path, std::string> configs[] = {
      {dir_.path(), "is a folder, not a file"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {big, "is 5242880 bytes; a configuration file has at most 4194304"},
  };
  for (const auto& [config, reason] : configs) {
    SCOPED_TRACE(config.string());
    try {
      load_game_config(config, dir_.path());
      FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "game config could not be read: " + config.string() + ": " + reason);
    }
  }
  // An exe that is a folder or a device is no executable: its header keys
  // cannot be detected from it.
  for (const char* exe : {"/tmp", "/dev/zero"}) {
    SCOPED_TRACE(exe);
    // None of the header keys is given, so the loader has to turn to the exe. Since that yields
    // nothing, the first required key, load_address, is reported, not the kind of file.
    EXPECT_EQ(error(fmt::format("[game]\nname = \"T\"\nexe = \"{}\"\n", exe) + kRecompiler),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }
}

TEST_F(GameConfigTest, SetModeFillsDefaults) {
  // With [set], the title stands in for the name, and neither an exe nor a [recompiler] table is
  // demanded.
  const GameConfig gc = load("[set]\ntitle = \"X\"\n[game]\n");
  EXPECT_EQ(gc.name, "X");
  EXPECT_TRUE(gc.exe_path.empty());
  EXPECT_EQ(gc.load_address, 0x80010000u);
  EXPECT_EQ(gc.entry_pc, 0x80010000u);
  // A set has no program text of its own, so the size stays 0 while the addresses still get usable
  // defaults.
  EXPECT_EQ(gc.text_size, 0u);
  EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
  EXPECT_EQ(gc.project_root, dir_.path());
  EXPECT_EQ(gc.out_dir, dir_.path() / "generated");
  EXPECT_TRUE(gc.seeds_path.empty());
  EXPECT_TRUE(gc.patches.empty());
  EXPECT_EQ(gc.discovery, "whole-image");
  EXPECT_TRUE(gc.strict);
}

TEST_F(GameConfigTest, SetModeWithoutTitleStillNeedsName) {
  // With neither title nor name the failure is a std::out_of_range, not one of the messages that
  // begin with the path.
  EXPECT_THROW(load("[set]\n[game]\n"), std::out_of_range);
}

TEST_F(GameConfigTest, ProgramTableStandsInForGame) {
  std::string program = kGame;
  // The 6 is the length of "[game]"; the keys after the header stay as they are.
  program.replace(program.find("[game]"), 6, "[program]");
  EXPECT_EQ(load(program + kRecompiler).name, "T");
  // With both, [program] is ignored.
  EXPECT_EQ(load(kGame + "[program]\nname = \"P\"\n" + kRecompiler).name, "T");
  EXPECT_EQ(error(kRecompiler), prefix() + "missing [game] (or [program]) block");
}

TEST_F(GameConfigTest, RefusesQualityTablesAndMissingBlocks) {
  // The rest of the text is valid, so the table alone causes the refusal, even when it is empty.
  EXPECT_EQ(error(kGame + kRecompiler + "[quality]\n").rfind(prefix() + "[quality.*] graphics presets are no longer supported", 0), 0u);
  EXPECT_EQ(error(kGame), prefix() + "missing [recompiler] block");
  EXPECT_EQ(error(kGame + "[recompiler]\n"), prefix() + "[recompiler] missing 'seeds' field");
  // The addresses are missing here as well, but the exe is checked first because they could be
  // read from its header.
  EXPECT_EQ(error("[game]\nname = \"T\"\n" + kRecompiler), prefix() + "[game] missing 'exe' or 'rom' field");
}

TEST_F(GameConfigTest, RelativePathsResolveAgainstTheProjectRoot) {
  // The file lies two folders below the marker. Resolving from the file's own folder instead of
  // the root would give sub/deeper/MAIN.EXE, which the checks below would catch.
  write_file(dir_ / "sub" / "deeper" / "game.toml",
             kGame + "discs = [\"d1.cue\", \"/abs/d2.cue\"]\n" + kRecompiler);
  const GameConfig gc = load_game_config(dir_ / "sub" / "deeper" / "game.toml", dir_.path());
  EXPECT_EQ(gc.project_root, dir_.path());
  EXPECT_EQ(gc.exe_path, dir_ / "MAIN.EXE");
  EXPECT_EQ(gc.seeds_path, dir_ / "seeds.toml");
  ASSERT_EQ(gc.discs.size(), 2u);
  EXPECT_EQ(gc.discs[0], dir_ / "d1.cue");
  EXPECT_EQ(gc.discs[1], fs::path("/abs/d2.cue"));
}

TEST_F(GameConfigTest, WrongTypeFailsWithTheParserError) {
  // A string where a number belongs lets toml::type_error through unchanged, without the path in
  // front that the loader's own checks add.
  EXPECT_THROW(load(kGame + "players = \"two\"\n" + kRecompiler), toml::type_error);
}

TEST_F(GameConfigTest, BadHexNamesTheDottedKey) {
  std::string text = kGame;
  // The 12 is the length of the quoted value, ten characters and two quotes. The first match is
  // load_address; entry_pc has the same value further on and stays valid, so the message can only
  // name the former.
  text.replace(text.find("\"0x80010000\""), 12, "\"zz\"");
  EXPECT_EQ(error(text + kRecompiler),
            "config field 'game.load_address': expected hex string, got 'zz' (stoul)");
}

// The load layout falls back on the PS-X EXE header of a program built with the
// cross compiler.
TEST_F(GameConfigTest, LayoutComesFromTheExeHeader) {
  // The cross-compiled program has to be built before this test runs.
  const fs::path exe = fs::path(KESTRALON_TEST_BINARY_DIR) / "guest" / "selftest.exe";
  fs::copy_file(exe, dir_ / "SELF.EXE");
  // A PS-X EXE starts with a header of 2048 bytes, which is not part of the program text.
  const uint64_t program_size = fs::file_size(exe) - 2048;
  const GameConfig gc = load("[game]\nname = \"T\"\nexe = \"SELF.EXE\"\n" + kRecompiler);
  EXPECT_EQ(gc.load_address, 0x80100000u);
  EXPECT_EQ(gc.entry_pc, 0x80100000u);
  // The text size is rounded up to whole 4096-byte steps: 5000 bytes give (5000 + 4095) / 4096 = 2
  // steps, that is 8192, while an exact multiple stays as it is.
  EXPECT_EQ(gc.text_size, (program_size + 4095) / 4096 * 4096);
  EXPECT_EQ(gc.stack_base, 0x801FFFF0u);  // the header's word is 0
  EXPECT_EQ(gc.out_stem, "SELF");
}

TEST_F(GameConfigTest, UnreadableExeFallsBackSilently) {
  // Four keys present: the missing executable is never opened.
  EXPECT_EQ(load(kGame + kRecompiler).text_size, 0x1000u);
  // The load address is given, but the size and entry point are not, so this time the missing
  // executable matters.
  const std::string partial = "[game]\nname = \"T\"\nexe = \"GONE.EXE\"\nload_address = \"0x80020000\"\n";
  EXPECT_EQ(error(partial + kRecompiler),
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  // Once the size is there too, the load succeeds without the executable: the entry point falls
  // back on the load address and needs no header.
  const GameConfig gc = load(partial + "text_size = \"0x800\"\n" + kRecompiler);
  EXPECT_EQ(gc.entry_pc, 0x80020000u);
  // An empty exe still counts as given. The complaint is therefore about the header keys and not
  // about a missing exe field.
  EXPECT_EQ(error("[game]\nname = \"T\"\nexe = \"\"\n" + kRecompiler),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
}

TEST_F(GameConfigTest, DiscRosterChecks) {
  // Position 1 is the lowest valid one, but with no discs listed even that is out of range.
  const std::string roster = "program_discs = [1]\n";
  EXPECT_EQ(error(kGame + roster + kRecompiler),
            "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 0 disc(s)");
  // Both entries are in range for two discs, so it is the repetition that is refused.
  EXPECT_EQ(error(kGame + "discs = [\"a\", \"b\"]\nprogram_discs = [2, 2]\n" + kRecompiler),
            "[game] program_discs must list distinct 1-based positions in [game] discs; got 2 with 2 disc(s)");
  // The single disc key fills the same list as discs, so position 1 exists.
  const GameConfig gc = load(kGame + "disc = \"one.cue\"\nprogram_discs = [1]\n" + kRecompiler);
  ASSERT_EQ(gc.discs.size(), 1u);
  EXPECT_EQ(gc.program_discs, std::vector<int32_t>{1});
}

TEST_F(GameConfigTest, RequiredDiscHashes) {
  const std::string upper(64, 'A');
  // Hashes are stored in lower case, whatever case the file uses. The three characters of
  // disc_sha1 show that the length rule does not cover that key.
  const GameConfig gc = load(kGame + "required_disc_sha256 = [\"" + upper + "\"]\ndisc_sha1 = \"ABC\"\n" + kRecompiler);
  EXPECT_EQ(gc.required_disc_sha256, std::vector<std::string>{std::string(64, 'a')});
  EXPECT_EQ(gc.disc_sha1, "abc");
  // One character short of 64. The next case has the right length but ends in "g", which is no
  // hexadecimal digit.
  EXPECT_EQ(error(kGame + "required_disc_fps = [\"" + std::string(63, 'a') + "\"]\n" + kRecompiler),
            "game.required_disc_fps requires 64 hexadecimal characters per hash");
  EXPECT_EQ(error(kGame + "required_disc_sha256 = [\"" + std::string(63, 'a') + "g\"]\n" + kRecompiler),
            "game.required_disc_sha256 requires 64 hexadecimal characters per hash");
  // An empty list is refused instead of being read as "no requirement".
  EXPECT_EQ(error(kGame + "required_disc_sha256 = []\n" + kRecompiler), "game.required_disc_sha256 must not be empty");
}

// Makes one patch table whose words come from the assembled constants. The table is left open, so
// a caller can add a further key, such as note, right after it.
std::string patch(const std::string& id, const std::string& address) {
  return fmt::format(
      "[[recompiler.patch]]\nid = \"{}\"\naddress = \"{}\"\nexpected = \"0x{:08X}\"\nreplacement = \"0x{:08X}\"\n",
      id, address, kAsmAddiuV0Zero1, kAsmAddiuV0Zero0);
}

TEST_F(GameConfigTest, PatchesKeepFileOrderAndTheirWords) {
  // The note follows the table of "a" and so belongs to it. Patch "b" has none and must come out
  // with an empty note, not with its neighbour's.
  const GameConfig gc = load(kGame + kRecompiler + patch("a", "0x80010000") + "note = \"n\"\n" +
                             patch("b", "0x80010004"));
  ASSERT_EQ(gc.patches.size(), 2u);
  EXPECT_EQ(gc.patches[0].id, "a");
  EXPECT_EQ(gc.patches[0].address, 0x80010000u);
  EXPECT_EQ(gc.patches[0].expected, kAsmAddiuV0Zero1);
  EXPECT_EQ(gc.patches[0].replacement, kAsmAddiuV0Zero0);
  EXPECT_EQ(gc.patches[0].note, "n");
  EXPECT_EQ(gc.patches[1].note, "");
}

TEST_F(GameConfigTest, PatchChecks) {
  const std::string base = kGame + kRecompiler;
  // 0x80010000 and 0x00010000 are the same physical address once the segment bits are masked off,
  // so two patches there would compete for one instruction.
  EXPECT_EQ(error(base + patch("a", "0x80010000") + patch("b", "0x00010000")),
            prefix() + "duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)");
  // The addresses differ here, so only the id can clash.
  EXPECT_EQ(error(base + patch("a", "0x80010000") + patch("a", "0x80010008")),
            prefix() + "duplicate [[recompiler.patch]] id 'a'");
  // The address is misaligned as well, but the empty id is reported, so the id is checked first.
  // The next case has the same address with an id and reaches the alignment check.
  EXPECT_EQ(error(base + patch("", "0x80010002")), "recompiler.patch.id must not be empty");
  EXPECT_EQ(error(base + patch("u", "0x80010002")),
            prefix() + "recompiler patch 'u' address 0x80010002 is not instruction-aligned");
  // The expected word is left out. A patch without it fails to load and is not applied unchecked.
  EXPECT_THROW(load(base + "[[recompiler.patch]]\nid = \"x\"\naddress = \"0x80010000\"\n"), std::out_of_range);
}

TEST_F(GameConfigTest, RecompilerKeys) {
  // The value is compared with its case, so "Reachable" is refused.
  EXPECT_EQ(error(kGame + kRecompiler + "discovery = \"Reachable\"\n"),
            prefix() + "[recompiler].discovery must be 'whole-image' or 'reachable'");
  std::string rom = kGame;
  // The 16 is the length of the replaced exe entry. With rom in its place the same field,
  // exe_path, gets filled.
  rom.replace(rom.find("exe = \"MAIN.EXE\""), 16, "rom = \"bin/boot.psx\"");
  GameConfig gc = load(rom + kRecompiler + "discovery = \"reachable\"\nstrict = false\nout_dir = \"/out\"\n");
  // Only .bin and .exe are dropped from the stem, so .psx stays.
  EXPECT_EQ(gc.out_stem, "boot.psx");
  EXPECT_EQ(gc.exe_path, dir_ / "bin/boot.psx");
  EXPECT_EQ(gc.discovery, "reachable");
  EXPECT_FALSE(gc.strict);
  EXPECT_EQ(gc.out_dir, fs::path("/out"));

  // With load_charge_batch on and no list of its own, the batch takes over hot_funcs. The 0x in
  // front of an address is optional.
  gc = load(kGame + kRecompiler + "hot_funcs = [\"0x80010000\", \"80010100\"]\nload_charge_batch = true\n");
  EXPECT_EQ(gc.load_charge_batch_funcs, (std::vector<uint32_t>{0x80010000u, 0x80010100u}));
  gc = load(kGame + kRecompiler +
            "hot_funcs = [\"0x80010000\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"0x80020000\"]\n");
  // An explicit list replaces the hot functions; the two are not merged.
  EXPECT_EQ(gc.load_charge_batch_funcs, std::vector<uint32_t>{0x80020000u});
}

TEST_F(GameConfigTest, ModInstructionSites) {
  const std::string base = kGame + kRecompiler;
  // The addresses are kept as written: 0xA0010000 is accepted as an alias of main RAM but not
  // reduced to its physical address.
  EXPECT_EQ(load(base + "mod_instruction_sites = [\"0xA0010000\", \"0x00000004\"]\n").mod_instruction_sites,
            (std::vector<uint32_t>{0xA0010000u, 4u}));
  // In turn: physical address 0x00800000, which is 8 MiB and past main RAM; an address that is no
  // multiple of 4; and one in KSEG2, which does not map main RAM.
  for (const char* bad : {"0x80800000", "0x80010002", "0xC0000000"})
    EXPECT_EQ(error(base + fmt::format("mod_instruction_sites = [\"{}\"]\n", bad)),
              "mod instruction site must be aligned main RAM")
        << bad;
}

TEST_F(GameConfigTest, NetplayTable) {
  const std::string base = kGame + kRecompiler + "[netplay]\n";
  // Mixed-case names come out in lower case. The two width sites lie 4 bytes apart physically, so
  // they are not duplicates although their segments differ.
  const GameConfig gc = load(base +
                             "local_viewport = \"Vertical_Split\"\nrequired_disc_fps = [\"AB\"]\n"
                             "required_leadout_lba = 1234\nlocal_viewport_renderer = \"Projection\"\n"
                             "local_viewport_width_sites = [\"0x80010000\", \"0x00010004\"]\n"
                             "local_viewport_state_addr = \"0x80020000\"\nlocal_viewport_state_values = [\"1\", \"2\"]\n");
  EXPECT_EQ(gc.local_viewport, "vertical_split");
  EXPECT_EQ(gc.local_viewport_renderer, "projection");
  // Two characters are enough here: the rule of 64 for the hashes in [game] does not apply to this
  // list.
  EXPECT_EQ(gc.netplay_required_disc_fps, std::vector<std::string>{"ab"});
  // A flag of its own records that the key was given, so the number alone need not tell.
  EXPECT_TRUE(gc.netplay_has_required_leadout_lba);
  EXPECT_EQ(gc.netplay_required_leadout_lba, 1234u);
  EXPECT_EQ(gc.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));

  std::string sites17;
  // Seventeen sites are one over the limit. They run in steps of 4 from 0x80010000 to 0x80010040,
  // so all are aligned and distinct and only the count can be refused.
  for (int i = 0; i < 17; ++i) sites17 += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000 + 4 * i);
  // Some cases break two rules, and their messages fix the order. The aspect "4:3" and the
  // renderer "wide" come without local_viewport, yet the bad value is reported, not the missing
  // key.
  const struct {
    std::string keys;
    std::string message;
  } cases[] = {
      {"local_viewport = \"horizontal\"", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {"local_viewport_aspect = \"21:9\"", "[netplay] local_viewport_aspect requires local_viewport"},
      {"local_viewport_aspect = \"4:3\"",
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"0x80010000\"]",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [" +
           sites17 + "]",
       "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
       "local_viewport_width_sites = [\"0xA0800000\"]",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
       "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]",
       "[netplay] duplicate local_viewport_width_sites address"},
      {"local_viewport_renderer = \"native_wide\"", "[netplay] local_viewport_renderer requires local_viewport"},
      {"local_viewport_renderer = \"wide\"",
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got 'wide'"},
      {"local_viewport_state_values = [\"1\"]",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"local_viewport_state_addr = \"0x1\"\nlocal_viewport_state_values = [\"1\"]",
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x1\"\nlocal_viewport_state_values = []",
       "[netplay] local_viewport_state_values must not be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(base + c.keys + "\n"), c.message) << c.keys;
  // An empty aspect counts as not set, so it does not ask for local_viewport either.
  EXPECT_EQ(error(base + "local_viewport_aspect = \"\"\n"), "");
}

TEST_F(GameConfigTest, DataShardsAndLoadAccel) {
  const std::string base = kGame + kRecompiler;
  // The vsync_query table has none of its address keys, so its event_horizon keys are dropped. The
  // site "zz" is not even parsed, or the load would fail with the hex error.
  GameConfig gc = load(base + "[data_shards]\nfuncs = [\"0x80010001\", \"0x80010001\"]\n"
                              "[load_accel.vsync_query]\nevent_horizon_any = true\nevent_horizon_sites = [\"zz\"]\n");
  // Data shard functions are taken as written: neither the odd address nor the repeated one is
  // refused.
  EXPECT_EQ(gc.data_shard_funcs, (std::vector<uint32_t>{0x80010001u, 0x80010001u}));
  EXPECT_FALSE(gc.event_horizon_any);
  EXPECT_TRUE(gc.event_horizon_sites.empty());

  // Four of the five addresses that belong together; only timer1_cache_addr is missing. The load
  // below adds it and gets through.
  const std::string four = "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\n";
  EXPECT_EQ(error(base + four),
            prefix() + "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                       "timer1_cache_addr must be set together");
  gc = load(base + four + "timer1_cache_addr = \"5\"\nevent_horizon_extra_sites = [\"0x80010000\"]\nevent_horizon_any = true\n");
  EXPECT_EQ(gc.vsync_query_func, 1u);
  EXPECT_EQ(gc.vsync_query_timer1_cache_addr, 5u);
  // The extra sites stay in a list of their own and do not spill into event_horizon_sites.
  EXPECT_TRUE(gc.event_horizon_sites.empty());
  // Now that the five addresses are there, the same kind of keys that were dropped above take
  // effect.
  EXPECT_EQ(gc.event_horizon_extra_sites, std::vector<uint32_t>{0x80010000u});
  EXPECT_TRUE(gc.event_horizon_any);
}

// Compile commands become argument vectors run without a shell, and only the
// game.toml beside the executable may name them.
TEST_F(GameConfigTest, CompileCommandsAreArgumentTemplates) {
  const std::string base = kGame + kRecompiler + "[runtime]\n";
  GameConfig gc = load(base +
                       "overlay_autocompile_cmd = '''tools/py3 \"compile overlays.py\" --out 'a b' x\\ y \"q\\\"\"'''\n");
  EXPECT_TRUE(gc.runtime.has_overlay_autocompile_cmd);
  EXPECT_EQ(gc.runtime.overlay_autocompile_argv,
            (std::vector<std::string>{"tools/py3", "compile overlays.py", "--out", "a b", "x y", "q\""}));

  // Each command contains an unquoted character that only a shell would act on: a separator, a
  // substitution, a redirection or a pipe. Passing it on as a plain argument would quietly run
  // something else, so the load fails.
  for (const char* bad : {"gcc x.c; rm -rf ~", "gcc $(cat list)", "gcc x.c > log", "a | b", "gcc `x`", "a && b"}) {
    const std::string message = error(base + fmt::format("overlay_autocompile_cmd_tcc = '''{}'''\n", bad));
    EXPECT_NE(message.find("[runtime] overlay_autocompile_cmd_tcc runs without a shell"), std::string::npos)
        << bad << " -> " << message;
  }
  EXPECT_EQ(error(base + "overlay_autocompile_cmd = \"gcc 'open\"\n"), "[runtime] overlay_autocompile_cmd has an unclosed quote");
  // Inside quotes the same semicolon is an ordinary argument.
  EXPECT_EQ(load(base + "overlay_autocompile_cmd = \"gcc ';'\"\n").runtime.overlay_autocompile_argv,
            (std::vector<std::string>{"gcc", ";"}));

  gc = load(base + "overlay_autocompile_cmd = \"\"\n");
  // An empty command counts as none, so the flag stays off.
  EXPECT_FALSE(gc.runtime.has_overlay_autocompile_cmd);

  // A game.toml elsewhere (given with --game) keeps no command.
  write_file(path(), base + "overlay_autocompile_cmd = \"gcc x.c\"\n");
  // This folder plays the executable's folder, so game.toml no longer lies beside it.
  TempDir other;
  // Capturing has to start before the load, which writes the warning, and end before the checks so
  // that their own output is not swallowed.
  testing::internal::CaptureStderr();
  gc = load_game_config(path(), other.path());
  const std::string err = testing::internal::GetCapturedStderr();
  // The load itself succeeds. All three fields must be clear, since a leftover argument vector
  // could still be run.
  EXPECT_FALSE(gc.runtime.has_overlay_autocompile_cmd);
  EXPECT_TRUE(gc.runtime.overlay_autocompile_cmd.empty());
  EXPECT_TRUE(gc.runtime.overlay_autocompile_argv.empty());
  EXPECT_NE(err.find("kestralon: warning: [runtime] overlay_autocompile_cmd in " + path().string() + " ignored"),
            std::string::npos)
      << err;
}

TEST(SampleGameToml, LoadsWithNoMessage) {
  const fs::path sample = KESTRALON_GAME_TOML;
  // A wrong path stops the test here, before it could look like a fault in the sample.
  ASSERT_TRUE(fs::exists(sample));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  GameConfig gc;
  std::string error;
  // The exception is caught so that both captures are ended below in any case. It is then reported
  // through the error text.
  try {
    // The sample's own folder is passed as the executable's. With another folder, a compile
    // command in the sample would cause a warning and the check for empty stderr would fail.
    gc = load_game_config(sample, sample.parent_path());
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(gc.name, "Marrowhelm");
  // Every table reached its record.
  EXPECT_EQ(gc.patches.size(), 1u);
  EXPECT_EQ(gc.draw_distance_clamps.size(), 1u);
  EXPECT_EQ(gc.mod_immediate_sites.size(), 1u);
  EXPECT_EQ(gc.data_shard_funcs.size(), 1u);
  EXPECT_EQ(gc.runtime.warm_cd_routes.size(), 1u);
  EXPECT_EQ(gc.runtime.languages.size(), 3u);
  EXPECT_TRUE(gc.runtime.has_tindle_timing);
  EXPECT_TRUE(gc.runtime.quick_controls);
  EXPECT_TRUE(gc.runtime.has_pad_modes);
  EXPECT_EQ(gc.local_viewport, "vertical_split");
  // In the sample the batch list and the hot functions are the same, as they are when
  // load_charge_batch is on without a list of its own.
  EXPECT_EQ(gc.load_charge_batch_funcs, gc.hot_funcs);
}

}  // namespace
