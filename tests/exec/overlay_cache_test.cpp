// The overlay cache index: scans, the interface-tag sweep, the resident
// marker, and the rule that nothing anyone else could have planted is opened.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "overlay_test_support.h"

namespace exec_test {
namespace {

class OverlayCacheScan : public OverlayFixture {
 protected:
  std::string leaf_manifest() { return "S 80000000\n" + leaf(kTierEntry); }
  static bool has_marker(const std::filesystem::path& folder) {
    return std::filesystem::exists(folder / ".abi_00000026.ok");
  }
};

TEST_F(OverlayCacheScan, AStaleLibraryIsSweptOutUntilItIsReplaced) {
  const std::filesystem::path folder = cache.folder("gcc");
  const std::filesystem::path good = cache.add(folder, "00100000_00000001", fixture_library("gcc"), leaf_manifest());
  const std::filesystem::path stale = cache.add(folder, "00100000_00000002", fixture_library("abi36"), leaf_manifest());
  scan_cache_dir();
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "abi preflight: rejected 1 stale DLL(s), kept 1 in " + folder.string());
  EXPECT_FALSE(has_marker(folder));
  EXPECT_TRUE(std::filesystem::exists(stale));
  ASSERT_EQ(overlay_cache_index().size(), 1u);
  EXPECT_EQ(overlay_cache_index()[0].path, good.string());
  EXPECT_EQ(overlay_cache_index()[0].tier, 2);
  EXPECT_EQ(overlay_loader_abi_rejected(), 1u);
  EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()),
            "ABI/flavor mismatch: runtime=0x26 dll=0x24; ABI tag 0x26 only; without pathname deletion: " +
                stale.string());

  // The next scan sweeps the folder again; once the library is replaced the
  // folder gets its marker and later scans open nothing.
  scan_cache_dir();
  EXPECT_FALSE(has_marker(folder));
  cache.add(folder, "00100000_00000002", fixture_library("gcc"), leaf_manifest());
  scan_cache_dir();
  EXPECT_TRUE(has_marker(folder));
  EXPECT_EQ(overlay_cache_index().size(), 2u);
  cache.add(folder, "00100000_00000003", fixture_library("abi36"), leaf_manifest());
  const uint64_t rejected = overlay_loader_abi_rejected();
  scan_cache_dir();
  EXPECT_EQ(overlay_loader_abi_rejected(), rejected) << "a marked folder is not swept";
  EXPECT_EQ(overlay_cache_index().size(), 3u);
}

TEST_F(OverlayCacheScan, IndexEntriesTakeTheirFolderTierAndSegment) {
  cache.add(cache.folder("gcc"), "00100000_00000001", fixture_library("gcc"), leaf_manifest());
  cache.add(cache.folder("tcc", "seg-kuseg"), "00100000_00000002_0000abcd", fixture_library("tcc"),
            "S 00000000\n" + manifest_entry(0x00100060u, {{0x80100060u, 8}}));
  cache.add(cache.folder("tcc", "seg-kseg1"), "00100000_00000003", fixture_library("tcc"), "");
  const std::filesystem::path resident =
      cache.add(cache.folder("gcc"), "0001F000_00000004", fixture_library("gcc"), leaf_manifest());
  cache.write(tag_folder(cache.root(), "gcc") / "0001F000_00000004.resident",
              "built by: kestralon bios resident shard v1\n");
  cache.write(tag_folder(cache.root(), "gcc") / "not-a-library.so", "x");
  std::filesystem::create_directory(tag_folder(cache.root(), "gcc") / "00100000_00000009.so");
  scan_cache_dir();
  const auto& idx = overlay_cache_index();
  ASSERT_EQ(idx.size(), 4u);
  for (const CacheIndexEntry& e : idx) {
    const std::string p = e.path;
    SCOPED_TRACE(p);
    EXPECT_EQ(e.tier, p.find("/gcc/") != std::string::npos ? 2 : 1);
    const uint32_t seg = p.find("seg-kuseg") != std::string::npos   ? 0x00000000u
                         : p.find("seg-kseg1") != std::string::npos ? 0xA0000000u
                                                                    : 0x80000000u;
    EXPECT_EQ(e.seg, seg);
    EXPECT_EQ(e.loaded_seen, -1);
    EXPECT_EQ(e.bios_resident, p == resident.string() ? 1 : 0);
  }
  EXPECT_EQ(overlay_cache_resident_marker((tag_folder(cache.root(), "gcc") / "x.sox").c_str()), 0);
  // A KUSEG library registers its entries in KUSEG.
  const std::filesystem::path kuseg = tag_folder(cache.root(), "tcc") / "seg-kuseg" / "00100000_00000002_0000abcd.so";
  EXPECT_EQ(load_one_dll_impl(kuseg.c_str(), nullptr), 1);
  cpu.gpr[31] = 0x80100800u;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x00100060u), 1);
  EXPECT_EQ(cpu.gpr[2], 1u);  // the tcc build answers its tier
  // The KUSEG candidate does not serve the KSEG0 address: that one is loaded
  // lazily from the gcc folder's KSEG0 library.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100060u), 1);
  EXPECT_EQ(cpu.gpr[2], 2u);
  EXPECT_EQ(overlay_loader_segment_native(), 1u);
  EXPECT_EQ(overlay_loader_segment_alias_interp(), 0u);
}

TEST_F(OverlayCacheScan, LibrariesOfAnotherGeneratorAreNamedWhenNothingElseIsThere) {
  const std::filesystem::path other = cache.root() / "testgame/gcc/linux-x64/cg19_68ad6057_gc00000001_f0";
  std::filesystem::create_directories(other);
  cache.add(other, "00100000_00000001", fixture_library("gcc"), leaf_manifest());
  scan_cache_dir();
  EXPECT_TRUE(overlay_cache_index().empty());
  EXPECT_EQ(std::string(overlay_loader_last_msg())
                .rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg19_68ad6057_gc00000000_f0 but "
                       "shards exist under gcc/cg19_68ad6057_gc00000001_f0.",
                       0),
            0u)
      << overlay_loader_last_msg();
}

// Opening a library runs its constructors: a library or folder that someone
// else could have written is refused before anything is opened.
TEST_F(OverlayCacheScan, AGroupWritableLibraryOrFolderIsNeverOpened) {
  test_files::TempDir marks("overlay-ctor");
  const std::filesystem::path marker = marks / "constructor-ran";
  setenv("OV_FIXTURE_CTOR_MARKER", marker.c_str(), 1);
  struct Case {
    const char* what;
    mode_t lib_mode;
    mode_t folder_mode;
    bool opened;
  } cases[] = {
      {"group-writable library", 0775, 0755, false},
      {"world-writable library", 0757, 0755, false},
      {"group-writable folder", 0755, 0775, false},
      {"owned and private", 0755, 0755, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(marker);
    const std::filesystem::path folder = cache.folder("gcc", "case" + std::to_string(n));
    const std::filesystem::path lib = cache.add(folder, "0010000" + std::to_string(n) + "_00000001",
                                                fixture_library("ctor"), leaf_manifest());
    ++n;
    chmod(lib.c_str(), c.lib_mode);
    chmod(folder.c_str(), c.folder_mode);
    overlay_cache_sweep_folder(folder.string());
    const int registered = load_one_dll_impl(lib.c_str(), nullptr);
    EXPECT_EQ(std::filesystem::exists(marker), c.opened);
    EXPECT_EQ(registered, c.opened ? 1 : 0);
    if (!c.opened) {
      EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("dlopen(" + lib.string() + ") failed: refused before opening: ", 0), 0u)
          << overlay_loader_last_msg();
      EXPECT_FALSE(std::filesystem::exists(folder / ".abi_00000026.ok"));
    }
    chmod(folder.c_str(), 0755);
  }
  unsetenv("OV_FIXTURE_CTOR_MARKER");
}

TEST_F(OverlayCacheScan, TheLibraryLayerReportsWhyNothingOpened) {
  char err[256] = "unchanged";
  EXPECT_EQ(psx_overlay_posix_library_open((cache.root() / "missing.so").c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "refused before opening: path does not resolve");
  const std::filesystem::path lib = cache.add(cache.folder("gcc"), "00100000_00000001", fixture_library("gcc"), "");
  void* h = psx_overlay_posix_library_open(lib.c_str(), err, sizeof err);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(psx_overlay_posix_library_entry(h, 0x8010004Cu), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_entry(h, 0x8010004Du), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "overlay_abi"), nullptr);
  psx_overlay_posix_library_close(h);
  psx_overlay_posix_library_close(nullptr);
}

}  // namespace
}  // namespace exec_test
