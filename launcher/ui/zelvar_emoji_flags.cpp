// The flag sheet: country flags in a 26 x 26 grid of cells, the row the
// first letter of the ISO 3166-1 code and the column the second, drawn as
// emoji sprites and beside players' names.
#include <stb_image.h>

#include <cstdlib>
#include <vector>

#include "base/bounded_file.h"
#include "launcher/ui/zelvar_emoji.h"

namespace {

// Loads the flag sheet, turns a pair of regional indicators into two letters, and draws the
// matching cell at a wanted height. zelvar_emoji_flags_load fills the shared sheet, the cell sizes
// and the table of filled cells; until it has succeeded once, zelvar_emoji_flags_has says no to
// every pair and nothing is rendered. A load that fails leaves an earlier sheet in use.
bool is_regional_indicator(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// RGBA, four bytes a pixel, rows without padding; empty until a sheet is loaded.
std::vector<uint8_t> g_sheet;
int g_sheet_w = 0, g_cell_w = 0, g_cell_h = 0;
// Whether a cell holds a pixel that is not fully transparent, by row and column.
bool g_present[26][26];

constexpr psx::BoundedFileKind kFlagSheetFile{"flag sheet", 16u * 1024u * 1024u};

int flag_letter(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

int zelvar_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  std::vector<uint8_t> bytes;
  if (!psx::read_bounded_file(path, kFlagSheetFile, &bytes, nullptr)) return 0;
  int w = 0, h = 0, comp = 0;
  // Reads the size before the pixels are decoded, so an oversized sheet is refused early. The
  // largest one allowed, 6656 x 6656, takes 177209344 bytes as RGBA.
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp)) return 0;
  // A sheet is at most 26 cells of 256 pixels each way.
  if (w < 26 || h < 26 || w % 26 || h % 26 || w > 26 * 256 || h > 26 * 256) return 0;
  // The 4 asks for RGBA whatever the file holds; the index sums below count on it.
  uint8_t* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (!px) return 0;
  g_sheet.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  g_sheet_w = w;
  g_cell_w = w / 26;
  g_cell_h = h / 26;
  for (int row = 0; row < 26; ++row)
    for (int col = 0; col < 26; ++col) {
      bool any = false;
      for (int y = 0; y < g_cell_h && !any; ++y) {
        // With 32 x 24 cells the sheet is 832 wide, so row 1, column 2 starts at pixel 24 * 832 +
        // 64 = 20032, byte 80128.
        const uint8_t* line = &g_sheet[((static_cast<size_t>(row) * g_cell_h + y) * w + col * g_cell_w) * 4];
        for (int x = 0; x < g_cell_w; ++x)
          if (line[x * 4 + 3]) {
            any = true;
            break;
          }
      }
      g_present[row][col] = any;
    }
  return 1;
}

bool zelvar_emoji_flags_available() { return !g_sheet.empty(); }

int zelvar_emoji_flags_code(const char* cluster, size_t length, char* first, char* second) {
  // A regional indicator takes four bytes in UTF-8. U+1F1EB U+1F1F7 gives 'F' and 'R', and the
  // outputs are written only when both halves match.
  if (!cluster || length != 8) return 0;
  size_t l1 = 0, l2 = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(cluster);
  const uint32_t a = zelvar_utf8_decode(s, length, &l1);
  if (l1 != 4 || !is_regional_indicator(a)) return 0;
  const uint32_t b = zelvar_utf8_decode(s + 4, 4, &l2);
  if (l2 != 4 || !is_regional_indicator(b)) return 0;
  if (first) *first = static_cast<char>('A' + (a - 0x1F1E6));
  if (second) *second = static_cast<char>('A' + (b - 0x1F1E6));
  return 1;
}

bool zelvar_emoji_flags_has(char first, char second) {
  const int r = flag_letter(first), c = flag_letter(second);
  return !g_sheet.empty() && r >= 0 && c >= 0 && g_present[r][c];
}

int zelvar_emoji_flags_render(char first, char second, int pixel_height, ZelvarEmojiImage* out) {
  if (!out) return 0;
  *out = ZelvarEmojiImage{};
  if (!zelvar_emoji_flags_has(first, second) || pixel_height <= 0 || pixel_height > 4096) return 0;
  const int row = flag_letter(first), col = flag_letter(second);
  const int H = pixel_height;
  // Keeps the cell's proportions, rounded: a 32 x 24 cell at height 20 is 27 wide. A very narrow
  // cell can round to 0, which is refused below.
  const int W = static_cast<int>(static_cast<double>(g_cell_w) * H / g_cell_h + 0.5);
  if (W <= 0) return 0;
  // Zeroed memory, so pixels skipped below stay transparent. The caller owns it and frees it with
  // zelvar_emoji_free.
  auto* px = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(W) * H, 4));
  if (!px) return 0;
  for (int y = 0; y < H; ++y) {
    // Each output pixel averages a box of source pixels: from 24 rows to 18, row 2 covers source
    // rows 2 and 3. When enlarging, the box can come out empty and is widened to one pixel.
    int y0 = static_cast<int>(static_cast<long long>(y) * g_cell_h / H);
    int y1 = static_cast<int>(static_cast<long long>(y + 1) * g_cell_h / H);
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > g_cell_h) y1 = g_cell_h;
    for (int x = 0; x < W; ++x) {
      int x0 = static_cast<int>(static_cast<long long>(x) * g_cell_w / W);
      int x1 = static_cast<int>(static_cast<long long>(x + 1) * g_cell_w / W);
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > g_cell_w) x1 = g_cell_w;
      double r = 0, g = 0, b = 0, a = 0;
      int count = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* s =
              &g_sheet[((static_cast<size_t>(row) * g_cell_h + sy) * g_sheet_w + col * g_cell_w + sx) * 4];
          // Colours are weighted by alpha, so transparent pixels do not tint the edges: opaque red
          // beside transparent black gives red 255 with alpha 128, not a darker red.
          r += s[0] * s[3];
          g += s[1] * s[3];
          b += s[2] * s[3];
          a += s[3];
          ++count;
        }
      uint8_t* d = &px[(static_cast<size_t>(y) * W + x) * 4];
      // A fully transparent box would divide by zero below.
      if (count == 0 || a == 0) continue;
      d[0] = static_cast<uint8_t>(r / a + 0.5);
      d[1] = static_cast<uint8_t>(g / a + 0.5);
      d[2] = static_cast<uint8_t>(b / a + 0.5);
      d[3] = static_cast<uint8_t>(a / count + 0.5);
    }
  }
  out->width = W;
  out->height = H;
  out->pixels = px;
  return 1;
}

