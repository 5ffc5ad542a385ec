// BIOS images at launch: which file a BIOS argument names, which back end owns
// a file, making it active (a registered back end, or one built from a known
// retail image), and what the player is told when none can be.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/bios_validation.h"
#include "disc_checks_util.h"
#include "fake_bios_module.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using disc_checks::crc_of;
using disc_checks::FakeBackend;
using disc_checks::forged_image;
using disc_checks::PlayerRecorder;
using disc_checks::ScopedRegistry;

namespace {

std::string image_bytes(char fill, size_t size = 524288) { return std::string(size, fill); }

class BiosValidation : public ::testing::Test {
 protected:
  BiosValidation() { fake_bios_module::reset(); }
  ~BiosValidation() override {
    fake_bios_module::reset();
    s_bios_exe_dir.clear();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    test_files::write_file(p, bytes);
    return p;
  }
  test_files::TempDir dir_{"bios"};
  PlayerRecorder player_;
  // A selectable image, a bundled image, and a second selectable back end for
  // the very same file as the first.
  FakeBackend a_{"SCPH-1001", crc_of(image_bytes('a')), false};
  FakeBackend b_{"OPEN-BIOS", crc_of(image_bytes('b')), true};
  FakeBackend second_{"SECOND", crc_of(image_bytes('a')), false};
};

TEST_F(BiosValidation, TheBackEndWithTheFilesSizeAndCrcIsMadeActive) {
  ScopedRegistry registry({&a_.backend, &b_.backend, &second_.backend});
  uint32_t crc = 0;
  uint64_t size = 0;
  const fs::path a = file("a.bin", image_bytes('a'));
  const PsxBiosBackend* owner = bios_backend_for_file(a, &crc, &size);
  ASSERT_EQ(owner, &a_.backend);  // the first slot wins
  EXPECT_EQ(size, 524288u);
  EXPECT_EQ(crc, crc_of(image_bytes('a')));
  EXPECT_TRUE(validate_bios_for_launch(a));
  EXPECT_EQ(psx_bios_active_backend(), owner);
  EXPECT_TRUE(player_.warnings.empty());
  // An image that only the bundled back end takes is accepted as well.
  EXPECT_TRUE(validate_bios_for_launch(file("b.bin", image_bytes('b'))));
  EXPECT_STREQ(psx_bios_image.image_id, "OPEN-BIOS");
}

TEST_F(BiosValidation, AnImageNoBackEndTakesIsAMismatchNamingTheAcceptedImages) {
  ScopedRegistry registry({&a_.backend, &b_.backend, &second_.backend});
  struct Case {
    std::string name;
    std::string bytes;
    std::string size_crc;
  };
  const std::string c = image_bytes('c');
  const std::string short_image = image_bytes('a', 524287);
  auto size_crc = [](const std::string& bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes, CRC32 %08X", bytes.size(), crc_of(bytes));
    return std::string(text);
  };
  const Case cases[] = {
      {"c.bin", c, size_crc(c)},
      // No image has these sizes: the player still learns the file's real
      // CRC-32 and size (the check value of "123456789" is CBF43926).
      {"short.bin", short_image, size_crc(short_image)},
      {"check.txt", "123456789", "9 bytes, CRC32 CBF43926"},
      {"empty.bin", "", "0 bytes, CRC32 00000000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    player_.warnings.clear();
    const fs::path p = file(k.name, k.bytes);
    EXPECT_EQ(bios_backend_for_file(p), nullptr);
    EXPECT_FALSE(validate_bios_for_launch(p));
    ASSERT_EQ(player_.warnings.size(), 1u);
    EXPECT_EQ(player_.warnings[0].title, "BIOS Mismatch");
    EXPECT_EQ(player_.warnings[0].text,
              "That BIOS (" + k.size_crc +
                  ") is not an image this build was compiled from.\n\nThis build accepts: SCPH-1001 (512 KB), "
                  "SECOND (512 KB)\n\nThe compiled-in code would execute against mismatched data and crash.");
  }
}

// A missing file is refused for what it is, not weighed as an image of 0
// bytes.
TEST_F(BiosValidation, AMissingFileIsRefusedAsMissing) {
  ScopedRegistry registry({&a_.backend, &b_.backend, &second_.backend});
  const fs::path p = dir_ / "missing.bin";
  std::string refused;
  EXPECT_EQ(bios_backend_for_file(p, nullptr, nullptr, &refused), nullptr);
  EXPECT_EQ(refused, "does not exist");
  EXPECT_FALSE(validate_bios_for_launch(p));
  ASSERT_EQ(player_.warnings.size(), 1u);
  EXPECT_EQ(player_.warnings[0].title, "BIOS Mismatch");
  EXPECT_EQ(player_.warnings[0].text, "That BIOS (" + p.string() +
                                          ") cannot be used: it does not exist.\n\nThis build accepts: SCPH-1001 "
                                          "(512 KB), SECOND (512 KB)");
}

// Every file within the bound is streamed whole and its CRC-32 given back,
// whatever its size; only a file of a back end's size and CRC is its image.
TEST_F(BiosValidation, EveryBoundedFileIsReadForItsCrc) {
  FakeBackend odd{"ODD-SIZE", crc_of(image_bytes('o', 4096)), false, 4096};
  ScopedRegistry registry({&odd.backend});
  const struct {
    size_t size;
    bool crc_known;
  } cases[] = {{4096, true}, {524288, true}, {4095, true}, {100000, true}, {1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = image_bytes('o', c.size);
    uint32_t crc = 0xDEADBEEF;
    uint64_t size = 0;
    const PsxBiosBackend* owner = bios_backend_for_file(file("o.bin", bytes), &crc, &size);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(crc, c.crc_known ? crc_of(bytes) : 0xDEADBEEFu);
    EXPECT_EQ(owner, c.size == 4096 ? &odd.backend : nullptr);
  }
}

// A 4 GiB sparse file is refused by its size alone: reading it whole would
// take gigabytes.
TEST_F(BiosValidation, AHugeFileIsRefusedUnread) {
  ScopedRegistry registry({&a_.backend});
  const fs::path huge = file("huge.bin", "");
  fs::resize_file(huge, 4ull << 30);
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  uint64_t size = 0;
  std::string refused;
  EXPECT_EQ(bios_backend_for_file(huge, nullptr, &size, &refused), nullptr);
  EXPECT_EQ(refused, "is 4294967296 bytes; a BIOS image has at most 524288");
  EXPECT_FALSE(validate_bios_for_launch(huge));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
  ASSERT_EQ(player_.warnings.size(), 1u);
  EXPECT_EQ(player_.warnings[0].text, "That BIOS (" + huge.string() +
                                          ") cannot be used: it is 4294967296 bytes; a BIOS image has at most "
                                          "524288.\n\nThis build accepts: SCPH-1001 (512 KB)");
}

TEST_F(BiosValidation, AcceptedImagesWithModuleBuilding) {
  fake_bios_module::state().supported = 1;
  s_bios_exe_dir = dir_.path().string();
  {
    ScopedRegistry registry({&b_.backend});
    EXPECT_EQ(bios_accepted_images(),
              "SCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, "
              "built on first use), SCPH-5552 (512 KB, built on first use)");
  }
  {
    // A registered image already named is not named twice.
    FakeBackend b5500{"SCPH-5500", 1, false};
    ScopedRegistry registry({&b_.backend, &b5500.backend});
    EXPECT_EQ(bios_accepted_images(),
              "SCPH-5500 (512 KB), SCPH-1001 (512 KB, built on first use), SCPH-5501 (512 KB, built on first use), "
              "SCPH-5552 (512 KB, built on first use)");
  }
  // Without module building, or without the executable's folder, only the
  // registered selectable images count.
  ScopedRegistry registry({&b_.backend});
  fake_bios_module::state().supported = 0;
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  fake_bios_module::state().supported = 1;
  s_bios_exe_dir.clear();
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
}

// A known retail image that no back end owns is compiled into one where
// modules can be built.
TEST_F(BiosValidation, AKnownRetailImageIsPreparedWhereModulesCanBeBuilt) {
  ScopedRegistry registry({&b_.backend});
  const fs::path forged = file("scph1001.bin", forged_image('\x11', 0x37157331u));
  ASSERT_STREQ(psx_bios_module_known_id(0x37157331u, 524288), "SCPH-1001");
  fake_bios_module::state().supported = 1;
  s_bios_exe_dir = dir_.path().string();
  FakeBackend built{"SCPH-1001", 0x37157331u, false};

  // Not cached: the player is told (no box when headless), then it is built.
  fake_bios_module::state().built = &built.backend;
  player_.headless = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(validate_bios_for_launch(forged));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled from your own image "
            "now. This happens once and can take a minute; the game starts when it finishes.\n");
  EXPECT_TRUE(player_.boxes.empty());
  EXPECT_TRUE(player_.warnings.empty());  // the player message is not changed
  EXPECT_EQ(psx_bios_active_backend(), &built.backend);
  EXPECT_EQ(fake_bios_module::state().last_build_allowed, 1);
  EXPECT_EQ(fake_bios_module::state().last_path, forged.string());
  EXPECT_EQ(fake_bios_module::state().last_folder, dir_.path().string());

  // With a window the notice is also an information box; a cached module is
  // loaded without one.
  player_.headless = 0;
  EXPECT_TRUE(validate_bios_for_launch(forged));
  ASSERT_EQ(player_.boxes.size(), 1u);
  EXPECT_EQ(player_.boxes[0].title, "info:Preparing your BIOS");
  fake_bios_module::state().cached = 1;
  EXPECT_TRUE(validate_bios_for_launch(forged));
  EXPECT_EQ(player_.boxes.size(), 1u);

  // A failed build is refused with the builder's reason.
  fake_bios_module::state().built = nullptr;
  EXPECT_FALSE(validate_bios_for_launch(forged));
  ASSERT_EQ(player_.warnings.size(), 1u);
  EXPECT_EQ(player_.warnings[0].title, "BIOS Not Prepared");
  EXPECT_EQ(player_.warnings[0].text,
            "Could not build a backend for this BIOS: no overlay toolchain beside the executable (or no "
            "compiler)\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled Open BIOS.");
  EXPECT_EQ(fake_bios_module::state().acquire_calls, 4);
}

// Where modules cannot be built, a known retail image is a mismatch like any
// other: no preparation, no build.
TEST_F(BiosValidation, AKnownRetailImageIsAMismatchWhereModulesCannotBeBuilt) {
  ScopedRegistry registry({&b_.backend});
  const fs::path forged = file("scph5501.bin", forged_image('\x22', 0x8D8CB7E4u));
  for (int setting = 0; setting < 2; ++setting) {
    player_.warnings.clear();
    fake_bios_module::state().supported = setting;  // 1: supported, but no executable folder
    s_bios_exe_dir.clear();
    EXPECT_FALSE(validate_bios_for_launch(forged));
    ASSERT_EQ(player_.warnings.size(), 1u);
    EXPECT_EQ(player_.warnings[0].text.rfind("That BIOS (524288 bytes, CRC32 8D8CB7E4) is not an image this "
                                             "build was compiled from.\n\nThis build accepts: (this build ships "
                                             "its own BIOS)",
                                             0),
              0u)
        << player_.warnings[0].text;
  }
  EXPECT_EQ(fake_bios_module::state().acquire_calls, 0);
}

TEST(BiosModuleKnownImages, TheFourRetailImagesByCrcAndSize) {
  for (const PsxKnownBiosImage& row : psx_known_bios_images) {
    EXPECT_STREQ(psx_bios_module_known_id(row.crc32, row.size), row.dashed_name);
    EXPECT_EQ(psx_bios_module_known_id(row.crc32, row.size + 1), nullptr);
  }
  EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 524288), nullptr);
}

TEST(BiosLabels, ExpectedImageLabelAndModelTokens) {
  EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN");
  const std::pair<const char*, const char*> tokens[] = {
      {"SCPH-1001.bin", "1001"}, {"scph1001.bin", "SCPH1001"}, {"/x/a-b-scph7502.ROM", "SCPH7502"},
      {"bios", "BIOS"},          {"-.bin", ""},
  };
  for (const auto& [name, token] : tokens) EXPECT_EQ(KestralonV4::bios_model_token(name), token) << name;
}

class BiosPaths : public ::testing::Test {
 protected:
  fs::path make(const std::string& rel) {
    const fs::path p = dir_ / rel;
    test_files::write_file(p, "x");
    return p;
  }
  test_files::TempDir dir_{"biospath"};
};

TEST_F(BiosPaths, AMissingFileResolvesToASiblingWithItsModelToken) {
  using KestralonV4::resolve_bios_rom;
  const fs::path rom = make("scph1001.rom");
  EXPECT_EQ(resolve_bios_rom(dir_ / "SCPH1001.BIN"), rom);
  EXPECT_EQ(resolve_bios_path((dir_ / "SCPH1001.BIN").c_str(), nullptr), rom);
  // The dashed name has another token, and a .txt file is never a BIOS.
  fs::remove(rom);
  make("SCPH-1001.bin");
  make("scph1001.txt");
  EXPECT_EQ(resolve_bios_rom(dir_ / "SCPH1001.BIN"), dir_ / "SCPH1001.BIN");
  // The "bios" folder beside the name is searched too; an existing file is itself.
  const fs::path in_bios = make("bios/Scph1001.Bin");
  EXPECT_EQ(resolve_bios_rom(dir_ / "SCPH1001.BIN"), in_bios);
  EXPECT_EQ(resolve_bios_rom(in_bios), in_bios);
  EXPECT_EQ(resolve_bios_rom(""), fs::path());
}

TEST_F(BiosPaths, ArgumentsAreResolvedBesideTheExecutableAndAbove) {
  const fs::path exe = make("pkg/bin/kestralon");
  // A folder is returned as it is (absolute), not searched.
  EXPECT_EQ(resolve_bios_path(dir_.path().c_str(), exe.c_str()), dir_.path());
  EXPECT_EQ(resolve_bios_path("", exe.c_str()), fs::path());
  EXPECT_EQ(resolve_bios_path(nullptr, exe.c_str()), fs::path());
  // A relative name missing here is found beside the executable or above it.
  const fs::path above = make("pkg/roms/bios.bin");
  EXPECT_EQ(resolve_bios_path("roms/bios.bin", exe.c_str()), dir_ / "pkg/roms/bios.bin");
  // ... by its token in a folder above, when no folder has the name itself.
  const fs::path token = make("pkg/roms/SCPH-5501.rom");
  EXPECT_EQ(resolve_bios_path("roms/x-5501.bin", exe.c_str()), token);
  // ... or under kestralon-v4 in a folder above.
  const fs::path nested = make("kestralon-v4/firmware/r.bin");
  EXPECT_EQ(resolve_bios_path("firmware/r.bin", exe.c_str()), dir_ / "kestralon-v4/firmware/r.bin");
  // A rooted name that does not exist stays as it is; so does a relative one
  // found nowhere.
  EXPECT_EQ(resolve_bios_path("/no/such/bios.bin", exe.c_str()), fs::path("/no/such/bios.bin"));
  EXPECT_EQ(resolve_bios_path("nowhere/x.bin", exe.c_str()), fs::path("nowhere/x.bin"));
  (void)above;
  (void)nested;
}

TEST(BiosModelToken, TheTextAfterTheLastDashUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"SCPH-1001.bin", "1001"},          {"scph1001.bin", "SCPH1001"},   {"/a/b/scph-5501.ROM", "5501"},
      {"ps-one-scph-5552.bin", "5552"},   {"noext", "NOEXT"},             {"two.dots.bin", "TWO.DOTS"},
      {"trailing-.bin", ""},              {"", ""},                       {"/folder/", ""},
  };
  for (const auto& [path, token] : cases) EXPECT_EQ(KestralonV4::bios_model_token(path), token) << path;
}

TEST_F(BiosValidation, AMissingImageIsFoundByItsModelTokenBesideItOrInBios) {
  using KestralonV4::resolve_bios_rom;
  EXPECT_EQ(resolve_bios_rom(fs::path()), fs::path());
  // Another model's token is no match; a dashed name has another token.
  file("SCPH-1001.bin", "dashed");
  file("SCPH5501.bin", "other model");
  file("scph1001.txt", "not an image");
  const fs::path wanted = dir_ / "SCPH1001.BIN";
  EXPECT_EQ(resolve_bios_rom(wanted), wanted);
  // In the bios subfolder, then beside it (which wins).
  fs::create_directories(dir_ / "bios");
  std::ofstream(dir_ / "bios" / "Scph1001.Rom") << "in bios";
  EXPECT_EQ(resolve_bios_rom(wanted), dir_ / "bios" / "Scph1001.Rom");
  const fs::path beside = file("scph1001.rom", "beside");
  EXPECT_EQ(resolve_bios_rom(wanted), beside);
  // An existing file is itself; a folder is searched for by its own token.
  EXPECT_EQ(resolve_bios_rom(dir_ / "SCPH-1001.bin"), dir_ / "SCPH-1001.bin");
  fs::create_directories(dir_ / "sub" / "scph5501.bin");
  EXPECT_EQ(resolve_bios_rom(dir_ / "sub" / "scph5501.bin"), dir_ / "sub" / "scph5501.bin");
  fs::create_directories(dir_ / "scph5501.rom");  // a folder with a matching name is no file
  EXPECT_EQ(resolve_bios_rom(dir_ / "missing" / "x.bin"), dir_ / "missing" / "x.bin");
  EXPECT_EQ(resolve_bios_rom(dir_.path(), "SCPH5501"), dir_ / "SCPH5501.bin");
  EXPECT_EQ(resolve_bios_rom(dir_.path(), ""), fs::path());
  EXPECT_EQ(resolve_bios_rom(dir_ / "nowhere", "SCPH5501"), fs::path());
}

}  // namespace
