#pragma once
// The H-layout pack object, shared by its parts: the entry table
// (hd_texture_pack.cpp), the upload tracking (hd_texture_tracking.cpp) and
// the decode cache with matching (hd_texture_match.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/texture_decode_cache.h"

struct HdRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A physical VRAM rectangle still holding pixels of an upload; (src_x,
// src_y) is where its top-left pixel sits in the upload's own grid.
struct HdFragment {
  std::uint32_t x, y, w, h, src_x, src_y;
};

struct HdUpload {
  std::uint64_t serial = 0;
  std::uint32_t hash = 0;
  std::uint16_t width = 0, height = 0;
  HdRect bounds;
  std::vector<HdFragment> fragments;
  std::vector<std::uint16_t> cells;
};

struct HdTexturePack {
  struct Entry {
    std::uint32_t texture_hash = 0, clut_hash = 0;
    std::string path;
    std::string name;
    bool ambiguous = false;
  };
  std::string root;
  std::string replacement_dir;
  std::unordered_map<std::uint64_t, Entry> entries;
  std::unordered_set<std::uint32_t> texture_hashes;
  std::uint32_t identity = 0x811C9DC5u;
  std::uint64_t png_files = 0, ambiguous = 0, hashes_ini_entries = 0;

  // Upload tracking.
  std::uint64_t next_serial = 1;
  std::vector<HdUpload> uploads;  // oldest first
  std::vector<std::uint64_t> cells[512];
  std::unordered_map<std::uint64_t, std::size_t> by_serial;  // serial -> position in uploads
  HdRect tracked;

  // Images decode on demand on the cache's worker.
  TextureDecodeCache cache;

};

// Tracking pieces the matching reuses.
std::vector<HdFragment> hd_physical_rects(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
void hd_subtract_fragment(const HdFragment& f, const HdRect& r, std::vector<HdFragment>* out);
void hd_collect_serials(const HdTexturePack* pack, const std::vector<HdFragment>& rects,
                        std::vector<std::uint64_t>* out);
