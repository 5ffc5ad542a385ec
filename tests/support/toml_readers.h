#pragma once
// Every reader of a TOML file the program reads, each called the way the
// program calls it on one text: the game configuration (and the [video]
// reader of it, and the [controller] edit), the game options, the player's
// settings (and the mods' migration of them), the BIOS profiles, a mod
// package's manifest.toml and the selections in state.toml, a texture pack's
// texture-pack.toml, a translation table and a regional package's catalogue
// (the selection record goes through the same reader). The hostile-input
// tests and the refusal benchmark share this table.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/text_xlate_tables.h"
#include "assets/texture_pack_install.h"
#include "config/bios_profile/bios_config.h"
#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/game_toml_upsert.h"
#include "config/user_settings.h"
#include "disc/regional.h"
#include "exec/exec_sites.h"
#include "mods/packages/mod_packages.h"
#include "support/test_files.h"

namespace toml_readers {

namespace fs = std::filesystem;

// What one read gave: whether the text was taken, the message of a refusal,
// and the file the reader read (empty when it takes a text), which a refusal
// must leave as it was.
struct Outcome {
  bool taken = false;
  std::string message;
  fs::path file;
};

struct Reader {
  const char* what;
  // Reads `text` as that file, written into the empty folder `dir` first.
  std::function<Outcome(const fs::path& dir, const std::string& text)> read;
  bool says_why = true;  // the reader reports why it refused (the edit only fails)
};

// The message of whatever `f` throws ("" when it throws nothing).
template <typename F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline fs::path put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  test_files::write_file(file, text);
  return file;
}

// A reader that throws on refusal, of the file `name` in the folder.
template <typename F>
std::function<Outcome(const fs::path&, const std::string&)> throwing(const char* name, F read) {
  return [name, read](const fs::path& dir, const std::string& text) {
    Outcome o{false, "", put(dir / name, text)};
    o.message = thrown([&] { read(dir, o.file); });
    o.taken = o.message.empty();
    return o;
  };
}

inline const std::vector<Reader>& all() {
  using namespace KestralonV4;
  static const std::vector<Reader> readers = {
      {"game.toml", throwing("game.toml", [](const fs::path&, const fs::path& f) { load_game_config(f); })},
      {"game.toml [video]",
       [](const fs::path&, const std::string& text) {
         Outcome o;
         psx_projection_scale_from_text(text, &o.message);
         o.taken = o.message.empty();
         return o;
       }},
      {"game.toml [controller] edit",
       [](const fs::path& dir, const std::string& text) {
         Outcome o{false, "", put(dir / "game.toml", text)};
         o.taken = upsert_game_toml_controller_bool(o.file, "p1_analog", true);
         return o;
       },
       false},
      {"game_options.toml",
       throwing("game_options.toml", [](const fs::path&, const fs::path& f) { load_game_options(f); })},
      {"settings.toml",
       [](const fs::path& dir, const std::string& text) {
         Outcome o{false, "", put(dir / "settings.toml", text)};
         const UserSettings s = load_user_settings(o.file);
         o.taken = !s.parse_failed;
         o.message = s.parse_error;
         return o;
       }},
      {"settings.toml for the mods",
       [](const fs::path& dir, const std::string& text) {
         Outcome o{false, "", put(dir / "settings.toml", text)};
         ModPackageManager store(dir / "mods");
         o.taken = migrate_legacy_video_settings(store, o.file, &o.message);
         return o;
       }},
      {"BIOS profile", throwing("SCPH1001.toml", [](const fs::path&, const fs::path& f) { load_bios_config(f); })},
      {"manifest.toml",
       [](const fs::path& dir, const std::string& text) {
         Outcome o{false, "", put(dir / "p/1.0.0/manifest.toml", text)};
         ModPackage p;
         o.taken = ModPackageManager::read_manifest(o.file, p, &o.message);
         return o;
       }},
      {"state.toml",
       [](const fs::path& dir, const std::string& text) {
         Outcome o{false, "", put(dir / "mods/state.toml", text)};
         ModPackageManager store(dir / "mods");
         o.taken = store.load_state(&o.message);
         return o;
       }},
      {"texture-pack.toml",
       [](const fs::path&, const std::string& text) {
         Outcome o;
         std::vector<std::string> ids;
         o.taken = texture_pack_read_game_ids(text, &ids, &o.message);
         return o;
       }},
      {"translation table",
       [](const fs::path&, const std::string& text) {
         Outcome o;
         XlateFileTables t;
         o.taken = text_xlate_parse_file(text, "en", true, kXlateMaxRecords, &t, &o.message);
         return o;
       }},
      {"regional-launch.toml", throwing("regional-launch.toml",
                                        [](const fs::path& dir, const fs::path&) {
                                          put(dir / "bin/eu", "eu");
                                          regional::load((dir / "bin/eu").c_str());
                                        })},
  };
  return readers;
}

// The two texts every reader must refuse at once: a key of 100,000 dotted
// parts, and a line of 300,000 array elements (after a few lines a reader
// would take).
inline std::string deep_dotted_key() {
  std::string key = "k";
  key.reserve(200000);
  for (int i = 1; i < 100000; ++i) key += ".k";
  return "format_version = 1\n" + key + " = 1\n";
}
inline std::string long_line() {
  std::string line = "format_version = 1\nxs = [";
  line.reserve(600100);
  for (int i = 0; i < 300000; ++i) line += "1,";
  return line + "]\n";
}

}  // namespace toml_readers
