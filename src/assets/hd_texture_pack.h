#pragma once
// The H layout: a texture pack whose PNG files are named after the CRC-32 of
// the halfwords the game uploaded and the CRC-32 of the palette a draw uses
// ("<texture>-<clut>.png" or "<texture>-index.png"), with an optional alias
// list Hashes.ini. This part opens a folder, builds the entry table and
// answers the small queries; the table never changes after opening.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "assets/hd_texture_query.h"
#include "assets/texture_preload.h"

struct HdTexturePack;

struct HdTexturePackInfo {
  const char* root;
  const char* replacement_dir;
  std::uint64_t png_files;
  std::uint64_t replacements;
  std::uint64_t ambiguous;
  std::uint64_t hashes_ini_entries;
};

struct HdTextureLookup {
  std::uint32_t texture_hash;
  std::uint32_t clut_hash;
  const char* path;
  const char* name;
};

// The CLUT hash of an index image: one image whatever palette the draw uses.
inline constexpr std::uint32_t kHdTextureIndexClut = 0xFFFFFFFFu;
// Bounds on what a pack may hold.
inline constexpr std::uint64_t kHdTexturePackMaxImages = 262144;
inline constexpr std::uint64_t kHdTextureHashesIniMax = 1024u * 1024u;

// 1 with a new pack in *out_pack; 0 with a message in `error`. A null or
// empty root falls back to KESTRALON_HD_TEXTURE_ROOT.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, std::size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
// -1 null pack, 0 no entry, 2 ambiguous entry, 1 found (out filled).
int hd_texture_pack_lookup(const HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash,
                           HdTextureLookup* out);
std::uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
bool hd_texture_pack_has_texture(const HdTexturePack* pack, std::uint32_t texture_hash);
// The path of the entry's image for a key; null when missing or ambiguous.
const std::string* hd_texture_pack_entry_path(const HdTexturePack* pack, std::uint64_t key);

// CRC-32 (zlib's) of 16-bit words, low byte first; 0 for none.
std::uint32_t hd_texture_crc32_words_le(const std::uint16_t* words, std::size_t count);
// CRC-32 of a draw's CLUT (16 or 256 words, wrapping within the row); 0 for direct colour.
std::uint32_t hd_texture_hash_clut(const std::uint16_t* vram, std::size_t vram_words, std::uint16_t clut_x,
                                   std::uint16_t clut_y, std::uint8_t mode);

// The key text grammar ("1a2b-00ff", "1a2b-index"): texture hash in the upper
// 32 bits, CLUT hash in the lower.
bool hd_texture_parse_key(std::string_view text, std::uint64_t* key);
// A file name of a replacement (extension ".png", any case).
bool hd_texture_parse_file_name(std::string_view name, std::uint64_t* key);
// Hashes.ini's text: key to value, later lines replace earlier ones.
std::unordered_map<std::uint64_t, std::string> hd_texture_parse_hashes_ini(std::string_view text);

// ---- Upload tracking (which VRAM still holds which upload's pixels) ----
// Registers an upload of w x h words (row by row in `pixels`); its CRC-32 to
// *out_hash. Whatever it overwrites is cut out of older uploads first.
bool hd_texture_pack_track_upload(HdTexturePack* pack, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                  std::uint32_t h, const std::uint16_t* pixels, std::size_t count,
                                  std::uint32_t* out_hash);
// A write into VRAM (upload start, copy destination, fill, draw): cut out.
void hd_texture_pack_invalidate(HdTexturePack* pack, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
std::size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// JSON objects for the uploads covering word (x, y), newest first; how many.
std::uint32_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, std::uint32_t x, std::uint32_t y, char* out,
                                               std::size_t size);
// The tracking as an "HDT1" blob (malloc'd; the caller frees it).
bool hd_texture_pack_tracking_state_save(const HdTexturePack* pack, std::uint8_t** out_data, std::size_t* out_size);
bool hd_texture_pack_tracking_state_check(const std::uint8_t* data, std::size_t size);
// Replaces the tracking by a valid blob's; an invalid one changes nothing.
bool hd_texture_pack_tracking_state_load(HdTexturePack* pack, const std::uint8_t* data, std::size_t size);
inline constexpr std::size_t kHdTrackingMaxBytes = 8u * 1024u * 1024u;

// ---- Matching a draw and decoding its image ----

struct HdTextureMatch {
  std::uint32_t texture_hash, clut_hash;
  const char* path;
  const char* name;
  std::uint64_t serial;
  std::uint16_t upload_w, upload_h;
  std::uint16_t offset_x, offset_y;
};

// Leased pixels: stay valid until released, whatever happens to the pack.
struct HdTexturePixels {
  const std::uint8_t* pixels;
  std::uint32_t width, height, stride;
  void* holder;
};

// -1 invalid, 0 none, 1 match, 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
// -1 refused, 0 pending (queued or decoding), 1 ready.
int hd_texture_pack_request_decode(HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash);
// -1 failed or invalid, 0 not ready, 1 filled.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, std::uint64_t budget);
// Decodes and pins every image that fits under `cap` bytes, on up to
// `threads` threads: 1 all pinned, 0 some not, -1 error (stats may be null).
int hd_texture_pack_preload(HdTexturePack* pack, std::uint64_t cap, unsigned threads, TexturePreloadStats* stats);
