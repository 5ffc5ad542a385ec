#pragma once
// Host hooks of the in-game menu: the overlay draw callback the presenters
// call at the end of every present (possibly on the present thread) and the
// registry of a menu provider a plug-in brings.

#include <cstdint>

struct PsxMenuProvider;

// Installs (or, with null, removes) the overlay draw callback. Unless called
// from inside an overlay draw, it returns only when no draw still runs the
// callback it replaced. 0, or 0 with nothing changed when out of memory.
int32_t psx_host_overlay_set_draw_cb(void (*draw)(int width, int height, void* user), void* user);
int psx_host_overlay_has_draw();
// The presenter's call (width and height at least 1).
void psx_host_overlay_draw(int width, int height);

// Registers a provider (interface version 2) or, with null, unregisters;
// 1 accepted, 0 refused (the earlier registration stays).
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider();
