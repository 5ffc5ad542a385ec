#version 450
// Untextured geometry: VRAM pixel positions to clip space, the colour as is.
layout(push_constant) uniform Push {
  float bias;   // 0.5/scale - 1/64 VRAM pixels
  float xoff;   // 0, or the wide surface's shift
  float halfw;  // half the target width in VRAM pixels
} pc;
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 col;
layout(location = 0) noperspective out vec4 v_col;
void main() {
  gl_Position = vec4((pos.x + pc.bias + pc.xoff) / pc.halfw - 1.0, (pos.y + pc.bias) * (1.0 / 256.0) - 1.0, 0.0, 1.0);
  v_col = col;
}
