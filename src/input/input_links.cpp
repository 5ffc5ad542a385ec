/*
 * Gives input code tables of functions it can call without null checks. Each kInputAbsent table
 * answers for a missing neighbour with neutral values, and g_input_links starts out pointing at
 * all four. Installing a table swaps one pointer, and passing null restores the neutral one. A
 * table's own entries are not checked, so an installed table must fill those that get called.
 */
#include "input/input_links.h"

namespace {

// Button bits are active low: a set bit means released.
const uint16_t kNoButtons = 0xFFFF;
const uint8_t kCentredSticks[4] = {0x80, 0x80, 0x80, 0x80};

}  // namespace

// The poll entry returns the port's own word unchanged, so pads work without a debug server.
const SioDebugLink kInputAbsentDebugLink = {
    [](uint8_t, int32_t, int32_t, int32_t) {},
    [](int32_t, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {},
    [](int, uint8_t, uint8_t, uint16_t, uint16_t, int) {},
    [](uint32_t, uint32_t, int) {},
    [](int, uint16_t buttons, int) { return buttons; },
    [] { return 0; }};

// Without menus there is no tray to change discs with (nonzero: unavailable).
const InputMenuLink kInputAbsentMenuLink = {
    [](const char*, int) {}, [](int) { return 0; }, [](int, int) { return -1; },
    [] { return 0; },        [](int) {},            [](int, int) { return 0; },
    [] { return false; },    [] { return 0; },      [] { return 0; }};

// The local port is -1, because 0 would name a real port.
const InputNetplayLink kInputAbsentNetplayLink = {
    [] { return uint32_t{0}; },
    [] { return 0; },
    [] { return 0; },
    [] { return false; },
    [](uint16_t*) { return false; },
    [](int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {},
    [] { return false; },
    [](const char*, long, long, long, long, long, long, long, long) {},
    [] { return false; },
    [](int, unsigned, uint16_t) {},
    [] { return 0u; },
    [] { return -1; },
    [] { return 0; }};

// The replay word and sticks point at real neutral data, so reading through them is valid with no
// replay.
const InputStateLink kInputAbsentStateLink = {
    [] { return 0; },          [] { return 0; },           [] { return 0; },
    [] { return uint32_t{0}; }, [] { return false; },      [] { return 0; },
    &kNoButtons,               kCentredSticks,             [] { return false; },
    [] { return false; },      [] { return false; },       [](int) { return false; },
    [](uint16_t*) { return false; }};

// Holds only addresses of static tables, so it is ready before any dynamic initialiser runs.
InputLinks g_input_links = {&kInputAbsentDebugLink, &kInputAbsentMenuLink,
                            &kInputAbsentNetplayLink, &kInputAbsentStateLink};

void input_link_install_debug(const SioDebugLink* link) {
  g_input_links.debug = link ? link : &kInputAbsentDebugLink;
}

void input_link_install_menu(const InputMenuLink* link) {
  g_input_links.menu = link ? link : &kInputAbsentMenuLink;
}

void input_link_install_netplay(const InputNetplayLink* link) {
  g_input_links.netplay = link ? link : &kInputAbsentNetplayLink;
}

void input_link_install_state(const InputStateLink* link) {
  g_input_links.state = link ? link : &kInputAbsentStateLink;
}
