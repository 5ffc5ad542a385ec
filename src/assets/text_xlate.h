#pragma once
// Run-time text translation.

// Prepares translation for the game configuration's folder and language.
void text_xlate_init(const char* config_dir, const char* language);
// Switches to another language and reloads the tables.
void text_xlate_set_language(const char* language);
