// The mixer renders a batch voice by voice when it can and frame by frame
// when a voice could read sound RAM the batch writes (capture buffers, the
// reverb's work area). Both orders must give the same result: random
// register traffic, key-ons, pitch modulation, noise, sweeps, interrupts,
// reverb and CD audio, rendered once normally and once with
// PSX_SPU_FRAME_ORDER (every batch frame by frame), must agree in every
// output sample, interrupt, register, voice and byte of sound RAM.
#include "cdrom/spu_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "base/env_switch.h"
#include "base/fnv64.h"

namespace {

using namespace spu_test;

class SpuOrder : public SpuFixture {
 protected:
  void TearDown() override {
    unsetenv("PSX_SPU_FRAME_ORDER");
    psx::env_cache_reset_for_tests();
    SpuFixture::TearDown();
  }
  // A powered-on sound chip at cycle 0 with no interrupt pending, mixing
  // every batch frame by frame when `frame_order` is set.
  static void start(bool frame_order) {
    if (frame_order)
      setenv("PSX_SPU_FRAME_ORDER", "1", 1);
    else
      unsetenv("PSX_SPU_FRAME_ORDER");
    psx::env_cache_reset_for_tests();
    psx_cycle_count = 0;
    i_stat = 0;
    spu_init();
  }
  // Runs the random session and returns a digest of everything it produced.
  static uint64_t run(uint32_t seed, bool frame_order, int* irq_count = nullptr) {
    start(frame_order);
    std::mt19937 rng(seed);
    // Random blocks (all filters and flags) over the first 128 KiB, the
    // capture buffers included.
    uint8_t* ram = spu_get_ram();
    for (uint32_t a = 0x0000; a < 0x20000; a += 16) {
      ram[a] = static_cast<uint8_t>(((rng() % 6) << 4) | (rng() % 14));
      const uint32_t f = rng() % 16;
      ram[a + 1] = static_cast<uint8_t>(f < 2 ? 1 : f < 4 ? 3 : f < 6 ? 4 : f == 6 ? 7 : 0);
      for (int i = 2; i < 16; ++i) ram[a + i] = static_cast<uint8_t>(rng());
    }
    // Every voice starts somewhere in the samples, above the capture buffers.
    for (int v = 0; v < 24; ++v) {
      spu_write(voice_reg(v, 0x6), 0x200 + rng() % 0x3E00);
      spu_write(voice_reg(v, 0xE), 0x200 + rng() % 0x3E00);
    }
    spu_write(kKonLo, 0xFFFF);
    spu_write(kKonLo + 2, 0xFF);
    uint64_t h = kPsxFnv64Basis;
    int irqs = 0;
    std::vector<int16_t> out(2 * 16384);
    for (int op = 0; op < 600; ++op) {
      const uint32_t kind = rng() % 20;
      if (kind < 8) {
        const uint32_t v = rng() % 24, off = (rng() % 8) * 2;
        uint32_t value = rng() & 0xFFFF;
        // Now and then in the capture buffers, which the mixer writes.
        if (off == 0x6) value = rng() % 30 == 0 ? rng() % 0x200 : 0x200 + rng() % 0x3E00;
        if (off == 0xE) value = 0x200 + rng() % 0x3E00;
        if (off == 0x4) value = rng() % 0x5000;
        spu_write(voice_reg(static_cast<int>(v), off), value);
      } else if (kind < 10) {
        spu_write(kKonLo + 2 * (rng() % 2), rng() & 0xFFFF);
      } else if (kind < 11) {
        spu_write(kKoffLo + 2 * (rng() % 2), rng() & 0xFFFF);
      } else if (kind < 12) {
        spu_write(0x1F801D90u + 2 * (rng() % 6), rng() & 0xFFFF);  // PMON, NON, EON
      } else if (kind < 13) {
        spu_write(kSpucnt, (rng() % 5 == 0 ? 0 : 0x8000) | (rng() & 0x7FFF));
      } else if (kind < 14) {
        // Near where a voice plays, so that its fetches hit it.
        spu_write(kIrqAddr, (spu_read(voice_reg(static_cast<int>(rng() % 24), 0x6)) + rng() % 24) & 0xFFFF);
      } else if (kind < 15) {
        spu_write(0x1F801DC0u + 2 * (rng() % 32), rng() & 0xFFFF);
        spu_write(kRevBase, rng() % 8 == 0 ? rng() % 0x4000 : 0xC000 + rng() % 0x3000);
      } else if (kind < 16) {
        std::vector<int16_t> cd(2 * 2000);
        for (int16_t& x : cd) x = static_cast<int16_t>(rng());
        spu_cd_audio_push(cd.data(), 1 + static_cast<int>(rng() % 2000));
      } else if (kind < 17) {
        spu_write(kMainVolL + 2 * (rng() % 4), rng() & 0xFFFF);
        spu_write(kCdVolL + 2 * (rng() % 2), rng() & 0xFFFF);
      } else if (kind < 18) {
        // The game acknowledges the interrupt and arms it again.
        if (i_stat & 0x200u) ++irqs;
        h = psx_fnv64_bytes(h, &i_stat, 4);
        i_stat = 0;
        const uint32_t cnt = spu_read(kSpucnt);
        spu_write(kSpucnt, cnt & ~0x40u);
        spu_write(kSpucnt, cnt | 0xC040u);
      }
      psx_cycle_count += rng() % (rng() % 8 == 0 ? 3'000'000 : 20'000);
      spu_catch_up();
      const uint32_t n = spu_output_pop(out.data(), 16384);
      h = psx_fnv64_bytes(h, out.data(), 4u * n);
      h = psx_fnv64_bytes(h, &i_stat, 4);
    }
    h = psx_fnv64_bytes(h, spu::spu_regs, sizeof spu::spu_regs);
    h = psx_fnv64_bytes(h, spu_get_ram(), spu_get_ram_bytes());
    for (int v = 0; v < 24; ++v) {
      const spu::SpuVoice& x = spu::voices[v];
      const uint32_t words[] = {static_cast<uint32_t>(x.active), x.addr, x.repeat_addr, static_cast<uint32_t>(x.pos),
                                x.counter, static_cast<uint32_t>(x.env_level), x.env_counter, x.env_phase};
      h = psx_fnv64_bytes(h, words, sizeof words);
      h = psx_fnv64_bytes(h, x.buf, sizeof x.buf);
    }
    h = psx_fnv64_bytes(h, spu::sweep_voice_env, sizeof spu::sweep_voice_env);
    if (irq_count) *irq_count = irqs;
    return h;
  }
};

TEST_F(SpuOrder, VoiceByVoiceAndFrameByFrameGiveTheSameResult) {
  int irqs = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    int n = 0;
    EXPECT_EQ(run(seed, false, &n), run(seed, true)) << "seed " << seed;
    irqs += n;
  }
  EXPECT_GT(irqs, 20) << "the sessions raise interrupts";
}

// Voices that neither play nor fetch (keyed off, pitch 0, no sweep) are left
// out of a batch: the mix, the pitch modulation of the voice after one of
// them (which hears 0 from it) and everything the playing voices do are as
// when the same voice is taken frame by frame (a sweep on its volume makes
// it so), in both orders.
TEST_F(SpuOrder, SilentVoicesChangeNothingOfTheMix) {
  auto render = [&](bool sweep_on_the_silent_voice, bool frame_order) {
    start(frame_order);
    std::vector<uint8_t> loop = block(4, 4, 5);  // a loop start
    const std::vector<uint8_t> rest = block(3, 0, 9), end = block(2, 3, 2);
    loop.insert(loop.end(), rest.begin(), rest.end());
    loop.insert(loop.end(), end.begin(), end.end());
    upload(0x2000, loop);
    w16(kSpucnt, 0xC000);
    w16(kMainVolL, 0x3FFF);
    w16(kMainVolR, 0x3FFF);
    steady_voice(0, 0x2000, 0x1000);
    steady_voice(2, 0x2000, 0x0C00);
    w16(0x1F801D90u, 1u << 2);  // voice 2 follows voice 1's output
    // Voice 1 keyed off with pitch 0 (and voices 3-23 too); with a sweep
    // on its left volume it is taken frame by frame.
    w16(voice_reg(1, 0x0), sweep_on_the_silent_voice ? 0x8010 : 0x2000);
    w16(kKonLo, 0x0005);
    std::vector<int16_t> out;
    for (int k = 0; k < 6; ++k) {
      frames(700 + 97 * k);
      const std::vector<int16_t> part = pop_all();
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  const std::vector<int16_t> left_out = render(false, false);
  ASSERT_GT(left_out.size(), 8000u);
  EXPECT_NE(std::count(left_out.begin(), left_out.end(), 0), static_cast<long>(left_out.size())) << "it plays";
  EXPECT_EQ(left_out, render(true, false)) << "voice by voice";
  EXPECT_EQ(render(false, true), render(true, true)) << "frame by frame";
  EXPECT_EQ(left_out, render(false, true)) << "the two orders";
}

}  // namespace
