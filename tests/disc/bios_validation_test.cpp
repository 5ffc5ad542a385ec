// BIOS images at launch: which back end owns a file, making it active, and
// what the player is told when none does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "disc/bios_validation.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, std::string>> s_messages;
void note_message(const char* title, const char* text) { s_messages.emplace_back(title, text); }

void no_dispatch(CPUState*, uint32_t) {}
uint32_t no_call(CPUState*, uint32_t, uint32_t) { return 0; }

class BiosValidation : public ::testing::Test {
 protected:
  BiosValidation() {
    dir_ = fs::temp_directory_path() / ("kestralon-bios-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    s_messages.clear();
    bios_set_player_message_sink(note_message);
  }
  ~BiosValidation() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    bios_set_player_message_sink(nullptr);
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

std::string image_bytes(char fill, size_t size = 524288) { return std::string(size, fill); }
uint32_t crc_of(const std::string& bytes) { return crc32_compute(bytes.data(), bytes.size()); }

// The registry is process-wide: the back ends are registered once, in slot
// order: a selectable image, a bundled image, and a second selectable back end
// for the very same file as the first.
const PsxBiosImage& registered(int which) {
  static PsxBiosImage images[3];
  static PsxBiosBackend backends[3];
  static bool done = false;
  if (!done) {
    done = true;
    const std::string a = image_bytes('a'), b = image_bytes('b');
    images[0] = {0, 0, 0, 0, 0, 524288, crc_of(a), 0, "", "SCPH-1001", 0};
    images[1] = {0, 0, 0, 0, 0, 524288, crc_of(b), 0, "", "OPEN-BIOS", 1};
    images[2] = {0, 0, 0, 0, 0, 524288, crc_of(a), 0, "", "SECOND", 0};
    for (int i = 0; i < 3; ++i) {
      backends[i] = {&images[i], no_dispatch, no_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};
      psx_bios_register(&backends[i]);
    }
  }
  return images[which];
}

TEST_F(BiosValidation, TheBackEndWithTheFilesSizeAndCrcIsMadeActive) {
  registered(0);
  uint32_t crc = 0;
  uint64_t size = 0;
  const fs::path a = file("a.bin", image_bytes('a'));
  const PsxBiosBackend* owner = bios_backend_for_file(a, &crc, &size);
  ASSERT_NE(owner, nullptr);
  EXPECT_STREQ(owner->image->image_id, "SCPH-1001");  // the first slot wins
  EXPECT_EQ(size, 524288u);
  EXPECT_EQ(crc, crc_of(image_bytes('a')));
  EXPECT_TRUE(validate_bios_for_launch(a));
  EXPECT_EQ(psx_bios_active_backend(), owner);
  EXPECT_TRUE(s_messages.empty());
  // An image that only the bundled back end takes is accepted as well.
  EXPECT_TRUE(validate_bios_for_launch(file("b.bin", image_bytes('b'))));
  EXPECT_STREQ(psx_bios_image.image_id, "OPEN-BIOS");
}

TEST_F(BiosValidation, AnImageNoBackEndTakesIsAMismatchNamingTheAcceptedImages) {
  registered(0);
  struct Case {
    std::string name;
    std::string bytes;  // empty with missing: the file does not exist
    bool missing;
    std::string size_crc;
  };
  const std::string c = image_bytes('c');
  const std::string short_a = image_bytes('a', 524287);
  char c_crc[64], short_crc[64];
  std::snprintf(c_crc, sizeof c_crc, "524288 bytes, CRC32 %08X", crc_of(c));
  std::snprintf(short_crc, sizeof short_crc, "524287 bytes, CRC32 %08X", crc_of(short_a));
  const Case cases[] = {
      {"c.bin", c, false, c_crc},
      {"short.bin", short_a, false, short_crc},
      {"empty.bin", "", false, "0 bytes, CRC32 00000000"},
      {"missing.bin", "", true, "0 bytes, CRC32 00000000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s_messages.clear();
    const fs::path p = k.missing ? dir_ / k.name : file(k.name, k.bytes);
    EXPECT_EQ(bios_backend_for_file(p), nullptr);
    EXPECT_FALSE(validate_bios_for_launch(p));
    ASSERT_EQ(s_messages.size(), 1u);
    EXPECT_EQ(s_messages[0].first, "BIOS Mismatch");
    EXPECT_EQ(s_messages[0].second,
              "That BIOS (" + k.size_crc +
                  ") is not an image this build was compiled from.\n\nThis build accepts: SCPH-1001 (512 KB), "
                  "SECOND (512 KB)\n\nThe compiled-in code would execute against mismatched data and crash.");
  }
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
  EXPECT_EQ(resolve_bios_rom(dir_, "SCPH5501"), dir_ / "SCPH5501.bin");
  EXPECT_EQ(resolve_bios_rom(dir_, ""), fs::path());
  EXPECT_EQ(resolve_bios_rom(dir_ / "nowhere", "SCPH5501"), fs::path());
}

TEST(BiosLabels, ExpectedImageLabel) { EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN"); }

}  // namespace
