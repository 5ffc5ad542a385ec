#version 450
// Two triangles over the destination rectangle; no vertex inputs.
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int mask_set;
  int divisor;
  ivec2 src_off;
  int pad0;
  int pad1;
  ivec4 dst;  // x0, y0, x1, y1 (x1 and y1 exclusive), VRAM pixels
} pc;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
  vec2 c = corners[gl_VertexIndex];
  float x = mix(float(pc.dst.x), float(pc.dst.z), c.x) + pc.bias;
  float y = mix(float(pc.dst.y), float(pc.dst.w), c.y) + pc.bias;
  gl_Position = vec4(x / 512.0 - 1.0, y / 256.0 - 1.0, 0.0, 1.0);
}
