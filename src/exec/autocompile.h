#pragma once
// Automatic overlay compilation: one configured command (the overlay compile
// tool) run in a child process while the game runs, its output watched on a
// thread of its own, the failures it reports classified, and the overlay
// loader told to rescan its cache once the child has ended. Failed runs back
// off exponentially (1 s, 2 s, 4 s ... 5 minutes); a toolchain that cannot
// work leaves a degraded reason for the run report and the debug server.
//
// The command runs from an argument vector, never through a shell: what the
// configuration, the environment or the start-up built is exactly what runs.
// The child gets the cache and capture paths in its own environment block.
//
// Callers reach the unit through the code provider table (the gcc
// provider), so they do not depend on how compilation is done.

#include <cstdint>
#include <string>
#include <vector>

// ---- Configuration (the start-up's overlay worker) ------------------------------------

// The values the child finds as PSX_OVERLAY_CACHE_DIR and PSX_OVERLAY_CAPTURES
// (null: empty, not passed). Called before configuring.
void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path);
// The capture writer moved `bytes` into place as the store file `path`, the
// file then being inode `ino` of device `dev` (called on the writer's
// thread). When requests are keyed by that store, the digest of the bytes
// is remembered with the file's identity, so that no request reads the
// store again while it stays as written.
void autocompile_note_store_commit(const std::string& path, const std::string& bytes, uint64_t dev, uint64_t ino);
// Configures the command from its text, split into words by the rules of
// the game.toml command templates; a text that needs a shell is refused with
// a message (the unit stays unconfigured), as is one of more than 8,191
// characters. `cwd` (null or empty: inherit) is the child's working folder.
void autocompile_configure(const char* command, const char* cwd);
// The same with the argument vector given; `command` is its text as printed
// (the length limit and the messages use it).
void autocompile_configure_argv(const std::string& command, const std::vector<std::string>& argv,
                                const char* cwd);
// 1 when the toolchain folder's include/overlay_codegen_hash.h names the
// expected hash (or cannot tell); 0 with the degraded reason set when it names
// another.
int autocompile_check_toolchain_hash(const char* folder, uint32_t expected_hash);
// Whether gcc, cc or clang is on the search path (computed once).
int autocompile_toolchain_available();

// ---- Runs -------------------------------------------------------------------------------

// Starts a run; 1 when a child was started, or when the cache already holds
// what a child would make of the same capture store, command and toolchain
// (a successful earlier run left its note and nothing it listed has changed):
// then the loader rescans at once and no child runs.
int autocompile_request();
// Collects a finished run on the main thread (rescan, back-off).
void autocompile_poll_main();
// 1 while a run is in progress or not yet collected.
int autocompile_busy();
// 1 when a command is configured.
int autocompile_configured();
// Stops a running child at program end (SIGTERM, then SIGKILL after 3 s),
// after waiting for it up to PSX_OVERLAY_AUTOCOMPILE_EXIT_WAIT_MS
// milliseconds (at most 600000; none when unset).
void autocompile_shutdown();

// ---- Reports ---------------------------------------------------------------------------

// The degraded reason; null when the compiler is not degraded.
const char* autocompile_degraded_reason();
// The status object (one line of JSON) into buf.
void autocompile_status_json(char* buf, int size);
// The cumulative report object; its length ("{}" when it does not fit, 0
// without a buffer of at least 3 bytes).
int autocompile_report_json(char* buf, int size);

// ---- The code provider -------------------------------------------------------------------

// A code provider's operations, in this order.
struct CodeProvider {
  const char* name;
  int (*configured)();
  int (*request)();
  int (*busy)();
  void (*poll_main)();
};
// Resolves the overlay compiler back end (gcc or tcc) and makes the gcc
// provider active.
void code_provider_init(const char* backend, int gcc_available);
// The active provider; never null (the gcc provider from the start).
const CodeProvider* code_provider_active();

// Forgets the configuration, the run state and every counter; a running
// child is stopped first (tests only).
void autocompile_reset_for_tests();
// The wait the last failed run set (ms), and lifting it at once (tests only).
uint64_t autocompile_last_wait_ms_for_tests();
void autocompile_skip_wait_for_tests();
// Capture stores read and hashed for a request's key (tests only).
uint32_t autocompile_store_hashes_for_tests();
// Requests the cache answered without a child.
uint32_t autocompile_cache_answers();
