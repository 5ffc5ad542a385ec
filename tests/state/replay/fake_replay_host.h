#pragma once
// A replay host of the tests' own: the session's partner with every answer
// in the test's hands (power-on, identity, anchors, RAM, cycles, digests,
// settings, cards, folders), and a record of what the session showed.

#include <cstdint>
#include <string>
#include <vector>

#include "core/psx_abi.h"
#include "state/input_route_v3.h"

struct FakeReplayHost {
  bool at_power_on = true;
  std::string can_record_reason;  // empty: recording allowed
  std::string identity_reason;    // empty: the identity below
  InputRouteDescription identity{};
  // Anchors: request accepted, then delivered after `anchor_delay` polls.
  bool anchor_request_ok = true;
  int anchor_delay = 0;
  int anchor_result = 1;  // 1 a blob, -1 failed
  std::vector<uint8_t> anchor_blob = {1, 2, 3, 4};
  bool load_request_ok = true;
  int load_result = 1;
  std::vector<uint8_t> loaded_anchor;
  // The machine.
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRouteRamDigestBytes);
  // A machine of the caller's instead: its RAM and the real state digests
  // of this CPU block.
  const uint8_t* machine_ram = nullptr;
  const CPUState* machine_cpu = nullptr;
  uint64_t cycle = 1000;
  bool digests_on = true;
  uint32_t core = 0x11111111, av = 0x22222222, aux = 0x33333333, ext = 0x44444444;
  int digest_calls = 0;
  std::string settings = "cd_speed=2\n";
  std::string applied_settings;
  std::string settings_report;
  int restores = 0;
  std::string title = "Marathon";
  int frame_rate = 60;
  std::string product = "platform=linux-x64\n";
  std::vector<uint8_t> cards = std::vector<uint8_t>(2 * kReplayCardBytes);
  uint32_t card_mask = 3;
  bool cards_installed = false;
  int card_restores = 0;
  std::string slot_folder;  // empty: no slots
  std::string slot_base = "replay_80010000";
  std::string export_dir;
  std::string serial = "SLUS_999.99";
  int power_on_begins = 0;
  std::vector<std::string> osd;

  void reset();
  bool showed(const std::string& text) const;
};

extern FakeReplayHost g_fake_host;
