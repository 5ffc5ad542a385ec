/*
 * Records shared with compiled guest code: the BIOS module, the overlays and
 * test back ends written in C include this header, so it is plain C, usable
 * from C and C++ alike. The layout of every record here is part of the BIOS
 * module and overlay interfaces: fields are never added, removed or reordered
 * without changing both interface tags. The asserts below pin the layout of
 * the x86-64 build.
 */
#ifndef KESTRALON_CORE_PSX_ABI_H
#define KESTRALON_CORE_PSX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PSX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PSX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Guest memory accessors held by the CPU state: reads return the value in the
 * low bits (zero-extended), writes use the low bits of value. */
typedef uint32_t (*PsxReadFn)(uint32_t address);
typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);

/*
 * The register block of the emulated R3000A. One instance per session, shared
 * by pointer; compiled code reads and writes the fields directly.
 *
 * cop0: 12 = SR, 13 = Cause, 14 = EPC, 6 = JUMPDEST.
 * pc doubles as a signal for host services called mid-stream: a service that
 * returns with pc = 0 lets execution continue after the calling instruction;
 * any other value is a new target the caller must dispatch.
 */
typedef struct CPUState {
  uint32_t gpr[32];            /* r0..r31; r0 is kept 0 by every writer */
  uint32_t pc;
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t gte_data[32];       /* COP2 data registers */
  uint32_t gte_ctrl[32];       /* COP2 control registers */
  PsxReadFn read_word;         /* always psx_read_word */
  PsxWriteFn write_word;       /* always psx_write_word */
  PsxReadFn read_half;         /* always psx_read_half */
  PsxWriteFn write_half;       /* always psx_write_half */
  PsxReadFn read_byte;         /* always psx_read_byte */
  PsxWriteFn write_byte;       /* always psx_write_byte */
  uint64_t muldiv_ready_cycle; /* cycle at which the MULT/DIV result is readable */
  uint64_t gte_ready_cycle;    /* cycle at which the GTE is free again */
  uint8_t load_stall[33];      /* free issues left in a load's shadow; [32] = no register */
  uint8_t stall_check_reg;     /* entry of load_stall the next issue consumes */
  uint8_t last_load_reg;       /* register the last timed load committed (32 none, 0 same) */
  uint8_t load_reg;            /* destination of the last timed load, not committed; 32 none */
  uint32_t load_latency;       /* that load's latency in cycles */
  uint32_t pending_load_reg;   /* register of a load still in its delay slot; 0 none */
  uint32_t pending_load_value; /* the value that load will write */
  uint32_t pending_load_armed; /* 0: loaded by the previous instruction; 1: this is its slot */
} CPUState;

PSX_ABI_ASSERT(sizeof(void*) == 8, "the guest ABI records are laid out for a 64-bit host");
PSX_ABI_ASSERT(offsetof(CPUState, gpr) == 0, "CPUState.gpr");
PSX_ABI_ASSERT(offsetof(CPUState, pc) == 128, "CPUState.pc");
PSX_ABI_ASSERT(offsetof(CPUState, hi) == 132, "CPUState.hi");
PSX_ABI_ASSERT(offsetof(CPUState, lo) == 136, "CPUState.lo");
PSX_ABI_ASSERT(offsetof(CPUState, cop0) == 140, "CPUState.cop0");
PSX_ABI_ASSERT(offsetof(CPUState, gte_data) == 268, "CPUState.gte_data");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ctrl) == 396, "CPUState.gte_ctrl");
PSX_ABI_ASSERT(offsetof(CPUState, read_word) == 528, "CPUState.read_word");
PSX_ABI_ASSERT(offsetof(CPUState, write_word) == 536, "CPUState.write_word");
PSX_ABI_ASSERT(offsetof(CPUState, read_half) == 544, "CPUState.read_half");
PSX_ABI_ASSERT(offsetof(CPUState, write_half) == 552, "CPUState.write_half");
PSX_ABI_ASSERT(offsetof(CPUState, read_byte) == 560, "CPUState.read_byte");
PSX_ABI_ASSERT(offsetof(CPUState, write_byte) == 568, "CPUState.write_byte");
PSX_ABI_ASSERT(offsetof(CPUState, muldiv_ready_cycle) == 576, "CPUState.muldiv_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ready_cycle) == 584, "CPUState.gte_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, load_stall) == 592, "CPUState.load_stall");
PSX_ABI_ASSERT(offsetof(CPUState, stall_check_reg) == 625, "CPUState.stall_check_reg");
PSX_ABI_ASSERT(offsetof(CPUState, last_load_reg) == 626, "CPUState.last_load_reg");
PSX_ABI_ASSERT(offsetof(CPUState, load_reg) == 627, "CPUState.load_reg");
PSX_ABI_ASSERT(offsetof(CPUState, load_latency) == 628, "CPUState.load_latency");
PSX_ABI_ASSERT(offsetof(CPUState, pending_load_reg) == 632, "CPUState.pending_load_reg");
PSX_ABI_ASSERT(offsetof(CPUState, pending_load_value) == 636, "CPUState.pending_load_value");
PSX_ABI_ASSERT(offsetof(CPUState, pending_load_armed) == 640, "CPUState.pending_load_armed");
PSX_ABI_ASSERT(sizeof(CPUState) == 648, "CPUState size");

/*
 * One BIOS image as its back end describes it; the active back end's record
 * is copied into psx_bios_image when it is activated.
 */
typedef struct PsxBiosImage {
  uint32_t kbless_ram_lo;     /* kernel window covered by the kernel-bless table (RAM indices) */
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;    /* ROM offset the window's code is copied from */
  uint32_t shell_entry_phys;  /* boot shell entry; 0 when the image has none */
  uint32_t deliver_event_ret; /* return address for high-level DeliverEvent calls; 0 none */
  uint32_t size;              /* image bytes (0x80000 for every known image) */
  uint32_t crc32;             /* CRC-32 of the whole image file */
  uint32_t image_wordsum;     /* checksum as the module computed it */
  const char* sha256;         /* hexadecimal SHA-256 of the image */
  const char* image_id;       /* model name, such as "SCPH-1001" */
  uint32_t bundled;           /* non-zero for the back end the build links in */
} PsxBiosImage;

PSX_ABI_ASSERT(offsetof(PsxBiosImage, crc32) == 24, "PsxBiosImage.crc32");
PSX_ABI_ASSERT(offsetof(PsxBiosImage, sha256) == 32, "PsxBiosImage.sha256");
PSX_ABI_ASSERT(offsetof(PsxBiosImage, image_id) == 40, "PsxBiosImage.image_id");
PSX_ABI_ASSERT(offsetof(PsxBiosImage, bundled) == 48, "PsxBiosImage.bundled");
PSX_ABI_ASSERT(sizeof(PsxBiosImage) == 56, "PsxBiosImage size");

/*
 * A BIOS back end: the compiled functions for one BIOS image, linked into the
 * executable or brought by a BIOS module (psx_bios_module_backend). Every
 * slot is 8 bytes; the two counts are read as 32 bits from the low half of
 * their slot.
 */
typedef struct PsxBiosBackend {
  const PsxBiosImage* image; /* required */
  /* Runs guest code at pc until it returns; required. */
  void (*dispatch)(CPUState* cpu, uint32_t pc);
  /* Calls the guest function at pc with the given return address; required. */
  uint32_t (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_address);
  const uint32_t* kernel_bodies;        /* rows of {key, body start, body end} */
  uint32_t kernel_body_count;
  uint32_t kernel_body_count_hi;        /* unused upper half of the slot */
  const uint32_t* kernel_patch_ranges;  /* pairs {start, end} */
  uint32_t kernel_patch_range_count;
  uint32_t kernel_patch_range_count_hi; /* unused upper half of the slot */
  /* Non-zero when address is a compiled entry of this back end; optional. */
  int (*is_entry)(CPUState* cpu, uint32_t address, ...);
} PsxBiosBackend;

PSX_ABI_ASSERT(offsetof(PsxBiosBackend, dispatch) == 8, "PsxBiosBackend.dispatch");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, dispatch_call) == 16, "PsxBiosBackend.dispatch_call");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_bodies) == 24, "PsxBiosBackend.kernel_bodies");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_body_count) == 32, "PsxBiosBackend.kernel_body_count");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_patch_ranges) == 40, "PsxBiosBackend.kernel_patch_ranges");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_patch_range_count) == 48,
               "PsxBiosBackend.kernel_patch_range_count");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, is_entry) == 56, "PsxBiosBackend.is_entry");
PSX_ABI_ASSERT(sizeof(PsxBiosBackend) == 64, "PsxBiosBackend size");

#ifdef __cplusplus
}
#endif

#undef PSX_ABI_ASSERT

#endif /* KESTRALON_CORE_PSX_ABI_H */
