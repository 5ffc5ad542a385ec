/*
 * The test BIOS back end: a stand-in for compiled BIOS code, for test
 * flavours of the program and for the BIOS modules our builder makes (never
 * the shipped executable).
 *
 * Our test ROMs hold one ROM routine, the boot copy at 0xBFC00000 (copy the
 * PS-X EXE stored at ROM offset 0x10000 to its text address, set gp and sp,
 * jump to its entry). This back end holds that routine compiled by hand: its
 * dispatch runs it the way compiled code would (memory through the CPU's
 * accessors, cycles charged and interrupts checked through the callbacks)
 * and hands every other address to the host's guest code dispatch (which
 * interprets RAM), handling refusals as jumps without code. Every dispatch is
 * reported to the host's dispatch record, and the event-call hook is offered
 * the A0, B0 and C0 vectors and the image's boot-shell entry.
 *
 * It reaches the host only through the two tables every BIOS module
 * receives, the overlay callbacks and PsxBiosModuleHost (core/psx_abi.h).
 * The same source is built two ways:
 *
 *  - the test flavour (this header): linked into test executables, with the
 *    images of our test ROMs; ktb_init takes the two tables;
 *  - a BIOS module (KTB_MODULE defined): the builder emits the image record
 *    of the player's image as KTB_MODULE_* macros in front of this source
 *    (with core/psx_abi.h and this header joined in, as the toolchain's
 *    kestralon-bios file) and compiles it into a shared object whose only
 *    exports are the four psx_bios_module_* functions.
 *
 * Plain C over the shared ABI records.
 */
#ifndef KESTRALON_TESTS_SUPPORT_TEST_BIOS_H
#define KESTRALON_TESTS_SUPPORT_TEST_BIOS_H

#include <stdint.h>

#include "core/psx_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KTB_BOOT_ENTRY 0xBFC00000u

#ifndef KTB_MODULE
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

/* Keeps the two tables (the host table is copied); the same checks as a
 * module's init: 0 refuses them (a null table, a host table of another size,
 * or an empty slot the back end calls). Must succeed before the first
 * dispatch. */
int ktb_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host);
/* The back end's descriptor (bundled, image id KTB_IMAGE_ID). */
const PsxBiosBackend* ktb_backend(void);
extern const PsxBiosBackend ktb_backend_descriptor;
/* The same code for a 524,287-byte image (KTB_SHORT_IMAGE_ID, selectable). */
extern const PsxBiosBackend ktb_short_image_backend_descriptor;
/* The boot routine itself: runs the boot copy and returns the entry point of
 * the program it copied (cpu->pc is left as the routine's interrupt checks
 * left it). */
uint32_t ktb_boot_routine(CPUState* cpu);
#endif /* !KTB_MODULE */

#ifdef __cplusplus
}
#endif

#endif /* KESTRALON_TESTS_SUPPORT_TEST_BIOS_H */
