#pragma once
// The machine the snapshot fuzz target loads into, and that its seed
// snapshots are taken from: a zero BIOS image (checksum 0), every device the
// session starts (the drive without a disc), no guest code run.
// `snapshot_machine_busy` then leaves
// every device in the middle of something (a drawing environment and a
// CPU-to-VRAM transfer, a playing voice, a half-sent MDEC command, DMA
// registers, root counters, a pad exchange), so the sections hold more than
// their power-on values.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "host/wiring/core_links.h"
#include "input/sio.h"
#include "state/boot_state.h"

inline constexpr uint32_t kSnapshotMachineEntry = 0x80010000u;

inline CPUState& snapshot_machine_cpu() {
  static CPUState cpu;
  return cpu;
}

inline void snapshot_machine_start(const std::filesystem::path& rom) {
  std::ofstream(rom, std::ios::binary) << std::string(kPsxBiosRomBytes, '\0');
  CPUState& cpu = snapshot_machine_cpu();
  host_install_core_links();
  psx_cpu_state_reset(&cpu);
  psx_cycles_reset_for_boot();
  psx_cpu_state_power_on(&cpu);
  memory_init(rom.c_str());
  psx_cpu_state_attach(&cpu);
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init(nullptr);
  gpu_init();
  cpu.pc = kSnapshotMachineEntry;
}

inline void snapshot_machine_busy() {
  const auto w32 = [](uint32_t a, uint32_t v) { psx_write_word(a, v); };
  const auto w16 = [](uint32_t a, uint32_t v) { psx_write_half(a, v); };
  // GPU: an environment, a fill, and a CPU-to-VRAM transfer left open.
  for (uint32_t word : {0xE1000205u, 0xE3000000u, 0xE407FFFFu, 0xE5000C08u, 0x0200FF00u,
                        0x00100010u, 0x00200040u, 0xA0000000u, 0x00400040u, 0x00040008u,
                        0x11112222u})
    gpu_write_gp0(word);
  gpu_write_gp1(0x05000040u);
  // SPU: on, a voice keyed on.
  w16(0x1F801DAAu, 0xC000u);
  w16(0x1F801D80u, 0x3FFFu);
  w16(0x1F801C04u, 0x1000u);
  w16(0x1F801C06u, 0x0200u);
  w16(0x1F801C08u, 0x00FFu);
  w16(0x1F801D88u, 1);
  // MDEC: a scale-table command with a few of its words.
  mdec_write(0x1F801820u, 0x60000000u);
  mdec_write(0x1F801820u, 0x00010002u);
  // DMA and root counters.
  w32(0x1F8010F0u, 0x0FEDCBA9u);
  w32(0x1F801080u, 0x00012340u);
  w32(0x1F801104u, 0x0158u);
  w32(0x1F801108u, 0x1234u);
  // A pad selection with its first byte.
  sio_set_pad_connected(0, 1);
  sio_write(0x1F80104Au, 0x1003u, 2);
  sio_write(0x1F801040u, 0x01u, 1);
  for (int i = 0; i < 40; ++i) {
    psx_advance_cycles(5000);
    psx_devices_service_to_now();
  }
  memory_get_ram_ptr()[0x10000] = 0x42;
}

// The machine's raw snapshot now, in a buffer kept from call to call (the
// targets take one or two per input: a new buffer of megabytes, grown a
// piece at a time, cost more than the snapshot itself); valid until the
// next call.
struct SnapshotMachineRaw {
  const uint8_t* data;
  std::size_t size;
};
inline SnapshotMachineRaw snapshot_machine_capture() {
  static uint8_t* buf = nullptr;
  static uint64_t capacity = 0;
  uint64_t len = 0;
  if (!boot_state_capture_raw(&snapshot_machine_cpu(), 0, kSnapshotMachineEntry, &buf, &capacity, &len))
    std::abort();
  return {buf, static_cast<std::size_t>(len)};
}

// The machine's raw snapshot now, as a copy of its own.
inline std::vector<uint8_t> snapshot_machine_raw() {
  const SnapshotMachineRaw now = snapshot_machine_capture();
  return std::vector<uint8_t>(now.data, now.data + now.size);
}

// True when the machine's raw snapshot now is `want`, byte for byte (nothing
// changed the machine since `want` was taken).
inline bool snapshot_machine_is(const std::vector<uint8_t>& want) {
  const SnapshotMachineRaw now = snapshot_machine_capture();
  return now.size == want.size() && std::memcmp(now.data, want.data(), now.size) == 0;
}

// A fuzz target's machine: started in a private temporary folder (removed at
// exit) named after the target, made busy; its raw snapshot.
inline std::vector<uint8_t> snapshot_machine_start_busy(const char* target) {
  static std::filesystem::path root;
  std::string dir = (std::filesystem::temp_directory_path() / (std::string("kestralon-") + target + "-XXXXXX")).string();
  if (!mkdtemp(dir.data())) std::abort();
  root = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  snapshot_machine_start(root / "bios.rom");
  snapshot_machine_busy();
  return snapshot_machine_raw();
}
