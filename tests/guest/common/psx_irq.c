/* The interrupt entry and dispatcher of the guest library (psx_irq.h). */
#include "psx_irq.h"

#include "psx_cd.h"
#include "psx_hw.h"

volatile uint32_t irq_vblank_count;

/* Runs on the entry's own stack with the interrupted registers saved. */
void irq_dispatch(void) {
  /* Masked sources are left pending. One raised after this read stays set in I_STAT and brings
     another interrupt after the return. */
  const uint32_t pending = I_STAT & I_MASK;
  if (pending & IRQ_VBLANK) {
    /* Writing 0 to an I_STAT bit acknowledges it and writing 1 leaves it alone, so only the
       vertical blank is cleared. */
    I_STAT = ~IRQ_VBLANK;
    ++irq_vblank_count;
  }
  if (pending & IRQ_CDROM) {
    /* The drive's own flag first: acknowledging I_STAT before it would
       only raise the interrupt again. */
    cd_interrupt();
    I_STAT = ~IRQ_CDROM;
  }
}

void irq_entry(void);
/* There is one save area, so the entry must not be interrupted itself; the CPU turns interrupts
   off on entry, and RFE in the jump's delay slot turns them back on. $s0 to $s7 are not saved
   because compiled C preserves them, and $k0 and $k1 are lost, being reserved for exception code.
   The 16 bytes below the stack top are the argument area a called C function may write to. The
   nops after loads fill the R3000's load delay. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".section .bss\n"
    ".align 3\n"
    "irq_save: .space 96\n"
    "irq_stack: .space 4096\n"
    "irq_stack_top:\n"
    ".text\n"
    ".globl irq_entry\n"
    "irq_entry:\n"
    "  la $k0, irq_save\n"
    "  sw $at, 0($k0)\n"
    "  sw $v0, 4($k0)\n"
    "  sw $v1, 8($k0)\n"
    "  sw $a0, 12($k0)\n"
    "  sw $a1, 16($k0)\n"
    "  sw $a2, 20($k0)\n"
    "  sw $a3, 24($k0)\n"
    "  sw $t0, 28($k0)\n"
    "  sw $t1, 32($k0)\n"
    "  sw $t2, 36($k0)\n"
    "  sw $t3, 40($k0)\n"
    "  sw $t4, 44($k0)\n"
    "  sw $t5, 48($k0)\n"
    "  sw $t6, 52($k0)\n"
    "  sw $t7, 56($k0)\n"
    "  sw $t8, 60($k0)\n"
    "  sw $t9, 64($k0)\n"
    "  sw $ra, 68($k0)\n"
    "  sw $sp, 72($k0)\n"
    "  mfhi $k1\n"
    "  sw $k1, 76($k0)\n"
    "  mflo $k1\n"
    "  sw $k1, 80($k0)\n"
    "  la $sp, irq_stack_top - 16\n"
    "  jal irq_dispatch\n"
    "  nop\n"
    "  la $k0, irq_save\n"
    "  lw $k1, 76($k0)\n"
    "  nop\n"
    "  mthi $k1\n"
    "  lw $k1, 80($k0)\n"
    "  nop\n"
    "  mtlo $k1\n"
    "  lw $at, 0($k0)\n"
    "  lw $v0, 4($k0)\n"
    "  lw $v1, 8($k0)\n"
    "  lw $a0, 12($k0)\n"
    "  lw $a1, 16($k0)\n"
    "  lw $a2, 20($k0)\n"
    "  lw $a3, 24($k0)\n"
    "  lw $t0, 28($k0)\n"
    "  lw $t1, 32($k0)\n"
    "  lw $t2, 36($k0)\n"
    "  lw $t3, 40($k0)\n"
    "  lw $t4, 44($k0)\n"
    "  lw $t5, 48($k0)\n"
    "  lw $t6, 52($k0)\n"
    "  lw $t7, 56($k0)\n"
    "  lw $t8, 60($k0)\n"
    "  lw $t9, 64($k0)\n"
    "  lw $ra, 68($k0)\n"
    "  lw $sp, 72($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

/* The vector's code, copied to 0x80000080: jump to the entry. */
extern const uint32_t irq_vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_vector_stub\n"
    "irq_vector_stub:\n"
    "  lui $k0, %hi(irq_entry)\n"
    "  addiu $k0, $k0, %lo(irq_entry)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

/* The order matters: the vector is in place and old requests are cleared before the CPU may take
   an interrupt. */
void irq_install(uint32_t mask) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080u;
  for (int i = 0; i < 4; ++i) vector[i] = irq_vector_stub[i];
  I_STAT = ~mask;
  I_MASK = mask;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}

void irq_remove(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  /* Interrupts go off in the CPU first, so none can arrive while the vector is being zeroed. */
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr & ~0x401u));
  I_MASK = 0;
  I_STAT = 0;
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080u;
  for (int i = 0; i < 4; ++i) vector[i] = 0;
}

/* Returns at once when a blank has already come since the caller read `seen`. There is no time
   limit, so IRQ_VBLANK must be unmasked and interrupts on. */
void irq_wait_vblank(uint32_t seen) {
  while (irq_vblank_count == seen) {
    uint32_t q;
    /* MFLO stalls until the division ends; the quotient is not used. */
    __asm__ volatile("divu $zero, %1, %2\n\tmflo %0" : "=r"(q) : "r"(seen | 1u), "r"(3u));
    (void)q;
  }
}
