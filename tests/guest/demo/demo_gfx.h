/* What the demo's scenes share (demo.c): the GPU port, the ordering table
   and its packets, the text, the sine table and the GTE's registers. */
#ifndef DEMO_GFX_H
#define DEMO_GFX_H

#include <stdint.h>

#define SCREEN_W 320
#define SCREEN_H 240

/* The ordering table has room for the longest scene's; each scene clears
   and draws only its own length (entry len - 1 drawn first). */
#define OT_MAX 1024
#define OT_TEXT 0 /* drawn last */

/* One GP0 word once the GPU takes commands. */
void gp0(uint32_t word);
/* Room for a packet of `words` words after its header; 0 when full. */
uint32_t *prim_alloc(uint32_t words);
/* Links a packet of `words` words (after its header) at entry z. */
void ot_link(uint32_t *p, uint32_t words, int z);
/* Clears the first `len` entries by DMA channel 6 (and the packets). */
int ot_clear(uint32_t len);
/* Sends the table of `len` entries to the GPU by DMA channel 2. */
int ot_draw(uint32_t len);
uint32_t xy(int x, int y);
/* One line of text drawn on top of everything. */
void text(int x, int y, uint32_t colour, const char *s);
/* Decimal with leading zeros into `out` (no terminator). */
void digits(char *out, uint32_t v, int width);
/* sin and cos in 4.12 of an angle of 4096 a turn. */
int32_t isin(int32_t a);
int32_t icos(int32_t a);

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\tcop2 " #c : : : "memory")

#endif
