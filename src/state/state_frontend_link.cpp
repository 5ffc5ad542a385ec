#include "state/state_frontend_link.h"

#include <cstdio>

namespace {

const uint8_t kBlankFont[95][8] = {};

}  // namespace

const StateFrontendLink kStateAbsentFrontendLink = {
    [](const char*, int) {},
    kBlankFont,
    [](int, int, const char*) {},
    [](int, int, int) {},
    [] {},
    [](int, char* message, int size) {
      if (message && size > 0) std::snprintf(message, static_cast<std::size_t>(size), "%s", "no disc can be mounted");
      return 0;
    },
    [](int, int) {}};

const StateFrontendLink* g_state_frontend_link = &kStateAbsentFrontendLink;

void state_frontend_link_install(const StateFrontendLink* link) {
  g_state_frontend_link = link ? link : &kStateAbsentFrontendLink;
}
