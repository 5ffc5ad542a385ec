// H-layout upload tracking and its HDT1 state (see hd_texture_pack.h). An
// upload keeps the fragments of VRAM that still hold its pixels; every later
// write cuts its rectangle out of the uploads it hits. A 32 x 32-word cell
// index finds the uploads under a rectangle quickly.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "assets/hd_texture_pack.h"
#include "assets/hd_texture_pack_internal.h"

namespace {

// Turns uploads and later VRAM writes into a list of live uploads that can be searched by
// position. Tracking an upload first runs the invalidation over its own rectangle, then appends
// the new record and indexes it; invalidation takes candidates from the cell index, cuts their
// fragments and re-indexes what is left. The upload list, the cells, the serial-to-position map
// and the tracked box describe the same state, so a change to the list has to reach the others.
// Saving writes just the next serial and the uploads; loading parses into locals and rebuilds the
// index from them.
constexpr std::uint64_t kMaxUploads = 8192;
// Both bounds are tested when a blob is written and when it is read.
constexpr std::uint64_t kMaxFragments = 262144;

// Edges are half-open, so rectangles that merely touch do not overlap: x 0 with width 64 against x
// 64 gives 64 < 64, false.
bool overlaps(const HdFragment& f, const HdRect& r) {
  return f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h;
}

// An empty list yields the zero rectangle, which for_cells, grow and index_add treat as nothing.
HdRect fragment_bounds(const std::vector<HdFragment>& fragments) {
  HdRect b;
  bool empty = true;
  for (const HdFragment& f : fragments) {
    if (empty) {
      b = {f.x, f.y, f.w, f.h};
      empty = false;
      continue;
    }
    const std::uint32_t x1 = std::max(b.x + b.w, f.x + f.w), y1 = std::max(b.y + b.h, f.y + f.h);
    b.x = std::min(b.x, f.x);
    b.y = std::min(b.y, f.y);
    b.w = x1 - b.x;
    b.h = y1 - b.y;
  }
  return b;
}

// An empty `r` must be skipped, or its zero origin would pull the box towards (0, 0).
void grow(HdRect* into, const HdRect& r) {
  if (r.w == 0 || r.h == 0) return;
  if (into->w == 0 || into->h == 0) {
    *into = r;
    return;
  }
  const std::uint32_t x1 = std::max(into->x + into->w, r.x + r.w), y1 = std::max(into->y + into->h, r.y + r.h);
  into->x = std::min(into->x, r.x);
  into->y = std::min(into->y, r.y);
  into->w = x1 - into->x;
  into->h = y1 - into->y;
}

// Cells form 32 columns by 16 rows over 1024 x 512 words, hence the 512 lists in the pack. The
// last word is x + w - 1, so x 40 with width 30 visits columns 1 and 2 (40 / 32 and 69 / 32).
template <typename F>
void for_cells(const HdRect& b, F&& f) {
  if (b.w == 0 || b.h == 0) return;
  const std::uint32_t cx1 = std::min<std::uint32_t>((b.x + b.w - 1) / 32, 31);
  const std::uint32_t cy1 = std::min<std::uint32_t>((b.y + b.h - 1) / 32, 15);
  for (std::uint32_t cy = b.y / 32; cy <= cy1; ++cy)
    for (std::uint32_t cx = b.x / 32; cx <= cx1; ++cx) f(static_cast<std::uint16_t>(cx + cy * 32));
}

// Records the visited cells in the upload itself, so index_remove can find them even after the
// bounds have changed. The upload must not be indexed already, or its serial would be listed
// twice.
void index_add(HdTexturePack* p, std::size_t pos) {
  HdUpload& u = p->uploads[pos];
  if (u.fragments.empty() || u.bounds.w == 0 || u.bounds.h == 0) return;
  p->by_serial[u.serial] = pos;
  for_cells(u.bounds, [&](std::uint16_t c) {
    p->cells[c].push_back(u.serial);
    u.cells.push_back(c);
  });
}

// Works from the remembered cells and not from `bounds`, which the invalidation has already shrunk
// by the time it calls this.
void index_remove(HdTexturePack* p, HdUpload& u) {
  for (std::uint16_t c : u.cells) {
    auto& list = p->cells[c];
    list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
  }
  u.cells.clear();
  p->by_serial.erase(u.serial);
}

// Needed whenever positions in `uploads` shift, since by_serial stores positions. It also tightens
// the tracked box, which otherwise only grows until a reset.
void index_rebuild(HdTexturePack* p) {
  for (auto& c : p->cells) c.clear();
  p->by_serial.clear();
  p->tracked = HdRect{};
  for (std::size_t i = 0; i < p->uploads.size(); ++i) {
    // index_add appends to this list, so stale cells have to go first.
    p->uploads[i].cells.clear();
    index_add(p, i);
    grow(&p->tracked, p->uploads[i].bounds);
  }
}

// A little-endian reader that fails once it runs short.
struct Reader {
  const std::uint8_t* p;
  std::size_t left;
  bool ok = true;
  std::uint64_t take(int bytes) {
    // Failure is sticky: later reads return 0 without moving, so a caller may read several fields
    // and test `ok` once.
    if (!ok || left < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    p += bytes;
    left -= static_cast<std::size_t>(bytes);
    return v;
  }
};

// The position is tested before it is subtracted from the limit; with x above 1024 the unsigned
// `1024 - f.x` would wrap to a huge value and let the width through. The source offsets follow the
// same order.
bool fragment_ok(const HdFragment& f, std::uint32_t width, std::uint32_t height) {
  return f.w && f.h && f.x <= 1023 && f.y <= 511 && f.w <= 1024 - f.x && f.h <= 512 - f.y && f.src_x < width &&
         f.src_y < height && f.w <= width - f.src_x && f.h <= height - f.src_y;
}

bool parse_state(const std::uint8_t* data, std::size_t size, std::uint64_t* next_serial,
                 std::vector<HdUpload>* uploads) {
  // The header takes 24 bytes: magic 4, version word 4, next serial 8, count 4, zero word 4.
  if (!data || size < 24 || size > kHdTrackingMaxBytes) return false;
  if (std::memcmp(data, "HDT1", 4) != 0) return false;
  Reader r{data + 4, size - 4};
  if (r.take(4) != 1) return false;  // version 1, then 16 zero bits
  const std::uint64_t next = r.take(8);
  const std::uint64_t count = r.take(4);
  if (r.take(4) != 0 || next == 0 || count > kMaxUploads) return false;
  std::uint64_t total = 0, largest = 0;
  std::unordered_set<std::uint64_t> seen;
  std::vector<HdUpload> list;
  list.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    HdUpload u;
    u.serial = r.take(8);
    u.hash = static_cast<std::uint32_t>(r.take(4));
    // The declarators are evaluated left to right, which keeps the reads in blob order.
    const std::uint64_t w = r.take(2), h = r.take(2), n = r.take(4);
    if (!r.ok || u.serial == 0 || w == 0 || w > 1024 || h == 0 || h > 512 || n == 0) return false;
    total += n;
    // A fragment takes 12 bytes (six 16-bit fields), so a count the remaining data cannot hold is
    // refused before the loop starts.
    if (total > kMaxFragments || n * 12 > r.left) return false;
    u.width = static_cast<std::uint16_t>(w);
    u.height = static_cast<std::uint16_t>(h);
    for (std::uint64_t k = 0; k < n; ++k) {
      HdFragment f;
      f.x = static_cast<std::uint32_t>(r.take(2));
      f.y = static_cast<std::uint32_t>(r.take(2));
      f.w = static_cast<std::uint32_t>(r.take(2));
      f.h = static_cast<std::uint32_t>(r.take(2));
      f.src_x = static_cast<std::uint32_t>(r.take(2));
      f.src_y = static_cast<std::uint32_t>(r.take(2));
      if (!r.ok || !fragment_ok(f, u.width, u.height)) return false;
      // Fragments of one upload must be disjoint; the debug listing relies on this when it stops
      // at the first hit.
      for (const HdFragment& e : u.fragments)
        if (overlaps(f, HdRect{e.x, e.y, e.w, e.h})) return false;
      u.fragments.push_back(f);
    }
    u.bounds = fragment_bounds(u.fragments);
    // Serials key by_serial, so a duplicate would leave one upload unreachable through the map.
    if (!seen.insert(u.serial).second) return false;
    largest = std::max(largest, u.serial);
    list.push_back(std::move(u));
  }
  // Trailing bytes are refused, and the next serial must lie above all loaded ones so that a new
  // upload cannot reuse one. The outputs are written only past this point.
  if (r.left != 0 || largest >= next) return false;
  *next_serial = next;
  *uploads = std::move(list);
  return true;
}

// Low byte first, the counterpart of Reader::take.
void append(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Splits a rectangle that wraps round the VRAM edges into at most four pieces, each with its
// offset in the unwrapped source. With x 1000 and width 64, the first piece is 24 words wide at x
// 1000 and the second 40 words at x 0 with src_x 24. A size out of range gives an empty list.
std::vector<HdFragment> hd_physical_rects(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::vector<HdFragment> out;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
  const std::uint32_t X = x & 0x3FF, Y = y & 0x1FF;
  const std::uint32_t W1 = std::min(w, 1024 - X), H1 = std::min(h, 512 - Y), W2 = w - W1, H2 = h - H1;
  out.push_back({X, Y, W1, H1, 0, 0});
  if (W2) out.push_back({0, Y, W2, H1, W1, 0});
  if (H2) out.push_back({X, 0, W1, H2, 0, H1});
  if (W2 && H2) out.push_back({0, 0, W2, H2, W1, H1});
  return out;
}

// Appends what remains of `f` outside `r`: full-width bands above and below, then left and right
// pieces between them, so the results never overlap. Cutting {16, 16, 32, 32} out of a 64 x 64
// fragment at (0, 0) leaves 64 x 16 at y 0 and y 48, and 16 x 32 at x 0 and x 48. A fully covered
// fragment adds nothing.
void hd_subtract_fragment(const HdFragment& f, const HdRect& r, std::vector<HdFragment>* out) {
  if (!overlaps(f, r)) {
    out->push_back(f);
    return;
  }
  const std::uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
  const std::uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
  if (top > f.y) out->push_back({f.x, f.y, f.w, top - f.y, f.src_x, f.src_y});
  // The source offset moves by as much as the fragment's corner, so each remaining word still maps
  // to its original pixel.
  if (bottom < f.y + f.h) out->push_back({f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + bottom - f.y});
  if (left > f.x) out->push_back({f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
  if (right < f.x + f.w)
    out->push_back({right, top, f.x + f.w - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y});
}

// The result holds candidates: sharing a cell does not prove an overlap, so callers must still
// test the rectangles.
void hd_collect_serials(const HdTexturePack* pack, const std::vector<HdFragment>& rects,
                        std::vector<std::uint64_t>* out) {
  for (const HdFragment& r : rects)
    for_cells(HdRect{r.x, r.y, r.w, r.h}, [&](std::uint16_t c) {
      out->insert(out->end(), pack->cells[c].begin(), pack->cells[c].end());
    });
  // An upload spanning several cells is collected once per cell; sorting lets unique drop the
  // repeats and puts older serials first.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

void hd_texture_pack_invalidate(HdTexturePack* pack, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h) {
  w &= 0xFFFF;
  h &= 0xFFFF;
  if (!pack || w == 0 || w > 1024 || h == 0 || h > 512 || pack->tracked.w == 0 || pack->tracked.h == 0) return;
  const std::uint32_t x16 = x & 0xFFFF, y16 = y & 0xFFFF;
  // Quick exit for a write that misses the tracked box. A wrapping rectangle cannot take it,
  // because `overlaps` knows nothing of wrapping.
  if (x16 + w <= 1024 && y16 + h <= 512 && !overlaps(HdFragment{x16, y16, w, h, 0, 0}, pack->tracked)) return;
  const std::vector<HdFragment> rects = hd_physical_rects(x, y, w, h);
  std::vector<std::uint64_t> serials;
  hd_collect_serials(pack, rects, &serials);
  bool dropped = false;
  std::vector<HdFragment> next;
  for (std::uint64_t serial : serials) {
    auto found = pack->by_serial.find(serial);
    if (found == pack->by_serial.end()) continue;
    // Positions stay valid throughout the loop because emptied uploads are erased only after it.
    const std::size_t pos = found->second;
    HdUpload& u = pack->uploads[pos];
    for (const HdFragment& pr : rects) {
      const HdRect r{pr.x, pr.y, pr.w, pr.h};
      if (!overlaps(HdFragment{u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h, 0, 0}, r)) continue;
      next.clear();
      for (const HdFragment& f : u.fragments) hd_subtract_fragment(f, r, &next);
      u.fragments.swap(next);
      u.bounds = fragment_bounds(u.fragments);
      // Remove before adding: the old cells are cleared, then the smaller bounds are indexed
      // afresh.
      index_remove(pack, u);
      if (!u.fragments.empty()) index_add(pack, pos);
      else dropped = true;
      if (u.fragments.empty()) break;
    }
  }
  // Erasing shifts later uploads down, which makes the stored positions stale, so the whole index
  // is rebuilt once for all drops.
  if (dropped) {
    pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                       [](const HdUpload& u) { return u.fragments.empty(); }),
                        pack->uploads.end());
    index_rebuild(pack);
  }
}

bool hd_texture_pack_track_upload(HdTexturePack* pack, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                  std::uint32_t h, const std::uint16_t* pixels, std::size_t count,
                                  std::uint32_t* out_hash) {
  if (out_hash) *out_hash = 0;
  w &= 0xFFFF;
  h &= 0xFFFF;
  if (!pack || !pixels || w == 0 || w > 1024 || h == 0 || h > 512 || count < static_cast<std::size_t>(w) * h)
    return false;
  const std::uint32_t hash = hd_texture_crc32_words_le(pixels, static_cast<std::size_t>(w) * h);
  // Must run before the new upload is added, or the upload would be cut by its own write.
  hd_texture_pack_invalidate(pack, x, y, w, h);
  HdUpload u;
  u.serial = pack->next_serial++;
  u.hash = hash;
  u.width = static_cast<std::uint16_t>(w);
  u.height = static_cast<std::uint16_t>(h);
  u.fragments = hd_physical_rects(x, y, w, h);
  u.bounds = fragment_bounds(u.fragments);
  grow(&pack->tracked, u.bounds);
  pack->uploads.push_back(std::move(u));
  index_add(pack, pack->uploads.size() - 1);  // appending leaves earlier positions valid
  if (out_hash) *out_hash = hash;
  return true;
}

// next_serial is left alone, so serials handed out before the reset do not come back.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  pack->uploads.clear();
  for (auto& c : pack->cells) c.clear();
  pack->by_serial.clear();
  pack->tracked = HdRect{};
}

std::size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) {
  return pack ? pack->uploads.size() : 0;
}

std::uint32_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, std::uint32_t x, std::uint32_t y, char* out,
                                               std::size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!pack) return 0;
  std::uint32_t listed = 0;
  std::size_t used = 0;
  for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
    for (const HdFragment& f : it->fragments) {
      if (x < f.x || x >= f.x + f.w || y < f.y || y >= f.y + f.h) continue;
      const int n = std::snprintf(out + used, size - used,
                                  "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                  "\"src\":[%u,%u],\"in_pack\":%d}",
                                  listed ? "," : "", static_cast<unsigned long long>(it->serial), it->hash,
                                  it->width, it->height, f.x, f.y, f.w, f.h, f.src_x, f.src_y,
                                  hd_texture_pack_has_texture(pack, it->hash) ? 1 : 0);
      // snprintf returns the length it needed, so a value reaching the remaining room means the
      // object was cut short; it is not counted.
      if (n < 0 || static_cast<std::size_t>(n) >= size - used) return listed;
      used += static_cast<std::size_t>(n);
      ++listed;
      break;
    }
  }
  return listed;
}

bool hd_texture_pack_tracking_state_save(const HdTexturePack* pack, std::uint8_t** out_data, std::size_t* out_size) {
  if (!out_data || !out_size) return false;
  *out_data = nullptr;
  *out_size = 0;
  try {
    // A null pack saves as an empty state: next serial 1, no uploads, 24 bytes.
    const std::uint64_t next = pack ? pack->next_serial : 1;
    const std::size_t count = pack ? pack->uploads.size() : 0;
    if (next == 0 || count > kMaxUploads) return false;
    std::vector<std::uint8_t> out;
    out.insert(out.end(), {'H', 'D', 'T', '1'});
    // Version and zero field take two bytes each; parse_state reads them as one 32-bit value equal
    // to 1.
    append(out, 1, 2);
    append(out, 0, 2);
    append(out, next, 8);
    append(out, count & 0xFFFF, 4);
    append(out, 0, 4);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const HdUpload& u = pack->uploads[i];
      // Refuses records that parse_state would reject. Each upload costs 20 bytes plus 12 per
      // fragment, so one upload with one fragment makes a 56-byte blob.
      if (u.serial == 0 || u.serial >= next || u.width == 0 || u.width > 1024 || u.height == 0 || u.height > 512 ||
          u.fragments.empty())
        return false;
      total += u.fragments.size();
      if (total > kMaxFragments) return false;
      append(out, u.serial, 8);
      append(out, u.hash, 4);
      append(out, u.width, 2);
      append(out, u.height, 2);
      append(out, u.fragments.size(), 4);
      for (const HdFragment& f : u.fragments) {
        if (!fragment_ok(f, u.width, u.height)) return false;
        for (std::uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append(out, v, 2);
      }
      if (out.size() > kHdTrackingMaxBytes) return false;
    }
    auto* blob = static_cast<std::uint8_t*>(std::malloc(out.size()));
    if (!blob) return false;
    std::memcpy(blob, out.data(), out.size());
    *out_data = blob;
    *out_size = out.size();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs the full parse into locals and discards the result; running out of memory also counts as
// false.
bool hd_texture_pack_tracking_state_check(const std::uint8_t* data, std::size_t size) {
  try {
    std::uint64_t next;
    std::vector<HdUpload> list;
    return parse_state(data, size, &next, &list);
  } catch (const std::exception&) {
    return false;
  }
}

bool hd_texture_pack_tracking_state_load(HdTexturePack* pack, const std::uint8_t* data, std::size_t size) {
  try {
    std::uint64_t next;
    std::vector<HdUpload> list;
    if (!parse_state(data, size, &next, &list)) return false;
    // With no pack the call still reports whether the blob is valid.
    if (!pack) return true;
    pack->next_serial = next;
    pack->uploads = std::move(list);
    // Cells and positions are not part of the blob, so they are derived here from the loaded
    // bounds.
    index_rebuild(pack);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
