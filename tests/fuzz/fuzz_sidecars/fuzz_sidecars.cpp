// libFuzzer target: the sidecar files (bios.cfg, disc.cfg, rom.cfg) as the
// setup host and the launcher model read them, whatever they hold.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/launcher_model.h"

// Writes the input's bytes unchanged to all three sidecar files, then runs the launcher's and the
// setup host's readers over them in turn. Their results are ignored, so an input fails only by
// crashing a reader or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer runs on the first input only; later inputs reuse its environment and
  // working directory, and if chdir failed they all return at once.
  static const bool s_setup = [] {
    const std::filesystem::path& root = fuzz_scratch::folder();
    ::setenv("KESTRALON_BIOS_DIR", (root / "shared").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    std::filesystem::create_directories(root / "build");
    return ::chdir(root.c_str()) == 0;
  }();
  if (!s_setup) return 0;
  const std::filesystem::path& root = fuzz_scratch::folder();
  for (const char* name : {"bios.cfg", "disc.cfg", "rom.cfg"})
    if (!fuzz_scratch::write_file(root / name, data, size)) return 0;
  char line[1100];
  read_line_file((root / "bios.cfg").string(), line, sizeof line);
  char first[1024];
  lm_read_first_line((root / "rom.cfg").c_str(), first);
  // The bare name resolves against the working directory, which the setup made the scratch folder.
  lm_try_cached_rom_name("rom.cfg", first);
  codegen_host_reset_for_tests();
  std::snprintf(g_codegen.project_root, sizeof g_codegen.project_root, "%s", root.c_str());
  std::snprintf(g_codegen.product_exe, sizeof g_codegen.product_exe, "%s", (root / "build/product").c_str());
  char bios[1100];
  resolve_bios_arg(bios, sizeof bios);
  codegen_retail_bios_chosen();
  // Clears what an earlier input may have left, so the sync starts with no disc.cfg beside the
  // product; remove just returns false when there is none.
  std::filesystem::remove(root / "build/disc.cfg");
  sync_project_disc_cfg_to_product((root / "build/product").c_str());
  return 0;
}
