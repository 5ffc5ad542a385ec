#pragma once
// Composed D-layout replacements: when several pack images each cover part
// of what a draw samples (or one covers only part of it), the draw gets one
// RGBA image of exactly its texel window: the game's own texels upscaled,
// with every decoded part drawn over its own rectangle. Compositions are
// cached by content (the window's VRAM and CLUT hashes and the parts), so a
// draw repeated every frame costs one key build and one scan.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/dlay_texture_pack.h"

struct DlayComposition {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> pixels;  // RGBA8, width * 4 bytes a row
  std::uint32_t width = 0, height = 0;
  std::uint64_t serial = 0;  // unique in the process, bit 63 set
  std::uint64_t stamp = 0;   // least recently used goes first
  std::uint64_t mask = 0;    // the parts whose images were decoded
};

class DlayCompositionCache {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::uint64_t kMaxBytes = 64u << 20;
  static constexpr std::uint32_t kMaxSide = 8192;

  // The composition for a draw and its matched parts (1..64), built when
  // needed from the parts decoded so far; null when none is decoded yet, the
  // window leaves VRAM or the picture would exceed the limits. Parts not
  // decoded yet are requested.
  std::shared_ptr<const DlayComposition> compose(DlayTexturePack* pack, const HdTextureDrawQuery& q,
                                                 const DlayTextureMatch* parts, std::size_t count);
  void clear();

  std::size_t size() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t hits = 0, builds = 0, pixels_built = 0;

 private:
  std::shared_ptr<DlayComposition> find(const std::vector<std::uint64_t>& keys, std::uint64_t mask);
  std::vector<std::shared_ptr<DlayComposition>> entries_;  // insertion order
  std::uint64_t bytes_ = 0, clock_ = 0;
};
