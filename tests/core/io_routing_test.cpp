#include <gtest/gtest.h>

#include <vector>

#include "core/memory_control.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

using core_test::Call;
using core_test::calls;
using core_test::fake;
using core_test::tagged;

class IoRouting : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
  }
};

// Only the device calls (the fakes also log advances, traces and ticks).
std::vector<Call> device_calls() {
  std::vector<Call> out;
  for (const Call& c : calls()) {
    if (c.fn.find("advance") != std::string::npos || c.fn.rfind("trace_", 0) == 0 ||
        c.fn == "gpu_queue_service" || c.fn.rfind("starvation", 0) == 0 || c.fn == "sio_tick")
      continue;
    out.push_back(c);
  }
  return out;
}

uint32_t guest_read(int width, uint32_t address) {
  return width == 4 ? psx_read_word(address) : width == 2 ? psx_read_half(address) : psx_read_byte(address);
}
void guest_write(int width, uint32_t address, uint32_t value) {
  if (width == 4)
    psx_write_word(address, value);
  else if (width == 2)
    psx_write_half(address, value);
  else
    psx_write_byte(address, value);
}

TEST_F(IoRouting, ReadsReachTheRightDeviceAndLane) {
  struct Case {
    int width;
    uint32_t address;
    std::vector<Call> expected;
    uint32_t value;
  };
  using core_test::kCdromTag;
  using core_test::kDmaTag;
  using core_test::kMdecTag;
  using core_test::kSioTag;
  using core_test::kSpuTag;
  const uint32_t dma = tagged(kDmaTag, 0x1F801088u);
  const uint32_t mdec_status = tagged(kMdecTag, 0x1F801824u);
  const uint32_t mdec_data = tagged(kMdecTag, 0x1F801820u);
  const Case cases[] = {
      {4, 0x1F801040u, {{"sio_read", 0x1F801040u}}, tagged(kSioTag, 0x1F801040u)},
      {2, 0x1F80104Au, {{"sio_read", 0x1F80104Au}}, tagged(kSioTag, 0x1F80104Au) & 0xFFFF},
      {1, 0x1F801045u, {{"sio_read", 0x1F801044u}}, tagged(kSioTag, 0x1F801044u) & 0xFF},
      {2, 0x1F801054u, {{"sio_read", 0x1F801054u}}, tagged(kSioTag, 0x1F801054u) & 0xFFFF},
      {1, 0x1F801054u, {}, 0},
      {4, 0x1F801088u, {{"dma_read", 0x1F801088u}}, dma},
      {2, 0x1F80108Au, {{"dma_read", 0x1F801088u}}, dma >> 16},
      {1, 0x1F80108Bu, {{"dma_read", 0x1F801088u}}, dma >> 24},
      {1, 0x1F801089u, {{"dma_read", 0x1F801088u}}, (dma >> 8) & 0xFF},
      {4, 0x1F801801u, {{"cdrom_read", 0x1F801801u}}, tagged(kCdromTag, 0x1F801801u)},
      {1, 0x1F801807u, {{"cdrom_read", 0x1F801803u}}, tagged(kCdromTag, 0x1F801803u) & 0xFF},
      {2, 0x1F801800u, {}, 0},
      {4, 0x1F801810u, {{"gpu_read_gpuread"}}, core_test::kGpuReadTag | 0x123456u},
      {4, 0x1F801814u, {{"gpu_read_gpustat"}}, core_test::kGpuStatTag | 0x654321u},
      {2, 0x1F801814u, {}, 0},
      {1, 0x1F801810u, {}, 0},
      {4, 0x1F801812u, {}, 0},
      {4, 0x1F801824u, {{"mdec_read", 0x1F801824u}}, mdec_status},
      {2, 0x1F801826u, {{"mdec_read", 0x1F801824u}}, mdec_status >> 16},
      {1, 0x1F801821u, {{"mdec_read", 0x1F801820u}}, (mdec_data >> 8) & 0xFF},
      {4, 0x1F801822u, {}, 0},
      // The SPU's 16-bit registers: a word read is two of them.
      {4, 0x1F801C00u, {{"spu_read", 0x1F801C00u}, {"spu_read", 0x1F801C02u}},
       (tagged(kSpuTag, 0x1F801C00u) & 0xFFFF) | (tagged(kSpuTag, 0x1F801C02u) & 0xFFFF) << 16},
      {2, 0x1F801DAEu, {{"spu_read", 0x1F801DAEu}}, tagged(kSpuTag, 0x1F801DAEu) & 0xFFFF},
      {1, 0x1F801DAEu, {}, 0},
  };
  for (const Case& c : cases) {
    calls().clear();
    EXPECT_EQ(guest_read(c.width, 0xA0000000u | c.address), c.value)
        << std::hex << c.address << " width " << c.width;
    EXPECT_EQ(device_calls(), c.expected) << std::hex << c.address << " width " << c.width;
  }
}

TEST_F(IoRouting, WritesReachTheRightDeviceWithTheLaneMask) {
  struct Case {
    int width;
    uint32_t address;
    uint32_t value;
    std::vector<Call> expected;
  };
  const uint32_t mdec_status = tagged(core_test::kMdecTag, 0x1F801824u);
  const Case cases[] = {
      {4, 0x1F801048u, 0x11223344u, {{"sio_write", 0x1F801048u, 0x11223344u, 4}}},
      {2, 0x1F80104Au, 0x11223344u, {{"sio_write", 0x1F80104Au, 0x3344u, 2}}},
      {1, 0x1F801049u, 0x11223344u, {{"sio_write", 0x1F801048u, 0x44u, 1}}},
      {1, 0x1F80105Eu, 0x99u, {{"sio_write", 0x1F80105Cu, 0x99u, 1}}},
      {4, 0x1F8010F4u, 0x01020304u, {{"dma_write", 0x1F8010F4u, 0x01020304u}}},
      {2, 0x1F8010F6u, 0xBEEFu, {{"dma_write_masked", 0x1F8010F4u, 0xBEEF0000u, 0xFFFF0000u}}},
      {2, 0x1F8010F4u, 0xBEEFu, {{"dma_write_masked", 0x1F8010F4u, 0x0000BEEFu, 0x0000FFFFu}}},
      {1, 0x1F8010F5u, 0xABu, {{"dma_write_masked", 0x1F8010F4u, 0xAB00u, 0xFF00u}}},
      {4, 0x1F801802u, 0x1Fu, {{"cdrom_write", 0x1F801802u, 0x1Fu, 4}}},
      {1, 0x1F80180Bu, 0x07u, {{"cdrom_write", 0x1F801803u, 0x07u, 1}}},
      {2, 0x1F801802u, 0x07u, {}},
      {4, 0x1F801810u, 0xE1000000u, {{"gpu_set_gp0_source", 0x1F801810u}, {"gpu_write_gp0", 0xE1000000u}}},
      {4, 0x1F801814u, 0x08000001u, {{"gpu_write_gp1", 0x08000001u}}},
      {2, 0x1F801810u, 0x1234u, {}},
      {1, 0x1F801814u, 0x12u, {}},
      {4, 0x1F801820u, 0x30000000u, {{"mdec_write", 0x1F801820u, 0x30000000u}}},
      {4, 0x1F801826u, 0x1u, {}},
      {2, 0x1F801826u, 0x1234u,
       {{"mdec_read", 0x1F801824u}, {"mdec_write", 0x1F801824u, (mdec_status & 0xFFFFu) | 0x12340000u}}},
      // A narrow store to the MDEC data port must not read it (that would
      // consume decoded output): the other lanes are zero.
      {1, 0x1F801821u, 0x5Au, {{"mdec_write", 0x1F801820u, 0x5A00u}}},
      {4, 0x1F801D80u, 0x12343FFFu, {{"spu_write", 0x1F801D80u, 0x3FFFu}, {"spu_write", 0x1F801D82u, 0x1234u}}},
      {2, 0x1F801D80u, 0x3FFFu, {{"spu_write", 0x1F801D80u, 0x3FFFu}}},
      {2, 0x1F801D82u, 0xABCD1234u, {{"spu_write", 0x1F801D82u, 0x1234u}}},
      {1, 0x1F801D80u, 0x3Fu, {}},
  };
  for (const Case& c : cases) {
    calls().clear();
    guest_write(c.width, 0x80000000u | c.address, c.value);
    EXPECT_EQ(device_calls(), c.expected) << std::hex << c.address << " width " << c.width;
  }
}

TEST_F(IoRouting, PlainRegisterGroups) {
  // Memory control: word, half-word and byte lanes of one register.
  psx_write_word(0xBF801010u, 0x11223344u);
  psx_write_half(0xBF801012u, 0xAAAA);
  psx_write_byte(0xBF801010u, 0x55);
  EXPECT_EQ(psx_read_word(0xBF801010u), 0xAAAA3355u);
  EXPECT_EQ(psx_read_half(0xBF801012u), 0xAAAAu);
  EXPECT_EQ(psx_read_byte(0xBF801011u), 0x33u);
  EXPECT_EQ(psx_read_byte(0xBF80103Fu), 0u);

  // The RAM size register answers word accesses only at its own address.
  const uint64_t open = g_io_openbus_reads;
  psx_write_word(0xBF801060u, 0x00000B88u);
  EXPECT_EQ(psx_read_word(0xBF801060u), 0xB88u);
  EXPECT_EQ(psx_read_byte(0xBF801061u), 0x0Bu);
  EXPECT_EQ(g_io_openbus_reads, open);
  EXPECT_EQ(psx_read_word(0xBF801062u), 0u);
  EXPECT_EQ(g_io_openbus_reads, open + 1);

  // Root counters answer words and half-words; a byte read is open bus.
  EXPECT_EQ(psx_read_half(0xBF801104u), 0u);
  EXPECT_EQ(g_io_openbus_reads, open + 1);
  EXPECT_EQ(psx_read_byte(0xBF801104u), 0u);
  EXPECT_EQ(g_io_openbus_reads, open + 2);

  uint8_t record[kPsxMemoryControlBytes];
  memory_control_get(record);
  EXPECT_EQ(record[16], 0x55);
  EXPECT_EQ(record[64], 0x88);
}

TEST_F(IoRouting, UnansweredAddressesAreCountedOpenBus) {
  struct Case {
    int width;
    uint32_t address;
    bool counted;
  };
  const Case cases[] = {
      {4, 0x1F801064u, true},  {2, 0x1F801064u, true},  {1, 0x1F801064u, true},
      {4, 0x1F802010u, false}, {1, 0x1F802010u, false}, {2, 0x1F802010u, true},
      {4, 0x1F803000u, true},  {4, 0x1F801130u, true},  {4, 0x1F801071u, true},
  };
  for (const Case& c : cases) {
    const uint64_t reads = g_io_openbus_reads;
    const uint64_t writes = g_io_openbus_writes;
    calls().clear();
    EXPECT_EQ(guest_read(c.width, c.address), 0u);
    guest_write(c.width, c.address, 0xFFFFFFFFu);
    EXPECT_TRUE(device_calls().empty());
    EXPECT_EQ(g_io_openbus_reads - reads, c.counted ? 1u : 0u) << std::hex << c.address << " " << c.width;
    EXPECT_EQ(g_io_openbus_writes - writes, c.counted ? 1u : 0u) << std::hex << c.address << " " << c.width;
  }
}

TEST_F(IoRouting, InterruptStatusAcknowledge) {
  uint32_t cause = 0;
  psx_irq_set_cause_ptr(&cause);
  i_stat = 0x005;
  const uint64_t acks = g_vblank_ack_count;
  psx_write_word(0x1F801070u, 0x000007FEu);
  EXPECT_EQ(i_stat, 0x004u);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
  psx_write_word(0x1F801070u, 0xFFFFFFFFu);
  EXPECT_EQ(i_stat, 0x004u);

  i_stat = 0x7FF;
  psx_write_byte(0x1F801071u, 0x00);
  EXPECT_EQ(i_stat, 0x0FFu);
  psx_write_half(0x1F801070u, 0xFFFE);
  EXPECT_EQ(i_stat, 0x0FEu);
  EXPECT_EQ(g_vblank_ack_count, acks + 2);

  i_stat = 0x7FF;
  EXPECT_EQ(psx_read_byte(0x1F801072u), 0u);
  EXPECT_EQ(psx_read_byte(0x1F801071u), 0x07u);
  EXPECT_EQ(psx_read_half(0x1F801070u), 0x7FFu);
  // Reading I_STAT lets a pending controller interrupt count down first.
  EXPECT_FALSE(core_test::calls_named("sio_tick").empty());

  i_mask = 0x4;
  psx_irq_refresh_cause_ip2();
  EXPECT_EQ(cause & 0x400u, 0x400u);
  psx_write_word(0x1F801070u, ~0x4u);
  EXPECT_EQ(cause & 0x400u, 0u);
}

TEST_F(IoRouting, InterruptMaskMergeAndTrace) {
  i_mask = 0x001;
  fake().last_store_pc = 0x80012340u;
  fake().func_addr = 0x80012300u;
  const uint32_t set_edges = memory_get_imask_bit7_set_count();
  uint32_t index = 0, count = 0;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&index, &count);
  psx_write_half(0x1F801074u, 0x0080);
  EXPECT_EQ(i_mask, 0x080u);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), set_edges + 1);
  const PsxImaskTraceRecord& rec = ring[index];
  EXPECT_EQ(rec.old_mask, 0x001u);
  EXPECT_EQ(rec.new_mask, 0x080u);
  EXPECT_EQ(rec.width, 16);
  EXPECT_EQ(rec.bit7_set, 1);
  EXPECT_EQ(rec.bit7_clear, 0);
  EXPECT_EQ(rec.store_pc, 0x80012340u);
  EXPECT_EQ(rec.func_addr, 0x80012300u);
  uint32_t index2 = 0, count2 = 0;
  memory_get_imask_trace(&index2, &count2);
  EXPECT_EQ(count2, count + 1);
  EXPECT_EQ(index2, (index + 1) % kPsxImaskTraceSize);
  EXPECT_EQ(core_test::calls_named("sio_card_handoff_on_imask").back(), (Call{"sio_card_handoff_on_imask", 1, 0x80}));

  psx_write_byte(0x1F801075u, 0xFF);  // lane 1: bits 8-10 only survive the 11-bit mask
  EXPECT_EQ(i_mask, 0x780u);
  psx_write_word(0x1F801074u, 0xFFFFFFFFu);
  EXPECT_EQ(i_mask, 0x7FFu);
  psx_write_word(0x1F801074u, 0);
  EXPECT_EQ(i_mask, 0u);
  EXPECT_EQ(ring[(index + 3) % kPsxImaskTraceSize].bit7_clear, 1);
  EXPECT_EQ(psx_read_word(0x1F801074u), 0u);
}

TEST_F(IoRouting, DevicesAreServicedBeforeTheAccess) {
  psx_advance_cycles(1);  // the first charge of a session services and sets the deadline
  ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + 0x4000);
  psx_cyc_charge(10);
  psx_advance_cycles(20);
  ASSERT_LT(psx_devices_synced_cycle(), psx_get_cycle_count());
  calls().clear();
  const uint64_t accesses = g_mmio_access_count;
  psx_read_word(0x1F801040u);
  EXPECT_EQ(g_mmio_access_count, accesses + 1);
  // The serial port advanced up to the present, then its register was read.
  uint32_t advanced = 0;
  std::size_t read_at = calls().size();
  for (std::size_t i = 0; i < calls().size(); ++i) {
    if (calls()[i].fn == "sio_advance") {
      EXPECT_LT(i, read_at);
      advanced += calls()[i].a;
    }
    if (calls()[i].fn == "sio_read") read_at = i;
  }
  EXPECT_EQ(advanced, 30u);
  EXPECT_LT(read_at, calls().size());
  EXPECT_EQ(psx_device_synced_cycle(kPsxDevSio), psx_cycle_count);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  // Between deadlines the devices the read does not reach stay where they
  // were.
  EXPECT_TRUE(core_test::calls_named("cdrom_advance").empty());
  EXPECT_TRUE(core_test::calls_named("dma_advance").empty());
  EXPECT_EQ(psx_devices_synced_cycle(), 1u);

  // A write brings every device to the present first: the ones left behind
  // in one step each.
  psx_advance_cycles(5);
  calls().clear();
  psx_write_word(0x1F801D80u, 1);
  ASSERT_GE(calls().size(), 2u);
  EXPECT_EQ(calls().front().fn, "sio_advance");
  EXPECT_EQ(calls().front().a, 5u);
  const auto cd = core_test::calls_named("cdrom_advance");
  ASSERT_EQ(cd.size(), 1u);
  EXPECT_EQ(cd[0].a, 35u);
  EXPECT_EQ(core_test::calls_named("spu_write").size(), 2u);  // a word store reaches the SPU as two half-words
  EXPECT_EQ(psx_devices_synced_cycle(), psx_cycle_count);
}

TEST_F(IoRouting, WhatEachReadBringsToThePresent) {
  // Per register group: which advances run before the read when every
  // device is idle and the deadline lies far ahead.
  struct Case {
    uint32_t address;
    std::vector<std::string> advanced;
  };
  const std::vector<Case> cases = {
      {0x1F801074u, {}},                       // I_MASK: storage
      {0x1F801000u, {}},                       // memory control: storage
      {0x1F801070u, {"sio_advance"}},          // I_STAT counts the port's interrupt down
      {0x1F801044u, {"sio_advance"}},          // serial port
      {0x1F801100u, {}},                       // root counters (core's own: no link call)
      {0x1F8010F0u, {"cdrom_advance", "source_gpu_runtime_advance", "gpu_queue_service", "dma_advance"}},
      {0x1F801800u, {"cdrom_advance", "source_gpu_runtime_advance", "gpu_queue_service", "dma_advance"}},
      {0x1F801814u, {"cdrom_advance", "source_gpu_runtime_advance", "gpu_queue_service", "dma_advance"}},
      {0x1F801824u, {"cdrom_advance", "source_gpu_runtime_advance", "gpu_queue_service", "dma_advance"}},
      {0x1F801C00u, {"cdrom_advance", "source_gpu_runtime_advance", "gpu_queue_service", "dma_advance"}},
  };
  psx_advance_cycles(1);
  for (const Case& c : cases) {
    psx_advance_cycles(3);
    calls().clear();
    psx_read_word(c.address);
    std::vector<std::string> seen;
    for (const auto& call : calls()) {
      if (call.fn.size() > 8 && (call.fn.substr(call.fn.size() - 8) == "_advance" ||
                                 call.fn == "gpu_queue_service"))
        seen.push_back(call.fn);
    }
    EXPECT_EQ(seen, c.advanced) << std::hex << c.address;
  }
  // The next service brings every device to its deadline, each in one step
  // from where it stood.
  calls().clear();
  psx_advance_cycles(0x4000);
  EXPECT_EQ(psx_devices_synced_cycle(), psx_cycle_count);
  uint32_t sio = 0, cd = 0;
  for (const auto& call : core_test::calls_named("sio_advance")) sio += call.a;
  for (const auto& call : core_test::calls_named("cdrom_advance")) cd += call.a;
  EXPECT_EQ(sio, 0x4000u + 3u * 6u);   // last brought there by the serial-port read
  EXPECT_EQ(cd, 0x4000u);              // last brought there by the SPU read
}

TEST_F(IoRouting, AnInterruptStatusReadReachesTheSerialPortOnlyWhileItIsBusy) {
  // A busy port is brought to the present and ticked (its interrupt counts
  // down); a quiet one is left where it stands, the value read is the same.
  psx_advance_cycles(1);
  for (const int quiet : {0, 1}) {
    fake().sio_quiet = quiet;
    psx_advance_cycles(3);
    calls().clear();
    i_stat = 0x081;
    EXPECT_EQ(psx_read_half(0x1F801070u), 0x081u) << quiet;
    EXPECT_EQ(core_test::calls_named("sio_advance").empty(), quiet == 1) << quiet;
    EXPECT_EQ(core_test::calls_named("sio_tick").empty(), quiet == 1) << quiet;
  }
  // The quiet port joins the others at the next service: its advances add up
  // from where the busy read left it.
  calls().clear();
  psx_advance_cycles(0x4000);
  uint32_t sio = 0;
  for (const auto& call : core_test::calls_named("sio_advance")) sio += call.a;
  EXPECT_EQ(sio, 0x4000u + 3u);
  EXPECT_EQ(psx_devices_synced_cycle(), psx_cycle_count);
  fake().sio_quiet = 0;
}

TEST_F(IoRouting, RenderPassFiltersDeviceReads) {
  static int allowed = 0;
  static PsxRenderPassLink rp = kPsxAbsentRenderPassLink;
  rp.render_pass_mmio_read_allowed = [](uint32_t, int) { return allowed; };
  psx_link_install_render_pass(&rp);
  g_psx_render_pass_active = 1;
  const uint64_t accesses = g_mmio_access_count;
  EXPECT_EQ(psx_read_word(0x1F801040u), 0u);
  EXPECT_TRUE(core_test::calls_named("sio_read").empty());
  EXPECT_EQ(g_mmio_access_count, accesses);
  allowed = 1;
  EXPECT_NE(psx_read_word(0x1F801040u), 0u);
  g_psx_render_pass_active = 0;
}

TEST_F(IoRouting, Gp0SourceTagOfTheShellCommandWriter) {
  CPUState cpu{};
  cpu.gpr[4] = 0x80123458u;
  fake().cpu = &cpu;
  psx_bios_image.crc32 = kPsxBiosCrcScph1001;
  const uint32_t rom_word = core_test::rom_pattern(0x38B1C);
  std::memcpy(g_psx_ram + 0x50B1C, &rom_word, 4);

  fake().last_store_pc = 0x80050B20u;  // any other store PC: the port
  psx_write_word(0x1F801810u, 1);
  EXPECT_EQ(core_test::calls_named("gpu_set_gp0_source").back().a, 0x1F801810u);

  fake().last_store_pc = 0x80050B1Cu;
  psx_write_word(0x1F801810u, 2);
  EXPECT_EQ(core_test::calls_named("gpu_set_gp0_source").back().a, 0x00123454u);

  psx_bios_image.crc32 = 0;
  psx_write_word(0x1F801810u, 3);
  EXPECT_EQ(core_test::calls_named("gpu_set_gp0_source").back().a, 0x1F801810u);
}

}  // namespace
