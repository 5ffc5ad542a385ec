#pragma once
// Installs what the run report and the freeze dump read of the host frame and
// presentation.
void host_report_link_install();
