/* The kernel's event calls (B0 table: DeliverEvent 07h, OpenEvent 08h,
   CloseEvent 09h, TestEvent 0Bh, EnableEvent 0Ch, DisableEvent 0Dh). The
   program plays the guest kernel: it puts its own event control block table
   at the kernel's words 0x120/0x124 and its own B0 handler behind the B0 call
   vector, so every call gives the same result whether the run-time carries it
   out at high level or the program's own kernel code runs. main checks the
   results and the whole table after each step; it must pass both ways.

   With SHELL_SKIP instead: the program calls the BIOS boot shell's entry
   (0x80030000, nothing there) and checks that the display the shell would
   leave behind is set up: 640x480 interlaced NTSC, display on. It passes only
   when the run-time skips the shell. */
#include <stdint.h>

#define KWORD(a) (*(volatile uint32_t *)(a))

#ifdef SHELL_SKIP

#define GPUSTAT 0x1F801814u

int main(void) {
  void (*shell)(void) = (void (*)(void))0x80030000u;
  shell();
  const uint32_t stat = KWORD(0xBF801814u);
  /* GP1(08h) 0x27: horizontal 640 (bits 17-18 = 3), vertical 480 (bit 19),
     NTSC (bit 20 clear), 15-bit (bit 21 clear), interlaced (bit 22); the
     display enabled by GP1(03h) 0 (bit 23 clear). */
  if (((stat >> 16) & 0xFFu) != 0x4Eu) return 1;
  return 0;
}

#else

/* kcall.S: t1 = fn, a0..a3 = the arguments, then the B0 vector. */
uint32_t b0_call(uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
extern const uint32_t b0_vector_code_words[4];

#define BLOCKS 4
#define EVCB_WORDS 7
/* The event control blocks: class, status, spec, mode, handler, 2 spare. */
static uint32_t table[BLOCKS][EVCB_WORDS];
static volatile uint32_t handler_runs;
static volatile uint32_t handler_a0;

enum { kClass = 0, kStatus = 1, kSpec = 2, kMode = 3, kHandler = 4 };

/* ---- The program's own kernel: what the BIOS's code does ---------------- */

static uint32_t (*const kcall)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = b0_call;

uint32_t b0_kernel_fn; /* t1 of the current call, stored by the vector code */

uint32_t b0_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  uint32_t *base = (uint32_t *)KWORD(0xA0000120u);
  const uint32_t blocks = KWORD(0xA0000124u) / 28u;
  const uint32_t index = a0 & 0xFFFFu;
  uint32_t *b = base + EVCB_WORDS * index;
  switch (b0_kernel_fn) {
    case 0x07: /* DeliverEvent */
      for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t *e = base + EVCB_WORDS * i;
        if (e[kStatus] != 0x2000u || e[kClass] != a0 || e[kSpec] != a1) continue;
        if (e[kMode] == 0x2000u) {
          e[kStatus] = 0x4000u;
        } else if (e[kMode] == 0x1000u && e[kHandler] != 0) {
          ((void (*)(void))e[kHandler])();
        }
      }
      return 0;
    case 0x08: /* OpenEvent */
      for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t *e = base + EVCB_WORDS * i;
        if (e[kStatus] != 0) continue;
        e[kClass] = a0;
        e[kSpec] = a1;
        e[kMode] = a2;
        e[kHandler] = a3;
        e[kStatus] = 0x1000u;
        return 0xF1000000u | i;
      }
      return 0xFFFFFFFFu;
    case 0x09: /* CloseEvent */
      b[kStatus] = 0;
      return 1;
    case 0x0B: /* TestEvent */
      if (b[kStatus] == 0x4000u) {
        b[kStatus] = 0x2000u;
        return 1;
      }
      return 0;
    case 0x0C: /* EnableEvent */
      if (b[kStatus] != 0) b[kStatus] = 0x2000u;
      return 1;
    case 0x0D: /* DisableEvent */
      if (b[kStatus] != 0) b[kStatus] = 0x1000u;
      return 1;
    default: /* anything else this kernel answers with a mark */
      return 0x0B0B0000u | b0_kernel_fn;
  }
}

/* ---- The checks ----------------------------------------------------------- */

static void event_handler(void) {
  handler_runs = handler_runs + 1;
  handler_a0 = 0x600DF00Du;
}

static int expect_block(int i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
  const uint32_t *e = table[i];
  return e[kClass] == cls && e[kStatus] == status && e[kSpec] == spec && e[kMode] == mode && e[kHandler] == handler;
}

static uint32_t table_sum(void) {
  uint32_t s = 0;
  for (int i = 0; i < BLOCKS; ++i)
    for (int k = 0; k < EVCB_WORDS; ++k) s = s * 31u + table[i][k];
  return s;
}

int main(void) {
  /* The kernel's event table and the B0 vector. */
  KWORD(0xA0000120u) = (uint32_t)(uintptr_t)table;
  KWORD(0xA0000124u) = sizeof table;
  for (int k = 0; k < 4; ++k) KWORD(0xA00000B0u + 4u * k) = b0_vector_code_words[k];

  const uint32_t h = (uint32_t)(uintptr_t)event_handler;
  /* Open all four; a fifth finds the table full and changes nothing. */
  if (kcall(0x08, 0xF0000001u, 0x0020, 0x2000, 0) != 0xF1000000u) return 1;
  if (kcall(0x08, 0xF0000001u, 0x0040, 0x2000, 0) != 0xF1000001u) return 2;
  if (kcall(0x08, 0xF0000002u, 0x0020, 0x1000, h) != 0xF1000002u) return 3;
  if (kcall(0x08, 0xF0000002u, 0x0020, 0x1000, 0) != 0xF1000003u) return 4;
  const uint32_t full = table_sum();
  if (kcall(0x08, 0xF0000003u, 0x0001, 0x2000, 0) != 0xFFFFFFFFu) return 5;
  if (table_sum() != full) return 6;
  if (!expect_block(2, 0xF0000002u, 0x1000, 0x20, 0x1000, h)) return 7;

  /* Disabled blocks ignore a delivery; enabled ones of the class and spec
     are marked ready, and TestEvent re-enables them once. */
  if (kcall(0x07, 0xF0000001u, 0x0020, 0, 0) != 0) return 8;
  if (table[0][kStatus] != 0x1000u) return 9;
  if (kcall(0x0C, 0xF1000000u, 0, 0, 0) != 1 || kcall(0x0C, 0xF1000001u, 0, 0, 0) != 1) return 10;
  if (kcall(0x07, 0xF0000001u, 0x0020, 0, 0) != 0) return 11;
  if (!expect_block(0, 0xF0000001u, 0x4000, 0x20, 0x2000, 0)) return 12;
  if (!expect_block(1, 0xF0000001u, 0x2000, 0x40, 0x2000, 0)) return 13;
  if (kcall(0x0B, 0xF1000000u, 0, 0, 0) != 1) return 14;
  if (table[0][kStatus] != 0x2000u) return 15;
  /* A polling loop that finds nothing. */
  for (int i = 0; i < 12; ++i)
    if (kcall(0x0B, 0xF1000000u, 0, 0, 0) != 0) return 16;

  /* A block in call mode runs its handler; one without a handler does not. */
  if (kcall(0x0C, 0xF1000002u, 0, 0, 0) != 1 || kcall(0x0C, 0xF1000003u, 0, 0, 0) != 1) return 17;
  const uint32_t before = table_sum();
  if (kcall(0x07, 0xF0000002u, 0x0020, 0, 0) != 0) return 18;
  if (handler_runs != 1 || handler_a0 != 0x600DF00Du) return 19;
  if (table_sum() != before) return 20;

  /* Disable, then close and reopen in the freed block. */
  if (kcall(0x0D, 0xF1000002u, 0, 0, 0) != 1 || table[2][kStatus] != 0x1000u) return 21;
  if (kcall(0x07, 0xF0000002u, 0x0020, 0, 0) != 0 || handler_runs != 1) return 22;
  if (kcall(0x09, 0xF1000001u, 0, 0, 0) != 1 || table[1][kStatus] != 0) return 23;
  if (kcall(0x0C, 0xF1000001u, 0, 0, 0) != 1 || table[1][kStatus] != 0) return 24;
  if (kcall(0x08, 0xF0000004u, 0x0080, 0x2000, 0) != 0xF1000001u) return 25;
  if (!expect_block(1, 0xF0000004u, 0x1000, 0x80, 0x2000, 0)) return 26;

  /* A B0 function that is no event call is the kernel's own. */
  if (kcall(0x3F, 0, 0, 0, 0) != 0x0B0B003Fu) return 27;
  return 0;
}

#endif
