#pragma once
// Desktop file and folder pickers: zenity or kdialog run as a child process
// with a cleaned environment. Results of launcher_try_*: 1 a path was
// chosen, 0 cancelled (or the file's type was refused), -1 no picker could
// run (one log line; the caller falls back to the built-in browser).

#include <cstddef>

bool launcher_native_file_picker_available();
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                           char* out, size_t out_size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                                char* out, size_t out_size);
// The same with the file the dialog proposes (its folder and name; null for
// none).
int launcher_try_pick_save_file_as(const char* title, const char* const* patterns, int count, const char* filter_text,
                                   const char* start_path, char* out, size_t out_size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t out_size);
int launcher_try_pick_folder(const char* title, char* out, size_t out_size);
bool launcher_pick_rom(char* out, size_t out_size);
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                        char* out, size_t out_size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_text,
                             char* out, size_t out_size);
bool launcher_pick_folder(const char* title, char* out, size_t out_size);
// Runs when ZELVAR_UI_PICKER_SELFTEST asks for it; true when it ran.
bool launcher_file_picker_selftest();

// The pieces, for tests: the desktop preference, the PATH search and the
// type check of an open pick.
bool linux_desktop_prefers_kdialog();
bool linux_have_cmd(const char* name);
bool launcher_pick_type_allowed(const char* path, const char* const* patterns, int count);
