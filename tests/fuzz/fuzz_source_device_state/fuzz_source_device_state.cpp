// libFuzzer target: the state the machine-snapshot container carries for the
// reference-profile root counters (their 60-byte wire), the DMA source model
// (its 296-byte wire) and the MDEC source model (the 913-byte tail of the
// MDEC section), with every model on. The first byte chooses the reader.
// Any bytes must give a clean answer; an accepted input must be written back
// byte for byte, a refused one must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/timers.h"
#include "core/timers_source.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/mdec.h"
#include "gpu/mdec_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes timer_wire() {
  Bytes b(timers_source_wire_bytes());
  timers_source_wire_write(b.data());
  return b;
}

Bytes dma_wire() {
  Bytes b(dma_src_wire_bytes());
  dma_src_wire_write(b.data());
  return b;
}

Bytes mdec_tail() {
  Bytes b(kMdecSourceTailBytes);
  PstWriter w = pst_writer(b.data(), b.size());
  mdec_source_tail_write(w);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("PSX_INPUT_ROUTE_FILE", "route.psxrpl", 1);
  setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster", 1);
  setenv("PSX_TIMER1_MODEL", "refcore-2.2.2", 1);
  setenv("PSX_TIMER2_MODEL", "refcore-2.2.2", 1);
  setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
  setenv("PSX_CD_DMA_MODEL", "refcore-2.2.2", 1);
  setenv("PSX_INPUT_ROUTE_DMA_MODEL", "refcore-2.2.2-otc", 1);
  setenv("PSX_MDEC_SOURCE_MODEL", "refcore-2.3", 1);
  timers_init();
  dma_init();
  mdec_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 3;
  const uint8_t* in = data + 1;
  const std::size_t n = size - 1;
  const Bytes before[3] = {timer_wire(), dma_wire(), mdec_tail()};
  int ok = 0;
  switch (which) {
    case 0: ok = timers_source_wire_read(in, n); break;
    case 1: ok = dma_src_wire_read(in, n); break;
    default: {
      MdecSourceTail t{};
      ok = mdec_source_tail_parse(in, n, source_mdec.block_cycles, &t) ? 1 : 0;
      if (ok) mdec_source_tail_install(t);
      break;
    }
  }
  if (ok) {
    const Bytes after = which == 0 ? timer_wire() : which == 1 ? dma_wire() : mdec_tail();
    if (after.size() != n || std::memcmp(after.data(), in, n) != 0) std::abort();
    return 0;
  }
  const Bytes now[3] = {timer_wire(), dma_wire(), mdec_tail()};
  for (int i = 0; i < 3; ++i)
    if (now[i] != before[i]) std::abort();
  return 0;
}
