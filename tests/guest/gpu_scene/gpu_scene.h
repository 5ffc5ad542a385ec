/* The rasteriser's reference scene: every GP0 and GP1 word it sends, made by
   one function that both the guest program and the host-side check compile,
   so both hand the GPU the same words.

   Layout (drawing area 0,0 .. 319,239 on a 4,4,4 grey fill):
     - textures uploaded outside the area: a 4-bit page at x 640, an 8-bit
       page at x 704, a 15-bit page at x 768, palettes on rows 480 and 481;
     - row 10..60: a flat red triangle, an additive green triangle over it, a
       Gouraud triangle, an averaged blue quad (drawn as one rectangle);
     - row 80..100: a 4-bit sprite, an 8-bit triangle, a 15-bit sprite with
       subtractive texels, a modulated 15-bit triangle, a windowed sprite,
       a shaded 4-bit quad;
     - row 100..170: rectangles and dots, lines, mask set and check, a fill and
       a VRAM-to-VRAM copy.
   tests/render/sw/check_scene.py holds the colours expected at chosen
   pixels, worked out by hand from this description. */
#ifndef KESTRALON_GPU_SCENE_H
#define KESTRALON_GPU_SCENE_H

#include <stdint.h>

typedef void (*gpu_scene_port)(uint32_t word);

/* Palette entries and texels, also used by the check. */
static inline uint16_t gpu_scene_clut4(int i) {
  return i == 0 ? 0 : (uint16_t)((i * 2) | (31 - i * 2) << 10);
}
static inline uint16_t gpu_scene_clut8(int i) {
  return (uint16_t)((i & 31) | (31 - (i & 31)) << 5 | (i >> 3) << 10);
}
static inline uint16_t gpu_scene_tex15(int u, int v) {
  return (uint16_t)((u * 2) | (v * 2) << 5 | (u >= 8 ? 0x8000 : 0));
}

static inline uint32_t gpu_scene_xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

/* Sends a w x h upload at (x, y) whose pixel (i, j) is pixel(i, j, arg). */
static inline void gpu_scene_upload(gpu_scene_port gp0, int x, int y, int w, int h,
                                    uint16_t (*pixel)(int, int, int), int arg) {
  gp0(0xA0000000u);
  gp0(gpu_scene_xy(x, y));
  gp0(gpu_scene_xy(w, h));
  int n = w * h;
  uint32_t word = 0;
  for (int k = 0; k < n; ++k) {
    uint32_t p = pixel(k % w, k / w, arg);
    if (k & 1) {
      gp0(word | p << 16);
    } else {
      word = p;
    }
  }
  if (n & 1) gp0(word);
}

/* 4-bit page: texel (u, v) is palette index u & 15 (four per halfword). */
static inline uint16_t gpu_scene_px_tex4(int i, int j, int arg) {
  (void)j;
  (void)arg;
  int base = (i * 4) & 15;
  return (uint16_t)(base | (base + 1) << 4 | (base + 2) << 8 | (base + 3) << 12);
}
/* 8-bit page: texel (u, v) is index v * 16 + u (two per halfword). */
static inline uint16_t gpu_scene_px_tex8(int i, int j, int arg) {
  (void)arg;
  int u = i * 2;
  return (uint16_t)((j * 16 + u) | (j * 16 + u + 1) << 8);
}
static inline uint16_t gpu_scene_px_tex15(int i, int j, int arg) {
  (void)arg;
  return gpu_scene_tex15(i, j);
}
static inline uint16_t gpu_scene_px_clut(int i, int j, int arg) {
  (void)j;
  return arg == 4 ? gpu_scene_clut4(i) : gpu_scene_clut8(i);
}

#define GPU_SCENE_CLUT4 (0u | 480u << 6) /* palette at (0, 480) */
#define GPU_SCENE_CLUT8 (0u | 481u << 6) /* palette at (0, 481) */
#define GPU_SCENE_PAGE4 (10u)            /* x 640, 4-bit */
#define GPU_SCENE_PAGE8 (11u | 1u << 7)  /* x 704, 8-bit */
#define GPU_SCENE_PAGE15 (12u | 2u << 7) /* x 768, 15-bit */

static inline void gpu_scene_emit(gpu_scene_port gp0, gpu_scene_port gp1) {
  /* Reset, display on, 320 x 240 NTSC at VRAM (0, 0). */
  gp1(0x00000000u);
  gp1(0x03000000u);
  gp1(0x08000001u);
  gp1(0x05000000u);

  /* Drawing environment: area 0,0 .. 319,239, no offset, no mask bits. */
  gp0(0xE1000400u | GPU_SCENE_PAGE4); /* drawing to the display allowed */
  gp0(0xE2000000u);
  gp0(0xE3000000u);
  gp0(0xE4000000u | 239u << 10 | 319u);
  gp0(0xE5000000u);
  gp0(0xE6000000u);

  /* Grey background and the textures. */
  gp0(0x02202020u); gp0(gpu_scene_xy(0, 0)); gp0(gpu_scene_xy(320, 240));
  gpu_scene_upload(gp0, 640, 0, 4, 16, gpu_scene_px_tex4, 0);
  gpu_scene_upload(gp0, 704, 0, 8, 16, gpu_scene_px_tex8, 0);
  gpu_scene_upload(gp0, 768, 0, 16, 16, gpu_scene_px_tex15, 0);
  gpu_scene_upload(gp0, 0, 480, 16, 1, gpu_scene_px_clut, 4);
  gpu_scene_upload(gp0, 0, 481, 256, 1, gpu_scene_px_clut, 8);

  /* Flat red triangle (10,10) (60,10) (10,60). */
  gp0(0x200000FFu); gp0(gpu_scene_xy(10, 10)); gp0(gpu_scene_xy(60, 10)); gp0(gpu_scene_xy(10, 60));
  /* Additive (mode 1) green 16 triangle over it: (20,20) (50,20) (20,50). */
  gp0(0xE1000400u | 1u << 5 | GPU_SCENE_PAGE4);
  gp0(0x22008000u); gp0(gpu_scene_xy(20, 20)); gp0(gpu_scene_xy(50, 20)); gp0(gpu_scene_xy(20, 50));
  /* Gouraud: red (70,10), green (130,10), blue (70,70). */
  gp0(0x300000FFu); gp0(gpu_scene_xy(70, 10));
  gp0(0x0000FF00u); gp0(gpu_scene_xy(130, 10));
  gp0(0x00FF0000u); gp0(gpu_scene_xy(70, 70));
  /* Averaged (mode 0) blue quad (140,10) .. (200,50). */
  gp0(0xE1000400u | 0u << 5 | GPU_SCENE_PAGE4);
  gp0(0x2AF80000u); gp0(gpu_scene_xy(140, 10)); gp0(gpu_scene_xy(200, 10));
  gp0(gpu_scene_xy(140, 50)); gp0(gpu_scene_xy(200, 50));

  /* 4-bit sprite 16 x 16 at (10, 80), neutral modulation. */
  gp0(0xE1000400u | GPU_SCENE_PAGE4);
  gp0(0x64808080u); gp0(gpu_scene_xy(10, 80)); gp0(GPU_SCENE_CLUT4 << 16); gp0(gpu_scene_xy(16, 16));
  /* 8-bit triangle (40,80) uv 0,0 / (56,80) uv 16,0 / (40,96) uv 0,16. */
  gp0(0x24808080u);
  gp0(gpu_scene_xy(40, 80)); gp0(GPU_SCENE_CLUT8 << 16 | 0x0000u);
  gp0(gpu_scene_xy(56, 80)); gp0(GPU_SCENE_PAGE8 << 16 | 0x0010u);
  gp0(gpu_scene_xy(40, 96)); gp0(0x1000u);
  /* 15-bit sprite at (100, 80), semi-transparent subtractive (mode 2): only
     the texels with bit 15 (u >= 8) blend. */
  gp0(0xE1000400u | 2u << 5 | GPU_SCENE_PAGE15);
  gp0(0x66808080u); gp0(gpu_scene_xy(100, 80)); gp0(0); gp0(gpu_scene_xy(16, 16));
  /* Modulated (255, 128, 0) 15-bit triangle (130,80) (146,80) (130,96). */
  gp0(0x240080FFu);
  gp0(gpu_scene_xy(130, 80)); gp0(0x0000u);
  gp0(gpu_scene_xy(146, 80)); gp0(GPU_SCENE_PAGE15 << 16 | 0x0010u);
  gp0(gpu_scene_xy(130, 96)); gp0(0x1000u);
  /* Texture window mask x 0x1F, offset x 1: u becomes (u & 7) | 8. */
  gp0(0xE1000400u | GPU_SCENE_PAGE15);
  gp0(0xE2000000u | 1u << 10 | 0x1Fu);
  gp0(0x64808080u); gp0(gpu_scene_xy(160, 80)); gp0(0); gp0(gpu_scene_xy(16, 16));
  gp0(0xE2000000u);
  /* Shaded 4-bit quad, slanted: two triangles. */
  gp0(0x3C0000FFu); gp0(gpu_scene_xy(190, 80)); gp0(GPU_SCENE_CLUT4 << 16 | 0x0000u);
  gp0(0x0000FF00u); gp0(gpu_scene_xy(220, 84)); gp0(GPU_SCENE_PAGE4 << 16 | 0x000Fu);
  gp0(0x00FF0000u); gp0(gpu_scene_xy(186, 100)); gp0(0x0F00u);
  gp0(0x00FFFFFFu); gp0(gpu_scene_xy(218, 104)); gp0(0x0F0Fu);

  /* Rectangles: yellow 30 x 20 at (200, 110), a white dot at (250, 110), an
     8 x 8 magenta sprite at (260, 110), a 16 x 16 cyan one at (270, 110). */
  gp0(0x6000FFFFu); gp0(gpu_scene_xy(200, 110)); gp0(gpu_scene_xy(30, 20));
  gp0(0x68FFFFFFu); gp0(gpu_scene_xy(250, 110));
  gp0(0x70FF00FFu); gp0(gpu_scene_xy(260, 110));
  gp0(0x78FFFF00u); gp0(gpu_scene_xy(270, 110));
  /* Lines: white (10,120) -> (100,150); shaded red -> blue (110,120) -> (110,150). */
  gp0(0x40FFFFFFu); gp0(gpu_scene_xy(10, 120)); gp0(gpu_scene_xy(100, 150));
  gp0(0x500000FFu); gp0(gpu_scene_xy(110, 120)); gp0(0x00FF0000u); gp0(gpu_scene_xy(110, 150));
  /* Mask: a green 10 x 10 square at (200, 150) written with bit 15, then a
     red one at (205, 155) that may not overwrite it. */
  gp0(0xE6000001u);
  gp0(0x6000FF00u); gp0(gpu_scene_xy(200, 150)); gp0(gpu_scene_xy(10, 10));
  gp0(0xE6000002u);
  gp0(0x600000FFu); gp0(gpu_scene_xy(205, 155)); gp0(gpu_scene_xy(10, 10));
  gp0(0xE6000000u);
  /* A fill (ignores the drawing area) and a copy of the red corner. */
  gp0(0x0200FF00u); gp0(gpu_scene_xy(288, 200)); gp0(gpu_scene_xy(16, 16));
  gp0(0x80000000u); gp0(gpu_scene_xy(10, 10)); gp0(gpu_scene_xy(280, 150)); gp0(gpu_scene_xy(16, 16));
}

#endif
