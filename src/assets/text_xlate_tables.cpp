// The reader of one translation file (see text_xlate_tables.h).
#include "assets/text_xlate_tables.h"

#include <exception>
#include <optional>
#include <sstream>

#include "base/fnv64.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"

namespace {

// Turns one TOML translation file into lists of checked records. The text must pass the size limit
// and the TOML guard before the parser runs; then each kind of element is read in turn, and one
// that fails a check is skipped without failing the file. The member readers return nothing for a
// missing or mistyped value, which the parsing function replaces by a default or treats as a
// reason to skip. Hex strings that cannot be read come back empty.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pointer leads into the table itself, so it is valid only while the parsed document lives.
const toml::value* member(const toml::table& t, const std::string& key) {
  const auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// A string member, or nothing when it is absent or not a string.
std::optional<std::string> string_of(const toml::table& t, const std::string& key) {
  const toml::value* v = member(t, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string().str;
}

// An integer member within [lo, hi], or nothing when it is absent, not an
// integer or out of that range.
std::optional<int64_t> integer_of(const toml::table& t, const std::string& key, int64_t lo, int64_t hi) {
  const toml::value* v = member(t, key);
  if (!v || !v->is_integer()) return std::nullopt;
  const int64_t i = v->as_integer();
  if (i < lo || i > hi) return std::nullopt;
  return i;
}

// The translated text of an element: the language's own key when present (a
// value that is not a string counts as empty), else `en`.
std::string text_of(const toml::table& t, const std::string& lang) {
  // With lang de, an empty de value hides a filled en, and the parsing function then skips the
  // element.
  if (const toml::value* v = member(t, lang)) return v->is_string() ? v->as_string().str : std::string();
  return string_of(t, "en").value_or(std::string());
}

// A missing, mistyped or unknown value gives nul; mixed case such as Ffff counts as unknown.
Term term_of(const toml::table& t) {
  const std::optional<std::string> s = string_of(t, "term");
  if (!s) return Term::nul;
  if (*s == "ffff" || *s == "FFFF") return Term::ffff;
  if (*s == "none") return Term::none;
  return Term::nul;
}

// The elements of an array of tables under `key` (elements that are not
// tables are skipped), or none.
std::vector<const toml::table*> tables_of(const toml::table& root, const char* key) {
  std::vector<const toml::table*> out;
  const toml::value* v = member(root, key);
  if (!v || !v->is_array()) return out;
  for (const toml::value& e : v->as_array())
    if (e.is_table()) out.push_back(&e.as_table());
  return out;
}

}  // namespace

std::vector<uint8_t> hex_to_bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  if (hex.size() < 2) return out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    // One bad digit discards everything read so far, so a caller never gets a shortened byte
    // string.
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::vector<uint16_t> hex_to_halfwords(std::string_view hex) {
  const std::vector<uint8_t> bytes = hex_to_bytes(hex);
  std::vector<uint16_t> out;
  if (bytes.size() % 2) return out;
  out.reserve(bytes.size() / 2);
  // The text 6082 becomes the bytes 60 82 and then the halfword 0x8260.
  for (std::size_t i = 0; i < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return out;
}

uint64_t text_xlate_source_hash(const uint8_t* bytes, std::size_t length) {
  return psx_fnv64_bytes(kPsxFnv64Basis, bytes, length);
}

// The four kinds share one limit in the order they are read: with max_records 5 and four accepted
// entries, one label still fits and no patch or separator after it. Skipped elements use no room.
// The output is reset first, so nothing from an earlier file remains in it.
bool text_xlate_parse_file(std::string_view text, const std::string& lang, bool lang_on, std::size_t max_records,
                           XlateFileTables* out, std::string* error) {
  if (!out) return false;
  *out = XlateFileTables{};
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string why;
  if (text.size() > kXlateMaxFileBytes) return refuse("larger than 1 MiB");
  if (!psx::toml_text_acceptable(text, &why)) return refuse(why);
  toml::value doc;
  try {
    std::istringstream in{std::string(text)};
    doc = psx::toml_parse(in, "translation");
  } catch (const std::exception& e) {
    // toml11's messages quote the offending line; the first line is enough.
    const std::string what = e.what();
    return refuse(what.substr(0, what.find('\n')));
  }
  if (!doc.is_table()) return false;
  const toml::table& root = doc.as_table();
  const auto room = [&] { return out->records() < max_records; };

  for (const toml::table* t : tables_of(root, "entry")) {
    if (!room()) break;
    const std::optional<std::string> hex = string_of(*t, "src_hex");
    if (!hex) continue;
    std::vector<uint8_t> src = hex_to_bytes(*hex);
    if (src.empty()) continue;
    XlateFileEntry e;
    e.entry.text = text_of(*t, lang);
    if (e.entry.text.empty()) continue;
    e.entry.term = term_of(*t);
    e.ram_addr = static_cast<uint32_t>(integer_of(*t, "ram_addr", 0, 0xFFFFFFFFll).value_or(0));
    // The hash has to be taken before src is moved from on the next line.
    e.hash = text_xlate_source_hash(src.data(), src.size());
    e.src = std::move(src);
    out->entries.push_back(std::move(e));
  }
  if (!lang_on) return true;

  for (const toml::table* t : tables_of(root, "glyph_label")) {
    if (!room()) break;
    // Address 0 stands for missing: an absent, mistyped or out-of-range value becomes 0 and the
    // label is skipped.
    const uint32_t addr = static_cast<uint32_t>(integer_of(*t, "addr", 0, 0xFFFFFFFFll).value_or(0));
    const std::optional<std::string> hex = string_of(*t, "src_hex");
    if (addr == 0 || !hex) continue;
    GlyphLabel g;
    g.src = hex_to_bytes(*hex);
    if (g.src.empty()) continue;
    g.text = text_of(*t, lang);
    if (g.text.empty()) continue;
    // Without a usable width the source length is taken: an 8-byte source gets 8, an explicit 12
    // is kept and an explicit 6 is refused below.
    g.width = static_cast<uint32_t>(
        integer_of(*t, "width", 0, 0xFFFFFFFFll).value_or(static_cast<int64_t>(g.src.size())));
    if (g.width == 0 || g.width < g.src.size()) continue;
    g.addr = addr;
    out->glyph_labels.push_back(std::move(g));
  }

  for (const toml::table* t : tables_of(root, "vram_patch")) {
    if (!room()) break;
    VramPatch p;
    p.x = static_cast<int32_t>(integer_of(*t, "x", INT32_MIN, INT32_MAX).value_or(-1));
    p.y = static_cast<int32_t>(integer_of(*t, "y", INT32_MIN, INT32_MAX).value_or(-1));
    p.w = static_cast<int32_t>(integer_of(*t, "w", INT32_MIN, INT32_MAX).value_or(0));
    p.h = static_cast<int32_t>(integer_of(*t, "h", INT32_MIN, INT32_MAX).value_or(0));
    // The defaults above make a patch with a missing field fail here. The sums are 64-bit so that
    // large values cannot overflow. The rectangle must lie inside the 1024 by 512 VRAM: x 1000
    // with w 24 passes, w 25 does not.
    if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || p.x + int64_t{p.w} > 1024 || p.y + int64_t{p.h} > 512) continue;
    const std::optional<std::string> src_hex = string_of(*t, "src_hex");
    // Unlike in text_of, a language value that is not a string falls back to English here.
    std::optional<std::string> dst_hex = string_of(*t, lang + "_hex");
    if (!dst_hex) dst_hex = string_of(*t, "en_hex");
    if (!src_hex || !dst_hex) continue;
    p.src = hex_to_halfwords(*src_hex);
    p.dst = hex_to_halfwords(*dst_hex);
    // Both pixel lists must fill the rectangle exactly; a 2 by 1 patch needs two halfwords, eight
    // hex digits, in each.
    const std::size_t n = static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h);
    if (p.src.size() != n || p.dst.size() != n) continue;
    out->vram_patches.push_back(std::move(p));
  }

  for (const toml::table* t : tables_of(root, "msg_sep")) {
    if (!room()) break;
    const uint32_t addr = static_cast<uint32_t>(integer_of(*t, "addr", 0, 0xFFFFFFFFll).value_or(0));
    if (addr == 0) continue;
    out->msg_seps.push_back(NulSep{addr, false});
  }
  return true;
}
