/*
 * The test BIOS back end: a stand-in for compiled BIOS code, for test
 * flavours of the program only (never the shipped executable).
 *
 * Our test ROMs hold one ROM routine, the boot copy at 0xBFC00000 (copy the
 * PS-X EXE stored at ROM offset 0x10000 to its text address, set gp and sp,
 * jump to its entry). This back end holds that routine compiled by hand: its
 * dispatch runs it the way compiled code would (memory through the CPU's
 * accessors, cycles charged and interrupts checked through the host's
 * services) and hands every other address to the host's guest code dispatch
 * (which interprets RAM), handling refusals through the host's handling of
 * jumps without code. It reaches the host only through the table given to
 * ktb_init, so the same source can be built into a BIOS module.
 *
 * Plain C over the shared ABI records (core/psx_abi.h).
 */
#ifndef KESTRALON_TESTS_SUPPORT_TEST_BIOS_H
#define KESTRALON_TESTS_SUPPORT_TEST_BIOS_H

#include <stdint.h>

#include "core/psx_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KTB_BOOT_ENTRY 0xBFC00000u
#define KTB_IMAGE_ID "KESTRALON-TEST-ROM"
#define KTB_SHORT_IMAGE_ID "KESTRALON-TEST-SHORT-ROM"
/* The CRC-32 values the build forges the test ROMs to (KestralonGuest.cmake
 * passes them in). */
#ifndef KTB_IMAGE_CRC32
#error "KTB_IMAGE_CRC32 comes from the build (KESTRALON_TEST_ROM_CRC)"
#endif
#ifndef KTB_SHORT_IMAGE_CRC32
#error "KTB_SHORT_IMAGE_CRC32 comes from the build (KESTRALON_TEST_SHORT_ROM_CRC)"
#endif

/* The host services the back end calls. */
typedef struct KtbHost {
  /* Guest code dispatch: 0 nothing can run at pc; 1 handled, cpu->pc = where
   * execution continues (0 none). */
  int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
  /* A jump to an address without code: a new target in cpu->pc, 0 skipped
   * (or it stops the run). */
  void (*unknown_dispatch)(CPUState* cpu, uint32_t target, uint32_t phys);
  /* The interrupt check with an explicit resume address (resume-PC
   * protocol). */
  void (*check_interrupts_at)(CPUState* cpu, uint32_t resume_pc);
  /* Charges n guest cycles. */
  void (*cpu_charge)(uint32_t n);
  /* Host variables: the dispatch nesting depth and the call-bail flag. */
  int* dispatch_depth;
  int* call_bail;
  /* Optional: polled between two dispatches (a test driver's budget). */
  void (*poll)(CPUState* cpu);
} KtbHost;

/* Keeps the host table (copied). Must run before the first dispatch. */
void ktb_init(const KtbHost* host);
/* The back end's descriptor (bundled, image id KTB_IMAGE_ID). */
const PsxBiosBackend* ktb_backend(void);
extern const PsxBiosBackend ktb_backend_descriptor;
/* The same code for a 524,287-byte image (KTB_SHORT_IMAGE_ID, selectable). */
extern const PsxBiosBackend ktb_short_image_backend_descriptor;
/* The boot routine itself: runs the boot copy and returns the entry point of
 * the program it copied (cpu->pc is left as the routine's interrupt checks
 * left it). */
uint32_t ktb_boot_routine(CPUState* cpu);

#ifdef __cplusplus
}
#endif

#endif /* KESTRALON_TESTS_SUPPORT_TEST_BIOS_H */
