#pragma once
// The culling that needs a geometric widening: view-cone tests of objects
// (aspect cone), view half-angles loaded as constants (angle), compares of an
// x against a half extent (cull scale) and AND folds of projected screen
// coordinates (SXY). All widen by the margin on a 320-pixel screen, M'.

#include <cstdint>

#include "core/psx_abi.h"

struct WsAspectConeSiteDebug {
  uint32_t address;  // bit 31 set
  uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
      queue_reject;
};

void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                            const uint32_t forward_offsets[3], uint32_t object_type_offset,
                            uint32_t hysteresis_pixels, uint32_t queue_reserve, const uint32_t queue_count_addrs[3],
                            const uint32_t queue_capacities[3], const uint32_t queue_type_masks[3]);
// The interpreter's entry for SLTI and SLT: 1 when an aspect-cone site
// matches (the result in *slot when it is not null).
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t address, uint32_t insn, int32_t plain, uint32_t* slot);
int psx_ws_aspect_cone_contains(double x, double z, double y, double fx, double fz, double fy, int threshold_q10,
                                double margin);
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, WsAspectConeSiteDebug* out);

// The counters of all aspect-cone sites together and the queue high-water marks.
void ws_cone_totals(uint64_t out[8], uint32_t highwater[3]);

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
int psx_ws_angle_site(uint32_t address, uint32_t insn, uint32_t* slot);

int psx_ws_cull_scale_site(uint32_t address, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* slot);

int gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addrs, const uint32_t* fold_words,
                              const uint32_t* vertex_regs, const uint32_t* consumer_addrs,
                              const uint32_t* consumer_words, int count);
extern int g_psx_ws_sxy_cull_n;
int psx_ws_sxy_cull_vertex_reg(uint32_t address, uint32_t insn, uint32_t (*read_word)(uint32_t));
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex_value);
