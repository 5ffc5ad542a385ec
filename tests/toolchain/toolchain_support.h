#pragma once
// The overlay toolchain in tests: the folder the build laid out beside the
// executables, running its compile command on a capture store, and a
// headless guest run whose executed code is captured the way the run-time
// captures it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "core/psx_abi.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/fntrace.h"
#include "headless_driver.h"
#include "test_files.h"

extern char** environ;

namespace toolchain_test {

inline std::filesystem::path toolchain_dir() {
  return std::filesystem::path(KESTRALON_TEST_BINARY_DIR) / "bin/overlay_toolchain";
}
inline std::filesystem::path guest_rom(const std::string& name) {
  return std::filesystem::path(KESTRALON_TEST_BINARY_DIR) / "guest" / (name + ".rom");
}

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
};

// Runs argv (no shell), stdout and stderr together, with this process's
// environment or with `envp` (argv[0] then a path: no search). The pipe is
// never inherited by a child another thread starts meanwhile, which would
// hold it open after this child ends.
inline ProcessResult run_process(const std::vector<std::string>& argv, char* const* envp = nullptr) {
  ProcessResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = envp ? posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp)
                      : posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(fds[0]);
  return r;
}

// A game configuration of our own (no instruction patches) and what the
// run-time derives from it for the overlay cache.
struct TestGame {
  std::filesystem::path toml;
  std::string id;
  uint32_t config_hash = 0;
};

inline TestGame write_test_game(const std::filesystem::path& dir, const std::string& id = "kestest") {
  TestGame g;
  g.toml = dir / "game.toml";
  test_files::write_file(dir / ".gitignore", "");
  test_files::write_file(g.toml, "[game]\nname = \"Toolchain test\"\nid = \"" + id +
                                     "\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                                     "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                     "[recompiler]\nseeds = \"seeds.toml\"\n");
  const KestralonV4::GameConfig cfg = KestralonV4::load_game_config(g.toml);
  g.id = cfg.id;
  g.config_hash = KestralonV4::overlay_codegen_config_hash(cfg);
  return g;
}

// The bundled compile command for a store and cache.
inline std::vector<std::string> compile_command(const std::filesystem::path& store, const TestGame& game,
                                                const std::filesystem::path& cache, const std::string& compiler,
                                                bool precise_slices = false, bool pgxp = false) {
  const std::filesystem::path t = toolchain_dir();
  std::vector<std::string> argv = {(t / "python/bin/python3").string(), (t / "compile_overlays.py").string(),
                                   "--captures", store.string(), "--game-toml", game.toml.string(),
                                   "--recompiler", (t / "kestralon-game").string(),
                                   "--runtime-include", (t / "include").string(),
                                   "--project-root", t.string(), "--out-dir", cache.string(),
                                   "--compiler", compiler};
  if (compiler == "tcc") {
    argv.push_back("--tcc");
    argv.push_back((t / "tcc/tcc").string());
  }
  if (precise_slices) argv.push_back("--precise-slices");
  if (pgxp) argv.push_back("--pgxp");
  return argv;
}

}  // namespace toolchain_test
