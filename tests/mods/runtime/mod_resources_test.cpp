// The launcher's view of a feature's resources: the list over the visible,
// active resources with each one's state, and setting a texture pack's path,
// which checks the pack and stores its own folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/png_stored.h"
#include "include/zelvar_launcher_c.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/mod_host_link.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {


const char* kManifest = R"(format_version = 13
id = "hd"
version = "1.0.0"
name = "hd"

[[feature]]
id = "f"
name = "F"
default_enabled = true

[[option]]
feature = "f"
id = "replacements"
label = "Replace textures"
type = "boolean"
default = "true"

[[option]]
feature = "f"
id = "dump"
label = "Dump textures"
type = "boolean"
default = "false"

[[resource]]
feature = "f"
id = "dumps_only"
label = "Only while dumping"
format = "directory"
when_option = "dump"
when_value = "true"

[[resource]]
feature = "f"
id = "pack"
label = "Texture pack"
description = "The pack's folder."
format = "directory"
texture_game_id = "kdemo"
required = true

[[resource]]
feature = "f"
id = "hidden"
label = "Hidden"
hidden = true

[[resource]]
feature = "f"
id = "notes"
label = "Notes"
file_patterns = "*.txt"

[[target]]
game_id = "kdemo"
)";

class Resources : public ::testing::Test {
 protected:
  Resources() : dir_("resources") {
    ModPackageManager::set_user_state_dir({});
    mod_runtime_set_host_link(test_mods::host_link());
    test_files::write_file(dir_.path() / "mods" / "installed" / "hd" / "1.0.0" / "manifest.toml", kManifest);
    std::string why;
    EXPECT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "kdemo", 0x80100000u, "", why)) << why;
  }
  ~Resources() override {
    std::string error;
    mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
  }
  ZelvarLauncherCModResource get(int index, int* answer = nullptr) {
    ZelvarLauncherCModResource r;
    const int a = feature_resource_get("hd", "f", index, &r);
    if (answer) *answer = a;
    return r;
  }
  fs::path make_pack(const std::string& name) {
    const fs::path pack = dir_.path() / name;
    std::vector<uint8_t> rgba(16 * 16 * 4, 200);
    std::string bytes;
    EXPECT_EQ(png_encode_rgba(rgba.data(), 16, 16, &bytes), 1);
    test_files::write_file(pack / "replacements" / "texupload-C16-00000000000000AA-16x16-0-0-16x16.png", bytes);
    test_files::write_file(pack / "texture-pack.toml", "game_ids = [\"kdemo\"]\n");
    return pack;
  }
  test_files::TempDir dir_;
};

TEST_F(Resources, TheListCountsVisibleActiveResourcesWithTheirState) {
  int answer = 0;
  ZelvarLauncherCModResource r = get(0, &answer);
  ASSERT_EQ(answer, 1);
  EXPECT_STREQ(r.id, "pack");  // the inactive and the hidden ones are not counted
  EXPECT_STREQ(r.description, "The pack's folder.");
  EXPECT_STREQ(r.format, "directory");
  EXPECT_EQ(r.required, 1);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(std::string(r.status).rfind("No texture pack installed", 0), 0u) << r.status;
  r = get(1, &answer);
  ASSERT_EQ(answer, 1);
  EXPECT_STREQ(r.id, "notes");
  EXPECT_STREQ(r.file_patterns, "*.txt");
  EXPECT_STREQ(r.status, "Not selected");
  get(2, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(feature_resource_get("hd", "f", -1, &r), 0);
  EXPECT_EQ(feature_resource_get("nope", "f", 0, &r), 0);

  // A file resource: a regular file is selected, a folder is not.
  test_files::write_file(dir_.path() / "notes.txt", "n");
  std::string error;
  ASSERT_TRUE(feature_resource_set_path("hd", "f", "notes", (dir_.path() / "notes.txt").string(), &error)) << error;
  r = get(1);
  EXPECT_STREQ(r.status, "Selected");
  EXPECT_EQ(r.valid, 1);
  fs::remove(dir_.path() / "notes.txt");
  fs::create_directories(dir_.path() / "notes.txt");
  r = get(1);
  EXPECT_STREQ(r.status, "Selected path is missing");
  EXPECT_EQ(r.valid, 0);

  // Once the dump option is on, the resource it conditions comes first.
  ASSERT_TRUE(state().manager.set_feature_option("hd", "f", "dump", "true", &error)) << error;
  EXPECT_STREQ(get(0).id, "dumps_only");
}

TEST_F(Resources, SettingAPackPathChecksItAndStoresThePacksFolder) {
  const fs::path pack = make_pack("mine");
  std::string error;
  // Selected through its replacements folder: the pack's own folder is stored.
  ASSERT_TRUE(feature_resource_set_path("hd", "f", "pack", (pack / "replacements").string(), &error)) << error;
  ZelvarLauncherCModResource r = get(0);
  EXPECT_EQ(std::string(r.path), pack.string());
  EXPECT_EQ(r.valid, 1);
  EXPECT_STREQ(r.status, "Installed - 1 validated images; target kdemo. Asset coverage depends on the pack.");
  EXPECT_TRUE(texture_install_check(*state().manager.selected_package("hd"), "f", &error, true)) << error;

  // A folder without a pack is refused and the stored path stays.
  fs::create_directories(dir_.path() / "empty");
  EXPECT_FALSE(feature_resource_set_path("hd", "f", "pack", (dir_.path() / "empty").string(), &error));
  EXPECT_EQ(error.rfind("Not installed - ", 0), 0u) << error;
  EXPECT_EQ(std::string(get(0).path), pack.string());

  // With replacements off any folder is stored as given, and the check passes.
  ASSERT_TRUE(state().manager.set_feature_option("hd", "f", "replacements", "false", &error)) << error;
  ASSERT_TRUE(feature_resource_set_path("hd", "f", "pack", (dir_.path() / "empty").string(), &error)) << error;
  EXPECT_EQ(std::string(get(0).path), (dir_.path() / "empty").string());
  EXPECT_TRUE(texture_install_check(*state().manager.selected_package("hd"), "f", &error, true)) << error;
}

}  // namespace
