/* The demo's CPU scene: the frame of a game that keeps its CPU busy. Every
   frame it

   - decompresses one block of TERRAIN.LZ (LZSS: a flag byte, then per bit
     a literal byte or a 16-bit match of 3-18 bytes up to 4,095 back) into
     the 64 x 64 height map of that frame of the terrain's waves;
   - steps a few hundred particles (gravity, bounces on the height map
     sampled between its cells, the slope pushing them, a fountain that
     throws them up again when they stop);
   - transforms the 17 x 17 vertices of the terrain's grid with the GTE
     (RTPT), culls and sorts its quads (NCLIP, AVSZ4) and the particles
     (RTPS) into the ordering table, the particles ordered by depth with a
     radix sort first;
   - builds the packets: a Gouraud-shaded quad per terrain cell, a 2 x 2
     sprite per particle.

   Its size is chosen so that the work takes most of the console's frame,
   as a game's does; root counter 1 (scan lines) measures it and the screen
   shows it. Nothing in it depends on anything but the frame number and the
   pad. */
#include "cpu_scene.h"

#include "demo_gfx.h"
#include "psx_hw.h"

#define TIMER1_COUNT REG32(0x1F801110u)
#define TIMER1_MODE REG32(0x1F801114u)
#define TIMER_HBLANK_SOURCE 0x0100u

/* ---- TERRAIN.LZ ------------------------------------------------------------------------ */

/* "KLZ1", the block count, then each block's offset from the start of the
   file (and one past the last); every block decompresses to MAP_BYTES. */
#define LZ_MAGIC 0x315A4C4Bu
#define MAP_SIDE 64
#define MAP_BYTES (MAP_SIDE * MAP_SIDE)
#define LZ_MAX_BLOCKS 32

static const uint8_t *lz_file;
static const uint32_t *lz_offsets;
static uint32_t lz_blocks;
static uint8_t height_map[MAP_BYTES];

int cpu_scene_load(const uint32_t *file, int32_t bytes) {
  if (bytes < 12 || file[0] != LZ_MAGIC || file[1] == 0 || file[1] > LZ_MAX_BLOCKS) return 0;
  const uint32_t n = file[1];
  if ((int32_t)(8u + 4u * (n + 1u)) > bytes) return 0;
  for (uint32_t i = 0; i <= n; ++i)
    if (file[2 + i] > (uint32_t)bytes || (i > 0 && file[2 + i] < file[1 + i])) return 0;
  lz_file = (const uint8_t *)file;
  lz_offsets = file + 2;
  lz_blocks = n;
  return 1;
}

/* Decompresses block b into the height map; the bytes it produced. */
static uint32_t lz_decompress(uint32_t b) {
  const uint8_t *in = lz_file + lz_offsets[b];
  const uint8_t *const end = lz_file + lz_offsets[b + 1];
  uint8_t *out = height_map;
  uint8_t *const out_end = height_map + MAP_BYTES;
  while (in < end && out < out_end) {
    uint32_t flags = *in++;
    for (int bit = 0; bit < 8 && in < end && out < out_end; ++bit, flags >>= 1) {
      if (flags & 1u) {
        *out++ = *in++;
        continue;
      }
      if (end - in < 2) return 0;
      const uint32_t token = (uint32_t)in[0] | (uint32_t)in[1] << 8;
      in += 2;
      const uint32_t back = token & 0xFFFu;
      uint32_t len = (token >> 12) + 3u;
      if (back == 0 || back > (uint32_t)(out - height_map)) return 0;
      if (len > (uint32_t)(out_end - out)) len = (uint32_t)(out_end - out);
      const uint8_t *from = out - back;
      while (len--) *out++ = *from++;
    }
  }
  return (uint32_t)(out - height_map);
}

/* ---- The height map --------------------------------------------------------------------- */

/* World units: the map covers x and z from -512 to 512 (16 units a cell,
   wrapping: the waves tile); y grows downwards, the surface at 128 - h. */
#define WORLD_HALF 512
#define CELL_SHIFT 4

static int32_t map_at(int32_t u, int32_t v) { return height_map[(v & (MAP_SIDE - 1)) * MAP_SIDE + (u & (MAP_SIDE - 1))]; }

/* The surface's y under world (x, z), in 1/16 units, bilinear between the
   four cells around it. */
static int32_t surface_y(int32_t x16, int32_t z16) {
  const int32_t x = (x16 >> 4) + WORLD_HALF, z = (z16 >> 4) + WORLD_HALF;
  const int32_t u = x >> CELL_SHIFT, v = z >> CELL_SHIFT;
  const int32_t fu = x & 15, fv = z & 15;
  const int32_t h00 = map_at(u, v), h10 = map_at(u + 1, v), h01 = map_at(u, v + 1), h11 = map_at(u + 1, v + 1);
  const int32_t top = h00 * 16 + (h10 - h00) * fu, bottom = h01 * 16 + (h11 - h01) * fu;
  const int32_t h = top * 16 + (bottom - top) * fv; /* h x 256 */
  return (128 << 4) - (h >> 4);
}

/* ---- Particles -------------------------------------------------------------------------- */

#define PARTICLES 320
#define SUBSTEPS 2
#define GRAVITY 3 /* 1/16 units a step, each step */

typedef struct {
  int32_t x, y, z;    /* 1/16 units */
  int32_t vx, vy, vz; /* 1/16 units a step */
  uint32_t colour;
  uint32_t rest;      /* steps on the ground with little speed */
} Particle;

static Particle particles[PARTICLES];
static uint32_t rng = 0x2545F491u;

static uint32_t next_random(void) {
  rng ^= rng << 13;
  rng ^= rng >> 17;
  rng ^= rng << 5;
  return rng;
}

/* Thrown up from the fountain in the middle, in a random direction. */
static void throw_particle(Particle *p) {
  const uint32_t r = next_random();
  p->x = ((int32_t)(r & 63) - 32) << 4;
  p->z = ((int32_t)((r >> 6) & 63) - 32) << 4;
  p->y = -180 << 4;
  p->vx = (int32_t)((r >> 12) & 63) - 32;
  p->vz = (int32_t)((r >> 18) & 63) - 32;
  p->vy = -60 - (int32_t)((r >> 24) & 31);
  static const uint32_t colours[4] = {0x40E0FF, 0xFFE040, 0x60FF80, 0xFF80C0};
  p->colour = colours[r >> 30];
  p->rest = 0;
}

static void make_particles(void) {
  for (int i = 0; i < PARTICLES; ++i) {
    Particle *p = &particles[i];
    throw_particle(p);
    /* Spread over the terrain at the start instead of all in the fountain. */
    const uint32_t r = next_random();
    p->x = ((int32_t)(r & 1023) - WORLD_HALF) << 4;
    p->z = ((int32_t)((r >> 10) & 1023) - WORLD_HALF) << 4;
    p->y = -((int32_t)((r >> 20) & 255)) << 4;
  }
}

/* One step of every particle; how many are in the air after it. */
static uint32_t step_particles(void) {
  uint32_t airborne = 0;
  for (int i = 0; i < PARTICLES; ++i) {
    Particle *p = &particles[i];
    p->vy += GRAVITY;
    p->x += p->vx;
    p->y += p->vy;
    p->z += p->vz;
    /* Off the edge of the world: thrown again. */
    if (p->x < -(WORLD_HALF << 4) || p->x >= (WORLD_HALF << 4) || p->z < -(WORLD_HALF << 4) ||
        p->z >= (WORLD_HALF << 4)) {
      throw_particle(p);
      ++airborne;
      continue;
    }
    const int32_t ground = surface_y(p->x, p->z);
    if (p->y < ground) {
      ++airborne;
      continue;
    }
    /* A bounce: the speed into the ground reversed and damped, the slope
       (the surface a cell either way) pushing it downhill. */
    p->y = ground;
    const int32_t dx = surface_y(p->x + (16 << 4), p->z) - surface_y(p->x - (16 << 4), p->z);
    const int32_t dz = surface_y(p->x, p->z + (16 << 4)) - surface_y(p->x, p->z - (16 << 4));
    p->vy = -(p->vy * 5) / 8;
    p->vx = (p->vx * 7) / 8 + dx / 64;
    p->vz = (p->vz * 7) / 8 + dz / 64;
    if (p->vy > -4 && p->vx * p->vx + p->vz * p->vz < 16) {
      if (++p->rest > 24) throw_particle(p);
    } else {
      p->rest = 0;
    }
  }
  return airborne;
}

/* ---- The GTE ---------------------------------------------------------------------------- */

#define GRID 17 /* vertices a side: 16 x 16 quads, every fourth cell */
#define GRID_STEP 64
#define CAMERA_DISTANCE 1500
#define PROJECTION 260

static void camera(int32_t yaw, int32_t tilt) {
  /* Rx(tilt) * Ry(yaw) in 4.12. */
  const int32_t sx = isin(tilt), cx = icos(tilt), sy = isin(yaw), cy = icos(yaw);
  const int32_t m11 = cy, m12 = 0, m13 = sy;
  const int32_t m21 = (sx * sy) >> 12, m22 = cx, m23 = -((sx * cy) >> 12);
  const int32_t m31 = -((cx * sy) >> 12), m32 = sx, m33 = (cx * cy) >> 12;
  CTC2((m11 & 0xFFFF) | (uint32_t)m12 << 16, 0);
  CTC2((m13 & 0xFFFF) | (uint32_t)m21 << 16, 1);
  CTC2((m22 & 0xFFFF) | (uint32_t)m23 << 16, 2);
  CTC2((m31 & 0xFFFF) | (uint32_t)m32 << 16, 3);
  CTC2(m33 & 0xFFFF, 4);
  CTC2(0, 5);                 /* TRX */
  CTC2(40, 6);                /* TRY */
  CTC2(CAMERA_DISTANCE, 7);   /* TRZ */
  CTC2((SCREEN_W / 2) << 16, 24);
  CTC2((SCREEN_H / 2) << 16, 25);
  CTC2(PROJECTION, 26);
  CTC2(4096 / 8, 30);         /* ZSF4: AVSZ4 gives half the mean depth */
}

static uint32_t grid_sxy[GRID * GRID];
static uint32_t grid_sz[GRID * GRID];
static uint32_t grid_shade[GRID * GRID];

static uint32_t vertex_word(int32_t x, int32_t y) { return (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16; }

/* The grid's vertices at this frame's heights through RTPT, three at a
   time (the last one alone through RTPS). */
static void transform_grid(void) {
  uint32_t vxy[3], vz[3];
  int k = 0, first = 0;
  for (int j = 0; j < GRID; ++j) {
    for (int i = 0; i < GRID; ++i) {
      const int32_t h = map_at(i * (GRID_STEP >> CELL_SHIFT), j * (GRID_STEP >> CELL_SHIFT));
      const int n = j * GRID + i;
      vxy[k] = vertex_word((i - GRID / 2) * GRID_STEP, 128 - h);
      vz[k] = (uint32_t)(((j - GRID / 2) * GRID_STEP) & 0xFFFF);
      /* Low water dark blue, the crests light. */
      const uint32_t c = (uint32_t)h;
      grid_shade[n] = (uint32_t)(40 + c * 3 / 4) << 16 | (uint32_t)(20 + c / 2) << 8 | (c / 4);
      if (++k < 3) continue;
      MTC2(vxy[0], 0);
      MTC2(vz[0], 1);
      MTC2(vxy[1], 2);
      MTC2(vz[1], 3);
      MTC2(vxy[2], 4);
      MTC2(vz[2], 5);
      GTE_CMD(0x0280030); /* RTPT */
      uint32_t s0, s1, s2, z1, z2, z3;
      MFC2(s0, 12);
      MFC2(s1, 13);
      MFC2(s2, 14);
      MFC2(z1, 17);
      MFC2(z2, 18);
      MFC2(z3, 19);
      grid_sxy[first] = s0, grid_sxy[first + 1] = s1, grid_sxy[first + 2] = s2;
      grid_sz[first] = z1, grid_sz[first + 1] = z2, grid_sz[first + 2] = z3;
      first += 3;
      k = 0;
    }
  }
  for (int m = 0; m < k; ++m) {
    MTC2(vxy[m], 0);
    MTC2(vz[m], 1);
    GTE_CMD(0x0180001); /* RTPS */
    uint32_t s, z;
    MFC2(s, 14);
    MFC2(z, 19);
    grid_sxy[first + m] = s;
    grid_sz[first + m] = z;
  }
}

/* A Gouraud quad per cell at its mean depth; a cell turned away from the
   camera (a slope seen from behind, NCLIP) is drawn in shadow at half its
   shade. */
static uint32_t draw_grid(uint32_t ot_len) {
  uint32_t drawn = 0;
  for (int j = 0; j + 1 < GRID; ++j) {
    for (int i = 0; i + 1 < GRID; ++i) {
      const int a = j * GRID + i, b = a + 1, c = a + GRID, d = c + 1;
      MTC2(grid_sxy[a], 12);
      MTC2(grid_sxy[b], 13);
      MTC2(grid_sxy[c], 14);
      GTE_CMD(0x1400006); /* NCLIP */
      int32_t facing;
      MFC2(facing, 24);
      const uint32_t dim = facing >= 0 ? 0x7F7F7Fu : 0xFFFFFFu;
      const uint32_t half = facing >= 0 ? 1u : 0u;
      MTC2(grid_sz[a], 16);
      MTC2(grid_sz[b], 17);
      MTC2(grid_sz[c], 18);
      MTC2(grid_sz[d], 19);
      GTE_CMD(0x168002E); /* AVSZ4 */
      uint32_t otz;
      MFC2(otz, 7);
      if (otz < 1) otz = 1;
      if (otz > ot_len - 2) otz = ot_len - 2;
      uint32_t *p = prim_alloc(8);
      if (!p) return drawn;
      p[1] = 0x38000000u | ((grid_shade[a] >> half) & dim);
      p[2] = grid_sxy[a];
      p[3] = (grid_shade[b] >> half) & dim;
      p[4] = grid_sxy[b];
      p[5] = (grid_shade[c] >> half) & dim;
      p[6] = grid_sxy[c];
      p[7] = (grid_shade[d] >> half) & dim;
      p[8] = grid_sxy[d];
      ot_link(p, 8, (int)otz);
      ++drawn;
    }
  }
  return drawn;
}

/* The particles through RTPS, ordered far to near by a two-pass radix sort
   of their depths, then a sprite each at its depth. */
static uint16_t depth_key[PARTICLES];
static uint32_t screen_xy[PARTICLES];
static uint16_t order_a[PARTICLES], order_b[PARTICLES];

static void radix_pass(const uint16_t *from, uint16_t *to, int shift) {
  uint32_t count[256];
  for (int i = 0; i < 256; ++i) count[i] = 0;
  for (int i = 0; i < PARTICLES; ++i) ++count[(depth_key[from[i]] >> shift) & 255u];
  /* Far first: the buckets from the highest down. */
  uint32_t at = 0;
  for (int i = 255; i >= 0; --i) {
    const uint32_t n = count[i];
    count[i] = at;
    at += n;
  }
  for (int i = 0; i < PARTICLES; ++i) to[count[(depth_key[from[i]] >> shift) & 255u]++] = from[i];
}

static void draw_particles(uint32_t ot_len) {
  for (int i = 0; i < PARTICLES; ++i) {
    const Particle *p = &particles[i];
    MTC2(vertex_word(p->x >> 4, p->y >> 4), 0);
    MTC2((uint32_t)((p->z >> 4) & 0xFFFF), 1);
    GTE_CMD(0x0180001); /* RTPS */
    uint32_t s, z;
    MFC2(s, 14);
    MFC2(z, 19);
    screen_xy[i] = s;
    depth_key[i] = (uint16_t)z;
    order_a[i] = (uint16_t)i;
  }
  radix_pass(order_a, order_b, 0);
  radix_pass(order_b, order_a, 8);
  for (int k = 0; k < PARTICLES; ++k) {
    const int i = order_a[k];
    uint32_t otz = depth_key[i] >> 1;
    if (otz < 1) otz = 1;
    if (otz > ot_len - 2) otz = ot_len - 2;
    uint32_t *q = prim_alloc(3);
    if (!q) return;
    q[1] = 0x60000000u | particles[i].colour;
    q[2] = screen_xy[i];
    q[3] = 2u << 16 | 2u;
    ot_link(q, 3, (int)otz);
  }
}

/* ---- The frame -------------------------------------------------------------------------- */

#define SCENE_OT 1024
#define FIRST_COUNTED_FRAME 60

void cpu_scene_frame(uint32_t frame, int32_t yaw, int32_t tilt, uint32_t draw_y,
                     volatile struct cpu_scene_report *r) {
  if (frame == 1) {
    TIMER1_MODE = TIMER_HBLANK_SOURCE;
    make_particles();
    r->lines_min = 0xFFFFFFFFu;
    r->lines_max = 0;
  }
  const uint32_t t0 = TIMER1_COUNT;

  const uint32_t block = (frame - 1) % lz_blocks;
  if (lz_decompress(block) != MAP_BYTES) r->lz_errors++;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < MAP_BYTES; ++i) sum += height_map[i] * (i + 1);
  r->lz_block = block;
  r->lz_sum = sum;

  uint32_t airborne = 0;
  for (int s = 0; s < SUBSTEPS; ++s) airborne = step_particles();
  r->airborne = airborne;

  ot_clear(SCENE_OT);
  camera(yaw, tilt);
  transform_grid();
  draw_grid(SCENE_OT);
  draw_particles(SCENE_OT);

  const uint32_t lines = (TIMER1_COUNT - t0) & 0xFFFFu;
  r->lines = lines;
  if (frame >= FIRST_COUNTED_FRAME) {
    if (lines < r->lines_min) r->lines_min = lines;
    if (lines > r->lines_max) r->lines_max = lines;
  }

  /* The backdrop: a fill of the whole buffer, drawn first. */
  uint32_t *p = prim_alloc(3);
  if (p) {
    p[1] = 0x02000000u | 0x301808u;
    p[2] = draw_y << 16; /* fills take VRAM positions, without the drawing offset */
    p[3] = (uint32_t)SCREEN_H << 16 | SCREEN_W;
    ot_link(p, 3, SCENE_OT - 1);
  }
  char line[20] = "FRAME 000000";
  digits(line + 6, frame, 6);
  text(8, 8, 0x808080, "KESTRALON CPU SCENE");
  text(8, 20, 0x40C0F0, line);
  /* The share of the frame's 263 lines the work took. */
  char load[20] = "CPU LOAD 000/100";
  digits(load + 9, lines * 100u / 263u, 3);
  text(8, 224, 0x80A080, load);
  ot_draw(SCENE_OT);
}
