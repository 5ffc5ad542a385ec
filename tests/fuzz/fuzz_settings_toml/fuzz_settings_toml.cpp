// settings.toml from outside: whatever the file holds, loading it never
// crashes or hangs, what a broken file keeps reads back as it was read,
// every file the program saves reads back, and saving
// settle: a saved file reads back to the record it came from, except that pads
// without their own deadzone take the shared one, so from the second save on
// the text stays the same.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KestralonV4;
  const fs::path input = fuzz_scratch::folder() / "settings.toml";
  const fs::path first = fuzz_scratch::folder() / "first.toml";
  const fs::path second = fuzz_scratch::folder() / "second.toml";
  if (!fuzz_scratch::write_file(input, data, size)) return 0;
  const UserSettings loaded = load_user_settings(input);
  if (loaded.parse_failed) {
    // What a broken file kept (its broken lines commented out) is a file the
    // program can read, and it reads as the broken file was read.
    if (loaded.kept_text.empty()) return 0;
    if (!fuzz_scratch::write_file(first, loaded.kept_text.data(), loaded.kept_text.size())) return 0;
    UserSettings kept = load_user_settings(first);
    if (kept.parse_failed) std::abort();
    kept.parse_failed = true;
    kept.parse_error = loaded.parse_error;
    kept.dropped_lines = loaded.dropped_lines;
    kept.kept_text = loaded.kept_text;
    if (!(kept == loaded)) std::abort();
    return 0;
  }
  std::string error;
  if (!save_user_settings(first, loaded, &error)) return 0;  // refused values are fine
  const fs::path third = fuzz_scratch::folder() / "third.toml";
  const UserSettings again = load_user_settings(first);
  if (again.parse_failed) std::abort();  // the program wrote a file it cannot read
  if (!save_user_settings(second, again, &error)) std::abort();
  const UserSettings settled = load_user_settings(second);
  if (settled.parse_failed) std::abort();
  if (!save_user_settings(third, settled, &error)) std::abort();
  if (read_file(second) != read_file(third)) std::abort();  // saving never settles
  return 0;
}
