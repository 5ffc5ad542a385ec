#version 450
#extension GL_GOOGLE_include_directive : require
// The interpolated colour; alpha carries the mask bit. The top-left pixel of
// each VRAM pixel's block (the one packed back into VRAM words) of a Gouraud
// triangle takes the software raster's colour.
#include "sw_walk.glsl"
layout(location = 0) noperspective in vec4 v_col;
layout(location = 1) flat in ivec4 v_am;
layout(location = 2) flat in ivec4 v_bmode;
layout(location = 3) flat in ivec4 v_cols;
layout(location = 4) flat in ivec2 v_scale_off;
layout(location = 0) out vec4 o_col;
void main() {
  o_col = v_col;
  int S = max(v_scale_off.x, 1);
  ivec2 fc = ivec2(gl_FragCoord.xy);
  if (v_bmode.z == 1 && fc.x % S == 0 && fc.y % S == 0) {
    ivec2 p = fc / S - ivec2(v_scale_off.y, 0);
    SwRow r;
    if (sw_row(v_am.xy, v_am.zw, v_bmode.xy, p.y, r) && r.xr > r.xl)
      o_col.rgb = vec3(sw_gouraud(r, channels15(v_cols.x), channels15(v_cols.y), channels15(v_cols.z), p.x)) / 31.0;
  }
}
