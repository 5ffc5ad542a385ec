// Depth reprojection of a generated frame's background (see fg_reproject.h).
// The class buffers are rebuilt once per real frame (their keys hold the
// flip count); between two real frames only the affine maps and the grid
// draw change. Of the two real frames the one nearer in time is warped
// first and the other fills the holes its warp leaves (stencil).
#include "render/gl/fg_reproject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_classes.h"
#include "render/gl/fg_placement.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/render_thread.h"
#include "sdl/psx_sdl.h"

namespace glr {

// Builds an in-between picture by forward-warping stored copies of real frames. rp_layer_fill
// keeps a frame's finished picture in one of two slots. fg_reproject finds the slots by list
// index, copies the one nearer in time to the target, and refills the class buffers when their
// keys no longer match. It then draws a grid of one-pixel cells moved by affine maps per view, and
// a last full-rectangle pass puts back the pixels whose class is not warped. The programs and
// vertex arrays have to exist first, which is the job of rp_resources. After the context is lost,
// rp_forget_gl drops the names without calling GL.
extern FgCost s_fg_cost;

int s_rp_dbg = 0, s_rp_noprev = 0;
uint64_t s_rp_frames = 0, s_rp_fallback = 0, s_rp_older_frames = 0;
uint32_t s_rp_zn = 0;
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;

// Two picture slots, filled in turn: texture, framebuffer, size in texels, scale, and the index of
// the frame list the picture belongs to, where -1 marks an empty slot. s_rp_ls_new is the slot
// filled last, so the next fill goes to the other one.
GLuint s_rp_ls_tex[2] = {0, 0}, s_rp_ls_fbo[2] = {0, 0};
int s_rp_ls_w[2] = {0, 0}, s_rp_ls_h[2] = {0, 0}, s_rp_ls_S[2] = {0, 0}, s_rp_ls_li[2] = {-1, -1};
int s_rp_ls_new = -1;

namespace {

// The class buffers, the newer frame's and the older frame's: RGBA32F
// texels (inverse depth, class, view, 1) with a depth-stencil renderbuffer,
// and the key of the list they were filled from (0: none; a key is never 0).
GLuint s_rp_ztex = 0, s_rp_zfbo = 0, s_rp_zrb = 0;
int s_rp_zw = 0, s_rp_zh = 0;
int64_t s_rp_key = 0;
GLuint s_rp_ztex2 = 0, s_rp_zfbo2 = 0, s_rp_zrb2 = 0;
int s_rp_zw2 = 0, s_rp_zh2 = 0;
int64_t s_rp_key2 = 0;

// One class buffer's names, for the helpers that make, fill and delete either.
struct ClassBuf {
  // Pointers rather than values, so deleting or resizing through either constant updates the
  // variables above.
  GLuint *tex, *fbo, *rb;
  int *w, *h;
  int64_t* key;
};
const ClassBuf kNewerBuf = {&s_rp_ztex, &s_rp_zfbo, &s_rp_zrb, &s_rp_zw, &s_rp_zh, &s_rp_key};
const ClassBuf kOlderBuf = {&s_rp_ztex2, &s_rp_zfbo2, &s_rp_zrb2, &s_rp_zw2, &s_rp_zh2, &s_rp_key2};

// The resolve, class and warp programs. s_rp_vao reads the class list from s_rp_vbo; s_rp_evao has
// no attributes, because the warp and resolve shaders work out their positions from gl_VertexID,
// yet a core profile still needs a vertex array bound to draw.
GLuint s_rp_rprog = 0, s_rp_zprog = 0, s_rp_wprog = 0;
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;

// Uniform locations, w_ for the warp program and r_ for the resolve program. A uniform the linker
// dropped has location -1, hence the tests for >= 0 before each upload.
struct {
  GLint z_size;
  GLint w_z, w_zsize, w_zs, w_grid, w_size, w_ox, w_view, w_M, w_dbias, w_src, w_srcorg, w_S, w_dbg;
  GLint r_src, r_z, r_prev, r_has_prev, r_zsize, r_org, r_srcorg, r_S, r_dbg;
} U;

// a holds x and y in class buffer texels, the inverse depth and the class. A vertex at x = 10
// lands at window x 10.5, the centre of texel 10. The depth is Z / 262144, so an inverse depth of
// 0.001 gives about 0.0038; an inverse depth of 0 gives depth 0, the nearest.
const char* const kClassVs = R"(#version 330 core
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
  float d = a.z > 0.0 ? clamp((1.0 / a.z) / 262144.0, 0.0, 0.99999) : 0.0;
  // Half a texel on: texel (i, j) holds what covers the point (i, j) / 2,
  // the pixel corner the game's rasteriser tests, not (i + 0.5, j + 0.5) / 2.
  gl_Position = vec4((a.x + 0.5) / u_size.x * 2.0 - 1.0, (a.y + 0.5) / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  v_iz = a.z;
  v_cls = a.w;
  v_view = av;
}
)";

const char* const kClassFs = R"(#version 330 core
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";

// Six vertices make one cell between grid points. With 320 columns, vertex 1927 belongs to cell
// 321, base (1, 1), and is corner 1, point (2, 1). Each vertex tests the whole cell, so its six
// vertices agree. A cell is dropped unless its corners have class 1 or 4, a positive inverse depth
// and one view, and no warped side is longer than 1.5 pixels; that opens a hole instead of a
// stretched surface. The new depth is held at 16 or a quarter of the old one at least, so Z = 1000
// cannot fall below 250.
const char* const kWarpVs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_src;
const int kCorner[6] = int[6](0, 1, 2, 1, 3, 2);
vec4 texel(vec2 p) {
  ivec2 t = ivec2(clamp(p * u_zs, vec2(0.0), u_zsize - vec2(1.0)));
  return texelFetch(u_z, t, 0);
}
bool usable(vec4 t, vec4 first) {
  bool cls = abs(t.y - 1.0) < 0.5 || abs(t.y - 4.0) < 0.5;
  return cls && t.x > 0.0 && abs(t.z - first.z) < 0.5;
}
vec3 warp(vec2 p, vec4 t) {
  int v = clamp(int(t.z + 0.5), 0, 3);
  vec4 V = u_view[v];
  float Z = 1.0 / t.x;
  vec3 P = vec3((p.x - u_ox.x - V.x) * Z / V.z, (p.y - V.y) * Z / V.z, Z);
  vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
  Q.z = max(Q.z, max(16.0, 0.25 * Z));
  return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y, Q.z);
}
void main() {
  int cols = int(u_grid.x) - 1;
  int cell = gl_VertexID / 6;
  int corner = kCorner[gl_VertexID - cell * 6];
  vec2 base = vec2(float(cell % cols), float(cell / cols));
  vec2 p[4] = vec2[4](base, base + vec2(1.0, 0.0), base + vec2(0.0, 1.0), base + vec2(1.0, 1.0));
  vec4 t[4];
  bool good = true;
  for (int k = 0; k < 4; ++k) {
    t[k] = texel(p[k]);
    good = good && usable(t[k], t[0]);
  }
  vec3 s[4];
  if (good) {
    for (int k = 0; k < 4; ++k) s[k] = warp(p[k], t[k]);
    float e = max(max(distance(s[0].xy, s[1].xy), distance(s[0].xy, s[2].xy)),
                  max(distance(s[1].xy, s[3].xy), distance(s[2].xy, s[3].xy)));
    good = e <= 1.5;
  }
  if (!good) {
    // Every vertex of a bad cell at one point: nothing is drawn.
    gl_Position = vec4(-2.0, -2.0, -2.0, 1.0);
    v_src = vec2(0.0);
    return;
  }
  float d = clamp(s[corner].z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
  gl_Position = vec4(s[corner].xy / u_size * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  v_src = p[corner];
}
)";

// v_src is a position in unscaled picture pixels, multiplied by u_S to reach the layer's texel.
// The fetch is unfiltered and clamped to the texture, so neighbouring surfaces do not mix and an
// edge position stays inside.
const char* const kWarpFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
out vec4 o;
void main() {
  if (u_dbg == 1) {
    o = vec4(fract(v_src / 32.0), 0.5, 1.0);
    return;
  }
  ivec2 t = ivec2((u_srcorg + v_src) * u_S);
  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - ivec2(1)), 0);
}
)";

// One triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole viewport without a
// vertex buffer.
const char* const kResolveVs = R"(#version 330 core
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// The class decides what happens to a pixel. Class 0, where the list drew nothing, takes the
// source picture; class 3 takes the other frame's picture if there is one; the remaining classes
// are discarded, which keeps what the base copy and the warp left there. At scale 4, an offset of
// 9.5 is floored to 9, becomes 2.25 pixels, and reads class texel 4.
const char* const kResolveFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 o;
vec4 fetch(sampler2D s, ivec2 t) { return texelFetch(s, clamp(t, ivec2(0), textureSize(s, 0) - ivec2(1)), 0); }
void main() {
  vec2 f = gl_FragCoord.xy;
  // The pixel's corner (where the game's rasteriser samples it).
  vec2 p = (floor(f - u_org)) / u_S;
  float k = texelFetch(u_z, ivec2(clamp(p * 2.0, vec2(0.0), u_zsize - vec2(1.0))), 0).y;
  ivec2 t = ivec2(f - u_org + u_srcorg * u_S);
  if (u_dbg == 2) {
    o = vec4(abs(k - 1.0) < 0.5 ? 0.0 : 1.0, abs(k - 2.0) < 0.5 ? 1.0 : 0.0,
             abs(k - 3.0) < 0.5 ? 1.0 : (k < 0.5 ? 0.5 : 0.0), 1.0);
    return;
  }
  if (abs(k - 3.0) < 0.5) {
    o = u_has_prev == 1 ? fetch(u_prev, t) : fetch(u_src, t);
    return;
  }
  if (k > 0.5) discard;
  o = fetch(u_src, t);
}
)";

// Off when unset, empty or starting with 0, so "01" is off too, while "no" is on.
bool env_on(const char* v) { return v && v[0] && v[0] != '0'; }

// Makes no GL call, so it also serves when the context that owned the names is gone.
void forget_buf(const ClassBuf& b) {
  *b.tex = *b.fbo = *b.rb = 0;
  *b.w = *b.h = 0;
  *b.key = 0;
}

// Zero names are skipped and forget_buf zeroes them afterwards, so a second call does nothing. The
// key goes to 0 as well, which forces a refill of whatever buffer is made next.
void delete_buf(const ClassBuf& b) {
  if (*b.fbo) p_glDeleteFramebuffers(1, b.fbo);
  if (*b.tex) glDeleteTextures(1, b.tex);
  if (*b.rb) p_glDeleteRenderbuffers(1, b.rb);
  forget_buf(b);
}

// (Re)creates a class buffer of w x h texels; false when its framebuffer
// cannot be made (the buffer is then empty).
bool make_buf(const ClassBuf& b, int w, int h) {
  delete_buf(b);
  glGenTextures(1, b.tex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, *b.tex);
  // Floating-point texels, since an inverse depth such as 0.001 would round to 0 in eight bits.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  texture_nearest_clamp();
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glGenRenderbuffers(1, b.rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *b.rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!make_fbo(b.fbo, *b.tex, *b.rb)) {
    delete_buf(b);
    return false;
  }
  *b.w = w;
  *b.h = h;
  return true;
}

// Rasterises the class list into a class buffer: warped and far runs by
// depth, the others over them in drawing order.
void class_pass(const ClassBuf& b) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, *b.fbo);
  glViewport(0, 0, *b.w, *b.h);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  // glClear obeys the depth mask, so writing has to be on before it. The clear also comes before
  // the test for an empty list: with no triangles the buffer reads class 0 throughout, and the
  // resolve takes the source picture.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const uint32_t verts = s_rp_vn;
  if (!verts) return;
  p_glUseProgram(s_rp_zprog);
  if (U.z_size >= 0) p_glUniform2f(U.z_size, static_cast<float>(*b.w), static_cast<float>(*b.h));
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  // A vertex is 20 bytes, five floats: x, y, inverse depth, class and view.
  p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts) * 20, s_rp_v, GL_STREAM_DRAW);
  glEnable(GL_DEPTH_TEST);
  uint32_t start = 0;
  // Splits the list into the longest runs of triangles that share a depth rule, judged by the
  // class of a triangle's first vertex. Classes 1, 4, 2, 1 give three draws: vertices 0 to 5, 6 to
  // 8 and 9 to 11. The list order is kept across the runs.
  while (start < verts) {
    const auto by_depth = [](float cls) { return cls == 1.0f || cls == 4.0f; };
    const bool depth = by_depth(s_rp_v[5 * start + 3]);
    uint32_t end = start + 3;
    while (end + 3 <= verts && by_depth(s_rp_v[5 * end + 3]) == depth) end += 3;
    // A list whose length is not a multiple of three would otherwise read past its end: with 7
    // vertices the last run starts at 6 and is cut from 9 to 7, which draws no triangle.
    if (end > verts) end = verts;
    // Runs outside classes 1 and 4 cover what is there but write no depth, so a later depth run is
    // compared with earlier depth runs alone.
    glDepthFunc(depth ? GL_LESS : GL_ALWAYS);
    glDepthMask(depth ? GL_TRUE : GL_FALSE);
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(start), static_cast<GLsizei>(end - start));
    start = end;
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Milliseconds of the performance counter since `since`.
double ms_since(uint64_t since) {
  // A frequency of 0 gives 0 instead of a division by zero. At 10000000 ticks a second, 25000
  // ticks are 2.5 ms.
  const uint64_t f = psx_sdl_performance_frequency();
  return f ? static_cast<double>(psx_sdl_performance_counter() - since) * 1000.0 / static_cast<double>(f) : 0.0;
}

void bind_unit(int unit, GLuint tex) {
  p_glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex);
}

}  // namespace

// Returns 1 at once while the three programs exist. When rp_forget_gl has zeroed them, the next
// call builds the programs, looks up the uniforms and makes the vertex arrays again.
int rp_resources() {
  if (s_rp_rprog && s_rp_zprog && s_rp_wprog) return 1;
  fg_cost_cold(&s_fg_cost, 4);
  if (!s_rp_rprog) s_rp_rprog = build_program_ex(kResolveVs, kResolveFs, 0);
  if (!s_rp_zprog) s_rp_zprog = build_program_ex(kClassVs, kClassFs, 0);
  if (!s_rp_wprog) s_rp_wprog = build_program_ex(kWarpVs, kWarpFs, 0);
  if (!s_rp_rprog || !s_rp_zprog || !s_rp_wprog || !p_glUniform4fv) {
    s_fg_reproject = 0;
    return 0;
  }
  U.z_size = p_glGetUniformLocation(s_rp_zprog, "u_size");
  const GLuint w = s_rp_wprog, r = s_rp_rprog;
  U.w_z = p_glGetUniformLocation(w, "u_z");
  U.w_zsize = p_glGetUniformLocation(w, "u_zsize");
  U.w_zs = p_glGetUniformLocation(w, "u_zs");
  U.w_grid = p_glGetUniformLocation(w, "u_grid");
  U.w_size = p_glGetUniformLocation(w, "u_size");
  U.w_ox = p_glGetUniformLocation(w, "u_ox");
  U.w_view = p_glGetUniformLocation(w, "u_view");
  U.w_M = p_glGetUniformLocation(w, "u_M");
  U.w_dbias = p_glGetUniformLocation(w, "u_dbias");
  U.w_src = p_glGetUniformLocation(w, "u_src");
  U.w_srcorg = p_glGetUniformLocation(w, "u_srcorg");
  U.w_S = p_glGetUniformLocation(w, "u_S");
  U.w_dbg = p_glGetUniformLocation(w, "u_dbg");
  U.r_src = p_glGetUniformLocation(r, "u_src");
  U.r_z = p_glGetUniformLocation(r, "u_z");
  U.r_prev = p_glGetUniformLocation(r, "u_prev");
  U.r_has_prev = p_glGetUniformLocation(r, "u_has_prev");
  U.r_zsize = p_glGetUniformLocation(r, "u_zsize");
  U.r_org = p_glGetUniformLocation(r, "u_org");
  U.r_srcorg = p_glGetUniformLocation(r, "u_srcorg");
  U.r_S = p_glGetUniformLocation(r, "u_S");
  U.r_dbg = p_glGetUniformLocation(r, "u_dbg");
  // Read when the programs are built, not per frame. PSX_RP_DEBUG is a number: 1 makes the warp
  // show source coordinates in a 32-pixel pattern, 2 makes the resolve show classes as colours.
  const char* dbg = std::getenv("PSX_RP_DEBUG");
  s_rp_dbg = dbg && *dbg ? std::atoi(dbg) : 0;
  s_rp_noprev = env_on(std::getenv("PSX_RP_NOPREV")) ? 1 : 0;
  p_glGenVertexArrays(1, &s_rp_vao);
  p_glGenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  // The vertex array records the buffer bound at each attribute call, so class_pass can refill
  // s_rp_vbo without setting the layout again.
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glGenVertexArrays(1, &s_rp_evao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  return 1;
}

// Deletes the GL objects, so their context has to be current. rp_forget_gl comes after the
// deletions because it zeroes the names they need.
void rp_free() {
  for (int i = 0; i < 2; ++i) {
    if (s_rp_ls_fbo[i]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
    if (s_rp_ls_tex[i]) glDeleteTextures(1, &s_rp_ls_tex[i]);
  }
  delete_buf(kNewerBuf);
  delete_buf(kOlderBuf);
  if (p_glDeleteProgram) {
    for (GLuint* p : {&s_rp_rprog, &s_rp_zprog, &s_rp_wprog})
      if (*p) p_glDeleteProgram(*p);
  }
  if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
  if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
  if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
  rp_forget_gl();
  rp_classes_free();
}

// Emptying the slots matters as much as zeroing the names: with both list indices at -1,
// fg_reproject refuses until a layer has been filled again.
void rp_forget_gl() {
  for (int i = 0; i < 2; ++i) {
    s_rp_ls_tex[i] = s_rp_ls_fbo[i] = 0;
    s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
    s_rp_ls_li[i] = -1;
  }
  s_rp_ls_new = -1;
  forget_buf(kNewerBuf);
  forget_buf(kOlderBuf);
  s_rp_rprog = s_rp_zprog = s_rp_wprog = 0;
  s_rp_vao = s_rp_evao = s_rp_vbo = 0;
}

// Copies the picture in rect (x, y, width, height, in VRAM pixels) into the slot not filled last,
// so the previous frame's picture survives as the older layer.
void rp_layer_fill(int li, const int32_t rect[4]) {
  const int e = s_rp_ls_new == 0 ? 1 : 0;
  // Marked empty first, so the early returns below cannot leave an old index on a slot whose
  // contents no longer fit.
  s_rp_ls_li[e] = -1;
  const int y0 = rect[1] > 0 ? rect[1] : 0;
  // Rows are cut at VRAM's edges: y = 300 with height 240 keeps 512 - 300 = 212 rows.
  const int rows = (rect[1] + rect[3] < 512 ? rect[1] + rect[3] : 512) - y0;
  // A frame buffer drawn native-wide: its surface's rows, sides included,
  // at the scale that surface is drawn at.
  const int slot = wide_slot_of(rect[0]);
  const int width = slot >= 0 ? g_wide_w : rect[2];
  if (width < 1 || rows < 1) return;
  const int S = slot >= 0 ? s_wide_as[slot] : s_hr_scale;
  // Storage is remade when the size in texels changes. The stored sizes are zeroed before that, so
  // after a failed framebuffer the next fill tries again.
  if (s_rp_ls_w[e] != width * S || s_rp_ls_h[e] != rows * S || !s_rp_ls_fbo[e]) {
    if (s_rp_ls_fbo[e]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[e]);
    if (s_rp_ls_tex[e]) glDeleteTextures(1, &s_rp_ls_tex[e]);
    s_rp_ls_fbo[e] = s_rp_ls_tex[e] = 0;
    s_rp_ls_w[e] = s_rp_ls_h[e] = s_rp_ls_S[e] = 0;
    fg_cost_cold(&s_fg_cost, 3);
    glGenTextures(1, &s_rp_ls_tex[e]);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[e]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width * S, rows * S, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture_nearest_clamp();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!make_fbo(&s_rp_ls_fbo[e], s_rp_ls_tex[e], 0)) {
      if (s_rp_ls_fbo[e]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[e]);
      glDeleteTextures(1, &s_rp_ls_tex[e]);
      s_rp_ls_fbo[e] = s_rp_ls_tex[e] = 0;
      return;
    }
    s_rp_ls_w[e] = width * S;
    s_rp_ls_h[e] = rows * S;
  }
  // Drawing that still waits in a batch has to reach the surfaces before they are copied, or the
  // layer would lack it.
  flush_batches(14210, 14211);
  flush_line_batch();
  if (slot >= 0)
    fg_blit2(s_wide_fbo[slot], s_rp_ls_fbo[e], 0, y0 * S, 0, 0, width * S, rows * S);
  else
    fg_blit2(s_hr_fbo, s_rp_ls_fbo[e], rect[0] * S, y0 * S, 0, 0, width * S, rows * S);
  if (slot >= 0 && wide_fast_in_effect()) {
    // Fast wide mode: the centre lives in the internal-scale surface. With
    // high-resolution windows it is in their tiles instead, and the layer
    // stays empty.
    if (s_hiw) return;
    // Columns of the centre: a width of 426 with an offset of 53 leaves 320. They go to column 53
    // of the layer, and only when both surfaces have the same scale, because the copy does not
    // resize.
    const int c = g_wide_w - 2 * g_wide_off;
    if (c > 0 && S == s_hr_scale)
      fg_blit2(s_hr_fbo, s_rp_ls_fbo[e], rect[0] * S, y0 * S, g_wide_off * S, 0, c * S, rows * S);
  }
  // Set after the copies, so a slot carries an index only once its picture is complete.
  s_rp_ls_S[e] = S;
  s_rp_ls_li[e] = li;
  s_rp_ls_new = e;
}

// w and h are in texels here, already multiplied by the scale: a 320 x 240 picture at scale 4 is
// asked for as 1280 x 960, unlike in fg_reproject, which multiplies them itself.
int rp_layer_holds(int li, int S, int w, int h) {
  for (int e = 0; e < 2; ++e)
    if (li >= 0 && s_rp_ls_li[e] == li && s_rp_ls_S[e] == S && s_rp_ls_w[e] == w && s_rp_ls_h[e] == h) return 1;
  return 0;
}

// Returns 1 when the target was drawn and 0 when it refused, in which case the target may already
// hold the base copy. Both lists have to be elements of s_fg_l, since their index is found by
// pointer subtraction. x, y, w and h are unscaled pixels; alpha runs from 0 at the older frame to
// 1 at the newer.
int fg_reproject(const FgFrameList* newer, const FgFrameList* older, uint32_t target, int x, int y, int w,
                 double alpha, float x_off, int h, int S) {
  const int li_new = static_cast<int>(newer - s_fg_l);
  const int li_old = older ? static_cast<int>(older - s_fg_l) : -1;

  // 1. Projection estimate per view: screen position minus the projected
  // offset, and the projection distance, averaged over camera vertices.
  double acc[4][4] = {};
  // A screen position is centre + X * f / Z, so the centre follows by subtraction: with X = 100, f
  // = 320 and Z = 1000 the offset is 32, and a vertex at 192 gives 160. Without s_fg_verts no view
  // gets an estimate.
  for (uint32_t k = 0; k < newer->prims.count && s_fg_verts; ++k) {
    const FgPrim& p = newer->prims.items[k];
    for (int v = 0; v < 3; ++v) {
      const FgPlace& pl = s_fg_verts[3 * k + v];
      const float z = p.pos[3 * v + 2], f = p.proj[v];
      if (pl.state != 1 || pl.view < 0 || pl.view > 3 || z < 1.0f || f <= 0.0f) continue;
      double* a = acc[static_cast<int>(pl.view)];
      a[0] += p.sx[v] - p.pos[3 * v] * f / z;
      a[1] += p.sy[v] - p.pos[3 * v + 1] * f / z;
      a[2] += f;
      a[3] += 1.0;
    }
  }
  float view_est[16];
  int est[4];
  // A view without samples gets distance 1, because the warp shader divides by it, and est 0 goes
  // to the class builders.
  for (int v = 0; v < 4; ++v) {
    const double n = acc[v][3];
    est[v] = n > 0.0 ? 1 : 0;
    view_est[4 * v] = n > 0.0 ? static_cast<float>(acc[v][0] / n) : 0.0f;
    view_est[4 * v + 1] = n > 0.0 ? static_cast<float>(acc[v][1] / n) : 0.0f;
    view_est[4 * v + 2] = n > 0.0 ? static_cast<float>(acc[v][2] / n) : 1.0f;
    view_est[4 * v + 3] = n > 0.0 ? 1.0f : 0.0f;
  }

  // 3. Saved state.
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
  const bool blend = cap_is_enabled(GL_BLEND) != 0;
  const bool stencil = cap_is_enabled(GL_STENCIL_TEST) != 0;
  // Depth, stencil and scissor settings the passes change, so the
  // renderer's own drawing finds them as it left them.
  GLint stencil_state[7], depth_func = GL_LESS, scissor_box[4];
  const GLenum stencil_names[7] = {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_FAIL,
                                   GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_WRITEMASK};
  for (int i = 0; i < 7; ++i) glGetIntegerv(stencil_names[i], &stencil_state[i]);
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
  GLboolean depth_write = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_write);
  const bool depth_test = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
  GLint saved_tex[3];
  for (int u = 0; u < 3; ++u) {
    p_glActiveTexture(GL_TEXTURE0 + u);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved_tex[u]);
  }
  // Scissor would cut the clears of class_pass, and blending would mix class numbers, so both are
  // off until the passes that need them.
  glDisable(GL_SCISSOR_TEST);
  cap_disable(GL_BLEND);
  cap_disable(GL_STENCIL_TEST);
  const auto restore = [&]() {
    // Counts down so that unit 0 is the active one at the end.
    for (int u = 2; u >= 0; --u) bind_unit(u, static_cast<GLuint>(saved_tex[u]));
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glStencilFunc(static_cast<GLenum>(stencil_state[0]), stencil_state[1], static_cast<GLuint>(stencil_state[2]));
    glStencilOp(static_cast<GLenum>(stencil_state[3]), static_cast<GLenum>(stencil_state[4]),
                static_cast<GLenum>(stencil_state[5]));
    glStencilMask(static_cast<GLuint>(stencil_state[6]));
    glDepthFunc(static_cast<GLenum>(depth_func));
    glDepthMask(depth_write);
    if (depth_test)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (blend) cap_enable(GL_BLEND);
    if (stencil) cap_enable(GL_STENCIL_TEST);
  };
  // The failure exits below go through here, so the saved state comes back before the caller falls
  // back.
  const auto refuse = [&]() {
    restore();
    ++s_rp_fallback;
    return 0;
  };

  // 4, 5. Source layers.
  int lay = -1, lay_old = -1;
  for (int e = 0; e < 2; ++e) {
    if (s_rp_ls_li[e] == li_new && s_rp_ls_S[e] == S && s_rp_ls_w[e] == w * S && s_rp_ls_h[e] == h * S) lay = e;
    if (li_old >= 0 && s_rp_ls_li[e] == li_old && s_rp_ls_w[e] == w * S && s_rp_ls_h[e] == h * S) lay_old = e;
  }
  // Without the newer picture nothing can be drawn. If both lists lead to one slot, the older
  // picture is dropped and the newer serves alone.
  if (lay < 0 || lay_old == lay) {
    if (lay < 0) return refuse();
    lay_old = -1;
  }

  // 6. Base copy: the picture nearer in time.
  const int base = alpha < 0.5 && lay_old >= 0 ? lay_old : lay;
  fg_blit2(s_rp_ls_fbo[base], target, 0, 0, x * S, y * S, w * S, h * S);
  const uint64_t t_base = psx_sdl_performance_counter();

  // 7, 8. The newer class buffer, once per real frame.
  RpClassInput in{newer, older, &s_fg_fit, s_fg_verts, est, x_off};
  // List 1, flip 10 and width 320 give (1 + 40) * 1024 + 320 = 42304. The height is not part of
  // the key: a change of size goes through make_buf, which zeroes the key.
  const int64_t key = (static_cast<int64_t>(li_new) + static_cast<int64_t>(s_fg_flips) * 4) * 1024 + w;
  if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || !s_rp_zfbo) {
    fg_cost_cold(&s_fg_cost, 3);
    if (!make_buf(kNewerBuf, 2 * w, 2 * h)) return refuse();
  }
  if (s_rp_key != key) {
    // Both keys are cleared before the rebuild, so a failing builder leaves no match behind and
    // the next call tries again.
    s_rp_key = 0;
    s_rp_key2 = 0;
    if (!rp_classes_newer(&in)) return refuse();
    // class_pass draws whatever list the last builder left in s_rp_v, so it has to follow its own
    // builder directly.
    class_pass(kNewerBuf);
    s_rp_zn = s_rp_vn;
    s_rp_key = key;
    s_rp_t_z = ms_since(t_base);
  }

  // 9. The older class buffer.
  bool use_old = alpha < 0.999 && lay_old >= 0 && older && older->valid && older->wide_off == newer->wide_off;
  if (use_old) {
    // Built from the newer key, so a new real frame invalidates the older buffer too: list 0 with
    // key 42304 gives 338433.
    const int64_t key2 = li_old + key * 8 + 1;
    const bool resize = s_rp_zw2 != 2 * w || s_rp_zh2 != 2 * h || !s_rp_zfbo2;
    if (s_rp_key2 != key2 || resize) {
      // Trouble with the older buffer does not refuse the frame; it goes on with the newer picture
      // alone.
      if (resize && !make_buf(kOlderBuf, 2 * w, 2 * h)) {
        use_old = false;
      } else if (!rp_classes_older(&in)) {
        s_rp_key2 = 0;
        use_old = false;
      } else {
        class_pass(kOlderBuf);
        s_rp_key2 = key2;
      }
      // The newer frame's moving-2D flags stay the replay's: the older
      // pass rebuilt only the vertex list.
    }
  }

  const uint64_t t_classes = psx_sdl_performance_counter();

  // 10. Affine maps per fitted view.
  float Mn[48] = {}, Mo[48] = {};
  // Three rows of four floats per view: matrix row, then translation. A view without a map keeps
  // zero rows, which send the corners of its cells to one point, so they cover nothing.
  for (unsigned v = 0; v < s_fg_fit.views && v < 4; ++v) {
    float M[9], t[3];
    if (fg_view_affine(&s_fg_fit, static_cast<int>(v), M, t, alpha))
      for (int r = 0; r < 3; ++r) {
        float* row = Mn + 4 * (3 * v + r);
        row[0] = M[3 * r];
        row[1] = M[3 * r + 1];
        row[2] = M[3 * r + 2];
        row[3] = t[r];
      }
    if (use_old && fg_view_affine_older(&s_fg_fit, static_cast<int>(v), M, t, alpha))
      for (int r = 0; r < 3; ++r) {
        float* row = Mo + 4 * (3 * v + r);
        row[0] = M[3 * r];
        row[1] = M[3 * r + 1];
        row[2] = M[3 * r + 2];
        row[3] = t[r];
      }
  }
  if (use_old) ++s_rp_older_frames;

  // 11. Warp passes.
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(x * S, y * S, w * S, h * S);
  // glClear obeys the scissor box, so depth and stencil are cleared in this picture's rectangle
  // and the rest of the target is left alone.
  glScissor(x * S, y * S, w * S, h * S);
  glEnable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  cap_enable(GL_STENCIL_TEST);
  p_glUseProgram(s_rp_wprog);
  p_glBindVertexArray(s_rp_evao);
  if (U.w_z >= 0) p_glUniform1i(U.w_z, 1);
  if (U.w_src >= 0) p_glUniform1i(U.w_src, 0);
  if (U.w_zsize >= 0) p_glUniform2f(U.w_zsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  if (U.w_zs >= 0) p_glUniform1f(U.w_zs, 2.0f);
  // Grid points, one more than pixels both ways: 320 x 240 pixels have 321 x 241 points and 76800
  // cells, drawn as 460800 vertices.
  if (U.w_grid >= 0) p_glUniform2f(U.w_grid, static_cast<float>(w + 1), static_cast<float>(h + 1));
  if (U.w_size >= 0) p_glUniform2f(U.w_size, static_cast<float>(w), static_cast<float>(h));
  if (U.w_ox >= 0) p_glUniform2f(U.w_ox, x_off, 0.0f);
  if (U.w_view >= 0) p_glUniform4fv(U.w_view, 4, view_est);
  if (U.w_dbias >= 0) p_glUniform1f(U.w_dbias, 0.0f);
  if (U.w_srcorg >= 0) p_glUniform2f(U.w_srcorg, 0.0f, 0.0f);
  if (U.w_S >= 0) p_glUniform1f(U.w_S, static_cast<float>(S));
  if (U.w_dbg >= 0) p_glUniform1i(U.w_dbg, s_rp_dbg);
  // The passes in order: the frame nearer in time first, the other only
  // where the first left holes. At the very start of the interval nothing
  // is warped: the older picture stands.
  bool passes_old[2];
  int npass = 0;
  if (!use_old) {
    passes_old[npass++] = false;
  } else if (alpha > 0.001) {
    // At alpha 0.3 the older frame goes first and the newer fills; at 0.7 the other way round.
    passes_old[npass++] = alpha < 0.5;
    passes_old[npass++] = alpha >= 0.5;
  }
  for (int i = 0; i < npass; ++i) {
    const bool old_pass = passes_old[i];
    // The first pass sets the stencil to 1 where a fragment survives the depth test, and the
    // second draws where it is still 0. Between them the depth alone is cleared: the second frame
    // is tested against its own surfaces, while the stencil has to survive.
    if (i == 0) {
      glStencilFunc(GL_ALWAYS, 1, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glClear(GL_DEPTH_BUFFER_BIT);
      glStencilFunc(GL_EQUAL, 0, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    bind_unit(1, old_pass ? s_rp_ztex2 : s_rp_ztex);
    bind_unit(0, s_rp_ls_tex[old_pass ? lay_old : lay]);
    if (U.w_M >= 0) p_glUniform4fv(U.w_M, 12, old_pass ? Mo : Mn);
    glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
  }

  // 12. Resolve.
  cap_disable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClear(GL_DEPTH_BUFFER_BIT);
  // Source picture and class buffer have to come from the same frame, so one flag picks both.
  const bool res_old = use_old && alpha < 0.5;
  p_glUseProgram(s_rp_rprog);
  bind_unit(2, lay_old >= 0 ? s_rp_ls_tex[lay_old] : s_rp_ls_tex[lay]);
  bind_unit(1, res_old ? s_rp_ztex2 : s_rp_ztex);
  bind_unit(0, s_rp_ls_tex[res_old ? lay_old : lay]);
  if (U.r_src >= 0) p_glUniform1i(U.r_src, 0);
  if (U.r_z >= 0) p_glUniform1i(U.r_z, 1);
  if (U.r_prev >= 0) p_glUniform1i(U.r_prev, 2);
  // Class 3 reads the older picture while the newer one is being resolved; otherwise the shader
  // falls back to its source.
  if (U.r_has_prev >= 0) p_glUniform1i(U.r_has_prev, lay_old >= 0 && !res_old && !s_rp_noprev ? 1 : 0);
  if (U.r_zsize >= 0) p_glUniform2f(U.r_zsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  if (U.r_org >= 0) p_glUniform2f(U.r_org, static_cast<float>(x * S), static_cast<float>(y * S));
  if (U.r_srcorg >= 0) p_glUniform2f(U.r_srcorg, 0.0f, 0.0f);
  if (U.r_S >= 0) p_glUniform1f(U.r_S, static_cast<float>(S));
  if (U.r_dbg >= 0) p_glUniform1i(U.r_dbg, s_rp_dbg);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_rp_t_w = ms_since(t_classes);

  // 13. Restore.
  restore();
  ++s_rp_frames;
  return 1;
}

}  // namespace glr
