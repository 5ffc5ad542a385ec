#pragma once
// What the netplay driver asks of the program's host, which builds on
// netplay and so hands these over through this table (installed by program
// entry): switching the renderer to the netplay configuration before a match
// starts, and the host's after-restore hook once a rollback snapshot was
// loaded. Until installed both do nothing.

struct NetplayHostLink {
  // Software authority raster (or the dual raster) for the match.
  void (*force_sw_gpu)();
  // Re-stages VRAM, resets present and FMV state and resynchronises audio.
  int (*on_rb_snap_loaded)();
};

void netplay_host_link_install(const NetplayHostLink* link);
const NetplayHostLink& netplay_host();
