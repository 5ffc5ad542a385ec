// H-layout matching and decode requests (see hd_texture_pack.h). A draw
// matches the one tracked upload whose surviving fragments cover everything
// it samples; its image comes from the shared decode cache.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "assets/hd_texture_pack.h"
#include "assets/hd_texture_pack_internal.h"

namespace {

// Connects a draw to a replacement image in two stages. Matching turns the sampled texture
// coordinates into VRAM rectangles, gathers the tracked uploads there, and looks for one that has
// a pack entry and covers every rectangle. The resulting hash pair then serves as the key for
// requesting a decode and acquiring the pixels from the pack's cache. Acquired pixels are held by
// a lease that must be given back through the release function.
constexpr std::size_t kGatherMax = 64;

std::uint64_t key_of(std::uint32_t tex, std::uint32_t clut) { return static_cast<std::uint64_t>(tex) << 32 | clut; }

// The sampled VRAM rectangles of a query, split at the VRAM edges.
std::vector<HdFragment> sample_rects(const HdTextureDrawQuery& q) {
  // Texels per 16-bit VRAM word: 4 in mode 0, 2 in mode 1 and 1 in mode 2.
  const int t = 4 >> q.mode;
  struct Range {
    int a, b;
    bool second;
  };
  std::vector<Range> us, vs;
  // A maximum below the minimum means the range wraps at 256. In mode 0, u from 240 to 15 becomes
  // 240..255 and 0..15: four words starting 60 words into the page, and four at its left edge.
  if (q.u_max < q.u_min) us = {{q.u_min, 255, false}, {0, q.u_max, true}};
  else us = {{q.u_min, q.u_max, false}};
  if (q.v_max < q.v_min) vs = {{q.v_min, 255, false}, {0, q.v_max, true}};
  else vs = {{q.v_min, q.v_max, false}};
  std::vector<HdFragment> out;
  for (const Range& v : vs) {
    const std::uint32_t rows = static_cast<std::uint32_t>(v.b - v.a + 1);
    const std::uint32_t y = static_cast<std::uint32_t>(v.a + q.page_y) & 0x1FF;
    for (const Range& u : us) {
      std::uint32_t x, w;
      if (!u.second) {
        x = static_cast<std::uint32_t>(u.a / t + q.page_x) & 0x3FF;
        w = static_cast<std::uint32_t>(u.b / t - u.a / t + 1);
      } else {
        x = q.page_x & 0x3FFu;
        w = static_cast<std::uint32_t>(q.u_max / t + 1);
      }
      for (const HdFragment& f : hd_physical_rects(x, y, w, rows)) out.push_back(f);
    }
  }
  return out;
}

// Cuts each fragment out of what remains of the rectangle; it is covered once nothing remains. An
// 8-word-wide rectangle can thus be covered by two 4-word fragments of the same upload side by
// side.
bool covered(const HdUpload& u, const HdFragment& rect) {
  if (u.fragments.empty()) return false;
  std::vector<HdFragment> left{rect}, next;
  for (const HdFragment& f : u.fragments) {
    next.clear();
    for (const HdFragment& piece : left) hd_subtract_fragment(piece, HdRect{f.x, f.y, f.w, f.h}, &next);
    left.swap(next);
    if (left.empty()) return true;
  }
  return false;
}

}  // namespace

// Returns -1 for an unusable query, 0 for no match, 1 for a match and 2 when the choice is
// ambiguous. *out is filled for 1 and otherwise stays cleared.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
  if (out) *out = HdTextureMatch{};
  if (!pack || !query || query->mode > 2 || !query->vram || query->vram_words < 1024u * 512u) return -1;
  const HdTextureDrawQuery& q = *query;
  const std::vector<HdFragment> rects = sample_rects(q);
  std::vector<std::uint64_t> serials;
  serials.reserve(kGatherMax);
  hd_collect_serials(pack, rects, &serials);
  if (serials.empty()) return 0;
  // Skips hashing the CLUT when no upload gathered here has a texture hash known to the pack.
  bool any = false;
  for (std::uint64_t s : serials) {
    auto it = pack->by_serial.find(s);
    if (it != pack->by_serial.end() && hd_texture_pack_has_texture(pack, pack->uploads[it->second].hash)) {
      any = true;
      break;
    }
  }
  if (!any) return 0;
  const std::uint32_t clut =
      q.mode == 2 ? 0 : hd_texture_hash_clut(q.vram, q.vram_words, q.clut_x, q.clut_y, q.mode);
  const HdTexturePack::Entry* found = nullptr;
  const HdUpload* found_upload = nullptr;
  for (std::uint64_t s : serials) {
    auto it = pack->by_serial.find(s);
    if (it == pack->by_serial.end()) continue;
    const HdUpload& u = pack->uploads[it->second];
    auto e = pack->entries.find(key_of(u.hash, clut));
    // An entry for the exact CLUT wins; the index entry, which stands for whatever CLUT is in use,
    // is the fallback. Mode 2 has no CLUT and looks up hash 0 only.
    if (e == pack->entries.end() && q.mode != 2) e = pack->entries.find(key_of(u.hash, kHdTextureIndexClut));
    if (e == pack->entries.end()) continue;
    bool all = true;
    for (const HdFragment& r : rects)
      if (!covered(u, r)) {
        all = false;
        break;
      }
    if (!all) continue;
    // Tested after coverage, so an ambiguous entry whose upload does not cover the draw does no
    // harm. A second covering upload also ends the search, even if both lead to the same entry.
    if (e->second.ambiguous || found) return 2;
    found = &e->second;
    found_upload = &u;
  }
  if (!found) return 0;
  if (out) {
    out->texture_hash = found->texture_hash;
    out->clut_hash = found->clut_hash;
    // Path and name point into the pack's entry, so they must not be used after the pack is
    // destroyed.
    out->path = found->path.c_str();
    out->name = found->name.c_str();
    out->serial = found_upload->serial;
    out->upload_w = found_upload->width;
    out->upload_h = found_upload->height;
    const int t = 4 >> q.mode;
    const std::uint32_t x = static_cast<std::uint32_t>(q.u_min / t + q.page_x) & 0x3FF;
    const std::uint32_t y = static_cast<std::uint32_t>(q.v_min + q.page_y) & 0x1FF;
    for (const HdFragment& f : found_upload->fragments)
      if (x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h) {
        // Position of the first sampled word inside the original upload, in VRAM words rather than
        // texels. With x 70 in a fragment at 64 whose source column is 16, the offset is 22.
        out->offset_x = static_cast<std::uint16_t>(x - f.x + f.src_x);
        out->offset_y = static_cast<std::uint16_t>(y - f.y + f.src_y);
        break;
      }
  }
  return 1;
}

int hd_texture_pack_request_decode(HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash) {
  if (!pack) return -1;
  const std::uint64_t key = key_of(texture_hash, clut_hash);
  auto e = pack->entries.find(key);
  if (e == pack->entries.end() || e->second.ambiguous) return -1;
  return pack->cache.request(key, e->second.path);
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash,
                                    HdTexturePixels* out) {
  if (!out) return -1;
  *out = HdTexturePixels{};
  if (!pack) return -1;
  // The lease lives on the heap so that it can outlast this call as the holder; every result other
  // than 1 deletes it here.
  auto* lease = new (std::nothrow) TexturePixelLease;
  if (!lease) return -1;
  const int r = pack->cache.acquire(key_of(texture_hash, clut_hash), lease);
  if (r != 1) {
    delete lease;
    return r;
  }
  out->pixels = lease->pixels;
  out->width = lease->width;
  out->height = lease->height;
  out->stride = lease->stride;
  out->holder = lease;
  return 1;
}

// Deletes the lease and clears the record, so releasing the same record again does nothing.
void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<TexturePixelLease*>(pixels->holder);
  *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, std::uint64_t budget) {
  if (pack) pack->cache.set_budget(budget);
}

int hd_texture_pack_preload(HdTexturePack* pack, std::uint64_t cap, unsigned threads, TexturePreloadStats* stats) {
  if (stats) *stats = TexturePreloadStats{};
  if (!pack) return -1;
  try {
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    // Ambiguous keys are left out, as in single decode requests, because no one file can be chosen
    // for them.
    for (const auto& e : pack->entries)
      if (!e.second.ambiguous) entries.emplace_back(e.first, e.second.path);
    return pack->cache.preload(entries, cap, threads, stats);
  } catch (const std::exception&) {
    return -1;
  }
}
