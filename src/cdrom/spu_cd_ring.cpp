// The SPU's CD audio input ring as the drive feeds it: pushes, the reset
// when CD audio ends, and its counters. The ring itself belongs to the mixer,
// which reads it; these entry points stand in a unit of their own so that a
// program (or a test) with its own drive-side stand-ins for them can still
// link the mixer.
#include <algorithm>
#include <cstring>

#include "cdrom/audio_trace.h"
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"
#include "core/psx_cycles.h"
#include "base/zero_pages.h"

using namespace spu;

void spu_cd_audio_push(const int16_t* frames, int count) {
  spu_catch_up();
  if (!frames || count <= 0) return;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > kSpuCdRingFrames) {
    const uint32_t skip = n - kSpuCdRingFrames;
    cd_overflow_frames += skip;
    frames += 2 * static_cast<size_t>(skip);
    n = kSpuCdRingFrames;
  }
  if (cd_frame_count + n > kSpuCdRingFrames) {
    const uint32_t excess = cd_frame_count + n - kSpuCdRingFrames;
    cd_read_pos = (cd_read_pos + excess) % kSpuCdRingFrames;
    cd_frame_count -= excess;
    cd_overflow_frames += excess;
  }
  const uint32_t first = std::min(n, kSpuCdRingFrames - cd_write_pos);
  std::memcpy(&cd_ring[2 * cd_write_pos], frames, 4u * first);
  if (n > first) std::memcpy(&cd_ring[0], frames + 2 * static_cast<size_t>(first), 4u * (n - first));
  cd_write_pos = (cd_write_pos + n) % kSpuCdRingFrames;
  cd_frame_count += n;
  cd_push_frames += n;
  audio_trace_pcm(1, frames, static_cast<int>(n));
  audio_trace_event(7, static_cast<int32_t>(static_cast<uint32_t>(psx_get_cycle_count())), cd_frame_count);
}

void spu_cd_audio_reset() {
  psx::zero_fill_pages(cd_ring, sizeof(int16_t) * 2 * kSpuCdRingFrames);
  cd_read_pos = 0;
  cd_write_pos = 0;
  cd_frame_count = 0;
  cd_push_frames = 0;
  cd_overflow_frames = 0;
  cd_underflow_frames = 0;
}

void spu_cd_ring_stats(SpuCdRingStats* out) {
  if (!out) return;
  out->frames = cd_frame_count;
  out->pushed = cd_push_frames;
  out->overflow = cd_overflow_frames;
  out->underflow = cd_underflow_frames;
}
