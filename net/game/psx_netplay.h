#pragma once
// The netplay driver's and the self-check's status queries, polls and
// recovery, as the guest machine core uses them.

#include <cstdint>

#include "core/psx_abi.h"

// Non-zero while a netplay session is started and open.
int psx_netplay_active();
// Non-zero whenever psx_netplay_active may answer non-zero (set when a
// session attaches, cleared when it closes); the guest machine core reads it
// instead of asking at every taken branch.
extern int g_psx_netplay_session_attached;
// Moves netplay traffic; nothing without a running session.
void psx_netplay_pump();
// While a top-level resume is active: picks a replacement for a restored PC
// of 0 (1 with *pc filled in); 0 otherwise.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc);
// Takes a pending rollback snapshot at a dispatchable PC.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
// Non-zero while the self-check is in any phase.
int psx_selfcheck_enabled();
// In its capture phase, takes the self-check snapshot at a dispatchable PC.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// The guest address of the last good basic block recorded by rollback.
unsigned psx_netplay_rb_sticky_bb_pc();
