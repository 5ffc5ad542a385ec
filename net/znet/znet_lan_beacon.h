#pragma once
// LAN room beacons: a host announces its room (key, private LAN endpoint,
// label) once a second by UDP broadcast (ZNETBC1); listeners keep a timed
// table of the rooms heard, so a guest can find the host's LAN endpoint by
// room key without the lobby server. Only private IPv4 endpoints are
// announced or accepted.

#include <cstddef>
#include <cstdint>

struct ZNetLanRoom {
  char key[40];
  char endpoint[64];
  char label[64];
  char tag[32];
  char note[64];
  int password;
  int players;
  int max_players;
  int started;
};

struct ZNetLanBeaconEntry {
  ZNetLanRoom room;
  uint64_t heard_ms;
};

struct ZNetLanBeacon {
  int sock;
  uint16_t port;
  int publisher;
  ZNetLanRoom room;
  uint64_t next_ms;
  ZNetLanBeaconEntry table[32];
  int filled;
};

constexpr uint16_t ZNET_LAN_BEACON_PORT = 48777;

int znet_lan_beacon_publish_open(ZNetLanBeacon** out, uint16_t port);
int znet_lan_beacon_publish_set(ZNetLanBeacon* b, const char* key, const char* endpoint, const char* label);
int znet_lan_beacon_publish_set_room(ZNetLanBeacon* b, const ZNetLanRoom* room);
int znet_lan_beacon_publish_tick(ZNetLanBeacon* b);
int znet_lan_beacon_format_announce(const ZNetLanRoom* room, char* buffer, size_t capacity);
int znet_lan_beacon_listen_open(ZNetLanBeacon** out, uint16_t port);
int znet_lan_beacon_listen_pump(ZNetLanBeacon* b);
int znet_lan_beacon_listen_inject(ZNetLanBeacon* b, const void* data, size_t length);
int znet_lan_beacon_lookup(const ZNetLanBeacon* b, const char* key, char* endpoint, size_t capacity);
int znet_lan_beacon_count(const ZNetLanBeacon* b);
int znet_lan_beacon_get(const ZNetLanBeacon* b, int index, ZNetLanRoom* out);
void znet_lan_beacon_close(ZNetLanBeacon** b);
// The endpoint rule: four octets, a colon and a port 1..65535, private.
bool znet_lan_endpoint_ok(const char* endpoint);
// Clock override for tests (0: the monotonic clock).
void znet_lan_beacon_set_clock_for_tests(uint64_t (*now_ms)());
