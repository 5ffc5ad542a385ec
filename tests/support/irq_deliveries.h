#pragma once
// Where a run delivered its interrupts: every exception delivery the
// interrupt check makes (debug event kind 1) with the guest cycle it entered
// at and the PC it will resume at. Watching installs a copy of the session's
// debug link whose event hook notes each delivery and calls through; the
// link the session had goes back when the watch ends. Emulator thread only.

#include <cstdint>
#include <vector>

#include "base/fnv64.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

namespace irq_deliveries {

struct Delivery {
  uint64_t cycle;
  uint32_t resume_pc;
  bool operator==(const Delivery& o) const { return cycle == o.cycle && resume_pc == o.resume_pc; }
};

struct Watch {
  std::vector<Delivery> seen;
  uint64_t hash = kPsxFnv64Basis;  // over (cycle, resume PC) of each, in order
  const PsxDebugLink* session = nullptr;
  PsxDebugLink hooked{};
};

inline Watch& watch() {
  static Watch w;
  return w;
}

inline void note_event(uint32_t kind, uint32_t value) {
  Watch& w = watch();
  if (kind == 1) {
    w.seen.push_back(Delivery{psx_cycle_count, value});
    w.hash = psx_fnv64_mix(psx_fnv64_mix(w.hash, psx_cycle_count), value);
  }
  w.session->event_ring_record(kind, value);
}

// Starts a fresh record: `link`, a copy of the session's link that the
// caller installs itself (with hooks of its own), notes every delivery and
// calls through to the session's link installed now.
inline void hook(PsxDebugLink* link) {
  Watch& w = watch();
  w.seen.clear();
  w.hash = kPsxFnv64Basis;
  w.session = g_psx_links.debug;
  link->event_ring_record = note_event;
}

// Puts the session's link back; what was seen stays.
inline void end() {
  Watch& w = watch();
  if (w.session) psx_link_install_debug(w.session);
  w.session = nullptr;
}

// Starts a fresh record on the link installed now, installing the copy that
// notes (call once the session's links are in place, e.g. from a run's
// after_init).
inline void begin() {
  Watch& w = watch();
  // A watch left running (a run that failed before its end) is ended first:
  // its copy must not become the session's link it calls through to.
  if (g_psx_links.debug == &w.hooked) end();
  const PsxDebugLink* session = g_psx_links.debug;
  w.hooked = *session;
  hook(&w.hooked);
  psx_link_install_debug(&w.hooked);
}

inline const std::vector<Delivery>& seen() { return watch().seen; }
inline uint64_t hash() { return watch().hash; }

}  // namespace irq_deliveries
