// libFuzzer target: the reference GPU timing model's state as input-route
// captures and machine snapshots carry it: the raster wire, the service wire,
// the "SGR1" block (checked only, or applied) and the source-exact raster
// path's texture-cache state. The first byte chooses the reader, the rest is
// its input. Any bytes must give a clean answer; an accepted input must be
// written back byte for byte, a refused one must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "render/sw/source_gpu_runtime.h"
#include "render/sw/sw_source_raster.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Form {
  std::size_t (*bytes)();
  void (*write)(void*);
};

Bytes written(const Form& f) {
  Bytes b(f.bytes());
  f.write(b.data());
  return b;
}

int read_sgr1_checked(const void* d, std::size_t n) { return source_gpu_runtime_snapshot_read(d, n, 0); }
int read_sgr1_applied(const void* d, std::size_t n) { return source_gpu_runtime_snapshot_read(d, n, 1); }
int read_cache(const void* d, std::size_t n) { return sw_source_texture_snapshot_read(d, n, 1); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  psx_cycles_reset_for_boot();
  g_psx_cpu_step_boundary_callback = nullptr;
  source_gpu_runtime_init();
  sw_source_texture_control(0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 5;
  const uint8_t* in = data + 1;
  const std::size_t n = size - 1;
  const Form raster{source_gpu_raster_wire_bytes, source_gpu_raster_wire_write};
  const Form service{source_gpu_service_wire_bytes, source_gpu_service_wire_write};
  const Form sgr1{source_gpu_runtime_snapshot_bytes, source_gpu_runtime_snapshot_write};
  const Form cache{sw_source_texture_snapshot_bytes, sw_source_texture_snapshot_write};
  const Form* forms[5] = {&raster, &service, &sgr1, &sgr1, &cache};
  int (*readers[5])(const void*, std::size_t) = {source_gpu_raster_wire_read, source_gpu_service_wire_read,
                                                 read_sgr1_checked, read_sgr1_applied, read_cache};
  // Every form before, so a refusal can be seen to change nothing anywhere.
  const Bytes before[4] = {written(raster), written(service), written(sgr1), written(cache)};
  const int ok = readers[which](in, n);
  if (ok && which != 2) {
    const Bytes after = written(*forms[which]);
    if (after.size() != n || std::memcmp(after.data(), in, n) != 0) std::abort();
    return 0;
  }
  const Bytes now[4] = {written(raster), written(service), written(sgr1), written(cache)};
  for (int i = 0; i < 4; ++i)
    if (now[i] != before[i]) std::abort();
  return 0;
}
