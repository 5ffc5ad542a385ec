// Seam: the on-screen display and its renderers are not built yet. Messages
// and the status line are kept (nothing is drawn); the video telemetry counts
// presents and reports no cadence statistics.
#include "menu/host_osd.h"

#include <string>

namespace {
std::string s_last_message;
std::string s_status;
uint64_t s_presents = 0;
}  // namespace

void host_osd_push(const char* text, uint32_t) { s_last_message = text ? text : ""; }
void host_osd_set_status(const char* text) { s_status = text ? text : ""; }
void host_osd_set_rec(int) {}
void host_osd_draw_sdl(PsxSdlRenderer*) {}
const char* host_osd_last_message() { return s_last_message.c_str(); }
const char* host_osd_status() { return s_status.c_str(); }

void psx_video_telemetry_compose(int, int, int, int, int, int, int, int) {}
void psx_video_telemetry_present(int) { ++s_presents; }
void psx_video_telemetry_cadence(uint32_t, int, PsxVideoCadence* out) {
  if (out) *out = {0.0, 0, 0};
}
uint64_t psx_video_telemetry_presents() { return s_presents; }
