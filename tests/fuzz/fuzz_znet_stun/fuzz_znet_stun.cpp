// libFuzzer target: a STUN Binding response from a server (or from anyone
// who knows the transaction id). The first 12 bytes of the input also serve
// as the transaction id, so that the parser reaches the attributes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/znet/znet_stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  uint8_t txid[12] = {};
  if (size >= 20) std::memcpy(txid, data + 8, 12);
  uint32_t addr = 0;
  uint16_t port = 0;
  const int r = znet_stun_parse_binding_response_ex(data, size, txid, &addr, &port);
  if (r == 0 && (port == 0 || addr == 0 || (addr >> 24) >= 224)) __builtin_trap();
  if (r != 0 && (addr != 0 || port != 0)) __builtin_trap();
  uint32_t plain = 0;
  if (znet_stun_parse_binding_response(data, size, txid, &plain) != r || plain != addr) __builtin_trap();
  return 0;
}
