#pragma once
// Installs the start-refusal, launcher-status and disc-warning records the
// run report embeds.
void launcher_report_link_install();
