#pragma once
// The frame trace: one fixed-size record per presented multi-view frame
// (stereo, paired or grid render passes) with its open time, the guest frame
// shown, 33 stage times, per-eye draw counts, GPU timings, XR cadence and
// flags; the newest `capacity` records (2048 by default, PSX_FRAME_TRACE_CAP
// 64..4096 rounded up to a power of two) are kept. Off unless PSX_FRAME_TRACE
// is set to something other than "" or "0". Emulator thread only.

#include <cstddef>
#include <cstdint>

inline constexpr int kFrameTraceStages = 33;
inline constexpr uint32_t kFrameTraceMaxCap = 4096;

struct FrameTraceRecord {
  uint64_t seq;
  uint64_t open_ms;
  uint64_t guest_frame, guest_cycle;
  uint64_t attempt;
  uint64_t pair_id;
  uint64_t pair_age_ms;
  uint32_t stages[kFrameTraceStages];
  uint32_t shed, shed_ms;
  uint32_t prims, tex_prims;
  uint32_t prims_l, prims_r;
  uint32_t tex_prims_l, tex_prims_r;
  uint32_t cycles_l, cycles_r;
  uint32_t vram_leaks;
  uint64_t tex_bytes;
  uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
  uint32_t xr_display_delta_us;
  uint32_t flags;
  int32_t eye_failed;
  uint8_t source;
  uint8_t xr_submit_fresh;
  char note[24];
  char failure[24];
};

// Flag bits.
enum : uint32_t {
  kFrameTracePublished = 1,
  kFrameTraceStale = 2,
  kFrameTraceShed = 4,
  kFrameTraceFailed = 8,
  kFrameTraceXrEmpty = 16,
  kFrameTraceScene = 32,
  kFrameTraceIo = 64,
  kFrameTraceNoTelemetry = 128,
  kFrameTraceBaselineReused = 256,
  kFrameTraceXrRepeat = 512,
};

// ---- Configuration and session ----
void psx_frame_trace_configure_from_env();
int psx_frame_trace_enabled();
void psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(uint64_t (*clock_ms)());
void psx_frame_trace_reset();
void psx_frame_trace_session(const char* runtime, uint32_t period_us);

// ---- Building a record (nothing without an open record) ----
int psx_frame_trace_open();
void psx_frame_trace_add(int stage, uint32_t us);
void psx_frame_trace_ids(uint64_t frame, uint64_t cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* text);
void psx_frame_trace_source(uint8_t source);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit();

// ---- Reading ----
uint32_t psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_dropped();
uint64_t psx_frame_trace_missing();
int psx_frame_trace_read(FrameTraceRecord* out, int n);
const char* psx_frame_trace_stage_name(int stage);
void psx_frame_trace_flag_names(uint32_t flags, char* out, size_t size);
// Exports of the newest n held records (all when n <= 0 or not smaller):
// the length the whole text needs; as much as fits is written (NUL-ended);
// a null buffer only measures; a negative or zero size returns 0.
long psx_frame_trace_to_json(char* buf, long size, int n);
long psx_frame_trace_to_chrome_json(char* buf, long size, int n);
long psx_frame_trace_to_csv(char* buf, long size, int n);
