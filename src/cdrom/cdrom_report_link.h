#pragma once
// Installs the CD-ROM read statistics the run report prints.
void cdrom_report_link_install();
