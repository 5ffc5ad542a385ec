/*
 * Turns argv into run choices in separate passes. The help and audit scans each look for one
 * request and touch no globals; the main pass walks left to right, writing into the StartChoices
 * it is given and into process-wide variables for headless, hidden-window and replay runs. The
 * help scan and the main pass must agree on which options take a value, so a new value option
 * belongs both in kTakesValue and in the chain of cli_parse.
 */
#include "host/startup/host_cli.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/startup/host_paths.h"
#include "state/replay_cli.h"

// This text is itself the printf format, so a literal percent sign added here must be doubled, and
// a second conversion would read an argument that cli_print_usage does not pass.
const char kCliUsage[] =
    "Usage: %s [options] [bios-path]\n"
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

namespace {

bool takes_value(const char* arg) {
  // The function cli_help_requested shares its name with the struct. Lookup before `::` ignores
  // functions, so this still reaches the struct's table.
  for (std::string_view opt : cli_help_requested::kTakesValue)
    if (opt == arg) return true;
  return false;
}

// A decimal number with the usual leading blanks and sign; text that is no
// number gives 0.
int32_t number(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// The last TCP port: the debug port is kept as 16 bits, so a larger number
// would name another port than the one asked for.
constexpr int32_t kLastTcpPort = 65535;

}  // namespace

bool cli_help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    // Steps onto the value, and the loop's own increment then passes it: `--bios --help` is a
    // path, not a request for help. When the option stands last, the index simply runs past argc
    // and the loop ends.
    if (takes_value(argv[i])) ++i;
  }
  return false;
}

void cli_print_usage(const char* argv0) {
  const std::string name = exe_file_from_argv(argv0).filename().string();
  std::printf(kCliUsage, name.c_str());
  std::fflush(stdout);
}

// Only the first occurrence of the option counts. `roots` may be null when the caller just wants
// to know whether the option is there; without the option the vector is left as it was.
bool cli_audit_roots(int argc, char** argv, std::vector<std::filesystem::path>* roots) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
    if (roots) {
      roots->clear();
      // `--audit-mod-plugins a b --headless` gives a and b. With nothing after the option the list
      // is empty, yet the answer is still true.
      for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j)
        roots->emplace_back(argv[j]);
    }
    return true;
  }
  return false;
}

void cli_parse(int argc, char** argv, StartChoices& c) {
  // An option that needs a value and stands last falls through as if it did
  // not match; an argument that begins with "-" and matches nothing is
  // skipped without a word. Values are judged where they are used.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Guards each read of argv[++i]. A trailing `--disc` has no value, so it matches no option and
    // ends in the branch for a leading dash instead of being taken as the BIOS path. A value is
    // not inspected here: `--renderer --headless` consumes `--headless` as the renderer's name.
    const bool has_value = i + 1 < argc;
    auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
    // Options that name a file or folder share this helper, which also receives c.path_values;
    // other values are read directly from argv.
    auto path = [&]() { return std::string(take_path_argument(argc, argv, i, c.path_values)); };

    // The pre-increment lands on the value, and the loop's increment then moves on to the next
    // argument. For single-valued options a later occurrence overwrites an earlier one, while
    // `--set` appends, keeping command-line order.
    if (is("--replay") && has_value) g_replay_cli_path = argv[++i];
    else if (is("--replay-verdict") && has_value) g_replay_cli_verdict = argv[++i];
    else if (is("--replay-fast")) g_replay_cli_fast = true;
    else if (is("--bios") && has_value) c.bios_path = path(), c.bios_given = true;
    else if (is("--game") && has_value) c.game_config_path = path();
    else if (is("--disc") && has_value) c.disc_path = path();
    else if (is("--debug-port") && has_value) {
      const char* text = argv[++i];
      // strtol gives 0 for text without a number and saturates on overflow, so an enormous port
      // still compares as past the last one.
      const long value = std::strtol(text, nullptr, 10);
      // Kept as 16 bits, a number past the last port would open the debug
      // server (which drives the game) on a port nobody named.
      c.debug_port_refused = value > kLastTcpPort;
      // 65535 is kept, while 70000 is refused and stored as -1. The lower clamp matters where long
      // is wider than 32 bits: -4294967295 would otherwise narrow to port 1. Flag and port are
      // both assigned each time, so a later valid `--debug-port` replaces a refused one.
      c.debug_port = c.debug_port_refused ? -1 : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
      if (c.debug_port_refused) {
        std::fprintf(stderr, "kestralon: --debug-port %s is past the last port (65535); the debug server is not started\n",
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
      // Another name is taken as the option's value and changes nothing.
      const char* name = argv[++i];
      // The comparison is case-sensitive: after `--renderer opengl`, a later `--renderer Vulkan`
      // leaves the choice at 1.
      if (std::strcmp(name, "software") == 0) c.renderer_choice = 0;
      else if (std::strcmp(name, "opengl") == 0) c.renderer_choice = 1;
      else if (std::strcmp(name, "vulkan") == 0) c.renderer_choice = 2;
    } else if (is("--window-title") && has_value) c.window_title = argv[++i];
    else if (is("--launcher-disc-check")) c.launcher_disc_check = true;
    else if (is("--launcher")) {
      ::setenv("ZELVAR_LAUNCHER_PREGAME", "1", 1);
      // Neither launcher option clears the other's flag. host_launcher_handoff tests
      // launcher_forced first, so `--launcher` wins in either order. `--netplay-query` sets the
      // same flag because the query is answered inside the launcher branch.
      c.launcher_forced = true;
    } else if (is("--no-launcher") || is("--skip-launcher")) {
      // --skip-launcher is the launcher's own spelling of --no-launcher.
      c.no_launcher = true;
    }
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
    else if (a[0] == '-') {
      // Not an option of this pass (the early scans answered theirs).
    } else if (!c.bios_given) c.bios_path = a, c.bios_given = true;
    else {
      // Reached when a bare argument follows a BIOS already named, whether by `--bios` or by an
      // earlier bare argument. The first choice stands here, although a later `--bios` would still
      // replace it.
      std::fprintf(stderr, "kestralon: ignoring unexpected positional argument after BIOS selection: %s\n", a);
      std::fflush(stderr);
    }
  }
}
