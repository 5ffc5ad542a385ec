#pragma once
// Whole-file reads of files that come from outside (named by the player, a
// configuration file or the command line). Such a name may point at a folder,
// a FIFO, a device such as /dev/zero or a file of many gigabytes; reading it
// whole would block forever or take all memory. So every whole-file read goes
// through here: the name is checked before the file is opened for reading (a
// regular file no larger than its kind's limit), the open never blocks, and
// the read stops once more bytes arrive than the limit allows (a file that
// grows or is swapped while it is read).
//
// Each kind of file has a limit; a reader of a new kind defines its own
// BoundedFileKind next to it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace psx {

struct BoundedFileKind {
  const char* what;         // for messages: "BIOS image", "configuration file", ...
  std::uint64_t max_bytes;  // the largest file of this kind that is read
};

// A BIOS ROM image: every known image is 512 KiB.
inline constexpr BoundedFileKind kBiosImageFile{"BIOS image", 512u * 1024u};
// A PS-X executable: the largest fits the 8 MiB of an extended RAM.
inline constexpr BoundedFileKind kExecutableFile{"PS-X executable", 8u * 1024u * 1024u};
// A text configuration file (game.toml, settings.toml, key bindings, manifests).
inline constexpr BoundedFileKind kConfigFile{"configuration file", 4u * 1024u * 1024u};
// A remembered-path file (bios.cfg, disc.cfg): one line.
inline constexpr BoundedFileKind kRememberedPathFile{"remembered path file", 64u * 1024u};
// A picture the program shows (window icon, bezel artwork).
inline constexpr BoundedFileKind kPictureFile{"picture", 32u * 1024u * 1024u};
// A cue sheet: a small text file naming a disc's track files.
inline constexpr BoundedFileKind kCueSheetFile{"cue sheet", 1u * 1024u * 1024u};
// A disc image file (single image, a cue sheet's track file, a CHD). Never
// read whole, only checked before it is opened; a CD holds about 1 GB, and
// this leaves room for overburnt dumps without admitting anything absurd.
inline constexpr BoundedFileKind kDiscImageFile{"disc image", 4ull * 1024u * 1024u * 1024u};

// Checks `path` without reading it: it must name (after links) an existing
// regular file of at most kind.max_bytes, and hold no NUL character. On
// success the size goes to *size (when not null). On failure *error (when not
// null) receives a short reason such as "is a folder, not a file" or "is
// 600000000 bytes; a BIOS image has at most 524288".
bool check_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                        std::uint64_t* size, std::string* error);

// Reads the whole file into *out after the checks above; false with the
// reason in *error when it is refused or cannot be read (*out is then
// empty).
bool read_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                       std::string* out, std::string* error);
bool read_bounded_file(const std::filesystem::path& path, const BoundedFileKind& kind,
                       std::vector<std::uint8_t>* out, std::string* error);

// The same read for callers that treat a missing file differently from one
// that is there but refused (for example: write the defaults only when
// nothing is there, never over a file that merely could not be read).
enum class BoundedRead {
  ok = 0,
  missing,     // nothing exists at the path
  refused,     // it exists but is not a regular file of at most the limit
  unreadable,  // it could not be opened or read
};
BoundedRead read_bounded_file_status(const std::filesystem::path& path, const BoundedFileKind& kind,
                                     std::string* out, std::string* error);

}  // namespace psx
