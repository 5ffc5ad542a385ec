/*
 * Finds the icon file by trying three places around the program's folder, then decodes it to RGBA
 * and sets it on a window. Only a successful search is remembered, and that memory is
 * process-wide, unlocked state.
 */
#include "video/window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stb_image.h>

#include "base/bounded_file.h"
#include "sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

std::string s_icon_path;
bool s_icon_resolved = false;

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

fs::path icon_base_folder(const char* argv0) {
  // The AppImage runtime puts the image file's own path in APPIMAGE, while argv0 may point into
  // the temporary mount.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
    return absolute_or_same(fs::path(appimage)).parent_path();
  if (argv0 && *argv0) return absolute_or_same(fs::path(argv0)).parent_path();
  return fs::path(psx_sdl_base_path());
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

const char* psx_window_icon_path(const char* argv0) {
  // The pointer refers to the static string, so psx_window_icon_forget or a new search can
  // invalidate it.
  if (s_icon_resolved) return s_icon_path.c_str();
  const fs::path d = icon_base_folder(argv0);
  const fs::path candidates[] = {d / "assets" / "kestralon.png", d / "kestralon.png",
                                 d / ".." / "assets" / "kestralon.png"};
  for (const fs::path& c : candidates) {
    if (is_regular(c)) {
      s_icon_path = c.string();
      s_icon_resolved = true;
      break;
    }
  }
  return s_icon_path.c_str();
}

void psx_window_icon_forget() {
  s_icon_path.clear();
  s_icon_resolved = false;
}

void psx_apply_window_icon(PsxSdlWindow* window, const char* argv0) {
  if (!window) return;
  const char* path = psx_window_icon_path(argv0);
  if (!path || !*path) return;
  std::vector<unsigned char> bytes;
  if (!psx::read_bounded_file(path, psx::kPictureFile, &bytes, nullptr) || bytes.empty()) return;
  int w = 0, h = 0, n = 0;
  // The final 4 makes the decoder deliver four channels whatever the file holds; n only receives
  // the file's own channel count.
  unsigned char* rgba =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!rgba) return;
  if (w > 0 && h > 0) psx_sdl_set_window_icon_rgba(window, rgba, w, h);
  stbi_image_free(rgba);
}
