#pragma once
// Hands the serial port's ports and timing to the core.

void sio_core_link_install();
