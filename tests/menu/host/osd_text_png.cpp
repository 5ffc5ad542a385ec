// Test tool: the on-screen display's picture of one message, written as the
// debug server's host_osd_shot writes it (8-bit RGB PNG), so a test can
// compare what a running program shows with what a message looks like.
// usage: osd_text_png TEXT OUT.png
#include <cstdio>
#include <string>
#include <vector>

#include "base/png_stored.h"
#include "menu/host_osd.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  host_osd_push(argv[1], 60000);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!host_osd_image(&px, &w, &h) || !px) return 1;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
  }
  std::string png;
  if (!png_encode_rgb(rgb.data(), w, h, &png)) return 1;
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
