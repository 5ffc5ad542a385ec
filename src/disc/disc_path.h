#pragma once
// Which image a disc choice mounts. Players point at whatever file they have:
// a cue sheet, one of the track files a sheet names, a single image, a CHD,
// or a sheet whose track files were moved. resolve_disc_path turns that into
// what the image reader opens and which single file holds the data track, and
// says so in one sentence whenever it mounts something other than what was
// chosen or cannot make sense of a sheet. It never opens an image; it only
// looks at names, folders and cue sheets (read afresh at every call).

#include <filesystem>
#include <string>

namespace KestralonV4 {

// Extensions of single image files, in the order they are tried.
inline constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

struct DiscPathResolution {
  std::filesystem::path requested;   // the caller's path made absolute
  std::filesystem::path mount_path;  // what the image reader opens
  std::filesystem::path data_path;   // the file holding the data track
  bool via_cue = false;              // mounted through a usable cue sheet
  bool redirected_from_bin = false;  // a track file was chosen; its sheet is mounted
  bool fell_back = false;            // an unusable sheet was replaced by a single image
  std::string message;               // for the player; empty when mounted as chosen
};

// Never fails: an unresolvable choice comes back with mount and data path
// equal to `requested`, with or without a message.
DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

}  // namespace KestralonV4
