#pragma once
// The players the local player ignores (their chat is hidden) or blocks
// (hidden everywhere; the matchmaker is asked not to pair them), keyed by the
// lobby server's opaque account id and kept in "moderation.ini". Main thread
// only.

#include <cstddef>
#include <string>

enum { kModerationNone = 0, kModerationIgnored = 1, kModerationBlocked = 2 };
enum { kModerationMaxEntries = 512 };

// Reads "<folder>/moderation.ini" ("." when the folder is null or empty).
void zelvar_moderation_load(const char* folder);
// 0 when the file now holds the list; -1 when nothing was loaded yet or the
// file could not be replaced (it then keeps its old contents).
int zelvar_moderation_save();
int zelvar_moderation_level(const char* id);
bool zelvar_moderation_is_ignored(const char* id);
bool zelvar_moderation_is_blocked(const char* id);
// Adds, changes or (level 0) removes an entry and saves. 0 on success (or
// when nothing had to change), -1 when the save failed (the change is kept
// in memory), -2 when the id is not an account id.
int zelvar_moderation_set(const char* id, const char* name, int level);
int zelvar_moderation_count();
int zelvar_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level);
// The blocked ids joined by ';' (cut before the first id that does not fit);
// the result is the length of the whole list.
size_t zelvar_moderation_blocked_list(char* out, size_t size);
// The reason of the last failed save ("" after a good one).
const char* zelvar_moderation_last_error();

// An account id the file can hold: 1..39 bytes of letters, digits, '-', '_'
// and '.'.
bool zelvar_moderation_id_ok(const char* id);
// A name as the file stores it: control characters, '=', '[' and ']' are
// dropped, blanks at the ends trimmed, cut to 63 bytes (between UTF-8
// sequences).
std::string zelvar_moderation_clean_name(const char* name);
