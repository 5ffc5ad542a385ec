// The game options files from outside: the saved-values file read by the
// store, game_options.toml, and game.toml under the [controller] upsert.
// Nothing crashes or hangs; the upsert writes a file only when the result
// parses, and a refused file stays byte for byte as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/game_options.h"
#include "config/game_toml_upsert.h"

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
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-options-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_dir = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path input = s_dir / "input";
  write_file(input, data, size);

  const uint32_t addrs[3] = {0x80010000u, 0x80010002u, 0xA0010004u};
  const int32_t sizes[3] = {1, 2, 2};
  const char* names[3] = {"a", "volume", "format_version"};
  const int32_t mins[3] = {0, -5, 0};
  const int32_t maxs[3] = {255, 65535, 3};
  game_options_configure(input.c_str(), addrs, sizes, names, mins, maxs, 3);
  for (uint32_t a : addrs) (void)psx_game_option_store(a, 0);

  try {
    (void)KestralonV4::load_game_options(input);
  } catch (const std::exception&) {
  }

  const std::string before(reinterpret_cast<const char*>(data), size);
  if (!KestralonV4::upsert_game_toml_controller_bool(input, "multitap_analog", true)) {
    if (read_file(input) != before) std::abort();
  }
  return 0;
}
