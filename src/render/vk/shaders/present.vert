#version 450
// One triangle over the whole viewport; t runs from 0 to 1 across it.
layout(location = 0) out vec2 v_t;
void main() {
  int i = gl_VertexIndex;
  vec2 t = vec2(float((i << 1) & 2), float(i & 2));
  v_t = t;
  gl_Position = vec4(2.0 * t.x - 1.0, 2.0 * t.y - 1.0, 0.0, 1.0);
}
