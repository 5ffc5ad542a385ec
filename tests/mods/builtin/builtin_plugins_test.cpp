// The built-in plugins as players reach them: a package feature that names
// the built-in's plugin id is committed with the option values chosen, and
// the built-in's activation turns them into its request to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec_mod_requests.h"
#include "mods/builtin/builtin_plugins.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/packages/mod_packages.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_session.h"
#include "support/mod_host_link.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {


struct Option {
  std::string id, value;
};

class Builtins : public ::testing::Test {
 protected:
  // The count of linked built-ins is exact, so adding or removing one means changing this number.
  // EXPECT lets the test carry on after a mismatch.
  Builtins() : dir_("builtins") {
    EXPECT_EQ(mod_builtin_plugins_linked(), 13);
    ModPackageManager::set_user_state_dir({});
    mod_runtime_set_host_link(test_mods::host_link());
  }
  // Initializes the runtime on a directory the tests never create and activates once more, so the
  // last test's package is not left as the active plan. This runs in the destructor's body, while
  // dir_ still exists, because members are destroyed after it.
  ~Builtins() override {
    std::string error;
    mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
    mod_runtime_activate_plugins();
    psx_host_enh_reset();
  }
  // Commits one package `package` whose feature `feature` is on, declares
  // `plugin` and holds the options (choices, so any text can be chosen; an
  // empty value leaves the option out), then activates the plan.
  void activate(const std::string& package, const std::string& feature, const std::string& plugin,
                const std::vector<Option>& options) {
    // The feature is enabled by default and each option's value is written as its default, so the
    // choices take effect without a separate settings file.
    std::string text = "format_version = 13\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"p\"\n" +
                       "\n[[feature]]\nid = \"" + feature + "\"\nname = \"f\"\ndefault_enabled = true\n";
    // Each declared option also offers "trinitron", which gives the live-change test a second
    // valid choice to switch to.
    for (const Option& o : options)
      if (!o.value.empty())
        text += "\n[[option]]\nfeature = \"" + feature + "\"\nid = \"" + o.id + "\"\nlabel = \"" + o.id +
                "\"\ntype = \"choice\"\ndefault = \"" + o.value + "\"\nchoice = [{value = \"" + o.value +
                "\", label = \"v\"}, {value = \"trinitron\", label = \"t\"}]\n";
    text += "\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n\n[[target]]\ngame_id = \"*\"\n";
    // Several tests call this more than once; without the removal, the package of the previous
    // call would still be installed beside the new one.
    fs::remove_all(dir_.path() / "mods");
    test_files::write_file(dir_.path() / "mods" / "installed" / package / "1.0.0" / "manifest.toml", text);
    std::string error;
    // A failed ASSERT returns from this helper only, so the calling test goes on to its own
    // expectations.
    ASSERT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "kdemo", 0x80100000u, "", error)) << error;
    ASSERT_TRUE(mod_runtime_commit(dir_.path() / "disc.cue", &error, true)) << error;
    // Clears the requests before activation, so what a test reads comes from this package. A bloom
    // strength of 30 from an earlier call, for example, cannot pass for the result of the next
    // one.
    psx_host_enh_reset();
    mod_runtime_activate_plugins();
  }
  test_files::TempDir dir_;
};

// Both "3x" and "0" end at 4, since neither is a whole number of at least one, while "8" is taken
// as it stands. "True" does not count as uncapped and keeps 8; the exact text "true" gives 0
// whatever the multiplier.
TEST_F(Builtins, FastLoadingTakesAWholeMultiplierOfAtLeastOne) {
  const struct {
    const char *uncapped, *multiplier;
    int32_t wall;
  } cases[] = {{"false", "3x", 4}, {"false", "0", 4}, {"false", "8", 8}, {"True", "8", 8}, {"true", "8", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uncapped) + " " + c.multiplier);
    // No case expects -7, so a plugin that leaves the global untouched fails the check.
    g_mod_load_wall_multiplier = -7;
    activate("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
             {{"uncapped", c.uncapped}, {"multiplier", c.multiplier}});
    EXPECT_EQ(g_mod_load_wall_multiplier, c.wall);
  }
}

TEST_F(Builtins, PreciseGeometryCorrectionsAreOnUnlessExactlyFalse) {
  // The empty text leaves the option undeclared, and "False" differs from "false" only in case;
  // both keep the correction on.
  for (const char* geometry : {"", "False", "false"}) {
    SCOPED_TRACE(geometry);
    activate("psx.enhancement.pgxp", "pgxp", "psx.pgxp", {{"geometry", geometry}});
    int g = -1, t = -1;
    psx_pgxp_session_corrections(&g, &t);
    EXPECT_EQ(g, std::string(geometry) == "false" ? 0 : 1);
    EXPECT_EQ(t, 1) << "perspective left unset";
  }
}

TEST_F(Builtins, PostProcessingAndImageFilteringRequests) {
  activate("psx.enhancement.post-processing", "post-processing", "psx.post-processing",
           {{"bloom", "on"}, {"bloom_strength", "30%"}, {"antialiasing", "fxaa"}});
  // The percent sign in "30%" is accepted and the strength becomes 30. The shader option is not
  // declared, which shows as -1 and an empty path.
  PSXHostEnhRequests r{};
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.post_requested, 1);
  EXPECT_EQ(r.post_bloom, 1);
  EXPECT_EQ(r.post_bloom_strength, 30);
  EXPECT_EQ(r.post_antialiasing, 1);
  EXPECT_EQ(r.post_shader, -1);
  EXPECT_STREQ(r.post_shader_path, "");

  // A strength of "0" is not passed on as zero: the request carries 25.
  activate("psx.enhancement.post-processing", "post-processing", "psx.post-processing", {{"bloom_strength", "0"}});
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.post_bloom_strength, 25);

  // An unknown choice such as "bogus" yields -1, the same as the movie filter that is not declared
  // at all.
  activate("psx.enhancement.image-filtering", "image-filtering", "psx.image-filtering",
           {{"smoothing", "smooth"}, {"texture_filtering", "xbr"}, {"dithering", "bogus"}});
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.image_requested, 1);
  EXPECT_EQ(r.image_smoothing, 1);
  EXPECT_EQ(r.image_texture_filter, 3);
  EXPECT_EQ(r.image_fmv_filter, -1);
  EXPECT_EQ(r.image_dithering, -1);
}

// A live change reaches the built-in only once the host can apply it.
TEST_F(Builtins, ALiveCrtChangeWaitsForTheHostsApplier) {
  activate("psx.enhancement.crt-filter", "crt-filter", "psx.crt-filter", {{"screen_model", "crt"}});
  psx_host_enh_set_live_applier(nullptr);
  // With no applier set, the call returns 0 and the stored choice must still be the old one.
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron"), 0);
  char out[32];
  ASSERT_EQ(psx_mod_option_value("psx.enhancement.crt-filter", "crt-filter", "screen_model", out, sizeof out), 1);
  EXPECT_STREQ(out, "crt") << "rolled back";
  // The applier does nothing; its presence alone lets the change through, and the request then
  // holds 3 for "trinitron".
  psx_host_enh_set_live_applier([] {});
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron"), 1);
  PSXHostEnhRequests r{};
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.crt_screen, 3);
  // The applier is global, so it is removed again before the next test.
  psx_host_enh_set_live_applier(nullptr);
}

}  // namespace
