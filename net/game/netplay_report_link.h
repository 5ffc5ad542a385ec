#pragma once
// Installs the netplay state the run report prints.
void netplay_report_link_install();
