#pragma once
// The netplay driver's status queries, its pump, admission and the
// self-check's polls, as the guest machine core, the host frame and program
// entry's admission loop use them. Emulation thread only.

#include <cstdint>

#include "core/psx_abi.h"
#include "input/psx_net_pad.h"

// Non-zero while a netplay session is started and open.
int psx_netplay_active();
// Non-zero whenever psx_netplay_active may answer non-zero (set when a
// session attaches, cleared when it closes); the guest machine core reads it
// instead of asking at every taken branch.
extern int g_psx_netplay_session_attached;
// Moves netplay traffic (also the lockstep barrier and card sync); nothing
// without a match.
void psx_netplay_pump();
// While a top-level resume is active: picks a replacement for a restored PC
// of 0 (1 with *pc filled in); 0 otherwise.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc);
// Takes a pending rollback snapshot at a dispatchable PC.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
// True while a rollback snapshot is asked for and not yet taken (the
// interrupt check reads it to poll at once).
extern const bool* const g_psx_netplay_rb_snap_wanted;
// Non-zero while the self-check is in any phase.
int psx_selfcheck_enabled();
// In its capture phase, takes the self-check snapshot at a dispatchable PC.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// The guest address of the last good basic block recorded by rollback.
unsigned psx_netplay_rb_sticky_bb_pc();

// ---- Status of the match (0, -1 or "none" without one)
int psx_netplay_is_running();
int psx_netplay_is_spectator();
int psx_netplay_local_slot();
int psx_netplay_rollback_mode();
// "none", "ice_hub", "ice" or "lan".
const char* psx_netplay_transport_name();
uint32_t psx_netplay_peer_seats();
int psx_netplay_seat_count();
int psx_netplay_host_spectates();
int psx_netplay_ice_failed();
// The session's input delay (2 without a match or when it reports 0) and
// the remote lead in ticks.
int psx_netplay_input_delay();
int psx_netplay_remote_lead();
// The debug server's summary: the architecture text ("off", "p2p",
// "host_relay", "server_relay", "ice_host_relay"), the maximum players and
// the player count; the result is the configured flag.
int psx_netplay_diag_snapshot(char* text, int size, int* max_players, int* player_count);
// The transport a start takes: -1 refused, 0 LAN, 1 ICE, 2 ICE hub.
int psx_transport_decide(uint32_t transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int peer_set, int ice_available);

// ---- The admission loop of the host frame
// Stages the local pad of the current tick; null clears the staged and live pads.
void psx_netplay_stage_local(const PsxNetPad* pad);
// 1 when the local pad must be staged for the current tick.
int psx_netplay_needs_local_sample();
// 1 with the live pad's buttons, else 0 with 0xFFFF.
int psx_netplay_live_pad_buttons(uint16_t* out);
// 1 when the next tick may run.
int psx_netplay_poll_admit();
// Waits at most ms for the session's socket; 1 when data arrived.
int psx_netplay_wait_recv(int ms);
// The liveness time-out of the running match (0: none).
uint32_t psx_netplay_running_liveness_timeout_ms();
// 1 when a peer left or went silent for ms (0: only explicit leaves).
int psx_netplay_peer_disconnected(uint32_t ms);
void psx_netplay_touch_peer_liveness();
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
// The load-apply-failed flag, cleared as it is read.
int psx_netplay_consume_load_apply_failed();
// A shared savestate load just landed in the middle of a tick: the rest of
// that tick runs with every seat's pad neutral, the same on every player
// (each applies the load at its own tick, a few apart, so the pads of that
// tick differ between them). No effect outside a netplay load.
void psx_netplay_on_savestate_applied();
// Whether input starvation is latched (the wait text).
int psx_netplay_starvation_latched();
// A pause at a tick of the match (the debug server's host_pause with
// at_tick): 1 armed, 0 when the tick does not lie ahead of the session's,
// -1 without a running match. With predicted inputs the paused tick is
// admitted only once every input up to it is known and every wrong guess
// below it repaired, so the paused machine (and picture) is the match's.
int psx_netplay_arm_tick_pause(uint32_t tick);
// 1 once, in the host frame of the armed tick's live run (or of the first
// live tick past it): the host frame then pauses.
int psx_netplay_take_tick_pause();
// The rollback pending resume asks for one admission outside an episode.
int psx_netplay_live_realign_admit();
// Where a snapshot would resume.
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu);
// The local view a lagging peer presents and its shedding.
uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void psx_netplay_local_view_clear();
int psx_netplay_local_view_shed();
