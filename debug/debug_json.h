#pragma once
// The text routines every debug command uses to read its request keys and to
// write JSON. Requests are not parsed as strict JSON (tools send 0x10, 010 or
// a bare command name): a key is found as a quoted name followed by a colon,
// never inside another member's string value, so key order, nesting and
// blanks do not matter.

#include <cstddef>
#include <cstdint>

// The position right behind the quoted name of the first member named `key`
// (a member of the outermost object first, else of a nested one), or null
// when no member has that name. The text there begins with the blanks and
// the colon before the value.
const char* json_find_key(const char* request, const char* key);
// The value of `key` copied into out (at most cap - 1 characters), or null
// when the key does not occur (out untouched). A bare all-digit value is
// handed back as "0x..." hexadecimal text; an empty value gives "".
char* json_get_str(const char* request, const char* key, char* out, size_t cap);
// The integer value of `key` (decimal, 0x hexadecimal or leading-0 octal, an
// optional opening quote before it), else `def`.
int json_get_int(const char* request, const char* key, int def);
// The decimal number value of `key` (an optional opening quote before it),
// read the same in every locale; `def` when the key is missing or holds no
// finite number.
double json_get_double(const char* request, const char* key, double def);
// Writes src as the inside of a JSON string into dst (capacity cap, always
// NUL-terminated); an escape is never cut in half.
void json_escape_string(char* dst, size_t cap, const char* src);
// Appends ["0x%08X",...] at *pos while it fits (stops 16 bytes short of the
// end); *pos ends behind the text written.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, size_t count);
// Reads hexadecimal text after an optional 0x/0X, stopping at the first
// non-digit; the result is cut to 32 bits (empty text gives 0).
uint32_t debug_parse_hex(const char* text);
// The value of `key` read by debug_parse_hex into *out (the text at most 31
// characters); false, *out unchanged, when the key is missing.
bool json_get_hex(const char* request, const char* key, uint32_t* out);
// The value of `key` read as an unsigned number in base 0 (0x hexadecimal, a
// leading 0 octal, else decimal; the text at most 31 characters) into *out;
// false, *out unchanged, when the key is missing.
bool json_get_num(const char* request, const char* key, uint64_t* out);
