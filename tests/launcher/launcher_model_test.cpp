// The launcher model: initialisation from the game description, the media
// and disc-set rules, the BIOS choice, the gates of setup and PLAY, the
// settings rows, the players and the sidecar files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

// The model is large: every test gets its own on the heap.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// Value-initialised, so whatever is not set below stays zero or null: no disc set, no checks, no
// netplay. Each test then switches on just what it needs. The struct holds bare pointers, so the
// rosters and tables hung on it are locals that live as long as the test's model.
ZelvarLauncherCGameInfo psx_info(int players = 2) {
  ZelvarLauncherCGameInfo info{};
  info.title = "Test";
  info.platform_name = "PLAYSTATION";
  info.player_count = players;
  info.input_sources_offered = 1;
  info.pad_modes_offered = 1;
  info.default_pad_mode = 1;
  info.deadzone_offered = 1;
  info.window_size_offered = 1;
  info.vsync_offered = 1;
  info.frame_interpolation_offered = 1;
  info.rewind_offered = 1;
  // The source cycling in PortsCardsAndSources counts on this 0. With the mouse on offer, a
  // gamepad would not have to cycle straight to none.
  info.ps_mouse_source_offered = 0;
  info.negcon_mode_offered = 1;
  info.host_shortcuts_offered = 1;
  info.host_shortcut_count = 4;
  info.record_replay_offered = 1;
  return info;
}

// A disc check that answers as set.
int s_check_answer = 1;
// Verdicts as the tests use them: 0 no verdict, 1 accepted, 2 accepted with a warning, 3 refused.
// It is read when the check runs, so a change shows at the next launcher_model_set_rom.
int s_check_verdict = 1;
int s_check_handoff = 0;
// Ignores the path and gives the same result for any file. The return value is separate from the
// verdict: with s_check_answer at 0 the struct may still say 1, which is how CheckVerdicts proves
// that the return value is looked at.
int check(const char*, ZelvarLauncherCDiscVerify* out) {
  std::memset(out, 0, sizeof *out);
  out->verdict = s_check_verdict;
  out->regional_handoff = s_check_handoff;
  std::snprintf(out->serial, sizeof out->serial, "ABCD-12345");
  return s_check_answer;
}

// Moves the process into a fresh temporary folder, because rom.cfg, disc.cfg and bios.cfg are
// found in the current directory. That directory belongs to the whole process, so tests on this
// fixture cannot run side by side in threads.
class ModelFiles : public ::testing::Test {
 protected:
  // The old directory must be read before the change, or TearDown would have nowhere to go back
  // to. The check's statics outlive a test, so they are set back here and no test inherits a
  // handoff or a failed answer.
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    s_check_answer = 1;
    s_check_verdict = 1;
    s_check_handoff = 0;
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder by the
  // time dir_ goes away.
  void TearDown() override { fs::current_path(old_); }
  test_files::TempDir dir_{"model"};
  fs::path old_;
};

// ---- Initialisation --------------------------------------------------------------------------------

TEST(ModelInit, WithoutADescription) {
  auto m = new_model();
  // Settings, description and media path may all be null. The model then falls back to the SNES
  // profile, two players and no setup.
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->media_noun, "ROM");
  EXPECT_EQ(m->max_players, 2);
  EXPECT_EQ(m->setup_available, 0);
  // -1 stands for no direct shortcut, as 0 would be a valid index.
  EXPECT_EQ(m->direct_shortcut_index, -1);
}

// The platform name is matched without regard to case and wins over the offers: the SUPER NINTENDO
// row carries the same offers as the others and still gets the SNES profile. A player count of 0
// becomes 2, and 9 is held to 8.
TEST(ModelInit, ProfileAndPlayers) {
  struct Case {
    const char* platform;
    int players, want_players;
    const LauncherSystemProfile* profile;
  };
  const Case cases[] = {
      {"playstation", 0, 2, &kSystemProfilePsx},
      {"PlayStation", 9, 8, &kSystemProfilePsx},
      {"SOMETHING", 3, 3, &kSystemProfilePsx},  // inferred from the offers
      {"SUPER NINTENDO", 1, 1, &kSystemProfileSnes},
  };
  for (const Case& c : cases) {
    ZelvarLauncherCGameInfo info = psx_info(c.players);
    info.platform_name = c.platform;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->profile, c.profile) << c.platform;
    EXPECT_EQ(m->max_players, c.want_players) << c.platform;
    // START FROM follows the profile that was settled on, not the platform name, so the inferred
    // row has it too.
    EXPECT_EQ(m->start_from_offered, c.profile == &kSystemProfilePsx ? 1 : 0);
  }
}

// Settings come from storage and may hold values that no row offers. Init moves them to offered
// ones, for example a rewind interval of 5 to 15 and a window width of 1000 to 960.
TEST(ModelInit, StoredValuesAreBroughtIntoRange) {
  ZelvarLauncherCGameInfo info = psx_info();
  ZelvarLauncherCSettings s{};
  s.rewind_depth = 75;
  s.rewind_interval = 5;
  s.window_size = 1000;
  s.interpolation_fps = 60;
  s.deadzone[0] = 37;
  s.pad_mode[0] = 2;
  s.pad_mode[1] = 3;
  s.vsync = 9;
  auto m = new_model();
  launcher_model_init(m.get(), &s, &info, nullptr);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.window_size, 960);
  EXPECT_EQ(m->settings.interpolation_fps, 0);
  EXPECT_EQ(m->settings.deadzone[0], 35);
  // Slot 1 was stored as 0 and still reads 35: the dead zone is one setting for both players,
  // taken from slot 0 after 37 has been brought to 35.
  EXPECT_EQ(m->settings.deadzone[1], 35);
  // Mode 2 is not kept and comes back as 1, while 3 is left alone. launcher_model_set_pad_mode
  // follows the same rule.
  EXPECT_EQ(m->settings.pad_mode[0], 1);
  EXPECT_EQ(m->settings.pad_mode[1], 3);
  EXPECT_EQ(m->settings.vsync, 1);
}

// Uses the file fixture although it writes nothing: the empty folder makes sure that no sidecar
// lying in the working directory can have a say in the result.
TEST_F(ModelFiles, NoMediaOpensTheWizard) {
  ZelvarLauncherCGameInfo info = psx_info();
  // The wizard needs a host that can run setup. With it attached and no media chosen, init opens
  // the wizard by itself.
  info.setup_host_attached = 1;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  EXPECT_EQ(m->media_selected, 0);
  EXPECT_STREQ(m->media_size_text, "--");
  EXPECT_EQ(m->setup_open, 1);
}

// ---- Media and discs ---------------------------------------------------------------------------------

TEST_F(ModelFiles, DiscSetMatching) {
  write_file(dir_ / "game (Disc 1).cue", "x");
  write_file(dir_ / "game (Disc 2).bin", "y");
  // The roster paths lie under /r, while the files written above are in the temporary folder, so a
  // match cannot rest on the whole path.
  const ZelvarLauncherCDisc roster[2] = {{1, nullptr, "/r/game (Disc 1).cue"}, {2, nullptr, "/r/game (Disc 2).bin"}};
  ZelvarLauncherCGameInfo info = psx_info();
  info.discs = roster;
  info.disc_count = 2;
  info.disc_verify = check;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  ASSERT_EQ(m->disc_count, 2);
  // Init starts on the first disc of the set. This is an index from 0, unlike the disc number
  // stored in the settings.
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/r/game (Disc 2).bin");
  // A cue sheet whose stem is the second disc's selects it.
  write_file(dir_ / "GAME (disc 2).cue", "z");
  // "GAME (disc 2).cue" has to match the roster's "game (Disc 2).bin", so folder, letter case and
  // extension all drop out of the comparison.
  launcher_model_set_rom(m.get(), (dir_ / "GAME (disc 2).cue").c_str());
  EXPECT_EQ(m->disc_selected, 1);
  // The settings keep the roster's number, 2, and not the index, 1. In a set numbered 1, 2, 11 the
  // two would differ by more than one.
  EXPECT_EQ(m->settings.disc_number, 2);
  EXPECT_EQ(m->disc_verdict, 1);
  // Autofill: "disc 1" gives "disc 2", never "disc 11".
  const ZelvarLauncherCDisc three[3] = {{1, nullptr, ""}, {2, nullptr, "/gone/2"}, {11, nullptr, "/gone/11"}};
  info.discs = three;
  info.disc_count = 3;
  auto n = new_model();
  launcher_model_init(n.get(), nullptr, &info, nullptr);
  EXPECT_EQ(n->disc_count, 0);  // a roster whose first path is empty is dropped
  // The first path is filled now, so the roster is accepted. Discs 2 and 11 name files that do not
  // exist, which leaves their slots open to autofill.
  const ZelvarLauncherCDisc set[3] = {
      {1, nullptr, "/a1"}, {2, nullptr, "/gone/2"}, {11, nullptr, "/gone/11"}};
  info.discs = set;
  launcher_model_init(n.get(), nullptr, &info, nullptr);
  write_file(dir_ / "Quest disc 1.cue", "1");
  write_file(dir_ / "Quest disc 2.cue", "2");
  write_file(dir_ / "Quest disc 11.cue", "11");
  // Autofill works from the disc that is set: it looks in the same folder for the same name with
  // the other roster numbers in place of the 1. It returns how many slots it filled, here 2.
  launcher_model_set_disc_path(n.get(), 0, (dir_ / "Quest disc 1.cue").c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(n.get()), 2);
  EXPECT_EQ(fs::path(launcher_model_disc_path(n.get(), 1)).filename(), "Quest disc 2.cue");
  EXPECT_EQ(fs::path(launcher_model_disc_path(n.get(), 2)).filename(), "Quest disc 11.cue");
  // A name with "disc 11" in it is not taken for disc 1.
  std::strcpy(n->disc_paths[1], "");
  // Both other slots are emptied so that they could be filled again. Slot 0 then holds a name
  // whose number is 11, which is not disc 1's number, so no sibling name is derived from it.
  std::strcpy(n->disc_paths[2], "");
  launcher_model_set_disc_path(n.get(), 0, (dir_ / "Quest disc 11.cue").c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(n.get()), 0);
}

// One model is put through init again after each change to the description. The statics behind the
// check need no new init, because they are read on each call.
TEST_F(ModelFiles, CheckVerdicts) {
  write_file(dir_ / "disc.cue", "x");
  ZelvarLauncherCGameInfo info = psx_info();
  info.disc_verify = check;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // A check that answers 0 leaves no verdict: the disc is not accepted.
  s_check_answer = 0;
  // The check still writes verdict 1 into its result here, but its return value of 0 makes the
  // model discard that.
  launcher_model_set_rom(m.get(), (dir_ / "disc.cue").c_str());
  EXPECT_EQ(m->disc_verdict, 0);
  EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
  // Without any check a selected disc gets the placeholder verdict.
  info.disc_verify = nullptr;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_set_rom(m.get(), (dir_ / "disc.cue").c_str());
  EXPECT_EQ(m->disc_verdict, 1);
  EXPECT_STREQ(m->disc_serial, "SCUS-99997");
  // The check picking another regional program ends the launcher.
  info.disc_verify = check;
  s_check_answer = 1;
  s_check_handoff = 1;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_set_rom(m.get(), (dir_ / "disc.cue").c_str());
  // The check's regional_handoff becomes an exit request of 2. While that is pending, mods stay
  // closed even though the verdict itself is 1.
  EXPECT_EQ(m->exit_request, 2);
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
  // A locked selection takes only the same path again.
  info.disc_selection_locked = 1;
  s_check_handoff = 0;
  // The third pointer of init selects the media at the start, so the lock has a path to hold on
  // to. The handoff is switched off first to keep this step to the lock alone.
  launcher_model_init(m.get(), nullptr, &info, (dir_ / "disc.cue").c_str());
  launcher_model_set_rom(m.get(), "/other.cue");
  EXPECT_EQ(fs::path(m->media_path).filename(), "disc.cue");
}

// ---- Gates and the launch handshake --------------------------------------------------------------

TEST_F(ModelFiles, GatesOfFinishAndPlay) {
  // Just one.cue is written. The roster uses relative paths, which resolve against the fixture's
  // folder, so disc 2 is missing on purpose.
  write_file(dir_ / "one.cue", "1");
  const ZelvarLauncherCDisc roster[2] = {{1, nullptr, "one.cue"}, {2, nullptr, "two.cue"}};
  ZelvarLauncherCGameInfo info = psx_info();
  info.discs = roster;
  info.disc_count = 2;
  info.disc_verify = check;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_set_rom(m.get(), "one.cue");
  // The two gates ask for different things: finishing setup needs every disc of the set to be
  // there, while PLAY needs the selected one.
  EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 0);  // disc 2 is not there
  EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
  s_check_verdict = 2;
  // The check would answer 2 for this path as well, and a 2 does not close PLAY. What closes it is
  // that the file is missing and has no size.
  launcher_model_set_rom(m.get(), "two.cue");
  EXPECT_EQ(launcher_model_can_launch(m.get()), 0);  // unreadable: no size
  launcher_model_set_rom(m.get(), "one.cue");
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);  // a warning keeps mods closed
  // Polling without a request must not start anything, nor use up a step of the handshake below.
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  launcher_model_launch_request(m.get());
  // A second press while a launch is under way changes nothing: the state stays 1 and the
  // countdown is not started again.
  launcher_model_launch_request(m.get());
  EXPECT_EQ(m->launch_state, 1);
  // The polls sit in a braced list because its entries are evaluated from left to right, which
  // function arguments are not. The first poll after a request answers 0, the second 1, and the
  // third 0 again, so one request leads to one launch.
  const int due[] = {launcher_model_launch_due(m.get()), launcher_model_launch_due(m.get()),
                     launcher_model_launch_due(m.get())};
  EXPECT_EQ(due[0], 0);
  EXPECT_EQ(due[1], 1);
  EXPECT_EQ(due[2], 0);
  // Finishing returns the state to 0, which is what lets a later request be taken.
  launcher_model_launch_finish(m.get(), 0);
  EXPECT_EQ(m->launch_state, 0);
  m->exit_request = 3;
  launcher_model_launch_request(m.get());
  // With an exit request pending, even the second poll, which would otherwise answer 1, stays at
  // 0. The request still counts as announced.
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  EXPECT_EQ(launcher_model_launch_announced(m.get()), 1);
}

// ---- BIOS ------------------------------------------------------------------------------------------

int s_bios_answer = 1;
// Result handed out for any non-empty path. It does not know which file it describes, so a test
// must set it before the call that triggers the check.
ZelvarLauncherCBiosVerify s_bios_for_file;
// An empty or null path stands for the open BIOS and is accepted whatever the statics say. A file
// gets s_bios_for_file, with s_bios_answer as the return value.
int bios_check(const char* path, ZelvarLauncherCBiosVerify* out) {
  std::memset(out, 0, sizeof *out);
  if (!path || !*path) {
    out->ok = 1;
    return 1;
  }
  *out = s_bios_for_file;
  return s_bios_answer;
}

// SetUp does not reset the BIOS statics, so this test sets both before init. Its steps build on
// one model and must stay in this order: retail.bin is the choice that cancel and accept go back
// to.
TEST_F(ModelFiles, BiosRequestsAndConfirmation) {
  write_file(dir_ / "retail.bin", "r");
  write_file(dir_ / "new.bin", "n");
  ZelvarLauncherCGameInfo info = psx_info();
  info.bios_choice_offered = 1;
  info.bios_verify = bios_check;
  info.setup_host_attached = 1;
  info.build_available = 1;
  ZelvarLauncherCSettings s{};
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", (dir_ / "retail.bin").c_str());
  s_bios_for_file = ZelvarLauncherCBiosVerify{};
  s_bios_for_file.ok = 1;
  s_bios_answer = 1;
  auto m = new_model();
  launcher_model_init(m.get(), &s, &info, nullptr);
  // Without media and with a setup host, init opens the wizard. It is closed by hand because the
  // confirmation belongs to requests made outside it.
  m->setup_open = 0;
  EXPECT_EQ(m->bios_ok, 1);
  // A file that needs a build asks first, outside the wizard.
  s_bios_for_file.ok = 0;
  // Not ok but preparable means that the file could be used after a build. This pair, not a failed
  // check, is what opens the question.
  s_bios_for_file.preparable = 1;
  launcher_model_request_bios_path(m.get(), (dir_ / "new.bin").c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_STREQ(m->bios_status_text,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use Open "
               "BIOS).");
  // The answer is put back to that of an accepted file first, since cancel returns to retail.bin
  // and the shared result should describe it.
  s_bios_for_file.ok = 1;
  s_bios_for_file.preparable = 0;
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_EQ(fs::path(m->settings.bios_path).filename(), "retail.bin");
  // Accepting without a toolchain (and setup not forced) goes back.
  s_bios_for_file.ok = 0;
  s_bios_for_file.preparable = 1;
  launcher_model_request_bios_path(m.get(), (dir_ / "new.bin").c_str());
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_EQ(fs::path(m->settings.bios_path).filename(), "retail.bin");
  // Going back must leave no rebuild queued for a BIOS that is no longer chosen.
  EXPECT_EQ(m->bios_regen_pending, 0);
  // A check answering 0 for a file is taken as one that needs a build.
  s_bios_answer = 0;
  launcher_model_request_bios_path(m.get(), (dir_ / "new.bin").c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  // The result struct is the same as in the step before, so the different text comes from the
  // return value of 0 alone.
  EXPECT_STREQ(m->bios_status_text, "BIOS verification failed.");
  // Closed directly, so the next request starts with no question open.
  m->bios_confirm_open = 0;
  // The open BIOS is taken at once and forgets bios.cfg.
  s_bios_answer = 1;
  write_file(dir_ / "bios.cfg", "x\n");
  // The empty path needs no build, so no question is asked. The sidecar has to go as well, as it
  // would otherwise still name a file that is no longer the choice.
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_EQ(m->settings.bios_path[0], '\0');
  EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));
}

// ---- Settings rows --------------------------------------------------------------------------------

void collect(const char* label, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(label); }

TEST(ModelSettings, Cycles) {
  ZelvarLauncherCGameInfo info = psx_info();
  info.filter_offered = 1;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Neither 32040 nor 96000 is a value the row moves through, yet cycling from either one lands on
  // 32000 and does not get stuck.
  m->settings.audio_freq = 32040;
  EXPECT_EQ(launcher_model_cycle_freq(m.get()), 32000);
  m->settings.audio_freq = 96000;
  EXPECT_EQ(launcher_model_cycle_freq(m.get()), 32000);
  m->settings.vsync = 1;
  std::vector<std::string> seen;
  // The label is read before each step, so four readings show the three states and the return to
  // the first. The fourth step leaves the row on Off, which means that the 2 checked after
  // launcher_model_set_vsync comes from that call.
  for (int i = 0; i < 4; ++i) {
    seen.push_back(launcher_model_vsync_label(m.get()));
    launcher_model_cycle_vsync(m.get());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"On", "Off", "Adaptive", "On"}));
  launcher_model_set_vsync(m.get(), 4);  // no variable refresh offered
  EXPECT_EQ(m->settings.vsync, 2);
  // Filtering is one choice held in two fields. Toggling away from sharp has to clear
  // sharp_scaling, or both could be on at once.
  m->settings.sharp_scaling = 1;
  m->settings.linear_filtering = 0;
  launcher_model_toggle_filter(m.get());
  EXPECT_EQ(m->settings.sharp_scaling, 0);
  EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), "Linear");
  // 7 lies between two steps and moves up to 10, and slot 1 is written along with slot 0. From 50,
  // the top of the row, the next step wraps to 0.
  m->settings.deadzone[0] = 7;
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone[0], 10);
  EXPECT_EQ(m->settings.deadzone[1], 10);
  m->settings.deadzone[0] = 50;
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone[0], 0);
  m->settings.supersampling = 1;
  std::vector<std::string> labels;
  // Walks the row with its own cycle function until it comes round, handing each label to collect,
  // and returns the number of labels. The list begins at the current value, which is 1 here, hence
  // "1x" first.
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_supersampling,
                                            launcher_model_supersampling_label, collect, &labels),
            4);
  EXPECT_EQ(labels, (std::vector<std::string>{"1x", "2x", "3x", "4x"}));
  EXPECT_EQ(m->settings.supersampling, 1);  // the real model is untouched
  // The setting stores the width, and the label works out the height from the aspect. At 16:9,
  // 1280 * 9 / 16 is 720; at 21:9, 1280 * 9 / 21 is 548.57, cut to 548. The two escaped bytes are
  // the multiplication sign in UTF-8.
  m->settings.window_size = 1280;
  m->settings.display_aspect = 1;
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \xC3\x97 720");
  m->settings.display_aspect = 2;
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \xC3\x97 548");
  // aspect_choices acts as a bit mask: 4 has bit 2 set and bit 1 clear. Cycling therefore goes
  // from 0 to 2, passing over 1, and then back to 0.
  m->aspect_choices = 4;
  m->settings.display_aspect = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 2);
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 0);
}

TEST(ModelSettings, RendererShaderAndDefaults) {
  const char* ids[] = {"software", "opengl"};
  ZelvarLauncherCGameInfo info = psx_info();
  info.renderer_choice_offered = 1;
  info.renderer_ids = ids;
  info.renderer_count = 2;
  info.shader_offered = 1;
  ZelvarLauncherCSettings s{};
  // "vulkan" is not among the offered ids, so init falls back to index 0 and rewrites the name to
  // match. Index and name must always agree.
  std::snprintf(s.renderer_name, sizeof s.renderer_name, "vulkan");
  s.record_replay = 1;
  ZelvarLauncherCSettings defaults{};
  defaults.rewind_interval = 30;
  info.defaults_settings = &defaults;
  auto m = new_model();
  launcher_model_init(m.get(), &s, &info, nullptr);
  EXPECT_EQ(m->settings.renderer, 0);
  EXPECT_STREQ(m->settings.renderer_name, "software");
  // Choosing a shader also moves the renderer from software to opengl and sets the output method,
  // because the choice would have no effect on the software renderer.
  launcher_model_set_shader_path(m.get(), "/s/crt.pfx");
  EXPECT_EQ(m->settings.renderer, 1);
  EXPECT_EQ(m->settings.output_method, 2);
  EXPECT_STREQ(m->settings.renderer_name, "opengl");
  // The defaults hold record_replay 0, but the user's 1 survives the reset. Defaults go through
  // the same range rules as stored values, so their interval of 30 arrives as 15.
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_EQ(m->settings.rewind_interval, 15);
}

// ---- Players and cards ------------------------------------------------------------------------------

int failing_inspect(const char*, ZelvarLauncherCMemcard*) { return 0; }

TEST(ModelPlayers, PortsCardsAndSources) {
  ZelvarLauncherCGameInfo info = psx_info(8);
  info.memcard_inspect = failing_inspect;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Longer than the field on purpose: 600 characters are cut to 511, which leaves room for the
  // terminator.
  const std::string long_path(600, 'p');
  launcher_model_set_memcard_path(m.get(), 0, long_path.c_str());
  EXPECT_EQ(std::strlen(m->settings.memcard_path[0]), 511u);
  // An inspection that fails counts as no blocks used.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  // Tabs outside the two ports are held to the nearest one: 5 gives 1, and -3 gives 0.
  launcher_model_set_card_tab(m.get(), 5);
  EXPECT_EQ(m->card_tab, 1);
  launcher_model_set_card_tab(m.get(), -3);
  EXPECT_EQ(m->card_tab, 0);
  m->settings.multitap = 1;
  // Player index 5 exists only while the multitap is on. Turning it off leaves two ports, so the
  // player being configured must drop to index 1, the last one still shown.
  m->config_player = 5;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->config_player, 1);
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  // A one-player game whose second seat carries the mouse shows two ports.
  ZelvarLauncherCGameInfo one = psx_info(1);
  // The description asks for one player, but source 3, the mouse, sits on the second port. The
  // count has to include that port, or its settings could not be reached.
  one.ps_mouse_source_offered = 1;
  launcher_model_init(m.get(), nullptr, &one, nullptr);
  m->settings.input_source[1] = 3;
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  // Cycling from a gamepad with neither pointer device offered gives none.
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  m->settings.input_source[1] = 2;
  launcher_model_cycle_player_src(m.get(), 1);
  EXPECT_EQ(m->settings.input_source[1], 0);
  // Same rule as at init: 2 turns into 1, and 3 is accepted.
  launcher_model_set_pad_mode(m.get(), 0, 2);
  EXPECT_EQ(m->settings.pad_mode[0], 1);
  launcher_model_set_pad_mode(m.get(), 0, 3);
  EXPECT_EQ(m->settings.pad_mode[0], 3);
  // Sensitivity is held between 0.01 and 0.5. The lower bound is above zero, so the pointer cannot
  // be made to stand still.
  launcher_model_set_mouse_sensitivity(m.get(), 0.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
  launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  // For an ordinary capture the binding is the button plus one, so 4 gives 5. The shortcut at
  // direct_shortcut_index has a range of its own, and the same button gives 1016 there.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), -1, 4), 5);
  m->direct_shortcut_index = 1;
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 4), 1016);
  // The label shows the last argument, the device's own id, in place of the plain word "Gamepad".
  launcher_model_set_source(m.get(), 0, 2, 0, "Gamepad", "03000000de2800000112000011010000");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "03000000de2800000112000011010000");
}

TEST(ModelPlayers, MapAllWalksTheBindOrder) {
  ZelvarLauncherCGameInfo info = psx_info();
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  m->settings.input_source[0] = 1;
  launcher_model_begin_map_all(m.get());
  std::vector<int> captured;
  // The limit of 30 ends the loop if map_all_active is never cleared. The walk itself should stop
  // after 24 steps.
  for (int step = 0; step < 30 && m->map_all_active; ++step) {
    captured.push_back(m->capture_index);
    // Each key is 100 plus the index being captured, so no two are alike. Entry 13 reading 113
    // later proves that keys are stored by bind index and not by the order of the walk.
    launcher_model_set_captured_key(m.get(), 100 + m->capture_index);
    launcher_model_map_all_advance(m.get());
  }
  // Asserted, not just expected, because the loop below reads 24 elements.
  ASSERT_EQ(captured.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(captured[static_cast<size_t>(i)], kPsxGamepadBindOrder[i]);
  EXPECT_EQ(m->settings.player_keys[0][13], 113);
  EXPECT_EQ(m->capture_active, 0);
}

// An accepted disc that names no serial or region shows crosses beside the
// two: a note says why they do not stand in its way. A refused or
// unchecked disc, or one that names both, gets no such note.
TEST(ModelNotes, AnAcceptedDiscWithoutSerialOrRegionSaysWhyThatIsFine) {
  ZelvarLauncherCGameInfo info = psx_info();
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // No file is involved: the tests of the notes set the fields a disc check would have filled in.
  // The disc must count as selected for a note to be considered at all.
  m->media_selected = 1;
  struct Case {
    int verdict;
    const char* serial;
    const char* region;
    const char* note;
  } cases[] = {
      {1, "", "", "This disc names no serial or region. This game asks for neither, so their crosses do not stand in "
                  "its way."},
      {2, "", "", "This disc names no serial or region. This game asks for neither, so their crosses do not stand in "
                  "its way."},
      {1, "", "NTSC-U", "This disc names no serial. This game does not ask for one, so its cross does not stand in "
                        "its way."},
      {1, "SLUS-09999", "", "This disc names no region. This game does not ask for one, so its cross does not stand in "
                            "its way."},
      {1, "SLUS-09999", "NTSC-U", ""},
      {3, "", "", ""},
      {0, "", "", ""},
  };
  for (const Case& c : cases) {
    m->disc_verdict = c.verdict;
    // 0 means that the serial was not judged against a list, so the note about a wrong or missing
    // serial stays out of the way.
    m->disc_serial_judgement = 0;
    std::snprintf(m->disc_serial, sizeof m->disc_serial, "%s", c.serial);
    std::snprintf(m->disc_region, sizeof m->disc_region, "%s", c.region);
    // Left without a value, so the function has to write an empty string itself when there is
    // nothing to say.
    char note[256];
    launcher_model_disc_identity_note(m.get(), note, sizeof note);
    EXPECT_STREQ(note, c.note) << c.verdict << " " << c.serial << " " << c.region;
    // Never a reason: Host Lobby and the netplay checks show the disc note
    // as what stands in their way.
    int flag = -1;
    launcher_model_disc_note(m.get(), note, sizeof note, &flag);
    EXPECT_STREQ(note, "") << c.verdict << " " << c.serial << " " << c.region;
    EXPECT_EQ(flag, 0);
  }
  launcher_model_close(m.get());
}

// A refused disc says why under its checklist (the host's reason), netplay
// offered or not; an accepted one keeps its netplay detail for the netplay
// checks alone.
TEST(ModelNotes, ARefusedDiscSaysWhy) {
  ZelvarLauncherCGameInfo info = psx_info();
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  m->media_selected = 1;
  const char* reason = "\"RANDOM.bin\" is not a PlayStation disc image: no ISO 9660 volume was found where a "
                       "PlayStation disc keeps it, so the game cannot start.";
  // Verdict 3 gives the reason with flag 1, whether or not netplay is offered. Verdict 2 gives the
  // same text with flag 0, and there because netplay is offered and has failed.
  const struct {
    int verdict;
    int netplay_offered;
    int netplay_ok;
    const char* note;
    int flag;
  } cases[] = {
      {3, 0, 1, reason, 1},
      {3, 1, 0, reason, 1},
      {1, 0, 1, "", 0},
      {2, 1, 0, reason, 0},  // the netplay detail, a warning only
  };
  for (const auto& c : cases) {
    // Names the row in a failure message: 31 is verdict 3 with netplay offered.
    SCOPED_TRACE(c.verdict * 10 + c.netplay_offered);
    m->disc_verdict = c.verdict;
    m->netplay_offered = c.netplay_offered;
    m->disc_netplay_ok = c.netplay_ok;
    m->disc_serial_judgement = 0;
    // The detail is filled in for every row, so the empty note of the accepted disc is the model's
    // decision and not a lack of text.
    std::snprintf(m->disc_detail, sizeof m->disc_detail, "%s", reason);
    char note[256];
    int flag = -1;
    launcher_model_disc_note(m.get(), note, sizeof note, &flag);
    EXPECT_STREQ(note, c.note);
    EXPECT_EQ(flag, c.flag);
  }
  launcher_model_close(m.get());
}

// ---- Views, notes and start-from entries ----------------------------------------------------------

int s_context_calls = 0;
// Entering adds 1 and leaving adds 100, so a single sum tells the two apart: 101 is one of each.
void context(int32_t active) { s_context_calls += active ? 1 : 100; }

TEST(ModelViews, NetplayContextNotesAndStartEntries) {
  ZelvarLauncherCNetplayCallbacks table{};
  ZelvarLauncherCGameInfo info = psx_info();
  info.netplay_offered = 1;
  info.netplay = &table;
  info.on_netplay_context = context;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  s_context_calls = 0;
  launcher_model_set_view(m.get(), 7);
  // Views 7 and 1 together bring one entering call, so the view that does not exist causes no call
  // of its own.
  launcher_model_set_view(m.get(), 1);
  EXPECT_EQ(s_context_calls, 1);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(s_context_calls, 101);
  // The serial note.
  m->media_selected = 1;
  // Judgement 2 with an empty disc_serial gives the wording for a missing serial, with the
  // expected ones added from disc_expected_serials.
  m->disc_serial_judgement = 2;
  std::snprintf(m->disc_expected_serials, sizeof m->disc_expected_serials, "SLUS-09999");
  char note[256];
  int flag = 0;
  launcher_model_disc_note(m.get(), note, sizeof note, &flag);
  EXPECT_STREQ(note, "No serial was found on this disc. This build needs SLUS-09999.");
  EXPECT_EQ(flag, 1);
  // These three calls must stay in order, as each one uses up state: the first two answer 1 and
  // the third 0.
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0);
  // START FROM.
  std::vector<LauncherStartEntry> entries(60);
  // The other entries are value-initialised, so their kind is 0, which is power on. Entry 3 is the
  // one with something to hand over.
  entries[3].kind = 2;
  std::snprintf(entries[3].path, sizeof entries[3].path, "/r/run.psxrpl");
  launcher_model_set_start_entries(m.get(), entries.data(), 60, nullptr);
  // 60 entries are offered and 48 kept. -1 means that nothing is selected until the user picks an
  // entry.
  EXPECT_EQ(m->start_count, 48);
  EXPECT_EQ(m->start_selected, -1);
  launcher_model_select_start(m.get(), 3);
  int slot = 0;
  const char* file = nullptr;
  // Returns the kind of the selected entry, and for kind 2 also its path through the last pointer.
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &file), 2);
  EXPECT_STREQ(file, "/r/run.psxrpl");
  launcher_model_select_start(m.get(), 0);  // power on
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &file), 0);
}

// ---- Sidecars --------------------------------------------------------------------------------------

int s_persist_calls = 0;
// Counts the call and then answers 0 through the comma operator.
int persist(void*, const char*, const char*) { return ++s_persist_calls, 0; }

TEST_F(ModelFiles, SidecarsAreRemovedWhenEmptyAndDiscSetsListEveryDisc) {
  write_file(dir_ / "two.cue", "2");
  const ZelvarLauncherCDisc roster[3] = {{1, nullptr, "/r/one.cue"}, {2, nullptr, "/r/two.cue"}, {3, nullptr, "/r/3.cue"}};
  ZelvarLauncherCGameInfo info = psx_info();
  info.discs = roster;
  info.disc_count = 3;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Replaces the second roster path with a relative one, which tells the stored path apart from
  // the roster's in the files checked below.
  launcher_model_set_disc_path(m.get(), 1, "two.cue");
  launcher_model_select_disc(m.get(), 1);
  lm_persist_setup_sidecars(m.get());
  // disc.cfg lists the whole set in roster order, including discs that are not there, so a line's
  // position still tells which disc it is. rom.cfg holds the selected disc alone.
  EXPECT_EQ(read_file(dir_ / "disc.cfg"), "/r/one.cue\ntwo.cue\n/r/3.cue\n");
  EXPECT_EQ(read_file(dir_ / "rom.cfg"), "two.cue\n");
  launcher_model_set_rom(m.get(), nullptr);
  // A set of one disc is no set, so disc.cfg is removed instead of being written with a single
  // line. A null path clears the selection and takes rom.cfg with it.
  m->disc_count = 1;
  lm_persist_setup_sidecars(m.get());
  EXPECT_FALSE(fs::exists(dir_ / "rom.cfg"));
  EXPECT_FALSE(fs::exists(dir_ / "disc.cfg"));
  // With the host keeping the sidecars, only its callback runs.
  info.persist_sidecars = 1;
  info.persist_setup = persist;
  info.discs = nullptr;
  info.disc_count = 0;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Cleared after init, so the count covers just the selection and the one explicit save that
  // follow.
  s_persist_calls = 0;
  launcher_model_set_rom(m.get(), "two.cue");
  lm_persist_setup_sidecars(m.get());
  EXPECT_FALSE(fs::exists(dir_ / "rom.cfg"));
  EXPECT_EQ(s_persist_calls, 1);
  char key[512];
  // Backslashes become slashes and just the last extension is dropped: "a.b.cue" gives "a.b". A
  // dot that begins the file name starts no extension, so ".hidden" stays whole.
  ASSERT_EQ(lm_path_key("C:\\g\\a.b.cue", key), 1);
  EXPECT_STREQ(key, "C:/g/a.b");
  ASSERT_EQ(lm_path_key("/g/.hidden", key), 1);
  EXPECT_STREQ(key, "/g/.hidden");
}

}  // namespace
