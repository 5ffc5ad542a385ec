// The setup host at start-up: the self-check report, diagnostics
// collection, the headless preparation and the hand-over to the built
// product.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "base/process_exit.h"
#include "disc/bios_validation.h"
#include "launcher/codegen_host_internal.h"

namespace {

bool has_arg(int argc, char** argv, const char* what) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], what) == 0) return true;
  return false;
}

// A JSON string with a backslash before each backslash and double quote.
std::string json_quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A folder name may hold a line end or another control character: the
    // report stays one valid JSON object whatever the path is.
    if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += *p;
  }
  return out + "\"";
}

[[noreturn]] void host_prepare_fail(int status, const std::string& text) {
  std::fprintf(stderr, "kestralon-codegen: prepare failed: %s\n", text.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  psx_exit(status);
}

// game.toml's "openbios = false" (the last such line decides).
bool openbios_disallowed() {
  // An unreadable file counts as no ban. Tables are not tracked, so the key counts wherever it
  // stands in the file.
  std::string text;
  if (!psx::read_bounded_file(g_codegen.game_toml, psx::kConfigFile, &text, nullptr)) return false;
  bool disallowed = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The prefix test works on an empty rest too, since compare accepts a start equal to the
    // length. A longer key such as openbios_path falls out at the test for the equals sign.
    if (line.compare(i, 8, "openbios") != 0) continue;
    i += 8;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    // Only the first five characters of the value are compared, so a comment behind false does no
    // harm, and any other value turns an earlier ban off again.
    disallowed = line.compare(i, 5, "false") == 0;
  }
  return disallowed;
}

// Both paths must exist, or realpath fails and the answer is false. With links resolved, a prefix
// counts just when a separator follows it: /a/build holds /a/build/x but not /a/build2/x.
bool inside_folder(const std::string& path, const std::string& folder) {
  char rp[PATH_MAX], rf[PATH_MAX];
  if (!::realpath(path.c_str(), rp) || !::realpath(folder.c_str(), rf)) return false;
  std::string f = rf;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  const std::string p = rp;
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (p[f.size()] == '/' || p[f.size()] == '\\'));
}

// ---- --prepare ---------------------------------------------------------------------------

[[noreturn]] void headless_prepare(const KestralonCodegenConfig* config, int argc, char** argv) {
  // Runs setup without a window and does not return. The order matters: arguments, discs, project
  // and BIOS are checked first, and a refusal there ends with status 2; then the disc set is
  // stored, and generation and the build run, whose failures end with 1 or a higher status from
  // the last tool.
  std::vector<std::string> discs;
  const char* bios_arg = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--disc") == 0 && i + 1 < argc) {
      if (discs.size() >= static_cast<size_t>(kCodegenMaxDiscs)) {
        char text[96];
        std::snprintf(text, sizeof text, "at most %d discs (--disc once per disc)", kCodegenMaxDiscs);
        host_prepare_fail(2, text);
      }
      discs.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--bios") == 0 && i + 1 < argc && !bios_arg) {
      bios_arg = argv[++i];
    }
  }
  if (discs.empty() || discs[0].empty()) host_prepare_fail(2, "--prepare needs --disc <your disc image>");
  std::vector<std::string> resolved;
  // Each disc is turned into an absolute path before any lasting step, so one missing file ends
  // the run with nothing generated or stored.
  for (const std::string& d : discs) {
    char real[1100];
    if (!absolutize_existing_file(real, sizeof real, d.c_str())) host_prepare_fail(2, "disc image not found: " + d);
    resolved.emplace_back(real);
  }
  ZelvarLauncherCGameInfo info{};
  kestralon_codegen_host_apply(&info, config);
  if (!g_codegen.ready || !info.generate)
    host_prepare_fail(2, "the game's project folder (game.toml and kestralon_cli.py) was not found next to this program");
  if (!info.rebuild) host_prepare_fail(2, "the build folder could not be formed");
  // A finished setup ends here with status 0, before the BIOS and disc choices are handled.
  if (!kestralon_codegen_host_sources_missing(config) && path_is_file(g_codegen.product_exe)) {
    g_codegen.headless_mark = 1.0f;
    host_prepare_progress(nullptr, 1.0f, "Already set up");
    psx_exit(0);
  }
  // A program running out of the build folder would have that folder rebuilt under it. A self path
  // that cannot be found skips this test.
  const std::string self = host_self_exe_path();
  if (!self.empty() && inside_folder(self, g_codegen.build_dir))
    host_prepare_fail(2, "run --prepare from the setup program, not from the build folder");
  if (bios_arg) {
    char found[1100];
    if (!absolutize_existing_file(found, sizeof found, bios_arg))
      host_prepare_fail(2, std::string("BIOS file not found: ") + bios_arg);
    if (!retail_bios_file_ok_c(found)) {
      char text[1400];
      std::snprintf(text, sizeof text, "%s is not the BIOS this game needs (%s, 512 KB)", found,
                    psx_expected_bios_label());
      host_prepare_fail(2, text);
    }
    host_persist_setup(nullptr, nullptr, found);
  } else if (openbios_disallowed()) {
    char found[1100];
    // Reached just when game.toml rules openbios out; without that line a missing BIOS does not
    // stop the preparation.
    if (!resolve_bios_arg(found, sizeof found)) {
      std::string folder = shared_bios_dir();
      // The folder is created so that the one named in the message exists. If that fails the name
      // is still shown, and an unknown folder becomes the bracketed text.
      if (folder.empty() || !mkdir_p(folder)) folder = folder.empty() ? "(no per-user folder known)" : folder;
      char text[1600];
      std::snprintf(text, sizeof text,
                    "no PlayStation BIOS found. Put your %s dump (any file name) in %s, or pass --bios <file>",
                    psx_expected_bios_label(), folder.c_str());
      host_prepare_fail(2, text);
    }
  }
  // A single disc is instead handed to persist_relaunch_sidecars() after the build, where a set of
  // several passes null.
  if (resolved.size() > 1) {
    std::vector<const char*> ptrs;
    for (const std::string& d : resolved) ptrs.push_back(d.c_str());
    host_write_disc_set(ptrs.data(), static_cast<int32_t>(ptrs.size()));
  }
  char error[1024] = {};
  char out[1100] = {};
  // A last exit of 3 is passed on as 3, while 0 and 1 both end as 1, so a failure cannot report
  // success. The step's own error text goes before the fallback.
  auto fail_with = [&](const char* fallback) {
    const int status = g_codegen.last_exit > 1 ? static_cast<int>(g_codegen.last_exit) : 1;
    host_prepare_fail(status, error[0] ? error : fallback);
  };
  g_codegen.prepare_started_s = 0.0;
  g_codegen.prepare_estimate = {};
  g_codegen.prepare_last_line.clear();
  // The generate map holds 0.0 and 0.45, the build map below 0.45 and 0.55: the second starts
  // where the first ends and the shares add up to 1.0, so changing one calls for changing the
  // other.
  ProgressMapping generate_map{0.0f, 0.45f, 1, 2, "generate"};
  if (!host_preflight_project_root(error, sizeof error)) fail_with("generate failed");
  if (!host_generate_body(resolved[0].c_str(), out, sizeof out, error, sizeof error, host_prepare_progress,
                          &generate_map))
    fail_with("generate failed");
  ProgressMapping build_map{0.45f, 0.55f, 2, 2, "build"};
  // Takes the larger of the mark reached and 0.461, so this step does not report less than before:
  // a mark of 0.50 stays 0.50, one of 0.45 becomes 0.461.
  host_prepare_progress(nullptr, g_codegen.headless_mark > 0.461f ? g_codegen.headless_mark : 0.461f,
                        "Checking native build tools\xE2\x80\xA6");
  char cmake[64];
  if (!find_on_path("cmake", cmake, sizeof cmake) || !cmake_path_runs(cmake) || !host_system_toolchain_ready()) {
    std::snprintf(error, sizeof error,
                  "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your "
                  "package manager, then check tools again.");
    fail_with("rebuild failed");
  }
  g_codegen.toolchain_bin[0] = '\0';
  if (!find_python()) {
    std::snprintf(error, sizeof error,
                  "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
                  "DUSKFEN_PYTHON.");
    fail_with("rebuild failed");
  }
  host_prepare_progress(&build_map, 0.05f, "Starting rebuild (cmake)\xE2\x80\xA6");
  // Each option and value is its own element, so a path with blanks needs no quoting here. As in
  // generation, only the first disc is passed.
  std::vector<std::string> rebuild = {g_codegen.python, g_codegen.cli_path, "rebuild", "--project-root",
                                      g_codegen.project_root, "--config", g_codegen.game_toml, "--build-dir",
                                      g_codegen.build_dir, "--target", g_codegen.build_target, "--exe-basename",
                                      g_codegen.exe_basename, "--disc", resolved[0], "--no-pgo", "--prune-after",
                                      "build-intermediates", "--json-progress"};
  if (!run_cli_posix(rebuild, host_prepare_progress, &build_map, error, sizeof error, "kestralon rebuild"))
    fail_with("rebuild failed");
  // A good result from the tool is not enough: the product must exist at the expected path, or the
  // hand-over would have nothing to start.
  if (!path_is_file(g_codegen.product_exe)) {
    if (!copy_fits(error, sizeof error, std::string("Build succeeded but binary missing: ") + g_codegen.product_exe))
      copy_fits(error, sizeof error, "Build succeeded but binary missing");
    fail_with("rebuild failed");
  }
  host_prepare_progress(&build_map, 1.0f, "Build complete");
  persist_relaunch_sidecars(g_codegen.product_exe, resolved.size() == 1 ? resolved[0].c_str() : nullptr);
  std::fprintf(stderr, "kestralon-codegen: prepare built %s\n", g_codegen.product_exe);
  std::fflush(stderr);
  host_prepare_progress(nullptr, 1.0f, "Ready to play");
  psx_exit(0);
}

// ---- --collect-diagnostics ------------------------------------------------------------------

[[noreturn]] void collect_diagnostics(const KestralonCodegenConfig* config) {
  // Ends with 1 when the config, project folder, Python or a fitting CLI path is missing;
  // otherwise hands the work to the diagnostics command of the Python tool and exits 0 or 1 by its
  // result.
  if (!cfg_complete(config)) {
    std::fprintf(stderr, "kestralon-codegen: no codegen host config linked\n");
    psx_exit(1);
  }
  codegen_take_config(config);
  if (!discover_project_root()) {
    std::fprintf(stderr, "kestralon-codegen: project root not found\n");
    psx_exit(1);
  }
  g_codegen.toolchain_bin[0] = '\0';
  if (!find_python()) {
    std::fprintf(stderr,
                 "kestralon-codegen: no usable Python; install Python 3 or the portable toolchain, then rerun "
                 "--collect-diagnostics\n");
    psx_exit(1);
  }
  const std::string cli = path_join(g_codegen.project_root, cfg_cli_script(config));
  if (!copy_fits(g_codegen.cli_path, sizeof g_codegen.cli_path, cli)) {
    std::fprintf(stderr, "kestralon-codegen: CLI path too long\n");
    psx_exit(1);
  }
  char error[512];
  const int ok = run_cli_posix({g_codegen.python, cli, "diagnostics", "--project-root", g_codegen.project_root},
                               nullptr, nullptr, error, sizeof error, "kestralon diagnostics");
  if (!ok && error[0]) std::fprintf(stderr, "kestralon-codegen: %s\n", error);
  psx_exit(ok ? 0 : 1);
}

// ---- Diagnostic product ----------------------------------------------------------------------

// The product to start in diagnostic mode: the diagnostic product, built on
// the first request; the normal product when that fails.
void choose_diagnostic_product(std::string* product) {
  // *product comes in as the normal product and is written only when a diagnostic one exists, so
  // each failure below leaves the caller with the normal one.
  char diag[1300];
  if (resolve_diagnostic_exe_path(diag, sizeof diag) && path_is_file(diag)) {
    *product = diag;
    std::fprintf(stderr,
                 "kestralon-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s\n",
                 "diagnostic-mode.txt", "KESTRALON_DIAGNOSTIC", "build-diagnostic");
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr,
               "kestralon-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the "
               "diagnostic product is built on first request, not at setup).\n",
               "build-diagnostic");
  std::fflush(stderr);
  // An empty failure text means that the steps so far went well; each later step tests it, and the
  // first reason found is the one reported.
  std::string failure;
  const std::string root = g_codegen.project_root;
  if (!g_codegen.cli_path[0]) {
    std::string cli = path_join(root, cfg_cli_script(g_codegen.config));
    if (!path_is_file(cli)) cli = path_join(root, "kestralon/kestralon_cli.py");
    if (!path_is_file(cli) || !copy_fits(g_codegen.cli_path, sizeof g_codegen.cli_path, cli))
      failure = "kestralon_cli.py not found under " + root;
  }
  if (failure.empty() && !g_codegen.game_toml[0]) {
    const std::string toml = path_join(root, cfg_game_config(g_codegen.config));
    if (!path_is_file(toml) || !copy_fits(g_codegen.game_toml, sizeof g_codegen.game_toml, toml))
      failure = "game.toml not found under " + root;
  }
  if (failure.empty()) {
    g_codegen.ready = true;
    if (!g_codegen.build_dir[0]) {
      failure = "CMake build environment is not available.";
    } else {
      char out[1300], error[1024] = {};
      // The path is resolved anew after the build, because the name file in the build folder,
      // which can change the program name, may not have existed before.
      if (host_rebuild_game_ex(nullptr, false, true, out, sizeof out, error, sizeof error, nullptr, nullptr) &&
          resolve_diagnostic_exe_path(diag, sizeof diag) && path_is_file(diag)) {
        *product = diag;
        return;
      }
      failure = error[0] ? error : "build finished but build-diagnostic/ has no product";
    }
  }
  std::fprintf(stderr,
               "kestralon-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI rebuild "
               "with --diagnostic-only --diagnostic-dir to create it by hand.\n",
               failure.empty() ? "unknown error" : failure.c_str());
  std::fflush(stderr);
}

// Takes a leading slash of either kind or a drive letter with a colon. p[1] is read only after
// p[0] proved to be a letter, so an empty string is not overrun.
bool is_absolute_path(const char* p) {
  return p && (p[0] == '/' || p[0] == '\\' || (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'));
}

}  // namespace

// ---- Self-check --------------------------------------------------------------------------------

bool resolve_diagnostic_exe_path(char* out, size_t size) {
  // Forms the path without testing that a file is there; callers add path_is_file(). It fails
  // without a project folder, with an unacceptable name or with a path over 1299 bytes, which with
  // its terminator fills the callers' 1300-byte buffers.
  if (!g_codegen.project_root[0]) return false;
  const std::string folder = path_join(g_codegen.project_root, "build-diagnostic");
  std::string name = g_codegen.exe_basename;
  if (g_codegen.build_target[0]) {
    char file[300], line[256];
    // For a target called game the name is read from kestralon_exe_name-game.txt; if that cannot
    // be read, exe_basename stands.
    std::snprintf(file, sizeof file, "kestralon_exe_name-%s.txt", g_codegen.build_target);
    if (read_line_file(path_join(folder, file), line, sizeof line)) name = line;
  }
  if (!product_name_acceptable(name)) return false;
  const std::string path = path_join(folder, name);
  return path.size() <= 1299 && copy_fits(out, size, path);
}

// Any one of argument, environment or marker file is enough. The marker needs a known project
// folder, so discovery must come before this call for it to count.
bool diagnostic_mode_requested(int argc, char** argv) {
  if (has_arg(argc, argv, "--diagnostic")) return true;
  if (env_flag("KESTRALON_DIAGNOSTIC")) return true;
  return g_codegen.project_root[0] && path_is_file(path_join(g_codegen.project_root, "diagnostic-mode.txt"));
}

// Reads the project's game.toml line by line; the last overlay_cache line decides, in whatever
// table it stands, and a missing file or key means off.
bool overlay_cache_configured() {
  if (!g_codegen.project_root[0]) return false;
  FILE* f = nullptr;
  const std::string toml = path_join(g_codegen.project_root, "game.toml");
  if (!path_is_file(toml) || !(f = std::fopen(toml.c_str(), "r"))) return false;
  bool on = false;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, "overlay_cache", 13) != 0) continue;
    // 13 is the length of overlay_cache. The equals sign must follow after blanks, so a key such
    // as overlay_cache_dir does not match.
    p += 13;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    on = std::strncmp(p, "true", 4) == 0;
  }
  std::fclose(f);
  return on;
}

namespace {

// The game's name in the project's game configuration ("name" of [game]),
// empty when the file or the key is missing: the name the program's window
// shows, so the report names the game as the player sees it.
std::string configured_game_name(const std::string& toml) {
  // Unlike the two flag readers, this one tracks tables and stops at the first quoted name inside
  // [game]; name lines without a closed quoted value are passed over.
  std::string text, error;
  if (!psx::read_bounded_file(toml, psx::kConfigFile, &text, &error)) return "";
  bool in_game = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == '[') {
      in_game = line.compare(0, 6, "[game]") == 0;
      continue;
    }
    if (!in_game || line.compare(0, 4, "name") != 0) continue;
    size_t p = line.find_first_not_of(" \t", 4);
    if (p == std::string::npos || line[p] != '=') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || line[p] != '"') continue;
    const size_t close = line.find('"', p + 1);
    if (close == std::string::npos) continue;
    // For name = "Ab" the quotes are at 7 and 10, so the two characters from 8 on are taken.
    const std::string name = line.substr(p + 1, close - p - 1);
    // Escapes are left to the configuration reader: such a name is not used.
    return name.find('\\') == std::string::npos ? name : "";
  }
  return "";
}

}  // namespace

// Prints one JSON object to stdout and returns 1 without a config or project folder, 2 when
// sources are missing, else 0. The other fields are reported and do not themselves change the
// status.
int host_selfcheck_report(const KestralonCodegenConfig* config, int argc, char** argv) {
  if (!cfg_complete(config)) {
    std::printf("{\"error\": \"no codegen host config linked\"}\n");
    std::fflush(stdout);
    return 1;
  }
  codegen_take_config(config);
  if (!g_codegen.project_root[0] && !discover_project_root()) {
    std::printf("{\"error\": \"project root not found\"}\n");
    std::fflush(stdout);
    return 1;
  }
  resolve_build_paths();
  const bool missing = kestralon_codegen_host_sources_missing(config);
  const bool dispatch = path_is_file(path_join(g_codegen.project_root, cfg_game_dispatch(config)));
  const bool backends = generated_bios_backend_linkable(path_join(g_codegen.project_root, "kestralon/generated"),
                                                        kCodegenBiosStem);
  char diag[1300];
  const bool diag_present = resolve_diagnostic_exe_path(diag, sizeof diag) && path_is_file(diag);
  const bool diag_requested = diagnostic_mode_requested(argc, argv);
  const bool overlay = overlay_cache_configured();
  // Toolchain: CMake (from CMAKE, else the search path) must run, then the
  // portable toolchain must pass. Every probe is a plain program start.
  g_codegen.repair_note[0] = '\0';
  g_codegen.toolchain_bin[0] = '\0';
  bool toolchain = false;
  // A CMAKE value that names no file falls back to the search path. Without a running cmake the
  // second probe is not started and toolchain stays false.
  const char* cmake_env = std::getenv("CMAKE");
  char cmake[512] = {};
  if (cmake_env && *cmake_env && path_is_file(cmake_env))
    copy_fits(cmake, sizeof cmake, cmake_env);
  else
    find_on_path("cmake", cmake, sizeof cmake);
  if (cmake[0] && cmake_path_runs(cmake)) toolchain = portable_toolchain_ready();
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", kCodegenBiosCrc);
  const char* t = "true";
  const char* f = "false";
  std::printf("{\n");
  const std::string configured = configured_game_name(path_join(g_codegen.project_root, cfg_game_config(config)));
  std::printf("  \"display_name\": %s,\n",
              json_quoted(configured.empty() ? cfg_display_name(config) : configured.c_str()).c_str());
  // The quoted text is a temporary that lives until the printf call ends, so its c_str() may be
  // passed directly but not kept.
  std::printf("  \"project_root\": %s,\n", json_quoted(g_codegen.project_root).c_str());
  std::printf("  \"expected_bios_stem\": %s,\n", json_quoted(kCodegenBiosStem).c_str());
  std::printf("  \"expected_bios_id\": %s,\n", json_quoted(kCodegenBiosId).c_str());
  std::printf("  \"expected_bios_crc32\": %s,\n", json_quoted(crc).c_str());
  std::printf("  \"game_dispatch\": %s,\n", json_quoted(cfg_game_dispatch(config)).c_str());
  std::printf("  \"game_dispatch_present\": %s,\n", dispatch ? t : f);
  std::printf("  \"bios_backends_present\": %s,\n", backends ? t : f);
  std::printf("  \"sources_missing\": %s,\n", missing ? t : f);
  std::printf("  \"diagnostic_dir\": %s,\n", json_quoted("build-diagnostic").c_str());
  std::printf("  \"diagnostic_build_present\": %s,\n", diag_present ? t : f);
  std::printf("  \"diagnostic_marker\": %s,\n", json_quoted("diagnostic-mode.txt").c_str());
  std::printf("  \"diagnostic_mode_requested\": %s,\n", diag_requested ? t : f);
  std::printf("  \"overlay_cache_configured\": %s,\n", overlay ? t : f);
  std::printf("  \"toolchain_ready\": %s,\n", toolchain ? t : f);
  // The last member has no comma behind it; a new field belongs above this line. The note was
  // cleared before the probes, so it holds no text from earlier work.
  std::printf("  \"toolchain_note\": %s\n", json_quoted(g_codegen.repair_note).c_str());
  std::printf("}\n");
  std::fflush(stdout);
  return missing ? 2 : 0;
}

// Returns only when the option is absent; otherwise the report's result becomes the exit status.
void host_selfcheck_or_return(const KestralonCodegenConfig* config, int argc, char** argv) {
  if (!has_arg(argc, argv, "--setup-selfcheck")) return;
  psx_exit(host_selfcheck_report(config, argc, argv));
}

// ---- The start-up stage ------------------------------------------------------------------------

void kestralon_codegen_host_forward_if_built(const KestralonCodegenConfig* config, int argc, char** argv) {
  // Each early return below means that the setup host itself goes on. The three command-line jobs
  // come first and end the process, so they run even where forwarding is switched off. A
  // successful forward does not return either.
  host_selfcheck_or_return(config, argc, argv);
  if (has_arg(argc, argv, "--collect-diagnostics")) collect_diagnostics(config);
  if (has_arg(argc, argv, "--prepare")) {
    if (!cfg_complete(config)) host_prepare_fail(2, "no codegen host config linked");
    headless_prepare(config, argc, argv);
  }
  if (!cfg_complete(config)) return;
  if (has_arg(argc, argv, "--help") || has_arg(argc, argv, "-h")) return;
  if (env_flag("KESTRALON_NO_FORWARD")) return;
  codegen_take_config(config);
  // This switch has its name in the config, so it can be tested only after the config was checked.
  if (env_flag(cfg_force_env(config))) return;
  const bool found = g_codegen.project_root[0] || discover_project_root();
  // Missing sources mean setup still has work to do, so a product that is already there is not
  // started.
  if (found && kestralon_codegen_host_sources_missing(config)) return;
  if (!found || !resolve_build_paths()) return;
  std::string product = g_codegen.product_exe;
  if (diagnostic_mode_requested(argc, argv)) choose_diagnostic_product(&product);
  const std::string self = host_self_exe_path();
  // The same-file test keeps the program from starting itself over and over when it is the
  // product.
  if (!path_is_file(product) || self.empty() || host_paths_same_file(product, self)) return;
  // Only a product this user owns, and nobody else may change, is started.
  if (!product_exe_trusted(product)) {
    std::fprintf(stderr, "kestralon-codegen: not forwarding to %s: it is not a program file of this user's own\n",
                 product.c_str());
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "kestralon-codegen: setup host forwarding to product build:\n  %s\n", product.c_str());
  std::fflush(stderr);
  // Both copies must happen before execv, since nothing here runs once it succeeds.
  sync_project_disc_cfg_to_product(product.c_str());
  sync_project_settings_to_product(product.c_str());
  std::vector<std::string> args = {product};
  const std::string self_dir = resolve_host_exe_dir();
  // True means that no --launcher is added below. A given --launcher sets it as well, which avoids
  // passing the option twice.
  bool keep_launcher_off = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--diagnostic") == 0) continue;
    if (std::strcmp(a, "--launcher") == 0 || std::strcmp(a, "--no-launcher") == 0 ||
        std::strcmp(a, "--headless") == 0 || (std::strcmp(a, "--replay") == 0 && i + 1 < argc))
      keep_launcher_off = true;
    args.emplace_back(a);
    if (std::strcmp(a, "--data-dir") == 0 && i + 1 < argc) {
      // A relative folder is joined to this program's folder, because the chdir below would
      // otherwise change its meaning: with the program in /opt/g, data becomes /opt/g/data.
      const char* value = argv[++i];
      args.emplace_back(is_absolute_path(value) ? std::string(value) : path_join(self_dir, value));
    }
  }
  // PSX_NO_LAUNCHER counts by being set at all, even to an empty value.
  if (std::getenv("PSX_NO_LAUNCHER") || env_flag("PSX_HEADLESS")) keep_launcher_off = true;
  if (!keep_launcher_off) args.emplace_back("--launcher");
  if (g_codegen.project_root[0] && ::chdir(g_codegen.project_root) != 0)
    std::fprintf(stderr, "kestralon-codegen: chdir(%s) failed: %s\n", g_codegen.project_root, std::strerror(errno));
  // The pointers lead into the strings of args, so args must not grow or change from here on.
  // execv needs the closing null entry.
  std::vector<char*> exec_args;
  for (std::string& a : args) exec_args.push_back(a.data());
  exec_args.push_back(nullptr);
  // execv replaces the process without flushing stdio, so text still in the buffers would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(product.c_str(), exec_args.data());
  // Reached only when execv failed; the function then returns and the setup host goes on.
  std::perror("kestralon-codegen: execv product exe failed");
}
