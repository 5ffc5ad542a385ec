/* Interrupts taken the way games take them: an exception vector at
   0x80000080 jumps to an entry that saves every register the C compiler may
   use, runs irq_dispatch() on a stack of its own, restores them and returns
   to EPC with RFE. The dispatcher counts vertical blanks and hands the
   CD-ROM drive's interrupt to the CD library. */
#ifndef PSX_IRQ_H
#define PSX_IRQ_H

#include <stdint.h>

/* Vertical blanks taken since irq_install. */
extern volatile uint32_t irq_vblank_count;

/* Copies the vector, unmasks `mask` (I_MASK bits) and turns interrupts on
   (IM2, IEc, the boot vectors off). */
void irq_install(uint32_t mask);
/* Interrupts off, I_MASK 0 and the vector cleared, so that a BREAK or a
   jump into another program meets no handler of ours. */
void irq_remove(void);
/* Waits until the vertical-blank count differs from `seen`; cheap for the
   CPU (a division per pass holds it for 37 cycles). */
void irq_wait_vblank(uint32_t seen);

#endif
