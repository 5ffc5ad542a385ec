// The one table of host callbacks that compiled guest code receives, and the
// version tags of the overlay interface. The mod runtime's hooks and the GPU
// timing model's BLTZ latch are taken from the exec links when the table is
// handed out (the session start installs them first).
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_icache.h"
#include "core/timed_loads.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/exec_sites.h"
#include "exec/fntrace.h"
#include "exec/gte.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp.h"
#include "exec/precise_slice.h"
#include "overlay_codegen_hash.h"
#include "widescreen/ws_compiled_hooks.h"

namespace {

PsxOverlayCallbacks s_callbacks;

// The services through which guest code may run outside the calling
// compiled body (or host code run in its place) tell the lockstep checker
// that the stretch since the last block leader was not straight.
int (*s_mod_function_entry)(CPUState*, uint32_t) = nullptr;
int (*s_mod_try_function_replacement)(CPUState*, uint32_t) = nullptr;

int syscall_leaving(CPUState* cpu, uint32_t code) {
  ls_note_leave();
  return psx_syscall(cpu, code);
}
void unknown_dispatch_leaving(CPUState* cpu, uint32_t target, uint32_t phys) {
  ls_note_leave();
  psx_unknown_dispatch(cpu, target, phys);
}
void restore_escape_leaving() {
  ls_note_leave();
  psx_restore_state_escape();
}
int game_break_leaving(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector) {
  ls_note_leave();
  return psx_game_break(cpu, code, pc, no_vector);
}
int mod_function_entry_leaving(CPUState* cpu, uint32_t address) {
  ls_note_leave();
  return s_mod_function_entry(cpu, address);
}
int mod_try_function_replacement_leaving(CPUState* cpu, uint32_t address) {
  ls_note_leave();
  return s_mod_try_function_replacement(cpu, address);
}

}  // namespace

PsxOverlayCallbacks* overlay_loader_callbacks() {
  PsxOverlayCallbacks& t = s_callbacks;
  t.reserved7 = nullptr;
  t.overlay_dispatch_call_probed = overlay_dispatch_call_probed;
  t.overlay_call_direct = overlay_call_direct;
  t.overlay_ci_wrapper = overlay_ci_wrapper;
  t.overlay_ci_at_wrapper = overlay_ci_at_wrapper;
  t.overlay_cpu_charge = overlay_cpu_charge;
  t.gte_execute = gte_execute;
  t.psx_syscall = syscall_leaving;
  t.psx_unknown_dispatch = unknown_dispatch_leaving;
  t.psx_restore_state_escape = restore_escape_leaving;
  t.g_psx_call_bail = &g_psx_call_bail;
  t.g_psx_bail_first = &g_psx_bail_first;
  t.g_psx_bail_resolved = &g_psx_bail_resolved;
  t.psx_ws_backdrop_x = psx_ws_backdrop_x;
  t.psx_ws_x_margin = psx_ws_x_margin;
  t.psx_ws_sprite_tag = psx_ws_sprite_tag;
  t.psx_ws_backdrop_value = psx_ws_backdrop_value;
  t.psx_native_bad_entry = psx_native_bad_entry;
  t.psx_cyc_load_word_slow = psx_cyc_load_word_slow;
  t.psx_cyc_load_half_slow = psx_cyc_load_half_slow;
  t.psx_cyc_load_byte = psx_cyc_load_byte;
  t.psx_cyc_lwc2_read = psx_cyc_lwc2_read;
  t.psx_icache_fetch_fn = psx_icache_fetch_fn;
  t.psx_muldiv_set = psx_muldiv_set;
  t.psx_muldiv_stall = psx_muldiv_stall;
  t.psx_mult_latency_s = psx_mult_latency_s;
  t.psx_mult_latency_u = psx_mult_latency_u;
  t.psx_gte_stall = psx_gte_stall;
  t.psx_gte_read = psx_gte_read;
  t.psx_slice_block_impl = psx_slice_block_impl;
  t.gte_read_data = gte_read_data;
  t.gte_read_ctrl = gte_read_ctrl;
  t.gte_write_data = gte_write_data;
  t.gte_write_ctrl = gte_write_ctrl;
  t.psx_rfe_mark_escape = psx_rfe_mark_escape;
  t.psx_ws_player_x_bound = psx_ws_player_x_bound;
  t.gte_precision_store_word = gte_precision_store_word;
  t.psx_ws_depth_bound = psx_ws_depth_bound;
  t.psx_ws_plane_nx = psx_ws_plane_nx;
  t.psx_ws_xclip_bound = psx_ws_xclip_bound;
  t.psx_ws_cull_keep_result = psx_ws_cull_keep_result;
  t.psx_ws_aspect_cone_result = psx_ws_aspect_cone_result;
  t.psx_ws_angle_widen = psx_ws_angle_widen;
  t.psx_game_text_native_ok = psx_game_text_native_ok;
  t.pgxp_hooks_table = &pgxp_hooks_table;
  t.psx_ws_screen_x_bound = psx_ws_screen_x_bound;
  s_mod_function_entry = g_exec_links.mod->psx_mod_function_entry;
  t.psx_mod_function_entry = s_mod_function_entry ? mod_function_entry_leaving : nullptr;
  t.g_debug_last_store_pc = &g_debug_last_store_pc;
  t.psx_ws_masked_reject = psx_ws_masked_reject;
  t.psx_ws_nclip_branch = psx_ws_nclip_branch;
  t.psx_ws_cull_scale = psx_ws_cull_scale;
  t.gte_nclip_exact_sign = gte_nclip_exact_sign;
  t.psx_mod_instruction = g_exec_links.mod->psx_mod_instruction;
  t.psx_mod_memory_address = g_exec_links.mod->psx_mod_memory_address;
  t.psx_mod_immediate_select = psx_mod_immediate_select;
  s_mod_try_function_replacement = g_exec_links.mod->psx_mod_try_function_replacement;
  t.psx_mod_try_function_replacement = s_mod_try_function_replacement ? mod_try_function_replacement_leaving : nullptr;
  t.psx_cpu_step_boundary_enabled = psx_cpu_step_boundary_enabled;
  t.psx_cpu_step_boundary_fn = psx_cpu_step_boundary_fn;
  t.psx_game_break = game_break_leaving;
  t.source_gpu_runtime_latch_bltz = g_exec_links.source_gpu->source_gpu_runtime_latch_bltz;
  return &t;
}

namespace {

// Whether compiled code may load and store guest RAM in place now: the
// timed loads' RAM step is all a load does, and a plain store is all a
// store does (see PsxOverlayInline). A shadow diff compares the compiled
// function's every access with the interpreter's, so it sees them all.
int inline_quiet() {
  return psx_timed_loads_ram_inline_ok() && psx_store_hooks_quiet_compiled() && !psx_overlay_shadow_diff_active();
}

PsxOverlayInline s_inline;

}  // namespace

const PsxOverlayInline* overlay_loader_inline() {
  PsxOverlayInline& t = s_inline;
  t.size = sizeof(PsxOverlayInline);
  t.version = PSX_OVERLAY_INLINE_VERSION;
  t.ram = &g_psx_ram;
  t.ram_mask = &g_psx_ram_mask;
  t.quiet = inline_quiet;
  t.store_word = psx_store_ram_compiled_word;
  t.store_half = psx_store_ram_compiled_half;
  t.store_byte = psx_store_ram_compiled_byte;
  t.cycle_count = &psx_cycle_count;
  t.cycle_batch = &g_psx_cyc_batch;
  t.next_service = &psx_next_service_cycle;
  t.service_count = &g_psx_service_count;
  t.cycle_recip_q16 = &g_psx_gcs_recip_q16;
  t.slice_lease = &g_slice_lease;
  t.icache_tags = g_psx_icache_tv;
  t.step_boundary = &g_psx_cpu_step_boundary_callback;
  t.fetch_histogram = &g_input_instruction_histogram_active;
  t.plain_store_pages = g_plain_store_pages;
  t.exec_pages = g_dirty_ram_exec_page_bitmap;  // the one the exec link hands the store path
  t.watched_words = overlay_watch_word_bitmap;
  t.store_count = &g_guest_store_count;
  t.track_last_store = &g_psx_track_last_store;
  return &t;
}

uint32_t overlay_loader_abi_tag() { return PSX_OVERLAY_ABI_TAG; }
uint32_t overlay_loader_codegen_ver() { return PSX_OVERLAY_CODEGEN_VER; }
uint32_t overlay_loader_codegen_hash() { return PSX_OVERLAY_CODEGEN_HASH; }
const char* overlay_loader_arch_abi() { return PSX_OVERLAY_ARCH_ABI; }
