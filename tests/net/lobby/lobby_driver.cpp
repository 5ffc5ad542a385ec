// The lobby driver: one player of a room through the lobby client, as a
// process of its own (the client is one per process). It connects, creates
// or joins a room by name, sends one ICE signal and one chat line once the
// room holds two players, and prints what arrives:
//   room <lobby_id> host=<0|1>
//   signal <type> <flag> <text>
//   chat <from>: <text>
// It ends with status 0 once it has seen the signals and chat lines it
// expects, 1 when its time runs out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/psx_lobby_client.h"

int main(int argc, char** argv) {
  std::string url = "ws://127.0.0.1:8765", name = "P", game = "G", create, join, signal, chat;
  int expect_signals = 1, expect_chat = 0;
  double timeout = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--url") url = v;
    else if (k == "--name") name = v;
    else if (k == "--game") game = v;
    else if (k == "--create") create = v;
    else if (k == "--join") join = v;
    else if (k == "--signal") signal = v;
    else if (k == "--chat") chat = v;
    else if (k == "--expect-signals") expect_signals = std::atoi(v.c_str());
    else if (k == "--expect-chat") expect_chat = std::atoi(v.c_str());
    else if (k == "--timeout") timeout = std::atof(v.c_str());
  }
  psx_lobby_set_display_name(name.c_str());
  psx_lobby_set_game(game.c_str(), "0.1.1");
  if (psx_lobby_connect(url.c_str()) != 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool asked = false, sent = false;
  int signals = 0, chats_seen = 0;
  int64_t next_list = 0;
  while (elapsed_ms() < timeout * 1000) {
    psx_lobby_pump();
    if (psx_lobby_ws_open() && psx_lobby_player_id()[0] && !asked) {
      if (!create.empty()) {
        asked = psx_lobby_create(create.c_str(), "", nullptr) == 0;
      } else if (elapsed_ms() >= next_list) {
        next_list = elapsed_ms() + 300;
        for (int i = 0; i < psx_lobby_room_count(); ++i)
          if (join == psx_lobby_room(i)->name) asked = psx_lobby_join(psx_lobby_room(i)->lobby_id, "") == 0;
        if (!asked) psx_lobby_request_list();
      }
      if (asked) {
        // Printed once the room is entered (below).
      }
    }
    static bool announced = false;
    if (psx_lobby_in_lobby() && !announced) {
      announced = true;
      std::printf("room %s host=%d\n", psx_lobby_join_info()->lobby_id, psx_lobby_is_host());
      std::fflush(stdout);
    }
    if (psx_lobby_in_lobby() && psx_lobby_member_count() >= 2 && !sent) {
      sent = true;
      if (!signal.empty()) psx_lobby_send_signal(1, 0, signal.c_str());
      if (!chat.empty()) psx_lobby_send_chat(chat.c_str());
    }
    int type = 0;
    uint8_t flag = 0;
    char text[4096];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
      std::printf("signal %d %d %s\n", type, flag, text);
      std::fflush(stdout);
      ++signals;
    }
    while (chats_seen < psx_lobby_chat_count()) {
      const PsxLobbyChatLine* line = psx_lobby_chat_get(chats_seen++);
      std::printf("chat %s: %s\n", line->from, line->text);
      std::fflush(stdout);
    }
    if (sent && signals >= expect_signals && chats_seen >= expect_chat) {
      // Linger briefly so the peer's messages are flushed before leaving.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      psx_lobby_pump();
      psx_lobby_leave();
      psx_lobby_disconnect();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "lobby_driver: timed out (signals %d, chat %d)\n", signals, chats_seen);
  psx_lobby_disconnect();
  return 1;
}
