// libFuzzer target: texts other machines send to the lobby's reachability
// tools: LAN room announcements (ZNETBC1), round-trip texts (ZNETDJ1 over
// UDP, ZNETHP1 and ZNETIR2 over ICE), and ICE signalling from a peer (its
// description through the relay-only filter, its candidate lines through
// the address classes, and signals into a waiting-room hub's hold). The
// first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_ice.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_rtt_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), n);
  switch (data[0] % 5) {
    case 0: {
      static ZNetLanBeacon* listener = nullptr;
      if (!listener) {
        listener = new ZNetLanBeacon();
        listener->sock = -1;
      }
      if (znet_lan_beacon_listen_inject(listener, body, n)) {
        ZNetLanRoom room{};
        for (int i = 0; znet_lan_beacon_get(listener, i, &room); ++i)
          if (!znet_lan_endpoint_ok(room.endpoint) || std::strlen(room.key) > 39) __builtin_trap();
      }
      break;
    }
    case 1: {
      char stamp[257];
      size_t len = 0;
      znet_dj1_parse(body, n, stamp, sizeof(stamp), &len);
      break;
    }
    case 2: {
      char letter = 0;
      uint64_t a = 0, b = 0;
      bool has_b = false;
      znet_probe_text_parse(reinterpret_cast<const char*>(body), n, "ZNETHP1", &letter, &a, &b, &has_b);
      znet_probe_text_parse(reinterpret_cast<const char*>(body), n, "ZNETIR2", &letter, &a, &b, &has_b);
      break;
    }
    case 3: {
      char out[4096];
      if (ice_sdp_strip_non_relay(text.c_str(), out, sizeof(out)) == 0 && std::strlen(out) > 4095)
        __builtin_trap();
      znet_ice_candidate_address_class(text.c_str());
      break;
    }
    default: {
      // Signals into a hub's hold: sender, seat, kind and flag from the
      // first bytes, the text from the rest.
      static ZNetSigHold hold{};
      if (n < 4) break;
      ZNetIceSignal sig{};
      sig.kind = body[0] % 7;
      sig.flag = body[1];
      std::snprintf(sig.text, sizeof(sig.text), "%.*s", static_cast<int>(n - 4), reinterpret_cast<const char*>(body + 4));
      const std::string sender = "p" + std::to_string(body[2] % 12);
      znet_sig_hold_push(&hold, sender.c_str(), body[3] % 9, &sig, size);
      if (znet_sig_hold_count(&hold, sender.c_str()) > 24) __builtin_trap();
      if (body[3] == 0xFF) znet_sig_hold_clear(&hold);
      znet_sig_hold_expire(&hold, size + 100, 50);
      break;
    }
  }
  return 0;
}
