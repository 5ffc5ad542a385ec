// gl_shader_dump DIR: writes every GLSL program text of the OpenGL back end
// into DIR as NAME.vert / NAME.frag, for an offline compiler to check.
#include <cstdio>
#include <fstream>
#include <string>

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
      {"fullscreen.vert", glr::kFullscreenVs}, {"present.vert", glr::kPresentVs}, {"present.frag", glr::kPresentFs},
      {"interp.frag", glr::kInterpFs},         {"geo.vert", glr::kGeoVs},         {"geo.frag", glr::kGeoFs},
      {"tex.vert", glr::kTexVs},               {"tex.frag", glr::kTexFs},         {"tex_nearest.frag", glr::kTexNearestFs},
      {"blit.vert", glr::kBlitVs},
      {"blit_hi.vert", glr::kBlitHiVs},        {"blit.frag", glr::kBlitFs},       {"pack.frag", glr::kPackFs},
      {"stencil.frag", glr::kStencilFs},
  };
  for (const auto& s : shaders) {
    std::ofstream out(std::string(argv[1]) + "/" + s.name);
    out << s.text;
    if (!out) return 1;
  }
  return 0;
}
