// Mod texture banks: definitions and the 256 MiB budget, forgetting ranges,
// the resolver, arenas, bank packets and precision blocks read from guest
// memory, and the session reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_texture_banks.h"
#include "support/test_files.h"

using namespace KestralonV4;

namespace {

// Ranges passed to the host link's callback, in call order. The list outlives the fixture, so
// SetUp empties it, and the tests look at the last entry.
std::vector<std::pair<unsigned, unsigned>> g_forgotten;
void record_forget(uint16_t first, unsigned count) { g_forgotten.emplace_back(first, count); }

class TextureBanks : public ::testing::Test {
 protected:
  // The 512 KiB file of zeros gives memory_init a BIOS to load. record_forget is reached only
  // through the link installed here.
  void SetUp() override {
    const auto rom = dir_.path() / "bios.rom";
    test_files::write_file(rom, std::string(512 * 1024, '\0'));
    memory_init(rom.c_str());
    psx_mod_memory_begin_session(1);
    ModRuntimeHostLink link{};
    link.forget_texture_bank_range = record_forget;
    mod_runtime_set_host_link(link);
    g_forgotten.clear();
  }
  // The banks are reset while the recorder is still linked; the empty link afterwards keeps later
  // tests from calling into it.
  void TearDown() override {
    mod_texture_banks_reset_session();
    mod_runtime_set_host_link(ModRuntimeHostLink{});
  }
  void put_word(uint32_t address, uint32_t word) { psx_host_write_word(address, word); }
  void put_float(uint32_t address, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    put_word(address, w);
  }
  test_files::TempDir dir_{"texture_banks"};
};

TEST_F(TextureBanks, DefinitionsAndTheBudget) {
  // 1024 * 512 texels of 16 bits make exactly 1 MiB, which the budget arithmetic below builds on.
  std::vector<uint16_t> big(1024 * 512, 0x1234), other(1024 * 512, 0x4321);
  ASSERT_EQ(psx_mod_define_texture_bank(1, 1024, 512, big.data()), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, big.data()), 1) << "the same texels again";
  EXPECT_EQ(psx_mod_define_texture_bank(1, 1024, 512, other.data()), 0);
  int w = 0, h = 0;
  const uint16_t* px = mod_texture_bank_pixels(1, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * h, 1024 * 512);
  EXPECT_EQ(px[7], 0x1234) << "the first definition stays";
  EXPECT_EQ(psx_mod_define_texture_bank(0, 1, 1, big.data()), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(0x10000, 1, 1, big.data()), 0) << "bank 0 in the low 16 bits";
  EXPECT_EQ(psx_mod_define_texture_bank(2, 1025, 1, big.data()), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 0, big.data()), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 1, nullptr), 0);

  // 256 banks of 1 MiB fill the budget; the next definition of any size fails.
  for (uint32_t b = 2; b <= 256; ++b) ASSERT_EQ(psx_mod_define_texture_bank(b, 1024, 512, big.data()), 1) << b;
  EXPECT_EQ(psx_mod_define_texture_bank(300, 1, 1, big.data()), 0);
  // Forgetting bank 5 gives back its 1 MiB, so bank 300, refused above even at 1x1, now fits at
  // full size and the budget is full again.
  ASSERT_EQ(psx_mod_forget_texture_bank_range(5, 1), 1);
  EXPECT_EQ(g_forgotten.back(), std::make_pair(5u, 1u));
  EXPECT_EQ(mod_texture_bank_pixels(5, &w, &h), nullptr);
  // Both still held 1024 and 512 from the first lookup, so a sum of 0 shows that a failed lookup
  // clears them.
  EXPECT_EQ(w + h, 0);
  EXPECT_EQ(psx_mod_define_texture_bank(300, 1024, 512, big.data()), 1) << "room for one more";
  EXPECT_EQ(psx_mod_define_texture_bank(301, 1, 1, big.data()), 0);

  // A range has to end at bank 65535 or below: one bank from 65535 does, two would reach 65536.
  // The bank need not be defined.
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(0, 1), 0);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 0), 0);
}

int g_resolves = 0;
int resolve(unsigned bank) {
  ++g_resolves;
  static const uint16_t texels[4] = {1, 2, 3, 4};
  return bank == 7 ? psx_mod_define_texture_bank(bank, 2, 2, texels) : 0;
}

TEST_F(TextureBanks, TheResolverDefinesBanksOnFirstUse) {
  psx_mod_set_texture_bank_resolver(resolve);
  int w = 0, h = 0;
  EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
  EXPECT_EQ(g_resolves, 2) << "a resolver that defines nothing is asked again";
  const uint16_t* px = mod_texture_bank_pixels(7, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[3], 4);
  // The same pointer and a count still at 3 show that the second lookup finds the bank without
  // asking the resolver.
  EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), px);
  EXPECT_EQ(g_resolves, 3);
  EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);

  psx_mod_set_texture_bank_batching(1);
  // Only the third argument differs from the next call: 3 is accepted, 2 is not.
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 3), 1);
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
  EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
  EXPECT_EQ(mod_texture_bank_batchable(0, 0, 0), 0);

  // A render pass keeps everything; afterwards the reset drops it all.
  g_psx_render_pass_active = 1;
  EXPECT_EQ(mod_texture_banks_reset_session(), 0);
  g_psx_render_pass_active = 0;
  EXPECT_NE(mod_texture_bank_pixels(7, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
  EXPECT_NE(mod_texture_bank_pixels(7, &w, &h), nullptr) << "a session start without reset keeps the banks";
  EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
  EXPECT_EQ(g_forgotten.back(), std::make_pair(1u, 65535u));
  // The resolver would define bank 7 again if it were still set, so the null result proves that it
  // went with the banks.
  EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr) << "and no resolver any more";
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
}

TEST_F(TextureBanks, PacketsAndPrecisionBlocksInArenas) {
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 16);
  ASSERT_NE(arena, 0u);
  EXPECT_GE(arena, 0x80800000u);
  const uint32_t small = psx_mod_alloc_texture_packet_memory(79, 16);
  ASSERT_NE(small, 0u);

  // Command 0x34 is a shaded textured triangle of nine words. Words 3 and 6 are the colours of its
  // second and third vertices, and their top bytes 0x12 and 0x34 give bank 0x3412, low byte first.
  uint32_t packet[9] = {0x34000000u, 0, 0, 0x12808080u, 0, 0, 0x34808080u, 0, 0};
  EXPECT_EQ(mod_texture_packet_bank(arena, packet, 9), 0x3412u);
  // The packet takes 36 bytes of the arena's 80, so offset 44 ends at exactly 80 and offset 48
  // would end at 84.
  EXPECT_EQ(mod_texture_packet_bank(arena + 44, packet, 9), 0x3412u) << "the packet's last byte is the arena's";
  EXPECT_EQ(mod_texture_packet_bank(arena + 48, packet, 9), 0u) << "past the arena";
  EXPECT_EQ(mod_texture_packet_bank(arena, packet, 8), 0u);
  EXPECT_EQ(mod_texture_packet_bank(0x80010000u, packet, 9), 0u) << "not in an arena";
  packet[0] = 0x2C000000u;
  EXPECT_EQ(mod_texture_packet_bank(arena, packet, 9), 0u);

  // The block follows the 36 bytes of the packet: the magic word at 36, then nine floats from 40
  // up to 76. The first three are the weights and the other six the positions, so pos[3] is
  // values[6].
  const auto block = [&](uint32_t at, const std::vector<float>& values) {
    put_word(at + 36, 0x48545031u);
    for (size_t i = 0; i < values.size(); ++i) put_float(at + 40 + 4 * static_cast<uint32_t>(i), values[i]);
  };
  const std::vector<float> good = {1.0f, 0.5f, 0.25f, -2048.0f, 2048.0f, 10.5f, 20.25f, 0.0f, -1.0f};
  float weights[3], pos[6];
  block(arena, good);
  ASSERT_EQ(mod_texture_packet_precision(arena, weights, pos), 1);
  EXPECT_EQ(weights[1], 0.5f);
  EXPECT_EQ(pos[3], 20.25f);
  block(small, good);
  EXPECT_EQ(mod_texture_packet_precision(small, weights, pos), 0) << "an arena of 79 bytes";
  struct Case {
    const char* name;
    size_t index;
    float value;
  };
  // Each case spoils one value of the good block, which itself holds the accepted limits: a weight
  // of 1 and positions of -2048 and 2048.
  const Case bad[] = {{"weight 0", 0, 0.0f}, {"weight 1.5", 1, 1.5f}, {"x 2048.5", 3, 2048.5f},
                      {"NaN", 8, std::nanf("")}, {"infinity", 4, INFINITY}};
  for (const Case& c : bad) {
    std::vector<float> values = good;
    values[c.index] = c.value;
    block(arena, values);
    EXPECT_EQ(mod_texture_packet_precision(arena, weights, pos), 0) << c.name;
  }
  put_word(arena + 36, 0x48545030u);
  EXPECT_EQ(mod_texture_packet_precision(arena, weights, pos), 0) << "wrong magic";

  // Two arenas exist already and these fourteen make sixteen; the refused request for 39 bytes
  // used none up.
  for (int k = 2; k < 16; ++k) ASSERT_NE(psx_mod_alloc_texture_packet_memory(64, 4), 0u) << k;
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 4), 0u) << "the seventeenth arena";
}

}  // namespace
