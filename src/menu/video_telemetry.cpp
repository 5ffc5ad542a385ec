// Seam: the video telemetry is not built yet. It counts presents and reports
// no cadence statistics.
#include "menu/video_telemetry.h"

namespace {
uint64_t s_presents = 0;
}  // namespace

void psx_video_telemetry_compose(int, int, int, int, int, int, int, int) {}
void psx_video_telemetry_present(int) { ++s_presents; }
void psx_video_telemetry_cadence(uint32_t, int, PsxVideoCadence* out) {
  if (out) *out = {0.0, 0, 0};
}
uint64_t psx_video_telemetry_presents() { return s_presents; }
