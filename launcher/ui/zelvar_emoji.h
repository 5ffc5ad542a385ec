#pragma once
// Emoji in player names and chat: finding emoji clusters in UTF-8 text,
// country flags drawn from our flag sheet, and the sprite code points that
// stand for a cluster in display text. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>

struct ZelvarEmojiImage {
  int width = 0;
  int height = 0;
  uint8_t* pixels = nullptr;  // RGBA, rows top to bottom
};

// The next emoji cluster at or after `start`: 1 with its offset and length.
int zelvar_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
const char* zelvar_emoji_backend_name();
bool zelvar_emoji_backend_available();
int zelvar_emoji_render(const char* cluster, size_t length, int pixel_height, ZelvarEmojiImage* out);
void zelvar_emoji_free(ZelvarEmojiImage* image);

int zelvar_emoji_flags_load(const char* path);
bool zelvar_emoji_flags_available();
int zelvar_emoji_flags_code(const char* cluster, size_t length, char* first, char* second);
bool zelvar_emoji_flags_has(char first, char second);
int zelvar_emoji_flags_render(char first, char second, int pixel_height, ZelvarEmojiImage* out);

// One UTF-8 sequence at text[0..length): its code point and byte length;
// an invalid sequence is U+FFFD for one byte.
uint32_t zelvar_utf8_decode(const unsigned char* text, size_t length, size_t* used);

// Sprites: each distinct cluster with a picture gets a private-use code
// point from U+E000 upward (the font atlas holds 16-bit characters only), at
// most 1024 of them, and none once their pictures hold more than
// kEmojiSpriteBytesMax bytes.
enum : uint32_t { kEmojiSpriteBase = 0xE000, kEmojiSpriteMax = 1024 };
inline constexpr size_t kEmojiSpriteBytesMax = 8388607;
// The sprite that stands for `cluster` in display text (registered on first
// sight, picture or not), or -1 when full.
int emoji_sprite_intern(const char* cluster, size_t length);
int emoji_sprite_count();
const std::string& emoji_sprite_source(int index);
bool emoji_sprite_valid(int index);
void emoji_sprites_reset();
// The emoji size in pixels, set by the window loop with its fonts; 0 or
// less makes no sprites (display text keeps every emoji as it is).
void emoji_set_px(int px);
int emoji_px();
// A sprite with a picture was made since the font atlas last took them: the
// window loop builds its fonts again, with the new picture among the glyphs.
bool emoji_sprites_dirty();
void emoji_sprites_mark_drawn();
// Display text: every emoji cluster that renders (a flag of the sheet)
// replaced by its sprite's code point; one that does not stays as it is, for
// the fonts to draw when they have it. A code point of the sprite range
// already in the text becomes a sprite of its own, so that emoji_restore
// gives the text back unchanged.
std::string emoji_display(const char* text);
// The source UTF-8 text of display text (at most 1023 bytes).
void emoji_restore(const char* display, char out[1024]);
