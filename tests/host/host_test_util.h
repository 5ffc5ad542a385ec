#pragma once
// Helpers of the program-entry tests: private temporary folders, files, and
// running the built kestralon executable with a chosen environment.

#include <gtest/gtest.h>

#include "support/test_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace host_test {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir : public test_files::TempDir {
 public:
  TempDir() : test_files::TempDir("host") {}
};

using test_files::read_file;
using test_files::write_file;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in folder `cwd`. The environment is this
// process's without any PSX_*, APPIMAGE or launcher switches, plus `env`.
inline RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd,
                             const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("PSX_", 0) == 0 || entry.rfind("APPIMAGE=", 0) == 0 ||
        entry.rfind("ZELVAR_", 0) == 0 || entry.rfind("LNG_", 0) == 0)
      continue;
    // A variable given in `env` replaces this process's (a second entry of
    // the same name would be ignored by getenv).
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
    env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  char out_name[] = "/tmp/kestralon-out-XXXXXX";
  char err_name[] = "/tmp/kestralon-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  RunResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

}  // namespace host_test
