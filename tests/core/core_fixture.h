#pragma once
// A freshly initialised guest machine for each test: our own 512 KiB test
// ROM image, every neighbour absent (tests install fakes), the clock at 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "support/test_files.h"

namespace core_test {

// ROM word at offset o is 0xB0000000 | o, so any ROM read names its offset.
inline uint32_t rom_pattern(uint32_t offset) { return 0xB0000000u | offset; }

inline std::string write_rom_file(const std::string& name, std::size_t bytes) {
  const auto path = test_files::process_temp_path("core_" + name);
  std::vector<uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    const uint32_t word = rom_pattern(static_cast<uint32_t>(i & ~std::size_t{3}));
    data[i] = static_cast<uint8_t>(word >> (8 * (i & 3)));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), bytes);
  return path.string();
}

inline const std::string& rom_path() {
  static const std::string path = write_rom_file("bios.rom", kPsxBiosRomBytes);
  return path;
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_links_reset();
    psx_bios_image = PsxBiosImage{};
    g_psx_render_pass_active = 0;
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_ram_reset_size_request();
    memory_init(rom_path().c_str());
    psx_write_word(kPsxCacheCtrlAddr, 0);  // survives memory_init by design
    psx_cycles_reset_for_boot();
    // None of these survives memory_init either: the counters (their counts,
    // reached flags and lazily counted cycles), the vblank clock and its
    // timing model (a test may have switched on another), and a registered
    // text image, which changes what a store does.
    timers_init();
    interrupts_init();
    dirty_ram_text_guard_reset_for_tests();
  }
  void TearDown() override {
    psx_links_reset();
    psx_bios_image = PsxBiosImage{};
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_ram_reset_size_request();
    dirty_ram_text_guard_reset_for_tests();
  }
};

}  // namespace core_test
