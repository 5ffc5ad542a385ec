/*
 * Passes the disc checks' messages and flag queries to installed callbacks, each of them optional.
 * Without its callback a warning is printed to standard error, a record or box is dropped, and a
 * flag reads false.
 */
#include "disc/disc_player.h"

#include <cstdio>

namespace {

DiscPlayerLink s_link{};

}  // namespace

void disc_set_player_link(const DiscPlayerLink* link) { s_link = link ? *link : DiscPlayerLink{}; }

void disc_player_warning(const char* title, const char* text) {
  if (s_link.warning) {
    s_link.warning(title, text);
    // Returning here leaves the standard error output to the installed callback.
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}

void disc_player_record(const char* title, const char* text) {
  if (s_link.record) s_link.record(title, text);
}

void disc_player_box(int information, const char* title, const char* text) {
  if (s_link.box) s_link.box(information, title, text);
}

bool disc_player_headless() { return s_link.headless && s_link.headless() != 0; }
bool disc_player_hidden_window() { return s_link.hidden_window && s_link.hidden_window() != 0; }
bool disc_player_interactive() { return s_link.interactive && s_link.interactive() != 0; }
