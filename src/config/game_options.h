#pragma once
// Persistent game options (game_options.toml beside game.toml) and the
// overlay code-generation hash of the game configuration.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace KestralonV4 {

// One [[option]] entry: a guest RAM variable whose value is kept across runs.
struct GameOption {
  std::string name;
  uint32_t addr = 0;
  int32_t size = 1;  // 1 or 2 bytes
  uint32_t init_store_pc = 0;
  bool has_range = false;
  int64_t min = 0;
  int64_t max = 0;
};

// Reads game_options.toml; throws with a message on a bad file.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

// The hash of the configuration's overlay code-generation settings.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace KestralonV4

// Arms persistence of `count` options to the options file `path` and loads
// their saved values. `mins` and `maxs` may be null.
void game_options_configure(const char* path, const uint32_t* addrs, const int32_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs,
                            int count);
