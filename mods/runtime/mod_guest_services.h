#pragma once
// Services through which plugin code acts on the machine as the game's own
// code would: call a game function, write guest RAM as the CD-ROM DMA or the
// CPU would, upload sound data, upload an image to VRAM as the runtime
// library's routine does. Each validates first and answers 0 without side
// effects; each that changes guest state answers 0 inside a host-output
// scope. Emulation thread only, from plugin hooks.

#include <cstdint>

#include "core/psx_abi.h"

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same with guest time frozen up to `cycle_limit` cycles (0: no limit);
// *charged is 1 when the call ran past the limit and its cycles were charged.
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit, int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_limit,
                                              int* charged, uint64_t* counted);
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector_tag);
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
