#pragma once
// How the disc readers reach the mod runtime and the debug server, which are
// built on top of them.
//
// The disc library never names those subsystems: what it asks of them goes
// through the link tables below, in the way of the machine core's link
// tables (core/psx_links.h). Each owner fills its table in its own
// `*_core_link.cpp` unit and installs it with the matching
// `disc_link_install_*` (the session start does so through
// `host_install_core_links`). Until a table is installed the neighbour is
// absent: no mod plan changes the disc (no extents, no patches, no appended
// CD audio, the stock image is mounted) and no debug span is recorded.

#include <cstdint>
#include <string>

// The mod runtime's disc changes (mods/runtime/mod_disc.h).
struct DiscModLink {
  uint32_t (*mod_runtime_disc_extent_start)();
  uint32_t (*mod_runtime_disc_sector_count)(uint32_t base);
  int (*mod_runtime_read_disc_extent)(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
  void (*mod_runtime_patch_disc_sector)(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
  int (*mod_runtime_cdda_track_count)();
  uint32_t (*mod_runtime_cdda_track_start)(int track);
  int (*mod_runtime_read_cdda_sector)(uint32_t lba, uint8_t* buffer, uint32_t length,
                                      int* source_lba);
  const std::string& (*mod_runtime_effective_disc_path)();
};

// The debug server's host spans (debug/frame_stamp.h): the image reads time
// themselves as "disc_read" spans.
struct DiscDebugLink {
  uint64_t (*host_span_begin)();
  void (*host_span_end)(int kind, uint64_t start_us, int reserved);
};

// The tables in use; never null.
struct DiscLinks {
  const DiscModLink* mod;
  const DiscDebugLink* debug;
};
extern DiscLinks g_disc_links;

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back.
void disc_link_install_mod(const DiscModLink* link);
void disc_link_install_debug(const DiscDebugLink* link);

extern const DiscModLink kDiscAbsentModLink;
extern const DiscDebugLink kDiscAbsentDebugLink;
