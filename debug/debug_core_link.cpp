#include "debug/debug_core_link.h"

#include "core/psx_links.h"
#include "debug/card_data_writes.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"

namespace {
const PsxDebugLink kLink = {debug_server_trace_mmio_read,
                           debug_server_trace_mmio_write,
                           debug_server_trace_ram_read_watch,
                           parity_trace_note_write,
                           card_data_writes_check,
                           device_trace_note,
                           starvation_watchdog_check,
                           starvation_ring_pc_sample,
                           &g_ram_read_watch_active,
                           &g_debug_current_func_addr,
                           &g_debug_last_store_pc,
                           &debug_cpu_ptr};
}  // namespace

void debug_core_link_install() { psx_link_install_debug(&kLink); }
