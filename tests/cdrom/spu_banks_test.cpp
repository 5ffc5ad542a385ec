// Mod sample banks and private voices: what registration, binding, playing
// and volume refuse (and that a refusal changes nothing), a bank registered
// again with the same or other bytes, a binding consumed by one key-on, and
// the banks and private voices gone after spu_init.
#include <cstring>
#include <vector>

#include "spu_fixture.h"

using namespace spu_test;

namespace {

class SpuBanks : public SpuFixture {
 protected:
  // Builds n 16-byte ADPCM blocks, with flags 3 (end and repeat) on the last one only. blocks(2,
  // 5) gives 32 bytes: byte 17 is 3, bytes 0, 1 and 16 are 0, and the rest are 0x55.
  static std::vector<uint8_t> blocks(int n, uint8_t nibble) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
      const std::vector<uint8_t> b = block(0, i + 1 == n ? 3 : 0, nibble);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // The same volume, pitch and envelope values that steady_voice writes for a pitch of 0x1000 and
  // release shift 0; the braces zero any other field.
  static SpuPrivateVoiceRegs regs() {
    SpuPrivateVoiceRegs r{};
    r.volume_left = 0x3FFF;
    r.volume_right = 0x3FFF;
    r.pitch = 0x1000;
    r.adsr_low = 0x00FF;
    r.adsr_high = 0x1FC0;
    return r;
  }
};

TEST_F(SpuBanks, RegistrationRefusesBadBanksAndLengths) {
  const std::vector<uint8_t> data = blocks(2, 5);
  // One block longer than 0x80000, so every length given with this buffer stays inside it. 0x80010
  // is a whole number of blocks, which leaves its size as the only reason to refuse it.
  std::vector<uint8_t> big(0x80010, 0);
  struct Case {
    const char* what;
    uint32_t bank;
    const uint8_t* data;
    uint32_t length;
    int want;
  } cases[] = {
      {"bank 0 (sound RAM)", 0, data.data(), 32, 0},
      {"bank 32", 32, data.data(), 32, 0},
      {"no data", 3, nullptr, 32, 0},
      {"length 0", 3, data.data(), 0, 0},
      {"length 24 (not whole blocks)", 3, data.data(), 24, 0},
      {"length 0x80001", 3, big.data(), 0x80001, 0},
      {"length 0x80010", 3, big.data(), 0x80010, 0},
      {"length 0x80000", 31, big.data(), 0x80000, 1},
      {"bank 1, two blocks", 1, data.data(), 32, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(spu_register_sample_bank(c.bank, c.data, c.length), c.want) << c.what;
  // A refused bank stays free: registering it afterwards works.
  EXPECT_EQ(spu_register_sample_bank(3, data.data(), 16), 1);
}

TEST_F(SpuBanks, ABankRegisteredAgainTakesOnlyTheSameBytes) {
  std::vector<uint8_t> first = blocks(2, 5), second = first;
  ASSERT_EQ(spu_register_sample_bank(5, first.data(), 32), 1);
  EXPECT_EQ(spu_register_sample_bank(5, first.data(), 32), 1) << "the same bytes again";
  // Byte 20 is sample data in the second block (0x55 becomes 0x54), so a comparison of the first
  // block or the block headers alone would miss it.
  second[20] ^= 1;
  EXPECT_EQ(spu_register_sample_bank(5, second.data(), 32), 0) << "other bytes";
  // These 16 bytes match the start of the stored 32, so only the length tells them apart.
  EXPECT_EQ(spu_register_sample_bank(5, first.data(), 16), 0) << "a shorter copy";
  // The first bytes stay: the same copy is still taken.
  EXPECT_EQ(spu_register_sample_bank(5, first.data(), 32), 1);
  // The bank holds its own copy, not the caller's buffer.
  first[2] ^= 0xFF;
  // A bank that kept only the pointer would compare the buffer with itself here and return 1.
  EXPECT_EQ(spu_register_sample_bank(5, first.data(), 32), 0);
}

TEST_F(SpuBanks, BindingRefusesAndIsConsumedByOneKeyOn) {
  const std::vector<uint8_t> data = blocks(2, 3);
  ASSERT_EQ(spu_register_sample_bank(7, data.data(), 32), 1);
  struct Case {
    uint32_t voice, bank;
    int want;
  } cases[] = {{24, 7, 0}, {3, 32, 0}, {3, 8, 0} /* not registered */, {3, 0, 1}, {3, 7, 1}};
  // Row order matters: bank 0 is accepted for voice 3 first, then bank 7 replaces it, so 7 is the
  // binding left pending.
  for (const Case& c : cases) EXPECT_EQ(spu_bind_next_voice_bank(c.voice, c.bank), c.want) << c.voice << "/" << c.bank;
  EXPECT_EQ(spu::voices[3].next_bank, 7u);
  steady_voice(3, 0x1000, 0x1000);
  w16(kKonLo, 1u << 3);
  // Guest time stands still until a test moves it, so the key-on is checked after one frame of 768
  // cycles has been rendered.
  frames(1);
  EXPECT_EQ(spu::voices[3].bank, 7u) << "the next key-on reads the bank";
  EXPECT_EQ(spu::voices[3].next_bank, 0u) << "and consumes the binding";
  // Keyed again with no new binding and no key-off between.
  w16(kKonLo, 1u << 3);
  frames(1);
  EXPECT_EQ(spu::voices[3].bank, 0u) << "the key-on after that reads sound RAM";
}

TEST_F(SpuBanks, PrivateVoicePlayRefusesAndChangesNothing) {
  const std::vector<uint8_t> data = blocks(4, 6);
  ASSERT_EQ(spu_register_sample_bank(2, data.data(), 64), 1);
  const SpuPrivateVoiceRegs r = regs();
  // Taken before the refused calls, so the later checks measure the change and not an absolute
  // count.
  const uint32_t keys = spu::key_on_count;
  struct Case {
    const char* what;
    uint32_t slot, bank;
    const SpuPrivateVoiceRegs* regs;
    // Each row has one bad argument and is otherwise valid, so a result of 0 can be pinned on that
    // argument.
    uint32_t mode;
  } refused[] = {
      {"slot 24", 24, 2, &r, 0},
      {"bank 0", 0, 0, &r, 0},
      {"bank 32", 0, 32, &r, 0},
      {"bank 9 not registered", 0, 9, &r, 0},
      {"no registers", 0, 2, nullptr, 0},
      {"mode 4", 0, 2, &r, 4},
  };
  for (const Case& c : refused) EXPECT_EQ(spu_private_voice_play(c.slot, c.bank, c.regs, c.mode), 0) << c.what;
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu::key_on_count, keys) << "a refusal keys nothing on";
  // Mode 3 (noise into the reverb) is taken; the voice is 24 + slot.
  EXPECT_EQ(spu_private_voice_play(5, 2, &r, 3), 1);
  // The active mask has one bit per slot, not per voice: slot 5 is bit 5, though its voice is
  // number 29.
  EXPECT_EQ(spu_private_voice_active(), 1u << 5);
  EXPECT_EQ(spu::voices[24 + 5].bank, 2u);
  EXPECT_EQ(spu::key_on_count, keys + 1);
  EXPECT_EQ(spu_private_voice_volume(24, 1, 1), 0) << "volume of slot 24";
  EXPECT_EQ(spu_private_voice_volume(5, 0x1000, 0x0800), 1);
  // The level is twice the volume passed in: 0x1000 gives 0x2000 and 0x0800 gives 0x1000. Each
  // voice has two entries, left then right, here 58 and 59.
  EXPECT_EQ(spu::sweep_voice_env[2 * (24 + 5)].level, 0x2000);
  EXPECT_EQ(spu::sweep_voice_env[2 * (24 + 5) + 1].level, 0x1000);
  // Stop takes a slot mask like the active one, and puts the voice into release before any further
  // frame is rendered.
  spu_private_voice_stop(1u << 5);
  EXPECT_EQ(spu::voices[24 + 5].env_phase, spu::kRelease);
}

TEST_F(SpuBanks, InitFreesTheBanksAndMovesTheEpoch) {
  const std::vector<uint8_t> data = blocks(2, 4);
  ASSERT_EQ(spu_register_sample_bank(4, data.data(), 32), 1);
  const SpuPrivateVoiceRegs r = regs();
  ASSERT_EQ(spu_private_voice_play(0, 4, &r, 0), 1);
  // Read after the register and play calls, so the change seen below comes from spu_init alone.
  const int32_t epoch = spu_sample_bank_epoch();
  spu_init();
  EXPECT_NE(spu_sample_bank_epoch(), epoch);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_private_voice_play(0, 4, &r, 0), 0) << "the bank is gone";
  EXPECT_EQ(spu_bind_next_voice_bank(1, 4), 0);
  // Other bytes under the old number are a new bank now.
  const std::vector<uint8_t> other = blocks(2, 9);
  // Had the old bank survived, these bytes of equal length would be refused as a mismatch.
  EXPECT_EQ(spu_register_sample_bank(4, other.data(), 32), 1);
}

}  // namespace
