#pragma once
// Backdrop coverage: in native-wide mode, how much of the widened screen the
// textured rectangles that open a frame cover. A full-screen 2D picture that
// covers the 4:3 area but leaves the widened sides empty is a backdrop made
// for 4:3; two such frames close together send a 3D-looking scene back to
// native 4:3 (the scene decision reads the record).

#include <cstdint>

inline constexpr int kWsBdxColumns = 1024;

struct WsBdx {
  int32_t frame;
  int32_t active;
  int32_t pending;
  int32_t width;   // W, the displayed 4:3 width
  int32_t height;  // H, 240 when the display reports 0
  int32_t offset;  // O, the width of each widened side
  int32_t x0;      // screen x of column 0's left edge
  int32_t columns;
  int32_t row_height;
  int32_t rows;
  int32_t min_x, max_x;
  int32_t rects;
  uint32_t masks[kWsBdxColumns];  // bit r of word c: row r of column c covered
  // At the latest evaluation.
  int32_t eval_frame, eval_rects, eval_min_x, eval_max_x, eval_offset;
  int32_t full;       // the 4:3 area at least 90% covered
  int32_t short_;     // a full-screen backdrop that falls short of the sides
  int32_t canon_pct;  // covered share of the 4:3 area's cells
  int32_t left_pct, right_pct;
  int32_t had_decision;
  int32_t sustained;
  int32_t last_short;
  int32_t sustained_frame;
  uint64_t evaluations, short_frames;
};

extern WsBdx ws_bdx;

// One drawing command (GP0 0x20-0x7F, its words in `cmd`) at `frame` with
// the display W x H and the side width O: starts the frame's sample at its
// first command, samples the textured rectangles that open it (not those
// `excluded`: HUD-tagged, part of the widened backdrop, or built by the
// background layers) and closes it at the first other primitive.
void ws_bdx_step(uint32_t opcode, const uint32_t* cmd, int excluded, int32_t frame, int32_t width, int32_t height,
                 int32_t offset);
// The same in native-wide mode with the configured side width (nothing
// otherwise), at the current frame.
void ws_bdx_command(uint32_t opcode, const uint32_t* cmd, int excluded, int32_t width, int32_t height);
// Closes the frame's sample: coverage percentages and the backdrop decision.
void ws_bdx_evaluate();
// Zeroes the record (GPU reset).
void ws_bdx_reset();
// True while a recent backdrop decision (sustained, within 6 frames) holds.
bool ws_bdx_recent_backdrop();
