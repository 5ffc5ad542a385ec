// settings.toml from outside: whatever the file holds, loading it never
// crashes or hangs, every file the program saves reads back, and saving
// settle: a saved file reads back to the record it came from, except that pads
// without their own deadzone take the shared one, so from the second save on
// the text stays the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace {

fs::path s_dir;

void write_file(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the machine has it: the harness writes files on every run.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-settings-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_dir = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KestralonV4;
  const fs::path input = s_dir / "settings.toml";
  const fs::path first = s_dir / "first.toml";
  const fs::path second = s_dir / "second.toml";
  write_file(input, data, size);
  const UserSettings loaded = load_user_settings(input);
  if (loaded.parse_failed) return 0;
  std::string error;
  if (!save_user_settings(first, loaded, &error)) return 0;  // refused values are fine
  const fs::path third = s_dir / "third.toml";
  const UserSettings again = load_user_settings(first);
  if (again.parse_failed) std::abort();  // the program wrote a file it cannot read
  if (!save_user_settings(second, again, &error)) std::abort();
  const UserSettings settled = load_user_settings(second);
  if (settled.parse_failed) std::abort();
  if (!save_user_settings(third, settled, &error)) std::abort();
  if (read_file(second) != read_file(third)) std::abort();  // saving never settles
  return 0;
}
