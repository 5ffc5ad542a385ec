// libFuzzer target: a --netplay-query request file as program entry reads it
// (its two string members), and the answer written for it, which must be
// one JSON object beginning with the hand-off version.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "host/startup/host_launcher.h"
#include "net/lobby/psx_lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  char what[32], disc[1024];
  psx_lobby_json_str(query.c_str(), "handoff_query", what, sizeof what);
  psx_lobby_json_str(query.c_str(), "handoff_disc", disc, sizeof disc);
  // An identity query reads the disc it names; the fuzzer names none.
  if (disc[0]) return 0;
  ZelvarLauncherCSettings settings{};
  const std::string answer = netplay_query_answer(query, "", settings);
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.value("v", 0) != 1 ||
      answer.rfind("{\"v\":1,\"engine\":\"kestralon\",\"handoff\":1", 0) != 0)
    __builtin_trap();
  return 0;
}
