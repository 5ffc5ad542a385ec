/*
 * Turns a chosen path into the file to mount and the file holding the data track, deciding by
 * extension. A cue sheet is parsed and, when unusable, replaced by a single image; a single image
 * is traded for a sheet that names it; anything else stays as chosen. Both branches fill one
 * result whose paths all start equal to the request, so a branch that finds nothing still leaves a
 * complete answer. File system queries take an error code, so an unreadable path counts as absent
 * instead of throwing.
 */
#include "disc/disc_path.h"

#include <system_error>

#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace KestralonV4 {
namespace {

// Absolute without normalisation ("." and ".." stay); the path itself when
// the current folder cannot be read.
fs::path absolute_or_self(const fs::path& p) {
  if (p.has_root_directory()) return p;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_directory_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The same file when both exist and the file system says so; otherwise the
// lexically normal forms compared exactly.
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (exists_quiet(a) && exists_quiet(b)) {
    // Asks the file system first, so two spellings or links that reach one file count as the same.
    // An error here drops through to the comparison by name.
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  // Purely textual: "a/x/../b.bin" equals "a/b.bin", but a difference in letter case in the file
  // name makes two files.
  return a.lexically_normal() == b.lexically_normal();
}

bool names_file(const CueSheet& sheet, const fs::path& track) {
  for (const CueFileRef& f : sheet.files)
    if (same_file_path(f.path, track)) return true;
  return false;
}

std::string quoted_name(const fs::path& p) { return "\"" + p.filename().string() + "\""; }

// The cue sheet that names `track` as one of its files: the sheet of the
// same stem first, then every other sheet of the folder in listing order.
fs::path find_owning_cue(const fs::path& track) {
  // "game.bin" tries "game.cue" at once. "game (Track 2).bin" would try "game (Track 2).cue",
  // which usually does not exist, and so depends on the folder scan below.
  fs::path guess = track;
  guess.replace_extension(".cue");
  if (exists_quiet(guess)) {
    const CueSheet sheet = parse_cue_sheet(guess);
    // The stem alone proves nothing: a sheet that does not list this track is passed over, and the
    // scan goes on.
    if (sheet.usable() && names_file(sheet, track)) return guess;
  }
  const fs::path folder = track.parent_path();
  if (!is_directory_quiet(folder)) return {};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A failed open or step sets `ec` and ends the scan, with the same result as finding no sheet.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    // The same-stem sheet was already judged above, so it is not parsed twice.
    if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, guess)) continue;
    const CueSheet sheet = parse_cue_sheet(entry);
    if (sheet.usable() && names_file(sheet, track)) return entry;
  }
  return {};
}

// An image file with the sheet's stem: the lower-case extensions beside it
// first, then any entry of the folder with that exact stem and an image
// extension in any case.
fs::path find_sibling_image(const fs::path& cue) {
  // The order of kImageExtensions decides: with both game.bin and game.iso present, game.bin wins.
  for (const char* ext : kImageExtensions) {
    fs::path candidate = cue;
    candidate.replace_extension(ext);
    if (exists_quiet(candidate) && !is_directory_quiet(candidate)) return candidate;
  }
  const fs::path folder = cue.parent_path();
  if (!is_directory_quiet(folder)) return {};
  const fs::path stem = cue.stem();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    // On a case-sensitive file system this pass finds game.BIN for game.cue, which the fixed
    // lower-case names above miss. The stem itself must still match exactly.
    if (entry.stem() != stem) continue;
    for (const char* ext : kImageExtensions)
      if (path_has_extension_ci(entry, ext)) return entry;
  }
  return {};
}

// Ends in one of three ways: the sheet is mounted, a single image replaces it, or only a message
// is set and the mount path stays on the sheet.
void resolve_cue(DiscPathResolution& r) {
  const CueSheet sheet = parse_cue_sheet(r.requested);
  const uint64_t data_index = sheet.data_file_index();
  if (sheet.usable()) {
    r.via_cue = true;
    // An index past the end of the file list means no data file is known, so the sheet itself
    // stands in.
    r.data_path = data_index < sheet.files.size() ? sheet.files[data_index].path : r.requested;
    return;
  }
  fs::path replacement;
  // The data track's own file is preferred, since another BINARY file of the sheet may hold only
  // audio.
  if (data_index < sheet.files.size() && sheet.files[data_index].binary && sheet.files[data_index].exists) {
    replacement = sheet.files[data_index].path;
  } else {
    for (const CueFileRef& f : sheet.files) {
      if (f.binary && f.exists) {
        replacement = f.path;
        break;
      }
    }
  }
  // Looked for only when the sheet names no existing BINARY file; the search then goes by the
  // sheet's stem.
  if (replacement.empty()) replacement = find_sibling_image(r.requested);
  if (!replacement.empty()) {
    r.mount_path = r.data_path = absolute_or_self(replacement);
    r.fell_back = true;
    r.message = "The cue sheet " + quoted_name(r.requested) +
                " does not resolve to a usable BINARY payload; falling back to " + quoted_name(r.mount_path) +
                ". CD audio tracks described by the cue will not be available.";
    return;
  }
  r.message = "The cue sheet " + quoted_name(r.requested);
  // The first cause that applies is reported, so an unreadable sheet is never described as one
  // that names no FILE.
  if (!sheet.loaded) {
    r.message += " could not be read.";
  } else if (sheet.has_non_binary_file()) {
    r.message +=
        " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
        "mounted.";
  } else if (sheet.files.empty()) {
    r.message += " names no FILE.";
  } else {
    std::string missing;
    for (const CueFileRef& f : sheet.files) {
      if (f.exists) continue;
      if (!missing.empty()) missing += ", ";
      missing += "\"" + f.name + "\"";
    }
    r.message += " references files that are not next to it: " + missing + ".";
  }
}

void resolve_track_file(DiscPathResolution& r) {
  const fs::path cue = find_owning_cue(r.requested);
  // Without an owning sheet the result is left untouched, and the image is mounted directly.
  if (cue.empty()) return;
  const CueSheet sheet = parse_cue_sheet(cue);
  const uint64_t data_index = sheet.data_file_index();
  r.mount_path = absolute_or_self(cue);
  r.data_path = data_index < sheet.files.size() ? sheet.files[data_index].path : r.requested;
  r.via_cue = true;
  r.redirected_from_bin = true;
  // The swap to a one-track sheet sets no message; the flags still record it.
  if (sheet.tracks.size() >= 2)
    r.message = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested) +
                " so the disc's " + std::to_string(sheet.tracks.size()) +
                " tracks (including CD audio) are available.";
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
  DiscPathResolution r;
  // Made absolute before anything else because the searches need a parent folder: a bare
  // "game.bin" has an empty one, and the scan would give up.
  r.requested = absolute_or_self(path);
  r.mount_path = r.data_path = r.requested;
  if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;
  if (path_has_extension_ci(r.requested, ".cue")) {
    resolve_cue(r);
    return r;
  }
  for (const char* ext : kImageExtensions) {
    if (path_has_extension_ci(r.requested, ext)) {
      resolve_track_file(r);
      break;
    }
  }
  return r;
}

}  // namespace KestralonV4
