#pragma once
// The interpreter's own recognition of widescreen code shapes, for titles
// whose configuration asks for the automatic hooks: the backdrop-edge
// classifier and the memoised screen-cull question.

#include <cstdint>

// Classifies the instruction at `site` (physical) inside the window of
// `count` words read from physical `base`: 0 no backdrop edge, 1 left edge,
// 2 right edge; *magnitude the distance between the two edges' offsets.
int psx_ws_backdrop_kind_at(uint32_t count, uint32_t base, uint32_t site, uint32_t* magnitude,
                            const uint32_t* words);
// Within the window being classified: the constant a register holds just
// before index, and whether it holds a value derived from the camera
// halfword at 0x1F800176.
int psx_ws_bd_constant(int index, int lowest, int reg, int depth, uint32_t* value);
int psx_ws_bd_camera(int index, int lowest, int reg, int depth);
// Whether the function around pc compares against both a screen width and
// a screen height (memoised per pc, code generation and word).
int ws_cull_site(uint32_t pc);
// The backdrop strip the interpreter widened last (diagnostics).
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;
// The word of guest RAM at the address (masked), all ones beyond 8 MiB:
// the AND-fold sites' reader of their pattern.
uint32_t sxy_fold_word(uint32_t address);
