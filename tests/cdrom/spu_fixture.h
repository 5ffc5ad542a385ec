#pragma once
// The SPU on the memory bus with the DMA controller, for the sound tests: a
// fresh machine (zero BIOS image), the device links installed, the SPU reset.
// Guest time moves only when a test moves it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/cdrom_core_link.h"
#include "cdrom/spu.h"
#include "cdrom/spu_envelope.h"
#include "cdrom/spu_internal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu_core_link.h"
#include "support/test_files.h"

namespace spu_test {

inline constexpr uint32_t kSpucnt = 0x1F801DAAu;
inline constexpr uint32_t kSpustat = 0x1F801DAEu;
inline constexpr uint32_t kMainVolL = 0x1F801D80u;
inline constexpr uint32_t kMainVolR = 0x1F801D82u;
inline constexpr uint32_t kKonLo = 0x1F801D88u;
inline constexpr uint32_t kKoffLo = 0x1F801D8Cu;
inline constexpr uint32_t kEndxLo = 0x1F801D9Cu;
inline constexpr uint32_t kRevBase = 0x1F801DA2u;
inline constexpr uint32_t kIrqAddr = 0x1F801DA4u;
inline constexpr uint32_t kTransferAddr = 0x1F801DA6u;
inline constexpr uint32_t kFifo = 0x1F801DA8u;
inline constexpr uint32_t kCdVolL = 0x1F801DB0u;
inline constexpr uint32_t kCdVolR = 0x1F801DB2u;
inline constexpr uint32_t kDpcr = 0x1F8010F0u;
inline constexpr uint32_t kCycles = 768;

inline uint32_t voice_reg(int v, uint32_t offset) { return 0x1F801C00u + 16u * v + offset; }

inline const std::string& zero_rom() {
  static const std::string path = [] {
    const auto p = test_files::process_temp_path("spu_rom");
    std::vector<char> zeros(512 * 1024, 0);
    std::ofstream(p, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return p.string();
  }();
  return path;
}

class SpuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_links_reset();
    memory_init(zero_rom().c_str());
    psx_cycles_reset_for_boot();
    gpu_core_link_install();
    cdrom_core_link_install();
    dma_init();
    i_stat = 0;
    i_mask = 0;
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_init();
  }
  void TearDown() override {
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
  }

  static void w16(uint32_t address, uint32_t value) { psx_write_half(address, value); }
  static uint32_t r16(uint32_t address) { return psx_read_half(address); }
  // Guest time moves by n cycles (nothing else is serviced).
  static void advance(uint64_t n) { psx_cycle_count += n; }
  // Moves time by n frames and renders them.
  static void frames(uint64_t n) {
    advance(n * kCycles);
    spu_catch_up();
  }
  // Bytes into sound RAM through the transfer FIFO at a multiple of 8.
  static void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
    w16(kTransferAddr, address / 8);
    for (size_t i = 0; i < bytes.size(); i += 2)
      w16(kFifo, bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0));
  }
  static std::vector<uint8_t> peek(uint32_t address, uint32_t n) {
    std::vector<uint8_t> out(n);
    out.resize(spu_ram_peek(address, out.data(), n));
    return out;
  }
  static int16_t ram16(uint32_t address) {
    const std::vector<uint8_t> b = peek(address, 2);
    return static_cast<int16_t>(b[0] | (b[1] << 8));
  }
  // Every frame waiting in the output ring.
  static std::vector<int16_t> pop_all() {
    std::vector<int16_t> out(2 * spu_output_available());
    out.resize(2 * spu_output_pop(out.data(), spu_output_available()));
    return out;
  }
  // A voice with a steady envelope: attack as fast as it goes, sustain at
  // full level for good, the given release shift.
  static void steady_voice(int v, uint32_t start, uint32_t pitch, uint32_t release_shift = 0) {
    w16(voice_reg(v, 0x0), 0x3FFF);
    w16(voice_reg(v, 0x2), 0x3FFF);
    w16(voice_reg(v, 0x4), pitch);
    w16(voice_reg(v, 0x6), start / 8);
    w16(voice_reg(v, 0x8), 0x00FF);
    w16(voice_reg(v, 0xA), 0x1FC0 | (release_shift & 0x1F));
  }
  // The SPU on at the given main volumes, and voice 0 keyed on over a looping
  // block of a constant sample at 0x1000.
  static void play_constant_voice(uint32_t pitch, uint16_t main_l = 0x3FFF, uint16_t main_r = 0x3FFF);
};

// One 16-byte ADPCM block: filter 0, the shift, the flags, every nibble the
// same value.
inline std::vector<uint8_t> block(uint8_t shift, uint8_t flags, uint8_t nibble) {
  std::vector<uint8_t> b(16, static_cast<uint8_t>((nibble & 0xF) | (nibble & 0xF) << 4));
  b[0] = shift;
  b[1] = flags;
  return b;
}

inline void SpuFixture::play_constant_voice(uint32_t pitch, uint16_t main_l, uint16_t main_r) {
  upload(0x1000, block(0, 0x03 | 0x04, 3));
  w16(kSpucnt, 0xC000);
  w16(kMainVolL, main_l);
  w16(kMainVolR, main_r);
  steady_voice(0, 0x1000, pitch);
  w16(kKonLo, 1);
}

// The SPU's snapshot state section as it is written now.
inline std::vector<uint8_t> state_section() {
  std::vector<uint8_t> s(spu_snapshot_bytes());
  spu_snapshot_write(s.data());
  return s;
}

// A little-endian word put into a section at `at`.
inline void put32(std::vector<uint8_t>& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace spu_test
