// Pictures into OpenGL textures for the launcher's screens, and screenshots
// of the launcher's framebuffer.
#include <GL/gl.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/png_stored.h"
#include "launcher/host/launcher_platform.h"

namespace {

// Equals 4096 x 4096: a picture of exactly that size is accepted, one more row is not.
constexpr int64_t kMaxPixels = 16777216;

// Goes up on each upload and each deletion, so a changed value tells that the set of textures may
// differ.
uint64_t s_generation = 0;

// Copies the pixels into a new texture and leaves no 2D texture bound. Needs a current GL context;
// id 0 in the result means failure.
LauncherTexture upload(const uint8_t* rgba, int w, int h, bool pattern = false) {
  GLuint id = 0;
  glGenTextures(1, &id);
  if (!id) return LauncherTexture{0, 0, 0};
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A pattern repeats pixel for pixel; a picture is filtered and clamped.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, pattern ? GL_NEAREST : GL_LINEAR);
  // Both filters are of the kind that needs no mipmaps. Only level 0 is uploaded, and the default
  // minifying filter would leave the texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, pattern ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, pattern ? GL_REPEAT : 0x812F);  // 0x812F: GL_CLAMP_TO_EDGE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, pattern ? GL_REPEAT : 0x812F);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  ++s_generation;
  return LauncherTexture{id, w, h};
}

// A tolerance of -1 loads the picture as it is; 0 and up makes the background colour transparent
// before the upload.
LauncherTexture load_impl(const char* path, int tolerance) {
  if (!path || !*path) return LauncherTexture{0, 0, 0};
  int w = 0, h = 0, n = 0;
  // stbi_info reads only the header, so an oversized picture is turned down before memory is spent
  // on decoding it. The product is taken in 64 bits because two large ints could overflow.
  if (!stbi_info(path, &w, &h, &n) || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPixels)
    return LauncherTexture{0, 0, 0};
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // A limit of 0 means the query gave no answer, and the check is then skipped.
  if (max_size > 0 && (w > max_size || h > max_size)) return LauncherTexture{0, 0, 0};
  // The 4 asks for RGBA whatever the file holds; n receives the file's own channel count and is
  // not used.
  uint8_t* px = stbi_load(path, &w, &h, &n, 4);
  if (!px) return LauncherTexture{0, 0, 0};
  launcher_image_colorkey(px, w, h, tolerance);
  const LauncherTexture t = upload(px, w, h);
  stbi_image_free(px);
  return t;
}

}  // namespace

// The top-left pixel gives the key colour. A pixel whose largest channel difference is within
// tolerance gets alpha 0 and keeps its colour: with key (255,0,255) and tolerance 8, (250,6,255)
// differs by 6 and is cleared, (240,0,255) differs by 15 and stays. -1 turns the step off, other
// negative values count as 0.
void launcher_image_colorkey(uint8_t* rgba, int w, int h, int tolerance) {
  if (!rgba || tolerance == -1 || w <= 0 || h <= 0) return;
  if (tolerance < 0) tolerance = 0;
  const uint8_t kr = rgba[0], kg = rgba[1], kb = rgba[2];
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) {
    uint8_t* p = rgba + i * 4;
    const int d = std::max(std::max(std::abs(p[0] - kr), std::abs(p[1] - kg)), std::abs(p[2] - kb));
    if (d <= tolerance) p[3] = 0;
  }
}

// The caller owns the pixels and returns them through launcher_image_free. width and height are
// written only on success.
uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height) {
  if (!path || !*path) return nullptr;
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(path, &w, &h, &n, 4);
  if (px && (w <= 0 || h <= 0)) {
    stbi_image_free(px);
    px = nullptr;
  }
  if (px) {
    if (width) *width = w;
    if (height) *height = h;
  }
  return px;
}

void launcher_image_free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char* path) { return load_impl(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance) {
  // Raised to 0 because load_impl would take -1 as a request for no colour key at all.
  return load_impl(path, tolerance < 0 ? 0 : tolerance);
}

LauncherTexture launcher_texture_pattern_from_rgba(const uint8_t* rgba, int32_t width, int32_t height) {
  if (!rgba || width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) return LauncherTexture{};
  return upload(rgba, width, height, true);
}

LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int32_t width, int32_t height) {
  if (!rgba || width <= 0 || height <= 0) return LauncherTexture{0, 0, 0};
  return upload(rgba, width, height);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || !t->id) return;
  GLuint id = t->id;
  glDeleteTextures(1, &id);
  // Clearing the id makes a second call on the same texture do nothing.
  t->id = 0;
  ++s_generation;
}

uint64_t launcher_texture_generation() { return s_generation; }

// Reads the current framebuffer, so it must run with the GL context current and the frame already
// drawn.
bool launcher_capture_png(const char* path, int width, int height) {
  if (!path || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> px;
  try {
    px.resize(static_cast<size_t>(width) * height * 4);
  } catch (...) {
    return false;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // GL delivers the bottom row first and PNG wants the top one: with height 3, output row 0
    // comes from row 2. The alpha byte is dropped on the way.
    const uint8_t* s = px.data() + static_cast<size_t>(height - 1 - y) * width * 4;
    uint8_t* d = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) std::memcpy(d + x * 3, s + x * 4, 3);
  }
  std::string png;
  const bool ok = png_encode_rgb(rgb.data(), width, height, &png) && psx::atomic_write_file(path, png, nullptr);
  if (ok)
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
  return ok;
}
