// The FMV replacement folder and its index files (see gpu_fmv_hd_index.h).
#include "assets/gpu_fmv_hd_index.h"

#include <cstring>
#include <new>

#include "base/bounded_file.h"

namespace {

// Turns a replacement folder into a table of movies: the list file yields folder names, and each
// name's index.bin is read whole, parsed and appended in list order. The loader carries one byte
// count across the movies and hands the parser what is left of the shared budget, so an accepted
// movie reduces what later ones may use. An unusable movie is passed over, while an unreadable or
// empty list gives an empty table.
constexpr psx::BoundedFileKind kListFile{"FMV movie list", kFmvHdMaxListBytes};
constexpr psx::BoundedFileKind kIndexFile{"FMV index", kFmvHdMaxIndexBytes};

// Assembles the value low byte first from single bytes, so the pointer needs no alignment; the
// caller must have checked that four bytes are there.
uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
int32_t i32_at(const uint8_t* p) { return static_cast<int32_t>(u32_at(p)); }

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

std::vector<std::string> fmv_hd_list_names(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    // CR LF ends a line at the CR and leaves an empty token at the LF, which the next test drops.
    // Blanks are not trimmed, so a trailing space stays part of the name.
    const std::string_view token = text.substr(i, end - i);
    i = end + 1;
    if (token.empty() || token[0] == '#' || token == "." || token == "..") continue;
    if (token.find_first_of("/\\:") != std::string_view::npos) continue;
    // A name with a NUL could not name a folder.
    if (token.find('\0') != std::string_view::npos) continue;
    out.emplace_back(token);
  }
  return out;
}

// Equals the sum the parser tested against the budget, which is why the loader can subtract it
// from the budget without wrapping below zero.
uint64_t fmv_hd_movie_bytes(const FmvHdMovie& movie) {
  return static_cast<uint64_t>(movie.signatures.size()) + 4ull * movie.frame_table.size();
}

bool fmv_hd_parse_index(const uint8_t* data, std::size_t size, bool legacy_allowed, uint64_t budget_left,
                        FmvHdMovie* movie) {
  // The legacy header is the shorter one, so this check covers the reads up to offset 55; the two
  // sector fields after it need the longer check below.
  if (!data || !movie || size < kFmvHdLegacyHeaderBytes || size > kFmvHdMaxIndexBytes) return false;
  bool legacy;
  if (std::memcmp(data, "FMVHD003", 8) == 0) {
    if (size < kFmvHdHeaderBytes) return false;  // a current index cannot be this short
    legacy = false;
  } else if (std::memcmp(data, "FMVHD002", 8) == 0) {
    if (!legacy_allowed) return false;
    legacy = true;
  } else {
    return false;
  }
  const uint32_t frame_count = u32_at(data + 8);
  const uint32_t grid_w = u32_at(data + 12), grid_h = u32_at(data + 16);
  const uint32_t fps = u32_at(data + 20);
  const uint32_t rate_num = u32_at(data + 24), rate_den = u32_at(data + 28);
  const uint32_t content_w = u32_at(data + 32), content_h = u32_at(data + 36);
  const uint32_t ref_w = u32_at(data + 40), ref_h = u32_at(data + 44);
  const int32_t content_x = i32_at(data + 48), content_y = i32_at(data + 52);
  if (frame_count == 0 || grid_w < 1 || grid_w > 64 || grid_h < 1 || grid_h > 64) return false;
  if (fps < 1 || fps > 1073741823u) return false;
  // Keeps every HD frame number (source frames times HD frames per source) within a signed 32-bit
  // value; 3000 frames at 2 each give 6000.
  if (static_cast<uint64_t>(frame_count) * fps >= 2147483616ull) return false;
  if (content_w > 8192 || content_h > 8192 || ref_w > 8192 || ref_h > 8192) return false;
  if (!in_range(content_x, -1, 8192) || !in_range(content_y, -1, 8192)) return false;
  int32_t lba_first = 0, lba_last = 0;
  std::size_t header = kFmvHdLegacyHeaderBytes;
  if (!legacy) {
    lba_first = i32_at(data + 56);
    lba_last = i32_at(data + 60);
    if (lba_first < 0 || lba_first > lba_last) return false;
    header = kFmvHdHeaderBytes;
  }
  const uint64_t sig_bytes = static_cast<uint64_t>(frame_count) * grid_w * grid_h;
  const uint64_t table_bytes = legacy ? 0 : 4ull * frame_count;
  const uint64_t body = static_cast<uint64_t>(size) - header;
  // The first comparison guards the subtraction in the second from wrapping. With 100 frames and
  // an 8 x 8 grid, a current index needs 6400 signature bytes and 400 table bytes after its
  // 64-byte header; extra bytes at the end are accepted.
  if (sig_bytes > body || table_bytes > body - sig_bytes) return false;
  if (sig_bytes + table_bytes > budget_left) return false;
  // Both arrays are built in locals and moved into *movie after the last check, so a bad table
  // entry or a failed allocation leaves the caller's record as it was.
  std::vector<uint32_t> table;
  std::vector<uint8_t> sigs;
  try {
    sigs.assign(data + header, data + header + sig_bytes);
    if (!legacy) {
      table.resize(frame_count);
      const uint8_t* p = data + header + sig_bytes;
      for (uint32_t i = 0; i < frame_count; ++i) {
        const uint32_t v = u32_at(p + 4ull * i);
        // Start sectors must rise strictly: 10, 20, 30 passes, while 10, 20, 20 refuses the whole
        // index.
        if (v > 1073741824u || (i > 0 && v <= table[i - 1])) return false;
        table[i] = v;
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  movie->frame_count = frame_count;
  movie->grid_w = static_cast<int32_t>(grid_w);
  movie->grid_h = static_cast<int32_t>(grid_h);
  movie->frames_per_source = fps;
  movie->rate_num = rate_num;
  movie->rate_den = rate_den;
  movie->content_w = static_cast<int32_t>(content_w);
  movie->content_h = static_cast<int32_t>(content_h);
  movie->ref_w = static_cast<int32_t>(ref_w);
  movie->ref_h = static_cast<int32_t>(ref_h);
  movie->content_x = content_x;
  movie->content_y = content_y;
  movie->lba_first = lba_first;
  movie->lba_last = lba_last;
  movie->signatures = std::move(sigs);
  movie->frame_table = std::move(table);
  movie->dy = 0;
  movie->legacy = legacy;
  return true;
}

std::vector<FmvHdMovie> fmv_hd_load_folder(const std::string& root, bool legacy_allowed, uint64_t* total) {
  std::vector<FmvHdMovie> movies;
  uint64_t used = 0;
  if (total) *total = 0;
  if (root.empty() || root.size() >= kFmvHdMaxPath) return movies;
  std::string list;
  std::string error;
  if (!psx::read_bounded_file(root + "/liste.txt", kListFile, &list, &error) || list.empty()) return movies;
  for (const std::string& name : fmv_hd_list_names(list)) {
    // Counts accepted movies, not listed names, so skipped entries do not use up places.
    if (movies.size() >= static_cast<std::size_t>(kFmvHdMaxMovies)) break;
    const std::string folder = root + "/" + name;
    if (folder.size() >= kFmvHdMaxPath) continue;
    std::vector<uint8_t> bytes;
    if (!psx::read_bounded_file(folder + "/index.bin", kIndexFile, &bytes, &error) || bytes.empty()) continue;
    FmvHdMovie movie;
    try {
      movie.folder = folder;
      if (!fmv_hd_parse_index(bytes.data(), bytes.size(), legacy_allowed, kFmvHdIndexBudget - used, &movie))
        continue;
      used += fmv_hd_movie_bytes(movie);
      movies.push_back(std::move(movie));
    } catch (const std::bad_alloc&) {
      continue;
    }
  }
  if (total) *total = used;
  return movies;
}
