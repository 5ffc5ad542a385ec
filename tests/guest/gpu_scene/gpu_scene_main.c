/* The rasteriser's reference scene as a guest program: every word goes
   straight to the GPU ports (GP0 0x1F801810, GP1 0x1F801814), no BIOS. The
   test that runs it compares the VRAM left behind with the checked-in
   golden image. */
#include "gpu_scene.h"

static void gp0(uint32_t word) { *(volatile uint32_t*)0x1F801810u = word; }
static void gp1(uint32_t word) { *(volatile uint32_t*)0x1F801814u = word; }

int main(void) {
  gpu_scene_emit(gp0, gp1);
  return 0;
}
