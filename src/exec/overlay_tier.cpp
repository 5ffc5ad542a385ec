// Tier holds, the load freeze and the witness of the holds.
#include "exec/overlay_tier.h"

#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "exec/overlay_loader_internal.h"

namespace {

// Counts the holds of two holders, keeps native execution off while either count is nonzero, and
// records what happened meanwhile. The first hold saves the native switch and takes a snapshot,
// each report of a refused admission or dispatch compares the present state with that snapshot,
// and the last release takes the end point and restores the switch. All of it lives in this one
// static witness, whose counters and violation bits accumulate over successive holds. The load
// freeze is a separate flag that only blocks admission.
OverlayTierWitness s_tier_witness{};
// Meaningful only during a hold; written by the first hold and read by the last release.
int s_saved_native_exec = 1;
int s_load_freeze = 0;

bool hold_active() {
  return s_tier_witness.holders_replay != 0 || s_tier_witness.holders_netplay != 0;
}

// Counters stop at all ones instead of wrapping to 0, and the overflow field tells a reader that
// the count is then a lower bound.
void bump(uint64_t& counter) {
  if (counter == ~0ull) {
    s_tier_witness.overflow = 1;
    return;
  }
  ++counter;
}

OverlayTierPoint now_point() {
  OverlayTierPoint p{};
  p.frame = s_frame_count;
  p.cycle = psx_get_cycle_count();
  p.candidates = static_cast<uint32_t>(ovl::s_cand_count);
  p.dlls = static_cast<uint32_t>(ovl::s_ndlls);
  p.native_entries = ovl::s_native_calls_total;
  return p;
}

// The violations found now against the beginning of the hold; the first
// check that finds one records where it happened.
void violation_check(uint32_t phys) {
  // With 4 candidates and 2 libraries at the beginning, 5 and 3 now give bits 2 and 4, so 6. The
  // test is for inequality, so a drop counts as much as a rise.
  const OverlayTierPoint& b = s_tier_witness.begin;
  uint32_t bits = 0;
  if (ovl::s_native_exec) bits |= kTierViolationNativeOn;
  if (static_cast<uint32_t>(ovl::s_cand_count) != b.candidates) bits |= kTierViolationCandidates;
  if (static_cast<uint32_t>(ovl::s_ndlls) != b.dlls) bits |= kTierViolationLibraries;
  if (ovl::s_native_calls_total != b.native_entries) bits |= kTierViolationNativeCalls;
  if (bits == 0) return;
  // Has to come before the bits are merged below, since an empty set is what marks the first
  // violation. Later ones add bits but leave the recorded place alone.
  if (s_tier_witness.violations == 0) {
    s_tier_witness.first_violation_frame = s_frame_count;
    s_tier_witness.first_violation_cycle = psx_get_cycle_count();
    s_tier_witness.first_violation_pc = phys;
  }
  s_tier_witness.violations |= bits;
}

// Gives null for an unknown holder, which hold and release both take as a request to ignore.
uint32_t* holder_count(uint32_t holder) {
  if (holder == kOverlayTierHolderReplay) return &s_tier_witness.holders_replay;
  if (holder == kOverlayTierHolderNetplay) return &s_tier_witness.holders_netplay;
  return nullptr;
}

// The measurement id of the witness: at most 96 characters, each a letter, a
// digit or one of "-.:_"; anything else gives an empty id.
const char* measurement_id() {
  // The id is printed into the JSON without escaping; the permitted characters include no quote or
  // backslash, so it cannot break the string.
  const char* v = psx::env_get("PSX_TIER_WITNESS_ID");
  if (!v) return "";
  const std::size_t n = std::strlen(v);
  if (n > 96) return "";
  for (std::size_t i = 0; i < n; ++i) {
    const char c = v[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return "";
  }
  return v;
}

}  // namespace

// A copy of hold_active() in one integer. Each change of the holder counts has to update it as
// well, or the inline test in the header disagrees with the witness.
int g_overlay_tier_held = 0;

int overlay_loader_tier_hold(uint32_t holder) {
  uint32_t* count = holder_count(holder);
  if (!count) return 0;
  if (*count == 0xFFFFFFFFu) {
    s_tier_witness.overflow = 1;
    return 0;
  }
  // Runs only for the first hold, before its count rises. If a second holder ran it too, the saved
  // switch would become the 0 set here and the last release would leave native execution off.
  if (!hold_active()) {
    s_saved_native_exec = ovl::s_native_exec;
    s_tier_witness.begin = now_point();
    bump(s_tier_witness.intervals);
    ovl::s_native_exec = 0;
  }
  ++*count;
  g_overlay_tier_held = 1;
  // Comes after the switch is off; checked earlier, a run with native execution on would record a
  // violation at the start of its own hold.
  violation_check(0);
  return 1;
}

void overlay_loader_tier_release(uint32_t holder) {
  uint32_t* count = holder_count(holder);
  if (!count || *count == 0) return;
  // Checked while the hold still stands and before the switch is restored, because restoring it
  // would itself look like a violation.
  if (hold_active()) violation_check(0);
  --*count;
  g_overlay_tier_held = hold_active() ? 1 : 0;
  // With replay 1 and netplay 1, releasing replay leaves netplay holding and nothing is restored;
  // only the release that brings both counts to 0 gets here.
  if (!hold_active()) {
    s_tier_witness.end = now_point();
    ovl::s_native_exec = s_saved_native_exec;
  }
}

void overlay_loader_set_load_freeze(int freeze) {
  // Only a lift during a hold is counted. The flag changes either way, but
  // overlay_loader_load_frozen goes on returning 1 until the hold ends.
  if (!freeze && hold_active()) bump(s_tier_witness.blocked_flag_changes);
  s_load_freeze = freeze != 0 ? 1 : 0;
}

int overlay_loader_load_frozen() { return (hold_active() || s_load_freeze) ? 1 : 0; }

void overlay_tier_witness_admission_blocked() {
  // Outside a dispatch there is no address to blame, so 0 is passed.
  violation_check(0);
  bump(s_tier_witness.admission_checks);
  bump(s_tier_witness.blocked_admissions);
}

void overlay_tier_witness_dispatch_blocked(uint32_t phys) {
  violation_check(phys);
  bump(s_tier_witness.dispatch_checks);
  bump(s_tier_witness.blocked_dispatches);
}

void overlay_tier_witness_dispatches_blocked(uint32_t phys, uint64_t n) {
  if (n == 0) return;
  // Nothing between them can change what the check finds: one is all of them.
  violation_check(phys);
  for (uint64_t* counter : {&s_tier_witness.dispatch_checks, &s_tier_witness.blocked_dispatches}) {
    // Tests for overflow without adding first. At two below the maximum, n = 2 lands exactly on
    // the maximum with no overflow, while n = 3 saturates and sets the flag, just as three single
    // bumps would.
    if (*counter > ~0ull - n) {
      *counter = ~0ull;
      s_tier_witness.overflow = 1;
    } else {
      *counter += n;
    }
  }
}

void overlay_tier_witness_flag_change_blocked() { bump(s_tier_witness.blocked_flag_changes); }
void overlay_tier_witness_overflow() { s_tier_witness.overflow = 1; }

int overlay_loader_netplay_resimulating() {
  return g_psx_links.netplay->psx_netplay_is_resimulating() ? 1 : 0;
}

void overlay_loader_tier_witness(OverlayTierWitness* out) {
  if (!out) return;
  // Reading during a hold is not passive: it may record a violation, and it moves the end point to
  // the present. After the hold, the end point stays as the last release left it.
  if (hold_active()) {
    violation_check(0);
    s_tier_witness.end = now_point();
  }
  *out = s_tier_witness;
  // These present-state fields are filled in the caller's copy only; the static witness does not
  // keep them up to date.
  out->native_exec = static_cast<uint32_t>(ovl::s_native_exec);
  out->load_frozen = overlay_loader_load_frozen() ? 1u : 0u;
  out->candidates = static_cast<uint32_t>(ovl::s_cand_count);
  out->dlls = static_cast<uint32_t>(ovl::s_ndlls);
  out->native_entries = ovl::s_native_calls_total;
}

int overlay_loader_tier_witness_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  OverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  using ull = unsigned long long;
  const int n = std::snprintf(
      buf, static_cast<std::size_t>(size),
      "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"%s\",\"tree\":\"%s\",\"measurement\":\"%s\","
      "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,"
      "\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,"
      "\"admission_checks\":%llu,\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,"
      "\"blocked_dispatches\":%llu,\"blocked_flag_changes\":%llu,"
      "\"begin\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},"
      "\"end\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},"
      "\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
      "", "", measurement_id(), w.holders_replay, w.holders_netplay, w.native_exec, w.load_frozen,
      w.candidates, w.dlls, static_cast<ull>(w.native_entries), static_cast<ull>(w.intervals),
      static_cast<ull>(w.admission_checks), static_cast<ull>(w.blocked_admissions),
      static_cast<ull>(w.dispatch_checks), static_cast<ull>(w.blocked_dispatches),
      static_cast<ull>(w.blocked_flag_changes), static_cast<ull>(w.begin.frame),
      static_cast<ull>(w.begin.cycle), w.begin.candidates, w.begin.dlls,
      static_cast<ull>(w.begin.native_entries), static_cast<ull>(w.end.frame),
      static_cast<ull>(w.end.cycle), w.end.candidates, w.end.dlls,
      static_cast<ull>(w.end.native_entries), w.violations,
      static_cast<ull>(w.first_violation_frame), static_cast<ull>(w.first_violation_cycle),
      w.first_violation_pc, w.overflow);
  // snprintf returns the length it needed without the terminator, so n equal to size is already
  // one byte too long. The cut text is emptied so that no caller parses half an object.
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return 0;
  }
  return n;
}

// The held flag is cleared along with the counts because it is stored apart from them. The
// loader's own native switch is not written here.
void overlay_tier_reset_for_tests() {
  s_tier_witness = OverlayTierWitness{};
  g_overlay_tier_held = 0;
  s_saved_native_exec = 1;
  s_load_freeze = 0;
}
