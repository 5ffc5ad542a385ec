#pragma once
// The widescreen hooks compiled guest code calls through the overlay
// callbacks, at guest code sites listed in the game configuration. Each
// returns its input unchanged when widescreen is off or the site does not
// apply. All take and return 32-bit integers, except the sprite tag.

#include <cstdint>

#include "core/psx_abi.h"

int32_t psx_ws_backdrop_x(int32_t x);
int32_t psx_ws_x_margin();
// Tags the GPU packet addressed by a0 with the HUD anchor value.
void psx_ws_sprite_tag(CPUState* cpu);
int32_t psx_ws_backdrop_value(int32_t value, int32_t kind);
int32_t psx_ws_player_x_bound(int32_t value, uint32_t insn);
int32_t psx_ws_depth_bound(int32_t z);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_xclip_bound(int32_t bound);
int32_t psx_ws_cull_keep_result(int32_t plain, int32_t configured);
int32_t psx_ws_aspect_cone_result(uint32_t site_pc, int32_t status, int32_t object, int32_t x,
                                  int32_t z, int32_t y);
int32_t psx_ws_angle_widen(uint32_t limit);
int32_t psx_ws_screen_x_bound(int32_t value, uint32_t insn);
int32_t psx_ws_masked_reject(int32_t value, int32_t mask);
int32_t psx_ws_nclip_branch(uint32_t address, uint32_t insn, int32_t value, int32_t taken);
int32_t psx_ws_cull_scale(int32_t value, int32_t half_extent);
