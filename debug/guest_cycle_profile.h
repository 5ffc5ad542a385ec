#pragma once
// The guest cycle profile: every `period` emulated cycles (PSX_GCP_PERIOD,
// base 0; unset or empty: 4096; 0: no profile) the cycle counter's sample
// hook, called at the first device service past each sample point with the
// periods passed as the weight, records where the guest
// is (function, return address, overlay code, dispatch target, execution
// phase) into a ring of the newest 524,288 samples, allocated at the first
// sample. Installed when the debug server starts; emulator thread only.

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kGcpRingSize = 524288;

struct GcpSample {
  uint64_t cycle;
  uint32_t frame;
  uint32_t block;
  uint32_t fn;
  uint32_t ra;
  uint32_t native;
  uint32_t disp;
  uint32_t weight;
  uint8_t phase;  // 0 other, 1 interpreter, 2 native overlay code, 3 static compiled code
  uint8_t flags;  // 1: in an exception
};

// Reads PSX_GCP_PERIOD and installs the hook (none for a period of 0); the
// period.
uint32_t guest_cycle_profile_install();
// Removes the hook (the server stopped): the cycle counter samples no more.
void guest_cycle_profile_uninstall();
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint64_t guest_cycle_profile_oldest();
// 1 when `seq` is below the total and still held.
int guest_cycle_profile_get(uint64_t seq, GcpSample* out);
// The held samples of frames frame_lo..frame_hi (frame_hi < 0: no limit) as
// CSV into `stream`; 1, or 0 on a write error. Rows and summed weight.
int guest_cycle_profile_write_csv(std::FILE* stream, uint32_t frame_lo, int64_t frame_hi, uint64_t* rows,
                                  uint64_t* weight);
// The execution phase in the profile's terms.
int guest_cycle_profile_phase();
