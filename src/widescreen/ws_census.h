#pragma once
// The widescreen census and debug record: what the heuristics decided,
// gathered for the debug server, and an optional census of every drawing
// command with its position and tag state, written out as CSV. None of it
// changes what is drawn. Emulation thread only.

#include <cstdint>

inline constexpr uint32_t kWsCensusEntries = 2097152;

struct WsCensusEntry {
  uint32_t frame;
  uint32_t source;  // 0xFFFFFFFF when the command did not come from memory
  int16_t cam_x, cam_y;
  int16_t x, y;
  int16_t xmin, xmax;
  uint16_t base_x;  // drawing area left
  uint8_t opcode;
  uint8_t tagged;
};
static_assert(sizeof(WsCensusEntry) == 24);

extern int ws_census_on;
extern uint64_t ws_census_seq;

void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
// Whether the census has a reader (the debug server, while it listens; none
// at start). Without one nothing is recorded, whatever gpu_ws_census_set
// says: a player's run without the server keeps no 48 MiB ring nobody can
// read.
void ws_census_set_reader(int present);
int ws_census_has_reader();
// Records the drawing command being executed (the GPU calls it for every
// GP0 0x20-0x7F while the census is on and has a reader); the ring is made
// on first use (see psx::calloc_ring).
void ws_census_note(uint32_t opcode, const uint32_t* words, int32_t source, int32_t area_left);
// Writes the entries of frames first..last as CSV to `name`, a bare file
// name, inside `folder` (atomically): the number of rows; 0 when there is
// no census (nothing written); -1 when the file cannot be written.
int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* folder, const char* name);
// Frees the ring and starts over, without a reader (tests).
void ws_census_reset();

// The margin figures the debug server reports: the cull x margin, the
// activation margin (0 when the margin is below 1, else margin + the
// activation guard) and whether the squash is active this frame.
void ws_margin_debug(int* x_margin, int* activation_margin, int* active);
