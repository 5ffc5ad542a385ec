#version 450
// Packs the scaled VRAM image back into 15-bit words with the mask bit in
// the 1x raw mirror: the top-left pixel of each scale x scale block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(push_constant) uniform Push {
  int scale;
  int x0;
  int y0;
} pc;
layout(set = 0, binding = 0) uniform sampler2D vram_img;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
  if (p.x >= 1024 || p.y >= 512) return;
  vec4 t = texelFetch(vram_img, p * pc.scale, 0);
  uvec4 b = uvec4(t * 255.0 + 0.5);
  uint word = (b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10) | (t.a >= 0.5 ? 0x8000u : 0u);
  imageStore(raw_vram, p, uvec4(word));
}
