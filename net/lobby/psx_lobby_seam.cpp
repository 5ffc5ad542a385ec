// Seam, except the JSON text helper and the two settings the launcher glue
// hands over: the lobby client is not built yet. No connection exists, so
// every callback of the launcher's netplay table answers 0 (nothing
// connected, no room, no launch pending), no hand-off message can be built
// and no room can be restored or settled.
#include "net/lobby/psx_lobby.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#define PSX_LOBBY_NEUTRAL(slot, name, type) \
  type name(void*) { return static_cast<type>(0); }
PSX_LOBBY_ALWAYS_SLOTS(PSX_LOBBY_NEUTRAL)
PSX_LOBBY_CONTENT_SLOTS(PSX_LOBBY_NEUTRAL)
PSX_LOBBY_FILL_SLOTS(PSX_LOBBY_NEUTRAL)
#undef PSX_LOBBY_NEUTRAL

namespace {

char s_disc_fp[65];
int s_max_slots = 2;

void copy_out(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

void psx_lobby_set_disc_fp(const char* fingerprint) {
  s_disc_fp[0] = '\0';
  if (!fingerprint || std::strlen(fingerprint) != 64) return;
  char lowered[65];
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(fingerprint[i]);
    if (!std::isxdigit(c)) return;
    lowered[i] = static_cast<char>(std::tolower(c));
  }
  lowered[64] = '\0';
  std::memcpy(s_disc_fp, lowered, sizeof s_disc_fp);
}

const char* psx_lobby_disc_fp() { return s_disc_fp; }

void psx_lobby_set_max_slots(int slots) { s_max_slots = slots < 2 ? 2 : slots > 8 ? 8 : slots; }
int psx_lobby_max_slots() { return s_max_slots; }

int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size) {
  copy_out(out, size, "");
  if (!text || !key || !out || size == 0) return 0;
  // A hostile text may nest without end: the parser recurses per level, so
  // anything deeper than any real hand-off record is refused outright.
  constexpr int kMaxDepth = 64;
  struct TooDeep {};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxDepth) throw TooDeep{};
          return true;
        },
        true);
  } catch (...) {
    return 0;
  }
  if (!doc.is_object()) return 0;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return 0;
  copy_out(out, size, it->get_ref<const std::string&>().c_str());
  return 1;
}

int psx_lobby_ready_message(int, char* out, size_t size) {
  copy_out(out, size, "");
  return -1;
}

int psx_lobby_start_message(char* out, size_t size) {
  copy_out(out, size, "");
  return -1;
}

int psx_lobby_replay_room(const char*, char* error, size_t error_size) {
  copy_out(error, error_size, "this build has no lobby");
  return -1;
}

int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* error, size_t error_size) {
  copy_out(token, token_size, "");
  if (crc) *crc = 0;
  copy_out(error, error_size, "");
  return 1;
}

bool psx_lobby_handoff_active() { return false; }
