// The SPU through the memory bus: the frame clock of the lazy mixer, the
// register file, key on and key off with their envelopes, block decoding and
// ENDX, pitch and pitch modulation, noise, the sound RAM interrupt, the
// manual and DMA transfers, the capture buffers, the CD audio ring and the
// output ring.
#include "cdrom/spu_fixture.h"

#include <algorithm>

namespace {

using namespace spu_test;

class Spu : public SpuFixture {};

// Frames put into the output ring since `drops0` (the ring may overflow).
uint64_t rendered(uint64_t drops0) { return spu_output_available() + spu_output_overflow_drops() - drops0; }

TEST_F(Spu, CatchUpRendersOneFramePer768CyclesAndKeepsTheRemainder) {
  struct Case {
    uint64_t cycles;
    uint64_t frames;
  };
  const Case cases[] = {{767, 0}, {768, 1}, {1535, 1}, {33'868'800, 44'100}};
  for (const Case& c : cases) {
    spu_init();
    const uint64_t drops0 = spu_output_overflow_drops();
    advance(c.cycles);
    spu_catch_up();
    EXPECT_EQ(rendered(drops0), c.frames) << c.cycles;
    // The remainder stays behind: one cycle short of the next frame renders
    // nothing, the cycle after renders it.
    const uint64_t left = kCycles - c.cycles % kCycles;
    advance(left - 1);
    spu_catch_up();
    EXPECT_EQ(rendered(drops0), c.frames) << c.cycles;
    advance(1);
    spu_catch_up();
    EXPECT_EQ(rendered(drops0), c.frames + 1) << c.cycles;
  }
}

TEST_F(Spu, AClockThatGoesBackIsFollowedWithoutRendering) {
  advance(10 * kCycles);
  psx_cycle_count -= 5 * kCycles;  // behind the mixer clock
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 5u);
  psx_cycle_count -= kCycles;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 5u);
  frames(1);
  EXPECT_EQ(spu_output_available(), 6u);
}

TEST_F(Spu, RegistersReadBackAsTheHardwareShowsThem) {
  struct Case {
    uint32_t write_address;
    uint32_t value;
    uint32_t read_address;
    uint32_t expected;
  };
  const Case cases[] = {
      // A fixed volume of 0x4000 is twice that in 16 bits: phase-inverted full.
      {voice_reg(0, 0x0), 0x4000, voice_reg(0, 0x0), 0x4000},
      {voice_reg(0, 0x0), 0x4000, 0x1F801E00u, 0x8000},
      {voice_reg(5, 0x2), 0x1234, 0x1F801E16u, 0x2468},
      {kMainVolL, 0x4000, 0x1F801DB8u, 0x8000},
      {kMainVolR, 0x3FFF, 0x1F801DBAu, 0x7FFE},
      // A sweep-mode volume reads as the level it sweeps from.
      {voice_reg(2, 0x0), 0x9F7F, voice_reg(2, 0x0), 0},
      // The envelope register shows the envelope, not what was written.
      {voice_reg(0, 0xC), 0x1234, voice_reg(0, 0xC), 0},
      // ENDX is the latch; a write does nothing.
      {kEndxLo, 0xFFFF, kEndxLo, 0},
      // The FIFO reads back the last value written, not sound RAM.
      {kFifo, 0xBEEF, kFifo, 0xBEEF},
      {0x1F801DC0u, 0x00E3, 0x1F801DC0u, 0x00E3},
      // Above the register file: read-only current volumes, then nothing.
      {0x1F801E70u, 0x1234, 0x1F801E70u, 0},
      {0x1F801E02u, 0x1234, 0x1F801E02u, 0},
  };
  for (const Case& c : cases) {
    spu_init();
    w16(c.write_address, c.value);
    EXPECT_EQ(r16(c.read_address), c.expected) << std::hex << c.write_address << " -> " << c.read_address;
  }
}

TEST_F(Spu, StatusShowsNewModeBitsOnlyAfterTheNextFrameBoundary) {
  advance(100);
  w16(kSpucnt, 0x8025);
  EXPECT_EQ(r16(kSpustat), 0u);
  advance(kCycles - 101);
  EXPECT_EQ(r16(kSpustat), 0u);
  advance(1);
  // Mode bits 0-5, bit 5 again in bit 7.
  EXPECT_EQ(r16(kSpustat), 0x25u | 0x80u);
  // Bit 11 is bit 9 of the capture position: set after 256 frames.
  frames(255);
  EXPECT_EQ(r16(kSpustat) & 0x800u, 0x800u);
}

TEST_F(Spu, EndBlocksSetEndxAtDecodeAndKeyOnClearsIt) {
  w16(kSpucnt, 0xC000);
  upload(0x1000, block(0, 0x07, 3));  // loops on itself
  steady_voice(3, 0x1000, 0x1000);
  w16(kKonLo, 1u << 3);
  EXPECT_EQ(r16(kEndxLo) & 8u, 0u);
  frames(1);
  EXPECT_EQ(r16(kEndxLo) & 8u, 8u);
  w16(kKonLo, 1u << 3);
  EXPECT_EQ(r16(kEndxLo) & 8u, 0u);
  EXPECT_EQ(r16(0x1F801D88u), 8u);  // the key-on register reads raw

  // An end block without repeat: ENDX at decode time, silence at the next
  // fetch, 28 samples later at pitch 0x1000.
  upload(0x2000, block(0, 0x01, 3));
  steady_voice(1, 0x2000, 0x1000);
  w16(kKonLo, 1u << 1);
  frames(1);
  EXPECT_EQ(r16(kEndxLo) & 2u, 2u);
  frames(27);
  EXPECT_EQ(spu::voices[1].active, 1);
  EXPECT_GT(spu::voices[1].env_level, 0);
  frames(1);
  EXPECT_EQ(spu::voices[1].active, 0);
  EXPECT_EQ(spu::voices[1].env_level, 0);
  EXPECT_EQ(spu::voices[1].env_phase, spu::kRelease);
}

TEST_F(Spu, KeyOffReleasesToZeroAndClearsActive) {
  struct Case {
    uint32_t release;  // ADSR high word bits 5-0: exponential, shift
    int frames;        // frames until the voice is silent; 0: never
  };
  const Case cases[] = {{0x00, 2}, {0x04, 32}, {0x1F, 0}, {0x3F, 0}};
  for (const Case& c : cases) {
    spu_init();
    w16(kSpucnt, 0xC000);
    upload(0x1000, block(0, 0x07, 3));
    steady_voice(0, 0x1000, 0x1000);
    w16(voice_reg(0, 0xA), 0x1FC0 | c.release);
    w16(kKonLo, 1);
    frames(8);
    ASSERT_EQ(r16(voice_reg(0, 0xC)), 0x7FFFu) << c.release;
    w16(kKoffLo, 1);
    if (c.frames == 0) {
      frames(2000);
      EXPECT_EQ(r16(voice_reg(0, 0xC)), 0x7FFFu) << "release shift 31 never falls";
      EXPECT_EQ(spu::voices[0].active, 1);
      continue;
    }
    frames(static_cast<uint64_t>(c.frames - 1));
    EXPECT_EQ(spu::voices[0].active, 1) << c.release;
    EXPECT_GT(r16(voice_reg(0, 0xC)), 0u) << c.release;
    frames(1);
    EXPECT_EQ(r16(voice_reg(0, 0xC)), 0u) << c.release;
    EXPECT_EQ(spu::voices[0].active, 0) << c.release;
  }
}

TEST_F(Spu, KeyOffOfAVoiceThatNeverPlayedChangesNothing) {
  w16(kSpucnt, 0xC000);
  const spu::SpuVoice before = spu::voices[5];
  w16(kKoffLo, 1u << 5);
  frames(3);
  EXPECT_EQ(spu::voices[5].env_phase, before.env_phase);
  EXPECT_EQ(spu::voices[5].active, 0);
  EXPECT_EQ(r16(0x1F801D8Cu), 0x20u);
}

TEST_F(Spu, AttackSteps) {
  struct Case {
    uint32_t adsr_low;
    uint64_t frames;
    int16_t level;
  };
  const Case cases[] = {
      {0x10FF, 1, 896},      // rate 0x10 (below 44): one step of 7 << 7 a frame
      {0x00FF, 2, 28672},    // rate 0: 7 << 11 a frame
      {0x00FF, 3, 0x7FFF},   // the overflow is caught at full level
      {0x7FFF, 1000, 0},     // rate 0x7F never rises
      {0xA0FF, 439, 24584},  // exponential rate 0x20: 56 a frame below 0x6000...
      {0xA0FF, 440, 24598},  // ...then a quarter of that
      {0x30FF, 1, 0},        // rate 0x30: one step of 7 every second frame
      {0x30FF, 2, 7},
  };
  for (const Case& c : cases) {
    spu_init();
    w16(kSpucnt, 0xC000);
    upload(0x1000, block(0, 0x07, 3));
    steady_voice(0, 0x1000, 0x1000);
    w16(voice_reg(0, 0x8), c.adsr_low);
    w16(kKonLo, 1);
    frames(c.frames);
    EXPECT_EQ(static_cast<int16_t>(r16(voice_reg(0, 0xC))), c.level) << std::hex << c.adsr_low << " " << c.frames;
  }
}

TEST_F(Spu, PitchMovesThePlayPosition) {
  struct Case {
    uint32_t pitch;
    int32_t pos;  // after three frames
  };
  const Case cases[] = {{0x1000, 3}, {0x0800, 1}, {0x4000, 12}, {0x7FFF, 12}, {0xFFFF, 12}};
  for (const Case& c : cases) {
    spu_init();
    w16(kSpucnt, 0xC000);
    upload(0x1000, block(0, 0x07, 3));
    steady_voice(0, 0x1000, c.pitch);
    w16(kKonLo, 1);
    frames(3);
    EXPECT_EQ(spu::voices[0].pos, c.pos) << std::hex << c.pitch;
  }
}

TEST_F(Spu, PitchModulationByANearFullNegativeVoiceAlmostStopsTheNext) {
  struct Case {
    bool pmon;
    bool voice0_plays;
    // The loud block on voice 22 instead, voice 0 without a pitch (a voice
    // the mixer passes over): voice 1 still follows voice 0's silence.
    bool voice22_plays;
    int32_t pos;         // voice 1 after 20 frames
  };
  const Case cases[] = {{false, true, false, 20}, {true, false, false, 20}, {true, true, false, 0},
                        {true, false, true, 20}};
  for (const Case& c : cases) {
    spu_init();
    w16(kSpucnt, 0xC000);
    upload(0x1000, block(0, 0x07, 8));  // -0x8000 throughout
    upload(0x2000, block(0, 0x07, 1));
    w16(0x1F801D90u, c.pmon ? 2 : 0);
    steady_voice(0, 0x1000, 0x1000);
    if (c.voice0_plays) w16(kKonLo, 1);
    if (c.voice22_plays) {
      w16(voice_reg(0, 0x4), 0);
      steady_voice(22, 0x1000, 0x1000);
      w16(kKonLo + 2, 1u << (22 - 16));
    }
    frames(10);
    steady_voice(1, 0x2000, 0x1000);
    w16(kKonLo, 2);
    frames(20);
    EXPECT_EQ(spu::voices[1].pos, c.pos) << c.pmon << c.voice0_plays << c.voice22_plays;
  }
}

TEST_F(Spu, NoiseShiftsAtTheRateItsClockSays) {
  struct Case {
    uint32_t spucnt;
    int calls;
    int shifts;
  };
  const Case cases[] = {
      {15u << 10, 8, 8},           // shift 15: every frame
      {14u << 10, 8, 4},           // shift 14, step bits 0: every second frame
      {(14u << 10) | (3u << 8), 7, 6},
      {0, 32768, 1},               // shift 0: a step of 4 every 16384 frames
  };
  for (const Case& c : cases) {
    spu::noise_timer = 0;
    spu::noise_lfsr = 0;
    int shifts = 0;
    uint16_t last = spu::noise_lfsr;
    for (int i = 0; i < c.calls; ++i) {
      spu::noise_clock(c.spucnt);
      if (spu::noise_lfsr != last) ++shifts;
      last = spu::noise_lfsr;
    }
    EXPECT_EQ(shifts, c.shifts) << std::hex << c.spucnt;
  }
}

TEST_F(Spu, SoundRamInterruptAtTheIrqAddress) {
  w16(kIrqAddr, 0x100);  // byte 0x800
  w16(kTransferAddr, 0x7F8 / 8);
  w16(kSpucnt, 0x8040);
  for (int i = 0; i < 4; ++i) w16(kFifo, 0x1111);  // 0x7F8..0x7FE
  EXPECT_EQ(i_stat & 0x200u, 0u) << "a write at 0x7FE is before the IRQ address";
  EXPECT_EQ(r16(kSpustat) & 0x40u, 0u);
  w16(kFifo, 0x2222);  // 0x800
  EXPECT_EQ(i_stat & 0x200u, 0x200u);
  EXPECT_EQ(r16(kSpustat) & 0x40u, 0x40u);

  // Pending: another hit raises nothing until SPUCNT is written with bit 6
  // clear (and set again, which checks the transfer address at once).
  i_stat = 0;
  w16(kTransferAddr, 0x800 / 8);
  w16(kFifo, 0x3333);
  EXPECT_EQ(i_stat & 0x200u, 0u);
  w16(kSpucnt, 0x8000);
  EXPECT_EQ(r16(kSpustat) & 0x40u, 0u);
  w16(kTransferAddr, 0x800 / 8);
  EXPECT_EQ(i_stat & 0x200u, 0u) << "interrupts are off";
  w16(kSpucnt, 0x8040);
  EXPECT_EQ(i_stat & 0x200u, 0x200u) << "bit 6 set again checks the transfer address";

  // Writing an IRQ address equal to the transfer address raises at once.
  spu_init();
  i_stat = 0;
  w16(kTransferAddr, 0x3000 / 8);
  w16(kSpucnt, 0x8040);
  EXPECT_EQ(i_stat & 0x200u, 0u);
  w16(kIrqAddr, 0x3000 / 8);
  EXPECT_EQ(i_stat & 0x200u, 0x200u);
}

TEST_F(Spu, AVoiceFetchingTheIrqBlockRaisesTheInterrupt) {
  upload(0x1000, block(0, 0x00, 1));
  upload(0x1010, block(0, 0x03, 1));
  w16(kSpucnt, 0xC040);
  w16(kIrqAddr, 0x1010 / 8);
  steady_voice(0, 0x1000, 0x1000);
  w16(kKonLo, 1);
  frames(28);
  EXPECT_EQ(i_stat & 0x200u, 0u);
  frames(1);
  EXPECT_EQ(i_stat & 0x200u, 0x200u);
}

TEST_F(Spu, FifoTransfersWrapAtTheEndOfSoundRam) {
  w16(kTransferAddr, 0xFFFF);  // 0x7FFF8
  for (uint32_t v : {0x1111u, 0x2222u, 0x3333u, 0x4444u, 0x5555u}) w16(kFifo, v);
  EXPECT_EQ(ram16(0x7FFF8), 0x1111);
  EXPECT_EQ(ram16(0x7FFFE), 0x4444);
  EXPECT_EQ(ram16(0x00000), 0x5555);
  EXPECT_EQ(spu::transfer_addr, 2u);
}

TEST_F(Spu, DmaMovesWordsAndWrapsAtTheEndOfSoundRam) {
  psx_write_word(kDpcr, 0x0FEDCBA9u);  // every channel enabled
  uint8_t* ram = spu_get_ram();
  for (uint32_t i = 0; i < 256; ++i) {
    ram[0x7FF00 + i] = static_cast<uint8_t>(i);
    ram[i] = static_cast<uint8_t>(0xFF - i);
  }
  // 128 words from 0x7FF00: 64 from the end of sound RAM, then from 0.
  w16(kTransferAddr, 0x7FF00 / 8);
  psx_write_word(0x1F8010C0u, 0x10000);             // MADR
  psx_write_word(0x1F8010C4u, (8u << 16) | 16u);    // 8 blocks of 16 words
  psx_write_word(0x1F8010C8u, 0x01000200u);         // SPU to RAM, blocks
  EXPECT_EQ(psx_read_word(0x10000), 0x03020100u);
  EXPECT_EQ(psx_read_word(0x10000 + 63 * 4), 0xFFFEFDFCu);
  EXPECT_EQ(psx_read_word(0x10000 + 64 * 4), 0xFCFDFEFFu);
  EXPECT_EQ(psx_read_word(0x10000 + 127 * 4), 0x00010203u);
  EXPECT_EQ(spu::transfer_addr, 0x100u);
  psx_advance_cycles(128 * 48);  // the channel completes

  // And back the other way: RAM to sound RAM at 0x4000.
  for (uint32_t i = 0; i < 16; ++i) psx_write_word(0x20000 + 4 * i, 0xA0B0C0D0u + i);
  w16(kTransferAddr, 0x4000 / 8);
  psx_write_word(0x1F8010C0u, 0x20000);
  psx_write_word(0x1F8010C4u, (1u << 16) | 16u);
  psx_write_word(0x1F8010C8u, 0x01000201u);
  const std::vector<uint8_t> got = peek(0x4000, 64);
  EXPECT_EQ(got[0], 0xD0);
  EXPECT_EQ(got[63], 0xA0);
  EXPECT_EQ(got[60], 0xDF);
  EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(Spu, RamPeekCopiesWhatLiesInside) {
  uint8_t buf[64] = {};
  EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
  EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
  EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
  EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
  EXPECT_EQ(spu_get_ram_ptr(), spu_get_ram());
}

TEST_F(Spu, CdRingKeepsTheNewestFramesAndCountsWhatItLoses) {
  struct Case {
    int first;
    int second;
    uint32_t kept;
    uint64_t overflow;
    int16_t oldest;  // the next frame's left sample
  };
  auto value = [](int i) { return static_cast<int16_t>(i % 30000); };
  const Case cases[] = {
      {400'000, 0, 352'800, 47'200, value(47'200)},
      {300'000, 100'000, 352'800, 47'200, value(47'200)},
      {352'800, 1, 352'800, 1, value(1)},
      {10, 20, 30, 0, value(0)},
  };
  for (const Case& c : cases) {
    spu_init();
    std::vector<int16_t> data(2u * static_cast<size_t>(c.first + c.second));
    for (int i = 0; i < c.first + c.second; ++i) {
      data[2 * i] = value(i);
      data[2 * i + 1] = static_cast<int16_t>(-value(i));
    }
    spu_cd_audio_push(data.data(), c.first);
    if (c.second) spu_cd_audio_push(data.data() + 2 * c.first, c.second);
    SpuCdRingStats st{};
    spu_cd_ring_stats(&st);
    EXPECT_EQ(st.frames, c.kept);
    EXPECT_EQ(st.overflow, c.overflow);
    EXPECT_EQ(st.pushed, static_cast<uint64_t>(std::min<int>(c.first, 352'800) + c.second));
    // The capture buffers show the raw CD frame the mixer took.
    w16(kSpucnt, 0x8001);
    frames(1);
    EXPECT_EQ(ram16(0x0000), c.oldest);
    EXPECT_EQ(ram16(0x0400), -c.oldest);
  }
}

TEST_F(Spu, CdUnderflowCountsOnlyAfterTheFirstPush) {
  w16(kSpucnt, 0x8001);
  frames(50);
  SpuCdRingStats st{};
  spu_cd_ring_stats(&st);
  EXPECT_EQ(st.underflow, 0u);
  const std::vector<int16_t> ten(20, 100);
  spu_cd_audio_push(ten.data(), 10);
  frames(15);
  spu_cd_ring_stats(&st);
  EXPECT_EQ(st.frames, 0u);
  EXPECT_EQ(st.underflow, 5u);
  spu_cd_audio_push(nullptr, 10);
  spu_cd_audio_push(ten.data(), 0);
  spu_cd_audio_reset();
  spu_cd_ring_stats(&st);
  EXPECT_EQ(st.pushed, 0u);
  EXPECT_EQ(st.underflow, 0u);
}

TEST_F(Spu, CdAudioIsMixedAtTheCdAndMainVolumes) {
  w16(kSpucnt, 0x8001);
  w16(kCdVolL, 0x7FFF);
  w16(kCdVolR, 0x7FFF);
  w16(kMainVolL, 0x4000);  // -1.0
  w16(kMainVolR, 0x3FFF);
  const int16_t cd[] = {1000, -2000, -32768, 32767};
  spu_cd_audio_push(cd, 2);
  frames(3);
  const std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], -999);
  EXPECT_EQ(out[1], (-2000 * 0x7FFE) >> 15);
  // -32767 x -1.0 is 32767; 32766 x 0x7FFE >> 15.
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], (32766 * 0x7FFE) >> 15);
  EXPECT_EQ(out[4], 0);
  // CD audio is off: the ring still drains.
  spu_cd_audio_push(cd, 2);
  w16(kSpucnt, 0x8000);
  frames(2);
  EXPECT_EQ(pop_all(), std::vector<int16_t>(4, 0));
  SpuCdRingStats st{};
  spu_cd_ring_stats(&st);
  EXPECT_EQ(st.frames, 0u);
}

TEST_F(Spu, ADisabledSpuOnlyRunsTheCaptureBuffersWithZeros) {
  uint8_t* ram = spu_get_ram();
  std::fill(ram, ram + 0x1000, 0xAA);
  const std::vector<int16_t> cd(20, 77);
  spu_cd_audio_push(cd.data(), 10);
  frames(10);
  for (uint32_t base : {0x000u, 0x400u, 0x800u, 0xC00u}) {
    EXPECT_EQ(ram16(base), 0) << base;
    EXPECT_EQ(ram16(base + 18), 0) << base;
    EXPECT_EQ(ram[base + 20], 0xAA) << base;
  }
  EXPECT_EQ(spu::capture_pos, 20u);
  SpuCdRingStats st{};
  spu_cd_ring_stats(&st);
  EXPECT_EQ(st.frames, 10u) << "the CD ring stands still";
  EXPECT_EQ(pop_all(), std::vector<int16_t>(20, 0));
}

int s_gate = 0;
int gate() { return s_gate; }
int s_overlay_frames = 0;
void overlay(int16_t* samples, int n) {
  s_overlay_frames += n;
  for (int i = 0; i < 2 * n; ++i) samples[i] = 5;
}

TEST_F(Spu, TheGateKeepsFramesOutOfTheRingButTheSpuMovesOn) {
  w16(kSpucnt, 0xC000);
  upload(0x1000, block(0, 0x07, 3));
  steady_voice(0, 0x1000, 0x1000);
  w16(kKonLo, 1);
  s_gate = 1;
  spu_set_output_gate(gate);
  frames(40);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(spu::capture_pos, 80u);
  EXPECT_EQ(r16(voice_reg(0, 0xC)), 0x7FFFu);
  s_gate = 0;
  frames(1);
  EXPECT_EQ(spu_output_available(), 1u);

  // The PCM overlay sees (and may change) every rendered block.
  s_overlay_frames = 0;
  spu_set_pcm_overlay(overlay);
  frames(3);
  EXPECT_EQ(s_overlay_frames, 3);
  const std::vector<int16_t> out = pop_all();
  EXPECT_EQ(out.back(), 5);
}

TEST_F(Spu, OutputRingPopDropFlushAndOverflow) {
  const uint64_t drops0 = spu_output_overflow_drops();
  frames(16384 + 100);
  EXPECT_EQ(spu_output_available(), 16384u);
  EXPECT_EQ(spu_output_overflow_drops() - drops0, 100u);
  int16_t buf[8] = {};
  EXPECT_EQ(spu_output_pop(nullptr, 4), 0u);
  EXPECT_EQ(spu_output_pop(buf, 0), 0u);
  EXPECT_EQ(spu_output_pop(buf, 4), 4u);
  EXPECT_EQ(spu_output_available(), 16380u);
  spu_output_drop(16000);
  EXPECT_EQ(spu_output_available(), 380u);
  spu_output_drop(1000);
  EXPECT_EQ(spu_output_available(), 0u);
  frames(7);
  spu_output_flush();
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(spu_output_pop(buf, 4), 0u);
}

TEST_F(Spu, GaussianTableSpotValues) {
  struct Case {
    int index;
    int16_t value;
  };
  const Case cases[] = {{0, -1},     {15, -1},    {16, 0},      {22, 0},      {23, 1},     {26, 1},
                        {64, 39},    {128, 424},  {192, 1789},  {256, 4871},  {320, 9901}, {384, 15948},
                        {448, 21004}, {255, 4807}, {511, 22963}};
  for (const Case& c : cases) EXPECT_EQ(spu::spu_gauss_table[c.index], c.value) << c.index;
  for (int i = 17; i < 512; ++i) EXPECT_GE(spu::spu_gauss_table[i], spu::spu_gauss_table[i - 1]) << i;
  for (int i = 0; i < 256; ++i) {
    const int sum = spu::spu_gauss_table[i] + spu::spu_gauss_table[255 - i] + spu::spu_gauss_table[256 + i] +
                    spu::spu_gauss_table[511 - i];
    EXPECT_GE(sum, 0x7F7F) << i;
    EXPECT_LE(sum, 0x7F81) << i;
  }
}

TEST_F(Spu, VolumeSweepsRiseAndFallToTheirLimits) {
  struct Case {
    uint16_t start;   // fixed value written first
    uint16_t sweep;   // then this sweep register
    uint64_t frames;
    int16_t level;
  };
  const Case cases[] = {
      {0x0000, 0x8000, 5, 5 * (7 << 11) > 0x7FFF ? 0x7FFF : 5 * (7 << 11)},  // linear up, rate 0
      {0x0000, 0x8000, 2, 2 * (7 << 11)},
      {0x3FFF, 0xA000, 1, 0x7FFE - (8 << 11)},  // linear down
      {0x3FFF, 0xA000, 10, 0},
      {0x0000, 0x9000, 2, -2 * (7 << 11)},      // negative phase, rising in magnitude
      {0x0000, 0x9000, 3, -0x7FFF},
      {0x0000, 0x807F, 1000, 0},                // rate 0x7F never moves
  };
  for (const Case& c : cases) {
    spu_init();
    w16(kSpucnt, 0x8000);
    w16(voice_reg(4, 0x0), c.start);
    w16(voice_reg(4, 0x0), c.sweep);
    frames(c.frames);
    EXPECT_EQ(static_cast<int16_t>(r16(0x1F801E10u)), c.level) << std::hex << c.sweep << " " << c.frames;
  }
}

}  // namespace
