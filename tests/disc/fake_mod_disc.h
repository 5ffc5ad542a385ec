#pragma once
// A stand-in for the mod runtime's disc services, driven by tables the tests
// fill: data extents appended to the disc, appended CD audio tracks (samples
// of their own or a region of the image) and sector patches. reset() installs
// it as the disc library's mod link in place of the runtime's services; empty
// tables give the runtime's neutral answers.

#include <cstdint>
#include <string>
#include <vector>

namespace fake_mod_disc {

struct Extent {
  uint32_t start;
  uint32_t count;
};
struct AudioTrack {
  uint32_t start;
  uint32_t count;
  bool image_region;      // read from the image at source_start + (lba - start)
  uint32_t source_start;
};
struct Patch {
  uint32_t lba;
  int raw;          // 1: offset into the 2,352-byte sector; 0: into the user data
  uint32_t offset;
  uint8_t value;
};

struct Tables {
  bool enabled = true;  // the runtime's disc changes are switched on
  std::vector<Extent> extents;
  std::vector<AudioTrack> tracks;
  std::vector<Patch> patches;
  int patch_calls = 0;
  std::string effective_path;
};

Tables& tables();
void reset();

// The 2,336 bytes an extent stores for the LBA (subheader 00 00 08 00 twice,
// then a pattern of the LBA).
std::vector<uint8_t> extent_stored(uint32_t lba);
// The 2,352 bytes of samples an appended track holds for the LBA.
std::vector<uint8_t> track_samples(uint32_t lba);

}  // namespace fake_mod_disc
