/*
 * Keeps the disc links callable before any owner has installed a table. Both pointers start on
 * absent tables whose functions do nothing or return neutral values, and installing null puts
 * those back, so callers need no null test.
 */
#include "disc/disc_links.h"

namespace {

// Must outlive the call, because the absent table returns a reference to it.
const std::string kNoPath;

}  // namespace

const DiscModLink kDiscAbsentModLink = {
    [] { return uint32_t{0}; },
    [](uint32_t base) { return base; },
    [](uint32_t, int, uint8_t*, uint32_t) { return 0; },
    [](uint32_t, int, uint8_t*, uint32_t) {},
    [] { return 0; },
    [](int) { return uint32_t{0}; },
    [](uint32_t, uint8_t*, uint32_t, int*) { return 0; },
    []() -> const std::string& { return kNoPath; }};

const DiscDebugLink kDiscAbsentDebugLink = {[] { return uint64_t{0}; }, [](int, uint64_t, int) {}};

DiscLinks g_disc_links = {&kDiscAbsentModLink, &kDiscAbsentDebugLink};

void disc_link_install_mod(const DiscModLink* link) {
  g_disc_links.mod = link ? link : &kDiscAbsentModLink;
}

void disc_link_install_debug(const DiscDebugLink* link) {
  g_disc_links.debug = link ? link : &kDiscAbsentDebugLink;
}
