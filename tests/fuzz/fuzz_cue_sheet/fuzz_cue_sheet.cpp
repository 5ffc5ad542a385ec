// Fuzz target: cue sheet text, parsed and mounted over small image files of
// the names the test disc's sheets use; the mounted image is read at its
// edges and its Q records are made. A sheet the reader mounts must describe
// tracks 1..N in order, each starting inside the disc, its pregap no later
// than its start and every start no earlier than the one before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "fuzz/disc_fuzz_util.h"

namespace {

void setup() {
  const auto& dir = disc_fuzz::make_folder();
  const std::string raw = disc_fuzz::raw_sectors(6);
  for (const char* name : {"disc.bin", "tracks.bin", "mode1.bin", "a.bin", "Track 01.bin", "m2336.bin"})
    disc_fuzz::write_file(dir / name, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  const std::string cooked(2048 * 3, 'c');
  disc_fuzz::write_file(dir / "disc.iso", reinterpret_cast<const uint8_t*>(cooked.data()), cooked.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size > 64 * 1024) return 0;
  const auto& dir = fuzz_scratch::folder();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The local reading is what the mount reads from the file (sheet.cue in
  // the same folder, well inside the cue sheet size limit), so it is kept
  // for the checks of a mounted sheet rather than read once more.
  KestralonV4::CueSheet sheet;
  for (const auto trust : {KestralonV4::CueSheetTrust::local, KestralonV4::CueSheetTrust::foreign}) {
    KestralonV4::CueSheet s = KestralonV4::parse_cue_sheet_text(text, dir, trust);
    (void)s.usable();
    (void)s.data_file_index();
    if (trust == KestralonV4::CueSheetTrust::local) sheet = std::move(s);
  }
  disc_fuzz::write_file(dir / "sheet.cue", data, size);
  PS1::ISOReader r;
  if (r.Open((dir / "sheet.cue").string())) {
    if (!sheet.error.empty()) abort();  // a sheet that cannot describe a CD was mounted
    if (static_cast<size_t>(r.TrackCount()) != (sheet.tracks.empty() ? 1 : sheet.tracks.size())) abort();
    uint32_t previous = 0;
    for (int n = 1; n <= r.TrackCount(); ++n) {
      if (!sheet.tracks.empty() && sheet.tracks[static_cast<size_t>(n - 1)].number != n) abort();
      const uint32_t start = r.TrackStartLBA(n), pregap = r.TrackPregapLBA(n);
      if (start >= r.GetSectorCount() || pregap > start || start < previous) abort();
      previous = start;
    }
    uint8_t sector[2352];
    uint8_t q[12];
    bool valid = false;
    const uint32_t count = r.GetSectorCount();
    for (uint32_t lba : {0u, 1u, count / 2, count ? count - 1 : 0u, count, 0xFFFFFFFFu}) {
      r.ReadSector(lba, sector);
      r.ReadRawSector(lba, sector);
      r.ReadSubChannelQ(lba, q, &valid);
    }
    for (int n = 0; n <= r.TrackCount() + 1; ++n) {
      r.ReadSubChannelQ(r.TrackPregapLBA(n), q, &valid);
      r.ReadSubChannelQ(r.TrackStartLBA(n), q, &valid);
    }
    (void)r.ListFiles("");
  }
  bool raw = false;
  PS1::ISOReader::FirstFileIsRaw((dir / "sheet.cue").string(), &raw);
  return 0;
}
