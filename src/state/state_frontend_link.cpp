/*
 * Keeps the pointer that save states and rewind call the frontend through, with a table of
 * do-nothing functions behind it until a real one is installed, so callers need no null test.
 */
#include "state/state_frontend_link.h"

#include <cstdio>
#include <cstring>

namespace {

const uint8_t kBlankGlyph[8] = {};

}  // namespace

const StateFrontendLink kStateAbsentFrontendLink = {
    [](const char*, int) {},
    [](unsigned char) { return kBlankGlyph; },
    [](const char* text, char* out, std::size_t size) {
      // Returns the full length even when the copy is cut: "REWIND" with size 4 writes "REW" and
      // returns 6.
      const std::size_t n = text ? std::strlen(text) : 0;
      if (out && size > 0) std::snprintf(out, size, "%s", text ? text : "");
      return n;
    },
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
