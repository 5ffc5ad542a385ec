#pragma once
// Replays: the player-1 input of a stretch of play, recorded from an anchor
// state taken on the spot or from power-on (then with both memory cards),
// with four state digests every 60 frames and an END checkpoint of RAM and
// cycle count; played back frame by frame with the digests compared as it
// goes and RAM and cycles at the end. The session is one state machine
// driven once per emulated frame by the host frame (replay_session_boundary),
// before player 1's input is latched. Emulator thread only.
//
// Machine-readable progress goes to standard output ("replay_recording:",
// "replay_recorded:", "replay_playing:", "replay_diverged:", "replay_end:");
// a verdict JSON ("kestralon-replay-verdict/1") is written when asked for.

#include <cstddef>
#include <cstdint>

#include "state/input_route.h"
#include "state/input_route_v3.h"

inline constexpr int kReplaySlots = 12;

// Session states.
enum : uint32_t {
  kReplayIdle = 0,
  kReplayRecordArmed = 1,
  kReplayRecording = 2,
  kReplayPlayArmed = 3,
  kReplayPlaying = 4,
};
// Verdicts (replay_session_last_result).
enum : uint32_t {
  kReplayIncomplete = 0,
  kReplayInSync = 1,
  kReplayDiverged = 2,
  kReplayStoppedByInput = 3,
  kReplayFailed = 4,
};

// Player 1's pad as the replay gives it this frame.
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];
// The run records under script control (a record file or a boot recording).
extern bool g_replay_scripted_record;

// The record hotkey: stops a recording, or starts an anchored one into the
// first free slot; 1 when it acted.
int replay_session_toggle_record();
// Anchored and power-on recordings into a named file (no message on
// refusal of an empty, overlong or existing path).
int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
int replay_session_play_file(const char* path);
int replay_session_play_slot(int slot);
// The per-frame step: player 1's live input in, the input to use out; 1
// when the session supplies this frame's input.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons,
                            uint8_t out_sticks[4]);
// Ends whatever runs (a recording is saved, a playback is "incomplete").
void replay_session_shutdown();
void replay_session_set_verdict_path(const char* path);
uint32_t replay_session_last_result();
// While true the host drives player 1 from the session and holds player 2
// neutral.
bool replay_session_owns_p1();
// The blinking REC badge: the first 500 ms of every second while recording.
bool replay_session_rec_visible(uint64_t ms);
bool replay_session_first_divergence(uint32_t* frame, uint32_t* parts);
uint32_t replay_session_digests_checked();

// Writes the current recording to a new file at `path`; null on success,
// else the reason (no file is left behind).
const char* write_recording(const char* path);

// ---- Slots, export, rename and file names ----
bool replay_session_slot_path(int slot, char* buffer, std::size_t capacity);
bool replay_session_slot_exists(int slot);
int replay_session_next_free_slot();
bool replay_session_delete_slot(int slot);
// The slot's name (empty when it has none) and, when its thumbnail is
// 128 x 96, the pixels; false when the slot holds no valid replay.
bool replay_session_slot_info(int slot, char* name, std::size_t name_capacity, uint32_t* thumb);
bool replay_session_export_slot(int slot, char* buffer, std::size_t capacity);
bool replay_session_rename_slot(int slot, const char* name);
bool replay_session_partial_path(const char* path, char* buffer, std::size_t capacity);
// A free file name for a boot-time recording in `folder`.
bool replay_session_boot_path(const char* folder, const char* game_name, int64_t time_s, char* buffer,
                              std::size_t capacity);
// Reads the slot's replay (extras and path out); false when it does not
// open or is not a valid replay.
bool read_slot_replay(int slot, ReplayExtras* extras, char* path);
