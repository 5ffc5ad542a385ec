#include "host/present/present_ring.h"

#include <cstdint>

#include "base/zero_pages.h"
#include "gpu/gpu.h"
#include "host/session/host_frame.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/present/host_pace.h"
#include "host/present/host_present.h"
#include "host/present/host_time.h"
#include "host/session/audio_handoff.h"
#include "host/present/sw_present.h"
#include "widescreen/ws_host.h"

namespace {

PresentRingEntry s_pres_ring[kPresentRingSize];
uint64_t s_pres_ring_total = 0;

LoadTransitionEntry s_load_transitions[kLoadTransitionRingSize];
const psx::FillingStorage kTransitionStorage(s_load_transitions, sizeof s_load_transitions);
uint64_t s_load_transition_total = 0;
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

uint16_t sat16(uint64_t v) { return v > 65535u ? 65535u : static_cast<uint16_t>(v); }

}  // namespace

PresentRingEntry* present_ring_commit(uint8_t path, uint16_t width, uint16_t height,
                                      uint16_t present_width) {
  WsDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  PresentRingEntry& e = s_pres_ring[s_pres_ring_total % kPresentRingSize];
  ++s_pres_ring_total;
  e = {};
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.width = width;
  e.height = height;
  e.present_width = present_width;
  e.nw_offset = ws.nw_extra > 0 ? sat16(static_cast<uint64_t>(ws.nw_extra)) : 0;
  e.path = path;
  e.fallback = 0;
  e.ws_mode_value = static_cast<uint8_t>(ws.mode);
  e.native43_scene = ws.present_native_43 ? 1 : 0;
  const int64_t since = static_cast<int64_t>(ws.cur_frame - ws.last_tag_frame);
  e.frames_since_tag = (since > INT32_MAX || since < INT32_MIN) ? INT32_MAX : static_cast<int32_t>(since);
  e.gte_verts = sat16(ws.gte_verts);
  e.ovh_prev = sat16(ws.ovh_prims);
  e.backdrop_recent = ws.backdrop.veto ? 1 : 0;
  return &e;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingEntry* out) {
  if (seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresentRingSize) return 0;
  if (out) *out = s_pres_ring[seq % kPresentRingSize];
  return 1;
}

const char* present_ring_path_name(uint8_t path) {
  switch (path) {
    case kPresentPathBlank: return "blank";
    case kPresentPathNative43: return "native43";
    case kPresentPathWide: return "wide";
    case kPresentPathCanonical: return "canonical";
    default: return "?";
  }
}

void load_transition_note(int read, int load, int turbo, int load_run) {
  if (read == s_prev_read && load == s_prev_load && turbo == s_prev_turbo) return;
  LoadTransitionEntry& e = s_load_transitions[s_load_transition_total % kLoadTransitionRingSize];
  ++s_load_transition_total;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.host_ms = static_cast<uint32_t>(psx_host_ticks_ms());
  e.load_run = load_run > 65535 ? 65535 : static_cast<uint16_t>(load_run < 0 ? 0 : load_run);
  e.read = static_cast<uint8_t>(read);
  e.load = static_cast<uint8_t>(load);
  e.turbo = static_cast<uint8_t>(turbo);
  s_prev_read = read;
  s_prev_load = load;
  s_prev_turbo = turbo;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
  if (seq >= s_load_transition_total || s_load_transition_total - seq > kLoadTransitionRingSize)
    return 0;
  if (out) *out = s_load_transitions[seq % kLoadTransitionRingSize];
  return 1;
}

void present_session_reset() {
  fps_telemetry_reset_base_title();
  host_present_session_reset();
  fps_telemetry_reset_baseline();
  s_frame_pacer = 0;
  host_frame_skip_state_reset();
  host_present_depth24_reset();
  sdl_audio_fadein_left = 0;
  gpu_vblank_clear_deferred_present();
  smooth_60_reset_counters();
}
