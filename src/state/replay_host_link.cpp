// The replay session's link to the program's host (state/replay_host.h), and
// the absent host it sees until one is installed.
#include <cstdio>

#include "state/replay_host.h"

namespace {

bool refuse(char* reason, std::size_t capacity) {
  if (reason && capacity > 0) std::snprintf(reason, capacity, "%s", "no replay host");
  return false;
}

// Guest main RAM as an absent host shows it (2 MiB of zeros; nothing is ever
// recorded against it, since every recording is refused).
uint8_t s_no_ram[0x200000];

}  // namespace

const ReplayHostLink kReplayAbsentHostLink = {
    [](const char*, int) {},
    refuse,
    [](InputRouteDescription*, char* reason, std::size_t capacity) { return refuse(reason, capacity); },
    [] { return false; },
    [](uint8_t**, std::size_t*) { return -1; },
    [](const uint8_t*, std::size_t) { return false; },
    [] { return -1; },
    [](char* buffer, std::size_t capacity) {
      if (buffer && capacity > 0) buffer[0] = '\0';
    },
    [](const char*, char* report, std::size_t capacity) {
      if (report && capacity > 0) report[0] = '\0';
    },
    [] {},
    [](uint32_t*) { return false; },
    [] { return ""; },
    [] { return 60; },
    []() -> const uint8_t* { return s_no_ram; },
    [] { return uint64_t{0}; },
    [](uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return false; },
    [] { return std::string("."); },
    [] { return std::string("replay"); },
    [] { return false; },
    [] {},
    [](uint8_t*, uint32_t* mask) {
      if (mask) *mask = 0;
      return false;
    },
    [](const uint8_t*, uint32_t) { return false; },
    [] {},
    [](char*, std::size_t, char*, std::size_t) { return false; },
    [](char* buffer, std::size_t capacity) {
      if (buffer && capacity > 0) buffer[0] = '\0';
    }};

const ReplayHostLink* g_replay_host_link = &kReplayAbsentHostLink;

void replay_host_link_install(const ReplayHostLink* link) {
  g_replay_host_link = link ? link : &kReplayAbsentHostLink;
}
