// The help scan, the plugin-audit scan and the main pass over the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <regex>
#include <set>

#include "host/startup/host_cli.h"
#include "host/host_test_util.h"
#include "state/replay_cli.h"

namespace {

// Owns an argv made of `words` (the program name first).
struct Args {
  explicit Args(std::initializer_list<std::string> list) : words(list) {
    for (std::string& w : words) argv.push_back(w.data());
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** data() { return argv.data(); }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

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
  EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"a", "b c"}));
  Args none{"k", "--audit-mod-plugins", "--headless"};
  ASSERT_TRUE(cli_audit_roots(none.argc(), none.data(), &roots));
  EXPECT_TRUE(roots.empty());
  Args absent{"k", "--headless"};
  EXPECT_FALSE(cli_audit_roots(absent.argc(), absent.data(), &roots));
}

TEST_F(Cli, ValuesAndFlags) {
  StartChoices c = parse(Args{"k", "--game", "g.toml", "--debug-port", "  -12x", "--set", "a.b=1",
                              "--set", "c.d=2", "--windowed", "--renderer", "vulkan", "--window-title",
                              "T", "--replay", "r.psxrpl", "--replay-verdict", "v.json", "--replay-fast",
                              "--game-mode", "--launcher-disc-check", "--memcard-dir", "cards",
                              "--data-dir", "data"});
  EXPECT_EQ(c.game_config_path.value(), "g.toml");
  // Not a port number: refused (the table of --debug-port values is below).
  EXPECT_EQ(c.debug_port, -1);
  EXPECT_TRUE(c.debug_port_refused);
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
  const Case cases[] = {
      {"4391", 4391},  {"1", 1},      {"65535", 65535},           {"0", -1},
      {"65536", -1},   {"70000", -1}, {"99999999999999", -1},     {"-1", -1},
      {"abc", -1},     {"", -1},      {"12x", -1},                {" 80", -1},
      {"+80", -1},     {"0x50", -1},  {"4294967296", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("--debug-port '") + k.text + "'");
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

TEST_F(Cli, RendererNames) {
  EXPECT_EQ(parse(Args{"k", "--renderer", "software"}).renderer_choice, 0);
  EXPECT_EQ(parse(Args{"k", "--renderer", "opengl"}).renderer_choice, 1);
  EXPECT_EQ(parse(Args{"k", "--renderer", "vulkan"}).renderer_choice, 2);
}

// An option the program does not take, a value it does not know and an
// option without its value are refused: the player learns the name and what
// would have been accepted, and the start ends (status 2 in main) instead of
// going on as if nothing had been said.
TEST_F(Cli, UnknownOptionsAndValuesAreRefused) {
  const struct {
    Args args;
    const char* said;  // the start of the refusal on standard error
  } cases[] = {
      {Args{"k", "--fulscreen"}, "kestralon: unknown option --fulscreen (did you mean --fullscreen?)\n"
                                 "  the options are: --disc, --bios, --game, "},
      {Args{"k", "--disc", "d.cue", "--unknown", "word"}, "kestralon: unknown option --unknown\n  the options are: "},
      {Args{"k", "-x"}, "kestralon: unknown option -x (did you mean -h?)\n"},
      {Args{"k", "--renderer", "direct3d"},
       "kestralon: --renderer direct3d is not a renderer: the renderers are software, opengl and vulkan\n"},
      {Args{"k", "--renderer", "Vulkan"},
       "kestralon: --renderer Vulkan is not a renderer: the renderers are software, opengl and vulkan\n"},
      {Args{"k", "--renderer"}, "kestralon: --renderer needs a value: software, opengl or vulkan\n"},
      {Args{"k", "--windowed", "--disc"}, "kestralon: --disc needs a value: <path>\n"},
      {Args{"k", "--net-slot"}, "kestralon: --net-slot needs a value: <0|1>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.words.back());
    Args args = c.args;
    StartChoices choices;
    psx_netplay_config_defaults(&choices.netplay);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cli_parse(args.argc(), args.data(), choices));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
  }
  // The list names every option the program takes.
  Args typo{"k", "--fulscreen"};
  StartChoices choices;
  testing::internal::CaptureStderr();
  cli_parse(typo.argc(), typo.data(), choices);
  const std::string err = testing::internal::GetCapturedStderr();
  for (std::size_t i = 0; i < kCliOptionCount; ++i)
    EXPECT_NE(err.find(std::string(kCliOptions[i].name) + (i + 1 < kCliOptionCount ? "," : " (see --help)")),
              std::string::npos)
        << kCliOptions[i].name;
}

// What the early scans answer (first-run setup, the regional probes) passes
// the main pass, as do the option words the player may legitimately give.
TEST_F(Cli, OptionsOfTheEarlyScansPass) {
  for (const char* option : {"--setup-selfcheck", "--prepare", "--collect-diagnostics", "--diagnostic",
                             "--regional-probe", "--regional-select-only", "--regional-exec-probe",
                             "--regional-ui-route-probe"}) {
    SCOPED_TRACE(option);
    Args args{"k", option};
    StartChoices c;
    EXPECT_TRUE(cli_parse(args.argc(), args.data(), c));
    EXPECT_FALSE(c.bios_given);
  }
  StartChoices c = parse(Args{"k", "--skip-launcher"});
  EXPECT_TRUE(c.no_launcher);
  // The audit's folders are not taken for a BIOS.
  c = parse(Args{"k", "--audit-mod-plugins", "mods", "more"});
  EXPECT_FALSE(c.bios_given);
}

TEST_F(Cli, Positionals) {
  StartChoices c = parse(Args{"k", "word"});
  EXPECT_TRUE(c.bios_given);
  EXPECT_EQ(c.bios_path, "word");
  testing::internal::CaptureStderr();
  c = parse(Args{"k", "first", "second"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: ignoring unexpected positional argument after BIOS selection: second\n");
  EXPECT_EQ(c.bios_path, "first");
}

TEST_F(Cli, LauncherAndRunModes) {
  StartChoices c = parse(Args{"k", "--launcher", "--no-launcher"});
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_TRUE(c.no_launcher);
  ASSERT_NE(getenv("ZELVAR_LAUNCHER_PREGAME"), nullptr);
  EXPECT_STREQ(getenv("ZELVAR_LAUNCHER_PREGAME"), "1");

  c = parse(Args{"k", "--netplay-query", "q.json"});
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_EQ(c.netplay_query.value(), "q.json");

  c = parse(Args{"k", "--headless-opengl"});
  EXPECT_EQ(g_headless, 1);
  EXPECT_EQ(g_headless_opengl, 1);
  EXPECT_TRUE(c.no_launcher);
  reset();
  c = parse(Args{"k", "--hidden-window"});
  EXPECT_EQ(g_hidden_window, 1);
  EXPECT_EQ(g_headless, 0);
  EXPECT_TRUE(c.no_launcher);
}

TEST_F(Cli, NetplayOptions) {
  const std::string long_bind(80, 'b');
  StartChoices c = parse(Args{"k", "--net-slot", "x1", "--net-bind", long_bind, "--net-peer",
                              "10.0.0.2:7777", "--net-delay", "5", "--net-input-player", "1",
                              "--net-session-id", "4000000000"});
  EXPECT_EQ(c.netplay.enabled, 1u);
  EXPECT_EQ(c.netplay.slot, 0);
  EXPECT_EQ(std::string(c.netplay.bind), std::string(63, 'b'));
  EXPECT_STREQ(c.netplay.peer, "10.0.0.2:7777");
  EXPECT_EQ(c.netplay.input_delay, 5);
  EXPECT_EQ(c.netplay.input_player, 1);
  EXPECT_EQ(c.netplay.session_id, 4000000000u);
  EXPECT_EQ(parse(Args{"k", "--netplay"}).netplay.enabled, 1u);
  EXPECT_EQ(parse(Args{"k"}).netplay.enabled, 0u);
}

// --help lists every option the program takes and every environment switch
// README.md tells a user about.
TEST_F(Cli, UsageListsEveryOptionAndTheReadmesSwitches) {
  testing::internal::CaptureStdout();
  cli_print_usage("kestralon");
  const std::string out = testing::internal::GetCapturedStdout();
  for (std::size_t i = 0; i < kCliOptionCount; ++i) {
    const std::string name = kCliOptions[i].name;
    const std::string shown = name == "-h" || name == "--help" ? "-h, --help" : "  " + name + " ";
    EXPECT_NE(out.find(shown), std::string::npos) << name;
  }
  const std::string readme = host_test::read_file(std::filesystem::path(KESTRALON_TEST_SOURCE_DIR) / "README.md");
  const std::regex switch_name("\\b(?:PSX|KESTRALON)_[A-Z0-9_]*");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), switch_name); it != std::sregex_iterator(); ++it)
    named.insert(it->str());
  // A name the build's own CMake files set (a list of test binaries, say) is
  // no switch of the program.
  const std::filesystem::path source(KESTRALON_TEST_SOURCE_DIR);
  for (const auto& cmake : {source / "CMakeLists.txt", source / "cmake" / "KestralonLibrary.cmake"}) {
    const std::string text = host_test::read_file(cmake);
    const std::regex set_name("\\bset\\(((?:PSX|KESTRALON)_[A-Z0-9_]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), set_name); it != std::sregex_iterator(); ++it)
      named.erase((*it)[1].str());
  }
  EXPECT_GT(named.size(), 10u);
  for (const std::string& name : named) EXPECT_NE(out.find(name), std::string::npos) << name;
  // Every line fits a terminal of 80 columns.
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_LE(end - start, 80u) << out.substr(start, end - start);
    start = end + 1;
  }
}

TEST_F(Cli, UsageNamesTheProgram) {
  testing::internal::CaptureStdout();
  cli_print_usage("/opt/k/kestralon-x");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Usage: kestralon-x [options] [bios-path]\n\nStart:\n", 0), 0u);
  const std::string last = "  -h, --help                print this help and exit\n";
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

}  // namespace
