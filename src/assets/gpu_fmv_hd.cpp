// FMV replacement: frame matching, the HD frame ring and its decoders (see
// gpu_fmv_hd.h).
#include "assets/gpu_fmv_hd.h"

#include <emmintrin.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "assets/gpu_fmv_hd_index.h"
#include "base/bounded_file.h"
#include "base/env_switch.h"

namespace {

// Larger than kPrefetch, so a full request window still leaves four slots for earlier frames,
// which delivery falls back on while the wanted one is being decoded.
constexpr int kRingSlots = 32;
constexpr int kWorkers = 6;
constexpr int kPrefetch = 28;  // the wanted HD frame and the 27 after it
// Bytes of decoded RGBA held or reserved at once. A 1920x1080 frame takes 8,294,400 bytes, so 32
// of them, a full ring, just fit; larger frames run into this limit before the ring is full.
constexpr uint64_t kDecodedBudget = 256ull * 1024 * 1024;
constexpr uint64_t kCyclesPerSecond = 33868800;
constexpr int kMaxPicture = 16384;
// A frame at this limit on both sides takes 8192 * 8192 * 4 bytes, exactly the whole budget, so it
// is accepted only while nothing else is reserved.
constexpr int kMaxFrameSide = 8192;
// Above any real distance, which is a mean of byte differences and so at most 255.
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;
constexpr psx::BoundedFileKind kFrameFile{"HD movie frame", 64ull * 1024 * 1024};

// The vertical trials of a full search, added to a movie's learnt offset.
constexpr int kTrials[7] = {0, -8, 8, -16, 16, -4, 4};

// The lookup moves a slot to kRequested; a worker takes it to kDecoding and then to kReady or
// kFailed. The lookup may recycle a slot in any state but kRequested and kDecoding. A failed slot
// keeps its frame number, so the same frame is not requested again while it stays in the ring.
enum SlotState : int { kEmpty = 0, kRequested = 1, kReady = 2, kFailed = 3, kDecoding = 4 };

struct Slot {
  int32_t movie = -1;
  int32_t frame = -1;
  int state = kEmpty;
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  // Value of s_lru at the last use; the slot with the lowest stamp is recycled first.
  uint64_t stamp = 0;
  // This slot's share of s_decoded_total, given back by release_slot.
  uint64_t bytes = 0;
};

// The arguments of the previous lookup, kept to detect jumps. The two sector fields are only
// reported in the debug text; the others decide whether the current match may be continued.
struct Timeline {
  uint64_t guest_cycle = 0, frame_counter = 0, epoch = 0, stream_generation = 0;
  int32_t stream_lba = 0, delivered_lba = 0;
  uint32_t decode_serial = 0;
};

bool s_init = false;
bool s_enabled = false;
std::vector<FmvHdMovie> s_movies;
// Guards the ring, s_decoded_total, s_stopping and s_lru. Workers also read movie folders under
// it, which relies on s_movies being filled before they start and cleared only after they are
// joined.
std::mutex s_mutex;
std::condition_variable s_cond;
bool s_stopping = false;
std::vector<std::thread> s_workers;
uint64_t s_decoded_total = 0;
uint64_t s_index_total = 0;
uint64_t s_lru = 0;
Slot s_ring[kRingSlots];

int32_t s_cur_movie = -1, s_cur_frame = -1;
// Guest cycle at which the current source frame was first matched; the HD frame within it is
// chosen by the time elapsed since then.
uint64_t s_cur_start_cycle = 0;
bool s_have_timeline = false;
Timeline s_last;

// The copy handed to the caller. It is separate from the ring, so recycling a slot does not
// disturb a picture still in use.
std::vector<uint8_t> s_shown;
int32_t s_shown_w = 0, s_shown_h = 0, s_shown_movie = -1, s_shown_frame = -1;
uint64_t s_shown_serial = 0;

std::atomic<uint64_t> s_queries{0}, s_hd_frames{0}, s_misses{0};
int s_last_w = 0, s_last_h = 0;
uint32_t s_last_best_dist = kNoDistance;
int32_t s_last_best_frame = -1;

// Scratch of the lookup (presentation thread only): the picture's luminance
// summed over rectangles, and the signature of one trial.
std::vector<uint64_t> s_integral;
int s_integral_w = 0;
std::vector<uint8_t> s_sig;

// The caller holds s_mutex. Swapping with an empty vector frees the memory, where clear() would
// keep the capacity allocated although the budget no longer counts it. The slot's movie, frame and
// state are left for the caller to set.
void release_slot(Slot& s) {
  s_decoded_total -= std::min(s_decoded_total, s.bytes);
  std::vector<uint8_t>().swap(s.pixels);
  s.bytes = 0;
  s.width = s.height = 0;
}

// Makes the next lookup search all movies and copy its frame afresh. Each movie's learnt dy
// survives, so that search starts from the offset that worked before.
void forget_match() {
  s_cur_movie = s_cur_frame = -1;
  s_cur_start_cycle = 0;
  s_shown_movie = s_shown_frame = -1;
}

std::string program_folder() {
  char exe[4096];
  // readlink does not terminate its result, hence the byte held back here and the explicit zero
  // below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "./";
  exe[n] = '\0';
  std::string path(exe);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The replacement folder, or empty when the feature is off.
std::string root_folder() {
  // "0" turns the feature off, an unset or empty variable means fmv_hd beside the program, and
  // anything else is taken as the folder itself.
  const char* env = psx::env_get("PSX_FMV_HD_DIR");
  std::string root;
  if (env && std::strcmp(env, "0") == 0) return {};
  if (!env || !env[0])
    root = program_folder() + "fmv_hd";
  else
    root = env;
  if (root.size() >= kFmvHdMaxPath) return {};
  return root;
}

// ---- Workers ----------------------------------------------------------------------------

bool decode_frame(const std::string& path, std::vector<uint8_t>* out, int* w, int* h, uint64_t* reserved) {
  std::vector<uint8_t> file;
  std::string error;
  if (!psx::read_bounded_file(path, kFrameFile, &file, &error) || file.empty()) return false;
  if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  int pw = 0, ph = 0, comp = 0;
  // The size is read from the header first, so the limits and the budget are checked before any
  // pixel memory is allocated.
  if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &pw, &ph, &comp)) return false;
  if (pw < 1 || ph < 1 || pw > kMaxFrameSide || ph > kMaxFrameSide) return false;
  const uint64_t bytes = static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph) * 4;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Checked and added under one lock; otherwise several workers could each see the same free
    // space and together exceed the budget.
    if (s_stopping || s_decoded_total + bytes > kDecodedBudget) return false;
    s_decoded_total += bytes;
    *reserved = bytes;
  }
  int dw = 0, dh = 0, dc = 0;
  stbi_uc* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &dw, &dh, &dc, 4);
  if (!px) return false;
  // The copy length comes from the header's size, so a decoded picture of another size must not be
  // copied: the read could run past its end.
  const bool same = dw == pw && dh == ph;
  if (same) {
    // An exception leaving a thread function ends the process, so running out of memory is turned
    // into a failed frame, and the decoder's buffer is freed on this path too.
    try {
      out->assign(px, px + bytes);
    } catch (const std::bad_alloc&) {
      stbi_image_free(px);
      return false;
    }
  }
  stbi_image_free(px);
  if (!same) return false;
  *w = pw;
  *h = ph;
  return true;
}

// Holds s_mutex except while reading and decoding, so the lookup is not blocked by a slow frame.
void worker_main() {
  std::unique_lock<std::mutex> lock(s_mutex);
  for (;;) {
    int index = -1;
    // The condition scans the ring itself, so a request made while all workers were busy is found
    // before the next sleep even though its notification woke nobody. The first requested slot in
    // ring order is taken, which need not be the earliest frame.
    s_cond.wait(lock, [&] {
      if (s_stopping) return true;
      for (int i = 0; i < kRingSlots; ++i)
        if (s_ring[i].state == kRequested) {
          index = i;
          return true;
        }
      return false;
    });
    if (s_stopping) return;
    Slot& slot = s_ring[index];
    // Set before unlocking, so no other worker takes the job and the lookup does not recycle the
    // slot.
    slot.state = kDecoding;
    const int32_t movie = slot.movie, frame = slot.frame;
    const std::string folder = s_movies[static_cast<std::size_t>(movie)].folder;
    lock.unlock();

    char name[32];
    // Frame 42 gives /frames/000042.jpg. The .png name is tried only when the .jpg cannot be read;
    // if neither can, decoding fails and the slot becomes kFailed.
    std::snprintf(name, sizeof name, "/frames/%06d.jpg", frame);
    std::string path = folder + name;
    if (::access(path.c_str(), R_OK) != 0) {
      std::snprintf(name, sizeof name, "/frames/%06d.png", frame);
      path = folder + name;
    }
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    uint64_t reserved = 0;
    const bool ok = decode_frame(path, &pixels, &w, &h, &reserved);

    lock.lock();
    // reserved is still 0 when decoding failed before the budget step, and then this subtracts
    // nothing.
    const auto release = [&] { s_decoded_total -= std::min(s_decoded_total, reserved); };
    // The slot is compared with the job again after relocking; a result that no longer belongs
    // there is dropped and its reservation returned.
    if (s_stopping || slot.movie != movie) {
      release();
    } else if (slot.frame == frame && slot.state == kDecoding) {
      if (ok) {
        slot.pixels = std::move(pixels);
        slot.width = w;
        slot.height = h;
        // The reservation now belongs to the slot and is returned when the slot is recycled.
        slot.bytes = reserved;
        slot.state = kReady;
      } else {
        release();
        std::vector<uint8_t>().swap(slot.pixels);
        slot.width = slot.height = 0;
        slot.bytes = 0;
        slot.state = kFailed;
      }
    } else {
      release();
    }
  }
}

void stop_workers() {
  {
    // The flag is set under the lock so that a worker between testing its condition and going to
    // sleep cannot miss it. The joins happen outside the lock, because a decoding worker needs it
    // to finish.
    std::lock_guard<std::mutex> lock(s_mutex);
    s_stopping = true;
  }
  s_cond.notify_all();
  for (std::thread& t : s_workers)
    if (t.joinable()) t.join();
  s_workers.clear();
}

void initialise() {
  // Set before anything can fail, so a missing folder is tried once and not at every lookup; only
  // shutdown clears it.
  s_init = true;
  s_enabled = false;
  const std::string root = root_folder();
  if (root.empty()) return;
  const char* legacy = psx::env_get("PSX_FMV_HD_LEGACY");
  s_movies = fmv_hd_load_folder(root, legacy && std::strcmp(legacy, "1") == 0, &s_index_total);
  if (s_movies.empty()) return;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Must be false before the threads start, or they would return at once.
    s_stopping = false;
    for (Slot& s : s_ring) {
      release_slot(s);
      s.movie = s.frame = -1;
      s.state = kEmpty;
      s.stamp = 0;
    }
  }
  // An exit that skips the renderer's shutdown still stops the workers
  // before their thread objects go (joinable ones would abort it).
  static const bool s_exit_stop = (std::atexit(stop_workers), true);
  (void)s_exit_stop;
  try {
    for (int i = 0; i < kWorkers; ++i) {
      s_workers.emplace_back(worker_main);
      // Named by their creator, so they carry the name from the start.
      pthread_setname_np(s_workers.back().native_handle(), "psx-fmv-hd");
    }
  } catch (const std::system_error&) {
    // The threads already started are joined before the movie list they read is cleared.
    stop_workers();
    s_movies.clear();
    s_index_total = 0;
    return;
  }
  s_enabled = true;
}

// ---- Matching ---------------------------------------------------------------------------

int luma(uint32_t px) {
  return static_cast<int>((((px >> 16) & 0xFF) * 77 + ((px >> 8) & 0xFF) * 150 + (px & 0xFF) * 29) >> 8);
}

// The picture being looked up, with its luminance summed from the top-left
// corner (one row and one column of zeros first), built on first use when
// the picture is small enough; larger ones are summed cell by cell.
struct Picture {
  const uint32_t* pixels;
  // width is the row stride in pixels; only the first vw columns are matched.
  int width, vw, height;
  bool summed = false;
};

void build_integral(Picture& p) {
  // Set even when the table turns out too large, so the attempt is not repeated for every cell.
  // s_integral_w is cleared as well, since a table from an earlier picture may still be in the
  // scratch vector.
  p.summed = true;
  s_integral_w = 0;
  const uint64_t cells = static_cast<uint64_t>(p.vw + 1) * static_cast<uint64_t>(p.height + 1);
  // A 1920x1080 picture needs 1921 * 1081 = 2,076,601 entries and fits under 2,097,152; 2048x1024
  // needs 2,100,225 and does not.
  if (cells > (1u << 21)) return;
  s_integral.assign(cells, 0);
  s_integral_w = p.vw + 1;
  for (int y = 0; y < p.height; ++y) {
    uint64_t run = 0;
    const uint32_t* row = p.pixels + static_cast<std::size_t>(y) * p.width;
    const uint64_t* above = &s_integral[static_cast<std::size_t>(y) * s_integral_w];
    uint64_t* line = &s_integral[static_cast<std::size_t>(y + 1) * s_integral_w];
    for (int x = 0; x < p.vw; ++x) {
      run += static_cast<uint64_t>(luma(row[x]));
      // Entry (x + 1, y + 1) holds the sum of columns 0..x in rows 0..y: the rectangle above plus
      // this row so far.
      line[x + 1] = above[x + 1] + run;
    }
  }
}

uint64_t region_sum(Picture& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (!p.summed) build_integral(p);
  if (s_integral_w > 0) {
    const auto at = [&](int64_t x, int64_t y) { return s_integral[static_cast<std::size_t>(y * s_integral_w + x)]; };
    // The upper bounds are exclusive. The partial result can wrap below zero, and adding the last
    // corner brings it back, as the arithmetic is unsigned.
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  }
  uint64_t sum = 0;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) sum += static_cast<uint64_t>(luma(p.pixels[y * p.width + x]));
  return sum;
}

// The picture's signature for movie `m` at vertical offset `offset` (the
// learnt dy plus the trial) into s_sig; false when the region leaves the
// picture.
bool picture_signature(const FmvHdMovie& m, Picture& p, int64_t offset) {
  const int64_t vw = p.vw, height = p.height;
  const int64_t ref_w = m.ref_w ? m.ref_w : vw;
  const int64_t ref_h = m.ref_h ? m.ref_h : height;
  int64_t cw = static_cast<int64_t>(m.content_w) * vw / ref_w;
  if (cw < 1 || cw > vw) cw = vw;
  int64_t ch = height * m.content_h / ref_h;
  if (ch < 1 || ch > height) ch = height;
  int64_t x = m.content_x < 0 ? (vw - cw) / 2 : static_cast<int64_t>(m.content_x) * vw / ref_w;
  x = std::min(x, vw - cw);
  // Centring uses the picture's height in reference pixels, the whole
  // reference height when the index leaves it open.
  const int64_t content_h_ref = (m.content_h >= 1 && m.content_h <= ref_h) ? m.content_h : ref_h;
  const int64_t top = m.content_y < 0 ? (ref_h - content_h_ref) / 2 : m.content_y;
  const int64_t y = (top + offset) * height / ref_h;
  if (y < 0 || y + ch > height) return false;
  const int gw = m.grid_w, gh = m.grid_h;
  s_sig.resize(static_cast<std::size_t>(gw) * gh);
  for (int r = 0; r < gh; ++r) {
    // Each row ends where the next begins, so rounding leaves neither gap nor overlap: 100 lines
    // over 16 rows start 0, 6, 12, 18, 25.
    const int64_t y0 = y + r * ch / gh, y1 = y + (r + 1) * ch / gh;
    for (int c = 0; c < gw; ++c) {
      const int64_t x0 = x + c * cw / gw;
      int64_t x1 = x + (c + 1) * cw / gw;
      // A cell narrower than a pixel still samples one column. A row without height gives a count
      // of 0, and its cells are set to 0 instead of dividing by it.
      if (x1 <= x0) x1 = x0 + 1;
      const uint64_t count = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
      s_sig[static_cast<std::size_t>(r) * gw + c] = count ? static_cast<uint8_t>(region_sum(p, x0, y0, x1, y1) / count) : 0;
    }
  }
  return true;
}

// The mean absolute difference of two signatures (integer), sixteen cells
// at a time: a full search compares every frame of every movie.
uint32_t distance(const uint8_t* a, const uint8_t* b, std::size_t cells) {
  __m128i acc = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= cells; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  for (; i < cells; ++i) sum += static_cast<uint64_t>(std::abs(int(a[i]) - int(b[i])));
  return static_cast<uint32_t>(sum / cells);
}

// The source frame whose table range holds `sector` (the last frame's range
// is open), or -1.
int64_t frame_at_sector(const FmvHdMovie& m, int32_t sector) {
  const auto& t = m.frame_table;
  if (t.empty() || sector < 0 || static_cast<uint32_t>(sector) < t[0]) return -1;
  // The table holds each frame's first sector in ascending order. With {100, 110, 120}, sector 110
  // or 115 gives frame 1, sector 500 gives frame 2 and sector 99 gives -1.
  const auto it = std::upper_bound(t.begin(), t.end(), static_cast<uint32_t>(sector));
  return static_cast<int64_t>(it - t.begin()) - 1;
}

struct Best {
  uint32_t dist = kNoDistance;
  int64_t frame = -1;
  // The whole offset, learnt dy plus trial, so it can be stored back as the movie's new dy.
  int64_t offset = 0;
};

// The best frame of movie `m` among [first, last] for the picture.
Best search_movie(const FmvHdMovie& m, Picture& p, int64_t first, int64_t last, int trials, int32_t stream_lba,
                  int32_t delivered) {
  Best best;
  if (!m.legacy && (stream_lba < m.lba_first || stream_lba > m.lba_last)) return best;
  int64_t pinned = -1;
  // A movie with sector data is searched only while its stream is playing, and the delivered
  // sector fixes the single frame to compare, so the picture merely confirms it. A legacy movie
  // has every frame in the range compared.
  if (!m.legacy) {
    pinned = frame_at_sector(m, delivered);
    if (pinned < first || pinned > last) return best;
    first = last = pinned;
  }
  const std::size_t cells = static_cast<std::size_t>(m.grid_w) * m.grid_h;
  for (int t = 0; t < trials; ++t) {
    const int64_t offset = static_cast<int64_t>(m.dy) + kTrials[t];
    if (picture_signature(m, p, offset)) {
      for (int64_t f = first; f <= last; ++f) {
        const uint32_t d = distance(s_sig.data(), m.signatures.data() + static_cast<std::size_t>(f) * cells, cells);
        // Strictly less, so on a tie the earlier trial and the earlier frame win.
        if (d < best.dist) best = Best{d, f, offset};
      }
    }
    // A distance of 4 or less is close enough to skip the remaining shifts; more than 27 at the
    // learnt offset is taken as a different picture, not a shifted one.
    if (best.dist <= 4) break;
    if (t == 0 && best.dist > 27) break;
  }
  return best;
}

}  // namespace

// Returns 1 with result filled in, or 0 with result untouched. The pixels belong to this module
// and hold until a later lookup copies another frame or shutdown frees them. A matched picture
// whose HD frame is not ready also returns 0, but is not counted as a miss.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int visible_width, GpuFmvHdFrame* result,
                      uint64_t guest_cycle, uint64_t frame_counter, uint64_t epoch, uint64_t stream_generation,
                      int32_t stream_start_lba, int32_t delivered_lba, uint32_t decode_serial) {
  // 1. The first lookup loads the folder and starts the workers.
  if (!s_init) initialise();
  // 2.
  if (!s_enabled || width < 1 || width > kMaxPicture || height < 1 || height > kMaxPicture || !pixels || !result)
    return 0;
  const int vw = (visible_width <= 0 || visible_width >= width) ? width : visible_width;

  // 3. Continuity.
  bool serial_changed = false;
  if (s_have_timeline) {
    // A new epoch or stream, or a clock or counter that runs backwards, means the previous match
    // says nothing about this picture.
    const bool same = epoch == s_last.epoch && stream_generation == s_last.stream_generation &&
                      guest_cycle >= s_last.guest_cycle && frame_counter >= s_last.frame_counter;
    if (!same) forget_match();
    serial_changed = decode_serial != s_last.decode_serial;
  }
  s_last = Timeline{guest_cycle, frame_counter, epoch, stream_generation, stream_start_lba, delivered_lba,
                    decode_serial};
  s_have_timeline = true;
  s_queries.fetch_add(1, std::memory_order_relaxed);
  s_last_best_dist = kNoDistance;
  s_last_best_frame = -1;
  s_last_w = width;
  s_last_h = height;

  // 4, 5. Continuation first, then a full search.
  Picture picture{pixels, width, vw, height};
  int64_t match_movie = -1, match_frame = -1;
  if (s_cur_movie >= 0) {
    FmvHdMovie& m = s_movies[static_cast<std::size_t>(s_cur_movie)];
    // After frame 100 only frames 97 to 116 are tried, at the learnt offset alone, which spares
    // the full search while a movie plays on.
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(s_cur_frame) - 3);
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(m.frame_count) - 1, s_cur_frame + 16);
    const Best b = search_movie(m, picture, first, last, 1, stream_start_lba, delivered_lba);
    if (b.dist < s_last_best_dist) {
      s_last_best_dist = b.dist;
      s_last_best_frame = static_cast<int32_t>(b.frame);
    }
    // Looser than the 9 asked of a full search, because a neighbouring frame of the movie already
    // playing is likely, while a match out of nowhere needs stronger proof.
    if (b.frame >= 0 && b.dist <= 14) {
      m.dy = static_cast<int32_t>(b.offset);
      match_movie = s_cur_movie;
      match_frame = b.frame;
    }
  }
  if (match_movie < 0) {
    uint32_t accepted = kNoDistance;
    for (std::size_t i = 0; i < s_movies.size(); ++i) {
      FmvHdMovie& m = s_movies[i];
      const Best b = search_movie(m, picture, 0, static_cast<int64_t>(m.frame_count) - 1, 7, stream_start_lba,
                                  delivered_lba);
      if (b.dist < s_last_best_dist) {
        s_last_best_dist = b.dist;
        s_last_best_frame = static_cast<int32_t>(b.frame);
      }
      if (b.frame >= 0 && b.dist <= 9 && b.dist < accepted) {
        accepted = b.dist;
        // Trials add to the learnt offset, so without the clamp it could drift further with each
        // search.
        m.dy = static_cast<int32_t>(std::clamp<int64_t>(b.offset, -8192, 8192));
        match_movie = static_cast<int64_t>(i);
        match_frame = b.frame;
      }
    }
  }
  // 6.
  if (match_movie < 0) {
    s_misses.fetch_add(1, std::memory_order_relaxed);
    forget_match();
    return 0;
  }
  // 7.
  if (match_movie != s_cur_movie || match_frame != s_cur_frame || serial_changed) {
    s_cur_movie = static_cast<int32_t>(match_movie);
    s_cur_frame = static_cast<int32_t>(match_frame);
    s_cur_start_cycle = guest_cycle;
    s_shown_movie = s_shown_frame = -1;
  }
  const FmvHdMovie& m = s_movies[static_cast<std::size_t>(match_movie)];
  // 8. The HD frame of this moment within the source frame.
  const uint64_t fps = m.frames_per_source;
  uint64_t sub = 0;
  if (fps >= 2 && m.rate_num != 0) {
    const uint64_t den = m.rate_den ? m.rate_den : 1;
    const uint64_t elapsed = guest_cycle >= s_cur_start_cycle ? guest_cycle - s_cur_start_cycle : 0;
    // With 4 HD frames per source frame at 15 source frames a second, 1,128,960 cycles give
    // 1,128,960 * 15 * 4 / 33,868,800 = 2. The product is taken in 128 bits because a long elapsed
    // time could overflow 64.
    const unsigned __int128 num = static_cast<unsigned __int128>(elapsed) * m.rate_num * fps;
    const unsigned __int128 s = num / (static_cast<unsigned __int128>(kCyclesPerSecond) * den);
    // A source frame shown longer than its share holds its last HD frame instead of running into
    // those of the next.
    sub = s >= fps ? fps - 1 : static_cast<uint64_t>(s);
  }
  // Source frame 10 with 4 HD frames each and sub 2 gives HD frame 42.
  const int64_t h = static_cast<int64_t>(match_frame) * static_cast<int64_t>(fps) + static_cast<int64_t>(sub);
  const int64_t last_hd = static_cast<int64_t>(m.frame_count) * static_cast<int64_t>(fps) - 1;
  const int32_t movie = static_cast<int32_t>(match_movie);

  std::unique_lock<std::mutex> lock(s_mutex);
  // 9. Request h and the frames after it.
  for (int64_t f = h; f < h + kPrefetch && f <= last_hd; ++f) {
    Slot* found = nullptr;
    for (Slot& s : s_ring)
      if (s.movie == movie && s.frame == f && s.state != kEmpty) {
        found = &s;
        break;
      }
    if (found) {
      // Renewing the stamp keeps the wanted window the newest part of the ring, so recycling falls
      // on frames outside it first.
      found->stamp = ++s_lru;
      continue;
    }
    Slot* victim = nullptr;
    for (Slot& s : s_ring)
      if (s.state != kRequested && s.state != kDecoding && (!victim || s.stamp < victim->stamp)) victim = &s;
    // Every slot is waiting for a worker or being decoded; the frame is asked for again by a later
    // lookup.
    if (!victim) continue;
    // Returns the old frame's bytes to the budget before a worker reserves room for the new one.
    release_slot(*victim);
    victim->movie = movie;
    victim->frame = static_cast<int32_t>(f);
    victim->state = kRequested;
    victim->stamp = ++s_lru;
    s_cond.notify_one();
  }
  // 10. Delivery: h, or the nearest ready frame before it.
  Slot* ready = nullptr;
  // Reaches back two source frames: with 4 HD frames each, h = 42 searches down to 34. Anything
  // older is not shown.
  const int64_t lowest = std::max<int64_t>(0, h - 2 * static_cast<int64_t>(fps));
  for (int64_t f = h; f >= lowest && !ready; --f) {
    for (Slot& s : s_ring)
      if (s.movie == movie && s.frame == f && s.state != kEmpty) {
        if (f != h) s.stamp = ++s_lru;
        if (s.state == kReady) ready = &s;
        break;
      }
  }
  if (!ready || ready->pixels.empty()) return 0;
  // 11. The shown picture is a private copy.
  if (s_shown_movie != movie || s_shown_frame != ready->frame) {
    try {
      s_shown.assign(ready->pixels.begin(), ready->pixels.end());
    } catch (const std::bad_alloc&) {
      s_shown_movie = s_shown_frame = -1;
      return 0;
    }
    s_shown_w = ready->width;
    s_shown_h = ready->height;
    s_shown_movie = movie;
    s_shown_frame = ready->frame;
    ++s_shown_serial;
  }
  lock.unlock();
  result->pixels = s_shown.data();
  result->width = s_shown_w;
  result->height = s_shown_h;
  result->serial = s_shown_serial;
  s_hd_frames.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// The loaded movies, the ring and the workers stay as they are.
void gpu_fmv_hd_reset_tracking() { forget_match(); }

void gpu_fmv_hd_shutdown() {
  s_enabled = false;
  // Must come before the ring and the movie list are cleared, since running workers use both.
  stop_workers();
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (Slot& s : s_ring) {
      std::vector<uint8_t>().swap(s.pixels);
      s = Slot{};
    }
    s_stopping = false;
    s_decoded_total = 0;
  }
  s_movies.clear();
  s_movies.shrink_to_fit();
  std::vector<uint8_t>().swap(s_shown);
  std::vector<uint64_t>().swap(s_integral);
  s_integral_w = 0;
  s_shown_w = s_shown_h = 0;
  s_index_total = 0;
  // Lets the next lookup load the folder and start the workers again. The query, hit and miss
  // counters are not reset.
  s_init = false;
  forget_match();
  s_lru = 0;
  s_shown_serial = 0;
  s_have_timeline = false;
  s_last = Timeline{};
}

// Any pointer may be null. The counters are read one by one, so the values need not belong to the
// same moment.
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = s_hd_frames.load(std::memory_order_relaxed);
  if (queries) *queries = s_queries.load(std::memory_order_relaxed);
  if (misses) *misses = s_misses.load(std::memory_order_relaxed);
}

// Writes members without the enclosing braces, so the caller has to supply them. Text that does
// not fit is cut off but still terminated.
void gpu_fmv_hd_debug_json(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  const int32_t dy = s_cur_movie >= 0 && static_cast<std::size_t>(s_cur_movie) < s_movies.size()
                         ? s_movies[static_cast<std::size_t>(s_cur_movie)].dy
                         : 0;
  std::snprintf(buffer, size,
                "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
                "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
                "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,"
                "\"delivered_lba\":%d,\"decode_serial\":%u",
                s_init ? 1 : 0, s_enabled ? 1 : 0, static_cast<int>(s_movies.size()),
                static_cast<unsigned long long>(s_queries.load()), static_cast<unsigned long long>(s_hd_frames.load()),
                static_cast<unsigned long long>(s_misses.load()), s_last_w, s_last_h, s_last_best_dist,
                s_last_best_frame, s_cur_frame, dy, static_cast<unsigned long long>(s_last.guest_cycle),
                static_cast<unsigned long long>(s_last.epoch),
                static_cast<unsigned long long>(s_last.stream_generation), s_last.stream_lba, s_last.delivered_lba,
                s_last.decode_serial);
}
