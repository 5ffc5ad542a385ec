/* A program interrupted by a root counter in the middle of its work, as a
   game's timer-driven sound or music tick is: timer 2 counts the system clock
   and raises its interrupt at a target that no block boundary lines up with,
   while main runs long straight-line blocks of arithmetic. The handler logs,
   for every interrupt, the interrupted address (EPC) and timer 1's count (a
   free-running system-clock counter, so the cycle the interrupt was taken
   at) into TIMER_IRQ_LOG, acknowledges the line and returns. After
   TIMER_IRQ_TICKS interrupts main stops the counter and returns (BREAK 1).
   A compiled run that delivers every interrupt at the exact instruction the
   interpreter does leaves the same log.
   With POLL_WAIT the handler ends as a C interrupt entry's epilogue does,
   with a load into sp just before its return (the load's shadow is then
   left on a register the interrupted code may never name), and main, instead
   of its work, waits for the interrupts in a poll of the log's cursor with a
   timeout count, as a CD read waits for its sectors; then, with interrupts
   off and the line masked, polls I_STAT for the timer's line with a timeout count, as a pad
   transfer waits for its acknowledge. Both waits also in the CD read's form
   (a limit counted down, tested at the head), and a plain delay loop; then
   a loop of arithmetic with a branch inside (a CRC's bit step) that runs
   through many interrupts, each to be taken at the branch the interpreter
   takes it at.
   With WORK_COMPILED the status register is written out of line (as with
   POLL_WAIT), so that main's work loop runs compiled too: its calls and
   their returns are transfers where the interpreter takes a pending
   interrupt, and compiled code must take it at the same ones. Then, still
   compiled, interrupts made deliverable by a store: the timer's line,
   left pending while masked, unmasked by a store into I_MASK, and the DMA
   unit's line raised by a store into DICR (its forced flag); the handler
   then acknowledges every line. */
#include <stdint.h>

#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define T1_COUNT (*(volatile uint32_t *)0x1F801110)
#define T1_MODE (*(volatile uint32_t *)0x1F801114)
#define T2_COUNT (*(volatile uint32_t *)0x1F801120)
#define T2_MODE (*(volatile uint32_t *)0x1F801124)
#define T2_TARGET (*(volatile uint32_t *)0x1F801128)
#define DICR (*(volatile uint32_t *)0x1F8010F4)

/* Pairs {EPC, timer 1 count}; the cursor points past the last pair. The log,
   its cursor and the work's result lie at fixed addresses on a page of their
   own, so that a test can read them and no store lands on a page of code (a
   store there would leave that page to the interpreter). */
#define TIMER_IRQ_LOG ((volatile uint32_t *)0x801E0000)
#define TIMER_IRQ_LOG_PAIRS 64
#define TIMER_IRQ_TICKS 24
#define timer_irq_cursor (*(volatile uint32_t *volatile *)0x801E0400)
/* What main's work leaves, so that a wrong result shows in RAM. */
#define work_sum ((volatile uint32_t *)0x801E0410)

/* The handler uses only k0 and k1. */
void timer_irq_handler(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl timer_irq_handler\n"
    "timer_irq_handler:\n"
    "  lui $k0, 0x1F80\n"
#ifdef WORK_COMPILED
    "  move $k1, $zero\n"
#else
    "  addiu $k1, $zero, -0x41\n"
#endif
    "  sw $k1, 0x1070($k0)\n"
    "  lw $k1, 0x1110($k0)\n"
    "  lui $k0, 0x801E\n"
    "  lw $k0, 0x400($k0)\n"
    "  nop\n"
    "  sw $k1, 4($k0)\n"
    "  mfc0 $k1, $14\n"
    "  nop\n"
    "  sw $k1, 0($k0)\n"
    "  addiu $k0, $k0, 8\n"
    "  lui $k1, 0x801E\n"
    "  sw $k0, 0x400($k1)\n"
#ifdef POLL_WAIT
    "  sw $sp, 0x408($k1)\n"
    "  lw $sp, 0x408($k1)\n"
#endif
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

extern const uint32_t timer_irq_vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl timer_irq_vector_stub\n"
    "timer_irq_vector_stub:\n"
    "  lui $k0, %hi(timer_irq_handler)\n"
    "  addiu $k0, $k0, %lo(timer_irq_handler)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

static uint32_t ticks(void) { return (uint32_t)(timer_irq_cursor - TIMER_IRQ_LOG) / 2u; }

/* A long run of dependent arithmetic without branches: one block. */
static uint32_t mix(uint32_t a, uint32_t b) {
  a ^= b << 7;
  a += b ^ 0x9E3779B9u;
  b = (b >> 3) | (a << 29);
  a = a * 33u + b;
  b ^= a >> 11;
  a -= b << 5;
  b += a ^ 0x7F4A7C15u;
  a = (a << 13) | (a >> 19);
  a ^= b * 5u;
  b -= a >> 2;
  return a ^ b;
}

#if defined(POLL_WAIT) || defined(WORK_COMPILED)
/* The status register written in a function of its own: compiled code ends
   at the write, so main's own code stays compiled around it (and its call
   of poll_wait, or its work, with it). */
static __attribute__((noinline)) void sr_write(uint32_t sr) { __asm__ volatile("mtc0 %0, $12" : : "r"(sr)); }
#define SR_WRITE(sr) sr_write(sr)
#endif

#ifdef POLL_WAIT

static __attribute__((noinline)) uint32_t poll_wait(uint32_t more) {
  const uint32_t until = ticks() + more;
  uint32_t n = 0;
  while (n < 3000000u && ticks() < until) ++n;
  return n;
}

/* A poll of I/O with a time-out, as a pad transfer waits for its
   acknowledge: up to `limit` passes reading I_STAT for the timer's line,
   the passes counted up and compared with the limit (`slt`) in the back
   edge's slot. Returns the passes made. Written out so that its shape does
   not depend on the compiler. */
uint32_t io_poll_wait(uint32_t limit);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl io_poll_wait\n"
    "io_poll_wait:\n"
    "  lui $a3, 0x1F80\n"
    "  b 2f\n"
    "  move $v0, $zero\n"
    "1:\n"
    "  bnez $a1, 3f\n"
    "  nop\n"
    "2:\n"
    "  lw $v1, 0x1070($a3)\n"
    "  addiu $v0, $v0, 1\n"
    "  andi $v1, $v1, 0x40\n"
    "  beqz $v1, 1b\n"
    "  slt $a1, $a0, $v0\n"
    "3:\n"
    "  jr $ra\n"
    "  nop\n"
    ".set pop\n");

/* The same waits as a CD read's: a limit counted down and tested with
   `beqz` at the head, and in the pass either the log's cursor (RAM the
   handler writes: until it moves) or I_STAT's timer line (until it is set).
   Each returns the count left. Then a plain delay loop, counted down in
   the back edge's slot. */
uint32_t ram_poll_down(uint32_t limit);
uint32_t io_poll_down(uint32_t limit);
uint32_t delay_down(uint32_t n);
/* `setup`, then the limit in v0; the pass reads and tests (`wait`, whose
   branch back to 1b takes the count's step in its slot). */
#define COUNT_DOWN_WAIT(name, setup, wait)                                   \
  ".globl " name "\n" name ":\n" setup "  b 2f\n  move $v0, $a0\n1:\n" \
  "  beqz $v0, 3f\n  nop\n2:\n" wait "  addiu $v0, $v0, -1\n3:\n  jr $ra\n  nop\n"
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    COUNT_DOWN_WAIT("ram_poll_down", "  lui $a3, 0x801E\n  lw $t0, 0x400($a3)\n",
                    "  lw $v1, 0x400($a3)\n  nop\n  beq $v1, $t0, 1b\n")
    COUNT_DOWN_WAIT("io_poll_down", "  lui $a3, 0x1F80\n",
                    "  lw $v1, 0x1070($a3)\n  nop\n  andi $v1, $v1, 0x40\n  beqz $v1, 1b\n")
    ".globl delay_down\n"
    "delay_down:\n"
    "1:\n"
    "  bnez $a0, 1b\n"
    "  addiu $a0, $a0, -1\n"
    "  jr $ra\n"
    "  move $v0, $a0\n"
    ".set pop\n");

/* `n` bit steps of a CRC over all ones: arithmetic and branches only, the
   step's branch forward inside the loop. Returns the remainder. */
uint32_t crc_steps(uint32_t n);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl crc_steps\n"
    "crc_steps:\n"
    "  addiu $v0, $zero, -1\n"
    "  lui $a1, 0xEDB8\n"
    "  ori $a1, $a1, 0x8320\n"
    "1:\n"
    "  andi $t0, $v0, 1\n"
    "  beqz $t0, 2f\n"
    "  srl $v0, $v0, 1\n"
    "  xor $v0, $v0, $a1\n"
    "2:\n"
    "  addiu $a0, $a0, -1\n"
    "  bnez $a0, 1b\n"
    "  nop\n"
    "  jr $ra\n"
    "  nop\n"
    ".set pop\n");
#endif
#ifdef WORK_COMPILED
/* Work after a store that makes an interrupt deliverable: arithmetic, and
   a loop whose back edges are transfers where the interrupt may be taken. */
static __attribute__((noinline)) uint32_t after_store(uint32_t a) {
  for (uint32_t i = 0; i < 6; ++i) a = mix(a, i);
  return a;
}

/* The loop in line after the store (its back edge the next transfer). */
static __attribute__((noinline)) uint32_t unmask_timer(uint32_t a) {
  I_MASK = 0x40;
  for (uint32_t i = 0; i < 6; ++i) a = mix(a, i);
  return a;
}

/* The loop in a function of its own, called after the store. */
static __attribute__((noinline)) uint32_t force_dma_line(uint32_t a) {
  DICR = 0x8000u;
  a ^= 0x5A5A5A5Au;
  return after_store(a) + 1u;
}

/* The timer's line raised while masked, then unmasked; the DMA unit's line
   forced (and its force taken back). */
static __attribute__((noinline)) uint32_t io_raised(uint32_t a) {
  I_MASK = 0;
  I_STAT = ~0x40u;
  while (!(I_STAT & 0x40)) a = mix(a, 1u);
  a = unmask_timer(a);
  I_MASK = 0x48;
  a = force_dma_line(a);
  DICR = 0;
  I_STAT = ~0x08u;
  I_MASK = 0x40;
  return a;
}
#endif
#ifndef SR_WRITE
#define SR_WRITE(sr) __asm__ volatile("mtc0 %0, $12" : : "r"(sr))
#endif

int main(void) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 2 * TIMER_IRQ_LOG_PAIRS; ++i) TIMER_IRQ_LOG[i] = 0;
  timer_irq_cursor = TIMER_IRQ_LOG;
  for (int i = 0; i < 4; ++i) vector[i] = timer_irq_vector_stub[i];
  T1_MODE = 0;      /* system clock, free running */
  T2_MODE = 0x58;   /* system clock; reset and interrupt at target, repeated */
  T2_TARGET = 2711; /* prime: lines up with nothing in the loop */
  T2_COUNT = 0;
  I_STAT = ~0x40u;
  I_MASK = 0x40;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  SR_WRITE(sr);
  uint32_t a = 1, b = 2, c = 3, d = 4;
#ifdef POLL_WAIT
  /* No work: the work's interrupts are WORK_COMPILED's matter. */
  work_sum[4] = poll_wait(TIMER_IRQ_TICKS);
  /* The next tick awaited with a long limit (the tick comes first) and a
     short one (the time-out first); then a delay. */
  for (int i = 0; i < 4; ++i) work_sum[9 + i] = ram_poll_down((i & 1) ? 40u : 2000000u);
  work_sum[13] = delay_down(5000u);
  work_sum[18] = crc_steps(12000u);
#else
  while (ticks() < TIMER_IRQ_TICKS) {
    a = mix(a, d);
    b = mix(b, a);
    c = mix(c, b);
    d = mix(d, c);
  }
#endif
#ifdef WORK_COMPILED
  work_sum[4] = io_raised(a);
  work_sum[5] = ticks();
#endif
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr & ~0x401u) | 0x400000u;
  SR_WRITE(sr);
  I_MASK = 0;
#ifdef POLL_WAIT
  /* With interrupts off and the line masked, the timer's line polled in
     I_STAT: a long limit (the line comes first) and a short one (the
     time-out comes first). */
  for (int i = 0; i < 4; ++i) {
    I_STAT = ~0x40u;
    work_sum[5 + i] = io_poll_wait((i & 1) ? 60u : 1000000u);
  }
  for (int i = 0; i < 4; ++i) {
    I_STAT = ~0x40u;
    work_sum[14 + i] = io_poll_down((i & 1) ? 60u : 1000000u);
  }
#endif
  T2_MODE = 0;
  I_STAT = ~0x40u;
  work_sum[0] = a;
  work_sum[1] = b;
  work_sum[2] = c;
  work_sum[3] = d;
  return 0;
}
