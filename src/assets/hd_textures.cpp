// The HD texture session (see hd_textures.h): opens a pack folder with the
// H or D layout, forwards the GPU's VRAM changes to it, and answers the
// OpenGL renderer's question which image replaces a textured draw.
#include "assets/hd_textures.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "assets/dlay_composition.h"
#include "assets/dlay_texture_pack.h"
#include "assets/hd_gl_images.h"
#include "assets/hd_session_internal.h"
#include "assets/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

// Keeps one texture-pack session in s_session, feeds it the GPU's uploads, copies and
// invalidations, and uses that tracking to match draws with pack images. A draw enters through
// acquire_image, becomes a query in build_query, and goes to the H-layout pack if one is open,
// otherwise to the D-layout pack; the answer is a leased image that release_image gives back.
// configure builds a new session beside the old one and swaps it in once nothing can refuse it.
// s_vram must be set before draws or uploads count, and s_generation keeps the image keys of
// successive sessions apart.
constexpr std::size_t kVramWordCount = 1024u * 512u;
// track_upload drops the oldest remembered rectangles once there are more than this many.
constexpr std::size_t kRestageMax = 256;
// Equal to kVramWordCount, so the remembered rectangles together cover no more words than one full
// VRAM.
constexpr std::uint64_t kRestageWords = 524288;

// The position is already wrapped into 1024 by 512 but the size is not clipped, so a rectangle may
// run past the right or bottom edge; copy_rect wraps it when reading. Equality of the four fields
// is what keeps a repeated upload from being listed twice.
struct RestageRect {
  std::uint16_t x, y, w, h;
  bool operator==(const RestageRect&) const = default;
};

// Owns both pack handles and destroys them in its destructor, so a half-built session dropped by
// an early return in configure frees what it had opened. A non-null hd answers the draws; dlay
// answers them otherwise, and does the dumping in both cases.
struct Session {
  std::string path;
  HdTexturePack* hd = nullptr;
  DlayTexturePack* dlay = nullptr;
  // dump_error latches on a failed dump and stops dumping until the setting is successfully
  // switched or a new session starts. copy_pending is true between begin_copy and end_copy when
  // the D-layout pack wants the second call.
  bool replacements = false, dumps = false, dump_error = false, copy_pending = false;
  std::string last_error;
  std::vector<std::string> messages;
  // Places where an upload matched an H-layout texture, oldest first. It holds positions and no
  // pixels, so restage reads the contents from VRAM again.
  std::vector<RestageRect> restage_list;
  // Three stages of one draw: asked, matched, delivered. A draw that matched but whose pixels
  // could not be acquired raises the first two and not the third.
  std::uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0;
  DlayCompositionCache compositions;  // D-layout draws served by several parts

  ~Session() {
    hd_texture_pack_destroy(hd);
    dlay_texture_pack_destroy(dlay);
  }
};

std::unique_ptr<Session> s_session;
// Borrowed, not owned, and independent of the session's lifetime. While it is null, build_query
// refuses draws and uploads are not tracked.
std::uint16_t* s_vram = nullptr;
bool s_dumps_suppressed = false;
// Goes into key_b of the leased images and rises on configure and shutdown, so an entry index or
// hash pair that recurs in another pack does not hit an image cached for the previous one.
std::uint64_t s_generation = 1;

void put_error(char* error, std::size_t size, const std::string& text) {
  // Long text is cut to fit and still terminated; a null or zero-sized buffer means the caller
  // takes no message.
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test must come first: for a string shorter than the tail the subtraction would wrap
  // around.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The image a pack holder leases to the renderer.
struct ImageHolder {
  // Both pixel leases start zeroed and at most one gets filled, so release_image can hand both to
  // their release functions whichever path made the holder.
  HdTexturePixels hd{};
  DlayTexturePixels dlay{};
  std::shared_ptr<const DlayComposition> composition;  // keeps its pixels past an eviction
};

// Used when the tracked contents no longer describe VRAM, such as after a buffer change, a
// full-VRAM upload or a failed copy. restage_list is left alone on purpose of use: restage calls
// this first and then walks that list.
void reset_tracking(Session& s) {
  gpu_hd_gl_clear_cache();
  s.copy_pending = false;
  s.compositions.clear();
  hd_texture_pack_reset_tracking(s.hd);
  dlay_texture_pack_reset_tracking(s.dlay);
}

// A draw while dumping (not during the frame generator's replays).
void dump_query(Session& s, const HdTextureDrawQuery& q, int semi) {
  // After the first failure dump_error keeps later draws from trying again; the message waits in
  // last_error until get_diag reports it.
  if (!s.dumps || s.dump_error || s_dumps_suppressed) return;
  char message[256] = "";
  if (dlay_texture_pack_dump_draw(s.dlay, &q, semi, message, sizeof message) < 0) {
    s.dump_error = true;
    s.last_error = message;
  }
}

// Copies a VRAM rectangle out, columns modulo 1024 and rows modulo 512.
bool copy_rect(const std::uint16_t* vram, int x, int y, int w, int h, std::vector<std::uint16_t>* out) {
  try {
    // An allocation failure becomes a false return instead of an exception. track_upload answers
    // it by resetting the tracking, restage by stopping.
    out->resize(static_cast<std::size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int row = 0; row < h; ++row) {
    // The masks are the VRAM sizes minus one, so a rectangle over the edge continues on the other
    // side: y = 510 with four rows reads rows 510, 511, 0 and 1.
    const std::uint16_t* src = vram + static_cast<std::size_t>((y + row) & 0x1FF) * 1024;
    std::uint16_t* dst = out->data() + static_cast<std::size_t>(row) * w;
    for (int col = 0; col < w; ++col) dst[col] = src[(x + col) & 0x3FF];
  }
  return true;
}

// The session's description of a draw; false for a draw no pack can match.
bool build_query(int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max, std::uint32_t window,
                 HdTextureDrawQuery* q) {
  // Refusing mode 3 leaves modes 0 to 2, which acquire_image depends on: its scale is 4 >> mode,
  // and with mode 3 that would be 0 and the remainder by it a division by zero.
  if (!s_vram || ((page >> 7) & 3) == 3) return false;
  // Both ends are inclusive, and they must fit the 8-bit query fields they are narrowed to below.
  if (u_min < 0 || v_min < 0 || u_max > 255 || v_max > 255 || u_max < u_min || v_max < v_min) return false;
  // The window word holds four 5-bit fields from the low bit up: mask x, mask y, offset x, offset
  // y. They count in steps of 8 texels, hence the factor 8 below.
  const int mask_x = window & 0x1F, mask_y = (window >> 5) & 0x1F;
  const int off_x = (window >> 10) & 0x1F, off_y = (window >> 15) & 0x1F;
  // Finds the lowest and highest coordinate sampled after windowing by trying each one, because
  // the mapping is not monotonic. With mask 24 and offset 8, the range 60..70 maps 60..63 to
  // 124..127 and 64..70 to themselves, so the result is 64..127; mapping just the two ends would
  // give 124 and 70.
  auto windowed = [](int lo, int hi, int mask, int off, int* out_lo, int* out_hi) {
    if (mask == 0) {
      *out_lo = lo;
      *out_hi = hi;
      return;
    }
    // Seeded at opposite ends of the 0..255 range, so the first coordinate can set both; the
    // caller has already checked that lo is not above hi.
    int a = 255, b = 0;
    for (int t = lo; t <= hi; ++t) {
      const int m = (t & ~(mask * 8)) | ((off & mask) * 8);
      a = m < a ? m : a;
      b = m > b ? m : b;
    }
    *out_lo = a;
    *out_hi = b;
  };
  int ul, uh, vl, vh;
  windowed(u_min, u_max, mask_x, off_x, &ul, &uh);
  windowed(v_min, v_max, mask_y, off_y, &vl, &vh);
  // Bits 0 to 3 pick the page column in steps of 64 words and bit 4 the lower half of VRAM: page
  // 0x1A gives x = 640, y = 256 and mode 0.
  q->page_x = static_cast<std::uint16_t>((page & 0xF) * 64);
  q->page_y = static_cast<std::uint16_t>((page & 0x10) ? 256 : 0);
  q->mode = static_cast<std::uint8_t>((page >> 7) & 3);
  q->u_min = static_cast<std::uint8_t>(ul);
  q->u_max = static_cast<std::uint8_t>(uh);
  q->v_min = static_cast<std::uint8_t>(vl);
  q->v_max = static_cast<std::uint8_t>(vh);
  q->clut_x = static_cast<std::uint16_t>(clut_x);
  q->clut_y = static_cast<std::uint16_t>(clut_y);
  q->vram = s_vram;
  q->vram_words = kVramWordCount;
  return true;
}

// A D-layout draw: one part covering the whole window gives its image;
// several parts, or one covering only part of the window, a composition.
int acquire_dlay(Session& s, const HdTextureDrawQuery& q, int semi, GpuHdGlImage* image) {
  DlayTextureMatch parts[64];
  std::size_t count = 0;
  if (dlay_texture_pack_match_parts(s.dlay, &q, semi, parts, 64, &count) != 1 || count < 1) return 0;
  ++s.matched_draws;
  const DlayTextureMatch& m = parts[0];
  // The holder exists before the pixels do, so a failing return after this point must delete it;
  // on success it passes to image->owner.
  auto* holder = new (std::nothrow) ImageHolder;
  if (!holder) return 0;
  // Tests whether the first part misses some of the inclusive window. A part at place_u 0 with
  // place_w 64 covers 0..63: with u_max 63 the test 64 <= 63 fails and the part suffices, with
  // u_max 64 it holds and a composition is built.
  if (count != 1 || m.place_u > q.u_min || m.place_v > q.v_min || m.place_u + m.place_w <= q.u_max ||
      m.place_v + m.place_h <= q.v_max) {
    holder->composition = s.compositions.compose(s.dlay, q, parts, count);
    if (!holder->composition) {
      delete holder;
      return 0;
    }
    const DlayComposition& c = *holder->composition;
    image->pixels = c.pixels.data();
    image->width = static_cast<std::int32_t>(c.width);
    image->height = static_cast<std::int32_t>(c.height);
    image->stride = static_cast<std::int32_t>(c.width * 4);
    image->key_a = c.serial;
    image->key_b = s_generation;
    // A composition stands for the sampled window itself, so the source rectangle is the query's.
    // Both ends are inclusive, hence the + 1: u 16..79 is 64 texels wide.
    image->src_x = q.u_min;
    image->src_y = q.v_min;
    image->src_w = q.u_max - q.u_min + 1;
    image->src_h = q.v_max - q.v_min + 1;
    image->mode = 4;  // alpha 0 transparent, 0x80 semi-transparent, 0xFF opaque
    image->owner = holder;
    ++s.ready_draws;
    return 1;
  }
  int width = 0, height = 0;
  // On a hit the size comes from the renderer's cache and image->pixels stays null from the reset
  // in acquire_image. The holder is leased all the same, empty, so the release path does not
  // differ.
  if (gpu_hd_gl_cached(m.entry_index, s_generation, &width, &height)) {
    // The renderer still holds this image: no pixels needed.
    image->width = width;
    image->height = height;
    image->stride = width * 4;
  } else {
    // If the pixels cannot be acquired yet, this draw goes without a replacement and the next
    // matching draw repeats the request.
    dlay_texture_pack_request_decode(s.dlay, m.entry_index);
    if (dlay_texture_pack_acquire_decoded(s.dlay, m.entry_index, &holder->dlay) != 1) {
      delete holder;
      return 0;
    }
    image->pixels = holder->dlay.pixels;
    image->width = static_cast<std::int32_t>(holder->dlay.width);
    image->height = static_cast<std::int32_t>(holder->dlay.height);
    image->stride = static_cast<std::int32_t>(holder->dlay.stride);
  }
  image->key_a = m.entry_index;
  image->key_b = s_generation;
  // Here the source rectangle is that of the whole matched entry in native texels, not the draw's
  // window as for a composition.
  image->src_x = m.origin_u;
  image->src_y = m.origin_v;
  image->src_w = m.native_w;
  image->src_h = m.native_h;
  image->mode = m.key.semi_transparent ? 3 : 2;
  image->owner = holder;
  ++s.ready_draws;
  return 1;
}

// Returns 1 with a lease in image->owner, or 0 without one, leaving a non-null image blank or
// partly filled but ownerless. Dumping comes before the replacements test, so a session that just
// dumps still records draws it answers with 0.
int acquire_image(void*, int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max,
                  std::uint32_t window, int semi, GpuHdGlImage* image) {
  if (!image) return 0;
  *image = GpuHdGlImage{};
  Session* s = s_session.get();
  if (!s) return 0;
  ++s->draw_queries;
  HdTextureDrawQuery q;
  if (!build_query(page, clut_x, clut_y, u_min, v_min, u_max, v_max, window, &q)) return 0;
  dump_query(*s, q, semi);
  if (!s->replacements) return 0;
  // An open H-layout pack has the last word: a miss there returns 0 and does not fall back to the
  // D-layout pack.
  if (!s->hd) return acquire_dlay(*s, q, semi, image);
  HdTextureMatch m;
  if (hd_texture_pack_match(s->hd, &q, &m) != 1) return 0;
  auto* holder = new (std::nothrow) ImageHolder;
  if (!holder) return 0;
  ++s->matched_draws;
  hd_texture_pack_request_decode(s->hd, m.texture_hash, m.clut_hash);
  if (hd_texture_pack_acquire_decoded(s->hd, m.texture_hash, m.clut_hash, &holder->hd) != 1) {
    delete holder;
    return 0;
  }
  // Texels per 16-bit VRAM word: 4, 2 and 1 for modes 0, 1 and 2. The match gives widths and x
  // offsets in words, so an upload 64 words wide is 256 texels in mode 0.
  const int scale = 4 >> q.mode;
  image->pixels = holder->hd.pixels;
  image->width = static_cast<std::int32_t>(holder->hd.width);
  image->height = static_cast<std::int32_t>(holder->hd.height);
  image->stride = static_cast<std::int32_t>(holder->hd.stride);
  image->key_a = static_cast<std::uint64_t>(m.texture_hash) << 32 | m.clut_hash;
  image->key_b = s_generation;
  image->src_w = m.upload_w * scale;
  image->src_h = m.upload_h;
  // Finds the upload's left edge in page texels. offset_x counts whole words, so the texels of
  // u_min within its word must come off too: with scale 4, u_min 21 and offset_x 3 this is 21 -
  // (12 + 1) = 8. The result is negative when the upload starts left of the page.
  image->src_x = q.u_min - (m.offset_x * scale + q.u_min % scale);
  image->src_y = q.v_min - m.offset_y;
  image->mode = m.clut_hash == kHdTextureIndexClut ? 5 : 1;
  image->owner = holder;
  ++s->ready_draws;
  return 1;
}

// Ends a lease made by acquire_image and deletes its holder, so it must run once per successful
// acquire. A null owner means nothing was leased.
void release_image(void*, GpuHdGlImage* image) {
  auto* holder = static_cast<ImageHolder*>(image->owner);
  if (!holder) return;
  hd_texture_pixels_release(&holder->hd);
  dlay_texture_pixels_release(&holder->dlay);
  delete holder;
}

void install_source(bool on) {
  // Static because the renderer is given its address, which has to stay valid after this call
  // returns.
  static const GpuHdGlImageSource source{acquire_image, release_image, nullptr};
  gpu_hd_textures_set_gl_image_source(on ? &source : nullptr);
}

// Decodes what fits under one 512 MiB cap shared by both layouts before play
// goes on, and says how it went; the rest decodes on demand.
void preload(Session& s) {
  constexpr std::uint64_t kCap = 512ull << 20;
  const auto start = std::chrono::steady_clock::now();
  TexturePreloadStats d{}, h{};
  const int rd = dlay_texture_pack_preload(s.dlay, kCap, 4, &d);
  // 1 counts as complete, so a session without an H-layout pack can still be reported as complete.
  int rh = 1;
  // The H layout gets what the D layout left of the cap: after 200 MiB, 312 MiB remain. The
  // comparison keeps the unsigned subtraction from wrapping when the cap is used up.
  if (s.hd) rh = hd_texture_pack_preload(s.hd, d.bytes >= kCap ? 0 : kCap - d.bytes, 4, &h);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const int total = d.total + h.total;
  // Nothing to load and no error prints nothing; a negative result is reported even when the total
  // is 0.
  if (total <= 0 && rd >= 0 && rh >= 0) return;
  const char* suffix = (rd < 0 || rh < 0) ? " (preload error)" : (rd == 1 && rh == 1) ? " (complete)" : " (partial)";
  std::printf("kestralon: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
              "cap, %d failed (%d worker errors); the rest decode on demand\n",
              d.loaded + h.loaded, total, static_cast<double>(d.bytes + h.bytes) / 1048576.0, ms, suffix,
              d.over_cap + h.over_cap, 512u, d.failed + h.failed, d.worker_errors + h.worker_errors);
  std::fflush(stdout);
}

// A failing return leaves the old session installed, though its cached GL images may have been
// cleared and its owed dumps written by then. Exceptions pass through to
// gpu_hd_textures_configure, which turns them into error text.
int configure(const char* folder, int replacements, int dumps, char* err, std::size_t err_size) {
  const std::string path = folder;
  std::error_code ec;
  // The folder is the player's choice; nothing is created on a path that is not there.
  if (!fs::is_directory(fs::path(path), ec)) {
    put_error(err, err_size, "Texture-pack folder is missing: " + path);
    return 0;
  }
  auto next = std::make_unique<Session>();
  next->path = path;
  next->replacements = replacements != 0;
  next->dumps = dumps != 0;
  const fs::path p(path);
  // A Hashes.ini in the folder or its parent, or the folder's name ending, marks the H layout.
  // This decides whether failing to open the H-layout pack is fatal, not whether it is tried.
  const bool h_layout = fs::exists(p / "Hashes.ini", ec) || fs::exists(p.parent_path() / "Hashes.ini", ec) ||
                        ends_with(p.filename().string(), "-texture-replacements");
  if (h_layout) {
    if (!hd_texture_pack_create(path.c_str(), &next->hd, err, err_size)) return 0;
  } else {
    // Without those signs a failure here is no error, so its message goes to a scratch buffer and
    // the D-layout pack carries the session.
    char scratch[256];
    hd_texture_pack_create(path.c_str(), &next->hd, scratch, sizeof scratch);
  }
  // Needed for both layouts, since dumping and its flush go through this handle.
  if (!dlay_texture_pack_create(path.c_str(), &next->dlay, err, err_size)) return 0;
  Session* cur = s_session.get();
  if (cur) {
    gpu_hd_gl_clear_cache();
    char message[256] = "";
    // Dumps the old session still owes must be written before it is destroyed, so a failed flush
    // stops the swap.
    if (dlay_texture_pack_flush_dumps(cur->dlay, message, sizeof message) < 0) {
      cur->last_error = message;
      put_error(err, err_size, message);
      return 0;
    }
    // Uploads that are already in VRAM are not announced again on a reload, so a session on the
    // same path inherits the tracking. Another path, or an old session that neither replaced nor
    // dumped, starts with none.
    if ((cur->replacements || cur->dumps) && cur->path == next->path) {
      if (!dlay_texture_pack_copy_tracking(next->dlay, cur->dlay)) {
        put_error(err, err_size, "Could not preserve texture-upload tracking during reload.");
        return 0;
      }
      if (cur->hd && next->hd) {
        std::uint8_t* blob = nullptr;
        std::size_t size = 0;
        if (!hd_texture_pack_tracking_state_save(cur->hd, &blob, &size)) {
          put_error(err, err_size, "Could not save H-layout texture-upload tracking during reload.");
          return 0;
        }
        const bool ok = hd_texture_pack_tracking_state_load(next->hd, blob, size);
        // The saved blob is this function's to free, and it is freed before ok is tested so that
        // both outcomes release it.
        std::free(blob);
        if (!ok) {
          put_error(err, err_size, "Could not restore H-layout texture-upload tracking during reload.");
          return 0;
        }
      }
      next->restage_list = cur->restage_list;
    }
  }
  gpu_hd_gl_set_mode(next->replacements ? 1 : 0);
  gpu_hd_gl_clear_cache();
  // Destroys the old session, so cur must not be used from here on. No failing return follows this
  // point.
  s_session = std::move(next);
  ++s_generation;
  install_source(true);
  Session& s = *s_session;
  DlayTexturePackInfo dinfo;
  dlay_texture_pack_get_info(s.dlay, &dinfo);
  std::uint64_t count = dinfo.replacement_count, ambiguous = dinfo.ambiguous;
  if (s.hd) {
    HdTexturePackInfo hinfo;
    hd_texture_pack_get_info(s.hd, &hinfo);
    // The H-layout counts take the place of the D-layout ones and are not added to them; the
    // ignored count printed below stays the D layout's.
    count = hinfo.replacements;
    ambiguous = hinfo.ambiguous;
  }
  std::printf("kestralon: texture pack '%s': %llu replacements, %llu ambiguous, %llu ignored\n", s.path.c_str(),
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(ambiguous),
              static_cast<unsigned long long>(dinfo.ignored));
  std::fflush(stdout);
  if (dinfo.diagnostic && dinfo.diagnostic[0]) {
    std::fprintf(stderr, "kestralon: texture pack: %s\n", dinfo.diagnostic);
    std::fflush(stderr);
  }
  if (s.replacements) preload(s);
  return 1;
}

}  // namespace

HdTexturePack* hd_session_h_pack() { return s_session ? s_session->hd : nullptr; }
const uint16_t* hd_session_vram() { return s_vram; }

int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size) {
  if (error && error_size) error[0] = '\0';
  // No folder with both flags off is a request to turn the feature off and succeeds. With either
  // flag on it is an error, and a running session is kept.
  if (!folder || !folder[0]) {
    if (replacements || dump) {
      put_error(error, error_size, "Select an external texture-pack directory.");
      return 0;
    }
    gpu_hd_textures_shutdown();
    return 1;
  }
  try {
    return configure(folder, replacements, dump, error, error_size);
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
    return 0;
  }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
  if (error && error_size) error[0] = '\0';
  if (!s_session) {
    put_error(error, error_size, "No texture-pack session is active.");
    return 0;
  }
  // A copy, so the folder argument does not point into the session that configure is about to
  // replace.
  const std::string path = s_session->path;
  return gpu_hd_textures_configure(path.c_str(), s_session->replacements, s_session->dumps, error, error_size);
}

// Detaches the renderer before the session and its packs are destroyed. It also works with no
// session, in which case it still raises the generation.
void gpu_hd_textures_shutdown() {
  gpu_hd_gl_set_mode(0);
  gpu_hd_gl_clear_cache();
  install_source(false);
  s_session.reset();
  ++s_generation;
}

int gpu_hd_textures_active() { return s_session && (s_session->replacements || s_session->dumps) ? 1 : 0; }
int gpu_hd_textures_dump_enabled() { return s_session && s_session->dumps ? 1 : 0; }
int gpu_hd_textures_replacements_enabled() { return s_session && s_session->replacements ? 1 : 0; }

// Asking for the current state returns early and so does not clear a latched dump_error; a real
// switch does, provided the flush on the way off succeeds.
void gpu_hd_textures_set_dump_enabled(int enable) {
  Session* s = s_session.get();
  if (!s || s->dumps == (enable != 0)) return;
  gpu_hd_gl_sync("hd_set_dump");
  if (enable) {
    // With both flags off the session counts as inactive and its tracking may be out of date, so
    // dumping starts from none. A replacing session keeps the tracking it is using.
    if (!s->replacements) reset_tracking(*s);
    gpu_hd_gl_set_mode(1);
  } else {
    char message[256] = "";
    if (dlay_texture_pack_flush_dumps(s->dlay, message, sizeof message) < 0) {
      s->last_error = message;
      s->dump_error = true;
      return;  // dumping stays on: the dumps it owes are not written
    }
    gpu_hd_gl_set_mode(s->replacements ? 1 : 0);
  }
  s->dumps = enable != 0;
  s->dump_error = false;
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  *out = GpuHdTextureDiag{};
  Session* s = s_session.get();
  if (!s) {
    out->root = "";
    out->diagnostic = "";
    return;
  }
  gpu_hd_gl_sync("hd_diag");
  // Points into the session's own string, so it is valid until the session is replaced or shut
  // down.
  out->root = s->path.c_str();
  out->replacements = s->replacements;
  out->active = s->replacements ? 1 : s->dumps;
  // After a failed dump this reads 0 although dumping is still switched on.
  out->dump = s->dumps && !s->dump_error;
  out->format = s->hd ? 1 : 2;
  out->draw_queries = s->draw_queries;
  out->matched_draws = s->matched_draws;
  out->ready_draws = s->ready_draws;
  gpu_hd_textures_gl_counts(&out->gl_uploads, &out->gl_evictions, &out->applied_draws);
  DlayTexturePackInfo d;
  dlay_texture_pack_get_info(s->dlay, &d);
  out->dumped_textures = d.dumped_textures;
  out->pending_dump_sources = d.pending_dump_sources;
  out->decoded_images = d.decoded_images;
  out->decode_evictions = d.decode_evictions;
  out->decoded_bytes = d.decoded_bytes;
  out->replacement_count = d.replacement_count;
  if (s->hd) {
    HdTexturePackInfo h;
    hd_texture_pack_get_info(s->hd, &h);
    out->replacement_count = h.replacements;
  }
  // The pack's own message comes first and last_error second, joined by "; " when both are there.
  std::string text = d.diagnostic ? d.diagnostic : "";
  if (!s->last_error.empty()) text = text.empty() ? s->last_error : text + "; " + s->last_error;
  if (s->messages.empty() || s->messages.back() != text) s->messages.push_back(text);
  out->diagnostic = s->messages.back().c_str();
}

void gpu_hd_textures_set_vram(uint16_t* vram) {
  s_vram = vram;
  // Tracking describes the contents of the previous buffer, so it is dropped with the change.
  if (s_session) reset_tracking(*s_session);
}

// Keeps the tracking, so the buffer bound here must hold the same contents as the one before;
// otherwise tracked uploads would describe pixels that are not there.
void gpu_hd_textures_bind_vram(uint16_t* vram) { s_vram = vram; }

void gpu_hd_textures_reset_tracking() {
  if (s_session) reset_tracking(*s_session);
}

void gpu_hd_textures_suppress_dumps(int on) { s_dumps_suppressed = on != 0; }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  Session* s = s_session.get();
  if (!s || w < 1 || h < 1) return;
  // A rectangle larger than VRAM on either axis wraps over itself, so the whole tracking goes
  // instead. One of exactly 1024 by 512 still reaches the packs.
  if (w > 1024 || h > 512) {
    reset_tracking(*s);
    return;
  }
  hd_texture_pack_invalidate(s->hd, x & 0x3FF, y & 0x1FF, w, h);
  dlay_texture_pack_invalidate(s->dlay, x & 0x3FF, y & 0x1FF, w, h);
}

// Drops what the upload is about to overwrite; track_upload registers the new contents afterwards.
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// Must run after the upload's words have reached s_vram, because the contents are read back from
// there.
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
  Session* s = s_session.get();
  if (!s || !s_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  // An upload that fills VRAM replaces whatever was tracked and is not itself registered as a
  // texture.
  if (w == 1024 && h == 512) {
    reset_tracking(*s);
    return;
  }
  std::vector<std::uint16_t> words;
  if (!copy_rect(s_vram, x, y, w, h, &words)) {
    reset_tracking(*s);
    return;
  }
  // The D-layout pack reads VRAM itself, while the H-layout pack below gets the wrapped, tightly
  // packed copy in words.
  dlay_texture_pack_track_upload(s->dlay, x & 0x3FF, y & 0x1FF, w, h, s_vram, kVramWordCount);
  if (!s->hd) return;
  std::uint32_t crc = 0;
  hd_texture_pack_track_upload(s->hd, x & 0x3FF, y & 0x1FF, w, h, words.data(), words.size(), &crc);
  // Just uploads whose checksum the pack knows are worth remembering for restage.
  if (!hd_texture_pack_has_texture(s->hd, crc)) return;
  const RestageRect r{static_cast<std::uint16_t>(x & 0x3FF), static_cast<std::uint16_t>(y & 0x1FF),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
  for (const RestageRect& e : s->restage_list)
    if (e == r) return;
  s->restage_list.push_back(r);
  auto area = [&] {
    std::uint64_t sum = 0;
    for (const RestageRect& e : s->restage_list) sum += static_cast<std::uint64_t>(e.w) * e.h;
    return sum;
  };
  // Drops the oldest until both limits hold, but keeps the newest. Three 512 by 512 rectangles
  // make 786432 words, over 524288; removing one leaves exactly 524288, which is allowed.
  while (s->restage_list.size() > 1 && (s->restage_list.size() > kRestageMax || area() > kRestageWords))
    s->restage_list.erase(s->restage_list.begin());
}

// Call before the copy changes VRAM, and end_copy after it. The H layout merely loses the
// destination's tracking.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
  Session* s = s_session.get();
  if (!s || !s_vram) return;
  // Cleared first, so an earlier begin without its end cannot make a later end_copy finish the
  // wrong copy.
  s->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    reset_tracking(*s);
    return;
  }
  hd_texture_pack_invalidate(s->hd, dx & 0x3FF, dy & 0x1FF, w, h);
  // The D layout either drops the destination's tracking or (when its pack
  // converts copies to writes) snapshots the upload around it once the copy
  // is done.
  if (s->dlay)
    s->copy_pending = dlay_texture_pack_begin_copy(s->dlay, sx & 0x3FF, sy & 0x1FF, dx & 0x3FF, dy & 0x1FF, w, h,
                                                   s_vram, kVramWordCount) == 1;
}

void gpu_hd_textures_end_copy() {
  Session* s = s_session.get();
  if (!s) return;
  // Reads s_vram now, so the copied words must already be there.
  if (s->copy_pending && s_vram) dlay_texture_pack_end_copy(s->dlay, s_vram, kVramWordCount);
  s->copy_pending = false;
}

void gpu_hd_textures_restage() {
  Session* s = s_session.get();
  if (!s) return;
  reset_tracking(*s);
  if (!s->hd || !s_vram) return;
  std::vector<std::uint16_t> words;
  for (const RestageRect& r : s->restage_list) {
    if (!copy_rect(s_vram, r.x, r.y, r.w, r.h, &words)) return;
    // Stages a rectangle only if what VRAM holds there now is still a texture the pack knows.
    // Others stay on the list, untracked, and may match at a later restage.
    if (hd_texture_pack_has_texture(s->hd, hd_texture_crc32_words_le(words.data(), words.size())))
      hd_texture_pack_track_upload(s->hd, r.x, r.y, r.w, r.h, words.data(), words.size(), nullptr);
  }
}

// Counts and dumps a draw without leasing an image, and does nothing unless dumping works.
// acquire_image counts and dumps as well, so a draw sent through both is counted twice.
void gpu_hd_textures_observe_draw(int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max,
                                  uint32_t texture_window, int semi) {
  Session* s = s_session.get();
  if (!s || !s->dumps || s->dump_error) return;
  HdTextureDrawQuery q;
  ++s->draw_queries;
  if (!build_query(page, clut_x, clut_y, u_min, v_min, u_max, v_max, texture_window, &q)) return;
  dump_query(*s, q, semi);
}

uint32_t gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!s_session) return 0;
  return hd_texture_pack_debug_uploads_at(s_session->hd, static_cast<std::uint32_t>(x),
                                          static_cast<std::uint32_t>(y), out, out_size);
}
