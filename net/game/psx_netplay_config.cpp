/*
 * Builds a netplay start record in two passes: fixed defaults over a cleared record, then
 * overrides from the environment. The defaults have to run first, since they wipe the whole
 * record. An unset or empty variable leaves its field as it was.
 */
#include "net/game/psx_netplay_config.h"

#include <cstdlib>
#include <cstring>

#include "mods/runtime/mod_runtime.h"

namespace {

// The value of a variable that is set and not empty, else null.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

void env_number(const char* name, int32_t* field) {
  // Text with no leading number stores 0 instead of keeping the old value; "12abc" stores 12.
  if (const char* v = env_value(name)) *field = static_cast<int32_t>(std::strtol(v, nullptr, 10));
}

}  // namespace

void psx_netplay_copy_endpoint(char (&field)[64], const char* text) {
  // strncpy adds no terminator when the text fills its limit, so the cleared last byte ends a
  // 63-character copy. Null text leaves the field empty.
  std::memset(field, 0, sizeof field);
  if (text) std::strncpy(field, text, sizeof field - 1);
}

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
  if (!config) return;
  std::memset(config, 0, sizeof *config);
  config->seats = 2;
  config->input_player = -1;
  config->input_delay = 2;
  config->prediction = 4;
  config->session_id = 1;
  psx_netplay_copy_endpoint(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
  if (!config) return;
  // Can only switch on: "0" keeps an earlier 1, and "no" enables, because just the first character
  // counts.
  if (const char* v = env_value("PSX_NETPLAY"))
    if (v[0] != '0') config->enabled = 1;
  env_number("PSX_NET_SLOT", &config->slot);
  env_number("PSX_NET_SLOTS", &config->seats);
  env_number("PSX_NET_INPUT_PLAYER", &config->input_player);
  env_number("PSX_NET_DELAY", &config->input_delay);
  env_number("PSX_NET_PREDICTION", &config->prediction);
  if (const char* v = env_value("PSX_NET_SESSION_ID"))
    config->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  if (const char* v = env_value("PSX_NET_BIND")) psx_netplay_copy_endpoint(config->bind, v);
  if (const char* v = env_value("PSX_NET_PEER")) psx_netplay_copy_endpoint(config->peer, v);
  if (const char* v = env_value("PSX_NET_TRANSPORT")) {
    // Other spellings, such as "Ice", keep the earlier transport.
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) config->transport = 1;
    else if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) config->transport = 2;
  }
  if (const char* v = env_value("PSX_NET_FORCE_TURN"))
    if (v[0] != '0') config->force_turn = 1;
  if (const char* v = env_value("PSX_NET_MODE")) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) config->mode = 1;
    else if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) config->mode = 0;
  }
  // Unlike PSX_NETPLAY, a leading '0' here clears the field.
  if (const char* v = env_value("PSX_NET_GUEST_MEMCARD")) config->guest_memcard = v[0] != '0';
  if (const char* v = env_value("PSX_NET_HOST_SPECTATES")) config->host_spectates = v[0] != '0';
  // Runs last so that it also overrides a mode set just above.
  if (!psx_mod_netplay_rollback_supported()) config->mode = 0;
}
