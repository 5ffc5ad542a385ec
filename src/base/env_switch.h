#pragma once
// PSX_* (and other) environment switches: each is read from the environment once,
// on first use, and the value is kept for the life of the process, so a switch
// cannot change under a running session.

namespace psx {

// The cached value of `name`, or null when it is unset. The pointer stays valid
// for the life of the process.
const char* env_get(const char* name);

// First character of the cached value, or '\0' when unset or empty.
char env_first(const char* name);

// A switch is *set* when its value's first character is neither NUL nor '0'.
bool env_set(const char* name);

// Decimal value of the switch, or `fallback` when unset, empty or not a number.
long long env_int(const char* name, long long fallback);

// Forgets every cached value so the next read sees the environment again.
// Only tests use this; the program never re-reads a switch.
void env_cache_reset_for_tests();

}  // namespace psx
