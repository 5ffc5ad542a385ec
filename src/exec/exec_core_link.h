#pragma once
// Hands guest code execution's hooks and code caches to the core.

void exec_core_link_install();
// Hands the BIOS module loader its library opener and the host-table slots
// of guest code execution and its neighbours (exec_core_link_install does too).
void bios_module_core_link_install();
