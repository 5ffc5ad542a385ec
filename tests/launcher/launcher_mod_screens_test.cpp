// The Mods view's lists and operations against a provider of our own: list
// order, search and selection, Disable all with its undo, install and
// remove, Quick Mods, author links, the chain of prompts for missing files
// and the commit before play.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/imgui_screen.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/ui/launcher_imgui.h"
#include "support/scoped_env.h"
#include "support/test_files.h"

namespace {

// The tests fill this by position, so the order of the fields matters: four texts and the format
// come first, then required, and import may be left out to stay 0.
struct FakeResource {
  std::string id, label, path, patterns, format;
  int required;
  int import = 0;
};
// Tests give the four texts by position and set flags and resources afterwards by name. A flag
// left alone is 0, so a plain feature starts off, visible, not quick and without camera input.
struct FakeFeature {
  std::string package, id, name, group;
  int enabled = 0, channel = 0, quick = 0, hidden = 0, camera = 0;
  std::vector<FakeResource> resources;
};
struct FakePackage {
  std::string id, name, version;
};
// The state behind the callbacks below. A test sets the refusal knobs, runs a launcher operation
// and then reads the logs, which record only the calls that were accepted.
struct Fake {
  std::vector<FakeFeature> features;
  std::vector<FakePackage> packages;
  std::string error = "refused by the test";
  // Compared with the running count in enables, which also counts refused calls and undo calls. To
  // hit the same index in a second run a test must set enables back to 0; -1 matches no call.
  int fail_enable_at = -1;  // the n-th enable call (0-based) is refused
  int enables = 0;
  int fail_set_at = -1;  // the n-th option change (0-based) is refused
  int sets = 0;
  std::vector<std::string> set_log;
  bool install_ok = true, remove_ok = true, commit_ok = true;
  int commits = 0;
  std::vector<std::string> enable_log, stored;
  // The launcher gets a pointer to this very table, so a slot changed in the middle of a test
  // takes effect at the next call.
  ZelvarLauncherCModProvider table{};
};
// The callbacks ignore their context argument and read this pointer instead. So only one Fake is
// in use at a time, and fill must run before any callback does.
Fake* g = nullptr;

// Cuts a text that is too long for the record's field and still ends it with a zero byte. Passing
// the text through "%s" keeps a percent sign in it from being read as a format.
void put(char* out, size_t n, const std::string& s) { std::snprintf(out, n, "%s", s.c_str()); }
// Both package and id must match, and null means no such feature. The pointer goes into the
// features vector, so it is not to be kept across a change of that vector.
FakeFeature* find(const char* package, const char* id) {
  for (FakeFeature& f : g->features)
    if (f.package == package && f.id == id) return &f;
  return nullptr;
}
int count(void*) { return static_cast<int>(g->features.size()); }
int feature(void*, int i, ZelvarLauncherCModFeature* out) {
  // An index out of range gives 0 and leaves the caller's record as it was.
  if (i < 0 || i >= count(nullptr)) return 0;
  const FakeFeature& f = g->features[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModFeature{};
  put(out->package_id, sizeof out->package_id, f.package);
  put(out->feature_id, sizeof out->feature_id, f.id);
  put(out->label, sizeof out->label, f.name);
  put(out->page, sizeof out->page, f.group);
  out->enabled = f.enabled;
  out->channel = f.channel;
  out->quick = f.quick;
  out->hidden = f.hidden;
  out->camera_bindings = f.camera;
  return 1;
}
// Answers 0 for each index, so no feature of this provider has options to draw.
int option(void*, const char*, const char*, int, ZelvarLauncherCModOption*) { return 0; }
int enable(void*, const char* package, const char* id, int on) {
  // The count goes up before the lookup, and the refusal leaves before anything is changed or
  // logged. With fail_enable_at at 1, the first call passes, the second is refused and a third
  // passes again.
  if (g->enables++ == g->fail_enable_at) return 0;
  FakeFeature* f = find(package, id);
  if (!f) return 0;
  f->enabled = on;
  // Only the feature id is logged, such as "-one" for off and "+one" for on. Features whose ids
  // are the same in two packages could not be told apart in the log.
  g->enable_log.push_back(std::string(on ? "+" : "-") + id);
  return 1;
}
// Does not look the feature up, so option changes are accepted even when the features list is
// empty. A logged row reads like "display/video.dithering=on".
int set(void*, const char*, const char* feature_id, const char* option_id, const char* value) {
  if (g->sets++ == g->fail_set_at) return 0;
  g->set_log.push_back(std::string(feature_id) + "/" + option_id + "=" + value);
  return 1;
}
// The text stays owned by the Fake and the pointer holds until error is changed. Tests clear it to
// make the launcher fall back to its own fixed message.
const char* error(void*) { return g->error.c_str(); }
int install(void*, const char*) { return g->install_ok; }
int remove_version(void*, const char*, const char*) { return g->remove_ok; }
int commit(void*, const char*) {
  // Counted before the answer is chosen, so a refused commit counts as well.
  ++g->commits;
  return g->commit_ok;
}
// An unknown feature has zero resources, the same answer as a known one that needs no files.
int resource_count(void*, const char* package, const char* id) {
  FakeFeature* f = find(package, id);
  return f ? static_cast<int>(f->resources.size()) : 0;
}
int resource(void*, const char* package, const char* id, int i, ZelvarLauncherCModResource* out) {
  FakeFeature* f = find(package, id);
  if (!f || i < 0 || i >= static_cast<int>(f->resources.size())) return 0;
  const FakeResource& r = f->resources[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModResource{};
  put(out->id, sizeof out->id, r.id);
  put(out->label, sizeof out->label, r.label);
  put(out->path, sizeof out->path, r.path);
  put(out->file_patterns, sizeof out->file_patterns, r.patterns);
  put(out->format, sizeof out->format, r.format);
  out->required = r.required;
  out->import = r.import;
  return 1;
}
// Changes the path in the Fake's own feature, so the next resource call reports it, and logs the
// id in the order of storing. An empty path is stored and logged like any other, which is how a
// selection gets cleared.
int set_path(void*, const char* package, const char* id, const char* res, const char* path) {
  FakeFeature* f = find(package, id);
  if (!f) return 0;
  for (FakeResource& r : f->resources)
    if (r.id == res) {
      r.path = path;
      g->stored.push_back(r.id);
      return 1;
    }
  return 0;
}

// Each function goes into its slot as a bare void pointer, so the compiler cannot check that its
// parameters are those the launcher calls with; a changed signature must be matched by hand. Slots
// not named here, such as the import slot, keep what they had, which is null in a new Fake.
void fill(Fake* p) {
  g = p;
  void** s = p->table.slots;
  s[kZelvarModSlotError] = reinterpret_cast<void*>(&error);
  s[kZelvarModSlotCount] = reinterpret_cast<void*>(&count);
  s[kZelvarModSlotFeature] = reinterpret_cast<void*>(&feature);
  s[kZelvarModSlotOption] = reinterpret_cast<void*>(&option);
  s[kZelvarModSlotEnable] = reinterpret_cast<void*>(&enable);
  s[kZelvarModSlotSet] = reinterpret_cast<void*>(&set);
  s[kZelvarModSlotInstall] = reinterpret_cast<void*>(&install);
  s[kZelvarModSlotRemove] = reinterpret_cast<void*>(&remove_version);
  s[kZelvarModSlotCommit] = reinterpret_cast<void*>(&commit);
  s[kZelvarModSlotResourceCount] = reinterpret_cast<void*>(&resource_count);
  s[kZelvarModSlotResource] = reinterpret_cast<void*>(&resource);
  s[kZelvarModSlotResourceSetPath] = reinterpret_cast<void*>(&set_path);
}

// The model only points at the Fake's table, so the Fake has to outlive it. The tests declare the
// Fake first, and locals are destroyed in reverse order, so the model goes first.
std::unique_ptr<LauncherModel> model(Fake* p) {
  fill(p);
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  m->mod_provider = &p->table;
  m->media_selected = 1;
  std::snprintf(m->media_path, sizeof m->media_path, "/d/game.cue");
  m->disc_verdict = 1;
  return m;
}

// Keeps the list's order, so one comparison checks both which features are listed and how they are
// sorted. The package is dropped, so the tests use ids that differ.
std::vector<std::string> ids(const std::vector<ModFeatureListItem>& items) {
  std::vector<std::string> out;
  for (const ModFeatureListItem& i : items) out.push_back(i.feature.feature_id);
  return out;
}

TEST(ModFeatureList, OrderSearchAndSelection) {
  Fake fake;
  fake.features = {{"a.pkg", "video-one", "Zoom", "Video"},
                   {"psx.enhancement.pgxp", "pgxp", "PGXP", ""},  // a Settings-view package: never listed
                   {"a.pkg", "audio-one", "Reverb", "Audio"},
                   {"b.pkg", "plain", "Plain", ""},
                   {"b.pkg", "instrument", "Probe", "Audio"}};
  // None of this feature's texts holds the word "developer", so the first search below can find it
  // only through the channel.
  fake.features[4].channel = 2;
  auto m = model(&fake);
  // The selection is an index into the provider's features, not a place in the sorted list. Index
  // 1 is the PGXP feature, and the first sorted item, "plain", sits at provider index 3, hence the
  // 3 expected below.
  m->mod_feature_selected = 1;  // the unlisted one: moves to the first item of the sorted list

  ModFeatureList list = mod_feature_list(m.get());
  // Five features minus the one of the Settings view. This number counts what could be listed
  // before any search, so it stays 4 in the searches below too.
  EXPECT_EQ(list.listed, 4);
  // The feature without a group comes first, then Audio, then Video. Inside Audio the label
  // decides: Probe comes before Reverb although its package, b.pkg, sorts after a.pkg.
  EXPECT_EQ(ids(list.items), (std::vector<std::string>{"plain", "instrument", "audio-one", "video-one"}));
  EXPECT_EQ(m->mod_feature_selected, 3);

  // Searches: case-blind, inside words, over the channel's word too.
  struct Case {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {{"DeVeLoPer", {"instrument"}}, {"verb", {"audio-one"}}, {"AUDIO", {"instrument", "audio-one"}},
               {"nothing like it", {}}};
  // "verb" is found inside "Reverb", and "AUDIO" finds "instrument" by its group alone, since
  // neither its id nor its label has the word. An empty result must not move the selection, or
  // clearing the search would land on another feature.
  for (const Case& c : cases) {
    std::snprintf(m->mod_search, sizeof m->mod_search, "%s", c.query);
    list = mod_feature_list(m.get());
    EXPECT_EQ(ids(list.items), c.found) << c.query;
    EXPECT_EQ(list.listed, 4) << c.query;
    EXPECT_EQ(m->mod_feature_selected, 3) << "the selection stays while the search hides it";
  }

  // A provider without features.
  fake.features.clear();
  // An index past the end of an empty list has to come back as 0, not stay at 5 or turn negative.
  m->mod_feature_selected = 5;
  list = mod_feature_list(m.get());
  EXPECT_EQ(list.listed, 0);
  EXPECT_EQ(m->mod_feature_selected, 0);
}

// A provider that hides hidden features: a package whose features are all
// hidden is in neither tab; one visible feature lists it; a hidden feature
// that is on stays listed only while the provider does not hide.
TEST(ModFeatureList, HiddenFeaturesAndTheirPackages) {
  Fake fake;
  fake.features = {{"all.hidden", "a", "A", ""}, {"all.hidden", "b", "B", ""}, {"mixed", "c", "C", ""},
                   {"mixed", "d", "D", ""}};
  // Features a, b and c are hidden and d is visible. That leaves "all.hidden" with nothing to show
  // and "mixed" with one entry.
  fake.features[0].hidden = fake.features[1].hidden = fake.features[2].hidden = 1;
  // b is both hidden and on, the one case where the two kinds of provider give different lists: b
  // and d without hiding, d alone with it.
  fake.features[1].enabled = 1;
  auto m = model(&fake);
  const ZelvarLauncherCModProvider* p = m->mod_provider;
  EXPECT_TRUE(launcher_mod_package_listed(p, "all.hidden")) << "a provider that does not hide lists every package";
  EXPECT_EQ(ids(mod_feature_list(m.get()).items), (std::vector<std::string>{"b", "d"}))
      << "without hiding, a hidden feature shows only while it is on";
  // The value 1 is no function's address, so this works only as long as the launcher tests the
  // slot for null and does not call it.
  fake.table.slots[30] = reinterpret_cast<void*>(uintptr_t{1});  // the provider hides hidden features
  EXPECT_FALSE(launcher_mod_package_listed(p, "all.hidden"));
  EXPECT_TRUE(launcher_mod_package_listed(p, "mixed"));
  EXPECT_TRUE(launcher_mod_package_listed(p, "no.features")) << "a package without features is listed";
  EXPECT_EQ(ids(mod_feature_list(m.get()).items), (std::vector<std::string>{"d"}));
}

TEST(ModFeatureList, QuickModsAndSettingsGroups) {
  Fake fake;
  fake.features = {{"b.pkg", "late", "Zeta", ""},
                   {"psx.feature.rewind", "rewind", "Rewind", ""},
                   {"a.pkg", "early", "Alpha", ""},
                   {"a.pkg", "not-quick", "Beta", ""}};
  // Rewind is marked quick too, but its package belongs to the Settings view, so it is missing
  // from the result. The other two come out by label, Alpha before Zeta, against the provider's
  // order.
  fake.features[0].quick = fake.features[1].quick = fake.features[2].quick = 1;
  auto m = model(&fake);
  EXPECT_EQ(ids(quick_mod_items(m.get())), (std::vector<std::string>{"early", "late"}));

  EXPECT_STREQ(launcher_settings_group("psx.runtime.settings"), "Runtime");
  EXPECT_STREQ(launcher_settings_group("psx.enhancement.enhanced-audio"), "General");
  EXPECT_STREQ(launcher_settings_group("psx.enhancement.crt-filter"), "Display");
  // The package prefix is compared with case. A package that belongs to no settings group gives
  // null rather than an empty text, so callers have to test for null before using it as a string.
  EXPECT_EQ(launcher_settings_group("PSX.enhancement.crt-filter"), nullptr);
  EXPECT_EQ(launcher_settings_group("a.pkg"), nullptr);
}

TEST(ModOperations, DisableAllUndoesAPartialRun) {
  Fake fake;
  fake.features = {{"a.pkg", "one", "One", ""},
                   {"psx.enhancement.pgxp", "pgxp", "PGXP", ""},
                   {"a.pkg", "two", "Two", ""},
                   {"a.pkg", "three", "Three", ""}};
  for (FakeFeature& f : fake.features) f.enabled = 1;
  auto m = model(&fake);

  // The PGXP feature is skipped without a call, so call 0 switches "one" off, call 1 is the
  // refused "two", and call 2 is the undo that switches "one" back on.
  fake.fail_enable_at = 1;  // the second feature refuses
  EXPECT_FALSE(mod_disable_all(m.get()));
  EXPECT_EQ(fake.enable_log, (std::vector<std::string>{"-one", "+one"}));
  EXPECT_STREQ(m->mod_notice, "refused by the test");
  // The run ends at the refusal, so "three" was never switched.
  EXPECT_EQ(fake.features[3].enabled, 1);

  fake.enable_log.clear();
  // After the undo all features are on again, so with the count back at 0 the second run fails in
  // the same place. This time the provider gives no reason and the fixed text is shown.
  fake.enables = 0;
  fake.error.clear();
  EXPECT_FALSE(mod_disable_all(m.get()));
  EXPECT_STREQ(m->mod_notice, "The mod operation failed.");

  fake.enable_log.clear();
  fake.fail_enable_at = -1;
  EXPECT_TRUE(mod_disable_all(m.get()));
  // The features go off in the provider's order, not in the sorted order of the list, which would
  // put "three" before "two".
  EXPECT_EQ(fake.enable_log, (std::vector<std::string>{"-one", "-two", "-three"}));
  EXPECT_EQ(fake.features[1].enabled, 1) << "the PGXP package belongs to the Settings view";
  EXPECT_STREQ(m->mod_notice, "All mod features disabled. Changes apply on PLAY.");
}

TEST(ModOperations, InstallRemoveAndCommit) {
  Fake fake;
  auto m = model(&fake);
  EXPECT_TRUE(mod_install_package(m.get(), "/p/demo-alt-texture.kestmod"));
  EXPECT_STREQ(m->mod_notice, "Package installed. Changes apply when you press PLAY.");
  fake.install_ok = false;
  EXPECT_FALSE(mod_install_package(m.get(), "/p/x.kestmod"));
  EXPECT_STREQ(m->mod_notice, "refused by the test");

  // Removing moves the selection one back, never below 0.
  for (int selected : {3, 0}) {
    m->mod_package_selected = selected;
    EXPECT_TRUE(mod_remove_package(m.get(), "a.pkg", "1.0"));
    EXPECT_EQ(m->mod_package_selected, selected > 0 ? selected - 1 : 0);
  }
  fake.remove_ok = false;
  // A refused removal leaves the package list unchanged, so the selection must not move either.
  m->mod_package_selected = 2;
  EXPECT_FALSE(mod_remove_package(m.get(), "a.pkg", "1.0"));
  EXPECT_EQ(m->mod_package_selected, 2);

  // The commit before play: a refusal keeps the launcher open with the reason.
  EXPECT_TRUE(mod_commit_launch(m.get()));
  fake.commit_ok = false;
  fake.error.clear();
  EXPECT_FALSE(mod_commit_launch(m.get()));
  EXPECT_STREQ(m->mod_notice, "The mod operation failed.");
  // One accepted and one refused call. The two checks below add none, as there is no commit
  // function left to call.
  EXPECT_EQ(fake.commits, 2);
  // A provider without a commit has nothing to refuse, so play goes ahead. A null model is
  // answered the same way.
  m->mod_provider->slots[kZelvarModSlotCommit] = nullptr;
  EXPECT_TRUE(mod_commit_launch(m.get()));
  EXPECT_TRUE(mod_commit_launch(nullptr));
}

// An author text is cut into runs, each with an address or with an empty one for plain text.
// Joined in order, the runs give the whole text again.
TEST(ModAuthor, LinkRunsAndPatterns) {
  ZelvarLauncherCModAuthorLink links[3] = {};
  std::snprintf(links[0].label, sizeof links[0].label, "Bea");
  std::snprintf(links[0].url, sizeof links[0].url, "https://b.example/");
  std::snprintf(links[1].label, sizeof links[1].label, "Ann");
  std::snprintf(links[1].url, sizeof links[1].url, "https://a.example/");
  std::snprintf(links[2].label, sizeof links[2].label, "Cy");  // no address: never a link

  // The links are given as Bea, Ann while the text has Ann first, so the runs follow the text and
  // not the order of the links. The words between two links form a run of their own.
  auto runs = mod_author_runs("Ann and Bea", links, 3);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "Ann");
  EXPECT_EQ(runs[0].url, "https://a.example/");
  EXPECT_EQ(runs[1].text, " and ");
  EXPECT_EQ(runs[1].url, "");
  EXPECT_EQ(runs[2].text, "Bea");

  // A label without an address does not even split the text: "Cy alone" stays one plain run.
  runs = mod_author_runs("Cy alone", links, 3);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].url, "");
  EXPECT_EQ(mod_author_runs("Ann", links, 0).size(), 1u);
  // An empty text gives no run at all, not one empty run.
  EXPECT_TRUE(mod_author_runs("", links, 3).empty());

  // Commas separate the patterns, and the empty pieces from leading, doubled or trailing commas
  // are dropped. A kept empty piece would be a pattern that names no file type.
  EXPECT_EQ(mod_resource_patterns(",*.png,,*.jpg,"), (std::vector<std::string>{"*.png", "*.jpg"}));
  EXPECT_TRUE(mod_resource_patterns("").empty());
}

TEST(ModResources, MissingRequiredFilesAreAskedForInTurn) {
  ::setenv("ZELVAR_UI_BUILTIN_FILE_PICKER", "1", 1);
  Fake fake;
  FakeFeature f{"a.pkg", "pack", "Pack", ""};
  // The order here is the order of asking. Only a resource that is both required and without a
  // path counts as missing, so "second" is passed over.
  f.resources = {{"first", "First file", "", "*.png", "file", 1},
                 {"second", "Second file", "/chosen.png", "*.png", "file", 1},
                 {"third", "Third file", "", ",*.png,,*.bin,", "file", 1}};
  fake.features = {f};
  auto m = model(&fake);
  ZelvarLauncherCModFeature rec{};
  // rec is a copy taken while the feature was off, and it is not refreshed later. That does no
  // harm here, because the wanted state is passed to change_mod_feature on its own.
  ASSERT_TRUE(feature(nullptr, 0, &rec));

  // Switching on asks for the first missing one; its answer leads to the
  // third; the second, already chosen, is never asked for.
  ASSERT_TRUE(change_mod_feature(m.get(), &rec, true));
  // Stands for the user choosing a file in the built-in picker. It stores the path, sets the
  // notice and opens the prompt for the next missing file, all before it returns.
  builtin_picker_finish("/p/one.png");
  EXPECT_STREQ(m->mod_notice, "First file verified. Changes apply on PLAY.");
  // A .bin file fits only the third resource's patterns, so a match shows that the picker has
  // moved on to that one.
  EXPECT_TRUE(builtin_picker_matches("x.bin"));
  builtin_picker_finish("/p/three.bin");
  EXPECT_EQ(fake.stored, (std::vector<std::string>{"first", "third"}));

  // Cancelling ends the chain and says which file is missing.
  fake.features[0].resources[0].path.clear();
  // With both paths empty again the chain could ask twice, so an empty stored log shows that the
  // cancel ended it and did not just skip one file.
  fake.features[0].resources[2].path.clear();
  fake.stored.clear();
  ASSERT_TRUE(change_mod_feature(m.get(), &rec, true));
  // A null path is the picker's way of saying that the user cancelled.
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(m->mod_notice, "First file not selected. Select it under Files before PLAY.");
  EXPECT_TRUE(fake.stored.empty());
  // Cancelling a prompt does not undo the switch: the feature stays on with its file still
  // missing.
  EXPECT_EQ(fake.features[0].enabled, 1);

  // Switching off asks for nothing.
  fake.stored.clear();
  ASSERT_TRUE(change_mod_feature(m.get(), &rec, false));
  // No prompt is waiting, so this answer has nowhere to go. If switching off had asked for the
  // missing file, the path would now be in the stored log.
  builtin_picker_finish("/p/unasked.png");
  EXPECT_TRUE(fake.stored.empty());
  ::unsetenv("ZELVAR_UI_BUILTIN_FILE_PICKER");
}

// The detail pane of a feature that adds camera input: the section tells
// what to do, and its button opens the Controller page for player 1.
TEST(ModFeaturesTab, CameraBindingsSection) {
  Fake fake;
  FakeFeature f{"cam.pkg", "free-look", "Free look", ""};
  f.camera = 1;
  fake.features = {f};
  auto m = model(&fake);
  ImGuiScreen screen;
  const auto tab = [&] { draw_mod_features(m.get(), screen.theme()); };
  // Dear ImGui lays out partly from what it measured in the frame before, so the texts are looked
  // for only after several frames.
  screen.frames(3, tab);
  EXPECT_TRUE(screen.shown("3D camera controls"));
  EXPECT_TRUE(screen.shown("Enable this feature to expose its camera bindings on the Controller page."));
  EXPECT_FALSE(screen.shown("Review Camera Bindings"));
  // Changed directly in the provider, without telling the model. The tab picks it up because it
  // reads the features again as it draws.
  fake.features[0].enabled = 1;
  screen.frames(2, tab);
  EXPECT_TRUE(screen.shown(
      "This mod adds live camera input. Review the current right-stick and keyboard bindings before playing."));
  // Players are counted from 0. Starting at 3 makes the change to player 1, index 0, visible.
  m->config_player = 3;
  ASSERT_TRUE(screen.click_text("Review Camera Bindings", tab));
  EXPECT_EQ(m->view, 2) << "the Controller page";
  EXPECT_EQ(m->config_player, 0);
  // Without the flag the section is not there.
  fake.features[0].camera = 0;
  // The click above moved the model to view 2, so the view is set back before the tab is drawn
  // again.
  launcher_model_set_view(m.get(), 4);
  screen.frames(2, tab);
  EXPECT_FALSE(screen.shown("3D camera controls"));
}

// A folder resource's Open folder hands its file:// address to the desktop's
// URL opener (a stand-in xdg-open here) and says so; an optional one with a
// path offers Clear selection, a required one does not.
TEST(ModFeaturesTab, FolderResourceOpensAndClears) {
  test_files::TempDir work;
  // The space in the name checks that the address reaches the opener as one argument, because the
  // script writes down only its first.
  const std::filesystem::path folder = work / "pack dir";
  std::filesystem::create_directories(folder);
  const std::filesystem::path seen = work / "opened.txt";
  // printf adds no newline, so the file holds exactly the address that was passed and can be
  // compared as it is.
  test_files::write_file(work / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\n");
  std::filesystem::permissions(work / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The script's directory goes in front, so it is found before any real xdg-open. The old value
  // is copied into the new text before PATH changes, since a pointer from getenv may not hold
  // after that.
  test_env::ScopedEnv on_path("PATH", (work / "bin").string() + ":" + (path ? path : ""));
  Fake fake;
  FakeFeature f{"tex.pkg", "pack", "Texture pack", ""};
  f.enabled = 1;
  // The last number makes the difference: the folder is optional (0) and the picture is required
  // (1). Both have a path, so only that flag decides which one offers Clear selection.
  f.resources = {{"folder", "Pack folder", folder.string(), "", "folder", 0},
                 {"art", "Artwork", "/p/art.png", "*.png", "file", 1}};
  fake.features = {f};
  auto m = model(&fake);
  fill(&fake);
  fake.table.slots[kZelvarModSlotResourceCount] = reinterpret_cast<void*>(&resource_count);
  ImGuiScreen screen;
  const auto tab = [&] { draw_mod_features(m.get(), screen.theme()); };
  screen.frames(3, tab);
  EXPECT_TRUE(screen.shown("Pack folder (optional)"));
  EXPECT_TRUE(screen.shown("Clear selection")) << "the optional folder";
  EXPECT_FALSE(screen.find("Clear selection", nullptr, 2)) << "the required file has none";
  ASSERT_TRUE(screen.click_text("Open folder", tab));
  EXPECT_STREQ(m->mod_notice, "Pack folder opened.");
  // The opener is a process of its own and may finish after the click returns. The wait ends after
  // 200 turns of 20 ms, about 4 seconds, so an opener that never runs fails the test and does not
  // hang it.
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test_files::read_file(seen), launcher_directory_path_url(folder.string()));
  ASSERT_TRUE(screen.click_text("Clear selection", tab));
  EXPECT_STREQ(m->mod_notice, "Pack folder selection cleared. Changes apply on PLAY.");
  // Clearing goes through the same set_path callback as choosing a file, with an empty path.
  EXPECT_EQ(fake.features[0].resources[0].path, "");
}

// A provider that switches whole packages (no feature slots): the package
// list tells each one's state, the detail pane has the Enabled switch and
// the package's options by section, and an edit goes to the package.
struct PackageOnly {
  struct Option {
    std::string id, label, section, value;
    // In this test 2 is a number, 1 a choice from a list and 0 a switch whose value is the text
    // "true" or "false".
    int kind;
  };
  std::vector<Option> options = {{"speed", "Speed", "", "2", 2},
                                 {"mode", "Mode", "Look", "a", 1},
                                 {"glow", "Glow", "Look", "false", 0}};
  int enabled = 0;
  std::vector<std::string> log;
  ZelvarLauncherCModProvider table{};
};
// Plays the same part for the po_ callbacks as g does for the others: the test sets it before the
// first frame is drawn.
PackageOnly* g_po = nullptr;
int po_count(void*) { return 1; }
int po_get(void*, int i, ZelvarLauncherCModPackage* out) {
  if (i != 0) return 0;
  *out = ZelvarLauncherCModPackage{};
  put(out->id, sizeof out->id, "whole.pkg");
  put(out->name, sizeof out->name, "Whole");
  put(out->version, sizeof out->version, "1.0");
  out->enabled = g_po->enabled;
  // The table has no separate call for the number of options, so the launcher learns it from this
  // field.
  out->option_count = static_cast<int32_t>(g_po->options.size());
  return 1;
}
int po_option(void*, const char*, int i, ZelvarLauncherCModOption* out) {
  if (i < 0 || i >= static_cast<int>(g_po->options.size())) return 0;
  const PackageOnly::Option& o = g_po->options[static_cast<size_t>(i)];
  *out = ZelvarLauncherCModOption{};
  put(out->id, sizeof out->id, o.id);
  put(out->label, sizeof out->label, o.label);
  put(out->page, sizeof out->page, o.section);
  put(out->value, sizeof out->value, o.value);
  out->kind = o.kind;
  // Has to agree with po_choice, which answers for the indexes 0 and 1 only. The minimum keeps the
  // 0 from the cleared record, so the number option runs from 0 to 10.
  out->choice_count = o.kind == 1 ? 2 : 0;
  out->maximum = 10;
  out->step = 1;
  return 1;
}
int po_choice(void*, const char*, const char*, int i, ZelvarLauncherCModChoice* out) {
  if (i < 0 || i > 1) return 0;
  *out = ZelvarLauncherCModChoice{};
  // Value and label differ on purpose: the pane shows "Bright", while the edit sends "b".
  put(out->value, sizeof out->value, i ? "b" : "a");
  put(out->label, sizeof out->label, i ? "Bright" : "Plain");
  return 1;
}
int po_set(void*, const char* package, const char* option, const char* value) {
  // Logged before the option is looked up, so an edit sent under a wrong id would still show in
  // the log.
  g_po->log.push_back(std::string(package) + ":" + option + "=" + value);
  for (PackageOnly::Option& o : g_po->options)
    if (o.id == option) o.value = value;
  return 1;
}
int po_enable(void*, const char* package, int on) {
  g_po->log.push_back(std::string(package) + (on ? ":on" : ":off"));
  g_po->enabled = on;
  return 1;
}

TEST(ModPackagesTab, PackagesSwitchedWholeShowTheirOptions) {
  PackageOnly po;
  g_po = &po;
  void** s = po.table.slots;
  s[kZelvarModSlotPackageCount] = reinterpret_cast<void*>(&po_count);
  s[kZelvarModSlotPackage] = reinterpret_cast<void*>(&po_get);
  s[kZelvarModSlotPackageOption] = reinterpret_cast<void*>(&po_option);
  s[kZelvarModSlotPackageChoice] = reinterpret_cast<void*>(&po_choice);
  s[kZelvarModSlotPackageSet] = reinterpret_cast<void*>(&po_set);
  s[kZelvarModSlotPackageEnable] = reinterpret_cast<void*>(&po_enable);
  // Built by hand and not through model(), which would fill the feature slots and make this a
  // provider of single features.
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfilePsx;
  m->mod_provider = &po.table;
  ImGuiScreen screen;
  const auto tab = [&] { draw_mod_packages(m.get(), screen.theme()); };
  screen.frames(3, tab);
  EXPECT_TRUE(screen.shown("Whole\n1.0  [disabled]"));
  EXPECT_TRUE(screen.shown("Speed"));
  EXPECT_TRUE(screen.shown("Look")) << "the section's heading";
  EXPECT_TRUE(screen.shown("Plain")) << "the choice's label as preview";
  ASSERT_TRUE(screen.click_text("Enabled", tab));
  ASSERT_TRUE(screen.click_text("Glow", tab));
  // "Plain" is the text on the closed list, so this click opens it, and the next one picks the
  // other entry. The log gains one line from the two clicks.
  ASSERT_TRUE(screen.click_text("Plain", tab));
  ASSERT_TRUE(screen.click_text("Bright", tab));
  EXPECT_EQ(po.log, (std::vector<std::string>{"whole.pkg:on", "whole.pkg:glow=true", "whole.pkg:mode=b"}));
  EXPECT_TRUE(screen.shown("Whole\n1.0  [enabled]"));
  // A search keeps the options whose label, description or section match.
  std::snprintf(m->mod_search, sizeof m->mod_search, "look");
  screen.frames(2, tab);
  EXPECT_FALSE(screen.shown("Speed"));
  EXPECT_TRUE(screen.shown("Glow"));
}
// A resource the provider takes in through its content import: the picked
// file starts the import job instead of being stored as a path, and the
// chain of prompts does not go on (the completion reports no store).
TEST(ModResources, AnImportedResourceStartsTheImportJob) {
  ::setenv("ZELVAR_UI_BUILTIN_FILE_PICKER", "1", 1);
  Fake fake;
  FakeFeature f{"a.pkg", "pack", "Pack", ""};
  // The seventh value marks "disc-art" as imported, while "more" keeps import at 0. Both are
  // required and empty, so an ordinary chain would go from the first to the second.
  f.resources = {{"disc-art", "Disc art", "", "*.png", "file", 1, 1}, {"more", "More", "", "*.png", "file", 1}};
  fake.features = {f};
  auto m = model(&fake);
  // The callback has to be a plain function pointer, so its lambda cannot capture a local; a
  // static needs no capture. It is cleared because it would keep its entries if the test ran again
  // in the same process.
  static std::vector<std::string> imported;
  imported.clear();
  // The plus sign before the lambda turns it into a function pointer, which the cast needs. As in
  // fill, its parameters have to be kept equal to the slot's by hand.
  fake.table.slots[kZelvarModSlotImport] = reinterpret_cast<void*>(
      +[](void*, const char* feature, const char*, const char* resource, const char* source, const char*,
          ZelvarLauncherCProgressFn, void*, char*, size_t) {
        imported.push_back(std::string(feature) + "/" + resource + "=" + source);
        return 1;
      });
  ZelvarLauncherCModFeature rec{};
  ASSERT_TRUE(feature(nullptr, 0, &rec));
  ASSERT_TRUE(change_mod_feature(m.get(), &rec, true));
  builtin_picker_finish("/p/art.png");
  EXPECT_TRUE(fake.stored.empty()) << "an imported file is not stored as a path";
  EXPECT_EQ(m->job_active, 1) << "the import job waits to start";
  EXPECT_FALSE(builtin_picker_open()) << "no further prompt";
  // The answer to the prompt only marks the job as active. The import function runs after this
  // call, and job_active stays set until polling sees the job finished.
  launcher_model_start_pending_mod_import(m.get());
  // At least 200 microseconds for each of 20000 turns gives the job 4 seconds or more, and a job
  // that never ends still lets the test go on to fail.
  for (int i = 0; i < 20000 && m->job_active; ++i) {
    launcher_model_poll_prepare_disc(m.get());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(imported, (std::vector<std::string>{"pack/disc-art=/p/art.png"}));
  // Without the provider's import the path is stored as usual.
  fake.table.slots[kZelvarModSlotImport] = nullptr;
  ASSERT_TRUE(change_mod_feature(m.get(), &rec, true));
  builtin_picker_finish("/p/art.png");
  EXPECT_EQ(fake.stored, (std::vector<std::string>{"disc-art"}));
  // This time the file was stored, so the chain went on to "more". The cancel closes that prompt
  // before the model is closed.
  builtin_picker_finish(nullptr);
  launcher_model_close(m.get());
  ::unsetenv("ZELVAR_UI_BUILTIN_FILE_PICKER");
}

TEST(MemoryCardPanel, CountsNamesAndSizes) {
  struct Mask {
    unsigned mask;
    int used;
  } masks[] = {{0x0000, 0}, {0x8001, 1}, {0x7FFF, 15}, {0xFFFF, 15}, {0x0025, 3}};
  // Only the low 15 bits count, one for each block of a card. 0x8001 has bits 0 and 15 set and
  // gives 1, 0xFFFF gives 15, and 0x0025 has bits 0, 2 and 5 and gives 3.
  for (const Mask& c : masks) EXPECT_EQ(memcard_used_count(c.mask), c.used) << c.mask;

  struct Name {
    const char* path;
    int slot;
    const char* shown;
  } names[] = {{"/home/p/cards/card1.mcd", 0, "card1.mcd"}, {"C:\\saves\\two.mcr", 1, "two.mcr"},
               {"", 0, "Memory Card 1"},          {"/home/p/cards/", 1, "Memory Card 2"},
               {nullptr, 1, "Memory Card 2"},     {"plain.mc", 0, "plain.mc"}};
  // The name is what follows the last slash or backslash. If nothing follows it, or the path is
  // empty or null, the slot's number counted from 1 is shown, so slot 1 becomes "Memory Card 2".
  for (const Name& c : names) {
    char out[40];
    memcard_card_name(c.path, c.slot, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << (c.path ? c.path : "(null)");
  }
  char cut[40];
  memcard_card_name("/x/a-card-name-longer-than-the-forty-bytes-of-the-panel.mcd", 0, cut, sizeof cut);
  // The 40 bytes include the closing zero, so 39 characters of the longer name are left.
  EXPECT_EQ(std::strlen(cut), 39u);

  float h = 0, w = 0;
  // The height is the smaller of 0.554 times the first size and the second size less 110, kept
  // within 92 and 200. The width follows from the clamped height at about 0.9024 of it, so 200
  // gives 180.49 and the shape stays the same.
  memcard_fill_size(600, 500, &h, &w);  // min(332.4, 390) clamps to 200
  EXPECT_FLOAT_EQ(h, 200.0f);
  EXPECT_NEAR(w, 180.4878f, 1e-3);
  memcard_fill_size(120, 500, &h, &w);  // 66.5 clamps up to 92
  EXPECT_FLOAT_EQ(h, 92.0f);
  EXPECT_NEAR(w, 83.02439f, 1e-3);
  memcard_fill_size(300, 260, &h, &w);  // min(166.2, 150)
  EXPECT_FLOAT_EQ(h, 150.0f);
}


// A typed number is first brought into the range, then moved down to the step at or below it, with
// steps counted from the minimum. 57 in tens becomes 50, not 60. With minimum 3 and step 5 the
// grid is 3, 8 and so on up to 38, so 40 becomes 38.
TEST(ModOptions, TypedNumbersSnapToTheStepGrid) {
  struct Case {
    int64_t typed, lo, hi, step, sent;
  } cases[] = {{57, 0, 100, 10, 50}, {250, 0, 100, 10, 100}, {-5, 0, 100, 10, 0}, {23, 3, 40, 5, 23},
               {24, 3, 40, 5, 23}, {40, 3, 40, 5, 38}, {7, 0, 10, 0, 7}, {9, 5, 1, 2, 5},
               // ranges wider than 32 bits, and the whole 64-bit range
               {5000000001, 0, 6000000000, 2, 5000000000}, {INT64_MAX, INT64_MIN, INT64_MAX, 10, INT64_MAX - 5}};
  // Step 0 acts as 1, and a range with its ends swapped gives the minimum. Over the whole 64-bit
  // range the distance from the minimum is 2^64 - 1, which needs unsigned arithmetic; its
  // remainder by 10 is 5, hence INT64_MAX - 5.
  for (const Case& c : cases)
    EXPECT_EQ(mod_integer_on_grid(c.typed, c.lo, c.hi, c.step), c.sent) << c.typed << " in " << c.lo << ".." << c.hi;
}

// The integer control by the option's slider flag and divisor: a number
// field with +/- steps, a slider of the value, or a slider of the value
// divided (100 shows two decimals); a range past what a double holds stays a
// number field.
TEST(ModOptions, IntegerControlBySliderAndDivisor) {
  // Each option differs only in what decides the control. The value is a text and is never divided
  // itself; the divisor changes just what is shown.
  const auto integer = [](const char* value, int slider, int64_t divisor, int64_t lo, int64_t hi) {
    ZelvarLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "n");
    std::snprintf(o.label, sizeof o.label, "Amount");
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.kind = 2;
    o.slider = slider;
    o.display_divisor = divisor;
    o.minimum = lo;
    o.maximum = hi;
    o.step = 1;
    return o;
  };
  struct Case {
    int slider;
    int64_t divisor, lo, hi;
    const char* shown;
    bool field;
  } cases[] = {{0, 0, 0, 1000, "250", true},
               {1, 0, 0, 1000, "250", false},
               {1, 100, 0, 1000, "2.50", false},
               {1, 10, 0, 1000, "25.0", false},
               {1, 1000, 0, 1000, "0.250", false},
               {1, 100, 0, int64_t{1} << 54, "250", true},
               {1, 0, 0, INT64_MAX, "250", true}};
  for (const Case& c : cases) {
    // The number of decimals follows the divisor: 250 shows as 25.0 for 10, 2.50 for 100 and 0.250
    // for 1000. A maximum of 2^54 is above 2^53, up to which a double holds each whole number, so
    // that option stays a number field and shows 250 undivided.
    const ZelvarLauncherCModOption o = integer("250", c.slider, c.divisor, c.lo, c.hi);
    ImGuiScreen screen;
    char value[128] = "";
    screen.frames(2, [&] { draw_mod_integer_option(o, value, false); });
    EXPECT_TRUE(screen.shown(c.shown)) << c.shown << " divisor " << c.divisor;
    // Only the number field has step buttons, so the "+" tells which of the two controls was
    // drawn.
    EXPECT_EQ(screen.shown("+"), c.field) << c.shown << " divisor " << c.divisor;
  }
  // A click on a slider's middle sends the middle value when released.
  const ZelvarLauncherCModOption o = integer("0", 1, 100, 0, 1000);
  ImGuiScreen screen;
  char value[128] = "";
  bool sent = false;
  // The call has to stand left of the "or". With sent first, a true value would skip the call and
  // the row would no longer be drawn. Keeping the old value matters as well, because the control
  // reports the change in one frame only.
  const auto row = [&] { sent = draw_mod_integer_option(o, value, false) || sent; };
  screen.frames(2, row);
  ASSERT_TRUE(screen.click_text("0.00", row));
  EXPECT_TRUE(sent);
  // The slider shows divided values, but the text it sends is in the option's own units. The
  // middle of 0 to 1000 is near 500, where a divided value would be near 5; the wide bounds allow
  // for the exact spot of the click.
  const long long got = std::atoll(value);
  EXPECT_GT(got, 300);
  EXPECT_LT(got, 700);
}

// What an integer option shows for the value text it has: not a number is
// the minimum, an empty text is 0, both then kept in the range.
TEST(ModOptions, IntegerValueTextShown) {
  struct Case {
    const char* value;
    int64_t lo, hi, shown;
  } cases[] = {{"abc", 10, 100, 10}, {"12x", -5, 5, -5}, {"", -5, 5, 0},  {"", 10, 100, 10},
               {"250", 0, 100, 100}, {"-7", 0, 100, 0},  {"42", 0, 100, 42}, {"99999999999999999999", 0, 9, 0}};
  // "12x" is refused as a whole and not read as 12, so it shows the minimum, -5. A number too big
  // for 64 bits counts as no number too: it gives 0, where clamping it would give 9. An empty text
  // starts as 0, which a range of 10 to 100 then lifts to 10.
  for (const Case& c : cases)
    EXPECT_EQ(mod_integer_shown(c.value, c.lo, c.hi), c.shown) << "'" << c.value << "' in " << c.lo << ".." << c.hi;
}

// A picture preset is applied row by row; a refused row stops it there with
// the provider's reason, keeping the rows already changed and leaving the
// renderer and aspect as they were.
TEST(ModOptions, BestPresetStopsAtARefusedRow) {
  Fake fake;
  auto m = model(&fake);
  m->renderer_choice_offered = 1;
  // These three differ from what the Faithful preset writes (1, 0 and 0), so the last part of the
  // test can tell that they were set.
  m->settings.renderer = 0;
  m->settings.display_aspect = 2;
  m->settings.frame_interpolation = 1;
  const std::vector<std::string> best_rows = {"internal-resolution/resolution=4x",
                                              "image-filtering/smoothing=smooth",
                                              "image-filtering/texture_filtering=bilinear",
                                              "image-filtering/fmv_filtering=bicubic",
                                              "display/video.geometry_correction=true",
                                              "display/video.perspective_texturing=true",
                                              "display/video.antialiasing_mode=fxaa_hq"};

  // Option changes are counted from 0, so seven rows pass and are logged before this one is
  // refused. They are not taken back, unlike the switches of Disable all.
  fake.fail_set_at = 7;  // the eighth row, "video.dithering"
  fake.error = "dithering is locked";
  EXPECT_FALSE(psx_apply_preset(m.get(), true));
  EXPECT_EQ(fake.set_log, best_rows) << "rows 1-7 keep their Best values";
  EXPECT_TRUE(fake.enable_log.empty()) << "no feature is switched after the refusal";
  EXPECT_STREQ(m->mod_notice, "dithering is locked");
  EXPECT_EQ(m->settings.renderer, 0);
  EXPECT_EQ(m->settings.display_aspect, 2);
  EXPECT_EQ(m->settings.frame_interpolation, 1);

  // Without a reason from the provider the fixed text stands in.
  fake.set_log.clear();
  // The count stands at 8 after the first run and has to start over, or index 0 would never come
  // up again.
  fake.sets = 0;
  fake.fail_set_at = 0;
  fake.error.clear();
  EXPECT_FALSE(psx_apply_preset(m.get(), false));
  EXPECT_TRUE(fake.set_log.empty());
  EXPECT_STREQ(m->mod_notice, "The mod operation failed.");

  // Faithful in full: every row, the four switches, then the display settings.
  fake.set_log.clear();
  fake.sets = 0;
  fake.fail_set_at = -1;
  // The switches need real features now, because the enable callback refuses an id that it cannot
  // find. The runs above stopped before reaching the switches and did without them.
  fake.features = {{"psx.enhancement.internal-resolution", "internal-resolution", "IR", ""},
                   {"psx.enhancement.image-filtering", "image-filtering", "Filter", ""},
                   {"psx.enhancement.pgxp", "pgxp", "PGXP", ""},
                   {"psx.enhancement.crt-filter", "crt-filter", "CRT", ""}};
  fake.features[2].enabled = 1;
  EXPECT_TRUE(psx_apply_preset(m.get(), false));
  EXPECT_EQ(fake.set_log.size(), 15u);
  EXPECT_EQ(fake.set_log[7], "display/video.dithering=on");
  // The CRT filter was off already and is still switched off: the preset sends each switch without
  // looking at its present state.
  EXPECT_EQ(fake.enable_log, (std::vector<std::string>{"+internal-resolution", "+image-filtering", "-pgxp", "-crt-filter"}));
  EXPECT_EQ(m->settings.renderer, 1);
  EXPECT_EQ(m->settings.display_aspect, 0);
  EXPECT_EQ(m->settings.frame_interpolation, 0);
}

}  // namespace
