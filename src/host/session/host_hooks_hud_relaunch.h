#pragma once
// Host hooks for the presenter's HUD, the in-game menu's disc operations and
// the program's re-execution of itself (with the Windows command-line quoting
// that child command lines use).

#include <cstddef>
#include <cstdint>

// ---- HUD draw callback ----
// The presenter may draw the HUD on the present thread while the main thread
// replaces the callback: when the setter returns, no draw still runs the old
// callback with the old user pointer (unless it is called from inside a HUD
// draw, which cannot wait for itself).
using PsxHostHudDrawFn = void (*)(int width, int height, void* user);
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void* user);
// Draws the HUD at width x height (nothing when either is not positive or
// no callback is set).
void psx_host_hud_draw(int width, int height);

// ---- Disc operations of the in-game menu (an opaque table) ----
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops();

// ---- Self-relaunch ----
// Re-executes this program (/proc/self/exe, else argv[0]) with its arguments
// followed by `extra_count` extras; returns only when that fails. Interval
// timers are cancelled, the signal mask cleared and the output streams
// flushed first. A null argv or argv[0] does nothing.
void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count);
void psx_relaunch_self(int argc, char** argv);

// ---- Windows command-line quoting ----
// The quoted form of one argument by the rules Windows programs split their
// command line with; returns its full length and writes at most size - 1
// characters and a terminator (a null buffer measures).
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size);
// The quoted arguments joined by single blanks, newly allocated (free()); ""
// for no arguments; null when memory runs out.
char* psx_win_cmdline_join(int argc, const char* const* argv);
