// Replay files from anywhere: any bytes through the PSXRTI3 reader. The
// reader must never read, allocate or index beyond what the bytes allow,
// and an accepted file must hold what its summary says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "state/input_route_v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* meta = new InputRouteDescription;
  static auto* extras = new ReplayExtras;
  static auto* steps = new ReplayStep[kReplayStepCapacity];
  static auto* markers = new InputRouteMarker[kRouteMarkerCapacity];
  static auto* checkpoints = new InputRouteCheckpoint[kRouteCheckpointCapacity];
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
  if (!f) return 0;
  if (size == 0) std::fgetc(f);  // an empty file
  const char* why = input_route_v3_read_impl_capacity(f, meta, steps, markers, checkpoints, extras);
  std::fclose(f);
  if (why) return 0;
  // What an accepted replay promises its players.
  uint64_t frames = 0;
  for (uint32_t i = 0; i < meta->step_count; ++i) frames += steps[i].count;
  if (frames != meta->frame_count || meta->step_count > kReplayStepCapacity) std::abort();
  if (meta->marker_count == 0 || markers[meta->marker_count - 1].frame != meta->frame_count) std::abort();
  if (meta->checkpoint_count == 0 || checkpoints[meta->checkpoint_count - 1].frame != meta->frame_count) std::abort();
  const uint64_t end = static_cast<uint64_t>(size);
  if (extras->anchor_present &&
      (extras->anchor_length == 0 || static_cast<uint64_t>(extras->anchor_offset) + extras->anchor_length > end))
    std::abort();
  if (extras->cards_present &&
      static_cast<uint64_t>(extras->cards_offset) + kReplayCardBytes * __builtin_popcount(extras->card_mask) > end)
    std::abort();
  if (extras->digest_count && static_cast<uint64_t>(extras->digests_offset) + 4 + 20ull * extras->digest_count > end)
    std::abort();
  return 0;
}
