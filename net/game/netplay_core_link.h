#pragma once
// Hands the netplay driver's status and pump to the core.

void netplay_core_link_install();
