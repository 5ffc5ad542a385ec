// The overlay interface: the callbacks table and the checks by which a
// library is accepted or rejected.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "core/traps.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

// The table is read as a bare array of 60 pointers, so the checks fix positions, not member names:
// two members of one type could trade places and still compile, but a fixed slot would then hold
// the wrong address.
TEST(OverlayCallbacks, EverySlotIsFilledExceptSevenAndTheTableStaysPut) {
  PsxOverlayCallbacks* t = overlay_loader_callbacks();
  ASSERT_EQ(overlay_loader_callbacks(), t);
  const auto* slots = reinterpret_cast<void* const*>(t);
  for (int i = 0; i < 60; ++i) {
    if (i == 7)
      EXPECT_EQ(slots[i], nullptr);
    else
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
  EXPECT_EQ(slots[0], reinterpret_cast<void*>(&overlay_dispatch_call_probed));
  EXPECT_EQ(slots[3], reinterpret_cast<void*>(&overlay_cpu_charge));
  EXPECT_EQ(slots[9], static_cast<void*>(&g_psx_call_bail));
  EXPECT_EQ(slots[16], reinterpret_cast<void*>(&psx_native_bad_entry));
  EXPECT_EQ(slots[59], reinterpret_cast<void*>(&overlay_call_direct));
  // 38 is 0x26, the runtime value in the mismatch messages of OverlayAcceptance below, so a new
  // tag has to be entered in both places.
  EXPECT_EQ(overlay_loader_abi_tag(), 38u);
  EXPECT_EQ(overlay_loader_codegen_ver(), 19u);
  EXPECT_EQ(overlay_loader_codegen_hash(), 0x68AD6057u);
  EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

// The test cache's libraries export the interface and nothing else (tcc's
// linker adds its own reserved, underscore-named symbols besides).
TEST(OverlayCallbacks, TestOverlaysExportExactlyTheInterface) {
  const std::set<std::string> expected = {"overlay_abi", "overlay_init", "overlay_flush_cycles",
                                          "func_80100540", "func_8010059C", "func_801005C0",
                                          "func_801005F4", "func_80100800"};
  for (const char* backend : {"gcc", "tcc"}) {
    const std::filesystem::path lib =
        tag_folder(overlay_build_dir() / "cache", backend) / "00100000_00000001.so";
    // nm -D lists the dynamic symbols and --defined-only drops imports, so functions a library
    // merely uses do not count as its exports.
    const std::string cmd = "nm -D --defined-only '" + lib.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names, reserved;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::istringstream in(line);
      std::string addr, kind, name;
      in >> addr >> kind >> name;
      (name[0] == '_' ? reserved : names).insert(name);
    }
    // pclose gives the command's exit status, so a missing library or a failing nm stops the test
    // here, before an incomplete set of names is compared.
    ASSERT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(names, expected) << backend;
    if (std::string(backend) == "gcc") EXPECT_TRUE(reserved.empty());
  }
}

class OverlayAcceptance : public OverlayFixture {};

// Library and manifest decide together: "gcc" is refused with a P line or with an entry it does
// not export, yet is accepted at the end with the plain entry.
TEST_F(OverlayAcceptance, ARejectedLibraryIsClosedUnregisteredAndKept) {
  struct Case {
    const char* fixture;
    std::string manifest;  // after "S 80000000"
    const char* message;   // the last message up to the path
    bool stale_tag;        // counted as a wrong interface tag
  };
  const std::string entry = sum3();
  // 0x24 is 36 and 0x26 is 38. The bytes E2 80 94 are a dash in UTF-8; the space after them ends
  // the last escape, which would otherwise take in any hexadecimal digits that followed.
  const Case cases[] = {
      {"abi36", entry, "ABI/flavor mismatch: dll=0x24 runtime=0x26 \xE2\x80\x94 rejecting without pathname deletion: ", true},
      {"noabi", entry, "ABI/flavor mismatch: dll=0x0 runtime=0x26 \xE2\x80\x94 rejecting without pathname deletion: ", true},
      {"pair", entry, "DLL/manifest pair mismatch in ", false},
      {"gcc", "P 1122334455667788\n" + entry, "DLL/manifest pair mismatch in ", false},
      {"pair", "P 1122334455667789\n" + entry, "DLL/manifest pair mismatch in ", false},
      {"noinit", entry, "no overlay_init in ", false},
      {"lowercase", entry + manifest_entry(kHexEntry, {{kHexEntry, 4}}), "manifest/export mismatch in ", false},
      {"gcc", entry + "F 80012340 0\nR 80012340 8\n", "manifest/export mismatch in ", false},
      {"noflush", entry, "no ABI-v11 cycle flush export in ", false},
  };
  test_files::TempDir marks("overlay-init");
  const std::filesystem::path marker = marks / "init";
  // The marker file is the evidence that overlay_init ran: it must stay absent through the
  // rejected cases and exist after the accepted load. The variable is set before the first load so
  // that a wrongly run overlay_init would show.
  setenv("OV_FIXTURE_INIT_MARKER", marker.c_str(), 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const uint64_t rejected = overlay_loader_abi_rejected();
    // Files are numbered in table order: the seventh case becomes 00100006_00000001 and the eighth
    // 00100007_00000001. The exact-text checks below open these two again by name, so a case
    // inserted before them would break those checks.
    const std::string name = "0010000" + std::to_string(n++) + "_00000001";
    const std::filesystem::path lib =
        cache.add(cache.folder("gcc"), name, fixture_library(c.fixture), "S 80000000\n" + c.manifest);
    EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
    // rfind from position 0 finds the text at the very start or not at all, so this is a prefix
    // test.
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind(c.message, 0), 0u) << overlay_loader_last_msg();
    EXPECT_NE(std::string(overlay_loader_last_msg()).find(lib.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "overlay_init ran";
    EXPECT_TRUE(std::filesystem::exists(lib));
    EXPECT_EQ(overlay_loader_abi_rejected(), rejected + (c.stale_tag ? 1 : 0));
    EXPECT_EQ(overlay_loader_registered_count(), 0u);
  }
  // The second case also had a wrong tag, 0x0, but this message still shows 0x24: the first
  // mismatch is the one kept.
  EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()).rfind("ABI/flavor mismatch: dll=0x24", 0), 0u);

  // The exact texts of the export check: upper-case hexadecimal names only,
  // the first missing entry in manifest order.
  const std::filesystem::path folder = tag_folder(cache.root(), "gcc");
  char text[1024];
  std::snprintf(text, sizeof text, "manifest/export mismatch in %s: missing func_8010004C -- rejecting whole DLL",
                (folder / "00100006_00000001.so").c_str());
  const std::filesystem::path lower = folder / "00100006_00000001.so";
  // The last message now comes from the "noflush" case, so this passes only if a direct load of an
  // already rejected file examines it again and reports afresh.
  load_one_dll_impl(lower.c_str(), nullptr);
  EXPECT_STREQ(overlay_loader_last_msg(), text);
  std::snprintf(text, sizeof text, "manifest/export mismatch in %s: missing func_80012340 -- rejecting whole DLL",
                (folder / "00100007_00000001.so").c_str());
  load_one_dll_impl((folder / "00100007_00000001.so").c_str(), nullptr);
  EXPECT_STREQ(overlay_loader_last_msg(), text);

  // The same entry in an acceptable library: overlay_init runs, and the
  // entry is registered.
  EXPECT_EQ(load_fixture("gcc", entry), 1);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(overlay_loader_registered_count(), 1u);
  // The environment belongs to the whole process, so a marker path left set would still be seen by
  // tests that run later in it.
  unsetenv("OV_FIXTURE_INIT_MARKER");
}

TEST_F(OverlayAcceptance, AMatchingPairIdIsAccepted) {
  // The same library was refused above without a P line and with an id ending in 9 instead of 8.
  EXPECT_EQ(load_fixture("pair", "P 1122334455667788\n" + sum3()), 1);
  EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("loaded ", 0), 0u) << overlay_loader_last_msg();
}

TEST_F(OverlayAcceptance, ManifestProblemsLeaveTheLibraryToTheInterpreter) {
  const std::filesystem::path folder = cache.folder("gcc");
  const std::filesystem::path none = cache.add(folder, "00100000_00000001", fixture_library("gcc"), "");
  EXPECT_EQ(load_one_dll_impl(none.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "no/empty manifest " + (folder / "00100000_00000001.ranges").string() +
                " \xE2\x80\x94 DLL left to interpreter");
  // A KUSEG manifest in the KSEG0 folder.
  const std::filesystem::path kuseg =
      cache.add(folder, "00100000_00000002", fixture_library("gcc"), "S 00000000\nF 00100000 0\nR 80100000 10\n");
  // Entry 00100000 agrees with the manifest's own S record and lies in its range, so the
  // disagreement with the folder is what refuses the library.
  EXPECT_EQ(load_one_dll_impl(kuseg.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "manifest " + (folder / "00100000_00000002.ranges").string() +
                " names segment 0x00000000, not its directory's 0x80000000 -- DLL left to interpreter");
}

}  // namespace
}  // namespace exec_test
