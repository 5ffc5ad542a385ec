#pragma once
// Hands the debug server's hooks and diagnostic variables to the core.

void debug_core_link_install();
