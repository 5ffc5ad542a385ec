#pragma once
// Our reader of CHD ("MComprHD") version 5 files, as chdman makes them for
// CD images: the header, the hunk map (plain, or compressed with its
// Huffman-coded hunk types and CRC-16), metadata by tag and index, and one
// decompressed hunk at a time. Hunks are stored raw, as references to earlier
// hunks ("self"), or compressed with the CD codecs cdlz (LZMA), cdzl
// (deflate), cdfl (FLAC) and cdzs (zstd); Mode 1 and Mode 2 Form 1 frames
// stored without sync and parity get both back.
//
// Only what the disc image reader needs: files are opened read-only and
// never with a parent. Versions 3 and 4 and files that depend on a parent
// are refused with a reason. Every size in the file is checked against the
// file before it is used; nothing is printed.

#include <cstdint>
#include <string>

// Results; 0 is success. Metadata lookups that find no entry answer
// kChdMetadataNotFound (19), distinct from every real failure.
enum ChdError : int {
  kChdNone = 0,
  kChdOutOfMemory = 2,
  kChdInvalidFile = 3,       // not a CHD, or a header that cannot be
  kChdInvalidParameter = 4,
  kChdInvalidData = 5,       // a map, metadata or hunk that contradicts the file
  kChdFileNotFound = 6,      // missing, or not a regular file
  kChdRequiresParent = 7,
  kChdReadError = 9,
  kChdCodecError = 11,       // a codec this reader does not have
  kChdHunkOutOfRange = 13,
  kChdDecompressionError = 14,
  kChdUnsupportedVersion = 18,
  kChdMetadataNotFound = 19,
};

// chd_open's mode: read-only is the only one.
inline constexpr int kChdOpenRead = 1;

// Four-letter tags ("CHT2", "cdlz") as big-endian 32-bit values.
constexpr uint32_t chd_tag(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

struct ChdHeader {
  uint32_t length = 0;           // 124 for version 5
  uint32_t version = 0;
  uint32_t compressors[4] = {};  // codec tags; 0 = none
  uint64_t logical_bytes = 0;
  uint64_t map_offset = 0;
  uint64_t meta_offset = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
  uint32_t hunk_count = 0;       // ceil(logical_bytes / hunk_bytes)
  uint64_t unit_count = 0;       // ceil(logical_bytes / unit_bytes)
  uint8_t raw_sha1[20] = {};     // of the hunk data ("Data SHA1")
  uint8_t sha1[20] = {};         // of the data and the metadata
  uint8_t parent_sha1[20] = {};  // all zero: no parent
};

struct ChdFile;

// Limits on what a header may ask for; a CD image needs far less.
inline constexpr uint32_t kChdMaxHunkBytes = 1u << 22;
inline constexpr uint64_t kChdMaxLogicalBytes = uint64_t{4} << 30;
inline constexpr uint64_t kChdMaxHunks = uint64_t{1} << 20;

// Opens `path` read-only (mode kChdOpenRead, `parent` null) and decodes its
// map. On success *file owns the open file; on failure it is null and
// `reason` (when given) receives a sentence more precise than the code, such
// as "CHD version 4 is not supported (only version 5 can be read)".
int chd_open(const char* path, int mode, ChdFile* parent, ChdFile** file, std::string* reason = nullptr);
void chd_close(ChdFile* file);
// The header of an open file (null for a null file).
const ChdHeader* chd_get_header(const ChdFile* file);
// The `index`-th metadata entry with `tag`: copies at most `output_max` bytes
// into `output` and reports the entry's full length, tag and flags (each
// out-pointer may be null). kChdMetadataNotFound when there is no such entry.
int chd_get_metadata(ChdFile* file, uint32_t tag, uint32_t index, void* output, uint32_t output_max,
                     uint32_t* result_length, uint32_t* result_tag, uint8_t* result_flags);
// Decompresses hunk `hunk` into `buffer` (hunk_bytes long) and checks it
// against the map's CRC-16 where the map has one. Once hunks are read in
// order, the compressed ones after the last read are decoded ahead on a few
// threads of the file's own (PSX_CHD_READAHEAD=0: none); results and errors
// are the same either way. One thread reads a file at a time.
int chd_read(ChdFile* file, uint32_t hunk, void* buffer);
// A sentence for a result code.
const char* chd_error_string(int error);
// Frames whose sync and parity the reader restored since the file opened
// (tests check that compressed Mode 1 data really went through that path).
uint64_t chd_ecc_restored_frames(const ChdFile* file);
