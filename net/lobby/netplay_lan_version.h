#pragma once
// Whether a launcher asking to join a LAN room runs the same release of the
// same game as the host: the joiner's version and game name stand on lines
// 7 and 8 of the JOIN text after its password line. Pure functions: they
// read their arguments and write only the caller's buffer.
#include <cstddef>

// The 7th line of `text` into `out` (capacity bytes, always terminated;
// empty for a null text or one of fewer lines), every byte outside
// 0x20..0x7E read as '?'.
void netplay_lan_join_version(const char* text, char* out, size_t capacity);
// The 8th line, bytes of 0x80 and above kept (UTF-8 names pass unchanged),
// other bytes outside 0x20..0x7E read as '?'.
void netplay_lan_join_game(const char* text, char* out, size_t capacity);
// Equal after trimming, an empty (or null) version counting as "dev".
bool netplay_lan_version_ok(const char* ours, const char* theirs);
// Both non-empty and equal after trimming.
bool netplay_lan_game_ok(const char* ours, const char* theirs);
