/*
 * Hands the core and the widescreen code their way into the interpreter and overlay loader, as
 * tables of addresses rather than direct calls. Both tables are constants with static storage, so
 * the pointers given out by the install function stay valid for the whole run.
 */
#include "exec/exec_core_link.h"

#include "core/psx_links.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/gte.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp.h"
#include "exec/text_source_guard.h"
#include "widescreen/ws_links.h"

namespace {
// The initializers are positional, so their order must match the members of PsxExecLink; two
// neighbours of the same type, such as the executed-code bitmaps, could be swapped without a
// compile error. State entered with & is shared by address, so a reader sees its current value,
// not a copy from install time. The two exec bitmaps are the ones exec_step_prologue marks: pc
// 0x80010008 sets bit 2 of word 0x200 in the first and bit 16 of word 0 in the second. Clear them
// together, since a word already marked skips setting its page bit.
const PsxExecLink kLink = {&g_ls_mode,
                           &g_ls_suppress_record,
                           &g_ls_replay_active,
                           ls_read_hook,
                           ls_write_hook,
                           ls_shadow_record_unreplayable,
                           pgxp_invalidate_word,
                           overlay_loader_note_code_write,
                           overlay_loader_active_write_check,
                           overlay_loader_resync_validation_after_restore,
                           fntrace_is_game_started,
                           dirty_ram_irq_ambient_resync_after_restore,
                           psx_text_source_mismatch,
                           g_dirty_ram_exec_pc_bitmap,
                           g_dirty_ram_exec_page_bitmap,
                           g_dirty_ram_dispatch_pc_bitmap,
                           &g_dirty_ram_dispatch_seg_bitmap[0][0],
                           &g_psx_dispatch_depth,
                           &g_dirty_interp_active,
                           &g_exec_phase,
                           &g_dirty_safe_resume_pc,
                           &g_cosim_dirty_pump_site,
                           &g_precise_mode,
                           &g_call_unit_depth,
                           ls_note_exception_entry,
                           dirty_ram_checkpoint_enter,
                           dirty_ram_checkpoint_leave,
                           overlay_loader_shadow_escape_fixup,
                           overlay_loader_shadow_scheduler_escape_fixup,
                           overlay_loader_shadow_native_thread_switch_bail,
                           ls_note_access,
                           ls_replay_bus_wait};
// The widescreen normal-clip branches ask the GTE's precise NCLIP verdicts.
const WsGteLink kWsGteLink = {
    [](int zero, uint32_t pc) { return gte_nclip_zero_positive(zero, pc); },
    [](int32_t native, int* out_sign, int) { return gte_nclip_native_wide_sign(native, out_sign); },
    [](int32_t native, int* out_sign, int) { return gte_nclip_native_wide_previous_sign(native, out_sign); }};
}  // namespace

void exec_core_link_install() {
  psx_link_install_exec(&kLink);
  // The two native-sign lambdas in this table drop their last int argument, so whatever the caller
  // passes there has no effect.
  ws_link_install_gte(&kWsGteLink);
  bios_module_core_link_install();
}
