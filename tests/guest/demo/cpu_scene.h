/* The demo's CPU scene (cpu_scene.c): a game's frame of CPU work. */
#ifndef CPU_SCENE_H
#define CPU_SCENE_H

#include <stdint.h>

/* What the scene reports (part of the demo's report in RAM). */
struct cpu_scene_report {
  uint32_t lines;     /* scan lines the last frame's work took (root counter 1) */
  uint32_t lines_min; /* the fewest and most of any frame after the first second */
  uint32_t lines_max;
  uint32_t lz_block;  /* the terrain block decompressed last */
  uint32_t lz_sum;    /* its bytes, each times its position + 1, summed */
  uint32_t lz_errors; /* blocks that did not decompress to their size */
  uint32_t airborne;  /* particles in the air after the last step */
};

/* TERRAIN.LZ as read from the disc (`bytes` of it at `file`): 1 when it
   holds the terrain's blocks. */
int cpu_scene_load(const uint32_t *file, int32_t bytes);
/* One frame's work (decompress, simulate, transform, sort, build the
   packets) into the ordering table, camera yaw and tilt from the pad, and
   its text lines, drawn into the buffer at VRAM line draw_y (the drawing
   area and offset already set); frame counts from 1. */
void cpu_scene_frame(uint32_t frame, int32_t yaw, int32_t tilt, uint32_t draw_y,
                     volatile struct cpu_scene_report *r);

#endif
