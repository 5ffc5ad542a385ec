#pragma once
// The netplay start configuration of one run: who this instance is in the
// match, how the peers reach each other and how the match runs. Program entry
// fills it from the defaults, the environment, the command line and the
// launcher's launch record, then hands it to the session start.

#include <cstdint>

struct PsxNetplayConfig {
  uint32_t enabled;
  int32_t slot;
  uint32_t spectator;
  int32_t relay_slot;
  uint32_t host_spectates;
  uint32_t port_map_valid;
  int32_t port_of_slot[9];
  int32_t seats;
  int32_t players;
  uint32_t occupied_mask;
  int32_t input_player;
  int32_t input_delay;
  int32_t prediction;
  uint32_t force_input_relay;
  uint32_t host_relay;
  uint32_t ice_host_relay;
  uint32_t force_turn;
  uint32_t transport;  // 0 automatic, 1 ICE, 2 LAN
  uint32_t mode;       // 0 delay-based lockstep, 1 rollback
  uint32_t guest_memcard;
  char content_id[68];
  uint32_t session_id;
  char bind[64];
  char peer[64];
};

// Clears the record and sets the defaults: disabled, slot 0, two seats, input
// player -1, delay 2, prediction 4, session 1, bind "0.0.0.0:7777". Null is
// ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* config);
// Overrides fields from PSX_NETPLAY and the PSX_NET_* variables, then drops
// rollback when the title's netplay profile does not allow it. Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* config);
// Copies an endpoint text into a 64-byte field: at most 63 characters.
void psx_netplay_copy_endpoint(char (&field)[64], const char* text);
