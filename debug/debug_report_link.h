#pragma once
// Installs what the run report and the freeze dump read of the debug server
// and its diagnostic rings.
void debug_report_link_install();
