#include "debug/debug_startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/guest_trace.h"
#include "debug/debug_trace_ranges.h"
#include "debug/frame_record.h"
#include "debug/mmio_trace.h"
#include "debug/pc_probe.h"
#include "exec/fntrace.h"
#include "exec/pgxp.h"

namespace {

FnFilter s_fn_filter{0, 0, 0xFFFFFFFFu};

bool blank(char c) { return c == ' ' || c == '\t'; }

void fn_filter_from_env() {
  s_fn_filter = {0, 0, 0xFFFFFFFFu};
  const char* v = std::getenv("PSX_FN_FILTER");
  if (!v || !*v) return;
  char* end = nullptr;
  errno = 0;
  const unsigned long lo = std::strtoul(v, &end, 0);
  if (end == v || errno) return;
  const char* p = end;
  while (blank(*p)) ++p;
  if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
  ++p;
  while (blank(*p)) ++p;
  const char* hi_text = p;
  const unsigned long hi = std::strtoul(hi_text, &end, 0);
  if (end == hi_text || errno) return;
  if (lo < hi) s_fn_filter = {1, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
}

}  // namespace

FnFilter debug_fn_filter() { return s_fn_filter; }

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
  fn_filter_from_env();
  // The rings stamp the frame counter's low word (this host is little-endian).
  pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const uint32_t*>(&s_frame_count));
  mmio_trace_on_start();
}
