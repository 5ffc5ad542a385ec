#include "debug/debug_startup.h"

#include <cstdlib>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "debug/debug_trace_ranges.h"
#include "debug/fntrace_rings.h"
#include "debug/frame_record.h"
#include "debug/guest_cycle_profile.h"
#include "debug/phase_sampler.h"
#include "debug/mmio_trace.h"
#include "debug/pc_probe.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "exec/pgxp.h"
#include "widescreen/ws_census.h"

void debug_startup_read_options() {
  if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v)
    debug_record_frame_arm(static_cast<int64_t>(std::strtoll(v, nullptr, 0)));
  debug_read_watch_from_env();
  pc_probe_from_env();
  cyc_watch_from_env();
}

void debug_startup_prepare_rings() {
  frame_record_on_start();
  wtrace_on_start();
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  fntrace_rings_on_start();
  // The rings stamp the frame counter's low word (this host is little-endian).
  pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const uint32_t*>(&s_frame_count));
  mmio_trace_on_start();
  // The cycle profile samples from the server's start on (not from the
  // CPU's hand-over, which may come before or without a server).
  guest_cycle_profile_install();
  // One phase sampler per process, from the first start on.
  phase_sampler_start();
  // The census records from here on: the server's census command reads it.
  ws_census_set_reader(1);
  // Under PSX_RESIDENT_RINGS the devices' fixed traces and tables in static
  // storage come into memory now rather than a page at a time over the
  // session (as the server's own rings do when each is made).
  psx::make_filling_storage_resident();
  // And the overlay capture's snapshot buffers, which a capture after the
  // first minute would otherwise bring in then.
  overlay_capture_make_snapshots_resident();
}
