// Guest services for plugins: a guest call leaves the caller's registers as
// they were, RAM stores land where asked (bytes, then words, then bytes),
// sound data reaches sound RAM, an image reaches VRAM, and every service
// validates first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_core_link.h"
#include "cdrom/spu.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_script.h"
#include "mods/runtime/mod_guest_services.h"
#include "support/test_files.h"

namespace {

struct CallLog {
  uint32_t pc = 0, ra = 0, return_address = 0, args[4] = {};
};
// A global, because dispatch_call is a plain function without a context argument.
CallLog g_call;

// A back end whose guest call clobbers every register the call snapshot
// covers and answers a0 + a1 in v0.
uint32_t fake_call(CPUState* cpu, uint32_t pc, uint32_t return_address) {
  g_call.pc = pc;
  g_call.ra = cpu->gpr[31];
  g_call.return_address = return_address;
  // The arguments and their sum are taken before the loop below overwrites registers 4 to 7.
  for (int i = 0; i < 4; ++i) g_call.args[i] = cpu->gpr[4 + i];
  const uint32_t sum = cpu->gpr[4] + cpu->gpr[5];
  // Register 0 is skipped because it is hardwired to zero on this processor.
  for (int i = 1; i < 32; ++i) cpu->gpr[i] = 0xDEAD0000u + i;
  // Must follow the loop, which also overwrites v0.
  cpu->gpr[2] = sum;
  cpu->pc = return_address;
  cpu->hi = cpu->lo = 0x12345678u;
  return 1;
}

class GuestServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto rom = dir_.path() / "bios.rom";
    // 512 KiB is the size of a console BIOS. The zeros suffice because the tests run no BIOS code.
    test_files::write_file(rom, std::string(512 * 1024, '\0'));
    memory_init(rom.c_str());
  }
  test_files::TempDir dir_{"guest_services"};
};

TEST_F(GuestServices, AGuestCallRestoresTheCallersRegisters) {
  PsxBiosBackend backend{};
  backend.dispatch_call = fake_call;
  const PsxBiosBackend* before = psx_bios_active;
  // The global now points at a local, so it must be put back before the test returns. The checks
  // in between are EXPECTs, which do not leave the test early.
  psx_bios_active = &backend;
  CPUState cpu{};
  // A different value in each register also reveals registers restored in the wrong order.
  for (int i = 1; i < 32; ++i) cpu.gpr[i] = 0x1000u + i;
  cpu.pc = 0x80010000u;
  cpu.hi = 1;
  cpu.lo = 2;
  const CPUState saved = cpu;
  EXPECT_EQ(psx_mod_call_guest(&cpu, 0x80020000u, 0x80030000u, 5, 7, 9, 11), 12u);
  EXPECT_EQ(g_call.pc, 0x80020000u);
  EXPECT_EQ(g_call.ra, 0x80030000u);
  EXPECT_EQ(g_call.return_address, 0x80030000u);
  EXPECT_EQ(g_call.args[3], 11u);
  // v0 is compared too: the guest's answer, 5 + 7 = 12, reaches the plugin as the return value and
  // not through the registers.
  EXPECT_EQ(std::memcmp(cpu.gpr, saved.gpr, sizeof cpu.gpr), 0);
  EXPECT_EQ(cpu.pc, saved.pc);
  EXPECT_EQ(cpu.hi, 1u);
  EXPECT_EQ(cpu.lo, 2u);

  int charged = 7;
  uint64_t counted = 7;
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, 0x80020000u, 0x80030000u, 1, 2, 0, 0, 0, &charged, &counted),
            3u);
  EXPECT_EQ(charged, 0);
  EXPECT_EQ(std::memcmp(cpu.gpr, saved.gpr, sizeof cpu.gpr), 0);
  psx_bios_active = before;
}

TEST_F(GuestServices, HostStoresLandByteWordByte) {
  const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
  for (uint32_t a = 0x80010000u; a < 0x80010010u; a += 4) psx_host_write_word(a, 0xEEEEEEEEu);
  // Bytes go to offsets 1 to 3, then one word to 4 to 7, which ends the data on a word boundary.
  // Offsets 0, 8 and 9 must keep their fill.
  ASSERT_EQ(psx_mod_host_write_ram(0x80010001u, data, 7), 1);
  const uint8_t want[10] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE};
  // 0x80010000 is the cached KSEG0 view of physical address 0x10000, the index into RAM.
  EXPECT_EQ(std::memcmp(g_psx_ram + 0x10000, want, sizeof want), 0);
  // A null pointer is accepted with length 0 and refused with length 4 below.
  EXPECT_EQ(psx_mod_host_write_ram(0x80010000u, nullptr, 0), 1);
  struct Case {
    const char* name;
    uint32_t address;
    const void* data;
    uint32_t length;
  };
  const Case refused[] = {{"no data", 0x80010000u, nullptr, 4},
                          {"above KSEG1", 0xC0000000u, data, 1},
                          {"past RAM", 0x80000000u + g_psx_ram_size - 3, data, 4},
                          {"outside RAM", 0x1F800000u, data, 1}};
  for (const Case& c : refused) EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), 0) << c.name;
}

TEST_F(GuestServices, SoundDataReachesSoundRam) {
  cdrom_core_link_install();  // the sound processor's registers on the bus
  spu_init();
  const uint8_t block[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(psx_mod_host_write_ram(0x80020000u, block, 8), 1);
  // 0x7FFF8 + 8 is 0x80000, the end of the 512 KiB of sound RAM, so this is the last place where
  // the block fits.
  ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, 0x80020000u, 8, 1), 1);
  uint8_t got[8] = {};
  spu_ram_peek(0x7FFF8u, got, 8);
  EXPECT_EQ(std::memcmp(got, block, 8), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x7FFFCu, 0x80020000u, 8, 1), 0) << "not a multiple of 8";
  // This source address is not word-aligned. The next call's length, 6, is not a multiple of 4,
  // and the last one's, 0x80004, exceeds all of sound RAM.
  EXPECT_EQ(psx_mod_spu_upload(0x1000u, 0x80020002u, 8, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x1000u, 0x80020000u, 6, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x0u, 0x80020000u, 0x80004u, 1), 0);
}

TEST_F(GuestServices, AnImageReachesVram) {
  gpu_test::gpu_script_reset();  // the GPU with the software back end, RAM afresh
  // 3 x 3 texels: five words (the last half unused).
  const uint16_t texels[10] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x0F0F, 0x0101, 0xFFFF};
  ASSERT_EQ(psx_mod_host_write_ram(0x80030000u, texels, sizeof texels), 1);
  ASSERT_EQ(psx_mod_psyq_load_image(100, 50, 3, 3, 0x80030000u), 1);
  // The peeks below need the queued GPU work to be finished first.
  gpu_queue_catch_up();
  // Texels are laid out row by row: i = 5 is read at x 102, y 51.
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(gpu_vram_peek(100 + i % 3, 50 + i / 3), texels[i]) << i;
  EXPECT_NE(gpu_vram_peek(103, 50), 0xFFFF);
  // The cases are, in order, zero width, width and height over 1024 by 512, x and y off VRAM, an
  // unaligned address, and a full-size image that needs 1 MiB where RAM has 4 bytes left.
  const struct {
    uint32_t x, y, w, h, address;
  } refused[] = {{0, 0, 0, 1, 0x80030000u},    {0, 0, 1025, 1, 0x80030000u}, {0, 0, 1, 513, 0x80030000u},
                 {1024, 0, 1, 1, 0x80030000u}, {0, 512, 1, 1, 0x80030000u},  {0, 0, 1, 1, 0x80030002u},
                 {0, 0, 1024, 512, 0x80000000u + g_psx_ram_size - 4}};
  for (const auto& r : refused) EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.address), 0);
}

}  // namespace
