#pragma once
// A blocking STUN client (RFC 5389 Binding request over UDP, IPv4) that
// learns the public address and port a NAT maps a local UDP endpoint to,
// and the response parser that host reachability also uses.

#include <cstddef>
#include <cstdint>

struct ZNetExternalIpv4Config {
  const char* stun_host;  // null or empty: the built-in public STUN server
  uint16_t stun_port;     // 0: 19302
  int timeout_ms;         // 0 or negative: 750; above 1000: 1000
};

// Built-in public STUN server of the discovery (a setting).
extern const char* const ZNET_EXTERNAL_STUN_HOST;

void znet_external_ipv4_config_init(ZNetExternalIpv4Config* config);
int znet_external_ipv4_discover(const ZNetExternalIpv4Config* config, char* out, size_t capacity);
int znet_external_udp_endpoint_discover(const ZNetExternalIpv4Config* config, const char* local_endpoint, char* out,
                                        size_t capacity);
int znet_stun_parse_binding_response_ex(const uint8_t* data, size_t length, const uint8_t* txid,
                                        uint32_t* out_address, uint16_t* out_port);
int znet_stun_parse_binding_response(const uint8_t* data, size_t length, const uint8_t* txid,
                                     uint32_t* out_address);
// Fills the 20-byte Binding request for a transaction id.
void znet_stun_build_binding_request(uint8_t out[20], const uint8_t txid[12]);
