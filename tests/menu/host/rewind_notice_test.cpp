// The rewind key's refusal on the on-screen display stays up long enough to
// read the line (4 s of the display's clock), then goes.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/wiring/core_links.h"
#include "menu/host_osd.h"
#include "state/psx_rewind.h"

namespace {

uint32_t s_now = 0;
uint32_t test_clock() { return s_now; }

bool message_shown() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  return host_osd_image(&px, &w, &h) != 0;
}

TEST(RewindNotice, TheRefusalStaysFourSecondsOfTheClock) {
  host_install_menu_links();
  psx_rewind_reset_settings_for_tests();
  s_now = 50000;
  host_osd_set_clock(test_clock);
  host_osd_forget_last_message();
  EXPECT_EQ(psx_rewind_toggle(), 0) << "rewind is off in this program";
  EXPECT_STREQ(host_osd_last_message(), "Rewind is off \xE2\x80\x94 enable it in Settings");
  s_now += 3999;
  EXPECT_TRUE(message_shown()) << "still up just before 4 s";
  s_now += 1;
  EXPECT_FALSE(message_shown()) << "gone at 4 s";
  host_osd_set_clock(nullptr);
  host_osd_forget_last_message();
}

}  // namespace
