// The settings, controller and gallery screens' pure parts: the picture
// presets against a provider, option groups, pad labels, the audio buffer
// words, hotkey columns, keyboard-profile notes, the artwork listing and
// folder URLs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_screen.h"
#include "launcher/ui/launcher_imgui.h"
#include "support/scoped_working_dir.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

using test_files::TempDir;
using test_files::write_file;

// A provider holding features with options and choices, recording sets.
struct FakeOption {
  std::string id, value;
  int kind;  // 1 choice
  std::vector<std::string> choices;
  int disabled = 0;
};
struct FakeFeature {
  std::string package, id;
  int enabled;
  std::vector<FakeOption> options;
};
struct FakeProvider {
  std::vector<FakeFeature> features;
  int sets = 0;
  int fail_at_set = -1;  // the n-th set (0-based) is refused
  std::map<std::string, std::string> notices, descriptions;  // by feature id
  ZelvarLauncherCModProvider table{};
};
FakeProvider* g_fake = nullptr;

FakeFeature* find(const char* package, const char* id) {
  for (FakeFeature& f : g_fake->features)
    if (f.package == package && f.id == id) return &f;
  return nullptr;
}
int count(void*) { return static_cast<int>(g_fake->features.size()); }
int feature(void*, int i, ZelvarLauncherCModFeature* out) {
  if (i < 0 || i >= count(nullptr)) return 0;
  const FakeFeature& f = g_fake->features[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModFeature{};
  std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
  std::snprintf(out->feature_id, sizeof out->feature_id, "%s", f.id.c_str());
  out->enabled = f.enabled;
  out->option_count = static_cast<int32_t>(f.options.size());
  std::snprintf(out->notice, sizeof out->notice, "%s", g_fake->notices[f.id].c_str());
  std::snprintf(out->description, sizeof out->description, "%s", g_fake->descriptions[f.id].c_str());
  return 1;
}
int option(void*, const char* package, const char* id, int i, ZelvarLauncherCModOption* out) {
  FakeFeature* f = find(package, id);
  if (!f || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
  const FakeOption& o = f->options[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModOption{};
  std::snprintf(out->id, sizeof out->id, "%s", o.id.c_str());
  std::snprintf(out->value, sizeof out->value, "%s", o.value.c_str());
  out->kind = o.kind;
  out->choice_count = static_cast<int32_t>(o.choices.size());
  out->disabled = o.disabled;
  return 1;
}
int choice(void*, const char* package, const char* id, const char* opt, int i, ZelvarLauncherCModChoice* out) {
  FakeFeature* f = find(package, id);
  if (!f) return 0;
  for (const FakeOption& o : f->options)
    if (o.id == opt && i >= 0 && i < static_cast<int>(o.choices.size())) {
      *out = ZelvarLauncherCModChoice{};
      std::snprintf(out->value, sizeof out->value, "%s", o.choices[static_cast<size_t>(i)].c_str());
      return 1;
    }
  return 0;
}
int enable(void*, const char* package, const char* id, int on) {
  if (FakeFeature* f = find(package, id)) {
    f->enabled = on;
    return 1;
  }
  return 0;
}
int set(void*, const char* package, const char* id, const char* opt, const char* value) {
  if (g_fake->sets++ == g_fake->fail_at_set) return 0;
  FakeFeature* f = find(package, id);
  if (!f) return 0;
  for (FakeOption& o : f->options)
    if (o.id == opt) {
      o.value = value;
      return 1;
    }
  return 0;
}
const char* error(void*) { return "refused by the test"; }

// Every option of the presets, at its Faithful value, each choice list
// holding both preset values.
void preset_features(FakeProvider* p) {
  auto opt = [](const char* id, const char* faithful, const char* best) {
    return FakeOption{id, faithful, 1, {faithful, best, "other"}};
  };
  p->features = {
      {"psx.enhancement.internal-resolution", "internal-resolution", 1, {opt("resolution", "1x", "4x")}},
      {"psx.enhancement.image-filtering",
       "image-filtering",
       1,
       {opt("smoothing", "sharp", "smooth"), opt("texture_filtering", "nearest", "bilinear"),
        opt("fmv_filtering", "nearest", "bicubic")}},
      {"psx.runtime.settings",
       "display",
       1,
       {opt("video.geometry_correction", "false", "true"), opt("video.perspective_texturing", "false", "true"),
        opt("video.antialiasing_mode", "off", "fxaa_hq"), opt("video.dithering", "on", "fine"),
        opt("video.texture_lod", "off", "mipmap"), opt("video.anisotropic_filtering", "1", "16"),
        opt("video.fmv_chroma_smoothing", "false", "true"), FakeOption{"video.accurate_blending", "true", 0, {}},
        FakeOption{"video.bloom", "0", 2, {}}, FakeOption{"video.post_shader", "", 3, {}},
        FakeOption{"video.supersample", "1", 2, {}}}},
      {"psx.enhancement.pgxp", "pgxp", 0, {}},
      {"psx.enhancement.crt-filter", "crt-filter", 0, {}},
  };
  void** s = p->table.slots;
  s[kZelvarModSlotError] = reinterpret_cast<void*>(&error);
  s[kZelvarModSlotCount] = reinterpret_cast<void*>(&count);
  s[kZelvarModSlotFeature] = reinterpret_cast<void*>(&feature);
  s[kZelvarModSlotOption] = reinterpret_cast<void*>(&option);
  s[kZelvarModSlotChoice] = reinterpret_cast<void*>(&choice);
  s[kZelvarModSlotEnable] = reinterpret_cast<void*>(&enable);
  s[kZelvarModSlotSet] = reinterpret_cast<void*>(&set);
}

std::unique_ptr<LauncherModel> preset_model(FakeProvider* p) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  m->mod_provider = &p->table;
  m->renderer_choice_offered = 1;
  m->frame_interpolation_offered = 1;
  m->settings.renderer = 1;
  m->media_selected = 1;
  std::snprintf(m->media_path, sizeof m->media_path, "/d/game.cue");
  m->disc_verdict = 1;
  return m;
}

// A provider of every preset row and a model over it, for one test.
struct PresetRig {
  FakeProvider fake;
  std::unique_ptr<LauncherModel> m;
  PresetRig() {
    g_fake = &fake;
    preset_features(&fake);
    m = preset_model(&fake);
  }
  ~PresetRig() { g_fake = nullptr; }
};

const char* option_value(const char* package, const char* id, const char* opt) {
  for (const FakeOption& o : find(package, id)->options)
    if (o.id == opt) return o.value.c_str();
  return "?";
}

TEST(PicturePresets, AvailabilityCurrentPresetAndApplying) {
  FakeProvider fake;
  g_fake = &fake;
  preset_features(&fake);
  auto m = preset_model(&fake);
  ASSERT_TRUE(psx_preset_available(m.get()));
  // Faithful needs PGXP and the CRT filter off; here everything matches.
  EXPECT_EQ(psx_current_preset(m.get()), 0);
  // The aspect cycle away from its first entry makes it Custom.
  m->settings.display_aspect = 1;
  EXPECT_EQ(psx_current_preset(m.get()), -1);
  m->settings.display_aspect = 0;
  find("psx.enhancement.pgxp", "pgxp")->enabled = 1;
  EXPECT_EQ(psx_current_preset(m.get()), -1);
  ASSERT_TRUE(psx_apply_preset(m.get(), true));
  EXPECT_EQ(psx_current_preset(m.get()), 1);
  EXPECT_STREQ(option_value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "4x");
  EXPECT_EQ(find("psx.enhancement.pgxp", "pgxp")->enabled, 0);
  // The eighth row refused: rows 1-7 stay at Faithful's values, the error
  // shows, renderer and aspect untouched.
  fake.sets = 0;
  fake.fail_at_set = 7;
  m->settings.renderer = 0;
  EXPECT_FALSE(psx_apply_preset(m.get(), false));
  EXPECT_STREQ(option_value("psx.runtime.settings", "display", "video.antialiasing_mode"), "off");
  EXPECT_STREQ(option_value("psx.runtime.settings", "display", "video.dithering"), "fine");
  EXPECT_STREQ(m->mod_notice, "refused by the test");
  EXPECT_EQ(m->settings.renderer, 0);
  // A missing option, or mods that cannot be opened, make presets unavailable.
  m->job_active = 1;
  EXPECT_FALSE(psx_preset_available(m.get()));
  EXPECT_EQ(psx_current_preset(m.get()), -1);
  m->job_active = 0;
  find("psx.enhancement.image-filtering", "image-filtering")->options.pop_back();
  EXPECT_FALSE(psx_preset_available(m.get()));
  m->mod_provider = nullptr;
  EXPECT_FALSE(psx_preset_available(m.get()));
}

// The vertex correction off (Faithful) takes the bloom row away in this
// system's settings: a preset row whose two values are equal and whose
// option is not offered still leaves the presets available, or choosing
// Faithful would leave both preset buttons disabled and read as Custom.
TEST(PicturePresets, ARowOfOneValueNotOfferedKeepsThePresets) {
  PresetRig rig;
  LauncherModel* m = rig.m.get();
  auto& options = find("psx.runtime.settings", "display")->options;
  const auto drop = [&options](const char* id) {
    options.erase(std::remove_if(options.begin(), options.end(), [id](const FakeOption& o) { return o.id == id; }),
                  options.end());
  };
  drop("video.bloom");
  ASSERT_TRUE(psx_preset_available(m));
  EXPECT_EQ(psx_current_preset(m), 0);
  // A row whose presets differ is still needed.
  drop("video.dithering");
  EXPECT_FALSE(psx_preset_available(m));
}

TEST(PicturePresets, InternalResolutionSwitchedOnAtOneX) {
  PresetRig rig;
  FakeProvider& fake = rig.fake;
  LauncherModel* m = rig.m.get();
  FakeFeature* ir = find("psx.enhancement.internal-resolution", "internal-resolution");
  ir->options[0].value = "2x";
  ZelvarLauncherCModFeature f{};
  // Already on: nothing changes.
  ASSERT_TRUE(psx_feature(m, "psx.enhancement.internal-resolution", "internal-resolution", &f));
  psx_ir_switch_on(m, &f);
  EXPECT_EQ(fake.sets, 0);
  EXPECT_STREQ(option_value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "2x");
  // Off: switched on at the PlayStation's own scale, the caller's copy too.
  ir->enabled = 0;
  ASSERT_TRUE(psx_feature(m, "psx.enhancement.internal-resolution", "internal-resolution", &f));
  psx_ir_switch_on(m, &f);
  EXPECT_EQ(ir->enabled, 1);
  EXPECT_EQ(f.enabled, 1);
  EXPECT_STREQ(option_value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "1x");
  // The scale refused: the error shows and the feature stays off.
  ir->enabled = 0;
  fake.sets = 0;
  fake.fail_at_set = 0;
  ASSERT_TRUE(psx_feature(m, "psx.enhancement.internal-resolution", "internal-resolution", &f));
  psx_ir_switch_on(m, &f);
  EXPECT_EQ(ir->enabled, 0);
  EXPECT_EQ(f.enabled, 0);
  EXPECT_STREQ(m->mod_notice, "refused by the test");
  // Mods that cannot be opened switch nothing on.
  fake.fail_at_set = -1;
  m->job_active = 1;
  psx_ir_switch_on(m, &f);
  EXPECT_EQ(ir->enabled, 0);
}

// A feature card: its switch tells the feature's notice on hover, the notice
// follows the options, and a package option row is greyed while its feature
// is off or the option is disabled.
TEST(SettingsRows, FeatureCardNoticeAndPackageOptionRows) {
  PresetRig rig;
  FakeProvider& fake = rig.fake;
  LauncherModel* m = rig.m.get();
  FakeFeature* pgxp = find("psx.enhancement.pgxp", "pgxp");
  fake.notices["pgxp"] = "Needs the OpenGL renderer.";
  fake.descriptions["pgxp"] = "Precise vertices.";
  ImGuiScreen screen;
  const auto card = [&] { psx_feature_card(m, screen.theme(), "PGXP CPU / CULLING", "psx.enhancement.pgxp"); };
  screen.frames(3, card);
  EXPECT_TRUE(screen.shown("Needs the OpenGL renderer.")) << "the notice follows the card's options";
  ImVec2 box;
  ASSERT_TRUE(screen.control_right_of("Enabled", card, &box));
  screen.hover(box, card);
  EXPECT_TRUE(screen.find("Needs the OpenGL renderer.", nullptr, 2)) << "the switch's tooltip is the notice";
  EXPECT_FALSE(screen.shown("Precise vertices."));
  screen.click(box, card);
  EXPECT_EQ(pgxp->enabled, 1);

  // A choice option of a feature that is off: the row is greyed and a pick
  // sends nothing.
  FakeFeature* filtering = find("psx.enhancement.image-filtering", "image-filtering");
  filtering->enabled = 0;
  const auto row = [&] {
    psx_package_option_row(m, screen.theme(), "psx.enhancement.image-filtering", "smoothing", "Smoothing");
  };
  screen.rest(row);
  ASSERT_TRUE(screen.control_right_of("Smoothing", row, &box));
  EXPECT_TRUE(screen.hovered_disabled());
  screen.click(box, row);
  EXPECT_FALSE(screen.shown("smooth")) << "a greyed row's list does not open";
  // Switched on, the row picks.
  filtering->enabled = 1;
  screen.rest(row);
  ASSERT_TRUE(screen.control_right_of("Smoothing", row, &box));
  EXPECT_FALSE(screen.hovered_disabled());
  screen.click(box, row);
  ASSERT_TRUE(screen.click_text("smooth", row));
  EXPECT_STREQ(option_value("psx.enhancement.image-filtering", "image-filtering", "smoothing"), "smooth");
  // A disabled option greys its row as well.
  filtering->options[0].disabled = 1;
  screen.rest(row);
  ASSERT_TRUE(screen.control_right_of("Smoothing", row, &box));
  EXPECT_TRUE(screen.hovered_disabled());
}

int refuse_enable(void*, const char*, const char*, int) { return 0; }

// The Display tab's image quality card switches the image filtering on when
// it is shown (its values are the game's own look), so its rows answer at
// once; when the switch is refused the refusal shows and the rows stay
// greyed, an edit never switching the feature on behind the player's back.
TEST(SettingsRows, ImageQualityCardSwitchesTheFilteringOnWhenShown) {
  PresetRig rig;
  LauncherModel* m = rig.m.get();
  FakeFeature* filtering = find("psx.enhancement.image-filtering", "image-filtering");
  filtering->enabled = 0;
  ImGuiScreen screen;
  const auto card = [&] { psx_image_quality_card(m, screen.theme()); };
  screen.frames(3, card);
  EXPECT_EQ(filtering->enabled, 1) << "shown, the feature is on";
  ImVec2 at;
  ASSERT_TRUE(screen.find("sharp", &at));
  screen.hover(at, card);
  EXPECT_FALSE(screen.hovered_disabled());
  // The provider refuses the switch: the feature stays off, its rows greyed.
  void*& enable_slot = rig.fake.table.slots[kZelvarModSlotEnable];
  void* const kept = enable_slot;
  enable_slot = reinterpret_cast<void*>(&refuse_enable);
  filtering->enabled = 0;
  screen.rest(card);
  EXPECT_EQ(filtering->enabled, 0);
  EXPECT_STREQ(m->mod_notice, "refused by the test");
  ASSERT_TRUE(screen.find("sharp", &at));
  screen.hover(at, card);
  EXPECT_TRUE(screen.hovered_disabled());
  screen.click(at, card);
  EXPECT_EQ(filtering->enabled, 0);
  EXPECT_STREQ(option_value("psx.enhancement.image-filtering", "image-filtering", "smoothing"), "sharp");
  enable_slot = kept;
  // While mods cannot be changed nothing is asked: no refusal to show.
  m->mod_notice[0] = '\0';
  m->job_active = 1;
  screen.frames(2, card);
  EXPECT_EQ(filtering->enabled, 0);
  EXPECT_STREQ(m->mod_notice, "");
}

TEST(SettingsRows, OptionGroupsAndAdvancedOptions) {
  struct Case {
    const char* id;
    const char* group;
    bool advanced;
  } cases[] = {{"video.dithering", "Image", false},    {"video.pgxp_tolerance", "Display", false},
               {"runtime.gpu_draw_timing", "System", false}, {"memcard.dir", "System", false},
               {"video.bloom", "Effects", false},      {"audio.reverb", "Audio", false},
               {"controller.rumble", "Input", false},  {"video.geometry_correction", "Picture", false},
               {"video.bios_hle", "System", true},     {"video.texture_lod", "Image", true},
               {"runtime.bios_hle_keep_intro", "System", true}};
  for (const Case& c : cases) {
    EXPECT_STREQ(psx_option_group(c.id), c.group) << c.id;
    EXPECT_EQ(psx_option_advanced(c.id), c.advanced) << c.id;
  }
  ZelvarLauncherCModChoice nine{};
  std::snprintf(nine.value, sizeof nine.value, "9x");
  EXPECT_EQ(psx_ir_choice_text(nine), "9x (4K)");
  std::snprintf(nine.label, sizeof nine.label, "Nine");
  EXPECT_EQ(psx_ir_choice_text(nine), "Nine (4K)");
  EXPECT_TRUE(psx_ir_hidden_value("1080p"));
  EXPECT_FALSE(psx_ir_hidden_value("2x"));
}

TEST(SettingsRows, AudioBufferWordsHotkeyColumnsAndProfileNotes) {
  struct Word {
    int ms;
    const char* word;
  } words[] = {{10, "Experimental"}, {20, "Experimental / Unstable"}, {45, "Experimental"},
               {70, "Recommended"},  {175, "More reserve"}};
  for (const Word& w : words) EXPECT_STREQ(audio_buffer_word(w.ms), w.word) << w.ms;
  EXPECT_EQ(hotkey_columns(250), 1);
  EXPECT_EQ(hotkey_columns(650), 2);
  EXPECT_EQ(hotkey_columns(1000), 3);
  EXPECT_EQ(kb_profile_note_text(0, "Profile saved", "Keys"), "Profile saved: Keys");
  EXPECT_EQ(kb_profile_note_text(3, "Profile saved", "Keys"), "A profile of that name exists.");
  EXPECT_EQ(kb_profile_note_text(9, "x", "y"), "The profile could not be read or written.");
}

TEST(ControllerScreens, PadLabelsModesAndTheKeysDigest) {
  char label[112];
  struct Case {
    int code;
    const char* text;
  } cases[] = {{1, "a"},          {5, "select"},        {10, "l1"},   {12, "dpup"}, {103, "lefty+"},
               {102, "lefty-"},   {1000 + (1 << 4) + (1 << 3), "y + select"}, {0, "(unbound)"},
               {1000, "(unbound)"}, {-3, "(unbound)"}};
  for (const Case& c : cases) {
    settings_pad_label(c.code, label, sizeof label);
    EXPECT_STREQ(label, c.text) << c.code;
  }
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  assist_pad_label(m.get(), 4, label);
  EXPECT_STREQ(label, "select + y");
  assist_pad_label(m.get(), 1000 + (1 << 4) + (1 << 3), label);
  EXPECT_STREQ(label, "y + select");
  PadModeOpt opts[9];
  m->pad_mode_selectable = 1;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 1);
  EXPECT_STREQ(opts[0].label, "Auto");
  m->negcon_mode_offered = 1;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 2);
  EXPECT_STREQ(opts[1].label, "NeGcon");
  m->pad_mode_selectable = 0;
  m->default_pad_mode = 2;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 1);
  EXPECT_STREQ(opts[0].label, "D-Pad");
  const uint32_t before = kb_profile_keys_digest(m.get(), 0);
  std::snprintf(m->alt_key_label[0][6], 32, "Z");
  EXPECT_NE(kb_profile_keys_digest(m.get(), 0), before);
}

TEST(ArtworkGallery, ListsPicturesFrontBackDiscThenTheRest) {
  TempDir d;
  const fs::path dir = d / "SLUS-01234";
  for (const char* f : {"spine.jpeg", "disc.tga", "back.jpg", "Front.PNG", "notes.txt", "b-front.png"})
    write_file(dir / f, "x");
  fs::create_symlink(dir / "back.jpg", dir / "link-front.jpg");
  const std::vector<std::string> files = launcher_artwork::scan(d.path().string(), "SLUS-01234");
  std::vector<std::string> names;
  for (const std::string& f : files) names.push_back(fs::path(f).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Front.PNG", "b-front.png", "back.jpg", "disc.tga", "spine.jpeg"}));
  EXPECT_TRUE(launcher_artwork::scan(d.path().string(), "..").empty());
  EXPECT_TRUE(launcher_artwork::scan(d.path().string(), "SLUS 01234").empty());
  EXPECT_TRUE(launcher_artwork::scan(d.path().string(), "missing").empty());
  EXPECT_EQ(launcher_artwork::rank("/x/FRONT_cover.png"), 0);
  EXPECT_EQ(launcher_artwork::rank("/x/backfront.png"), 0);
}

TEST(FolderLinks, UrlsOfFoldersAndTheirErrors) {
  EXPECT_EQ(launcher_directory_path_url("/home/a b/x"), "file:///home/a%20b/x");
  EXPECT_EQ(launcher_directory_path_url("C:/Games/x"), "file:///C:/Games/x");
  EXPECT_EQ(launcher_directory_path_url("/caf\xc3\xa9:1"), "file:///caf%C3%A9%3A1");
  TempDir d;
  write_file(d / "file.txt", "x");
  std::string url, err;
  EXPECT_FALSE(launcher_directory_url("", &url, &err));
  EXPECT_EQ(err, "No folder selected.");
  EXPECT_FALSE(launcher_directory_url((d / "file.txt").c_str(), &url, &err));
  EXPECT_EQ(err, "The selected folder does not exist.");
  test_files::ScopedWorkingDir in_d(d.path());
  fs::create_directory(d / "sub");
  ASSERT_TRUE(launcher_directory_url("sub", &url, &err));
  EXPECT_EQ(url, launcher_directory_path_url((fs::current_path() / "sub").string()));
  EXPECT_EQ(err, "");
}

}  // namespace
