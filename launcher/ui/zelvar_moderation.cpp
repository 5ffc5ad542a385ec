// The moderation list and its file. Ids and names come from the lobby
// server, so both are cleaned before they reach the file: a name holding a
// line feed and "[blocked]" must not become a second section or entry.
#include "launcher/ui/zelvar_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/bounded_file.h"

namespace {

// Keeps a list of players by account id with a level and a label, and mirrors it to
// moderation.ini. zelvar_moderation_load fills the shared array and sets the path; after that,
// each change made through zelvar_moderation_set rewrites the whole file. Before a load, changes
// live in memory only, and the load drops them. Entries sit packed in the first g_count places,
// and lookups go by id, never by name.
struct Entry {
  // Holds the 39 bytes zelvar_moderation_id_ok allows, and the terminator.
  char id[40];
  // Holds the 63 bytes zelvar_moderation_clean_name leaves, and the terminator.
  char name[64];
  int level;
};

Entry g_entries[kModerationMaxEntries];
int g_count = 0;
char g_path[1024];
bool g_loaded = false;
// Set when a save fails and cleared when one succeeds.
std::string g_error;

// The file is a hand-editable list of at most 512 short lines.
constexpr psx::BoundedFileKind kModerationFile{"moderation list", 256u * 1024u};

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

std::string trim(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  // The line end is trimmed too, so "[ignored]\r" from a file with CR LF line ends still matches
  // its section.
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte dropped; while it continues a sequence, the cut moves back to that
  // sequence's start. With 62 ASCII bytes and a two-byte letter, a limit of 63 keeps 62.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

int find(const char* id) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].id, id) == 0) return i;
  return -1;
}

void put(char* dst, size_t size, const std::string& s) {
  // The text goes in as an argument, so a '%' in a name is not read as a format.
  std::snprintf(dst, size, "%s", s.c_str());
}

}  // namespace

bool zelvar_moderation_id_ok(const char* id) {
  // An id is written as the key of one line and sent in the ';'-joined
  // blocked list: a line break, '=' or ';' in it would make other entries or
  // other ids, a leading '#' or '[' a comment or a section, and blanks at
  // its ends are trimmed away when read back.
  if (!id || !*id) return false;
  const size_t n = std::strlen(id);
  if (n > 39 || id[0] == '#' || id[0] == '[') return false;
  if (id[0] == ' ' || id[0] == '\t' || id[n - 1] == ' ' || id[n - 1] == '\t') return false;
  for (const char* p = id; *p; ++p) {
    // As a signed char, the bytes of a non-ASCII letter would be negative and fail the test
    // against 0x20.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '=' || c == ';') return false;
  }
  return true;
}

std::string zelvar_moderation_clean_name(const char* name) {
  std::string out;
  if (!name) return out;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '=' || c == '[' || c == ']') continue;
    out.push_back(static_cast<char>(c));
  }
  // The first trim keeps leading blanks from using up the 63 bytes; the second removes a blank the
  // cut may have left at the end.
  return trim(cut_utf8(trim(out), 63));
}

void zelvar_moderation_load(const char* folder) {
  g_count = 0;
  // Set even when no file can be read, so that later changes are saved.
  g_loaded = true;
  std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", (folder && *folder) ? folder : ".");
  std::string text;
  if (!psx::read_bounded_file(g_path, kModerationFile, &text, nullptr)) return;
  int level = 0;
  size_t pos = 0;
  while (pos < text.size() && g_count < kModerationMaxEntries) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Entries under an unknown section, or before the first one, have level 0 and are skipped.
      level = line == "[ignored]" ? kModerationIgnored : line == "[blocked]" ? kModerationBlocked : 0;
      continue;
    }
    if (level == 0) continue;
    const size_t eq = line.find('=');
    // With no '=', eq is npos and the whole line is the id, with an empty name.
    const std::string key = trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    // An id the list could never have written (hand edits) is skipped, so
    // that every saved file reads back as the same list.
    if (!zelvar_moderation_id_ok(key.c_str())) continue;
    Entry& e = g_entries[g_count++];
    std::memset(&e, 0, sizeof e);
    put(e.id, sizeof e.id, key);
    put(e.name, sizeof e.name, zelvar_moderation_clean_name(value.c_str()));
    e.level = level;
  }
}

int zelvar_moderation_save() {
  if (!g_loaded) {
    g_error = "the moderation list was never loaded";
    return -1;
  }
  std::string out = kHeader;
  for (int level : {kModerationIgnored, kModerationBlocked}) {
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
      if (g_entries[i].level != level) continue;
      // The section line is written with its first entry, so a section without entries does not
      // appear.
      if (!any) out += level == kModerationIgnored ? "\n[ignored]\n" : "\n[blocked]\n";
      any = true;
      out += g_entries[i].id;
      out += " = ";
      out += g_entries[i].name;
      out += '\n';
    }
  }
  std::string error;
  if (!psx::atomic_write_file(g_path, out, &error)) {
    g_error = error.empty() ? "could not write moderation.ini" : error;
    return -1;
  }
  g_error.clear();
  return 0;
}

int zelvar_moderation_level(const char* id) {
  if (!id || !*id) return 0;
  const int i = find(id);
  return i < 0 ? 0 : g_entries[i].level;
}

// A blocked player counts as ignored too, which relies on the blocked level being the higher
// number.
bool zelvar_moderation_is_ignored(const char* id) { return zelvar_moderation_level(id) >= kModerationIgnored; }
bool zelvar_moderation_is_blocked(const char* id) { return zelvar_moderation_level(id) == kModerationBlocked; }

// Level 0 removes the entry. A bad id or level gives -2, otherwise the result of the save; when
// that fails, the change stays in memory.
int zelvar_moderation_set(const char* id, const char* name, int level) {
  if (!id || !*id) return 0;
  if (!zelvar_moderation_id_ok(id)) return -2;
  if (level < 0 || level > kModerationBlocked) return -2;
  const std::string clean = zelvar_moderation_clean_name(name);
  const int i = find(id);
  if (i >= 0) {
    if (level != 0) {
      // A call without a usable name keeps the label already stored.
      if (!clean.empty()) put(g_entries[i].name, sizeof g_entries[i].name, clean);
      g_entries[i].level = level;
    } else {
      // The last entry fills the gap, so the order changes: removing index 1 of 5 puts entry 4
      // there. A loop that removes while walking zelvar_moderation_get should run backwards.
      g_entries[i] = g_entries[g_count - 1];
      --g_count;
    }
  } else {
    // Nothing to remove or no room to add: list and file stay as they are.
    if (level == 0 || g_count >= kModerationMaxEntries) return 0;
    Entry& e = g_entries[g_count++];
    std::memset(&e, 0, sizeof e);
    put(e.id, sizeof e.id, id);
    put(e.name, sizeof e.name, clean);
    e.level = level;
  }
  return g_loaded ? zelvar_moderation_save() : 0;
}

int zelvar_moderation_count() { return g_count; }

// Each output may be null, and text too long for its buffer is cut.
int zelvar_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level) {
  if (index < 0 || index >= g_count) return 0;
  if (id && id_size) std::snprintf(id, id_size, "%s", g_entries[index].id);
  if (name && name_size) std::snprintf(name, name_size, "%s", g_entries[index].name);
  if (level) *level = g_entries[index].level;
  return 1;
}

// Returns the length of the full list even when out is null or too small, so a result of size or
// more means it was cut.
size_t zelvar_moderation_blocked_list(char* out, size_t size) {
  if (out && size > 0) out[0] = '\0';
  size_t total = 0, written = 0;
  bool cut = false;
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != kModerationBlocked) continue;
    const size_t sep = total > 0 ? 1 : 0;
    const size_t len = std::strlen(g_entries[i].id);
    total += sep + len;
    if (!out || size == 0 || cut) continue;
    // Only whole ids are written, and none after the first that does not fit. For "ab", "cde" and
    // "f" with size 6, "cde" needs 7, so out holds "ab" and the result is 8.
    if (written + sep + len + 1 > size) {
      cut = true;
      continue;
    }
    if (sep) out[written++] = ';';
    std::memcpy(out + written, g_entries[i].id, len);
    written += len;
    out[written] = '\0';
  }
  return total;
}

// The pointer is good only until the next save changes the message.
const char* zelvar_moderation_last_error() { return g_error.c_str(); }
