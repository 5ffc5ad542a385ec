#pragma once
// The publish ring: every guest PC that an exception, an interrupt or the
// interpreter's exit hands back to the dispatcher, with the site that
// published it (the last 1,024).
//
// Emulator thread only.

#include <cstdint>

inline constexpr uint32_t kPublishRingSize = 1024;

struct PublishRecord {
  uint64_t seq;
  uint64_t cycle;  // guest cycles at the note
  uint32_t frame;  // low 32 bits of the frame counter
  uint32_t site;   // see psx_publish_site_name
  uint32_t pc;     // the published PC
  uint32_t aux;    // a value of the site's choice
  uint32_t dispatchable;
};

// Appends a note and returns whether pc is dispatchable (neither 0 nor the
// exception sentinel 0x80000048).
int psx_publish_note(int site, uint32_t pc, uint32_t aux);
// Notes since start.
uint64_t psx_publish_seq();
// Note n while the ring still holds it (n < count, count - n <= 1,024), else
// null.
const PublishRecord* psx_publish_get(uint64_t n);
// The newest note among the last min(count, 1,024) whose pc equals pc in the
// low 29 bits, else null.
const PublishRecord* psx_publish_last_for(uint32_t pc);
// "epc_real", "epc_sentinel", "epc_delay_slot", "cop0_swi", "sched_resume_at",
// "sched_tcb", "rfe", "deferred_switch", "precise_exit", "interp_exit" for
// sites 1 to 10, "unknown" otherwise.
const char* psx_publish_site_name(uint32_t site);
