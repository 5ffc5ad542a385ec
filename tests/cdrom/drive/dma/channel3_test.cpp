// DMA channel 3 pulling sectors from the drive: the words in RAM, the CD read
// log and its protected window, host writes standing for a CD-ROM DMA, and
// sectors fed to a running transfer without interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_core_link.h"
#include "cdrom/cdrom_session.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu_core_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
// Address, block and control registers of channel 3. Bit 24 of the control register starts a
// transfer and drops when it ends, which is what the tests check.
constexpr uint32_t kMadr3 = 0x1F8010B0u, kBcr3 = 0x1F8010B4u, kChcr3 = 0x1F8010B8u;

std::string fixture(const char* name) {
  return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/" + name;
}

// Takes the expected bytes from the plain ISO, independently of the drive. Its sectors are 2,048
// bytes each, so sector 16 starts at byte 32,768.
Bytes iso_sectors(uint32_t lba, uint32_t count) {
  std::ifstream f(fixture("disc.iso"), std::ios::binary);
  Bytes out(2048 * count);
  f.seekg(static_cast<std::streamoff>(lba) * 2048);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

Bytes ram(uint32_t address, uint32_t size) {
  Bytes out(size);
  // The address is a bare offset into RAM, and the whole range has to lie inside it.
  std::memcpy(out.data(), memory_get_ram_ptr() + address, size);
  return out;
}

// Drives the CD-ROM and the DMA controller through their memory-mapped registers, as a guest
// would, and advances the machine's clock by hand. Helpers leave the drive's index at 0, which
// later command and request writes rely on.
class Channel3 : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_links_reset();
    gpu_core_link_install();
    cdrom_core_link_install();
    psx::env_cache_reset_for_tests();
    dma_init();
    i_stat = 0;
    // With every source masked, an interrupt only shows as a bit in i_stat, and the helpers poll
    // for it.
    i_mask = 0;
    cdrom_init(fixture("disc.cue").c_str());
    // Channel 3 owns bits 12 to 15: 0xB is the enable bit 8 plus priority 3.
    psx_write_word(kDpcr, 0x0000B000u);  // channel 3 enabled
    // Bit 23 is the master enable and bit 19 enables channel 3. Its completion then shows in bit
    // 27, the 0x08000000 checked below.
    psx_write_word(kDicr, 0x00880000u);  // channel 3 flags its completion
    // RAM starts as zeros, so data left by an earlier test cannot pass for a transfer.
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
  }
  static void cd(uint32_t port, uint8_t v) { psx_write_byte(0x1F801800u + port, v); }
  static uint8_t cd_read(uint32_t port) { return static_cast<uint8_t>(psx_read_byte(0x1F801800u + port)); }
  static void run(uint32_t n) {
    // Moves the clock first, then lets the devices catch up, so an event inside the step is
    // handled at its end.
    psx_advance_cycles(n);
    psx_devices_service_to_now();
  }
  // Runs until the drive raises its interrupt line; then clears the line.
  static void wait_cd_irq() {
    // Gives up after 100,000 steps of 1,000 cycles. Bit 2 of i_stat is the CD-ROM line.
    for (int i = 0; i < 100000 && !(i_stat & 4); ++i) run(1000);
    ASSERT_NE(i_stat & 4, 0u);
    // This clears only the interrupt controller's bit. The drive keeps its own flag until ack() is
    // called.
    i_stat &= ~4u;
  }
  static void ack() {
    // The flag register is reached through index 1. 0x1F clears all five flag bits, and the index
    // then goes back to 0.
    cd(0, 1);
    cd(3, 0x1F);
    cd(0, 0);
  }
  static void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
    cd(0, 0);
    // Parameters must be queued before the command byte, because writing that byte starts the
    // command.
    for (uint8_t p : params) cd(2, p);
    cd(1, cmd);
  }
  // Setloc 00:02:ff, ReadN and the first INT1 (left for the caller).
  static void read_to_first_sector(uint8_t ff) {
    // Mode 0x80 selects double speed, which sets the spacing of the sectors that follow.
    command(0x0E, {0x80});
    wait_cd_irq();
    ack();
    command(0x02, {0x00, 0x02, ff});
    wait_cd_irq();
    ack();
    command(0x06);
    wait_cd_irq();
    ack();
    // The line's bit in i_stat is cleared here, but INT1 still stands in the drive, so the caller
    // decides when to acknowledge it.
    wait_cd_irq();
  }
  static void start_dma(uint32_t dest, uint32_t bcr, uint32_t chcr) {
    psx_write_word(kMadr3, dest);
    psx_write_word(kBcr3, bcr);
    // Written last, because this write starts the transfer and the address and size must be in
    // place by then.
    psx_write_word(kChcr3, chcr);
  }
};

TEST_F(Channel3, ASectorTransferLandsInRamAndIsLoggedWithTheSetlocSector) {
  read_to_first_sector(0x16);
  ack();
  cd(3, 0x80);  // request the buffer
  const uint32_t logged = cd_dma_log_get_total();
  // One block of 0x200 = 512 words, 2,048 bytes. The control value sets the start and trigger
  // bits, in sync mode 0.
  start_dma(0x00080000u, 0x00010200u, 0x11000000u);
  run(100);
  // The address register moves along with the transfer: 100 words of 4 bytes after 100 cycles.
  EXPECT_EQ(psx_read_word(kMadr3), 0x00080000u + 400u);  // one word per cycle
  // 600 cycles in all, enough for the 512 words.
  run(500);
  EXPECT_EQ(psx_read_word(kChcr3) & 0x01000000u, 0u);
  EXPECT_NE(psx_read_word(kDicr) & 0x08000000u, 0u);
  EXPECT_EQ(ram(0x80000, 2048), iso_sectors(16, 1));
  ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
  int32_t lba = 0;
  uint32_t dest = 0, size = 0;
  cd_dma_log_get_entry(logged, &lba, &dest, &size);
  EXPECT_EQ(lba, 16);
  EXPECT_EQ(dest, 0x80000u);
  EXPECT_EQ(size, 2048u);
  // Entries are addressed by their running number, and one not yet written reads as sector -1.
  cd_dma_log_get_entry(logged + 1, &lba, &dest, &size);
  EXPECT_EQ(lba, -1);
}

TEST_F(Channel3, TransfersIntoTheTopOfRamOrDownwardsAreNotLogged) {
  // The first case has a destination near the top of RAM. The second sets bit 1 of the control
  // value, which steps the address downwards.
  for (const auto& c : {std::pair<uint32_t, uint32_t>{0x001E0000u, 0x11000000u}, {0x00090000u, 0x11000002u}}) {
    read_to_first_sector(0x16);
    ack();
    cd(3, 0x80);
    const uint32_t logged = cd_dma_log_get_total();
    start_dma(c.first, 0x00010200u, c.second);
    run(1000);
    EXPECT_EQ(psx_read_word(kChcr3) & 0x01000000u, 0u);
    EXPECT_EQ(cd_dma_log_get_total(), logged);
    // Only the upward transfer leaves the sector in its normal order, so only that one is
    // compared.
    if (c.second == 0x11000000u) {
      EXPECT_EQ(ram(c.first, 2048), iso_sectors(16, 1));
    }
    // Pause answers twice, and both answers must be taken or the next round would mistake one for
    // its own.
    command(0x09);  // pause for the next round
    wait_cd_irq();
    ack();
    wait_cd_irq();
    ack();
  }
}

TEST_F(Channel3, SectorsReachARunningTransferWithoutInterrupts) {
  read_to_first_sector(0x16);  // INT1 of sector 16 left unacknowledged
  CdromDebugSnapshot before;
  cdrom_debug_snapshot(&before);
  cd(3, 0x80);
  start_dma(0x00040000u, 0x00030200u, 0x01000200u);  // sync mode 1: 3 x 512 words
  // Sectors 17 and 18 come 225,792 and 451,584 cycles later (double speed).
  for (int i = 0; i < (2 * 225792 + 5000) / 1000; ++i) run(1000);
  EXPECT_EQ(psx_read_word(kChcr3) & 0x01000000u, 0u);
  EXPECT_EQ(ram(0x40000, 3 * 2048), iso_sectors(16, 3));
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_EQ(s.int1_pended, before.int1_pended);  // nothing held back
  // Still the INT1 of sector 16: the two later sectors reached RAM without raising or queueing
  // one.
  EXPECT_EQ(s.irq_flag, 1);
}

TEST_F(Channel3, HostWritesStandForACdromDma) {
  const Bytes data = iso_sectors(16, 1);
  const uint32_t logged = cd_dma_log_get_total();
  // Refused in turn: a misaligned address, a size that is not whole words, a null source, and a
  // range running 1,024 bytes past the end of RAM.
  EXPECT_EQ(dma_host_cdrom_write(2, data.data(), 2048, 16), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x10000, data.data(), 2046, 16), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x10000, nullptr, 2048, 16), 0);
  EXPECT_EQ(dma_host_cdrom_write(g_psx_ram_size - 1024, data.data(), 2048, 16), 0);
  // With a size of zero a null source is accepted, yet nothing is written or logged.
  EXPECT_EQ(dma_host_cdrom_write(0x10000, nullptr, 0, 16), 1);
  EXPECT_EQ(cd_dma_log_get_total(), logged);
  EXPECT_EQ(ram(0x10000, 4), Bytes(4, 0));
  ASSERT_EQ(dma_host_cdrom_write(0x10000, data.data(), 2048, 16), 1);
  EXPECT_EQ(ram(0x10000, 2048), data);
  ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
  int32_t lba = 0;
  uint32_t dest = 0, size = 0;
  cd_dma_log_get_entry(logged, &lba, &dest, &size);
  EXPECT_EQ(lba, 16);
  EXPECT_EQ(dest, 0x10000u);
  EXPECT_EQ(size, 2048u);
  // The top of RAM and a negative sector: written, not logged.
  EXPECT_EQ(dma_host_cdrom_write(0x1F0000, data.data(), 2048, 16), 1);
  EXPECT_EQ(dma_host_cdrom_write(0x20000, data.data(), 2048, -1), 1);
  EXPECT_EQ(cd_dma_log_get_total(), logged + 1);
  EXPECT_EQ(ram(0x1F0000, 2048), data);
  EXPECT_EQ(psx_read_word(kChcr3), 0u);  // the channel is untouched
}

TEST_F(Channel3, WithoutASetlocTheTransferIsNotLogged) {
  command(0x06);  // ReadN from where the head rests, no Setloc
  wait_cd_irq();
  ack();
  wait_cd_irq();
  ack();
  // A negative target means that no Setloc was made, so there is no sector number to log.
  ASSERT_LT(cdrom_get_setloc_lba(), 0);
  cd(3, 0x80);
  const uint32_t logged = cd_dma_log_get_total();
  start_dma(0x00080000u, 0x00010200u, 0x11000000u);
  run(1000);
  // The transfer itself still runs to its end. Only the log entry is left out.
  EXPECT_EQ(psx_read_word(kChcr3) & 0x01000000u, 0u);
  EXPECT_EQ(cd_dma_log_get_total(), logged);
}

TEST_F(Channel3, TheReadLogWrapsAndKeepsCounting) {
  const uint32_t word = 0x01020304u;
  const uint32_t first = cd_dma_log_get_total();
  // One write more than the ring holds, each with its own index as the sector, so an entry tells
  // which write made it.
  for (uint32_t i = 0; i < kCdDmaLogRing + 1; ++i)
    ASSERT_EQ(dma_host_cdrom_write(0x10000, &word, 4, static_cast<int32_t>(i)), 1);
  const uint32_t total = cd_dma_log_get_total();
  EXPECT_EQ(total, first + kCdDmaLogRing + 1);
  int32_t lba = 0;
  // The number first has lost its slot to the last write and reads as -1. Outputs that are not
  // wanted may be null.
  cd_dma_log_get_entry(first, &lba, nullptr, nullptr);  // overwritten
  EXPECT_EQ(lba, -1);
  cd_dma_log_get_entry(first + 1, &lba, nullptr, nullptr);
  EXPECT_EQ(lba, 1);
  cd_dma_log_get_entry(total - 1, &lba, nullptr, nullptr);
  EXPECT_EQ(lba, static_cast<int32_t>(kCdDmaLogRing));
}

}  // namespace
