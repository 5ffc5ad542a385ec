// An MSNP blob from outside (a savestate, a rewind point, a peer's snapshot):
// whatever it holds, validation never crashes. The container validates the
// blob before it reads it; reading then hands each provider exactly its own
// record. Reading a blob that did not validate (no caller does) may hand a
// provider a record of another length, but never a byte outside the blob.
// A capture afterwards validates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_snapshot.h"

namespace {

uint8_t g_state[2][8];
uint32_t g_read_length[2];
bool g_validated = false;
const uint8_t* g_blob = nullptr;
size_t g_blob_length = 0;

template <int K>
struct Provider {
  static uint32_t size() { return K == 0 ? 8 : 3; }
  static int write(uint8_t* dst, uint32_t n) {
    std::memcpy(dst, g_state[K], n);
    return 1;
  }
  static int validate(const uint8_t*, uint32_t n) { return n == size(); }
  static void read(const uint8_t* data, uint32_t n) {
    if (n && (data < g_blob || n > g_blob_length || data - g_blob > static_cast<ptrdiff_t>(g_blob_length - n)))
      std::abort();  // a record reaching outside the blob
    if (g_validated && n != size()) std::abort();  // a checked blob handed a record of another length
    if (n == size()) std::memcpy(g_state[K], data, n);
    g_read_length[K] = n;
  }
};

int legacy_validate(const uint8_t*, uint32_t n) { return n < 64; }

void set_up() {
  static KestralonV4::ModPackage packages[2];
  packages[0].id = "demo.one";
  packages[1].id = "demo.two";
  KestralonV4::RuntimeMods& s = KestralonV4::state();
  s.initialized = true;
  s.plan_installed = true;
  s.committed.ok = true;
  s.committed.packages = {&packages[0], &packages[1]};
  static const ModSnapshotProvider one{1, Provider<0>::size, Provider<0>::write, Provider<0>::validate,
                                       Provider<0>::read, nullptr};
  static const ModSnapshotProvider two{2, Provider<1>::size, Provider<1>::write, Provider<1>::validate,
                                       Provider<1>::read, nullptr};
  psx_mod_register_snapshot_provider("demo.one", &one);
  psx_mod_register_snapshot_provider("demo.two", &two);
  psx_mod_register_snapshot_guard("demo.legacy", nullptr, 5, legacy_validate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (set_up(), true);
  (void)ready;
  g_validated = psx_mod_snapshot_validate(data, size) != 0;
  g_read_length[0] = g_read_length[1] = 0;
  g_blob = data;
  g_blob_length = size;
  psx_mod_snapshot_read(data, size);
  if (g_validated && (g_read_length[0] != 8 || g_read_length[1] != 3)) std::abort();  // a provider was skipped
  uint8_t* blob = nullptr;
  size_t length = 0;
  if (!psx_mod_snapshot_capture(&blob, &length) || !blob) std::abort();
  g_validated = true;
  g_blob = blob;
  g_blob_length = length;
  if (!psx_mod_snapshot_validate(blob, length)) std::abort();
  std::free(blob);
  return 0;
}
