// D-layout VRAM tracking, matching and dumps (see dlay_texture_pack.h).
// Every CPU upload is kept as a snapshot of its words with their XXH3 hash;
// a draw that samples a tracked upload finds the replacement named after
// that hash, and while dumping it leaves a usage record on the snapshot that
// becomes a PNG named the same way once the upload is overwritten or the
// dumps are flushed. Writes cut uploads (into pieces with MaxVRAMWriteSplits),
// adjacent uploads may join (MaxVRAMWriteCoalesce*), and copies may carry an
// upload's tracking (ConvertCopiesToWrites). Draws are matched against
// tracked uploads and against texture-page regions ("texpage": the hash of
// what the page area holds at the draw); answers and region hashes are
// cached until their VRAM is written.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "assets/dlay_texture_pack.h"
#include "assets/dlay_texture_pack_internal.h"
#include "base/atomic_write.h"
#include "base/png_stored.h"

// Uploads arrive through the track and copy calls, which first pass the written area to
// invalidation and then capture what VRAM holds now, so the pack's lists must be told of each
// write. Draws read those lists twice over: matching searches them for replacements, and dumping
// adds usage records to the sources. Uploads and page snapshots are light records that share a
// source by pointer, and a source is retired once its last holder is gone, after its owed dumps
// are queued. Finished images pass to one background thread; its mutex guards the queue, byte
// count, busy flag and error, while the pack's other state has no lock here.
DlayDumpWorker::~DlayDumpWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that the worker cannot read the old value and then start waiting
    // after the notification has already gone by.
    stop = true;
  }
  cv.notify_all();
  if (thread.joinable()) thread.join();
}

void DlayDumpWorker::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (queue.empty()) {
      // The stop flag is looked at when the queue is empty, so jobs still queued at destruction
      // are written before the join returns.
      if (stop) return;
      cv.wait(lock);
      continue;
    }
    Job job = std::move(queue.front());
    queue.pop_front();
    // The job has left the queue but is not on disk yet; the busy flag is what keeps a flush
    // waiting during that time.
    busy = true;
    // Popping freed a queue slot, so a producer waiting on the job limit can go on. The job's
    // bytes stay counted until it is finished.
    cv.notify_all();
    // Encoding and disk access run without the lock, so queueing more dumps is not held up by a
    // slow write.
    lock.unlock();
    const std::uint64_t bytes = job.rgba.size();
    std::string why;
    try {
      std::string png, text;
      const std::filesystem::path relative = std::filesystem::path("dumps") / (job.name + ".png");
      // symlink_status examines the name itself and not what a link points to, so a link whose
      // target is gone still counts as an existing file and is left in place.
      std::error_code ec;
      if (!psx::make_folders_beneath(job.root, "dumps", &text)) {
        why = "cannot create texture dump directory: " + text;
      } else if (std::filesystem::symlink_status(std::filesystem::path(job.root) / relative, ec).type() !=
                 std::filesystem::file_type::not_found) {
        // A dump never replaces what is there (an earlier dump of the name).
      } else if (!png_encode_rgba(job.rgba.data(), static_cast<int>(job.width), static_cast<int>(job.height), &png)) {
        why = "texture dump allocation failed";
      } else if (!psx::atomic_write_beneath(job.root, relative, png, &text)) {
        why = "cannot write texture dump PNG: " + text;
      }
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "texture dump allocation failed";
    }
    lock.lock();
    // The worker never clears the error. It still works through the jobs already queued, but
    // finalize_source queues nothing more once the text is set, and each dump call reports it.
    if (!why.empty()) error = why;
    busy = false;
    pending_bytes -= bytes;
    cv.notify_all();
  }
}

namespace {

// Two sorts of limits stand here. Uploads, sources, usages, dump history and match cache bound
// what a pack keeps over time. Matches, raw matches, candidates, hash lookups and hashed bytes
// bound a single search, which answers -1 when it runs past one of them.
constexpr std::size_t kMaxUploads = 8192;
constexpr std::size_t kMaxSources = 8192;
constexpr std::uint64_t kMaxUsages = 8192;
constexpr std::size_t kMaxMatches = 64;
constexpr std::size_t kMaxRawMatches = 256;
constexpr std::size_t kMaxCandidates = 4096;
constexpr std::size_t kDumpHistory = 8192;
constexpr std::size_t kMaxHashLookups = 4096;
constexpr std::uint64_t kMaxHashedBytes = 4u << 20;
constexpr std::size_t kMaxMatchCache = 256;

bool overlaps(const DlayRect& a, const DlayRect& b) {
  // Edges are half-open, so rectangles that only touch do not overlap: x 0 with width 64 and x 64
  // with width 64 fail the test 64 < 64.
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

void put_error(char* err, std::size_t size, const std::string& text) {
  // A null buffer or a size of zero is accepted and ignored; longer text is cut to fit, with its
  // terminator.
  if (err && size) std::snprintf(err, size, "%s", text.c_str());
}

// The VRAM area a query samples (words and rows); false when unusable.
bool query_rect(const HdTextureDrawQuery& q, DlayRect* r) {
  if (!q.vram || q.vram_words < kVramWords || q.mode > 2 || q.u_min > q.u_max || q.v_min > q.v_max) return false;
  // Pages start at multiples of 64 words and at row 0 or 256. The CLUT position is not checked
  // here, so code that reads or compares it has to do that itself.
  if (q.page_x >= 1024 || q.page_x % 64 != 0 || (q.page_y != 0 && q.page_y != 256)) return false;
  // Texels per VRAM word: 4 in mode 0, 2 in mode 1 and 1 in mode 2. In mode 0 with page_x 64 and u
  // from 5 to 9, x is 64 + 5/4 = 65 and w is (9/4 + 1) - 5/4 = 2, so words 65 and 66 are sampled.
  const unsigned s = 4u >> q.mode;
  // The whole 256-texel page must fit in the row, whatever part is drawn. In mode 2 a page at 832
  // would end at 1088 and is refused. Page snapshots rely on this, since they copy the full page.
  if (q.page_x + 256u / s > 1024) return false;
  r->x = q.page_x + q.u_min / s;
  r->y = q.page_y + q.v_min;
  r->w = (q.u_max / s + 1) - q.u_min / s;
  r->h = static_cast<std::uint32_t>(q.v_max - q.v_min + 1);
  return r->x + r->w <= 1024 && q.page_y + q.v_max < 512;
}

// Scales 0..31 to 0..255 with rounding: 0 gives 0, 16 gives 4095 / 31 = 132 and 31 gives 255.
std::uint8_t colour(std::uint32_t v5) { return static_cast<std::uint8_t>((v5 * 255 + 15) / 31); }

// The hash of a rectangle of a snapshot (relative to it): what the same
// VRAM rectangle hashed to at the capture.
std::uint64_t snapshot_hash(const DlaySource& src, const DlayRect& r) {
  std::vector<std::uint16_t> words;
  words.reserve(static_cast<std::size_t>(r.w) * r.h);
  for (std::uint32_t i = 0; i < r.h; ++i) {
    // The snapshot is stored row after row with the source's width as its stride. The rows of r
    // are packed together first, because the hash must see just the rectangle's words. The
    // rectangle has to lie inside the source.
    const std::uint16_t* row = &src.snapshot[static_cast<std::size_t>(r.y + i) * src.rect.w + r.x];
    words.insert(words.end(), row, row + r.w);
  }
  return dlay_texture_hash_words_le(words.data(), words.size());
}

// Queues the dumps one source owes (its usage records) for the dump worker,
// which writes them as PNGs beneath `dumps` (made on the first dump). False
// when the worker has failed (its text goes to last_error).
bool finalize_source(DlayTexturePack* p, DlaySource& src, bool keep_usages) {
  // Returns true when nothing is owed any more. After a failure the records and the dirty flag
  // stay, so a later call can try again; names queued in the meantime are skipped through
  // dump_names. With keep_usages the records remain and can still grow, as a checkpoint needs.
  const DlayTexturePackConfig& c = p->options.config;
  bool ok = true;
  for (const DlayUsage& record : src.usages) {
    // Works on a copy, so widening the rectangle for a full page does not change the stored
    // record.
    DlayUsage u = record;
    // A whole page's dump covers the whole page whatever was drawn of it.
    if (src.capture_kind == 1 && c.DumpFullTexturePages) u.rect = {0, 0, src.rect.w, src.rect.h};
    const unsigned per = 4u >> u.mode;
    if (u.mode == 2 && !c.DumpC16Textures) continue;
    // The width threshold is compared in texels, so 16 words count as 64 in mode 0 but as 16 in
    // mode 2.
    if (per * u.rect.w < c.DumpTextureWidthThreshold || u.rect.h < c.DumpTextureHeightThreshold) continue;
    DlayTextureKey key{};
    // A page dump is named after the words of its drawn region, as matching hashes page regions.
    // An upload dump carries the hash of the whole upload, even if just a part of it was drawn,
    // because matching looks entries up by that hash.
    key.texture_hash = src.capture_kind == 1 ? snapshot_hash(src, u.rect) : src.hash;
    key.palette_hash = u.palette_hash;
    key.width = static_cast<std::uint16_t>(src.rect.w);
    key.height = static_cast<std::uint16_t>(src.rect.h);
    // Horizontal positions in a key are texels, so words are multiplied by the texels per word;
    // rows need no conversion. search_parts divides by the same factor to get back to words.
    key.x = static_cast<std::uint16_t>(per * u.rect.x);
    key.y = static_cast<std::uint16_t>(u.rect.y);
    key.rect_w = static_cast<std::uint16_t>(per * u.rect.w);
    key.rect_h = static_cast<std::uint16_t>(u.rect.h);
    key.kind = src.capture_kind;
    key.mode = u.mode;
    key.semi_transparent = u.semi && !c.DumpTextureForceAlphaChannel;
    if (u.mode != 2) {
      int lo = 0, hi = u.mode == 0 ? 15 : 255;
      // Narrows the range to the indices the rectangle really uses. The first texel sits in the
      // lowest bits: in mode 0 the word 0x3210 holds indices 0, 1, 2 and 3 from left to right. If
      // the area uses indices 3 to 9, lo becomes 3 and hi 9.
      if (c.ReducePaletteRange) {
        lo = 255;
        hi = 0;
        for (std::uint32_t row = u.rect.y; row < u.rect.y + u.rect.h; ++row)
          for (std::uint32_t col = u.rect.x; col < u.rect.x + u.rect.w; ++col) {
            const std::uint16_t w = src.snapshot[static_cast<std::size_t>(row) * src.rect.w + col];
            for (unsigned k = 0; k < per; ++k) {
              const int idx = u.mode == 0 ? (w >> (4 * k)) & 15 : (w >> (8 * k)) & 255;
              lo = std::min(lo, idx);
              hi = std::max(hi, idx);
            }
          }
      }
      // A CLUT near the right edge of VRAM has fewer words than its mode allows. In mode 1 at
      // clut_x 1008 just 16 were recorded, so hi is held at 15, and lo is then kept from exceeding
      // it.
      hi = std::min(hi, u.palette_count - 1);
      lo = std::min(lo, hi);
      key.palette_min = static_cast<std::uint8_t>(lo);
      key.palette_max = static_cast<std::uint8_t>(hi);
      // A reduced range names the first palette_max - palette_min + 1 words, as matching hashes them.
      key.palette_hash = dlay_texture_hash_words_le(u.palette, static_cast<std::size_t>(hi - lo + 1));
      if (lo == 0 && hi == (u.mode == 0 ? 15 : 255)) key.palette_hash = u.palette_hash;
    }
    const std::string name = dlay_texture_canonical_name(key);
    // A name that is already in the history was queued before, so the image is not built again.
    if (name.empty() || p->dump_names.count(name)) continue;
    const std::uint32_t width = per * u.rect.w, height = u.rect.h;
    DlayDumpWorker::Job job;
    job.root = p->root;
    job.name = name;
    job.width = width;
    job.height = height;
    job.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t i = 0; i < height; ++i)
      for (std::uint32_t j = 0; j < width; ++j) {
        // Finds the word that holds texel j, then takes its index from the low bits upward. In
        // mode 0, texel 6 lies in word 1 and is shifted down by 8, which makes it the third of the
        // four indices.
        std::uint16_t w = src.snapshot[static_cast<std::size_t>(u.rect.y + i) * src.rect.w + u.rect.x + j / per];
        if (u.mode == 0) w = u.palette[(w >> ((j % per) * 4)) & 15];
        else if (u.mode == 1) w = u.palette[(w >> ((j % per) * 8)) & 255];
        std::uint8_t* o = &job.rgba[(static_cast<std::size_t>(i) * width + j) * 4];
        o[0] = colour(w & 31);
        o[1] = colour((w >> 5) & 31);
        o[2] = colour((w >> 10) & 31);
        // The order of the tests matters: forced alpha wins over everything, then a zero word
        // becomes fully transparent. The value 143 needs both bit 15 in the word and a
        // semi-transparent draw in the record.
        o[3] = c.DumpTextureForceAlphaChannel ? 255 : w == 0 ? 0 : ((w & 0x8000) && u.semi) ? 143 : 255;
      }
    const std::uint64_t bytes = job.rgba.size();
    DlayDumpWorker& wk = p->dump_worker;
    std::unique_lock<std::mutex> lock(wk.mutex);
    // The thread starts with the first dump, so a pack that never dumps has none. The lock is held
    // here, and run cannot look at the queue until it is released.
    if (!wk.thread.joinable()) wk.thread = std::thread(&DlayDumpWorker::run, &wk);
    // Holds the caller back while the worker is behind. A job larger than the byte limit would
    // never fit, so it is let in when nothing else is pending. An error ends the wait too, as the
    // caller would otherwise queue work that is not wanted.
    wk.cv.wait(lock, [&] {
      return !wk.error.empty() || (wk.queue.size() < DlayDumpWorker::kMaxJobs &&
                                   (wk.pending_bytes == 0 || wk.pending_bytes + bytes <= DlayDumpWorker::kMaxBytes));
    });
    // The name is not entered in the history here, so a failed dump is not mistaken for one
    // already queued.
    if (!wk.error.empty()) {
      p->last_error = wk.error;
      ok = false;
      continue;
    }
    // The set answers lookups and the deque remembers age; they must change together. A name
    // pushed out of the history may be queued again, but the worker then finds its file and leaves
    // it alone.
    if (p->dump_order.size() >= kDumpHistory) {
      p->dump_names.erase(p->dump_order.front());
      p->dump_order.pop_front();
    }
    p->dump_names.insert(name);
    p->dump_order.push_back(name);
    wk.pending_bytes += bytes;
    wk.queue.push_back(std::move(job));
    ++p->dumps_queued;
    wk.cv.notify_all();
  }
  if (!ok) return false;
  // Clears the mark that makes a checkpoint visit this source; record_usage sets it again when a
  // draw adds something.
  src.dirty = false;
  if (!keep_usages) {
    // usage_count is the sum of the record lists of all sources, so it has to drop with the list
    // that is cleared.
    p->usage_count -= src.usages.size();
    src.usages.clear();
  }
  return true;
}

// Finalizes and drops the sources no upload or page snapshot holds any more,
// oldest first. The holders are marked first, so a write costs the lists'
// length rather than its square (thousands of small uploads are common).
void retire_unused(DlayTexturePack* p) {
  // One counter serves all packs. A cloned source keeps the mark of the pack it came from, and
  // with a counter per pack that number could come up again and make an unheld clone look held.
  static std::atomic<std::uint64_t> s_retire_pass{0};
  const std::uint64_t pass = ++s_retire_pass;  // never a mark left by another pass or a clone
  for (const DlayUpload& u : p->uploads) u.source->held_pass = pass;
  for (const DlayPageSource& ps : p->page_sources) ps.source->held_pass = pass;
  auto held = [&](const DlaySource* src) { return src->held_pass == pass; };
  for (auto it = p->sources.begin(); it != p->sources.end();) {
    if (held(it->get())) {
      ++it;
      continue;
    }
    // The source stays in the list although nothing holds it, and the next retirement tries it
    // again. Its bytes go on counting against the budget until then.
    if (!finalize_source(p, **it, false)) {
      if (p->last_error.empty()) p->last_error = "texture dump could not be finalized";
      ++it;
      continue;
    }
    p->snapshot_bytes -= 2ull * (*it)->rect.w * (*it)->rect.h;
    it = p->sources.erase(it);
  }
}

// Copies a VRAM rectangle into a new source and adds it to the list. The words must already be in
// VRAM and r must lie inside it. The caller has to attach the result to an upload or page
// snapshot, or the next retirement drops it. Null means the rectangle exceeds the budget or the
// dumps of an older source could not be queued.
std::shared_ptr<DlaySource> capture(DlayTexturePack* p, const DlayRect& r, const std::uint16_t* vram,
                                    std::uint8_t kind = 0) {
  const std::uint64_t bytes = 2ull * r.w * r.h;
  // Tested on its own first, because evicting everything else could not make room for a snapshot
  // larger than the whole budget.
  if (bytes > p->options.hash_cache_budget) {
    p->last_error = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  // Makes room by evicting the oldest source per round, so the loop ends when none is left.
  // Several uploads can share that source after cuts, and all of them go with it.
  while (p->snapshot_bytes + bytes > p->options.hash_cache_budget || p->uploads.size() >= kMaxUploads ||
         p->sources.size() >= kMaxSources) {
    if (p->sources.empty()) return nullptr;
    std::shared_ptr<DlaySource> oldest = p->sources.front();
    // The owed images are built from the snapshot, so they must be queued before it is dropped. If
    // that fails, nothing is evicted and the new upload goes untracked.
    if (!finalize_source(p, *oldest, false)) return nullptr;
    p->uploads.erase(std::remove_if(p->uploads.begin(), p->uploads.end(),
                                    [&](const DlayUpload& u) { return u.source == oldest; }),
                     p->uploads.end());
    p->page_sources.erase(std::remove_if(p->page_sources.begin(), p->page_sources.end(),
                                         [&](const DlayPageSource& ps) { return ps.source == oldest; }),
                          p->page_sources.end());
    p->snapshot_bytes -= 2ull * oldest->rect.w * oldest->rect.h;
    p->sources.pop_front();
    // Cached answers may name matches found through the evicted upload, so they are dropped.
    p->match_cache.clear();
  }
  auto src = std::make_shared<DlaySource>();
  src->rect = r;
  src->snapshot.resize(static_cast<std::size_t>(r.w) * r.h);
  // VRAM rows are 1024 words apart while the snapshot is packed, so rows are copied one by one.
  for (std::uint32_t i = 0; i < r.h; ++i)
    std::memcpy(&src->snapshot[static_cast<std::size_t>(i) * r.w], vram + (r.y + i) * 1024u + r.x, 2u * r.w);
  src->hash = dlay_texture_hash_words_le(src->snapshot.data(), src->snapshot.size());
  src->capture_kind = kind;
  p->snapshot_bytes += bytes;
  p->sources.push_back(src);
  return src;
}

// A usage record for a draw that sampled `area` (absolute) of a source.
bool record_usage(DlayTexturePack* p, DlaySource& src, const DlayRect& area, const HdTextureDrawQuery& q, int semi) {
  // Set even when no record can be made; track_upload will then no longer join this upload with
  // the next one.
  src.drawn = true;
  DlayUsage u;
  // Stored relative to the source. The area must lie inside the source's rectangle, since these
  // are unsigned subtractions.
  u.rect = {area.x - src.rect.x, area.y - src.rect.y, area.w, area.h};
  u.mode = q.mode;
  u.semi = semi != 0;
  if (q.mode != 2) {
    if (q.clut_x >= 1024 || q.clut_x % 16 != 0 || q.clut_y >= 512) return false;
    u.clut_x = q.clut_x;
    u.clut_y = q.clut_y;
    // The palette ends with the VRAM row: in mode 1 at clut_x 960 the count is min(256, 64) = 64.
    u.palette_count = static_cast<std::uint16_t>(std::min(q.mode == 0 ? 16 : 256, 1024 - q.clut_x));
    std::memcpy(u.palette, q.vram + q.clut_y * 1024u + q.clut_x, 2u * u.palette_count);
    u.palette_hash = dlay_texture_hash_words_le(u.palette, u.palette_count);
  }
  // Draws with the same mode, palette and CLUT position share one record, whose rectangle grows to
  // enclose them. {0, 0, 8, 8} joined with {16, 0, 8, 8} gives {0, 0, 24, 8}, including the gap
  // between them. Equal hashes are not enough; the palette words are compared too.
  for (DlayUsage& e : src.usages) {
    if (e.mode != u.mode || e.palette_hash != u.palette_hash || std::memcmp(e.palette, u.palette, sizeof u.palette))
      continue;
    // Equal palettes at different CLUT positions stay apart, because page_source_touched uses the
    // recorded position to tell whether a write hits the palette.
    if (u.mode != 2 && (e.clut_x != u.clut_x || e.clut_y != u.clut_y)) continue;
    const DlayRect old = e.rect;
    if (old.w == 0 || old.h == 0) {
      e.rect = u.rect;
    } else {
      const std::uint32_t x1 = std::max(old.x + old.w, u.rect.x + u.rect.w);
      const std::uint32_t y1 = std::max(old.y + old.h, u.rect.y + u.rect.h);
      e.rect.x = std::min(old.x, u.rect.x);
      e.rect.y = std::min(old.y, u.rect.y);
      e.rect.w = x1 - e.rect.x;
      e.rect.h = y1 - e.rect.y;
    }
    // A draw that adds nothing leaves the source clean, so repeated draws do not make each
    // checkpoint build the same image again. It has to be computed before semi is merged in the
    // next step.
    const bool changed = e.rect.x != old.x || e.rect.y != old.y || e.rect.w != old.w || e.rect.h != old.h ||
                         (u.semi && !e.semi);
    e.semi = e.semi || u.semi;
    if (changed) src.dirty = true;
    return changed;
  }
  // With all records in use, sources are finalized from the oldest on until one record is free.
  // This may clear the records of src itself, which does no harm, as the new one is added
  // afterwards.
  if (p->usage_count >= kMaxUsages) {
    for (const auto& s : p->sources) {
      if (p->usage_count < kMaxUsages) break;
      if (!s->usages.empty() && !finalize_source(p, *s, false)) return false;
    }
    if (p->usage_count >= kMaxUsages) {
      p->last_error = "palette record budget exhausted";
      return false;
    }
  }
  src.usages.push_back(u);
  ++p->usage_count;
  src.dirty = true;
  return true;
}

// Keeps a cache lease alive behind the plain holder pointer given to callers; acquiring creates it
// and releasing deletes it.
struct DlayLease {
  TexturePixelLease lease;
};

}  // namespace

namespace {

// A cached answer depends on the draw's page area and, with a palette, its CLUT row.
bool cache_touched(const HdTextureDrawQuery& q, const DlayRect& r) {
  // Tests the whole page, 64, 128 or 256 words wide by mode, and not just the sampled part. A page
  // region that overlaps the draw may reach beyond it, and its hash changes with any of its words.
  if (overlaps(DlayRect{q.page_x, q.page_y, 64u << q.mode, 256}, r)) return true;
  if (q.mode == 2) return false;
  // query_rect lets any clut_x through, so it is clamped here; from 1024 on, n is 0 and the
  // palette touches nothing.
  const std::uint32_t n = std::min<std::uint32_t>(q.mode == 0 ? 16 : 256, 1024u - std::min<std::uint32_t>(q.clut_x, 1024));
  return n && overlaps(DlayRect{q.clut_x, q.clut_y, n, 1}, r);
}

// A page snapshot goes when its page is written, or the CLUT row one of its
// palette records was made with.
bool page_source_touched(const DlayPageSource& ps, const DlayRect& r) {
  // The CLUT counts as well because a page snapshot is reused by CLUT position. After a palette
  // write, the same position stands for other colours and needs a new snapshot.
  if (overlaps(ps.source->rect, r)) return true;
  for (const DlayUsage& u : ps.source->usages)
    if (u.mode != 2 && u.palette_count && overlaps(DlayRect{u.clut_x, u.clut_y, u.palette_count, 1}, r)) return true;
  return false;
}

// Rebuilds `uploads` without the area r: an overlapped upload is dropped, or
// with room for more splits keeps its parts outside r (top, bottom, left,
// right), each one split deeper. Records past the 8192 limit are dropped.
void cut_uploads(DlayTexturePack* p, const DlayRect& r) {
  const std::uint32_t max_splits = p->options.config.MaxVRAMWriteSplits;
  std::vector<DlayUpload> kept;
  // One cut turns an upload into at most four parts, hence the extra room.
  kept.reserve(p->uploads.size() + 4);
  for (DlayUpload& u : p->uploads) {
    if (!overlaps(u.rect, r)) {
      if (kept.size() < kMaxUploads) kept.push_back(std::move(u));
      continue;
    }
    const DlayRect& a = u.rect;
    const bool covered = r.x <= a.x && r.y <= a.y && r.x + r.w >= a.x + a.w && r.y + r.h >= a.y + a.h;
    // The last test leaves four free places, so all parts of one upload fit under the limit.
    if (u.splits >= max_splits || covered || kept.size() > kMaxUploads - 4) continue;
    const std::uint32_t ix0 = std::max(a.x, r.x), ix1 = std::min(a.x + a.w, r.x + r.w);
    const std::uint32_t iy0 = std::max(a.y, r.y), iy1 = std::min(a.y + a.h, r.y + r.h);
    // Top and bottom take the full width, left and right just the rows between them, so parts
    // never overlap. Cutting {16, 16, 16, 16} out of {0, 0, 64, 64} gives {0, 0, 64, 16}, {0, 32,
    // 64, 32}, {0, 16, 16, 16} and {32, 16, 32, 16}.
    const DlayRect parts[4] = {{a.x, a.y, a.w, iy0 - a.y},
                               {a.x, iy1, a.w, a.y + a.h - iy1},
                               {a.x, iy0, ix0 - a.x, iy1 - iy0},
                               {ix1, iy0, a.x + a.w - ix1, iy1 - iy0}};
    // Empty parts are left out. The others share the original source, whose hash and rectangle
    // still describe the upload as it was written, so they keep matching its entries.
    for (const DlayRect& part : parts)
      if (part.w && part.h) kept.push_back({u.source, part, u.splits + 1});
  }
  // If memory runs out before this point, records already moved out of the old list have a null
  // source. The caller therefore clears that list before retirement reads it.
  p->uploads = std::move(kept);
}

}  // namespace

// Must be called for each write to VRAM, since cached hashes and answers are trusted to hold until
// then. An empty write does nothing, and one larger than VRAM resets all tracking.
void dlay_texture_pack_invalidate(DlayTexturePack* pack, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                  std::uint16_t h) {
  if (!pack || w == 0 || h == 0) return;
  if (w > 1024 || h > 512) {
    dlay_texture_pack_reset_tracking(pack);
    return;
  }
  x &= 0x3FF;
  y &= 0x1FF;
  const std::uint32_t w1 = std::min<std::uint32_t>(w, 1024u - x), h1 = std::min<std::uint32_t>(h, 512u - y);
  // A write past the right or bottom edge wraps round, so it is split into up to four rectangles.
  // With x 1000 and w 48, w1 is 24: one piece covers columns 1000 to 1023 and another columns 0 to
  // 23.
  const DlayRect pieces[4] = {{x, y, w1, h1}, {0, y, w - w1, h1}, {x, 0, w1, h - h1}, {0, 0, w - w1, h - h1}};
  bool touched = false, retire = false;
  try {
    for (const DlayRect& r : pieces) {
      if (r.w == 0 || r.h == 0) continue;
      bool hit = false;
      // Looks for anything affected before changing a list, so a write to an untracked area costs
      // no rebuild and leaves the revision as it was.
      for (const DlayUpload& u : pack->uploads) hit = hit || overlaps(u.rect, r);
      for (const DlayPageSource& ps : pack->page_sources) hit = hit || page_source_touched(ps, r);
      // Remembers whether uploads or page snapshots are hit. If just caches are, no cutting or
      // retirement is needed.
      const bool sources_hit = hit;
      for (const DlayRectHash& h : pack->rect_hashes) hit = hit || overlaps(h.rect, r);
      for (const DlayMatchCache& m : pack->match_cache) hit = hit || cache_touched(m.query, r);
      if (!hit) continue;
      // Counts once per call, however many pieces of the write hit something.
      if (!touched) ++pack->revision;
      touched = true;
      if (sources_hit) {
        cut_uploads(pack, r);
        pack->page_sources.erase(std::remove_if(pack->page_sources.begin(), pack->page_sources.end(),
                                                [&](const DlayPageSource& ps) { return page_source_touched(ps, r); }),
                                 pack->page_sources.end());
        retire = true;
      }
      pack->rect_hashes.erase(std::remove_if(pack->rect_hashes.begin(), pack->rect_hashes.end(),
                                             [&](const DlayRectHash& h) { return overlaps(h.rect, r); }),
                              pack->rect_hashes.end());
      pack->match_cache.erase(std::remove_if(pack->match_cache.begin(), pack->match_cache.end(),
                                             [&](const DlayMatchCache& m) { return cache_touched(m.query, r); }),
                              pack->match_cache.end());
    }
  } catch (const std::bad_alloc&) {
    // Without room to rebuild the lists nothing stays tracked; the sources
    // wait for their retirement.
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->rect_hashes.clear();
    pack->match_cache.clear();
    retire = true;
  }
  // Runs once after all pieces. Dumps can still be made at this point because they read the
  // snapshots and not VRAM, which may already hold the new words.
  if (retire) retire_unused(pack);
}

int dlay_texture_pack_track_upload(DlayTexturePack* pack, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                   std::uint16_t h, const std::uint16_t* vram, std::uint64_t vram_words) {
  if (!pack) return 0;
  // Comes before the checks below because the old contents are gone even when the new upload
  // cannot be tracked, for example because it wraps round an edge.
  dlay_texture_pack_invalidate(pack, x, y, w, h);
  if (!vram || vram_words < kVramWords || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
  try {
    DlayRect r{x, y, w, h};
    // An upload that continues the previous one (rows below it, or columns to
    // its right, within the coalescing limits) joins it in one snapshot, as
    // long as no draw has sampled the previous one yet.
    if (!pack->uploads.empty()) {
      const DlayUpload& last = pack->uploads.back();
      // A copy, since pop_back below destroys the upload that last refers to.
      const DlayRect sr = last.source->rect;
      const DlayTexturePackConfig& c = pack->options.config;
      // The limit applies to the part being added, not to the joined size, so a run of small
      // strips can grow into a tall upload. {0, 0, 64, 16} followed by {0, 16, 64, 16} becomes {0,
      // 0, 64, 32}.
      const bool below = r.x == sr.x && r.w == sr.w && r.y == sr.y + sr.h && r.h <= c.MaxVRAMWriteCoalesceHeight;
      const bool right = r.y == sr.y && r.h == sr.h && r.x == sr.x + sr.w && r.w <= c.MaxVRAMWriteCoalesceWidth;
      // A cut upload is not extended, as its source rectangle covers words that have since been
      // overwritten.
      if (last.splits == 0 && !last.source->drawn && (below || right)) {
        r = below ? DlayRect{sr.x, sr.y, sr.w, sr.h + r.h} : DlayRect{sr.x, sr.y, sr.w + r.w, sr.h};
        pack->uploads.pop_back();
        // Drops the smaller snapshot. The joined rectangle is then captured as a whole from VRAM,
        // and its hash covers both parts as if they had been written at once.
        retire_unused(pack);
      }
    }
    std::shared_ptr<DlaySource> src = capture(pack, r, vram);
    if (!src) return 0;
    pack->uploads.push_back({src, r, 0});
    pack->match_cache.clear();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Must run before the copy changes VRAM, with end_copy called afterwards. It returns 1 when
// end_copy has work to do.
int dlay_texture_pack_begin_copy(DlayTexturePack* pack, std::uint16_t src_x, std::uint16_t src_y,
                                 std::uint16_t dst_x, std::uint16_t dst_y, std::uint16_t w, std::uint16_t h,
                                 const std::uint16_t* vram, std::uint64_t vram_words) {
  if (!pack || !vram || vram_words < kVramWords) return 0;
  // Discards what an earlier copy left behind if its end_copy was never called.
  pack->pending_copies.clear();
  pack->copy_in_progress = false;
  if (w == 0 || h == 0 || src_x + w > 1024 || src_y + h > 512 || dst_x + w > 1024 || dst_y + h > 512) {
    dlay_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    return 0;
  }
  try {
    const DlayRect d{dst_x, dst_y, w, h};
    // True when rectangle a contains the whole destination of the copy.
    auto holds = [&](const DlayRect& a) {
      return a.x <= d.x && a.y <= d.y && a.x + a.w >= d.x + d.w && a.y + a.h >= d.y + d.h;
    };
    if (pack->options.config.ConvertCopiesToWrites) {
      for (const DlayUpload& u : pack->uploads) {
        if (!overlaps(u.rect, d)) continue;
        if (!finalize_source(pack, *u.source, false)) return 0;
        // An upload that contains the destination is remembered with its source rectangle, to be
        // captured again after the copy. One that is merely overlapped is left for invalidation to
        // cut.
        if (holds(u.rect)) pack->pending_copies.push_back({u.source->rect, u.rect, u.splits});
      }
      // Taken out before the invalidation below, which would otherwise cut these uploads into
      // pieces that stand beside the renewed ones.
      pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                         [&](const DlayUpload& u) { return holds(u.rect); }),
                          pack->uploads.end());
    }
  } catch (const std::bad_alloc&) {
    pack->pending_copies.clear();
    return 0;
  }
  dlay_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
  pack->copy_in_progress = true;
  return 1;
}

int dlay_texture_pack_end_copy(DlayTexturePack* pack, const std::uint16_t* vram, std::uint64_t vram_words) {
  // The flag lets the second half run once per successful begin_copy.
  if (!pack || !pack->copy_in_progress || !vram || vram_words < kVramWords) return 0;
  pack->copy_in_progress = false;
  try {
    for (const DlayPendingCopy& c : pack->pending_copies) {
      // Reads the whole original rectangle again, not just the copied part, so the new hash
      // describes the upload with the copy inside it.
      std::shared_ptr<DlaySource> src = capture(pack, c.source_rect, vram);
      if (!src) {
        pack->pending_copies.clear();
        return 0;
      }
      // The renewed upload keeps its extent and its split count, so copies do not give it fresh
      // room for cuts.
      pack->uploads.push_back({src, c.upload_rect, c.splits});
    }
  } catch (const std::bad_alloc&) {
    pack->pending_copies.clear();
    return 0;
  }
  pack->pending_copies.clear();
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

std::uint64_t dlay_texture_pack_revision(const DlayTexturePack* pack) { return pack ? pack->revision : 0; }

std::size_t dlay_texture_pack_list_uploads(const DlayTexturePack* pack, DlayUploadRecord* out, std::size_t capacity) {
  if (!pack) return 0;
  // Fills at most capacity records but returns the full number, so a call with a null buffer tells
  // how much room is needed.
  for (std::size_t i = 0; i < pack->uploads.size() && i < capacity && out; ++i) {
    const DlayUpload& u = pack->uploads[i];
    const DlayRect& s = u.source->rect;
    out[i] = {u.rect.x, u.rect.y, u.rect.w, u.rect.h, s.x, s.y, s.w, s.h, u.source->hash, u.splits};
  }
  return pack->uploads.size();
}

void dlay_texture_pack_reset_tracking(DlayTexturePack* pack) {
  if (!pack) return;
  // Dumps owed are written first; a source that cannot be written stays.
  dlay_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->pending_copies.clear();
  pack->copy_in_progress = false;
  pack->rect_hashes.clear();
  pack->match_cache.clear();
  // With all holders cleared, this drops every source except those whose dumps cannot be queued.
  retire_unused(pack);
  ++pack->revision;
}

// Replaces the tracking of dst with deep copies from src, which stays unchanged. The new lists are
// built aside and moved in at the end, so a refusal or an exception during cloning leaves the
// lists of dst in place.
int dlay_texture_pack_copy_tracking(DlayTexturePack* dst, DlayTexturePack* src) {
  if (!dst || !src) return 0;
  if (dst == src) return 1;
  std::uint64_t bytes = 0;
  for (const auto& s : src->sources) bytes += 2ull * s->rect.w * s->rect.h;
  if (bytes > dst->options.hash_cache_budget) return 0;
  // The sources of dst are about to be replaced, so the dumps they owe must be on disk first.
  if (dlay_texture_pack_flush_dumps(dst, nullptr, 0) < 0) return 0;
  std::vector<std::pair<DlaySource*, std::shared_ptr<DlaySource>>> clones;
  std::vector<DlayUpload> uploads;
  std::deque<std::shared_ptr<DlaySource>> sources;
  std::uint64_t usages = 0;
  // Makes one clone per source, so pieces that shared a snapshot in src share one in dst too.
  // Clones are listed in the order they are first needed, which becomes the order of eviction.
  auto clone_of = [&](const std::shared_ptr<DlaySource>& from) {
    for (const auto& c : clones)
      if (c.first == from.get()) return c.second;
    auto clone = std::make_shared<DlaySource>(*from);
    clones.emplace_back(from.get(), clone);
    sources.push_back(clone);
    usages += clone->usages.size();
    return clone;
  };
  for (const DlayUpload& u : src->uploads) uploads.push_back({clone_of(u.source), u.rect, u.splits});
  std::vector<DlayPageSource> pages;
  for (const DlayPageSource& ps : src->page_sources) pages.push_back({clone_of(ps.source), ps.mode, ps.clut_x, ps.clut_y});
  dst->uploads = std::move(uploads);
  dst->page_sources = std::move(pages);
  dst->sources = std::move(sources);
  dst->snapshot_bytes = 0;
  // Counted anew from the clones, because sources without a holder are not copied.
  for (const auto& s : dst->sources) dst->snapshot_bytes += 2ull * s->rect.w * s->rect.h;
  dst->usage_count = usages;
  // Names already dumped by the folder's previous pack are not dumped again.
  dst->dump_names = src->dump_names;
  dst->dump_order = src->dump_order;
  dst->pending_copies.clear();
  dst->copy_in_progress = false;
  dst->rect_hashes.clear();
  // Not copied from src, since cached matches hold entry numbers and path pointers that belong to
  // the entries of that pack.
  dst->match_cache.clear();
  ++dst->revision;
  return 1;
}

namespace {

bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
  // Compares the VRAM pointer and not its contents; that the words are unchanged is ensured by
  // invalidation, which removes the answers a write touches.
  return a.vram == b.vram && a.vram_words == b.vram_words && a.page_x == b.page_x && a.page_y == b.page_y &&
         a.mode == b.mode && a.u_min == b.u_min && a.u_max == b.u_max && a.v_min == b.v_min && a.v_max == b.v_max &&
         a.clut_x == b.clut_x && a.clut_y == b.clut_y;
}

// The search of one draw: both phases, de-duplication and the order.
int search_parts(DlayTexturePack* pack, const HdTextureDrawQuery& q, const DlayRect& r, int semi,
                 std::vector<DlayTextureMatch>* found) {
  const int s = 4 >> q.mode;
  std::vector<DlayTextureMatch> raw;
  std::size_t candidates = 0;
  // cut notes that some budget ran out, which makes the final answer -1. candidates_cut notes that
  // it was the candidate budget, after which page regions are no longer checked against entries.
  bool cut = false, candidates_cut = false;
  // Uploads: entries named after the words a tracked upload carried.
  for (const DlayUpload& up : pack->uploads) {
    if (cut || !overlaps(up.rect, r)) continue;
    const DlaySource& src = *up.source;
    // Marked before the lookup, so an upload counts as sampled even when no entry fits it.
    up.source->drawn = true;
    auto list = pack->upload_index[q.mode].find(src.hash);
    if (list == pack->upload_index[q.mode].end()) continue;
    for (std::uint32_t pos : list->second) {
      if (++candidates > kMaxCandidates) {
        cut = candidates_cut = true;
        break;
      }
      const DlayTextureEntry& e = pack->entries[pos];
      const DlayTextureKey& k = e.key;
      // The hash is taken over a plain run of words and knows nothing of their shape: 64 by 32 and
      // 32 by 64 uploads with the same words hash alike, so the size must be compared.
      if (k.width != src.rect.w || k.height != src.rect.h) continue;
      // Converts the entry's texel rectangle to VRAM words. In mode 0 an entry with x 32 and
      // rect_w 64 starts 8 words into the upload and is 16 words wide.
      const DlayRect region{src.rect.x + k.x / s, src.rect.y + k.y, k.rect_w / static_cast<std::uint32_t>(s),
                            k.rect_h};
      if (!overlaps(region, r)) continue;
      if (raw.size() >= kMaxRawMatches) {
        cut = true;
        break;
      }
      // The palette is hashed from the draw's CLUT over the entry's own index range, so entries
      // for the same texture with other colours are passed over.
      std::uint64_t ph = 0;
      if (!dlay_texture_palette_hash(q.vram, q.mode, q.clut_x, q.clut_y, k.palette_min, k.palette_max, &ph) ||
          ph != k.palette_hash)
        continue;
      // The entry's top left corner in texels of the draw's page. It is negative when the upload
      // starts before the page: in mode 0, a source at 64 with page_x 128 and k.x 0 gives 4 * (64
      // - 128) = -256.
      const int origin_u = k.x + s * (static_cast<int>(src.rect.x) - q.page_x);
      const int origin_v = k.y + (static_cast<int>(src.rect.y) - q.page_y);
      // The usable area is the overlap of three rectangles: the surviving piece of the upload, the
      // texels drawn and the entry itself. The inclusive maxima of the draw get 1 added to match
      // the exclusive ends.
      const int left = std::max({s * (static_cast<int>(up.rect.x) - q.page_x), int(q.u_min), origin_u});
      const int right = std::min({s * (static_cast<int>(up.rect.x + up.rect.w) - q.page_x), q.u_max + 1,
                                  origin_u + k.rect_w});
      const int top = std::max({static_cast<int>(up.rect.y) - q.page_y, int(q.v_min), origin_v});
      const int bottom =
          std::min({static_cast<int>(up.rect.y + up.rect.h) - q.page_y, q.v_max + 1, origin_v + k.rect_h});
      if (left >= right || top >= bottom) continue;
      // Entry numbers start at 1, as request_decode expects. The path pointer is borrowed from the
      // pack's entry and lasts no longer than that entry's string.
      raw.push_back({k, pos + 1ull, e.path.c_str(), origin_u, origin_v, k.rect_w, k.rect_h, left, top,
                     static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)});
    }
  }
  // Texture-page regions: entries named after what a page area holds now.
  // After a cut only the first overlapping region is still looked at.
  std::size_t lookups = 0;
  std::uint64_t hashed = 0;
  const bool cut_before = cut;
  for (const auto& item : pack->page_index[q.mode]) {
    const DlayTexturePack::PageRegion& region = item.second;
    // Places the region, given in page texels, on the draw's page in VRAM words. Entries with the
    // same region share it, so its area is hashed once for all of them.
    const DlayRect Q{q.page_x + region.x / s, q.page_y + region.y, region.w / static_cast<std::uint32_t>(s), region.h};
    if (Q.w == 0 || !overlaps(Q, r)) continue;
    const bool last = cut_before;
    std::uint64_t hash = 0;
    bool cached = false;
    if (++lookups > kMaxHashLookups) {
      cut = true;
      break;
    }
    // A stored hash is good for this VRAM pointer and exact rectangle; invalidation removes it
    // when its area is written.
    for (const DlayRectHash& h : pack->rect_hashes)
      if (h.vram == q.vram && h.rect.x == Q.x && h.rect.y == Q.y && h.rect.w == Q.w && h.rect.h == Q.h) {
        hash = h.hash;
        cached = true;
        break;
      }
    if (!cached) {
      // Just regions without a stored hash use up the byte budget. A full mode 0 page is 64 * 256
      // * 2 = 32768 bytes, so 128 of them fit in one search.
      hashed += 2ull * Q.w * Q.h;
      if (hashed > kMaxHashedBytes) {
        cut = true;
        break;
      }
      hash = dlay_texture_hash_rect(q.vram, q.vram_words, static_cast<std::uint16_t>(Q.x),
                                    static_cast<std::uint16_t>(Q.y), static_cast<std::uint16_t>(Q.w),
                                    static_cast<std::uint16_t>(Q.h));
      const std::uint64_t limit = pack->options.max_hash_cache_entries;
      // A limit of 0 turns storing off; otherwise the oldest hash makes way for the new one.
      if (limit) {
        if (pack->rect_hashes.size() >= limit) pack->rect_hashes.pop_front();
        pack->rect_hashes.push_back({Q, hash, q.vram});
      }
    }
    auto list = region.by_hash.find(hash);
    if (list != region.by_hash.end() && !candidates_cut) {
      for (std::uint32_t pos : list->second) {
        if (++candidates > kMaxCandidates) {
          cut = true;
          break;
        }
        if (raw.size() >= kMaxRawMatches) {
          cut = true;
          break;
        }
        const DlayTextureEntry& e = pack->entries[pos];
        const DlayTextureKey& k = e.key;
        std::uint64_t ph = 0;
        if (!dlay_texture_palette_hash(q.vram, q.mode, q.clut_x, q.clut_y, k.palette_min, k.palette_max, &ph) ||
            ph != k.palette_hash)
          continue;
        // Region coordinates are already page texels, so they serve as the origin without the
        // shift that uploads need.
        const int x = region.x, y = region.y;
        const int left = std::max(int(q.u_min), x);
        const int right = std::min({s * (static_cast<int>(Q.x + Q.w) - q.page_x), q.u_max + 1, x + k.rect_w});
        const int top = std::max(int(q.v_min), y);
        const int bottom = std::min({y + k.rect_h, static_cast<int>(Q.y + Q.h) - q.page_y, q.v_max + 1});
        if (left >= right || top >= bottom) continue;
        raw.push_back({k, pos + 1ull, e.path.c_str(), x, y, k.rect_w, k.rect_h, left, top,
                       static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)});
      }
    }
    if (last || cut) break;
  }
  if (!cut && raw.empty()) return 0;
  // The warning is given once per pack, not for each draw that runs into a budget.
  if (cut && !pack->budget_noted) {
    pack->warn("page candidate geometry/hash budget exceeded");
    pack->budget_noted = true;
  }
  // The same area twice: keep the first, unless a later one fits the draw's
  // semi-transparency and the kept one does not.
  std::vector<DlayTextureMatch>& list = *found;
  for (const DlayTextureMatch& m : raw) {
    bool dup = false;
    for (DlayTextureMatch& k : list) {
      const DlayTextureKey &a = k.key, &b = m.key;
      if (a.texture_hash == b.texture_hash && a.palette_hash == b.palette_hash && a.kind == b.kind &&
          a.mode == b.mode && a.palette_min == b.palette_min && a.palette_max == b.palette_max &&
          k.origin_u == m.origin_u && k.origin_v == m.origin_v && k.native_w == m.native_w &&
          k.native_h == m.native_h && k.place_u == m.place_u && k.place_v == m.place_v &&
          k.place_w == m.place_w && k.place_h == m.place_h) {
        dup = true;
        // The better match takes the place of the kept one, so the list holds one match per area
        // and keeps its order.
        if ((b.semi_transparent != 0) == (semi != 0) && (a.semi_transparent != 0) != (semi != 0)) k = m;
        break;
      }
    }
    if (!dup) list.push_back(m);
  }
  // An incomplete search is reported as a failure and not as a shorter list, since a missing match
  // could not be told from an absent one.
  if (cut || list.size() > kMaxMatches) return -1;
  for (const DlayTextureMatch& m : list)
    if (pack->entries[m.entry_index - 1].ambiguous) return 2;
  // Kind 1 goes before kind 0, then larger areas before smaller ones. Entry number and position
  // settle the rest, so equal searches give the same order.
  std::stable_sort(list.begin(), list.end(), [](const DlayTextureMatch& a, const DlayTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
    const int aa = a.native_w * a.native_h, ba = b.native_w * b.native_h;
    if (aa != ba) return aa > ba;
    if (a.entry_index != b.entry_index) return a.entry_index < b.entry_index;
    if (a.place_v != b.place_v) return a.place_v < b.place_v;
    return a.place_u < b.place_u;
  });
  return 1;
}

}  // namespace

int dlay_texture_pack_match_parts(DlayTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                  DlayTextureMatch* out, std::size_t capacity, std::size_t* count) {
  if (count) *count = 0;
  if (!count || !pack || !query || (!out && capacity > 0)) return -1;
  const HdTextureDrawQuery& q = *query;
  DlayRect r;
  if (!query_rect(q, &r)) return 0;
  // Any nonzero value becomes 1, so callers that pass different true values share a cached answer.
  const int semi_flag = semi != 0 ? 1 : 0;
  try {
    const DlayMatchCache* hit = nullptr;
    for (const DlayMatchCache& c : pack->match_cache)
      if (c.semi == semi_flag && same_query(c.query, q)) {
        hit = &c;
        break;
      }
    if (!hit) {
      DlayMatchCache entry;
      entry.query = q;
      entry.semi = semi_flag;
      // Empty and failed results are stored too, so a repeated draw does not search again until a
      // write or a new upload drops the answer.
      entry.result = search_parts(pack, q, r, semi, &entry.matches);
      if (pack->match_cache.size() >= kMaxMatchCache) pack->match_cache.pop_front();
      pack->match_cache.push_back(std::move(entry));
      hit = &pack->match_cache.back();
    }
    // The answer stays cached, so a second call with a larger buffer gets it without a new search.
    if (hit->matches.size() > capacity) return -1;
    std::copy(hit->matches.begin(), hit->matches.end(), out);
    *count = hit->matches.size();
    // Matches may have been copied out with -1 or 2 as well, so callers must go by this value and
    // not by the count.
    return hit->result;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int dlay_texture_pack_preload(DlayTexturePack* pack, std::uint64_t cap, unsigned threads, TexturePreloadStats* stats) {
  if (stats) *stats = TexturePreloadStats{};
  if (!pack) return -1;
  try {
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    // The position plus 1 is the number that request and acquire use, so preloaded images are
    // found under the same key. Ambiguous entries are left out, as request_decode refuses them
    // too.
    for (std::size_t i = 0; i < pack->entries.size(); ++i)
      if (!pack->entries[i].ambiguous) entries.emplace_back(i + 1, pack->entries[i].path);
    return pack->cache.preload(entries, cap, threads, stats);
  } catch (const std::exception&) {
    return -1;
  }
}

int dlay_texture_pack_request_decode(DlayTexturePack* pack, std::uint64_t entry_index) {
  // Numbers run from 1 to the size of the entry list; 0 is refused.
  if (!pack || entry_index == 0 || entry_index > pack->entries.size()) return -1;
  const DlayTextureEntry& e = pack->entries[entry_index - 1];
  if (e.ambiguous) return -1;
  return pack->cache.request(entry_index, e.path);
}

int dlay_texture_pack_acquire_decoded(DlayTexturePack* pack, std::uint64_t entry_index, DlayTexturePixels* lease) {
  if (!lease) return -1;
  *lease = DlayTexturePixels{};
  if (!pack) return -1;
  auto* holder = new (std::nothrow) DlayLease;
  if (!holder) return -1;
  const int r = pack->cache.acquire(entry_index, &holder->lease);
  // Anything but 1 is passed on as the cache gave it, with the lease left empty and the holder
  // freed.
  if (r != 1) {
    delete holder;
    return r;
  }
  lease->pixels = holder->lease.pixels;
  lease->width = holder->lease.width;
  lease->height = holder->lease.height;
  lease->stride = holder->lease.stride;
  // The pixels belong to the lease inside the holder, so they must not be used after
  // dlay_texture_pixels_release deletes it.
  lease->holder = holder;
  return 1;
}

void dlay_texture_pixels_release(DlayTexturePixels* lease) {
  if (!lease) return;
  delete static_cast<DlayLease*>(lease->holder);
  *lease = DlayTexturePixels{};
}

// Returns 1 when the draw added to a usage record, 0 when it changed nothing and -1 on failure,
// with the text in err.
int dlay_texture_pack_dump_draw(DlayTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* err,
                                std::size_t err_size) {
  if (!pack || !query) return -1;
  try {
    DlayRect r;
    if (!query_rect(*query, &r)) return 0;
    {
      // The lock is held just to read the error that the worker thread may be writing.
      std::lock_guard<std::mutex> lock(pack->dump_worker.mutex);
      if (!pack->dump_worker.error.empty()) {
        put_error(err, err_size, pack->dump_worker.error);
        return -1;
      }
    }
    bool changed = false;
    // Done before the mode 2 exit below, so uploads sampled by draws that are not dumped are
    // marked as well.
    for (const DlayUpload& up : pack->uploads)
      if (overlaps(up.rect, r)) up.source->drawn = true;
    if (query->mode == 2 && !pack->options.config.DumpC16Textures) return 0;
    if (!pack->options.config.DumpTexturePages) {
      for (const DlayUpload& up : pack->uploads) {
        if (!overlaps(up.rect, r)) continue;
        const std::uint32_t x0 = std::max(up.rect.x, r.x), y0 = std::max(up.rect.y, r.y);
        const std::uint32_t x1 = std::min(up.rect.x + up.rect.w, r.x + r.w),
                            y1 = std::min(up.rect.y + up.rect.h, r.y + r.h);
        // record_usage stands on the left of the || so that it runs for each upload; the other way
        // round it would be skipped after the first change.
        changed = record_usage(pack, *up.source, DlayRect{x0, y0, x1 - x0, y1 - y0}, *query, semi) || changed;
      }
    } else {
      // Whole pages: one snapshot per page, mode and CLUT, reused by later draws.
      const DlayRect page{query->page_x, query->page_y, 64u << query->mode, 256};
      std::shared_ptr<DlaySource> src;
      for (const DlayPageSource& ps : pack->page_sources)
        if (ps.mode == query->mode && ps.source->rect.x == page.x && ps.source->rect.y == page.y &&
            (query->mode == 2 || (ps.clut_x == query->clut_x && ps.clut_y == query->clut_y))) {
          src = ps.source;
          break;
        }
      if (!src) {
        // The whole page is captured, though the record below covers just the drawn part. Adding
        // it to page_sources is what keeps it from being retired.
        src = capture(pack, page, query->vram, 1);
        if (src) pack->page_sources.push_back({src, query->mode, query->clut_x, query->clut_y});
      }
      if (src) changed = record_usage(pack, *src, r, *query, semi);
    }
    // Also reports errors set outside this call, such as those from retirement during an
    // invalidation, which returns nothing itself. The text is not cleared, so later calls that get
    // this far fail too.
    if (!pack->last_error.empty()) {
      put_error(err, err_size, pack->last_error);
      return -1;
    }
    // Reads the clock on every 256th draw that gets here and checkpoints at most once a second, so
    // dumps reach the disk during play at little cost per draw.
    if ((++pack->draws_since_checkpoint & 255u) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= pack->next_checkpoint) {
        if (dlay_texture_pack_checkpoint_dumps(pack, err, err_size) < 0) return -1;
        pack->next_checkpoint = now + std::chrono::seconds(1);
      }
    }
    return changed ? 1 : 0;
  } catch (const std::exception& e) {
    put_error(err, err_size, e.what());
    return -1;
  } catch (...) {
    put_error(err, err_size, "texture dump allocation failed");
    return -1;
  }
}

int dlay_texture_pack_checkpoint_dumps(DlayTexturePack* pack, char* err, std::size_t err_size) {
  if (!pack) return -1;
  try {
    bool ok = true;
    // Goes on after a failure, so one source does not hold up the others. Records are kept: if a
    // rectangle grows later, its key changes and a further image is written under a new name.
    for (const auto& s : pack->sources)
      if (s->dirty && !finalize_source(pack, *s, true)) ok = false;
    if (!ok) {
      put_error(err, err_size, pack->last_error);
      return -1;
    }
    return 1;
  } catch (const std::exception& e) {
    put_error(err, err_size, e.what());
    return -1;
  } catch (...) {
    put_error(err, err_size, "texture dump checkpoint allocation failed");
    return -1;
  }
}

int dlay_texture_pack_flush_dumps(DlayTexturePack* pack, char* err, std::size_t err_size) {
  if (!pack) return -1;
  try {
    bool ok = true;
    // Records are cleared as they are queued, while the sources stay tracked, so later draws start
    // new records on them.
    for (const auto& s : pack->sources)
      if (!s->usages.empty() && !finalize_source(pack, *s, false)) ok = false;
    DlayDumpWorker& wk = pack->dump_worker;
    std::unique_lock<std::mutex> lock(wk.mutex);
    // An empty queue alone is not enough, since the last job may still be being written; busy
    // covers that time. On success the images are on disk when this function returns.
    wk.cv.wait(lock, [&] { return wk.queue.empty() && !wk.busy; });
    if (!wk.error.empty()) {
      put_error(err, err_size, wk.error);
      return -1;
    }
    if (!ok) {
      put_error(err, err_size, pack->last_error);
      return -1;
    }
    return 1;
  } catch (const std::exception& e) {
    put_error(err, err_size, e.what());
    return -1;
  } catch (...) {
    put_error(err, err_size, "texture dump finalization allocation failed");
    return -1;
  }
}
