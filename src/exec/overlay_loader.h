#pragma once
// The compiled-overlay loader.
//
// Guest code that the game loads into RAM can have been compiled ahead of
// time into overlay libraries (shared objects with a `.ranges` manifest, see
// overlay_cache.h). Each compiled entry becomes a candidate: its guest
// address, the RAM ranges its code was compiled from and their CRC-32. A
// candidate runs instead of the interpreter only while guest RAM still holds
// those bytes; a per-page write generation kept by the memory bus spares the
// CRC while nothing was written.
//
// Compiled code reaches the host only through the one table of host
// callbacks (PsxOverlayCallbacks). Everything here runs on the main thread.

#include <cstdint>
#include <string>

#include "base/relaxed_global.h"
#include "core/psx_abi.h"

// ---- The interface -----------------------------------------------------------------

// Fills every slot of the process-wide callbacks table (slot 7 null) and
// returns its address, which never changes.
PsxOverlayCallbacks* overlay_loader_callbacks();
// The guest RAM record handed to a library that exports overlay_init_inline
// (right after overlay_init); its address never changes.
const PsxOverlayInline* overlay_loader_inline();
uint32_t overlay_loader_abi_tag();         // 38
uint32_t overlay_loader_codegen_ver();     // 19
uint32_t overlay_loader_codegen_hash();    // 0x68AD6057
const char* overlay_loader_arch_abi();     // "linux-x64"

// ---- Start-up, rescans and publication ------------------------------------------------

// Starts the loader (once, on the start-up's overlay worker before the guest
// runs): cache identity, the data-shard store, the callbacks table, the scan
// and lazy index, the BIOS-resident libraries, the environment switches (each
// logged in the last message), then the loader is active.
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
// Scans the cache again (new libraries join the lazy index) and loads new
// BIOS-resident libraries; nothing while the loader is inactive, a tier hold
// (counted) or the load freeze is on, or netplay is resimulating.
void overlay_loader_rescan();
// Registers every BIOS-resident library of the cache index whose manifest is
// wholly indexed and that is not loaded yet; the candidates registered.
int load_bios_resident_shards();

// A library a compile worker has just written, opened but not registered.
struct OverlayPublication;
// Opens the library at path when it lies below the canonical cache root and
// has a library file name (the preparation may run on a worker thread);
// null otherwise (nothing opened).
OverlayPublication* overlay_loader_prepare_published(const char* path);
// Registers a prepared library on the main thread; the candidates
// registered, 0 when refused (hold, freeze, resimulation, outside the root,
// already loaded). The handle is freed in every case.
int overlay_loader_commit_published(OverlayPublication* handle);
// Closes a prepared library and frees the handle.
void overlay_loader_discard_prepared(OverlayPublication* handle);

// ---- Lazy loading --------------------------------------------------------------------

// Forgets every remembered miss and the checked regions (after a rollback
// state load, a self-check reload or a netplay cold reset).
void overlay_loader_clear_lazy_miss();
// 1 when some library with this region and region key has its manifest
// wholly indexed and every entry matches guest RAM now.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t region_key);
// Lazy loads into modified text pages, take-out events, pages backed off and
// the take-out limit (32); microseconds spent (always 0), pages at the load
// limit and the limit. Every output may be null.
void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* take_outs, int32_t* backed_off,
                                      int32_t* take_out_limit);
void overlay_loader_get_modified_text_loads(uint64_t* micros, int32_t* pages_at_limit,
                                            int32_t* limit);
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();

// ---- Debug dumps (JSON; each returns the length written) ------------------------------

int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, int size);

// ---- Activation --------------------------------------------------------------------

// The loader acts only while active (start-up makes it so once the cache is
// prepared).
void overlay_loader_set_active(int on);
int overlay_loader_is_active();
// The last message of the loader (it prints nothing itself).
const char* overlay_loader_last_msg();
// Forgets every library, candidate, counter and switch and closes the
// libraries (tests only: the program's tables only ever grow).
void overlay_loader_reset_for_tests();

// ---- Registration ------------------------------------------------------------------

// Registers one library (lib: an already opened handle, or null to open the
// path; the loader owns the handle and closes it on refusal). The number of
// candidates registered, 0 when nothing was, -1 when the library repeats a
// loaded pair.
int load_one_dll_impl(const char* path, void* lib);
// 1 when the loader is active and addr is the word-aligned entry of some
// candidate or lazily indexed entry in the 8 MiB RAM window.
int overlay_loader_is_candidate(uint32_t addr);
// Called by the overlay capture after DMA into RAM; does nothing.
void overlay_loader_check_cache();

// ---- Dispatch ----------------------------------------------------------------------

// Runs compiled overlay code for addr when a valid candidate exists: 1 ran
// (cpu->pc as the code left it), 0 miss (counted by reason; the address is
// interpreted).
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr);
// A call from interpreted code to addr: 1 when compiled code ran it.
int overlay_loader_call_native(CPUState* cpu, uint32_t addr);

// The decisions of one pass of an interpreted loop, for the interpreter's
// repeat of loops that only wait: the addresses whose dispatch was a
// remembered miss, in order; `other` when any decision was something else
// (or did not fit), which rules the pass out of being repeated.
struct OverlayPassDecisions {
  static constexpr int kCap = 8;
  uint32_t count = 0;
  bool other = false;
  uint32_t addr[kCap];
  int reason[kCap];  // the remembered miss, or a miss the tier hold made
};
// Starts (log) or stops (null) noting the decisions into log.
void overlay_loader_pass_log(OverlayPassDecisions* log);
// 1 when every decision the log holds would be the same miss now (a
// remembered one, or the tier hold's while it lasts), and hence at every
// repeat of the pass while nothing else runs.
int overlay_loader_pass_still_missed(const OverlayPassDecisions& log);
// For a transfer to addr that the interpreter goes on past without the
// dispatcher's whole rule: when the loader is inactive, 1 (nothing to
// count); when the decision for addr is a remembered miss, or any miss the
// tier hold makes, counts it as the dispatch would (and notes it in the pass
// log) and answers 1; otherwise 0,
// nothing counted, and the caller makes the whole rule.
int overlay_loader_count_remembered_miss(uint32_t addr);
// For a call to addr from interpreted code: 1 when offering the callee to
// compiled code (overlay_loader_call_native) would decide nothing and count
// nothing (the loader inactive, native execution off, no unit or exact entry
// known at addr), so that only the dispatch at the callee counts; 0 when the
// call must be offered.
int overlay_loader_call_passes_by(uint32_t addr);
// Counts `passes` more repeats of the log's decisions, exactly as that many
// dispatches of each would have counted them.
void overlay_loader_count_repeated_passes(const OverlayPassDecisions& log, uint64_t passes);
// The CRC of the loader's last rehash, whatever addr is; *found = 0.
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint32_t* found);

// ---- Code changes ------------------------------------------------------------------

// Advances the watched-code generation (a watched page was written, or RAM
// was restored): every remembered miss is forgotten.
void overlay_loader_note_code_write();
// A store of size bytes at RAM index phys hit a watched page: every native
// call in progress whose code it overwrites is blacklisted.
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
// After guest RAM was restored: every candidate rehashes its bytes on next use.
void overlay_loader_resync_validation_after_restore();

// ---- Switches ----------------------------------------------------------------------

// Native execution (on at start). Turning it on is refused during a tier hold.
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
// Addresses that never run natively (at most 64, compared physically): the
// new count, the unchanged count for a repeat, -1 when full.
int overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits();

// ---- Native calls ------------------------------------------------------------------

// Depth of native calls made on behalf of the interpreter (unit calls).
extern int32_t g_call_unit_depth;
// Set by compiled code through slot 16, consumed by the dispatch.
extern int32_t g_native_bad_entry;

// Slot 0: calls a guest function through the active back end.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
// A call from compiled code to a function its own library serves (callbacks
// slot 59): handed straight to the loader while the call is a plain one (see
// overlay_native.cpp), else the same as overlay_dispatch_call_probed.
void overlay_call_direct(CPUState* cpu, uint32_t target, uint32_t return_address);
// Direct calls on (default; PSX_OVERLAY_DIRECT_CALLS=0 switches them off) or
// off; the counts of calls handed straight over and of those that went the
// dispatcher's way (cleared with the loader's native state).
void overlay_direct_calls_set_enabled(int on);
void overlay_direct_call_counters(uint64_t* direct, uint64_t* fallbacks);
// Of the direct calls, those whose hand-over notes were all idle; and the
// dispatches (of any kind) that ran a remembered decision instead of asking
// the whole decision again.
void overlay_direct_call_detail(uint64_t* quiet, uint64_t* remembered);
// Slots 1 and 2: interrupt checks from compiled code.
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
// Slot 3: charges guest cycles (scaled by the guest cycle scale).
void overlay_cpu_charge(uint32_t cycles);
// Slot 16: compiled code was entered where it has no code.
void psx_native_bad_entry(CPUState* cpu, int32_t owner, uint32_t pc);
// Run after every native call (only with the post-dispatch pump on).
void overlay_post_dispatch_irq_pump(CPUState* cpu);

// Interrupt-check switches: suppression with one check in ratelimit let
// through (0: none), a cycle budget, CD-ROM-only suppression and deferral,
// the post-dispatch pump. Each getter's outputs may be null.
void overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int32_t* on, int32_t* ratelimit, uint64_t* suppressed);
void overlay_loader_set_irq_budget(uint32_t cycles);
void overlay_loader_set_irq_cdrom(int suppress_cdrom_only, int defer_cdrom);
void overlay_loader_set_irq_post_pump(int on);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none,
                                     uint64_t* sr, uint64_t* delivery, uint64_t* entered);
void overlay_loader_native_nesting(int32_t* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t inprogress);
uint32_t overlay_loader_native_inprogress();
// The value itself, for a profiler thread that reads it as a relaxed atomic.
const psx::RelaxedGlobal<uint32_t>* overlay_loader_native_inprogress_ptr();
uint32_t overlay_loader_get_inprogress();
int overlay_loader_call_unit_depth();
int overlay_unit_defer_enabled();
void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count);
void overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);

// ---- Shadow diff and register log ----------------------------------------------------

// Diff mode: every candidate selected for the diff (all, or those around the
// diff address; 0 = all) is first checked against the interpreter.
void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t addr);
int psx_overlay_shadow_diff_active();
// After an exception escape left compiled code: flushes pending cycles and
// cleans up a shadow run of this epoch or later.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// After a scheduler escape: flushes pending cycles and cleans up a shadow run.
void overlay_loader_shadow_scheduler_escape_fixup();
// Before a guest thread switch: 1 when a shadow run's native half must
// unwind instead of switching.
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences,
                                       uint32_t* captured_addr);
// JSON of the shadow counters and records / of the first divergence; the
// length written.
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_shadow_detail(char* buf, int size);

// General registers 0..31, hi and lo.
struct OverlayRegs {
  uint32_t r[34];
};
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegs* out, const CPUState* cpu);
uint32_t overlay_regs_crc(const CPUState* cpu);
void overlay_fp_log(uint32_t addr, const OverlayRegs* before, const CPUState* after, int native);
// Writes the register log as JSON (atomically); -1 when it cannot be
// written, otherwise the number of records.
int overlay_loader_write_fp_file(const char* path);
// The register log's JSON text (the newest 65,536 records) into *out; the
// number of records.
int overlay_loader_fp_json(std::string* out);
