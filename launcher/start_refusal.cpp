/*
 * Keeps the reason a start was refused, two launcher notes and a disc warning in fixed static
 * buffers, and writes them out as JSON. Titles, messages, notes and the warning pass through the
 * folder stripper on the way in, so the JSON writers work on shortened text. The first refusal
 * stays until a reset, while notes and the warning are replaced by each new call. A JSON writer
 * yields null when it has nothing to report or its text does not fit.
 */
#include "launcher/start_refusal.h"

#include <cctype>
#include <cstring>

namespace {

// A non-empty s_kind is also the mark that a refusal is held.
char s_kind[48];
char s_title[96];
char s_message[1024];
char s_note_bios[320];
char s_note_disc[320];
char s_disc_warning[1024];

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Position of the first path start in line [b, e), or e when there is none.
const char* find_path_start(const char* b, const char* e) {
  // The word-start test keeps the "p:/" in a web address from passing as drive p. A lone "/help"
  // is no path either, as no later slash follows it.
  for (const char* p = b; p < e; ++p) {
    // A drive path: letter, colon, separator, at a word start.
    if (std::isalpha(static_cast<unsigned char>(*p)) && p + 2 < e && p[1] == ':' && is_sep(p[2]) &&
        (p == b || !is_alnum(p[-1])))
      return p;
    // A network path: two backslashes not preceded by a third.
    if (p[0] == '\\' && p + 1 < e && p[1] == '\\' && (p == b || p[-1] != '\\')) return p;
    // A slash path: a slash at a word start, followed by a name and a later slash.
    if (*p == '/' &&
        (p == b || p[-1] == '\t' || p[-1] == ' ' || p[-1] == '"' || p[-1] == '\'' ||
         p[-1] == '(' || p[-1] == '=') &&
        p + 1 < e && p[1] != ' ' && p[1] != '/' && p[1] != '\n') {
      for (const char* q = p + 1; q < e; ++q)
        if (*q == '/') return p;
    }
  }
  return e;
}

// Cuts by bytes, so a multi-byte character may be split at the end; put_json_string then escapes
// the leftover bytes.
void copy_cut(char* out, std::size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > capacity - 1) n = capacity - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// Appends raw text; false when it does not fit (a NUL must still fit after).
bool put_raw(char* buf, std::size_t size, std::size_t* pos, const char* text) {
  // With size 8 and *pos 5, "ab" fits (5 + 2 + 1) and "abc" does not. The NUL is copied but not
  // counted in *pos, so the next piece overwrites it.
  std::size_t n = std::strlen(text);
  if (*pos + n + 1 > size) return false;
  std::memcpy(buf + *pos, text, n + 1);
  *pos += n;
  return true;
}

// Length of a well-formed UTF-8 sequence starting at p (lead >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p) {
  // Reading ahead stops at the text's end: a NUL is no continuation byte, and the tests
  // short-circuit on it.
  unsigned char c = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // C0 and C1 could begin only overlong forms, and 80 to BF are continuation bytes, so two-byte
  // leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // below U+10000
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::size_t write_null(char* buf, std::size_t size) {
  if (!buf || size == 0) return 0;
  // "null" needs five bytes with its NUL; a smaller buffer gets an empty string and length 0.
  if (size < 5) {
    buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, "null", 5);
  return 4;
}

// {"k1": "v1", "k2": "v2", ...}; falls back to null when it does not fit.
std::size_t write_object(char* buf, std::size_t size, const char* const* keys,
                         const char* const* values, int count) {
  if (!buf || size == 0) return 0;
  std::size_t pos = 0;
  bool ok = put_raw(buf, size, &pos, "{");
  for (int i = 0; ok && i < count; ++i) {
    if (i) ok = put_raw(buf, size, &pos, ", ");
    ok = ok && put_json_string(buf, size, &pos, keys[i]) && put_raw(buf, size, &pos, ": ") &&
         put_json_string(buf, size, &pos, values[i]);
  }
  ok = ok && put_raw(buf, size, &pos, "}");
  // Writing null from the start of the buffer replaces the partial object, so a caller never sees
  // cut-off JSON.
  if (!ok) return write_null(buf, size);
  return pos;
}

}  // namespace

// Works line by line and drops everything from the first path start through the line's last
// separator: "No BIOS at C:\roms\psx\a.bin" becomes "No BIOS at a.bin". Output that does not fit
// is cut, with room kept for the NUL.
void psx_start_refusal_without_folders(char* out, std::size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  std::size_t pos = 0;
  auto put = [&](const char* b, const char* e) {
    for (const char* p = b; p < e && pos + 1 < capacity; ++p) out[pos++] = *p;
  };
  const char* line = text ? text : "";
  while (*line && pos + 1 < capacity) {
    const char* nl = std::strchr(line, '\n');
    // The newline belongs to its line, so it survives the stripping.
    const char* end = nl ? nl + 1 : line + std::strlen(line);
    const char* start = find_path_start(line, end);
    if (start == end) {
      put(line, end);
    } else {
      // Each kind of path start has a separator at or after it, so last ends on one and last + 1
      // begins the file name.
      const char* last = start;
      for (const char* p = start; p < end; ++p)
        if (is_sep(*p)) last = p;
      put(line, start);
      put(last + 1, end);
    }
    line = end;
  }
  out[pos] = '\0';
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
  // A later refusal is ignored, so the first cause is the one reported.
  if (!kind || !*kind || s_kind[0]) return;
  copy_cut(s_kind, sizeof s_kind, kind);
  psx_start_refusal_without_folders(s_title, sizeof s_title, title ? title : "");
  psx_start_refusal_without_folders(s_message, sizeof s_message, message ? message : "");
}

// Null means no refusal, whereas title and message are then empty strings. The pointers lead into
// the static buffers, so their text changes with a reset.
const char* psx_start_refusal_kind() { return s_kind[0] ? s_kind : nullptr; }
const char* psx_start_refusal_title() { return s_title; }
const char* psx_start_refusal_message() { return s_message; }

// A name other than "bios" or "disc" is ignored, and null text clears the note.
void psx_start_note_launcher(const char* which, const char* text) {
  if (!which) return;
  if (std::strcmp(which, "bios") == 0)
    psx_start_refusal_without_folders(s_note_bios, sizeof s_note_bios, text ? text : "");
  else if (std::strcmp(which, "disc") == 0)
    psx_start_refusal_without_folders(s_note_disc, sizeof s_note_disc, text ? text : "");
}

void psx_disc_warning_set(const char* text) {
  psx_start_refusal_without_folders(s_disc_warning, sizeof s_disc_warning, text ? text : "");
}

// The disc warning is not part of this reset; null or empty text to psx_disc_warning_set clears
// it.
void psx_start_refusal_reset() {
  s_kind[0] = s_title[0] = s_message[0] = '\0';
  s_note_bios[0] = s_note_disc[0] = '\0';
}

// Appends text at *pos as a quoted JSON string. It advances a local copy, so *pos is unchanged
// when 0 is returned, though bytes after it may have been written.
int put_json_string(char* buf, std::size_t size, std::size_t* pos, const char* text) {
  if (!buf || !pos) return 0;
  std::size_t p = *pos;
  auto put = [&](const char* s, std::size_t n) {
    if (p + n > size) return false;
    std::memcpy(buf + p, s, n);
    p += n;
    return true;
  };
  if (!put("\"", 1)) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*s) {
    unsigned char c = *s;
    bool ok = true;
    // A carriage return is dropped, so CRLF comes out as a single \n escape. Other control
    // characters become a space, since JSON forbids them raw.
    if (c == '"') ok = put("\\\"", 2);
    else if (c == '\\') ok = put("\\\\", 2);
    else if (c == '\n') ok = put("\\n", 2);
    else if (c == '\r') ok = true;
    else if (c < 0x20) ok = put(" ", 1);
    else if (c < 0x80) ok = put(reinterpret_cast<const char*>(s), 1);
    else if (std::size_t n = utf8_sequence(s)) {
      ok = put(reinterpret_cast<const char*>(s), n);
      s += n;
      if (!ok) return 0;
      continue;
    } else {
      char esc[8];
      static const char kHex[] = "0123456789abcdef";
      esc[0] = '\\';
      esc[1] = 'u';
      esc[2] = '0';
      esc[3] = '0';
      esc[4] = kHex[c >> 4];
      esc[5] = kHex[c & 15];
      ok = put(esc, 6);
    }
    if (!ok) return 0;
    ++s;
  }
  // The second put copies the NUL of the empty literal, so success means the terminator fitted
  // too.
  if (!put("\"", 1) || !put("", 1)) return 0;
  *pos = p - 1;  // on the NUL, so the next piece overwrites it
  return 1;
}

std::size_t psx_start_refusal_json(char* buf, std::size_t size) {
  if (!buf || size == 0) return 0;
  if (!s_kind[0]) return write_null(buf, size);
  const char* keys[] = {"kind", "title", "message"};
  const char* values[] = {s_kind, s_title, s_message};
  return write_object(buf, size, keys, values, 3);
}

std::size_t psx_start_launcher_status_json(char* buf, std::size_t size) {
  if (!buf || size == 0) return 0;
  // One note is enough for an object; the other is then an empty string.
  if (!s_note_bios[0] && !s_note_disc[0]) return write_null(buf, size);
  const char* keys[] = {"bios", "disc"};
  const char* values[] = {s_note_bios, s_note_disc};
  return write_object(buf, size, keys, values, 2);
}

// Writes a bare JSON string, not an object.
std::size_t psx_disc_warning_json(char* buf, std::size_t size) {
  if (!buf || size == 0) return 0;
  if (!s_disc_warning[0]) return write_null(buf, size);
  std::size_t pos = 0;
  if (!put_json_string(buf, size, &pos, s_disc_warning)) return write_null(buf, size);
  return pos;
}
