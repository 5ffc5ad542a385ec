#pragma once
// Test overlays and caches: the libraries the build compiled
// (build/tests/exec/overlays), a private cache folder to put them in with
// controlled permissions, manifests made from the words a test puts into RAM,
// and a machine with a fresh, active loader.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "exec_fixture.h"
#include "test_files.h"

namespace exec_test {

inline std::filesystem::path overlay_build_dir() {
  return std::filesystem::path(KESTRALON_TEST_BINARY_DIR) / "tests/exec/overlays";
}
inline std::filesystem::path fixture_library(const std::string& name) {
  return overlay_build_dir() / "fixtures" / (name + ".so");
}
// The tag folder of a back end below a cache root, for game "testgame" and
// configuration hash 0.
inline std::filesystem::path tag_folder(const std::filesystem::path& root, const std::string& backend) {
  return root / "testgame" / backend / "linux-x64" / "cg19_68ad6057_gc00000000_f0";
}

// A private cache root. Folders are made 0755 and files 0644 (libraries 0755)
// whatever the umask, since the loader refuses anything group- or
// world-writable.
class TestCache {
 public:
  TestCache() : dir_("overlay-cache") {}
  const std::filesystem::path& root() const { return dir_.path(); }

  std::filesystem::path folder(const std::string& backend, const std::string& sub = "") {
    std::filesystem::path f = tag_folder(root(), backend);
    if (!sub.empty()) f /= sub;
    make_dirs(f);
    return f;
  }
  // Copies a library into folder under name, with its manifest text beside it.
  std::filesystem::path add(const std::filesystem::path& folder, const std::string& name,
                            const std::filesystem::path& library, const std::string& manifest) {
    const std::filesystem::path lib = folder / (name + ".so");
    std::filesystem::copy_file(library, lib, std::filesystem::copy_options::overwrite_existing);
    chmod(lib.c_str(), 0755);
    if (!manifest.empty()) write(folder / (name + ".ranges"), manifest);
    return lib;
  }
  // Copies the test cache the build made (both back ends) into this root;
  // `cache` names another of the build's caches (its back ends that exist).
  void copy_build_cache(const std::string& cache = "cache") {
    for (const char* backend : {"gcc", "tcc"}) {
      const std::filesystem::path from = tag_folder(overlay_build_dir() / cache, backend);
      if (!std::filesystem::is_directory(from)) continue;
      const std::filesystem::path to = folder(backend);
      for (const auto& f : std::filesystem::directory_iterator(from)) {
        if (!f.is_regular_file()) continue;
        const std::filesystem::path dst = to / f.path().filename();
        std::filesystem::copy_file(f.path(), dst, std::filesystem::copy_options::overwrite_existing);
        chmod(dst.c_str(), f.path().extension() == ".so" ? 0755 : 0644);
      }
    }
  }
  void write(const std::filesystem::path& file, const std::string& text) {
    test_files::write_file(file, text);
    chmod(file.c_str(), 0644);
  }

 private:
  void make_dirs(const std::filesystem::path& f) {
    std::filesystem::path at = root();
    for (const auto& part : std::filesystem::relative(f, root())) {
      at /= part;
      std::filesystem::create_directories(at);
      chmod(at.c_str(), 0755);
    }
  }
  test_files::TempDir dir_;
};

// One manifest entry over words that lie in guest RAM: its CRC is taken from
// RAM as it is now.
struct ManifestRange {
  uint32_t start;
  uint32_t size;
};
inline std::string manifest_entry(uint32_t entry, std::vector<ManifestRange> ranges) {
  uint32_t state = 0xFFFFFFFFu;
  for (const ManifestRange& r : ranges)
    state = crc32_update(state, g_psx_ram + ((r.start & 0x1FFFFFFFu) & g_psx_ram_mask), r.size);
  char line[64];
  std::snprintf(line, sizeof line, "F %08X %08X\n", entry, ~state);
  std::string text = line;
  for (const ManifestRange& r : ranges) {
    std::snprintf(line, sizeof line, "R %08X %X\n", r.start, r.size);
    text += line;
  }
  return text;
}

// The fixture's guest functions as MIPS words.
inline constexpr uint32_t kSum3 = 0x80100000u;  // v0 = a0 + a1 + a2
inline constexpr uint32_t kSum3Words[4] = {0x00851021u, 0x00461021u, 0x03E00008u, 0x00000000u};
inline constexpr uint32_t kBadEntry = 0x80100010u;
inline constexpr uint32_t kSelfMod = 0x80100020u;
inline constexpr uint32_t kHexEntry = 0x8010004Cu;
inline constexpr uint32_t kTierEntry = 0x80100060u;
inline constexpr uint32_t kMany = 0x80101000u;  // 20 entries, 16 bytes apart

// A machine after the session start with a fresh loader, made active.
class OverlayFixture : public ExecFixture {
 protected:
  TestCache cache;

  void SetUp() override {
    ExecFixture::SetUp();
    overlay_loader_reset_for_tests();
    overlay_loader_set_cache_identity(cache.root().c_str(), "testgame", 0);
    overlay_loader_set_active(1);
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    ExecFixture::TearDown();
  }

  // "jr ra; nop" at addr, and a manifest entry for it.
  std::string leaf(uint32_t addr) {
    put(addr, {0x03E00008u, 0});
    return manifest_entry(addr, {{addr, 8}});
  }
  std::string sum3() {
    put(kSum3, {kSum3Words[0], kSum3Words[1], kSum3Words[2], kSum3Words[3]});
    return manifest_entry(kSum3, {{kSum3, 16}});
  }
  // Registers a fixture library copied into the gcc (or tcc) folder.
  int load_fixture(const std::string& fixture, const std::string& manifest,
                   const std::string& backend = "gcc", const std::string& name = "00100000_00000001") {
    const std::filesystem::path lib =
        cache.add(cache.folder(backend), name, fixture_library(fixture), "S 80000000\n" + manifest);
    return load_one_dll_impl(lib.c_str(), nullptr);
  }
  uint64_t misses(int reason, uint32_t addr = 0x80100000u) {
    uint64_t above[13], kernel[13];
    overlay_loader_get_miss_reasons(above, kernel);
    return ((addr & 0x1FFF0000u) == 0 ? kernel : above)[reason];
  }
};

}  // namespace exec_test
