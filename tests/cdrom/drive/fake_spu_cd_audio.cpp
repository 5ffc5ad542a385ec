// The SPU's CD audio ring as the drive tests see it: a recorder of every
// push and reset.
#include <cstdint>
#include <vector>

#include "cdrom/drive/drive_rig.h"
#include "core/psx_cycles.h"

namespace cd_rig {

std::vector<int16_t>& pushed_frames() {
  static std::vector<int16_t> frames;
  return frames;
}

std::vector<int>& push_sizes() {
  static std::vector<int> sizes;
  return sizes;
}

std::vector<uint64_t>& push_cycles() {
  static std::vector<uint64_t> cycles;
  return cycles;
}

int& audio_resets() {
  static int resets = 0;
  return resets;
}

void clear_audio() {
  pushed_frames().clear();
  push_sizes().clear();
  push_cycles().clear();
  audio_resets() = 0;
}

}  // namespace cd_rig

void spu_cd_audio_push(const int16_t* frames, int count) {
  if (!frames || count <= 0) return;
  cd_rig::pushed_frames().insert(cd_rig::pushed_frames().end(), frames, frames + 2 * count);
  cd_rig::push_sizes().push_back(count);
  cd_rig::push_cycles().push_back(psx_cycle_count);
}

void spu_cd_audio_reset() { ++cd_rig::audio_resets(); }

