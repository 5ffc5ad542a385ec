#pragma once
// Cue sheets: the FILE, TRACK, INDEX, PREGAP and POSTGAP lines of a sheet,
// the files it names resolved against the sheet's folder, and the
// case-insensitive extension test every disc path decision uses.
//
// Parsing takes what it can from every line; what a sheet lacks shows in
// the result and the callers decide. A sheet that cannot describe a CD
// (tracks not numbered 1, 2, 3, ... up to 99, an index or gap that is not a
// time, an INDEX 00 after INDEX 01, an index back within its file, a FILE
// without a track, a track without INDEX 01) is named in `error` with the
// first such line; the disc reader refuses it. Lines the layout does not
// take (a second INDEX 01, indexes 02 and up, a PREGAP after INDEX 01, a
// POSTGAP before it, either outside a TRACK) are skipped. The lines real sheets carry besides (REM, CATALOG, CDTEXTFILE, FLAGS,
// ISRC, PERFORMER, TITLE, SONGWRITER) are skipped; any other command is
// skipped and named in `notes`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_file.h"

namespace KestralonV4 {

// Where a sheet comes from. A sheet from a mod package or a download may not
// reach outside its own folder: absolute names and names with a ".."
// component are refused.
enum class CueSheetTrust { local, foreign };

// Sheets are small text files; anything larger is not read.
inline constexpr uint64_t kCueSheetMaxBytes = psx::kCueSheetFile.max_bytes;

struct CueFileRef {
  std::string name;             // as written in the sheet (case kept)
  std::filesystem::path path;   // resolved against the sheet's folder
  bool binary = false;          // the type word is BINARY (any case)
  bool exists = false;          // `path` names a regular file of disc-image size
  bool refused = false;         // a foreign sheet named a file outside its folder
};

struct CueTrackRef {
  int32_t number = 0;
  bool audio = false;
  uint64_t file_index = 0;  // index into `files` of the FILE holding the track
  uint32_t index01 = 0;     // sectors into its file
  uint32_t index00 = 0;     // meaningful only with has_index00
  bool has_index00 = false;
  uint32_t pregap = 0;      // sheet-only gap before the track, in sectors
  uint32_t postgap = 0;     // sheet-only gap after the track, in sectors
  uint32_t sector_size = 0; // 2352 for AUDIO; 2048, 2336 or 2352 from "/NNNN"; else 0
};

struct CueSheet {
  bool loaded = false;
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;
  // "line N: <reason>" for the first line that cannot describe a CD; empty
  // when none.
  std::string error;
  // "line N: unknown command "X" skipped", one per such line for the first
  // 16, then one line that counts the rest.
  std::vector<std::string> notes;

  // Loaded, at least one FILE, and every FILE binary and present.
  bool usable() const;
  bool has_non_binary_file() const;
  // The file of the first data track (whose file index is valid); 0 when none.
  uint64_t data_file_index() const;
};

// Reads and parses the sheet; `loaded` is false when it cannot be read (not a
// regular file, larger than kCueSheetMaxBytes, unreadable).
CueSheet parse_cue_sheet(const std::filesystem::path& sheet, CueSheetTrust trust = CueSheetTrust::local);
// Parses sheet text as if read from a sheet in `folder`.
CueSheet parse_cue_sheet_text(std::string_view text, const std::filesystem::path& folder,
                              CueSheetTrust trust = CueSheetTrust::local);

// Where a file named in a sheet lives: '\' separators become '/', a relative
// name is taken in `folder`; when that does not exist, an entry of the same
// folder whose name matches ignoring ASCII letter case; else the candidate.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// The path's extension (as std::filesystem defines it, dot included) equals
// `extension` ignoring ASCII letter case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* extension);

// Sheet times mm:ss:ff in sectors (75 frames per second).
constexpr uint64_t cue_time_sectors(uint64_t mm, uint64_t ss, uint64_t ff) { return mm * 4500 + ss * 75 + ff; }

}  // namespace KestralonV4
