// gl_shader_dump DIR: writes every GLSL program text of the OpenGL back end
// into DIR as NAME.vert / NAME.frag, for an offline compiler to check: the
// drawing and present programs, the post effects' mask and depth programs,
// and every pass of the built-in post-effect presets as the chain runner
// assembles it (preamble and body).
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "render/gl/gl_internal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gl_shader_dump DIR\n");
    return 2;
  }
  const struct {
    const char* name;
    const char* text;
  } shaders[] = {
      {"fullscreen.vert", glr::kFullscreenVs}, {"present.vert", glr::kPresentVs},       {"present.frag", glr::kPresentFs},
      {"interp.frag", glr::kInterpFs},         {"geo.vert", glr::kGeoVs},         {"geo.frag", glr::kGeoFs},
      {"tex.vert", glr::kTexVs},               {"tex.frag", glr::kTexFs},         {"tex_nearest.frag", glr::kTexNearestFs},
      {"blit.vert", glr::kBlitVs},
      {"blit_hi.vert", glr::kBlitHiVs},        {"blit.frag", glr::kBlitFs},       {"pack.frag", glr::kPackFs},
      {"stencil.frag", glr::kStencilFs},      {"pfx_mask.frag", glr::kMaskFs},
      {"pfx_mask_map.frag", glr::kMaskMapFs},  {"pfx_depth_map.frag", glr::kDepthMapFs},
  };
  for (const auto& s : shaders) {
    std::ofstream out(std::string(argv[1]) + "/" + s.name);
    out << s.text;
    if (!out) return 1;
  }
  for (const char* preset : {"bloom", "fxaa", "fxaa_hq"}) {
    PfxChain chain{};
    char error[256];
    if (!pfx_chain_builtin(preset, &chain, error, sizeof error)) {
      std::fprintf(stderr, "%s: %s\n", preset, error);
      return 1;
    }
    for (int i = 0; i < chain.pass_count; ++i) {
      std::ofstream out(std::string(argv[1]) + "/pfx_" + preset + "_" + chain.passes[i].name + ".frag");
      out << glr::pfx_fragment_source(chain.passes[i]);
      if (!out) return 1;
    }
    pfx_chain_free(&chain);
  }
  return 0;
}
