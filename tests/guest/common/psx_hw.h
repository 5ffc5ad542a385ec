/* The console's I/O registers as guest programs reach them (public hardware
   facts), shared by the guest library and the programs that use it. */
#ifndef PSX_HW_H
#define PSX_HW_H

#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG8(a) (*(volatile uint8_t *)(a))

/* Interrupt controller: 0 vertical blank, 2 CD-ROM, 3 DMA, 7 pad/card. */
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u
#define IRQ_SIO 0x80u

/* DMA channels: 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 6
   ordering-table clear. */
#define DPCR REG32(0x1F8010F0u)
#define DMA_MADR(ch) REG32(0x1F801080u + 16u * (ch))
#define DMA_BCR(ch) REG32(0x1F801084u + 16u * (ch))
#define DMA_CHCR(ch) REG32(0x1F801088u + 16u * (ch))
#define DMA_BUSY 0x01000000u

#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)

#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define GPUSTAT REG32(0x1F801814u)

#define CD_INDEX REG8(0x1F801800u)
#define CD_REG1 REG8(0x1F801801u)
#define CD_REG2 REG8(0x1F801802u)
#define CD_REG3 REG8(0x1F801803u)

#define SIO_DATA REG8(0x1F801040u)
#define SIO_STAT REG16(0x1F801044u)
#define SIO_MODE REG16(0x1F801048u)
#define SIO_CTRL REG16(0x1F80104Au)
#define SIO_BAUD REG16(0x1F80104Eu)

#define SPU(o) REG16(0x1F801C00u + (o))
#define SPU_VOICE(v, o) SPU(16u * (v) + (o))

/* Waits until a DMA channel is idle; 0 when it never became idle. */
static inline int dma_wait(int ch) {
  for (int i = 0; i < 4000000; ++i)
    if (!(DMA_CHCR(ch) & DMA_BUSY)) return 1;
  return 0;
}

#endif
