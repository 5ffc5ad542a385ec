// What players are told when a match cannot start or ends early, the seat
// refusal, the boot-mode settlement, the transport choice and the ICE hub's
// seat map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/game/netplay_exit_reason.h"
#include "net/game/netplay_ice_hub.h"
#include "net/game/psx_netplay.h"

namespace {

// Each test passes literal arguments to a plain function and compares the returned number, the
// text or the filled array. The start-failure tests mostly go through two wrappers, which lend the
// function a 256-byte stack buffer and return a std::string copy, so the result outlives the
// buffer. Both wrappers pass 1 as the second argument, for a build that has netplay; the 0 case
// needs a direct call.
std::string failure(int code, const char* bind, const char* peer, int kind, int error, const char* text) {
  char out[256];
  netplay_start_failure_text(code, 1, bind, peer, kind, error, text, out, sizeof out);
  return out;
}

// Takes the same arguments as failure, but addresses come out as "(address)".
std::string report(int code, const char* bind, const char* peer, int kind, int error, const char* text) {
  char out[256];
  netplay_start_failure_report_text(code, 1, bind, peer, kind, error, text, out, sizeof out);
  return out;
}

TEST(NetplayTexts, ExitReasons) {
  EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
               "The match ended: the players' games stopped running in step.");
  EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
               "The match ended: the other player left or stopped responding.");
  // One letter short of a known tag: the whole string must match, and callers have to expect null.
  EXPECT_EQ(netplay_exit_reason_text("netplay_admit_stal"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, StartFailures) {
  // An empty host before the colon is shown as 0.0.0.0. Error 98 has advice of its own, so the
  // system's text is left out.
  EXPECT_EQ(failure(-3, ":7777", "", 1, 98, "Address already in use"),
            "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating "
            "system holds that port. Choose another port and start again.");
  EXPECT_EQ(failure(-3, "0.0.0.0:80", "", 1, 13, ""),
            "Netplay could not open UDP port 80 on 0.0.0.0 (system error 13). The operating system does not allow "
            "this port. Choose another port and start again.");
  // Error 99 is about the address, so the port is dropped from the message and the advice changes
  // with it.
  EXPECT_EQ(failure(-3, "10.9.9.9:7777", "", 1, 99, "x"),
            "Netplay could not listen on 10.9.9.9 (system error 99). That address is not one of this computer's "
            "addresses. Check the listen address and start again.");
  // An error text with a newline or of 81 characters is replaced by the number.
  EXPECT_EQ(failure(-3, "h:1", "", 1, 5, "bad\nline"), "Netplay could not open UDP port 1 on h (system error 5).");
  EXPECT_EQ(failure(-3, "h:1", "", 1, 5, std::string(81, 'e').c_str()),
            "Netplay could not open UDP port 1 on h (system error 5).");
  // A short one-line text is kept, after the number.
  EXPECT_EQ(failure(-3, "h:1", "", 1, 5, "Input/output error"),
            "Netplay could not open UDP port 1 on h (system error 5: Input/output error).");
  // Kind 2 rejects the listen address itself: "localhost" carries no port. With error 0 no system
  // error is mentioned.
  EXPECT_EQ(failure(-3, "localhost", "", 2, 0, ""),
            "Netplay could not start: \"localhost\" is not an address and a port to listen on.");
  EXPECT_EQ(failure(-3, "h:1", "peer", 4, 0, ""),
            "Netplay could not start: the other player's address \"peer\" could not be used.");
  EXPECT_EQ(failure(-4, "h:1", "", 0, 0, ""), "Netplay could not start the online connection.");
  // A code without a sentence of its own is shown as a number, unlike -4 above.
  EXPECT_EQ(failure(-2, "h:1", "", 0, 0, ""), "Netplay could not start (code -2).");
  char out[256];
  // The second argument is tested before the code: -3 with kind 1 would otherwise give the UDP
  // port message.
  netplay_start_failure_text(-3, 0, "h:1", "", 1, 0, "", out, sizeof out);
  EXPECT_STREQ(out, "This build has no netplay: it was built without the netplay library.");
}

TEST(NetplayTexts, ReportHidesAddresses) {
  // The peer's port vanishes with its address, while the listen port in the next case stays, since
  // the advice depends on it.
  EXPECT_EQ(report(-3, "192.168.1.5:7777", "10.0.0.1:7778", 4, 0, ""),
            "Netplay could not start: the other player's address \"(address)\" could not be used.");
  EXPECT_EQ(report(-3, "192.168.1.5:7777", "", 1, 98, ""),
            "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the operating "
            "system holds that port. Choose another port and start again.");
  // Kind 9 falls to the general sentence. 123456 is above 65535, the highest port, and the digits
  // are hidden along with the address.
  EXPECT_EQ(report(-3, "192.168.1.5:123456", "", 9, 0, ""), "Netplay could not start its connection on (address).");
}

TEST(NetplayTexts, SeatRefusal) {
  char out[200];
  // The buffer is uninitialised here, so the empty text shows that an accepted seat clears it.
  EXPECT_EQ(netplay_seat_refusal(0, 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(netplay_seat_refusal(2, 1, out, sizeof out), 1);
  EXPECT_STREQ(out,
               "Netplay needs a pad or the keyboard: port 1 is set to a neGcon. Change the controller for that port "
               "and start again.");
  EXPECT_EQ(netplay_seat_refusal(7, 2, out, sizeof out), 1);
  EXPECT_NE(std::strstr(out, "device that is not a pad"), nullptr);
  // The verdict does not depend on having a buffer for the text.
  EXPECT_EQ(netplay_seat_refusal(1, 1, nullptr, 0), 1);
}

TEST(NetplayTexts, BootModeAndMismatchTime) {
  NetplayBootMode host{5, 0, 1}, local{1, 0, 1};
  EXPECT_EQ(netplay_boot_mode_settle(&host, &local), 0);  // as booleans they agree
  local = {0, 1, 1};
  // Both settings differ, so local takes the host's values, stored as 0 or 1: the host's 5 becomes
  // 1.
  EXPECT_EQ(netplay_boot_mode_settle(&host, &local), 1);
  EXPECT_EQ(local.bios_hle, 1u);
  EXPECT_EQ(local.keep_intro, 0u);
  EXPECT_EQ(netplay_boot_mode_settle(nullptr, &local), 0);
  // A start time of 0 means no mismatch is being timed, however late the clock is.
  EXPECT_EQ(netplay_boot_mismatch_final(0, 999999, 3000), 0);
  // The limit is inclusive: 4000 - 1000 = 3000 is final, while 2999 is not.
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
  // Beyond 32 bits of milliseconds the same rule holds.
  EXPECT_EQ(netplay_boot_mismatch_final(0x100000000ull, 0x100000BB8ull, 3000), 1);
}

TEST(NetplayTexts, TransportChoice) {
  struct Case {
    uint32_t transport;
    int hub, host_relay, input_relay, lobby, peer, want;
  };
  // The hub alone gives 2 for transport 0 but -1 for transport 2; an input relay alone is also
  // refused with -1.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0, 2}, {2, 1, 0, 0, 0, 0, -1}, {0, 0, 1, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0, 0, -1}, {0, 0, 0, 0, 1, 1, 0}, {1, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 0},
  };
  // The streamed digits identify the failing row: the first prints 010000.
  for (const Case& c : cases)
    EXPECT_EQ(psx_transport_decide(c.transport, c.hub, c.host_relay, c.input_relay, c.lobby, c.peer, 1), c.want)
        << c.transport << c.hub << c.host_relay << c.input_relay << c.lobby << c.peer;
}

TEST(NetplayTexts, HubSeatMap) {
  const int32_t no_map[9] = {};
  int32_t slots[8];
  int error = -1;
  const int32_t seats01[] = {0, 1};
  // Without a map, and with the fourth argument 1, seats shift up by one: seat 0 takes slot 1,
  // seat 1 slot 2.
  EXPECT_EQ(psx_ice_hub_map_seats(no_map, 0, 3, 1, seats01, 2, slots, &error), 0);
  EXPECT_EQ(slots[0], 1);
  EXPECT_EQ(slots[1], 2);
  const int32_t seats00[] = {0, 0};
  // Two connections claiming the same seat are an error, not a silent overwrite.
  EXPECT_EQ(psx_ice_hub_map_seats(no_map, 0, 3, 1, seats00, 2, slots, &error), -1);
  EXPECT_EQ(error, 3);
  const int32_t one[] = {0};
  // Three slots need two connections, so slot 2 is left empty.
  EXPECT_EQ(psx_ice_hub_map_seats(no_map, 0, 3, 1, one, 1, slots, &error), -1);
  EXPECT_EQ(error, 4);
  // The same single seat now gives error 1, so the count's range is checked before the slots.
  EXPECT_EQ(psx_ice_hub_map_seats(no_map, 0, 40, 1, one, 1, slots, &error), -1);
  EXPECT_EQ(error, 1);
  const int32_t map[9] = {-1, 4, 6};
  const int32_t seats46[] = {6, 4};
  // With a map, a seat's slot is its index there: 6 is at index 2, 4 at index 1, in the order of
  // the connections.
  EXPECT_EQ(psx_ice_hub_map_seats(map, 1, 3, 0, seats46, 2, slots, &error), 0);
  EXPECT_EQ(slots[0], 2);
  EXPECT_EQ(slots[1], 1);
  EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
  EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

}  // namespace
