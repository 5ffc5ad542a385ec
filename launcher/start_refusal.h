#pragma once
// The run's start refusal (the first one wins), the launcher's disc and BIOS
// notes and the disc warning. Texts are kept in fixed buffers with folder
// paths taken out, so run reports carry no user folder names, and are written
// as JSON values into the run report.

#include <cstddef>

// Records a refusal when `kind` is not empty and none is recorded yet. The kind
// is kept up to 47 characters, the title up to 95 and the message up to 1023.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
// The recorded kind, or null when none.
const char* psx_start_refusal_kind();
// The recorded title and message ("" when none).
const char* psx_start_refusal_title();
const char* psx_start_refusal_message();
// `which` "bios" or "disc" selects the note; anything else does nothing.
void psx_start_note_launcher(const char* which, const char* text);
// Replaces the non-fatal disc warning (an empty text clears it).
void psx_disc_warning_set(const char* text);
// Forgets the refusal and both notes; the disc warning stays.
void psx_start_refusal_reset();

// Copies `text` with the folder part of paths removed, cut to capacity - 1.
void psx_start_refusal_without_folders(char* out, std::size_t capacity, const char* text);

// Each writes one JSON value and returns the number of characters written.
std::size_t psx_start_refusal_json(char* buf, std::size_t size);
std::size_t psx_start_launcher_status_json(char* buf, std::size_t size);
std::size_t psx_disc_warning_json(char* buf, std::size_t size);

// Appends `text` as a JSON string at `*pos`; 1, or 0 when it does not fit.
int put_json_string(char* buf, std::size_t size, std::size_t* pos, const char* text);
