#pragma once
// The debug server's command table and what the commands need of the host.

#include <cstdint>

// One load transition of the host frame (the frame and host time at which
// the read, load or turbo state changed).
struct DebugLoadTransition {
  uint32_t frame;
  uint32_t host_ms;
  uint32_t load_run;
  uint32_t read;
  uint32_t load;
  uint32_t turbo;
};

// Host services the commands use; the host fills it (host_install_core_links).
// Any entry may be null: the command then answers as for a refused request
// (or reports zeros and leaves the switch alone).
struct DebugHostLink {
  int32_t (*pause_push)(const char* reason);
  void (*pause_pop)();
  int32_t (*pause_depth)();
  int (*present_shot_request)(const char* path);
  uint32_t (*present_shot_seq)();
  int (*present_shot_ok)();
  // The turbo switches of the host frame and the frames run in turbo loads.
  int* turbo_audio_sink_enabled;
  int* turbo_loads_enabled;
  const uint64_t* turbo_loads_frames;
  // The load-transition ring: transitions ever recorded, and one record by
  // its sequence number (1 while the ring still holds it).
  uint64_t (*load_transition_total)();
  int (*load_transition_get)(uint64_t seq, DebugLoadTransition* out);
  // Whether audio is being diverted now, and the SPU frames diverted so far.
  const int32_t* turbo_audio_sink_active;
  const uint64_t* turbo_audio_sink_frames;
};

// Installs the command table into the debug server and keeps the host link.
void debug_commands_install(const DebugHostLink* host);
const DebugHostLink& debug_host_link();

// The command names in lookup order (377 names) and how many there are.
extern const char* const kDebugCommandNames[];
extern const int kDebugCommandCount;

// Host hooks of the debug server.
// Takes a capture mark (freezing the capture state) unless one is in force;
// returns the frozen flag.
int debug_server_capture_mark();
// After a savestate load: returns whether a frame-fingerprint reset was
// requested (never, until input routes and fingerprints exist).
int debug_server_note_savestate_loaded();
// Quiet mode during FMV: on when asked and allowed by PSX_DEBUG_FMV_QUIET
// (read once; unset, or not beginning with "0"); returns the result.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
// A pause a client armed for a frame number (host_pause with on 1 and
// at_frame): 1 once, when the host frame's count has reached that frame (the
// host frame then pushes a "debug" pause), else 0.
int debug_server_take_frame_pause(uint64_t frame_count);
// Records the current frame into the frame history (and the display ring)
// and advances the frame counter: the host frame calls it instead of
// advancing the counter itself while the server listens.
void debug_server_record_frame();
// The debug turbo flag.
int debug_server_turbo_enabled();
