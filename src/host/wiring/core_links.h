#pragma once
// Installs every subsystem's link table into the guest machine core (see
// core/psx_links.h). The session start calls it before the guest runs.

void host_install_core_links();

// Installs every subsystem's report table (see core/report_links.h): what the
// run report, the freeze dump and the BIOS phase line read. Start-up calls it
// before the crash handlers; installing again is harmless.
void host_install_report_links();

// Installs what the menus and save states ask of the host (menu_host_link.h,
// state_frontend_link.h): its pause stack, input sink, shutdown and relaunch,
// and the save-state notices. host_install_core_links does it too.
void host_install_menu_links();

// Installs what the mod runtime asks of the disc layer and guest code
// execution. Start-up calls it before the mod runtime is initialised.
void host_install_mod_runtime_link();
