#pragma once
// Files for tests: a private temporary folder removed with its object, a
// per-process temporary path removed at exit, and whole-file writes and reads.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_files {

// "<temp>/kestralon_<pid>_<name>" (the name keeps its extension), removed (file or folder) when the process
// that asked for it exits. Every test case runs in its own process, so a
// fixture writing one file per process would otherwise leave thousands
// behind. A forked child (a death test) that exits leaves it to its parent.
inline std::filesystem::path process_temp_path(const std::string& name) {
  struct Sweep {
    std::vector<std::pair<pid_t, std::filesystem::path>> paths;
    ~Sweep() {
      for (const auto& [owner, path] : paths) {
        std::error_code ec;
        if (owner == ::getpid()) std::filesystem::remove_all(path, ec);
      }
    }
  };
  static Sweep sweep;
  auto path = std::filesystem::temp_directory_path() / ("kestralon_" + std::to_string(::getpid()) + "_" + name);
  sweep.paths.emplace_back(::getpid(), path);
  return path;
}

// A fresh folder under the system temporary folder named
// "kestralon-<tag>-XXXXXX", removed with the object (its permissions are
// given back first, so a test that made it read-only still cleans up).
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() / ("kestralon-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a shell command prints on standard output (empty when it cannot run).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace test_files
