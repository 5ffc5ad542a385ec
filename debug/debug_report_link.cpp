/*
 * Gathers the debug server's counters, trace readers and JSON ring dumps into one constant table
 * of functions and hands its address to the report links, so that report code can reach them
 * without naming them.
 */
#include "debug/debug_report_link.h"

#include "core/report_links.h"
#include "debug/ce_profile.h"
#include "debug/debug_server.h"
#include "debug/dispatch_trace.h"
#include "debug/freeze_dump_rings.h"
#include "debug/segment_miss.h"

namespace {
// Entries are matched to the fields of PsxDebugReportLink by position, so a field added or moved
// there needs the same change here. Two entries of equal signature exchanged by mistake would
// still compile.
const PsxDebugReportLink kLink = {crash_trace_unknown_seq_get,
                                  crash_trace_unknown_get,
                                  psx_segment_miss_total,
                                  psx_segment_miss_unique,
                                  psx_segment_miss_summary,
                                  psx_segment_miss_kind_name,
                                  debug_server_dirty_block_record,
                                  ce_profile_json,
                                  debug_server_get_tcp_stall_ms,
                                  debug_server_get_tcp_drops,
                                  debug_server_freeze_dump_wtrace_all_json,
                                  debug_server_freeze_dump_wtrace_json,
                                  debug_server_freeze_dump_frame_history_json,
                                  debug_server_freeze_dump_sio_pc_json,
                                  debug_server_freeze_dump_thread_trace_json,
                                  debug_server_freeze_dump_restore_trace_json,
                                  debug_server_freeze_dump_fn_entry_json,
                                  debug_server_freeze_dump_dirty_block_json};
}  // namespace

// The table has static storage, so the pointer given away stays valid for the rest of the run.
void debug_report_link_install() { psx_report_link_install_debug(&kLink); }
