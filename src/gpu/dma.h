#pragma once
// The DMA controller's registers (0x1F801080-0x1F8010FF), its timing for the
// device service and the context of the transfer in progress.

#include <cstdint>

// Greater than 0 while a transfer executes and writes guest memory.
extern int32_t g_dma_exec_depth;
// The guest PC that started the transfer in progress; 0 when unknown.
extern uint32_t g_dma_initiator_pc;
// Channel (-1 none), MADR and BCR of the transfer in progress.
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// Merges value (already in its lane) under mask into the word-aligned register.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);
void dma_advance(uint32_t n);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_irq(uint32_t mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
// 1 while the CD-ROM channel (3) runs an asynchronous transfer.
int dma_cdrom_transfer_active();
