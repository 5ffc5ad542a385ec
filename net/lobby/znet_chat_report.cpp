// The `chat_report` lobby message: compact JSON, keys in a fixed order.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/znet_chat.h"

namespace {

// Escapes `in` into at most `limit` characters; an escape is never split.
std::string json_escape(const char* in, size_t limit) {
  std::string out;
  if (!in) return out;
  // Bytes are read as unsigned: with a signed char, those from 0x80 up would be negative, pass the
  // c < 0x20 test and be escaped as control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    char piece[8];
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = char(c);
      piece[2] = 0;
    } else if (c == '\n') {
      std::strcpy(piece, "\\n");
    } else if (c == '\r') {
      std::strcpy(piece, "\\r");
    } else if (c == '\t') {
      std::strcpy(piece, "\\t");
    } else if (c < 0x20) {
      std::snprintf(piece, sizeof piece, "\\u%04x", c);
    } else {
      piece[0] = char(c);
      piece[1] = 0;
    }
    // A piece goes in whole or the text ends here: with a limit of 95 and 94 characters written, a
    // quote needs two and is left out.
    if (out.size() + std::strlen(piece) > limit) break;
    out += piece;
  }
  return out;
}

}  // namespace

int znet_chat_report_build(char* out, size_t capacity, const char* const* ids, int count, const char* reason,
                           const char* note, const ChatReportContext* context) {
  // A call refused here leaves `out` untouched, while the later failures leave it an empty string.
  if (!out || capacity < 64 || !ids || count <= 0) return 0;
  out[0] = '\0';
  std::string note_cut = note ? std::string(note).substr(0, 500) : std::string();
  const ChatReportContext none{};
  const ChatReportContext& c = context ? *context : none;
  std::string m = "{\"op\":\"chat_report\",\"v\":1";
  auto member = [&](const char* key, const char* value) {
    m += ",\"";
    m += key;
    m += "\":\"";
    // A null value comes back from json_escape as an empty string, so the key is still written.
    m += json_escape(value, 1023);
    m += '"';
  };
  member("reason", reason && reason[0] ? reason : "other");
  member("note", note_cut.c_str());
  member("game", c.game);
  member("game_version", c.game_version);
  member("platform", c.platform);
  member("server", c.server);
  member("lobby", c.lobby);
  member("scope", c.scope);
  m += ",\"mids\":[";
  int written = 0;
  // The limit of 16 counts positions in `ids`, not ids written: a null entry among the first 16
  // leaves at most 15 in the message.
  for (int i = 0; i < count && i < 16; ++i) {
    if (!ids[i] || !ids[i][0]) continue;
    if (written) m += ',';
    m += '"';
    m += json_escape(ids[i], 95);
    m += '"';
    ++written;
  }
  if (written == 0) return 0;
  m += "]}";
  // The message is complete before anything is copied, so `out` never holds part of one. The extra
  // 1 is the NUL, which the returned length leaves out.
  if (m.size() + 1 > capacity) return 0;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return int(m.size());
}
