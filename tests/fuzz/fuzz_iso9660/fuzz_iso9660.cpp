// Fuzz target: an ISO 9660 volume. The input is the image from the volume
// descriptor (LBA 16) on; the directories are walked one level down, files
// are looked up and read, and the boot executable is searched for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/disc_boot_image.h"
#include "disc/iso_reader.h"
#include "fuzz/disc_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::vector<uint8_t> image(16 * 2048, 0);
  image.insert(image.end(), data, data + size);
  image.resize((image.size() + 2047) / 2048 * 2048, 0);
  const auto path = disc_fuzz::make_folder() / "in.iso";
  disc_fuzz::write_file(path, image.data(), image.size());

  PS1::ISOReader r;
  if (!r.Open(path.string())) return 0;
  std::vector<uint8_t> buf(64 * 1024);
  for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
    if (e.is_directory) {
      for (const PS1::ISOFileEntry& s : r.ListFiles(e.name)) r.ReadFile(e.name + "/" + s.name, buf.data(), buf.size());
    } else {
      r.ReadFile(e.name, buf.data(), buf.size());
    }
  }
  PS1::ISOFileEntry e;
  r.FindFile("SYSTEM.CNF", e);
  r.FindFile("\\DATA/X", e);
  r.Close();
  uint32_t text_size = 0;
  std::string name;
  if (uint8_t* text = psx_read_disc_boot_image("", path.string(), &text_size, &name)) std::free(text);
  return 0;
}
