#pragma once
// The D layout's pack: a root folder with a `replacements` folder of images
// named by dlay_texture_names.h (any depth), an optional `config.yaml` with
// options and name aliases, and a `dumps` folder for textures seen in play.
// This part opens a folder into an entry table with its indexes and options;
// the table never changes once opened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "assets/dlay_texture_names.h"
#include "assets/hd_texture_query.h"
#include "assets/texture_preload.h"

struct DlayTexturePack;

struct DlayTexturePackConfig {
  std::uint16_t MaxVRAMWriteSplits = 0;
  std::uint16_t MaxVRAMWriteCoalesceWidth = 0;
  std::uint16_t MaxVRAMWriteCoalesceHeight = 0;
  std::uint16_t DumpTextureWidthThreshold = 16;
  std::uint16_t DumpTextureHeightThreshold = 16;
  std::uint16_t DumpVRAMWriteWidthThreshold = 128;
  std::uint16_t DumpVRAMWriteHeightThreshold = 128;
  std::uint8_t DumpTexturePages = 0;
  std::uint8_t DumpFullTexturePages = 0;
  std::uint8_t DumpTextureForceAlphaChannel = 0;
  std::uint8_t DumpVRAMWriteForceAlphaChannel = 1;
  std::uint8_t DumpC16Textures = 0;
  std::uint8_t ReducePaletteRange = 1;
  std::uint8_t ConvertCopiesToWrites = 0;
  std::uint8_t ReplacementScaleLinearFilter = 0;
};

// The options config.yaml sets, with the budgets beside the record.
struct DlayTextureOptions {
  DlayTexturePackConfig config;
  std::uint64_t hash_cache_budget = 64u * 1024u * 1024u;
  std::uint64_t max_hash_cache_entries = 256;
  std::uint64_t decode_budget = 64u * 1024u * 1024u;
};

struct DlayTexturePackInfo {
  const char* root;
  const char* diagnostic;
  std::uint64_t replacement_count;
  std::uint64_t ambiguous;
  std::uint64_t ignored;
  std::uint64_t dumped_textures;
  std::uint64_t pending_dump_sources;
  std::uint64_t pending_dump_usages;
  std::uint64_t snapshot_bytes;
  std::uint64_t decoded_images;
  std::uint64_t decode_evictions;
  std::uint64_t decoded_bytes;
};

struct DlayTextureEntry {
  DlayTextureKey key;
  std::string path;
  bool ambiguous;
};

inline constexpr std::uint64_t kDlayMaxFiles = 262144;
inline constexpr std::uint64_t kDlayMaxScanEntries = 1048576;
inline constexpr std::uint64_t kDlayConfigMax = 1048576;
inline constexpr int kDlayMaxDepth = 16;

int dlay_texture_pack_create(const char* root, DlayTexturePack** out, char* error, std::size_t error_size);
void dlay_texture_pack_destroy(DlayTexturePack* pack);
void dlay_texture_pack_get_config(const DlayTexturePack* pack, DlayTexturePackConfig* out);
int dlay_texture_pack_linear_filter(const DlayTexturePack* pack);
void dlay_texture_pack_get_info(DlayTexturePack* pack, DlayTexturePackInfo* out);
// The entry of a 1-based index (null for 0 or past the end).
const DlayTextureEntry* dlay_texture_pack_entry(const DlayTexturePack* pack, std::uint64_t index);
// The 1-based index of the entry with a key's canonical name, 0 when none.
std::uint64_t dlay_texture_pack_find(const DlayTexturePack* pack, const DlayTextureKey& key);
const DlayTextureOptions* dlay_texture_pack_options(const DlayTexturePack* pack);

// config.yaml's text: options into `options`; each warning to `warn`; each
// alias (key, a relative image path without "..") to `alias`, which answers
// with a warning text or empty when it took or dropped the alias.
void dlay_texture_parse_config(std::string_view text, DlayTextureOptions* options,
                               const std::function<void(const std::string&)>& warn,
                               const std::function<std::string(const DlayTextureKey&, const std::string&)>& alias);

// ---- VRAM tracking, matching, decoding and dumps ----
// One replacement part of a draw, in the page's texel space: the image
// covers (origin, native size); the draw samples (place) of it.
struct DlayTextureMatch {
  DlayTextureKey key;
  std::uint64_t entry_index;  // entry position + 1
  const char* path;
  std::int32_t origin_u, origin_v;
  std::uint16_t native_w, native_h;
  std::int32_t place_u, place_v;
  std::uint16_t place_w, place_h;
};

struct DlayTexturePixels {
  const std::uint8_t* pixels;
  std::uint32_t width, height, stride;
  void* holder;
};

// A CPU upload now in VRAM: snapshot and hash it (1 when tracked).
int dlay_texture_pack_track_upload(DlayTexturePack* pack, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                   std::uint16_t h, const std::uint16_t* vram, std::uint64_t vram_words);
// A write into VRAM: uploads it touches lose their tracking, or with
// MaxVRAMWriteSplits keep the parts outside it (dumps owed are written first).
void dlay_texture_pack_invalidate(DlayTexturePack* pack, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                  std::uint16_t h);
void dlay_texture_pack_reset_tracking(DlayTexturePack* pack);
// A VRAM-to-VRAM copy, before and after it runs. Begin answers 1 when the copy
// is armed (end must follow); with ConvertCopiesToWrites an upload holding the
// whole destination stays tracked under a snapshot taken at the end.
int dlay_texture_pack_begin_copy(DlayTexturePack* pack, std::uint16_t src_x, std::uint16_t src_y,
                                 std::uint16_t dst_x, std::uint16_t dst_y, std::uint16_t w, std::uint16_t h,
                                 const std::uint16_t* vram, std::uint64_t vram_words);
int dlay_texture_pack_end_copy(DlayTexturePack* pack, const std::uint16_t* vram, std::uint64_t vram_words);
// Rises whenever tracking changed what a draw could match.
std::uint64_t dlay_texture_pack_revision(const DlayTexturePack* pack);
// The tracked uploads in order (for diagnostics and tests): up to `capacity`
// into `out`; the answer is how many there are.
struct DlayUploadRecord {
  std::uint32_t x, y, w, h;  // the upload's area
  std::uint32_t source_x, source_y, source_w, source_h;
  std::uint64_t hash;  // of the source's snapshot
  std::uint32_t splits;
};
std::size_t dlay_texture_pack_list_uploads(const DlayTexturePack* pack, DlayUploadRecord* out, std::size_t capacity);
// Carries the tracked uploads of `src` (the same folder reopened) into `dst`.
int dlay_texture_pack_copy_tracking(DlayTexturePack* dst, DlayTexturePack* src);
// 1 sorted matches, 0 none or unusable query, 2 an ambiguous entry among
// them, -1 too many or no room in `out`.
int dlay_texture_pack_match_parts(DlayTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                  DlayTextureMatch* out, std::size_t capacity, std::size_t* count);
// Decodes and pins every image that fits under `cap` bytes, on up to
// `threads` threads: 1 all pinned, 0 some not, -1 error (stats may be null).
int dlay_texture_pack_preload(DlayTexturePack* pack, std::uint64_t cap, unsigned threads, TexturePreloadStats* stats);
int dlay_texture_pack_request_decode(DlayTexturePack* pack, std::uint64_t entry_index);
int dlay_texture_pack_acquire_decoded(DlayTexturePack* pack, std::uint64_t entry_index, DlayTexturePixels* lease);
void dlay_texture_pixels_release(DlayTexturePixels* lease);
// A draw while dumping: 1 a usage was added or grew, 0 nothing, -1 failure (text in err).
int dlay_texture_pack_dump_draw(DlayTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* err,
                                std::size_t err_size);
// Queues the dumps owed by sources whose records changed, keeping the
// records: 1, or -1 with the reason.
int dlay_texture_pack_checkpoint_dumps(DlayTexturePack* pack, char* err, std::size_t err_size);
// Queues every dump still owed and waits until they are written: 1, or -1 with the reason.
int dlay_texture_pack_flush_dumps(DlayTexturePack* pack, char* err, std::size_t err_size);
