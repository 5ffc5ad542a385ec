// Size rejection and the per-triangle extras handed to the renderer before
// each triangle: precise (sub-pixel) vertices, precise depth, frame-generation
// sources and perspective texture weights.
#include <algorithm>
#include <cstdlib>

#include "core/mod_memory.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "widescreen/widescreen.h"

namespace {

// Read by prepare_texture_triangle and by gpu_pgxp_rederive_enable, so change it through
// gpu_texture_correction_set, which updates both uses.
int32_t s_texture_correction_enabled = 0;
// Prepared; given w values; skipped (off); skipped (no address); no depth.
uint64_t s_texcorr[5] = {0, 0, 0, 0, 0};

// Kept apart from the address test because prepare_precise_triangle reports a wide triangle to the
// renderer even when the command has no source address.
bool recovery_conditions_without_source() {
  return s_native_wide_projection_correction && ws_mode == 2 &&
         !(s_ws_native_scene_predicate && s_ws_native_scene_predicate()) &&
         !gpu_ws_present_native_43() && ws_nw_configured_offset() > 0 && gr_backend() == 1;
}

// A source address of -1 means the command words have no known place in memory, so no precise
// record can be looked up for them.
bool recovery_applies() { return recovery_conditions_without_source() && gp0_cmd_source_addr != -1; }

// Each command word is four bytes, so word 3 lies 12 bytes after the first. The sum is unsigned
// and therefore wraps instead of overflowing.
uint32_t word_address(int index) {
  return static_cast<uint32_t>(gp0_cmd_source_addr) + 4u * static_cast<uint32_t>(index);
}

// The limits are inclusive: x from -512 to 511 spans 1023 and passes, while a span of 1024 is
// oversized.
bool oversized(const int32_t* xs, const int32_t* ys) {
  return *std::max_element(xs, xs + 3) - *std::min_element(xs, xs + 3) > 1023 ||
         *std::max_element(ys, ys + 3) - *std::min_element(ys, ys + 3) > 511;
}

// A precise record for the vertex word, consistent with its clamped value.
bool precise_record(int index, int32_t* px, int32_t* py) {
  uint16_t depth = 0;
  // A record with depth 0 counts as no record.
  if (!gte_precision_load_word(word_address(index), gp0_cmd_buf[index], px, py, &depth) ||
      depth == 0)
    return false;
  // Keeps the 16.16 x strictly within 4096 pixels of zero on either side.
  return *px >= -0x0FFFFFFF && *px <= 0x0FFFFFFE;
}

}  // namespace

// Returns 1 to drop the triangle. Vertex 1 is implied because both halves of a quad share it: (0,
// 2) tests the first half and (2, 3) the second. An oversized triangle survives only if all three
// vertices have a precise record that agrees with their command word.
int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j) {
  const int v[3] = {i, 1, j};
  const int32_t tx[3] = {xs[i], xs[1], xs[j]}, ty[3] = {ys[i], ys[1], ys[j]};
  if (!oversized(tx, ty)) return 0;
  if (!recovery_applies()) return 1;
  const uint32_t opcode = gp0_cmd_buf[0] >> 24;
  // Words per vertex: position, plus one for texture and one for colour. Opcode 0x3C has both
  // bits, so the stride is 3 and vertex 2 sits at word 7.
  const int stride = ((opcode & 0x04) ? 2 : 1) + ((opcode & 0x10) ? 1 : 0);
  for (int k = 0; k < 3; ++k) {
    const int index = stride * v[k] + 1;
    int32_t wx, wy, px, py;
    parse_vertex(gp0_cmd_buf[index], &wx, &wy);
    if (!precise_record(index, &px, &py)) return 1;
    // Only x may be saturated. A y at either limit could hide a larger value, so it rejects the
    // triangle even when the record agrees.
    if (wy != (py >> 16) || wy == -1024 || wy == 1023) return 1;
    const int32_t ix = px >> 16;
    // At a limit the precise x must lie at or beyond it; elsewhere the whole pixels must match. A
    // word x of 1023 accepts a precise 1500 but not 1000.
    if (wx == -1024 ? ix > -1024 : wx == 1023 ? ix < 1023 : ix != wx) return 1;
  }
  return 0;
}

// The w arguments index vertex words in the command buffer; xs and ys are the coordinates about to
// be drawn, already moved by the caller. Call it before prepare_texture_triangle, since it clears
// the perspective weights that function sets.
void prepare_precise_triangle(int w0, int w1, int w2, const int32_t* xs, const int32_t* ys) {
  const int index[3] = {w0, w1, w2};
  const bool gl = gr_backend() == 1;
  if (gl) {
    int32_t rx[3], ry[3];
    // The size is judged on the raw words, because xs and ys may already be scaled or shifted.
    for (int k = 0; k < 3; ++k) parse_vertex(gp0_cmd_buf[index[k]], &rx[k], &ry[k]);
    g_gpu_links.gl->gl_renderer_note_wide_triangle_recovery(recovery_conditions_without_source() &&
                                            oversized(rx, ry));
    const int fg = g_gpu_links.gl->gl_renderer_frame_generation() ? 1 : 0;
    if (fg != (gte_fg_source_enabled() ? 1 : 0)) gte_fg_source_set(fg);
    if (fg) {
      uint32_t cand[3][2][6];
      int count[3];
      for (int k = 0; k < 3; ++k) count[k] = gte_fg_source_lookup(gp0_cmd_buf[index[k]], cand[k]);
      const uint32_t* chosen[3] = {nullptr, nullptr, nullptr};
      static const int kOrder[3][2] = {{1, 2}, {0, 2}, {0, 1}};
      for (int k = 0; k < 3; ++k) {
        if (count[k] == 1) {
          chosen[k] = cand[k][0];
          continue;
        }
        // Two candidates are ambiguous and are settled below with the help of vertices that have
        // exactly one. Without such a neighbour the vertex stays unresolved and is passed on as
        // zeros.
        if (count[k] != 2) continue;
        const uint32_t* first_single = nullptr;
        for (int n : kOrder[k]) {
          if (count[n] != 1) continue;
          if (!first_single) first_single = cand[n][0];
          // First choice is the candidate whose field 1 equals that of an unambiguous vertex.
          for (int c = 0; c < 2 && !chosen[k]; ++c)
            if (cand[k][c][1] == cand[n][0][1]) chosen[k] = cand[k][c];
          if (chosen[k]) break;
        }
        if (!chosen[k] && first_single) {
          // Otherwise the candidate nearest in field 4 to the first unambiguous vertex wins, and a
          // tie keeps candidate 0. Widening to 64 bits stops the unsigned difference from
          // wrapping.
          const auto dist = [&](int c) {
            return std::llabs(static_cast<long long>(cand[k][c][4]) -
                              static_cast<long long>(first_single[4]));
          };
          chosen[k] = dist(1) < dist(0) ? cand[k][1] : cand[k][0];
        }
      }
      uint32_t keys[3] = {0, 0, 0}, values[9] = {}, groups[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        if (!chosen[k]) continue;
        keys[k] = chosen[k][0];
        for (int f = 0; f < 3; ++f) values[3 * k + f] = chosen[k][2 + f];
        groups[k] = chosen[k][5];
      }
      g_gpu_links.gl->gl_renderer_fg_source(keys, values, groups, xs, ys);
    }
  }

  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  const bool depth_wanted = g_gpu_links.gl->gl_renderer_pgxp_render_wanted() != 0;
  if (depth_wanted) gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);

  const bool correction = gte_geometry_correction_enabled() != 0;
  if (!correction && !s_native_wide_projection_correction) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }

  const bool recovery = recovery_applies();
  int32_t px[3], py[3];
  float depth[3] = {0.0f, 0.0f, 0.0f};
  bool has_precise = false;
  int precise_count = 0;
  PGXPTriangleNote note{};
  for (int k = 0; k < 3; ++k) {
    const uint32_t word = gp0_cmd_buf[index[k]];
    int32_t x, y;
    parse_vertex(word, &x, &y);
    // The integer position in 16.16 is the fallback for a vertex without a precise one.
    px[k] = x * 65536;
    py[k] = y * 65536;
    if (correction) {
      // The -1 must be passed on as it is; adding the word offset would turn it into an
      // ordinary-looking address.
      const int32_t address = gp0_cmd_source_addr == -1
                                  ? -1
                                  : static_cast<int32_t>(word_address(index[k]));
      int32_t ox = 0, oy = 0;
      uint16_t d = 0;
      if (const int source = pgxp_get_precise_vertex(address, word, x, y, &ox, &oy, &d)) {
        px[k] = ox;
        py[k] = oy;
        ++precise_count;
        note.v[k].source = static_cast<uint8_t>(source);
        note.v[k].depth = d;
        has_precise = true;
        depth[k] = static_cast<float>(d);
        // 0xFFFF is the largest 16-bit depth and may stand for anything farther, so a positive
        // unclamped depth replaces it.
        if (d == 0xFFFF) {
          const float unclamped = pgxp_get_unclamped_depth(static_cast<uint32_t>(address), word);
          if (unclamped > 0.0f) depth[k] = unclamped;
        }
      }
    }
    if (recovery && (x == -1024 || x == 1023)) {
      int32_t rx, ry;
      // The bounds are -1024 and 1024 in 16.16, so x is replaced only when it lies truly outside
      // the 11-bit range; 1023.5 is not.
      if (precise_record(index[k], &rx, &ry) && (ry >> 16) == y &&
          (x == -1024 ? rx < -0x04000000 : rx > 0x03FFFFFF)) {
        px[k] = rx;
        ++s_native_wide_projection_vertices;
        has_precise = true;
      }
    }
    // Whatever the caller did to the integer vertex carries over.
    px[k] += (xs[k] - x) * 65536;
    py[k] += (ys[k] - y) * 65536;
  }
  if (correction) {
    pgxp_note_triangle(precise_count);
    for (int k = 0; k < 3; ++k) {
      const uint32_t word = gp0_cmd_buf[index[k]];
      int32_t x, y;
      parse_vertex(word, &x, &y);
      note.v[k].slot = static_cast<uint8_t>(index[k]);
      note.v[k].word = word;
      note.v[k].x = static_cast<int16_t>(x);
      note.v[k].y = static_cast<int16_t>(y);
      note.v[k].x16 = px[k];
      note.v[k].y16 = py[k];
    }
    note.frame = gpu_frame_counter();
    note.address = static_cast<uint32_t>(gp0_cmd_source_addr);
    note.opcode = static_cast<uint8_t>(gp0_cmd_buf[0] >> 24);
    pgxp_note_triangle_detail(&note);
  }
  // Depth is all or nothing, whereas a single precise vertex is enough for the precise triangle,
  // with the others at their integer positions.
  if (depth_wanted && depth[0] != 0.0f && depth[1] != 0.0f && depth[2] != 0.0f) {
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
  } else if (has_precise) {
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

// Each call raises counter 0 and exactly one of the others, so those four add up to the first.
void prepare_texture_triangle(int w0, int w1, int w2) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  ++s_texcorr[0];
  if (!s_texture_correction_enabled) {
    ++s_texcorr[2];
    return;
  }
  if (gp0_cmd_source_addr == -1) {
    ++s_texcorr[3];
    return;
  }
  const int index[3] = {w0, w1, w2};
  double inv[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t key = psx_gpu_packet_key(word_address(index[k]));
    const uint32_t word = gp0_cmd_buf[index[k]];
    int32_t x, y;
    uint16_t d = 0;
    // One vertex without depth leaves the whole triangle uncorrected.
    if (!gte_precision_load_word(key, word, &x, &y, &d) || d == 0) {
      ++s_texcorr[4];
      return;
    }
    double z = d;
    if (d == 0xFFFF) {
      const float unclamped = pgxp_get_unclamped_depth(key, word);
      if (unclamped > 0.0f) z = unclamped;
    }
    inv[k] = 1.0 / z;
  }
  // Dividing by the largest reciprocal gives the nearest vertex weight 1: depths 1000, 2000 and
  // 4000 yield 1, 0.5 and 0.25.
  const double m = std::max({inv[0], inv[1], inv[2]});
  if (m <= 0.0) {
    ++s_texcorr[4];
    return;
  }
  ++s_texcorr[1];
  gr_set_perspective_triangle(1, static_cast<float>(inv[0] / m), static_cast<float>(inv[1] / m),
                              static_cast<float>(inv[2] / m));
}

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }

// Taken from the sw link's own count, not from s_texcorr, so it can differ from the corrected
// figure below.
uint64_t gpu_texture_correction_hits() {
  return static_cast<uint64_t>(g_gpu_links.sw->sw_perspective_triangle_count());
}

void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* corrected, uint64_t* skipped_off,
                                  uint64_t* skipped_no_address, uint64_t* no_depth) {
  // The order must match the indices of s_texcorr; a null pointer skips that figure.
  uint64_t* out[5] = {prepared, corrected, skipped_off, skipped_no_address, no_depth};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = s_texcorr[i];
}

// PGXP stays on while at least one of its four users needs it, so switching one off does not
// disable the rest.
void gpu_pgxp_rederive_enable() {
  const bool on = s_texture_correction_enabled || ws_precise_nclip_cfg ||
                  s_native_wide_projection_correction || gte_geometry_correction_enabled();
  pgxp_set_enabled(on ? 1 : 0);
}
