// Key names as the binding files use them: every name SDL gives a scancode
// reads back as that scancode (the first of a name that several share),
// whatever its ASCII case; anything else reads as no key.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sdl/psx_sdl_input.h"

namespace {

std::string with_case(std::string s, bool upper) {
  for (char& c : s) c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                                : std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(KeyNames, EveryScancodeNameReadsBackAsItsFirstScancode) {
  int named = 0;
  for (int sc = 1; sc < 512; ++sc) {
    const std::string name = psx_sdl_scancode_name(sc);
    if (name.empty()) continue;
    ++named;
    int first = sc;
    for (int earlier = 1; earlier < sc; ++earlier)
      if (with_case(psx_sdl_scancode_name(earlier), false) == with_case(name, false)) {
        first = earlier;
        break;
      }
    SCOPED_TRACE(name);
    EXPECT_EQ(psx_sdl_scancode_from_name(name.c_str()), first);
    EXPECT_EQ(psx_sdl_scancode_from_name(with_case(name, true).c_str()), first);
    EXPECT_EQ(psx_sdl_scancode_from_name(with_case(name, false).c_str()), first);
  }
  EXPECT_GT(named, 200);
  for (const char* none : {"", "NoSuchKey", "F99", " A", "A "}) EXPECT_EQ(psx_sdl_scancode_from_name(none), 0) << none;
  EXPECT_EQ(psx_sdl_scancode_from_name(nullptr), 0);
  EXPECT_EQ(psx_sdl_scancode_from_name("space"), psx_sdl_scancode_from_name("Space"));
}

}  // namespace
