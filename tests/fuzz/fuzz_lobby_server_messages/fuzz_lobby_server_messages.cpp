// libFuzzer target: one text frame from the lobby server through the
// client's message handler (welcome, TURN credentials, the room list,
// signals, errors, seats with their offers, seat swaps, server chat); the
// same text also as a launch record replayed in a game process. The room
// list never holds more than 32 rows, each row's texts stay terminated, a
// signal's text fits what the game reads, and the room's members, missing
// mods, chat lines and online players stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/psx_lobby_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  psx_lobby_set_game_identity("G", "0.1.1");
  psx_lobby_set_ice_signal_accept(1);
  psx_lobby_handle_server_json(text.c_str());
  char error[256];
  psx_lobby_ingest_record(text.c_str(), error, sizeof error);
  if (!std::memchr(error, 0, sizeof error)) __builtin_trap();
  if (psx_lobby_member_count() < 0 || psx_lobby_member_count() > 12 || psx_lobby_need_mods_count() < 0 ||
      psx_lobby_need_mods_count() > 12 || psx_lobby_online_count() < 0 || psx_lobby_online_count() > 64 ||
      psx_lobby_server_chat_count() > 64 || psx_lobby_chat_count() > 64)
    __builtin_trap();
  char name[64];
  int from = 0;
  if (psx_lobby_seat_swap_incoming(name, sizeof name, &from) && !std::memchr(name, 0, sizeof name)) __builtin_trap();
  const int rooms = psx_lobby_list_count();
  if (rooms < 0 || rooms > 32) __builtin_trap();
  for (int i = 0; i < rooms; ++i) {
    const PsxLobbyRoomRow* r = psx_lobby_room(i);
    if (!r || !std::memchr(r->lobby_id, 0, sizeof r->lobby_id) || !std::memchr(r->host_endpoint, 0, 64) ||
        r->lan_count < 0 || r->lan_count > 4 || std::strcmp(r->game_name, "G") != 0)
      __builtin_trap();
  }
  const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
  if (!std::memchr(t->password, 0, sizeof t->password) || !std::memchr(t->username, 0, sizeof t->username))
    __builtin_trap();
  int type = 0;
  uint8_t flag = 0;
  char sig[4096];
  while (psx_lobby_poll_signal(&type, &flag, sig, sizeof sig))
    if (std::strlen(sig) >= sizeof sig) __builtin_trap();
  return 0;
}
