// The value tests, lookups, version order, constraint checks and feature
// state rules that the manifest reader, the selections and the resolver
// share, so every caller gives a value the same meaning.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/psx_sha256.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a non-hex character lets parse_hex_bytes test and convert with the same function.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of 1 to 3 digits without a leading zero, within [lo, hi].
bool small_number(const std::string& text, int lo, int hi) {
  // The limit of three digits keeps v at 999 or less, so the sum cannot overflow. Barring a
  // leading zero gives each number one spelling, and also refuses a plain "0".
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  int v = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  return v >= lo && v <= hi;
}

bool valid_binding_entry(const std::string& entry, bool allow_wheel) {
  // An empty entry comes from a doubled or trailing comma in the list that valid_option_value
  // splits, so such lists fail here.
  if (entry.empty() || entry.size() > 23) return false;
  if (entry == "none") return true;
  if (entry == "wheel:up" || entry == "wheel:down") return allow_wheel;
  // rfind with position 0 is a prefix test. "key:511" passes, while "key:512", "key:007" and
  // "key:" fail in small_number.
  if (entry.rfind("key:", 0) == 0) return small_number(entry.substr(4), 1, 511);
  if (entry.rfind("mouse:", 0) == 0) return small_number(entry.substr(6), 1, 5);
  return false;
}

// Used for messages only; an id without a matching option is shown as it stands.
std::string option_label(const ModPackage& package, const std::string& feature, const std::string& id) {
  const ModOption* option = find_option(package, feature, id);
  return option ? option->label : id;
}

// string::compare may return any magnitude, so this brings it down to the -1, 0 or 1 that
// compare_semver gives.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Width in bytes. The lui/ori form takes 8 because it is a pair of 4-byte MIPS instructions.
uint32_t mod_encoding_width(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
  }
  return 1;
}

// Largest value the encoding can carry. The lui/ori pair holds 16 bits in each instruction, so it
// reaches the same limit as u32le despite being twice as wide.
uint64_t mod_encoding_max(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return 255;
    case ModValueEncoding::u16le: return 65535;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 4294967295u;
  }
  return 255;
}

// ---- Value tests ------------------------------------------------------------------------

bool valid_id(const std::string& text) {
  // The empty test must come first, since front() and back() are undefined on an empty string.
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

// Only lowercase digits pass, which is the form hex_bytes writes, so digests can be compared as
// plain text.
bool valid_sha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!(is_digit(c) || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Callers must check valid before using the numbers: each early return leaves it unset, and some
// fields may already be filled in by then.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  // The first dash splits the text, so later ones stay in the pre-release: "1.2.0-rc-1" gives core
  // "1.2.0" and pre-release "rc-1".
  const std::size_t dash = text.find('-');
  const std::string core = text.substr(0, dash);
  if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
  int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    while (pos < core.size() && is_digit(core[pos])) ++pos;
    // No digit where a number is due, as in "1..2" or an empty text.
    if (pos == start) return v;
    // Only digits reach from_chars, so the error left to catch is a number too large for int64_t.
    const auto [end, ec] = std::from_chars(core.data() + start, core.data() + pos, parts[i]);
    if (ec != std::errc() || end != core.data() + pos) return v;
    // A dot must follow the first two numbers, so "1.2" is not a version.
    if (i < 2) {
      if (pos >= core.size() || core[pos] != '.') return v;
      ++pos;
    }
  }
  v.major = parts[0];
  v.minor = parts[1];
  v.patch = parts[2];
  if (!(pos == core.size() || (core[pos] == '.' && pos + 1 == core.size()))) return v;
  // The version names a folder of the store: the pre-release may hold only
  // letters, digits, '.' and '-', and no "..".
  for (char c : v.prerelease)
    if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return v;
  if (v.prerelease.find("..") != std::string::npos) return v;
  v.valid = true;
  return v;
}

// Accepts just the spelling that std::to_string would write, so equal numbers always have equal
// text. value is left untouched on failure.
bool parse_canonical_int64(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Refuses spellings that parse but are not canonical: "007" comes back as "7" and "-0" as "0".
  if (std::to_string(v) != text) return false;
  value = v;
  return true;
}

// Underscores and white space are skipped wherever they stand, so "3C_08 12" gives the bytes 3C,
// 08, 12. Text without digits succeeds with an empty result; on failure out is empty.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  for (char c : text) {
    // The cast is needed because isspace is undefined for negative char values, which non-ASCII
    // text can produce.
    if (c == '_' || std::isspace(static_cast<unsigned char>(c))) continue;
    if (hex_value(c) < 0) {
      out.clear();
      return false;
    }
    digits.push_back(c);
  }
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
  return true;
}

// Tests text against the option's type and limits. It changes nothing, and effective_option_value
// does not call it, so values have to be tested before they are stored.
bool valid_option_value(const ModOption& option, const std::string& value) {
  switch (option.type) {
    case ModOptionType::boolean:
      return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice& c : option.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::integer: {
      int64_t v = 0;
      // A step below 1 is refused here, before it can become a zero divisor below.
      if (!parse_canonical_int64(value, v) || v < option.min || v > option.max || option.step < 1) return false;
      // Unsigned subtraction gives the right distance even when min is far below zero and the
      // signed result would overflow. With min -10 and step 4, the value 2 has distance 12 and
      // passes; 3 has distance 13 and fails.
      const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
      return distance % static_cast<uint64_t>(option.step) == 0;
    }
    case ModOptionType::decimal: {
      // The word "default" is a value only for an option whose own default is that word.
      if (value == "default" && option.default_value == "default") return true;
      // Requiring a digit first keeps out signs, leading spaces, "inf" and "nan", all of which
      // strtod would take.
      if (value.empty() || value.size() > 32 || !is_digit(value[0])) return false;
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      // The whole text must be consumed, so "1.5x" fails, and a number too large for a double
      // becomes infinite and fails too.
      if (end != value.c_str() + value.size() || !std::isfinite(v)) return false;
      return v >= static_cast<double>(option.min) && v <= static_cast<double>(option.max);
    }
    // A binding is one to three entries separated by commas, such as "key:30,mouse:2". One bad
    // entry refuses the whole value.
    case ModOptionType::binding: {
      if (value.empty()) return false;
      std::size_t count = 0, start = 0;
      for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string entry = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (++count > 3 || !valid_binding_entry(entry, option.allow_wheel)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return true;
    }
  }
  return false;
}

// ---- Lookups ------------------------------------------------------------------------------

const ModFeature* find_feature(const ModPackage& package, const std::string& feature) {
  // The pointer returned by this and the next two lookups points into the package's own list, so
  // it must not outlive the package or a change to that list.
  for (const ModFeature& f : package.features)
    if (f.id == feature) return &f;
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option) {
  // Both ids must match, so two features may each have an option with the same id.
  for (const ModOption& o : package.options)
    if (o.feature == feature && o.id == option) return &o;
  return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature,
                                 const std::string& resource) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature && r.id == resource) return &r;
  return nullptr;
}

const char* mod_channel_name(ModChannel channel) {
  // A value outside the named channels is reported as stable. mod_channel_from_name is stricter:
  // it refuses unknown text and leaves out unchanged.
  switch (static_cast<uint32_t>(channel)) {
    case 1: return "experimental";
    case 2: return "developer";
    default: return "stable";
  }
}

bool mod_channel_from_name(const std::string& text, ModChannel& out) {
  if (text == "stable") out = ModChannel::stable;
  else if (text == "experimental") out = ModChannel::experimental;
  else if (text == "developer") out = ModChannel::developer;
  else return false;
  return true;
}

// ---- Versions and constraints -------------------------------------------------------------------

int compare_semver(const std::string& a, const std::string& b) {
  const SemVer x = parse_semver(a), y = parse_semver(b);
  // If either text does not parse, both are compared as plain text, so there is still an answer.
  if (!x.valid || !y.valid) return sign(a.compare(b));
  const int64_t xs[3] = {x.major, x.minor, x.patch}, ys[3] = {y.major, y.minor, y.patch};
  // The parts compare as numbers, so 1.10.0 is newer than 1.9.0, which a text comparison would
  // reverse.
  for (int i = 0; i < 3; ++i)
    if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
  const bool xp = !x.prerelease.empty(), yp = !y.prerelease.empty();
  // With equal numbers, a pre-release comes before its release: 1.2.0-rc is older than 1.2.0.
  if (xp != yp) return xp ? -1 : 1;
  return sign(x.prerelease.compare(y.prerelease));
}

bool version_satisfies(const std::string& version, const std::string& constraint) {
  if (constraint.empty() || constraint == "*") return true;
  // The two-character operators must be tested before '>' and '<', or ">=1.2.0" would be read as
  // '>' followed by "=1.2.0".
  if (constraint.rfind(">=", 0) == 0) return compare_semver(version, constraint.substr(2)) >= 0;
  if (constraint.rfind("<=", 0) == 0) return compare_semver(version, constraint.substr(2)) <= 0;
  if (constraint[0] == '>') return compare_semver(version, constraint.substr(1)) > 0;
  if (constraint[0] == '<') return compare_semver(version, constraint.substr(1)) < 0;
  // A caret keeps the major number and sets a lower bound: ^1.2.0 takes 1.9.3 but neither 1.1.9
  // nor 2.0.0. Both sides must parse.
  if (constraint[0] == '^') {
    const std::string rest = constraint.substr(1);
    const SemVer r = parse_semver(rest), v = parse_semver(version);
    return r.valid && v.valid && r.major == v.major && compare_semver(version, rest) >= 0;
  }
  // Without an operator the text must match exactly; nothing is parsed.
  return version == constraint;
}

// Checks an ordered list of options, reading each value through value_of so the caller decides
// where values come from. Other kinds are refused here and handled in
// runtime_constraint_satisfied.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of,
                          std::string* message) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  // Comparing neighbours is enough, since order carries along the chain: nondecreasing 10, 20, 20
  // holds, and 10, 20, 15 fails at the second pair. Writing i + 1 avoids unsigned wraparound on an
  // empty list, which passes, as does a single option.
  for (std::size_t i = 0; i + 1 < constraint.options.size(); ++i) {
    const std::string& prev = constraint.options[i];
    const std::string& next = constraint.options[i + 1];
    int64_t a = 0, b = 0;
    if (!parse_canonical_int64(value_of(prev), a) || !parse_canonical_int64(value_of(next), b)) {
      if (message) *message = "constraint references a non-integer value";
      return false;
    }
    const bool up = constraint.direction == ModOrderDirection::nondecreasing;
    if (up ? a > b : a < b) {
      if (message)
        *message = option_label(package, constraint.feature, prev) +
                   (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                   option_label(package, constraint.feature, next);
      return false;
    }
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
  const ModFeature* owner = find_feature(package, constraint.feature);
  // A constraint binds only while its own feature is enabled; otherwise it counts as met.
  if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
  auto value_of = [&](const std::string& feature, const std::string& option) {
    return effective_option_value(package, selection, feature, option);
  };
  switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
      return constraint_satisfied(
          package, constraint, [&](const std::string& id) { return value_of(constraint.feature, id); }, message);
    case ModConstraintKind::distinct_values: {
      std::map<std::string, std::string> first_with;  // value -> option id that had it first
      // Each value is remembered with the first option that had it, so the message can name both.
      // Values "a", "b", "a" fail at the third option and name it with the first.
      for (const std::string& id : constraint.options) {
        const std::string v = value_of(constraint.feature, id);
        const auto seen = first_with.find(v);
        if (seen != first_with.end()) {
          if (message)
            *message = option_label(package, constraint.feature, seen->second) + " and " +
                       option_label(package, constraint.feature, id) + " must use different choices";
          return false;
        }
        first_with.emplace(v, id);
      }
      return true;
    }
    case ModConstraintKind::requires_feature: {
      const ModFeature* required = find_feature(package, constraint.requires_feature);
      const std::string name =
          required && !required->name.empty() ? required->name : constraint.requires_feature;
      // An unknown feature fails just like a disabled one, and the name above then falls back to
      // its id.
      if (!required || !is_feature_enabled(package, selection, *required)) {
        if (message) *message = "requires " + name + " to be enabled";
        return false;
      }
      // Without requires_option, the feature being enabled is enough. Otherwise the effective
      // value, default included, must equal requires_value as text.
      if (!constraint.requires_option.empty() &&
          value_of(constraint.requires_feature, constraint.requires_option) != constraint.requires_value) {
        const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string label = option && !option->label.empty() ? option->label : constraint.requires_option;
        if (message) *message = "requires " + name + " " + label + " = " + constraint.requires_value;
        return false;
      }
      return true;
    }
  }
  // A kind that no case handles fails instead of passing unnoticed.
  if (message) *message = "unsupported constraint kind";
  return false;
}

// Stops at the first failure in list order. The outputs are written only then, and either pointer
// may be null.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* feature, std::string* message) {
  for (const ModConstraint& c : package.constraints) {
    std::string why;
    if (!runtime_constraint_satisfied(package, selection, c, &why)) {
      if (feature) *feature = c.feature;
      if (message) *message = why;
      return false;
    }
  }
  return true;
}

// ---- Feature state ---------------------------------------------------------------------------

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
  // An implicit feature has no switch of its own and follows the selection's; for other features
  // selection.enabled plays no part here.
  if (feature.implicit) return selection.enabled;
  const auto it = selection.features.find(feature.id);
  // An entry may exist just to hold values or resources, so enabled counts only when enabled_set
  // says a choice was made.
  if (it != selection.features.end() && it->second.enabled_set) return it->second.enabled;
  return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  for (const ModFeature& f : package.features)
    if (is_feature_enabled(package, selection, f)) return true;
  return false;
}

// A stored value wins over the option's default. An unknown option with no stored value gives an
// empty string.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option) {
  if (const ModFeature* f = find_feature(package, feature)) {
    if (f->implicit) {
      // Values of an implicit feature are kept directly in the selection, keyed by option id
      // alone; other features keep theirs in their own entry.
      const auto v = selection.values.find(option);
      if (v != selection.values.end()) return v->second;
    } else {
      const auto fs_it = selection.features.find(feature);
      if (fs_it != selection.features.end()) {
        const auto v = fs_it->second.values.find(option);
        if (v != fs_it->second.values.end()) return v->second;
      }
    }
  }
  const ModOption* o = find_option(package, feature, option);
  return o ? o->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& conditions) {
  // All conditions must hold, so an empty map matches.
  for (const auto& [option, value] : conditions)
    if (effective_option_value(package, selection, feature, option) != value) return false;
  return true;
}

namespace {

bool wants_folder(const ModResource& r) { return r.format == "directory" || r.format == "folder"; }

// A resource's default as the game takes it: the folder or file it names in
// the package, or empty when there is none of that kind there (a default
// that leads out of the package counts as none).
fs::path usable_default(const ModPackage& package, const ModResource& r) {
  if (package.directory.empty()) return {};
  // An absolute default_path would replace the package folder in this join; the path_inside test
  // below catches that as well as "..".
  const fs::path candidate = package.directory / r.default_path;
  std::error_code ec;
  const fs::file_status st = fs::status(candidate, ec);
  if (ec || (wants_folder(r) ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
  // This comes after the existence test because path_inside can only resolve paths that exist.
  if (!path_inside(candidate, package.directory)) return {};
  return candidate;
}

}  // namespace

// The order is the selection's choice, then the package default. A chosen path is returned without
// checking that it exists.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature, const std::string& resource, const fs::path& fallback) {
  const ModFeature* f = find_feature(package, feature);
  // An unknown or implicit feature gives an empty path, not the fallback.
  if (!f || f->implicit) return {};
  const auto fs_it = selection.features.find(feature);
  if (fs_it != selection.features.end()) {
    const auto chosen = fs_it->second.resources.find(resource);
    if (chosen != fs_it->second.resources.end() && !chosen->second.empty()) return fs::path(chosen->second);
  }
  const ModResource* r = find_resource(package, feature, resource);
  // The fallback serves only when no default is declared or the package has no folder. A declared
  // default that is not usable gives an empty path instead.
  if (!r || r->default_path.empty() || package.directory.empty()) return fallback;
  return usable_default(package, *r);
}

bool resource_defaults_present(const ModPackage& package, std::string* error) {
  for (const ModResource& r : package.resources) {
    // A resource without a default is fine. With a default but no package folder, usable_default
    // returns empty and the check fails.
    if (r.default_path.empty() || !usable_default(package, r).empty()) continue;
    if (error)
      *error = package.id + "/" + r.feature + ": resource " + r.id + " default " + r.default_path + " is not " +
               (wants_folder(r) ? "a folder" : "a file") + " in the package";
    return false;
  }
  return true;
}

// True only for something strictly below folder. Both paths must exist, since canonical resolves
// links and ".." on disk and reports an error otherwise.
bool path_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path c = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path d = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path rel = c.lexically_relative(d);
  // The relative path is empty when the two have no common root, such as different Windows drives,
  // and "." when they are the same folder.
  if (rel.empty() || rel.has_root_directory() || rel == ".") return false;
  // Comparing whole path components avoids the trap of a text prefix: seen from /mods/a, /mods/ab
  // is "../ab" and is refused, while a file named "..data" inside the folder is accepted.
  return *rel.begin() != "..";
}

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& selection) {
  const auto it = catalog.find(id);
  if (it == catalog.end() || it->second.empty()) return nullptr;
  // A pinned version is matched by exact key, and a missing one gives null instead of another
  // version.
  if (!selection.version.empty()) {
    const auto v = it->second.find(selection.version);
    return v == it->second.end() ? nullptr : &v->second;
  }
  const ModPackage* best = nullptr;
  // Without a pin the newest version by compare_semver wins, pre-releases included; on a tie the
  // first one found stays.
  for (const auto& [version, package] : it->second)
    if (!best || compare_semver(version, best->version) > 0) best = &package;
  return best;
}

ModFeatureSelection& feature_selection(ModSelection& selection, const std::string& feature) {
  // The index operator adds an entry when there is none, so use this for writing; the lookups
  // above use find and leave the selection unchanged.
  return selection.features[feature];
}

// ---- Fingerprint helpers -------------------------------------------------------------------------

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half goes first, so 0x3C becomes "3c".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Gives the SHA-256 of the text as 64 lowercase digits, a form that valid_sha256 accepts. The size
// is passed, so embedded zero bytes are hashed too.
std::string fingerprint_text(const std::string& text) {
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

}  // namespace KestralonV4
