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

// One present of the host frame's present ring.
struct DebugPresentRecord {
  uint32_t frame;
  uint8_t path;            // 0 blank, 1 native43, 2 wide, 3 canonical
  uint16_t placed_width;   // width presented (native-wide frames include the extension)
  uint16_t width;          // displayed width
  uint16_t height;         // screen height
  uint8_t game_mode;       // widescreen game mode
  uint8_t native43;        // present-native-4:3 flag
  int32_t frames_since_tag;
  uint16_t nw_extra;       // native-wide extra pixels
  uint16_t gte_verts;
  uint16_t ovh_prims;
  uint8_t backdrop_veto;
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
  // The present ring: presents ever recorded, and one record by its
  // sequence number (1 while the ring still holds it).
  uint64_t (*present_ring_total)();
  int (*present_ring_get)(uint64_t seq, DebugPresentRecord* out);
  // The host audio output's fill, target, underruns, overflow drops, rate
  // correction, legacy-push flag and host rate; 1 while a device is open.
  int32_t (*audio_out_stats)(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overrun_frames,
                             double* rate_correction, int32_t* legacy, int32_t* host_rate);
};

// The host's video read-outs and debug controls the video commands use (the
// host fills it with host_install_core_links). A null entry answers zeros,
// an empty fragment, or the command's refusal.
struct DebugVideoLink {
  // Internal-resolution code, reference lines, requested scale, high-density
  // window, window size and its size in pixels.
  void (*resolution_info)(int32_t* code, int32_t* ref_lines, int32_t* requested_scale, int32_t* hidpi,
                          int32_t* window_w, int32_t* window_h, int32_t* pixel_w, int32_t* pixel_h);
  void (*dynres_summary)(int* enabled, int* level, int* floor, int* ceiling);
  int (*dynres_force)(int level);
  int (*dynres_status_json)(char* buffer, int size);
  void (*display_timing_json)(char* buffer, int size);
  int (*window_size)(int width, int height);
  int (*display_aspect)(int num, int den, int adaptive);
  void (*fmv_config)(int32_t* auto_skip, uint32_t* table, uint32_t* movie_id, int32_t* no_xa_hold,
                     const char** config_path);
  // Native-wide drawing on or off (the projection is chosen again) and the
  // switch in force.
  void (*set_native_wide)(int on);
  int (*native_wide)();
};

// Installs the command table into the debug server and keeps the host link.
void debug_commands_install(const DebugHostLink* host);
const DebugHostLink& debug_host_link();
// The video link (kept until replaced; null clears it).
void debug_commands_set_video_link(const DebugVideoLink* video);
const DebugVideoLink& debug_video_link();

// The command names in lookup order (377 names) and how many there are.
extern const char* const kDebugCommandNames[];
extern const int kDebugCommandCount;

// Host hooks of the debug server.
// Takes a capture mark (freezing the capture state) unless one is in force;
// returns the frozen flag.
int debug_server_capture_mark();
// After a savestate load: starts an input route waiting for one, and returns
// whether an armed frame-fingerprint reset was done.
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
