#include "host/startup/host_cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/startup/host_paths.h"
#include "state/replay_cli.h"

const char kCliUsage[] =
    "Usage: %s [options] [bios-path]\n"
    "\n"
    "Start:\n"
    "  --disc <path>             mount this disc image (.cue/.bin/.chd/.iso)\n"
    "  --bios <path>             use this BIOS image instead of the remembered one\n"
    "  --game <toml>             load this game config instead of the bundled one\n"
    "  --launcher                show the launcher (wins over skip_launcher)\n"
    "  --no-launcher             skip the launcher and boot straight in\n"
    "  --skip-launcher           the same as --no-launcher\n"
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
    "First-run setup (the program of a new install, before the game is built):\n"
    "  --setup-selfcheck         print what the install still needs (JSON) and exit\n"
    "  --prepare --disc <path> [--bios <path>]\n"
    "                            generate and build the game from your disc (and\n"
    "                            retail BIOS), printing its progress, and exit;\n"
    "                            --disc once per disc of a set\n"
    "  --collect-diagnostics     run the generator's diagnostics and exit\n"
    "  --diagnostic              start the diagnostic build of the game\n"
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
    "Environment:\n"
    "  PSX_EXIT_AFTER_MS=N       end the run N milliseconds after it starts\n"
    "  PSX_EXIT_AFTER_FRAMES=N   end the run after N frames\n"
    "  PSX_FRAME_REPORT_MS=N     print the frame rate every N milliseconds\n"
    "  PSX_LANG=<code>           translate the game's text (translations/ beside\n"
    "                            the game configuration)\n"
    "  PSX_FMV_HD_DIR=<dir>      show the HD movie frames of <dir> (0: none)\n"
    "  PSX_POST_SHADER=<file>    a preset of post-effect passes (OpenGL)\n"
    "  PSX_BLOOM=<0..2>          bloom strength (OpenGL)\n"
    "  PSX_GL_VRAM_BUDGET_MB=N   video memory the OpenGL renderer may use\n"
    "  PSX_FRAME_GEN_METHOD=reprojection | redraw, and PSX_FRAME_GEN_FORCE=1:\n"
    "                            how generated frames are made (OpenGL)\n"
    "  PSX_RB_PREDICT=0          rollback netplay admits its frames in lockstep\n"
    "  PSX_RESIDENT_CACHE=<dir>  the cache of mods' resident packs\n"
    "  PSX_INPUT_ROUTE_FILE=<file>, PSX_INPUT_ROUTE_CAPTURE_DIR=<dir>\n"
    "                            play an input route, and observe it into <dir>\n"
    "  PSX_DEBUG_INPUT_ROUTE_FILE=<file>  the same route, preloaded by the debug\n"
    "                            server before the first frame (not with the above)\n"
    "  PSX_INPUT_ROUTE_RECORD    not available: a run that names it ends (status 2)\n"
    "  PSX_INPUT_ROUTE_PAD_COMMAND_MODEL=pin-f, PSX_INPUT_ROUTE_PAD_ACK_MODEL=<core>,\n"
    "  PSX_INPUT_ROUTE_CARD_MODEL=<core>, PSX_INPUT_ROUTE_MODE_MODEL=<core>\n"
    "                            the pad and card behaviour of the core a route was\n"
    "                            recorded against (an unknown name ends the run)\n"
    "  PSX_CD_SOURCE_CLOCK_TAPE=<file>  the clock tape of the reference drive model\n"
    "  PSX_SOURCE_*, PSX_E_SURVEY      frame-return probes of input-route runs\n"
    "  KESTRALON_BIOS_DIR=<dir>  the shared BIOS folder (else\n"
    "                            ~/.local/share/kestralon/bios)\n"
    "  KESTRALON_KEYBOARD_PROFILES_DIR=<dir>  the launcher's keyboard profiles\n"
    "  KESTRALON_TEXT_AUDIT=<file>  record each text the windows draw, and whether\n"
    "                            it shows whole (the window tests)\n"
    "  KESTRALON_XDELTA3=<exe>   the xdelta3 that decodes mods' derived discs\n"
    "  KESTRALON_DEMO_PASS_DRIVER=stereo | grid  the demo's stereo pairs or grid\n"
    "                            of views (the product flavour of the demo only)\n"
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

// Every option the program takes, with the value it needs (null: none).
// The main pass reads most of them; the early scans (help, plugin audit,
// the regional step, the first-run setup) answer the others before it.
const CliOption kCliOptions[] = {
    {"--disc", "<path>"},
    {"--bios", "<path>"},
    {"--game", "<toml>"},
    {"--launcher", nullptr},
    {"--no-launcher", nullptr},
    {"--skip-launcher", nullptr},
    {"--game-mode", nullptr},
    {"--no-game-mode", nullptr},
    {"--fullscreen", nullptr},
    {"--windowed", nullptr},
    {"--renderer", "software, opengl or vulkan"},
    {"--window-title", "<text>"},
    {"--data-dir", "<dir>"},
    {"--memcard-dir", "<dir>"},
    {"--set", "SECTION.KEY=VALUE"},
    {"--setup-selfcheck", nullptr},
    {"--prepare", nullptr},
    {"--collect-diagnostics", nullptr},
    {"--diagnostic", nullptr},
    {"--netplay", nullptr},
    {"--net-slot", "<0|1>"},
    {"--net-input-player", "<n>"},
    {"--net-bind", "<host:port>"},
    {"--net-peer", "<host:port>"},
    {"--net-delay", "<n>"},
    {"--net-session-id", "<n>"},
    {"--netplay-query", "<request>"},
    {"--headless", nullptr},
    {"--headless-opengl", nullptr},
    {"--hidden-window", nullptr},
    {"--debug-port", "<n>"},
    {"--replay", "<file>"},
    {"--replay-verdict", "<file>"},
    {"--replay-fast", nullptr},
    {"--launcher-disc-check", nullptr},
    {"--audit-mod-plugins", "<dir>..."},
    {"-h", nullptr},
    {"--help", nullptr},
};
const std::size_t kCliOptionCount = sizeof kCliOptions / sizeof kCliOptions[0];

// The regional step's probes, which the usage text does not list.
const char* const kCliHiddenOptions[] = {"--regional-probe", "--regional-select-only", "--regional-exec-probe",
                                         "--regional-ui-route-probe"};

namespace {

bool takes_value(const char* arg) {
  for (std::string_view opt : cli_help_requested::kTakesValue)
    if (opt == arg) return true;
  return false;
}

int32_t number(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// A TCP port: decimal digits only, 1..65535; -1 for anything else.
int32_t tcp_port(const char* text) {
  int32_t value = 0;
  if (!text || !*text) return -1;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > 65535) return -1;
  }
  return value >= 1 ? value : -1;
}

}  // namespace

bool cli_help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    if (takes_value(argv[i])) ++i;
  }
  return false;
}

void cli_print_usage(const char* argv0) {
  const std::string name = exe_file_from_argv(argv0).filename().string();
  std::printf(kCliUsage, name.c_str());
  std::fflush(stdout);
}

bool cli_audit_roots(int argc, char** argv, std::vector<std::filesystem::path>* roots) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
    if (roots) {
      roots->clear();
      for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j)
        roots->emplace_back(argv[j]);
    }
    return true;
  }
  return false;
}

namespace {

bool known_option(const char* a) {
  for (const CliOption& o : kCliOptions)
    if (std::strcmp(a, o.name) == 0) return true;
  for (const char* hidden : kCliHiddenOptions)
    if (std::strcmp(a, hidden) == 0) return true;
  return false;
}

const CliOption* option_named(const char* a) {
  for (const CliOption& o : kCliOptions)
    if (std::strcmp(a, o.name) == 0) return &o;
  return nullptr;
}

// Edit distance of two short option names (a mistyped option and a real one).
std::size_t edit_distance(const std::string& x, const std::string& y) {
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string option_list() {
  std::string out;
  for (const CliOption& o : kCliOptions) {
    if (!out.empty()) out += ", ";
    out += o.name;
  }
  return out;
}

bool refuse_unknown_option(const char* a) {
  std::string closest;
  std::size_t best = 3;  // only a near miss is suggested
  for (const CliOption& o : kCliOptions) {
    const std::size_t d = edit_distance(a, o.name);
    if (d < best) best = d, closest = o.name;
  }
  std::fprintf(stderr, "kestralon: unknown option %s%s%s%s\n  the options are: %s (see --help)\n", a,
               closest.empty() ? "" : " (did you mean ", closest.c_str(), closest.empty() ? "" : "?)",
               option_list().c_str());
  std::fflush(stderr);
  return false;
}

bool refuse_missing_value(const char* a) {
  const CliOption* o = option_named(a);
  std::fprintf(stderr, "kestralon: %s needs a value: %s\n", a, o && o->value ? o->value : "");
  std::fflush(stderr);
  return false;
}

}  // namespace

bool cli_parse(int argc, char** argv, StartChoices& c) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
    auto path = [&]() { return std::string(take_path_argument(argc, argv, i, c.path_values)); };
    // An option that needs a value and stands last names none.
    if (!has_value) {
      const CliOption* o = option_named(a);
      if (o && o->value && !is("--audit-mod-plugins")) return refuse_missing_value(a);
    }

    if (is("--replay") && has_value) g_replay_cli_path = argv[++i];
    else if (is("--replay-verdict") && has_value) g_replay_cli_verdict = argv[++i];
    else if (is("--replay-fast")) g_replay_cli_fast = true;
    else if (is("--bios") && has_value) c.bios_path = path(), c.bios_given = true;
    else if (is("--game") && has_value) c.game_config_path = path();
    else if (is("--disc") && has_value) c.disc_path = path();
    else if (is("--debug-port") && has_value) {
      const char* text = argv[++i];
      c.debug_port = tcp_port(text);
      c.debug_port_refused = c.debug_port < 0;
      if (c.debug_port_refused) {
        std::fprintf(stderr,
                     "kestralon: --debug-port %s is not a port number (1..65535); the debug server "
                     "is not started\n",
                     text);
        std::fflush(stderr);
      }
    }
    else if (is("--memcard-dir") && has_value) c.memcard_dir = path();
    else if (is("--data-dir") && has_value) c.data_dir = path();
    else if (is("--set") && has_value) c.run_overrides.emplace_back(argv[++i]);
    else if (is("--fullscreen")) c.fullscreen_choice = 1;
    else if (is("--windowed")) c.fullscreen_choice = 0;
    else if (is("--renderer") && has_value) {
      const char* name = argv[++i];
      if (std::strcmp(name, "software") == 0) c.renderer_choice = 0;
      else if (std::strcmp(name, "opengl") == 0) c.renderer_choice = 1;
      else if (std::strcmp(name, "vulkan") == 0) c.renderer_choice = 2;
      else {
        std::fprintf(stderr, "kestralon: --renderer %s is not a renderer: the renderers are software, opengl and "
                     "vulkan\n", name);
        std::fflush(stderr);
        return false;
      }
    } else if (is("--window-title") && has_value) c.window_title = argv[++i];
    else if (is("--launcher-disc-check")) c.launcher_disc_check = true;
    else if (is("--launcher")) {
      ::setenv("ZELVAR_LAUNCHER_PREGAME", "1", 1);
      c.launcher_forced = true;
    } else if (is("--no-launcher") || is("--skip-launcher")) c.no_launcher = true;
    else if (is("--game-mode")) c.game_mode_choice = 1;
    else if (is("--no-game-mode")) c.game_mode_choice = 0;
    else if (is("--headless-opengl")) g_headless = 1, g_headless_opengl = 1, c.no_launcher = true;
    else if (is("--netplay-query") && has_value) c.netplay_query = argv[++i], c.launcher_forced = true;
    else if (is("--headless")) g_headless = 1, c.no_launcher = true;
    else if (is("--hidden-window")) g_hidden_window = 1, c.no_launcher = true;
    else if (is("--netplay")) c.netplay.enabled = 1;
    else if (is("--net-slot") && has_value) c.netplay.enabled = 1, c.netplay.slot = number(argv[++i]);
    else if (is("--net-input-player") && has_value)
      c.netplay.enabled = 1, c.netplay.input_player = number(argv[++i]);
    else if (is("--net-bind") && has_value)
      c.netplay.enabled = 1, psx_netplay_copy_endpoint(c.netplay.bind, argv[++i]);
    else if (is("--net-peer") && has_value)
      c.netplay.enabled = 1, psx_netplay_copy_endpoint(c.netplay.peer, argv[++i]);
    else if (is("--net-delay") && has_value)
      c.netplay.enabled = 1, c.netplay.input_delay = number(argv[++i]);
    else if (is("--net-session-id") && has_value)
      c.netplay.enabled = 1,
      c.netplay.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (is("--audit-mod-plugins")) {
      // Answered before this pass; its folders are not a BIOS.
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) ++i;
    } else if (a[0] == '-') {
      // The early scans' options (setup, regional probes, help) were
      // answered before; anything else is a mistake the player is told of.
      if (!known_option(a)) return refuse_unknown_option(a);
    } else if (!c.bios_given) c.bios_path = a, c.bios_given = true;
    else {
      std::fprintf(stderr, "kestralon: ignoring unexpected positional argument after BIOS selection: %s\n", a);
      std::fflush(stderr);
    }
  }
  return true;
}
