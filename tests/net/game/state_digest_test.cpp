// The machine state digests: what each part covers and how the composite
// digests chain the parts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/crc32.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "net/game/netplay_state_digest.h"

namespace {

// Feeds each word in low byte first whatever the host's byte order, so 0x12345678 is hashed as 78
// 56 34 12. The order of the list matters: the same digests in another order give another CRC.
uint32_t crc_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return crc32_compute(bytes.data(), bytes.size());
}

// Hi, Cause, COP0 register 15, the load delay and the GTE registers stay zero here, so a case that
// stores a nonzero value in one of them really alters the state.
CPUState base_cpu() {
  CPUState c{};
  for (int i = 0; i < 32; ++i) c.gpr[i] = 0x1000u + static_cast<uint32_t>(i);
  c.pc = 0x80010000u;
  c.cop0[12] = 0x40000000u;
  c.cop0[14] = 0x80020000u;
  return c;
}

TEST(StateDigest, TheCpuDigestCoversRegistersSrCauseEpcAndTheGteOnly) {
  const CPUState a = base_cpu();
  const uint32_t base = [&] {
    NetplayDigestParts p;
    netplay_core_digest_parts(&a, &p);
    return p.cpu;
  }();
  struct Case {
    const char* what;
    void (*change)(CPUState&);
    bool changes;
  };
  // The false rows matter as much as the true ones: they pin state that may differ between two
  // machines without their CPU digests differing.
  const Case cases[] = {
      {"memory accessor", [](CPUState& c) { c.read_word = reinterpret_cast<PsxReadFn>(0x1234); }, false},
      {"ready cycle", [](CPUState& c) { c.muldiv_ready_cycle = 99; }, false},
      {"COP0 register 15", [](CPUState& c) { c.cop0[15] = 7; }, false},
      {"load delay", [](CPUState& c) { c.pending_load_reg = 3; }, false},
      {"EPC", [](CPUState& c) { c.cop0[14] ^= 4; }, true},
      {"Cause", [](CPUState& c) { c.cop0[13] = 0x20; }, true},
      {"hi", [](CPUState& c) { c.hi = 1; }, true},
      {"GTE control", [](CPUState& c) { c.gte_ctrl[31] = 1; }, true},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case keeps an earlier change from hiding or causing a later
    // difference.
    CPUState b = a;
    k.change(b);
    NetplayDigestParts p;
    netplay_core_digest_parts(&b, &p);
    EXPECT_EQ(p.cpu != base, k.changes) << k.what;
  }
}

TEST(StateDigest, TheCoreDigestChainsTheFiveParts) {
  const CPUState a = base_cpu();
  NetplayDigestParts p;
  netplay_core_digest_parts(&a, &p);
  EXPECT_EQ(p.profile, 0u);  // the title has no digest of its own
  // The profile digest is not a link of this chain.
  EXPECT_EQ(p.core, crc_words({p.cpu, p.clk, p.timers, p.ram, p.dirty}));
  EXPECT_EQ(netplay_core_digest(&a), p.core);
  // The finished core digest goes in as one four-byte word; its CRC is not continued over the
  // CD-ROM state.
  EXPECT_EQ(netplay_master_digest(&a), crc_words({p.core, netplay_cdrom_digest()}));
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  NetplayDigestParts none;
  // The nonzero fill shows that the null call itself writes the zeros.
  std::memset(&none, 0xAB, sizeof none);
  netplay_core_digest_parts(nullptr, &none);
  EXPECT_EQ(none.core, 0u);
  EXPECT_EQ(none.cpu, 0u);
  EXPECT_EQ(netplay_aux_digest(), crc_words({netplay_spu_digest(), netplay_mdec_digest()}));
  EXPECT_EQ(netplay_baseline_ext_digest(),
            crc_words({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                       netplay_sio_digest()}));
}

TEST(StateDigest, TheSerialPortDigestLeavesItsLastSectionOut) {
  sio_init();
  const uint32_t size = sio_snapshot_bytes();
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> bytes(size);
  sio_snapshot_write(bytes.data());
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  ASSERT_EQ(ends[4], size);
  // The ends are running offsets, so stopping at ends[3] hashes the first four sections as one
  // block. The fifth still has its own entry in the parts.
  EXPECT_EQ(netplay_sio_digest(), crc32_compute(bytes.data(), ends[3]));
  uint32_t parts[5];
  netplay_sio_digest_parts(parts);
  uint32_t begin = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parts[i], crc32_compute(bytes.data() + begin, ends[i] - begin)) << "section " << i;
    begin = ends[i];
  }
}

TEST(StateDigest, TheAvDigestIgnoresThePresentationWords) {
  gpu_init();
  const uint32_t before = netplay_av_digest();
  std::vector<uint8_t> section(gpu_snapshot_bytes());
  ASSERT_TRUE(gpu_snapshot_write(section.data()));
  gpu_snapshot_mask_present_helpers(section.data(), static_cast<uint32_t>(section.size()));
  // The CRC is carried from the masked section into VRAM and inverted once at the end, so both
  // hash as one continuous stream.
  uint32_t crc = crc32_update(0xFFFFFFFFu, section.data(), section.size());
  crc = ~crc32_update(crc, gpu_get_vram(), gpu_get_vram_bytes());
  EXPECT_EQ(before, crc);
  gpu_get_vram()[5] ^= 1;
  EXPECT_NE(netplay_av_digest(), before);
  // The same XOR again restores the VRAM word.
  gpu_get_vram()[5] ^= 1;
}

}  // namespace
