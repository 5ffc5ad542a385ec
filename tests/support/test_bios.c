/* The test BIOS back end (see test_bios.h). */
#include "test_bios.h"

#include <stddef.h>

#ifdef KTB_MODULE
/* In a module only the four psx_bios_module_* functions are exported;
 * everything else stays inside the shared object. */
#define KTB_INTERNAL static
#define KTB_EXPORT __attribute__((visibility("default")))
#else
#define KTB_INTERNAL
#endif

static PsxOverlayCallbacks* s_cb;
static PsxBiosModuleHost s_host;

#ifdef KTB_MODULE
/* The player's image, as the builder read it. No kernel code of it is
 * compiled here, so the kernel-bless window stays empty. */
static const PsxBiosImage kImage = {
    0, 0, 0,
    KTB_MODULE_SHELL_ENTRY,
    KTB_MODULE_DELIVER_EVENT_RET,
    KTB_MODULE_SIZE,
    KTB_MODULE_CRC32,
    KTB_MODULE_WORDSUM,
    KTB_MODULE_SHA256,
    KTB_MODULE_IMAGE_ID,
    0                    /* built from the player's image: selectable */
};
#else
/* The test ROMs are forged to KTB_IMAGE_CRC32, so the launch check finds this
 * back end for them by size and CRC-32 as it finds a real one. */
static const PsxBiosImage kImage = {
    0, 0, 0,             /* no kernel-bless window */
    0,                   /* no boot shell */
    0,                   /* no DeliverEvent return address */
    0x80000u,            /* size */
    KTB_IMAGE_CRC32,     /* CRC-32 of every test ROM */
    0u,                  /* word sum: not computed */
    "",                  /* no SHA-256 */
    KTB_IMAGE_ID,
    1                    /* bundled with this (test) build */
};

/* An image one byte short, which no real BIOS is: the memory bus must refuse
 * it even when a back end takes it. */
static const PsxBiosImage kShortImage = {
    0, 0, 0, 0, 0,
    0x7FFFFu,
    KTB_SHORT_IMAGE_CRC32,
    0u,
    "",
    KTB_SHORT_IMAGE_ID,
    0                    /* selectable, not bundled */
};
#endif

static uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

static int is_rom(uint32_t a) {
  const uint32_t p = phys_of(a);
  return p >= 0x1FC00000u && p < 0x1FC80000u;
}

/* The boot copy as compiled code runs it: guest registers live in the CPU
 * state, each block charges its instructions, and the loop's back-edge is a
 * safe point with an interrupt check. Registers: t0 (8) header, t1 (9)
 * destination, t2 (10) bytes left, t3 (11) source, t4-t6 (12-14) scratch. */
KTB_INTERNAL uint32_t ktb_boot_routine(CPUState* cpu) {
  uint32_t* r = cpu->gpr;
  /* lui t0, 0xBFC1; lw t1, 0x18(t0); lw t2, 0x1C(t0); addiu t3, t0, 0x800 */
  r[8] = 0xBFC10000u;
  r[9] = cpu->read_word(r[8] + 0x18);
  r[10] = cpu->read_word(r[8] + 0x1C);
  r[11] = r[8] + 0x800;
  s_cb->overlay_cpu_charge(4);
  for (;;) {
    /* 1: beq t2, zero, 2f; nop */
    s_cb->overlay_cpu_charge(2);
    if (r[10] == 0) break;
    /* lw t4, 0(t3); addiu t3, t3, 4; sw t4, 0(t1); addiu t1, t1, 4;
     * b 1b; addiu t2, t2, -4 */
    r[12] = cpu->read_word(r[11]);
    r[11] += 4;
    cpu->write_word(r[9], r[12]);
    r[9] += 4;
    r[10] -= 4;
    s_cb->overlay_cpu_charge(6);
    cpu->pc = 0xBFC00010u;
    s_cb->overlay_ci_at_wrapper(cpu, 0xBFC00010u);
    if (cpu->pc != 0 && phys_of(cpu->pc) != phys_of(0xBFC00010u)) return cpu->pc;
  }
  /* 2: lw gp, 0x14(t0); lw t4, 0x30(t0); lw t5, 0x34(t0); beq t4, zero, 3f; nop */
  r[28] = cpu->read_word(r[8] + 0x14);
  r[12] = cpu->read_word(r[8] + 0x30);
  r[13] = cpu->read_word(r[8] + 0x34);
  s_cb->overlay_cpu_charge(5);
  if (r[12] != 0) {
    /* addu sp, t4, t5; move fp, sp */
    r[29] = r[12] + r[13];
    r[30] = r[29];
    s_cb->overlay_cpu_charge(2);
  }
  /* 3: lw t6, 0x10(t0); jr t6; nop */
  r[14] = cpu->read_word(r[8] + 0x10);
  s_cb->overlay_cpu_charge(3);
  return r[14];
}

/* The event-call hook at the kernel's call vectors and the shell's entry:
 * 1 when the hook handled the call (execution returns to ra). */
static int offer_to_hook(CPUState* cpu, uint32_t pc) {
  const PsxBiosHleHookFn hook = *s_host.g_psx_bios_hle_hook;
  const uint32_t p = phys_of(pc);
  if (!hook) return 0;
  if (p != 0xA0u && p != 0xB0u && p != 0xC0u && (kImage.shell_entry_phys == 0 || p != kImage.shell_entry_phys))
    return 0;
  if (!hook(cpu, p)) return 0;
  cpu->pc = cpu->gpr[31];
  return 1;
}

/* A mod's guest function or function override at pc: 1 when it ran the
 * function (execution goes on where it left the CPU, its caller's ra unless
 * it said otherwise). */
static int offer_to_mods(CPUState* cpu, uint32_t pc) {
  if (*s_host.g_psx_mod_guest_functions > 0 && s_host.psx_mod_dispatch_guest_function(cpu, pc)) return 1;
  const PsxFuncOverrideHookFn override_hook = *s_host.g_psx_func_override_hook;
  if (override_hook) {
    const uint32_t ra = cpu->gpr[31];
    cpu->pc = 0;
    if (override_hook(cpu, phys_of(pc))) {
      if (cpu->pc == 0) cpu->pc = ra;
      return 1;
    }
  }
  return 0;
}

/* Runs guest code from pc until the code returns (no continuation) or
 * reaches stop (0: none). */
static void run(CPUState* cpu, uint32_t pc, uint32_t stop) {
  ++*s_host.g_psx_dispatch_depth;
  for (;;) {
    s_host.debug_server_trace_dispatch(cpu, pc);
    if (stop != 0 && phys_of(pc) == phys_of(stop)) {
      cpu->pc = 0;
      break;
    }
    s_host.fntrace_record(cpu, pc);
    if (offer_to_hook(cpu, pc) || offer_to_mods(cpu, pc)) {
      /* handled at high level, or by a mod */
    } else if (pc == KTB_BOOT_ENTRY) {
      ++*s_host.g_dispatch_static_hits;
      cpu->pc = ktb_boot_routine(cpu);
    } else if (is_rom(pc)) {
      /* No other ROM address holds compiled code. */
      s_cb->psx_unknown_dispatch(cpu, pc, phys_of(pc));
    } else if (!s_host.dirty_ram_dispatch(cpu, pc, stop)) {
      s_cb->psx_unknown_dispatch(cpu, pc, phys_of(pc));
    }
    if (*s_cb->g_psx_call_bail) break;
    if (cpu->pc == 0) break;
    pc = cpu->pc;
  }
  --*s_host.g_psx_dispatch_depth;
}

static void ktb_dispatch(CPUState* cpu, uint32_t pc) { run(cpu, pc, 0); }

static uint32_t ktb_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address) {
  run(cpu, pc, return_address);
  return cpu->gpr[2];
}

static int ktb_is_entry(CPUState* cpu, uint32_t address, ...) {
  (void)cpu;
  return address == KTB_BOOT_ENTRY;
}

KTB_INTERNAL const PsxBiosBackend ktb_backend_descriptor = {
    &kImage, ktb_dispatch, ktb_dispatch_call, 0, 0, 0, 0, 0, 0, ktb_is_entry};
#ifndef KTB_MODULE
const PsxBiosBackend ktb_short_image_backend_descriptor = {
    &kShortImage, ktb_dispatch, ktb_dispatch_call, 0, 0, 0, 0, 0, 0, ktb_is_entry};
#endif

/* Refuses tables this code cannot run with: a host table of another layout,
 * or an empty slot it calls. */
KTB_INTERNAL int ktb_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host) {
  if (!callbacks || !host || host->size != sizeof(PsxBiosModuleHost) || host->reserved != 0) return 0;
  if (!callbacks->overlay_cpu_charge || !callbacks->overlay_ci_at_wrapper || !callbacks->psx_unknown_dispatch ||
      !callbacks->g_psx_call_bail || !host->dirty_ram_dispatch || !host->fntrace_record ||
      !host->debug_server_trace_dispatch || !host->g_psx_bios_hle_hook || !host->g_psx_dispatch_depth ||
      !host->g_dispatch_static_hits || !host->g_psx_mod_guest_functions || !host->psx_mod_dispatch_guest_function ||
      !host->g_psx_func_override_hook)
    return 0;
  s_cb = callbacks;
  s_host = *host;
  return 1;
}

KTB_INTERNAL const PsxBiosBackend* ktb_backend(void) { return &ktb_backend_descriptor; }

#ifdef KTB_MODULE
/* The tags this source is built for (a build may name others, to test how
 * the run-time treats a module of another interface or generator). */
#ifndef KTB_MODULE_ABI_TAG
#define KTB_MODULE_ABI_TAG PSX_BIOS_MODULE_ABI_TAG
#endif
#ifndef KTB_MODULE_CODEGEN_HASH
#define KTB_MODULE_CODEGEN_HASH PSX_BIOS_MODULE_CODEGEN_HASH
#endif
KTB_EXPORT uint32_t psx_bios_module_abi(void) { return KTB_MODULE_ABI_TAG; }
KTB_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return KTB_MODULE_CODEGEN_HASH; }
KTB_EXPORT int psx_bios_module_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host) {
  return ktb_init(callbacks, host);
}
KTB_EXPORT const PsxBiosBackend* psx_bios_module_backend(void) { return ktb_backend(); }
#endif
