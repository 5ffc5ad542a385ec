// libFuzzer target: bytes from the lobby server as WebSocket frames, read
// three ways: by the lobby client itself, whose pump receives them in pieces
// over a socket pair (the connection's own receive path: its frame buffer,
// frames dropped whole across reads, pings and closes answered); decoded
// from a buffer frame by frame; and through the socket reader over a socket
// pair (which answers pings and closes). A decoded frame never reaches past
// the bytes given, and a text read never overruns its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/znet_ws.h"

namespace {

// The client's receive path: the stream in pieces of `piece` bytes, a pump
// after each piece, the client's answers taken off so its writes never wait.
void through_the_client(const uint8_t* data, size_t size, size_t piece) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  if (psx_lobby_adopt_open_socket(sv[0]) != 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return;
  }
  char sink[4096];
  for (size_t at = 0; at < size && psx_lobby_connected(); at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (::send(sv[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    psx_lobby_pump();
    while (::recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  psx_lobby_disconnect();  // closes the client's end
  ::close(sv[1]);
}

}  // namespace

// The first byte picks the pieces the client receives (1 to 4096 bytes, but
// no more than 64 pieces: every piece costs a pump and a few system calls,
// and 64 still cut the longest frame the client drops into many reads); the
// rest is the server's stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t fewest = (size - 1 + 63) / 64;
  through_the_client(data + 1, size - 1, std::max(fewest, 1 + (size_t(data[0]) * data[0] * 16) % 4096));
  ++data;
  --size;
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
