#version 450
#extension GL_GOOGLE_include_directive : require
// Textured primitives: every texel is fetched from the 1x raw mirror of VRAM
// through the page, the palette, the texture window or the clamp rectangle.
layout(push_constant) uniform Push {
  float bias;
  float xoff;
  float halfw;
  int pass;      // 0 every texel, 1 those without bit 15, 2 those with it
  int mask_set;
  int filter_on;
  int pad0;
  int pad1;
  ivec4 twin;    // mask x, mask y, offset x, offset y (units of 8 texels)
} pc;
#include "sw_walk.glsl"
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) in vec2 v_uv_p;
layout(location = 1) noperspective in vec4 v_col;
layout(location = 8) flat in int v_persp;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_clamp;
layout(location = 9) flat in ivec4 v_am;
layout(location = 10) flat in ivec4 v_bmode;
layout(location = 11) flat in vec4 v_uv_am;
layout(location = 12) flat in vec4 v_uv_b;
layout(location = 13) flat in ivec4 v_factors;
layout(location = 14) flat in ivec2 v_scale_off;
layout(location = 0) out vec4 o_col;
// Bilinear sampling (the texture filter) is a pipeline of its own: the other
// pipelines carry none of its code.
layout(constant_id = 0) const bool kFilter = false;

uint word_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r; }

bool windowed() { return pc.twin.x != 0 || pc.twin.y != 0; }

uint fetch_at(int u, int v, bool clamped) {
  u &= 255;
  v &= 255;
  if (windowed()) {
    u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
    v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
  } else if (clamped) {
    u = clamp(u, v_clamp.x, v_clamp.z);
    v = clamp(v, v_clamp.y, v_clamp.w);
  }
  if (v_depth == 0) {
    uint w = word_at(v_page.x + (u >> 2), v_page.y + v);
    int index = int((w >> uint((u & 3) * 4)) & 15u);
    return word_at(v_clut.x + index, v_clut.y);
  }
  if (v_depth == 1) {
    uint w = word_at(v_page.x + (u >> 1), v_page.y + v);
    int index = int((w >> uint((u & 1) * 8)) & 255u);
    return word_at(v_clut.x + index, v_clut.y);
  }
  return word_at(v_page.x + u, v_page.y + v);
}

uint fetch(int u, int v) { return fetch_at(u, v, true); }

uvec3 channels(uint t) { return uvec3(t & 31u, (t >> 5) & 31u, (t >> 10) & 31u); }

// A neighbour (x, y) of the bilinear sample's texel (bx, by), kept inside
// the clamp rectangle of that texel's 256-texel block when no texture window
// is set (a neighbour past the block's edge takes the edge texel, not one
// from the far side).
uint fetch_neighbour(int x, int y, int bx, int by) {
  if (!windowed()) {
    bx &= ~255;
    by &= ~255;
    x = clamp(x, bx + v_clamp.x, bx + v_clamp.z);
    y = clamp(y, by + v_clamp.y, by + v_clamp.w);
  }
  return fetch(x, y);
}

void main() {
  vec2 uv = v_persp == 1 ? v_uv_p : v_uv;
  vec3 colour;
  bool stp;
  uvec3 c5 = uvec3(0);
  // The top-left pixel of each VRAM pixel's block (the one packed back into
  // VRAM words) of a triangle at integer positions samples as the software
  // raster does; the others interpolate across the whole triangle.
  int sw_mode = 0;
  SwRow r;
  int px = 0;
  if (!kFilter && v_bmode.z != 0) {
    int S = max(v_scale_off.x, 1);
    ivec2 fc = ivec2(gl_FragCoord.xy);
    if (fc.x % S == 0 && fc.y % S == 0) {
      ivec2 p = fc / S - ivec2(v_scale_off.y, 0);
      if (sw_row(v_am.xy, v_am.zw, v_bmode.xy, p.y, r)) {
        sw_mode = v_bmode.z;
        px = p.x;
      }
    }
  }
  if (!kFilter) {
    ivec2 texel = ivec2(floor(uv));
    if (sw_mode != 0) {
      vec2 e_long = sw_lerp2(v_uv_am.xy, v_uv_b.xy, r.t_long);
      vec2 e_short = r.lower ? sw_lerp2(v_uv_am.zw, v_uv_b.xy, r.t_short) : sw_lerp2(v_uv_am.xy, v_uv_am.zw, r.t_short);
      vec2 s = sw_lerp2(r.long_left ? e_long : e_short, r.long_left ? e_short : e_long, sw_span_q(r, px));
      texel = ivec2(abs(s.x) < 2.0e9 ? int(s.x) : 0, abs(s.y) < 2.0e9 ? int(s.y) : 0);
    }
    uint t = fetch_at(texel.x, texel.y, sw_mode == 0);
    if (t == 0u) discard;
    c5 = channels(t);
    colour = vec3(c5) / 31.0;
    stp = (t & 0x8000u) != 0u;
  } else {
    vec2 s = uv + vec2(pc.bias);
    int x = int(floor(s.x)), y = int(floor(s.y));
    float fx = s.x - float(x) - 0.5, fy = s.y - float(y) - 0.5;
    int dx = fx < 0.0 ? -1 : 1, dy = fy < 0.0 ? -1 : 1;
    float ax = abs(fx), ay = abs(fy);
    uint t0 = fetch(x, y);
    if (t0 == 0u) discard;
    uint t1 = fetch_neighbour(x + dx, y, x, y);
    uint t2 = fetch_neighbour(x, y + dy, x, y);
    uint t3 = fetch_neighbour(x + dx, y + dy, x, y);
    vec4 w = vec4((1.0 - ax) * (1.0 - ay), ax * (1.0 - ay), (1.0 - ax) * ay, ax * ay);
    if (t1 == 0u) w.y = 0.0;
    if (t2 == 0u) w.z = 0.0;
    if (t3 == 0u) w.w = 0.0;
    float sum = w.x + w.y + w.z + w.w;
    colour = (w.x * vec3(channels(t0)) + w.y * vec3(channels(t1)) + w.z * vec3(channels(t2)) +
              w.w * vec3(channels(t3))) / (31.0 * sum);
    float st = (w.x * float(t0 >> 15) + w.y * float(t1 >> 15) + w.z * float(t2 >> 15) + w.w * float(t3 >> 15)) / sum;
    stp = st >= 0.5;
  }
  if (pc.pass == 1 && stp) discard;
  if (pc.pass == 2 && !stp) discard;
  if (v_raw == 0) {
    // Modulation in the GPU's own steps: the 8-bit vertex colour taken to
    // 5 bits, 16 leaving a texel unchanged.
    uvec3 f = uvec3(clamp(floor(v_col.rgb * 255.0 + 0.5), 0.0, 255.0)) >> 3;
    if (sw_mode == 2) {
      vec3 ft = vec3(channels15(v_factors.x)), fm = vec3(channels15(v_factors.y)), fb = vec3(channels15(v_factors.z));
      vec3 e_long = sw_lerp3(ft, fb, r.t_long);
      vec3 e_short = r.lower ? sw_lerp3(fm, fb, r.t_short) : sw_lerp3(ft, fm, r.t_short);
      vec3 s = sw_lerp3(r.long_left ? e_long : e_short, r.long_left ? e_short : e_long, sw_span_q(r, px));
      f = uvec3(clamp(ivec3(s), ivec3(0), ivec3(31)));
    }
    if (!kFilter)
      colour = vec3(min((c5 * f) >> 4, uvec3(31u))) / 31.0;
    else
      colour = clamp(colour * vec3(f) / 16.0, 0.0, 1.0);
  }
  o_col = vec4(colour, (stp || pc.mask_set == 1) ? 1.0 : 0.0);
}
