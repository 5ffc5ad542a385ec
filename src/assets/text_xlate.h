#pragma once
// Run-time text translation. The game prints Shift-JIS strings held in guest
// RAM, draws fixed labels from Shift-JIS strings and uploads its font glyphs
// into VRAM; the tables of the `translations` folder beside the game
// configuration (text_xlate_tables.h) replace all three while the game runs,
// without changing its code:
//
//  - every guest function dispatch looks at the four argument registers; one
//    that points at a string with a translation is pointed at a Shift-JIS copy
//    of the translation written below the stack pointer (strings without one
//    can be captured for translators, PSX_XLATE_CAPTURE=1);
//  - every 512 dispatches, messages and labels at fixed addresses are
//    rewritten in place once the expected bytes are there;
//  - after every CPU-to-VRAM upload, glyph rectangles that hold exactly the
//    expected pixels are replaced.
//
// The language is PSX_LANG, else the configured one; "jp" (the game's own),
// "off" and "" switch translation off. Nothing is written while a netplay
// match runs: the peers' machines must stay the same.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

// At start-up: the install (game configuration) folder and the configured
// language; loads the tables.
void text_xlate_init(const char* base, const char* lang);
// When the launcher returns to play: a different language reloads the tables.
void text_xlate_set_language(const char* lang);
// At the end of every CPU-to-VRAM transfer, with its rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Every guest function dispatch (the function's address), on the emulation
// thread; may rewrite a0-a3.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
// 1 while text_xlate_on_dispatch does nothing at all (no capture, no
// translation armed).
int text_xlate_dispatch_idle();
// The debug command's reply for a sub-command ("stats" when null): "reload",
// "stats", "vpatch", "glyph", "todo", anything else lists every captured
// string. Returns the length produced; nothing without a buffer.
int text_xlate_debug_json(const char* sub, char* out, std::size_t size);

// How VRAM is read and written: through the GPU's active back end, which
// installs this at start-up (until then reads give 0 and writes do nothing).
struct TextXlateVramLink {
  uint16_t (*gr_vram_read)(int x, int y);
  void (*gr_vram_write)(int x, int y, uint16_t pixel);
};
void text_xlate_install_vram_link(const TextXlateVramLink* link);

// Tests only: everything back to its state before the first init.
void text_xlate_reset_for_tests();
