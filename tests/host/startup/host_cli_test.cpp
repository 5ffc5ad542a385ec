// The help scan, the plugin-audit scan and the main pass over the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "host/startup/host_cli.h"
#include "host/host_test_util.h"
#include "state/replay_cli.h"

namespace {

// Owns an argv made of `words` (the program name first).
struct Args {
  // The pointers are taken once `words` is complete and lead into its strings, so `words` must not
  // grow or be reassigned afterwards. A copied Args keeps pointers into the source's strings, so
  // the source has to outlive the copy.
  explicit Args(std::initializer_list<std::string> list) : words(list) {
    for (std::string& w : words) argv.push_back(w.data());
  }
  // `argv` gets no closing null entry, so this count is the only bound a reader of data() has.
  int argc() const { return static_cast<int>(words.size()); }
  char** data() { return argv.data(); }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// Part of what the parser learns lands in process-wide globals and one environment variable
// instead of in StartChoices. Resetting them on both sides of a test keeps one test's options out
// of the next, whichever order they run in.
class Cli : public ::testing::Test {
 protected:
  Cli() { reset(); }
  ~Cli() override { reset(); }
  // Static and callable in mid-test too: a second parse() does not clear what the first one left
  // in the globals. Any further global that cli_parse comes to write needs a line here.
  static void reset() {
    g_headless = g_headless_opengl = g_hidden_window = 0;
    g_replay_cli_path.clear();
    g_replay_cli_verdict.clear();
    g_replay_cli_fast = false;
    unsetenv("ZELVAR_LAUNCHER_PREGAME");
  }
  // Runs the main pass on a fresh StartChoices, so no choice carries over between two calls in one
  // test; the globals do carry over.
  StartChoices parse(Args args) {
    StartChoices c;
    // The netplay defaults have to be in place before the parse, since the net options then
    // overwrite single fields of them. Filling them in afterwards would wipe out what the command
    // line asked for.
    psx_netplay_config_defaults(&c.netplay);
    cli_parse(args.argc(), args.data(), c);
    return c;
  }
};

// A word that looks like a help option counts only where an option could stand. After an option
// that takes a value it is that value.
TEST_F(Cli, HelpScanSkipsOptionValues) {
  struct Case {
    Args args;
    bool help;
  };
  // In the first row `-h` is the title's text, so no help. In the fifth the first `-h` is used up
  // as the session id and the second one asks for help. `--fullscreen` takes no value, so the
  // `--help` after it counts.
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
  // Collecting starts after the audit option and ends at `--x`, so `a` and `b c` are roots and `d`
  // is not. The root with a space stays one entry.
  Args args{"k", "--headless", "--audit-mod-plugins", "a", "b c", "--x", "d"};
  std::vector<std::filesystem::path> roots;
  ASSERT_TRUE(cli_audit_roots(args.argc(), args.data(), &roots));
  EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"a", "b c"}));
  // The same vector goes in again with two roots still in it, so the empty result shows that the
  // scan clears its output first.
  Args none{"k", "--audit-mod-plugins", "--headless"};
  ASSERT_TRUE(cli_audit_roots(none.argc(), none.data(), &roots));
  EXPECT_TRUE(roots.empty());
  Args absent{"k", "--headless"};
  // The return value tells "not asked for" from "asked for without a folder", which gives true and
  // an empty list.
  EXPECT_FALSE(cli_audit_roots(absent.argc(), absent.data(), &roots));
}

TEST_F(Cli, ValuesAndFlags) {
  // The port text `  -12x` covers three things at once: leading blanks are skipped, the sign is
  // read and the trailing letter ends the number.
  StartChoices c = parse(Args{"k", "--game", "g.toml", "--debug-port", "  -12x", "--set", "a.b=1",
                              "--set", "c.d=2", "--windowed", "--renderer", "vulkan", "--window-title",
                              "T", "--replay", "r.psxrpl", "--replay-verdict", "v.json", "--replay-fast",
                              "--game-mode", "--launcher-disc-check", "--memcard-dir", "cards",
                              "--data-dir", "data"});
  EXPECT_EQ(c.game_config_path.value(), "g.toml");
  // Read as a decimal number: a negative one keeps the configured port.
  EXPECT_EQ(c.debug_port, -12);
  EXPECT_FALSE(c.debug_port_refused);
  // A repeated `--set` adds to the list in command-line order; it does not replace the earlier
  // one.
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
  // A bare word would be taken as the BIOS path, so this also shows that each value above was
  // consumed by its own option.
  EXPECT_FALSE(c.bios_given);
  EXPECT_EQ(c.bios_path, "bios/SCPH1001.BIN");
}

// --debug-port is read as a decimal number (text that is none gives 0, which
// keeps the debug server's own port). A number past 65535 would be cut to 16
// bits and open the server on another port (70000 is 4464): it keeps the
// server off and says so.
TEST_F(Cli, DebugPortTable) {
  struct Case {
    const char* text;
    int32_t port;
    bool refused;
  };
  // Reading stops at the first character that is no digit, so `12x` gives 12 and `0x50` gives 0.
  // The limit lies between 65535, accepted, and 65536, refused. The last row does not fit in 32
  // bits and must still be refused, not wrapped into some valid port.
  const Case cases[] = {
      {"4391", 4391, false}, {"1", 1, false},          {"65535", 65535, false}, {"0", 0, false},
      {"-1", -1, false},     {"abc", 0, false},        {"", 0, false},          {"12x", 12, false},
      {" 80", 80, false},    {"+80", 80, false},       {"0x50", 0, false},      {"65536", -1, true},
      {"70000", -1, true},   {"99999999999999", -1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("--debug-port '") + k.text + "'");
    testing::internal::CaptureStderr();
    const StartChoices c = parse(Args{"k", "--debug-port", k.text});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.debug_port, k.port);
    // The port alone cannot tell a refusal: `-1` typed by the user and a refused `65536` both end
    // as -1, and only this flag differs.
    EXPECT_EQ(c.debug_port_refused, k.refused);
    if (k.refused)
      EXPECT_EQ(err, std::string("kestralon: --debug-port ") + k.text +
                         " is past the last port (65535); the debug server is not started\n");
    else
      EXPECT_EQ(err, "");
  }
  // 70000 - 65536 = 4464, the port a plain cut to 16 bits would have opened.
  EXPECT_EQ(static_cast<uint16_t>(70000), 4464);
}

TEST_F(Cli, RendererNames) {
  EXPECT_EQ(parse(Args{"k", "--renderer", "software"}).renderer_choice, 0);
  EXPECT_EQ(parse(Args{"k", "--renderer", "opengl"}).renderer_choice, 1);
  EXPECT_EQ(parse(Args{"k", "--renderer", "vulkan"}).renderer_choice, 2);
}

// Nothing in the main pass ends the start or says a word about an option:
// an unknown option is skipped (the word after it is read on its own), an
// unknown renderer is taken as --renderer's value and changes nothing, and an
// option that needs a value but stands last is passed over.
TEST_F(Cli, UnknownOptionsAndMissingValuesPassSilently) {
  // In the `--unknown word` row the option is skipped alone, so `word` becomes the BIOS path.
  // `direct3d` is swallowed as a value, so there the default path stays. Names are case-sensitive:
  // `Vulkan` is no match and the earlier `opengl` (1) stands. A renderer of -1 means none was
  // chosen.
  const struct {
    Args args;
    int renderer;
    bool bios_given;
    const char* bios;
  } cases[] = {
      {Args{"k", "--fulscreen"}, -1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--unknown", "word"}, -1, true, "word"},
      {Args{"k", "-x"}, -1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--renderer", "direct3d"}, -1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--renderer", "opengl", "--renderer", "Vulkan"}, 1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--renderer"}, -1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--windowed", "--disc"}, -1, false, "bios/SCPH1001.BIN"},
      {Args{"k", "--net-slot"}, -1, false, "bios/SCPH1001.BIN"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.words.back());
    testing::internal::CaptureStderr();
    // This passes a copy whose argv still leads into `k.args`, which lives as long as the table.
    const StartChoices c = parse(k.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.renderer_choice, k.renderer);
    EXPECT_EQ(c.bios_given, k.bios_given);
    EXPECT_EQ(c.bios_path, k.bios);
    EXPECT_FALSE(c.disc_path.has_value());
    EXPECT_EQ(c.netplay.enabled, 0u);
  }
  // An option left without its value does not undo the ones before it: `--windowed` still gives 0.
  EXPECT_EQ(parse(Args{"k", "--windowed", "--disc"}).fullscreen_choice, 0);
}

// What the early scans answer (first-run setup, the regional probes) passes
// the main pass without being taken for a BIOS.
TEST_F(Cli, OptionsOfTheEarlyScansPass) {
  // Each option stands alone here, so the check covers the option word itself and not a value
  // after it.
  for (const char* option : {"--setup-selfcheck", "--prepare", "--collect-diagnostics", "--diagnostic",
                             "--regional-probe", "--regional-select-only", "--regional-exec-probe",
                             "--regional-ui-route-probe"}) {
    SCOPED_TRACE(option);
    StartChoices c = parse(Args{"k", option});
    EXPECT_FALSE(c.bios_given);
  }
  // Sets the same flag as `--no-launcher`.
  StartChoices c = parse(Args{"k", "--skip-launcher"});
  EXPECT_TRUE(c.no_launcher);
}

TEST_F(Cli, Positionals) {
  StartChoices c = parse(Args{"k", "word"});
  EXPECT_TRUE(c.bios_given);
  EXPECT_EQ(c.bios_path, "word");
  // The capture starts after the single-word parse, so the text compared below comes from the
  // two-word one alone. The first word is kept and the second is only reported.
  testing::internal::CaptureStderr();
  c = parse(Args{"k", "first", "second"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: ignoring unexpected positional argument after BIOS selection: second\n");
  EXPECT_EQ(c.bios_path, "first");
}

TEST_F(Cli, LauncherAndRunModes) {
  // Contradicting options are both recorded; the parse does not settle which one wins.
  StartChoices c = parse(Args{"k", "--launcher", "--no-launcher"});
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_TRUE(c.no_launcher);
  // Stops the test on a missing variable, so the string comparison below has a value to work on.
  ASSERT_NE(getenv("ZELVAR_LAUNCHER_PREGAME"), nullptr);
  EXPECT_STREQ(getenv("ZELVAR_LAUNCHER_PREGAME"), "1");

  // The variable set above is still there, but `c` is new, so launcher_forced here comes from the
  // query option itself.
  c = parse(Args{"k", "--netplay-query", "q.json"});
  EXPECT_TRUE(c.launcher_forced);
  EXPECT_EQ(c.netplay_query.value(), "q.json");

  c = parse(Args{"k", "--headless-opengl"});
  EXPECT_EQ(g_headless, 1);
  EXPECT_EQ(g_headless_opengl, 1);
  EXPECT_TRUE(c.no_launcher);
  // Without this, g_headless would still be 1 from the parse above and the check that a hidden
  // window is not headless would fail.
  reset();
  c = parse(Args{"k", "--hidden-window"});
  EXPECT_EQ(g_hidden_window, 1);
  EXPECT_EQ(g_headless, 0);
  EXPECT_TRUE(c.no_launcher);
}

TEST_F(Cli, NetplayOptions) {
  const std::string long_bind(80, 'b');
  // `--netplay` is not among these words, yet play ends up enabled, so the net options can switch
  // it on by themselves. The slot text `x1` starts with no digit and reads as 0.
  StartChoices c = parse(Args{"k", "--net-slot", "x1", "--net-bind", long_bind, "--net-peer",
                              "10.0.0.2:7777", "--net-delay", "5", "--net-input-player", "1",
                              "--net-session-id", "4000000000"});
  EXPECT_EQ(c.netplay.enabled, 1u);
  EXPECT_EQ(c.netplay.slot, 0);
  // 80 characters go in and 63 come out: an overlong address is cut, and the field still ends in a
  // terminator.
  EXPECT_EQ(std::string(c.netplay.bind), std::string(63, 'b'));
  EXPECT_STREQ(c.netplay.peer, "10.0.0.2:7777");
  EXPECT_EQ(c.netplay.input_delay, 5);
  EXPECT_EQ(c.netplay.input_player, 1);
  // 4000000000 is above 2147483647, so this fails if the id is ever read as a signed 32-bit
  // number.
  EXPECT_EQ(c.netplay.session_id, 4000000000u);
  EXPECT_EQ(parse(Args{"k", "--netplay"}).netplay.enabled, 1u);
  EXPECT_EQ(parse(Args{"k"}).netplay.enabled, 0u);
}

// The usage text, byte for byte.
TEST_F(Cli, UsageTextIsExact) {
  testing::internal::CaptureStdout();
  cli_print_usage("kestralon");
  const std::string out = testing::internal::GetCapturedStdout();
  // Any change to an option's help line, its wrapping or its column has to be made here as well.
  const std::string expected =
      "Usage: kestralon [options] [bios-path]\n"
      "\n"
      "Start:\n"
      "  --disc <path>             mount this disc image (.cue/.bin/.chd/.iso)\n"
      "  --bios <path>             use this BIOS image instead of the remembered one\n"
      "  --game <toml>             load this game config instead of the bundled one\n"
      "  --launcher                show the launcher (wins over skip_launcher)\n"
      "  --no-launcher             skip the launcher and boot straight in\n"
      "  --game-mode               fullscreen, no launcher once a disc is set up\n"
      "  --no-game-mode            never use game mode\n"
      "  --fullscreen              this run in fullscreen (not saved)\n"
      "  --windowed                this run in a window (not saved)\n"
      "  --renderer <name>         software | opengl | vulkan for this run\n"
      "  --window-title <text>     window title for this run\n"
      "\n"
      "Files:\n"
      "  --data-dir <dir>          keep settings.toml, bios.cfg, disc.cfg, memory\n"
      "                            cards, saves, key bindings and cache/ in <dir>\n"
      "                            instead of beside the program (created if missing;\n"
      "                            a relative <dir> is taken from the program folder)\n"
      "  --memcard-dir <dir>       memory cards and game options in <dir> (wins over\n"
      "                            --data-dir for cards)\n"
      "  --set SECTION.KEY=VALUE   override one settings.toml value for this run only,\n"
      "                            never saved; repeatable (e.g. --set audio.volume=50)\n"
      "\n"
      "Netplay:\n"
      "  --netplay                 enable delay-sync LAN play (also PSX_NETPLAY=1)\n"
      "  --net-slot <0|1>          local player slot\n"
      "  --net-input-player <n>    host device to sample (0=P1, 1=P2)\n"
      "  --net-bind <host:port>    local UDP bind (default 0.0.0.0:7777)\n"
      "  --net-peer <host:port>    peer address\n"
      "  --net-delay <n>           input delay in ticks (default 2)\n"
      "  --net-session-id <n>      session id, must match the peer\n"
      "  --netplay-query <request> answer a netplay query and exit\n"
      "\n"
      "Testing and tools:\n"
      "  --headless                no window or audio; driven over the debug port\n"
      "  --headless-opengl         hidden OpenGL context, no audio or controllers\n"
      "  --hidden-window           full presenter in a window that is never shown\n"
      "  --debug-port <n>          TCP debug-server port\n"
      "  --replay <file>           play a recorded input replay\n"
      "  --replay-verdict <file>   write the replay verdict to <file>\n"
      "  --replay-fast             play the replay unthrottled\n"
      "  --launcher-disc-check     check the launcher's disc choice and exit\n"
      "  --audit-mod-plugins <dir>...  check the mod manifests and exit\n"
      "  -h, --help                print this help and exit\n";
  EXPECT_EQ(out, expected);
}

TEST_F(Cli, UsageNamesTheProgram) {
  testing::internal::CaptureStdout();
  // The folder part of the path must be gone from the usage line, while the rest of the name, `-x`
  // included, stays.
  cli_print_usage("/opt/k/kestralon-x");
  const std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The check below does the same for the end of the text.
  EXPECT_EQ(out.rfind("Usage: kestralon-x [options] [bios-path]\n\nStart:\n", 0), 0u);
  const std::string last = "  -h, --help                print this help and exit\n";
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

}  // namespace
