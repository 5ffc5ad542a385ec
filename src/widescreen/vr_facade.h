#pragma once
// The one place the program talks to a VR runtime. This build has no OpenXR
// back end: every session request answers "no session" (enabling reports
// the stage "not_compiled"), while injected controller input and hand
// poses, the eye-pose offset and surface checks work without one.

#include <cstdint>

#include "widescreen/vr_pose.h"

struct PsxOpenxrInput {
  uint32_t size;  // 96
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;
  float stick[2][2];
  uint64_t sequence;
  float trigger[2];
  float squeeze[2];
  uint32_t trigger_active[2];
  uint32_t squeeze_active[2];
  uint32_t buttons[2];
  uint32_t buttons_active[2];
};
static_assert(sizeof(PsxOpenxrInput) == 96, "PsxOpenxrInput is a 96-byte record");

struct PsxOpenxrHandPose {
  uint32_t active;
  uint32_t flags;
  float position_m[3];
  float orientation_xyzw[4];
};

struct PsxOpenxrHands {
  uint32_t size;  // 240
  uint32_t focused;
  uint32_t synthetic;
  uint32_t origin_valid;
  uint64_t sequence;
  uint64_t predicted_time;
  uint32_t age_ms;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  PsxOpenxrHandPose pose[2][2];
};
static_assert(sizeof(PsxOpenxrHands) == 240, "PsxOpenxrHands is a 240-byte record");

struct PsxOpenxrSurface {
  uint32_t size;  // 64
  uint32_t index;
  uint32_t width;
  uint32_t height;
  uint32_t flags;
  float position_m[3];
  float orientation_xyzw[4];
  float width_m, height_m;
  const uint8_t* pixels;  // width x height RGBA
};
static_assert(sizeof(PsxOpenxrSurface) == 64, "PsxOpenxrSurface is a 64-byte record");

struct PsxOpenxrEyePose {
  float position_m[3];
  float orientation_xyzw[4];
};

struct PsxOpenxrStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result, last_failure_result;
  const char* last_failure;
  uint64_t view_flags;
  const char* stage;  // null reads as "off"
  uint64_t waits, submitted, empty, failures, predicted_time, session_generation, submitted_session_generation;
  float ipd_m, origin_up_dot;
  uint32_t origin_inversion_streak, origin_ambiguous;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  char runtime[128];
  PsxOpenxrEyePose eye_pose[2];
  float eye_fov_lrud[2][4];
  PsxVrView eye_view[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame, losses;
  uint32_t submitted_surfaces;
  uint64_t surface_uploads, surface_failures;
};
static_assert(sizeof(PsxOpenxrStats) == 864, "PsxOpenxrStats is an 864-byte record");

// Fills one of the runtime's swapchain images (a GL texture, width x height)
// with the picture: one eye (0 left, 1 right) of a stereo frame, or the flat
// picture of a quad layer (eye ignored). Called by a back end inside its
// frame submission; 1 when filled.
using PsxOpenxrCopyFn = int (*)(int eye, uint32_t image, int width, int height);

// A VR back end behind the facade: the session's statistics and its frame
// calls. None is built into the program (the facade then answers "no
// session"); a back end, or a test standing for one, plugs in here. Every
// entry must be set; null removes it.
struct PsxOpenxrBackend {
  void (*stats)(PsxOpenxrStats* out);
  int (*begin)(uint32_t width, uint32_t height, double units_per_meter);
  int (*quad)(double distance_m, double width_m, double height_m);
  int (*end)(int submit, PsxOpenxrCopyFn copy);
  void (*native_metadata)(uint64_t frame);
  void (*pair_metadata)(const void* pair);
};
void psx_openxr_backend_install(const PsxOpenxrBackend* backend);

int psx_openxr_enable(int on);
void psx_openxr_shutdown();
void psx_openxr_recenter();
int psx_openxr_session_active();
void psx_openxr_stats(PsxOpenxrStats* out);
int psx_openxr_view(int eye);
int psx_openxr_begin(uint32_t width, uint32_t height, double units_per_meter);
int psx_openxr_quad(double distance_m, double width_m, double height_m);
int psx_openxr_end(int submit, PsxOpenxrCopyFn copy);
void psx_openxr_native_metadata(uint64_t frame);
void psx_openxr_pair_metadata(const void* pair);
int psx_openxr_input(PsxOpenxrInput* out);
void psx_openxr_input_snapshot(PsxOpenxrInput* out);
int psx_openxr_input_override(const PsxOpenxrInput* in);
int psx_openxr_hands(PsxOpenxrHands* out);
int psx_openxr_hands_override(const PsxOpenxrHands* in);
int psx_openxr_surface(const PsxOpenxrSurface* in);
int psx_openxr_surface_valid(const PsxOpenxrSurface* in);
int psx_openxr_surface_get(uint32_t index, PsxOpenxrSurface* out);
int psx_openxr_interp_gate(int a, int b, int c, int d);
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double pitch_deg);
void psx_openxr_pose_clear();
// orientations: two x, y, z, w quaternions; positions: two x, y, z.
void psx_openxr_pose_bob(double orientation[2][4], double position[2][3]);
