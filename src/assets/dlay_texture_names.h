#pragma once
// The D layout's replacement names: a file name describes the content it
// replaces (a whole VRAM upload or a region of a texture page), its colour
// mode, XXH3-64 hashes of texels and palette and the replaced region. Parsing,
// canonical formatting and the hashes must agree bit for bit, since packs are
// matched by names that dumps wrote.

#include <cstddef>
#include <cstdint>
#include <string>

struct DlayTextureKey {
  std::uint64_t texture_hash;
  std::uint64_t palette_hash;  // 0 for C16
  std::uint16_t width;         // source width in VRAM words, 1..1024
  std::uint16_t height;        // source height in rows, 1..512
  std::uint16_t x, y;          // replaced region inside the source (texels, rows)
  std::uint16_t rect_w, rect_h;
  std::uint8_t kind;  // 0 texupload, 1 texpage
  std::uint8_t mode;  // 0 P4, 1 P8, 2 C16
  std::uint8_t semi_transparent;
  std::uint8_t palette_min, palette_max;
};

inline constexpr std::size_t kDlayNameMax = 192;
inline constexpr std::size_t kVramWords = 1024u * 512u;

// 1 with *out filled when `name` is a valid replacement name, else 0 (*out untouched).
int dlay_texture_parse_name(const char* name, DlayTextureKey* out);
// 1 when the key is valid and its canonical name (no extension) fits `buffer`.
int dlay_texture_format_name(const DlayTextureKey* key, char* buffer, std::size_t size);
// The canonical name, empty for an invalid key.
std::string dlay_texture_canonical_name(const DlayTextureKey& key);
bool dlay_texture_key_valid(const DlayTextureKey& key);
// ".png", ".jpg", ".jpeg" or ".webp", ASCII case ignored.
bool dlay_texture_image_extension(const std::string& path);

// XXH3-64 (seed 0) of 16-bit words, each low byte first; 0 above 524288 words.
std::uint64_t dlay_texture_hash_words_le(const std::uint16_t* words, std::size_t count);
// The same over a VRAM rectangle, row by row; 0 when it leaves VRAM.
std::uint64_t dlay_texture_hash_rect(const std::uint16_t* vram, std::size_t vram_words, std::uint16_t x,
                                     std::uint16_t y, std::uint16_t w, std::uint16_t h);
// Palette hash of a draw for a candidate range; false when no palette name can match.
bool dlay_texture_palette_hash(const std::uint16_t* vram, int mode, int clut_x, int clut_y, int palette_min,
                               int palette_max, std::uint64_t* hash);
