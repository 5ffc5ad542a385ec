#pragma once
// What a disc image is: whether it opens, whether it holds an ISO 9660
// volume, its volume identifier, boot serial and region, whether it is the
// disc the caller expected, optionally the CRC-32 of its content, its table of
// contents as the reader mounts it, and whether it meets a netplay
// requirement. Identification refuses nothing by itself and never throws for
// a bad image: every outcome is a set of flags plus one sentence for the
// player.
//
// The table-of-contents fingerprint condenses the disc layout that two
// netplay peers must share (track count, lead-out, every track's position)
// into one SHA-256: the text
//
//   kestralon-toc-v1
//   tracks=N
//   leadout=L
//   t=i,a=0|1,start=S,pregap=P        (one line per track)
//
// every line ended by a line feed, hashed and written as 64 lower-case
// hexadecimal digits.

#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace KestralonV4 {

// What netplay requires of a disc (the build's default comes from the game
// configuration's [netplay] table).
struct NetplayDiscExpect {
  bool require_cue = false;           // a CHD, or a cue sheet mounted without fallback
  int32_t required_tracks = 0;        // below 1: any
  bool check_leadout = false;         // compare the lead-out
  uint32_t required_leadout_lba = 0;  // the mounted sector count
  std::string required_disc_fp;       // lower-case hexadecimal; empty: any
};

struct DiscIdentity {
  bool opened = false;         // the image (or, for a CHD, the reader) opened
  bool iso9660_found = false;  // a primary volume descriptor at sector 16
  std::string volume_id;       // bytes 40..71 as they are, trailing blanks and tabs removed
  std::string serial;          // the boot serial, normally ABCD-12345
  std::string region;          // "NTSC-U", "PAL", "NTSC-J" or empty
  bool serial_given = false;   // the caller named an expected serial
  bool serial_matches = false; // ... and it was found on the disc
  bool crc_valid = false;      // crc32 was computed
  uint32_t crc32 = 0;
  bool crc_check = false;      // the caller asked for the CRC to be compared
  bool crc_matches = false;
  bool via_cue = false;             // from the path resolution
  bool is_chd = false;              // the mount path ends in ".chd"
  bool fell_back = false;           // from the path resolution
  bool redirected_from_bin = false; // from the path resolution
  bool toc_mounted = false;    // the reader mounted the image; the fields below hold
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;
  bool netplay_ok = true;
  std::string netplay_detail;
  std::string error;           // one sentence for the player; the last failure wins
};

// Identifies the image at `path` (resolved with resolve_disc_path). The
// expected CRC is looked at only when both `check_crc` and `compute_crc` are
// set; without `netplay` no netplay requirement is applied. Only reads files;
// the image part of the answer (all but the CRC and the netplay judgement) is
// remembered for an image whose files are unchanged and older than two
// seconds, and read again when any of them changes.
DiscIdentity identify_disc(const std::filesystem::path& path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay);

// How many identifications read their image (the rest were answered from a
// settled, unchanged image identified before in this run).
uint64_t identify_disc_scans();

// The fingerprint text of a mounted reader (before hashing), and its digest.
std::string disc_toc_fingerprint_text(const PS1::ISOReader& reader);
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);

// Judges the identity against the requirement; writes only netplay_ok and
// netplay_detail.
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// Lower-case hexadecimal of a digest.
std::string disc_hex_digest(const uint8_t* bytes, size_t count);

}  // namespace KestralonV4
