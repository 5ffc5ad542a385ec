/*
 * Keeps one table pointer that is never null: installing null brings back the do-nothing table, so
 * callers needn't check it.
 */
#include "net/game/netplay_host_link.h"

namespace {
void nothing() {}
int nothing_done() { return 0; }
const NetplayHostLink kNeutral = {nothing, nothing_done};
const NetplayHostLink* s_link = &kNeutral;
}  // namespace

void netplay_host_link_install(const NetplayHostLink* link) { s_link = link ? link : &kNeutral; }
const NetplayHostLink& netplay_host() { return *s_link; }
