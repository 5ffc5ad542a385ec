// The overlay loader's start-up (switches, BIOS-resident preload), the
// compiler back end, publication of freshly compiled libraries, and the
// loader's debug dumps.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "core/data_shards.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

// Environment switches set for one test and cleared afterwards.
class Env {
 public:
  // Removes the variables outright; a value the process had before set() is not put back. The
  // cached switch values are dropped last, so the next read finds the variables gone.
  ~Env() {
    for (const std::string& name : names_) unsetenv(name.c_str());
    psx::env_cache_reset_for_tests();
  }
  void set(const char* name, const char* value) {
    setenv(name, value, 1);
    names_.push_back(name);
    // Switch values are cached, so changing the environment alone could leave an earlier value in
    // force.
    psx::env_cache_reset_for_tests();
  }

 private:
  std::vector<std::string> names_;
};

// Starts each test from an inactive loader whose cache identity is already set. The call to init()
// is left to the test, so that the switches and files the start-up must see can be put in place
// first.
class OverlayStartup : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    // OverlayFixture has just made the loader active. Switching it off again lets a later
    // overlay_loader_is_active() of 1 show that init() turned it on.
    overlay_loader_set_active(0);
    // The publication test takes the existence of this file as the sign that a "ctor" library was
    // opened. It lies in the private cache root, so it is absent when a test begins.
    marker_ = cache.root() / "constructor-ran";
    setenv("OV_FIXTURE_CTOR_MARKER", marker_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OV_FIXTURE_CTOR_MARKER");
    OverlayFixture::TearDown();
  }
  // The game name and the hash 0 are the ones tag_folder() builds its path for, so libraries added
  // through cache.folder() lie where the loader looks.
  void init() { overlay_loader_init(cache.root().c_str(), "testgame", 0); }
  std::string last() const { return overlay_loader_last_msg(); }
  std::filesystem::path marker_;
};

TEST_F(OverlayStartup, TheNativeBlockListComesFromTheEnvironment) {
  struct Case {
    const char* value;
    const char* message;
    std::vector<uint32_t> list;
  };
  // In the first value the repeated address is kept once and the 0 is dropped, so three items give
  // one entry. The second has tabs and spaces as separators, 0xA0013000 reduced to its physical
  // 0x00013000, 017 read as octal 15, and "junk" skipped.
  const Case cases[] = {
      {"0x80012000, 0x80012000,0",
       "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80012000, 0x80012000,0'", {0x00012000u}},
      {"0x80012000\t0xA0013000 017 junk 5",
       "PSX_NATIVE_BLOCK seeded 4 native-block entries from '0x80012000\t0xA0013000 017 junk 5'",
       {0x00012000u, 0x00013000u, 15u, 5u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Clears what the previous case seeded, so the count and the message belong to this value
    // alone.
    overlay_loader_reset_for_tests();
    Env env;
    env.set("PSX_NATIVE_BLOCK", c.value);
    init();
    EXPECT_EQ(last(), c.message);
    uint32_t list[8] = {};
    const int n = overlay_loader_native_block_list(list, 8);
    // Compares count, order and values in one step, using just the first n of the eight slots.
    EXPECT_EQ(std::vector<uint32_t>(list, list + n), c.list);
    EXPECT_EQ(overlay_loader_is_active(), 1);
  }
}

TEST_F(OverlayStartup, EverySwitchLogsItsLine) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  // Two values are less plain than the rest: a rate limit of 0 is reported as a check every 1
  // call, and "y" turns a switch on just as "1" does.
  const Case cases[] = {
      {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
      {"PSX_OVERLAY_IRQ_SUPPRESS", "1", "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot"},
      {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
      {"PSX_OVERLAY_IRQ_BUDGET", "500", "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 500 guest cycle(s)"},
      {"PSX_OVERLAY_IRQ_NO_CDROM", "y", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
      {"PSX_OVERLAY_IRQ_DEFER_CDROM", "1", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
      {"PSX_OVERLAY_IRQ_POST_PUMP", "1", "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
      {"PSX_OVERLAY_DIFF", "1", "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot"},
      {"PSX_OVERLAY_DIFF_ADDR", "0x80100000", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    overlay_loader_reset_for_tests();
    // Destroyed at the end of the pass, so one switch is set at a time. This matters because
    // last() gives a single message, and a second switch could replace the line being checked.
    Env env;
    env.set(c.name, c.value);
    init();
    EXPECT_EQ(last(), c.message);
  }
  // A switch set to "0" is off.
  overlay_loader_reset_for_tests();
  Env env;
  env.set("PSX_OVERLAY_NATIVE_OFF", "0");
  init();
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(OverlayStartup, SuppressionWithoutARateLimitWinsOverTheRateLimit) {
  Env env;
  env.set("PSX_OVERLAY_IRQ_SUPPRESS", "1");
  env.set("PSX_OVERLAY_IRQ_RATELIMIT", "4");
  init();
  // The limit starts at -1 so that the 0 expected below must have been written by the call; the 4
  // from the environment is not what comes back.
  int32_t on = 0, limit = -1;
  overlay_loader_get_irq_suppress(&on, &limit, nullptr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(limit, 0);
}

TEST_F(OverlayStartup, ABiosResidentLibraryIsLoadedAtStartUpAndNoOtherIs) {
  // leaf() writes the function's two words into guest RAM and takes the manifest's CRC from them,
  // so it has to run before init() for the preload to find matching code.
  const std::string resident = leaf(kTierEntry);
  const std::filesystem::path folder = cache.folder("gcc");
  cache.add(folder, "0001F000_00000004", fixture_library("gcc"), resident);
  // The .resident file beside the library is what sets it apart. The second library has just its
  // manifest and stays unloaded at start-up.
  cache.write(folder / "0001F000_00000004.resident", "built by: kestralon bios resident shard v1\n");
  cache.add(folder, "00100000_00000001", fixture_library("gcc"), sum3());
  init();
  EXPECT_EQ(last(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
  int32_t libraries = 0;
  overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(libraries, 1);
  // Both manifests are counted, the resident library's and the other's, against the one library
  // loaded above.
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2);
  EXPECT_EQ(overlay_loader_is_active(), 1);
  EXPECT_STREQ(ds_store_dir(), (cache.root() / "testgame" / "datashards").c_str());
  // A rescan does not load it twice.
  overlay_loader_rescan();
  overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(libraries, 1);
}

TEST_F(OverlayStartup, TheBackEndFollowsTheRequestTheOverrideAndTheToolchain) {
  struct Case {
    const char* requested;
    const char* env;  // null: unset
    int gcc_toolchain;
    int effective;
    const char* message;
  };
  // The override replaces the request when it names a known choice, so "clang" leaves gcc in
  // place. "auto" and a null request take gcc when the toolchain flag is 1 and tcc when it is 0.
  // "auto-no-gcc" takes tcc even with the flag at 1, and an explicit gcc stays gcc with it at 0.
  const Case cases[] = {
      {"gcc", nullptr, 0, kOverlayBackendGcc, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"gcc", "tcc", 1, kOverlayBackendTcc, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
      {"gcc", "clang", 0, kOverlayBackendGcc, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"auto", nullptr, 0, kOverlayBackendTcc, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
      {"auto", nullptr, 1, kOverlayBackendGcc, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {nullptr, nullptr, 1, kOverlayBackendGcc, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {"auto-no-gcc", nullptr, 1, kOverlayBackendTcc,
       "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
      {"tcc", "auto", 1, kOverlayBackendGcc, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {"tcc", "auto-no-gcc", 1, kOverlayBackendTcc,
       "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so null entries get a readable label.
    SCOPED_TRACE(std::string(c.requested ? c.requested : "(null)") + " / " + (c.env ? c.env : "(unset)"));
    Env env;
    if (c.env) env.set("PSX_OVERLAY_BACKEND", c.env);
    EXPECT_EQ(overlay_backend_resolve(c.requested, c.gcc_toolchain), c.effective);
    EXPECT_EQ(overlay_backend_active(), c.effective);
    EXPECT_STREQ(overlay_backend_last_msg(), c.message);
  }
  EXPECT_STREQ(overlay_backend_name(kOverlayBackendAutoNoGcc), "auto-no-gcc");
  // A number that is no back end is named "auto".
  EXPECT_STREQ(overlay_backend_name(7), "auto");
}

TEST_F(OverlayStartup, OnlyLibrariesBelowTheCacheRootArePublished) {
  // Needed before any publication: prepare refuses when the loader is inactive or the cache root
  // does not resolve.
  init();
  const std::string m = leaf(kTierEntry);
  test_files::TempDir elsewhere("published");
  // Gives the outside folder the same mode as the cache folders, so that its location is what sets
  // it apart.
  chmod(elsewhere.path().c_str(), 0755);
  const std::filesystem::path outside =
      cache.add(elsewhere.path(), "00098000_00000001", fixture_library("ctor"), m);
  const std::filesystem::path folder = cache.folder("gcc");
  // In the right folder, but "foo" lacks the form of two hexadecimal numbers that the accepted
  // names below have.
  const std::filesystem::path foo = cache.add(folder, "foo", fixture_library("ctor"), m);
  // A path that climbs out of the root is judged by where it leads.
  const std::string climbing = (folder / std::filesystem::relative(outside, folder)).string();
  for (const std::string& path : {outside.string(), foo.string(), climbing, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(overlay_loader_prepare_published(path.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "nothing may be opened";
  }

  const std::filesystem::path good = cache.add(folder, "00098000_00000001", fixture_library("gcc"), m);
  // Publication takes two steps: prepare returns a handle, and commit makes the library's
  // functions available to dispatch. In this test a handle goes to exactly one commit or discard
  // and is not used again.
  OverlayPublication* h = overlay_loader_prepare_published(good.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(h), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  // The same library again: already loaded, refused.
  h = overlay_loader_prepare_published(good.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(h), 0);
  // A library prepared while a hold begins is refused and counted at commit.
  const std::filesystem::path other = cache.add(folder, "00098000_00000002", fixture_library("tcc"), m);
  h = overlay_loader_prepare_published(other.c_str());
  ASSERT_NE(h, nullptr);
  // The hold starts between the two steps, so commit has to look at it itself; a check made during
  // prepare would have passed.
  ASSERT_EQ(overlay_loader_tier_hold(kOverlayTierHolderNetplay), 1);
  EXPECT_EQ(overlay_loader_commit_published(h), 0);
  OverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  EXPECT_EQ(w.blocked_admissions, 1u);
  overlay_loader_tier_release(kOverlayTierHolderNetplay);
  h = overlay_loader_prepare_published(other.c_str());
  ASSERT_NE(h, nullptr);
  overlay_loader_discard_prepared(h);
  EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);

  // An inactive loader prepares nothing.
  overlay_loader_set_active(0);
  // The same file was prepared successfully just above, so the inactive loader accounts for the
  // null.
  EXPECT_EQ(overlay_loader_prepare_published(other.c_str()), nullptr);
}

TEST_F(OverlayStartup, APublicationIsRefusedWhenTheRootDoesNotResolve) {
  overlay_loader_init((cache.root() / "no-such-folder").c_str(), "testgame", 0);
  // x.so does not exist either, so the null alone would prove little; the message shows that the
  // root was the reason.
  EXPECT_EQ(overlay_loader_prepare_published((cache.root() / "x.so").c_str()), nullptr);
  EXPECT_EQ(last(), "publication rejected: cache root " + (cache.root() / "no-such-folder").string() +
                        " does not canonicalize");
}

TEST_F(OverlayStartup, TheDumpsAreJson) {
  init();
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  // The function ends in "jr ra", so ra must hold a known guest address before the dispatch.
  cpu.gpr[31] = 0x80100800u;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  std::vector<char> buf(1 << 20);
  ASSERT_GT(overlay_loader_dump_native_ring(buf.data(), static_cast<int>(buf.size())), 0);
  // Parsing reads up to the terminating null character, and malformed text throws, which fails the
  // test.
  nlohmann::json ring = nlohmann::json::parse(buf.data());
  EXPECT_EQ(ring["calls_total"], 1);
  ASSERT_EQ(ring["recent"].size(), 1u);
  // The ring holds physical addresses: 0x80100000 without its segment bits is 0x00100000.
  EXPECT_EQ(ring["recent"][0]["addr"], "0x00100000");
  EXPECT_EQ(ring["recent"][0]["returned"], 1);

  ASSERT_GT(overlay_loader_dump_candidates(buf.data(), static_cast<int>(buf.size())), 0);
  nlohmann::json cands = nlohmann::json::parse(buf.data());
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(cands[0]["match"], 1);
  EXPECT_EQ(cands[0]["state"], 0);

  ASSERT_GT(overlay_loader_dump_candidates_at(kSum3, buf.data(), static_cast<int>(buf.size())), 0);
  nlohmann::json at = nlohmann::json::parse(buf.data());
  ASSERT_EQ(at.size(), 1u);
  // Agrees with the "S 80000000" line that load_fixture() puts in front of the manifest.
  EXPECT_EQ(at[0]["seg"], "0x80000000");
  EXPECT_EQ(at[0]["index"], 0);
  // A buffer too small for any item still closes the list.
  char small[64];
  overlay_loader_dump_candidates(small, sizeof small);
  EXPECT_STREQ(small, "[]");
}

}  // namespace
}  // namespace exec_test
