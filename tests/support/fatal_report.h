#pragma once
// What a fatal halt leaves behind, for death tests: the halted child writes
// the run report (and `psx_crash.txt` on the trap paths) into its working
// folder, so each test hands it a private folder and reads the reason back.
//
//   fatal_report::Dir dir;
//   EXPECT_EXIT({ dir.enter(); halt_somehow(); }, ::testing::ExitedWithCode(1), "");
//   EXPECT_EQ(dir.reason(), "...");

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fatal_report {

class Dir {
 public:
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestralon-fatal-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Inside the death test's statement: the child works in the folder.
  void enter() const {
    if (::chdir(path_.c_str()) != 0) std::_Exit(99);
  }
  std::string read(const char* name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The run report's "reason" (unescaped); empty without a report.
  std::string reason() const {
    const std::string text = read("psx_last_run_report.json");
    const std::string key = "\n  \"reason\": \"";
    std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    std::string out;
    for (at += key.size(); at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      out += text[at];
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fatal_report
