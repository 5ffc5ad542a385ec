#pragma once
// What the save-state machinery asks of game-side netplay: which side this
// is, the host's synced save and load, and the state digests the load trace
// prints.

#include <cstdint>

#include "net/game/netplay_state_digest.h"

// 1 on the host of a running match.
int psx_netplay_is_host();
// The host's save or load of a slot, coordinated with the peers; non-zero
// when it was posted.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
