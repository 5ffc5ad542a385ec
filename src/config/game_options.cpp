// Seam: persistent game options and the overlay code-generation hash are not
// built yet. No option is read, so persistence is never armed, and the hash is
// 0 (no overlay cache matches it).
#include "config/game_options.h"

namespace KestralonV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path& /*path*/) { return {}; }

uint32_t overlay_codegen_config_hash(const GameConfig& /*config*/) { return 0; }

}  // namespace KestralonV4

void game_options_configure(const char* /*path*/, const uint32_t* /*addrs*/, const int32_t* /*sizes*/,
                            const char* const* /*names*/, const int32_t* /*mins*/,
                            const int32_t* /*maxs*/, int /*count*/) {}
