// Fuzz target: what identification and the launch check make of an image.
// The input is the image from its volume descriptor (LBA 16) on, mounted as a
// cooked image: the descriptor, SYSTEM.CNF and the boot serial scan, the
// expected serial, the CRC, the fingerprint and the netplay requirement.
#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_identity.h"
#include "disc/disc_launch.h"
#include "fuzz/disc_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::vector<uint8_t> image(16 * 2048, 0);
  image.insert(image.end(), data, data + size);
  image.resize((image.size() + 2047) / 2048 * 2048, 0);
  const auto path = disc_fuzz::make_folder() / "in.iso";
  disc_fuzz::write_file(path, image.data(), image.size());

  KestralonV4::NetplayDiscExpect expect;
  expect.require_cue = true;
  expect.required_tracks = 1;
  expect.check_leadout = true;
  expect.required_leadout_lba = static_cast<uint32_t>(image.size() / 2048);
  KestralonV4::identify_disc(path, "abcd_123.45", 0x12345678u, true, true, &expect);
  (void)validate_disc_image(path, "SLUS-99999");
  return 0;
}
