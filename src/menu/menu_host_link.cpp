/*
 * Holds the host table in use, at first one whose functions do nothing and return zero, null or
 * false.
 */
#include "menu/menu_host_link.h"

namespace {

// Gives the absent host's flag pointer a real int, so a write through it needs no null check.
int s_absent_from_lobby = 0;

}  // namespace

const MenuHostLink kMenuAbsentHostLink = {
    [](const char*) { return int32_t{0}; },
    [] {},
    [] { return int32_t{0}; },
    [](int (*)(const void*, void*), void*) {},
    [](const void*) { return 0; },
    [](int) {},
    [] { return 0; },
    [](void (*)(int, int, void*), void*) { return int32_t{0}; },
    []() -> const PsxMenuProvider* { return nullptr; },
    [] {},
    [](int, char**, const char* const*, int) {},
    [](int) { return false; },
    &s_absent_from_lobby};

const MenuHostLink* g_menu_host_link = &kMenuAbsentHostLink;

void menu_host_link_install(const MenuHostLink* link) { g_menu_host_link = link ? link : &kMenuAbsentHostLink; }
