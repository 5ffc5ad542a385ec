#pragma once
// What the session asks of game-side netplay and the self-check when a boot
// starts and when the run ends.

#include <cstdint>

#include "core/psx_abi.h"
#include "net/game/netplay_exit_reason.h"
#include "net/game/psx_netplay_config.h"

// Opens the match: 0 on success; -1 no config, not enabled, title profile
// not committed, roster refused or an unusable spectator relay slot; -2 the
// library refused the session; -3 the LAN transport failed (bind or peer);
// -4 relay refused or the online connection could not start; -5 bad content
// identity or an ICE hub refusal; -6 the ICE hand-over was lost.
int psx_netplay_start(const PsxNetplayConfig* config);
// Forgets the per-match pad, trace and fork memories for a cold machine reset.
void psx_netplay_cold_reset();
// After a successful start: keeps the savestate stamp, enters the guest's
// sandbox (guests) or the host's card sandbox (guest-memcard mode).
void psx_netplay_bind_guest_saves();
void psx_netplay_bind_cpu(CPUState* cpu);
// The simulation tick; 0 without a match.
uint32_t psx_netplay_sim_tick();
// Ends the match and restores what it changed; harmless when none runs.
void psx_netplay_shutdown();
// Tells the peers this player leaves the match now (the process ends without
// the shutdown above): kLeaveNoticeRounds rounds of the session's BYE,
// kLeaveNoticeGapMs apart. Harmless when none runs.
constexpr int kLeaveNoticeRounds = 6;
constexpr unsigned kLeaveNoticeGapMs = 30;
void psx_netplay_leave_notice();
// Canonicalises the session pads.
void psx_netplay_release_pads();
// The data folder (the link log goes under its "saves/netplay"), set by
// program entry.
void psx_netplay_set_data_dir(const char* dir);
const char* psx_netplay_data_dir();
// Since when (monotonic ms) the boot digests of the peers disagree; 0 while
// they agree.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms();
// 1 once this machine (seat 0, whose state a resync would give every seat)
// ran a wrong input that no replay can repair: the caller ends the match
// rather than play on with a player's input dropped.
int psx_netplay_rb_input_unrepaired();
// The self-check's reference: the CPU, the BIOS checksum and the game entry.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t game_entry);
// Why admission waits (a stall tag; "inactive" without a session), the
// current simulation tick and the lead. `text` may be null with size 0.
void psx_netplay_admit_wait_info(char* text, int size, unsigned* sim, int* lead);
// The link line: "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u
// rx_age_ms=%llu", or "inactive" without a session.
void psx_netplay_link_diag(char* out, int size);
