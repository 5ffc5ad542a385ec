// BIOS modules: a known retail image is turned once into a shared object by
// the builder of the toolchain folder, cached, loaded and registered; every
// way that fails is reported with its own text. The builder here is the real
// one (build/bin/overlay_toolchain), run on our guest ROMs forged to the
// CRC-32 of SCPH-1001.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bios_hle.h"
#include "core/crc32.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/bios_validation.h"
#include "exec/autocompile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"
#include "host/host_test_util.h"
#include "support/headless_driver.h"
#include "support/test_bios_host.h"
#include "bios_module_fixture.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::run_program;
using host_test::write_file;

using namespace bios_module_test;

namespace {

// ---- Building, caching, loading ---------------------------------------------------------------

TEST_F(BiosModule, AKnownImageIsBuiltOnceCachedAndLoaded) {
  const std::string bios = rom("selftest.crc37157331.rom");
  EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), base().c_str()), 0);
  testing::internal::CaptureStdout();
  const auto [b, err] = acquire(bios, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << err << out;
  EXPECT_STREQ(b->image->image_id, "SCPH-1001");
  EXPECT_EQ(b->image->crc32, 0x37157331u);
  EXPECT_EQ(b->image->size, 0x80000u);
  EXPECT_EQ(b->image->bundled, 0u);
  EXPECT_EQ(b->image->shell_entry_phys, 0x00030000u);  // the anchors of the shipped profile
  EXPECT_EQ(b->image->deliver_event_ret, 0xBFC0FF00u);
  EXPECT_NE(b, bundled_);
  EXPECT_TRUE(fs::is_regular_file(module_path()));
  EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), base().c_str()), 1);

  // The notes, the command and the builder's own lines, in this order.
  const std::vector<std::string> in_order = {
      "psx_bios_module: building SCPH1001 backend from " + bios + " with gcc (one-time; this can take a while)\n",
      "psx_bios_module: \"" + base() + "/overlay_toolchain/python/bin/python3\" \"" + base() +
          "/overlay_toolchain/bios_module_build.py\" --dump \"" + bios + "\" --toolchain \"" + base() +
          "/overlay_toolchain\" --stem SCPH1001 --out \"" + module_path() +
          "\" --flavor 0 --arch-abi linux-x64 --compiler gcc --gcc \"" KESTRALON_GCC "\"\n",
      "dump: ", "emit: ", "compile: ", "self-check: ", "PSX_BIOS_MODULE_PUBLISHED ",
      "psx_bios_module: loaded " + module_path() + " (SCPH-1001, CRC 37157331)\n"};
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n---\n" << out;
    at = found + part.size();
  }
  EXPECT_EQ(std::string(psx_bios_module_last_message()),
            "loaded " + module_path() + " (SCPH-1001, CRC 37157331)");

  std::vector<float> fractions;
  for (const Progress& p : s_progress) fractions.push_back(p.fraction);
  EXPECT_EQ(fractions, (std::vector<float>{0.02f, 0.05f, 0.15f, 0.30f, 0.90f, 1.0f}));
  ASSERT_EQ(s_progress.size(), 6u);
  EXPECT_EQ(s_progress[0].text, "Starting the BIOS build\u2026");
  EXPECT_EQ(s_progress[1].text.rfind("dump: " + bios, 0), 0u);
  EXPECT_EQ(s_progress[2].text, "Recompiling your BIOS image\u2026");
  EXPECT_EQ(s_progress[3].text, "Compiling the BIOS backend (this is the long step)\u2026");
  EXPECT_EQ(s_progress[4].text, "Checking the built backend\u2026");
  EXPECT_EQ(s_progress[5].text, "BIOS backend ready.");

  // The record's SHA-256 is the file's.
  const auto sum = run_program("/usr/bin/sha256sum", {bios}, base_.path());
  EXPECT_EQ(std::string(b->image->sha256), sum.out.substr(0, 64));
  // Exactly the four exports; no library but libc.
  const auto nm = run_program("/usr/bin/nm", {"-D", "--defined-only", module_path()}, base_.path());
  std::set<std::string> exports;
  std::istringstream lines(nm.out);
  for (std::string addr, kind, name; lines >> addr >> kind >> name;) exports.insert(name);
  EXPECT_EQ(exports, (std::set<std::string>{"psx_bios_module_abi", "psx_bios_module_backend",
                                            "psx_bios_module_codegen_hash", "psx_bios_module_init"}));
  const auto elf = run_program("/usr/bin/readelf", {"-d", module_path()}, base_.path());
  std::istringstream dyn(elf.out);
  for (std::string line; std::getline(dyn, line);)
    if (line.find("(NEEDED)") != std::string::npos) {
      EXPECT_NE(line.find("[libc.so.6]"), std::string::npos) << line;
    }

  // Asked again: the registered back end, no build.
  s_progress.clear();
  EXPECT_EQ(acquire(bios, 1).first, b);
  EXPECT_TRUE(s_progress.empty());

  // A later start (registry empty again) loads the cached module without
  // building, even when building is not allowed.
  psx_bios_registry_reset_for_tests();
  kestralon_test_bios_install();
  testing::internal::CaptureStdout();
  const auto [again, again_err] = acquire(bios, 0);
  const std::string later = testing::internal::GetCapturedStdout();
  ASSERT_NE(again, nullptr) << again_err;
  EXPECT_EQ(later, "psx_bios_module: loaded " + module_path() + " (SCPH-1001, CRC 37157331)\n");
  EXPECT_TRUE(s_progress.empty());
}

TEST_F(BiosModule, TheModuleBootsTheImageThroughTheHostTables) {
  const auto [b, err] = acquire(rom("selftest.crc37157331.rom"), 1);
  ASSERT_NE(b, nullptr) << err;
  KtbRunOptions opt;
  opt.rom_path = rom("selftest.crc37157331.rom");
  opt.backend = b;
  const uint64_t static_hits = *psx_bios_module_link()->g_dispatch_static_hits;
  const KtbRunResult r = ktb_run_rom(opt);
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1);
  EXPECT_EQ(*psx_bios_module_link()->g_dispatch_static_hits, static_hits + 1);  // the boot copy
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(BiosModule, OnlyTccBuildsTheSameModule) {
  // A toolchain folder without compiler.txt, and no compiler on the search
  // path: tcc builds it.
  host_test::TempDir tc;
  for (const char* name : {"python", "tcc", "bios_module_build.py", "kestralon-bios", "SCPH1001.toml"})
    fs::create_symlink(fs::path(kToolchain) / name, tc.path() / name);
  fs::remove(base_.path() / "overlay_toolchain");
  fs::create_symlink(tc.path(), base_.path() / "overlay_toolchain");
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tc.path() / "python").c_str(), 1);
  autocompile_reset_for_tests();  // the search path is looked at once, and kept
  testing::internal::CaptureStdout();
  const auto [b, err] = acquire(rom("selftest.crc37157331.rom"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  setenv("PATH", saved_path.c_str(), 1);
  autocompile_reset_for_tests();
  ASSERT_NE(b, nullptr) << err << out;
  EXPECT_NE(out.find("with tcc (one-time; this can take a while)"), std::string::npos) << out;
  EXPECT_NE(out.find("--compiler tcc --tcc \"" + base() + "/overlay_toolchain/tcc/tcc\"\n"), std::string::npos) << out;
  KtbRunOptions opt;
  opt.rom_path = rom("selftest.crc37157331.rom");
  opt.backend = b;
  const KtbRunResult r = ktb_run_rom(opt);
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1);
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(BiosModule, ImagesThatCannotBeBuiltAreRefusedWithTheirReason) {
  host_test::TempDir dir;
  write_file(dir / "unlisted.bin", forged(0x80000, 0x12345678u));
  write_file(dir / "short.bin", forged(0x80000 - 4, 0x37157331u));
  write_file(dir / "long.bin", forged(0x80000 + 4, 0x37157331u));
  write_file(dir / "empty.bin", "");
  struct Case {
    std::string bios;
    std::string base;
    std::string error;
  };
  const Case cases[] = {
      {(dir / "unlisted.bin").string(), base(), "no shipped profile matches this image (size/CRC)"},
      {(dir / "short.bin").string(), base(), "no shipped profile matches this image (size/CRC)"},
      {(dir / "long.bin").string(), base(), "no shipped profile matches this image (size/CRC)"},
      {(dir / "empty.bin").string(), base(), "cannot read the BIOS file"},
      {(dir / "missing.bin").string(), base(), "cannot read the BIOS file"},
      {dir.path().string(), base(), "cannot read the BIOS file"},
      {"/dev/zero", base(), "cannot read the BIOS file"},
      {rom("selftest.crc37157331.rom"), std::string(1400, 'b'), "cache path too long"},
      {rom("selftest.crc37157331.rom"), dir.path().string(),  // nothing cached there
       "not built yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bios.substr(0, 80));
    const auto [b, err] = acquire(c.bios, c.error == "not built yet" ? 0 : 1, c.base);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(std::string(psx_bios_module_last_message()), c.error);
    EXPECT_FALSE(fs::exists(base_.path() / "cache"));
  }
  // No toolchain beside the executable.
  const auto [b, err] = acquire(rom("selftest.crc37157331.rom"), 1, dir.path().string());
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(err, "no overlay toolchain beside the executable (or no compiler)");
  // The error is cut to the caller's buffer.
  char small[8];
  EXPECT_EQ(psx_bios_module_acquire((dir / "missing.bin").c_str(), base().c_str(), 1, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "cannot ");
}

TEST_F(BiosModule, WithoutABundledBackEndNothingIsBuilt) {
  psx_bios_registry_reset_for_tests();  // the first-run setup host: none linked
  const auto [b, err] = acquire(rom("selftest.crc37157331.rom"), 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(err, "no bundled backend (setup host)");
  EXPECT_EQ(psx_bios_module_supported(base().c_str()), 0);
  EXPECT_FALSE(fs::exists(base_.path() / "cache"));
}

// A builder stand-in with one behaviour, in a toolchain folder of its own.
class FakeBuilder : public BiosModule {
 protected:
  void use_builder(const std::string& python_body) {
    for (const char* name : {"python", "tcc", "compiler.txt", "kestralon-bios"})
      fs::create_symlink(fs::path(kToolchain) / name, tc_.path() / name);
    write_file(tc_ / "bios_module_build.py", "import os, sys\n" + python_body);
    fs::remove(base_.path() / "overlay_toolchain");
    fs::create_symlink(tc_.path(), base_.path() / "overlay_toolchain");
  }
  host_test::TempDir tc_;
};

TEST_F(FakeBuilder, ABuilderThatFailsOrWritesNothingIsReported) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"print('compile: pretending'); sys.exit(0)\n", "builder reported success but wrote no module"},
      {"print('compile: failing'); sys.exit(3)\n", "bios_module_build.py exited 3 (see log above)"},
      {"os.kill(os.getpid(), 9)\n", "bios_module_build.py exited -1 (see log above)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove(tc_ / "bios_module_build.py");
    fs::remove(base_.path() / "overlay_toolchain");
    for (const char* name : {"python", "tcc", "compiler.txt", "kestralon-bios"}) fs::remove(tc_ / name);
    use_builder(c.body);
    testing::internal::CaptureStdout();
    const auto [b, err] = acquire(rom("selftest.crc37157331.rom"), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, c.error);
    EXPECT_FALSE(fs::exists(module_path()));
  }
}

TEST_F(FakeBuilder, BuilderLinesAreEchoedAndClassifiedAfterLeadingSpaces) {
  use_builder(
      "print('   dump: reading')\n"
      "print('')\n"
      "print('  warning: opcode 0x2F at 0xBFC01234')\n"
      "print('  compile: step 3 of 9')\n"
      "print('something else\\r')\n"
      "print('x' * 300)\n"
      "sys.stdout.write('no newline at the end')\n"
      "sys.exit(3)\n");
  testing::internal::CaptureStdout();
  acquire(rom("selftest.crc37157331.rom"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n   dump: reading\n\n  warning: opcode 0x2F at 0xBFC01234\n  compile: step 3 of 9\n"
                     "something else\r\n" + std::string(300, 'x') + "\nno newline at the endpsx_bios_module: "),
            std::string::npos)
      << out;
  ASSERT_EQ(s_progress.size(), 6u);
  EXPECT_EQ(s_progress[1].text, "dump: reading");
  EXPECT_EQ(s_progress[1].fraction, 0.05f);
  EXPECT_EQ(s_progress[2].text, "Compiling the BIOS backend (this is the long step)\u2026");
  EXPECT_EQ(s_progress[2].fraction, 0.30f);
  EXPECT_EQ(s_progress[3].text, "something else");
  EXPECT_EQ(s_progress[3].fraction, -1.0f);
  EXPECT_EQ(s_progress[4].text, std::string(199, 'x'));
  EXPECT_EQ(s_progress[5].text, "no newline at the end");
}

TEST_F(FakeBuilder, TheBuilderGetsItsArgumentsUnquotedAndNoShellSeesThem) {
  // Every argument on its own line; a name a shell would run a command from.
  use_builder(
      "out = sys.argv[sys.argv.index('--out') + 1]\n"
      "open(os.path.join(os.path.dirname(out), 'argv.txt'), 'w').write('\\n'.join(sys.argv[1:]))\n"
      "sys.exit(3)\n");
  host_test::TempDir work;
  const fs::path bios = work.path() / "a$(touch x)\".bin";
  fs::copy_file(rom("selftest.crc37157331.rom"), bios);
  const fs::path cwd = fs::current_path();
  fs::current_path(work.path());
  testing::internal::CaptureStdout();
  const auto [b, err] = acquire(bios.string(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  fs::current_path(cwd);
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(fs::exists(work.path() / "x"));
  EXPECT_FALSE(fs::exists(base_.path() / "x"));
  const std::string argv = read_file(fs::path(module_path()).parent_path() / "argv.txt");
  EXPECT_EQ(argv, "--dump\n" + bios.string() + "\n--toolchain\n" + base() + "/overlay_toolchain\n--stem\nSCPH1001\n--out\n" +
                      module_path() + "\n--flavor\n0\n--arch-abi\nlinux-x64\n--compiler\ngcc\n--gcc\n" KESTRALON_GCC);
  // The log shows it as a line a shell would take back literally.
  EXPECT_NE(out.find("--dump \"" + work.path().string() + "/a\\$(touch x)\\\".bin\""), std::string::npos) << out;
}

// ---- The cache -------------------------------------------------------------------------------------

TEST_F(BiosModule, ACachedModuleOfAnotherInterfaceIsDeletedAndRebuilt) {
  const std::string bios = rom("selftest.crc37157331.rom");
  struct Case {
    std::string defines;
    std::string why;
  };
  const Case cases[] = {
      {"#define KTB_MODULE_ABI_TAG 4u\n", "ABI tag 00000004 != host 00000003"},
      {"#define KTB_MODULE_CODEGEN_HASH 0x11111111u\n", "codegen hash 11111111 != host 68ad6057"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::create_directories(fs::path(module_path()).parent_path());
    compile_module(module_path(), c.defines);
    // Without permission to build: rejected, deleted, "not built yet".
    testing::internal::CaptureStdout();
    auto [b, err] = acquire(bios, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, "not built yet");
    EXPECT_NE(out.find("psx_bios_module: cached module " + module_path() + " rejected: " + c.why + " (rebuilding)\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(module_path()));
  }
  // With permission: rebuilt in the same call.
  compile_module(module_path(), "#define KTB_MODULE_ABI_TAG 4u\n");
  testing::internal::CaptureStdout();
  const auto [b, err] = acquire(bios, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << err << out;
  EXPECT_LT(out.find("rejected: ABI tag 00000004 != host 00000003 (rebuilding)"), out.find("building SCPH1001"));
  EXPECT_STREQ(b->image->image_id, "SCPH-1001");
}

TEST_F(BiosModule, ADamagedCachedModuleIsNotDeletedOnAGuess) {
  const std::string bios = rom("selftest.crc37157331.rom");
  fs::create_directories(fs::path(module_path()).parent_path());
  write_file(module_path(), std::string("\x7F" "ELF", 4) + std::string(996, '\0'));
  testing::internal::CaptureStdout();
  const auto [b, err] = acquire(bios, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(err, "not built yet");
  EXPECT_NE(out.find("psx_bios_module: cached module " + module_path() + " rejected: "), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(module_path()));
  EXPECT_EQ(fs::file_size(module_path()), 1000u);
  // A build replaces it with a good module.
  const auto [rebuilt, rebuild_err] = acquire(bios, 1);
  ASSERT_NE(rebuilt, nullptr) << rebuild_err;
  EXPECT_GT(fs::file_size(module_path()), 1000u);
}

TEST_F(BiosModule, AModuleOthersCouldHavePlantedIsNeverOpened) {
  const std::string bios = rom("selftest.crc37157331.rom");
  ASSERT_NE(acquire(bios, 1).first, nullptr);
  const fs::path folder = fs::path(module_path()).parent_path();
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& module, const fs::path& folder);
    void (*mend)(const fs::path& module, const fs::path& folder);
    const char* why;
  };
  const Case cases[] = {
      {"folder writable by others", [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0777); },
       [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0755); },
       "cache folder not owned by this user or writable by group or others"},
      {"module writable by the group", [](const fs::path& m, const fs::path&) { ::chmod(m.c_str(), 0775); },
       [](const fs::path& m, const fs::path&) { ::chmod(m.c_str(), 0755); },
       "library not owned by this user or writable by group or others"},
      {"module of another user", [](const fs::path& m, const fs::path&) { (void)::chown(m.c_str(), 54321, 54321); },
       [](const fs::path& m, const fs::path&) { (void)::chown(m.c_str(), ::geteuid(), ::getegid()); },
       "library not owned by this user or writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "module of another user" && ::geteuid() != 0) continue;
    c.spoil(module_path(), folder);
    char err[256] = {};
    EXPECT_EQ(psx_bios_module_load(module_path().c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), std::string("refused before opening: ") + c.why);
    // Refused, not deleted, when a start finds it in the cache.
    psx_bios_registry_reset_for_tests();
    kestralon_test_bios_install();
    testing::internal::CaptureStdout();
    EXPECT_EQ(acquire(bios, 0).second, "not built yet");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(module_path()));
    c.mend(module_path(), folder);
  }
}

// ---- The loader's checks ----------------------------------------------------------------------

TEST_F(BiosModule, LoadChecksEveryRuleOfTheInterface) {
  struct Case {
    const char* fixture;
    const char* error;  // null: loads
  };
  const Case cases[] = {
      {"missing", "module file missing"},
      {"no_exports", "not a BIOS module (exports missing)"},
      {"abi_4", "ABI tag 00000004 != host 00000003"},
      {"other_hash", "codegen hash 12345678 != host 68ad6057"},
      {"init_refuses", "module init refused the callback tables"},
      {"no_descriptor", "module descriptor incomplete"},
      {"no_dispatch", "module descriptor incomplete"},
      {"good", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = kFixtures + "/" + c.fixture + ".so";
    char err[256] = {};
    const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), err, sizeof err);
    if (c.error) {
      EXPECT_EQ(b, nullptr);
      EXPECT_STREQ(err, c.error);
    } else {
      ASSERT_NE(b, nullptr) << err;
      EXPECT_EQ(psx_bios_find("SCPH-5501"), b);
    }
  }
  // A folder is no module file.
  char err[64] = {};
  EXPECT_EQ(psx_bios_module_load(kFixtures.c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "module file missing");
}

TEST_F(BiosModule, AFullRegistryRefusesAModule) {
  static PsxBiosImage images[8];
  static PsxBiosBackend backends[8];
  for (uint32_t i = psx_bios_registry_seeded_count(); i < 8; ++i) {
    images[i].image_id = "FILLER";
    backends[i].image = &images[i];
    ASSERT_EQ(psx_bios_register(&backends[i]), 1);
  }
  char err[64] = {};
  EXPECT_EQ(psx_bios_module_load((kFixtures + "/good.so").c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "backend registry full");
}

TEST_F(BiosModule, TheHostTableHoldsTheRunTimesFunctionsAndVariables) {
  PsxBiosModuleHost h;
  std::memset(&h, 0xA5, sizeof h);
  psx_bios_module_fill_callbacks(&h);
  EXPECT_EQ(h.size, 200u);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(h.dirty_ram_dispatch, &dirty_ram_dispatch);
  EXPECT_EQ(h.fntrace_record, &fntrace_record);
  EXPECT_EQ(h.fntrace_is_game_started, &fntrace_is_game_started);
  EXPECT_EQ(h.g_psx_bios_hle_hook, &g_psx_bios_hle_hook);
  EXPECT_EQ(h.g_psx_dispatch_depth, &g_psx_dispatch_depth);
  EXPECT_EQ(h.g_psx_ram_mask, &g_psx_ram_mask);
  const void* const* slots = reinterpret_cast<const void* const*>(reinterpret_cast<const char*>(&h) + 8);
  for (int i = 0; i < 24; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
}

// ---- Pieces -----------------------------------------------------------------------------------------

TEST(BiosModuleParts, KnownImagesAndCachePaths) {
  EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000), "SCPH-1001");
  EXPECT_STREQ(psx_bios_module_known_id(0xFF3EEB8Cu, 0x80000), "SCPH-5500");
  EXPECT_STREQ(psx_bios_module_known_id(0x8D8CB7E4u, 0x80000), "SCPH-5501");
  EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000), "SCPH-5552");
  EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x7FFFF), nullptr);
  EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000), nullptr);

  char path[1400];
  ASSERT_EQ(psx_bios_module_cache_path("/opt/game", "SCPH5552", 0xD786F0B9u, path, sizeof path), 1);
  EXPECT_STREQ(path, "/opt/game/cache/bios/linux-x64/bm3_68ad6057_f0/SCPH5552_D786F0B9.so");
  char tiny[16];
  EXPECT_EQ(psx_bios_module_cache_path("/opt/game", "SCPH5552", 1, tiny, sizeof tiny), 0);
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH5552", 1, path, sizeof path), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt", nullptr, 1, path, sizeof path), 0);
  EXPECT_EQ(psx_bios_module_cache_path("", "SCPH5552", 1, path, sizeof path), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt", "SCPH5552", 1, nullptr, sizeof path), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/opt", "SCPH5552", 1, path, 0), 0);
  // Shorter than 1400 characters, whatever the buffer.
  std::string big(4000, '\0');
  const std::string fits(1399 - std::string("/cache/bios/linux-x64/bm3_68ad6057_f0/SCPH5552_D786F0B9.so").size(), 'd');
  EXPECT_EQ(psx_bios_module_cache_path(fits.c_str(), "SCPH5552", 0xD786F0B9u, big.data(), big.size()), 1);
  EXPECT_EQ(psx_bios_module_cache_path((fits + "d").c_str(), "SCPH5552", 0xD786F0B9u, big.data(), big.size()), 0);
}

TEST(BiosModuleParts, ProgressOfBuilderLines) {
  struct Case {
    const char* line;
    int reports;
    const char* text;
    float fraction;
  };
  const Case cases[] = {
      {"dump: read 524288 bytes\n", 1, "dump: read 524288 bytes", 0.05f},
      {"  emit: anything\r\n", 1, "Recompiling your BIOS image\u2026", 0.15f},
      {"compile:", 1, "Compiling the BIOS backend (this is the long step)\u2026", 0.30f},
      {"compile:x 17 of 40\n", 1, "Compiling the BIOS backend (this is the long step)\u2026", 0.30f},
      {"self-check: ok\n", 1, "Checking the built backend\u2026", 0.90f},
      {"PSX_BIOS_MODULE_PUBLISHED /x.so\n", 1, "BIOS backend ready.", 1.0f},
      {"Dump: not the prefix\n", 1, "Dump: not the prefix", -1.0f},
      {"\tdump: a tab is no space\n", 1, "\tdump: a tab is no space", -1.0f},
      {"unknown opcode 0x2F at 0x1234\n", 0, "", 0},
      {"   \n", 0, "", 0},
      {"\r\n", 0, "", 0},
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char text[200] = "unchanged";
    float fraction = 7.0f;
    ASSERT_EQ(psx_bios_module_progress_of_line(c.line, text, sizeof text, &fraction), c.reports);
    if (!c.reports) continue;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(fraction, c.fraction);
  }
}

TEST(BiosModuleParts, TheCompilerLine) {
  struct Case {
    std::string bytes;
    std::string line;
  };
  const Case cases[] = {
      {"/usr/bin/gcc\n", "/usr/bin/gcc"},
      {"/usr/bin/gcc  \r\n# second line\n", "/usr/bin/gcc"},
      {"  /opt/gcc/bin/gcc", "  /opt/gcc/bin/gcc"},
      {"\n/usr/bin/gcc\n", ""},
      {"", ""},
      {std::string("/usr/bin/gcc\0junk", 17), "/usr/bin/gcc"},
      {std::string("/usr/bin/gcc \r\0junk", 19), "/usr/bin/gcc"},
      {std::string(1200, 'g'), std::string(1100, 'g')},
  };
  for (const Case& c : cases) {
    char out[1200];
    psx_bios_module_compiler_line(c.bytes.data(), c.bytes.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.line);
  }
}

TEST_F(BiosModule, ModulesAreSupportedWithABundledBackEndAndACompiler) {
  EXPECT_EQ(psx_bios_module_supported(base().c_str()), 1);
  EXPECT_EQ(psx_bios_module_supported(""), 0);
  EXPECT_EQ(psx_bios_module_supported(nullptr), 0);
  // A toolchain with the builder but no compiler of its own: it can build
  // only with a gcc on the search path (the executable's tests run it with
  // an empty one).
  host_test::TempDir tc;
  for (const char* name : {"python", "bios_module_build.py", "kestralon-bios"})
    fs::create_symlink(fs::path(kToolchain) / name, tc.path() / name);
  write_file(tc / "compiler.txt", "/nonexistent/gcc\n");
  host_test::TempDir other;
  fs::create_symlink(tc.path(), other.path() / "overlay_toolchain");
  EXPECT_EQ(psx_bios_module_supported(other.path().c_str()),
            psx_bios_module_link()->autocompile_toolchain_available() ? 1 : 0);
  // Without the back end's source it cannot build either.
  fs::create_symlink(fs::path(kToolchain) / "tcc", tc.path() / "tcc");
  EXPECT_EQ(psx_bios_module_supported(other.path().c_str()), 1);
  fs::remove(tc / "kestralon-bios");
  EXPECT_EQ(psx_bios_module_supported(other.path().c_str()), 0);
}

}  // namespace
