// Files of the game disc as the game will see them (the committed patches
// and the files plugins replaced applied): an ISO 9660 lookup over the
// effective disc, whole-file reads for plugins and the resident packs, a
// file's location, and the replacement of a file by content appended to the
// disc. Paths ignore case and the entries' version suffix; "." and ".."
// never match. Main thread only; a read session keeps one reader per thread.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>

#include "disc/cd_ecc.h"
#include "disc/iso_reader.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_media_prepare.h"
#include "mods/runtime/mod_runtime_state.h"

using namespace KestralonV4;

namespace {

// Equal to 360000 sectors of 2048 bytes. The read, extent and replace calls below all refuse a
// larger file.
constexpr uint64_t kMaxDiscFile = 737280000;
// The largest multiple of 2048 that fits in 32 bits. find_effective_file refuses a directory
// record claiming more than this before it counts sectors.
constexpr uint64_t kMaxDirectory = 4294965248ull;

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Folds ASCII letters only and ignores the locale. Both sides of a name comparison must go through
// it.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Splits on either slash and drops empty parts, so "\\data//movie.str" gives DATA and MOVIE.STR.
// An empty path or a lone slash gives no components, which find_effective_file answers with the
// root directory.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.push_back(upper(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(upper(part));
  return out;
}

// The reader is open on path whenever it is set. active counts the nested sessions of this thread,
// and the reader is kept only while it is above zero.
struct ModDiscReadSessionState {
  int active = 0;
  std::string path;
  std::unique_ptr<PS1::ISOReader> reader;
};
ModDiscReadSessionState& read_session() {
  // Being thread-local, a session opened on one thread is not seen by another, and the state needs
  // no lock.
  thread_local ModDiscReadSessionState session;
  return session;
}

// The CD-ROM EDC: reflected CRC-32 with polynomial 0xD8018001, initial 0.
uint32_t cd_edc(const uint8_t* data, size_t n) {
  // Built once, on the first call. Entry i is the remainder of the single byte i after eight
  // shifts, which lets the loop below consume a whole byte per step.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0);
      t[i] = v;
    }
    return t;
  }();
  uint32_t edc = 0;
  for (size_t i = 0; i < n; ++i) edc = (edc >> 8) ^ table[(edc ^ data[i]) & 0xFF];
  return edc;
}

// Start is a sector number and size a byte count, both as the directory record gives them.
struct FileLocation {
  uint32_t start = 0;
  uint32_t size = 0;
  bool directory = false;
};

// Looks the path up on the mounted disc (through the thread's read session).
bool mounted_file(const std::string& path, PS1::ISOReader& fallback, FileLocation& where, std::string* why) {
  const std::filesystem::path disc = mounted_disc_path(state());
  if (disc.empty()) {
    if (why) *why = "no disc mounted";
    return false;
  }
  PS1::ISOReader* reader = mod_disc_read_reader(disc.string(), fallback);
  if (!reader) {
    if (why) *why = "cannot open disc";
    return false;
  }
  // A directory is reported as not found, so callers that get true hold a file. This also covers
  // the root, which an empty component list resolves to.
  if (!find_effective_file(*reader, path, &where.start, &where.size, &where.directory, nullptr) || where.directory) {
    if (why) *why = "not found on the disc";
    return false;
  }
  return true;
}

}  // namespace

namespace KestralonV4 {

// Yields the 2048 user bytes of one sector with replaced files and patches applied. Appended
// extents are looked at first, since their sectors come from memory and not from the image. On
// false, out may already have been written and must not be used.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
  RuntimeMods& s = state();
  if (s.disc_overlay_disabled) return false;
  // The test subtracts only after lba >= e.start holds, so it cannot wrap. With start 200000 and
  // count 3 it accepts 200000 to 200002.
  for (const ModDiscExtent& e : s.extents)
    if (lba >= e.start && lba - e.start < e.count) {
      // An extent stores 2336 bytes per sector, without sync and header: an 8-byte subheader, then
      // the user data. psx_mod_replace_disc_file builds this same layout, so both must change
      // together.
      std::memcpy(out, e.data + static_cast<size_t>(lba - e.start) * 2336 + 8, 2048);
      return mod_runtime_patch_effective_sector(lba, 0, out, 2048);
    }
  uint8_t raw[2352];
  if (reader.ReadRawSector(lba, raw)) {
    // Byte 15 of a raw sector is its mode. Mode 1 has no subheader, so the user data starts at 16,
    // straight after 12 sync and 4 header bytes.
    if (raw[15] == 1) {
      if (!mod_runtime_patch_effective_sector(lba, 1, raw, 2352)) return false;
      std::memcpy(out, raw + 16, 2048);
      return mod_runtime_patch_effective_sector(lba, 0, out, 2048);
    }
    // Bit 0x20 of the submode byte marks a Form 2 sector, whose payload is not the 2048 bytes this
    // function promises, so it is refused.
    if (raw[15] != 2 || (raw[18] & 0x20) != 0) return false;
    if (!mod_runtime_patch_effective_sector(lba, 1, raw, 2352)) return false;
    // Mode 2 Form 1 data starts at 24: 16 bytes of sync and header, then the 8-byte subheader.
    std::memcpy(out, raw + 24, 2048);
    return true;
  }
  if (!reader.ReadSector(lba, out)) return false;
  return mod_runtime_patch_effective_sector(lba, 0, out, 2048);
}

// Walks the directories from the root, one path component at a time, and reads each sector through
// read_effective_user_sector so that patched directory records count. The output pointers may be
// null and are written only on success.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t* start, uint32_t* size,
                         bool* directory, uint64_t* record_offset) {
  uint8_t sector[2048];
  if (!read_effective_user_sector(reader, 16, sector)) return false;
  // Sector 16 must hold the primary volume descriptor: type 1 and the identifier CD001.
  if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
  // The root directory's record sits at byte 156 of the descriptor. Its extent is at offset 2 and
  // its length at offset 10, hence 158 and 166.
  uint32_t at = le32(sector + 158);
  uint32_t length = le32(sector + 166);
  bool is_dir = true;
  uint64_t record = 0;
  for (const std::string& name : components(path)) {
    // A component below a plain file fails here, as in "A.TXT/B", because the previous step left
    // is_dir false.
    if (!is_dir || length == 0 || length > kMaxDirectory) return false;
    bool found = false;
    // Rounds up in 64 bits, so a length near the 32-bit limit cannot wrap. A length of 2049 gives
    // 2 sectors.
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(length) + 2047) / 2048);
    for (uint32_t k = 0; k < sectors && !found; ++k) {
      if (!read_effective_user_sector(reader, at + k, sector)) return false;
      for (uint32_t off = 0; off < 2048;) {
        const uint32_t len = sector[off];
        // Records do not cross sector boundaries. A zero length marks the unused rest of this
        // sector, and the search goes on with the next one.
        if (len == 0) break;
        // The fixed part of a record takes 33 bytes and at least one name byte must follow. A
        // record breaking this or running past the sector ends the whole lookup, since the next
        // offset could not be relied on.
        if (len <= 33 || off + len > 2048) return false;
        const uint32_t name_len = sector[off + 32];
        if (33 + name_len > len) return false;
        std::string entry(reinterpret_cast<const char*>(sector + off + 33), name_len);
        // One-byte names 0 and 1 are the directory itself and its parent. Clearing them keeps them
        // from matching.
        if (name_len == 1 && (entry[0] == 0 || entry[0] == 1)) entry.clear();
        const size_t semi = entry.find(';');
        if (semi != std::string::npos) entry.resize(semi);
        if (!entry.empty() && upper(entry) == name) {
          // Byte position of the record in a disc image of 2048-byte sectors. It must be taken
          // before at is overwritten: directory sector 23 and offset 96 give 23 * 2048 + 96 =
          // 47200.
          record = (static_cast<uint64_t>(at) + k) * 2048 + off;
          at = le32(sector + off + 2);
          length = le32(sector + off + 10);
          // Bit 1 of the flags byte marks a directory.
          is_dir = (sector[off + 25] & 0x02) != 0;
          found = true;
          break;
        }
        off += len;
      }
    }
    if (!found) return false;
  }
  if (start) *start = at;
  if (size) *size = length;
  if (directory) *directory = is_dir;
  if (record_offset) *record_offset = record;
  return true;
}

}  // namespace KestralonV4

namespace KestralonV4 {

ModDiscReadSession::ModDiscReadSession() { ++read_session().active; }

// Only the end of the outermost session closes the reader. It has to run on the thread that opened
// the session, as the count is per thread.
ModDiscReadSession::~ModDiscReadSession() {
  ModDiscReadSessionState& session = read_session();
  if (--session.active > 0) return;
  session.active = 0;
  session.reader.reset();
  session.path.clear();
}

// Outside a session the caller's fallback is opened and returned, so the result lives only as long
// as that object. Inside one the session owns the reader, and the pointer holds until the session
// ends or another path is requested.
PS1::ISOReader* mod_disc_read_reader(const std::string& path, PS1::ISOReader& fallback) {
  ModDiscReadSessionState& session = read_session();
  if (session.active <= 0) return fallback.Open(path) ? &fallback : nullptr;
  if (session.reader && session.path == path) return session.reader.get();
  // The old reader is dropped before the new one is tried, so a failed open leaves the session
  // empty and never pairs a reader with the wrong path.
  session.reader.reset();
  session.path.clear();
  auto reader = std::make_unique<PS1::ISOReader>();
  if (!reader->Open(path)) return nullptr;
  session.reader = std::move(reader);
  session.path = path;
  return session.reader.get();
}

// Returns whole sectors, so out is usually longer than the file: a size of 5000 gives 3 sectors
// and 6144 bytes, and callers must cut at *size. A max_size of 0 sets no limit beyond
// kMaxDiscFile.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out,
                                        uint32_t* start, uint32_t* size, std::string* error) {
  out.clear();
  if (start) *start = 0;
  if (size) *size = 0;
  const auto fail = [&](const std::string& why) {
    out.clear();
    if (error) *error = path + ": " + why;
    return false;
  };
  try {
    PS1::ISOReader fallback;
    FileLocation where;
    std::string why;
    if (!mounted_file(path, fallback, where, &why)) return fail(why);
    if (where.size == 0 || where.size > kMaxDiscFile || (max_size != 0 && where.size > max_size))
      return fail("unsupported size " + std::to_string(where.size));
    const std::filesystem::path disc = mounted_disc_path(state());
    PS1::ISOReader* reader = mod_disc_read_reader(disc.string(), fallback);
    if (!reader) return fail("cannot open disc");
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(where.size) + 2047) / 2048);
    // The directory's size is checked against the disc before anything is
    // allocated: a record may claim far more than the image holds.
    uint64_t end = reader->GetSectorCount();
    // Replaced files lie beyond the end of the image, so the appended extents have to extend the
    // limit.
    for (const ModDiscExtent& e : state().extents) end = std::max<uint64_t>(end, uint64_t{e.start} + e.count);
    // The message names the first sector that is out of reach. A file of 50 sectors at 1000 on a
    // disc ending at 1020 reports 1020.
    if (uint64_t{where.start} + sectors > end)
      return fail("unreadable sector " + std::to_string(std::max<uint64_t>(where.start, end)));
    out.resize(static_cast<size_t>(sectors) * 2048);
    for (uint32_t k = 0; k < sectors; ++k)
      if (!read_effective_user_sector(*reader, where.start + k, out.data() + static_cast<size_t>(k) * 2048))
        return fail("unreadable sector " + std::to_string(where.start + k));
    if (start) *start = where.start;
    if (size) *size = where.size;
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace KestralonV4

// A null buffer with capacity 0 asks for the size alone. *size_out stays 0 on every failure, a
// buffer that is too small included. After a failed read the buffer may hold the sectors copied so
// far.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint64_t capacity, uint64_t* size_out) {
  if (!size_out) return 0;
  *size_out = 0;
  if (!path || !*path || (!buffer && capacity != 0)) return 0;
  try {
    PS1::ISOReader fallback;
    FileLocation where;
    if (!mounted_file(path, fallback, where, nullptr)) return 0;
    if (where.size == 0 || where.size > kMaxDiscFile) return 0;
    if (!buffer) {
      *size_out = where.size;
      return 1;
    }
    if (capacity < where.size) return 0;
    PS1::ISOReader* reader = mod_disc_read_reader(mounted_disc_path(state()).string(), fallback);
    if (!reader) return 0;
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(where.size) + 2047) / 2048);
    uint8_t sector[2048];
    for (uint32_t k = 0; k < sectors; ++k) {
      const uint64_t at = static_cast<uint64_t>(k) * 2048;
      // Reports progress at the start and after every 2 MiB, which is 1024 sectors.
      if (at % (2u << 20) == 0) mod_runtime_progress();
      if (!read_effective_user_sector(*reader, where.start + k, sector)) return 0;
      // Going through a local sector keeps the last copy inside the buffer. For 5000 bytes the
      // third copy takes 5000 - 4096 = 904.
      std::memcpy(buffer + at, sector, std::min<uint64_t>(2048, where.size - at));
    }
    mod_runtime_progress();
    *size_out = where.size;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Both outputs are required, yet each one given is zeroed first, so a failed call leaves no stale
// location behind.
int psx_mod_disc_file_extent(const char* path, uint32_t* start_lba, uint32_t* size) {
  if (start_lba) *start_lba = 0;
  if (size) *size = 0;
  if (!path || !*path || !start_lba || !size) return 0;
  try {
    PS1::ISOReader fallback;
    FileLocation where;
    if (!mounted_file(path, fallback, where, nullptr)) return 0;
    if (where.size == 0 || where.size > kMaxDiscFile) return 0;
    *start_lba = where.start;
    *size = where.size;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Appends the content as a new extent and patches the file's directory record to point at it. It
// works only during plugin activation, when mod_runtime_activate_plugins has set activating. The
// caller's data is copied and may be freed afterwards.
int psx_mod_replace_disc_file(const char* path, const uint8_t* data, uint64_t size, uint32_t* start_lba) {
  if (start_lba) *start_lba = 0;
  RuntimeMods& s = state();
  if (!s.activating || !s.hook_plugin || !path || !*path || size == 0 || size > kMaxDiscFile || !data || !start_lba)
    return 0;
  try {
    const std::string disc = !s.effective_disc.empty() ? s.effective_disc : s.measured_disc_path.string();
    if (disc.empty()) return 0;
    PS1::ISOReader reader;
    if (!reader.Open(disc)) return 0;
    uint32_t old_start = 0, old_size = 0;
    bool directory = false;
    uint64_t record = 0;
    if (!find_effective_file(reader, path, &old_start, &old_size, &directory, &record) || directory) return 0;
    // Extents follow one another without gaps. On a disc of 200000 sectors a first file of 5000
    // bytes takes 200000 to 200002, and the next file starts at 200003.
    const uint32_t start =
        s.extents.empty() ? reader.GetSectorCount() : s.extents.back().start + s.extents.back().count;
    const uint32_t base = s.extents.empty() ? start : s.extents.front().start;
    if (base == 0) return 0;
    const uint32_t n = static_cast<uint32_t>((size + 2047) / 2048);
    if (static_cast<uint64_t>(start) + n > 449850) return 0;
    // The location and size fields of a directory record fill 16 bytes from offset 2, each stored
    // in both byte orders.
    const uint64_t patch_at = record + 2;
    int same = -1;
    for (size_t k = 0; k < s.replaced_ranges.size(); ++k) {
      const ModReplacedRange& r = s.replaced_ranges[k];
      // Ranges that do not touch these 16 bytes are skipped. An exact match means the same file
      // was replaced before and its patch is rewritten. A partial overlap is refused, as two
      // patches would then compete for the same bytes.
      if (r.offset + r.bytes.size() <= patch_at || r.offset >= patch_at + 16) continue;
      if (r.offset != patch_at || r.bytes.size() != 16) return 0;
      same = static_cast<int>(k);
    }
    std::vector<uint8_t> sectors(static_cast<size_t>(n) * 2336, 0);
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* sector = sectors.data() + static_cast<size_t>(k) * 2336;
      // Submode 0x08 marks a data sector of Form 1. The subheader is stored twice, so both copies
      // must agree.
      sector[2] = sector[6] = 0x08;
      const uint64_t from = static_cast<uint64_t>(k) * 2048;
      std::memcpy(sector + 8, data + from, static_cast<size_t>(std::min<uint64_t>(2048, size - from)));
      // The checksum covers the 8 subheader bytes and the 2048 user bytes, so it has to follow the
      // copy. It is stored low byte first at 2056, and the bytes after it stay zero.
      const uint32_t edc = cd_edc(sector, 2056);
      for (int b = 0; b < 4; ++b) sector[2056 + b] = static_cast<uint8_t>(edc >> (8 * b));
    }
    std::vector<uint8_t> patch(16);
    const uint32_t file_size = static_cast<uint32_t>(size);
    // Writes each value low byte first and then high byte first. A start of 0x00012345 becomes 45
    // 23 01 00 00 01 23 45.
    for (int b = 0; b < 4; ++b) {
      patch[b] = static_cast<uint8_t>(start >> (8 * b));
      patch[7 - b] = static_cast<uint8_t>(start >> (8 * b));
      patch[8 + b] = static_cast<uint8_t>(file_size >> (8 * b));
      patch[15 - b] = static_cast<uint8_t>(file_size >> (8 * b));
    }
    // The buffer moves into the state first because the extent keeps a bare pointer into it. It
    // must stay there unchanged for as long as the extent exists.
    s.replaced_file_buffers.push_back(std::move(sectors));
    s.extents.push_back(ModDiscExtent{start, n, s.replaced_file_buffers.back().data()});
    if (same >= 0)
      s.replaced_ranges[same].bytes = std::move(patch);
    else
      s.replaced_ranges.push_back(ModReplacedRange{patch_at, std::move(patch)});
    s.extent_base = s.extents.front().start;
    *start_lba = start;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}
