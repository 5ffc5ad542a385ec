// The lobby driver: one player of a room through the lobby client, as a
// process of its own (the client is one per process). It connects, creates
// or joins a room by name, sends one ICE signal and one chat line once the
// room holds two players, and prints what arrives:
//   room <lobby_id> host=<0|1>
//   signal <type> <flag> <text>
//   chat <from>: <text>
// It ends with status 0 once it has seen the signals and chat lines it
// expects, 1 when its time runs out.
//
// With --launch the room is a match room instead: the host creates it with
// the host relay over ICE asked for, waits (--start ice) until its ICE hub
// has connected the guest, or starts at once (--start now), and both sides
// report the server's launch:
//   launch accepted hub=<agents taken> | guest=<1 when the agent was taken>
//   launch refused <code> <reason>
//
// With --play-ticks N (and --rows FILE) a launched side then plays the pair
// driver's toy game for N ticks over the agents the launch handed over,
// writing its rows to FILE, and prints "played <ticks> path <type>".
// --force-turn 1 makes the host's room force TURN.
//
// With --ice-rtt 1 both wait in a plain room while the waiting room's ICE
// probe measures: the host (the pinging side) prints "ice rtt <ms> path
// <label>" and leaves; the guest prints "ice path <label>" and ends once
// the host has left (or 5 s after it saw the path).
//
// With --relay 1 a guest waits in a room relayed through the host (not
// over ICE) until its host relay has probed the host and its round-trip
// probe has measured the host, prints "relay path <path> rtt <ms>", and
// stays until the host has left (or 5 s after it printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_session.h"
#include "tests/net/znet/pair_game.h"

namespace {

// Plays the toy game over the handed-over agents: the host's hub agents by
// their lobby seats, or the guest's one agent to the host.
int play(const ZNetIceHubSeat* seats, int seat_count, ZNetIceAgent* guest_agent, int local_seat, uint32_t ticks,
         const std::string& rows) {
  pairgame::Game game;
  game.seat = local_seat;
  game.out = std::fopen(rows.c_str(), "w");
  if (!game.out) return 2;
  ZNetSessionConfig cfg{};
  cfg.seat_count = 2;
  cfg.local_slot = static_cast<uint8_t>(local_seat);
  cfg.input_delay = 2;
  cfg.redundancy = 3;
  cfg.session_id = 74;
  cfg.magic = ZNET_DEFAULT_MAGIC;
  const ZNetSessionCallbacks cb = pairgame::callbacks(&game);
  ZNetSession* s = znet_session_create(&cfg, &cb);
  game.session = s;
  // The path the hand-over's agents connected on (the session reports the
  // hub as a whole for the host).
  char path[16] = "";
  znet_ice_agent_selected_info(guest_agent ? guest_agent : seats[0].agent, path, sizeof path, nullptr, 0, nullptr, 0);
  int rc = s ? 0 : 2;
  if (s && guest_agent) {
    rc = znet_session_adopt_ice_agent(s, guest_agent) == 0 ? 0 : 2;
  } else if (s) {
    ZNetSlotAgent pairs[8];
    for (int i = 0; i < seat_count; ++i) pairs[i] = {static_cast<uint32_t>(seats[i].lobby_seat), seats[i].agent};
    rc = znet_session_start_ice_hub_adopt(s, pairs, seat_count) == 0 ? 0 : 2;
  }
  if (rc == 0) {
    bool stalled = false;
    const uint32_t played = pairgame::run(s, game, ticks, 20000, &stalled);
    std::printf("played %u path %s\n", played < ticks ? played : ticks, path);
    std::fflush(stdout);
    rc = played >= ticks && !stalled ? 0 : 1;
    znet_session_send_bye(s);
  } else {
    std::printf("the session did not take the agents\n");
  }
  znet_session_destroy(s);  // destroys the adopted agents too
  std::fclose(game.out);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url = "ws://127.0.0.1:8765", name = "P", game = "G", create, join, signal, chat;
  int expect_signals = 1, expect_chat = 0;
  bool launch = false, ice_rtt = false, force_turn = false, relay = false;
  uint32_t play_ticks = 0;
  std::string rows = "rows.txt";
  std::string start_when = "ice";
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
    else if (k == "--launch") launch = v == "1";
    else if (k == "--start") start_when = v;
    else if (k == "--ice-rtt") ice_rtt = v == "1";
    else if (k == "--force-turn") force_turn = v == "1";
    else if (k == "--relay") relay = v == "1";
    else if (k == "--play-ticks") play_ticks = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else if (k == "--rows") rows = v;
  }
  psx_lobby_set_display_name(name.c_str());
  psx_lobby_set_game_identity(game.c_str(), "0.1.1");
  if (psx_lobby_connect(url.c_str()) != 0) return 1;
  // Without a launch this driver plays the game session's part: it takes
  // the room's signals from the start (they may come with the room itself).
  if (!launch && !ice_rtt && !relay) psx_lobby_set_ice_signal_accept(1);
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
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        caps.aspect_num = 4;
        caps.aspect_den = 3;
        caps.input_delay = 2;
        caps.input_prediction = 8;
        caps.relay = launch ? 1 : 0;
        caps.guest_memcard = 1;
        caps.force_turn = force_turn ? 1 : 0;
        asked = psx_lobby_create(create.c_str(), "", "", "", nullptr, launch ? &caps : nullptr) == 0;
      } else if (elapsed_ms() >= next_list) {
        next_list = elapsed_ms() + 300;
        for (int i = 0; i < psx_lobby_list_count(); ++i)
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
    if (ice_rtt) {
      static bool paired = false, told = false;
      static auto told_at = std::chrono::steady_clock::now();
      if (psx_lobby_in_lobby() && psx_lobby_member_count() >= 2) paired = true;
      if (psx_lobby_is_host() && psx_lobby_ice_rtt_ms() >= 0 && psx_lobby_ice_rtt_path()[0]) {
        std::printf("ice rtt %d path %s\n", psx_lobby_ice_rtt_ms(), psx_lobby_ice_rtt_path());
        std::fflush(stdout);
        // Linger so the guest's last messages and the report are flushed.
        for (int i = 0; i < 30; ++i) {
          psx_lobby_pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        psx_lobby_leave();
        psx_lobby_pump();
        psx_lobby_disconnect();
        return 0;
      }
      if (!psx_lobby_is_host() && psx_lobby_ice_rtt_path()[0] && !told) {
        told = true;
        told_at = std::chrono::steady_clock::now();
        std::printf("ice path %s\n", psx_lobby_ice_rtt_path());
        std::fflush(stdout);
      }
      // The guest answers the host's pings a while, or until the host left.
      if (!psx_lobby_is_host() && told && paired &&
          (psx_lobby_member_count() < 2 || std::chrono::steady_clock::now() - told_at > std::chrono::seconds(5))) {
        psx_lobby_disconnect();
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (relay) {
      static bool paired = false, told = false;
      static auto told_at = std::chrono::steady_clock::now();
      if (psx_lobby_in_lobby() && psx_lobby_member_count() >= 2) paired = true;
      ZNetHostRelayStatus st{};
      psx_lobby_host_relay_status(&st);
      const int rtt = psx_lobby_member_latency_ms(0);
      if (!told && paired && st.path[0] && rtt >= 0) {
        told = true;
        told_at = std::chrono::steady_clock::now();
        std::printf("relay path %s rtt %d\n", st.path, rtt);
        std::fflush(stdout);
      }
      if (told && (psx_lobby_member_count() < 2 || std::chrono::steady_clock::now() - told_at > std::chrono::seconds(5))) {
        psx_lobby_disconnect();
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (launch) {
      static bool started = false, ready = false;
      // A guest says it is ready once its own agent to the host completed;
      // the host starts when its hub connected the guest and the guest is
      // ready (or at once with --start now).
      if (psx_lobby_in_lobby() && !psx_lobby_is_host() && !ready && psx_lobby_ice_hub_completed() >= 1)
        ready = psx_lobby_set_ready(1) == 0;
      bool guests_ready = psx_lobby_member_count() >= 2;
      for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember mb{};
        if (psx_lobby_member_get(i, &mb) && std::strcmp(mb.player_id, psx_lobby_player_id()) != 0 && !mb.ready)
          guests_ready = false;
      }
      if (psx_lobby_in_lobby() && psx_lobby_is_host() && psx_lobby_member_count() >= 2 && !started &&
          (start_when == "now" || (psx_lobby_ice_hub_completed() >= 1 && guests_ready))) {
        started = psx_lobby_request_start(nullptr) == 0;
        std::printf("start sent (hub connected %d)\n", psx_lobby_ice_hub_completed());
        std::fflush(stdout);
      }
      if (psx_lobby_launch_pending()) {
        if (psx_lobby_is_host()) {
          ZNetIceHubSeat seats[8];
          const int n = psx_lobby_join_info()->ice_hub ? psx_lobby_ice_take_hub(seats, 8) : 0;
          std::printf("launch accepted hub=%d\n", n);
          std::fflush(stdout);
          if (play_ticks && n > 0) {
            psx_lobby_disconnect();
            return play(seats, n, nullptr, 0, play_ticks, rows);
          }
          for (int i = 0; i < n; ++i) psx_lobby_ice_destroy_agent(seats[i].agent);
        } else {
          ZNetIceAgent* agent = psx_lobby_join_info()->ice_hub ? psx_lobby_ice_take_guest_agent() : nullptr;
          std::printf("launch accepted guest=%d\n", agent ? 1 : 0);
          std::fflush(stdout);
          if (play_ticks && agent) {
            PsxLobbyMember self{};
            int seat = 1;
            for (int i = 0; i < psx_lobby_member_count(); ++i)
              if (psx_lobby_member_get(i, &self) && std::strcmp(self.player_id, psx_lobby_player_id()) == 0)
                seat = self.slot;
            psx_lobby_disconnect();
            return play(nullptr, 0, agent, seat, play_ticks, rows);
          }
          psx_lobby_ice_destroy_agent(agent);
        }
        std::fflush(stdout);
        psx_lobby_disconnect();
        return 0;
      }
      const char* code = psx_lobby_last_error();
      if (code[0]) {
        std::printf("launch refused %s %s\n", code, psx_lobby_ice_launch_error());
        std::fflush(stdout);
        psx_lobby_disconnect();
        return 2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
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
      PsxLobbyChatLine line{};
      psx_lobby_chat_get(chats_seen++, &line);
      std::printf("chat %s: %s\n", line.from, line.text);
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
  ZNetHostIceStatus st{};
  psx_lobby_host_ice_status(&st);
  std::fprintf(stderr,
               "lobby_driver: timed out (signals %d, chat %d, members %d; hub mode %d listed %d completed %d "
               "refused %d held drops %d; caps valid %d relay %d via ice %d)\n",
               signals, chats_seen, psx_lobby_member_count(), st.mode, st.peers_listed, st.peers_completed,
               st.refused, st.held_drops, psx_lobby_match_caps() ? psx_lobby_match_caps()->valid : -1,
               psx_lobby_match_caps() ? psx_lobby_match_caps()->relay : -1,
               psx_lobby_match_caps() ? psx_lobby_match_caps()->relay_via_ice : -1);
  for (int i = 0; i < st.peers_listed && i < 8; ++i)
    std::fprintf(stderr, "lobby_driver: hub peer %s seat %d state %u generation %d\n", st.peers[i].player_id,
                 st.peers[i].seat, st.peers[i].ice_state, st.peers[i].generation);
  psx_lobby_disconnect();
  return 1;
}
