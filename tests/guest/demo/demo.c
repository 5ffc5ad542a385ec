/* Kestralon's demo disc program (DEMO.EXE on the demo disc, booted by the
   disc loader of the demo ROM). It shows the whole machine at work:

   - a short movie plays first (MOVIE.STR): sectors streamed at double
     speed into a ring by DMA channel 3, each frame's MDEC words decoded by
     the MDEC through DMA channels 0 (in) and 1 (out) into 24-bit pixels,
     uploaded by DMA channel 2 and shown in the display's 24-bit mode;
   - its files come from the disc through the CD-ROM drive's registers,
     interrupt driven, each sector moved by DMA channel 3 (psx_cd.h): a
     15-bit texture (TEXTURE.TIM), an SPU ADPCM sample (SAMPLE.SPU) and an
     XA-ADPCM music file (MUSIC.XA, channel 0 of eight interleaved);
   - a textured, Gouraud-shaded cube is drawn with the GTE (RTPT, NCLIP,
     AVSZ3) into an ordering table cleared by DMA channel 6 and sent to the
     GPU as a linked list by DMA channel 2, into two buffers shown in turn;
   - a small font (demo_font.h) shows the title, the frame counter, what
     music plays and what the memory card did;
   - the pad in port 1 is polled every frame (psx_sio.h): the D-pad and the
     left stick turn the cube, Cross plays the sample on an SPU voice,
     Triangle changes the music (XA stream, the CD audio track, none), Start
     saves the frame counter and the angles to the memory card in port 1 (a
     one-block save with its directory entry) and Select loads them back;
   - a second player's pad in port 2 rolls the cube about its third axis
     (D-pad left and right, or the left stick) and its Cross plays the sample
     an octave up on a second voice. Without it nothing changes;
   - Square on either pad switches to the two players' split screen and
     back: each half (port 1 left, port 2 right) drawn through its own
     drawing area with its own cube, a black one-pixel divider at x 159.

   Nothing moves by itself except the frame counter, so a picture depends on
   the frame number and the input only. The counter counts vertical blanks
   from the point where the cube's loop would start, so the movie before the
   loop does not change which picture a frame number shows. The state is in RAM at 0x80080000
   (struct report) for the tests. */
#include <stdint.h>

#include "demo_font.h"
#ifdef DEMO_CPU_SCENE
/* The disc's CPU scene build (cpu_scene.c): its helpers here are shared. */
#include "cpu_scene.h"
#include "demo_gfx.h"
#define DEMO_SHARED
#else
#define DEMO_SHARED static
#endif
#include "psx_cd.h"
#include "psx_hw.h"
#include "psx_irq.h"
#include "psx_sio.h"

/* ---- What the tests read -------------------------------------------------------------- */

struct report {
  uint32_t magic;        /* "DEMO" once running */
  uint32_t stage;        /* 1 loading, 2 running, 0x80 + step when a load failed */
  uint32_t frame;        /* the frame counter on screen */
  int32_t angle_x;       /* the cube's angles (4096 a turn) */
  int32_t angle_y;
  uint32_t buttons;      /* the last pad word (active low), 0 when no pad */
  uint32_t pad_id;       /* 0x41 digital, 0x73 analog, 0 none */
  uint32_t music;        /* 0 XA stream, 1 CD audio, 2 none */
  uint32_t music_starts; /* times a music source was (re)started */
  uint32_t samples;      /* times the sample was keyed on */
  uint32_t saves;        /* card saves and loads that succeeded */
  uint32_t loads;
  uint32_t save_frame;   /* what the last save wrote */
  int32_t save_angle_x;
  int32_t save_angle_y;
  uint32_t card_result;  /* 0 none yet, 1 saved, 2 loaded, 3 no card, 4 full, 5 failed, 6 nothing saved */
  uint32_t display_y;    /* the buffer on screen (its first VRAM line) */
  uint32_t texture_bytes;
  uint32_t sample_bytes;
  uint32_t xa_lba;
  uint32_t xa_sectors;
  uint32_t cd_irqs;
  uint32_t movie_state;  /* 0 not yet, 1 playing, 2 played, 3 no movie, 0x80 + step when it failed */
  uint32_t movie_shown;  /* the movie frame on screen, 0xFFFFFFFF before the first */
  uint32_t movie_lba;    /* where the frames' stream starts */
  uint32_t movie_frames; /* frames decoded */
  int32_t angle_z;       /* the roll the second player's pad gives the cube */
  uint32_t buttons2;     /* the second pad's last word, 0 when no pad */
  uint32_t pad2_id;
  uint32_t samples2;     /* times the second pad keyed the sample an octave up */
  uint32_t scene;        /* 0 the cube, 1 the CPU scene */
#ifdef DEMO_CPU_SCENE
  struct cpu_scene_report cpu;
#endif
};
#define REPORT ((volatile struct report *)0x80080000u)

/* ---- Screen layout --------------------------------------------------------------------- */

#ifndef DEMO_CPU_SCENE
#define SCREEN_W 320
#define SCREEN_H 240
#endif
#define TEX_X 320 /* where TEXTURE.TIM asks to be is checked against these */
#define TEX_Y 0
#define TEX_SIZE 64
#define FONT_X 384 /* the font atlas: 16 cells a row */
#define FONT_Y 0
#define CUBE_CENTRE_Y 116 /* the cube stays between the text lines */

/* ---- GPU ------------------------------------------------------------------------------- */

DEMO_SHARED void gp0(uint32_t word) {
  for (int spins = 0; spins < 100000 && !(GPUSTAT & (1u << 26)); ++spins) {
  }
  GP0 = word;
}

/* Copies `words` words to VRAM (x, y, w x h) with a DMA channel 2 block
   transfer; words must be a multiple of 16. */
static int vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *data, uint32_t words) {
  GP1 = 0x04000002u; /* DMA to GP0 */
  gp0(0xA0000000u);
  GP0 = y << 16 | x;
  GP0 = h << 16 | w;
  DMA_MADR(2) = (uint32_t)data;
  DMA_BCR(2) = (words / 16u) << 16 | 16u;
  DMA_CHCR(2) = 0x01000201u;
  return dma_wait(2);
}

static void setup_display(void) {
  GP1 = 0x00000000u;                             /* reset, display off */
  GP1 = 0x08000001u;                             /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x06C60260u;                             /* horizontal range: 320 pixels */
  GP1 = 0x07000000u | ((16 + SCREEN_H) << 10) | 16; /* 240 lines */
  GP1 = 0x05000000u;
}

/* ---- Ordering table and primitives ---------------------------------------------------- */

#define OT_LEN 256
#define OT_BACK (OT_LEN - 1) /* drawn first */
#ifdef DEMO_CPU_SCENE
static uint32_t ot[OT_MAX];
static uint32_t prims[6144];
#else
#define OT_TEXT 0 /* drawn last */
static uint32_t ot[OT_LEN];
static uint32_t prims[4096];
#endif
static uint32_t prim_used;

DEMO_SHARED uint32_t *prim_alloc(uint32_t words) {
  if (prim_used + words + 1 > sizeof prims / sizeof prims[0]) return 0;
  uint32_t *p = &prims[prim_used];
  prim_used += words + 1;
  return p;
}

/* Links a packet of `words` words (after its header) at ordering-table
   entry z. */
static void link(uint32_t *p, uint32_t words, int z) {
  p[0] = words << 24 | (ot[z] & 0xFFFFFFu);
  ot[z] = (uint32_t)p & 0xFFFFFFu;
}

#ifdef DEMO_CPU_SCENE
void ot_link(uint32_t *p, uint32_t words, int z) { link(p, words, z); }

int ot_clear(uint32_t len) {
  DMA_MADR(6) = (uint32_t)&ot[len - 1];
  DMA_BCR(6) = len;
  DMA_CHCR(6) = 0x11000002u;
  prim_used = 0;
  return dma_wait(6);
}

int ot_draw(uint32_t len) {
  GP1 = 0x04000002u;
  DMA_MADR(2) = (uint32_t)&ot[len - 1];
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  return dma_wait(2);
}
#endif

static int clear_ot(void) {
  DMA_MADR(6) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(6) = OT_LEN;
  DMA_CHCR(6) = 0x11000002u;
  prim_used = 0;
  return dma_wait(6);
}

static int draw_ot(void) {
  GP1 = 0x04000002u;
  DMA_MADR(2) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  return dma_wait(2);
}

DEMO_SHARED uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

/* ---- Text ------------------------------------------------------------------------------ */

static uint16_t font_pixels[128 * 24] __attribute__((aligned(4)));

static void make_font(void) {
  for (int g = 0; g < FONT_COUNT; ++g) {
    const int cx = (g % 16) * 8, cy = (g / 16) * 8;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (font_rows[g][row][col] == '#') font_pixels[(cy + row) * 128 + cx + col + 1] = 0x7FFFu;
  }
}

static int glyph(char c) {
  for (int i = 0; i < FONT_COUNT; ++i)
    if (FONT_CHARS[i] == c) return i;
  return 0;
}

/* One line of text as a packet of 8 x 8 sprites (after a draw-mode word
   for the font's texture page), drawn on top of everything. */
DEMO_SHARED void text(int x, int y, uint32_t colour, const char *s) {
  int n = 0;
  while (s[n]) ++n;
  if (n > 40) n = 40;
  uint32_t *p = prim_alloc(1 + 3 * (uint32_t)n);
  if (!p) return;
  p[1] = 0xE1000000u | 1u << 10 | 2u << 7 | (FONT_Y / 256u) << 4 | FONT_X / 64u;
  for (int i = 0; i < n; ++i) {
    const int g = glyph(s[i]);
    const uint32_t u = (uint32_t)(g % 16) * 8, v = (uint32_t)(g / 16) * 8;
    p[2 + 3 * i] = 0x74000000u | colour;
    p[3 + 3 * i] = xy(x + 8 * i, y);
    p[4 + 3 * i] = v << 8 | u;
  }
  link(p, 1 + 3 * (uint32_t)n, OT_TEXT);
}

/* Decimal with leading zeros into `out` (no terminator). */
DEMO_SHARED void digits(char *out, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = (char)('0' + v % 10);
    v /= 10;
  }
}

/* ---- Sine table and the GTE --------------------------------------------------------- */

/* sin in 4.12 for a quarter turn of 1024 steps, worked out at start-up by
   its series in 64-bit fixed point (2^28 = 1). */
static int16_t sin_quarter[1025];

static void make_sines(void) {
  for (int a = 0; a <= 1024; ++a) {
    /* x = a * 2 pi / 4096, in units of 2^-28 */
    const int64_t x = (int64_t)a * 411775;
    const int64_t x2 = (x * x) >> 28;
    int64_t term = x, sum = x;
    for (int k = 1; k <= 6; ++k) {
      term = -((term * x2) >> 28) / ((2 * k) * (2 * k + 1));
      sum += term;
    }
    int32_t v = (int32_t)((sum + (1 << 15)) >> 16);
    if (v > 4096) v = 4096;
    sin_quarter[a] = (int16_t)v;
  }
}

DEMO_SHARED int32_t isin(int32_t a) {
  a &= 4095;
  if (a < 1024) return sin_quarter[a];
  if (a < 2048) return sin_quarter[2048 - a];
  if (a < 3072) return -sin_quarter[a - 2048];
  return -sin_quarter[4096 - a];
}
DEMO_SHARED int32_t icos(int32_t a) { return isin(a + 1024); }

#ifndef DEMO_CPU_SCENE
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\tcop2 " #c : : : "memory")
#endif

static void gte_enable(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr |= 0x40000000u; /* coprocessor 2 usable */
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

#define CUBE_HALF 220
#define CUBE_DISTANCE 2000
#define PROJECTION 300

static void gte_setup(void) {
  CTC2(0, 5);                              /* TRX */
  CTC2(0, 6);                              /* TRY */
  CTC2(CUBE_DISTANCE, 7);                  /* TRZ */
  CTC2((SCREEN_W / 2) << 16, 24);          /* OFX */
  CTC2(CUBE_CENTRE_Y << 16, 25);           /* OFY */
  CTC2(PROJECTION, 26);                    /* H */
  CTC2(4096 / 3, 29);                      /* ZSF3: AVSZ3 gives the mean depth */
}

/* The rotation Rz(az) * Rx(ax) * Ry(ay) in 4.12, into the GTE's matrix
   (without a roll exactly Rx(ax) * Ry(ay)). */
static void gte_rotation(int32_t ax, int32_t ay, int32_t az) {
  const int32_t sx = isin(ax), cx = icos(ax), sy = isin(ay), cy = icos(ay);
  int32_t m11 = cy, m12 = 0, m13 = sy;
  int32_t m21 = (sx * sy) >> 12, m22 = cx, m23 = -((sx * cy) >> 12);
  const int32_t m31 = -((cx * sy) >> 12), m32 = sx, m33 = (cx * cy) >> 12;
  if (az & 4095) {
    const int32_t sz = isin(az), cz = icos(az);
    const int32_t r11 = (cz * m11 - sz * m21) >> 12, r12 = (cz * m12 - sz * m22) >> 12,
                  r13 = (cz * m13 - sz * m23) >> 12;
    const int32_t r21 = (sz * m11 + cz * m21) >> 12, r22 = (sz * m12 + cz * m22) >> 12,
                  r23 = (sz * m13 + cz * m23) >> 12;
    m11 = r11, m12 = r12, m13 = r13, m21 = r21, m22 = r22, m23 = r23;
  }
  CTC2((m11 & 0xFFFF) | (uint32_t)m12 << 16, 0);
  CTC2((m13 & 0xFFFF) | (uint32_t)m21 << 16, 1);
  CTC2((m22 & 0xFFFF) | (uint32_t)m23 << 16, 2);
  CTC2((m31 & 0xFFFF) | (uint32_t)m32 << 16, 3);
  CTC2(m33 & 0xFFFF, 4);
}

/* ---- The cube ------------------------------------------------------------------------- */

/* Vertex i has x = bit 0, y = bit 1, z = bit 2 (0: -half, 1: +half). */
static uint32_t vertex_xy[8], vertex_z[8];
/* Each vertex's shade (BGR, 0x80 = the texture as it is). */
static const uint32_t vertex_shade[8] = {0x5080C0, 0x90A050, 0x40B0A0, 0xA06090,
                                         0xB0B070, 0x6070B0, 0x70C060, 0xC0A0A0};
/* Faces as seen from outside: top-left, top-right, bottom-left, bottom-right. */
static const uint8_t faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2},
                                    {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7}};
/* Two triangles a face: corner indices, and the texture corner of each. */
static const uint8_t tri_corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
static const uint32_t corner_uv[4] = {0x0000, 0x003F, 0x3F00, 0x3F3F};
static uint32_t texpage; /* the texture's page word (15-bit) */

static void make_cube(void) {
  for (int i = 0; i < 8; ++i) {
    const int x = (i & 1) ? CUBE_HALF : -CUBE_HALF;
    const int y = (i & 2) ? CUBE_HALF : -CUBE_HALF;
    const int z = (i & 4) ? CUBE_HALF : -CUBE_HALF;
    vertex_xy[i] = (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16;
    vertex_z[i] = (uint32_t)(z & 0xFFFF);
  }
}

static uint32_t faces_drawn;

static void draw_cube(int32_t ax, int32_t ay, int32_t az) {
  gte_rotation(ax, ay, az);
  faces_drawn = 0;
  for (int f = 0; f < 6; ++f)
    for (int t = 0; t < 2; ++t) {
      const uint8_t *c = tri_corners[t];
      const int v0 = faces[f][c[0]], v1 = faces[f][c[1]], v2 = faces[f][c[2]];
      MTC2(vertex_xy[v0], 0);
      MTC2(vertex_z[v0], 1);
      MTC2(vertex_xy[v1], 2);
      MTC2(vertex_z[v1], 3);
      MTC2(vertex_xy[v2], 4);
      MTC2(vertex_z[v2], 5);
      GTE_CMD(0x0280030); /* RTPT */
      GTE_CMD(0x1400006); /* NCLIP */
      int32_t facing;
      MFC2(facing, 24);
      if (facing <= 0) continue; /* turned away */
      GTE_CMD(0x158002D); /* AVSZ3 */
      uint32_t otz, s0, s1, s2;
      MFC2(otz, 7);
      MFC2(s0, 12);
      MFC2(s1, 13);
      MFC2(s2, 14);
      int z = (int)(otz >> 4);
      if (z < 1) z = 1;
      if (z > OT_BACK - 1) z = OT_BACK - 1;
      uint32_t *p = prim_alloc(9);
      if (!p) return;
      p[1] = 0x34000000u | vertex_shade[v0];
      p[2] = s0;
      p[3] = corner_uv[c[0]];
      p[4] = vertex_shade[v1];
      p[5] = s1;
      p[6] = texpage << 16 | corner_uv[c[1]];
      p[7] = vertex_shade[v2];
      p[8] = s2;
      p[9] = corner_uv[c[2]];
      link(p, 9, z);
      ++faces_drawn;
    }
}

static void draw_background(void) {
  uint32_t *p = prim_alloc(8);
  if (!p) return;
  p[1] = 0x38000000u | 0x401010u; /* shaded quad: dark blue at the top */
  p[2] = xy(0, 0);
  p[3] = 0x401010u;
  p[4] = xy(SCREEN_W, 0);
  p[5] = 0x201030u;
  p[6] = xy(0, SCREEN_H);
  p[7] = 0x201030u;
  p[8] = xy(SCREEN_W, SCREEN_H);
  link(p, 8, OT_BACK);
}

/* ---- Disc files ----------------------------------------------------------------------- */

static uint32_t texture_file[(TEX_SIZE * TEX_SIZE * 2 + 2048 + 2047) / 4] __attribute__((aligned(4)));
static uint32_t sample_file[48 * 1024 / 4] __attribute__((aligned(4)));

/* A TIM file of one 15-bit picture (flag 2, no palette): its block's
   position and size must be the texture's. 0 when it is not. */
static const uint32_t *tim_pixels(const uint32_t *tim, int32_t bytes) {
  if (bytes < 20 || tim[0] != 0x10u || tim[1] != 2u) return 0;
  const uint32_t block = tim[2];
  const uint32_t x = tim[3] & 0xFFFF, y = tim[3] >> 16, w = tim[4] & 0xFFFF, h = tim[4] >> 16;
  if (x != TEX_X || y != TEX_Y || w != TEX_SIZE || h != TEX_SIZE) return 0;
  if (block != 12u + w * h * 2u || (int32_t)(8u + block) > bytes) return 0;
  return tim + 5;
}

/* ---- Sound ---------------------------------------------------------------------------- */

#define SAMPLE_ADDR 0x1000u

static int spu_wait_mode(uint16_t mode) {
  for (int i = 0; i < 1000000; ++i)
    if ((SPU(0x1AE) & 0x30u) == mode) return 1;
  return 0;
}

static int setup_spu(const uint32_t *sample, uint32_t bytes) {
  SPU(0x1AA) = 0x8000u; /* on, muted, no transfer */
  SPU(0x180) = 0;
  SPU(0x182) = 0;
  SPU(0x1AC) = 0x0004u;
  SPU(0x1A6) = SAMPLE_ADDR / 8u;
  SPU(0x1AA) = 0x8020u; /* DMA write */
  if (!spu_wait_mode(0x20u)) return 0;
  DPCR |= 0x00080000u; /* DMA channel 4 on */
  DMA_MADR(4) = (uint32_t)sample;
  DMA_BCR(4) = (bytes / 16u) << 16 | 4u;
  DMA_CHCR(4) = 0x01000201u;
  if (!dma_wait(4)) return 0;
  SPU(0x1AA) = 0xC001u; /* on, unmuted, CD audio in */
  if (!spu_wait_mode(0x00u)) return 0;
  SPU(0x180) = 0x3FFFu; /* main volume */
  SPU(0x182) = 0x3FFFu;
  SPU(0x1B0) = 0x3FFFu; /* CD volume */
  SPU(0x1B2) = 0x3FFFu;
  SPU_VOICE(0, 0x0) = 0x3FFFu;
  SPU_VOICE(0, 0x2) = 0x3FFFu;
  SPU_VOICE(0, 0x4) = 0x1000u; /* 44,100 samples a second */
  SPU_VOICE(0, 0x6) = SAMPLE_ADDR / 8u;
  SPU_VOICE(0, 0x8) = 0x00FFu; /* fastest attack, sustain level 15 */
  SPU_VOICE(0, 0xA) = 0x1FC0u; /* sustain held */
  /* Voice 1: the same sample an octave up, for the second player. */
  SPU_VOICE(1, 0x0) = 0x3FFFu;
  SPU_VOICE(1, 0x2) = 0x3FFFu;
  SPU_VOICE(1, 0x4) = 0x2000u; /* twice the rate */
  SPU_VOICE(1, 0x6) = SAMPLE_ADDR / 8u;
  SPU_VOICE(1, 0x8) = 0x00FFu;
  SPU_VOICE(1, 0xA) = 0x1FC0u;
  /* The drive's volume matrix: left to left, right to right. */
  CD_INDEX = 2;
  CD_REG2 = 0x80u;
  CD_REG3 = 0x00u;
  CD_INDEX = 3;
  CD_REG1 = 0x80u;
  CD_REG2 = 0x00u;
  CD_REG3 = 0x20u; /* apply */
  CD_INDEX = 0;
  return 1;
}

static void play_sample(void) {
  SPU(0x18A) = 0;
  SPU(0x188) = 1; /* key on voice 0 */
  REPORT->samples++;
}

static void play_sample_high(void) {
  SPU(0x18A) = 0;
  SPU(0x188) = 2; /* key on voice 1 */
  REPORT->samples2++;
}

/* One pad's frame: the bytes it answered, its button word (0xFFFF when it
   did not answer), the buttons held and those pressed since the last frame. */
typedef struct {
  uint8_t bytes[8];
  int n;
  uint32_t word, held, pressed;
} PadFrame;

static void pad_frame(PadFrame *f, int port2, uint32_t *previous) {
  f->n = port2 ? sio_pad_poll_port2(f->bytes, sizeof f->bytes) : sio_pad_poll(f->bytes, sizeof f->bytes);
  f->word = f->n >= 4 ? (uint32_t)(f->bytes[2] | f->bytes[3] << 8) : 0xFFFFu;
  f->held = ~f->word & 0xFFFFu;
  f->pressed = f->held & ~*previous;
  *previous = f->held;
}

/* Once a frame's sticks are turned into speeds, their raw bytes are
   forgotten, as a game that keeps only what it made of its input: two
   sticks that give the same speed leave the same machine behind. */
static void forget_sticks(PadFrame *f) {
  volatile uint8_t *b = f->bytes;
  for (int i = 4; i < 8; ++i) b[i] = 0;
}

/* ---- Music: the XA stream, the CD audio track or none --------------------------------- */

enum { MUSIC_XA, MUSIC_CDDA, MUSIC_NONE };
static uint32_t xa_lba, xa_sectors;
static uint32_t music = MUSIC_NONE;
static uint32_t music_end_seen; /* the drive's data-end interrupts when the source started */

static int start_music(uint32_t which) {
  if (!cd_pause()) return 0;
  music = which;
  REPORT->music = which;
  music_end_seen = cd_status.by_type[4];
  if (which == MUSIC_XA) {
    const uint8_t filter[2] = {1, 0}; /* file 1, channel 0 */
    if (!cd_set_mode(CD_MODE_SPEED2 | CD_MODE_XA_ADPCM | CD_MODE_XA_FILTER | CD_MODE_AUTOPAUSE) ||
        !cd_command(0x0D, filter, 2) || !cd_seek_to(xa_lba) || !cd_command(0x1B, 0, 0)) /* ReadS */
      return 0;
  } else if (which == MUSIC_CDDA) {
    const uint8_t track = 0x02;
    if (!cd_set_mode(CD_MODE_CDDA | CD_MODE_AUTOPAUSE) || !cd_command(0x03, &track, 1)) /* Play */
      return 0;
  }
  REPORT->music_starts++;
  return 1;
}

/* At the end of the file or track (auto-pause: a data-end interrupt) the
   source starts again from its beginning. */
static void service_music(void) {
  if (music != MUSIC_NONE && cd_status.by_type[4] != music_end_seen) start_music(music);
}

/* ---- Memory card ---------------------------------------------------------------------- */

#define SAVE_NAME "BASLUS-99999KDEMO"
#define SAVE_MAGIC0 0x4D45444Bu /* "KDEM" */
#define SAVE_MAGIC1 0x5641534Fu /* "OSAV" */

enum { CARD_NONE, CARD_SAVED, CARD_LOADED, CARD_ABSENT, CARD_FULL, CARD_FAILED, CARD_NOTHING };

static uint8_t card_sector[128] __attribute__((aligned(4)));

static int name_is_ours(const uint8_t *frame) {
  const char *n = SAVE_NAME;
  for (int i = 0; n[i]; ++i)
    if (frame[10 + i] != (uint8_t)n[i]) return 0;
  return frame[10 + 17] == 0;
}

/* The directory frame of our save (1..15), or of the first free one when
   `or_free`; 0 when there is none, -1 when the card did not answer. */
static int find_frame(int or_free) {
  int free_frame = 0;
  for (int f = 1; f <= 15; ++f) {
    if (!sio_card_read((uint16_t)f, card_sector)) return -1;
    const uint8_t state = card_sector[0];
    if (state == 0x51 && name_is_ours(card_sector)) return f;
    if (!free_frame && state == 0xA0) free_frame = f;
  }
  return or_free ? free_frame : 0;
}

static void put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
static uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void clear_sector(void) {
  for (int i = 0; i < 128; ++i) card_sector[i] = 0;
}

/* The title in Shift-JIS full-width letters, as the console's card screen
   shows it. */
static void put_title(uint8_t *p, const char *s) {
  for (; *s; ++s, p += 2) {
    uint16_t c = 0x8140; /* space */
    if (*s >= 'A' && *s <= 'Z') c = (uint16_t)(0x8260 + (*s - 'A'));
    if (*s >= '0' && *s <= '9') c = (uint16_t)(0x824F + (*s - '0'));
    p[0] = (uint8_t)(c >> 8);
    p[1] = (uint8_t)c;
  }
}

static int card_save(uint32_t frame, int32_t ax, int32_t ay) {
  const int f = find_frame(1);
  if (f < 0) return CARD_ABSENT;
  if (f == 0) return CARD_FULL;
  const uint16_t base = (uint16_t)(f * 64);
  /* Title frame: "SC", one icon frame, one block, the title, the icon's
     palette. */
  clear_sector();
  card_sector[0] = 'S';
  card_sector[1] = 'C';
  card_sector[2] = 0x11;
  card_sector[3] = 1;
  put_title(card_sector + 4, "KESTRALON DEMO");
  static const uint16_t palette[4] = {0x0000, 0x7FFF, 0x7E00, 0x03FF};
  for (int i = 0; i < 4; ++i) {
    card_sector[0x60 + 2 * i] = (uint8_t)palette[i];
    card_sector[0x61 + 2 * i] = (uint8_t)(palette[i] >> 8);
  }
  if (sio_card_write(base, card_sector) != 0x47) return CARD_FAILED;
  /* Icon: a framed diamond, 16 x 16 at 4 bits a pixel. */
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; x += 2) {
      uint8_t pair = 0;
      for (int k = 0; k < 2; ++k) {
        const int px = x + k, dx = px < 8 ? 7 - px : px - 8, dy = y < 8 ? 7 - y : y - 8;
        const int edge = px == 0 || px == 15 || y == 0 || y == 15;
        const uint8_t c = edge ? 1 : (dx + dy < 7 ? 2 : 3);
        pair |= (uint8_t)(c << (4 * k));
      }
      card_sector[y * 8 + x / 2] = pair;
    }
  if (sio_card_write((uint16_t)(base + 1), card_sector) != 0x47) return CARD_FAILED;
  /* The data: magic, version, frame counter, angles, their XOR. */
  clear_sector();
  put32(card_sector + 0, SAVE_MAGIC0);
  put32(card_sector + 4, SAVE_MAGIC1);
  put32(card_sector + 8, 1);
  put32(card_sector + 12, frame);
  put32(card_sector + 16, (uint32_t)ax);
  put32(card_sector + 20, (uint32_t)ay);
  put32(card_sector + 24, SAVE_MAGIC0 ^ SAVE_MAGIC1 ^ 1u ^ frame ^ (uint32_t)ax ^ (uint32_t)ay);
  if (sio_card_write((uint16_t)(base + 2), card_sector) != 0x47) return CARD_FAILED;
  /* Last, the directory frame that makes the block a file. */
  clear_sector();
  put32(card_sector + 0, 0x51);   /* in use, first block of its file */
  put32(card_sector + 4, 0x2000); /* one block */
  card_sector[8] = 0xFF;          /* no next block */
  card_sector[9] = 0xFF;
  const char *n = SAVE_NAME;
  for (int i = 0; n[i]; ++i) card_sector[10 + i] = (uint8_t)n[i];
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= card_sector[i];
  card_sector[127] = x;
  if (sio_card_write((uint16_t)f, card_sector) != 0x47) return CARD_FAILED;
  REPORT->save_frame = frame;
  REPORT->save_angle_x = ax;
  REPORT->save_angle_y = ay;
  return CARD_SAVED;
}

static int card_load(uint32_t *frame, int32_t *ax, int32_t *ay) {
  const int f = find_frame(0);
  if (f < 0) return CARD_ABSENT;
  if (f == 0) return CARD_NOTHING;
  if (!sio_card_read((uint16_t)(f * 64 + 2), card_sector)) return CARD_FAILED;
  const uint32_t fr = get32(card_sector + 12), x = get32(card_sector + 16), y = get32(card_sector + 20);
  if (get32(card_sector) != SAVE_MAGIC0 || get32(card_sector + 4) != SAVE_MAGIC1 || get32(card_sector + 8) != 1 ||
      get32(card_sector + 24) != (SAVE_MAGIC0 ^ SAVE_MAGIC1 ^ 1u ^ fr ^ x ^ y))
    return CARD_FAILED;
  *frame = fr;
  *ax = (int32_t)x;
  *ay = (int32_t)y;
  return CARD_LOADED;
}

/* ---- The movie ------------------------------------------------------------------------ */

/* MOVIE.STR (tests/fixtures/demo_movie.py): a set-up sector, then one group
   of sectors per frame and a last group that ends the stream. The set-up
   sector holds "KMOV", its word count, the frame count, the sectors of a
   group and the picture's size, then (from byte 32) the MDEC's tables as
   its commands. Every stream sector begins with a 32-byte header: 0x0160,
   0x8001, its chunk and the group's chunk count, the frame (0xFFFFFFFF in
   the last group) and the bytes of MDEC words the frame has; 2,016 bytes of
   those words follow. A frame is decoded as soon as its words are in, while
   the rest of its group (padding) streams; it is put on screen when the
   next group's first sector arrives, so it is shown while that group's
   sectors are delivered. */

#define MOVIE_X 512   /* two 24-bit pictures of 320 x 240 (480 VRAM columns) */
#define MOVIE_W 320
#define MOVIE_H 240
#define STR_PAYLOAD 2016u
#define STR_RING 16u
#define MOVIE_MAX_WORDS (12u * STR_PAYLOAD / 4u)
#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)

static uint8_t str_ring[STR_RING * 2048u] __attribute__((aligned(4)));
static uint32_t movie_setup[512] __attribute__((aligned(4)));
static uint32_t movie_words[MOVIE_MAX_WORDS] __attribute__((aligned(4)));
static uint32_t movie_rgb[MOVIE_W * MOVIE_H * 3u / 4u] __attribute__((aligned(4)));

static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Decodes one frame's MDEC command and words into 24-bit pixels (DMA
   channels 0 and 1) and uploads its macroblocks to VRAM at row `y`. */
/* Ends a movie that cannot go on: the step that failed is reported. */
static int movie_stop(uint32_t step) {
  cd_stream_stop();
  REPORT->movie_state = 0x80u | step;
  return 0;
}

static int movie_decode(uint32_t words, uint32_t y) {
  MDEC_CTRL = 0x60000000u; /* DMA in and out */
  DMA_MADR(1) = (uint32_t)movie_rgb;
  DMA_BCR(1) = (MOVIE_W * MOVIE_H * 3u / 4u / 32u) << 16 | 32u;
  DMA_CHCR(1) = 0x01000200u;
  DMA_MADR(0) = (uint32_t)movie_words;
  DMA_BCR(0) = 1u << 16 | words;
  DMA_CHCR(0) = 0x01000201u;
  if (!dma_wait(0) || !dma_wait(1)) return 0;
  /* Macroblocks come in columns, top down: 16 x 16 pixels, 24 VRAM columns. */
  const uint32_t rows = MOVIE_H / 16u;
  for (uint32_t mb = 0; mb < (MOVIE_W / 16u) * rows; ++mb)
    if (!vram_upload(MOVIE_X + (mb / rows) * 24u, y + (mb % rows) * 16u, 24, 16, &movie_rgb[mb * 192u], 192))
      return 0;
  return 1;
}

static void movie_show(uint32_t frame) {
  GP1 = 0x05000000u | ((frame & 1u) ? 240u : 0u) << 10 | MOVIE_X;
  if (REPORT->movie_shown == 0xFFFFFFFFu) GP1 = 0x03000000u; /* display on */
  REPORT->movie_shown = frame;
}

/* Plays MOVIE.STR; 1 when it played to its end. */
static int play_movie(void) {
  volatile struct report *r = REPORT;
  r->movie_shown = 0xFFFFFFFFu;
  uint32_t lba, bytes;
  if (!cd_find_file("MOVIE.STR;1", &lba, &bytes) || !cd_set_mode(CD_MODE_SPEED2) ||
      !cd_read(lba, 1, movie_setup))
    return 0;
  const uint32_t setup_words = movie_setup[1];
  if (movie_setup[0] != 0x564F4D4Bu /* "KMOV" */ || setup_words > 64u * 7u || movie_setup[4] != MOVIE_W ||
      movie_setup[5] != MOVIE_H)
    return 0;
  DPCR |= 0x00000088u;     /* DMA channels 0 and 1 on */
  MDEC_CTRL = 0x80000000u; /* reset */
  for (uint32_t i = 0; i < setup_words; ++i) MDEC_DATA = movie_setup[8 + i];
  GP1 = 0x08000011u; /* 320 x 240, 24-bit */
  r->movie_lba = lba + 1;
  r->movie_state = 1;
  if (!cd_stream_start(lba + 1, str_ring, STR_RING)) return 0;
  uint32_t taken = 0, have = 0, pending = 0xFFFFFFFFu, seen = irq_vblank_count;
  for (;;) {
    /* The next sector, or give up when none came for a second. */
    while (cd_stream_count == taken)
      if (irq_vblank_count - seen > 60u) return movie_stop(1);
    seen = irq_vblank_count;
    if (cd_stream_count - taken > STR_RING) return movie_stop(2); /* the ring ran over */
    const uint8_t *sector = str_ring + (taken % STR_RING) * 2048u;
    ++taken;
    const uint32_t chunk = get16(sector + 4), frame = get32(sector + 8);
    const uint32_t frame_bytes = get32(sector + 12);
    if (get16(sector) != 0x0160u || get16(sector + 2) != 0x8001u) return movie_stop(3);
    if (chunk == 0) {
      if (pending != 0xFFFFFFFFu) movie_show(pending);
      pending = 0xFFFFFFFFu;
      have = 0;
    }
    if (frame == 0xFFFFFFFFu) break;
    if (frame_bytes > sizeof movie_words || (frame_bytes & 3u)) return movie_stop(4);
    if (have < frame_bytes) {
      const uint32_t n = frame_bytes - have < STR_PAYLOAD ? frame_bytes - have : STR_PAYLOAD;
      const uint32_t *src = (const uint32_t *)(sector + 32);
      for (uint32_t i = 0; i < n / 4u; ++i) movie_words[have / 4u + i] = src[i];
      have += n;
      if (have == frame_bytes) {
        if (!movie_decode(frame_bytes / 4u, (frame & 1u) ? 240u : 0u)) return movie_stop(5);
        pending = frame;
        r->movie_frames++;
      }
    }
  }
  /* The last frame stays while the last group's first sector is the last
     one delivered. */
  cd_stream_stop();
  const uint32_t until = irq_vblank_count + 6u;
  while (irq_vblank_count != until) {
  }
  return 1;
}

/* ---- Pad ------------------------------------------------------------------------------- */

#define PAD_SELECT 0x0001u
#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_TRIANGLE 0x1000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

#define TURN_STEP 16 /* a D-pad frame turns the cube 16/4096 of a turn */

/* A stick byte as turning speed: none near the middle, else an eighth of
   its distance from the middle, at most 127 either way (so that full left, 0,
   and full right, 255, cancel exactly). */
static int32_t stick_speed(uint8_t v) {
  int32_t d = (int32_t)v - 128;
  if (d > -24 && d < 24) return 0;
  if (d < -127) d = -127;
  return d / 8;
}

/* The picture of one frame into the buffer at draw_y: shaded polygons
   dithered, as the console shows them. A routine of its own that touches
   only the GPU, its DMA channels and RAM (no pad, drive or SPU), so that a
   tool may draw the same frame again. */
static void __attribute__((noinline)) draw_scene(uint32_t draw_y, int32_t ax, int32_t ay, int32_t az,
                                                 uint32_t frame, uint32_t card) {
  gp0(0xE1000000u | 1u << 10 | 1u << 9 | texpage);
  gp0(0xE3000000u | draw_y << 10);
  gp0(0xE4000000u | (draw_y + SCREEN_H - 1) << 10 | (SCREEN_W - 1));
  gp0(0xE5000000u | draw_y << 11);
  clear_ot();
  draw_background();
  draw_cube(ax, ay, az);
  char line[24] = "FRAME 000000";
  digits(line + 6, frame, 6);
  text(8, 8, 0x808080, "KESTRALON DEMO");
  text(8, 20, 0x40C0F0, line);
  static const char *const music_names[3] = {"XA MUSIC", "CD AUDIO", "MUSIC OFF"};
  text(8, 212, 0x80A080, music_names[music]);
  static const char *const card_names[7] = {"",          "CARD SAVED",   "CARD LOADED", "NO CARD",
                                            "CARD FULL", "CARD FAILED", "NO SAVE"};
  text(8, 224, 0x8080A0, card_names[card]);
  draw_ot();
}

/* Turns the pad to analog mode and locks it there (configuration commands
   0x43 and 0x44), as games with analog control do; a digital pad ignores
   it. */
static void pad_analog_mode(void) {
  static const uint8_t enter[2] = {0x00, 0x01}, analog[3] = {0x00, 0x01, 0x03}, leave[2] = {0x00, 0x00};
  uint8_t reply[20];
  sio_pad_command(0x43, enter, 2, reply, sizeof reply);
  sio_pad_command(0x44, analog, 3, reply, sizeof reply);
  sio_pad_command(0x43, leave, 2, reply, sizeof reply);
}

#ifdef DEMO_CPU_SCENE
/* ---- The CPU scene ----------------------------------------------------------------------- */

static uint32_t terrain_file[64 * 1024 / 4] __attribute__((aligned(4)));

/* The CPU scene's loop (cpu_scene.c) instead of the movie and the cube: the
   pad in port 1 turns the camera (left and right) and tilts it (up and
   down), Start saves the frame counter and the camera's angles to the
   memory card as the cube's angles are saved, Select takes the angles back;
   the camera also turns by itself. The frame counter counts the loop's
   frames from 1. */
static void __attribute__((noreturn)) run_cpu_scene(void) {
  volatile struct report *r = REPORT;
  r->scene = 1;
  uint32_t seen = irq_vblank_count, frame = 0, previous = 0, draw_y = 0;
  int32_t yaw = 0, tilt = 300;
  r->stage = 2;
  for (;;) {
    irq_wait_vblank(seen);
    seen = irq_vblank_count;
    ++frame;
    /* Show what was drawn last time, draw into the other buffer. */
    if (frame > 1) {
      GP1 = 0x05000000u | draw_y << 10;
      if (frame == 2) GP1 = 0x03000000u; /* display on once a picture exists */
    }
    r->display_y = draw_y;
    draw_y = draw_y ? 0 : 240;
    PadFrame one;
    pad_frame(&one, 0, &previous);
    r->buttons = one.n >= 4 ? one.word : 0;
    r->pad_id = one.n >= 1 ? one.bytes[0] : 0;
    if (one.held & PAD_RIGHT) yaw += TURN_STEP;
    if (one.held & PAD_LEFT) yaw -= TURN_STEP;
    if ((one.held & PAD_DOWN) && tilt < 900) tilt += TURN_STEP;
    if ((one.held & PAD_UP) && tilt > 100) tilt -= TURN_STEP;
    if (one.pressed & PAD_START) {
      r->card_result = (uint32_t)card_save(frame, tilt, yaw);
      if (r->card_result == CARD_SAVED) r->saves++;
    }
    if (one.pressed & PAD_SELECT) {
      uint32_t f = 0;
      int32_t x = tilt, y = yaw;
      r->card_result = (uint32_t)card_load(&f, &x, &y);
      if (r->card_result == CARD_LOADED) {
        tilt = x;
        yaw = y;
        r->loads++;
      }
    }
    r->frame = frame;
    r->angle_x = tilt;
    r->angle_y = yaw;
    gp0(0xE1000000u | 1u << 10 | 1u << 9 | texpage);
    gp0(0xE3000000u | draw_y << 10);
    gp0(0xE4000000u | (draw_y + SCREEN_H - 1) << 10 | (SCREEN_W - 1));
    gp0(0xE5000000u | draw_y << 11);
    cpu_scene_frame(frame, yaw + (int32_t)frame * 4, tilt, draw_y, &r->cpu);
  }
}
#endif

/* ---- Main ------------------------------------------------------------------------------ */

static void fail_screen(uint32_t step) __attribute__((noreturn));

static void fail_screen(uint32_t step) {
  REPORT->stage = 0x80u | step;
  char line[] = "DISC ERROR 00";
  digits(line + 11, step, 2);
  uint32_t draw_y = 0, seen = irq_vblank_count;
  for (;;) {
    irq_wait_vblank(seen);
    seen = irq_vblank_count;
    GP1 = 0x05000000u | draw_y << 10;
    GP1 = 0x03000000u;
    draw_y = draw_y ? 0 : 240;
    gp0(0xE3000000u | draw_y << 10);
    gp0(0xE4000000u | (draw_y + SCREEN_H - 1) << 10 | (SCREEN_W - 1));
    gp0(0xE5000000u | draw_y << 11);
    clear_ot();
    draw_background();
    text(112, 112, 0x4040F0, line);
    draw_ot();
  }
}

int main(void) {
  volatile struct report *r = REPORT;
  r->magic = 0x4F4D4544u; /* "DEMO" */
  r->stage = 1;
  DPCR |= 0x08000800u; /* DMA channels 2 (GPU) and 6 (ordering table) on */
  setup_display();
  irq_install(IRQ_VBLANK | IRQ_CDROM);
  cd_setup();

  /* The texture and the font. */
  const int32_t tex_bytes = cd_load_file("TEXTURE.TIM;1", texture_file, sizeof texture_file);
  const uint32_t *pixels = tex_bytes > 0 ? tim_pixels(texture_file, tex_bytes) : 0;
  if (!pixels) fail_screen(1);
  r->texture_bytes = (uint32_t)tex_bytes;
  if (!vram_upload(TEX_X, TEX_Y, TEX_SIZE, TEX_SIZE, pixels, TEX_SIZE * TEX_SIZE / 2)) fail_screen(2);
  texpage = 2u << 7 | (TEX_Y / 256u) << 4 | TEX_X / 64u;
  make_font();
  if (!vram_upload(FONT_X, FONT_Y, 128, 24, (const uint32_t *)font_pixels, 128 * 24 / 2)) fail_screen(2);

  /* The sample into sound RAM, the XA music's place on the disc. */
  const int32_t sample_bytes = cd_load_file("SAMPLE.SPU;1", sample_file, sizeof sample_file);
  if (sample_bytes < 16 || (sample_bytes & 15)) fail_screen(3);
  r->sample_bytes = (uint32_t)sample_bytes;
  if (!setup_spu(sample_file, (uint32_t)sample_bytes)) fail_screen(4);
  if (!cd_find_file("MUSIC.XA;1", &xa_lba, &xa_sectors)) fail_screen(5);
  xa_sectors = (xa_sectors + 2047) / 2048;
  r->xa_lba = xa_lba;
  r->xa_sectors = xa_sectors;
  cd_command(0x0C, 0, 0); /* Demute */

  sio_setup();
  pad_analog_mode();
  make_sines();
  make_cube();
  gte_enable();
  gte_setup();

#ifdef DEMO_CPU_SCENE
  /* The CPU scene instead of the movie and the cube. */
  const int32_t terrain_bytes = cd_load_file("TERRAIN.LZ;1", terrain_file, sizeof terrain_file);
  if (terrain_bytes <= 0 || !cpu_scene_load(terrain_file, terrain_bytes)) fail_screen(7);
  run_cpu_scene();
#endif

  /* The movie, then the music. The frame counter counts vertical blanks
     from here, this one being frame 1, whatever the movie takes. */
  const uint32_t origin = irq_vblank_count - 1;
  r->movie_state = 1;
  if (play_movie()) r->movie_state = 2;
  else if (r->movie_state < 0x80u) r->movie_state = 3;
  if (!start_music(MUSIC_XA)) fail_screen(6);

  uint32_t seen = irq_vblank_count, frame = seen - origin, previous = 0, previous2 = 0;
  const uint32_t first = frame + 1; /* the loop's first frame */
  uint32_t draw_y = (frame & 1u) ? 240 : 0;
  int32_t ax = 320, ay = 512, az = 0;
  uint32_t card = CARD_NONE;
  int split = 0, square_before = 0; /* the two players' split screen (Square) */
  r->stage = 2;
  for (;;) {
    irq_wait_vblank(seen);
    seen = irq_vblank_count;
    ++frame;
    /* Show what was drawn last time, draw into the other buffer; the
       movie's last frame stays until the cube's first picture exists. */
    if (frame > first) {
      if (frame == first + 1) GP1 = 0x08000001u; /* 15-bit again after the movie */
      GP1 = 0x05000000u | draw_y << 10;
      if (frame == first + 1) GP1 = 0x03000000u; /* display on once a picture exists */
    }
    r->display_y = draw_y;
    draw_y = draw_y ? 0 : 240;

    PadFrame one, two;
    pad_frame(&one, 0, &previous);
    r->buttons = one.n >= 4 ? one.word : 0;
    r->pad_id = one.n >= 1 ? one.bytes[0] : 0;
    if (one.held & PAD_RIGHT) ay += TURN_STEP;
    if (one.held & PAD_LEFT) ay -= TURN_STEP;
    if (one.held & PAD_DOWN) ax += TURN_STEP;
    if (one.held & PAD_UP) ax -= TURN_STEP;
    if (one.n >= 8 && one.bytes[0] == 0x73) {
      ay += stick_speed(one.bytes[6]); /* left stick: LX, LY */
      ax += stick_speed(one.bytes[7]);
    }
    forget_sticks(&one);
    if (one.pressed & PAD_CROSS) play_sample();
    /* The second player: roll and the sample an octave up. */
    pad_frame(&two, 1, &previous2);
    r->buttons2 = two.n >= 4 ? two.word : 0;
    r->pad2_id = two.n >= 1 ? two.bytes[0] : 0;
    if (two.held & PAD_RIGHT) az += TURN_STEP;
    if (two.held & PAD_LEFT) az -= TURN_STEP;
    if (two.n >= 8 && two.bytes[0] == 0x73) az += stick_speed(two.bytes[6]);
    forget_sticks(&two);
    if (two.pressed & PAD_CROSS) play_sample_high();
    if (one.pressed & PAD_TRIANGLE) start_music((music + 1) % 3);
    if (one.pressed & PAD_START) {
      card = (uint32_t)card_save(frame, ax, ay);
      if (card == CARD_SAVED) r->saves++;
    }
    if (one.pressed & PAD_SELECT) {
      uint32_t f;
      int32_t x, y;
      card = (uint32_t)card_load(&f, &x, &y);
      if (card == CARD_LOADED) {
        frame = f;
        ax = x;
        ay = y;
        r->loads++;
      }
    }
    r->card_result = card;
    service_music();
    r->frame = frame;
    r->angle_x = ax;
    r->angle_y = ay;
    r->angle_z = az;
    r->cd_irqs = cd_status.irqs;

    /* Square switches between the one picture and the two players' split
       screen when it goes down (a held button switches once), on either pad
       or on both at once. */
    const int square = ((one.held | two.held) & PAD_SQUARE) != 0;
    if (square && !square_before) split = !split;
    square_before = square;
    if (split) {
      /* The two-player picture: each player's
         half (left the first pad's, right the second's) drawn through its own
         drawing area, a cube each turned by its pad, and a black one-pixel
         divider at x 159. The halves' backdrops differ (warm left, cool
         right) so that a window shows whose half it is. */
      gp0(0xE1000000u | 1u << 10 | 1u << 9 | texpage);
      for (uint32_t half = 0; half < 2; ++half) {
        const uint32_t x0 = half * (SCREEN_W / 2);
        const int32_t off_x = (int32_t)x0 - SCREEN_W / 4; /* the cube in the middle of the half */
        gp0(0xE3000000u | draw_y << 10 | x0);
        gp0(0xE4000000u | (draw_y + SCREEN_H - 1) << 10 | (x0 + SCREEN_W / 2 - 1));
        gp0(0xE5000000u | draw_y << 11 | ((uint32_t)off_x & 0x7FFu));
        clear_ot();
        uint32_t *p = prim_alloc(4);
        if (p) {
          p[1] = 0x60000000u | (half ? 0x602010u : 0x102060u); /* the half's backdrop */
          p[2] = xy(-off_x + (int)x0, 0);
          p[3] = (uint32_t)SCREEN_H << 16 | SCREEN_W / 2;
          link(p, 3, OT_BACK);
        }
        draw_cube(ax, half ? az : ay, 0);
        if (!half && (p = prim_alloc(3))) {
          p[1] = 0x40000000u; /* black */
          p[2] = xy(SCREEN_W / 2 - 1 - off_x, 0);
          p[3] = xy(SCREEN_W / 2 - 1 - off_x, SCREEN_H);
          link(p, 3, OT_TEXT);
        }
        text(8 - off_x + (int)x0, 8, 0x808080, half ? "PLAYER 2" : "PLAYER 1");
        draw_ot();
      }
    } else {
      draw_scene(draw_y, ax, ay, az, frame, card);
    }
  }
}
