// D-layout pack: folder walk, entry table, config.yaml (see dlay_texture_pack.h).
#include "assets/dlay_texture_pack.h"
#include "assets/dlay_texture_pack_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/bounded_file.h"

namespace fs = std::filesystem;

namespace {

// The text is cut to fit and always terminated by snprintf; a null buffer or a size of 0 drops the
// message, so callers may pass neither.
void put_error(char* error, std::size_t size, const std::string& text) {
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

// Returns a view into the caller's text, so it lives no longer than that text. Carriage return
// counts as blank, which lets CRLF files parse the same as LF ones.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Matching outer quotes are tested first, so a quoted value keeps a " #" inside it, while an
// unquoted one ends there: `12 # note` gives `12`, but `a#b` stays whole because no blank precedes
// the mark. No escape sequences are decoded.
std::string unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    return std::string(s.substr(1, s.size() - 2));
  const std::size_t hash = s.find(" #");
  if (hash != std::string_view::npos) return std::string(trim(s.substr(0, hash)));
  return std::string(s);
}

// Accepts digits only, with no sign, blank or empty text, and writes `*out` only on success, so a
// caller's value survives a bad number.
bool decimal(std::string_view s, std::uint64_t max, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the running value at or below `max` before the next
    // multiplication, so long input cannot wrap with the 32-bit limits used here. With 65535,
    // "65536" goes from 6553 to 65536 and fails.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// Takes its own copy to lower the case in place, so "Yes" and "ON" match. Any other word, the
// empty one included, leaves the field at its earlier value.
bool boolean(std::string v, std::uint8_t* out) {
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (v == "true" || v == "1" || v == "yes" || v == "on") *out = 1;
  else if (v == "false" || v == "0" || v == "no" || v == "off") *out = 0;
  else return false;
  return true;
}

bool has_prefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The walk of `replacements`: candidate image paths in sorted order.
std::vector<fs::path> walk(DlayTexturePack* pack) {
  std::vector<fs::path> paths;
  std::error_code ec;
  const fs::file_status st = fs::status(pack->replacements_dir, ec);
  // A replacements folder that does not exist is normal and gives an empty list; any other failure
  // stops the load, so an unreadable folder is not mistaken for an empty pack.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
  if (ec || !fs::is_directory(st)) return paths;
  // Links to directories are not followed, since that option is not passed, so a link cycle cannot
  // trap the walk.
  fs::recursive_directory_iterator it(pack->replacements_dir, fs::directory_options::skip_permission_denied, ec), end;
  std::uint64_t visited = 0;
  for (; !ec && it != end; it.increment(ec)) {
    // Counts every visited entry, folders and unrelated files included, so it bounds the time
    // spent even when few names are candidates.
    if (++visited > kDlayMaxScanEntries) throw std::runtime_error("texture replacement directory scan limit exceeded");
    std::error_code tec;
    // symlink_status describes the link itself; plain status would report its target and the link
    // test below would never hold.
    const fs::file_status own = it->symlink_status(tec);
    const bool is_dir = !tec && fs::is_directory(own);
    // Depth is 0 for direct children of the folder. An entry at depth 16 is still considered as a
    // file, but a folder there is not entered.
    if (it.depth() >= kDlayMaxDepth) {
      pack->warn("replacement nesting exceeds 16 levels");
      if (is_dir) it.disable_recursion_pending();
    }
    const std::string name = it->path().filename().string();
    const bool candidate = has_prefix(name, "texupload-") || has_prefix(name, "texpage-") ||
                           has_prefix(name, "vram-write-");
    // Unrelated files are skipped without a warning; from here on, a rejected name was evidently
    // meant as a replacement.
    if (!candidate) continue;
    if (fs::is_symlink(own)) {
      // A link could point anywhere on the machine; a pack's images are its own files.
      pack->warn("linked replacement file ignored");
      continue;
    }
    if (tec || !fs::is_regular_file(own)) continue;
    if (!dlay_texture_image_extension(name)) {
      pack->warn("unsupported replacement image format");
      continue;
    }
    if (paths.size() >= kDlayMaxFiles) throw std::runtime_error("texture replacement file limit (262144) exceeded");
    paths.push_back(it->path());
  }
  // An error from increment ends the loop just as reaching the end does, so it must be told apart
  // here or a partial list would pass for a full one.
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  // Directory order is unspecified. Sorting fixes the entry positions, and with them which of
  // several files sharing a canonical name supplies the path.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An alias target (its shape already checked): a regular file, not a link,
// whose canonical path stays inside `replacements`.
std::string alias_target(const DlayTexturePack* pack, const std::string& target, fs::path* full) {
  const fs::path rel(target);
  const fs::path p = pack->replacements_dir / rel;
  std::error_code ec;
  // This looks at the last path component only; a linked folder higher up is caught by comparing
  // canonical paths below.
  const fs::file_status own = fs::symlink_status(p, ec);
  if (!ec && fs::is_symlink(own)) return "unsupported alias path";
  if (ec || !fs::is_regular_file(own)) return "alias target missing";
  const fs::path canon = fs::canonical(p, ec);
  std::error_code ec2;
  const fs::path base = fs::canonical(pack->replacements_dir, ec2);
  if (ec || ec2) return "alias target missing";
  const fs::path inside = canon.lexically_relative(base);
  // With base /p/replacements, a target resolving to /q/a.png gives ../../q/a.png and is refused.
  // An empty result means the two paths have no relative form, such as different drives.
  if (inside.empty() || *inside.begin() == "..") return "unsupported alias path";
  *full = p;
  return {};
}

int create(const char* root_arg, DlayTexturePack** out, char* error, std::size_t error_size) {
  // The unique_ptr frees the half-built pack when the walk or add_entry throws; ownership passes
  // to the caller only at the release at the end.
  auto pack = std::make_unique<DlayTexturePack>();
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(root_arg), ec);
  if (ec) {
    put_error(error, error_size, "texture pack root is not a directory");
    return 0;
  }
  path = path.lexically_normal();
  const fs::file_status st = fs::status(path, ec);
  // A root that does not exist passes, and opens as a pack without entries.
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    put_error(error, error_size, "texture pack root is not a directory");
    return 0;
  }
  std::string last = path.filename().string();
  for (char& c : last)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  fs::path root = path;
  // The caller may name either the pack root or its replacements folder, in any ASCII case; for
  // the latter, config.yaml and dumps are looked for in the parent.
  if (last == "replacements") {
    pack->replacements_dir = path;
    root = path.parent_path();
  } else {
    pack->replacements_dir = path / "replacements";
  }
  pack->root = root.string();
  pack->dumps_dir = root / "dumps";

  // Files are entered before config.yaml is read, so that an alias can be checked against them and
  // a real file wins.
  for (const fs::path& p : walk(pack.get())) {
    DlayTextureKey key;
    if (!dlay_texture_parse_name(p.filename().string().c_str(), &key)) {
      pack->warn("invalid or unsupported replacement filename");
      continue;
    }
    pack->add_entry(key, p.string());
  }

  const fs::path config = root / "config.yaml";
  const fs::file_status cst = fs::status(config, ec);
  if (!ec && fs::exists(cst)) {
    std::string text, why;
    const std::uintmax_t size = fs::is_regular_file(cst) ? fs::file_size(config, ec) : 0;
    const constexpr psx::BoundedFileKind kind{"config.yaml", kDlayConfigMax};
    // A size that cannot be read is handled like one over the limit: the file is left unread and
    // the options keep their defaults.
    if (fs::is_regular_file(cst) && (ec || size > kDlayConfigMax)) {
      pack->warn("config.yaml exceeds 1 MiB");
    } else {
      // A file that cannot be read counts as empty.
      psx::read_bounded_file(config, kind, &text, &why);
      DlayTexturePack* raw = pack.get();
      dlay_texture_parse_config(
          text, &pack->options, [raw](const std::string& w) { raw->warn(w); },
          [raw](const DlayTextureKey& key, const std::string& target) -> std::string {
            fs::path full;
            std::string why_not = alias_target(raw, target, &full);
            if (!why_not.empty()) return why_not;
            // The check comes before add_entry because add_entry marks an existing entry ambiguous
            // on a repeated name; an alias for a name already present is dropped silently instead.
            if (!raw->by_name.count(dlay_texture_canonical_name(key))) raw->add_entry(key, full.string());
            return {};
          });
    }
  }
  // Has to follow the config step, which may have changed the budget from its default.
  pack->cache.set_budget(pack->options.decode_budget);
  *out = pack.release();
  return 1;
}

}  // namespace

// Handles a small line-based subset of YAML: top-level `key: value` options and indented entries
// under `Aliases`. A bad line costs a warning and parsing goes on, so the options before and after
// it still apply.
void dlay_texture_parse_config(std::string_view text, DlayTextureOptions* options,
                               const std::function<void(const std::string&)>& warn,
                               const std::function<std::string(const DlayTextureKey&, const std::string&)>& alias) {
  DlayTexturePackConfig& c = options->config;
  // The tables pair a key with a pointer into `options->config`, so a match writes straight into
  // the caller's record. A new option of either type needs only a row here.
  struct U16 {
    const char* key;
    std::uint16_t* field;
  } const u16[] = {{"MaxVRAMWriteSplits", &c.MaxVRAMWriteSplits},
                   {"MaxVRAMWriteCoalesceWidth", &c.MaxVRAMWriteCoalesceWidth},
                   {"MaxVRAMWriteCoalesceHeight", &c.MaxVRAMWriteCoalesceHeight},
                   {"DumpTextureWidthThreshold", &c.DumpTextureWidthThreshold},
                   {"DumpTextureHeightThreshold", &c.DumpTextureHeightThreshold},
                   {"DumpVRAMWriteWidthThreshold", &c.DumpVRAMWriteWidthThreshold},
                   {"DumpVRAMWriteHeightThreshold", &c.DumpVRAMWriteHeightThreshold}};
  struct Flag {
    const char* key;
    std::uint8_t* field;
  } const flags[] = {{"DumpTexturePages", &c.DumpTexturePages},
                     {"DumpFullTexturePages", &c.DumpFullTexturePages},
                     {"DumpTextureForceAlphaChannel", &c.DumpTextureForceAlphaChannel},
                     {"DumpVRAMWriteForceAlphaChannel", &c.DumpVRAMWriteForceAlphaChannel},
                     {"DumpC16Textures", &c.DumpC16Textures},
                     {"ReducePaletteRange", &c.ReducePaletteRange},
                     {"ConvertCopiesToWrites", &c.ConvertCopiesToWrites},
                     {"ReplacementScaleLinearFilter", &c.ReplacementScaleLinearFilter}};
  bool alias_mode = false;
  std::size_t start = 0;
  // Shared by the main loop and the alias block case, which uses it to take the following line as
  // its value; that line is then not parsed as an entry of its own.
  auto next_line = [&](std::string_view* line) {
    if (start >= text.size()) return false;
    const std::size_t nl = text.find('\n', start);
    *line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
  };
  std::string_view raw;
  while (next_line(&raw)) {
    const std::string_view t = trim(raw);
    if (t.empty() || t[0] == '#') continue;
    // Tested after blank and comment lines are skipped, so a long comment raises no warning.
    if (raw.size() > 4096) {
      warn("oversized config.yaml line");
      continue;
    }
    // Only the first colon splits, so a value may contain more of them.
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
      warn("unsupported config.yaml syntax");
      continue;
    }
    const std::string key = unquote(t.substr(0, colon));
    const std::string value = unquote(t.substr(colon + 1));
    // Indentation alone marks a nested line. `raw` cannot be empty here because its trimmed form
    // is not.
    if (raw[0] == ' ' || raw[0] == '\t') {
      if (!alias_mode) {
        warn("unsupported nested config.yaml option: " + key);
        continue;
      }
      DlayTextureKey k;
      std::string target = value;
      // A block scalar carries a path on the next line, which must be indented by at least four
      // characters. Just one line is taken, whichever of the four markers is used.
      const bool block = value == "|" || value == "|-" || value == ">" || value == ">-";
      if (block) {
        std::string_view next;
        const bool have = next_line(&next);
        const std::size_t first = have ? next.find_first_not_of(" \t") : std::string_view::npos;
        if (!have || first == std::string_view::npos || first < 4) {
          warn("unsupported alias block");
          continue;
        }
        target = std::string(trim(next));
      }
      if (!dlay_texture_parse_name(key.c_str(), &k)) {
        warn("invalid alias key");
        continue;
      }
      const fs::path rel(target);
      // The path must be relative, without a drive or root, and name an image. Comparing whole
      // components refuses `a/../b.png` but lets `a..b.png` through. Disk checks are left to the
      // callback.
      bool shape = !target.empty() && !rel.has_root_directory() && !rel.has_root_name() &&
                   dlay_texture_image_extension(target);
      for (const fs::path& part : rel)
        if (part == "..") shape = false;
      if (!shape) {
        warn("unsupported alias path");
        continue;
      }
      const std::string w = alias(k, target);
      if (!w.empty()) warn(w);
      continue;
    }
    // Each unindented key sets the mode anew, so the alias section ends at the next top-level
    // option; blank lines and comments do not end it.
    alias_mode = key == "Aliases";
    if (alias_mode) continue;
    bool known = false;
    for (const U16& f : u16)
      if (key == f.key) {
        known = true;
        std::uint64_t v;
        // The limit of 65535 makes the narrowing cast lossless.
        if (decimal(value, 65535, &v)) *f.field = static_cast<std::uint16_t>(v);
        else warn("invalid config.yaml integer: " + key);
      }
    for (const Flag& f : flags)
      if (key == f.key) {
        known = true;
        if (!boolean(value, f.field)) warn("invalid config.yaml boolean: " + key);
      }
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
      known = true;
      std::uint64_t v;
      if (!decimal(value, 0xFFFFFFFFull, &v)) {
        warn("invalid config.yaml cache limit: " + key);
      } else if (key == "MaxHashCacheEntries") {
        // Larger requests are lowered to 4096 without a warning.
        options->max_hash_cache_entries = std::min<std::uint64_t>(v, 4096);
      } else {
        // Megabytes become bytes, capped at 64 MiB: 48 gives 50331648, while 65 and 64 both give
        // 67108864. Zero stays a budget of zero.
        const std::uint64_t bytes = v > 64 ? 67108864ull : v * 1048576ull;
        (key == "MaxHashCacheVRAMUsageMB" ? options->hash_cache_budget : options->decode_budget) = bytes;
      }
    }
    if (!known) warn("unsupported config.yaml option: " + key);
  }
}

int dlay_texture_pack_create(const char* root, DlayTexturePack** out, char* error, std::size_t error_size) {
  // Cleared first, so the caller sees null on every failure path.
  if (out) *out = nullptr;
  if (!out || !root || !root[0]) {
    put_error(error, error_size, "texture pack root is unset");
    return 0;
  }
  // Limits hit during loading are reported by exceptions; they all end here as error text and a 0
  // result, so none reaches the caller.
  try {
    return create(root, out, error, error_size);
  } catch (const std::bad_alloc&) {
    put_error(error, error_size, "texture pack allocation failed");
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
  } catch (...) {
    put_error(error, error_size, "texture pack allocation failed");
  }
  return 0;
}

void dlay_texture_pack_destroy(DlayTexturePack* pack) {
  if (!pack) return;
  // Owed dumps are written while the pack still exists; their failure is not reported from here.
  dlay_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

void dlay_texture_pack_get_config(const DlayTexturePack* pack, DlayTexturePackConfig* out) {
  if (!out) return;
  if (!pack) {
    *out = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // a missing pack has no options, not the defaults
    return;
  }
  *out = pack->options.config;
}

int dlay_texture_pack_linear_filter(const DlayTexturePack* pack) {
  return pack && pack->options.config.ReplacementScaleLinearFilter ? 1 : 0;
}

// `root` and `diagnostic` point into strings the pack owns. The diagnostic text is rebuilt on each
// call, so its pointer holds only until the next call or the pack's destruction.
void dlay_texture_pack_get_info(DlayTexturePack* pack, DlayTexturePackInfo* out) {
  if (!out) return;
  *out = DlayTexturePackInfo{};
  if (!pack) return;
  pack->info_text = pack->warnings;
  if (!pack->last_error.empty()) pack->info_text += "; " + pack->last_error;
  out->root = pack->root.c_str();
  out->diagnostic = pack->info_text.c_str();
  out->replacement_count = pack->entries.size();
  out->ambiguous = pack->ambiguous_count;
  // Counts every warning, including those left out of the text once it has passed its length
  // limit.
  out->ignored = pack->warning_count;
  out->dumped_textures = pack->dumps_queued;
  out->snapshot_bytes = pack->snapshot_bytes;
  const TextureDecodeCache::Counts c = pack->cache.counts();
  out->decoded_images = c.decoded_images;
  out->decode_evictions = c.evictions;
  out->decoded_bytes = c.decoded_bytes;
  // A source counts as pending only when its records changed and it has at least one usage to
  // write.
  for (const auto& src : pack->sources)
    if (src->dirty && !src->usages.empty()) {
      ++out->pending_dump_sources;
      out->pending_dump_usages += src->usages.size();
    }
}

const DlayTextureEntry* dlay_texture_pack_entry(const DlayTexturePack* pack, std::uint64_t index) {
  // Zero is kept free to mean "none", so a result of dlay_texture_pack_find can be passed in
  // unchecked.
  if (!pack || index == 0 || index > pack->entries.size()) return nullptr;
  return &pack->entries[index - 1];
}

std::uint64_t dlay_texture_pack_find(const DlayTexturePack* pack, const DlayTextureKey& key) {
  if (!pack) return 0;
  auto it = pack->by_name.find(dlay_texture_canonical_name(key));
  // Stored positions start at 0 and the answer at 1: the first entry, position 0, is returned as
  // 1.
  return it == pack->by_name.end() ? 0 : it->second + 1;
}

// The pointer refers to the pack's own options and is valid only as long as the pack.
const DlayTextureOptions* dlay_texture_pack_options(const DlayTexturePack* pack) {
  return pack ? &pack->options : nullptr;
}
