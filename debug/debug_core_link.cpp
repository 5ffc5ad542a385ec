/*
 * Gathers debug hooks and the addresses of debug variables in five constant tables and hands one
 * each to the core, the disc readers, the input code, guest execution and the GPU. The tables are
 * filled by position, so the entries have to stand in the order in which each link type declares
 * its fields. Variables go in by address, which lets a reader see their present value instead of
 * the value at install time. Until debug_core_link_install runs, nothing here passes the tables
 * on.
 */
#include "debug/debug_core_link.h"

#include "core/psx_links.h"
#include "disc/disc_links.h"
#include "exec/exec_links.h"
#include "gpu/gpu_links.h"
#include "input/input_links.h"
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/debug_pad_override.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/dispatch_publish.h"
#include "debug/dispatch_trace.h"
#include "debug/event_ring.h"
#include "debug/frame_record.h"
#include "debug/mmio_trace.h"
#include "debug/frame_stamp.h"
#include "debug/gpu_timeline.h"
#include "debug/parity_trace.h"
#include "debug/pc_probe.h"
#include "debug/segment_miss.h"
#include "debug/starvation_ring.h"
#include "debug/store_checks.h"
#include "debug/thread_trace.h"

namespace {
// The bus's read trace does nothing (mmio_trace.cpp).
const int kMmioReadTraceLive = 0;

// Two entries of the same type could change places and still compile, so check a new or moved
// entry against the field order of PsxDebugLink. The last flag points at a constant 0, so a reader
// of it finds the read trace off at all times.
const PsxDebugLink kLink = {debug_server_trace_mmio_read,
                           debug_server_trace_mmio_write,
                           debug_server_trace_ram_read_watch,
                           parity_trace_note_write,
                           card_data_writes_check,
                           device_trace_note,
                           starvation_watchdog_check,
                           starvation_ring_pc_sample,
                           debug_server_poll,
                           debug_server_wait_if_paused,
                           debug_server_log_restore_event,
                           debug_server_log_thread_event,
                           event_ring_record,
                           event_ring_record_aux,
                           psx_publish_note,
                           psx_unknown_dispatch_record,
                           crash_trace_dispatch_seq_get,
                           crash_trace_dispatch_ring_get,
                           &g_ram_read_watch_active,
                           &g_debug_current_func_addr,
                           &g_debug_last_store_pc,
                           &debug_cpu_ptr,
                           debug_server_get_status,
                           &g_debug_store_checks_live,
                           &g_parity_trace_armed,
                           parity_trace_record,
                           &kMmioReadTraceLive,
                           debug_server_wait_request};

const DiscDebugLink kDiscLink = {host_span_begin, host_span_end};

// Installed through input_link_install_debug. debug_server_update_poll returns a pad word, so that
// hook can change what a poll sees and does not merely record it.
const SioDebugLink kSioLink = {card_data_writes_arm, card_read_summary_record, starvation_ring_record,
                               debug_server_log_sio_write, debug_server_update_poll,
                               debug_server_input_override_active};

// The parity flag and recorder are the same ones kLink carries, so arming the parity trace shows
// in both tables at once.
const ExecDebugLink kExecLink = {host_span_begin,
                                 host_span_end,
                                 &g_parity_trace_armed,
                                 parity_trace_record,
                                 debug_server_trace_dispatch,
                                 debug_server_log_probe,
                                 psx_segment_miss_record_kind,
                                 debug_server_dirty_break_maybe_pause,
                                 debug_server_trace_dispatch_idle};

const GpuDebugLink kGpuLink = {gpu_timeline_note};
}  // namespace

// The tables have static storage, so the pointers passed here stay valid until the process ends.
void debug_core_link_install() {
  psx_link_install_debug(&kLink);
  disc_link_install_debug(&kDiscLink);
  input_link_install_debug(&kSioLink);
  exec_link_install_debug(&kExecLink);
  gpu_link_install_debug(&kGpuLink);
}
