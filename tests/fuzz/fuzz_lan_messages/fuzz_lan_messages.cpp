// libFuzzer target: QARN datagrams as a LAN host and as a remote guest
// receive them. The first byte picks the side (and, for a guest, whether
// mod content is negotiated through the room: MODS and the second START);
// the rest is the datagram.
// The host's room (in a scratch folder) and the guest's copy stay within
// their limits whatever arrives; nothing is sent (the socket stays closed).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/lobby/ae_np_lan.h"
#include "net/lobby/ae_np_lan_net.h"
#include "mods/runtime/mod_runtime.h"
#include "net/lobby/psx_lobby.h"

namespace {

void check(const AeLanLobbyState& s) {
  if (s.seat_count < 2 || s.seat_count > kAeLanMaxSeats || s.host_slot < 0 || s.host_slot >= s.seat_count ||
      s.session_id == 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-lan-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  if (size == 0) return 0;
  const std::string msg(reinterpret_cast<const char*>(data) + 1, size - 1);
  g_lnch_lan_dir = dir;
  g_lnch_netplay_game_name = "Marrowhelm";
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40000);
  from.sin_addr.s_addr = htonl(0x0a000002);
  if (data[0] & 1) {
    AeLanLobbyState room;
    room.room_name = "Room";
    room.game_name = "Marrowhelm";
    room.host_endpoint = "10.0.0.1:7777";
    room.seat_names[0] = "Host";
    room.seat_ids[0] = "id-host";
    room.password = (data[0] & 2) ? ae_np_lan_password_digest("pw") : std::string();
    g_lnch_hosting_lan = 1;
    g_lnch_joined_lan = g_lnch_remote_lan = 0;
    if (!ae_np_write_lan_state(room)) return 0;
    ae_np_lan_host_handle(msg, from);
    AeLanLobbyState after;
    if (ae_np_read_lan_state(&after)) check(after);
    g_lnch_hosting_lan = 0;
  } else {
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = g_lnch_remote_lan = 1;
    g_lnch_lan_endpoint = "10.0.0.1:7777";
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
    KestralonV4::mod_runtime_set_netplay_content_negotiation((data[0] & 4) != 0);
    ae_np_lan_guest_handle(msg);
    check(g_lnch_remote_lan_state.host_endpoint.empty() ? AeLanLobbyState{} : g_lnch_remote_lan_state);
    if (g_lnch_lan_my_slot >= kAeLanMaxSeats) __builtin_trap();
    g_lnch_joined_lan = g_lnch_remote_lan = 0;
  }
  return 0;
}
