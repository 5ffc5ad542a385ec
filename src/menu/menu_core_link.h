#pragma once
// Hands the on-screen display, the save-state and runtime menus and the disc
// tray to host input (input/input_links.h).

void menu_core_link_install();
