#version 450
// Uploads and copies: each scaled pixel reads its source texel; alpha of at
// least one half is the mask bit.
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int mask_set;
  int divisor;
  ivec2 src_off;
  int pad0;
  int pad1;
  ivec4 dst;
} pc;
layout(set = 0, binding = 0) uniform sampler2D src_img;
layout(location = 0) out vec4 o_col;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_off;
  vec4 t = texelFetch(src_img, p, 0);
  bool m = t.a >= 0.5;
  if (pc.pass == 1 && m) discard;
  if (pc.pass == 2 && !m) discard;
  o_col = vec4(t.rgb, (m || pc.mask_set != 0) ? 1.0 : 0.0);
}
