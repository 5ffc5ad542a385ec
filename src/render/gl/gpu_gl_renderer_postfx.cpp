// The post-effect chain: up to four stages of full-screen passes over the
// presented picture (bloom, the user's preset, FXAA and high-quality FXAA),
// each a parsed "pfx 1" chain with the GL objects its passes need; the
// settings that switch them on; live uniform overrides; the present gamma;
// and the mask and depth inputs built from the surface that was presented.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "exec/gte_postfx.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/pfx_preset.h"
#include "sdl/psx_sdl.h"

namespace glr {

// Bloom strength; the setters below keep it in 0..2, and 0 switches the stage off. The threshold
// goes to the built-in chain with it on each present.
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
// 0 is off, 1 selects the FXAA stage and 2 the high-quality one, so the two do not both run.
int s_post_aa = 0;
// An empty path means no user preset. It is the switch for the user stage as well as the file to
// load.
char s_pfx_user_path[1024] = {0};
// Derived by pfx_mask_wanted_update from the chains that are switched on. The note functions read
// it to decide whether a source is worth recording.
int s_pfx_depth_on = 0;

namespace {

// These index s_pfx, and their order is the order the stages run in: postfx_present counts from 0
// to 3, and each stage reads the window as the one before left it.
constexpr int kStageBloom = 0, kStageUser = 1, kStageFxaa = 2, kStageFxaaHq = 3;
// Uniform slots of a pass program.
constexpr int kLocRcp = 0, kLocSize = 1, kLocOrg = 2, kLocUvRect = 3, kLocSampler = 4, kLocUniform = 8,
              kLocTime = 16, kLocProj = 17;

// GL objects of one pass, where 0 means not made yet. The out pair holds the output of a pass that
// is not the last, the down pair the window scaled to the pass's size, and the hist pair the
// pass's own output from the last real frame. The stored sizes tell run_passes when a texture has
// to be defined again.
struct PassGl {
  GLuint prog;
  GLint loc[18];
  GLuint out_tex, out_fbo;
  GLuint down_tex, down_fbo;
  int down_w, down_h;
  int out_w, out_h;
  GLuint hist_tex, hist_fbo;
  int hist_w, hist_h;
  // Worked out from the parsed chain and not from GL, so it has to survive when the GL names are
  // dropped but the chain stays.
  int wants_history;
};

// A stage moves from neither flag set to loaded once its chain parses, and failed can also be set
// afterwards, when a pass does not compile. A failed stage is skipped until a teardown or
// postfx_forget_gl clears the flag. A start of 0 means the clock behind u_time has not begun.
struct PfxStage {
  PfxChain chain;
  int loaded;
  int failed;
  uint64_t start;
  PassGl pass[kPfxMaxPasses];
};

PfxStage s_pfx[4];
char s_pfx_user_status[192] = {0};
// Set once the PSX_POST_SHADER variable has supplied the path; from then on, paths passed in by
// callers are ignored.
int s_pfx_user_env = 0;

// A uniform value set from outside by name. The name fits 31 characters and its terminator, and
// all four components are stored whatever the uniform's real width.
struct PfxLiveUniform {
  char name[32];
  float v[4];
};
PfxLiveUniform s_pfx_live[16];
int s_pfx_nlive = 0;
// Guards the table and its count, which are written by psx_host_set_post_uniform and read while
// drawing and by the debug text.
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

// A spin lock that is not recursive: taking it twice on one thread would hang. Holders just
// compare and copy small arrays, so the wait is short. The acquire here pairs with the release in
// live_unlock, which makes the table writes visible to the next holder.
void live_lock() {
  while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
  }
}
void live_unlock() { s_pfx_live_lock.clear(std::memory_order_release); }

// One copy of the picture shared by all stages, since the window's own framebuffer cannot be
// sampled. It is sized to the presented rectangle and not to the window.
GLuint s_post_copy_tex = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;

uint64_t s_bloom_passes = 0, s_paa_passes = 0, s_pfx_builds = 0, s_pfx_reused = 0;
double s_bloom_us_sum = 0.0, s_bloom_gus_sum = 0.0;
uint64_t s_bloom_us_n = 0, s_bloom_gus_n = 0;

// The GTE's export of the guest projection is on while a stage can run.
int s_proj_export = 0;

// ---- Mask and depth inputs ----
// The surfaces the mask and depth maps read: the main source and, in fast
// wide mode, the 4:3 centre. Each is a rectangle in pixels of its texture,
// the surface's depth-stencil renderbuffer and framebuffer, the texture's
// size and whether it is noted for this present.
struct PfxRect {
  // The x1 and y1 edges are exclusive: width is x1 - x0 and height y1 - y0.
  int32_t x0, y0, x1, y1;
};
PfxRect s_mask_src{}, s_mask_ctr{};
GLuint s_mask_src_rb = 0, s_mask_src_fbo = 0, s_mask_ctr_rb = 0, s_mask_ctr_fbo = 0;
int s_mask_src_tw = 0, s_mask_src_th = 0, s_mask_src_valid = 0;
int s_mask_ctr_tw = 0, s_mask_ctr_th = 0, s_mask_ctr_valid = 0;
// The centre's left and right edges as fractions of the picture's width, so they can be applied to
// whatever width the map has.
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;

// One noted source as the copies and maps read it (0 the main one, 1 the
// centre).
struct SourceNote {
  int32_t x0, y0, x1, y1;
  GLuint rb, fbo;
  int tw, th;
};
SourceNote source_note(int i) {
  const PfxRect& r = i == 0 ? s_mask_src : s_mask_ctr;
  return i == 0 ? SourceNote{r.x0, r.y0, r.x1, r.y1, s_mask_src_rb, s_mask_src_fbo, s_mask_src_tw, s_mask_src_th}
                : SourceNote{r.x0, r.y0, r.x1, r.y1, s_mask_ctr_rb, s_mask_ctr_fbo, s_mask_ctr_tw, s_mask_ctr_th};
}

// A texture of a whole source surface, with the renderbuffer name and size it was made for. Those
// three act as the key: a change in one of them has the texture defined again.
struct SurfCopy {
  GLuint src_rb, tex, fbo;
  int w, h;
};
SurfCopy s_smask[2], s_sdepth[2];

GLuint s_mask_tex = 0, s_mask_fbo = 0, s_depth_tex = 0, s_depth_fbo = 0;
// The ok flags say that a map has been filled since it was last sized, so a present that may not
// refresh can still use it.
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0, s_depth_w = 0, s_depth_h = 0, s_depth_ok = 0;
GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;
GLint s_mask_uUv = -1, s_mask_uV = -1;
GLint s_mmap_uUv = -1, s_mmap_uS = -1, s_mmap_uSrc = -1, s_mmap_uDst = -1;
GLint s_dmap_uUv = -1, s_dmap_uS = -1, s_dmap_uSrc = -1, s_dmap_uDst = -1;

}  // namespace

const char* const kMaskFs = R"(#version 330 core
in vec2 v_uv;
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Maps a rectangle of a source texture onto window columns, nearest, the
// rectangle's first row at the map's top.
#define GLR_MAP_FS_HEAD                                                                            \
  "#version 330 core\n"                                                                            \
  "in vec2 v_uv;\n"                                                                                \
  "uniform sampler2D u_s;\n"                                                                       \
  "uniform ivec4 u_src;\n"                                                                         \
  "uniform vec4 u_dst;\n"                                                                          \
  "out vec4 o;\n"                                                                                  \
  "ivec2 map_texel() {\n"                                                                          \
  "  vec2 f = gl_FragCoord.xy;\n"                                                                  \
  "  int sx = u_src.x + int(floor((f.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));\n"     \
  "  int sy = u_src.y + int(floor((u_dst.z - f.y) * float(u_src.w - u_src.y) / u_dst.z));\n"     \
  "  return ivec2(sx, sy);\n"                                                                      \
  "}\n"

const char* const kMaskMapFs = GLR_MAP_FS_HEAD R"(void main() { o = vec4(texelFetch(u_s, map_texel(), 0).r); }
)";

// Depth as guest view depth: the inverse of the precise depth's encoding
// (without its bias); 0.5 is what 2D draws store, and it maps to 0.
const char* const kDepthMapFs = GLR_MAP_FS_HEAD R"(void main() {
  float d = texelFetch(u_s, map_texel(), 0).r;
  float sz = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;
  o = vec4(sz);
}
)";

namespace {

// The two FXAA stages run on real frames alone, while bloom and the user preset also run on
// generated ones. An on/off answer here says nothing about loading; the caller checks that
// separately.
bool stage_wanted(int i, int real) {
  switch (i) {
    case kStageBloom: return s_bloom > 0.0f;
    case kStageUser: return s_pfx_user_path[0] != '\0';
    case kStageFxaa: return s_post_aa == 1 && real;
    default: return s_post_aa == 2 && real;
  }
}

// The format must hold a %s when a is given and a %d when it is null, because just one of the two
// values is passed on.
void set_status(const char* fmt, const char* a, int n) {
  if (a)
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, fmt, a);
  else
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, fmt, n);
}

// Parses the chain and makes no GL objects; programs and textures are made by run_passes when they
// are first needed. That is why it can run as soon as a path is set.
bool pfx_stage_load(int i) {
  PfxStage& st = s_pfx[i];
  char error[256] = {0};
  int ok = 0;
  if (i == kStageUser) {
    ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, error, sizeof error);
  } else {
    static const char* const kNames[4] = {"bloom", "", "fxaa", "fxaa_hq"};
    ok = pfx_chain_builtin(kNames[i], &st.chain, error, sizeof error);
  }
  if (!ok) {
    std::printf("kestralon: post effect '%s' not loaded: %s\n", i == kStageUser ? s_pfx_user_path : "built-in",
                error);
    std::fflush(stdout);
    // Remembered so that a bad preset is not read and reported again on every present.
    st.failed = 1;
    if (i == kStageUser) set_status("not loaded: %s", error, 0);
    return false;
  }
  st.loaded = 1;
  for (int p = 0; p < st.chain.pass_count; ++p) {
    // History is kept for a pass if at least one of its inputs reads it; other passes are spared
    // the extra texture and the copy after drawing.
    st.pass[p].wants_history = 0;
    for (int k = 0; k < st.chain.passes[p].input_count; ++k)
      if (st.chain.passes[p].inputs[k].source == kPfxSourceHistory) st.pass[p].wants_history = 1;
  }
  if (i == kStageUser) {
    std::printf("kestralon: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                st.chain.uses_mask ? ", mask" : "");
    std::fflush(stdout);
    set_status("parsed: %d passes", nullptr, st.chain.pass_count);
  }
  return true;
}

// Without a context the names are just forgotten, as there is nothing to call GL on. The history
// flag is carried over the reset because the chain it came from may still be loaded.
void delete_pass_gl(PassGl& p) {
  if (s_ctx) {
    if (p.prog && p_glDeleteProgram) p_glDeleteProgram(p.prog);
    GLuint fbos[3] = {p.out_fbo, p.down_fbo, p.hist_fbo};
    GLuint texs[3] = {p.out_tex, p.down_tex, p.hist_tex};
    for (GLuint f : fbos)
      if (f) p_glDeleteFramebuffers(1, &f);
    for (GLuint t : texs)
      if (t) glDeleteTextures(1, &t);
  }
  const int history = p.wants_history;
  p = PassGl{};
  p.wants_history = history;
}

// Returns the stage to its unloaded state. Here the history flags go too, since the chain they
// describe is freed, and clearing failed lets the next path be tried.
void stage_teardown(PfxStage& st) {
  for (PassGl& p : st.pass) {
    delete_pass_gl(p);
    p.wants_history = 0;
  }
  pfx_chain_free(&st.chain);
  st.loaded = st.failed = 0;
  st.start = 0;
}

// A texture of w x h with the pass's format and filter, clamped at the edges.
void define_target(GLuint tex, int w, int h, int format, int filter) {
  // Unit 0 becomes active and keeps the new texture bound, so callers must set their own bindings
  // afterwards. Format 1 gives half-float texels, which can hold values above 1; other formats
  // give 8 bits per channel. A nonzero filter means nearest.
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  texture_filter_clamp(filter ? GL_NEAREST : GL_LINEAR);
  if (format == 1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
}

// Leaves the framebuffer bound. Callers rely on that: pfx_surf_mask adds the depth-stencil
// attachment right after it, and run_passes clears a new history texture through it.
void attach(GLuint* fbo, GLuint tex) {
  if (!*fbo) p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

const char* const kTypes[5] = {"", "float", "vec2", "vec3", "vec4"};

}  // namespace

// Puts the preamble in front of the pass's body. The version line has to come first in GLSL, and
// the preamble already declares v_uv, o, the standard uniforms and the samplers, so the body can
// use them directly.
std::string pfx_fragment_source(const PfxPass& pass) {
  std::string fs;
  fs.reserve(std::strlen(pass.shader) + 64 * static_cast<size_t>(pass.input_count + pass.uniform_count) + 512);
  fs += "#version 330\n";
  fs += "in vec2 v_uv; out vec4 o;\n";
  fs += "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";
  fs += "uniform float u_time; uniform vec4 u_proj;\n";
  for (int k = 0; k < pass.input_count; ++k) {
    fs += "uniform sampler2D ";
    fs += pass.inputs[k].sampler;
    fs += ";\n";
  }
  for (int u = 0; u < pass.uniform_count; ++u) {
    const PfxUniform& un = pass.uniforms[u];
    // The search is for the exact text of type, one space, name and semicolon, such as "float
    // u_thr;". The clamp keeps the index within the four real type names.
    const std::string decl = std::string(kTypes[std::clamp(un.count, 1, 4)]) + " " + un.name + ";";
    // A body that declares the uniform itself is not given a second one.
    if (std::strstr(pass.shader, decl.c_str())) continue;
    fs += "uniform " + decl + "\n";
  }
  fs += pass.shader;
  return fs;
}

namespace {

// Builds the pass's program from the preamble and the body; false when it
// does not compile or link.
bool build_pass(const PfxPass& pass, PassGl& gl) {
  // Counts attempts, so a program that fails to build is included.
  ++s_pfx_builds;
  const std::string fs = pfx_fragment_source(pass);
  gl.prog = build_program_ex(kPresentVs, fs.c_str(), 0);
  if (!gl.prog) return false;
  auto loc = [&](const char* name) { return p_glGetUniformLocation(gl.prog, name); };
  gl.loc[kLocRcp] = loc("u_rcp");
  gl.loc[kLocSize] = loc("u_size");
  gl.loc[kLocOrg] = loc("u_org");
  gl.loc[kLocUvRect] = loc("u_uv_rect");
  // Slots 4 to 7 hold the samplers and 8 to 15 the preset uniforms. Slots past the pass's own
  // count get -1, the same value GL gives for a uniform that the linker dropped, so the drawing
  // code needs one test for both.
  for (int k = 0; k < 4; ++k) gl.loc[kLocSampler + k] = k < pass.input_count ? loc(pass.inputs[k].sampler) : -1;
  for (int u = 0; u < 8; ++u) gl.loc[kLocUniform + u] = u < pass.uniform_count ? loc(pass.uniforms[u].name) : -1;
  gl.loc[kLocTime] = loc("u_time");
  gl.loc[kLocProj] = loc("u_proj");
  return true;
}

// Both programs exist or neither does, which is why testing the first is enough. After a failure
// both names are 0 and the next call tries again.
bool ensure_map_programs() {
  if (s_mask_prog) return true;
  s_mask_prog = build_program_ex(kPresentVs, kMaskFs, 0);
  s_mask_map_prog = s_mask_prog ? build_program_ex(kPresentVs, kMaskMapFs, 0) : 0;
  if (!s_mask_prog || !s_mask_map_prog) {
    if (s_mask_prog && p_glDeleteProgram) p_glDeleteProgram(s_mask_prog);
    s_mask_prog = s_mask_map_prog = 0;
    return false;
  }
  s_mask_uUv = p_glGetUniformLocation(s_mask_prog, "u_uv_rect");
  s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
  s_mmap_uUv = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
  s_mmap_uS = p_glGetUniformLocation(s_mask_map_prog, "u_s");
  s_mmap_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
  s_mmap_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
  return true;
}

// A nearest, clamped texture of w x h in the given format (made on first use).
void define_nearest(GLuint* tex, int w, int h, GLint internal, GLenum format, GLenum type) {
  if (!*tex) glGenTextures(1, tex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, *tex);
  texture_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
}

// A picture-size single-channel map (R8 or R32F), nearest, clamped.
void define_map(GLuint* tex, GLuint* fbo, int w, int h, bool depth) {
  if (depth)
    define_nearest(tex, w, h, GL_R32F, GL_RED, GL_FLOAT);
  else
    define_nearest(tex, w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
  attach(fbo, *tex);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A per-source copy's texture, redefined at tw x th when its source
// renderbuffer or size changed; true when it was.
bool define_surf_copy(SurfCopy& e, GLuint rb, int tw, int th, GLint internal, GLenum format, GLenum type) {
  if (e.src_rb == rb && e.w == tw && e.h == th) return false;
  define_nearest(&e.tex, tw, th, internal, format, type);
  e.src_rb = rb;
  e.w = tw;
  e.h = th;
  return true;
}

// Turns the source's stencil marks into a red channel of 0 or 1. The source's own renderbuffer is
// attached next to the copy's texture, so the stencil test reads the marks in place without a
// copy.
void pfx_surf_mask(int index, GLuint rb, int tw, int th, const SourceNote& r) {
  SurfCopy& e = s_smask[index];
  if (define_surf_copy(e, rb, tw, th, GL_R8, GL_RED, GL_UNSIGNED_BYTE)) {
    attach(&e.fbo, e.tex);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, e.fbo);
  // The viewport limits both draws to the presented rectangle. The first draw writes 0 over it to
  // remove old marks; a glClear would ignore the viewport and touch the whole surface.
  glViewport(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  p_glUseProgram(s_mask_prog);
  p_glUniform4f(s_mask_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glBindVertexArray(s_present_vao);
  p_glUniform1f(s_mask_uV, 0.0f);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  cap_enable(GL_STENCIL_TEST);
  // Passes where bit 1 of the stencil is set and ignores the other bits: a stencil of 3 passes,
  // since 3 & 2 is 2, and a stencil of 1 does not. The keep operations leave the source's stencil
  // as it was.
  glStencilFunc(GL_EQUAL, 2, 2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  p_glUniform1f(s_mask_uV, 1.0f);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  cap_disable(GL_STENCIL_TEST);
}

// A renderbuffer cannot be sampled, so the depth is first blitted into a texture. The blit covers
// the whole surface, and the map pass then picks out the rectangle.
void pfx_surf_depth(int index, GLuint fbo, GLuint rb, int tw, int th) {
  SurfCopy& e = s_sdepth[index];
  // GL refuses a depth blit between different depth-stencil formats, so this format has to stay
  // the same as that of the source's renderbuffer.
  if (define_surf_copy(e, rb, tw, th, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8)) {
    if (!e.fbo) p_glGenFramebuffers(1, &e.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, e.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, e.tex, 0);
    // This framebuffer has no colour attachment, so drawing to and reading from colour are turned
    // off to make it complete. The setting belongs to the framebuffer and is needed once.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, e.fbo);
  // Equal sizes and nearest filtering copy the depths one to one; GL does not allow linear
  // filtering for depth.
  p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws one source rectangle into columns c0 to c1 of a map over its full height. The columns
// outside the viewport keep what they had, which lets the centre be laid over the main source.
void map_into(GLuint map_fbo, GLuint prog, GLint uUv, GLint uS, GLint uSrc, GLint uDst, GLuint tex,
              const SourceNote& r, int c0, int c1, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, map_fbo);
  glViewport(c0, 0, c1 - c0, H);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  p_glUniform1i(uS, 0);
  p_glUniform4i(uSrc, r.x0, r.y0, r.x1, r.y1);
  p_glUniform4f(uDst, static_cast<float>(c0), static_cast<float>(c1 - c0), static_cast<float>(H), 0.0f);
  p_glUniform4f(uUv, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// The source rectangle of entry `index` onto window columns c0..c1 of the
// mask or the depth map.
void pfx_mask_map(int index, const SourceNote& r, int c0, int c1, int H) {
  map_into(s_mask_fbo, s_mask_map_prog, s_mmap_uUv, s_mmap_uS, s_mmap_uSrc, s_mmap_uDst, s_smask[index].tex, r, c0,
           c1, H);
}

void pfx_depth_map(int index, const SourceNote& r, int c0, int c1, int H) {
  map_into(s_depth_fbo, s_depth_map_prog, s_dmap_uUv, s_dmap_uS, s_dmap_uSrc, s_dmap_uDst, s_sdepth[index].tex, r,
           c0, c1, H);
}

// Under the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
int nearest(float v) { return static_cast<int>(std::nearbyint(v)); }

// What the mask and the depth map share once their programs exist: the map
// sized to the chain's W x H, refreshed from the noted sources when the run
// may (the main source over every column, the second over its own), else
// what the last refresh left. False when there is nothing to read.
struct PictureMap {
  GLuint* tex;
  GLuint* fbo;
  int* w;
  int* h;
  int* ok;
  bool depth;
  void (*surf)(int index, const SourceNote& r);
  void (*map)(int index, const SourceNote& r, int c0, int c1, int H);
};

// The map's own size is checked first: a new size discards the old contents, so a run that may not
// refresh then returns false and the stages that need the map are skipped for that present.
bool prepare_map(const PictureMap& m, int W, int H, int refresh) {
  if (W != *m.w || H != *m.h) {
    define_map(m.tex, m.fbo, W, H, m.depth);
    *m.w = W;
    *m.h = H;
    *m.ok = 0;
  }
  // With no refresh or no noted source, the map from an earlier present is used again if it was
  // ever filled at this size.
  if (!refresh || !s_mask_src_valid) return *m.ok != 0;
  const SourceNote src = source_note(0), ctr = source_note(1);
  m.surf(0, src);
  if (s_mask_ctr_valid) m.surf(1, ctr);
  // The main source goes over all columns first and the centre on top of it. In the other order
  // the main source would overwrite the centre.
  m.map(0, src, 0, W, H);
  if (s_mask_ctr_valid) {
    // With fractions 0.1 and 0.9 and a width of 1280, the centre covers columns 128 to 1152. A
    // picture so narrow that both edges round to the same column leaves the main source in place.
    const int c0 = nearest(static_cast<float>(W) * s_mask_ctr_x0), c1 = nearest(static_cast<float>(W) * s_mask_ctr_x1);
    if (c0 < c1) m.map(1, ctr, c0, c1, H);
  }
  *m.ok = 1;
  return true;
}

bool prepare_mask(int W, int H, int refresh) {
  if (!ensure_map_programs()) return false;
  static const PictureMap mask{&s_mask_tex, &s_mask_fbo, &s_mask_w, &s_mask_h, &s_mask_ok, false,
                               [](int i, const SourceNote& r) { pfx_surf_mask(i, r.rb, r.tw, r.th, r); },
                               pfx_mask_map};
  return prepare_map(mask, W, H, refresh);
}

bool prepare_depth(int W, int H, int refresh) {
  // The depth program is built separately from the mask programs, so a chain that reads depth
  // alone does not depend on them.
  if (!s_depth_map_prog) {
    s_depth_map_prog = build_program_ex(kPresentVs, kDepthMapFs, 0);
    if (!s_depth_map_prog) return false;
    s_dmap_uUv = p_glGetUniformLocation(s_depth_map_prog, "u_uv_rect");
    s_dmap_uS = p_glGetUniformLocation(s_depth_map_prog, "u_s");
    s_dmap_uSrc = p_glGetUniformLocation(s_depth_map_prog, "u_src");
    s_dmap_uDst = p_glGetUniformLocation(s_depth_map_prog, "u_dst");
  }
  static const PictureMap depth{&s_depth_tex, &s_depth_fbo, &s_depth_w, &s_depth_h, &s_depth_ok, true,
                                [](int i, const SourceNote& r) { pfx_surf_depth(i, r.fbo, r.rb, r.tw, r.th); },
                                pfx_depth_map};
  return prepare_map(depth, W, H, refresh);
}

// Fills u_proj from the guest's projection: the vertical scale, the centre in 0..1 coordinates
// with y upwards, and the aspect ratio. The offsets are 16.16 fixed point on a picture 240 lines
// high.
void projection(int W, int H, float out[4]) {
  // The starting values stand if the read leaves them alone. They give 240 / 256 = 0.9375, then 0
  // + 0.5 and 1 - 120 / 240 = 0.5, a centred view; the fallback for a distance below 1 is the same
  // 0.9375.
  GtePostfxProjection p{256, 160 << 16, 120 << 16};
  gte_postfx_projection_read(&p);
  const int32_t distance = p.distance, ofx = p.ofx, ofy = p.ofy;
  const float a = static_cast<float>(W) / static_cast<float>(H);
  const float fx = static_cast<float>(ofx) / 65536.0f, fy = static_cast<float>(ofy) / 65536.0f;
  out[0] = distance < 1 ? 0.9375f : 240.0f / static_cast<float>(distance);
  out[1] = (fx - 160.0f) / (240.0f * a) + 0.5f;
  out[2] = fy > 0.0f ? 1.0f - fy / 240.0f : 0.5f;
  out[3] = a;
}

// Runs the passes of one stage; false when a pass did not build (the stage
// is then off).
bool run_passes(int si, PfxStage& st, int real, int x, int y, int W, int H) {
  const PfxChain& chain = st.chain;
  const int n = chain.pass_count;
  // Local to one run, so each stage takes a fresh copy that includes the work of the stage before
  // it. Within a stage one copy is enough, because the window does not change until the last pass
  // draws.
  bool copied = false;
  for (int i = 0; i < n; ++i) {
    const PfxPass& pass = chain.passes[i];
    PassGl& gl = st.pass[i];
    const bool last = i == n - 1;
    // 1.
    if (!gl.prog && !build_pass(pass, gl)) {
      std::printf("kestralon: post effect '%s' pass '%s' did not compile; effect off\n", chain.name, pass.name);
      std::fflush(stdout);
      if (si == kStageUser) set_status("pass '%s' did not compile", pass.name, 0);
      st.failed = 1;
      return false;
    }
    // 2.
    const int w = last ? W : std::max(1, static_cast<int>(static_cast<float>(W) * pass.scale));
    // The product is cut to a whole number and kept at 1 or more: 1080 at scale 0.25 gives 270,
    // while 8 at 0.1 gives 0.8, cut to 0 and raised to 1. The last pass ignores its scale because
    // it fills the picture.
    const int h = last ? H : std::max(1, static_cast<int>(static_cast<float>(H) * pass.scale));
    // 3. A generated frame keeps the real frame's output of reused passes.
    if (!real && !last && pass.generated == 1 && gl.out_fbo && gl.out_w == w && gl.out_h == h) {
      // The skip comes before the inputs are gathered, so the window copy is not made for this
      // pass; a later pass that reads the picture makes it itself. The last pass is excluded since
      // the window has to be drawn on generated frames too.
      ++s_pfx_reused;
      continue;
    }
    // 4.
    if (!last && (gl.out_w != w || gl.out_h != h)) {
      if (!gl.out_tex) glGenTextures(1, &gl.out_tex);
      define_target(gl.out_tex, w, h, pass.format, pass.filter);
      attach(&gl.out_fbo, gl.out_tex);
      gl.out_w = w;
      gl.out_h = h;
    }
    // 5. Inputs taken from the window.
    for (int k = 0; k < pass.input_count; ++k) {
      const int src = pass.inputs[k].source;
      if (src == kPfxSourcePicture && !copied) {
        p_glActiveTexture(GL_TEXTURE0);
        if (!s_post_copy_tex) glGenTextures(1, &s_post_copy_tex);
        glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
        // The texture is defined again on a size change alone; otherwise the copy below overwrites
        // it in place.
        if (s_post_copy_w != W || s_post_copy_h != H) {
          texture_filter_clamp(GL_LINEAR);
          define_window_copy_texture(W, H);
          s_post_copy_w = W;
          s_post_copy_h = H;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, W, H);
        copied = true;
      } else if (src == kPfxSourceDown) {
        // The window is scaled to this pass's own size, so two passes with different scales have
        // separate textures.
        if (gl.down_w != w || gl.down_h != h) {
          if (!gl.down_tex) glGenTextures(1, &gl.down_tex);
          define_target(gl.down_tex, w, h, 0, 0);
          attach(&gl.down_fbo, gl.down_tex);
          gl.down_w = w;
          gl.down_h = h;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.down_fbo);
        p_glBlitFramebuffer(x, y, x + W, y + H, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      }
    }
    // 6.
    if (gl.wants_history && (gl.hist_w != w || gl.hist_h != h)) {
      if (!gl.hist_tex) glGenTextures(1, &gl.hist_tex);
      define_target(gl.hist_tex, w, h, pass.format, pass.filter);
      attach(&gl.hist_fbo, gl.hist_tex);
      GLfloat previous[4];
      glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
      glViewport(0, 0, w, h);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(previous[0], previous[1], previous[2], previous[3]);
      gl.hist_w = w;
      gl.hist_h = h;
    }
    // 7.
    if (last) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(x, y, W, H);
    } else {
      p_glBindFramebuffer(GL_FRAMEBUFFER, gl.out_fbo);
      glViewport(0, 0, w, h);
    }
    p_glUseProgram(gl.prog);
    // 8.
    for (int k = 0; k < pass.input_count; ++k) {
      const int src = pass.inputs[k].source;
      // Sources other than the named ones are indices of passes in this chain and read that pass's
      // output. A source that matches nothing leaves texture 0, so the unit is unbound.
      GLuint tex = 0;
      if (src == kPfxSourcePicture)
        tex = s_post_copy_tex;
      else if (src == kPfxSourceDown)
        tex = gl.down_tex;
      else if (src == kPfxSourceMask)
        tex = s_mask_tex;
      else if (src == kPfxSourceDepth)
        tex = s_depth_tex;
      else if (src == kPfxSourceHistory)
        tex = gl.hist_tex;
      else if (src >= 0 && src < n)
        tex = st.pass[src].out_tex;
      // The input's index is also its texture unit. postfx_present unbinds units 0 to 3 after the
      // stage, which covers the four sampler slots.
      p_glActiveTexture(GL_TEXTURE0 + k);
      glBindTexture(GL_TEXTURE_2D, tex);
      if (gl.loc[kLocSampler + k] >= 0) p_glUniform1i(gl.loc[kLocSampler + k], k);
    }
    // 9-10.
    if (gl.loc[kLocRcp] >= 0) p_glUniform2f(gl.loc[kLocRcp], 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
    if (gl.loc[kLocSize] >= 0) p_glUniform2f(gl.loc[kLocSize], static_cast<float>(w), static_cast<float>(h));
    // gl_FragCoord counts from the window's corner, so the last pass needs the picture's origin to
    // get positions within the picture. Passes drawn into a texture start at 0.
    if (gl.loc[kLocOrg] >= 0) p_glUniform2i(gl.loc[kLocOrg], last ? x : 0, last ? y : 0);
    if (gl.loc[kLocProj] >= 0) {
      float proj[4];
      projection(W, H, proj);
      p_glUniform4f(gl.loc[kLocProj], proj[0], proj[1], proj[2], proj[3]);
    }
    // Seconds since the stage first ran, with 0 as the answer if the timer reports no frequency.
    // Subtracting the start before the conversion to float keeps the fine steps that a large raw
    // counter would lose.
    if (gl.loc[kLocTime] >= 0) {
      const uint64_t freq = psx_sdl_performance_frequency();
      const double t = freq ? static_cast<double>(psx_sdl_performance_counter() - st.start) / static_cast<double>(freq) : 0.0;
      p_glUniform1f(gl.loc[kLocTime], static_cast<float>(t));
    }
    if (gl.loc[kLocUvRect] >= 0) p_glUniform4f(gl.loc[kLocUvRect], 0.0f, 1.0f, 1.0f, 0.0f);
    // 11. Preset uniforms, a live override first.
    for (int u = 0; u < pass.uniform_count; ++u) {
      const GLint l = gl.loc[kLocUniform + u];
      if (l < 0) continue;
      const PfxUniform& un = pass.uniforms[u];
      // An override replaces all four components, though just the uniform's own count is sent. The
      // values are copied out so the lock is not held during GL calls. The match is by name alone,
      // so one override reaches that uniform in each pass and stage that has it.
      float v[4] = {un.values[0], un.values[1], un.values[2], un.values[3]};
      live_lock();
      for (int e = 0; e < s_pfx_nlive; ++e)
        if (std::strcmp(s_pfx_live[e].name, un.name) == 0) std::memcpy(v, s_pfx_live[e].v, sizeof v);
      live_unlock();
      if (un.count == 1)
        p_glUniform1f(l, v[0]);
      else if (un.count == 2)
        p_glUniform2f(l, v[0], v[1]);
      else if (un.count == 3)
        p_glUniform3f(l, v[0], v[1], v[2]);
      else
        p_glUniform4f(l, v[0], v[1], v[2], v[3]);
    }
    // 12-13.
    if (pass.blend == 1) {
      cap_enable(GL_BLEND);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // A screen blend: 0.5 drawn over 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75, so the sum does not
      // pass 1 for inputs in 0..1. The alpha factors leave the target's alpha unchanged.
      p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (pass.blend == 1) cap_disable(GL_BLEND);
    // 14. This frame's output becomes the next frame's history.
    if (real && gl.wants_history && gl.hist_fbo) {
      if (last) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.hist_fbo);
        // The last pass has no texture of its own, so its result is read back from the window,
        // with any blending included.
        p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      } else {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl.out_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.hist_fbo);
        p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  return true;
}

// Appends s as a quoted JSON string. A newline, for example, becomes the six characters of its
// u000a escape, while bytes from 0x80 up pass through so that UTF-8 text stays whole.
void json_string(std::string* out, const char* s) {
  *out += '"';
  // Read as unsigned because bytes from 0x80 up would be negative in a signed char and would be
  // taken for control characters below.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      *out += '\\';
      *out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", *p);
      *out += u;
    } else {
      *out += static_cast<char>(*p);
    }
  }
  *out += '"';
}

}  // namespace

bool postfx_any_on() { return s_bloom > 0.0f || s_pfx_user_path[0] != '\0' || s_post_aa == 1 || s_post_aa == 2; }

// Works out which inputs the active effects need and passes that on to the GTE and the renderer.
// The setters for the preset, bloom and anti-aliasing call it after a change, and for the preset
// after loading, because a chain's needs are known once it is parsed.
void pfx_mask_wanted_update() {
  // 1.
  s_proj_export = postfx_any_on() ? 1 : 0;
  gte_postfx_projection_enable(s_proj_export);
  // A chain's needs are read if the stage is both switched on and loaded; a chain that is loaded
  // but switched off does not ask for inputs.
  const PfxStage& user = s_pfx[kStageUser];
  const bool user_on = s_pfx_user_path[0] != '\0' && user.loaded;
  const bool fxaa_on = s_post_aa == 1 && s_pfx[kStageFxaa].loaded;
  const bool hq_on = s_post_aa == 2 && s_pfx[kStageFxaaHq].loaded;
  // 2-3.
  const bool mask = s_bloom > 0.0f || (user_on && user.chain.uses_mask) ||
                    (fxaa_on && s_pfx[kStageFxaa].chain.uses_mask) || (hq_on && s_pfx[kStageFxaaHq].chain.uses_mask);
  const bool depth = (s_bloom > 0.0f && s_pfx[kStageBloom].loaded && s_pfx[kStageBloom].chain.uses_depth) ||
                     (user_on && user.chain.uses_depth) || (fxaa_on && s_pfx[kStageFxaa].chain.uses_depth) ||
                     (hq_on && s_pfx[kStageFxaaHq].chain.uses_depth);
  s_pfx_depth_on = depth ? 1 : 0;
  // 4.
  if ((mask ? 1 : 0) != s_bcls_on) {
    s_bcls_on = mask ? 1 : 0;
    pgxp_update_render_wanted();
  }
}

// Converts a rectangle given in units of a surface sw by sh into pixels of its texture. In a
// texture 4096 wide with sw 1024, x 320 becomes 1280. Both sw and sh must be above 0. Unit 0 is
// left with this texture bound.
void pfx_rect_px(GLuint texture, float x, float y, float w, float h, int32_t rect[4], float sw, float sh, int* tw_out,
                 int* th_out) {
  GLint tw = 0, th = 0;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  rect[0] = nearest(x * static_cast<float>(tw) / sw);
  rect[1] = nearest(y * static_cast<float>(th) / sh);
  // The far edge is rounded from x + w and not from a rounded width, so rectangles that meet in
  // surface units also meet in pixels.
  rect[2] = nearest((x + w) * static_cast<float>(tw) / sw);
  rect[3] = nearest((y + h) * static_cast<float>(th) / sh);
  *tw_out = tw;
  *th_out = th;
}

namespace {
// A source's rectangle in pixels of its texture.
void note_rect(PfxRect* n, int* tw, int* th, GLuint texture, float x, float y, float w, float h, float sw, float sh) {
  int32_t r[4];
  pfx_rect_px(texture, x, y, w, h, r, sw, sh, tw, th);
  n->x0 = r[0];
  n->y0 = r[1];
  n->x1 = r[2];
  n->y1 = r[3];
}
}  // namespace

// Records the presented surface for the next postfx_present. It has to run before
// postfx_note_centre, because it clears the centre's note as well as its own.
void postfx_note_source(GLuint fbo, GLuint texture, float x, float y, float w, float h, float sw, float sh) {
  // Cleared before the checks, so an early return leaves no note from an earlier present. Written
  // as !(sw > 0), the size test also turns away a NaN.
  s_mask_src_valid = 0;
  s_mask_ctr_valid = 0;
  if (!(s_bcls_on || s_pfx_depth_on) || !fbo || !texture || !(sw > 0.0f) || !(sh > 0.0f)) return;
  // The surface's depth-stencil renderbuffer, found by its framebuffer: the
  // internal-scale VRAM, a high-resolution window in use, a native-wide
  // surface.
  GLuint rb = 0;
  if (fbo == s_hr_fbo) {
    rb = s_hr_rb;
  } else {
    for (int i = 0; i < s_hiw_n && i < 4 && !rb; ++i)
      if (s_hiw_t[i].fbo == fbo) rb = s_hiw_t[i].rb;
    for (int i = 0; i < 4 && !rb; ++i)
      if (s_wide_fbo[i] == fbo) rb = s_wide_rb[i];
  }
  s_mask_src_rb = rb;
  // A surface with no known renderbuffer has no stencil or depth to read, so the maps keep what an
  // earlier refresh left.
  if (!rb) return;
  note_rect(&s_mask_src, &s_mask_src_tw, &s_mask_src_th, texture, x, y, w, h, sw, sh);
  s_mask_src_fbo = fbo;
  s_mask_src_valid = 1;
}

void postfx_note_centre(int base, int y, int h) {
  // In fast wide mode the 4:3 centre of a native-wide picture is a copy of
  // the internal-scale surface, whose stencil and depth hold the centre's
  // bloom marks and depths: the mask and depth maps take that part from
  // there.
  if (!wide_fast_in_effect() || s_hiw || 2 * g_wide_off >= g_wide_w) return;
  s_mask_ctr_valid = 0;
  if (!(s_bcls_on || s_pfx_depth_on) || !s_hr_fbo || !s_hr_tex || !s_hr_rb) return;
  float sw = 1024.0f, sh = 512.0f;
  // When the texture is allocated for a larger scale than the one in use, the picture fills just
  // part of it, so the size in surface units grows to match. With alloc 4 and scale 2, sw becomes
  // 2048, and x 320 in a 4096-wide texture is pixel 640.
  if (s_hr_alloc > s_hr_scale && s_hr_scale > 0) {
    sw = sw * static_cast<float>(s_hr_alloc) / static_cast<float>(s_hr_scale);
    sh = sh * static_cast<float>(s_hr_alloc) / static_cast<float>(s_hr_scale);
  }
  note_rect(&s_mask_ctr, &s_mask_ctr_tw, &s_mask_ctr_th, s_hr_tex, static_cast<float>(base), static_cast<float>(y),
            static_cast<float>(g_wide_w - 2 * g_wide_off), static_cast<float>(h), sw, sh);
  s_mask_ctr_rb = s_hr_rb;
  s_mask_ctr_fbo = s_hr_fbo;
  // With a width of 400 and a margin of 40, the centre runs from 0.1 to 0.9 of the picture.
  s_mask_ctr_x0 = static_cast<float>(g_wide_off) / static_cast<float>(g_wide_w);
  s_mask_ctr_x1 = static_cast<float>(g_wide_w - g_wide_off) / static_cast<float>(g_wide_w);
  s_mask_ctr_valid = 1;
}

// Runs the wanted stages over a rectangle of the window that already holds the picture. refresh
// says whether the maps may be drawn again from the noted sources, and real tells a real frame
// from a generated one. The caller's capability switches and viewport are put back, but the bound
// program, vertex array and framebuffer end up as 0.
void postfx_present(int refresh, int real, int x, int y, int w, int h) {
  // 1.
  if (!s_ctx) return;
  int WW = 0, WH = 0;
  window_size_px(&WW, &WH);
  clip_rect(&x, &y, &w, &h, WW, WH);
  // The size is tested after clipping, so a picture mostly outside the window is skipped too; 8
  // pixels each way is the least that runs.
  if (w <= 7 || h <= 7) {
    s_mask_src_valid = 0;
    return;
  }
  // 2.
  const int blend = cap_is_enabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST), scissor = glIsEnabled(GL_SCISSOR_TEST),
            stencil = cap_is_enabled(GL_STENCIL_TEST);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  cap_disable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  // Scissor would cut off more than the draws: GL also applies it to clears and to the target of a
  // framebuffer blit, which the passes use for their inputs and history.
  glDisable(GL_SCISSOR_TEST);
  cap_disable(GL_STENCIL_TEST);
  // 3-8.
  int mask_state = 0, depth_state = 0;  // 0 not tried, 1 ready, -1 unavailable
  for (int si = 0; si < 4; ++si) {
    if (!stage_wanted(si, real)) continue;
    PfxStage& st = s_pfx[si];
    if (st.failed) continue;
    // Built-in chains are loaded here when first wanted. A failed load marks the stage, so the
    // check above skips it on later presents.
    if (!st.loaded && !pfx_stage_load(si)) continue;
    if (st.chain.uses_mask) {
      // The map is prepared once per present and shared by the stages that read it. If it is
      // unavailable the stage is skipped but not marked failed, so it gets another chance next
      // time.
      if (!mask_state) mask_state = prepare_mask(w, h, refresh) ? 1 : -1;
      if (mask_state < 0) continue;
    }
    if (st.chain.uses_depth) {
      if (!depth_state) depth_state = prepare_depth(w, h, refresh) ? 1 : -1;
      if (depth_state < 0) continue;
    }
    if (si == kStageBloom) {
      // Sent on each present, so a new strength or threshold takes effect without loading the
      // chain again.
      pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
      pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_thr);
    }
    if (!st.start) st.start = psx_sdl_performance_counter();
    run_passes(si, st, real, x, y, w, h);
    // Leaves no chain texture bound where a later pass might draw into it. Counting down ends with
    // unit 0 active.
    for (int u = 3; u >= 0; --u) {
      p_glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    if (si == kStageBloom)
      ++s_bloom_passes;
    else if (si >= kStageFxaa)
      ++s_paa_passes;
  }
  // 9.
  s_mask_src_valid = 0;
  s_mask_ctr_valid = 0;
  if (blend) cap_enable(GL_BLEND);
  if (depth) glEnable(GL_DEPTH_TEST);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (stencil) cap_enable(GL_STENCIL_TEST);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
}

// Drops the GL names without deleting them, for when the context that owned them is gone and the
// numbers could name other objects in a new one. Parsed chains stay loaded, so programs and
// textures are built again at the next present without reading the preset again.
void postfx_forget_gl() {
  for (PfxStage& st : s_pfx) {
    for (PassGl& p : st.pass) {
      const int history = p.wants_history;
      p = PassGl{};
      p.wants_history = history;
    }
    // A pass that did not compile in the old context may do so in a new one, so the stage is tried
    // again.
    st.failed = 0;
    st.start = 0;
  }
  s_post_copy_tex = 0;
  s_post_copy_w = s_post_copy_h = 0;
  // The export stays off until pfx_mask_wanted_update turns it on again from the settings.
  s_proj_export = 0;
  gte_postfx_projection_enable(0);
  for (SurfCopy* e : {&s_smask[0], &s_smask[1], &s_sdepth[0], &s_sdepth[1]}) *e = SurfCopy{};
  s_mask_tex = s_mask_fbo = s_depth_tex = s_depth_fbo = 0;
  s_mask_w = s_mask_h = s_mask_ok = s_depth_w = s_depth_h = s_depth_ok = 0;
  s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
  s_mask_src = s_mask_ctr = PfxRect{};
  s_mask_src_rb = s_mask_src_fbo = s_mask_ctr_rb = s_mask_ctr_fbo = 0;
  s_mask_src_tw = s_mask_src_th = s_mask_ctr_tw = s_mask_ctr_th = 0;
  s_mask_src_valid = s_mask_ctr_valid = 0;
}

}  // namespace glr

using namespace glr;

void gl_renderer_set_post_shader(const char* path) {
  handover("post_shader");
  if (!s_pfx_user_env) {
    const char* env = std::getenv("PSX_POST_SHADER");
    // A variable that is set but empty also counts: it fixes the path as empty and keeps the user
    // preset off whatever the caller passes.
    if (env) {
      std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", env);
      s_pfx_user_env = 1;
    } else {
      // The old chain and its GL objects go before the path changes, and clearing loaded is what
      // lets the new file be read below. A null path ends up as an empty one and switches the
      // stage off.
      stage_teardown(s_pfx[kStageUser]);
      std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path ? path : "");
      s_pfx_user_status[0] = '\0';
    }
  }
  PfxStage& st = s_pfx[kStageUser];
  // Loaded at once and not at the next present, so the status text is ready for the caller and the
  // update below can see whether the chain reads the mask or depth.
  if (s_pfx_user_path[0] && !st.loaded && !st.failed) pfx_stage_load(kStageUser);
  pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
  handover("post_shader");
  // Both flags are tested because a preset can parse and then fail later, when one of its passes
  // does not compile.
  return s_pfx[kStageUser].loaded && !s_pfx[kStageUser].failed ? 1 : 0;
}

// Writes the members of a JSON object without the outer braces, for the caller to wrap. Returns
// the length without the terminator, or 0 with an empty string when the text does not fit; it is
// not cut short.
int gl_renderer_post_shader_debug(char* buffer, int size) {
  handover("post_shader_debug");
  if (!buffer || size <= 0) return 0;
  // A snapshot taken under the lock, so the slower string building does not hold up a thread that
  // is setting a uniform.
  PfxLiveUniform live[16];
  int nlive = 0;
  live_lock();
  nlive = s_pfx_nlive;
  std::memcpy(live, s_pfx_live, sizeof live);
  live_unlock();
  std::string out = "\"path\":";
  json_string(&out, s_pfx_user_path);
  out += ",\"status\":";
  json_string(&out, s_pfx_user_status);
  out += ",\"uniforms\":{";
  for (int i = 0; i < nlive; ++i) {
    if (i) out += ',';
    json_string(&out, live[i].name);
    char v[128];
    // Nine significant digits are enough to read back the same float.
    std::snprintf(v, sizeof v, ":[%.9g,%.9g,%.9g,%.9g]", live[i].v[0], live[i].v[1], live[i].v[2], live[i].v[3]);
    out += v;
  }
  out += '}';
  // The terminator needs a byte too: 99 characters fit a buffer of 100, and 100 do not.
  if (out.size() + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// PSX_BLOOM, when set and not empty, wins over the argument on each call. A value of 3 there gives
// 2 after the limits, and text that does not start with a number gives 0.
void gl_renderer_set_bloom(float strength) {
  handover("set_bloom");
  float v = strength;
  const char* env = std::getenv("PSX_BLOOM");
  if (env && *env) {
    const char* end = env;
    v = pfx_strtof(env, &end);
    if (end == env) v = 0.0f;
  }
  // Not at least 0 (negative or not a number): off; above 2: 2.
  if (!(v >= 0.0f)) v = 0.0f;
  if (v > 2.0f) v = 2.0f;
  s_bloom = v;
  pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

void gl_renderer_bloom_debug(int, GlBloomDebug* out, float strength, float threshold) {
  handover("bloom_debug");
  // A strength outside 0..2 leaves the setting alone, and so does a threshold of 0 or less, so
  // passing -1 for both reads the state without changing it. This path does not look at PSX_BLOOM.
  if (strength >= 0.0f && strength <= 2.0f) {
    s_bloom = strength;
    pfx_mask_wanted_update();
  }
  if (threshold > 0.0f) s_bloom_thr = threshold;
  if (!out) return;
  out->strength = s_bloom;
  out->threshold = s_bloom_thr;
  out->passes = s_bloom_passes;
  out->timed = s_bloom_us_n;
  out->us_mean = s_bloom_us_n ? s_bloom_us_sum / static_cast<double>(s_bloom_us_n) : 0.0;
  out->gen_us_mean = s_bloom_gus_n ? s_bloom_gus_sum / static_cast<double>(s_bloom_gus_n) : 0.0;
  out->gen_timed = s_bloom_gus_n;
  out->reused = s_pfx_reused;
  s_bloom_us_sum = s_bloom_gus_sum = 0.0;
  s_bloom_us_n = s_bloom_gus_n = 0;
}

int gl_renderer_set_post_aa(int mode) {
  handover("post_aa");
  // Modes other than 1 and 2 switch anti-aliasing off and are not reported as errors.
  s_post_aa = (mode == 1 || mode == 2) ? mode : 0;
  pfx_mask_wanted_update();
  return 1;
}

int gl_renderer_post_aa() {
  handover("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
  handover("post_aa_stats");
  return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

void gl_renderer_set_post_gamma(float gamma) {
  handover("set_post_gamma");
  float g = gamma;
  // This must come before the limits, since a NaN fails both comparisons and would pass through
  // them. Values next to 1 then snap to exactly 1: 1.004 becomes 1, while 1.01 stays.
  if (!std::isfinite(g)) g = 1.0f;
  if (g < 0.5f) g = 0.5f;
  if (g > 3.0f) g = 3.0f;
  if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
  // An unchanged gamma stops here, so setting the same value repeatedly does not force the picture
  // to be presented again.
  if (g == s_present_gamma) return;
  s_present_gamma = g;
  // The gamma changes the shown picture even if the guest draws nothing new, so the remembered
  // present path is made invalid, two presents are forced, the held picture is dropped and all
  // dirty bits are set.
  s_last_present_path = -1;
  s_force_present_remaining = 2;
  hold_drop();
  for (uint64_t& word : s_present_dirty) word = ~0ull;
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d) {
  // Up to 31 characters fit the table with the terminator. A longer name is refused and not cut,
  // because a cut name could match a different uniform. Values that are not finite are refused as
  // well, so they do not reach a shader.
  if (!name || !*name || std::strlen(name) > 31) return;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return;
  live_lock();
  int i = 0;
  while (i < s_pfx_nlive && std::strcmp(s_pfx_live[i].name, name) != 0) ++i;
  // A name already in the table is updated in place, even when the table is full. Just a new name
  // needs a free entry, and the seventeenth is dropped without a message.
  if (i == s_pfx_nlive) {
    if (s_pfx_nlive >= 16) {
      live_unlock();
      return;
    }
    std::snprintf(s_pfx_live[i].name, sizeof s_pfx_live[i].name, "%s", name);
    ++s_pfx_nlive;
  }
  s_pfx_live[i].v[0] = a;
  s_pfx_live[i].v[1] = b;
  s_pfx_live[i].v[2] = c;
  s_pfx_live[i].v[3] = d;
  live_unlock();
}

// With the table empty, the uniforms go back to the values in their own chains at the next draw.
void gl_renderer_post_uniforms_reset_for_tests() {
  live_lock();
  s_pfx_nlive = 0;
  std::memset(s_pfx_live, 0, sizeof s_pfx_live);
  live_unlock();
}
