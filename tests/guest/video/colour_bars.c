/* A picture for the presentation tests: a 320 x 224 display of eight colour
   bars (white, yellow, cyan, green, magenta, red, blue, black) drawn as
   rectangles, with a 64 x 64 textured sprite (8 x 8 checks of orange and dark
   blue, uploaded to VRAM at (512, 0)) at (128, 80).

   Default: draws, shows the picture for FRAMES vertical blanks, returns 0.
   FOREVER: draws once and keeps the picture up until the run is ended.
   HEAVY: every frame redraws the bars and HEAVY_SPRITES sprites (about
   340,000 pixels, near what the console's GPU can fill in a frame), then
   waits for the vertical blank: a drawing-heavy load for benchmarks.
   IRQ: like FOREVER, but waits as games do: the vertical-blank interrupt
   enters a handler (installed at the exception vector) that acknowledges it
   and counts it in RAM, and the main loop only watches that counter, with no
   I/O access per pass. */
#include <stdint.h>

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define GPUSTAT (*(volatile uint32_t *)0x1F801814)
#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)

#ifndef FRAMES
#define FRAMES 90
#endif
#define HEAVY_SPRITES 64

#define LINES 224
#define SPRITE_X 128
#define SPRITE_Y 80
#define SPRITE_SIZE 64
#define TEX_X 512
#define TEX_Y 0

/* The first word of a command waits until the GPU is ready for one
   (GPUSTAT bit 26); the command's other words follow at once. */
static void cmd(uint32_t word) {
  for (int spins = 0; spins < 100000 && !(GPUSTAT & (1u << 26)); ++spins) {
  }
  GP0 = word;
}

static void arg(uint32_t word) { GP0 = word; }

static uint32_t bgr(uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

static uint16_t rgb15(uint32_t rgb) {
  return (uint16_t)(((rgb >> 19) & 31) | (((rgb >> 11) & 31) << 5) | (((rgb >> 3) & 31) << 10));
}

static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

static void setup_display(void) {
  GP1 = 0x00000000;                                   /* reset */
  GP1 = 0x08000001;                                   /* 320 wide, NTSC, 15-bit */
  GP1 = 0x06C60260;                                   /* horizontal range: 320 pixels */
  GP1 = 0x07000000 | ((16 + LINES) << 10) | 16;      /* vertical range: LINES lines */
  GP1 = 0x05000000;                                   /* display starts at VRAM (0, 0) */
  cmd(0xE1000000 | (1u << 10) | (2u << 7) | (TEX_X / 64)); /* 15-bit texture page at TEX_X */
  cmd(0xE3000000);                                    /* drawing area from (0, 0) */
  cmd(0xE4000000 | ((LINES - 1) << 10) | 319);        /* to (319, LINES - 1) */
  cmd(0xE5000000);                                    /* no drawing offset */
}

static void upload_texture(void) {
  cmd(0xA0000000);
  arg((TEX_Y << 16) | TEX_X);
  arg((SPRITE_SIZE << 16) | SPRITE_SIZE);
  for (int y = 0; y < SPRITE_SIZE; ++y)
    for (int x = 0; x < SPRITE_SIZE; x += 2) {
      uint32_t word = 0;
      for (int k = 0; k < 2; ++k) {
        const int check = (((x + k) / 8) + (y / 8)) & 1;
        word |= (uint32_t)rgb15(check ? 0xF88000 : 0x000080) << (16 * k);
      }
      arg(word);
    }
}

static void draw_bars(void) {
  for (int i = 0; i < 8; ++i) {
    cmd(0x60000000 | bgr(bars[i]));
    arg((uint32_t)(i * 40));
    arg((LINES << 16) | 40);
  }
}

static void draw_sprite(int x, int y) {
  cmd(0x65808080);                   /* textured rectangle, raw texture */
  arg(((uint32_t)y << 16) | (uint32_t)x);
  arg(0);                            /* u, v = 0 */
  arg((SPRITE_SIZE << 16) | SPRITE_SIZE);
}

#if !defined(IRQ)
static void wait_vblank(void) {
  while (!(I_STAT & 1)) {
  }
  I_STAT = ~1u;
}
#endif

#if defined(IRQ)
/* Bumped by the interrupt handler at every vertical blank. */
volatile uint32_t vblank_count;

/* The handler uses only k0 and k1: acknowledge the vertical blank in I_STAT,
   count it, and return to the interrupted code (EPC) with RFE. */
void vblank_handler(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl vblank_handler\n"
    "vblank_handler:\n"
    "  lui $k0, 0x1F80\n"
    "  addiu $k1, $zero, -2\n"
    "  sw $k1, 0x1070($k0)\n"
    "  lui $k0, %hi(vblank_count)\n"
    "  lw $k1, %lo(vblank_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, %lo(vblank_count)($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

/* The exception vector's code, copied to 0x80000080: jump to the handler. */
extern const uint32_t vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl vector_stub\n"
    "vector_stub:\n"
    "  lui $k0, %hi(vblank_handler)\n"
    "  addiu $k0, $k0, %lo(vblank_handler)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

/* Installs the exception vector (LUI k0 / ADDIU k0 with the handler's
   address, then JR k0) and turns interrupts on: vertical blank unmasked, IM2
   and IEc set, and the boot exception vectors (BEV) off so that the vector
   in RAM is used. */
static void enable_vblank_irq(void) {
  volatile uint32_t* const vector = (volatile uint32_t*)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = vector_stub[i];
  I_STAT = ~1u;
  I_MASK = 1;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}
#endif

int main(void) {
  setup_display();
  upload_texture();
  draw_bars();
  draw_sprite(SPRITE_X, SPRITE_Y);
  GP1 = 0x03000000; /* display on */
#if defined(HEAVY)
  I_STAT = ~1u;
  for (uint32_t n = 0;; ++n) {
    draw_bars();
    for (int i = 0; i < HEAVY_SPRITES; ++i) draw_sprite((int)((n + i * 7) % 256), (int)((i * 13) % 160));
    wait_vblank();
  }
#elif defined(IRQ)
  enable_vblank_irq();
  for (;;) {
    const uint32_t seen = vblank_count;
    while (vblank_count == seen) {
    }
  }
#elif defined(FOREVER)
  for (;;) wait_vblank();
#else
  I_STAT = ~1u;
  for (int f = 0; f < FRAMES; ++f) wait_vblank();
  return 0;
#endif
}
