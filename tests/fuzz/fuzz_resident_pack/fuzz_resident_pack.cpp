// A resident pack's ".pack" cache file from outside: the whole loader (sizes,
// table digest, bounds of every record, blob digests), then every query over
// a pack it accepted. The file count and key are taken from the input's own
// header so the fuzzer reaches past the key check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz/fuzz_scratch.h"
#include "mods/runtime/mod_resident.h"

using namespace KestralonV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzz_scratch::folder() / "input.pack";
  if (!fuzz_scratch::write_file(file, data, size)) return 0;
  uint32_t files = 0;
  uint8_t key[32] = {};
  if (size >= 56) {
    std::memcpy(&files, data + 12, 4);
    std::memcpy(key, data + 24, 32);
  }
  PSXResidentPack* pack = resident_load_pack_file(file, files, key);
  if (!pack) return 0;
  if (psx_resident_file_count(pack) != files) std::abort();
  for (uint32_t i = 0; i < files; ++i) {
    uint32_t bytes = 0, padded = 0;
    const uint8_t* p = psx_resident_file(pack, i, &bytes, &padded);
    if (!p || bytes > padded || padded % 2048) std::abort();
    volatile uint8_t sink = padded ? p[padded - 1] : 0;
    (void)sink;
    const uint32_t lba = psx_resident_file_lba(pack, i);
    uint32_t at = 0;
    if (const uint8_t* q = psx_resident_find_lba(pack, lba, 1, &at)) sink = q[0];
  }
  for (uint32_t i = 0; i < psx_resident_derived_count(pack); ++i) {
    uint32_t bytes = 0;
    const uint8_t* p = psx_resident_derived(pack, i, nullptr, nullptr, nullptr, &bytes);
    if (!p) std::abort();
    volatile uint8_t sink = bytes ? p[bytes - 1] : 0;
    (void)sink;
  }
  resident_free_pack(pack);
  return 0;
}
