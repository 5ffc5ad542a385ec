/*
 * Keeps a fixed ring of published PCs, each stamped with cycle, frame and site. psx_publish_note
 * fills the slot at the running count modulo the ring size, and the lookups use the same count to
 * tell which notes are still held. They return pointers into the ring itself, so a later note can
 * overwrite the record behind one.
 */
#include "debug/dispatch_publish.h"

#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "core/traps.h"

namespace {
PublishRecord s_ring[kPublishRingSize];
uint64_t s_count = 0;
}  // namespace

int psx_publish_note(int site, uint32_t pc, uint32_t aux) {
  PublishRecord& r = s_ring[s_count % kPublishRingSize];
  r.seq = s_count;
  r.cycle = psx_get_cycle_count();
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.site = static_cast<uint32_t>(site);
  r.pc = pc;
  r.aux = aux;
  const int dispatchable = psx_is_dispatchable(pc) ? 1 : 0;
  ++s_count;
  r.dispatchable = static_cast<uint32_t>(dispatchable);
  return dispatchable;
}

uint64_t psx_publish_seq() { return s_count; }

const PublishRecord* psx_publish_get(uint64_t n) {
  // After 1,030 notes, note 6 is the oldest still held (1030 - 6 = 1024); note 5 lost its slot to
  // note 1,029.
  if (n >= s_count || s_count - n > kPublishRingSize) return nullptr;
  return &s_ring[n % kPublishRingSize];
}

const PublishRecord* psx_publish_last_for(uint32_t pc) {
  const uint64_t window = s_count < kPublishRingSize ? s_count : kPublishRingSize;
  for (uint64_t back = 1; back <= window; ++back) {
    const PublishRecord& r = s_ring[(s_count - back) % kPublishRingSize];
    if ((r.pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) return &r;
  }
  return nullptr;
}

const char* psx_publish_site_name(uint32_t site) {
  static const char* const kNames[] = {"epc_real",        "epc_sentinel", "epc_delay_slot", "cop0_swi",
                                       "sched_resume_at", "sched_tcb",    "rfe",            "deferred_switch",
                                       "precise_exit",    "interp_exit"};
  return site >= 1 && site <= 10 ? kNames[site - 1] : "unknown";
}
