// libFuzzer target: the CD-ROM drive fed with a disc image of any sector
// bytes (what a player's image holds: headers, subheaders, XA sound groups,
// CD audio) and any sequence of guest port accesses, elapsed time, DMA word
// reads, resident-pack feeds and disc changes.
//
// Input: byte 0 picks the image (1 to 4 sectors; bit 2: an audio track),
// then the sectors' 2,352 bytes each (missing bytes are zero), then
// operations of two bytes each.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/cdrom_session.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "fuzz/fuzz_scratch.h"

namespace {

// Advances the clock by `n` cycles, servicing the drive at its events.
void advance(uint64_t n) {
  const uint64_t end = psx_cycle_count + n;
  for (int steps = 0; psx_cycle_count < end && steps < 4096; ++steps) {
    const uint32_t next = cdrom_cycles_to_irq(0xFF);
    uint64_t to = end;
    if (next != 0xFFFFFFFFu && psx_cycle_count + (next ? next : 1) < end) to = psx_cycle_count + (next ? next : 1);
    const uint32_t delta = static_cast<uint32_t>(to - psx_cycle_count);
    psx_cycle_count = to;
    cdrom_advance(delta);
  }
  if (psx_cycle_count < end) {
    const uint32_t delta = static_cast<uint32_t>(end - psx_cycle_count);
    psx_cycle_count = end;
    cdrom_advance(delta);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int sectors = 1 + (data[0] & 3);
  const bool audio = (data[0] & 4) != 0;
  std::vector<uint8_t> image(static_cast<size_t>(sectors) * 2352, 0);
  const size_t image_bytes = std::min(image.size(), size - 1);
  std::memcpy(image.data(), data + 1, image_bytes);
  const std::string bin = (fuzz_scratch::folder() / "disc.bin").string(),
                    cue = (fuzz_scratch::folder() / "disc.cue").string();
  const std::string sheet = std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 ") + (audio ? "AUDIO" : "MODE2/2352") +
                            "\n    INDEX 01 00:00:00\n";
  if (!fuzz_scratch::write_file(bin, image.data(), image.size()) ||
      !fuzz_scratch::write_file(cue, sheet.data(), sheet.size()))
    return 0;

  psx_cycle_count = 0;
  i_stat = 0;
  cdrom_init(cue.c_str());
  const char* roster[] = {cue.c_str(), bin.c_str()};
  cdrom_disc_roster_set(roster, 2, 1);

  const uint8_t* op = data + 1 + image_bytes;
  const size_t ops = (size - 1 - image_bytes) / 2;
  for (size_t i = 0; i < ops && i < 4096; ++i, op += 2) {
    const uint8_t kind = op[0] & 7, sel = (op[0] >> 3) & 3, v = op[1];
    switch (kind) {
      case 0:
      case 1: cdrom_write(0x1F801800u + sel, v, 1); break;
      case 2: (void)cdrom_read(0x1F801800u + sel); break;
      case 3: advance(static_cast<uint64_t>(v) * ((op[0] & 0x80) ? 50000 : 500)); break;
      case 4:
        if (sel == 0) (void)cdrom_dma_read();
        if (sel == 1) (void)cdrom_dma_read_padded();
        if (sel == 2) (void)cdrom_dma_ready();
        if (sel == 3) (void)cdrom_dma_sector_word_count();
        break;
      case 5: {
        const int32_t lba = v % (sectors + 1);
        const uint8_t* pack = image.data() + static_cast<size_t>(lba % sectors) * 2352 + 24;
        if (sel & 1)
          (void)cdrom_resident_feed_sector(lba, pack);
        else
          (void)cdrom_resident_complete_read(static_cast<uint32_t>(lba), 1 + (v >> 6), pack,
                                             [](void*) { return 1; }, nullptr);
        break;
      }
      case 6:
        if (sel == 0) (void)cdrom_disc_select(1 + (v & 1));
        if (sel == 1) debug_force_cd_reinsert();
        if (sel == 2) (void)cdrom_route_apply_event(v & 7, cue.c_str(), nullptr, 0);
        if (sel == 3) cdrom_accelerate_after_savestate();
        break;
      default:
        if (sel == 0) cdrom_set_speed(v & 7);
        if (sel == 1) cdrom_set_instant_rate(v * 16);
        if (sel == 2) cdrom_savestate_boost_vblank();
        if (sel == 3) cdrom_resync_deadlines_after_restore();
        break;
    }
  }
  cdrom_set_speed(1);
  cdrom_set_instant_rate(32);
  return 0;
}
