// The renderer settings that change what the shaders compute, and the
// diagnostic readers of the batch policy, the flush sites, the coherency
// state and the GPU timing ring.
#include <algorithm>

#include "render/gl/gl_internal.h"

namespace glr {

// The setters below normalise what they store: switches become 0 or 1, anisotropy 1 to 16, the
// dither mode 0 to 2 and the ablation mode 0 to 3.
int s_accurate_blend = 1, s_dither_mode = 1, s_tex_lod = 0, s_tex_aniso = 1, s_twin_batching = 0,
    s_ws_ablate = 0;
uint64_t s_wide_triangle_recovery_count = 0;

}  // namespace glr

using namespace glr;

// Without a context the values are only stored. With one, the pending work is flushed first, then
// the state changes, then the uniforms follow. Anisotropy 0 becomes 1, and 32 becomes 16.
void gl_renderer_set_texture_lod(int on, int anisotropy) {
  handover("texture_lod");
  anisotropy = std::clamp(anisotropy, 1, 16);
  if (!s_ctx) {
    s_tex_aniso = anisotropy;
    s_tex_lod = on != 0;
    return;
  }
  // Must come before the assignments, or primitives already queued under the old setting would be
  // drawn with the new one.
  flush_batches(5462, 5462);
  hiw_flush_pending();
  s_tex_aniso = anisotropy;
  s_tex_lod = on != 0;
  lod_apply_uniforms();
}

int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
  handover("accurate_blending");
  if (!s_ctx) {
    s_accurate_blend = on != 0;
    return;
  }
  // The colour basis changes with this setting (k x 8/255 against k/31 in the shaders), so queued
  // primitives have to be drawn before it switches.
  flush_batches(5482, 5482);
  hiw_flush_pending();
  s_accurate_blend = on != 0;
  accurate_apply_uniforms();
}

int gl_renderer_accurate_blending() { return s_accurate_blend; }

// Modes other than 1 and 2 turn dithering off. An unchanged mode returns before the flush, so
// setting it repeatedly doesn't break up batches.
void gl_renderer_set_dithering(int mode) {
  handover("dithering");
  mode = (mode == 1 || mode == 2) ? mode : 0;
  if (mode == s_dither_mode) return;
  if (!s_ctx) {
    s_dither_mode = mode;
    return;
  }
  flush_batches(5525, 5525);
  hiw_flush_pending();
  s_dither_mode = mode;
  dither_apply_uniforms();
}

int gl_renderer_dithering() { return s_dither_mode; }

// Stores the switch without a flush and returns the normalised value, so 5 gives 1.
int gl_renderer_set_texture_window_batching(int on) {
  handover("set_texture_window_batching");
  s_twin_batching = on != 0;
  return s_twin_batching;
}

int gl_renderer_get_texture_window_batching() { return s_twin_batching; }

void gl_renderer_set_ws_ablate(int mode) {
  handover("set_ws_ablate");
  // The unsigned cast makes a negative mode huge, so one comparison rejects both ends: 3 stays 3,
  // while 4 and -1 become 0.
  s_ws_ablate = static_cast<unsigned>(mode) < 4u ? mode : 0;
}

int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

// When the caller records, the flag goes into a command and nothing is counted here. Otherwise a
// nonzero flag counts only while s_raster_ok and g_wide_cur are both set.
void gl_renderer_note_wide_triangle_recovery(int flag) {
  if (rth_caller_records() && rth_record_mode()) {
    // A null payload skips the commit, and the note is dropped. The flag has to be written before
    // rt_cmd_commit.
    if (auto* p = static_cast<int32_t*>(rt_cmd_begin(29, 0, static_cast<uint32_t>(kRthPayload[29])))) {
      *p = flag;
      rt_cmd_commit();
    }
    return;
  }
  if (flag && s_raster_ok && g_wide_cur) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
  handover("wide_triangle_recovery_count");
  return s_wide_triangle_recovery_count;
}

void gl_renderer_batch_diag(uint64_t out[9]) {
  handover("batch_diag");
  out[0] = s_batch_total;
  for (int i = 0; i < 8; ++i) out[1 + i] = s_batch_reason[i];
}

// The table has two halves of 128 slots, and a nonzero flat picks the second. Slots with site 0
// are empty and skipped, so the output is packed. Either array may be null; the result is the
// number of entries found, at most max.
int gl_renderer_batch_sites(int flat, int32_t* ids, uint64_t* counts, int max) {
  handover("batch_sites");
  if (max <= 0) return 0;
  const BatchSite* half = s_batch_sites + (flat ? 128 : 0);
  int n = 0;
  for (int slot = 0; slot < 128 && n < max; ++slot) {
    if (half[slot].site == 0) continue;
    if (ids) ids[n] = half[slot].site;
    if (counts) counts[n] = half[slot].count;
    ++n;
  }
  return n;
}

// Null outputs are skipped. uploads holds the rectangle count and then the box around them all:
// (0,0,16,16) and (64,8,80,32) give 2, 0, 0, 80, 32. No rectangles give five zeros.
void gl_renderer_diag(int32_t* dirty, int32_t uploads[5], int32_t pack[5]) {
  handover("diag");
  if (dirty) *dirty = s_gpu_dirty;
  if (uploads) {
    for (int i = 0; i < 5; ++i) uploads[i] = 0;
    uploads[0] = s_up_nrects;
    for (int i = 0; i < s_up_nrects; ++i) {
      const UploadRect& r = s_up_rects[i];
      // The first rectangle seeds the box; the zeros stored above would otherwise win each min.
      uploads[1] = i ? std::min(uploads[1], r.x0) : r.x0;
      uploads[2] = i ? std::min(uploads[2], r.y0) : r.y0;
      uploads[3] = i ? std::max(uploads[3], r.x1) : r.x1;
      uploads[4] = i ? std::max(uploads[4], r.y1) : r.y1;
    }
  }
  if (pack) {
    pack[0] = s_pack_dirty.valid;
    pack[1] = s_pack_dirty.x0;
    pack[2] = s_pack_dirty.y0;
    pack[3] = s_pack_dirty.x1;
    pack[4] = s_pack_dirty.y1;
  }
}

uint64_t gl_renderer_perf_prim_split(double* share) {
  handover("perf_prim_split");
  if (share)
    *share = s_scene_prims ? static_cast<double>(s_scene_prims_tex) / static_cast<double>(s_scene_prims) : 0.0;
  return s_scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured) {
  handover("scene_prim_counts");
  if (all) *all = s_scene_prims;
  if (textured) *textured = s_scene_prims_tex;
}

// Returns 0 and leaves the outputs untouched when timing is off or no record exists yet.
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age) {
  handover("perf_latest_gpu");
  if (!s_pf_on || s_pf_ring_seq == 0) return 0;
  // s_pf_ring_seq counts the records written, so the newest is one behind it: at 257 that is slot
  // 0.
  const GlPerfRecord& f = s_pf_ring[(s_pf_ring_seq - 1) % 256];
  if (scene_ms) *scene_ms = f.e[2];
  if (present_ms) *present_ms = f.e[3];
  if (age) {
    const uint64_t now = host_frame_low();
    // A record stamped ahead of the current frame gets age 0 instead of a wrapped unsigned
    // difference. Ages too large for 31 bits are reported as -1.
    const uint64_t older = now > f.guest_frame ? now - f.guest_frame : 0;
    *age = older > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(older);
  }
  return 1;
}

// A negative filter takes every record in the ring, others only those whose wide field equals it.
// out[0] is the record count, 2, 6, 8 and 11 are maxima, and the rest are means. Without a match
// out stays all zero.
int gl_renderer_perf_aggregate(int filter, double out[18]) {
  handover("perf_aggregate");
  for (int i = 0; i < 18; ++i) out[i] = 0.0;
  if (!s_pf_on) return 0;
  const uint64_t written = s_pf_ring_seq;
  const int avail = written >= 256 ? 256 : static_cast<int>(written);
  // Start of the oldest record once the ring has wrapped: 300 written gives slot 44.
  const int first = written >= 256 ? static_cast<int>(written % 256) : 0;
  int m = 0;
  for (int k = 0; k < avail; ++k) {
    const GlPerfRecord& f = s_pf_ring[(first + k) % 256];
    if (filter >= 0 && f.wide != filter) continue;
    ++m;
    out[1] += f.e[0];
    // Clamped record by record, so this mean can exceed the difference of the means in out[1] and
    // out[4].
    out[3] += std::max(0.0, f.e[0] - f.e[1]);
    out[4] += f.e[1];
    out[5] += f.e[2];
    out[7] += f.e[3];
    out[9] += f.e[5];
    out[10] += f.e[4];
    for (int j = 0; j < 6; ++j) out[12 + j] += f.e[6 + j];
    out[2] = std::max(out[2], f.e[0]);
    out[6] = std::max(out[6], f.e[2]);
    out[8] = std::max(out[8], f.e[3]);
    out[11] = std::max(out[11], f.e[4]);
  }
  if (m == 0) return 0;
  // Only the sums are divided; the count in out[0] and the maxima must stay as they are.
  for (int i : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17}) out[i] /= m;
  out[0] = m;
  return m;
}
