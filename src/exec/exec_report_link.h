#pragma once
// Installs what the run report, the freeze dump and the BIOS phase line read
// of guest code execution.
void exec_report_link_install();
