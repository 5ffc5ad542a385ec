// Verified mod media: a donor the player supplies, normalised to its
// canonical byte stream and accepted only when its size and SHA-256 are the
// declared ones. Sizes are checked against the declaration and the image's
// own sector count before anything is allocated.
#include "mods/runtime/mod_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/psx_sha256.h"
#include "disc/iso_reader.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// Each format has a loader that turns the donor into one flat byte vector, and load_mod_media
// picks the loader, hashes the result and hands it out only when the digest matches. The loaders
// and their helpers report a refusal by throwing MediaFailure, which load_mod_media turns into
// false and a message. The two disc loaders take their length from data_track_length and then copy
// sector by sector. ModMode2Disc works afterwards on bytes of the Mode 2 layout: it holds a bare
// pointer, so the buffer must outlive it, and it walks the directories again on each lookup.
constexpr uint64_t kMode2Limit = 1051200000ull;
// 512 MiB. The Mode 2 limit above is exactly 450000 sectors of 2336 bytes. Both bound the declared
// size before a buffer of that size is allocated.
constexpr uint64_t kOtherLimit = 536870912ull;
// A raw sector is 2352 bytes; without its 12 sync and 4 header bytes 2336 remain. They begin with
// the 8-byte subheader, so user data sits at offset 8 of a stored sector.
constexpr uint64_t kMode2Sector = 2336;
// 16 MiB, the cap for one directory extent in find and for one whole file in read.
constexpr uint64_t kMaxFileBytes = 16777216;

// Carries the refusal text out of nested helpers. It derives from std::runtime_error, so the one
// catch in load_mod_media handles it together with allocation failures.
struct MediaFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Uppercase digits are refused because the digest is later compared as text with lowercase output.
bool lower_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not land
// in the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24; }

// Type 1, "CD001", version 1 (the user data of a primary volume descriptor).
bool pvd_header(const uint8_t* u) { return u[0] == 1 && std::memcmp(u + 1, "CD001", 5) == 0 && u[6] == 1; }
// The logical block size is stored in both byte orders: 2048 is 00 08 little-endian, then 08 00
// big-endian.
bool block_2048(const uint8_t* u) { return u[128] == 0 && u[129] == 8 && u[130] == 8 && u[131] == 0; }

// The length of the image's first (data) track, or a failure message.
uint32_t data_track_length(PS1::ISOReader& reader, const char* mismatch) {
  // With a second track, the data track ends where that track's pregap begins; otherwise the whole
  // image counts.
  const uint32_t length = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
  // At least 17 sectors are needed so that sector 16, the volume descriptor, exists.
  if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || length < 17) throw MediaFailure(mismatch);
  return length;
}

void open_image(PS1::ISOReader& reader, const fs::path& path, const char* failure) {
  if (!reader.Open(path.string())) throw MediaFailure(failure);
}

std::vector<uint8_t> load_mode2(const fs::path& path, uint64_t size) {
  PS1::ISOReader reader;
  open_image(reader, path, "cannot open Mode-2 donor disc");
  const uint32_t length = data_track_length(reader, "Mode-2 donor data-track size does not match");
  // Checked before the allocation: a track of 1000 sectors must be declared as 2336000 bytes.
  if (static_cast<uint64_t>(length) * kMode2Sector != size)
    throw MediaFailure("Mode-2 donor data-track size does not match");
  std::vector<uint8_t> out(size);
  uint8_t raw[2352];
  for (uint32_t lba = 0; lba < length; ++lba) {
    // Byte 15 of a raw sector is its mode, and bytes 16 to 19 are repeated at 20 to 23 as the
    // second copy of the subheader. A sector whose copies differ is refused.
    if (!reader.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
      throw MediaFailure("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    std::memcpy(out.data() + static_cast<uint64_t>(lba) * kMode2Sector, raw + 16, kMode2Sector);
  }
  // Sector 16 starts at 16 * 2336 = 37376, and its user data 8 bytes later at 37384.
  const uint8_t* u = out.data() + 16 * kMode2Sector + 8;
  // The volume's sector count is stored in both byte orders. The copies must agree and must not be
  // smaller than the track.
  if (!pvd_header(u) || le32(u + 80) != be32(u + 84) || le32(u + 80) < length || !block_2048(u))
    throw MediaFailure("Mode-2 donor has an invalid ISO9660 volume");
  return out;
}

std::vector<uint8_t> load_disc(const fs::path& path, uint64_t size) {
  PS1::ISOReader reader;
  open_image(reader, path, "cannot open donor disc");
  uint8_t u[2048];
  // The descriptor is read and checked before the length, so an image without a 2048-byte volume
  // gets its own message.
  if (!read_disc_sector(reader, 16, u) || !pvd_header(u) || !block_2048(u))
    throw MediaFailure("donor disc is not a 2048-byte ISO9660 volume");
  const uint32_t length = data_track_length(reader, "donor data-track size does not match");
  if (le32(u + 80) != be32(u + 84) || length > le32(u + 80) || static_cast<uint64_t>(length) * 2048 != size)
    throw MediaFailure("donor data-track size does not match");
  std::vector<uint8_t> out(size);
  std::string why;
  for (uint32_t lba = 0; lba < length; ++lba)
    if (!read_disc_sector(reader, lba, out.data() + static_cast<uint64_t>(lba) * 2048, &why)) throw MediaFailure(why);
  return out;
}

std::vector<uint8_t> load_file(const fs::path& path, const std::string& format, uint64_t size) {
  std::error_code ec;
  const uint64_t on_disk = fs::file_size(path, ec);
  if (ec) throw MediaFailure(ec.message());
  if (!fs::is_regular_file(path, ec)) throw MediaFailure("donor file size does not match");
  // The size on disk must equal the declared one before the buffer is allocated.
  if (on_disk != size) throw MediaFailure("donor file size does not match");
  const bool rom = format == "n64-rom";
  // A multiple of 4 keeps the pair swap and the four-byte reversal below inside the buffer.
  if (rom && (size < 64 || size > 67108864 || size % 4 != 0)) throw MediaFailure("invalid N64 ROM size");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out(size);
  // The peek after a full read must hit the end of the file, which catches a file that grew after
  // its size was taken.
  if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)) || in.peek() != EOF)
    throw MediaFailure("cannot read complete donor file");
  if (rom) {
    const uint8_t* h = out.data();
    // Already in the canonical big-endian order, so nothing is moved.
    if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) {
    } else if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
      // Pairs are swapped: 37 80 40 12 becomes 80 37 12 40.
      for (uint64_t i = 0; i < size; i += 2) std::swap(out[i], out[i + 1]);
    } else if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
      // Groups of four are reversed: 40 12 37 80 becomes 80 37 12 40.
      for (uint64_t i = 0; i < size; i += 4) std::reverse(out.begin() + i, out.begin() + i + 4);
    } else {
      throw MediaFailure("unrecognized N64 ROM byte order");
    }
  }
  return out;
}

}  // namespace

bool read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out, std::string* error) {
  uint8_t raw[2352];
  // The raw sector is tried first because its mode byte tells where the user data starts. A raw
  // sector of another mode is an error and does not fall through to the cooked read.
  if (reader.ReadRawSector(lba, raw)) {
    if (raw[15] == 1) {
      std::memcpy(out, raw + 16, 2048);
      return true;
    }
    if (raw[15] == 2) {
      std::memcpy(out, raw + 24, 2048);
      return true;
    }
    if (error) *error = "donor volume contains a non-data sector";
    return false;
  }
  if (reader.ReadSector(lba, out)) return true;
  if (error) *error = "cannot read donor volume sector";
  return false;
}

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* message) {
  out.reset();
  if (message) message->clear();
  try {
    const uint64_t limit = format == "psx-mode2" ? kMode2Limit : kOtherLimit;
    // An unknown format gets the smaller limit here and is refused by the format chain below.
    if (size == 0 || size > limit || !lower_hex64(sha256)) throw MediaFailure("invalid donor size or SHA-256");
    std::vector<uint8_t> bytes;
    if (format == "psx-mode2")
      bytes = load_mode2(path, size);
    else if (format == "psx-disc")
      bytes = load_disc(path, size);
    else if (format == "file" || format == "n64-rom")
      bytes = load_file(path, format, size);
    else
      throw MediaFailure("unsupported donor media format");
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands at index 64.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // The digest covers the canonical bytes, so the same N64 ROM in three byte orders matches one
    // declared value.
    if (sha256 != hex) throw MediaFailure("donor SHA-256 does not match");
    out = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return true;
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return false;
  }
}

// ---- Files inside a Mode-2 stream ----

bool ModMode2Disc::find(const std::string& path, uint64_t* start, uint64_t* size_out) const {
  *start = 0;
  *size_out = 0;
  // The stream must be whole sectors and reach at least through sector 16, where the descriptor is
  // read.
  if (!data || size % kMode2Sector != 0 || size < 17 * kMode2Sector) return false;
  const uint64_t sectors = size / kMode2Sector;
  const uint8_t* pvd = data + 16 * kMode2Sector + 8;
  if (!pvd_header(pvd)) return false;
  const uint8_t* root = pvd + 156;
  // The root directory's own record sits inside the descriptor and gives the first extent to
  // search.
  uint32_t extent = le32(root + 2), length = le32(root + 10);
  bool directory = true;

  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      // Empty parts are dropped, so "/data//a.bin" becomes "DATA" and "A.BIN". Both slash kinds
      // separate parts.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(static_cast<char>(path[i] >= 'a' && path[i] <= 'z' ? path[i] - 32 : path[i]));
    }
  }
  for (const std::string& p : parts)
    if (p == "." || p == "..") return false;

  for (const std::string& want : parts) {
    if (!directory) return false;
    if (length < 1 || length > kMaxFileBytes) return false;
    const uint64_t count = (static_cast<uint64_t>(length) + 2047) / 2048;
    // The addition is done in 64 bits, so a large extent cannot wrap past this bound.
    if (extent + count > sectors) return false;
    bool found = false;
    uint64_t left = length;
    for (uint64_t s = 0; s < count && !found; ++s) {
      const uint8_t* sector = data + (extent + s) * kMode2Sector;
      if (sector[2] & 0x20) return false;  // Form 2
      const uint8_t* user = sector + 8;
      const uint64_t valid = std::min<uint64_t>(2048, left);
      left -= valid;
      uint64_t at = 0;
      while (at < valid) {
        const uint8_t len = user[at];
        // A zero length ends the records of this sector; the search goes on in the next one.
        if (len == 0) break;
        // A record has 33 fixed bytes plus its name. The first two tests come first so that
        // reading the name length at offset 32 stays inside the valid bytes.
        if (len <= 33 || at + len > valid || 33u + user[at + 32] > len) return false;
        std::string name(reinterpret_cast<const char*>(user + at + 33), user[at + 32]);
        // Cuts the version suffix, so "A.BIN;1" is compared as "A.BIN".
        name = name.substr(0, name.find(';'));
        for (char& c : name)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (name == want) {
          const uint8_t* r = user + at;
          if (le32(r + 2) != be32(r + 6) || le32(r + 10) != be32(r + 14)) return false;
          extent = le32(r + 2);
          length = le32(r + 10);
          directory = (r[25] & 0x02) != 0;
          found = true;
          break;
        }
        at += len;
      }
    }
    if (!found) return false;
  }
  // An empty path leaves the root directory as the result and ends here, as does an empty file.
  if (directory || length == 0) return false;
  if (extent + (static_cast<uint64_t>(length) + 2047) / 2048 > sectors) return false;
  *start = extent;
  *size_out = length;
  return true;
}

bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
  out.clear();
  uint64_t start = 0, length = 0;
  if (!find(path, &start, &length) || length > kMaxFileBytes) return false;
  std::vector<uint8_t> bytes(length);
  // find has already checked that the extent fits the stream. A file of 2049 bytes takes 2048 from
  // the first sector and 1 from the second.
  for (uint64_t done = 0, s = start; done < length; ++s) {
    const uint8_t* sector = data + s * kMode2Sector;
    if (sector[2] & 0x20) return false;
    const uint64_t piece = std::min<uint64_t>(2048, length - done);
    std::memcpy(bytes.data() + done, sector + 8, piece);
    done += piece;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace KestralonV4
