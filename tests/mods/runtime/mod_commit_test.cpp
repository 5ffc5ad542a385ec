// The runtime mod session: initialisation, the commit before a boot, plan
// installation with its disc indices, and the guarded main-executable writes
// at the game's entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// 64 characters, the length of a SHA-256 digest in hex, and d is a valid hex digit.
const std::string kDisc(64, 'd');
// Counts digest calls so the tests can tell a fresh measurement from a reused one. The fixture
// sets it back to zero for each test.
int g_measured = 0;

// Ignores the path, so the disc image named by commit() never has to exist.
bool fake_digest(const fs::path&, std::string& digest, std::string*) {
  ++g_measured;
  digest = kDisc;
  return true;
}
bool any_disc(const fs::path&, std::string*) { return true; }
bool no_list() { return false; }
int not_started() { return 0; }

// The leading newline lets the block be appended to any manifest text. In TOML, keys that follow
// it belong to this feature until the next table header.
std::string feature(const std::string& id, bool on) {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// The runtime's state outlives a single test, so the fixture installs its fakes before anything is
// initialised and winds the session back afterwards. Tests write packages first, then call init()
// and commit(), since the catalog is read from disk.
class Session : public ::testing::Test {
 protected:
  Session() : dir_("session") {
    ModPackageManager::set_user_state_dir({});
    mod_runtime_set_host_link(ModRuntimeHostLink{fake_digest, any_disc, no_list, not_started});
    g_measured = 0;
  }
  // Initialising on a folder that does not exist, with no game id, leaves no packages of this test
  // behind. Members are destroyed after this body, so the temporary directory is still there while
  // it runs. Registered resolvers are cleared separately because they are not part of the session.
  ~Session() override {
    std::string error;
    mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
    mod_clear_builtin_resolvers_for_tests();
  }
  fs::path root() const { return dir_.path() / "mods"; }
  // body comes right after the top-level keys, so a bare key at its start, such as
  // save_compatibility, still belongs to the manifest itself. target_extra comes last and so lands
  // in the target table.
  void package(const std::string& id, const std::string& body, const std::string& target_extra = "") {
    test_files::write_file(root() / "installed" / id / "1.0.0" / "manifest.toml",
                           "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + body +
                               "\n[[target]]\ngame_id = \"kdemo\"\n" + target_extra);
  }
  // The message is handed back on success as well as on failure. The entry point is fixed at
  // 0x80100000, which the dispatch tests rely on.
  bool init(std::string* error = nullptr) {
    std::string why;
    const bool ok = mod_runtime_initialize(root(), "kdemo", 0x80100000u, "", why);
    if (error) *error = why;
    return ok;
  }
  bool commit(std::string* error = nullptr) { return mod_runtime_commit(dir_.path() / "disc.cue", error, true); }

  test_files::TempDir dir_;
};

TEST_F(Session, WithoutModsTheCommitDoesNothing) {
  test_files::write_file(root() / "state.toml", "format_version = 9\n");
  std::string error;
  EXPECT_FALSE(init(&error));
  EXPECT_EQ(error, (root() / "state.toml").string() + ": unsupported state format_version");
  // Set by hand so that finding it false afterwards proves the commit cleared it, even though
  // initialisation had failed.
  state().own_view_plan = true;
  EXPECT_TRUE(commit());
  EXPECT_FALSE(state().own_view_plan);
  EXPECT_TRUE(mod_runtime_fingerprint().empty());
  EXPECT_FALSE(state().plan_installed);
}

TEST_F(Session, CommitInstallsThePlanAndSavesTheSelections) {
  package("p", feature("f", true) +
                   "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2148532224\nexpected = \"00\"\nreplace = \"01\"\n");
  ASSERT_TRUE(init());
  // The entry is kept as a physical address, without the segment bits: 0x80100000 becomes
  // 0x00100000. This is what lets a dispatch through another mirror of the same memory count as
  // the entry.
  EXPECT_EQ(state().main_entry, 0x00100000u);
  std::string error;
  ASSERT_TRUE(commit(&error)) << error;
  EXPECT_EQ(g_measured, 0) << "no package needs the disc's digest";
  EXPECT_EQ(state().committed.writes.size(), 1u);
  EXPECT_EQ(mod_runtime_fingerprint(), state().committed.fingerprint);
  EXPECT_EQ(state().preview.fingerprint, state().committed.fingerprint);
  EXPECT_TRUE(fs::exists(root() / "state.toml"));
  // A commit only installs the plan; main memory is left alone until the game reaches its entry.
  EXPECT_FALSE(state().main_writes_applied);
  EXPECT_TRUE(state().last_error.empty());
  const std::string fingerprint = mod_runtime_fingerprint();

  // A plan that fails: its errors, one per line; the old plan stays.
  state().manager.selections["p"].version = "9.0.0";
  // Only 1.0.0 is installed, so the selection of 9.0.0 cannot be resolved.
  EXPECT_FALSE(commit(&error));
  EXPECT_EQ(error, "selected package/version is not installed: p");
  EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
  // The preview takes on the failed plan and its errors, while the committed plan stays as it was.
  EXPECT_EQ(state().preview.errors.size(), 1u);
  // Without this the next commit would fail in resolution again and never reach the save.
  state().manager.selections.erase("p");

  // Saving fails: the commit fails and the old plan stays.
  ModPackageManager::set_user_state_dir(dir_.path() / "blocked" / "mods");
  // A regular file stands where a parent directory is needed, so creating the mods folder fails
  // whatever the user's permissions are.
  test_files::write_file(dir_.path() / "blocked", "a file");
  // Turning the feature off changes the plan, so an unchanged fingerprint below means the new plan
  // was not installed before the save failed.
  ASSERT_TRUE(state().manager.set_feature_enabled("p", "f", false));
  EXPECT_FALSE(commit(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
}

TEST_F(Session, DiscContentIsMeasuredOnceAndIndexedBySector) {
  // The overlay puts these 2048 bytes at offset 2047, so they cover 2047 to 4094: the last byte of
  // user sector 0 and most of sector 1.
  test_files::write_file(root() / "installed/p/1.0.0/payload.bin", std::string(2048, 'P'));
  package("p", feature("f", true) +
                   "\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2047\nfile = \"payload.bin\"\n"
                   "sha256 = \"" + fingerprint_text(std::string(2048, 'P')) + "\"\n",
          "disc_sha256 = \"" + kDisc + "\"\n");
  package("q", "resolver = \"builtin:wide\"\n" + feature("g", true));
  ASSERT_TRUE(mod_register_builtin_resolver(
      "wide", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                 std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_raw;
        // Raw sectors are 2352 bytes long, so this is the last byte of sector 0 and the other 2047
        // bytes fall in sector 1. The index still lists the write under sector 0 alone.
        w.address = 2351;
        w.expected.assign(2048, 0);
        w.replacement.assign(2048, 1);
        w.package = "q";
        w.feature = "g";
        writes.push_back(w);
        return true;
      }));
  ASSERT_TRUE(init());
  std::string error;
  ASSERT_TRUE(commit(&error)) << error;
  // Package p's target names a disc digest, and that makes the commit measure the disc.
  EXPECT_EQ(g_measured, 1);
  EXPECT_EQ(state().measured_disc_sha256, kDisc);
  ASSERT_TRUE(commit(&error)) << error;
  EXPECT_EQ(g_measured, 1) << "the same disc: the digest is reused";
  EXPECT_EQ(state().raw_write_index.size(), 1u) << "a write is listed under its first sector";
  EXPECT_EQ(state().raw_write_index.count(0), 1u);
  EXPECT_EQ(state().user_overlay_index.size(), 2u) << "an overlay under every sector it touches";
  EXPECT_EQ(state().user_overlay_index.count(1), 1u);
}

TEST_F(Session, MainWritesAtTheEntryAllOrNone) {
  package("p", feature("f", true) +
                   "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"11223344\"\n"
                   "replace = \"55667788\"\n"
                   "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549200\nexpected = \"0000000000\"\n"
                   "fields = [{offset = 0, replace = \"AA\"}, {offset = 3, replace = \"BB\"}]\n");
  ASSERT_TRUE(init());
  ASSERT_TRUE(commit());
  uint8_t* ram = g_psx_ram;
  const uint8_t stock[4] = {0x11, 0x22, 0x33, 0x44};
  // RAM is indexed by physical offset: the patches at 2147549184 and 2147549200 are 0x80010000 and
  // 0x80010010, so they land at 0x10000 and 0x10010.
  std::memcpy(ram + 0x10000, stock, 4);
  std::memset(ram + 0x10010, 0x7E, 5);  // the second guard fails
  mod_runtime_on_dispatch(0x80100004u);
  EXPECT_FALSE(state().main_writes_applied) << "not the entry";
  testing::internal::CaptureStderr();
  mod_runtime_on_dispatch(0x80100000u);
  const std::string rejected = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rejected, "kestralon: mod plan " + mod_runtime_fingerprint() +
                          " rejected at 0x80010010 (expected-byte guard failed; booting unmodified)\n");
  // The first patch's guard matched, yet its bytes are untouched: every guard has to pass before
  // anything is written.
  EXPECT_EQ(std::memcmp(ram + 0x10000, stock, 4), 0) << "none of the plan's writes";
  // The flag means the attempt has been made, not that it succeeded. After a rejection it is set
  // too, so the plan is not tried again during this boot.
  EXPECT_TRUE(state().main_writes_applied);

  // A new commit arms the plan for another attempt.
  ASSERT_TRUE(commit());
  std::memset(ram + 0x10010, 0, 5);
  testing::internal::CaptureStdout();
  // The uncached mirror of the entry, with the same physical address, also triggers the writes.
  mod_runtime_on_dispatch(0xA0100000u);
  const std::string applied = testing::internal::GetCapturedStdout();
  EXPECT_EQ(applied, "kestralon: applied mod plan " + mod_runtime_fingerprint() + "\n");
  const uint8_t patched[4] = {0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::memcmp(ram + 0x10000, patched, 4), 0);
  // Only offsets 0 and 3 are replaced. The bytes between them are guarded but keep their value.
  const uint8_t fields[5] = {0xAA, 0x00, 0x00, 0xBB, 0x00};
  EXPECT_EQ(std::memcmp(ram + 0x10010, fields, 5), 0);
  // With the original bytes back in place the guards would pass again, so a second application
  // would be visible here.
  std::memcpy(ram + 0x10000, stock, 4);
  mod_runtime_on_dispatch(0x80100000u);
  EXPECT_EQ(std::memcmp(ram + 0x10000, stock, 4), 0) << "one attempt per boot";
}

// Which savestates the plan may share, and the plan brought back into memory
// after a savestate is loaded.
TEST_F(Session, SavestateScopeAndTheRestoredPlan) {
  std::string scope, error;
  {
    RuntimeMods& s = state();
    const fs::path root = s.manager.root;
    // An empty root with the initialized flag off stands for a runtime without mods, where
    // savestates are allowed and the scope is empty. A root that is set while the flag is off
    // means the catalog failed to load, and that is refused.
    s.manager.root.clear();
    s.initialized = false;
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << "mods never set up";
    EXPECT_TRUE(scope.empty());
    s.manager.root = root.empty() ? fs::path("x") : root;
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state mod catalog is unavailable");
  }
  package("p", "save_compatibility = \"isolated\"\n" + feature("f", true) +
                   "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"1122\"\n"
                   "replace = \"5566\"\n");
  ASSERT_TRUE(init());
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Save-state content plan has not been committed");
  ASSERT_TRUE(commit(&error)) << error;
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
  EXPECT_EQ(scope, mod_runtime_fingerprint()) << "an isolated package scopes by the plan";
  const std::string fingerprint = state().committed.fingerprint;
  // One altered character is enough for the committed plan to be refused as a scope. The scope
  // string still holds the earlier fingerprint at this point, so the check below also shows that a
  // refusal empties it.
  state().committed.fingerprint[0] = 'A';
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Isolated save states require a verified content plan");
  EXPECT_TRUE(scope.empty());
  state().committed.fingerprint = fingerprint;

  // A savestate taken with the plan applied, loaded before the entry ran.
  uint8_t* ram = g_psx_ram;
  // The patch turns 11 22 into 55 66. Here the first byte is already patched and the second is
  // still original; after a restore each byte may be either, so the mix is accepted and completed.
  ram[0x10000] = 0x55;
  ram[0x10001] = 0x22;
  ASSERT_FALSE(state().main_writes_applied);
  testing::internal::CaptureStdout();
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: reapplied mod plan " + fingerprint + " after savestate restore\n");
  EXPECT_EQ(ram[0x10001], 0x66);
  EXPECT_TRUE(state().main_writes_applied);

  // A savestate of another build of the executable.
  state().main_writes_applied = false;
  // The first byte is the original, but 0x99 is neither 0x22 nor 0x66. The message names that
  // byte's own address, 0x80010001, not the start of the patch.
  ram[0x10000] = 0x11;
  ram[0x10001] = 0x99;
  testing::internal::CaptureStderr();
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: mod plan " + fingerprint +
                " rejected after savestate restore at 0x80010001 (expected-byte guard failed)\n");
  EXPECT_EQ(ram[0x10000], 0x11) << "nothing applied";
  // Unlike a rejection at the entry, this one leaves the flag clear.
  EXPECT_FALSE(state().main_writes_applied);
}

// The built-in HD-texture plugin's pack folder: a default under
// texture-packs/<game id made safe> for every package of this game that
// declares the plugin with a folder resource "pack" and has no path yet.
TEST_F(Session, TexturePackFoldersForThisGamesHdTexturePlugins) {
  // Writes its own manifest because package() always targets kdemo. pack_extra is placed inside
  // the resource table, where a default path belongs.
  const auto hd = [&](const std::string& id, const std::string& game, const std::string& pack_extra) {
    test_files::write_file(root() / "installed" / id / "1.0.0" / "manifest.toml",
                           "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" +
                               feature("f", true) + "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n" +
                               "\n[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n" +
                               pack_extra + "\n[[target]]\ngame_id = \"" + game + "\"\n");
  };
  // The three packages differ in one respect each: any fits every game, other is for a game that
  // none of the cases use, and chosen brings its own folder.
  hd("any", "*", "");
  hd("other", "elsewhere", "");
  hd("chosen", "*", "default = \"own-pack\"\n");
  fs::create_directories(root() / "installed/chosen/1.0.0/own-pack");
  struct Case {
    std::string game_id, folder;
  };
  // Letters, digits and hyphens stay, and other bytes become underscores one by one: the two-byte
  // UTF-8 letter and the dot give three. An empty id falls back to a fixed name.
  for (const Case& c : {Case{"SLUS-000.01", "SLUS-000_01"}, Case{"a/b:c", "a_b_c"}, Case{"\xc3\xa9.", "___"},
                        Case{"", "game"}}) {
    SCOPED_TRACE(c.game_id);
    std::string why;
    ASSERT_TRUE(mod_runtime_initialize(root(), c.game_id, 0x80100000u, "", why)) << why;
    const fs::path folder = fs::absolute(root() / "texture-packs" / c.folder);
    EXPECT_EQ(state().manager.generated_resource_default("any", "f", "pack"), folder);
    EXPECT_TRUE(fs::is_directory(folder / "replacements"));
    EXPECT_TRUE(fs::is_directory(folder / "dumps"));
    EXPECT_TRUE(state().manager.generated_resource_default("other", "f", "pack").empty()) << "another game's package";
    EXPECT_TRUE(state().manager.generated_resource_default("chosen", "f", "pack").empty()) << "a path of its own";
    EXPECT_FALSE(fs::exists(root() / "installed/chosen/1.0.0/own-pack/replacements"));
    // Cleared so that the folders the next case finds were made by its own initialisation.
    fs::remove_all(root() / "texture-packs");
  }
}

// The game's executable is measured once at start-up for plan resolution; an
// executable that cannot be read leaves the digest empty and mods available.
TEST_F(Session, TheExecutableIsMeasuredWithoutCountingADiscHash) {
  test_files::write_file(dir_.path() / "GAME.EXE", "exe");
  // Replaces the fixture's digest function with one that looks at the file, so that a missing
  // executable can fail. It has to be installed before initialisation, which does the measuring.
  mod_runtime_set_host_link(ModRuntimeHostLink{
      [](const fs::path& path, std::string& digest, std::string* error) {
        ++g_measured;
        if (!fs::is_regular_file(path)) {
          if (error) *error = "cannot open " + path.string();
          return false;
        }
        digest = std::string(64, 'e');
        return true;
      },
      any_disc, no_list, not_started});
  // Finds the counter by name in a snapshot of up to 128, and gives zero when it is not listed.
  const auto disc_hashes = [] {
    const char* names[128];
    uint64_t counts[128], stamps[128];
    const unsigned n = psx_mod_counters_snapshot(names, counts, stamps, 128, nullptr);
    for (unsigned i = 0; i < n; ++i)
      if (std::strcmp(names[i], "startup.disc_hash") == 0) return counts[i];
    return uint64_t{0};
  };
  // Earlier tests may have hashed a disc in the same process, so the later value is compared with
  // this one and not with zero.
  const uint64_t hashes = disc_hashes();
  std::string why;
  ASSERT_TRUE(mod_runtime_initialize(root(), "kdemo", 0x80100000u, (dir_.path() / "GAME.EXE").string(), why)) << why;
  EXPECT_EQ(state().exe_sha256, std::string(64, 'e'));
  EXPECT_EQ(g_measured, 1);
  EXPECT_EQ(disc_hashes(), hashes) << "the executable is no disc";
  // The first run left a digest behind, so an empty one now shows that a failed measurement clears
  // the old value. The failure is not reported as an error either.
  ASSERT_TRUE(mod_runtime_initialize(root(), "kdemo", 0x80100000u, (dir_.path() / "MISSING.EXE").string(), why)) << why;
  EXPECT_TRUE(state().exe_sha256.empty());
  EXPECT_TRUE(state().last_error.empty());
  EXPECT_TRUE(state().initialized);
}

TEST_F(Session, StartUpReports) {
  package("p", feature("f", false));
  // Neither a manifest with an unsupported version nor a selection of a package that is not
  // installed stops the start-up; each only produces a message, on stderr and stdout respectively.
  test_files::write_file(root() / "installed/broken/1.0.0/manifest.toml", "format_version = 1\n");
  test_files::write_file(root() / "state.toml", "format_version = 2\n[[package]]\nid = \"gone\"\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(init());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("kestralon: mod selection kept but inactive: gone is not in this build's mod catalog\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("kestralon: mod manifest ignored: " + (root() / "installed/broken/1.0.0/manifest.toml").string()),
            std::string::npos)
      << err;
  EXPECT_EQ(mod_runtime_root(), root());
  // The fixture cleared the user state directory, so state falls back to the mods root.
  EXPECT_EQ(mod_runtime_state_dir(), root());
  EXPECT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(mod_runtime_snapshot_package_active("p"), 0) << "nothing committed yet";
  char buffer[4];
  // Four bytes hold three characters and the terminator, so the text is cut to fit and still ends
  // properly.
  copy_text(buffer, sizeof buffer, "longer");
  EXPECT_STREQ(buffer, "lon");
}

}  // namespace
