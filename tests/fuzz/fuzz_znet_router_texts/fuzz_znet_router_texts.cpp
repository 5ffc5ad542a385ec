// libFuzzer target: what a router (or anything on the LAN) sends the host
// port mapper: SSDP answers, HTTP responses, device descriptions and SOAP
// answers (XML), NAT-PMP answers, and the routing table text. The first
// byte picks the reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/znet/znet_host_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // NUL-terminated copy
  const char* t = text.c_str();
  char out[512], svc[160];
  switch (data[0] % 8) {
    case 0:
      if (znet_hr_ssdp_location(t, out, sizeof(out)) && std::strlen(out) > 511) __builtin_trap();
      break;
    case 1: {
      int status = 0;
      const char* body = nullptr;
      if (znet_hr_http_split(t, text.size(), &status, &body) && (body < t || body > t + text.size()))
        __builtin_trap();
      break;
    }
    case 2:
      znet_hr_xml_text(t, "NewExternalIPAddress", out, sizeof(out));
      znet_hr_xml_text(t, "URLBase", out, 16);
      break;
    case 3:
      if (znet_hr_igd_control_url(t, "http://10.9.0.1:5000/rootDesc.xml", out, sizeof(out), svc, sizeof(svc))) {
        char host[128], path[512];
        uint16_t port = 0;
        znet_hr_split_url(out, host, sizeof(host), &port, path, sizeof(path));
      }
      break;
    case 4: {
      const size_t cut = text.find('\n');
      const std::string base = text.substr(0, cut);
      const std::string rel = cut == std::string::npos ? "" : text.substr(cut + 1);
      znet_hr_absolute_url(base.c_str(), rel.c_str(), out, sizeof(out));
      break;
    }
    case 5: {
      int result = 0;
      uint16_t port = 0;
      znet_hr_natpmp_parse_mapping(data + 1, size - 1, &result, &port);
      znet_hr_natpmp_parse_address(data + 1, size - 1, out, 16);
      break;
    }
    case 6:
      znet_hr_gateway_from_route(t, out, 16);
      break;
    default: {
      char host[128], path[512];
      uint16_t port = 0;
      znet_hr_split_url(t, host, sizeof(host), &port, path, sizeof(path));
      break;
    }
  }
  return 0;
}
