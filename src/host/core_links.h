#pragma once
// Installs every subsystem's link table into the guest machine core (see
// core/psx_links.h). The session start calls it before the guest runs.

void host_install_core_links();
