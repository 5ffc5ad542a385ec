#pragma once
// Replays, input routes, rewind and savestate folders as host input and the
// host frame's replay boundary use them.

#include <cstdint>
#include <string>

#include "state/input_route.h"

// ---- Replays ----
// The replay owns player 1's pad (recording or playing).
bool replay_session_owns_p1();
// Player 1's pad as the replay gives it this frame.
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];
// A scripted recording (a record path or PSX_REPLAY_RECORD_BOOT) is set up.
extern bool g_replay_scripted_record;
// Starts or stops recording, with its own messages.
void replay_session_toggle_record();
// Starts playing or recording a file; false when it cannot.
bool replay_session_play_file(const char* path);
bool replay_session_record_to(const char* path);
// Starts a recording from power-on into `path`; false when it cannot.
bool replay_session_record_power_on(const char* path);
// A free file name "<folder>/<stem>-<time>.psxrpl" (false when none).
bool replay_session_boot_path(const std::string& folder, const std::string& stem, int64_t now_s,
                              std::string* out);
void replay_session_set_verdict_path(const char* path);
// The frame's boundary: with player 1's pad in, the replay's pad out; non-zero
// when the replay supplies this frame's pad.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons,
                            uint8_t out_sticks[4]);
// Whether the REC badge shows at this tick.
bool replay_session_rec_visible(uint64_t ticks_ms);
// The last playback: 1 in sync, 2 out of sync, other values unknown.
int replay_session_last_result();

// ---- Input routes ----
bool input_route_session_owns_ports();
bool input_route_session_preserves_ports_on_refresh();
// The route takes port 1's override word for its DualShock stream.
bool input_route_session_release_dualshock(int word);
// A digital port-2 stream's word this frame.
bool input_route_session_release_port2(uint16_t* word);
// The route has reached its last frame and only observes.
int input_route_observer_terminal_frame();

// ---- Rewind ----
bool psx_rewind_is_open();
bool psx_rewind_title_blocked();
void psx_rewind_toggle();
void psx_rewind_note_frame();
void psx_rewind_present_tick(uint64_t ticks_ms);

// ---- Savestate folders ----
// The savestate root folder and the current one; empty when none is set.
std::string savestate_root_dir();
std::string savestate_dir();
