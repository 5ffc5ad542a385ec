#pragma once
// The save-state module's state shared by its slot files and its requests.

#include <cstddef>
#include <cstdint>
#include <string>

namespace savestate {

struct Config {
  int configured = 0;
  uint32_t bios_checksum = 0;
  uint32_t entry_pc = 0;
  // The folders are kept whole, however long: a path cut to fit a buffer
  // would name some other folder.
  std::string root;
  char bios_token[32] = {};
  std::string dir;
  uint32_t openbios_wordsum = 0;
  int disc_number = 0;
  int disc_roster[8] = {};
  int disc_roster_count = 0;
  int cross_disc_off = 0;
  char content_token[71] = {};
  int content_scope_valid = 1;
};
extern Config g_config;

inline bool slot_valid(int slot) { return slot >= 0 && slot <= 12; }
// The slot's file with `extension` on `disc` (0: the plain name); empty
// when unconfigured, the content scope is invalid or the slot is out of
// range.
std::string slot_file(int slot, int disc, const char* extension);
// The same into a caller's buffer; false also when it does not fit.
bool slot_file(int slot, int disc, const char* extension, char* out, std::size_t size);
// Creates the folder and its parents (mode 0755, errors ignored).
void make_dirs(const std::string& path);
// Whether the file exists with a size above 0 (and its modification time).
bool file_nonempty(const char* path, int64_t* mtime);
// Drops every posted request (content scope or title block changed).
void cancel_pending_states();

}  // namespace savestate
