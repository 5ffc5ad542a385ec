// The help scan, the plugin-audit scan and the main pass over the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "host/host_cli.h"
#include "host_test_util.h"
#include "state/replay_cli.h"

namespace {

// Owns an argv made of `words` (the program name first).
struct Args {
  // argv points into the strings held by words, so a copied Args would still point at the strings
  // of its source. Build it in place, as the temporaries in these tests are. No null pointer
  // follows the last argument, so readers must go by argc.
  explicit Args(std::initializer_list<std::string> list) : words(list) {
    for (std::string& w : words) argv.push_back(w.data());
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** data() { return argv.data(); }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// The command line pass leaves results in StartChoices, in process-wide globals and in the
// environment. The fixture clears the last two before and after each test so that none depends on
// the order they run in.
class Cli : public ::testing::Test {
 protected:
  Cli() { reset(); }
  ~Cli() override { reset(); }
  static void reset() {
    g_headless = g_headless_opengl = g_hidden_window = 0;
    g_replay_cli_path.clear();
    g_replay_cli_verdict.clear();
    g_replay_cli_fast = false;
    unsetenv("ZELVAR_LAUNCHER_PREGAME");
  }
  // Fills in the netplay defaults before the pass, since options overwrite single fields.
  // StartChoices is new on each call but the globals are not: a second parse in the same test
  // still sees the flags set by the first unless reset() runs between them.
  StartChoices parse(Args args) {
    StartChoices c;
    psx_netplay_config_defaults(&c.netplay);
    cli_parse(args.argc(), args.data(), c);
    return c;
  }
};

TEST_F(Cli, HelpScanSkipsOptionValues) {
  struct Case {
    Args args;
    bool help;
  };
  // The scan must know which options take a value. After --window-title, -h is the title; after
  // --fullscreen, which takes none, --help is a request. With --net-session-id -h -h the first -h
  // is the value and the second asks for help.
  Case cases[] = {
      {Args{"k", "--window-title", "-h"}, false},
      {Args{"k", "-h", "--bios", "x"}, true},
      {Args{"k", "--bios", "--help"}, false},
      {Args{"k", "--fullscreen", "--help"}, true},
      {Args{"k", "--net-session-id", "-h", "-h"}, true},
      {Args{"k"}, false},
  };
  for (Case& c : cases) EXPECT_EQ(cli_help_requested(c.args.argc(), c.args.data()), c.help) << c.args.words[1];
}

TEST_F(Cli, AuditRootsStopAtTheNextOption) {
  Args args{"k", "--headless", "--audit-mod-plugins", "a", "b c", "--x", "d"};
  std::vector<std::filesystem::path> roots;
  ASSERT_TRUE(cli_audit_roots(args.argc(), args.data(), &roots));
  // Collecting stops at --x, so d is not a root, and "b c" stays one path because words are not
  // split at spaces.
  EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"a", "b c"}));
  Args none{"k", "--audit-mod-plugins", "--headless"};
  // The option without roots still counts as present. The vector holds two paths from the call
  // above, so the empty result also shows that the function clears it.
  ASSERT_TRUE(cli_audit_roots(none.argc(), none.data(), &roots));
  EXPECT_TRUE(roots.empty());
  Args absent{"k", "--headless"};
  EXPECT_FALSE(cli_audit_roots(absent.argc(), absent.data(), &roots));
}

TEST_F(Cli, ValuesAndFlags) {
  // The port value starts with spaces and a minus sign, and is still consumed as the value of
  // --debug-port.
  StartChoices c = parse(Args{"k", "--game", "g.toml", "--debug-port", "  -12x", "--set", "a.b=1",
                              "--set", "c.d=2", "--windowed", "--renderer", "vulkan", "--window-title",
                              "T", "--replay", "r.psxrpl", "--replay-verdict", "v.json", "--replay-fast",
                              "--game-mode", "--launcher-disc-check", "--memcard-dir", "cards",
                              "--data-dir", "data"});
  EXPECT_EQ(c.game_config_path.value(), "g.toml");
  // Not a port number: refused (the table of --debug-port values is below).
  EXPECT_EQ(c.debug_port, -1);
  EXPECT_TRUE(c.debug_port_refused);
  // --set may be repeated, and the overrides keep their order on the command line.
  EXPECT_EQ(c.run_overrides, (std::vector<std::string>{"a.b=1", "c.d=2"}));
  EXPECT_EQ(c.fullscreen_choice, 0);
  EXPECT_EQ(c.renderer_choice, 2);
  EXPECT_EQ(c.window_title.value(), "T");
  EXPECT_EQ(g_replay_cli_path, "r.psxrpl");
  EXPECT_EQ(g_replay_cli_verdict, "v.json");
  EXPECT_TRUE(g_replay_cli_fast);
  EXPECT_EQ(c.game_mode_choice, 1);
  EXPECT_TRUE(c.launcher_disc_check);
  EXPECT_EQ(c.memcard_dir.value(), "cards");
  EXPECT_EQ(c.data_dir.value(), "data");
  EXPECT_FALSE(c.no_launcher);
  // No positional word was given, so the default path stands. This also checks that the options
  // above consumed their values: a word left over would have been taken as the BIOS path.
  EXPECT_FALSE(c.bios_given);
  EXPECT_EQ(c.bios_path, "bios/SCPH1001.BIN");
}

// Only a decimal number in 1..65535 names the debug port; anything else says
// so on standard error and keeps the server off (it never falls back to the
// default port or wraps into another one).
TEST_F(Cli, DebugPortTable) {
  struct Case {
    const char* text;
    int32_t port;  // -1: refused
  };
  // The table holds both ends of the range and their neighbours 0 and 65536. Cut to 16 bits, 70000
  // would become port 4464, and 4294967296 is 2^32, which becomes 0 in 32 bits. A leading space, a
  // plus sign and 0x50 are forms the C number parsers can accept, so they are refused by an
  // explicit rule.
  const Case cases[] = {
      {"4391", 4391},  {"1", 1},      {"65535", 65535},           {"0", -1},
      {"65536", -1},   {"70000", -1}, {"99999999999999", -1},     {"-1", -1},
      {"abc", -1},     {"", -1},      {"12x", -1},                {" 80", -1},
      {"+80", -1},     {"0x50", -1},  {"4294967296", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("--debug-port '") + k.text + "'");
    // Standard error is captured for each value and released before the checks, since GoogleTest
    // allows one capture of a stream at a time.
    testing::internal::CaptureStderr();
    const StartChoices c = parse(Args{"k", "--debug-port", k.text});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.debug_port, k.port);
    EXPECT_EQ(c.debug_port_refused, k.port < 0);
    if (k.port < 0)
      EXPECT_EQ(err, std::string("kestralon: --debug-port ") + k.text +
                         " is not a port number (1..65535); the debug server is not started\n");
    else
      EXPECT_EQ(err, "");
  }
}

TEST_F(Cli, RendererNamesAndAMissingValue) {
  EXPECT_EQ(parse(Args{"k", "--renderer", "software"}).renderer_choice, 0);
  EXPECT_EQ(parse(Args{"k", "--renderer", "opengl"}).renderer_choice, 1);
  // An unknown name is consumed and changes nothing.
  StartChoices c = parse(Args{"k", "--renderer", "metal", "bios.bin"});
  EXPECT_EQ(c.renderer_choice, -1);
  // Shows that metal was consumed: otherwise it would have become the BIOS path and bios.bin a
  // surplus word.
  EXPECT_EQ(c.bios_path, "bios.bin");
  // Standing last, the option is ignored.
  EXPECT_EQ(parse(Args{"k", "--renderer"}).renderer_choice, -1);
}

TEST_F(Cli, UnknownOptionsAndPositionals) {
  // An unknown option takes no value, so the word after it is read as the BIOS path.
  StartChoices c = parse(Args{"k", "--unknown", "word"});
  EXPECT_TRUE(c.bios_given);
  EXPECT_EQ(c.bios_path, "word");
  testing::internal::CaptureStderr();
  c = parse(Args{"k", "first", "second"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: ignoring unexpected positional argument after BIOS selection: second\n");
  // The first positional word wins, and a later one is reported without replacing it.
  EXPECT_EQ(c.bios_path, "first");
}

TEST_F(Cli, LauncherAndRunModes) {
  // The parser records both wishes and does not settle the conflict, so code that reads the
  // choices has to decide between them.
  StartChoices c = parse(Args{"k", "--launcher", "--no-launcher"});
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_TRUE(c.no_launcher);
  ASSERT_NE(getenv("ZELVAR_LAUNCHER_PREGAME"), nullptr);
  EXPECT_STREQ(getenv("ZELVAR_LAUNCHER_PREGAME"), "1");

  c = parse(Args{"k", "--netplay-query", "q.json"});
  // The query option forces the launcher without --launcher being given.
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_EQ(c.netplay_query.value(), "q.json");

  c = parse(Args{"k", "--headless-opengl"});
  EXPECT_EQ(g_headless, 1);
  EXPECT_EQ(g_headless_opengl, 1);
  EXPECT_TRUE(c.no_launcher);
  // The parse above set g_headless to 1. Without this reset the check below that --hidden-window
  // leaves it at 0 would fail.
  reset();
  c = parse(Args{"k", "--hidden-window"});
  EXPECT_EQ(g_hidden_window, 1);
  EXPECT_EQ(g_headless, 0);
  EXPECT_TRUE(c.no_launcher);
}

TEST_F(Cli, NetplayOptions) {
  const std::string long_bind(80, 'b');
  // No --netplay is given, yet enabled is expected to be 1, so the --net- options turn netplay on
  // themselves. The slot x1 is not a number and ends as 0.
  StartChoices c = parse(Args{"k", "--net-slot", "x1", "--net-bind", long_bind, "--net-peer",
                              "10.0.0.2:7777", "--net-delay", "5", "--net-input-player", "1",
                              "--net-session-id", "4000000000"});
  EXPECT_EQ(c.netplay.enabled, 1u);
  EXPECT_EQ(c.netplay.slot, 0);
  // The 80 characters given are cut to 63 and the result is still a terminated string.
  EXPECT_EQ(std::string(c.netplay.bind), std::string(63, 'b'));
  EXPECT_STREQ(c.netplay.peer, "10.0.0.2:7777");
  EXPECT_EQ(c.netplay.input_delay, 5);
  EXPECT_EQ(c.netplay.input_player, 1);
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so the id must be read as
  // unsigned.
  EXPECT_EQ(c.netplay.session_id, 4000000000u);
  EXPECT_EQ(parse(Args{"k", "--netplay"}).netplay.enabled, 1u);
  EXPECT_EQ(parse(Args{"k"}).netplay.enabled, 0u);
}

TEST_F(Cli, UsageNamesTheProgram) {
  testing::internal::CaptureStdout();
  cli_print_usage("/opt/k/kestralon-x");
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this is a prefix test. The folder part
  // of the program path must be gone from the usage line.
  EXPECT_EQ(out.rfind("Usage: kestralon-x [options] [bios-path]\n\nStart:\n", 0), 0u);
  const std::string last = "  -h, --help                print this help and exit\n";
  // Compares the very end of the output, so an option added to the help text has to go above the
  // --help line.
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

}  // namespace
