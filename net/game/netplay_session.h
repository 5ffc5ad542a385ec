#pragma once
// What the session asks of game-side netplay and the self-check when a boot
// starts and when the run ends.

#include <cstdint>

#include "core/psx_abi.h"
#include "net/game/psx_netplay_config.h"

// Opens the match: 0 on success, -3 the network endpoint could not be
// opened, -4 the online connection could not be started, other negative codes
// otherwise.
int psx_netplay_start(const PsxNetplayConfig* config);
// Forgets everything of a previous match for a new boot.
void psx_netplay_cold_reset();
void psx_netplay_bind_guest_saves();
void psx_netplay_bind_cpu(CPUState* cpu);
// The simulation tick; 0 without a match.
uint32_t psx_netplay_sim_tick();
// Ends the match; harmless when none runs.
void psx_netplay_shutdown();
// Copies the match's three boot flags (high-level kernel, keep intro, fast
// boot) into this machine's; true when any differed.
bool netplay_boot_mode_settle(bool match_hle, bool match_keep_intro, bool match_fast_boot, bool* hle,
                              bool* keep_intro, bool* fast_boot);
// The player's sentence for a netplay exit reason ("The match ended: ...");
// empty for keys without one.
const char* netplay_exit_reason_text(const char* reason);
// Since when (monotonic ms) the boot digests of the peers disagree; 0 while
// they agree.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms();
// The self-check's reference: the CPU, the BIOS checksum and the game entry.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t game_entry);
// Why admission waits (a stall tag; "inactive" without a session), the
// current simulation tick and the lead. `text` may be null with size 0.
void psx_netplay_admit_wait_info(char* text, int size, unsigned* sim, int* lead);
