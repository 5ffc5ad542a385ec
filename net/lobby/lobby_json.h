#pragma once
// What the lobby's readers of server text share: a parse bounded in size and
// nesting, and field reads that never throw.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

// Parses `text` (at most `limit` bytes, SIZE_MAX for no limit; nesting at
// most `max_depth`) into `out`; false, with `out` unspecified, when it is
// longer, deeper or not JSON.
bool lobby_json_parse(const char* text, size_t limit, int max_depth, nlohmann::json* out);

// A string value cut to width - 1 bytes on a character boundary; empty when
// absent or not a string.
void lobby_json_str(const nlohmann::json& o, const char* key, char* out, size_t width);

// An integer clamped to 32 bits; `def` when absent, 0 when not an integer.
int32_t lobby_json_int(const nlohmann::json& o, const char* key, int32_t def);

// 1 or 0 for a boolean; `def` when absent or not a boolean.
int32_t lobby_json_bool(const nlohmann::json& o, const char* key, int32_t def);
