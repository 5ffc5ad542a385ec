// disc_probe: a test-only look at disc images through the disc image reader,
// so scripts can compare what it reads with genisoimage, isoinfo, cd-info and
// chdman.
//
//   disc_probe --info IMAGE          sector count, tracks, volume, first file
//   disc_probe --ls IMAGE            "path<TAB>size<TAB>lba" for the root and
//                                    each directory below it
//   disc_probe --cat IMAGE PATH      ReadFile of PATH to standard output
//   disc_probe --boot IMAGE [EXE]    the boot executable's text to standard
//                                    output, its on-disc name to standard error
//   disc_probe --user IMAGE          every sector's user data (ReadSector)
//   disc_probe --raw IMAGE           every raw sector (ReadRawSector); fails at
//                                    the first sector that cannot be read
//   disc_probe --raw-count IMAGE     how many raw sectors can be read
//   disc_probe --subq IMAGE LBA      the Q record in hex
//   disc_probe --hunks FILE.chd      every hunk, cut to the logical size
//
// Exit status 0 on success, 1 when the image does not open (the reason on
// standard error) or a read fails, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/chd.h"
#include "disc/disc_boot_image.h"
#include "disc/iso_reader.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: disc_probe --info|--ls|--cat|--boot|--user|--raw|--raw-count|--subq|--hunks IMAGE [ARG]\n");
  return 2;
}

bool open_image(PS1::ISOReader& r, const char* path) {
  if (r.Open(path)) return true;
  std::fprintf(stderr, "disc_probe: cannot open %s: %s\n", path, r.OpenError().c_str());
  return false;
}

bool write_all(const void* p, size_t n) { return std::fwrite(p, 1, n, stdout) == n; }

int hunks(const char* path) {
  ChdFile* f = nullptr;
  std::string why;
  if (chd_open(path, kChdOpenRead, nullptr, &f, &why) != kChdNone) {
    std::fprintf(stderr, "disc_probe: cannot open %s: %s\n", path, why.c_str());
    return 1;
  }
  const ChdHeader* h = chd_get_header(f);
  std::vector<uint8_t> buf(h->hunk_bytes);
  uint64_t left = h->logical_bytes;
  for (uint32_t i = 0; i < h->hunk_count && left > 0; ++i) {
    const int err = chd_read(f, i, buf.data());
    if (err != kChdNone) {
      std::fprintf(stderr, "disc_probe: hunk %u: %s\n", i, chd_error_string(err));
      chd_close(f);
      return 1;
    }
    const uint64_t n = left < buf.size() ? left : buf.size();
    write_all(buf.data(), n);
    left -= n;
  }
  std::fprintf(stderr, "ecc_restored=%llu\n", static_cast<unsigned long long>(chd_ecc_restored_frames(f)));
  chd_close(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  const char* image = argv[2];
  if (cmd == "--hunks") return hunks(image);
  if (cmd == "--boot") {
    uint32_t size = 0;
    std::string name;
    uint8_t* text = psx_read_disc_boot_image(argc > 3 ? argv[3] : "", image, &size, &name);
    if (!text) {
      std::fprintf(stderr, "disc_probe: no boot executable on %s\n", image);
      return 1;
    }
    write_all(text, size);
    std::free(text);
    std::fprintf(stderr, "%s\n", name.c_str());
    return 0;
  }

  PS1::ISOReader r;
  if (!open_image(r, image)) return 1;
  const uint32_t count = r.GetSectorCount();
  if (cmd == "--info") {
    std::printf("sectors=%u\ntracks=%d\nvolume=%s\nbin=%s\n", count, r.TrackCount(), r.GetVolumeID().c_str(),
                r.GetBinPath().c_str());
    for (int n = 1; n <= 99; ++n) {
      if (r.TrackStartLBA(n) == 0 && r.TrackPregapLBA(n) == 0 && n != 1) continue;
      std::printf("track %d %s start=%u pregap=%u\n", n, r.TrackIsAudio(n) ? "audio" : "data", r.TrackStartLBA(n),
                  r.TrackPregapLBA(n));
    }
    return 0;
  }
  if (cmd == "--ls") {
    for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
      std::printf("%s\t%u\t%u\n", e.name.c_str(), e.size, e.lba);
      if (!e.is_directory) continue;
      for (const PS1::ISOFileEntry& s : r.ListFiles(e.name))
        std::printf("%s/%s\t%u\t%u\n", e.name.c_str(), s.name.c_str(), s.size, s.lba);
    }
    return 0;
  }
  if (cmd == "--cat") {
    if (argc < 4) return usage();
    const uint32_t size = r.GetFileSize(argv[3]);
    std::vector<uint8_t> buf(size);
    const uint64_t got = r.ReadFile(argv[3], buf.data(), size);
    if (size == 0 || got != size) {
      std::fprintf(stderr, "disc_probe: cannot read %s\n", argv[3]);
      return 1;
    }
    write_all(buf.data(), got);
    return 0;
  }
  if (cmd == "--user" || cmd == "--raw" || cmd == "--raw-count") {
    const bool raw = cmd != "--user";
    uint8_t sector[2352];
    uint32_t readable = 0;
    for (uint32_t lba = 0; lba < count; ++lba) {
      const bool ok = raw ? r.ReadRawSector(lba, sector) : r.ReadSector(lba, sector);
      if (cmd == "--raw-count") {
        readable += ok ? 1 : 0;
        continue;
      }
      if (!ok) {
        std::fprintf(stderr, "disc_probe: sector %u cannot be read\n", lba);
        return 1;
      }
      write_all(sector, raw ? 2352 : 2048);
    }
    if (cmd == "--raw-count") std::printf("%u\n", readable);
    uint8_t past[2352];
    if (raw ? r.ReadRawSector(count, past) : r.ReadSector(count, past)) {
      std::fprintf(stderr, "disc_probe: the sector past the end was read\n");
      return 1;
    }
    return 0;
  }
  if (cmd == "--subq") {
    if (argc < 4) return usage();
    uint8_t q[12];
    bool valid = false;
    if (!r.ReadSubChannelQ(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)), q, &valid)) return 1;
    for (int i = 0; i < 12; ++i) std::printf(i ? " %02X" : "%02X", q[i]);
    std::printf("\n");
    return 0;
  }
  return usage();
}
