// The GLSL programs of the back end: the geometry and textured raster
// programs that draw PlayStation primitives at the internal scale, the VRAM
// blit, the 15-bit pack, the mask-stencil rebuild and the present pair.
#include <string>

#include "render/gl/gl_internal.h"

namespace glr {

// Draws one oversized triangle from the vertex number alone, with no vertex buffer. Vertices 0, 1
// and 2 give p = (0,0), (2,0) and (0,2), so the clip positions are (-1,-1), (3,-1) and (-1,3). The
// viewport is the part left after clipping, and with no diagonal through it no pixel is shaded
// twice. The draw must therefore be three vertices starting at 0. Nothing is passed on, so a
// fragment program used with it has to find its place from gl_FragCoord, as the pack and stencil
// programs do.
const char* const kFullscreenVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kPresentVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The present program: one picture rectangle into a viewport, sampled in
// one of four modes by "u_sharp" (0 the texture's own filter, 1 sharp
// bilinear, 2 bicubic, 3 area resolve), with chroma smoothing of 24-bit movie
// frames, scanlines and the output gamma.
const char* const kPresentFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;
vec2 in_box(vec2 uv) {
  return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));
}
// Flat inside each texel; only the 1 / s texel around an edge is blended.
vec4 sample_sharp() {
  vec2 s = max(u_sharp_scale, vec2(1.0));
  vec2 t = v_uv * u_tex_size;
  vec2 f0 = floor(t);
  vec2 d = (t - f0) - 0.5;
  vec2 band = 0.5 - 0.5 / s;
  vec2 f = (d - clamp(d, -band, band)) * s + 0.5;
  return textureLod(u_tex, in_box((f0 + f) / u_tex_size), 0.0);
}
// Catmull-Rom in nine linear taps. A software rasteriser (llvmpipe) runs
// both sides of a branch, texture reads included, but leaves a loop once no
// fragment is left in it: the taps of a mode that is not selected are loops
// of no turns, not nine reads.
vec4 sample_bicubic() {
  vec2 size = u_tex_size;
  vec2 sp = v_uv * size;
  vec2 t1 = floor(sp - 0.5) + 0.5;
  vec2 f = sp - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 t0 = (t1 - 1.0) / size;
  vec2 t3 = (t1 + 2.0) / size;
  vec2 t12 = (t1 + w2 / w12) / size;
  vec2 tap[3] = vec2[3](t0, t12, t3);
  vec2 wt[3] = vec2[3](w0, w12, w3);
  int n = u_sharp == 2 ? 3 : 0;
  vec4 r = vec4(0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) r += textureLod(u_tex, vec2(tap[i].x, tap[j].y), 0.0) * wt[i].x * wt[j].y;
  return r;
}
// The mean of n.x x n.y taps spread over the output pixel's footprint,
// n = clamp(ceil(texels per output pixel / 2), 1, 8) per axis.
vec4 sample_area() {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(0.000001));
  ivec2 n = u_sharp == 3 ? ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0))) : ivec2(0);
  vec2 st = fp / vec2(max(n, ivec2(1)));
  vec2 base = v_uv * u_tex_size - 0.5 * fp + 0.5 * st;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < n.y; ++j)
    for (int i = 0; i < n.x; ++i)
      sum += textureLod(u_tex, in_box((base + vec2(float(i), float(j)) * st) / u_tex_size), 0.0);
  return sum / float(max(n.x * n.y, 1));
}
void main() {
  vec4 c;
  if (u_sharp == 1)
    c = sample_sharp();
  else if (u_sharp == 2)
    c = sample_bicubic();
  else if (u_sharp == 3)
    c = sample_area();
  else
    c = texture(u_tex, v_uv);
  if (u_chroma != 0) {
    vec2 size = u_tex_size;
    vec2 base = (floor(v_uv * size) + 0.5) / size;
    float cb = 0.0, cr = 0.0;
    int reach = u_chroma != 0 ? 1 : -2;  // no turns where a fragment skips it
    for (int j = -1; j <= reach; ++j)
      for (int i = -1; i <= reach; ++i) {
        vec3 s = textureLod(u_tex, in_box(base + vec2(float(i), float(j)) / size), 0.0).rgb;
        float w = float((2 - abs(i)) * (2 - abs(j)));
        cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);
        cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);
      }
    cb /= 16.0;
    cr /= 16.0;
    float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    c.rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
  }
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      float p = fract(v_uv.y * u_scanline_lines);
      float beam = sin(3.14159265 * p);
      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);
    }
  }
  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  frag = c;
}
)";

// Fades from u_prev at u_alpha 0 to u_curr at 1, over the v_uv that kPresentVs gives. In blend
// mode 1 the largest channel change decides the weight: up to 0.08 the plain fade is kept, from
// 0.20 the nearer picture is shown whole, and between them the two mix. A change of 0.14 with
// u_alpha 0.25 gives safe 0.5 and a weight of 0.125. Scanlines fade in as u_scanline_scale goes
// from 1 to 2, and are darkest at the edges of a line. They are applied before gamma, which 0 or 1
// turns off.
const char* const kInterpFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;
void main() {
  vec3 p = texture(u_prev, v_uv).rgb;
  vec3 c = texture(u_curr, v_uv).rgb;
  float a = u_alpha;
  if (u_blend_mode == 1) {
    // Change-adaptive: a pixel that changed a lot shows whichever picture is
    // nearer in time instead of a ghost of both; small changes still fade.
    vec3 d = abs(c - p);
    float change = max(d.r, max(d.g, d.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, change);
    a = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  vec3 o = mix(p, c, a);
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      float f = fract(v_uv.y * u_scanline_lines);
      o *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * f));
    }
  }
  if (u_gamma > 0.0 && u_gamma != 1.0) o = pow(max(o, vec3(0.0)), vec3(1.0 / u_gamma));
  frag = vec4(o, 1.0);
}
)";

// Shared by both raster vertex programs: the backdrop stretch of x and the
// window depth of a precise vertex.
#define GLR_RASTER_VS_COMMON                                                                       \
  "uniform float u_shift;\n"                                                                       \
  "uniform float u_xoff;\n"                                                                        \
  "uniform float u_xhalf;\n"                                                                       \
  "uniform float u_xscale;\n"                                                                      \
  "uniform float u_xcenter;\n"                                                                     \
  "uniform float u_zbias;\n"                                                                       \
  "float place_x(float x) {\n"                                                                     \
  "  if (u_xscale < 0.0) {\n"                                                                      \
  "    float s = -u_xscale;\n"                                                                     \
  "    float h = u_xhalf / s;\n"                                                                   \
  "    float l = u_xcenter - h, r = u_xcenter + h;\n"                                              \
  "    if (x < l) return l + (x - l) * s;\n"                                                       \
  "    if (x > r) return r + (x - r) * s;\n"                                                       \
  "    return x;\n"                                                                                \
  "  }\n"                                                                                          \
  "  return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                             \
  "}\n"                                                                                            \
  "float depth_zn(float sz) {\n"                                                                   \
  "  float b = u_zbias;\n"                                                                         \
  "  return 1.0 - 512.0 / (max(sz * (1.0 - b) - (b > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n"         \
  "}\n"                                                                                            \
  "vec4 clip_position(float x, float y, float zn, float w) {\n"                                   \
  "  float p = u_shift + 0.015625;\n"                                                              \
  "  return vec4(((x + p + u_xoff) / u_xhalf - 1.0) * w, ((y + p) / 256.0 - 1.0) * w, zn * w, w);\n" \
  "}\n"                                                                                            \
  GLR_WALK_VS

// The software rasteriser's walk of a triangle, which the raster programs
// follow for vertex colours so that a shaded picture keeps the reference's
// 5-bit values (it truncates down each edge and across each span). The
// vertex program reads its triangle's three vertices from the batch (a
// buffer texture over the vertex buffer) and hands them, sorted by y as the
// software rasteriser sorts them and at the target's scale, to the fragment
// program as flat values; v_w1.w says what follows the walk (bit 0 the
// colours, bit 1 the texture coordinates), 0 where nothing does.
#define GLR_WALK_VS                                                                                \
  "uniform samplerBuffer u_batch;\n"                                                               \
  "uniform int u_walk;\n"                                                                          \
  "flat out ivec4 v_w0;\n"                                                                         \
  "flat out ivec4 v_w1;\n"                                                                         \
  "flat out ivec3 v_wc0, v_wc1, v_wc2;\n"                                                          \
  "float batch_at(int i) { return texelFetch(u_batch, i).r; }\n"                                   \
  "ivec3 walk_setup(vec2 p[3], ivec3 c[3], int flags) {\n"                                         \
  "  int s = int(0.5 / (u_shift + 0.015625) + 0.5);\n"                                             \
  "  int i0 = 0, i1 = 1, i2 = 2, t;\n"                                                             \
  "  if (p[i1].y < p[i0].y) { t = i0; i0 = i1; i1 = t; }\n"                                        \
  "  if (p[i2].y < p[i1].y) { t = i1; i1 = i2; i2 = t; }\n"                                        \
  "  if (p[i1].y < p[i0].y) { t = i0; i0 = i1; i1 = t; }\n"                                        \
  "  ivec2 a = ivec2(p[i0]) * s, b = ivec2(p[i1]) * s, d = ivec2(p[i2]) * s;\n"                    \
  "  bool fits = max(max(abs(a.x), abs(b.x)), abs(d.x)) < 4096 * s &&\n"                          \
  "               max(max(abs(a.y), abs(b.y)), abs(d.y)) < 4096 * s && s <= 16;\n"                 \
  "  v_w0 = ivec4(a, b);\n"                                                                        \
  "  v_w1 = ivec4(d, s, fits && d.y > a.y ? flags : 0);\n"                                        \
  "  v_wc0 = c[i0];\n"                                                                             \
  "  v_wc1 = c[i1];\n"                                                                             \
  "  v_wc2 = c[i2];\n"                                                                             \
  "  return ivec3(i0, i1, i2);\n"                                                                  \
  "}\n"

// Shared by both raster fragment programs: field skip and dithering.
#define GLR_RASTER_FS_COMMON                                                                       \
  "uniform int u_dither;\n"                                                                        \
  "uniform int u_accurate;\n"                                                                      \
  "uniform int u_skip_field;\n"                                                                    \
  "uniform int u_bcls;\n"                                                                          \
  "const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,\n"              \
  "                                    -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);\n"             \
  "bool skipped_row(vec2 npos) {\n"                                                                \
  "  return u_skip_field >= 0 && (int(floor(npos.y)) & 1) == u_skip_field;\n"                      \
  "}\n"                                                                                            \
  "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"                 \
  "vec3 dither5(vec3 v, vec2 npos) {\n"                                                            \
  "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(npos))) & 3;\n"               \
  "  float m = kDither[p.y * 4 + p.x];\n"                                                          \
  "  return basis(clamp(floor(v + m / 8.0 + 0.0001), 0.0, 31.0));\n"                               \
  "}\n"                                                                                            \
  "vec3 dither_rgb(vec3 c, vec2 npos) { return dither5(c * 255.0 / 8.0, npos); }\n"                \
  GLR_WALK_FS

// The fragment half of the software walk: at target pixel P, the rows of
// the long and the short edge (their x rounded up, as the reference's fixed
// point gives it), the edges' parameters and the place across the span. The
// rounded-up quotient comes from a float quotient corrected by one (integer
// division runs lane by lane on a software rasteriser).
#define GLR_WALK_FS                                                                                \
  "flat in ivec4 v_w0;\n"                                                                          \
  "flat in ivec4 v_w1;\n"                                                                          \
  "flat in ivec3 v_wc0, v_wc1, v_wc2;\n"                                                           \
  "int ceil_div(int a, int b) {\n"                                                                 \
  "  int k = int(ceil(float(a) / float(b)));\n"                                                    \
  "  if (k * b < a) return k + 1;\n"                                                               \
  "  return (k - 1) * b >= a ? k - 1 : k;\n"                                                       \
  "}\n"                                                                                            \
  "struct Walk { float t_long, t_short, q; bool lower, long_left; };\n"                            \
  "bool walk_at(ivec2 P, out Walk w) {\n"                                                          \
  "  ivec2 T = v_w0.xy, M = v_w0.zw, B = v_w1.xy;\n"                                               \
  "  int n = P.y - T.y, dl = B.y - T.y;\n"                                                         \
  "  int x_long = T.x + ceil_div((B.x - T.x) * n, dl);\n"                                          \
  "  int x_short;\n"                                                                               \
  "  w.lower = P.y >= M.y;\n"                                                                      \
  "  if (w.lower) {\n"                                                                             \
  "    int d = B.y - M.y;\n"                                                                       \
  "    if (d <= 0) return false;\n"                                                                \
  "    x_short = M.x + ceil_div((B.x - M.x) * (P.y - M.y), d);\n"                                  \
  "    w.t_short = float(P.y - M.y) / float(d);\n"                                                 \
  "  } else {\n"                                                                                   \
  "    int d = M.y - T.y;\n"                                                                       \
  "    x_short = d > 0 ? T.x + ceil_div((M.x - T.x) * n, d) : T.x;\n"                              \
  "    w.t_short = float(n) / float(d != 0 ? d : 1);\n"                                            \
  "  }\n"                                                                                          \
  "  w.t_long = float(n) / float(dl);\n"                                                           \
  "  int xl = min(x_long, x_short), xr = max(x_long, x_short);\n"                                  \
  "  if (xr - xl <= 0) return false;\n"                                                            \
  "  w.long_left = x_long <= x_short;\n"                                                           \
  "  w.q = float(P.x - xl) / float(xr - xl);\n"                                                    \
  "  return true;\n"                                                                               \
  "}\n"                                                                                            \
  "ivec2 walk_pixel(vec2 npos) { return ivec2(floor((npos - 0.015625) * float(v_w1.z) + 0.5)); }\n"

// a_col.a packs several values. From 0 up it is mask + 2 x code, where code is the depth plus
// 65536 for perspective and 131072 for dithering: 262145 means mask 1, dithered, no depth. Below
// -1.5, the three low bits of the negated float's pattern are mask, perspective and dithering, and
// the rest less 2 is the depth. Other negatives place the vertex at the far plane. The walk reads
// all three vertices at six floats each, so the buffer must hold whole triangles in that layout.
// It needs an unstretched x, because it reads the positions before place_x.
const char* const kGeoVs = "#version 330 core\n" GLR_RASTER_VS_COMMON R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
smooth out vec3 v_col_p;
flat out int v_cp;
flat out int v_dith;
out float v_b3d;
noperspective out vec2 v_npos;
void main() {
  float a = a_col.a;
  float m = 0.0, sz = 0.0;
  int d = 0, cp = 0;
  bool clear_vertex = false, far_code = false;
  if (a < -1.5) {
    uint bits = floatBitsToUint(-a);
    m = float(bits & 1u);
    cp = int((bits >> 1) & 1u);
    d = int((bits >> 2) & 1u);
    sz = uintBitsToFloat(bits & ~7u) - 2.0;
    far_code = true;
  } else if (a < 0.0) {
    clear_vertex = true;
  } else {
    float code = floor(a * 0.5);
    m = a - 2.0 * code;
    if (code >= 131072.0) { d = 1; code -= 131072.0; }
    if (code >= 65536.0) { cp = 1; code -= 65536.0; }
    sz = code;
  }
  float zn = clear_vertex ? 1.0 : 0.0;
  float w = 1.0;
  if (sz > 0.5) {
    zn = depth_zn(sz);
    if (cp != 0) w = sz / 1024.0;
  }
  float x = place_x(a_pos.x);
  gl_Position = clip_position(x, a_pos.y, zn, w);
  v_col = vec4(a_col.rgb, m);
  v_col_p = a_col.rgb;
  v_cp = cp;
  v_dith = d;
  v_b3d = (sz > 0.5 && (a >= 0.0 || far_code)) ? 1.0 : 0.0;
  v_npos = vec2(x, a_pos.y) + 0.015625;
  // A shaded triangle at whole positions without depth follows the walk.
  v_w1 = ivec4(0);
  if (u_walk != 0 && u_xscale == 1.0) {
    int first = (gl_VertexID / 3) * 3;
    vec2 p[3];
    ivec3 c[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      int o = (first + k) * 6;
      p[k] = vec2(batch_at(o), batch_at(o + 1));
      c[k] = ivec3(floor(vec3(batch_at(o + 2), batch_at(o + 3), batch_at(o + 4)) * (255.0 / 8.0) + 0.5));
      float code = batch_at(o + 5);
      ok = ok && p[k] == floor(p[k]) && (code == 0.0 || code == 1.0 || code == 262144.0 || code == 262145.0);
    }
    if (ok && (c[0] != c[1] || c[1] != c[2])) walk_setup(p, c, 1);
  }
}
)";

// With u_bcls set, no colour is worked out: class 1 keeps only fragments with depth at all
// vertices, or all of them under u_badd, and writes zero. Otherwise the walk gives shaded colours
// in 5-bit steps. From left 4 to right 10 at q 0.4, across is 2.4, so k is 6 and the dither sees
// 6.4. From 10 down to 4, across is -2.4: k is 8, truncated toward the left end, and the dither
// sees 8.6, the fraction of 7.6 put on top of k. Where walk_at finds no span, the interpolated
// colour is used.
const char* const kGeoFs = "#version 330 core\n" GLR_RASTER_FS_COMMON R"(
uniform int u_badd;
noperspective in vec4 v_col;
smooth in vec3 v_col_p;
flat in int v_cp;
flat in int v_dith;
in float v_b3d;
noperspective in vec2 v_npos;
out vec4 frag;
void main() {
  if (skipped_row(v_npos)) discard;
  if (u_bcls != 0) {
    if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;
    frag = vec4(0.0);
    return;
  }
  vec4 c = v_cp != 0 ? vec4(v_col_p, v_col.a) : v_col;
  bool dithered = u_dither != 0 && v_dith != 0;
  Walk w;
  if (v_w1.w != 0 && walk_at(walk_pixel(v_npos), w)) {
    // Down the edges and across the span in whole 5-bit steps, each step
    // truncated toward its start; the dither sees the part truncated away.
    ivec3 e_long = v_wc0 + ivec3(vec3(v_wc2 - v_wc0) * w.t_long);
    ivec3 e_short = w.lower ? v_wc1 + ivec3(vec3(v_wc2 - v_wc1) * w.t_short)
                            : v_wc0 + ivec3(vec3(v_wc1 - v_wc0) * w.t_short);
    ivec3 left = w.long_left ? e_long : e_short, right = w.long_left ? e_short : e_long;
    vec3 across = vec3(right - left) * w.q;
    ivec3 cut = ivec3(across);
    vec3 k = clamp(vec3(left + cut), 0.0, 31.0);
    vec3 part = abs(across - vec3(cut));
    vec3 below = mix(vec3(1.0) - part, vec3(0.0), equal(part, vec3(0.0)));
    vec3 v = k + mix(below, part, greaterThanEqual(across, vec3(0.0)));
    c.rgb = dithered ? dither5(clamp(v, 0.0, 31.99), v_npos) : basis(k);
  } else if (dithered) {
    c.rgb = dither_rgb(c.rgb, v_npos);
  } else if (u_accurate == 0) {
    // The vertex colours are 5-bit channels as k x 8/255; the surface holds
    // them as k/31 here, as fills and texels do.
    c.rgb *= 255.0 / 248.0;
  }
  frag = c;
}
)";

// The attributes add up to 27 floats, and the batch_at offsets below count on that order: 7 is the
// colour's alpha, 13 raw, 19 a_q, 25 the replacement mode, 26 the filter. A change of layout must
// change both. Negative alpha is depth, plus 65536 for perspective: -66036 is depth 500 with
// perspective. Alpha above 1.5 holds it in the bit pattern. A positive a_q sets w and wins over
// depth. a_semi 9 means dithered with mode 1. For the walk, u of 8, 0, 8 at (0,0), (8,0), (0,8)
// runs against x and becomes 7, -1, 7, so pixel 0 samples texel 7.
const char* const kTexVs = "#version 330 core\n" GLR_RASTER_VS_COMMON R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
noperspective out vec2 v_uv;
smooth out vec2 v_uv_p;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_npos;
flat out int v_persp;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out int v_twin;
flat out int v_filter;
flat out int v_hd_mode;
flat out int v_semi;
flat out int v_dith;
flat out ivec4 v_limits;
flat out vec4 v_hd_source;
flat out int v_cp;
out float v_b3d;
flat out vec2 v_wt0, v_wt1, v_wt2;
void main() {
  float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
  float pz = a_col.a < 0.0 ? -a_col.a : 0.0;
  int cp = pz >= 65536.0 ? 1 : 0;
  float sz = pz - 65536.0 * float(cp);
  if (a_col.a > 1.5) {
    uint bits = floatBitsToUint(a_col.a);
    cp = int((bits >> 1) & 1u);
    sz = uintBitsToFloat(bits & ~7u) - 2.0;
  }
  float zn = 0.0;
  if (sz > 0.5) {
    zn = depth_zn(sz);
    if (a_q <= 0.0 && cp != 0) w = sz / 1024.0;
  }
  float x = place_x(a_pos.x);
  gl_Position = clip_position(x, a_pos.y, zn, w);
  v_uv = a_uv;
  v_uv_p = a_uv;
  v_col = a_col.rgb;
  v_col_p = a_col.rgb;
  v_npos = vec2(x, a_pos.y) + 0.015625;
  v_persp = a_q > 0.0 ? 1 : 0;
  v_tpage = ivec2(a_tpage + 0.5);
  v_clut = ivec2(a_clut + 0.5);
  v_depth = int(a_depth + 0.5);
  v_raw = int(a_raw + 0.5);
  v_twin = int(a_twin + 0.5);
  v_filter = int(a_filter + 0.5);
  v_hd_mode = int(a_hd_mode + 0.5);
  int semi = int(a_semi + 0.5);
  v_dith = semi >> 3;
  v_semi = semi & 7;
  v_limits = ivec4(floor(a_limits + 0.5));
  v_hd_source = a_hd_source;
  v_cp = cp;
  v_b3d = sz > 0.5 ? 1.0 : 0.0;
  // A triangle at whole positions, affine and without depth, follows the
  // walk: for its modulation factors when its vertex colours differ, and for
  // its texture coordinates when it samples nearest native texels and is not
  // a sprite's half (sprites step their texels as the reference's sprites do).
  v_w1 = ivec4(0);
  if (u_walk != 0 && u_xscale == 1.0) {
    int first = (gl_VertexID / 3) * 3;
    vec2 p[3], t[3];
    ivec3 c[3];
    bool ok = true, raw = false, nearest = true;
    for (int k = 0; k < 3; ++k) {
      int o = (first + k) * 27;
      p[k] = vec2(batch_at(o), batch_at(o + 1));
      t[k] = vec2(batch_at(o + 2), batch_at(o + 3));
      c[k] = ivec3(floor(vec3(batch_at(o + 4), batch_at(o + 5), batch_at(o + 6)) * (255.0 / 8.0) + 0.5));
      ok = ok && p[k] == floor(p[k]) && t[k] == floor(t[k]) && batch_at(o + 7) == 1.0 && batch_at(o + 19) == 0.0;
      raw = raw || batch_at(o + 13) != 0.0;
      // Replacement images sampled nearest (modes 1 to 4) take their place
      // from the walk too, so that each HD texel lies in the native texel
      // the reference samples there.
      float hd = batch_at(o + 25);
      nearest = nearest && int(batch_at(o + 26) + 0.5) == 0 && hd >= 0.0 && hd <= 4.5;
    }
    int flags = (!raw && (c[0] != c[1] || c[1] != c[2]) ? 1 : 0) | (nearest ? 2 : 0);
    if (ok && flags != 0) {
      // The coordinates as the reference has them: an axis that runs
      // against the triangle's orientation was moved up by one texel.
      ivec3 x = ivec3(p[0].x, p[1].x, p[2].x), y = ivec3(p[0].y, p[1].y, p[2].y);
      int D = (x.y - x.x) * (y.z - y.x) - (x.z - x.x) * (y.y - y.x);
      for (int axis = 0; axis < 2 && D != 0; ++axis) {
        ivec3 a = ivec3(t[0][axis], t[1][axis], t[2][axis]);
        int A = a.x * (y.y - y.z) + a.y * (y.z - y.x) + a.z * (y.x - y.y);
        int B = a.x * (x.z - x.y) + a.y * (x.x - x.z) + a.z * (x.y - x.x);
        int s = A == 0 ? B : (B == 0 ? A : 0);
        if ((D < 0 ? -s : s) < 0)
          for (int k = 0; k < 3; ++k) t[k][axis] -= 1.0;
      }
      ivec3 order = walk_setup(p, c, flags);
      v_wt0 = t[order.x];
      v_wt1 = t[order.y];
      v_wt2 = t[order.z];
    }
  }
}
)";

namespace {
// Has no #version line and uses helpers from GLR_RASTER_FS_COMMON, so it must follow them. Each
// path yields rgb and stp, bit 15 of the texel; the raw word 0 is transparent. Adding (dx + dy) x
// S/64 to uv undoes the extra 1/64 of a native pixel in clip_position. Pass 1 keeps texels with
// stp clear, pass 2 those with it set. Modulation is texel x factor / 16: 20 with factor 24 gives
// 30, and with 31 gives 38.75, capped at 31. Under u_semimode 4, blend_factor carries the blend
// weight to the second output, so one draw can hold several modes.
const char* const kTexFsBody = R"(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform float u_shift;
// 0 when every primitive of the batch samples nearest native texels: the
// filters and replacement images are then skipped as a whole (a uniform
// branch, which a software rasteriser does not execute at all).
uniform int u_features;
noperspective in vec2 v_uv;
smooth in vec2 v_uv_p;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_npos;
flat in int v_persp;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in int v_twin;
flat in int v_filter;
flat in int v_hd_mode;
flat in int v_semi;
flat in int v_dith;
flat in ivec4 v_limits;
flat in vec4 v_hd_source;
flat in int v_cp;
in float v_b3d;
flat in vec2 v_wt0, v_wt1, v_wt2;
out vec4 frag;
out vec4 blend_factor;

uint vram_at(int x, int y) {
  ivec2 size = textureSize(u_vram, 0);
  x &= 1023;
  y &= 511;
  if (x >= size.x || y >= size.y) return 0u;
  return texelFetch(u_vram, ivec2(x, y), 0).r;
}
uint palette_at(int x, int y) {
  ivec2 size = textureSize(u_palette, 0);
  x &= 1023;
  y &= 511;
  if (x >= size.x || y >= size.y) return 0u;
  return texelFetch(u_palette, ivec2(x, y), 0).r;
}
bool windowed() { return (v_twin & 1023) != 0; }
// The texel at page coordinates (u, v), 0..255.
uint texel_uv(int u, int v) {
  if (v_depth == 0) {
    uint w = vram_at(v_tpage.x + (u >> 2), v_tpage.y + v);
    return palette_at(v_clut.x + int((w >> uint((u & 3) * 4)) & 15u), v_clut.y);
  }
  if (v_depth == 1) {
    uint w = vram_at(v_tpage.x + (u >> 1), v_tpage.y + v);
    return palette_at(v_clut.x + int((w >> uint((u & 1) * 8)) & 255u), v_clut.y);
  }
  return vram_at(v_tpage.x + u, v_tpage.y + v);
}
// bounded: clamped to the sampling bounds when no window is set (texture
// coordinates that follow the reference's walk never leave what it samples).
uint fetch_texel_at(ivec2 t, bool bounded) {
  int u = t.x & 255, v = t.y & 255;
  int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
  if (mx != 0 || my != 0) {
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
  } else if (bounded) {
    u = clamp(u, v_limits.x, v_limits.z);
    v = clamp(v, v_limits.y, v_limits.w);
  }
  return texel_uv(u, v);
}
uint fetch_texel(ivec2 t) { return fetch_texel_at(t, true); }
// The texel the reference's walk samples at this pixel (coordinates
// interpolated down the edges and across the span, then truncated).
vec2 walk_position(Walk w) {
  vec2 e_long = v_wt0 + (v_wt2 - v_wt0) * w.t_long;
  vec2 e_short = w.lower ? v_wt1 + (v_wt2 - v_wt1) * w.t_short : v_wt0 + (v_wt1 - v_wt0) * w.t_short;
  vec2 left = w.long_left ? e_long : e_short, right = w.long_left ? e_short : e_long;
  return left + (right - left) * w.q;
}
uint walk_texel(Walk w) { return fetch_texel_at(ivec2(walk_position(w)), false); }
uint stable_texel(ivec2 p) {
  if (!windowed()) p = clamp(p, v_limits.xy, v_limits.zw);
  return fetch_texel(p);
}
uint neighbour_texel(ivec2 base, ivec2 p) {
  if (!windowed()) {
    ivec2 block = base & ~255;
    p = clamp(p, block + v_limits.xy, block + v_limits.zw);
  }
  return fetch_texel(p);
}
vec3 col5(uint raw) {
  vec3 k = vec3(float(raw & 31u), float((raw >> 5) & 31u), float((raw >> 10) & 31u));
  return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
}
float stp_of(uint raw) { return (raw & 0x8000u) != 0u ? 1.0 : 0.0; }

#ifndef KESTRALON_NEAREST_ONLY
// A 2 x 2 bilinear of stable texels counting only opaque texels whose STP
// matches; w.a is the weight that counted.
vec4 bilinear_same_stp(vec2 t, float stp) {
  ivec2 b = ivec2(floor(t - 0.5));
  vec2 f = (t - 0.5) - vec2(b);
  vec4 acc = vec4(0.0);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      uint r = stable_texel(b + ivec2(i, j));
      if (r == 0u || stp_of(r) != stp) continue;
      float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
      acc += vec4(col5(r) * w, w);
    }
  return acc;
}

float colour_distance(uint a, uint b) {
  vec3 d = col5(a) - col5(b);
  float y = dot(d, vec3(0.299, 0.587, 0.114));
  float u = dot(d, vec3(-0.169, -0.331, 0.5));
  float v = dot(d, vec3(0.5, -0.419, -0.081));
  float e = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v);
  if ((a == 0u) != (b == 0u)) e += 64.0;
  return e;
}

// The HD image position of a VRAM-space texel position (windowed, or
// clamped to the bounds with the fraction pinned at the clamp).
vec2 hd_position(vec2 t) {
  vec2 size = vec2(textureSize(u_hd_texture, 0));
  vec2 p = t;
  if (!windowed()) p = clamp(p, vec2(v_limits.xy), vec2(v_limits.zw) + 0.999);
  vec2 extent = max(v_hd_source.zw, vec2(1.0));
  return (p - v_hd_source.xy) / extent * size;
}

// The nearest HD texel at a VRAM-space texel position.
vec4 hd_texel(vec2 t) {
  ivec2 size = textureSize(u_hd_texture, 0);
  return texelFetch(u_hd_texture, clamp(ivec2(floor(hd_position(t))), ivec2(0), size - 1), 0);
}

// The HD texel, or the filtered HD image within the bounds.
vec4 hd_sample(vec2 t, vec2 dx, vec2 dy, bool filtered) {
  if (!filtered || windowed() || any(lessThan(t, vec2(0.0))) || any(greaterThan(t, vec2(256.0))))
    return hd_texel(t);
  vec2 size = vec2(textureSize(u_hd_texture, 0));
  vec2 extent = max(v_hd_source.zw, vec2(1.0));
  vec2 hd = hd_position(t);
  vec2 scale = size / extent;
  vec2 lo = (vec2(v_limits.xy) - v_hd_source.xy) * scale + 0.5;
  vec2 hi = (vec2(v_limits.zw) + 1.0 - v_hd_source.xy) * scale - 0.5;
  vec2 uv = clamp(hd, lo, hi) / size;
  return textureGrad(u_hd_texture, uv, dx * scale / size, dy * scale / size);
}

#endif

void main() {
  if (skipped_row(v_npos)) discard;
  int mode = v_filter & 15;
  vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
  vec2 dx = dFdx(uv), dy = dFdy(uv);
  float S = 0.5 / (u_shift + 0.015625);
  vec2 uv_unshifted = uv;
  uv += (dx + dy) * (S / 64.0);

  Walk w;
  bool walked = v_w1.w != 0 && walk_at(walk_pixel(v_npos), w);
  vec3 rgb;
  float stp;
#ifdef KESTRALON_NEAREST_ONLY
  int filtered = 0;
#else
  int filtered = u_features;
#endif
  if (filtered == 0) {
    uint raw = walked && (v_w1.w & 2) != 0 ? walk_texel(w) : fetch_texel(ivec2(floor(uv)));
    if (raw == 0u) discard;
    rgb = col5(raw);
    stp = stp_of(raw);
  }
#ifndef KESTRALON_NEAREST_ONLY
  else if (v_hd_mode == 5) {
    vec2 size = vec2(textureSize(u_hd_texture, 0));
    vec2 hs = size / max(v_hd_source.zw, vec2(1.0));
    float n = clamp(ceil(max(max(abs(dx.x) * hs.x + abs(dy.x) * hs.x, abs(dx.y) * hs.y + abs(dy.y) * hs.y), 1.0)), 1.0, 4.0);
    int taps = int(n);
    vec3 acc = vec3(0.0);
    int opaque = 0;
    stp = -1.0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        if (i >= taps || j >= taps) continue;
        vec2 o = (vec2(float(i), float(j)) + 0.5) / n - 0.5;
        vec4 h = hd_sample(uv + o.x * dx + o.y * dy, dx, dy, false);
        if (h.a < 0.5) continue;
        uint r = palette_at(v_clut.x + int(h.r * 255.0 + 0.5), v_clut.y);
        if (r == 0u) continue;
        if (stp < 0.0) stp = stp_of(r);
        acc += col5(r);
        ++opaque;
      }
    if (opaque * 2 < taps * taps || opaque == 0) discard;
    rgb = acc / float(opaque);
  } else if (v_hd_mode != 0) {
    // Where the walk places the texture coordinates, the HD texel is taken
    // inside the native texel it truncates to (at its place within that
    // texel), so an image that is the texture scaled up gives exactly the
    // native picture and finer detail lands inside the right texel.
    bool on_walk = walked && (v_w1.w & 2) != 0;
    vec2 c = on_walk ? walk_position(w) : uv;
    ivec2 native = on_walk ? ivec2(c) : ivec2(floor(uv));
    vec4 h = hd_sample(on_walk ? vec2(native) + min(fract(c), vec2(0.999)) : uv, dx, dy, mode != 0);
    if (v_hd_mode == 1) {
      if (h.a == 0.0) discard;
      stp = stp_of(on_walk ? fetch_texel_at(native, false) : fetch_texel(native));
    } else if (v_hd_mode == 2) {
      if (h.a < 128.0 / 255.0) discard;
      stp = 0.0;
    } else if (v_hd_mode == 4) {
      if (h.a == 0.0) discard;
      stp = h.a < 1.0 ? 1.0 : 0.0;
    } else {
      stp = h.a <= 242.0 / 255.0 ? 1.0 : 0.0;
      if (h == vec4(0.0) || (stp == 0.0 && h.rgb == vec3(0.0))) discard;
    }
    rgb = h.rgb;
  } else if (mode == 0) {
    uint raw = walked && (v_w1.w & 2) != 0 ? walk_texel(w) : fetch_texel(ivec2(floor(uv)));
    if (raw == 0u) discard;
    rgb = col5(raw);
    stp = stp_of(raw);
  } else if (mode == 3) {
    ivec2 t = ivec2(floor(uv));
    uint E = stable_texel(t);
    if (E == 0u) discard;
    rgb = col5(E);
    stp = stp_of(E);
    vec2 fw = abs(dx) + abs(dy);
    if (max(fw.x, fw.y) < 0.5) {
      vec2 f = fract(uv);
      ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
      uint F = stable_texel(t + ivec2(s.x, 0)), H = stable_texel(t + ivec2(0, s.y));
      uint I = stable_texel(t + s), B = stable_texel(t + ivec2(0, -s.y));
      uint K = stable_texel(t + ivec2(s.x, -s.y)), D = stable_texel(t + ivec2(-s.x, 0));
      uint G = stable_texel(t + ivec2(-s.x, s.y)), F4 = stable_texel(t + ivec2(2 * s.x, 0));
      uint I4 = stable_texel(t + ivec2(2 * s.x, s.y)), H5 = stable_texel(t + ivec2(0, 2 * s.y));
      uint I5 = stable_texel(t + ivec2(s.x, 2 * s.y));
      if (E != F && E != H) {
        float wd1 = colour_distance(E, K) + colour_distance(E, G) + colour_distance(I, H5) +
                    colour_distance(I, F4) + 4.0 * colour_distance(H, F);
        float wd2 = colour_distance(H, D) + colour_distance(H, I5) + colour_distance(F, I4) +
                    colour_distance(F, B) + 4.0 * colour_distance(E, I);
        if (wd1 < wd2) {
          uint N = colour_distance(E, F) <= colour_distance(E, H) ? F : H;
          if (N != 0u) {
            vec2 l = vec2(f.x < 0.5 ? 1.0 - f.x : f.x, f.y < 0.5 ? 1.0 - f.y : f.y);
            float w = clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0);
            rgb = mix(rgb, col5(N), w);
          }
        }
      }
    }
  } else if (mode == 2) {
    vec2 t = uv + u_shift;
    uint raw = stable_texel(ivec2(floor(t)));
    if (raw == 0u) discard;
    stp = stp_of(raw);
    vec2 ddx = dx * min(1.0, 8.0 / max(length(dx), 1e-6));
    vec2 ddy = dy * min(1.0, 8.0 / max(length(dy), 1e-6));
    int nx = int(clamp(ceil(length(ddx)), 1.0, 4.0)), ny = int(clamp(ceil(length(ddy)), 1.0, 4.0));
    vec4 acc = vec4(0.0);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        if (i >= nx || j >= ny) continue;
        vec2 o = vec2((float(i) + 0.5) / float(nx) - 0.5, (float(j) + 0.5) / float(ny) - 0.5);
        acc += bilinear_same_stp(t + o.x * ddx + o.y * ddy, stp);
      }
    rgb = acc.a > 0.0 ? acc.rgb / acc.a : col5(raw);
  } else {
    vec2 t = uv + u_shift;
    ivec2 b = ivec2(floor(t));
    vec2 f = t - vec2(b);
    uint c00 = fetch_texel(b);
    if (c00 == 0u) discard;
    ivec2 s = ivec2(f.x >= 0.5 ? 1 : -1, f.y >= 0.5 ? 1 : -1);
    vec2 wn = abs(f - 0.5);
    uint c10 = neighbour_texel(b, b + ivec2(s.x, 0));
    uint c01 = neighbour_texel(b, b + ivec2(0, s.y));
    uint c11 = neighbour_texel(b, b + s);
    float w00 = (1.0 - wn.x) * (1.0 - wn.y), w10 = wn.x * (1.0 - wn.y);
    float w01 = (1.0 - wn.x) * wn.y, w11 = wn.x * wn.y;
    if (c10 == 0u) w10 = 0.0;
    if (c01 == 0u) w01 = 0.0;
    if (c11 == 0u) w11 = 0.0;
    float total = w00 + w10 + w01 + w11;
    rgb = (col5(c00) * w00 + col5(c10) * w10 + col5(c01) * w01 + col5(c11) * w11) / total;
    float sw = (stp_of(c00) * w00 + stp_of(c10) * w10 + stp_of(c01) * w01 + stp_of(c11) * w11) / total;
    stp = sw >= 0.5 ? 1.0 : 0.0;
  }

  if (filtered != 0 && (v_filter & 16) != 0 && v_hd_mode == 0) {
    vec2 ux = dFdx(uv_unshifted), uy = dFdy(uv_unshifted);
    float lx = length(ux), ly = length(uy);
    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
    if (major > 1.0) {
      vec2 axis = lx >= ly ? ux : uy;
      int n = int(clamp(ceil(major / minor), 1.0, float(u_aniso)));
      int k = int(clamp(ceil(max(minor, major / float(n))), 1.0, 8.0));
      while (k > 1 && n * k * k > 64) --k;
      vec3 acc = vec3(0.0);
      float count = 0.0;
      for (int pi = 0; pi < 16; ++pi) {
        if (pi >= n) break;
        vec2 c = uv_unshifted + axis * ((float(pi) + 0.5) / float(n) - 0.5);
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) {
            if (i >= k || j >= k) continue;
            uint r = stable_texel(ivec2(floor(c + vec2(float(i), float(j)) - float(k - 1) * 0.5)));
            if (r == 0u || stp_of(r) != stp) continue;
            acc += col5(r);
            count += 1.0;
          }
      }
      if (count > 0.0) rgb = acc / count;
    }
  }
#endif

  if (u_bcls != 0) {
    if (u_bcls == 1 && !(v_b3d > 0.999 || (stp > 0.5 && (v_semi == 2 || v_semi == 4)))) discard;
    if (u_bcls == 2 && stp > 0.5 && v_semi != 0) discard;
    frag = vec4(0.0);
    blend_factor = vec4(0.0);
    return;
  }
  if (u_semipass == 1 && stp > 0.5) discard;
  if (u_semipass == 2 && stp < 0.5) discard;
  bool dithered = u_dither != 0 && v_dith != 0;
  if (v_raw == 0) {
    // Modulation by the colour's 5-bit factors, 16 neutral, as the 1x
    // reference applies it: the vertices carry their colours cut to 5 bits,
    // and shaded factors follow the reference's walk (interpolated down the
    // edges and across the span, then truncated).
    vec3 colour = v_cp != 0 ? v_col_p : v_col;
    vec3 f = floor(colour * (255.0 / 8.0) + 0.001);
    if (walked && (v_w1.w & 1) != 0) {
      vec3 a = vec3(v_wc0), m = vec3(v_wc1), b = vec3(v_wc2);
      vec3 e_long = a + (b - a) * w.t_long;
      vec3 e_short = w.lower ? m + (b - m) * w.t_short : a + (m - a) * w.t_short;
      vec3 left = w.long_left ? e_long : e_short, right = w.long_left ? e_short : e_long;
      f = clamp(vec3(ivec3(left + (right - left) * w.q)), 0.0, 31.0);
    }
    vec3 k = rgb * (u_accurate != 0 ? 255.0 / 8.0 : 31.0) * f / 16.0;
    if (dithered) {
      // The dither sees the modulated value before its truncation.
      rgb = dither5(min(k, 31.99), v_npos);
      dithered = false;
    } else {
      if (filtered == 0 || (mode == 0 && v_hd_mode == 0)) k = floor(k + 0.001);
      rgb = basis(min(k, 31.0));
    }
  }
  if (dithered) rgb = dither_rgb(rgb, v_npos);
  float factor = 0.0;
  if (u_semimode == 4 && v_semi != 0 && stp > 0.5) {
    if (v_semi == 1) {
      factor = 0.5;
      rgb *= 0.5;
    } else if (v_semi == 4) {
      factor = 1.0;
      rgb *= 0.25;
    } else {
      factor = 1.0;
    }
  }
  frag = vec4(rgb, (stp > 0.5 || u_maskset == 1) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)";

// The whole program, and one that only samples nearest native texels: the
// batches where no primitive filters or replaces texels (nearly all) draw with
// the second, which a software rasteriser runs far faster (it executes every
// branch of the first).
const std::string kTexFsFull = std::string("#version 330 core\n") + GLR_RASTER_FS_COMMON + kTexFsBody;
// The define has to stand after #version, which GLSL wants first, and before the body, whose
// #ifndef blocks it switches. It removes the replacement images, the filters and the anisotropic
// pass, and fixes filtered at 0. v_filter and v_hd_mode then have no effect on the texel, so a
// batch that sets either for a primitive must use the full program. u_hd_texture, u_aniso and
// u_features are no longer read here; a linker may drop them and report location -1, which the
// glUniform calls ignore.
const std::string kTexFsNearest =
    std::string("#version 330 core\n#define KESTRALON_NEAREST_ONLY 1\n") + GLR_RASTER_FS_COMMON + kTexFsBody;
}  // namespace

// Points into a string built while the program starts, so its value is ready only once this unit's
// static initialisation has run. A static initialiser in another unit could still read null here.
// The string is const and lives until exit, so the pointer stays valid from then on. The strings
// must remain defined above these two lines, as initialisation within a unit follows the order of
// definition.
const char* const kTexFs = kTexFsFull.c_str();
// Takes the same inputs and writes the same two outputs as kTexFs, so both link with kTexVs and
// suit the same blend setup. For a batch with u_features 0 the two run the same steps: the walk or
// a plain fetch, then the class and pass tests, modulation, dithering and the blend factor. An
// edit to that shared part changes both programs at once, while one inside the #ifndef blocks
// reaches only the full one.
const char* const kTexNearestFs = kTexFsNearest.c_str();

// Takes positions in native VRAM pixels, whatever the scale of the target: with no shift, (0,0)
// goes to the clip corner (-1,-1) and (1024,512) to (1,1). y is not turned over, so VRAM row 0 is
// the first row of the target, as texelFetch and gl_FragCoord count rows. The shift moves edges to
// just short of a pixel centre. At 1x with 0.484375, a rectangle from 10 to 20 spans 10.484 to
// 20.484 and covers the centres 10.5 to 19.5, that is pixels 10 to 19.
const char* const kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// kBlitVs for a target that holds only part of VRAM's width. u_xoff moves the native x and u_xhalf
// is half the native width of the target, so it must not be 0. For a target of 512 native pixels
// starting at x 320, the offset is -320 and the half width 256: x 320 goes to -1 and x 832 to 1,
// shift aside. Offset 0 with half width 512 gives the same result as kBlitVs. y still spans all
// 512 rows. The terms are those of clip_position in the raster programs, without its extra 1/64.
const char* const kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Copies texels without filtering. The target pixel is divided first and the offset added after,
// so u_src_off counts source texels: with a divisor of 4 and offset (8,0), target pixels 0 to 3
// all read source column 8. The divisor must be at least 1. Pass 1 drops texels whose mask bit is
// set and pass 2 those where it is clear, so the two together write each texel once; other values
// copy both kinds. The test looks at the source's bit, before u_maskset forces the written one to
// 1.
const char* const kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_src, p / u_src_div + u_src_off, 0);
  bool stp = c.a >= 0.5;
  if (u_stp_pass == 1 && stp) discard;
  if (u_stp_pass == 2 && !stp) discard;
  frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Writes unsigned integers, so the target must have an integer format such as R16UI. Each word
// comes from the first pixel of its S x S block, not from an average, which could give a colour
// that no pixel there has. Rounding to 8 bits and dropping three brings back the 5-bit value from
// both colour bases: 16 is held as 128 under k x 8/255 or 132 under k/31, and both shift down to
// 16. Red 31, green 0, blue 16 with the mask bit set packs to 0xC01F.
const char* const kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_hr, p * u_scale, 0);
  uvec3 k = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
  o_pix = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Only pixels whose source mask bit is set survive the discard, so the stencil operation set for
// passing fragments reaches just those; the others keep the stencil value they had. A rebuild
// therefore needs the area cleared beforehand. The colour written is zero, so colour writes must
// be off if the target's picture is to be kept. u_off is where the source's corner lies in the
// target: with (64,0), pixel (100,40) reads texel (36,40). There is no bounds check, and
// texelFetch outside the texture is undefined, so the drawn area must stay within the source.
const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
  if (c.a < 0.5) discard;
  frag = vec4(0.0);
}
)";

}  // namespace glr
