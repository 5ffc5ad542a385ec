// state.toml: the player's mod selections (format_version 2; version 1,
// with option values only per package, is still read). The file is read as
// a bounded regular file through the TOML guard, and written whole through
// psx::atomic_write_file, so a failed save leaves the previous file.
#include <toml.hpp>

#include <sstream>
#include <stdexcept>

#include "base/atomic_write.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

using Value = toml::value;

// Throws so that the nested checks in load_state can stop from any depth; its single catch turns
// the exception into a false return with the file's path in front of the message.
[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

// An option value as text: a string as written, a boolean, an integer.
std::map<std::string, std::string> scalar_values(const Value& table, const char* refusal) {
  std::map<std::string, std::string> out;
  // as_table throws when the value is not a table, and load_state's catch handles that like a
  // refusal.
  for (const auto& [key, v] : table.as_table()) {
    // Integer 3 becomes "3" and true becomes "true". save_state writes these texts back quoted, so
    // the next load takes this string branch and gets the same text. Floats, dates, arrays and
    // tables are refused.
    if (v.is_string()) out[key] = v.as_string().str;
    else if (v.is_boolean()) out[key] = v.as_boolean() ? "true" : "false";
    else if (v.is_integer()) out[key] = std::to_string(v.as_integer());
    else refuse(refusal);
  }
  return out;
}

// A key as TOML lets it stand bare, quoted otherwise (an id may hold '.',
// which bare would make a dotted key).
std::string toml_key(const std::string& key) {
  // An empty key starts out as not bare, because TOML accepts it only as "".
  bool bare = !key.empty();
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      bare = false;
  return bare ? key : quote_toml(key);
}

const char* flag(bool v) { return v ? "true" : "false"; }

}  // namespace

// Yields a TOML basic string, quotes included. Bytes from 0x80 up pass through unchanged, so UTF-8
// text survives.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // values below 0x20; the cast prevents that.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The maps are emptied before the file is looked at, so nothing from an earlier load mixes in.
// After a false return they may hold the entries read before the refusal.
bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  quick_mods.clear();
  sources.clear();
  const fs::path path = state_dir() / "state.toml";
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  // No file: no selections (a missing file also reports ENOENT in ec).
  if (st.type() == fs::file_type::not_found) return true;
  try {
    // Other status errors, such as a denied folder, are raised inside the try so that they get the
    // same path prefix.
    if (ec) refuse(ec.message());
    std::string text, why;
    if (!psx::read_bounded_file(path, kModTextFile, &text, &why)) refuse(why);
    if (!psx::toml_text_acceptable(text, &why)) refuse(why);
    std::istringstream in(text);
    const Value doc = psx::toml_parse(in, path.string());
    // A missing key or a value of another type throws here and ends in the catch below.
    const int64_t version = toml::find(doc, "format_version").as_integer();
    if (version != 1 && version != 2) refuse("unsupported state format_version");
    if (doc.contains("quick_mods"))
      for (const auto& [key, v] : doc.at("quick_mods").as_table())
        if (v.is_boolean()) quick_mods[key] = v.as_boolean();
    if (doc.contains("sources"))
      for (const auto& [key, v] : doc.at("sources").as_table()) {
        if (!valid_id(key) || !v.is_string()) refuse("invalid shared source binding");
        sources[key] = fs::path(v.as_string().str);
      }
    if (doc.contains("package"))
      for (const Value& e : doc.at("package").as_array()) {
        const std::string id = toml::find(e, "id").as_string().str;
        if (!valid_id(id)) refuse("invalid state package id");
        ModSelection s;
        // A missing or non-boolean flag reads as disabled here, while a feature's flag below is
        // mandatory.
        s.enabled = e.contains("enabled") && e.at("enabled").is_boolean() && e.at("enabled").as_boolean();
        if (e.contains("version") && e.at("version").is_string()) s.version = e.at("version").as_string().str;
        if (e.contains("values")) s.values = scalar_values(e.at("values"), "state option values must be scalar");
        // This replaces the whole selection, features included, so the package loop has to run
        // before the feature loop. With a repeated id, the last table wins.
        selections[id] = std::move(s);
      }
    if (version == 2 && doc.contains("feature"))
      for (const Value& e : doc.at("feature").as_array()) {
        const std::string package = toml::find(e, "package_id").as_string().str;
        const std::string id = toml::find(e, "id").as_string().str;
        if (!valid_id(package) || !valid_id(id)) refuse("invalid state feature identity");
        ModFeatureSelection f;
        f.enabled = toml::find(e, "enabled").as_boolean();
        // Marks the flag as an explicit choice; without it save_state would write the catalog's
        // default instead.
        f.enabled_set = true;
        if (e.contains("values")) f.values = scalar_values(e.at("values"), "state feature option values must be scalar");
        if (e.contains("resources"))
          for (const auto& [key, v] : e.at("resources").as_table()) {
            if (!valid_id(key)) refuse("invalid state feature resource id");
            if (!v.is_string()) refuse("state feature resource paths must be strings");
            f.resources[key] = v.as_string().str;
          }
        // Creates the selection when the file has no package table for this id, so a feature can
        // stand alone.
        selections[package].features[id] = std::move(f);
      }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = path.string() + ": " + e.what();
    return false;
  }
}

bool ModPackageManager::save_state(std::string* error) const {
  const fs::path dir = state_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  // Saving after loading a version 1 file therefore moves it to version 2.
  std::string out = "format_version = 2\n";
  if (!quick_mods.empty()) {
    out += "\n[quick_mods]\n";
    for (const auto& [key, v] : quick_mods) out += quote_toml(key) + " = " + flag(v) + "\n";
  }
  if (!sources.empty()) {
    out += "\n[sources]\n";
    for (const auto& [key, path] : sources) out += quote_toml(key) + " = " + quote_toml(path.string()) + "\n";
  }
  for (const auto& [id, s] : selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    if (!s.version.empty()) out += "version = " + quote_toml(s.version) + "\n";
    const ModPackage* p = find_selected(catalog, id, s);
    // Package-level enabled and values are written just for a package whose single feature is
    // implicit; other choices go into the feature tables below.
    if (p && p->features.size() == 1 && p->features[0].implicit) {
      // Must precede the values header, since TOML assigns every key after a header to that table.
      out += std::string("enabled = ") + flag(s.enabled) + "\n";
      if (!s.values.empty()) {
        out += "[package.values]\n";
        for (const auto& [k, v] : s.values) out += toml_key(k) + " = " + quote_toml(v) + "\n";
      }
    }
  }
  for (const auto& [id, s] : selections) {
    const ModPackage* p = find_selected(catalog, id, s);
    for (const auto& [fid, f] : s.features) {
      bool enabled = f.enabled;
      // An unset flag is saved as the catalog's default, or false when the package or feature is
      // not found. The next load then treats it as explicit.
      if (!f.enabled_set) {
        const ModFeature* mf = p ? find_feature(*p, fid) : nullptr;
        enabled = mf && mf->default_enabled;
      }
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\nenabled = " +
             flag(enabled) + "\n";
      if (!f.values.empty()) {
        out += "[feature.values]\n";
        for (const auto& [k, v] : f.values) out += toml_key(k) + " = " + quote_toml(v) + "\n";
      }
      if (!f.resources.empty()) {
        out += "[feature.resources]\n";
        for (const auto& [k, v] : f.resources) out += toml_key(k) + " = " + quote_toml(v) + "\n";
      }
    }
  }
  // A file that already holds these bytes stays as it is: the launcher's
  // hand-over and the session's start commit the same plan, and each
  // publish costs two syncs to the disk.
  const fs::path path = dir / "state.toml";
  std::string held, why;
  // The status does not follow links, so a link here is never taken as up to date. An unreadable
  // file also falls through to the write.
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular &&
      psx::read_bounded_file(path, kModTextFile, &held, &why) && held == out)
    return true;
  if (!psx::atomic_write_file(path, out, &why)) {
    if (error) *error = "cannot publish state: " + why;
    return false;
  }
  return true;
}

// Lists selected ids for which the catalog holds no version at all; a selected version that is
// absent beside others does not count.
std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> out;
  for (const auto& [id, s] : selections) {
    const auto it = catalog.find(id);
    if (it == catalog.end() || it->second.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace KestralonV4
