#version 450
#extension GL_GOOGLE_include_directive : require
// Textured primitives: perspective through w = 1/q when the vertex has q.
layout(push_constant) uniform Push {
  float bias;
  float xoff;
  float halfw;
  int pass;
  int mask_set;
  int filter_on;
  int pad0;
  int pad1;
  ivec4 twin;
} pc;
#include "sw_walk.glsl"
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
layout(location = 3) in vec2 page;
layout(location = 4) in vec2 clut;
layout(location = 5) in float depth;
layout(location = 6) in float raw;
layout(location = 7) in vec4 clampr;
layout(location = 8) in float q;
layout(location = 9) in ivec4 tri01;    // the triangle as the software raster walks it:
layout(location = 10) in ivec4 tri2;    // x2, y2, mode (0 none, 1 flat or raw, 2 shaded), 0
layout(location = 11) in vec4 uv01;     // texel coordinates before clamp and mirror shift
layout(location = 12) in vec4 uv2;
layout(location = 13) in ivec4 factors; // 15-bit shading factors
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) out vec2 v_uv_p;
layout(location = 1) noperspective out vec4 v_col;
layout(location = 8) flat out int v_persp;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_clamp;
layout(location = 9) flat out ivec4 v_am;      // the triangle's vertices sorted from the top,
layout(location = 10) flat out ivec4 v_bmode;  // the bottom one and the mode,
layout(location = 11) flat out vec4 v_uv_am;   // their texel coordinates
layout(location = 12) flat out vec4 v_uv_b;
layout(location = 13) flat out ivec4 v_factors;  // and shading factors in that order
layout(location = 14) flat out ivec2 v_scale_off;
void main() {
  float w = q > 0.0 ? 1.0 / q : 1.0;
  gl_Position = vec4(((pos.x + pc.bias + pc.xoff) / pc.halfw - 1.0) * w, ((pos.y + pc.bias) / 256.0 - 1.0) * w, 0.0, w);
  v_uv = uv;
  v_uv_p = uv;
  v_col = col;
  v_persp = q > 0.0 ? 1 : 0;
  v_page = ivec2(page + 0.5);
  v_clut = ivec2(clut + 0.5);
  v_depth = int(depth + 0.5);
  v_raw = int(raw + 0.5);
  v_clamp = ivec4(floor(clampr + 0.5));
  ivec2 p[3] = ivec2[3](tri01.xy, tri01.zw, tri2.xy);
  vec2 t[3] = vec2[3](uv01.xy, uv01.zw, uv2.xy);
  int f[3] = int[3](factors.x, factors.y, factors.z);
  ivec3 o = sw_order(p[0], p[1], p[2]);
  v_am = ivec4(p[o.x], p[o.y]);
  v_bmode = ivec4(p[o.z], tri2.z, 0);
  v_uv_am = vec4(t[o.x], t[o.y]);
  v_uv_b = vec4(t[o.z], 0.0, 0.0);
  v_factors = ivec4(f[o.x], f[o.y], f[o.z], 0);
  v_scale_off = ivec2(int(0.5 / (pc.bias + 1.0 / 64.0) + 0.5), int(floor(pc.xoff + 0.5)));
}
