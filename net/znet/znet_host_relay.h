#pragma once
// Host reachability, driven by the lobby on every pump: on the host it holds
// the game's UDP port open, asks the router to forward it (UPnP gateway,
// then NAT-PMP), falls back to STUN through that same socket, answers
// reachability probes (and round-trip pings) on it, and reports the public
// endpoint to the lobby ("set_host_endpoint"); on a guest it probes the
// host's endpoint and reports the outcome ("path_report"). Router answers
// count only from (and naming) the default gateway.

#include <cstddef>
#include <cstdint>

#include "net/znet/znet_os.h"

struct ZNetHostRelayInput {
  int active;
  int is_host;
  uint16_t port;
  const char* endpoint;
  const char* stun_server;
  int (*send)(const char* json, void* user);
  void* user;
};

struct ZNetHostPortStatus {
  int done;
  char endpoint[64];
  char method[12];
  char stage[32];
  char message[200];
  uint16_t game_port;
};

struct ZNetHostRelayStatus {
  int mode;
  char endpoint[64];
  char method[12];
  char stage[32];
  char message[200];
  uint16_t game_port;
  char advertised[64];
  int probe_active;
  char probe_target[64];
  char path[8];
  int path_reports;
  int port_done;  // the host's port set-up has finished
};

struct ZNetHttpExchange {
  int state;  // 0 idle, 1 connecting, 2 sending, 3 receiving, 4 complete, 5 failed
  int sock;
  char* request;
  size_t request_len, request_sent;
  char* response;  // 65536 bytes, at most 65535 stored
  size_t response_len;
  size_t header_len;
  size_t content_length;
  bool has_content_length;
  uint64_t deadline;
  int status;
  uint32_t peer_address;  // host order, the address connected to
};

struct ZNetHostPort {
  int game_sock;
  int ssdp_sock;
  int natpmp_sock;
  ZNetHttpExchange http;
  int stage;
  int router_allowed;
  uint64_t stage_deadline;
  uint64_t stun_next;
  int stun_sends;
  uint8_t stun_txid[12];
  sockaddr_in stun_server;
  // The STUN server's name being looked up off the pump's thread (null once
  // its address is in stun_server).
  struct ZNetOsLookup* stun_lookup;
  char stun_text[128];
  char description_url[512];
  char control_url[512];
  char service_type[96];
  char local_address[48];
  char gateway[48];
  char external_address[48];
  sockaddr_in gateway_addr;
  uint32_t gateway_ip;  // host order; 0 when none
  uint16_t mapped_port;
  int mapped_by_natpmp;
  int mapped_by_upnp;
  ZNetHostPortStatus status;
  uint16_t game_port;
  int probes_answered;
  uint64_t answer_window_ms;
  int answers_in_window;
  int answers_refused;
};

struct ZNetHostProbe {
  int sock;
  sockaddr_in target;
  char probe[64];
  size_t probe_len;
  char ack[80];
  size_t ack_len;
  int sends;
  int max_sends;
  uint64_t next_send;
};

struct ZNetHostRelay {
  ZNetHostPort* port;
  ZNetHostProbe* probe;
  uint64_t port_retry_ms;
  uint64_t probe_retry_ms;
  int mode;
  ZNetHostPortStatus status;
  char advertised[64];
  int probe_active;
  char probe_target[64];
  char path[8];
  int path_reports;
};

// Probe answers the game socket gives per second at most.
constexpr int ZNET_HOST_PROBE_ANSWERS_PER_SECOND = 50;

ZNetHostRelay* znet_host_relay_create();
void znet_host_relay_update(ZNetHostRelay* relay, const ZNetHostRelayInput* input);
void znet_host_relay_status(const ZNetHostRelay* relay, ZNetHostRelayStatus* out);
void znet_host_relay_release_port(ZNetHostRelay* relay);
void znet_host_relay_leave(ZNetHostRelay* relay);
void znet_host_relay_destroy(ZNetHostRelay** relay);
void znet_host_relay_path_cleared(ZNetHostRelay* relay);

int znet_host_port_open(ZNetHostPort** holder, uint16_t first_port, const char* stun_server, int router_allowed);
void znet_host_port_pump(ZNetHostPort* port);
void znet_host_port_status(const ZNetHostPort* port, ZNetHostPortStatus* out);
void znet_host_port_release(ZNetHostPort** port);
void znet_host_port_unmap_release(ZNetHostRelay* relay);
int znet_host_probe_open(ZNetHostProbe** probe, const char* target, int max_sends);
int znet_host_probe_pump(ZNetHostProbe* probe);
void znet_host_probe_close(ZNetHostProbe** probe);

int znet_hr_ssdp_location(const char* answer, char* out, size_t capacity);
int znet_hr_xml_text(const char* xml, const char* name, char* out, size_t capacity);
int znet_hr_igd_control_url(const char* description, const char* description_url, char* control, size_t ccap,
                            char* service, size_t scap);
int znet_hr_absolute_url(const char* base, const char* url, char* out, size_t capacity);
int znet_hr_soap_body(const char* action, const char* service, const char* const* names,
                      const char* const* values, int count, char* out, size_t capacity);
int znet_hr_natpmp_mapping_request(uint16_t internal_port, uint16_t external_port, uint32_t lifetime,
                                   uint8_t* out, size_t capacity);
int znet_hr_natpmp_parse_mapping(const uint8_t* data, size_t length, int* result, uint16_t* mapped_port);
int znet_hr_natpmp_parse_address(const uint8_t* data, size_t length, char* out, size_t capacity);
int znet_hr_gateway_from_route(const char* text, char* out, size_t capacity);
int znet_hr_default_gateway(char* out, size_t capacity);
int znet_hr_http_split(const char* response, size_t length, int* status, const char** body);
// Splits "http://host[:port][/path]"; 1 on success.
int znet_hr_split_url(const char* url, char* host, size_t hcap, uint16_t* port, char* path, size_t pcap);

// Built-in public STUN server of host reachability (a setting), port 19302.
extern const char* const ZNET_HOST_RELAY_STUN_DEFAULT;
