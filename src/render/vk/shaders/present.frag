#version 450
// The source rectangle (normalised left, top, right, bottom) stretched over
// the viewport, always opaque.
layout(location = 0) in vec2 v_t;
layout(set = 0, binding = 0) uniform sampler2D src_img;
layout(push_constant) uniform Push { vec4 rect; } pc;
layout(location = 0) out vec4 o_col;
void main() {
  vec2 p = vec2(pc.rect.x + (pc.rect.z - pc.rect.x) * v_t.x, pc.rect.y + (pc.rect.w - pc.rect.y) * v_t.y);
  o_col = vec4(texture(src_img, p).rgb, 1.0);
}
