#pragma once
// A program a benchmark runs: started in its own folder, its output in
// folder/out.txt, with extra environment variables; waited for.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A new private folder `<name>_XXXXXX` in the system's temporary folder
// (TMPDIR, else /tmp), or an empty path when none could be made.
inline std::filesystem::path bench_private_folder(const std::string& name) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (name + "_XXXXXX")).string();
  if (ec) return {};
  return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The same for a benchmark run (`state`: its benchmark::State), which is
// skipped, saying why, when no folder could be made.
template <class State>
std::filesystem::path bench_private_folder(State& state, const std::string& name) {
  std::filesystem::path dir = bench_private_folder(name);
  if (dir.empty()) state.SkipWithError("no private folder");
  return dir;
}

// The exit status of `args` run in `dir` with `env` added, or -1. `cpu_s`,
// when given, gets the CPU time (user and system, all threads) it took.
inline int bench_run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             double* cpu_s = nullptr) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) != pid) return -1;
  if (cpu_s)
    *cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
             static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
