// The texture-pack install check (see texture_pack_install.h).
#include "assets/texture_pack_install.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "assets/dlay_texture_names.h"
#include "assets/dlay_texture_pack.h"
#include "assets/texture_image.h"
#include "base/bounded_file.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"

namespace fs = std::filesystem;

namespace {

// The scan in find_pack counts every entry it meets, files included, and gives up on reaching this
// number, so at most 4095 entries are looked at.
constexpr int kMaxScanEntries = 4096;
// Levels are counted from the selected folder: its direct children are level 1, and level 4 is the
// deepest that is tested.
constexpr int kMaxLevels = 4;
constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxTotalBytes = 4ull * 1024 * 1024 * 1024;
constexpr std::uint64_t kMaxImages = 65536;
constexpr psx::BoundedFileKind kImageFile{"texture image", kMaxImageBytes};
constexpr psx::BoundedFileKind kPackTomlFile{"texture-pack.toml", kTexturePackTomlMax};

// A reason the check stops with; shown after "Not installed - ".
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Keeps ASCII letters and digits, letters in upper case, so "ab_12-c" becomes "AB12C". Bytes of
// non-ASCII characters are dropped, and a text made of nothing else comes out empty.
std::string normalized(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// Cuts text that is too long to size - 1 bytes and still terminates it; a null or zero-sized
// buffer is left alone.
void put(char* buffer, std::size_t size, const std::string& text) {
  if (buffer && size) std::snprintf(buffer, size, "%s", text.c_str());
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A texture-pack.toml settles the question by itself: when its ids do not match, the folder's name
// is not tried. An unreadable or malformed one throws, which ends the whole search and not just
// the test of this folder.
bool qualifies(const fs::path& folder, const std::string& target) {
  std::error_code ec;
  if (!fs::is_directory(folder / "replacements", ec)) return false;
  const fs::path toml = folder / "texture-pack.toml";
  if (fs::is_regular_file(toml, ec)) {
    std::string text, why;
    if (!psx::read_bounded_file(toml, kPackTomlFile, &text, &why)) throw Refusal("texture-pack.toml " + why);
    std::vector<std::string> ids;
    if (!texture_pack_read_game_ids(text, &ids, &why)) throw Refusal(why);
    for (const std::string& id : ids)
      if (texture_pack_target_matches(id, target)) return true;
    return false;
  }
  return texture_pack_target_matches(folder.filename().string(), target);
}

// The selected folder wins without a scan. Below it exactly one folder must match, so matches are
// collected to the end of the walk instead of stopping at the first.
fs::path find_pack(const fs::path& selected, const std::string& target) {
  if (qualifies(selected, target)) return selected;
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(selected, fs::directory_options::skip_permission_denied, ec), end;
  int visited = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++visited >= kMaxScanEntries) throw Refusal("Folder scan limit reached; select the pack folder itself.");
    std::error_code tec;
    // symlink_status describes the link itself, so a link to a folder does not count as a folder
    // here.
    const fs::file_status own = it->symlink_status(tec);
    if (tec || !fs::is_directory(own)) continue;  // files, and links to folders, are neither tested nor entered
    const std::string name = it->path().filename().string();
    // These folders are not entered, which keeps their many images from using up the scan limit.
    if (name == "replacements" || name == "dumps") {
      it.disable_recursion_pending();
      continue;
    }
    // depth() is 0 for direct children of the selected folder, hence the added 1.
    const int level = it.depth() + 1;
    if (level > kMaxLevels) {
      it.disable_recursion_pending();
      continue;
    }
    // A folder at the last level is still tested below, but its contents are not listed.
    if (level == kMaxLevels) it.disable_recursion_pending();
    if (qualifies(it->path(), target)) found.push_back(it->path());
  }
  // A failed increment also ends the loop, so the error has to be told apart from a finished scan
  // before the matches are judged.
  if (ec) throw Refusal("cannot scan " + selected.string() + ": " + ec.message());
  if (found.empty())
    throw Refusal("Incompatible or unidentified pack: no target for " + target +
                  ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  if (found.size() > 1) throw Refusal("Several compatible packs found; select the desired pack folder.");
  return found.front();
}

// Owns the opened pack, so that every way out of the check, a thrown Refusal included, destroys
// it.
struct PackHolder {
  DlayTexturePack* pack = nullptr;
  ~PackHolder() { dlay_texture_pack_destroy(pack); }
};

// Links are refused before the pack is opened, so the player sees this
// reason rather than the pack's own warning about the link.
void refuse_links(const fs::path& replacements) {
  // A walk that fails ends quietly here; validate_images walks the same tree later and reports its
  // scan errors.
  std::error_code ec;
  fs::recursive_directory_iterator it(replacements, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (fs::is_symlink(it->symlink_status(tec))) throw Refusal("Linked replacement files are not supported.");
  }
}

// Decodes each replacement image in full, one at a time, and drops the pixels again; the first
// problem throws. The count returned is compared with the pack's own.
std::uint64_t validate_images(const fs::path& replacements) {
  std::uint64_t count = 0, total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(replacements, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    const fs::file_status own = it->symlink_status(tec);
    if (tec) throw Refusal("cannot inspect " + it->path().string() + ": " + tec.message());
    if (fs::is_symlink(own)) throw Refusal("Linked replacement files are not supported.");
    // Folders are passed over as entries, but the iterator still descends into them.
    if (!fs::is_regular_file(own)) continue;
    const std::string name = it->path().filename().string();
    if (!dlay_texture_image_extension(name)) continue;
    DlayTextureKey key;
    if (!dlay_texture_parse_name(name.c_str(), &key)) throw Refusal("Invalid replacement filename: " + name);
    const std::uintmax_t size = fs::file_size(it->path(), tec);
    // The order matters: the error code is tested before the size is used, and the size is bounded
    // before it is added, so total + size cannot wrap.
    if (tec || size < 1 || size > kMaxImageBytes || total + size > kMaxTotalBytes || count + 1 > kMaxImages)
      throw Refusal("Replacement image exceeds installer limits.");
    total += size;
    ++count;
    std::vector<std::uint8_t> bytes;
    std::string why;
    DecodedTextureImage image;
    if (!psx::read_bounded_file(it->path(), kImageFile, &bytes, &why) ||
        !texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxDecoded, &image, &why))
      throw Refusal("Invalid image " + name + ": " + why);
    // Both sides must grow by the same whole factor. For a 64x32 rectangle a 256x128 image gives 4
    // and 4 and passes; 256x64 gives 4 and 2 and is refused.
    const int sx = image.width / key.rect_w, sy = image.height / key.rect_h;
    if (image.width % key.rect_w != 0 || image.height % key.rect_h != 0 || sx != sy || sx < 1)
      throw Refusal("Replacement image has an incompatible scale: " + name);
  }
  if (ec) throw Refusal("cannot scan " + replacements.string() + ": " + ec.message());
  return count;
}

}  // namespace

// An identifier with no letters or digits matches nothing, not even another such one; otherwise
// "--" would match an empty target.
bool texture_pack_target_matches(std::string_view a, std::string_view b) {
  const std::string na = normalized(a);
  return !na.empty() && na == normalized(b);
}

// Both `ids` and `error` must be non-null. `ids` is empty after a failure; an empty array in the
// file succeeds with no ids, so such a pack matches no target.
bool texture_pack_read_game_ids(std::string_view text, std::vector<std::string>* ids, std::string* error) {
  ids->clear();
  std::string why;
  if (text.size() > kTexturePackTomlMax) {
    *error = "texture-pack.toml exceeds 1 MiB";
    return false;
  }
  if (!psx::toml_text_acceptable(text, &why)) {
    *error = "texture-pack.toml: " + why;
    return false;
  }
  try {
    std::istringstream in{std::string(text)};
    const toml::value doc = psx::toml_parse(in, "texture-pack.toml");
    if (!doc.is_table() || !doc.contains("game_ids") || !doc.at("game_ids").is_array()) {
      *error = "texture-pack.toml has no game_ids array";
      return false;
    }
    for (const toml::value& v : doc.at("game_ids").as_array()) {
      if (!v.is_string()) {
        *error = "texture-pack.toml: game_ids must hold strings";
        // Strings ahead of the bad element were already added, so they are taken out again.
        ids->clear();
        return false;
      }
      ids->push_back(v.as_string().str);
    }
  } catch (const std::exception& e) {
    // toml11's messages quote the offending line; the first line is enough here.
    const std::string what = e.what();
    *error = "texture-pack.toml is not valid TOML: " + what.substr(0, what.find('\n'));
    ids->clear();
    return false;
  }
  return true;
}

// The cheap checks come first: find the folder, refuse links, open the pack, read its diagnostics.
// Only then is every image decoded. Refusals and other standard exceptions all end in the handler
// at the bottom, which turns them into the status line and 0.
int gpu_hd_textures_validate_install(const char* selected, const char* target, char* out_path,
                                     std::size_t out_path_size, char* status, std::size_t status_size) {
  if (out_path && out_path_size) out_path[0] = '\0';
  // A null target becomes an empty one, which no pack matches.
  const std::string goal = target ? target : "";
  if (!selected || !selected[0]) {
    put(status, status_size, "No texture pack installed");
    return 0;
  }
  try {
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(selected), ec).lexically_normal();
    // A path ending in a slash has no filename: "/packs/a/" becomes "/packs/a" here, so that the
    // folder's own name can be compared with the target.
    if (!folder.has_filename()) folder = folder.parent_path();
    if (ec || !fs::is_directory(folder, ec)) {
      put(status, status_size, "No texture pack installed - selected folder is missing.");
      return 0;
    }
    // When the player picked the image folder itself, the pack is the folder above it.
    if (lower_ascii(folder.filename().string()) == "replacements") folder = folder.parent_path();
    const fs::path pack_folder = find_pack(folder, goal);
    refuse_links(pack_folder / "replacements");
    PackHolder holder;
    char message[1024];
    if (!dlay_texture_pack_create(pack_folder.string().c_str(), &holder.pack, message, sizeof message))
      throw Refusal(message);
    DlayTexturePackInfo info;
    dlay_texture_pack_get_info(holder.pack, &info);
    const std::string diag = info.diagnostic ? info.diagnostic : "";
    // Any diagnostic text refuses the pack, even when nothing is ambiguous.
    if (info.ambiguous || !diag.empty()) throw Refusal(diag.empty() ? "Ambiguous replacement names." : diag);
    const std::uint64_t count = validate_images(pack_folder / "replacements");
    if (count == 0) {
      put(status, status_size, "No texture pack installed");
      return 0;
    }
    // The files found on disk must agree with what the pack holds: 10 valid images against 9
    // replacements is refused.
    if (count != info.replacement_count)
      throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
    const std::string path = pack_folder.string();
    // The extra byte is for the terminator. A null `out_path` is refused here too, since the
    // caller could not receive the folder.
    if (!out_path || out_path_size < path.size() + 1) throw Refusal("Selected path is too long.");
    std::memcpy(out_path, path.c_str(), path.size() + 1);
    put(status, status_size,
        "Installed - " + std::to_string(count) + " validated images; target " + goal +
            ". Asset coverage depends on the pack.");
    return 1;
  } catch (const std::exception& e) {
    // Building the success message can still throw after the path was copied, so the path is
    // cleared again to agree with the 0 returned.
    if (out_path && out_path_size) out_path[0] = '\0';
    put(status, status_size, std::string("Not installed - ") + e.what());
    return 0;
  }
}
