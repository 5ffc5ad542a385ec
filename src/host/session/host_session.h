#pragma once
// The hand-over from start-up to the game session: on "play", start-up calls
// this once with everything it settled. A session is one boot of the
// emulated machine: the BIOS is checked and made active, the memory bus,
// renderer, devices, window and audio are set up, the guest CPU is built at
// the reset vector, and the guest scheduler runs until the guest stops. Then
// the run ends with the exit trace and the shutdown.

#include <cstdint>

#include "core/psx_abi.h"
#include "host/startup/start_choices.h"

// Runs the session loop and shuts down; returns the process exit status.
int host_session_run(StartChoices& choices, const char* argv0);

// Number of sessions started in this process (1 = first boot).
extern int32_t s_emu_session;
// The session's CPU state, kept for the replay host (null before the first
// session).
extern CPUState* s_replay_cpu;

// ---- Steps with a decision of their own ----

// The guest CPU state at session start: every byte 0, no timed load pending,
// the instruction cache model reset, the six accessors on the memory bus.
void session_cpu_build(CPUState* cpu);
// Once the BIOS boot mode is planned: the reset vector and SR with only BEV.
void session_cpu_power_on(CPUState* cpu);

// The cycle-exact GPU timing model, when PSX_GPU_DMA_MODEL selects it. It can
// start only once per process (at cycle 0, before anything else owns the CPU
// step boundary), so a later session keeps the running model. Returns
// whether this call started it.
bool session_source_gpu_model_start();

// The first session's check of a pre-recorded input route: with
// PSX_INPUT_ROUTE_FILE set, an empty value, a netplay match or a route the
// replay service refuses ends the run with status 2 ("kestralon: prestart
// input route rejected"). Without a route file there is nothing to check.
// Returns -1 to go on, else the exit status.
int session_prestart_input_route_check(bool netplay);

// PSX_LOAD_SLOT: a whole number 0..11 stages that savestate slot for the
// first safe point (not during netplay); anything else is ignored with a
// line. Nothing when unset or empty.
void session_stage_load_slot(bool netplay);
// The mod session start for the session the hand-off is about to begin,
// right after its mods were committed (every first start and every
// rematch): false when the session may not start (the reason was printed).
// The session takes the audio sync target and the pad modes it leaves.
bool host_begin_mod_session(bool netplay);

// Tears a finished session down for a rematch, in the order the next session
// needs: replay, vertical sync, netplay and its overlay pin, rewind, cards,
// audio, host pads, the menu's hold on input, the window and presenter; then
// the lobby request.
void host_rematch_teardown();
