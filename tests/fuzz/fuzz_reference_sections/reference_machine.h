#pragma once
// The drive and the SPU with every reference model on, for the fuzz target
// of their snapshot sections and for its seeds: a zero BIOS image, the
// device links, a clock tape of our own, every drive facet (the clock with
// its pipeline and seek models, the later drive with its tray, reference CD
// audio, the FIFO model, the firmware, status and XA models) and the SPU's
// reference timing model. No disc is mounted.
// `reference_machine_busy` then fills the reference state with values from
// the middle of play, so that the sections hold more than power-on values.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/cdrom_core_link.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "gpu/gpu_core_link.h"

inline void reference_machine_start(const std::filesystem::path& dir) {
  const std::string rom = (dir / "bios.rom").string();
  std::ofstream(rom, std::ios::binary) << std::string(512 * 1024, '\0');
  // A tape of 4,096 words from a fixed generator.
  const std::string tape = (dir / "clock.tape").string();
  {
    std::string bytes("PSX-CD-RNG1\0\0\0\0\0", 16);
    const uint32_t n = 4096;
    uint32_t x = 0x2545F491u;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(n >> (8 * i));
    for (uint32_t k = 0; k < n; ++k) {
      x = x * 1664525u + 1013904223u;
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(x >> (8 * i));
    }
    std::ofstream(tape, std::ios::binary) << bytes;
  }
  // The switches go in before anything reads them: the switch cache keeps
  // what it read first. The DMA controller is left at its zero state, not
  // started: it refuses the DMA reference models, which this build does not
  // carry, and the sections never reach it.
  const char* const switches[][2] = {
      {"PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str()},
      {"PSX_CD_READ_START_MODEL", "refcore-2.2.2-pipeline"},
      {"PSX_CD_TOC_SEEK_MODEL", "refcore-2.2.2"},
      {"PSX_CD_EXPLICIT_SEEK_MODEL", "refcore-2.2.2"},
      {"PSX_CD_FIRMWARE_MODEL", "refcore-2.2.2"},
      {"PSX_CD_XA_EOF_MODEL", "refcore-2.2.2"},
      {"PSX_CD_COLD_STATUS_MODEL", "refcore-2.2.2"},
      {"PSX_CD_DRIVE_MODEL", "refcore-2.7"},
      {"PSX_CD_TRAY_MODEL", "refcore-2.10"},
      {"PSX_CD_CDDA_MODEL", "refcore-2.3"},
      {"PSX_CD_DMA_MODEL", "refcore-2.2.2"},
      {"PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad"},
  };
  for (const auto& s : switches) ::setenv(s[0], s[1], 1);
  psx_links_reset();
  memory_init(rom.c_str());
  psx_cycles_reset_for_boot();
  gpu_core_link_install();
  cdrom_core_link_install();
  i_stat = 0;
  i_mask = 0;
  spu_init();
  cdrom_init(nullptr);
  // Every block the target is about must really be in the sections: the
  // facet flags at the end of the drive's own part name the clock, the later
  // drive, reference CD audio and the FIFO model, and the SPU's section has
  // its reference part.
  std::vector<uint8_t> drive(cdrom_snapshot_bytes());
  cdrom_snapshot_write(drive.data());
  const uint32_t need = (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10);
  uint32_t flags = 0;
  if (drive.size() > 23769)
    for (int i = 0; i < 4; ++i) flags |= static_cast<uint32_t>(drive[23765 + i]) << (8 * i);
  if ((flags & need) != need || spu_snapshot_bytes() != 5433) {
    std::fprintf(stderr, "reference machine: the reference models are not on (flags %#x, SPU section %u bytes)\n",
                 flags, static_cast<unsigned>(spu_snapshot_bytes()));
    std::abort();
  }
}

inline void reference_machine_busy() {
  using namespace psx_cdrom;
  s_source_clock_tape.position = 300;
  s_source_clock_calls = 250;
  s_source_command_due = 123456;
  s_source_ready_due = 120000;
  s_source_command_phase = 0;
  s_source_args_remaining = 2;
  queued_cmd.active = 1;
  queued_cmd.cmd = 0x02;
  queued_cmd.count = 3;
  source_cdda.restart = 0;
  source_cdda.subq_seen = 1;
  source_cdda.track_match = 0x02;
  source_cdda.sectors_played = 17;
  source_cdda.warmup = 2;
  source_cdda.slot = 1;
  source_cdda.report_tens = 3;
  for (int i = 0; i < kRawSectorBytes; ++i) source_cdda.slots[1][i] = static_cast<uint8_t>(i * 7);
  source_cdda.pending_irq = 1;
  source_cdda.pending_count = 8;
  source_drive_head_valid = 1;
  source_drive_head_lba = 1200;
  source_drive_head_target = 1205;
  source_drive_head_due = 654321;
  source_drive_hold_logical = 1;
  source_reset_phase = 2;
  source_drive_subq_lba = 1199;
  s_source_fifo_pos = 100;
  s_source_fifo_end = 2048;
  last_valid_subq[1] = 0x02;
  last_valid_subq_available = 1;

  spu::source_key_on_pending = 0x5;
  spu::source_key_off_pending = 0x800000;
  spu::source_play_delay[3] = 4;
  for (int v = 0; v < spu::kHardwareVoices; ++v) {
    spu::SpuSourceDecode& d = spu::source_decode[v];
    for (int i = 0; i < 32; ++i) d.ring[i] = static_cast<int16_t>((v + 1) * (i - 16) * 97);
    d.read_pos = static_cast<uint8_t>(v);
    d.write_pos = static_cast<uint8_t>((v + 12) & 31);
    d.count = static_cast<uint8_t>(v % 15);
    d.shift = static_cast<uint8_t>(v % 16);
    d.filter = static_cast<uint8_t>(v % 5);
    d.repeat_written = static_cast<uint8_t>(v & 1);
  }
  for (int i = 0; i < 128; ++i) spu::src_rvb_in[i] = static_cast<int16_t>(i * 211);
  for (int i = 0; i < 64; ++i) spu::src_rvb_out[i] = static_cast<int16_t>(-i * 307);
  spu::src_rvb_pos = 41;
}

inline std::vector<uint8_t> reference_drive_section() {
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

inline std::vector<uint8_t> reference_spu_section() {
  std::vector<uint8_t> s(spu_snapshot_bytes());
  spu_snapshot_write(s.data());
  return s;
}
