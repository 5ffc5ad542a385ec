/*
 * Fills four constant tables with function pointers and hands their addresses to the core, disc,
 * exec and GPU link layers. Calls from those layers then reach the mod runtime through the tables.
 * A single call to mod_core_link_install passes on all four, and no other state is kept here.
 */
#include "mods/runtime/mod_core_link.h"

#include "core/psx_links.h"
#include "disc/disc_links.h"
#include "exec/exec_links.h"
#include "gpu/gpu_links.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"

namespace {

// Filled by position, so the order here must follow the member order of DiscModLink.
const DiscModLink kDiscLink = {mod_runtime_disc_extent_start,
                               mod_runtime_disc_sector_count,
                               mod_runtime_read_disc_extent,
                               mod_runtime_patch_disc_sector,
                               mod_runtime_cdda_track_count,
                               mod_runtime_cdda_track_start,
                               mod_runtime_read_cdda_sector,
                               KestralonV4::mod_runtime_effective_disc_path};

const ExecModLink kExecLink = {psx_mod_function_entry,           psx_mod_function_entry_has_hook,
                               psx_mod_instruction,              psx_mod_memory_address,
                               psx_mod_try_function_replacement, psx_mod_dispatch_guest_function,
                               mod_runtime_on_dispatch,          psx_mod_counter_add,
                               mod_runtime_dispatch_idle};

const GpuModLink kGpuLink = {mod_texture_packet_bank, mod_texture_packet_precision, mod_runtime_on_vblank,
                             psx_mod_host_output_scope, psx_mod_counter_add};

// The save and restore pair is the one mod_runtime_disc_request wraps around a plugin's provider
// call.
const PsxModLink kCoreLink = {mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_restore,
                              psx_mod_function_entry_active, psx_mod_host_output_scope};

}  // namespace

// Only addresses are passed on. The tables have static storage, so the pointers stay valid for the
// whole run.
void mod_core_link_install() {
  psx_link_install_mod(&kCoreLink);
  disc_link_install_mod(&kDiscLink);
  exec_link_install_mod(&kExecLink);
  gpu_link_install_mod(&kGpuLink);
}
