#pragma once
// Installs the serial-port state the freeze dump prints.
void sio_report_link_install();
