// The ICE hand-over of a launch from an online room: the stash of connected
// agents the lobby hands over (the host's hub connections, or the guest's
// agent towards the host) and the mapping of the hub's lobby seats to
// session slots.
#include "net/game/netplay_ice_hub.h"

#include <cstdio>
#include <cstring>

#include "net/lobby/psx_lobby.h"

NetplayIceStash g_np_ice_stash;

int psx_ice_hub_map_seats(const int32_t* map, int map_valid, int seats, int host_spectates, const int32_t* lobby_seats,
                          int count, int32_t* slots_out, int* error_out) {
  auto fail = [&](int code) {
    if (error_out) *error_out = code;
    return -1;
  };
  if (error_out) *error_out = 0;
  // The upper bound on count matches the eight hub places of the stash, and a map marked valid
  // must come with a pointer.
  if (!lobby_seats || !slots_out || count < 1 || count > 8 || seats < 2 || seats > 32 || (map_valid && !map))
    return fail(1);
  // Marks the slots handed out so far, indexed by session slot; seats is capped at 32 to fit it.
  bool given[32] = {};
  for (int i = 0; i < count; ++i) {
    const int seat = lobby_seats[i];
    if (seat < 0) return fail(2);
    for (int j = 0; j < i; ++j)
      if (lobby_seats[j] == seat) return fail(3);
    int slot = -1;
    if (map_valid) {
      // Slot 0 is skipped because no connection may map to it. With map {0, 3, 1} and 3 seats,
      // lobby seat 3 gets slot 1 and lobby seat 1 gets slot 2.
      for (int s = 1; s < seats && s < 9; ++s)
        if (map[s] == seat) {
          slot = s;
          break;
        }
      if (slot < 0) return fail(2);
    } else {
      // With a spectating host lobby seat 0 becomes slot 1; otherwise lobby seat 0 stays 0 and is
      // refused below with code 2.
      slot = host_spectates ? seat + 1 : seat;
      if (slot < 1 || slot > seats - 1) return fail(2);
    }
    if (given[slot]) return fail(3);
    given[slot] = true;
    slots_out[i] = slot;
  }
  // Success therefore needs exactly seats - 1 connections: 4 seats with slots 1 and 2 filled fails
  // on slot 3. By then slots_out is already written, so use it only on a 0 result.
  for (int s = 1; s < seats; ++s)
    if (!given[s]) return fail(4);
  return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}

void np_ice_stash_clear(bool destroy) {
  // Without destroy the pointers are merely forgotten, so the agents must have another owner by
  // then.
  if (destroy) {
    for (int i = 0; i < g_np_ice_stash.count && i < 8; ++i) psx_lobby_ice_destroy_agent(g_np_ice_stash.hub[i].agent);
    psx_lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
  }
  std::memset(&g_np_ice_stash, 0, sizeof g_np_ice_stash);
}

int psx_netplay_ice_stash_from_lobby() {
  const PsxLobbyJoinInfo* join = psx_lobby_join_info();
  if (!join || !join->valid || !(join->ice_hub || join->transport_ice) || !psx_lobby_launch_pending()) return 0;
  // Agents left from an earlier hand-over are destroyed here, since the new ones overwrite their
  // pointers. The early return above leaves an existing stash untouched.
  np_ice_stash_clear(true);
  g_np_ice_stash.is_host = psx_lobby_is_host() ? 1 : 0;
  if (g_np_ice_stash.is_host) {
    const int n = psx_lobby_ice_take_hub(g_np_ice_stash.hub, 8);
    if (n <= 0) {
      std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
      return 0;
    }
    g_np_ice_stash.count = n > 8 ? 8 : n;
    return 1;
  }
  g_np_ice_stash.guest_agent = psx_lobby_ice_take_guest_agent();
  if (!g_np_ice_stash.guest_agent) {
    std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
    return 0;
  }
  return 1;
}

void psx_netplay_ice_stash_discard() { np_ice_stash_clear(true); }

int psx_netplay_ice_stash_held() {
  // A guest's stash keeps count at 0, so its single agent is reported through the pointer instead.
  if (g_np_ice_stash.count > 0) return g_np_ice_stash.count;
  return g_np_ice_stash.guest_agent ? 1 : 0;
}
