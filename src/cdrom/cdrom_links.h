#pragma once
// How the CD-ROM drive reaches netplay and save states, which are built on
// top of it.
//
// The drive never names those subsystems: beside what it takes through the
// machine core's link tables (core/psx_links.h: the event ring, whether a
// match runs or replays ticks, the host frame), it asks them through the
// tables below. Each owner fills its table in its own `*_core_link.cpp` unit
// and installs it with the matching `cdrom_link_install_*` (the session start
// does so through `host_install_core_links`). Until then the neighbour is
// absent: no CD bisection runs, the simulation tick is 0, and the disc scope
// a disc change names goes nowhere.

#include <cstdint>

// Netplay (net/game): the CD bisection window of a divergence hunt and the
// simulation tick its lines carry.
struct CdromNetplayLink {
  int (*psx_netplay_cd_bisect_active)();
  uint32_t (*psx_netplay_sim_tick)();
};

// Save states (src/state): the disc a save belongs to, set when a disc is
// chosen.
struct CdromStateLink {
  void (*savestate_set_disc_scope)(int disc);
};

// The tables in use; never null.
struct CdromLinks {
  const CdromNetplayLink* netplay;
  const CdromStateLink* state;
};
extern CdromLinks g_cdrom_links;

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back.
void cdrom_link_install_netplay(const CdromNetplayLink* link);
void cdrom_link_install_state(const CdromStateLink* link);

extern const CdromNetplayLink kCdromAbsentNetplayLink;
extern const CdromStateLink kCdromAbsentStateLink;
