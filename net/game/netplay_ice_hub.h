#pragma once
// The ICE hand-over of a launch from an online room (the stash of connected
// agents) and the mapping of the host hub's lobby seats to session slots.

#include <cstdint>

#include "net/znet/znet_host_ice.h"

struct NetplayIceStash {
  int32_t count;             // held hub connections, 0..8
  ZNetIceHubSeat hub[8];
  ZNetIceAgent* guest_agent;  // the guest's agent towards the host
  int32_t is_host;
};
extern NetplayIceStash g_np_ice_stash;

// Maps each connection's lobby seat to a session slot 1..seats-1 (through the
// slot-to-port map when it is in force, else lobby seat + 1 when the host
// spectates, else the lobby seat). 0 or -1 with error 1 bad arguments, 2 a
// seat holds no slot, 3 two connections for one seat or slot, 4 a slot has
// no connection.
int psx_ice_hub_map_seats(const int32_t* map, int map_valid, int seats, int host_spectates, const int32_t* lobby_seats,
                          int count, int32_t* slots_out, int* error_out);
const char* psx_ice_hub_map_error_text(int code);
// Takes the lobby's ICE hand-over into the stash: 1 taken, 0 not.
int psx_netplay_ice_stash_from_lobby();
// Destroys the stashed agents and clears the stash; whether (and how many)
// agents are held.
void psx_netplay_ice_stash_discard();
int psx_netplay_ice_stash_held();
// Clears the stash, destroying what it holds when `destroy`.
void np_ice_stash_clear(bool destroy);
