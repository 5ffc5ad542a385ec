#pragma once
// How a run ends: the orderly teardown of the run-time services, the soft
// exit of a netplay match, the diagnostic traces armed before the guest
// starts, and the exit trace written when the guest scheduler returns.

#include <cstdint>
#include <string>

#include "core/psx_abi.h"
#include "exec/fntrace.h"

// A return-to-lobby request starts a new session instead of ending the run.
extern int g_netplay_from_lobby;
// The in-game menu asked to go back to the launcher while a lobby match
// context stays; the return came from a local game.
extern int g_ovl_launch_to_start;  // defined by the menu host
extern int g_ovl_frontend_from_local;
// The player sentence of the last netplay exit reason (null: none).
extern const char* g_netplay_exit_reason_text;
// The compiled-overlay tier is held for a match.
extern bool s_netplay_overlay_pinned;

// Shuts the netplay match down and releases its hold on the compiled-overlay
// tier.
void netplay_match_end();

// Ends the run-time services (replay, recording badge, mouse, netplay, the
// match's overlay hold, rewind, memory cards, auto-compiler and capture,
// audio output, host player devices, debug server), in that order. Leaves
// the window, presenters and SDL alone. A second call is harmless.
void shutdown_runtime();

// Ends a netplay match for `reason`: back to the lobby (returns 0) when the
// match came from it, else the runtime shuts down and the process exits 0.
int netplay_soft_exit(const char* reason);
// The same with the player's text given (null: the reason's own sentence).
int netplay_soft_exit_text(const char* reason, const char* text);

// The parity and device-event traces, when their switches ask for them.
void host_arm_diagnostic_traces();
// A numeric switch: its value with automatic base ("0x" hexadecimal, a
// leading 0 octal, else decimal) cut to 32 bits; `fallback` when unset or
// empty.
uint32_t env_u32(const char* name, uint32_t fallback);

// The exit trace "psx_cps_exit_trace.json": the final PC, ra and sp, the last
// min(128, seq) function-trace records (oldest first) and 40 stack words read
// through the CPU's word reader from (sp - 64) rounded down to a word.
std::string exit_trace_json(CPUState* cpu, uint64_t fntrace_seq, const FntraceRecord* ring,
                            uint64_t ring_size);
// Writes it into the working folder; a file that cannot be written is
// skipped silently.
void write_exit_trace(CPUState* cpu);
