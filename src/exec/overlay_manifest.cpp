// Library file names and `.ranges` manifests of the overlay cache, and the
// checks that decide whether a manifest entry may be trusted against guest RAM.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "exec/overlay_cache.h"

namespace {

// The trailing space belongs to the prefix, so what follows it on the line is exactly the version
// word that is compared.
constexpr char kProvenanceHeader[] = "# kestralon overlay provenance ";
constexpr std::size_t kProvenanceHeaderLen = sizeof(kProvenanceHeader) - 1;
constexpr std::size_t kLineBuffer = 160;   // a line and its terminator
constexpr std::size_t kLineMaxContent = 128;

// LF is missing because lines are already split at it. A CR inside a line counts as a blank
// between fields.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_hex(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (hex_value(s[i]) < 0) return false;
  return true;
}

// Reads exactly eight characters without checking them, so all_hex must have accepted them first;
// a -1 from hex_value would set every bit of v.
uint32_t hex32(const char* s) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 4) | static_cast<uint32_t>(hex_value(s[i]));
  return v;
}

// Reads the fields of one record line after its tag: each 1 to max_digits
// hexadecimal digits, separated by blanks, nothing but blanks after the last.
bool parse_fields(const char* p, const char* end, int count, int max_digits, uint64_t* out) {
  // Values are stored as they are read, so after a failure out may already hold the earlier
  // fields.
  for (int f = 0; f < count; ++f) {
    if (p >= end || !is_blank(*p)) return false;  // fields are separated by blanks
    while (p < end && is_blank(*p)) ++p;
    const char* start = p;
    uint64_t v = 0;
    while (p < end && hex_value(*p) >= 0) {
      v = (v << 4) | static_cast<uint64_t>(hex_value(*p));
      ++p;
    }
    // An overlong field may have shifted its top digits out of v by now; counting the digits is
    // what rejects it. Only the first field may use max_digits, later ones stop at 8.
    const long digits = p - start;
    const int limit = f == 0 ? max_digits : 8;
    if (digits < 1 || digits > limit) return false;
    out[f] = v;
  }
  while (p < end && is_blank(*p)) ++p;
  return p == end;
}

// Drops the segment bits: 0x00010000, 0x80010000 and 0xA0010000 all become 0x00010000.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// The checks the whole file must pass once it has been read.
bool file_entries_sound(const std::vector<ManifestEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry& e = entries[i];
    const uint32_t ep = phys(e.entry);
    bool contains = false;
    for (int r = 0; r < e.count; ++r) {
      const uint32_t s = phys(e.starts[r]);
      // The sum needs 64 bits: start 0x7FFFFC with size 0xFFFFFFFC would wrap to 0x7FFFF8 in 32
      // bits and pass the limit below.
      const uint64_t end = static_cast<uint64_t>(s) + e.sizes[r];
      if (s >= 0x800000u || end > 0x800000u) return false;
      if (ep >= s && ep < end) contains = true;
    }
    // An entry without ranges fails here too, since nothing set contains.
    if (!contains) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (phys(entries[j].entry) == ep) return false;
  }
  return true;
}

bool is_branch_likely_or_cop_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 0x14 && op <= 0x17) return true;                          // BEQL .. BGTZL
  if (op >= 0x10 && op <= 0x13 && ((w >> 21) & 31u) == 8) return true;  // BCzF/BCzT
  // The rt values 0, 1, 16 and 17 are BLTZ, BGEZ, BLTZAL and BGEZAL; other REGIMM encodings are
  // refused.
  if (op == 1) {
    const uint32_t rt = (w >> 16) & 31u;
    if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return true;
  }
  return false;
}

bool is_jump_or_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 2 && op <= 7) return true;  // J JAL BEQ BNE BLEZ BGTZ
  if (op == 1) return true;             // the REGIMM branches
  if (op == 0) {
    const uint32_t fn = w & 0x3Fu;
    return fn == 8 || fn == 9;  // JR JALR
  }
  return false;
}

}  // namespace

// ---- Names and paths ---------------------------------------------------------------

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* region_key) {
  if (!name) return 0;
  const std::size_t n = std::strlen(name);
  // Checking the length first keeps the fixed offsets below in bounds. The 20 characters are 8
  // digits, an underscore, 8 digits and ".so"; 29 adds an underscore and 8 digits, which are
  // checked but not returned. "80010000_1234ABCD.so" gives region 0x80010000 and key 0x1234ABCD.
  // The outputs are written only once the whole name has passed.
  if (n != 20 && n != 29) return 0;
  if (!all_hex(name, 8) || name[8] != '_' || !all_hex(name + 9, 8)) return 0;
  if (n == 29 && (name[17] != '_' || !all_hex(name + 18, 8))) return 0;
  if (std::strcmp(name + n - 3, ".so") != 0) return 0;
  if (region) *region = hex32(name);
  if (region_key) *region_key = hex32(name + 9);
  return 1;
}

// Only the folder directly holding the file counts: "cache/seg-kseg1/a.so" gives 0xA0000000. A
// null path, a path without a slash and any other folder name fall back to 0x80000000. Unlike
// path_component_eq, this splits at '/' only.
uint32_t cache_seg_from_path(const char* path) {
  if (!path) return 0x80000000u;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return 0x80000000u;
  const char* folder = slash;
  while (folder > path && folder[-1] != '/') --folder;
  const std::string dir(folder, slash);
  if (strcasecmp(dir.c_str(), "seg-kuseg") == 0) return 0x00000000u;
  if (strcasecmp(dir.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
  return 0x80000000u;
}

// Compares whole components, ignoring case, so "seg-kseg1" does not match a folder "seg-kseg10".
// The file name at the end counts as a component, and an empty name matches nothing.
int path_component_eq(const char* path, const char* name) {
  if (!path || !name) return 0;
  const std::size_t want = std::strlen(name);
  const char* p = path;
  while (*p) {
    while (*p == '/' || *p == '\\') ++p;
    const char* start = p;
    while (*p && *p != '/' && *p != '\\') ++p;
    const std::size_t len = static_cast<std::size_t>(p - start);
    if (len > 0 && len == want && strncasecmp(start, name, len) == 0) return 1;
  }
  return 0;
}

// "a/b.so" becomes "a/b.ranges". An empty string means there is no manifest path; the suffix test
// is case-sensitive.
std::string manifest_path_for(const char* library_path) {
  if (!library_path) return {};
  const std::size_t n = std::strlen(library_path);
  if (n < 3 || std::strcmp(library_path + n - 3, ".so") != 0) return {};
  return std::string(library_path, n - 3) + ".ranges";
}

// ---- Manifests -----------------------------------------------------------------------

bool parse_manifest_text(const char* data, std::size_t size, OverlayManifest* out) {
  if (!out) return false;
  *out = OverlayManifest{};
  if (!data) return false;
  std::vector<ManifestEntry> entries;
  entries.reserve(1024);
  // An error marks the file but does not stop the loop, so the segment, pair id and provenance of
  // a rejected file are still filled in from its readable lines.
  bool erroneous = false;
  bool seen_s = false;
  int headers = 0;
  // 0 means no provenance header, 1 hosted, 2 orphan, and -1 an unknown version or a repeated
  // header.
  int kind = 0;

  std::size_t pos = 0;
  while (pos < size) {
    std::size_t eol = pos;
    while (eol < size && data[eol] != '\n') ++eol;
    const char* line = data + pos;
    std::size_t len = eol - pos;
    // Advanced before the line is examined, so that every continue below moves on to the next
    // line.
    pos = eol < size ? eol + 1 : eol;

    // The line buffer holds 159 characters; anything longer, a NUL, a byte
    // outside ASCII or more than 128 characters before the first CR is an
    // error of the whole file.
    std::size_t before_cr = len;
    bool bad_byte = false;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == 0 || c >= 0x80) bad_byte = true;
      if (c == '\r' && before_cr == len) before_cr = i;
    }
    // The LF counts towards the 159. A line without a CR already fails above 128 characters; a
    // longer one passes only if its first CR comes early enough.
    if (len + (eol < size ? 1 : 0) > kLineBuffer - 1 || bad_byte || before_cr > kLineMaxContent) {
      erroneous = true;
      continue;
    }
    if (len > 0 && line[len - 1] == '\r') --len;  // the CR before the LF

    // Tested before the tags, because the header starts with '#' and would otherwise be skipped as
    // a comment. It must start in the first column; an indented one is just a comment.
    if (len >= kProvenanceHeaderLen && std::memcmp(line, kProvenanceHeader, kProvenanceHeaderLen) == 0) {
      ++headers;
      const std::string rest(line + kProvenanceHeaderLen, len - kProvenanceHeaderLen);
      if (headers > 1)
        kind = -1;
      else if (rest == "hosted-v1")
        kind = 1;
      else if (rest == "orphan-v1")
        kind = 2;
      else
        kind = -1;
      continue;
    }

    const char* p = line;
    const char* end = line + len;
    while (p < end && is_blank(*p)) ++p;
    if (p == end) continue;
    const char tag = *p;
    if ((tag != 'S' && tag != 'P' && tag != 'F' && tag != 'R') || (p + 1 < end && !is_blank(p[1])))
      continue;  // comments and anything else
    ++p;
    uint64_t f[2] = {0, 0};
    switch (tag) {
      case 'S':
        if (!parse_fields(p, end, 1, 8, f)) {
          erroneous = true;
          break;
        }
        // The segment must come before the first entry, since each F line is checked against
        // out->seg as it is read.
        if (seen_s || !entries.empty() ||
            (f[0] != 0x00000000u && f[0] != 0x80000000u && f[0] != 0xA0000000u)) {
          erroneous = true;
          break;
        }
        seen_s = true;
        out->seg = static_cast<uint32_t>(f[0]);
        break;
      case 'P':
        if (!parse_fields(p, end, 1, 16, f) || out->has_pair) {
          erroneous = true;
          break;
        }
        out->has_pair = 1;
        out->pair_id = f[0];
        break;
      case 'F': {
        if (!parse_fields(p, end, 2, 8, f) ||
            (static_cast<uint32_t>(f[0]) & 0xE0000000u) != out->seg) {
          erroneous = true;
          break;
        }
        // Growing by hand keeps the allocation inside the try, so push_back below never has to
        // reallocate.
        if (entries.size() == entries.capacity()) {
          try {
            entries.reserve(entries.capacity() * 2);
          } catch (...) {
            return false;  // cannot grow: the file counts as invalid
          }
        }
        ManifestEntry e{};
        e.entry = static_cast<uint32_t>(f[0]);
        e.crc = static_cast<uint32_t>(f[1]);
        e.valid = 1;
        entries.push_back(e);
        break;
      }
      case 'R': {
        // The line must parse even when no entry exists yet to take the range; otherwise it
        // belongs to the latest F line.
        if (!parse_fields(p, end, 2, 8, f) || f[1] == 0) {
          erroneous = true;
          break;
        }
        if (entries.empty()) break;  // a range before the first entry is ignored
        ManifestEntry& e = entries.back();
        if (e.count >= kManifestMaxRanges) {
          erroneous = true;
          break;
        }
        e.starts[e.count] = static_cast<uint32_t>(f[0]);
        e.sizes[e.count] = static_cast<uint32_t>(f[1]);
        ++e.count;
        break;
      }
    }
  }

  out->provenance = kind;
  if (entries.empty()) return false;
  // back() relies on the empty check just above. The entries reach out only when these tests pass.
  if (erroneous || !man_structurally_valid(entries.back()) || !file_entries_sound(entries)) {
    out->entries.clear();
    return false;
  }
  out->entries = std::move(entries);
  return true;
}

bool parse_manifest(const char* path, OverlayManifest* out) {
  if (!out) return false;
  *out = OverlayManifest{};
  std::string text;
  if (!path || !overlay_read_regular_file(path, kManifestMaxBytes, &text)) return false;
  // The size is passed along so that a NUL in the file is seen and rejected, not taken for the end
  // of the text.
  return parse_manifest_text(text.data(), text.size(), out);
}

int man_structurally_valid(const ManifestEntry& e) {
  if (e.valid == 0 || e.count < 1 || e.count > kManifestMaxRanges) return 0;
  const uint32_t seg = e.entry & 0xE0000000u;
  if (seg != 0x00000000u && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  if (e.entry & 3u) return 0;
  const uint32_t ep = phys(e.entry);
  if (ep >= 0x800000u) return 0;
  bool holds_entry = false;
  for (int i = 0; i < e.count; ++i) {
    const uint32_t s = e.starts[i];
    const uint32_t n = e.sizes[i];
    // Ranges must be written as 0x80000000 to 0x807FFFFF whatever the entry's segment: entry
    // 0xA0010000 goes with a range starting at 0x80010000.
    if ((s & 0xFF800000u) != 0x80000000u) return 0;
    if ((s & 3u) || (n & 3u) || n < 4) return 0;
    const uint64_t end = static_cast<uint64_t>(phys(s)) + n;
    if (end > 0x800000u) return 0;
    // Ranges are half-open, so neighbours may touch: 0x10000 with size 0x100 and a start of
    // 0x10100 do not overlap.
    for (int j = 0; j < i; ++j) {
      const uint64_t os = phys(e.starts[j]);
      const uint64_t oe = os + e.sizes[j];
      if (phys(s) < oe && os < end) return 0;
    }
    // The entry's whole first instruction must fit in the range, not just its first byte.
    if (ep >= phys(s) && static_cast<uint64_t>(ep) + 4 <= end) holds_entry = true;
  }
  return holds_entry ? 1 : 0;
}

// Returns 1 when each jump or branch found in the ranges has its delay slot covered by them too,
// judged by what guest RAM holds at the time of the call.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* sizes, int count) {
  if (!starts || !sizes || count < 1 || count > kManifestMaxRanges || !g_psx_ram) return 0;
  auto in_ranges = [&](uint32_t a) {
    for (int i = 0; i < count; ++i)
      if (a >= phys(starts[i]) && static_cast<uint64_t>(a) + 4 <= static_cast<uint64_t>(phys(starts[i])) + sizes[i])
        return true;
    return false;
  };
  auto word_at = [](uint32_t p) {
    uint32_t w = 0;
    std::memcpy(&w, g_psx_ram + (p & g_psx_ram_mask), 4);
    return w;
  };
  // All ranges are checked before a word is read, because a delay slot may be looked up in a later
  // range. The last test refuses a range that runs past the end of RAM once its start is masked:
  // with 2 MiB and mask 0x1FFFFF, start 0x3FFFF0 with size 0x20 ends at 0x200010.
  for (int i = 0; i < count; ++i) {
    const uint32_t s = phys(starts[i]);
    const uint32_t n = sizes[i];
    if ((s & 3u) || (n & 3u) || n < 4) return 0;
    if (static_cast<uint64_t>(s) + n > 0x800000u) return 0;
    if (static_cast<uint64_t>(s & g_psx_ram_mask) + n > g_psx_ram_size) return 0;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t s = phys(starts[i]);
    for (uint32_t off = 0; off < sizes[i]; off += 4) {
      const uint32_t w = word_at(s + off);
      if (is_branch_likely_or_cop_branch(w)) return 0;
      if (!is_jump_or_branch(w)) continue;
      // The slot may lie in another range: a jump at 0x10004, the last word of a range, needs some
      // range to cover 0x10008. A slot that is itself a jump or branch is refused.
      const uint32_t slot = s + off + 4;
      if (!in_ranges(slot)) return 0;
      const uint32_t sw = word_at(slot);
      if (is_jump_or_branch(sw) || is_branch_likely_or_cop_branch(sw)) return 0;
    }
  }
  return 1;
}
