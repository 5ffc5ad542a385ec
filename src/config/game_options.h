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

// The running state of one overlay code-generation hash: 32-bit FNV-1a over
// a stream of texts (bytes and a NUL) and words (4 bytes, least significant
// first).
struct ConfigHash {
  uint32_t state = 0x811C9DC5u;

  void byte(uint8_t b) { state = (state ^ b) * 0x01000193u; }
  void text(const char* s);
  void word(uint32_t w);
  void flag(bool b) { word(b ? 1u : 0u); }
  // The tag, then the list sorted ascending without duplicates: its count and
  // each value.
  void words(const char* tag, std::vector<uint32_t> list);
};

// Every input of a configuration that changes the code generated for an
// overlay, condensed into one value (part of the overlay cache key). List
// order, duplicates in de-duplicated lists and the segment form of physically
// compared addresses do not change it.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace KestralonV4

// The store of saved option values (up to kGameOptionsMax options), with
// plain entry points: the host arms it at start-up and saves at exit.
extern "C" {

enum { kGameOptionsMax = 32, kGameOptionNameMax = 31, kGameOptionsPathMax = 1023 };

// Arms persistence of `count` options to the options file `path` and loads
// their saved values. `mins` and `maxs` may be null (no range).
void game_options_configure(const char* path, const uint32_t* addrs, const int32_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs,
                            int count);
// The value to store at guest `addr`: the saved value of the option there
// when one was loaded, else `value`. Saved values are not given back to the
// guest yet, so nothing calls this.
int32_t psx_game_option_store(uint32_t addr, int32_t value);
// Writes the options file from the current guest values (run at exit).
void game_options_save_now(void);
// The store as JSON for the debug server; returns the length the whole
// report needs (which can exceed `size`), writes what fits, NUL-terminated.
int game_options_debug_json(char* out, int size);

}
