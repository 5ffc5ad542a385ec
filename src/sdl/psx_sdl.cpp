#include "sdl/psx_sdl.h"

#include <SDL.h>

#include <cstring>
#include <strings.h>

bool psx_sdl_show_message_box(int kind, const char* title, const char* text) {
  Uint32 flags = SDL_MESSAGEBOX_ERROR;
  if (kind == PSX_SDL_MESSAGE_WARNING) flags = SDL_MESSAGEBOX_WARNING;
  if (kind == PSX_SDL_MESSAGE_INFORMATION) flags = SDL_MESSAGEBOX_INFORMATION;
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0;
}

namespace {

struct ButtonName {
  const char* name;
  int button;
};

// The button numbering of the program's files: the face buttons by position
// (south, east, west, north, which an Xbox-style pad labels a, b, x, y), then
// back, guide, start, the stick clicks, the shoulders, the D-pad, misc1, the
// four paddles, the touchpad and misc2..misc6.
constexpr ButtonName kButtonNames[] = {
    {"a", 0},          {"south", 0},          {"b", 1},          {"east", 1},
    {"x", 2},          {"west", 2},           {"y", 3},          {"north", 3},
    {"back", 4},       {"guide", 5},          {"start", 6},      {"leftstick", 7},
    {"rightstick", 8}, {"leftshoulder", 9},   {"rightshoulder", 10},
    {"dpup", 11},      {"dpdown", 12},        {"dpleft", 13},    {"dpright", 14},
    {"misc1", 15},     {"paddle1", 16},       {"right_paddle1", 16},
    {"paddle2", 17},   {"left_paddle1", 17},  {"paddle3", 18},   {"right_paddle2", 18},
    {"paddle4", 19},   {"left_paddle2", 19},  {"touchpad", 20},  {"misc2", 21},
    {"misc3", 22},     {"misc4", 23},         {"misc5", 24},     {"misc6", 25},
};

}  // namespace

int psx_sdl_gamepad_button_from_string(const char* name) {
  if (!name || !*name) return -1;
  for (const ButtonName& b : kButtonNames)
    if (strcasecmp(b.name, name) == 0) return b.button;
  return -1;
}
