// The built-in post-effect presets and the GLSL bodies they name. Each body
// follows the chain runner's preamble (v_uv across the pass's target, the
// output o, u_rcp, u_size, u_org, one sampler per input) and declares its own
// preset uniform. Every read is of level 0.
#include "render/gl/pfx_preset.h"

// Sends the picture through FXAA_FS with u_quality 0, which the shader compares with 0.5. A pixel
// is filtered only when the luma range over itself and its four neighbours reaches the larger of
// 0.0625 and an eighth of the brightest: lumas from 0.33 to 0.40 differ by 0.07 and are filtered,
// while 0.72 to 0.80 differ by 0.08 against a limit of 0.10 and the pixel leaves unchanged. The
// search for the edge's ends then makes at most eight probes each way, in strides of 1, 1, three
// of 1.5 and three of 2, so it reaches 12.5 texels.
const char* const FXAA_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 0\n";

// Runs the same body as FXAA_PFX, so u_quality is the whole difference. The fixed contrast floor
// drops to 0.0417: with a brightest luma of 0.30 and a range of 0.05 the pixel is filtered here
// and left alone at quality 0. From a brightest luma of 0.5 upwards the one-eighth rule decides in
// both presets, and only the search differs: four more strides of 4 texels carry it from 12.5 to
// 28.5 texels. An end farther away than that is not found, and the last probe's distance is used
// in its place.
const char* const FXAA_HQ_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 1\n";

// The order of the passes matters, because `previous` ties each one to the pass above it. The blur
// pairs raise u_dir from 1 to 3, so the outermost read of BLUR_FS, about 3.23 steps away, moves
// from 3.2 to 9.7 texels of the quarter-size target and the glow widens without more reads. The
// mask is needed twice: the bright pass weights its colour by it, so unmasked parts give no glow,
// and the composite discards unmasked pixels, because the blur has spread the glow past the mask's
// border.
const char* const BLOOM_PFX =
    "pfx 1\n"
    "# Bloom: a glow around the bright parts of the picture.\n"
    "# The glow comes from 3D and additively blended primitives only (the mask):\n"
    "# menus, text and 2D backgrounds stay as they are.\n"
    "# Generated frames of smooth motion reuse the real frame's bright and blur\n"
    "# passes and run only the masked composite over their own picture.\n"
    "# Nothing copies the full-size image: the bright pass reads it already\n"
    "# scaled down, and the composite blends onto the window.\n"
    "pass bright\n"
    "  shader builtin:bloom_bright\n"
    "  input u_tex source_down\n"
    "  input u_mask mask\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_thr 0.55\n"
    "  generated reuse\n"
    "pass h1\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 1 0\n"
    "pass v1\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 0 1\n"
    "pass h2\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 2 0\n"
    "pass v2\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 0 2\n"
    "pass h3\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 3 0\n"
    "pass v3\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  generated reuse\n"
    "  uniform u_dir 0 3\n"
    "pass composite\n"
    "  shader builtin:bloom_composite\n"
    "  input u_bloom previous\n"
    "  input u_mask mask\n"
    "  blend screen\n"
    "  uniform u_strength 1.0\n";

// Fast approximate antialiasing: an edge found by the luma contrast of the
// four neighbours, its end searched along it, and the pixel moved across it
// by the nearer end's distance or by the sub-pixel contrast.
const char* const FXAA_FS = R"(uniform float u_quality;
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float fx_l(vec2 uv) { return fx_luma(textureLod(u_tex, uv, 0.0).rgb); }
// The pixel's own texel and its neighbours are read whole (a filtered read
// at a texel's centre gives that texel, at several times the cost on a
// software rasteriser); reads between texels stay filtered. Outside the
// texture the edge texel repeats, as the clamped filter does.
ivec2 fx_p, fx_last;
float fx_at(int dx, int dy) { return fx_luma(texelFetch(u_tex, clamp(fx_p + ivec2(dx, dy), ivec2(0), fx_last), 0).rgb); }
void main() {
  ivec2 size = textureSize(u_tex, 0);
  fx_last = size - 1;
  fx_p = clamp(ivec2(v_uv * vec2(size)), ivec2(0), fx_last);
  vec3 cM = texelFetch(u_tex, fx_p, 0).rgb;
  float lM = fx_luma(cM);
  float lN = fx_at(0, 1);
  float lS = fx_at(0, -1);
  float lE = fx_at(1, 0);
  float lW = fx_at(-1, 0);
  float mx = max(lM, max(max(lN, lS), max(lE, lW)));
  float mn = min(lM, min(min(lN, lS), min(lE, lW)));
  float range = mx - mn;
  float threshold = u_quality > 0.5 ? 0.0417 : 0.0625;
  if (range < max(threshold, mx * 0.125)) {
    o = vec4(cM, 1.0);
    return;
  }
  float lNE = fx_at(1, 1);
  float lSW = fx_at(-1, -1);
  float lNW = fx_at(-1, 1);
  float lSE = fx_at(1, -1);
  float eH = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
  float eV = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
  // eV grows with a change from row to row: a horizontal edge. (Taken the
  // other way round, an edge would be searched across itself and blended
  // along itself, and a straight one would stay as it was.)
  bool horizontal = eV >= eH;
  float l1 = horizontal ? lS : lW;
  float l2 = horizontal ? lN : lE;
  float g1 = abs(l1 - lM);
  float g2 = abs(l2 - lM);
  bool toward1 = g1 >= g2;
  float grad = 0.25 * max(g1, g2);
  float stepLen = horizontal ? u_rcp.y : u_rcp.x;
  float lLocal = 0.5 * (l2 + lM);
  if (toward1) {
    stepLen = -stepLen;
    lLocal = 0.5 * (l1 + lM);
  }
  vec2 across = horizontal ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
  vec2 start = v_uv + across * (0.5 * stepLen);
  vec2 off = horizontal ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
  vec2 p1 = start - off;
  vec2 p2 = start + off;
  float e1 = fx_l(p1) - lLocal;
  float e2 = fx_l(p2) - lLocal;
  bool done1 = abs(e1) >= grad;
  bool done2 = abs(e2) >= grad;
  int steps = u_quality > 0.5 ? 12 : 8;
  for (int i = 1; i < steps; ++i) {
    if (done1 && done2) break;
    float k = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
    if (!done1) {
      p1 -= off * k;
      e1 = fx_l(p1) - lLocal;
      done1 = abs(e1) >= grad;
    }
    if (!done2) {
      p2 += off * k;
      e2 = fx_l(p2) - lLocal;
      done2 = abs(e2) >= grad;
    }
  }
  float dist1 = horizontal ? (v_uv.x - p1.x) : (v_uv.y - p1.y);
  float dist2 = horizontal ? (p2.x - v_uv.x) : (p2.y - v_uv.y);
  float eNear = dist1 < dist2 ? e1 : e2;
  bool good = (eNear < 0.0) != (lM - lLocal < 0.0);
  float eo = good ? 0.5 - min(dist1, dist2) / (dist1 + dist2) : 0.0;
  float avg = (2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0;
  float sp = clamp(abs(avg - lM) / range, 0.0, 1.0);
  sp = (-2.0 * sp + 3.0) * sp * sp;
  sp = sp * sp * 0.75;
  vec2 uv = v_uv + across * (max(eo, sp) * stepLen);
  o = vec4(textureLod(u_tex, uv, 0.0).rgb, 1.0);
}
)";

// The bright parts of the masked picture, with a soft knee around the
// threshold.
const char* const BLOOM_BRIGHT_FS = R"(uniform float u_thr;
void main() {
  vec2 r = 0.25 / u_size;
  float m = 0.25 * (textureLod(u_mask, v_uv + r * vec2(-1.0, -1.0), 0.0).r +
                    textureLod(u_mask, v_uv + r * vec2(1.0, -1.0), 0.0).r +
                    textureLod(u_mask, v_uv + r * vec2(-1.0, 1.0), 0.0).r +
                    textureLod(u_mask, v_uv + r * vec2(1.0, 1.0), 0.0).r);
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  const float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 1e-5);
  float w = max(s, l - u_thr) / max(l, 1e-4);
  o = vec4(c * w, 1.0);
}
)";

// A nine-tap Gaussian in five bilinear reads along u_dir (in texels).
const char* const BLUR_FS = R"(uniform vec2 u_dir;
void main() {
  vec2 d = u_dir * u_rcp;
  vec3 c = 0.2270270 * textureLod(u_tex, v_uv, 0.0).rgb +
           0.3162162 * (textureLod(u_tex, v_uv + 1.3846154 * d, 0.0).rgb +
                        textureLod(u_tex, v_uv - 1.3846154 * d, 0.0).rgb) +
           0.0702703 * (textureLod(u_tex, v_uv + 3.2307692 * d, 0.0).rgb +
                        textureLod(u_tex, v_uv - 3.2307692 * d, 0.0).rgb);
  o = vec4(c, 1.0);
}
)";

// The glow over masked window pixels only (screen blend; alpha 0 keeps the
// window's alpha).
const char* const BLOOM_COMPOSITE_FS = R"(uniform float u_strength;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) - u_org;
  if (texelFetch(u_mask, p, 0).r < 0.5) discard;
  o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Pairs the word after `builtin:` with its GLSL body, so a name changed here must change in the
// preset texts too. The bodies also rely on names from the preset: a pass using blur must call its
// input u_tex, and bloom_bright needs u_mask as well. In bloom_bright a u_thr of 0.55 has a knee
// of 0.15 to either side: a brightness of 0.40 gets weight 0, 0.55 gets 0.0375 / 0.55, about 0.07,
// and from 0.70 up the weight is practically (l - 0.55) / l.
const PfxBuiltinShader k_shaders[4] = {{"fxaa", FXAA_FS},
                                       {"bloom_bright", BLOOM_BRIGHT_FS},
                                       {"blur", BLUR_FS},
                                       {"bloom_composite", BLOOM_COMPOSITE_FS}};
