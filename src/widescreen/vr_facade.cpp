#include "widescreen/vr_facade.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct SurfaceSlot {
  PsxOpenxrSurface desc;
  uint8_t* pixels;
  std::size_t capacity;
};

PsxOpenxrInput s_input{};
PsxOpenxrHands s_hands{};
PsxOpenxrInput s_injected_input{};
PsxOpenxrHands s_injected_hands{};
bool s_input_override = false;
bool s_hands_override = false;
uint64_t s_hand_sequence = 0;
SurfaceSlot s_surface[2] = {};
uint32_t s_surface_mask = 0;
double s_quad_distance = 0.0;
PsxOpenxrStats s_stats{};
double s_offset[3] = {0.0, 0.0, 0.0};
double s_pitch = 0.0;
bool s_pose_armed = false;
const PsxOpenxrBackend* s_backend = nullptr;

// The statistics as they stand: the back end's when one is plugged in.
PsxOpenxrStats stats_now() {
  PsxOpenxrStats st;
  std::memcpy(&st, &s_stats, sizeof(st));
  if (s_backend) s_backend->stats(&st);
  return st;
}

void reset_hands() {
  std::memset(&s_hands, 0, sizeof(s_hands));
  s_hands.size = sizeof(PsxOpenxrHands);
  s_hands.age_ms = 0xFFFFFFFFu;
  s_hands.sequence = ++s_hand_sequence;
}

void free_surfaces() {
  for (SurfaceSlot& s : s_surface) {
    std::free(s.pixels);
    s.pixels = nullptr;
    s.capacity = 0;
  }
}

bool bit01(uint32_t v) { return v <= 1; }
bool unit_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

template <typename T>
bool finite_within(const T* v, int n, double limit) {
  double sq = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
    sq += static_cast<double>(v[i]) * v[i];
  }
  return std::sqrt(sq) <= limit;
}

template <typename T>
bool finite_all(const T* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

template <typename T>
double norm2(const T* q) {
  return static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] + static_cast<double>(q[2]) * q[2] +
         static_cast<double>(q[3]) * q[3];
}

bool input_valid(const PsxOpenxrInput& in) {
  if (in.size != sizeof(PsxOpenxrInput) || !bit01(in.focused)) return false;
  for (int c = 0; c < 2; ++c) {
    if (!bit01(in.active[c]) || !bit01(in.trigger_active[c]) || !bit01(in.squeeze_active[c])) return false;
    if (!finite_within(in.stick[c], 2, 1.0)) return false;
    if (!unit_range(in.trigger[c]) || !unit_range(in.squeeze[c])) return false;
    if (in.buttons[c] >= 16 || in.buttons_active[c] >= 16) return false;
  }
  return true;
}

bool hands_valid(const PsxOpenxrHands& h) {
  if (h.size != sizeof(PsxOpenxrHands) || !bit01(h.focused) || !bit01(h.origin_valid)) return false;
  if (!finite_within(h.origin_position_m, 3, 100.0) || !finite_all(h.origin_orientation_xyzw, 4)) return false;
  if (h.origin_valid) {
    const double n = norm2(h.origin_orientation_xyzw);
    if (n < 0.5 || n > 1.5) return false;
  }
  for (const auto& hand : h.pose)
    for (const PsxOpenxrHandPose& p : hand) {
      if (!bit01(p.active) || p.flags >= 16) return false;
      if (!finite_within(p.position_m, 3, 100.0) || !finite_all(p.orientation_xyzw, 4)) return false;
      if (p.flags & 3u) {
        const double n = norm2(p.orientation_xyzw);
        if (n < 0.5 || n > 1.5) return false;
      }
    }
  return true;
}

}  // namespace

int psx_openxr_enable(int on) {
  free_surfaces();
  std::memset(&s_input, 0, sizeof(s_input));
  reset_hands();
  std::memset(&s_injected_hands, 0, sizeof(s_injected_hands));
  s_surface_mask = 0;
  s_quad_distance = 0.0;
  std::memset(&s_stats, 0, sizeof(s_stats));
  s_stats.stage = "not_compiled";
  s_input_override = false;
  s_hands_override = false;
  return on ? 0 : 1;
}

void psx_openxr_shutdown() {
  free_surfaces();
  std::memset(&s_input, 0, sizeof(s_input));
  reset_hands();
  std::memset(&s_injected_hands, 0, sizeof(s_injected_hands));
  s_surface_mask = 0;
  s_quad_distance = 0.0;
  s_input_override = false;
  s_hands_override = false;
  s_stats.enabled = 0;
}

void psx_openxr_recenter() { reset_hands(); }

int psx_openxr_session_active() {
  const PsxOpenxrStats st = stats_now();
  return st.compiled && st.enabled && st.running && st.initialized ? 1 : 0;
}

void psx_openxr_stats(PsxOpenxrStats* out) {
  if (!out) return;
  const PsxOpenxrStats st = stats_now();
  std::memcpy(out, &st, sizeof(st));
}

void psx_openxr_backend_install(const PsxOpenxrBackend* backend) { s_backend = backend; }

int psx_openxr_view(int) { return 0; }
int psx_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
  return s_backend ? s_backend->begin(width, height, units_per_meter) : 0;
}
int psx_openxr_quad(double distance_m, double width_m, double height_m) {
  return s_backend ? s_backend->quad(distance_m, width_m, height_m) : 0;
}
int psx_openxr_end(int submit, PsxOpenxrCopyFn copy) { return s_backend ? s_backend->end(submit, copy) : 0; }
void psx_openxr_native_metadata(uint64_t frame) {
  if (s_backend) s_backend->native_metadata(frame);
}
void psx_openxr_pair_metadata(const void* pair) {
  if (s_backend) s_backend->pair_metadata(pair);
}

int psx_openxr_input(PsxOpenxrInput* out) {
  if (!out || out->size != sizeof(PsxOpenxrInput)) return 0;
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof(s_input));
  if (!s_input_override) {
    reset_hands();
  } else {
    s_input = s_injected_input;
    s_input.synthetic = 1;
    if (s_input.focused) {
      for (int c = 0; c < 2; ++c) {
        if (!s_input.active[c]) s_input.stick[c][0] = s_input.stick[c][1] = 0.0f;
        if (!s_input.trigger_active[c]) s_input.trigger[c] = 0.0f;
        if (!s_input.squeeze_active[c]) s_input.squeeze[c] = 0.0f;
        s_input.buttons[c] &= s_input.buttons_active[c];
      }
    } else {
      std::memset(s_input.stick, 0, sizeof(s_input.stick));
      std::memset(s_input.trigger, 0, sizeof(s_input.trigger));
      std::memset(s_input.squeeze, 0, sizeof(s_input.squeeze));
      std::memset(s_input.buttons, 0, sizeof(s_input.buttons));
      reset_hands();
    }
  }
  s_input.size = sizeof(PsxOpenxrInput);
  s_input.sequence = seq + 1;
  *out = s_input;
  return 1;
}

void psx_openxr_input_snapshot(PsxOpenxrInput* out) {
  if (out) *out = s_input;
}

int psx_openxr_input_override(const PsxOpenxrInput* in) {
  if (!in) {
    s_input_override = false;
    std::memset(&s_injected_input, 0, sizeof(s_injected_input));
    return 1;
  }
  if (!input_valid(*in)) return 0;
  s_injected_input = *in;
  s_input_override = true;
  return 1;
}

int psx_openxr_hands(PsxOpenxrHands* out) {
  if (!out || out->size != sizeof(PsxOpenxrHands)) return 0;
  if (s_hands_override) {
    *out = s_injected_hands;
  } else {
    *out = s_hands;
    out->size = sizeof(PsxOpenxrHands);
    out->age_ms = 0xFFFFFFFFu;
  }
  return 1;
}

int psx_openxr_hands_override(const PsxOpenxrHands* in) {
  if (!in) {
    s_hands_override = false;
    reset_hands();
    return 1;
  }
  if (!hands_valid(*in)) return 0;
  s_injected_hands = *in;
  s_injected_hands.synthetic = 1;
  s_injected_hands.sequence = ++s_hand_sequence;
  for (auto& hand : s_injected_hands.pose)
    for (PsxOpenxrHandPose& p : hand)
      if (!(s_injected_hands.focused && s_injected_hands.origin_valid && p.active)) std::memset(&p, 0, sizeof(p));
  s_hands_override = true;
  return 1;
}

int psx_openxr_surface_valid(const PsxOpenxrSurface* in) {
  if (!in || in->size != sizeof(PsxOpenxrSurface) || in->index > 1) return 0;
  if (in->width < 1 || in->width > 1024 || in->height < 1 || in->height > 1024 || in->flags > 1) return 0;
  if (!finite_within(in->position_m, 3, 100.0) || !finite_all(in->orientation_xyzw, 4)) return 0;
  if (std::fabs(norm2(in->orientation_xyzw) - 1.0) > 0.01) return 0;
  for (float m : {in->width_m, in->height_m})
    if (!(m >= 0.001f && m <= 2.0f)) return 0;
  return in->pixels ? 1 : 0;
}

int psx_openxr_surface(const PsxOpenxrSurface* in) {
  if (!psx_openxr_surface_valid(in)) return 0;
  const PsxOpenxrStats st = stats_now();
  if (!st.frame_open || !st.tracking || s_quad_distance > 0.0) return 0;
  SurfaceSlot& slot = s_surface[in->index];
  const std::size_t bytes = static_cast<std::size_t>(in->width) * in->height * 4u;
  if (slot.capacity < bytes) {
    auto* grown = static_cast<uint8_t*>(std::realloc(slot.pixels, bytes));
    if (!grown) {
      ++s_stats.surface_failures;
      return 0;
    }
    slot.pixels = grown;
    slot.capacity = bytes;
  }
  std::memcpy(slot.pixels, in->pixels, bytes);
  slot.desc = *in;
  slot.desc.pixels = slot.pixels;
  s_surface_mask |= 1u << in->index;
  ++s_stats.surface_uploads;
  return 1;
}

int psx_openxr_surface_get(uint32_t index, PsxOpenxrSurface* out) {
  if (!out || index > 1 || !(s_surface_mask & (1u << index)) || !stats_now().frame_open || s_quad_distance > 0.0)
    return 0;
  *out = s_surface[index].desc;
  return 1;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b ? (c && d ? 1 : 0) : 0; }

int psx_openxr_pose_override(double x, double y, double z) {
  for (double v : {x, y, z})
    if (!std::isfinite(v) || std::fabs(v) > 10.0) return 0;
  s_offset[0] = x;
  s_offset[1] = y;
  s_offset[2] = z;
  s_pose_armed = true;
  return 1;
}

int psx_openxr_pose_pitch_override(double pitch_deg) {
  if (!std::isfinite(pitch_deg) || std::fabs(pitch_deg) > 90.0) return 0;
  s_pitch = pitch_deg;
  s_pose_armed = true;
  return 1;
}

void psx_openxr_pose_clear() {
  s_offset[0] = s_offset[1] = s_offset[2] = 0.0;
  s_pitch = 0.0;
  s_pose_armed = false;
}

void psx_openxr_pose_bob(double orientation[2][4], double position[2][3]) {
  if (!s_pose_armed || !orientation || !position) return;
  for (int e = 0; e < 2; ++e)
    for (int i = 0; i < 3; ++i) position[e][i] += s_offset[i];
  if (s_pitch == 0.0) return;
  const double h = s_pitch * M_PI / 180.0 * 0.5;
  const double c = std::cos(h), s = std::sin(h);
  for (int e = 0; e < 2; ++e) {
    double* q = orientation[e];
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    q[0] = x * c + w * s;
    q[1] = y * c - z * s;
    q[2] = z * c + y * s;
    q[3] = w * c - x * s;
  }
}
