// The game description glue, the host's BIOS check and dump conversion, and
// the player-settings package of the Mods view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "disc/regional.h"
#include "input/host_input.h"
#include "launcher/launcher_glue.h"
#include "launcher/launcher_model.h"
#include "launcher/player_settings_glue.h"
#include "menu/host_menu.h"
#include "mods/runtime/mod_launcher.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby_client.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Besides the returned description, the fill rewrites the globals g_lnch_netplay_callbacks and
// g_lnch_netplay_available, so a test reads those only after its own call. The languages array
// dies with this function; that holds because the count of 0 passed with it leaves language_labels
// null.
ZelvarLauncherCGameInfo fill(int players, int vulkan = 0) {
  ZelvarLauncherCGameInfo info{};
  const char* languages[] = {"English"};
  ae_fill_psx_launcher_game_info(&info, "Marrowhelm", "NTSC-U", players, vulkan, 0, 0, 1, languages, 0, 0);
  return info;
}

// Offering and filling are separate: the player count decides offered, pointer and flag, while the
// global table gets its functions even for one player.
TEST(LauncherGlue, OnePlayerOffersNoNetplayButTheTableIsFilled) {
  const ZelvarLauncherCGameInfo one = fill(1);
  EXPECT_EQ(one.netplay_offered, 0);
  EXPECT_EQ(one.netplay, nullptr);
  EXPECT_FALSE(g_lnch_netplay_available);
  // Slots are numbered from 1 and the array from 0, hence the "- 1" everywhere: slot 64 is element
  // 63.
  EXPECT_NE(g_lnch_netplay_callbacks.slot[64 - 1], nullptr);
  EXPECT_NE(g_lnch_netplay_callbacks.slot[25 - 1], nullptr);
  EXPECT_EQ(g_lnch_netplay_callbacks.slot[53 - 1], nullptr);
  const ZelvarLauncherCGameInfo three = fill(3);
  EXPECT_EQ(three.netplay_offered, 0) << "netplay is for two players";
  EXPECT_EQ(three.netplay, nullptr);
  EXPECT_FALSE(g_lnch_netplay_available);
  // The second argument offers Vulkan, which makes three renderers here; ProfileAndOffers, without
  // it, counts two.
  const ZelvarLauncherCGameInfo two = fill(2, 1);
  EXPECT_EQ(two.netplay_offered, 1);
  // The description points at the global table and holds no copy, so a later fill changes what an
  // earlier description sees.
  EXPECT_EQ(two.netplay, &g_lnch_netplay_callbacks);
  EXPECT_EQ(two.renderer_count, 3);
}

// The fill adds every slot from 64 on that the table names, among them the
// automatch rule sets (103) and the offered opponent (109), and leaves the
// unnamed ones empty.
TEST(LauncherGlue, TheFillAddsEveryNamedSlotFromSixtyFourOn) {
  // The returned description is dropped; only the global table it leaves behind is looked at.
  fill(2);
  const auto& t = g_lnch_netplay_callbacks;
  for (int slot = 64; slot <= 124; ++slot) {
    // Eight of the 61 slots are empty: 89, 112 to 117 and 122. A slot newly filled in the table
    // has to leave this condition too.
    const bool empty = slot == 89 || (slot >= 112 && slot <= 117) || slot == 122;
    EXPECT_EQ(t.slot[slot - 1] == nullptr, empty) << "slot " << slot;
  }
  // The table keeps every entry as one generic function type, so the address is compared after the
  // same cast; a call needs the cast back to the true signature.
  EXPECT_EQ(t.slot[103 - 1], reinterpret_cast<ZelvarLauncherCNetplayFn>(&ae_np_automatch_ruleset_get));
  EXPECT_EQ(t.slot[109 - 1], reinterpret_cast<ZelvarLauncherCNetplayFn>(&ae_np_automatch_found_get));
}

// With content negotiation the table holds the room-mods slots, which read
// the launcher's own (player-settings) provider; without it they are empty.
TEST(LauncherGlue, RoomModSlotsOnlyWithContentNegotiation) {
  // The flag is a global shared with the other tests, so its value is kept here and put back at
  // the end.
  const int negotiate = g_lnch_content_negotiation;
  // The flag has to be set before the fill, which reads it while it builds the table.
  g_lnch_content_negotiation = 1;
  const ZelvarLauncherCGameInfo on = fill(2);
  EXPECT_EQ(g_lnch_mod_provider, on.mod_provider);
  for (int slot : {46, 47, 48, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61})
    EXPECT_NE(g_lnch_netplay_callbacks.slot[slot - 1], nullptr) << slot;
  using CountFn = int (*)(void*);
  // With no local match caps the three counts below are 0, and slot 60 answers -1 instead of a
  // count.
  psx_lobby_set_local_match_caps(nullptr);
  EXPECT_EQ(reinterpret_cast<CountFn>(g_lnch_netplay_callbacks.slot[57 - 1])(nullptr), 0);
  EXPECT_EQ(reinterpret_cast<CountFn>(g_lnch_netplay_callbacks.slot[59 - 1])(nullptr), 0);
  EXPECT_EQ(reinterpret_cast<CountFn>(g_lnch_netplay_callbacks.slot[61 - 1])(nullptr), 0);
  EXPECT_EQ(reinterpret_cast<CountFn>(g_lnch_netplay_callbacks.slot[60 - 1])(nullptr), -1);
  g_lnch_content_negotiation = 0;
  // The slots are still filled from the first call, so this fill has to empty them; merely
  // skipping them would leave the old functions in place.
  fill(2);
  for (int slot : {46, 47, 48, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61})
    EXPECT_EQ(g_lnch_netplay_callbacks.slot[slot - 1], nullptr) << slot;
  g_lnch_content_negotiation = negotiate;
}

TEST(LauncherGlue, ProfileAndOffers) {
  const ZelvarLauncherCGameInfo info = fill(2);
  EXPECT_STREQ(info.platform_name, "PLAYSTATION");
  EXPECT_STREQ(info.platform_id, "psx");
  EXPECT_STREQ(info.media_noun, "Disc");
  EXPECT_EQ(info.renderer_count, 2);
  EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
  EXPECT_EQ(info.aspect_choices, 7);
  EXPECT_EQ(info.language_labels, nullptr);  // a count of 0 gives none
  EXPECT_EQ(info.regional_artwork, nullptr);  // no regional root
  EXPECT_EQ(info.host_shortcut_count, 4);
  // The mod runtime's table, wrapped by the player-settings pages; the
  // resource slots pass through unchanged.
  ASSERT_NE(info.mod_provider, nullptr);
  // The wrapper is another table, yet this slot must hold the very pointer of the runtime's table,
  // so a resource request does not go through the settings pages.
  EXPECT_EQ(info.mod_provider->slots[kZelvarModSlotResource],
            KestralonV4::mod_runtime_launcher_provider()->slots[kZelvarModSlotResource]);
  EXPECT_NE(info.mod_provider->slots[kZelvarModSlotResource], nullptr);
  EXPECT_EQ(info.disc_verify, ae_disc_verify);
  EXPECT_EQ(info.memcard_slots, 2);
  EXPECT_EQ(lps_streq_ci("PlayStation", "playstation"), 1);
  // A null name equals nothing and is not read.
  EXPECT_EQ(lps_streq_ci(nullptr, "psx"), 0);
  ZelvarLauncherCGameInfo other{};
  // An unknown platform is reported with 0, yet the description still gets usable general words
  // such as "ROM".
  EXPECT_EQ(launcher_profile_apply(&other, "Atari"), 0);
  EXPECT_STREQ(other.media_noun, "ROM");
  EXPECT_EQ(launcher_profile_apply(nullptr), 0);
}

// Each row sets the two title globals and then fills, since the fill turns them into the four
// default pads. No table at all (set false) differs from a table of zeros.
TEST(LauncherGlue, HostShortcutDefaults) {
  struct Case {
    int direct, select;
    int32_t pads[4];
    int direct_shortcut;
    bool set;
  };
  g_title_direct_button = 4;
  // A pad value is 1000 plus the button's bit: button 4 gives 1000 + 16 = 1016.
  const int32_t d = 1000 + (1 << 4);
  // The direct index counts from 0 and direct_shortcut from 1: a direct of 1 puts 1016 in pads[1]
  // and gives shortcut 2. A direct of -1 gives shortcut 0, and then the select flag alone decides
  // whether a table exists.
  const Case cases[] = {
      {-1, 1, {0, 0, 0, 0}, 0, false},
      {-1, 0, {0, 0, 0, 0}, 0, true},
      {1, 0, {0, d, 0, 0}, 2, true},
      {2, 1, {1272, 2040, d, 0}, 3, true},
  };
  for (const Case& c : cases) {
    g_title_direct_shortcut = c.direct;
    g_title_select_shortcuts = c.select;
    const ZelvarLauncherCGameInfo info = fill(2);
    EXPECT_EQ(info.direct_shortcut, c.direct_shortcut);
    // This must stop the test on a mismatch, because the loop below reads through the pointer.
    ASSERT_EQ(info.host_shortcut_default_pads != nullptr, c.set);
    if (c.set) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(info.host_shortcut_default_pads[i], c.pads[i]) << c.direct << " " << i;
    }
  }
  // Back to the first row's values, under which a fill gives no default pads.
  g_title_direct_shortcut = -1;
  g_title_select_shortcuts = 1;
}

TEST(LauncherGlue, SidecarPathsFollowTheDataFolder) {
  g_lnch_user_data_dir.clear();
  // With no data folder set, the files belong beside the executable: its name is cut from the path
  // and the ini name put in its place.
  ae_vui_set_sidecar_paths("/opt/game/kestralon");
  EXPECT_EQ(g_vui_keybinds_path, "/opt/game/keybinds.ini");
  EXPECT_EQ(g_vui_config_ini_path, "/opt/game/config.ini");
  g_lnch_user_data_dir = "/home/p/saves";
  // The paths are worked out during this call, so a changed data folder counts only after calling
  // again. The folder then wins over the executable's.
  ae_vui_set_sidecar_paths("/opt/game/kestralon");
  EXPECT_EQ(g_vui_keybinds_path, "/home/p/saves/keybinds.ini");
  g_lnch_user_data_dir.clear();
}

// ---- The BIOS check -----------------------------------------------------------------------------

TEST(HostCallbacks, BiosCheckMessages) {
  test_files::TempDir dir("bios");
  // One byte short of the 512 KiB (524,288 bytes) a BIOS image must have, to hold the size check
  // to its exact limit.
  test_files::write_file(dir / "short.bin", std::string(524287, '\0'));
  test_files::write_file(dir / "image.bin", std::string(524288, '\0'));
  ZelvarLauncherCBiosVerify r{};
  // The return value says only that r was filled in; whether the image is accepted is in r.ok. A
  // refusal therefore returns 1 as well.
  ASSERT_EQ(ae_bios_verify((dir / "short.bin").c_str(), &r), 1);
  EXPECT_STREQ(r.message, "BIOS must be exactly 524288 bytes (got 524287). Use SCPH1001.BIN.");
  EXPECT_EQ(r.ok, 0);
  ASSERT_EQ(ae_bios_verify((dir / "missing.bin").c_str(), &r), 1);
  EXPECT_STREQ(r.message, "BIOS file not found.");
  // No back end is linked here (the setup host): any whole image can be
  // taken to the generator, but the CRC says whether it is the expected one.
  ASSERT_EQ(ae_bios_verify((dir / "image.bin").c_str(), &r), 1);
  // ok and crc_differs are set together: the image of zeros has the right size but another
  // checksum, so it is accepted with a remark and not refused.
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.crc_differs, 1);
  EXPECT_NE(std::string(r.message).find("this build expects SCPH-1001, CRC32 37157331"), std::string::npos)
      << r.message;
  // Without a place for the result there is nothing to report, hence 0.
  EXPECT_EQ(ae_bios_verify("x", nullptr), 0);
  g_lnch_openbios_allowed = 1;
  // An empty path means no BIOS was chosen. The flag decides the answer: accepted when Open BIOS
  // is allowed, otherwise the message asks for a file.
  ASSERT_EQ(ae_bios_verify("", &r), 1);
  EXPECT_EQ(r.ok, 1);
  EXPECT_NE(std::string(r.message).find("Open BIOS will be emitted on Generate & rebuild"), std::string::npos);
  g_lnch_openbios_allowed = 0;
  ASSERT_EQ(ae_bios_verify("", &r), 1);
  EXPECT_STREQ(r.message, "PlayStation BIOS required (SCPH1001.BIN).");
  g_lnch_openbios_allowed = 1;
}

TEST(HostCallbacks, DumpConversionNeedsItsScript) {
  test_files::TempDir dir("dump");
  test_files::write_file(dir / "dump.bin", "x");
  // The script is searched for from the executable's place. This one lies in the empty temporary
  // folder, so no tools folder is found near it.
  g_lnch_argv0 = (dir / "bin/kestralon").string();
  char out[512], message[256];
  EXPECT_EQ(ae_prepare_disc((dir / "dump.bin").c_str(), out, sizeof out, message, sizeof message), 0);
  EXPECT_STREQ(message, "tools/prepare_disc.py not found near the executable.");
  // Script and dump are both missing now and the message names the dump, so the source is checked
  // before the script is searched for.
  EXPECT_EQ(ae_prepare_disc((dir / "none.bin").c_str(), out, sizeof out, message, sizeof message), 0);
  EXPECT_STREQ(message, "Source dump not found.");
  EXPECT_EQ(ae_prepare_disc("", out, sizeof out, message, sizeof message), 0);
  g_lnch_argv0.clear();
}

TEST(HostCallbacks, DiscCheckOfAMissingImageIsRefused) {
  // The flag is set first because the check reads it: with netplay off, even an unreadable disc
  // reports netplay_disc_ok as 1.
  g_lnch_netplay_available = false;
  ZelvarLauncherCDiscVerify r{};
  // An empty path or a missing result gives 0, no verdict at all; a named file that cannot be read
  // gives 1 with verdict 3.
  EXPECT_EQ(ae_disc_verify("", &r), 0);
  EXPECT_EQ(ae_disc_verify("/no/such/disc.cue", nullptr), 0);
  ASSERT_EQ(ae_disc_verify("/no/such/disc.cue", &r), 1);
  EXPECT_EQ(r.verdict, 3);
  EXPECT_EQ(r.netplay_disc_ok, 1);  // netplay not offered
  // The launcher's note says why.
  EXPECT_STREQ(r.detail, "The cue sheet \"disc.cue\" could not be read.");
}

// A file that opens but is no PlayStation disc (a text file named .bin or
// .cue, random bytes): refused, with the reason the start gives, and its
// track count vouches for nothing in a match.
TEST(HostCallbacks, DiscCheckOfAFileThatIsNoDiscSaysWhy) {
  test_files::TempDir dir("nodisc");
  // 1,048,576 bytes, all of them 0x5A: large enough to be searched for a volume, and without one.
  test_files::write_file(dir / "random.bin", std::string(1 << 20, '\x5A'));
  test_files::write_file(dir / "notes.cue", "just some text\n");
  const struct {
    const char* name;
    bool netplay;
    const char* detail;
  } cases[] = {
      {"random.bin", false,
       "\"random.bin\" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc keeps "
       "it, so the game cannot start."},
      {"random.bin", true,
       "\"random.bin\" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc keeps "
       "it, so the game cannot start."},
      {"notes.cue", true, "The cue sheet \"notes.cue\" names no FILE."},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, since random.bin appears twice and differs only in the
    // netplay flag.
    SCOPED_TRACE(std::string(c.name) + (c.netplay ? " with netplay" : ""));
    g_lnch_netplay_available = c.netplay;
    ZelvarLauncherCDiscVerify r{};
    ASSERT_EQ(ae_disc_verify((dir / c.name).c_str(), &r), 1);
    EXPECT_EQ(r.verdict, 3);
    EXPECT_EQ(r.is_psx_disc, 0);
    EXPECT_STREQ(r.detail, c.detail);
    // The result's field speaks for this session, so it is 1 when no netplay is offered. The
    // global on the next line is 0 in either case.
    EXPECT_EQ(r.netplay_disc_ok, c.netplay ? 0 : 1);
    EXPECT_EQ(g_lnch_netplay_disc_ok, 0);
  }
  g_lnch_netplay_available = false;
}

// ---- The player-settings package --------------------------------------------------------------------

const char* fake_error(void*) { return "runtime error"; }
// Two features of the runtime come first in the joined list, so the settings pages start at index
// 2.
int fake_count(void*) { return 2; }
// The index goes into the id, which shows that the wrapper passed it on unchanged.
int fake_feature(void*, int index, ZelvarLauncherCModFeature* f) {
  std::snprintf(f->feature_id, sizeof f->feature_id, "mod%d", index);
  return 1;
}
// This fake and the next two return 7, 8 and 9, values that tell a test which runtime function a
// call was handed to.
int fake_option(void*, const char*, const char*, int, ZelvarLauncherCModOption*) { return 7; }
int fake_enable(void*, const char*, const char*, int) { return 8; }
int fake_set(void*, const char*, const char*, const char*, const char*) { return 9; }

// A runtime table of fakes, wrapped anew for each test. The tests call the player_settings
// functions directly with a null context; those handle the settings package themselves and hand
// the rest to the table that was wrapped.
class PlayerSettingsPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.slots[kZelvarModSlotError] = reinterpret_cast<void*>(&fake_error);
    runtime_.slots[kZelvarModSlotCount] = reinterpret_cast<void*>(&fake_count);
    runtime_.slots[kZelvarModSlotFeature] = reinterpret_cast<void*>(&fake_feature);
    runtime_.slots[kZelvarModSlotOption] = reinterpret_cast<void*>(&fake_option);
    runtime_.slots[kZelvarModSlotEnable] = reinterpret_cast<void*>(&fake_enable);
    runtime_.slots[kZelvarModSlotSet] = reinterpret_cast<void*>(&fake_set);
    // The slots have to be filled before this call, because a table that lacks one of the needed
    // functions comes back unwrapped.
    wrapped_ = player_settings_wrap_provider(&runtime_);
    // The path and the values are globals: a new file and an empty map keep one test's settings
    // out of the next.
    s_player_settings_path = (dir_ / "settings.toml").string();
    s_player_setting_values.clear();
  }
  int set(const char* feature, const char* option, const char* value) {
    return player_settings_set(nullptr, kPlayerSettingsPackage, feature, option, value);
  }

  test_files::TempDir dir_{"psettings"};
  ZelvarLauncherCModProvider runtime_{};
  ZelvarLauncherCModProvider* wrapped_ = nullptr;
};

TEST_F(PlayerSettingsPackage, WrapperOnlyForACompleteTable) {
  ASSERT_NE(wrapped_, &runtime_);
  EXPECT_EQ(wrapped_->slots[kZelvarModSlotSet], reinterpret_cast<void*>(&player_settings_set));
  EXPECT_EQ(player_settings_wrap_provider(nullptr), nullptr);
  ZelvarLauncherCModProvider partial = runtime_;
  partial.slots[kZelvarModSlotEnable] = nullptr;
  // The same pointer comes back: without its enable function the table is used as it is, with no
  // settings pages.
  EXPECT_EQ(player_settings_wrap_provider(&partial), &partial);
  // Wraps the complete table again, so that the last wrap made here is of a whole one.
  wrapped_ = player_settings_wrap_provider(&runtime_);
}

TEST_F(PlayerSettingsPackage, PagesAndOptions) {
  // Two features of the runtime plus the three settings pages.
  EXPECT_EQ(player_settings_count(nullptr), 5);
  ZelvarLauncherCModFeature f{};
  // Indexes below the runtime's count go to the runtime, here index 1 and so "mod1".
  ASSERT_EQ(player_settings_feature(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.feature_id, "mod1");
  // Without the vertex correction in the table the Display page leaves bloom out.
  const std::pair<int, int> pages[] = {{2, 11}, {3, 24}, {4, 1}};
  // Each pair is a feature index and its number of options: general at 2, display at 3, advanced
  // at 4.
  for (const auto& [index, options] : pages) {
    ASSERT_EQ(player_settings_feature(nullptr, index, &f), 1);
    EXPECT_STREQ(f.package_id, kPlayerSettingsPackage);
    EXPECT_EQ(f.option_count, options);
    EXPECT_EQ(f.enabled, 1);
  }
  EXPECT_EQ(player_settings_feature(nullptr, 5, &f), 0);
  ZelvarLauncherCModOption o{};
  ASSERT_EQ(player_settings_option(nullptr, kPlayerSettingsPackage, "display", 0, &o), 1);
  EXPECT_STREQ(o.id, "video.fov_scale");
  EXPECT_EQ(o.kind, 3);
  ASSERT_EQ(player_settings_option(nullptr, kPlayerSettingsPackage, "general", 0, &o), 1);
  EXPECT_STREQ(o.id, "video.fast_boot");
  EXPECT_NE(std::string(o.help).find("Skips the boot animation only"), std::string::npos);
  // The advanced page has one option, so index 1 is already past its end.
  EXPECT_EQ(player_settings_option(nullptr, kPlayerSettingsPackage, "advanced", 1, &o), 0);
  EXPECT_EQ(player_settings_option(nullptr, "other", "x", 0, &o), 7);
  ZelvarLauncherCModChoice c{};
  EXPECT_EQ(player_settings_choice(nullptr, kPlayerSettingsPackage, "display", "video.dithering", 2, &c), 1);
  EXPECT_STREQ(c.value, "fine");
  // Dithering has three choices, 0 to 2; index 3 ends the list.
  EXPECT_EQ(player_settings_choice(nullptr, kPlayerSettingsPackage, "display", "video.dithering", 3, &c), 0);
  // A settings page cannot be switched off: asking for 0 returns 0, asking for 1 returns 1.
  EXPECT_EQ(player_settings_enable(nullptr, kPlayerSettingsPackage, "general", 0), 0);
  EXPECT_EQ(player_settings_enable(nullptr, kPlayerSettingsPackage, "general", 1), 1);
  EXPECT_EQ(player_settings_enable(nullptr, "other", "x", 1), 8);
}

// Bloom changes the picture only where 3D primitives carry the vertex
// correction's depth at every corner (or blend additively): the Display page
// offers its row while the correction is on with a tolerance that keeps the
// GTE's truncated corners (a pixel or more, or none), and follows both when
// the player changes them, so no row is offered that changes nothing.
TEST_F(PlayerSettingsPackage, BloomIsOfferedOnlyWithTheVertexCorrection) {
  // Reads the page the way a view does, the count first and then each row. The count must match
  // the rows: every index below it answers and the index at it does not, also when a hidden row
  // shifts those after it.
  const auto display_ids = [] {
    std::vector<std::string> ids;
    ZelvarLauncherCModFeature f{};
    EXPECT_EQ(player_settings_feature(nullptr, 3, &f), 1);
    for (int i = 0; i < f.option_count; ++i) {
      ZelvarLauncherCModOption o{};
      EXPECT_EQ(player_settings_option(nullptr, kPlayerSettingsPackage, "display", i, &o), 1) << i;
      ids.push_back(o.id);
    }
    ZelvarLauncherCModOption past{};
    EXPECT_EQ(player_settings_option(nullptr, kPlayerSettingsPackage, "display", f.option_count, &past), 0);
    return ids;
  };
  const auto has = [](const std::vector<std::string>& ids, const char* id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  struct Case {
    const char* correction;  // nullptr: not in the table
    const char* tolerance;   // nullptr: not in the table (0.5)
    bool offered;
  };
  // The limit lies at one pixel: 0.99 hides the row and 1 shows it, while -1 stands for no
  // tolerance limit and shows it as well. The correction must be on in every case.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"false", "-1", false}, {"true", nullptr, false}, {"true", "0.5", false},
      {"true", "0.99", false},   {"true", "1", true},    {"true", "-1", true},     {"true", "2.5", true},
  };
  for (const Case& k : cases) {
    // Cleared for each row, since a setting absent from the table is a case of its own.
    s_player_setting_values.clear();
    if (k.correction) s_player_setting_values["video.geometry_correction"] = k.correction;
    if (k.tolerance) s_player_setting_values["video.pgxp_tolerance"] = k.tolerance;
    const std::vector<std::string> ids = display_ids();
    SCOPED_TRACE(std::string(k.correction ? k.correction : "(absent)") + " " +
                 (k.tolerance ? k.tolerance : "(absent)"));
    EXPECT_EQ(has(ids, "video.bloom"), k.offered);
    EXPECT_EQ(ids.size(), k.offered ? 25u : 24u);
    // The rows around it stay, in table order.
    EXPECT_TRUE(has(ids, "video.antialiasing_mode") && has(ids, "video.post_shader"));
    // The single question and the page's list must agree, or the count would not fit the rows.
    EXPECT_EQ(player_setting_offered("video.bloom"), k.offered);
    EXPECT_TRUE(player_setting_offered("video.post_shader"));
  }
  // Switching the correction on from the page brings the row back at once;
  // a bloom value is stored whether or not the row is shown.
  s_player_setting_values.clear();
  s_player_setting_values["video.geometry_correction"] = "false";
  s_player_setting_values["video.pgxp_tolerance"] = "0.5";
  // Turning the correction on is not enough while the tolerance is 0.5; the row appears with the
  // next change, to -1.
  ASSERT_EQ(set("display", "video.geometry_correction", "true"), 1);
  EXPECT_FALSE(has(display_ids(), "video.bloom"));
  ASSERT_EQ(set("display", "video.pgxp_tolerance", "-1"), 1);
  EXPECT_TRUE(has(display_ids(), "video.bloom"));
  // The tolerance is still -1 here, so the correction alone takes the row away.
  ASSERT_EQ(set("display", "video.geometry_correction", "false"), 1);
  EXPECT_FALSE(has(display_ids(), "video.bloom"));
  // The row is hidden at this point and the value is accepted all the same.
  EXPECT_EQ(set("display", "video.bloom", "0"), 1);
  s_player_setting_values.clear();
}

TEST_F(PlayerSettingsPackage, SettingValidatesAndSavesAtOnce) {
  struct Case {
    const char* feature;
    const char* option;
    const char* value;
    int ok;
  };
  // The rows run in order over one file, so a later valid value replaces an earlier one: max_lines
  // goes from 0 to 240 and the minimum resolution from 1080P to 1200. Those last values are
  // checked below.
  const Case cases[] = {
      {"display", "video.match_display_max_lines", "120", 0},
      {"display", "video.match_display_max_lines", "0", 1},
      {"display", "video.match_display_max_lines", "240", 1},
      {"display", "video.anisotropic_filtering", "4.5", 0},
      {"display", "video.anisotropic_filtering", "4.0", 1},
      {"display", "video.dynamic_resolution_min", "AUTO", 0},
      {"display", "video.dynamic_resolution_min", "1080P", 1},
      {"display", "video.dynamic_resolution_min", "1", 0},
      {"display", "video.dynamic_resolution_min", "1200", 1},
      {"general", "video.dithering", "fine", 0},  // a Display setting on the General page
      {"general", "audio.buffer_ms", "250", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.feature, c.option, c.value), c.ok) << c.option << "=" << c.value;
    if (!c.ok) {
      // Asked only after a refusal, when the error text belongs to the call just made.
      EXPECT_STREQ(player_settings_error(nullptr), "That setting value is not valid.");
    }
  }
  // Read back from disk, which shows that each accepted value was written without a separate save.
  const KestralonV4::UserSettings saved = KestralonV4::load_user_settings(s_player_settings_path);
  EXPECT_EQ(saved.extra_settings.at("video.match_display_max_lines"), "240");
  EXPECT_EQ(saved.extra_settings.at("audio.buffer_ms"), "250");
  EXPECT_EQ(s_player_setting_values["video.dynamic_resolution_min"], "1200");
  // A file broken in the meantime is not written over.
  test_files::write_file(s_player_settings_path, "[[[ not toml");
  // The value itself is valid; the save fails because the file on disk no longer parses, and
  // writing would destroy what the player has in it.
  EXPECT_EQ(set("general", "audio.buffer_ms", "100"), 0);
  EXPECT_STREQ(player_settings_error(nullptr), "Settings file changed and is invalid. Fix it before saving.");
  EXPECT_EQ(test_files::read_file(s_player_settings_path), "[[[ not toml");
  // Other packages go to the runtime's table.
  EXPECT_EQ(player_settings_set(nullptr, "other", "f", "o", "v"), 9);
  // After a call handed on to the runtime the error is the runtime's too, and the settings file's
  // message from before no longer shows.
  EXPECT_STREQ(player_settings_error(nullptr), "runtime error");
}

// After a match the launcher picks its netplay screen up over the room the
// process is still in: a LAN room's endpoint is the room the screens describe,
// an online room is no LAN room, and a room that is gone leaves only the
// Netplay view. A description the rematch did not mark opens as usual.
int s_resume_in_room = 0;
// Runs the way from the description to the model: the endpoint global, the resume call that marks
// the description, then the model's start, which asks slot 16 whether the room still exists.
TEST(LauncherGlue, TheRematchResumesTheNetplayScreen) {
  struct Case {
    const char* what;
    bool resume;
    const char* endpoint;
    int in_room;
    int view;
    const char* target;
    int room_flag;
  } cases[] = {
      {"LAN room", true, "10.66.0.1:7777", 1, 3, "10.66.0.1:7777", 1},
      {"online room", true, "", 1, 3, "", 0},
      {"the room is gone", true, "10.66.0.1:7777", 0, 3, "", 1},
      {"not a rematch", false, "10.66.0.1:7777", 1, 0, "", 1},
  };
  for (const Case& c : cases) {
    ZelvarLauncherCGameInfo info = fill(2);
    // Has to be set before the resume call below, which takes the LAN room from it; an empty
    // endpoint means an online room.
    g_lnch_lan_endpoint = c.endpoint;
    if (c.resume) ae_launcher_resume_netplay_screen(&info);
    EXPECT_EQ(info.lan_join_at_start, c.resume ? 1 : 0) << c.what;
    // A copy, so that the fake slot 16 does not stay in the global table for other tests. It is
    // declared before the model and so outlives it.
    ZelvarLauncherCNetplayCallbacks table = *info.netplay;
    s_resume_in_room = c.in_room;
    // The plus turns the lambda into a plain function pointer, which allows no captures; the row's
    // answer therefore travels through s_resume_in_room.
    table.slot[16 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(+[](void*) -> int { return s_resume_in_room; });
    info.netplay = &table;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->view, c.view) << c.what;
    // With the room gone the view is still 3, but the target stays empty although the endpoint was
    // given.
    EXPECT_STREQ(m->room_join_target, c.target) << c.what;
    EXPECT_EQ(m->room_flag, c.room_flag) << c.what;
  }
  g_lnch_lan_endpoint.clear();
  // The fills for two players and the resume leave shared state behind; the endpoint and the
  // runtime's netplay context are reset for the tests that follow.
  KestralonV4::mod_runtime_set_launcher_netplay_context(false);
}

}  // namespace
