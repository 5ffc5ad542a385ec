#pragma once
// What the save-state machinery asks of game-side netplay: which side this
// is, the host's synced save and load, and the state digests the load trace
// prints.

#include <cstdint>

#include "core/psx_abi.h"

// 1 on the host of a running match.
int psx_netplay_is_host();
// The host's save or load of a slot, coordinated with the peers; non-zero
// when it was posted.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);

// The digests of the machine state that netplay compares between peers.
struct NetplayCoreDigestParts {
  uint32_t cpu, clk, timers, ram, dirty, core;
};
void netplay_core_digest_parts(CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_av_digest();
uint32_t netplay_cdrom_digest();
uint32_t netplay_spu_digest();
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();
