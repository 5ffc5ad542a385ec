#pragma once
// The window icon "kestralon.png" shipped with the program: found once per
// process (beside the AppImage when running from one, else beside the
// program) and set on SDL windows.

struct PsxSdlWindow;

// The icon's path for the program path `argv0` (may be null), cached once
// found; an empty string when none was found (the next call searches again).
const char* psx_window_icon_path(const char* argv0);
// Sets the icon on the window; silent when there is no window, no icon file or
// the file does not decode.
void psx_apply_window_icon(PsxSdlWindow* window, const char* argv0);
// Forgets the cached path (the search runs again on the next call).
void psx_window_icon_forget();
