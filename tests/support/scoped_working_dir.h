#pragma once
// A test's working folder for one scope.

#include <filesystem>
#include <system_error>

namespace test_files {

// Works in `dir` until the end of the scope, then goes back to the folder the
// test was in. Declare it after the folder it enters (a TempDir), so that it
// leaves before the folder is removed: a process whose working folder is gone
// cannot even ask for its current path.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace test_files
