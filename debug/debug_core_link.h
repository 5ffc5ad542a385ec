#pragma once
// Hands the debug server's hooks and diagnostic variables to the core and
// to the subsystems below it that call them (the disc readers, the serial
// port, guest code execution, the GPU).

void debug_core_link_install();
