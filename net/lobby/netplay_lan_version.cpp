/*
 * Cuts one line out of a join text into the caller's buffer, and compares version or game strings
 * once their edge whitespace is gone. Both extractors go through join_line, differing in the line
 * taken and in whether high bytes survive. Both checks go through trimmed, differing in what an
 * empty string means.
 */
#include "net/lobby/netplay_lan_version.h"

#include <cstring>
#include <string>

namespace {

// Leading spaces and tabs, and trailing spaces, tabs, CR and LF, dropped.
std::string trimmed(const char* text) {
  if (!text) return {};
  const char* b = text;
  while (*b == ' ' || *b == '\t') ++b;
  const char* e = b + std::strlen(b);
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  return std::string(b, e);
}

void join_line(const char* text, int skip, bool keep_high, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!text) return;
  const char* p = text;
  // Passing `skip` newlines lands on line skip + 1, so 6 gives the 7th; a text that runs out first
  // leaves `out` empty.
  for (int i = 0; i < skip; ++i) {
    p = std::strchr(p, '\n');
    if (!p) return;
    ++p;
  }
  size_t n = 0;
  // Stopping at CR keeps a CRLF ending from adding a '?'; n + 1 reserves the terminator's byte,
  // and a longer line is cut.
  for (; *p && *p != '\r' && *p != '\n' && n + 1 < capacity; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out[n++] = (c >= 0x20 && c <= 0x7e) || (keep_high && c >= 0x80) ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

}  // namespace

void netplay_lan_join_version(const char* text, char* out, size_t capacity) { join_line(text, 6, false, out, capacity); }
void netplay_lan_join_game(const char* text, char* out, size_t capacity) { join_line(text, 7, true, out, capacity); }

bool netplay_lan_version_ok(const char* ours, const char* theirs) {
  std::string a = trimmed(ours), b = trimmed(theirs);
  // Substituting on both sides lets an empty version match another empty one or a literal "dev".
  if (a.empty()) a = "dev";
  if (b.empty()) b = "dev";
  return a == b;
}

bool netplay_lan_game_ok(const char* ours, const char* theirs) {
  const std::string a = trimmed(ours), b = trimmed(theirs);
  // Unlike versions, two empty names do not match; testing `a` is enough, as equality covers `b`.
  return !a.empty() && a == b;
}
