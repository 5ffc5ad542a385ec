// The guest cycle profile.
#include "debug/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/fntrace_rings.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

namespace {

GcpSample* s_gcp = nullptr;
uint64_t s_gcp_total = 0;
uint32_t s_period = 4096;

// Adapts the cycle counter's four-argument hook to gcp_record. Its address also serves as the mark
// by which the uninstall recognises its own hook.
void hook(uint64_t now, uint32_t periods, uint32_t, uint64_t) { gcp_record(now, periods); }

}  // namespace

int guest_cycle_profile_phase() {
  // The run-time's phases: 0 compiled code, 1 interpreter, 2 native overlay
  // code, 3 nested guest call, 4 render-pass re-execution.
  switch (psx_exec_phase()) {
    // The run-time's numbers are mapped, not passed through: its 0 (compiled code) becomes 3,
    // while nested guest calls and render-pass re-execution both fall into 0, "other".
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

uint32_t guest_cycle_profile_install() {
  // The cycle counter samples at the first device service past each sample
  // point and adds no service of its own, so a profiled run plays exactly as
  // one without the profile (PSX_GCP_PERIOD=0 switches it off).
  const char* v = std::getenv("PSX_GCP_PERIOD");
  // Base 0 accepts hexadecimal, so "0x1000" gives 4096. Text that does not start with a number
  // gives 0, which switches the profile off.
  s_period = v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : 4096;
  psx_cycle_sample_period = s_period;
  psx_cycle_sample_hook = s_period ? hook : nullptr;
  return s_period;
}

void guest_cycle_profile_uninstall() {
  // Another hook may have been installed since; then both the hook and its period are left alone.
  if (psx_cycle_sample_hook != hook) return;
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
}

// The weight is the number of periods passed since the last sample, so summed weights stay
// proportional to guest time even when one device service comes several periods late.
void gcp_record(uint64_t cycle, uint32_t weight) {
  if (!s_gcp) {
    s_gcp = static_cast<GcpSample*>(psx::calloc_ring(kGcpRingSize, sizeof(GcpSample)));
    if (!s_gcp) return;
  }
  GcpSample& s = s_gcp[s_gcp_total & (kGcpRingSize - 1)];
  // The run-time keeps no last-block address: block reads 0.
  s = {cycle,
       static_cast<uint32_t>(s_frame_count),
       0,
       g_psx_last_fn_entry,
       debug_guest_ra(),
       overlay_loader_native_inprogress(),
       g_debug_current_func_addr,
       weight,
       static_cast<uint8_t>(guest_cycle_profile_phase()),
       static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)};
  ++s_gcp_total;
}

uint32_t guest_cycle_profile_period() { return s_period; }
uint64_t guest_cycle_profile_total() { return s_gcp_total; }
// With a total of 600000 the oldest held sample is 75712, as 600000 - 524288 = 75712.
uint64_t guest_cycle_profile_oldest() { return s_gcp_total > kGcpRingSize ? s_gcp_total - kGcpRingSize : 0; }

int guest_cycle_profile_get(uint64_t seq, GcpSample* out) {
  // A null ring means that nothing was recorded yet or that its allocation failed; no seq is
  // readable then.
  if (!s_gcp || seq >= s_gcp_total || s_gcp_total - seq > kGcpRingSize) return 0;
  if (out) *out = s_gcp[seq & (kGcpRingSize - 1)];
  return 1;
}

int guest_cycle_profile_write_csv(std::FILE* f, uint32_t frame_lo, int64_t frame_hi, uint64_t* rows,
                                  uint64_t* weight) {
  if (!f) return 0;
  uint64_t n = 0, w = 0;
  bool ok = std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f) >= 0;
  for (uint64_t seq = guest_cycle_profile_oldest(); ok && seq < s_gcp_total; ++seq) {
    GcpSample s{};
    if (!guest_cycle_profile_get(seq, &s)) continue;
    // The sign of frame_hi is tested before the cast, since a negative limit would otherwise turn
    // into a huge unsigned one. Both ends of the frame range are inclusive.
    if (s.frame < frame_lo || (frame_hi >= 0 && s.frame > static_cast<uint64_t>(frame_hi))) continue;
    ok = std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(seq),
                      static_cast<unsigned long long>(s.cycle), s.frame, s.weight, static_cast<unsigned>(s.phase),
                      static_cast<unsigned>(s.flags), s.block, s.fn, s.ra, s.native, s.disp) > 0;
    ++n;
    w += s.weight;
  }
  // Either result pointer may be null.
  if (rows) *rows = n;
  if (weight) *weight = w;
  return ok ? 1 : 0;
}
