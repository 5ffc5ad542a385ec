// manifest.toml: one package version, read and validated completely, so a
// package that reads can be stored, selected and resolved without further
// checks. The first failing test ends the read; its message depends on the
// order of the tests, which is the order below.
//
// Keys are read in three ways: required (missing or mistyped: the TOML
// library's own message), optional (a default when absent, mistyped fails)
// and lenient (a default when absent or mistyped).
#include <toml.hpp>

#include <algorithm>
#include <climits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "core/psx_sha256.h"
#include "mods/packages/mod_archive.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

using Value = toml::value;

struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one way validation code reports a failure: the exception unwinds to read_manifest, which
// turns it into the error text. Code after a failed test can therefore rely on the tested
// condition.
[[noreturn]] void fail(const std::string& message) { throw ManifestError(message); }

// The prefixes req_, opt_ and len_ mark the three ways of reading: required, optional and lenient.
// Changing the prefix of a call changes which manifests are accepted.
const Value& required(const Value& t, const char* key) { return toml::find(t, key); }
std::string req_str(const Value& t, const char* key) { return toml::find(t, key).as_string().str; }
int64_t req_int(const Value& t, const char* key) { return toml::find(t, key).as_integer(); }
bool req_bool(const Value& t, const char* key) { return toml::find(t, key).as_boolean(); }

std::string opt_str(const Value& t, const char* key, const std::string& def = {}) {
  return t.contains(key) ? t.at(key).as_string().str : def;
}
std::string len_str(const Value& t, const char* key, const std::string& def = {}) {
  if (!t.contains(key) || !t.at(key).is_string()) return def;
  return t.at(key).as_string().str;
}
int64_t len_int(const Value& t, const char* key, int64_t def) {
  if (!t.contains(key) || !t.at(key).is_integer()) return def;
  return t.at(key).as_integer();
}
bool len_bool(const Value& t, const char* key, bool def = false) {
  if (!t.contains(key) || !t.at(key).is_boolean()) return def;
  return t.at(key).as_boolean();
}
// An optional array (of tables or of strings); null when absent.
const toml::array* opt_array(const Value& t, const char* key) {
  return t.contains(key) ? &t.at(key).as_array() : nullptr;
}

// The keys of a table not in `allowed`, the smallest first (so a message is
// the same whatever order the table keeps).
std::string unknown_key(const Value& t, std::initializer_list<const char*> allowed) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.as_table()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys)
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; })) return k;
  return {};
}

bool integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(p, feature, id);
  return o && o->type == ModOptionType::integer;
}

bool parse_encoding(const std::string& name, ModValueEncoding& out) {
  if (name == "u8") out = ModValueEncoding::u8;
  else if (name == "u16le") out = ModValueEncoding::u16le;
  else if (name == "u32le") out = ModValueEncoding::u32le;
  else if (name == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
  else return false;
  return true;
}

// Whether the option's values plus the addend always fit the encoding.
bool range_fits(const ModOption& o, int64_t addend, ModValueEncoding encoding) {
  // Tests for overflow before adding, since signed overflow would be undefined. After that the two
  // ends of the range are enough, as the values between them lie inside. With min 0 an addend of
  // -1 reaches -1, so the option is refused even if its default would fit.
  if (addend > 0 && (o.min > INT64_MAX - addend || o.max > INT64_MAX - addend)) return false;
  if (addend < 0 && (o.min < INT64_MIN - addend || o.max < INT64_MIN - addend)) return false;
  return o.min + addend >= 0 && static_cast<uint64_t>(o.max + addend) <= mod_encoding_max(encoding);
}

// A LUI rt, imm followed by ORI rt, rt, imm (rt not zero), little-endian.
bool linked_lui_ori(const uint8_t* b) {
  // Reads eight bytes, so callers have to check the length first. LUI r8, 0x8001 is stored as 01
  // 80 08 3C and ORI r8, r8, 0x2345 as 45 23 08 35: opcodes 15 and 13, and register 8 in all three
  // places. The top byte is cast before the shift because shifting it as an int could reach the
  // sign bit.
  const uint32_t lui = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
  const uint32_t ori = static_cast<uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<uint32_t>(b[7]) << 24;
  const uint32_t r = (lui >> 16) & 31;
  return (lui >> 26) == 15 && ((lui >> 21) & 31) == 0 && r != 0 && (ori >> 26) == 13 && ((ori >> 21) & 31) == r &&
         ((ori >> 16) & 31) == r;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[32];
  psx_sha256_compute(bytes.data(), bytes.size(), digest);
  return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

// The entry's option conditions: when_option with when_value, and the
// pairs of a `when` table; every option must belong to the entry's feature
// and every value be one it can hold.
void read_conditions(const Value& entry, const ModPackage& p, const std::string& feature,
                     std::map<std::string, std::string>& out, const std::string& kind) {
  const std::string option = opt_str(entry, "when_option");
  const std::string value = opt_str(entry, "when_value");
  // Both or neither: the test is true when exactly one of the two is empty.
  if (option.empty() != value.empty()) fail(kind + " condition requires both when_option and when_value");
  if (!option.empty()) out[option] = value;
  if (entry.contains("when")) {
    std::map<std::string, std::string> pairs;
    // Copied into a sorted map first, so that the first failure reported does not depend on the
    // order in which the table keeps its keys.
    for (const auto& [k, v] : entry.at("when").as_table()) pairs[k] = v.as_string().str;
    for (const auto& [k, v] : pairs) {
      const auto have = out.find(k);
      // The same option may appear in both forms if the values agree; two different values could
      // not both hold and are refused.
      if (have != out.end() && have->second != v) fail(kind + " has conflicting conditions for " + k);
      out[k] = v;
    }
  }
  // Looks options up in `p`, so read_options has to run before any reader that calls this. Each
  // option must belong to the entry's own feature, not merely to the package.
  for (const auto& [k, v] : out) {
    const ModOption* o = find_option(p, feature, k);
    if (!o) fail(kind + " references unknown option");
    if (!valid_option_value(*o, v)) fail(kind + " condition has invalid option value");
  }
}

bool is_verified_format(const std::string& f) { return f == "n64-rom" || f == "psx-disc" || f == "psx-mode2"; }

// ---- Package keys ---------------------------------------------------------------------------------

void read_package_keys(const Value& doc, const fs::path& manifest, ModPackage& p, int64_t& fv) {
  // `fv` keeps the full 64-bit number for the range test further down. The 32-bit copy alone would
  // not do: 4294967297 would turn into 1 and pass as version 1.
  fv = req_int(doc, "format_version");
  p.format_version = static_cast<uint32_t>(fv);
  p.id = req_str(doc, "id");
  p.version = req_str(doc, "version");
  p.name = req_str(doc, "name");
  p.author = opt_str(doc, "author");
  if (const toml::array* links = opt_array(doc, "author_link")) {
    for (const Value& e : *links) {
      ModAuthorLink link{req_str(e, "name"), req_str(e, "url")};
      // Compares with the links accepted so far; the new one is appended only afterwards, so it
      // does not collide with itself.
      const bool dup = std::any_of(p.author_links.begin(), p.author_links.end(),
                                   [&](const ModAuthorLink& l) { return l.name == link.name; });
      if (link.name.empty() || dup) fail("empty or duplicate author link name");
      if (link.url.rfind("https://", 0) != 0 && link.url.rfind("http://", 0) != 0)
        fail("author link URL must use http or https");
      p.author_links.push_back(std::move(link));
    }
  }
  p.description = opt_str(doc, "description");
  p.license = opt_str(doc, "license");
  p.source_name = opt_str(doc, "source_name");
  p.source_url = opt_str(doc, "source_url");
  if (!p.source_url.empty()) {
    if (p.source_url.rfind("https://", 0) != 0 && p.source_url.rfind("http://", 0) != 0)
      fail("source URL must use http or https");
    // The default label is given only when there is a URL. A source name without a URL is kept as
    // it is.
    if (p.source_name.empty()) p.source_name = "Project page";
  }
  p.resolver = opt_str(doc, "resolver", "declarative");
  p.save_compatibility = opt_str(doc, "save_compatibility", "shared");
  // Once present, the channel has to be a string with a known name; when absent, the value from
  // the package's own initialisation stays.
  if (doc.contains("channel") && !mod_channel_from_name(req_str(doc, "channel"), p.channel))
    fail("channel must be stable, experimental or developer");
  // The base folder against which overlay and derived-disc files are later resolved and confined.
  p.directory = manifest.parent_path();

  // The version is tested only after the keys above were read, so a missing id or a mistyped
  // author is reported ahead of an unsupported version.
  if (fv < 1 || fv > 13) fail("unsupported format_version");
  if (!valid_id(p.id)) fail("invalid package id");
  if (!parse_semver(p.version).valid) fail("invalid semantic version");
  if (p.name.empty()) fail("package name is empty");
  if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
    fail("resolver must be declarative or builtin:<id>");
  if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
    fail("save_compatibility must be shared or isolated");

  p.prepare = len_str(doc, "prepare");
  // Read leniently, so a value that is not a string counts as no preparation at all.
  // read_resources relies on this being set already when it meets an input resource.
  if (!p.prepare.empty() && (fv < 9 || !valid_id(p.prepare)))
    fail("media preparation requires format_version 9 and a valid provider id");

  if (const toml::array* targets = opt_array(doc, "target")) {
    for (const Value& e : *targets) {
      ModTarget t{req_str(e, "game_id"), opt_str(e, "exe_sha256"), opt_str(e, "disc_sha256")};
      if (t.game_id.empty()) fail("target game_id is empty");
      p.targets.push_back(std::move(t));
    }
  }
  // At least one target is needed. The two hashes are optional here, but read_overlays later
  // insists on disc_sha256 in every target if the package has overlays.
  if (p.targets.empty()) fail("package has no [[target]] entries");

  if (const toml::array* deps = opt_array(doc, "dependency")) {
    for (const Value& e : *deps) {
      ModRequirement d{req_str(e, "id"), opt_str(e, "version", "*")};
      if (!valid_id(d.id)) fail("invalid dependency id");
      p.dependencies.push_back(std::move(d));
    }
  }
  if (const toml::array* conflicts = opt_array(doc, "conflicts")) {
    // The whole list is read before any id is judged, so an element of the wrong type is reported
    // ahead of a malformed id before it.
    for (const Value& e : *conflicts) p.conflicts.push_back(e.as_string().str);
    for (const std::string& id : p.conflicts)
      if (!valid_id(id)) fail("invalid conflict id");
  }
  if (doc.contains("disables")) {
    if (fv < 11) fail("disables requires format_version 11");
    for (const Value& e : doc.at("disables").as_array()) p.disables.push_back(e.as_string().str);
    // A package may not disable itself.
    for (const std::string& id : p.disables)
      if (!valid_id(id) || id == p.id) fail("invalid disabled package id");
  }
}

// ---- Features and options ---------------------------------------------------------------------------

void read_features(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  // A package without [[feature]] gets one implicit feature, "legacy", with the package's own
  // name, author, description and channel. Options, resources and patches then have an owner in
  // both styles, and the later readers need no second model.
  if (!explicit_features) {
    ModFeature f;
    f.id = "legacy";
    f.name = p.name;
    f.author = p.author;
    f.description = p.description;
    f.channel = p.channel;
    f.implicit = true;
    p.features.push_back(std::move(f));
    return;
  }
  for (const Value& e : doc.at("feature").as_array()) {
    ModFeature f;
    f.id = req_str(e, "id");
    f.name = req_str(e, "name");
    f.author = opt_str(e, "author");
    f.description = opt_str(e, "description");
    f.group = opt_str(e, "group", "General");
    f.default_enabled = len_bool(e, "default_enabled");
    f.hidden = len_bool(e, "hidden");
    f.quick = len_bool(e, "quick");
    // Both keys are read as strings before either is judged, so a mistyped channel is reported
    // ahead of a wrong vsync value.
    const bool has_vsync = e.contains("vsync");
    const std::string vsync = opt_str(e, "vsync");
    const bool has_channel = e.contains("channel");
    const std::string channel = opt_str(e, "channel");
    // The package's channel applies unless the feature names its own below.
    f.channel = p.channel;
    if (has_vsync) {
      if (fv < 11) fail("feature vsync requires format_version 11");
      if (vsync != "off") fail("feature vsync must be \"off\"");
      f.vsync_off = true;
    }
    if (has_channel) {
      if (fv < 6) fail("per-feature channel requires format_version 6");
      if (!mod_channel_from_name(channel, f.channel)) fail("channel must be stable, experimental or developer");
    }
    // The feature is not yet in the list, so finding its id there means an earlier entry used it.
    if (!valid_id(f.id) || find_feature(p, f.id)) fail("invalid or duplicate feature id");
    if (f.name.empty()) fail("feature name is empty");
    p.features.push_back(std::move(f));
  }
  // Reached with an explicit but empty feature array; the implicit feature is not substituted for
  // it.
  if (p.features.empty()) fail("package has no [[feature]] entries");
}

void read_options(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  if (const toml::array* options = opt_array(doc, "option")) {
    for (const Value& e : *options) {
      ModOption o;
      // In a package without explicit features the owner is always the implicit one, and a
      // `feature` key in the entry is not looked at.
      o.feature = explicit_features ? req_str(e, "feature") : "legacy";
      o.id = req_str(e, "id");
      o.label = req_str(e, "label");
      o.description = opt_str(e, "description");
      o.group = opt_str(e, "group", "General");
      o.disabled_by = opt_str(e, "disabled_by");
      const std::string context = opt_str(e, "display_context", "any");
      if (context == "any") o.display_context = ModDisplayContext::any;
      else if (context == "offline") o.display_context = ModDisplayContext::offline;
      else if (context == "online") o.display_context = ModDisplayContext::online;
      else fail("option display_context must be any, offline or online");
      // The type is read as text before the switches below, because the slider, wheel and divisor
      // rules depend on it. It is matched against the known types only after those rules.
      const std::string type = req_str(e, "type");
      o.slider = len_bool(e, "slider");
      o.allow_wheel = len_bool(e, "allow_wheel");
      o.display_divisor = len_int(e, "display_divisor", 1);
      // The test is on the key's presence, not its value: even an explicit divisor of 1 needs
      // format 13 and an integer slider. Only exact powers of ten pass, so 10 and 1000 are
      // accepted and 50 is not.
      if (e.contains("display_divisor")) {
        if (fv < 13 || type != "integer" || !o.slider) fail("display_divisor requires a format-13 integer slider");
        static const int64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        if (std::find(std::begin(kPowers), std::end(kPowers), o.display_divisor) == std::end(kPowers))
          fail("display_divisor must be a power of ten from 1 to 1000000");
      }
      if ((o.slider || o.allow_wheel || type == "binding") && fv < 12)
        fail("binding/slider options require format_version 12");
      if (o.slider && type != "integer") fail("slider requires an integer option");
      if (o.allow_wheel && type != "binding") fail("allow_wheel requires a binding option");
      if (!find_feature(p, o.feature)) fail("option references unknown feature");
      // Ids are unique within a feature, so two features may each have an option of the same id.
      // That is why lookups always take the feature as well.
      if (!valid_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
      if (type == "boolean") {
        o.type = ModOptionType::boolean;
        // The default is the text "true" or "false". It is read leniently, so a value that is not
        // a string counts as absent and gives "false".
        o.default_value = len_str(e, "default", "false");
        if (o.default_value != "true" && o.default_value != "false")
          fail("boolean default must be true or false");
      } else if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = req_str(e, "default");
        for (const Value& c : required(e, "choice").as_array())
          o.choices.push_back(ModChoice{req_str(c, "value"), req_str(c, "label")});
        // valid_option_value looks at the type and limits stored in `o`, so each branch fills
        // these in before it tests the default.
        if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
      } else if (type == "decimal") {
        o.type = ModOptionType::decimal;
        o.min = req_int(e, "min");
        o.max = req_int(e, "max");
        // The bounds are integers but the default is text, unlike the integer type, whose default
        // is a TOML integer.
        o.default_value = req_str(e, "default");
        if (o.max < o.min || !valid_option_value(o, o.default_value)) fail("invalid decimal bounds/default");
      } else if (type == "binding") {
        o.type = ModOptionType::binding;
        o.default_value = req_str(e, "default");
        if (!valid_option_value(o, o.default_value)) fail("invalid input binding default");
      } else if (type == "integer") {
        o.type = ModOptionType::integer;
        o.min = req_int(e, "min");
        o.max = req_int(e, "max");
        o.step = len_int(e, "step", 1);
        const int64_t def = req_int(e, "default");
        // Defaults of all types are kept as text, so the number is written back as a string before
        // it is tested against bounds and step.
        o.default_value = std::to_string(def);
        if (!valid_option_value(o, o.default_value)) fail("invalid integer bounds/default");
      } else {
        fail("unknown option type");
      }
      p.options.push_back(std::move(o));
    }
  }
  // A second pass, because disabled_by may name an option declared further down. By now all
  // options are known, so the order in the manifest does not matter.
  for (const ModOption& o : p.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) fail("option disabled_by references itself");
    const ModOption* by = find_option(p, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      fail("option disabled_by must name a boolean option in the same feature");
  }
}

// ---- Resources ---------------------------------------------------------------------------------------

void read_resources(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  if (!doc.contains("resource")) return;
  if (fv < 5) fail("resources require format_version 5");
  for (const Value& e : doc.at("resource").as_array()) {
    ModResource r;
    r.feature = explicit_features ? req_str(e, "feature") : "legacy";
    r.id = req_str(e, "id");
    r.label = req_str(e, "label");
    r.description = len_str(e, "description");
    r.file_patterns = len_str(e, "file_patterns");
    r.file_description = len_str(e, "file_description");
    r.texture_game_id = len_str(e, "texture_game_id");
    r.format = len_str(e, "format", "file");
    r.required = len_bool(e, "required");
    read_conditions(e, p, r.feature, r.conditions, "resource");
    if (!r.conditions.empty() && fv < 10) fail("conditional resources require format_version 10");
    // A size, a hash or one of the media formats makes this a verified resource, and then both
    // size and hash are required. A plain file without them stays unverified, and read_overlays
    // will not accept it as a source.
    if (e.contains("size") || e.contains("sha256") || is_verified_format(r.format)) {
      if (fv < 8) fail("verified media requires format_version 8");
      r.size = req_int(e, "size");
      r.sha256 = req_str(e, "sha256");
      const int64_t limit = r.format == "psx-mode2" ? 1051200000 : 536870912;
      // psx-mode2 has the larger size limit; the others stop at 512 MiB. Besides the media formats
      // only "file" may carry an identity, so a directory with a hash is refused.
      if (r.size < 1 || r.size > limit || !valid_sha256(r.sha256) || !(r.format == "file" || is_verified_format(r.format)))
        fail("invalid verified media identity or format");
    }
    r.shared_source = len_str(e, "shared_source");
    r.input_only = len_bool(e, "input_only");
    r.hidden = len_bool(e, "hidden");
    r.default_path = len_str(e, "default");
    // A default is a path inside the package. It cannot be combined with an input, a shared source
    // or one of the media formats.
    if (!r.default_path.empty() &&
        (!safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
         !(r.format == "file" || r.format == "directory" || r.format == "folder")))
      fail("resource default must be a safe package-relative file or folder");
    if (r.input_only || r.hidden) {
      if (fv < 9) fail("source bindings require format_version 9");
      // A shared source needs input_only; `hidden` alone is not enough. An input in turn needs the
      // package's `prepare` provider, which was read with the package keys.
      if (!r.shared_source.empty() && (!r.input_only || !valid_id(r.shared_source)))
        fail("shared_source requires an input resource and valid id");
      if (r.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
    } else if (!r.shared_source.empty()) {
      // Without input_only or hidden, a shared source fails whatever the version; the version only
      // selects the message.
      if (fv < 9) fail("source bindings require format_version 9");
      fail("shared_source requires an input resource and valid id");
    }
    if (!find_feature(p, r.feature)) fail("resource references unknown feature");
    if (!valid_id(r.id) || find_resource(p, r.feature, r.id)) fail("invalid or duplicate resource id");
    if (r.label.empty()) fail("resource label is empty");
    // Tested last, so a resource with an unknown format can fail on one of the earlier rules
    // first.
    static const char* const kFormats[] = {"file", "directory", "folder", "n64-rom", "psx-disc", "psx-mode2"};
    if (std::none_of(std::begin(kFormats), std::end(kFormats), [&](const char* f) { return r.format == f; }))
      fail("unsupported resource format");
    p.resources.push_back(std::move(r));
  }
}

// ---- Constraints and requirements ----------------------------------------------------------------------

void read_constraints(const Value& doc, ModPackage& p, int64_t fv) {
  if (!doc.contains("constraint")) return;
  if (fv < 3) fail("constraints require format_version 3");
  for (const Value& e : doc.at("constraint").as_array()) {
    ModConstraint c;
    c.feature = req_str(e, "feature");
    const std::string kind = req_str(e, "kind");
    if (!find_feature(p, c.feature)) fail("constraint references unknown feature");
    // Called inside the branches rather than up front, so that a wrong direction or version is
    // reported before a fault in the list. requires_feature entries have no such list and never
    // call it.
    auto read_options_list = [&] {
      for (const Value& v : required(e, "options").as_array()) c.options.push_back(v.as_string().str);
    };
    if (kind == "ordered_integer") {
      c.kind = ModConstraintKind::ordered_integer;
      const std::string direction = req_str(e, "direction");
      read_options_list();
      if (direction == "nondecreasing") c.direction = ModOrderDirection::nondecreasing;
      else if (direction == "nonincreasing") c.direction = ModOrderDirection::nonincreasing;
      else fail("ordered_integer direction must be nondecreasing or nonincreasing");
      if (c.options.size() < 2) fail("ordered_integer requires at least two options");
      std::set<std::string> seen;
      for (const std::string& id : c.options) {
        if (!integer_option(p, c.feature, id)) fail("ordered_integer must reference same-feature integer options");
        // insert reports whether the id was new, so one set both records and tests.
        if (!seen.insert(id).second) fail("ordered_integer contains a duplicate option");
      }
      std::string why;
      // Lets the constraint be evaluated on the declared defaults rather than on a user's
      // selection. A package whose defaults break its own order is refused here, so the state it
      // starts from meets the constraint.
      const auto defaults = [&](const std::string& id) {
        const ModOption* o = find_option(p, c.feature, id);
        return o ? o->default_value : std::string();
      };
      if (!constraint_satisfied(p, c, defaults, &why)) fail("constraint defaults are invalid: " + why);
    } else if (kind == "distinct_values") {
      c.kind = ModConstraintKind::distinct_values;
      if (fv < 11) fail("distinct_values requires format_version 11");
      read_options_list();
      if (c.options.size() < 2) fail("distinct_values requires at least two options");
      // Two sets: one catches the same option listed twice, the other two options starting with
      // the same value. Defaults "a", "b", "a" fail at the third option.
      std::set<std::string> seen, defaults;
      for (const std::string& id : c.options) {
        const ModOption* o = find_option(p, c.feature, id);
        if (!o || o->type != ModOptionType::choice || !seen.insert(id).second)
          fail("distinct_values must reference distinct same-feature choice options");
        if (!defaults.insert(o->default_value).second) fail("distinct_values defaults must be unique");
      }
    } else if (kind == "requires_feature") {
      c.kind = ModConstraintKind::requires_feature;
      if (fv < 4) fail("requires_feature constraints require format_version 4");
      c.requires_feature = req_str(e, "requires_feature");
      if (!find_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
      c.requires_option = len_str(e, "requires_option");
      c.requires_value = len_str(e, "requires_value");
      // Option and value come as a pair or not at all. Without them it is enough that the other
      // feature is on.
      if (c.requires_option.empty() != c.requires_value.empty())
        fail("requires_feature option constraint requires both requires_option and requires_value");
      if (!c.requires_option.empty()) {
        // The option is looked up in the required feature, not in the one that states the
        // constraint.
        const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
        if (!o) fail("requires_feature references unknown option");
        if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
      }
    } else {
      fail("unknown constraint kind");
    }
    p.constraints.push_back(std::move(c));
  }
}

// Requirements point to features of other packages. Those packages are not available while one
// manifest is read, so only the form of their ids is tested; the conditions concern this package's
// own options and are checked in full.
void read_requirements(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  if (!doc.contains("requirement")) return;
  if (!explicit_features) fail("requirements require explicit [[feature]] ownership");
  if (fv < 7) fail("requirements require format_version 7");
  for (const Value& e : doc.at("requirement").as_array()) {
    // An unknown key is an error, so a misspelt condition key cannot silently turn a conditional
    // requirement into an unconditional one.
    const std::string extra = unknown_key(
        e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"});
    if (!extra.empty()) fail("requirement has unknown field: " + extra);
    ModFeatureRequirement r;
    r.feature = req_str(e, "feature");
    if (!find_feature(p, r.feature)) fail("requirement references unknown feature");
    r.package = req_str(e, "package");
    r.requires_feature = req_str(e, "requires_feature");
    r.version = len_str(e, "version", "*");
    if (!valid_id(r.package) || !valid_id(r.requires_feature)) fail("requirement references an invalid id");
    if (r.package == p.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
    if (r.version.empty()) fail("requirement version is empty");
    read_conditions(e, p, r.feature, r.conditions, "requirement");
    p.requirements.push_back(std::move(r));
  }
}

// ---- Patches ---------------------------------------------------------------------------------------------

// The byte spans a field owns inside the guard.
std::vector<std::pair<int64_t, int64_t>> field_spans(const ModPatchField& f, bool literal) {
  // Spans are half-open, [begin, end). For a LUI/ORI pair only the two 16-bit immediates are
  // owned: at offset 8 these are [8, 10) and [12, 14). The opcode and register bytes between and
  // after them stay free for other fields.
  if (literal) return {{f.offset, f.offset + static_cast<int64_t>(f.replace.size())}};
  if (f.encoding == ModValueEncoding::mips_lui_ori_u32) return {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};
  return {{f.offset, f.offset + mod_encoding_width(f.encoding)}};
}

// The caller must have set the patch's feature, target, address and expected bytes already, since
// the tests here use all four. Offsets are relative to the start of the expected bytes.
void read_fields(const Value& e, ModPatch& patch, const ModPackage& p, int64_t fv) {
  if (fv < 4) fail("sparse patch fields require format_version 4");
  const toml::array& fields = e.at("fields").as_array();
  if (fields.empty()) fail("sparse patch fields must not be empty");
  std::vector<std::pair<int64_t, int64_t>> taken;
  const int64_t guard = static_cast<int64_t>(patch.expected.size());
  for (const Value& fe : fields) {
    const std::string extra = unknown_key(fe, {"offset", "replace", "option", "encoding", "addend"});
    if (!extra.empty()) fail("sparse patch field has unknown field: " + extra);
    ModPatchField f;
    f.offset = len_int(fe, "offset", 0);
    if (f.offset < 0) fail("sparse patch field offset must not be negative");
    const bool literal = fe.contains("replace");
    const bool dynamic = fe.contains("option") || fe.contains("encoding") || fe.contains("addend");
    // Equal flags mean either both forms or neither, and both cases are errors. A lone `addend`
    // already counts as the dynamic form and then fails for want of an option.
    if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
    int64_t width = 0;
    if (literal) {
      if (!parse_hex_bytes(req_str(fe, "replace"), f.replace) || f.replace.empty())
        fail("sparse patch literal field must be non-empty hex");
      width = static_cast<int64_t>(f.replace.size());
    } else {
      if (!fe.contains("option") || !fe.contains("encoding")) fail("sparse dynamic field requires option and encoding");
      f.option = req_str(fe, "option");
      if (!parse_encoding(req_str(fe, "encoding"), f.encoding)) fail("sparse dynamic field encoding is unsupported");
      f.addend = len_int(fe, "addend", 0);
      const ModOption* o = find_option(p, patch.feature, f.option);
      if (!o || o->type != ModOptionType::integer) fail("sparse dynamic field must reference a same-feature integer option");
      // Tested for the option's whole range now, so a later selection cannot produce a number that
      // the encoding is unable to hold.
      if (!range_fits(*o, f.addend, f.encoding)) fail("sparse dynamic field option range/addend does not fit encoding");
      // The order of these terms matters: the length test comes before linked_lui_ori, which reads
      // eight bytes from the field's offset.
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
          (patch.target != ModPatchTarget::main_exe || f.addend != 0 || (patch.address + f.offset) % 4 != 0 ||
           guard - f.offset < 8 || !linked_lui_ori(patch.expected.data() + f.offset)))
        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
      width = mod_encoding_width(f.encoding);
    }
    // Written as a subtraction after the offset test, so a huge offset cannot overflow a sum. With
    // 8 expected bytes a field of width 4 may begin at 4 but not at 5.
    if (f.offset > guard || guard - f.offset < width) fail("sparse patch field exceeds expected guard");
    const auto spans = field_spans(f, literal);
    // Half-open spans overlap when each begins before the other ends: [0, 4) and [4, 8) only touch
    // and pass, while [0, 4) and [2, 3) collide. The field's own spans are added afterwards, so it
    // is not compared with itself.
    for (const auto& [a, b] : spans)
      for (const auto& [c, d] : taken)
        if (a < d && c < b) fail("sparse patch fields overlap");
    taken.insert(taken.end(), spans.begin(), spans.end());
    patch.fields.push_back(std::move(f));
  }
}

void read_patches(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  const toml::array* patches = opt_array(doc, "patch");
  if (!patches) return;
  // The position in the manifest, used as the default `order`, so patches without one keep the
  // sequence in which they are written.
  int64_t index = 0;
  for (const Value& e : *patches) {
    ModPatch patch;
    patch.feature = explicit_features ? req_str(e, "feature") : "legacy";
    if (!find_feature(p, patch.feature)) fail("patch references unknown feature");
    const std::string target = req_str(e, "target");
    if (target == "main_exe") {
      patch.target = ModPatchTarget::main_exe;
      patch.address = req_int(e, "address");
      if (patch.address < 0) fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
      // "disc" is accepted as another name for disc_raw.
      patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
      patch.address = req_int(e, "offset");
      if (patch.address < 0) fail("patch offset is negative");
    } else {
      fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    // The expected bytes fix the length of the patch. The size, sector and address tests below all
    // work from it, so an empty value is refused.
    if (!parse_hex_bytes(req_str(e, "expected"), patch.expected) || patch.expected.empty())
      fail("patch expected must be non-empty hex");
    // Counts the three forms instead of chaining tests, so none and several fail with the same
    // message.
    const int forms = (e.contains("replace") ? 1 : 0) + (e.contains("replace_from") ? 1 : 0) + (e.contains("fields") ? 1 : 0);
    if (forms != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    const int64_t guard = static_cast<int64_t>(patch.expected.size());
    if (e.contains("replace")) {
      if (!parse_hex_bytes(req_str(e, "replace"), patch.replace) || patch.replace.size() != patch.expected.size())
        fail("patch expected/replace must be equal-length non-empty hex");
    } else if (e.contains("replace_from")) {
      if (fv < 2) fail("replace_from requires format_version 2");
      const Value& rf = e.at("replace_from");
      const std::string extra = unknown_key(rf, {"option", "encoding", "offset", "addend", "omit_when_default"});
      if (!extra.empty()) fail("replace_from has unknown field: " + extra);
      patch.replace_from_option = req_str(rf, "option");
      const std::string encoding = req_str(rf, "encoding");
      patch.replace_from_offset = len_int(rf, "offset", 0);
      if (patch.replace_from_offset < 0) fail("replace_from offset must not be negative");
      patch.addend = len_int(rf, "addend", 0);
      patch.omit_when_default = len_bool(rf, "omit_when_default");
      if (!parse_encoding(encoding, patch.encoding)) fail("replace_from encoding is unsupported");
      const bool mips = patch.encoding == ModValueEncoding::mips_lui_ori_u32;
      if ((mips || patch.omit_when_default) && fv < 3)
        fail("typed MIPS encodings and omit_when_default require format_version 3");
      const ModOption* o = find_option(p, patch.feature, patch.replace_from_option);
      if (!o || o->type != ModOptionType::integer) fail("replace_from must reference a same-feature integer option");
      // The offset is compared first, so the subtraction cannot go negative; the value must fit
      // entirely inside the expected bytes.
      if (patch.replace_from_offset > guard || guard - patch.replace_from_offset < mod_encoding_width(patch.encoding))
        fail("replace_from value exceeds expected byte range");
      if (!range_fits(*o, patch.addend, patch.encoding)) fail("replace_from option range/addend does not fit encoding");
      if (mips) {
        // Stricter than for a sparse field: here the expected bytes must be exactly the two
        // instructions. The length test runs before linked_lui_ori reads eight bytes.
        if (patch.target != ModPatchTarget::main_exe || guard != 8 || patch.addend != 0 || patch.address % 4 != 0 ||
            patch.replace_from_offset != 0)
          fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
               "without an addend");
        if (!linked_lui_ori(patch.expected.data())) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
      }
    } else {
      read_fields(e, patch, p, fv);
    }
    if (patch.target == ModPatchTarget::main_exe) {
      // The end is exclusive and may equal 2^32: address 4294967292 with 4 bytes is accepted, with
      // 5 it is not. The first term keeps the sum from overflowing.
      if (patch.address > 4294967295ll || patch.address + guard > 4294967296ll)
        fail("main_exe patch exceeds 32-bit guest address space");
    } else {
      // Raw sectors have 2352 bytes and user data 2048. A disc_user offset of 4090 lies 2042 bytes
      // into its sector, so 6 bytes fit and 7 would cross the border.
      const int64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
      if (patch.address % sector + guard > sector) fail("disc patch may not cross a sector boundary");
      if (patch.address / sector > 4294967295ll) fail("disc patch LBA exceeds runtime index range");
    }
    patch.order = len_int(e, "order", index);
    read_conditions(e, p, patch.feature, patch.conditions, "patch");
    if (!patch.conditions.empty()) {
      // `conditions` holds the full set. These two fields repeat only its first pair in key order,
      // so with several conditions they are not the whole test.
      patch.when_option = patch.conditions.begin()->first;
      patch.when_value = patch.conditions.begin()->second;
    }
    if (e.contains("when_integer")) {
      if (fv < 4) fail("when_integer requires format_version 4");
      const Value& wi = e.at("when_integer");
      const std::string extra = unknown_key(wi, {"option", "op", "value"});
      if (!extra.empty()) fail("when_integer has unknown field: " + extra);
      patch.has_when_integer = true;
      patch.when_integer_option = req_str(wi, "option");
      const std::string op = req_str(wi, "op");
      // The position in this list is cast to ModIntegerPredicateOp below, so names and enumerators
      // have to stay in the same order.
      static const char* const kOps[] = {"eq", "ne", "lt", "le", "gt", "ge"};
      const auto found = std::find_if(std::begin(kOps), std::end(kOps), [&](const char* n) { return op == n; });
      if (found == std::end(kOps)) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
      patch.when_integer_op = static_cast<ModIntegerPredicateOp>(found - std::begin(kOps));
      patch.when_integer_value = req_int(wi, "value");
      const ModOption* o = find_option(p, patch.feature, patch.when_integer_option);
      if (!o || o->type != ModOptionType::integer) fail("when_integer must reference a same-feature integer option");
      if (patch.when_integer_value < o->min || patch.when_integer_value > o->max)
        fail("when_integer value is outside option bounds");
      // eq and ne need a value the option can really take, counted in steps from min. With min -10
      // and step 5, the value 0 lies 10 above and passes, while 2 lies 12 above and fails.
      // Orderings such as lt may use values between steps. The unsigned difference avoids signed
      // overflow for distant bounds.
      if ((patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne) &&
          (o->step < 1 ||
           (static_cast<uint64_t>(patch.when_integer_value) - static_cast<uint64_t>(o->min)) %
                   static_cast<uint64_t>(o->step) != 0))
        fail("when_integer equality value is not selectable");
    }
    p.patches.push_back(std::move(patch));
    ++index;
  }
}

// ---- Overlays, plugins, derived discs ------------------------------------------------------------------

void read_overlays(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  if (!doc.contains("overlay")) return;
  if (!explicit_features) fail("disc overlays require explicit [[feature]] ownership");
  int64_t index = 0;
  for (const Value& e : doc.at("overlay").as_array()) {
    ModOverlay o;
    o.feature = req_str(e, "feature");
    if (!find_feature(p, o.feature)) fail("overlay references unknown feature");
    const std::string target = req_str(e, "target");
    if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
    else fail("overlay target must be disc_raw or disc_user");
    o.offset = req_int(e, "offset");
    if (o.offset < 0) fail("overlay offset is negative");
    // Equal answers mean both sources or neither.
    if (e.contains("file") == e.contains("resource")) fail("overlay requires exactly one file or resource");
    const bool from_resource = e.contains("resource");
    if (from_resource) {
      if (fv < 10) fail("resource overlays require format_version 10");
      o.resource = req_str(e, "resource");
      // Depends on read_resources having run. The size and hash required here are set only for a
      // verified resource.
      const ModResource* r = find_resource(p, o.feature, o.resource);
      if (!r || r->input_only || r->format != "file" || r->size == 0 || !valid_sha256(r->sha256))
        fail("overlay requires a verified same-feature file resource");
      o.resource_offset = len_int(e, "resource_offset", 0);
      const int64_t size = req_int(e, "size");
      // Written so that nothing overflows: a slice larger than the resource makes the right side
      // negative, and then an offset of 0 already fails. Of 100 bytes, 40 may begin at 60 but not
      // at 61.
      if (o.resource_offset < 0 || size < 1 || o.resource_offset > r->size - size)
        fail("overlay resource slice is out of bounds");
      o.size = static_cast<uint64_t>(size);
    } else {
      const std::string file = req_str(e, "file");
      if (!safe_archive_name(file)) fail("overlay file path is unsafe");
      o.file = p.directory / file;
    }
    o.sha256 = req_str(e, "sha256");
    o.expected_sha256 = opt_str(e, "expected_sha256");
    if (!valid_sha256(o.sha256)) fail("overlay hashes must be lowercase SHA-256");
    // An overlay from a package file may leave out the hash of the bytes it expects; one from a
    // resource may not.
    if (o.expected_sha256.empty() && from_resource) fail("resource overlay requires expected_sha256");
    if (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)) fail("overlay hashes must be lowercase SHA-256");
    if (!from_resource) {
      // A payload stays in its package: no link may lead it out.
      std::error_code ec;
      // symlink_status does not follow links, so a dangling link counts as existing and is refused
      // here. A file that is missing altogether goes on to read_file, whose message says that it
      // cannot be opened.
      if (fs::exists(fs::symlink_status(o.file, ec)) && !path_inside(o.file, p.directory))
        fail("overlay payload lies outside its package");
      std::vector<uint8_t> payload;
      std::string why;
      // The payload is read only to test it and to learn its size; the overlay keeps path, size
      // and hash, not the bytes.
      if (!read_file(o.file, payload, &why)) fail(why);
      if (payload.empty()) fail("overlay payload is empty");
      if (sha256_hex(payload) != o.sha256) fail("overlay payload checksum failed");
      o.size = payload.size();
    }
    // Keeps offset + size within 64 bits for code that adds them later.
    if (static_cast<uint64_t>(o.offset) > UINT64_MAX - o.size) fail("overlay range overflows");
    o.order = len_int(e, "order", index);
    read_conditions(e, p, o.feature, o.conditions, "overlay");
    if (e.contains("when_feature")) {
      if (fv < 4) fail("overlay when_feature requires format_version 4");
      // The condition may concern a feature of another package, which cannot be looked up here;
      // the ids are tested for form only.
      const Value& wf = e.at("when_feature");
      const std::string extra = unknown_key(wf, {"package", "feature", "enabled"});
      if (!extra.empty()) fail("overlay when_feature has unknown field: " + extra);
      o.has_when_feature = true;
      o.when_feature_package = req_str(wf, "package");
      o.when_feature_id = req_str(wf, "feature");
      o.when_feature_enabled = req_bool(wf, "enabled");
      if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
        fail("overlay when_feature references an invalid id");
    }
    p.overlays.push_back(std::move(o));
    ++index;
  }
  // Overlays are bound to one exact disc image, so the disc hash that is optional in a target
  // becomes mandatory for all targets once there is an overlay. Tested once, after the loop.
  if (!p.overlays.empty())
    for (const ModTarget& t : p.targets)
      if (!valid_sha256(t.disc_sha256)) fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(const Value& doc, ModPackage& p, int64_t fv, bool explicit_features) {
  if (!doc.contains("plugin")) return;
  if (!explicit_features) fail("plugins require explicit [[feature]] ownership");
  if (fv < 5) fail("plugins require format_version 5");
  int64_t index = 0;
  for (const Value& e : doc.at("plugin").as_array()) {
    ModPlugin plugin;
    plugin.feature = req_str(e, "feature");
    if (!find_feature(p, plugin.feature)) fail("plugin references unknown feature");
    plugin.id = req_str(e, "id");
    if (!valid_id(plugin.id)) fail("invalid plugin id");
    plugin.order = len_int(e, "order", index);
    // A plugin has one role at most. With none given, or with a value that is not a string, all
    // four flags stay off; an unknown name is an error.
    const std::string role = len_str(e, "netplay");
    if (role == "local_view") plugin.local_view = true;
    else if (role == "input") plugin.input = true;
    else if (role == "host_output") plugin.host_output = true;
    else if (role == "host_only") plugin.host_only = true;
    else if (!role.empty()) fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    if (plugin.host_only && fv < 11) fail("plugin netplay = \"host_only\" requires format_version 11");
    read_conditions(e, p, plugin.feature, plugin.conditions, "plugin");
    p.plugins.push_back(std::move(plugin));
    ++index;
  }
}

void read_derived_discs(const Value& doc, ModPackage& p, bool explicit_features) {
  if (!doc.contains("derived_disc")) return;
  // Derived discs belong only to packages in the implicit style, which is why the conditions below
  // are looked up under the feature "legacy".
  if (explicit_features)
    fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  for (const Value& e : doc.at("derived_disc").as_array()) {
    ModDerivedDisc d;
    d.kind = len_str(e, "kind", "vcdiff");
    const std::string patch = req_str(e, "patch");
    d.patch_sha256 = req_str(e, "patch_sha256");
    d.output_size = req_int(e, "output_size");
    d.output_sha256 = req_str(e, "output_sha256");
    if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
    if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
      fail("derived_disc hashes must be lowercase SHA-256");
    if (d.output_size < 1) fail("derived_disc output_size must be positive");
    if (d.output_size > kModMaxDerivedDiscBytes)
      fail("derived_disc output_size is larger than a CD can hold (" + std::to_string(kModMaxDerivedDiscBytes) +
           " bytes)");
    read_conditions(e, p, "legacy", d.conditions, "derived_disc");
    if (!d.conditions.empty()) {
      // As with patches, only the first pair in key order is repeated here; `conditions` has them
      // all.
      d.when_option = d.conditions.begin()->first;
      d.when_value = d.conditions.begin()->second;
    }
    d.patch = p.directory / patch;
    std::error_code ec;
    // The patch must exist as a regular file, and path_inside follows links, so one leading out of
    // the package is refused. The contents are not read at this point; the hashes were tested for
    // form.
    if (!fs::is_regular_file(d.patch, ec) || !path_inside(d.patch, p.directory))
      fail("derived_disc patch asset is missing: " + d.patch.string());
    p.derived_discs.push_back(std::move(d));
  }
}

// Works out which features are host-only and enforces what these may contain. It needs the
// complete lists of patches, overlays, requirements, resources and plugins, so it has to run after
// all the readers.
void host_only_rule(ModPackage& p) {
  for (ModFeature& f : p.features) {
    auto owned = [&](const auto& list) {
      return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.feature == f.id; });
    };
    const bool has_host_only = std::any_of(p.plugins.begin(), p.plugins.end(),
                                           [&](const ModPlugin& x) { return x.feature == f.id && x.host_only; });
    if (!has_host_only) continue;
    // One host_only plugin sets the rule for its whole feature: no patches, overlays or
    // requirements, no plugin of another role, and resources only as plain files that are not
    // inputs. Options and constraints are not restricted.
    bool ok = !owned(p.patches) && !owned(p.overlays) && !owned(p.requirements);
    for (const ModPlugin& x : p.plugins)
      if (x.feature == f.id && !x.host_only) ok = false;
    for (const ModResource& r : p.resources)
      if (r.feature == f.id && (r.format != "file" || r.input_only)) ok = false;
    if (!ok)
      fail("feature " + f.id +
           ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
    f.host_only = true;
  }
}

}  // namespace

bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& package, std::string* error) {
  package = ModPackage{};
  try {
    std::string text, why;
    if (!psx::read_bounded_file(manifest, kModTextFile, &text, &why)) fail(why);
    // The text is bounded in size and screened before the parser sees it. The order should stay:
    // the parser gets only text that passed both tests.
    if (!psx::toml_text_acceptable(text, &why)) fail(why);
    std::istringstream in(text);
    // The readers hold pointers and references into `doc` while they work, so it has to live until
    // the last of them returns. What they keep in the package is copied.
    const Value doc = psx::toml_parse(in, manifest.string());
    int64_t fv = 0;
    // The order of these calls is part of the logic. Features come before everything that names
    // one, options before all conditions and patches, and resources before overlays.
    read_package_keys(doc, manifest, package, fv);
    const bool explicit_features = doc.contains("feature");
    read_features(doc, package, fv, explicit_features);
    read_options(doc, package, fv, explicit_features);
    read_resources(doc, package, fv, explicit_features);
    read_constraints(doc, package, fv);
    read_requirements(doc, package, fv, explicit_features);
    read_patches(doc, package, fv, explicit_features);
    read_overlays(doc, package, fv, explicit_features);
    read_plugins(doc, package, fv, explicit_features);
    read_derived_discs(doc, package, explicit_features);
    host_only_rule(package);
    return true;
  } catch (const std::exception& e) {
    // Also catches the TOML library's own exceptions for missing and mistyped keys. `package` may
    // be partly filled at this point, so the caller may use it only after a true result.
    if (error) *error = manifest.string() + ": " + e.what();
    return false;
  }
}

}  // namespace KestralonV4
