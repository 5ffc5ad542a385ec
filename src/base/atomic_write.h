#pragma once
// Atomic replacement of a whole file: the destination holds either its old
// contents or exactly the new bytes, never a partial file.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes `bytes` to a fresh temporary file in the destination's folder, flushes
// and syncs it, then renames it over `dest`. Returns true when `dest` now holds
// exactly `bytes`. On false, `error_text` (when not null) receives the reason and
// `dest` is untouched; the temporary file is removed. Folders are not created.
// A temporary that cannot be made or written is reported as "the disk is full"
// when the disk (or the user's quota) is full, else as "temporary write failed".
//
// The temporary is created exclusively under an unpredictable name, so a file or
// link planted beside the destination can never be truncated or followed.
bool atomic_write_file(const std::filesystem::path& dest, std::string_view bytes,
                       std::string* error_text);

inline bool atomic_write_file(const std::filesystem::path& dest, const void* data,
                              std::size_t size, std::string* error_text) {
  return atomic_write_file(dest, std::string_view(static_cast<const char*>(data), size),
                           error_text);
}

// Like atomic_write_file, for a file that must stay inside the folder `root`:
// `relative` (relative, without "." or ".." parts) is followed from `root`
// one folder at a time, and no part of it may be a symbolic link (the root
// itself may be one). The temporary file is created exclusively in the final
// folder and renamed over the last part, so a link planted there is replaced,
// never followed. Folders are not created. On false `error_text` (when not
// null) receives the reason and nothing outside the temporary file was
// touched (which is removed again).
bool atomic_write_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string_view bytes, std::string* error_text);

// Makes the folders of `relative` (relative, without "." or ".." parts;
// empty: nothing to make) inside the existing folder `root`, one at a time
// and following no symbolic link (the root itself may be one): a part that
// exists must be a real folder. True when every folder exists afterwards; on
// false `error_text` (when not null) receives the reason.
bool make_folders_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string* error_text);

// The two halves of atomic_write_file, for writers that stream a file or
// must not replace one. create_temp_beside creates "<dest>.<pid>.XXXXXX.tmp"
// exclusively in dest's folder with the mode dest has (or the mode a newly
// created file would get) and returns its descriptor (-1 with the reason);
// *tmp_path receives its name. The caller writes it (and syncs it when it
// must be durable at once), closes it, then calls publish_temp, which moves
// it onto dest: with `replace` false it refuses (leaving dest alone, error
// "exists") when dest exists. On false the temporary is removed. With
// `sync_folder` the rename is made durable.
int create_temp_beside(const std::filesystem::path& dest, std::string* tmp_path, std::string* error_text);
bool publish_temp(const std::string& tmp_path, const std::filesystem::path& dest, bool replace, bool sync_folder,
                  std::string* error_text);

// Removes the temporaries that writers of this program left in `folder`
// when they were killed between writing and renaming: regular files named
// like the temporaries above ("<name>.<pid>.XXXXXX.tmp"), those of
// atomic_write_beneath (".<name>.<pid>.<16 hex>.tmp") and those of the
// memory-card writers ("<name>.tmp.<pid>.<n>"), whose process is no longer
// running. Files of a running process (this one included) stay. Returns the
// number removed.
int remove_stale_temporaries(const std::filesystem::path& folder);

// For tests: called with the temporary and the destination just before
// every publish_temp (and so every atomic_write_file) renames. Null clears.
using PublishHook = void (*)(const char* tmp_path, const char* dest);
void set_publish_hook(PublishHook hook);

}  // namespace psx
