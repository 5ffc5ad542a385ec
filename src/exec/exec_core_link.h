#pragma once
// Hands guest code execution's hooks and code caches to the core.

void exec_core_link_install();
