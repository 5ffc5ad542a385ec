#pragma once
// The reader of .kestmod package archives: ZIP files of stored and deflated
// entries with the package's manifest.toml at the root, read whole into
// memory and decompressed by a DEFLATE decoder of our own. The installer,
// the manifest reader (payload files, package-relative names), the tests
// and the fuzz targets use these; the system never writes archives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bounded_file.h"

namespace KestralonV4 {

// An archive, or a payload file a package names: at most 256 MiB.
inline constexpr psx::BoundedFileKind kModArchiveFile{"mod package file", 268435456u};
// The expanded size of all entries of one archive.
inline constexpr uint64_t kModArchiveExpandedLimit = 268435456u;
inline constexpr uint32_t kModArchiveMaxEntries = 4096;

// One central-directory entry.
struct ZipEntry {
  std::string name;  // backslashes turned into '/'; a directory keeps its '/'
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
};

// The whole file (a regular file of at most 256 MiB); false with "cannot
// open <path>", "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);
// A relative path of 1 to 512 bytes whose normal form has no empty, "." or
// ".." part, not beginning with '/', '\' or a drive letter.
bool safe_archive_name(const std::string& name);
// The central directory; false with the first problem found.
bool parse_zip(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);
// The bytes of one file entry, decompressed and checked against its CRC-32.
bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                    std::string* error);
// A raw DEFLATE stream (RFC 1951) that must inflate to exactly `expected`
// bytes.
bool inflate_deflate(const uint8_t* data, std::size_t size, uint32_t expected, std::vector<uint8_t>& out);

}  // namespace KestralonV4
