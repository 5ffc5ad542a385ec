#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "base/env_switch.h"
#include "core/data_shards.h"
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

// The plain RAM read the DMA list walk takes: the bus read's very word in
// the RAM window (every segment, mirrors included), and declined wherever
// the bus read does more than load RAM or does not read RAM at all.
TEST_F(MemoryBus, PlainRamWordReadIsTheBusReadOrDeclines) {
  core_test::install_fakes();
  psx_write_word(0x80012340u, 0x11223344u);
  for (const uint32_t a : {0x00012340u, 0x80012340u, 0xA0012340u, 0x80212340u}) {
    uint32_t v = 0;
    ASSERT_EQ(psx_read_word_plain_ram(a, &v), 1) << std::hex << a;
    EXPECT_EQ(v, psx_read_word(a)) << std::hex << a;
    EXPECT_EQ(v, 0x11223344u) << std::hex << a;
  }
  struct Case {
    const char* what;
    uint32_t address;
    std::function<void()> on, off;
  };
  auto nothing = [] {};
  const Case cases[] = {
      {"shadow record", 0x80012340u, [] { fake().ls_mode = 1; }, [] { fake().ls_mode = 0; }},
      {"shadow replay", 0x80012340u, [] { fake().ls_mode = 2; }, [] { fake().ls_mode = 0; }},
      {"shard recording", 0x80012340u, [] { g_ds_recording = 1; }, [] { g_ds_recording = 0; }},
      {"RAM read watch", 0x80012340u, [] { core_test::s_zero_watch = 1; }, [] { core_test::s_zero_watch = 0; }},
      {"scratchpad", 0x1F800010u, nothing, nothing},
      {"I/O", 0x1F801070u, nothing, nothing},
      {"BIOS ROM", 0xBFC00010u, nothing, nothing},
      {"cache control", 0xFFFE0130u, nothing, nothing},
  };
  for (const Case& c : cases) {
    c.on();
    uint32_t v = 0xDEADBEEFu;
    EXPECT_EQ(psx_read_word_plain_ram(c.address, &v), 0) << c.what;
    EXPECT_EQ(v, 0xDEADBEEFu) << c.what;
    c.off();
  }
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

// Executed-code and dispatch bitmaps for the store path to clear, as the
// exec link's.
struct ExecMaps {
  std::vector<uint32_t> pc = std::vector<uint32_t>(kPsxRamWordBitmapWords);
  std::vector<uint32_t> dispatch = std::vector<uint32_t>(kPsxRamWordBitmapWords);
  std::vector<uint32_t> seg = std::vector<uint32_t>(3 * kPsxRamWordBitmapWords);
  std::vector<uint32_t> pages = std::vector<uint32_t>(kPsxRamPageBitmapWords);
  PsxExecLink exec = kPsxAbsentExecLink;

  // Installs the link with every bitmap empty.
  void install_cleared() {
    for (std::vector<uint32_t>* v : {&pc, &dispatch, &seg, &pages}) std::fill(v->begin(), v->end(), 0u);
    exec.g_dirty_ram_exec_pc_bitmap = pc.data();
    exec.g_dirty_ram_dispatch_pc_bitmap = dispatch.data();
    exec.g_dirty_ram_dispatch_seg_bitmap = seg.data();
    exec.g_dirty_ram_exec_page_bitmap = pages.data();
    psx_link_install_exec(&exec);
  }
};

// The plain store's entry for one width.
bool plain_store_of_width(uint32_t address, uint32_t value, uint32_t width) {
  return width == 4   ? psx_store_ram_plain_word(address, value)
         : width == 2 ? psx_store_ram_plain_half(address, value)
                      : psx_store_ram_plain_byte(address, value);
}

// The same for a caller that asked whether the store path is quiet.
bool plain_store_asked(uint32_t address, uint32_t value, uint32_t width, bool one_width) {
  if (!one_width) return psx_store_ram_plain_asked(address, value, width);
  return width == 4   ? psx_store_ram_plain_word_asked(address, value)
         : width == 2 ? psx_store_ram_plain_half_asked(address, value)
                      : psx_store_ram_plain_byte_asked(address, value);
}

// The interpreter's plain store: the same effects as the general store.
TEST_F(MemoryBus, PlainRamStoresDoWhatTheGeneralStoreDoes) {
  static ExecMaps maps;
  static uint8_t text_ref[0x2000];

  struct Store {
    uint32_t address, value, width;
  };
  const Store stores[] = {
      {0x80012340u, 0xA1B2C3D4u, 4},  // a page that ran code (below): its bitmaps cleared
      {0x80012346u, 0x1234FFFFu, 2},  // the same page again, now without executed code
      {0xA0614000u, 0x55u, 1},        // KSEG1, a mirror of RAM
      {0x00003010u, 0x77777777u, 4},  // KUSEG, a low page: dirty, kernel bless
      {0x80020002u, 0xBEEFu, 2},      // the text image, different bytes
      {0x80020008u, 0u, 4},           // the text image, the same bytes
      {0x801FFFFFu, 0x9Au, 1},        // the last byte of RAM
  };
  struct Outcome {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> pc, dispatch, seg, pages, exec_gen, dirty, text;
    uint64_t count;
    uint32_t last_addr, last_val, code_gen, epoch;
  };
  // The general store (0), the plain store's entry with a width (1) and its
  // entries for one width each (2); the same for a caller that asked whether
  // the store path is quiet (3, 4).
  auto run = [&](int way) {
    memory_init(core_test::rom_path().c_str());
    maps.install_cleared();
    // Page 0x12 and page 0x13 ran code.
    for (uint32_t page : {0x12u, 0x13u}) {
      maps.pages[page >> 5] |= 1u << (page & 31);
      maps.pc[page * 32 + 3] = 0x10u;
      maps.dispatch[page * 32 + 3] = 0x10u;
      maps.seg[kPsxRamWordBitmapWords + page * 32 + 3] = 0x10u;
    }
    for (uint32_t i = 0; i < sizeof text_ref; ++i) text_ref[i] = g_psx_ram[0x20000 + i];
    dirty_ram_register_text_image(0x20000, text_ref, sizeof text_ref);
    g_psx_track_last_store = 1;
    const uint64_t count0 = g_guest_store_count;
    const uint32_t code_gen0 = g_dirty_ram_code_gen, epoch0 = g_dirty_ram_exec_epoch;
    const std::vector<uint32_t> exec_gen0(std::begin(g_dirty_ram_exec_gen), std::end(g_dirty_ram_exec_gen));
    for (const Store& s : stores) {
      if (way == 1) {
        EXPECT_TRUE(psx_store_ram_plain(s.address, s.value, s.width)) << std::hex << s.address;
      } else if (way == 2) {
        EXPECT_TRUE(plain_store_of_width(s.address, s.value, s.width)) << std::hex << s.address;
      } else if (way >= 3) {
        EXPECT_TRUE(psx_store_hooks_quiet());
        EXPECT_TRUE(plain_store_asked(s.address, s.value, s.width, way == 4)) << std::hex << s.address;
      } else if (s.width == 4) {
        psx_write_word(s.address, s.value);
      } else if (s.width == 2) {
        psx_write_half(s.address, s.value);
      } else {
        psx_write_byte(s.address, s.value);
      }
    }
    Outcome o;
    o.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    o.pc = maps.pc;
    o.dispatch = maps.dispatch;
    o.seg = maps.seg;
    o.pages = maps.pages;
    for (std::size_t i = 0; i < exec_gen0.size(); ++i) o.exec_gen.push_back(g_dirty_ram_exec_gen[i] - exec_gen0[i]);
    for (uint32_t i = 0; i < 64; ++i) {
      o.dirty.push_back(dirty_ram_get_bitmap_word(i));
      o.text.push_back(dirty_ram_text_modified_bitmap_word(i));
    }
    o.count = g_guest_store_count - count0;
    o.last_addr = g_guest_last_store_addr;
    o.last_val = g_guest_last_store_val;
    o.code_gen = g_dirty_ram_code_gen - code_gen0;
    o.epoch = g_dirty_ram_exec_epoch - epoch0;
    g_psx_track_last_store = 0;
    dirty_ram_text_guard_reset_for_tests();
    return o;
  };
  const Outcome general = run(0);
  for (int way : {1, 2, 3, 4}) {
  SCOPED_TRACE(way);
  const Outcome plain = run(way);
  EXPECT_TRUE(general.ram == plain.ram);
  EXPECT_EQ(general.pc, plain.pc);
  EXPECT_EQ(general.dispatch, plain.dispatch);
  EXPECT_EQ(general.seg, plain.seg);
  EXPECT_EQ(general.pages, plain.pages);
  EXPECT_EQ(general.dirty, plain.dirty);
  EXPECT_EQ(general.text, plain.text);
  EXPECT_EQ(general.count, 7u);
  EXPECT_EQ(plain.count, 7u);
  EXPECT_EQ(general.last_addr, plain.last_addr);
  EXPECT_EQ(general.last_val, plain.last_val);
  EXPECT_EQ(general.code_gen, plain.code_gen);
  EXPECT_EQ(general.epoch, plain.epoch);
  EXPECT_EQ(general.exec_gen, plain.exec_gen);
  // What the table shows: the executed page was cleared once, the text image
  // marked, the low page dirty.
  EXPECT_EQ(plain.pages[0], 1u << 0x13);
  EXPECT_EQ(plain.pc[0x12 * 32 + 3], 0u);
  EXPECT_EQ(plain.pc[0x13 * 32 + 3], 0x10u);
  EXPECT_EQ(plain.text[1], 1u);  // page 0x20
  EXPECT_EQ(plain.dirty[0] & (1u << 3), 1u << 3);
  EXPECT_EQ(plain.exec_gen[0x12], 1u);
  EXPECT_EQ(plain.epoch, 1u);
  }
  psx_links_reset();
}

// Anything live on the store path, or an address off plain RAM, sends the
// store the general way: the plain entry does nothing and answers false.
TEST_F(MemoryBus, PlainRamStoreRefusesWhileAHookIsLive) {
  core_test::install_fakes();
  uint32_t sr = 0;
  memory_set_sr_ptr(&sr);
  struct Case {
    const char* what;
    uint32_t address, width;
    std::function<void()> on, off;
  };
  auto nothing = [] {};
  static void (*const flush)() = [] {};
  const Case cases[] = {
      {"overlay flush", 0x80012340u, 4, [] { g_overlay_flush_pending_cycles = flush; },
       [] { g_overlay_flush_pending_cycles = nullptr; }},
      {"render pass", 0x80012340u, 4, [] { g_psx_render_pass_active = 1; }, [] { g_psx_render_pass_active = 0; }},
      {"shadow record", 0x80012340u, 2, [] { fake().ls_mode = 1; }, [] { fake().ls_mode = 0; }},
      {"shadow replay", 0x80012340u, 1, [] { fake().ls_mode = 2; }, [] { fake().ls_mode = 0; }},
      {"shard recording", 0x80012340u, 4, [] { g_ds_recording = 1; }, [] { g_ds_recording = 0; }},
      {"DMA", 0x80012340u, 4, [] { fake().dma_depth = 1; }, [] { fake().dma_depth = 0; }},
      {"host store", 0x80012340u, 4, [] { ++g_host_store_depth; }, [] { --g_host_store_depth; }},
      {"cache isolated", 0x80012340u, 4, [&] { sr = kPsxSrIsc; }, [&] { sr = 0; }},
      {"debug store checks", 0x80012340u, 4, [] { fake().store_checks = 1; }, [] { fake().store_checks = 0; }},
      {"overlay watch", 0x80012340u, 4, [] { overlay_watch_set_range(0x12340, 4); },
       [] { overlay_watch_clear_range(0x12340, 4); }},
      {"overlay watch, half of the word", 0x80012342u, 2, [] { overlay_watch_set_range(0x12340, 4); },
       [] { overlay_watch_clear_range(0x12340, 4); }},
      {"overlay watch, last byte", 0x80012347u, 1, [] { overlay_watch_set_range(0x12344, 4); },
       [] { overlay_watch_clear_range(0x12344, 4); }},
      {"low bytes", 0x8000000Cu, 4, nothing, nothing},
      {"store watch", 0x80079D44u, 4, nothing, nothing},
      {"store watch, half", 0x80079D46u, 2, nothing, nothing},
      {"unaligned word", 0x80012342u, 4, nothing, nothing},
      {"unaligned half", 0x80012341u, 2, nothing, nothing},
      {"scratchpad", 0x1F800010u, 4, nothing, nothing},
      {"I/O", 0x1F801070u, 4, nothing, nothing},
      {"BIOS ROM", 0xBFC00010u, 4, nothing, nothing},
      {"beyond RAM", 0x00900000u, 4, nothing, nothing},
      {"cache control", 0xFFFE0130u, 4, nothing, nothing},
      {"KSEG2", 0xFFFF0000u, 4, nothing, nothing},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> ram(g_psx_ram, g_psx_ram + g_psx_ram_size);
    const uint64_t count = g_guest_store_count;
    const uint32_t scratch = psx_read_word(0x1F800010u);
    c.on();
    EXPECT_FALSE(psx_store_ram_plain(c.address, 0x5A5A5A5Au, c.width)) << c.what;
    EXPECT_FALSE(plain_store_of_width(c.address, 0x5A5A5A5Au, c.width)) << c.what;
    // (A caller that asked is never here while a hook is live; the address
    // and page tests are its entries' own.)
    if (psx_store_hooks_quiet()) {
      for (const bool one_width : {false, true})
        EXPECT_FALSE(plain_store_asked(c.address, 0x5A5A5A5Au, c.width, one_width)) << c.what;
    }
    c.off();
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), g_psx_ram)) << c.what;
    EXPECT_EQ(g_guest_store_count, count) << c.what;
    EXPECT_EQ(psx_read_word(0x1F800010u), scratch) << c.what;
    EXPECT_TRUE(calls_named("parity_trace_note_write").empty()) << c.what;
  }
  // With everything off again the store is plain (the table is not vacuous).
  EXPECT_TRUE(psx_store_ram_plain(0x80012340u, 0x5A5A5A5Au, 4));
  EXPECT_EQ(psx_read_word(0x80012340u), 0x5A5A5A5Au);
  EXPECT_TRUE(calls_named("parity_trace_note_write").empty());
  // Beside a watched range on its page the store is plain too, and the
  // page's write generation stays: no byte the loader checks changed.
  overlay_watch_set_range(0x12800, 8);
  const uint32_t gen = overlay_page_gen[0x12];
  EXPECT_TRUE(psx_store_ram_plain(0x800127FCu, 1, 4));
  EXPECT_TRUE(psx_store_ram_plain(0x80012808u, 2, 4));
  EXPECT_TRUE(psx_store_ram_plain(0x80012808u, 3, 1));
  EXPECT_EQ(overlay_page_gen[0x12], gen);
  EXPECT_FALSE(psx_store_ram_plain(0x80012804u, 4, 4));
  psx_write_word(0x80012804u, 4);
  EXPECT_EQ(overlay_page_gen[0x12], gen + 1);
  overlay_watch_clear_range(0x12800, 8);
  // A debug link that cannot say whether its checks are live: never plain.
  static PsxDebugLink unknown = core_test::make_fake_debug();
  unknown.store_checks_live = nullptr;
  psx_link_install_debug(&unknown);
  EXPECT_FALSE(psx_store_ram_plain(0x80012340u, 1, 4));
  EXPECT_FALSE(psx_store_hooks_quiet());
  memory_set_sr_ptr(nullptr);
  psx_links_reset();
}

// The page table compiled code reads before it stores in place (with the
// page's executed-code bit clear and the last store untracked, asked apart):
// in each state of what the table is made of, every word it allows is one
// whose store the compiled store's entry makes as its bytes and the store
// count alone, nothing else of the store path moving; and it allows nearly
// all of RAM.
TEST_F(MemoryBus, PlainStorePagesAllowOnlyStoresTheStorePathHasNothingToDoFor) {
  static ExecMaps maps;
  static uint8_t text_ref[0x3000];
  core_test::install_fakes();
  memory_init(core_test::rom_path().c_str());
  maps.install_cleared();
  struct State {
    const char* what;
    void (*set)();
    uint32_t barred;  // pages the table must not allow besides the kernel's and the store watch's
  };
  const State states[] = {
      {"after the boot reset", [] { dirty_ram_reset_for_boot(); }, 0},
      // Page 0x40 watched in part: its other words stay plain.
      {"a watched range", [] { overlay_watch_set_range(0x40010, 0x20); }, 0},
      {"the watched range cleared", [] { overlay_watch_clear_range(0x40010, 0x20); }, 0},
      // Pages 0x20 to 0x23: compared with the reference byte by byte.
      {"a text image",
       [] {
         std::memcpy(text_ref, g_psx_ram + 0x20800, sizeof text_ref);
         dirty_ram_register_text_image(0x20800, text_ref, sizeof text_ref);
       },
       4},
      {"the text image dropped", [] { dirty_ram_text_guard_reset_for_tests(); }, 0},
      {"a watched range, then the boot reset",
       [] {
         overlay_watch_set_range(0x50000, 8);
         dirty_ram_reset_for_boot();
       },
       0},
  };
  ASSERT_TRUE(psx_store_hooks_quiet());
  const uint32_t pages = g_psx_ram_size >> 12;
  for (const State& st : states) {
    SCOPED_TRACE(st.what);
    st.set();
    uint32_t allowed_pages = 0;
    for (uint32_t page = 0; page < pages; ++page) {
      bool any = false;
      for (const uint32_t off : {0x000u, 0x010u, 0x014u, 0xD44u, 0xFFCu}) {
        const uint32_t p = (page << 12) | off;
        const uint32_t k = g_plain_store_pages[page];
        const bool watched = (overlay_watch_word_bitmap[p >> 7] >> ((p >> 2) & 31u)) & 1u;
        if (!(k == 1 || (k == 2 && !watched))) continue;
        any = true;
        uint32_t value;  // unlike the word there (the text image's compare would see it)
        std::memcpy(&value, g_psx_ram + p, 4);
        value = ~value;
        std::vector<uint32_t> before(std::begin(dirty_ram_bitmap), std::end(dirty_ram_bitmap));
        for (uint32_t i = 0; i < 64; ++i) before.push_back(dirty_ram_text_modified_bitmap_word(i));
        before.insert(before.end(), std::begin(overlay_page_gen), std::end(overlay_page_gen));
        before.push_back(g_dirty_ram_code_gen);
        before.push_back(g_dirty_ram_exec_epoch);
        const std::size_t calls0 = core_test::calls().size();
        const uint64_t count0 = g_guest_store_count;
        ASSERT_EQ(psx_store_ram_compiled_word(0x80000000u | p, value), 1) << std::hex << p;
        std::vector<uint32_t> after(std::begin(dirty_ram_bitmap), std::end(dirty_ram_bitmap));
        for (uint32_t i = 0; i < 64; ++i) after.push_back(dirty_ram_text_modified_bitmap_word(i));
        after.insert(after.end(), std::begin(overlay_page_gen), std::end(overlay_page_gen));
        after.push_back(g_dirty_ram_code_gen);
        after.push_back(g_dirty_ram_exec_epoch);
        ASSERT_EQ(before, after) << std::hex << p;
        ASSERT_EQ(core_test::calls().size(), calls0) << std::hex << p;
        ASSERT_EQ(g_guest_store_count, count0 + 1);
        uint32_t stored;
        std::memcpy(&stored, g_psx_ram + p, 4);
        ASSERT_EQ(stored, value);
      }
      allowed_pages += any ? 1 : 0;
    }
    // All but the kernel's 16 pages, the store watch's page and the state's own.
    EXPECT_EQ(allowed_pages, pages - 17 - st.barred);
  }
  dirty_ram_reset_for_boot();
  psx_links_reset();
}

// A caller that knows the page's dispatch bitmaps empty since its last
// clear: a store into a page that ran code clears its executed-code bits,
// moves its generation and writes the bytes as the general store does; the
// dispatch bitmaps are left as they are (empty for such a caller, kept here
// where they are not, so that the test shows what is left).
TEST_F(MemoryBus, PlainRamStoreIntoAPageWithoutDispatchEntries) {
  static ExecMaps maps;
  struct Case {
    uint32_t address, value, width;
    bool entries;  // the page holds dispatch entries
  };
  for (const Case c : {Case{0x80012340u, 0xA1B2C3D4u, 4, false}, Case{0x80013346u, 0x1234u, 2, false},
                       Case{0x00003011u, 0x77u, 1, false}, Case{0x80012340u, 0xA1B2C3D4u, 4, true}}) {
    SCOPED_TRACE(c.address);
    std::vector<uint32_t> seen[2];
    uint32_t gens[2], epochs[2], words[2];
    for (const bool general : {true, false}) {
      memory_init(core_test::rom_path().c_str());
      maps.install_cleared();
      const uint32_t page = (c.address & 0x1FFFFFu) >> 12;
      maps.pages[page >> 5] |= 1u << (page & 31);
      maps.pc[page * 32 + 3] = 0x10u;
      if (c.entries) {
        maps.dispatch[page * 32 + 3] = 0x10u;
        maps.seg[kPsxRamWordBitmapWords + page * 32 + 3] = 0x10u;
      }
      const uint32_t gen0 = g_dirty_ram_exec_gen[page], epoch0 = g_dirty_ram_exec_epoch;
      if (general) {
        if (c.width == 4) psx_write_word(c.address, c.value);
        if (c.width == 2) psx_write_half(c.address, c.value);
        if (c.width == 1) psx_write_byte(c.address, c.value);
      } else {
        EXPECT_TRUE(psx_store_hooks_quiet());
        EXPECT_TRUE(psx_store_ram_plain_asked_undispatched(c.address, c.value, c.width));
      }
      seen[general].assign(maps.pc.begin() + page * 32, maps.pc.begin() + page * 32 + 32);
      seen[general].push_back(maps.pages[page >> 5]);
      seen[general].push_back(maps.dispatch[page * 32 + 3]);
      seen[general].push_back(maps.seg[kPsxRamWordBitmapWords + page * 32 + 3]);
      gens[general] = g_dirty_ram_exec_gen[page] - gen0;
      epochs[general] = g_dirty_ram_exec_epoch - epoch0;
      words[general] = psx_read_word(c.address & ~3u);
    }
    EXPECT_EQ(gens[0], 1u);
    EXPECT_EQ(gens[0], gens[1]);
    EXPECT_EQ(epochs[0], epochs[1]);
    EXPECT_EQ(words[0], words[1]);
    if (c.entries) {
      // The general store clears the entries; the caller that said there
      // were none leaves them.
      EXPECT_EQ(seen[1].back(), 0u);
      EXPECT_EQ(seen[0].back(), 0x10u);
      seen[0].resize(33);
      seen[1].resize(33);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0][3], 0u);
  }
  psx_links_reset();
}

// The card event guard's switch is read at the first store that asks; while
// it is on, no store is plain (the general way applies the guard).
TEST_F(MemoryBus, PlainRamStoreReadsTheCardEventGuardAtTheFirstStore) {
  core_test::install_fakes();
  for (const bool armed : {true, false, true}) {
    SCOPED_TRACE(armed);
    if (armed)
      setenv("PSX_QUORVE_CARD_EVCB_PROTECT", "1", 1);
    else
      unsetenv("PSX_QUORVE_CARD_EVCB_PROTECT");
    psx::env_cache_reset_for_tests();
    psx_store_card_guard_reset_for_tests();
    const uint64_t count = g_guest_store_count;
    const uint32_t before = psx_read_word(0x80012340u);
    for (uint32_t width : {2u, 4u, 1u}) {
      EXPECT_EQ(plain_store_of_width(0x80012340u, 0x11223344u * width, width), !armed) << width;
      EXPECT_EQ(psx_store_ram_plain(0x80012340u, 0x11223344u * width, width), !armed) << width;
    }
    EXPECT_EQ(psx_store_hooks_quiet(), !armed);
    EXPECT_EQ(g_guest_store_count - count, armed ? 0u : 6u);
    EXPECT_EQ(psx_read_word(0x80012340u), armed ? before : 0x4488CD44u);
  }
  unsetenv("PSX_QUORVE_CARD_EVCB_PROTECT");
  psx::env_cache_reset_for_tests();
  psx_store_card_guard_reset_for_tests();
  psx_links_reset();
}

}  // namespace
