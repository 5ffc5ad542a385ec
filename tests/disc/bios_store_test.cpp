// The shared BIOS store and retail BIOS discovery near the executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "disc/bios_store.h"
#include "disc/bios_validation.h"
#include "disc_checks_util.h"
#include "fake_bios_module.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using disc_checks::crc_of;
using disc_checks::FakeBackend;
using disc_checks::forged_image;
using disc_checks::ScopedRegistry;

namespace {

// Sets (or, with nullopt, unsets) environment variables for a scope.
class ScopedEnv {
 public:
  // The old value is copied into saved_ before setenv or unsetenv runs, because the pointer from
  // getenv may not survive a change to the environment. An empty string is set as an empty
  // variable, which is a different state from nullopt's unset one.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // A variable that did not exist before is removed again rather than left empty, so later tests
  // see the environment as it was.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to compare against fixed lists. The
  // order is by byte: "SCPH5500.BIN" comes before "renamed.bin".
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a temporary folder and three registered back ends, two retail and one bundled.
// Member order matters: the image strings come before the back ends that take their CRCs, and
// registry_ comes last because it points at those back ends and must be destroyed first.
class BiosStore : public ::testing::Test {
 protected:
  BiosStore() { fake_bios_module::reset(); }
  // The fake module state and s_bios_exe_dir outlive the fixture, so both are cleared here or a
  // value set by one test would reach the next.
  ~BiosStore() override {
    fake_bios_module::reset();
    s_bios_exe_dir.clear();
  }
  fs::path file(const std::string& rel, const std::string& bytes) {
    const fs::path p = dir_ / rel;
    test_files::write_file(p, bytes);
    return p;
  }
  test_files::TempDir dir_{"biosstore"};
  // The three images have the same size and differ only in their fill byte, so the CRC alone tells
  // them apart.
  const std::string retail_ = std::string(524288, 'r');
  const std::string other_ = std::string(524288, 's');
  const std::string bundled_ = std::string(524288, 'o');
  FakeBackend retail_backend_{"SCPH-1001", crc_of(retail_), false};
  FakeBackend other_backend_{"SCPH-5500", crc_of(other_), false};
  FakeBackend bundled_backend_{"OPENBIOS", crc_of(bundled_), true};
  ScopedRegistry registry_{{&bundled_backend_.backend, &retail_backend_.backend, &other_backend_.backend}};
};

TEST_F(BiosStore, TheSharedFolderComesFromTheEnvironment) {
  const struct {
    std::optional<std::string> dir, xdg, home;
    std::string folder;
  } cases[] = {
      {"/b", "/x", "/h", "/b"},
      {"", "/x", "/h", "/x/kestralon/bios"},  // an empty value counts as unset
      {std::nullopt, "", "/h", "/h/.local/share/kestralon/bios"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::string(4096, 'd'), std::nullopt, std::nullopt, ""},  // too long
  };
  for (const auto& c : cases) {
    // All three variables are set or unset in every case, so the values of the machine running the
    // test cannot decide the result.
    ScopedEnv env({{"KESTRALON_BIOS_DIR", c.dir}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(shared_bios_folder(), fs::path(c.folder));
  }
}

// A fresh folder: storing the same image twice leaves one copy under the
// expected label and no temporary file; another accepted image is kept
// beside it under its own name; the bundled image is never kept.
TEST_F(BiosStore, StoringKeepsOneCopyOfEachRetailImage) {
  // Neither "fresh" nor "store" exists yet, so the first store has to create both levels.
  const fs::path store = dir_ / "fresh/store";
  ScopedEnv env({{"KESTRALON_BIOS_DIR", store.string()}});
  const fs::path source = file("picked/my-bios.bin", retail_);
  store_shared_retail_bios(source);
  store_shared_retail_bios(source);
  EXPECT_EQ(names_in(store), std::vector<std::string>{"SCPH1001.BIN"});
  EXPECT_EQ(test_files::read_file(store / "SCPH1001.BIN"), retail_);

  // Found by content whatever its name: a renamed copy counts as stored.
  fs::rename(store / "SCPH1001.BIN", store / "renamed.bin");
  store_shared_retail_bios(source);
  EXPECT_EQ(names_in(store), std::vector<std::string>{"renamed.bin"});

  store_shared_retail_bios(file("picked/other.bin", other_));
  store_shared_retail_bios(file("picked/bundled.bin", bundled_));
  store_shared_retail_bios(file("picked/unknown.bin", std::string(524288, 'u')));
  // The SCPH-5500 image is filed without its dash. The extra parentheses keep the macro from
  // splitting the braced list at its comma.
  EXPECT_EQ(names_in(store), (std::vector<std::string>{"SCPH5500.BIN", "renamed.bin"}));
}

TEST_F(BiosStore, AFolderThatCannotBeCreatedIsReportedAndNothingIsLeft) {
  // A regular file in the middle of the path makes creating the folder fail whatever the user's
  // permissions.
  file("blocker", "a file where the folder should be");
  ScopedEnv env({{"KESTRALON_BIOS_DIR", (dir_ / "blocker/bios").string()}});
  testing::internal::CaptureStderr();
  store_shared_retail_bios(file("picked/my-bios.bin", retail_));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 is a prefix test; the reason after the last colon is left open.
  EXPECT_EQ(err.rfind("kestralon: could not keep the BIOS in " + (dir_ / "blocker/bios").string() + ": ", 0), 0u)
      << err;
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"blocker", "picked"}));
}

TEST_F(BiosStore, TheFinderTakesOnlyAcceptedRetailImages) {
  const fs::path store = dir_ / "store";
  ScopedEnv env({{"KESTRALON_BIOS_DIR", store.string()}});
  EXPECT_EQ(find_shared_retail_bios(), fs::path());  // no folder yet
  // These bytes are a fully accepted image, so only the name can rule the file out.
  file("store/SCPH1001.BIN.part", retail_);
  file("store/bundled.bin", bundled_);
  // One byte is dropped, leaving 524287.
  file("store/short.bin", retail_.substr(1));
  file("store/unknown.bin", std::string(524288, 'u'));
  fs::create_directories(store / "folder.bin");
  EXPECT_EQ(find_shared_retail_bios(), fs::path());
  const fs::path kept = file("store/kept.bin", other_);
  EXPECT_EQ(find_shared_retail_bios(), kept);
}

TEST_F(BiosStore, DiscoveryLooksBesideTheExecutableThenAbove) {
  const fs::path exe = file("pkg/bin/kestralon", "");
  const char* argv0 = exe.c_str();
  EXPECT_EQ(discover_retail_bios_near(argv0), fs::path());
  // Another name, the bundled image, an unknown one: passed over.
  file("pkg/bin/bios/bios.bin", retail_);
  file("pkg/bin/bios/SCPH1001.BIN", bundled_);
  file("pkg/bin/firmware/scph-1001.bin", std::string(524288, 'u'));
  EXPECT_EQ(discover_retail_bios_near(argv0), fs::path());
  // A parent folder's bios folder is found when the executable's has none ...
  const fs::path above = file("pkg/bios/scph1001.bin", other_);
  // The file is named for one model but holds the SCPH-5500 image: the name gets it looked at, and
  // any accepted retail content will do.
  EXPECT_EQ(discover_retail_bios_near(argv0), above);
  // ... and the executable's own subfolders always come first.
  const fs::path own = file("pkg/bin/kestralon-v4/bios/SCPH-1001.BIN", retail_);
  EXPECT_EQ(discover_retail_bios_near(argv0), own);
}

TEST_F(BiosStore, DiscoveryTakesAKnownImageOnlyWhereItCanBeBuilt) {
  const fs::path exe = file("pkg/kestralon", "");
  // The forged CRC belongs to a known retail image but to none of the registered back ends, so the
  // first lookup finds nothing.
  const fs::path known = file("pkg/system/SCPH1001.BIN", forged_image('k', 0x37157331u));
  EXPECT_EQ(discover_retail_bios_near(exe.c_str()), fs::path());
  fake_bios_module::state().supported = 1;
  s_bios_exe_dir = (dir_ / "pkg").string();
  EXPECT_EQ(discover_retail_bios_near(exe.c_str()), known);
}

// With no back end registered at all only the expected image itself is taken.
TEST_F(BiosStore, WithoutBackEndsDiscoveryTakesOnlyTheExpectedImage) {
  // Hides the fixture's three back ends until the test ends.
  ScopedRegistry none({});
  const fs::path exe = file("pkg/kestralon", "");
  file("pkg/bios/SCPH1001.BIN", forged_image('5', 0xFF3EEB8Cu));  // SCPH-5500
  EXPECT_EQ(discover_retail_bios_near(exe.c_str()), fs::path());
  const fs::path expected = file("pkg/scph1001.bin", forged_image('1', 0x37157331u));
  EXPECT_EQ(discover_retail_bios_near(exe.c_str()), expected);
}

}  // namespace
