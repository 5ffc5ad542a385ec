// libFuzzer target: bytes from the lobby server as WebSocket frames, read
// two ways: drained from a receive buffer frame by frame (the pump's way),
// and through the socket reader over a socket pair (which answers pings and
// closes). A decoded frame never reaches past the bytes given, and a text
// read never overruns its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/lobby/znet_ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The drain.
  std::vector<uint8_t> buf(data, data + size);
  size_t at = 0;
  while (at < buf.size()) {
    ZNetWsFrame f{};
    const int r = znet_ws_decode(buf.data() + at, buf.size() - at, &f);
    if (r <= 0) break;
    if (f.header + f.length > buf.size() - at || f.length > kZNetWsMaxPayload) __builtin_trap();
    if (f.opcode != 1 && f.length > 125) __builtin_trap();
    znet_ws_unmask(f, buf.data() + at + f.header);
    at += f.header + f.length;
  }
  // The socket reader: all bytes sent, then the sending side shut, so every
  // read ends without waiting.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(sv[1], SHUT_WR);
  char text[1024];
  for (int i = 0; i < 4096; ++i) {
    int closed = 0;
    const int r = znet_ws_read_text(sv[0], text, sizeof text, &closed);
    if (r > 0 && (size_t(r) >= sizeof text || text[r] != '\0')) __builtin_trap();
    // Answers (pongs, the close echo) are taken off so they never fill up.
    char sink[512];
    while (::recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    if (r < 0) break;
  }
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
