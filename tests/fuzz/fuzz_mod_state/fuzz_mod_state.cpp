// The mod selections file state.toml from outside: whatever it holds, loading
// never crashes or hangs; a file that loads is saved, the saved file loads
// again, and saving that gives the same file (load, save, reload settles).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "mods/packages/mod_packages.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using test_files::read_file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using KestralonV4::ModPackageManager;
  const fs::path state = fuzz_scratch::folder() / "state.toml";
  if (!fuzz_scratch::write_file(state, data, size)) return 0;
  ModPackageManager store(fuzz_scratch::folder());
  std::string error;
  if (!store.load_state(&error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!store.save_state(&error)) std::abort();
  const std::string first = read_file(state);
  ModPackageManager again(fuzz_scratch::folder());
  if (!again.load_state(&error)) std::abort();  // the program wrote a file it cannot read
  if (again.selections.size() != store.selections.size() || again.quick_mods != store.quick_mods ||
      again.sources != store.sources)
    std::abort();
  if (!again.save_state(&error)) std::abort();
  if (read_file(state) != first) std::abort();  // saving never settles
  return 0;
}
