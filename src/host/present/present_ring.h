#pragma once
// History rings of the host frame for the debug server: one entry per
// presented or blanked frame (how it was presented and the widescreen state
// then), and one per change of the disc-read, load and turbo states. Also the
// reset of the host frame's per-session presentation state.

#include <cstdint>

struct PresentRingEntry {
  uint32_t frame;           // low 32 bits of the host frame number
  uint16_t width;           // displayed width
  uint16_t height;          // picture height of the present
  uint16_t present_width;   // width presented (native-wide frames include the extension)
  uint16_t nw_offset;       // native-wide extra width, 0 when negative or not applicable
  uint8_t path;             // 0 blank, 1 native43, 2 wide, 3 canonical
  uint8_t fallback;         // a wide present failed and the frame went out canonical
  uint8_t ws_mode_value;
  uint8_t native43_scene;
  int32_t frames_since_tag;
  uint16_t gte_verts;
  uint16_t ovh_prev;
  uint8_t backdrop_recent;
};
inline constexpr int kPresentRingSize = 4096;
inline constexpr uint8_t kPresentPathBlank = 0;
inline constexpr uint8_t kPresentPathNative43 = 1;
inline constexpr uint8_t kPresentPathWide = 2;
inline constexpr uint8_t kPresentPathCanonical = 3;

// Records a present; the presentation may still change `fallback`, `path`
// and `present_width` of the returned entry in the same frame.
PresentRingEntry* present_ring_commit(uint8_t path, uint16_t width, uint16_t height,
                                      uint16_t present_width);
uint64_t present_ring_total();
// 1 and a copy when `seq` is below the total and still held, else 0.
int present_ring_get(uint64_t seq, PresentRingEntry* out);
// The debug server's name of a path value ("?" for unknown values).
const char* present_ring_path_name(uint8_t path);

struct LoadTransitionEntry {
  uint32_t frame;
  uint32_t host_ms;
  uint16_t load_run;  // the turbo window's read count, saturated
  uint8_t read;
  uint8_t load;
  uint8_t turbo;
};
inline constexpr int kLoadTransitionRingSize = 512;
// Records the states when any differs from the previous frame's (the first
// call always records).
void load_transition_note(int read, int load, int turbo, int load_run);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// Returns the host frame's per-session presentation state to its initial
// values (session start, and when the runtime menu closes). The rings keep
// their history.
void present_session_reset();
