// Hands the BIOS module loader (in the core) what a module needs from guest
// code execution and the subsystems above it: the overlay loader's library
// opener and callbacks table, and the host-table slots owned by the guest
// code dispatch, the game-start marker, the debug server and the mods (the
// last two through the exec links, so whatever is installed when a module
// calls is what it reaches).
#include "core/guest_trace.h"
#include "core/psx_bios_module.h"
#include "exec/autocompile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_core_link.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "overlay_codegen_hash.h"

static_assert(PSX_BIOS_MODULE_CODEGEN_HASH == PSX_OVERLAY_CODEGEN_HASH,
              "BIOS modules and overlays come from the same code generator");

namespace {

void trace_dispatch(CPUState* cpu, uint32_t pc) {
  g_exec_links.debug->debug_server_trace_dispatch(cpu, pc);
}
void log_probe(uint32_t kind, uint32_t pc, uint32_t value) {
  g_exec_links.debug->debug_server_log_probe(kind, pc, value);
}
void segment_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
  g_exec_links.debug->psx_segment_miss_record_kind(pc, home, ra, sp, frame, kind);
}
int dispatch_guest_function(CPUState* cpu, uint32_t address) {
  return g_exec_links.mod->psx_mod_dispatch_guest_function(cpu, address);
}

const PsxBiosModuleLink kLink = {psx_overlay_posix_library_open,
                                 psx_overlay_posix_library_symbol,
                                 psx_overlay_posix_library_close,
                                 overlay_loader_callbacks,
                                 overlay_loader_arch_abi,
                                 autocompile_toolchain_available,
                                 dirty_ram_dispatch,
                                 psx_game_address_in_text,
                                 fntrace_is_game_started,
                                 fntrace_record,
                                 trace_dispatch,
                                 log_probe,
                                 segment_miss,
                                 &g_psx_dispatch_depth,
                                 &g_dispatch_static_hits,
                                 &g_debug_current_func_addr,
                                 &s_frame_count,
                                 &g_psx_mod_guest_functions,
                                 dispatch_guest_function,
                                 &g_psx_func_override_hook};

}  // namespace

void bios_module_core_link_install() { psx_link_install_bios_module(&kLink); }
