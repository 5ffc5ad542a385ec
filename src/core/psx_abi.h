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

/*
 * The BIOS module interface. A BIOS module is a shared object compiled from
 * the player's own BIOS image; it exports exactly these four functions:
 *
 *   uint32_t psx_bios_module_abi(void);           the interface tag below
 *   uint32_t psx_bios_module_codegen_hash(void);  the code-generation hash below
 *   int psx_bios_module_init(PsxOverlayCallbacks* callbacks,
 *                            const PsxBiosModuleHost* host);  0 refuses the tables
 *   const PsxBiosBackend* psx_bios_module_backend(void);
 *
 * The tag changes whenever PsxBiosModuleHost, PsxBiosBackend or PsxBiosImage
 * change; the hash is the one the overlay code generator carries
 * (overlay_codegen_hash.h), since both translate guest code alike.
 */
#define PSX_BIOS_MODULE_ABI_TAG 3u
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x68AD6057u

/* The event-call hook a module calls at the A0, B0 and C0 call vectors and
 * at the boot shell's entry (vector = 0xA0, 0xB0, 0xC0 or the entry): 1 the
 * call was handled and the module returns to ra, 0 the module runs the
 * BIOS's own code. */
typedef int (*PsxBiosHleHookFn)(CPUState* cpu, uint32_t vector);
/* A mod's override of a guest call target (physical): non-zero when it ran
 * the function. */
typedef int (*PsxFuncOverrideHookFn)(CPUState* cpu, uint32_t phys_target);

/*
 * The host functions and variables a BIOS module receives at init, besides
 * the overlay callbacks table: a 32-bit size (200), a reserved word (0), then
 * 24 pointer-sized slots in this fixed order. Variable slots hold the address
 * of the host variable.
 */
typedef struct PsxBiosModuleHost {
  uint32_t size;     /* sizeof(PsxBiosModuleHost): 200 */
  uint32_t reserved; /* 0 */
  /* 1-3: CPU traps raised by compiled code; they do not return. */
  void (*psx_arith_overflow)(CPUState* cpu);
  void (*psx_break)(CPUState* cpu, uint32_t code, uint32_t pc);
  void (*psx_unaligned_access)(CPUState* cpu, uint32_t address, uint32_t pc);
  /* 4: runs a pending RFE escape. */
  void (*psx_rfe_escape_check)(CPUState* cpu);
  /* 5: the guest code dispatch for every address the module does not hold
   * (0 nothing can run there; 1 handled, cpu->pc = where execution goes on). */
  int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
  /* 6-9: code-change queries. */
  int (*dirty_ram_is_dirty)(uint32_t address);
  int (*dirty_ram_text_native_ok)(uint32_t ram_index);
  int (*psx_kernel_bless_dispatchable)(uint32_t key);
  int (*psx_game_address_in_text)(uint32_t address);
  /* 10, 11: the game-start marker and the per-dispatch record. */
  int (*fntrace_is_game_started)(void);
  void (*fntrace_record)(CPUState* cpu, uint32_t pc);
  /* 12-14: diagnostics. */
  void (*debug_server_trace_dispatch)(CPUState* cpu, uint32_t pc);
  void (*debug_server_log_probe)(uint32_t kind, uint32_t pc, uint32_t value);
  void (*psx_segment_miss_record_kind)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                       uint32_t frame, uint32_t kind);
  /* 15: address of the event-call hook (null while no shortcut is on). */
  PsxBiosHleHookFn* g_psx_bios_hle_hook;
  /* 16: address of the dispatch nesting depth the module keeps. */
  int* g_psx_dispatch_depth;
  /* 17, 18: dispatches served by the module's own code; the function run. */
  uint64_t* g_dispatch_static_hits;
  uint32_t* g_debug_current_func_addr;
  /* 19: call bails the module resolved itself. */
  uint64_t* g_psx_bail_flattened;
  /* 20: the RAM mirror mask (0x1FFFFF or 0x7FFFFF). */
  uint32_t* g_psx_ram_mask;
  /* 21: the host frame counter. */
  uint64_t* s_frame_count;
  /* 22-24: mod guest functions and the call-target override. */
  int* g_psx_mod_guest_functions;
  int (*psx_mod_dispatch_guest_function)(CPUState* cpu, uint32_t address);
  PsxFuncOverrideHookFn* g_psx_func_override_hook;
} PsxBiosModuleHost;

PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, psx_arith_overflow) == 8, "host slot 1");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, dirty_ram_dispatch) == 8 + 4 * 8, "host slot 5");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, fntrace_record) == 8 + 10 * 8, "host slot 11");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, g_psx_bios_hle_hook) == 8 + 14 * 8, "host slot 15");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, g_psx_dispatch_depth) == 8 + 15 * 8, "host slot 16");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, s_frame_count) == 8 + 20 * 8, "host slot 21");
PSX_ABI_ASSERT(offsetof(PsxBiosModuleHost, g_psx_func_override_hook) == 8 + 23 * 8, "host slot 24");
PSX_ABI_ASSERT(sizeof(PsxBiosModuleHost) == 200, "PsxBiosModuleHost size");

/*
 * The five precise-geometry CPU hooks, in this order. Compiled code calls them
 * after the instruction has run (registers and memory already hold the
 * result); the CPU state and the register file are passed but not read.
 */
typedef struct PsxPgxpHooks {
  void (*load)(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
  void (*store)(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
  void (*alu)(const uint32_t* regs, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
  void (*muldiv)(const uint32_t* regs, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs,
                 uint32_t rt);
  void (*cop2)(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
} PsxPgxpHooks;

PSX_ABI_ASSERT(sizeof(PsxPgxpHooks) == 40, "PsxPgxpHooks size");

/*
 * The one table through which compiled guest code (overlay libraries and the
 * BIOS module) reaches the run-time: 60 pointer-sized slots in a fixed order.
 * Function slots hold host functions; variable slots hold the address of a
 * host variable that compiled code reads or writes directly. Slot 7 is always
 * null. The slot order is part of the overlay interface tag.
 */
typedef struct PsxOverlayCallbacks {
  /* 0: calls another guest function (target, return address). */
  void (*overlay_dispatch_call_probed)(CPUState* cpu, uint32_t target, uint32_t return_address);
  /* 1, 2: interrupt checks at a safe point (resume-PC protocol). */
  void (*overlay_ci_wrapper)(CPUState* cpu);
  void (*overlay_ci_at_wrapper)(CPUState* cpu, uint32_t resume_pc);
  /* 3: charges guest cycles. */
  void (*overlay_cpu_charge)(uint32_t cycles);
  /* 4: executes a GTE command word. */
  void (*gte_execute)(CPUState* cpu, uint32_t command);
  /* 5: guest SYSCALL (pc as a signal). */
  int (*psx_syscall)(CPUState* cpu, uint32_t code);
  /* 6: a jump or call to an address without compiled code. */
  void (*psx_unknown_dispatch)(CPUState* cpu, uint32_t target, uint32_t phys);
  /* 7: reserved, always null. */
  void* reserved7;
  /* 8: leaves compiled code after a state restore. */
  void (*psx_restore_state_escape)(void);
  /* 9-11: the call-bail flag (nonzero: unwind to the dispatcher) and its counters. */
  int32_t* g_psx_call_bail;
  uint64_t* g_psx_bail_first;
  uint64_t* g_psx_bail_resolved;
  /* 12-15: widescreen hooks. */
  int32_t (*psx_ws_backdrop_x)(int32_t x);
  int32_t (*psx_ws_x_margin)(void);
  void (*psx_ws_sprite_tag)(CPUState* cpu);
  int32_t (*psx_ws_backdrop_value)(int32_t value, int32_t kind);
  /* 16: the code was entered at an address it does not serve. */
  void (*psx_native_bad_entry)(CPUState* cpu, int32_t owner, uint32_t pc);
  /* 17-20: cycle-timed loads. */
  uint32_t (*psx_cyc_load_word_slow)(CPUState* cpu, uint32_t address, uint32_t dest,
                                     uint32_t src_mask);
  uint32_t (*psx_cyc_load_half_slow)(CPUState* cpu, uint32_t address, uint32_t dest,
                                     uint32_t src_mask);
  uint32_t (*psx_cyc_load_byte)(CPUState* cpu, uint32_t address, uint32_t dest,
                                uint32_t src_mask);
  uint32_t (*psx_cyc_lwc2_read)(CPUState* cpu, uint32_t address);
  /* 21: instruction fetch through the cache model. */
  void (*psx_icache_fetch_fn)(CPUState* cpu, uint32_t pc);
  /* 22-27: multiply/divide and GTE latency. */
  void (*psx_muldiv_set)(CPUState* cpu, uint32_t latency);
  void (*psx_muldiv_stall)(CPUState* cpu);
  uint32_t (*psx_mult_latency_s)(int32_t x);
  uint32_t (*psx_mult_latency_u)(uint32_t x);
  void (*psx_gte_stall)(CPUState* cpu);
  void (*psx_gte_read)(CPUState* cpu, uint8_t target);
  /* 28: runs a block precisely (1) or lets the caller run it natively (0). */
  int (*psx_slice_block_impl)(CPUState* cpu, uint32_t pc, uint32_t count, int force);
  /* 29-32: MFC2, CFC2, MTC2, CTC2. */
  uint32_t (*gte_read_data)(CPUState* cpu, uint8_t reg);
  uint32_t (*gte_read_ctrl)(CPUState* cpu, uint8_t reg);
  void (*gte_write_data)(CPUState* cpu, uint8_t reg, uint32_t value);
  void (*gte_write_ctrl)(CPUState* cpu, uint8_t reg, uint32_t value);
  /* 33: an RFE escape is pending; answers the in-exception flag. */
  int (*psx_rfe_mark_escape)(void);
  /* 34: widescreen hook. */
  int32_t (*psx_ws_player_x_bound)(int32_t value, uint32_t insn);
  /* 35: precision timeline: a store of a GTE result word. */
  void (*gte_precision_store_word)(uint32_t address, uint32_t reg);
  /* 36-41: widescreen hooks. */
  int32_t (*psx_ws_depth_bound)(int32_t z);
  int32_t (*psx_ws_plane_nx)(int32_t nx);
  int32_t (*psx_ws_xclip_bound)(int32_t bound);
  int32_t (*psx_ws_cull_keep_result)(int32_t plain, int32_t configured);
  int32_t (*psx_ws_aspect_cone_result)(uint32_t site_pc, int32_t status, int32_t object,
                                       int32_t x, int32_t z, int32_t y);
  int32_t (*psx_ws_angle_widen)(uint32_t limit);
  /* 42: game-text compatibility query. */
  int (*psx_game_text_native_ok)(uint32_t address);
  /* 43: the precise-geometry CPU hooks. */
  const PsxPgxpHooks* pgxp_hooks_table;
  /* 44: widescreen hook. */
  int32_t (*psx_ws_screen_x_bound)(int32_t value, uint32_t insn);
  /* 45: mod function-entry hooks. */
  int (*psx_mod_function_entry)(CPUState* cpu, uint32_t address);
  /* 46: guest PC of the last store, kept by compiled code. */
  uint32_t* g_debug_last_store_pc;
  /* 47-49: widescreen hooks. */
  int32_t (*psx_ws_masked_reject)(int32_t value, int32_t mask);
  int32_t (*psx_ws_nclip_branch)(uint32_t address, uint32_t insn, int32_t value, int32_t taken);
  int32_t (*psx_ws_cull_scale)(int32_t value, int32_t half_extent);
  /* 50: the sign a normal-clip branch should use. */
  int (*gte_nclip_exact_sign)(int32_t mac0, uint32_t site);
  /* 51-54: mod hooks. */
  int (*psx_mod_instruction)(CPUState* cpu, uint32_t pc, uint32_t insn);
  uint32_t (*psx_mod_memory_address)(CPUState* cpu, uint32_t pc, uint32_t insn,
                                     uint32_t address);
  int (*psx_mod_immediate_select)(uint32_t slot);
  int (*psx_mod_try_function_replacement)(CPUState* cpu, uint32_t address);
  /* 55, 56: the debugger's step-boundary hook. */
  int (*psx_cpu_step_boundary_enabled)(int force);
  void (*psx_cpu_step_boundary_fn)(CPUState* cpu, uint32_t pc);
  /* 57: BREAK in compiled game code. */
  int (*psx_game_break)(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
  /* 58: a compiled BLTZ's outcome, for the GPU timing model. */
  int32_t (*source_gpu_runtime_latch_bltz)(uint32_t pc, int32_t taken);
  /* 59: calls another guest function that compiled code of the caller's own
   * library serves (target, return address), as slot 0 does; the run-time
   * hands the call straight to that code while nothing needs the
   * dispatcher's hand-over, else goes the way of slot 0. */
  void (*overlay_call_direct)(CPUState* cpu, uint32_t target, uint32_t return_address);
} PsxOverlayCallbacks;

PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, overlay_cpu_charge) == 3 * 8, "callbacks slot 3");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, reserved7) == 7 * 8, "callbacks slot 7");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, psx_native_bad_entry) == 16 * 8, "callbacks slot 16");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, psx_slice_block_impl) == 28 * 8, "callbacks slot 28");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, psx_game_text_native_ok) == 42 * 8, "callbacks slot 42");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, pgxp_hooks_table) == 43 * 8, "callbacks slot 43");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, g_debug_last_store_pc) == 46 * 8, "callbacks slot 46");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, psx_mod_immediate_select) == 53 * 8, "callbacks slot 53");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, source_gpu_runtime_latch_bltz) == 58 * 8,
               "callbacks slot 58");
PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, overlay_call_direct) == 59 * 8, "callbacks slot 59");
PSX_ABI_ASSERT(sizeof(PsxOverlayCallbacks) == 60 * 8, "PsxOverlayCallbacks size");

/* The entry points an overlay library exports, by these names: overlay_abi
 * (the interface tag), overlay_pair_id (optional: the identity of the
 * library/manifest pair), overlay_init (keeps the table), overlay_flush_cycles
 * (charges the cycles the library counted locally) and one func_%08X per
 * manifest entry (upper-case hexadecimal guest address, segment bits
 * included). */
typedef uint32_t (*PsxOverlayAbiFn)(void);
typedef uint64_t (*PsxOverlayPairIdFn)(void);
typedef void (*PsxOverlayInitFn)(PsxOverlayCallbacks* callbacks);
typedef void (*PsxOverlayFlushFn)(void);
typedef void (*PsxOverlayEntryFn)(CPUState* cpu);

/*
 * Guest RAM in place, for compiled code that wants it: an overlay library may
 * also export `void overlay_init_inline(const PsxOverlayInline*)`, called once
 * right after overlay_init. Without that export nothing changes; the
 * callbacks table above is the same either way.
 *
 * While `quiet` answers nonzero, a load from the RAM window (below KSEG2,
 * physical address under 8 MB) is nothing but the timed-load bookkeeping of
 * the default model with no bus hold (the issue step, the rotation of the
 * pending load, 5 cycles of latency, 2 more when no load was pending) and the
 * bytes at RAM index (address AND 0x1FFFFFFF AND *ram_mask); a store of the
 * RAM window may be offered to `store_word`/`store_half`/`store_byte`, which
 * make it and answer 1, or answer 0 (the caller then stores the general way).
 * Only host code changes the answer, so compiled code asks at entry and again
 * after every call into the run-time.
 *
 * The record grows only at its end and keeps version 1: code that knows a
 * later field reads it only when `size` covers it, and code that knows fewer
 * fields accepts any record of version 1 at least its own size.
 */
typedef struct PsxOverlayInline {
  uint32_t size;    /* sizeof(PsxOverlayInline): 168 */
  uint32_t version; /* 1 */
  uint8_t* const* ram;
  const uint32_t* ram_mask;
  int (*quiet)(void);
  int (*store_word)(uint32_t address, uint32_t value);
  int (*store_half)(uint32_t address, uint32_t value);
  int (*store_byte)(uint32_t address, uint32_t value);
  /* The clock, for code that checks interrupts only where they may have
   * become pending: the cycle count, the cycles batched and not yet added to
   * it, the cycle of the next device service (0: at the next charge), the
   * count of device services so far, the cycle scale's reciprocal in Q16
   * (0x10000: unscaled). */
  const uint64_t* cycle_count;
  const uint32_t* cycle_batch;
  const uint64_t* next_service;
  const uint64_t* service_count;
  const uint32_t* cycle_recip_q16;
  /* The precise-slice gate's lease, valid right after psx_slice_block_impl
   * answered 0: nonzero, the gate would answer 0 again, doing nothing else,
   * for every block of n instructions reached at a cycle t (count, batch
   * and cycles counted, unscaled) with t + n below it, as long as the
   * batch stays empty, the count of device services stays as it was and no
   * other call into the run-time comes between; 0, ask at every block. */
  const uint64_t* slice_lease;
  /* The instruction cache's tags (one word per cached instruction word, at
   * index (pc >> 2) & 1023) and the per-fetch hooks (the CPU step boundary's
   * callback, the instruction histogram's switch): while neither hook is
   * set, a fetch at pc whose tag equals pc is a hit that costs nothing and
   * changes nothing, so compiled code need not ask the cache model. */
  const uint32_t* icache_tags;
  void (*const* step_boundary)(CPUState* cpu, uint32_t pc, uint64_t cycle);
  const int* fetch_histogram;
  /* Plain stores in place. While `quiet` answers nonzero, a store of w bytes
   * (aligned) at RAM index p (address AND 0x1FFFFFFF AND *ram_mask) in page
   * g = p >> 12 is nothing but its bytes and one more in *store_count when
   * plain_store_pages[g] is 1, or 2 and the word's bit in watched_words (bit
   * p >> 2) is clear, and besides the page's bit in exec_pages (bit g) is
   * clear and *track_last_store is 0; otherwise it is offered to
   * store_word/store_half/store_byte as before. The run-time keeps the table
   * (2048 bytes, one a 4 KiB page of 8 MB) exact: 0 for the kernel's pages,
   * the page of the store watch's word, the text image's pages; 2 for a page
   * the overlay loader watches. */
  const uint8_t* plain_store_pages;
  const uint32_t* exec_pages;
  const uint32_t* watched_words;
  uint64_t* store_count;
  const int* track_last_store;
} PsxOverlayInline;
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, ram) == 8, "PsxOverlayInline.ram");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, quiet) == 24, "PsxOverlayInline.quiet");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, cycle_count) == 56, "PsxOverlayInline.cycle_count");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, slice_lease) == 96, "PsxOverlayInline.slice_lease");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, icache_tags) == 104, "PsxOverlayInline.icache_tags");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, fetch_histogram) == 120, "PsxOverlayInline.fetch_histogram");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, plain_store_pages) == 128, "PsxOverlayInline.plain_store_pages");
PSX_ABI_ASSERT(offsetof(PsxOverlayInline, track_last_store) == 160, "PsxOverlayInline.track_last_store");
PSX_ABI_ASSERT(sizeof(PsxOverlayInline) == 168, "PsxOverlayInline size");
#define PSX_OVERLAY_INLINE_VERSION 1u
typedef void (*PsxOverlayInitInlineFn)(const PsxOverlayInline* record);

#ifdef __cplusplus
}
#endif

#undef PSX_ABI_ASSERT

#endif /* KESTRALON_CORE_PSX_ABI_H */
