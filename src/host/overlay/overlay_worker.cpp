/*
 * Prepares overlay capture and compilation on a background thread, then hands any failure to
 * whoever joins it. The thread's body copies the configuration into one record and works through
 * it in a fixed order: settle the store path, set up capture and history, start the loader, look
 * for the bundled toolchain and its compiler, configure the compile command, and start the code
 * provider last. Later steps use the paths and availability flags settled by earlier ones.
 * Problems with optional folders are printed and worked around, while those that must refuse the
 * start are thrown and kept until the join.
 */
#include "host/overlay/overlay_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/bounded_file.h"
#include "base/command_words.h"
#include "base/env_switch.h"
#include "exec/autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "host/startup/host_paths.h"
#include "host/startup/start_choices.h"
#include "mods/runtime/launch_timing.h"

namespace fs = std::filesystem;

namespace {

// Start, running and join use this object without a lock, so they must not be called from several
// threads at once.
std::thread s_worker;
// Written by the worker and read only after the join, which orders the two accesses without a
// mutex.
std::exception_ptr s_failure;

// An environment file holds a few short lines.
constexpr psx::BoundedFileKind kEnvFile{"environment file", 64u * 1024u};
const char* const kStoreName = "overlay_captures.json";

// Unset and empty variables both come back as "", so callers treat them alike.
std::string env_text(const char* name) {
  const char* v = psx::env_get(name);
  return v ? v : "";
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The first line of compiler.txt without trailing blanks, CR and LF (tabs
// stay); empty when there is none.
std::string compiler_line(const fs::path& toolchain) {
  std::string text, error;
  if (!psx::read_bounded_file(toolchain / "compiler.txt", psx::kConfigFile, &text, &error)) return {};
  // Without a newline the whole text is the line. For example, "bin/cc \r\n" ends up as "bin/cc".
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The environment files of step 4, searched in order until one names a
// capture path or root.
void search_env_files(const fs::path& project_root, const fs::path& exe_dir, std::string* captures,
                      std::string* root, fs::path* base) {
  std::vector<fs::path> files;
  if (!project_root.empty()) {
    files.push_back(project_root / ".kestralon.env");
    files.push_back(project_root / ".env");
  }
  fs::path dir = exe_dir;
  // Looks in the executable's folder and at most seven parents. From /a/b/c the folders are
  // /a/b/c, /a/b, /a and /, where the parent equals the folder itself and the loop ends. Only
  // .kestralon.env is looked for here, not .env.
  for (int i = 0; i < 8; ++i) {
    files.push_back(dir / ".kestralon.env");
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  for (const fs::path& file : files) {
    std::string why;
    if (!overlay_env_file_trusted(file, &why)) {
      if (!why.empty())
        std::fprintf(stderr, "kestralon: environment file %s skipped: %s\n", file.c_str(), why.c_str());
      continue;
    }
    std::string text, error;
    if (!psx::read_bounded_file(file, kEnvFile, &text, &error)) continue;
    // Parsing goes into copies, so the caller's values change only when the file names something.
    std::string c = *captures, r = *root;
    if (parse_overlay_env_text(text, &c, &r)) {
      *captures = c;
      *root = r;
      *base = file.parent_path();
      // The first file that names a path or root wins outright; settings from two files are not
      // mixed. Its folder has become the base for relative paths.
      return;
    }
  }
}

}  // namespace

// ---- Pieces ----------------------------------------------------------------------------------

std::string quote_command_argument(const std::string& text) { return psx::quote_shell_word(text); }

OverlayCompileCommand build_overlay_compile_command(const OverlayCompileCommandRecord& r, const std::string& tier) {
  OverlayCompileCommand out;
  // The option names and the tier go as they are; every path is quoted,
  // whatever it holds (one that begins with "--" too).
  auto word = [&](const std::string& w, bool quoted) {
    // argv takes the word unquoted, because each entry is already one argument; only the joined
    // text needs quoting.
    out.argv.push_back(w);
    if (!out.text.empty()) out.text += ' ';
    out.text += quoted ? quote_command_argument(w) : w;
  };
  auto path_arg = [&](const fs::path& p) { word(p.string(), true); };
  path_arg(r.interpreter);
  path_arg(r.toolchain / "compile_overlays.py");
  word("--captures", false);
  path_arg(r.store_path);
  word("--game-toml", false);
  // Without a configuration the name stays relative, so it depends on the working directory the
  // command runs in.
  path_arg(r.game_config.empty() ? fs::path("game.toml") : r.game_config);
  word("--recompiler", false);
  path_arg(r.toolchain / "kestralon-game");
  word("--runtime-include", false);
  path_arg(r.toolchain / "include");
  word("--project-root", false);
  // The project root passed here is the toolchain folder, not the game's project root.
  path_arg(r.toolchain);
  word("--out-dir", false);
  path_arg(r.cache_dir);
  word("--compiler", false);
  word(tier, false);
  // With no compiler known, --gcc is left out and the choice falls to the script.
  if (tier == "gcc" && !r.compiler.empty()) {
    word("--gcc", false);
    path_arg(r.compiler);
  }
  if (tier == "tcc") {
    word("--tcc", false);
    path_arg(r.toolchain / "tcc" / "tcc");
  }
  return out;
}

// Without a store file, the line is resolved against the toolchain folder and must name a regular
// file, else the result is empty. With one, every path ends in a throw, and the checks only decide
// which path the message names.
fs::path resolve_overlay_compiler_path(const fs::path& toolchain, const std::string& line) {
  const fs::path store = toolchain / "compiler-store.sha256";
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a store file being
  // present.
  const fs::file_status st = fs::symlink_status(store, ec);
  if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) {
    if (line.empty()) return {};
    fs::path candidate = fs::path(line);
    if (candidate.is_relative()) candidate = toolchain / candidate;
    candidate = fs::absolute(candidate, ec);
    if (ec) return {};
    candidate = candidate.lexically_normal();
    if (!fs::is_regular_file(candidate, ec) || ec) return {};
    return candidate;
  }
  // A shared compiler store is in play: never accepted. The message names
  // what is wrong: the store file, the compiler line, or the store folder.
  auto refuse = [](const fs::path& p) {
    throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + p.string() +
                             "; re-run the Tessary with --repair-shared-toolchain, or rebuild as portable");
  };
  std::string text;
  bool well_formed = false;
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat sb;
    // The expected content is 64 lowercase hex digits and a newline, 65 bytes. The buffer has one
    // byte more, so a file that grew after fstat reads as 66 and is refused.
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 65) {
      char buf[66];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 65 && buf[64] == '\n') {
        well_formed = true;
        for (int i = 0; i < 64; ++i) well_formed = well_formed && is_hex_lower(buf[i]);
      }
    }
    ::close(fd);
  }
  if (!well_formed) refuse(store);
  const fs::path compiler(line);
  if (compiler.is_relative() || compiler.filename() != "clang.exe" || compiler.parent_path().filename() != "bin")
    refuse(toolchain / "compiler.txt");
  // Two levels up from the compiler: /s/x/bin/clang.exe names /s/x.
  refuse(compiler.parent_path().parent_path());
  return {};
}

// ---- The worker --------------------------------------------------------------------------

void run_overlay_worker(const OverlayWorkerInputs& in) {
  // 2: the folders.
  const fs::path exe_dir = exe_dir_from_argv(in.argv0.c_str());
  const fs::path user_dir = in.user_dir.empty() ? exe_dir : in.user_dir;
  const fs::path cache_dir = user_dir / "cache";
  const std::string cache_text = cache_dir.string();
  // The store is the data folder's, as the cache is: two data folders (two
  // players, or a test beside a game) never share one.
  const fs::path fallback_store = user_dir / kStoreName;

  // 3-4: the capture settings, from the environment or an environment file.
  std::string captures = env_text("PSX_OVERLAY_CAPTURES");
  std::string capture_root = env_text("PSX_OVERLAY_CAPTURE_ROOT");
  // Relative capture paths from the process environment start at the project root;
  // search_env_files replaces this base when a file supplies them.
  fs::path base = in.project_root;
  // Either variable in the process environment is enough to leave the environment files unread.
  if (captures.empty() && capture_root.empty())
    search_env_files(in.project_root, exe_dir, &captures, &capture_root, &base);

  // 5-6: the store file and its folder.
  fs::path store;
  // An explicit store path beats a capture root. With root "caps", base /g and game id X, the
  // store is /g/caps/X/overlay_captures.json.
  if (!captures.empty()) {
    const fs::path p(captures);
    store = p.is_absolute() ? p : base / p;
  } else if (!capture_root.empty()) {
    const fs::path r(capture_root);
    store = (r.is_absolute() ? r : base / r) / in.game_id / kStoreName;
  } else {
    store = fallback_store;
  }
  std::error_code ec;
  const fs::path folder = store.parent_path();
  // A folder that already exists is no error, and ec stays clear when the path has no folder part.
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "kestralon: cannot create overlay capture store %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    store = fallback_store;
  } else {
    store = store.lexically_normal();
  }

  // 7: the capture service.
  if (!overlay_capture_set_path(store.c_str())) {
    // A refused path gets one more try with the fallback store; if that is refused too, the start
    // fails.
    store = fallback_store;
    if (!overlay_capture_set_path(store.c_str()))
      throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("kestralon: additive overlay capture store = %s (+ .d history)\n", store.c_str());
  std::fflush(stdout);

  // 8: the durable history.
  std::string history_dir;
  // Durable history needs both the switch and a folder. If the folder cannot be created, the run
  // goes on and a null folder is passed below.
  if (in.capture_history && !in.capture_persist_dir.empty()) {
    const fs::path p(in.capture_persist_dir);
    const fs::path dir = p.is_absolute() ? p : in.project_root / p;
    std::error_code hec;
    fs::create_directories(dir, hec);
    if (hec)
      std::fprintf(stderr, "kestralon: cannot create overlay capture history %s: %s\n", dir.c_str(),
                   hec.message().c_str());
    else
      history_dir = dir.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                    in.game_id.c_str());

  // 9-11: the loader, the native blocks, periodic capture off until armed.
  overlay_loader_init(cache_text.c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
  if (!in.native_block.empty()) {
    std::printf("kestralon: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
    std::fflush(stdout);
  }
  overlay_autocapture_set_enabled(0);
  // Null stands for no preference. The pointer leads into in.backend, so it is valid only while
  // the inputs live.
  const char* backend_pref = in.backend.empty() ? nullptr : in.backend.c_str();

  // 12: the bundled toolchain.
  const fs::path toolchain = exe_dir / "overlay_toolchain";
  const fs::path interpreter = toolchain / "python" / "bin" / "python3";
  std::error_code tec;
  bool usable = false;
  if (fs::exists(interpreter, tec)) {
    // The environment switch is tested first and skips the hash check entirely. Otherwise the
    // toolchain's include folder must pass against the loader's code-generation hash.
    usable = psx::env_set("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
             autocompile_check_toolchain_hash((toolchain / "include").c_str(), overlay_loader_codegen_hash()) != 0;
  }

  // 13: the compiler.
  const std::string line = compiler_line(toolchain);
  const fs::path compiler = resolve_overlay_compiler_path(toolchain, line);
  // Only a relative line that resolves to nothing refuses the start. A missing absolute compiler
  // just leaves the path empty.
  if (!line.empty() && fs::path(line).is_relative() && compiler.empty())
    throw std::runtime_error("bundled overlay compiler is missing: " + (toolchain / line).string());

  // 14: the tier and its command.
  int gcc_available = 0;
  // Two conditions must hold: there is a command to run, configured or bundled, and a compiler was
  // found by the toolchain check or through compiler.txt.
  if (in.has_gcc_command || usable) gcc_available = (autocompile_toolchain_available() || !compiler.empty()) ? 1 : 0;
  const int backend = overlay_backend_resolve(backend_pref, gcc_available);
  bool has_command = false;
  bool from_text = false;  // the command is a text still to be split
  std::string command;
  std::vector<std::string> argv;
  // Filled by position, so the order must match the struct. Paths and strings convert to each
  // other, so the compiler would not notice two swapped fields.
  OverlayCompileCommandRecord record{interpreter, toolchain, store, in.config_path, in.argv0, compiler, cache_dir};
  if (backend == kOverlayBackendTcc) {
    // A configured tcc command goes before the bundled toolchain and does not need it to be
    // usable.
    if (in.has_tcc_command) {
      has_command = true;
      command = in.tcc_command;
      argv = in.tcc_argv;
    } else if (!usable) {
      // No command is set here, so autocompile stays off unless the environment supplies one
      // below.
      std::printf("kestralon: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  toolchain.c_str());
    } else {
      const OverlayCompileCommand built = build_overlay_compile_command(record, "tcc");
      has_command = true;
      command = built.text;
      argv = built.argv;
      std::printf("kestralon: tcc tier using bundled toolchain (%s)\n", toolchain.c_str());
    }
  } else if (in.has_gcc_command) {
    // Reached for every backend other than tcc, whatever the resolver returned.
    has_command = true;
    command = in.gcc_command;
    argv = in.gcc_argv;
  } else if (usable) {
    const OverlayCompileCommand built = build_overlay_compile_command(record, "gcc");
    has_command = true;
    command = built.text;
    argv = built.argv;
    std::printf("kestralon: gcc tier using bundled toolchain (%s) with %s\n", toolchain.c_str(),
                compiler.empty() ? "gcc from PATH" : compiler.c_str());
  }
  // Replaces the command of whichever tier was chosen. The old argv is cleared because this text
  // has not been split into words yet.
  if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !env.empty()) {
    has_command = true;
    from_text = true;
    command = env;
    argv.clear();
    std::printf("kestralon: overlay autocompile command overridden by environment\n");
  }
  // Tested after the override, so switching autocompile off wins over a command from the
  // environment as well.
  if (psx::env_set("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
    std::printf("kestralon: overlay autocompile disabled by environment\n");
  } else if (has_command) {
    autocompile_set_cache_paths(cache_text.c_str(), store.c_str());
    std::string cwd = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
    if (cwd.empty()) cwd = in.project_root.string();
    if (from_text)
      autocompile_configure(command.c_str(), cwd.c_str());
    else
      autocompile_configure_argv(command, argv, cwd.c_str());
    // Periodic capture is armed only once a compile command is configured; on the other paths it
    // stays off, as set earlier.
    overlay_autocapture_set_enabled(1);
    std::printf("kestralon: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                cache_text.c_str(), store.c_str());
  }
  std::fflush(stdout);

  // 15: the code provider.
  code_provider_init(backend_pref, gcc_available);
}

// Copies the settings into a local record that lives until run_overlay_worker returns. An
// exception from that call passes through to the thread's handler when this is the worker's body.
void host_overlay_worker_body(const StartupGameValues& game) {
  OverlayWorkerInputs in;
  // Falls back to an empty string when the program was given no arguments at all.
  in.argv0 = (g_main_argc > 0 && g_main_argv && g_main_argv[0]) ? g_main_argv[0] : "";
  in.user_dir = user_dir_from_argv(in.argv0.c_str());
  in.project_root = game.project_root;
  in.game_id = game.game_id;
  in.capture_history = game.overlay_capture_history;
  in.capture_persist_dir = game.overlay_capture_persist_dir;
  in.config_hash = game.overlay_config_hash;
  in.native_block = game.overlay_native_block;
  in.backend = game.overlay_backend;
  in.config_path = game.config_path;
  in.has_gcc_command = game.overlay_has_autocompile_cmd;
  in.gcc_command = game.overlay_autocompile_cmd;
  in.gcc_argv = game.overlay_autocompile_argv;
  in.has_tcc_command = game.overlay_has_autocompile_cmd_tcc;
  in.tcc_command = game.overlay_autocompile_cmd_tcc;
  in.tcc_argv = game.overlay_autocompile_argv_tcc;
  run_overlay_worker(in);
}

void host_overlay_worker_start(std::function<void()> body) {
  // A worker that has finished but was not joined is still joinable, so a new start does nothing
  // until the join.
  if (s_worker.joinable()) return;
  // Whichever way the program ends, the worker is waited for before its
  // thread object goes (a joinable one would abort the exit).
  static const bool s_exit_join = (std::atexit([] { host_overlay_worker_join(); }), true);
  (void)s_exit_join;
  // Cleared before the thread exists; doing it afterwards could race with the worker storing a
  // failure.
  s_failure = nullptr;
  s_worker = std::thread([body = std::move(body)] {
    KestralonV4::HostLaunchTimingScope scope(KestralonV4::kHostLaunchOverlayWorker);
    // An exception that left the thread function would terminate the process, so each one is
    // caught and stored for the join.
    try {
      if (body) body();
      // Reached only when the body returned normally, so a throw leaves the stage unmarked.
      scope.ok = 1;
    } catch (...) {
      s_failure = std::current_exception();
    }
  });
}

// Stays true after the body has ended, until the worker is joined.
bool host_overlay_worker_running() { return s_worker.joinable(); }

std::exception_ptr host_overlay_worker_join() {
  if (!s_worker.joinable()) return nullptr;
  KestralonV4::HostLaunchTimingScope scope(KestralonV4::kHostLaunchOverlayJoin);
  s_worker.join();
  // Read only after the join, when the worker can no longer write it. It is then cleared, so each
  // failure is handed out once and a second join returns null.
  std::exception_ptr failure = s_failure;
  s_failure = nullptr;
  scope.ok = failure ? 0 : 1;
  return failure;
}
