#pragma once
// The boot executable on the disc: its program text (the bytes after the
// 2,048-byte PS-X EXE header), which program entry keeps as the reference the
// text image guard compares guest RAM with.

#include <cstdint>
#include <string>

// Boot executables larger than this are not read (guest RAM is 2 MiB).
inline constexpr uint32_t kDiscBootImageMaxBytes = 8u << 20;

// Finds the boot executable on the disc image at `disc_path`, under the name
// the host knows (`exe_name`, a name or host path, may be empty) or through
// the "cdrom:" path of the disc's SYSTEM.CNF, and returns its bytes after the
// header in a buffer from malloc (the caller frees it). On success *size gets
// the buffer's length and *on_disc_name the name it was found under; on
// failure null, and neither is written.
uint8_t* psx_read_disc_boot_image(const std::string& exe_name, const std::string& disc_path, uint32_t* size,
                                  std::string* on_disc_name);

// The boot executable's PS-X EXE header, found as above: its entry (pc0).
// False when the disc has no such executable or its header is not a PS-X
// EXE's.
bool psx_read_disc_boot_entry(const std::string& exe_name, const std::string& disc_path, uint32_t* entry,
                              std::string* on_disc_name);

// The text after the last '/' or '\', or the whole text when it has neither.
std::string last_component(const std::string& path);
