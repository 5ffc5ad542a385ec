// H-layout pack: folder, names, Hashes.ini, entry table (see hd_texture_pack.h).
#include "assets/hd_texture_pack.h"
#include "assets/hd_texture_pack_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/bounded_file.h"
#include "core/crc32.h"

namespace fs = std::filesystem;

namespace {

// Opens a folder of PNG files named by texture and CLUT hash and answers lookups by that pair.
// Opening locates the image folder in one of two layouts, reads optional display names from
// Hashes.ini, scans and sorts the file names, and builds the entry table with its set of texture
// hashes and its identity. Both hashes are joined into one 64-bit key, texture hash in the high
// half, which the parsers, table and lookups share. Nothing here decodes an image; entries carry
// just the path.
constexpr psx::BoundedFileKind kHashesIniFile{"Hashes.ini", kHdTextureHashesIniMax};

void put_error(char* error, std::size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

// Accepts one to eight digits without a prefix, so the shifts cannot push a digit out of 32 bits.
// Leading zeros do not matter: "1F" and "0000001f" both give 31, which lets two file names share a
// key.
bool parse_hex32(std::string_view s, std::uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// The entry's type as listed, or from the path (following links) when the
// listing does not know it or reports a link.
fs::file_type entry_type(const fs::directory_entry& entry, std::error_code& ec) {
  fs::file_type t = entry.symlink_status(ec).type();
  if (ec) return fs::file_type::none;
  if (t == fs::file_type::symlink || t == fs::file_type::unknown || t == fs::file_type::none)
    t = fs::status(entry.path(), ec).type();
  return ec ? fs::file_type::none : t;
}

std::uint32_t identity_of(const std::unordered_map<std::uint64_t, HdTexturePack::Entry>& entries) {
  std::vector<std::uint64_t> keys;
  keys.reserve(entries.size());
  for (const auto& kv : entries) keys.push_back(kv.first);
  // The map's iteration order is unspecified, so the keys are sorted to give the same set the same
  // identity on every run. Only keys enter the hash: changing an alias or an image's contents
  // leaves the identity alone, while adding or removing a key feeds it different bytes.
  std::sort(keys.begin(), keys.end());
  std::uint32_t h = 0x811C9DC5u;
  for (std::uint64_t k : keys)
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<std::uint8_t>(k >> (8 * i));
      h *= 0x01000193u;
    }
  if (keys.empty()) return 0x811C9DC5u;
  // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack never uses it.
  return h == 0 ? 1 : h;
}

// The body of create; throws on filesystem and allocation errors.
int open_pack(const char* root_arg, HdTexturePack** out_pack, char* error, std::size_t error_size) {
  // A non-empty argument wins; the environment variable is read only without one.
  std::string root_text = root_arg && root_arg[0] ? root_arg : "";
  if (root_text.empty()) {
    const char* env = std::getenv("KESTRALON_HD_TEXTURE_ROOT");
    if (!env || !env[0]) {
      put_error(error, error_size, "HD asset root is unset (KESTRALON_HD_TEXTURE_ROOT)");
      return 0;
    }
    root_text = env;
  }
  std::error_code ec;
  const fs::path root = fs::absolute(fs::path(root_text), ec).lexically_normal();
  if (ec || !fs::is_directory(root, ec) || ec) {
    put_error(error, error_size, "HD asset root is not a directory");
    return 0;
  }
  fs::path replacement_dir, hashes_ini;
  // Layout with the images in the root itself.
  {
    std::error_code lec;
    fs::directory_iterator it(root, lec), end;
    // The first regular file with a valid hash name settles the layout. Errors are not reported
    // here: the loop ends and the other layout is tried.
    for (; !lec && it != end; it.increment(lec)) {
      std::error_code tec;
      if (entry_type(*it, tec) != fs::file_type::regular || tec) continue;
      std::uint64_t key;
      if (!hd_texture_parse_file_name(it->path().filename().string(), &key)) continue;
      replacement_dir = root;
      std::error_code iec;
      // With the images directly in the root, the alias file may lie beside them or one level up.
      // It may also be missing in both places, since aliases are optional in this layout.
      hashes_ini = fs::is_regular_file(root / "Hashes.ini", iec) ? root / "Hashes.ini"
                                                                 : root.parent_path() / "Hashes.ini";
      break;
    }
  }
  // The other layout needs Hashes.ini in the root as its marker, next to the image folder.
  if (replacement_dir.empty()) {
    std::error_code iec;
    if (!fs::is_regular_file(root / "Hashes.ini", iec)) {
      put_error(error, error_size, "no numeric PNGs or Hashes.ini + replacement directory found");
      return 0;
    }
    std::vector<fs::path> found;
    std::error_code lec;
    fs::directory_iterator it(root, lec), end;
    for (; !lec && it != end; it.increment(lec)) {
      std::error_code tec;
      if (entry_type(*it, tec) != fs::file_type::directory || tec) continue;
      const std::string name = lower(it->path().filename().string());
      const std::string suffix = "-texture-replacements";
      // The suffix is compared in lower case, so "Game-Texture-Replacements" counts too.
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(it->path());
    }
    // With two candidates there is no rule for choosing one, so that is refused just like none.
    if (found.size() != 1) {
      put_error(error, error_size, "pack root must contain exactly one *-texture-replacements directory");
      return 0;
    }
    replacement_dir = found[0];
    hashes_ini = root / "Hashes.ini";
  }
  // Held by a unique_ptr until the end, so each early return and each exception below frees the
  // half-built pack.
  auto pack = std::make_unique<HdTexturePack>();
  pack->root = root.string();
  pack->replacement_dir = replacement_dir.lexically_normal().string();

  std::unordered_map<std::uint64_t, std::string> aliases;
  {
    std::string text, why;
    const psx::BoundedRead r = psx::read_bounded_file_status(hashes_ini, kHashesIniFile, &text, &why);
    if (r == psx::BoundedRead::refused) {
      // A file too large to be an alias list is refused rather than read partly.
      put_error(error, error_size, "Hashes.ini exceeds 1 MiB or is not a regular file");
      return 0;
    }
    // Any other status, such as a missing file, leaves the alias map empty and the pack opens
    // without display names.
    if (r == psx::BoundedRead::ok) aliases = hd_texture_parse_hashes_ini(text);
  }
  pack->hashes_ini_entries = aliases.size();

  // Names only (the folder is already normalised): sorting and joining
  // plain strings keeps opening a large pack cheap.
  std::vector<std::string> files;
  {
    std::error_code lec;
    fs::directory_iterator it(pack->replacement_dir, lec), end;
    for (; !lec && it != end; it.increment(lec)) {
      std::error_code tec;
      const fs::file_type t = entry_type(*it, tec);
      // Unlike the layout scans above, an entry whose type cannot be read fails the whole open, so
      // a pack is not built from a partial listing.
      if (tec) {
        lec = tec;
        break;
      }
      if (t != fs::file_type::regular) continue;
      std::uint64_t key;
      if (!hd_texture_parse_file_name(it->path().filename().string(), &key)) continue;
      // Tested before adding, so a folder with exactly the maximum number of images still opens.
      if (files.size() >= kHdTexturePackMaxImages) {
        put_error(error, error_size, "replacement directory holds more than 262144 images");
        return 0;
      }
      files.push_back(it->path().filename().string());
    }
    if (lec) {
      put_error(error, error_size, "failed to scan replacement directory");
      return 0;
    }
  }
  if (files.empty()) {
    put_error(error, error_size, "replacement directory has no numeric PNGs");
    return 0;
  }
  // Directory order is unspecified; sorting makes it repeatable which of several files with the
  // same key supplies the entry's path.
  std::sort(files.begin(), files.end());
  pack->entries.reserve(files.size());
  // Joining an empty name adds the trailing separator once, so each path below is a plain string
  // append.
  const std::string dir_prefix = (fs::path(pack->replacement_dir) / "").string();
  for (const std::string& name : files) {
    std::uint64_t key = 0;
    hd_texture_parse_file_name(name, &key);
    ++pack->png_files;
    auto found = pack->entries.find(key);
    // Two spellings of one key, such as "1F-2.png" and "0000001f-2.png", mark the entry ambiguous
    // instead of letting one win. A third file adds to png_files but not to the ambiguous count,
    // which counts keys.
    if (found != pack->entries.end()) {
      if (!found->second.ambiguous) {
        found->second.ambiguous = true;
        ++pack->ambiguous;
      }
      continue;
    }
    HdTexturePack::Entry e;
    e.texture_hash = static_cast<std::uint32_t>(key >> 32);
    e.clut_hash = static_cast<std::uint32_t>(key);
    e.path = dir_prefix + name;
    auto alias = aliases.find(key);
    if (alias != aliases.end()) e.name = alias->second;
    pack->texture_hashes.insert(e.texture_hash);
    pack->entries.emplace(key, std::move(e));
  }
  pack->identity = identity_of(pack->entries);
  *out_pack = pack.release();
  return 1;
}

}  // namespace

// Takes exactly one dash with hex on both sides, or the word "index" on the right in any letter
// case. "1F-2" gives 0x0000001F00000002. On failure *key keeps its old value.
bool hd_texture_parse_key(std::string_view text, std::uint64_t* key) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
  std::uint32_t tex = 0, clut = 0;
  if (!parse_hex32(text.substr(0, dash), &tex)) return false;
  const std::string_view right = text.substr(dash + 1);
  if (iequals(right, "index")) clut = kHdTextureIndexClut;
  else if (!parse_hex32(right, &clut)) return false;
  if (key) *key = (static_cast<std::uint64_t>(tex) << 32) | clut;
  return true;
}

// Cuts at the last dot, and the extension may be in any letter case.
bool hd_texture_parse_file_name(std::string_view name, std::uint64_t* key) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !iequals(name.substr(dot), ".png")) return false;
  return hd_texture_parse_key(name.substr(0, dot), key);
}

std::unordered_map<std::uint64_t, std::string> hd_texture_parse_hashes_ini(std::string_view text) {
  std::unordered_map<std::uint64_t, std::string> map;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Moving one past the end after a last line without a newline is what stops the loop.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim(line);
    if (line.empty() || line[0] == '[' || line[0] == '#') continue;
    // Splits at the first "=", so the value may contain more of them. A CR before the newline has
    // already gone with the trimming.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::uint64_t key;
    if (!hd_texture_parse_key(trim(line.substr(0, eq)), &key)) continue;
    const std::string_view value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    // A key listed twice keeps the later value.
    map[key] = std::string(value);
  }
  return map;
}

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, std::size_t error_size) {
  if (error && error_size) error[0] = '\0';
  if (!out_pack) {
    put_error(error, error_size, "out_pack is null");
    return 0;
  }
  *out_pack = nullptr;
  // Filesystem and allocation exceptions become an error text here and do not reach the caller;
  // *out_pack is still null then.
  try {
    return open_pack(root, out_pack, error, error_size);
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
    return 0;
  }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
  if (!out) return;
  *out = HdTexturePackInfo{};
  if (!pack) return;
  // Both strings belong to the pack and end with it.
  out->root = pack->root.c_str();
  out->replacement_dir = pack->replacement_dir.c_str();
  out->png_files = pack->png_files;
  // Each ambiguous key is still one entry in the table and is counted once, so the difference
  // cannot go below zero. Three files of which two share a key give 3 PNGs, 2 entries, 1 ambiguous
  // and 1 replacement.
  out->replacements = pack->entries.size() - pack->ambiguous;
  out->ambiguous = pack->ambiguous;
  out->hashes_ini_entries = pack->hashes_ini_entries;
}

// Returns -1 without a pack, 0 for an unknown pair, 1 with *out filled and 2 for an ambiguous
// pair, for which *out stays empty.
int hd_texture_pack_lookup(const HdTexturePack* pack, std::uint32_t texture_hash, std::uint32_t clut_hash,
                           HdTextureLookup* out) {
  if (out) *out = HdTextureLookup{};
  if (!pack) return -1;
  auto it = pack->entries.find((static_cast<std::uint64_t>(texture_hash) << 32) | clut_hash);
  if (it == pack->entries.end()) return 0;
  if (it->second.ambiguous) return 2;
  if (out) *out = {it->second.texture_hash, it->second.clut_hash, it->second.path.c_str(), it->second.name.c_str()};
  return 1;
}

std::uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

// Also true for a texture whose entries are all ambiguous; it serves as a quick filter, not as
// proof of a usable image.
bool hd_texture_pack_has_texture(const HdTexturePack* pack, std::uint32_t texture_hash) {
  return pack && pack->texture_hashes.count(texture_hash) != 0;
}

const std::string* hd_texture_pack_entry_path(const HdTexturePack* pack, std::uint64_t key) {
  if (!pack) return nullptr;
  auto it = pack->entries.find(key);
  if (it == pack->entries.end() || it->second.ambiguous) return nullptr;
  return &it->second.path;
}

std::uint32_t hd_texture_crc32_words_le(const std::uint16_t* words, std::size_t count) {
  if (!words || count == 0) return 0;
  // On this little-endian host the words already lie low byte first in memory.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VRAM words are hashed low byte first");
  return crc32_compute(words, static_cast<std::uint64_t>(count) * 2);
}

std::uint32_t hd_texture_hash_clut(const std::uint16_t* vram, std::size_t vram_words, std::uint16_t clut_x,
                                   std::uint16_t clut_y, std::uint8_t mode) {
  if (mode == 2 || !vram || vram_words < 1024u * 512u) return 0;
  const int count = mode == 0 ? 16 : mode == 1 ? 256 : 0;
  if (!count) return 0;
  std::uint16_t words[256];
  const std::size_t row = static_cast<std::size_t>(clut_y & 0x1FF) * 1024;
  // The column wraps within the same row: a CLUT at x 1020 reads columns 1020 to 1023 and then
  // goes on from column 0, not from the next row. The colours are copied out first because the CRC
  // needs them in one run.
  for (int i = 0; i < count; ++i) words[i] = vram[row + ((clut_x + i) & 0x3FF)];
  return hd_texture_crc32_words_le(words, static_cast<std::size_t>(count));
}
