/*
 * Builds one RGBA picture for a draw's texel window out of the game's texels and the pack images
 * matched to it. compose turns the window, its content hashes, the filter setting and the parts
 * into a key and asks find for it; on a miss it takes the parts decoded so far, evicts old entries
 * if needed and paints. The mask of decoded parts identifies an entry together with the key, so a
 * draw gets a new picture as more parts arrive. Entries, byte total and clock have no lock, while
 * the serial counter is atomic and shared by all caches.
 */
#include "assets/dlay_composition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "assets/dlay_texture_names.h"

namespace {

std::atomic<std::uint64_t> g_serial{0};

// Adding 15, half of 31 rounded down, makes the division round to nearest: 16 gives 4095 / 31 =
// 132, and 31 gives exactly 255.
std::uint8_t to8(std::uint32_t c5) { return static_cast<std::uint8_t>((c5 * 255 + 15) / 31); }

// 0 transparent, 1 semi-transparent, 2 opaque.
int alpha_class(const std::uint8_t* p, bool semi_part) {
  // Parts that aren't semi-transparent have just two classes, split at half alpha.
  if (!semi_part) return p[3] >= 128 ? 2 : 0;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return 0;
  // Black depends on alpha in a semi-transparent part: (0,0,0,128) is class 1, while (0,0,0,255)
  // falls through to the next line and counts as transparent.
  if (p[3] <= 242) return 1;
  return (p[0] == 0 && p[1] == 0 && p[2] == 0) ? 0 : 2;
}

// Gives the decoded images back on every way out of compose, early returns and exceptions
// included. Image pointers must not be used after it goes out of scope.
struct Leases {
  std::vector<DlayTexturePixels> items;
  ~Leases() {
    for (DlayTexturePixels& l : items) dlay_texture_pixels_release(&l);
  }
};

}  // namespace

// A hit needs the same mask as well as the same keys, because a picture built from fewer decoded
// parts has an identical key. The new stamp protects the entry from eviction.
std::shared_ptr<DlayComposition> DlayCompositionCache::find(const std::vector<std::uint64_t>& keys,
                                                            std::uint64_t mask) {
  for (const auto& e : entries_)
    if (e->mask == mask && e->keys == keys) {
      e->stamp = ++clock_;
      ++hits;
      return e;
    }
  return nullptr;
}

// Pictures already handed out stay alive through their shared pointers. The counters and the clock
// keep running.
void DlayCompositionCache::clear() {
  entries_.clear();
  bytes_ = 0;
}

std::shared_ptr<const DlayComposition> DlayCompositionCache::compose(DlayTexturePack* pack,
                                                                     const HdTextureDrawQuery& q,
                                                                     const DlayTextureMatch* parts,
                                                                     std::size_t count) {
  // The limit of 64 parts comes from the mask, which holds one bit per part.
  if (!pack || !parts || count == 0 || count > 64 || !q.vram || q.vram_words < kVramWords || q.mode > 2 ||
      q.u_min > q.u_max || q.v_min > q.v_max)
    return nullptr;
  try {
    // Texels per 16-bit VRAM word: 4, 2 or 1 for modes 0, 1 and 2.
    const unsigned scale = 4u >> q.mode;
    std::uint16_t clut[256] = {};
    const unsigned clut_count = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
    // The column wraps within its VRAM row: with clut_x 1020, entry 5 is read from column 1.
    for (unsigned i = 0; i < clut_count; ++i) clut[i] = q.vram[(q.clut_y & 0x1FFu) * 1024u + ((q.clut_x + i) & 0x3FFu)];
    std::vector<std::uint64_t> keys;
    keys.reserve(5 + 10 * count);
    keys.push_back(q.page_x | static_cast<std::uint64_t>(q.page_y) << 16 | static_cast<std::uint64_t>(q.mode) << 32);
    keys.push_back(q.u_min | static_cast<std::uint64_t>(q.v_min) << 8 | static_cast<std::uint64_t>(q.u_max) << 16 |
                   static_cast<std::uint64_t>(q.v_max) << 24);
    // Hashes whole words, so texels sharing an edge word with the window count too. In mode 0, u
    // 5..10 touches words 1 and 2: (10 / 4 + 1) - 5 / 4 = 2. A window leaving VRAM hashes to 0 and
    // is refused further down, so it is never stored.
    keys.push_back(dlay_texture_hash_rect(q.vram, kVramWords, static_cast<std::uint16_t>(q.page_x + q.u_min / scale),
                                          static_cast<std::uint16_t>(q.page_y + q.v_min),
                                          static_cast<std::uint16_t>((q.u_max / scale + 1) - q.u_min / scale),
                                          static_cast<std::uint16_t>(q.v_max - q.v_min + 1)));
    keys.push_back(dlay_texture_hash_words_le(clut, clut_count));
    const bool linear = dlay_texture_pack_linear_filter(pack) != 0;
    // The filter setting changes the pixels, so it has to be part of the key.
    keys.push_back(linear ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const DlayTextureMatch& m = parts[i];
      for (std::uint64_t v : {m.entry_index, static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.origin_u)),
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.origin_v)),
                              static_cast<std::uint64_t>(m.native_w), static_cast<std::uint64_t>(m.native_h),
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.place_u)),
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.place_v)),
                              static_cast<std::uint64_t>(m.place_w), static_cast<std::uint64_t>(m.place_h),
                              static_cast<std::uint64_t>(m.key.semi_transparent)})
        keys.push_back(v);
    }
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 64 parts.
    const std::uint64_t all = count == 64 ? ~0ull : (1ull << count) - 1;
    // Trying the complete picture first lets a finished draw return without touching the pack.
    if (auto hit = find(keys, all)) return hit;

    Leases leases;
    leases.items.resize(count);
    std::uint64_t ready = 0;
    // Every part is requested even when an earlier one isn't ready, so all of them can decode in
    // the meantime.
    for (std::size_t i = 0; i < count; ++i) {
      dlay_texture_pack_request_decode(pack, parts[i].entry_index);
      if (dlay_texture_pack_acquire_decoded(pack, parts[i].entry_index, &leases.items[i]) == 1) ready |= 1ull << i;
    }
    if (!ready) return nullptr;
    if (q.page_x + q.u_max / scale > 1023 || q.page_y + q.v_max > 511) return nullptr;
    double sx = 1.0, sy = 1.0;
    for (std::size_t i = 0; i < count; ++i) {
      // The sharpest part sets the scale of the whole picture: an image 128 wide over 32 native
      // texels gives 4. Starting from 1.0 keeps the window from shrinking below native size.
      if (!(ready >> i & 1) || parts[i].native_w == 0 || parts[i].native_h == 0) continue;
      sx = std::max(sx, static_cast<double>(leases.items[i].width) / parts[i].native_w);
      sy = std::max(sy, static_cast<double>(leases.items[i].height) / parts[i].native_h);
    }
    // With all parts ready this lookup was already done above; only a partial mask is new.
    if (ready != all)
      if (auto hit = find(keys, ready)) return hit;

    const std::uint32_t tw = q.u_max - q.u_min + 1u, th = q.v_max - q.v_min + 1u;
    const double wf = std::ceil(sx * tw), hf = std::ceil(sy * th);
    // Checked while still in double, before the casts and the allocation. 4096 x 4096 x 4 bytes is
    // exactly the byte limit and still passes.
    if (wf > kMaxSide || hf > kMaxSide || wf * hf * 4 > static_cast<double>(kMaxBytes)) return nullptr;
    const auto W = static_cast<std::uint32_t>(wf), H = static_cast<std::uint32_t>(hf);
    const std::uint64_t size = 4ull * W * H;
    // Ends at the latest with an empty cache, as a single picture was just shown to fit. The byte
    // total covers cached entries only, not evicted pictures a caller still holds.
    while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + size > kMaxBytes)) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a->stamp < b->stamp; });
      bytes_ -= (*oldest)->pixels.size();
      entries_.erase(oldest);
    }

    auto c = std::make_shared<DlayComposition>();
    c->keys = std::move(keys);
    c->width = W;
    c->height = H;
    c->pixels.assign(size, 0);
    ++builds;
    pixels_built += static_cast<std::uint64_t>(W) * H;
    // The game's own texels, nearest, under everything.
    for (std::uint32_t y = 0; y < H; ++y) {
      // Samples at the pixel's centre in integer arithmetic. With th = 2 and H = 8, row 3 gives 14
      // / 16 = 0 and row 4 gives 18 / 16 = 1.
      const std::uint32_t v = q.v_min + static_cast<std::uint32_t>((static_cast<std::uint64_t>(th) * (2 * y + 1)) / (2ull * H));
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::uint32_t u =
            q.u_min + static_cast<std::uint32_t>((static_cast<std::uint64_t>(tw) * (2 * x + 1)) / (2ull * W));
        const std::uint16_t w = q.vram[(q.page_y + v) * 1024u + q.page_x + u / scale];
        std::uint16_t colour = w;
        // The leftmost texel sits in the lowest bits: in mode 0, u = 5 reads bits 4 to 7 of word
        // 1.
        if (q.mode == 0) colour = clut[(w >> (4 * (u % 4))) & 0xF];
        else if (q.mode == 1) colour = clut[(w >> (8 * (u % 2))) & 0xFF];
        std::uint8_t* o = &c->pixels[(static_cast<std::size_t>(y) * W + x) * 4];
        o[0] = to8(colour & 31);
        o[1] = to8((colour >> 5) & 31);
        o[2] = to8((colour >> 10) & 31);
        // Only the all-zero word is transparent; 0x8000 is black with alpha 0x80.
        o[3] = colour == 0 ? 0 : (colour & 0x8000) ? 0x80 : 0xFF;
      }
    }
    // Each decoded part over its own rectangle, in match order.
    for (std::size_t i = 0; i < count; ++i) {
      if (!(ready >> i & 1)) continue;
      const DlayTextureMatch& m = parts[i];
      const DlayTexturePixels& img = leases.items[i];
      if (m.native_w == 0 || m.native_h == 0 || img.width == 0 || img.height == 0) continue;
      const bool semi = m.key.semi_transparent != 0;
      // Rounds outwards and clamps to the picture, so this range may include a pixel too many at
      // each edge. The centre tests in the loops decide.
      auto span = [](double a, double b, std::uint32_t n) {
        const double lo = std::clamp(std::floor(a), 0.0, static_cast<double>(n));
        const double hi = std::clamp(std::ceil(b), 0.0, static_cast<double>(n));
        return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
      };
      const auto cols = span((m.place_u - double(q.u_min)) * W / tw, (m.place_u + m.place_w - double(q.u_min)) * W / tw, W);
      const auto rows = span((m.place_v - double(q.v_min)) * H / th, (m.place_v + m.place_h - double(q.v_min)) * H / th, H);
      const auto at = [&](int px, int py) {
        px = std::clamp(px, 0, static_cast<int>(img.width) - 1);
        py = std::clamp(py, 0, static_cast<int>(img.height) - 1);
        return img.pixels + static_cast<std::size_t>(py) * img.stride + static_cast<std::size_t>(px) * 4;
      };
      for (std::uint32_t y = rows.first; y < rows.second; ++y) {
        const double sv = q.v_min + (y + 0.5) * th / H;
        // The half-open range keeps two adjoining parts from both drawing their common edge.
        if (sv < m.place_v || sv >= m.place_v + m.place_h) continue;
        // The image is laid out from its origin, while the place rectangle only limits what is
        // drawn. With origin_v 16, native_h 32 and 128 image rows, sv 20.5 lands on row 18.
        const double fy = (sv - m.origin_v) * img.height / m.native_h;
        for (std::uint32_t x = cols.first; x < cols.second; ++x) {
          const double su = q.u_min + (x + 0.5) * tw / W;
          if (su < m.place_u || su >= m.place_u + m.place_w) continue;
          const double fx = (su - m.origin_u) * img.width / m.native_w;
          const std::uint8_t* p = at(static_cast<int>(std::floor(fx)), static_cast<int>(std::floor(fy)));
          const int cls = alpha_class(p, semi);
          std::uint8_t* o = &c->pixels[(static_cast<std::size_t>(y) * W + x) * 4];
          // A transparent texel erases what lies below it, the game's texel or an earlier part,
          // instead of letting it show through.
          if (cls == 0) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
          }
          o[0] = p[0];
          o[1] = p[1];
          o[2] = p[2];
          // The image's own alpha is reduced to the same two values the game's texels use.
          o[3] = cls == 2 ? 0xFF : 0x80;
          if (!linear) continue;
          // Bilinear among the neighbours of the same class only, so a
          // transparent texel never bleeds into an opaque one.
          const double bx = fx - 0.5, by = fy - 0.5;
          const int x0 = static_cast<int>(std::floor(bx)), y0 = static_cast<int>(std::floor(by));
          const double ax = bx - x0, ay = by - y0;
          double acc[3] = {0, 0, 0}, weight = 0;
          for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
              const std::uint8_t* n = at(x0 + k, y0 + j);
              if (alpha_class(n, semi) != cls) continue;
              const double wgt = (k ? ax : 1 - ax) * (j ? ay : 1 - ay);
              for (int ch = 0; ch < 3; ++ch) acc[ch] += n[ch] * wgt;
              weight += wgt;
            }
          // Dividing by the weight actually gathered keeps the colour from darkening when
          // neighbours of another class were skipped.
          if (weight > 0)
            for (int ch = 0; ch < 3; ++ch)
              o[ch] = static_cast<std::uint8_t>(std::clamp(acc[ch] / weight + 0.5, 0.0, 255.0));
        }
      }
    }
    // Taken from the process-wide counter, so pictures of different caches never share a serial.
    c->serial = (++g_serial) | (1ull << 63);
    c->stamp = ++clock_;
    c->mask = ready;
    bytes_ += size;
    entries_.push_back(c);
    return c;
  } catch (const std::bad_alloc&) {
    // Running out of memory looks to the caller like a picture that isn't ready.
    return nullptr;
  }
}
