// The one-time move of the enhancement keys an old settings.toml kept in its
// [video] and [audio] tables into selections of the built-in enhancement
// packages. All or nothing: any failure restores the selections as they
// were; the settings file itself is only read.
#include <toml.hpp>

#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

using Value = toml::value;

// One section of the settings file, pointing into the parsed document, which must outlive it. With
// a null table every lookup finds nothing, so a missing section needs no test of its own.
struct LegacyTable {
  const Value* table = nullptr;

  const Value* key(const char* name) const {
    if (!table || !table->is_table() || !table->contains(name)) return nullptr;
    return &table->at(name);
  }
  // The key as text; empty for a boolean, a missing key or another type.
  std::string text(const char* name) const {
    const Value* v = key(name);
    if (!v) return {};
    if (v->is_string()) return v->as_string().str;
    if (v->is_integer()) return std::to_string(v->as_integer());
    if (v->is_floating()) {
      char buf[64];
      // Twelve significant digits without trailing zeros: 0.5 gives "0.5" and 2.0 gives "2", the
      // same text as the integer 2.
      std::snprintf(buf, sizeof buf, "%.12g", v->as_floating());
      return buf;
    }
    return {};
  }
  // 1 true, 0 false, -1 absent (or not a boolean).
  int flag(const char* name) const {
    const Value* v = key(name);
    return v && v->is_boolean() ? (v->as_boolean() ? 1 : 0) : -1;
  }
};

struct Migration {
  ModPackageManager& manager;
  const std::map<std::string, ModSelection>& snapshot;
  bool changed = false;

  // Moves one feature's settings unless the snapshot already has an entry for it, be it on or off:
  // the user's own choice wins. An unknown package or feature is passed over quietly, but a
  // refusal by the manager throws, so that the caller restores everything.
  void apply(const std::string& package, const std::string& feature, std::map<std::string, std::string> values,
             bool enabled) {
    const auto s = snapshot.find(package);
    if (s != snapshot.end() && s->second.features.count(feature)) return;
    const ModPackage* p = manager.selected_package(package);
    if (!p || !find_feature(*p, feature)) return;
    const bool collected = !values.empty();
    for (auto it = values.begin(); it != values.end();) {
      const ModOption* o = find_option(*p, feature, it->first);
      it = o && valid_option_value(*o, it->second) ? std::next(it) : values.erase(it);
    }
    // If old values were given and none is valid, the feature is left alone. A call that brought
    // no values, as for enhanced-audio, still goes on to set the switch.
    if (collected && values.empty()) return;
    std::string why;
    if (!manager.set_feature_enabled(package, feature, enabled, &why)) throw std::runtime_error(why);
    for (const auto& [option, value] : values)
      if (!manager.set_feature_option(package, feature, option, value, &why)) throw std::runtime_error(why);
    changed = true;
  }
};

}  // namespace

bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(settings, ec)) return true;
  const std::map<std::string, ModSelection> snapshot = manager.selections;
  try {
    std::string text, why;
    if (!psx::read_bounded_file(settings, kModTextFile, &text, &why)) throw std::runtime_error(why);
    if (!psx::toml_text_acceptable(text, &why)) throw std::runtime_error(why);
    std::istringstream in(text);
    const Value doc = psx::toml_parse(in, settings.string());
    LegacyTable video, audio;
    if (doc.is_table() && doc.contains("video")) video.table = &doc.at("video");
    if (doc.is_table() && doc.contains("audio")) audio.table = &doc.at("audio");
    Migration m{manager, snapshot};

    std::map<std::string, std::string> image;
    if (std::string t = video.text("texture_filtering"); !t.empty()) image["texture_filtering"] = t;
    if (std::string t = video.text("fmv_filter"); !t.empty()) image["fmv_filtering"] = t;
    if (std::string t = video.text("dithering"); !t.empty()) {
      // "on" and "scaled" both become "native"; "off", "native" and "fine" pass unchanged, and
      // other words are dropped.
      if (t == "on" || t == "scaled") t = "native";
      if (t == "off" || t == "native" || t == "fine") image["dithering"] = t;
    }
    if (const int aa = video.flag("antialiasing"); aa >= 0) image["smoothing"] = aa ? "smooth" : "sharp";
    if (!image.empty()) m.apply("psx.enhancement.image-filtering", "image-filtering", image, true);

    std::map<std::string, std::string> crt;
    if (std::string t = video.text("crt_filter"); !t.empty()) crt["screen_model"] = t;
    if (const int s = video.flag("scanlines"); s >= 0) crt["scanlines"] = s ? "on" : "off";
    if (const std::string t = video.text("scanline_strength"); !t.empty()) {
      // Text that is not a number makes std::stod throw, which ends the whole migration and
      // restores the selections. A number outside 0 to 1 is merely skipped.
      const double x = std::stod(t);
      if (std::isfinite(x) && x >= 0 && x <= 1) {
        // The old fraction becomes a percentage of at least 1: 0.35 gives 35, and 0.004 rounds to
        // 0 and is raised to 1. A strength of exactly 0 is expressed by switching "scanlines" off
        // instead, if the old file had it on.
        const long pct = std::max(1L, std::lround(x * 100));
        crt["scanline_strength"] = std::to_string(pct);
        if (x == 0 && crt.count("scanlines") && crt["scanlines"] == "on") crt["scanlines"] = "off";
      }
    }
    if (!crt.empty()) m.apply("psx.enhancement.crt-filter", "crt-filter", crt, true);

    std::map<std::string, std::string> resolution;
    // internal_resolution wins over the older-style supersampling number, which gets an "x"
    // appended: 2 becomes "2x".
    if (std::string t = video.text("internal_resolution"); !t.empty()) resolution["resolution"] = t;
    else if (std::string s = video.text("supersampling"); !s.empty()) resolution["resolution"] = s + "x";
    if (std::string t = video.text("dynamic_resolution_min"); !t.empty()) resolution["minimum"] = t;
    if (std::string t = video.text("supersample"); !t.empty()) resolution["supersample"] = t;
    if (const int d = video.flag("dynamic_resolution"); d >= 0) resolution["dynamic_resolution"] = d ? "on" : "off";
    if (!resolution.empty()) m.apply("psx.enhancement.internal-resolution", "internal-resolution", resolution, true);

    // One present key is enough to move both; the absent one counts as false. The feature is on
    // when at least one of them is true.
    const int geometry = video.flag("geometry_correction");
    const int perspective = video.flag("perspective_texturing");
    if (geometry >= 0 || perspective >= 0)
      m.apply("psx.enhancement.pgxp", "pgxp",
              {{"geometry", geometry == 1 ? "true" : "false"}, {"perspective", perspective == 1 ? "true" : "false"}},
              geometry == 1 || perspective == 1);

    std::map<std::string, std::string> rewind;
    if (std::string t = video.text("rewind_depth"); !t.empty()) rewind["buffer"] = t;
    if (std::string t = video.text("rewind_interval"); !t.empty()) rewind["interval"] = t;
    // The flag decides when it is present. With only a depth or an interval given, the feature is
    // switched on.
    if (const int r = video.flag("rewind"); r >= 0) m.apply("psx.feature.rewind", "rewind", rewind, r == 1);
    else if (!rewind.empty()) m.apply("psx.feature.rewind", "rewind", rewind, true);

    if (const int hq = audio.flag("spu_hq"); hq >= 0)
      m.apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, hq == 1);

    // State is written once, after all moves, and only if something moved. If saving fails, the
    // selections in memory go back too, so they agree with what they were before the call.
    if (m.changed && !manager.save_state(error)) {
      manager.selections = snapshot;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    // Reached from the parser, std::stod and the throws in apply alike; features moved before the
    // failure are undone here.
    manager.selections = snapshot;
    if (error) *error = std::string("legacy video settings: ") + e.what();
    return false;
  }
}

}  // namespace KestralonV4
