// Fuzz target: CHD files: the header, the map, the metadata chain and every
// hunk through the codecs, then the image mounted on it and read.
#include <cstdint>
#include <vector>

#include "disc/chd.h"
#include "disc/iso_reader.h"
#include "fuzz/disc_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  const auto path = disc_fuzz::make_folder() / "in.chd";
  disc_fuzz::write_file(path, data, size);

  ChdFile* f = nullptr;
  if (chd_open(path.c_str(), kChdOpenRead, nullptr, &f) == kChdNone) {
    const ChdHeader* h = chd_get_header(f);
    char text[256];
    for (uint32_t i = 0; i < 4; ++i) {
      chd_get_metadata(f, chd_tag("CHT2"), i, text, sizeof text, nullptr, nullptr, nullptr);
      chd_get_metadata(f, chd_tag("CHTR"), i, text, sizeof text, nullptr, nullptr, nullptr);
    }
    std::vector<uint8_t> hunk(h->hunk_bytes);
    for (uint32_t i = 0; i < h->hunk_count && i < 64; ++i) chd_read(f, i, hunk.data());
    chd_close(f);
  }

  PS1::ISOReader r;
  if (r.Open(path.string())) {
    uint8_t sector[2352];
    const uint32_t count = r.GetSectorCount();
    for (uint32_t lba = 0; lba < count && lba < 256; ++lba) {
      r.ReadRawSector(lba, sector);
      r.ReadSector(lba, sector);
    }
    r.ReadSector(count, sector);
    (void)r.ListFiles("");
  }
  return 0;
}
