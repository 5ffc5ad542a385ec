// Fuzz target: a resumed route's disc relocation record, read against a
// two-disc roster whose local copies have known digests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disc/tas_relocation.h"
#include "fuzz/disc_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128 * 1024) return 0;
  const auto path = disc_fuzz::make_folder() / "record";
  disc_fuzz::write_file(path, data, size);
  static const std::map<std::filesystem::path, std::string> digests = {
      {"/l/1.cue", std::string(64, '1')}, {"/l/2.cue", std::string(64, '2')}};
  const std::vector<std::filesystem::path> roster = {"/r/1.cue", "/r/2.cue"};
  std::vector<std::filesystem::path> out;
  psx_tas_disc_relocation::load(
      path, std::string(64, 'a'), std::string(64, 'b'), roster, "/l/1.cue",
      [](const std::filesystem::path& p) {
        const auto it = digests.find(p);
        return it == digests.end() ? std::string() : it->second;
      },
      &out);
  return 0;
}
