#pragma once
// The start-up overlay worker: one thread that prepares the overlay cache, the
// capture store, the compile tier and the overlay loader while the launcher
// runs. Start-up starts it when the game configuration enables the overlay
// cache and joins it before anything reads what it prepares.
//
// Folders: E is the executable's folder, U the user folder; the cache is
// U/cache and the overlay toolchain T = E/overlay_toolchain (python/bin/python3,
// compile_overlays.py, include/, tcc/tcc, kestralon-game, compiler.txt).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/startup/startup_state.h"

// What the worker reads of the start-up state (alive until the join).
struct OverlayWorkerInputs {
  std::string argv0;                      // the path the program was started by
  std::filesystem::path user_dir;         // U (empty: E)
  std::filesystem::path project_root;     // of the game configuration
  std::string game_id;
  bool capture_history = false;           // [runtime] overlay_capture_history
  std::string capture_persist_dir;        // [runtime] overlay_capture_persist_dir
  uint32_t config_hash = 0;               // overlay code-generation configuration hash
  std::vector<uint32_t> native_block;     // [runtime] overlay_native_block
  std::string backend;                    // [runtime] overlay_backend ("" none)
  std::filesystem::path config_path;      // game configuration in use (empty: none)
  bool has_gcc_command = false;           // [runtime] overlay_autocompile_cmd
  std::string gcc_command;
  std::vector<std::string> gcc_argv;
  bool has_tcc_command = false;           // [runtime] overlay_autocompile_cmd_tcc
  std::string tcc_command;
  std::vector<std::string> tcc_argv;
};

// The worker's body: capture store, history, loader, native blocks, toolchain
// and compile command, code provider. Throws std::runtime_error with the
// message of a failure that refuses the start.
void run_overlay_worker(const OverlayWorkerInputs& in);

// The compile command of the bundled toolchain.
struct OverlayCompileCommandRecord {
  std::filesystem::path interpreter;  // T/python/bin/python3
  std::filesystem::path toolchain;    // T
  std::filesystem::path store_path;   // the capture store
  std::filesystem::path game_config;  // empty: "game.toml"
  std::string argv0;
  std::filesystem::path compiler;     // from compiler.txt (may be empty)
  std::filesystem::path cache_dir;    // U/cache
};
struct OverlayCompileCommand {
  std::vector<std::string> argv;  // what runs
  std::string text;               // the same, each path quoted, for messages
};
// For the tier "gcc" or "tcc".
OverlayCompileCommand build_overlay_compile_command(const OverlayCompileCommandRecord& record,
                                                    const std::string& tier);
// `text` quoted so that a shell would pass it as one argument exactly as it is.
std::string quote_command_argument(const std::string& text);
// The absolute path of the compiler named by the first line of compiler.txt,
// or empty; throws when a shared compiler store (compiler-store.sha256) is
// present, which is never accepted.
std::filesystem::path resolve_overlay_compiler_path(const std::filesystem::path& toolchain,
                                                    const std::string& line);

// One environment file's text: the capture variables it sets (a later line
// wins). True when either became non-empty.
bool parse_overlay_env_text(const std::string& text, std::string* captures, std::string* capture_root);
// Whether an environment file may be read: a regular file owned by this user
// (or root) that nobody else can write; false with the reason otherwise.
bool overlay_env_file_trusted(const std::filesystem::path& path, std::string* why);

// The worker for the configuration's overlay values.
void host_overlay_worker_body(const StartupGameValues& game);

// Starts the worker thread running `body` (timed as the overlay_worker launch
// stage). Nothing happens while a worker is already running.
void host_overlay_worker_start(std::function<void()> body);
bool host_overlay_worker_running();
// Joins the worker (timed as the overlay_join stage) and returns the exception
// it stored, or null when it ended without a failure or none was running.
std::exception_ptr host_overlay_worker_join();
