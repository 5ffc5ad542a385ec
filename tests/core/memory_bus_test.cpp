#include <gtest/gtest.h>

#include <cstring>

#include "core/dirty_ram.h"
#include "core/mod_memory.h"
#include "core/psx_icache.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

using core_test::calls;
using core_test::calls_named;
using core_test::fake;
using core_test::rom_pattern;

class MemoryBus : public core_test::CoreFixture {};

void poke_ram_word(uint32_t index, uint32_t value) { std::memcpy(g_psx_ram + index, &value, 4); }

TEST_F(MemoryBus, MapTable) {
  poke_ram_word(4, 0x11111111u);
  poke_ram_word(0x200004, 0x22222222u);
  const uint64_t kseg2_reads = g_kseg2_ignored_reads;

  struct Case {
    uint32_t address;
    int width;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x80200004u, 4, 0x11111111u},             // 2 MiB: the mirror of RAM[4]
      {0x00000004u, 4, 0x11111111u},             // KUSEG
      {0xA0600004u, 4, 0x11111111u},             // KSEG1, fourth mirror
      {0x80000006u, 2, 0x1111u},
      {0x1F400000u, 4, 0xFFFFFFFFu},             // expansion region 1 floats high
      {0x1F400000u, 2, 0xFFFFu},
      {0x9F400001u, 1, 0xFFu},
      {0x00900000u, 4, 0u},                      // beyond RAM, no arena in use
      {0x01000000u, 4, 0u},
      {0xBFC00010u, 4, rom_pattern(0x10)},        // BIOS ROM
      {0x9FC7FFFCu, 4, rom_pattern(0x7FFFC)},
      {0x1FC80000u, 4, 0u},                       // past the ROM
      {0x1F800400u, 4, 0u},                       // past the scratchpad
  };
  for (const Case& c : cases) {
    const uint32_t got = c.width == 4   ? psx_read_word(c.address)
                         : c.width == 2 ? psx_read_half(c.address)
                                        : psx_read_byte(c.address);
    EXPECT_EQ(got, c.expected) << std::hex << c.address << " width " << c.width;
  }
  EXPECT_EQ(g_kseg2_ignored_reads, kseg2_reads);

  // The same read with 8 MiB: RAM[0x200004] itself.
  psx_mod_set_main_ram_8mb(1);
  memory_init(core_test::rom_path().c_str());
  EXPECT_EQ(g_psx_ram_size, 0x800000u);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  poke_ram_word(4, 0x11111111u);
  poke_ram_word(0x200004, 0x22222222u);
  EXPECT_EQ(psx_read_word(0x80200004u), 0x22222222u);
  EXPECT_EQ(psx_read_word(0x80A00004u), 0u);  // bit 23 set: the GPU-DMA arena, empty
}

TEST_F(MemoryBus, ExpansionRegionReadsZeroWhileTheReferenceGpuModelRuns) {
  core_test::install_fakes();
  fake().source_gpu_active = 1;
  EXPECT_EQ(psx_read_word(0x1F400000u), 0u);
  EXPECT_EQ(psx_read_byte(0x1F7FFFFFu), 0u);
}

TEST_F(MemoryBus, CacheControlAndKseg2) {
  psx_write_word(0xFFFE0130u, 0x0001E988u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);

  const uint64_t reads = g_kseg2_ignored_reads;
  const uint64_t writes = g_kseg2_ignored_writes;
  EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
  EXPECT_EQ(psx_read_word(0xC0000000u), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
  psx_write_half(0xFFFE0130u, 0xFFFF);
  EXPECT_EQ(g_kseg2_ignored_writes, writes + 1);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
}

TEST_F(MemoryBus, StoreToTheRomChangesNothingButTheStoreCount) {
  const uint64_t stores = g_guest_store_count;
  const uint64_t kseg2 = g_kseg2_ignored_writes;
  const uint64_t open_bus = g_io_openbus_writes;
  const uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0xBFC00000u, 0xDEADBEEFu);
  psx_write_byte(0xBFC00001u, 0xEE);
  EXPECT_EQ(psx_read_word(0xBFC00000u), rom_pattern(0));
  EXPECT_EQ(g_guest_store_count, stores + 2);
  EXPECT_EQ(g_kseg2_ignored_writes, kseg2);
  EXPECT_EQ(g_io_openbus_writes, open_bus);
  EXPECT_EQ(g_dirty_ram_code_gen, gen);
}

TEST_F(MemoryBus, IsolatedCacheStores) {
  uint32_t sr = kPsxSrIsc;
  memory_set_sr_ptr(&sr);
  uint8_t* scratch = memory_get_scratchpad_ptr();

  // With IsC set every CPU store is isolated, the cache control register's too.
  psx_write_word(0xFFFE0130u, 0x80);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0u);

  // Scratchpad mode: the low 10 bits of any address, least significant byte first.
  sr = 0;
  psx_write_word(0xFFFE0130u, 0x80);
  sr = kPsxSrIsc;
  psx_write_word(0x80012344u, 0xA1B2C3D4u);
  EXPECT_EQ(std::memcmp(scratch + 0x344, "\xD4\xC3\xB2\xA1", 4), 0);
  EXPECT_EQ(psx_read_word(0x80012344u), 0u);  // RAM untouched
  psx_write_half(0xBFC003FFu, 0x5566);         // wraps within the scratchpad
  EXPECT_EQ(scratch[0x3FF], 0x66);
  EXPECT_EQ(scratch[0x000], 0x55);

  // 0x81: only the instruction cache model sees it.
  sr = 0;
  psx_write_word(0xFFFE0130u, 0x81);
  sr = kPsxSrIsc;
  psx_write_word(0x80000100u, 0x01020304u);
  EXPECT_EQ(scratch[0x100], 0);
  EXPECT_EQ(psx_read_word(0x80000100u), 0u);

  // A host write is not isolated.
  psx_host_write_word(0x80000100u, 0x01020304u);
  sr = 0;
  EXPECT_EQ(psx_read_word(0x80000100u), 0x01020304u);
}

TEST_F(MemoryBus, ModArenasAreMappedOnlyWhereUsed) {
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4), 0x80800000u);
  mod_gpu_dma_memory[0] = 0x78;
  mod_gpu_dma_memory[1] = 0x56;
  mod_gpu_dma_memory[2] = 0x34;
  mod_gpu_dma_memory[3] = 0x12;
  EXPECT_EQ(psx_read_word(0xA0800000u), 0x12345678u);
  mod_gpu_dma_memory_used = 3;
  EXPECT_EQ(psx_read_word(0xA0800000u), 0u);

  ASSERT_EQ(psx_mod_memory_alloc(3, 0), 0x9F000000u);
  mod_memory[2] = 0x9C;
  EXPECT_EQ(psx_read_byte(0x1F000002u), 0x9Cu);
  EXPECT_EQ(psx_read_half(0x1F000002u), 0xFFFFu);  // reaches past the used part: expansion region
  psx_write_byte(0x9F000001u, 0x42);
  EXPECT_EQ(mod_memory[1], 0x42);
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
}

TEST_F(MemoryBus, RamStoresMarkTheLowDirtyPagesOnce) {
  const uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80001234u, 1);
  EXPECT_EQ(dirty_ram_get_bitmap() & 2u, 2u);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_byte(0x80001FFFu, 1);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_word(0x80012340u, 1);
  EXPECT_EQ(dirty_ram_get_bitmap(), 2u);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

TEST_F(MemoryBus, LowRamCopyFollowsTheStorePath) {
  psx_write_word(0x8000000Eu, 0x11223344u);  // misaligned at the 16-byte edge
  memory_set_low_ram_view_old(1);
  const uint8_t* old_view = memory_low_ram_view();
  EXPECT_EQ(old_view[14], 0x44);
  EXPECT_EQ(old_view[15], 0x33);
  EXPECT_EQ(g_psx_ram[16], 0x22);
  EXPECT_EQ(g_psx_ram[17], 0x11);
  memory_set_low_ram_view_old(0);
  EXPECT_EQ(memory_low_ram_view(), g_psx_ram);
}

TEST_F(MemoryBus, StoreGuardsAfterGameStart) {
  core_test::install_fakes();
  fake().game_started = 1;
  psx_bios_image.crc32 = kPsxBiosCrcScph1001;
  // Shell code at 0x58788 as the ROM holds it (ROM offset 0x40788).
  poke_ram_word(0x58788u, rom_pattern(0x40788u));

  fake().last_store_pc = 0x80058788u;
  psx_write_word(0x80000000u, 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x80000000u), 0u);
  fake().last_store_pc = 0x80058790u;
  psx_write_word(0x80000000u, 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x80000000u), 0xDEADBEEFu);

  // Listed PCs drop unconditionally; half-word stores are never guarded.
  fake().last_store_pc = 0xBFC04E90u;
  psx_write_word(0x80000000u, 1);
  EXPECT_EQ(psx_read_word(0x80000000u), 0xDEADBEEFu);
  psx_write_half(0x80000000u, 0x1234);
  EXPECT_EQ(psx_read_word(0x80000000u), 0xDEAD1234u);

  // Patched shell code is no longer guarded.
  poke_ram_word(0x58788u, 0);
  fake().last_store_pc = 0x80058788u;
  psx_write_word(0x80000000u, 7);
  EXPECT_EQ(psx_read_word(0x80000000u), 7u);

  // Before game start nothing is guarded.
  poke_ram_word(0x58788u, rom_pattern(0x40788u));
  fake().game_started = 0;
  psx_write_word(0x80000000u, 8);
  EXPECT_EQ(psx_read_word(0x80000000u), 8u);
}

TEST_F(MemoryBus, ReplayAndRecordGoThroughTheShadow) {
  core_test::install_fakes();
  fake().ls_mode = 2;
  fake().ls_read_value = 0x600DF00Du;
  psx_write_word(0x80000040u, 0x12345678u);
  EXPECT_EQ(calls_named("ls_write_hook").size(), 1u);
  EXPECT_EQ(psx_read_word(0xBF801814u), 0x600DF00Du);  // GPUSTAT not touched
  EXPECT_TRUE(calls_named("gpu_read_gpustat").empty());
  fake().ls_mode = 0;
  EXPECT_EQ(psx_read_word(0x80000040u), 0u);

  // Record: the access happens and the hook sees it once, masked to the width.
  fake().ls_mode = 1;
  calls().clear();
  psx_write_half(0x80000040u, 0xABCD);
  poke_ram_word(0x40, 0xFFFFABCDu);
  EXPECT_EQ(psx_read_half(0x80000040u), 0xABCDu);
  const auto reads = calls_named("ls_read_hook");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].c, 0xABCDu);
  EXPECT_EQ(calls_named("ls_write_hook").size(), 1u);
}

TEST_F(MemoryBus, MisalignedAccessesStayInsideTheirStore) {
  uint8_t* scratch = memory_get_scratchpad_ptr();
  scratch[0x3FE] = 0x11;
  scratch[0x3FF] = 0x22;
  EXPECT_EQ(psx_read_word(0x1F8003FEu), 0x2211u);
  psx_write_word(0x1F8003FEu, 0xAABBCCDDu);
  EXPECT_EQ(scratch[0x3FF], 0xCC);
  EXPECT_EQ(psx_read_word(0xBFC7FFFEu), rom_pattern(0x7FFFC) >> 16);
}

TEST_F(MemoryBus, Peeks) {
  poke_ram_word(0x100, 0x0BADCAFEu);
  uint32_t v = 0;
  EXPECT_EQ(psx_peek_word(0x80200100u, &v), 1);  // mirrored
  EXPECT_EQ(v, 0x0BADCAFEu);
  EXPECT_EQ(psx_peek_word(0x801FFFFCu, nullptr), 1);
  EXPECT_EQ(psx_peek_word(0x80000102u, &v), 0);
  EXPECT_EQ(psx_peek_word(0xBFC00004u, &v), 1);
  EXPECT_EQ(v, rom_pattern(4));
  EXPECT_EQ(psx_peek_word(0x1F8003FCu, &v), 1);
  EXPECT_EQ(psx_peek_word(0x1F801814u, &v), 0);
  EXPECT_EQ(psx_peek_word(0xFFFE0130u, &v), 0);

  EXPECT_EQ(memory_peek_instruction_word(0x80200100u, &v), 0);  // no mirroring
  EXPECT_EQ(memory_peek_instruction_word(0x80000100u, &v), 1);
  EXPECT_EQ(v, 0x0BADCAFEu);
  EXPECT_EQ(memory_peek_instruction_word(0x80000100u, nullptr), 0);
}

TEST_F(MemoryBus, BiosFileSizes) {
  const std::string longer = core_test::write_rom_file("long.rom", kPsxBiosRomBytes + 1);
  memory_init(longer.c_str());
  EXPECT_EQ(psx_read_word(0xBFC7FFFCu), rom_pattern(0x7FFFC));
  uint32_t sum = 0;
  for (uint32_t o = 0; o < kPsxBiosRomBytes; o += 4) sum += rom_pattern(o);
  EXPECT_EQ(memory_get_bios_checksum(), sum);

  const std::string shorter = core_test::write_rom_file("short.rom", kPsxBiosRomBytes - 1);
  EXPECT_EXIT(memory_init(shorter.c_str()), ::testing::ExitedWithCode(1),
              "FATAL: BIOS file .*short.rom is 524287 bytes \\(expected 524288\\)");
  EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
              "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
}

TEST_F(MemoryBus, GameEntryLatchesLowRam) {
  uint8_t out[16];
  EXPECT_EQ(memory_low_ram_at_entry(out), 0);
  psx_write_word(0x80000000u, 0x04030201u);
  memory_note_game_entry();
  ASSERT_EQ(memory_low_ram_at_entry(out), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  memory_set_low_ram_view_old(1);
  EXPECT_EQ(memory_low_ram_view()[0], 0);  // the copy was cleared
  memory_set_low_ram_view_old(0);
}

}  // namespace
