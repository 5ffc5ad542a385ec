#pragma once
// The Game Boy runner's runtime_prefs.ini: two keyboard keys for each of the
// eight actions (up, down, left, right, a, b, start, select) as flat
// "keyboard.<action>.<slot>" lines among the runner's other preferences.

#include <string>

extern const char* const kGbActionName[8];

void vui_gb_binds_init(const char* path);
int vui_gb_binds_get_slot(const char* path, int action, int slot);
int vui_gb_binds_get(const char* path, int action);
void vui_gb_binds_set_slot(const char* path, int action, int slot, int scancode);
void vui_gb_binds_set(const char* path, int action, int scancode);
void vui_gb_binds_reset(const char* path);
// Reads prefs text over the table, then removes duplicate keys (what init
// does with a file).
void gb_parse(const std::string& text);
