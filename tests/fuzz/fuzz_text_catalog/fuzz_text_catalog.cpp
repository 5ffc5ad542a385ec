// The native text toolkit with outside input: a catalog (JSON), the same
// bytes as UTF-8 text laid out in glyph codes under a layout taken from the
// first bytes, and a glyph composed into a small atlas. Nothing crashes; a
// refused catalog is empty with a message; an encoding stays in its bounds.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/native_text.h"

using namespace KestralonV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NativeTextCatalog catalog;
  std::string error;
  if (!catalog.load(text, size % 2 ? "fr" : "", error)) {
    if (!catalog.entries().empty() || error.empty()) std::abort();
  } else {
    for (const auto& kv : catalog.entries())
      if (kv.first.empty() || kv.first.size() > 160 || kv.second.source_sha256.size() != 64) std::abort();
  }
  if (size < 4) return 0;
  NativeTextLayout layout;
  layout.line_width = data[0] % 40;
  layout.lines_per_page = data[1] % 8;
  layout.space_code = 0x20;
  layout.line_end_bits = 0x1000;
  layout.page_end_bits = 0x2000;
  layout.message_end_bits = 0x4000;
  std::map<uint32_t, uint16_t> glyphs;
  for (uint32_t c = 0x21; c < 0x7F; ++c) glyphs[c] = static_cast<uint16_t>(c);
  glyphs[0xE9] = 0x100;
  std::vector<uint16_t> codes;
  if (native_text_encode(text.substr(2), glyphs, layout, codes, error)) {
    if (codes.empty() || codes.size() > 32768 || !(codes.back() & 0x4000)) std::abort();
  } else if (!codes.empty() || error.empty()) {
    std::abort();
  }
  NativeFontAtlas atlas;
  atlas.width = 32;
  atlas.height = 24;
  atlas.cell_width = 8;
  atlas.cell_height = 12;
  atlas.pixels.assign(32 * 24 / 2, 0);
  for (size_t i = 0; i < 12 * 4 && i + 4 < size; ++i)
    atlas.pixels[(i / 4) * 16 + (i % 4)] = data[i + 4];  // glyph 0's rows only
  const NativeFontAtlas before = atlas;
  if (!native_font_compose(atlas, 0, 5, static_cast<NativeGlyphMark>(data[2] % 9), error, data[3] % 14)) {
    if (atlas.pixels != before.pixels || error.empty()) std::abort();
  }
  return 0;
}
