#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured geometry: VRAM pixel positions to clip space, the colour as is;
// a Gouraud triangle also hands its integer vertices (sorted from the top)
// and colours on, for the pixels that take the software raster's value.
#include "sw_walk.glsl"
layout(push_constant) uniform Push {
  float bias;   // 0.5/scale: pixels sample the top-left of their VRAM pixel
  float xoff;   // 0, or the wide surface's shift
  float halfw;  // half the target width in VRAM pixels
} pc;
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 col;
layout(location = 2) in ivec4 tri01;  // x0, y0, x1, y1
layout(location = 3) in ivec4 tri2;   // x2, y2, mode (1: Gouraud as the software raster), 0
layout(location = 4) in ivec4 cols;   // the three 15-bit colours, 0
layout(location = 0) noperspective out vec4 v_col;
layout(location = 1) flat out ivec4 v_am;     // top and middle vertex
layout(location = 2) flat out ivec4 v_bmode;  // bottom vertex, mode, 0
layout(location = 3) flat out ivec4 v_cols;   // their colours in that order
layout(location = 4) flat out ivec2 v_scale_off;  // scale, x offset
void main() {
  gl_Position = vec4((pos.x + pc.bias + pc.xoff) / pc.halfw - 1.0, (pos.y + pc.bias) * (1.0 / 256.0) - 1.0, 0.0, 1.0);
  v_col = col;
  ivec2 p[3] = ivec2[3](tri01.xy, tri01.zw, tri2.xy);
  int c[3] = int[3](cols.x, cols.y, cols.z);
  ivec3 o = sw_order(p[0], p[1], p[2]);
  v_am = ivec4(p[o.x], p[o.y]);
  v_bmode = ivec4(p[o.z], tri2.z, 0);
  v_cols = ivec4(c[o.x], c[o.y], c[o.z], 0);
  v_scale_off = ivec2(int(0.5 / pc.bias + 0.5), int(floor(pc.xoff + 0.5)));
}
