#pragma once
// Hands the CD-ROM controller's and the SPU's ports to the core.

void cdrom_core_link_install();
