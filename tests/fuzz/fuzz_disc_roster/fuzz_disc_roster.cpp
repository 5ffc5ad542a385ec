// libFuzzer target: the disc list of a game.toml as the setup host reads it
// (its own line reader, not the TOML library).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/codegen_host_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "/project");
  const int n = parse_game_toml_disc_roster(std::string(reinterpret_cast<const char*>(data), size));
  if (n != 0 && (n < 2 || n > kCodegenMaxDiscs)) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (!g_codegen.roster[i].path || std::strlen(g_codegen.roster[i].path) >= 1024 || g_codegen.roster[i].number != i + 1)
      __builtin_trap();
  return 0;
}
