#pragma once
// The FMV replacement folder: the movie list (`liste.txt`) and each movie's
// index ("FMVHD003", or the older "FMVHD002" that has no disc positions).
// Everything here reads bytes that come from outside, so every size is
// checked in 64 bits before anything is allocated or read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most movies a folder lists, and the size limits of its files.
inline constexpr int kFmvHdMaxMovies = 16;
inline constexpr uint64_t kFmvHdMaxListBytes = 64ull * 1024 * 1024;
inline constexpr uint64_t kFmvHdMaxIndexBytes = 64ull * 1024 * 1024;
// Signatures and frame tables of all movies together.
inline constexpr uint64_t kFmvHdIndexBudget = 64ull * 1024 * 1024;
// Folder paths (the root, a movie folder) must stay shorter than this.
inline constexpr std::size_t kFmvHdMaxPath = 1024;

inline constexpr std::size_t kFmvHdHeaderBytes = 64;
inline constexpr std::size_t kFmvHdLegacyHeaderBytes = 56;

// One movie of the table: the index's header fields, its owned signatures
// (frame_count x grid_w x grid_h bytes) and, in the current format, the
// disc sector at which each source frame begins.
struct FmvHdMovie {
  std::string folder;
  uint32_t frame_count = 0;
  int32_t grid_w = 0, grid_h = 0;
  uint32_t frames_per_source = 1;
  uint32_t rate_num = 0, rate_den = 0;
  int32_t content_w = 0, content_h = 0;
  int32_t ref_w = 0, ref_h = 0;
  int32_t content_x = -1, content_y = -1;
  int32_t lba_first = 0, lba_last = 0;
  std::vector<uint8_t> signatures;
  std::vector<uint32_t> frame_table;  // empty for a legacy index
  int32_t dy = 0;                     // learnt vertical offset (reference pixels)
  bool legacy = false;
};

// The movie names of a list, in order: one per line (CR and LF both end a
// line; blank lines vanish), without comments ("#..."), names holding "/",
// "\" or ":", and "." or "..".
std::vector<std::string> fmv_hd_list_names(std::string_view text);

// Reads one index file's bytes into *movie (folder left as it is). The legacy
// format is taken only when `legacy_allowed`. `budget_left` is what the module
// total still allows for signatures and the frame table. False (movie
// untouched) when anything is out of range.
bool fmv_hd_parse_index(const uint8_t* data, std::size_t size, bool legacy_allowed, uint64_t budget_left,
                        FmvHdMovie* movie);

// The bytes an accepted movie counts against the module total.
uint64_t fmv_hd_movie_bytes(const FmvHdMovie& movie);

// Loads the table of the folder `root`: at most kFmvHdMaxMovies movies in list
// order; a movie with any problem is skipped silently. `total` receives the
// bytes counted.
std::vector<FmvHdMovie> fmv_hd_load_folder(const std::string& root, bool legacy_allowed, uint64_t* total);
