// WebSocket framing for the lobby connection. Every frame a client writes is
// masked with a key from the kernel's random source; the reader accepts text
// frames (masked or not) and answers pings.
#include "net/lobby/znet_ws.h"

#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/lobby/znet_sha.h"

namespace {

constexpr char k_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int k_wait_ms = 5000;

// Sends all of `size`, going on after partial sends. After -1 some bytes may already be out, so
// the stream may end in the middle of a frame.
int send_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking socket whose buffer is full: wait a bounded time.
      pollfd p{fd, POLLOUT, 0};
      // The five seconds bound one wait, not the whole send: a peer that keeps taking a few bytes
      // starts a new wait each time.
      if (::poll(&p, 1, k_wait_ms) > 0) continue;
    }
    return -1;
  }
  return 0;
}

// Receives exactly `size` bytes, waiting (bounded per wait) for the rest
// of a frame that has begun. 0, or -1 for end of stream, error or a peer
// that went silent mid-frame.
int recv_all(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // End of stream is an error here, because the callers ask only for bytes that a started frame
    // still owes.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, k_wait_ms);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
    }
    return -1;
  }
  return 0;
}

// The longest header is 2 + 2 + 4 = 8 bytes, the size of the callers' arrays. `length` must be at
// most 65,535, since only two length bytes are written; the callers check this first.
size_t build_header(uint8_t* header, int opcode, size_t length, bool masked, const uint8_t key[4]) {
  size_t h = 0;
  // 0x80 marks the frame as final, so each message goes out as a single frame.
  header[h++] = uint8_t(0x80 | opcode);
  const uint8_t mask_bit = masked ? 0x80 : 0x00;
  if (length < 126) {
    header[h++] = uint8_t(mask_bit | length);
  } else {
    // 126 says that two length bytes follow, high byte first: a length of 300 gives 126, 0x01,
    // 0x2C.
    header[h++] = uint8_t(mask_bit | 126);
    header[h++] = uint8_t(length >> 8);
    header[h++] = uint8_t(length);
  }
  if (masked)
    for (int i = 0; i < 4; ++i) header[h++] = key[i];
  return h;
}

// The header and body go out in separate sends without a lock, so two threads writing to the same
// socket could mix their frames.
int write_frame(int fd, int opcode, const uint8_t* payload, size_t length, bool masked) {
  uint8_t key[4] = {};
  if (masked && znet_random_bytes(key, sizeof key) != 0) return -1;
  uint8_t header[8];
  const size_t h = build_header(header, opcode, length, masked, key);
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* body = payload;
  if (masked && length) {
    copy.reset(new (std::nothrow) uint8_t[length]);
    if (!copy) return -1;
    // Masking is done on a copy because the payload belongs to the caller and is const. Byte i is
    // XORed with key byte i modulo 4.
    for (size_t i = 0; i < length; ++i) copy[i] = payload[i] ^ key[i & 3];
    body = copy.get();
  }
  if (send_all(fd, header, h) != 0) return -1;
  if (length && send_all(fd, body, length) != 0) return -1;
  return 0;
}

}  // namespace

int znet_random_bytes(void* out, size_t length) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (length) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // `length` reaches 0.
    const ssize_t n = ::getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    length -= size_t(n);
  }
  return 0;
}

void znet_base64(const uint8_t* bytes, size_t length, char* out) {
  static constexpr char k_alpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t a = bytes[i];
    const uint32_t b = i + 1 < length ? bytes[i + 1] : 0;
    const uint32_t c = i + 2 < length ? bytes[i + 2] : 0;
    // Three bytes make 24 bits, read out as four 6-bit indexes; missing bytes count as 0 and their
    // digits become '='. The single byte 0x4D gives indexes 19 and 16, so "TQ==". A 20-byte digest
    // gives 28 characters.
    const uint32_t v = (a << 16) | (b << 8) | c;
    out[o++] = k_alpha[(v >> 18) & 63];
    out[o++] = k_alpha[(v >> 12) & 63];
    out[o++] = i + 1 < length ? k_alpha[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < length ? k_alpha[v & 63] : '=';
  }
  out[o] = '\0';
}

int znet_ws_encode_frame(int opcode, const void* payload, size_t length, int masked, std::string* out) {
  // Bit 8 of the opcode marks control frames, which have the lower limit of 125 bytes. On any -1
  // `out` keeps its old contents.
  if (!out || length > kZNetWsMaxPayload || (length && !payload) || ((opcode & 8) && length > 125)) return -1;
  uint8_t key[4] = {};
  if (masked && znet_random_bytes(key, sizeof key) != 0) return -1;
  uint8_t header[8];
  const size_t h = build_header(header, opcode, length, masked != 0, key);
  // The frame is sized once and written in place (a push per byte was most
  // of the time of answering a server's pings).
  out->resize(h + length);
  char* o = out->data();
  std::memcpy(o, header, h);
  if (length) {
    std::memcpy(o + h, payload, length);
    if (masked)
      for (size_t i = 0; i < length; ++i) o[h + i] = char(uint8_t(o[h + i]) ^ key[i & 3]);
  }
  return 0;
}

int znet_ws_write_text(int fd, const char* text, int masked) {
  if (!text) return -1;
  const size_t n = std::strlen(text);
  if (n > kZNetWsMaxPayload) return -1;
  return write_frame(fd, 1, reinterpret_cast<const uint8_t*>(text), n, masked != 0);
}

int znet_ws_write_control(int fd, int opcode, const void* payload, size_t length) {
  // Other opcodes are refused, so text cannot be sent through this call. The 125-byte limit also
  // keeps the header to the short form.
  if (length > 125 || (opcode != 8 && opcode != 9 && opcode != 10) || (length && !payload)) return -1;
  return write_frame(fd, opcode, static_cast<const uint8_t*>(payload), length, true);
}

// Works only on the bytes given and consumes nothing: after a 1 the caller moves on by header +
// length. For 0x81 0x85, a 4-byte mask and 5 payload bytes, `header` is 6 and `length` 5, so 11
// bytes are needed.
int znet_ws_decode(const uint8_t* data, size_t size, ZNetWsFrame* frame) {
  if (!data || !frame) return -1;
  if (size < 2) return 0;
  const int opcode = data[0] & 0x0F;
  // The opcode is judged as soon as two bytes are there, so an unsupported frame is refused
  // without waiting for its payload.
  if (opcode != 1 && opcode != 8 && opcode != 9 && opcode != 10) return -1;
  const size_t field = data[1] & 0x7F;
  const bool masked = (data[1] & 0x80) != 0;
  if (field == 127) return -1;
  size_t header = 2;
  size_t length = field;
  if (field == 126) {
    if (opcode != 1) return -1;  // control frames carry at most 125 bytes
    if (size < 4) return 0;
    length = (size_t(data[2]) << 8) | data[3];
    header = 4;
  }
  if (masked) {
    if (size < header + 4) return 0;
    // The mask is stored before the payload is known to be complete, so on a 0 `frame` may be
    // partly changed; its fields count only after a 1.
    std::memcpy(frame->mask, data + header, 4);
    header += 4;
  } else {
    std::memset(frame->mask, 0, 4);
  }
  // The earlier size checks ensure that `size` is at least `header`, so this unsigned subtraction
  // cannot wrap.
  if (size - header < length) return 0;
  frame->opcode = opcode;
  frame->masked = masked ? 1 : 0;
  frame->header = header;
  frame->length = length;
  return 1;
}

void znet_ws_unmask(const ZNetWsFrame& frame, uint8_t* payload) {
  if (!frame.masked || !payload) return;
  // XOR undoes itself, so a second call on the same payload would mask it again.
  for (size_t i = 0; i < frame.length; ++i) payload[i] ^= frame.mask[i & 3];
}

int znet_ws_read_text(int fd, char* buf, size_t capacity, int* closed) {
  if (closed) *closed = 0;
  uint8_t head[2];
  ssize_t n;
  do {
    // Only this first receive may find nothing and return 0. From the first byte on, recv_all must
    // get the rest, because no state is kept to resume a half-read frame.
    n = ::recv(fd, head, 2, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    if (closed) *closed = 1;
    return -1;
  }
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  // One byte of the two-byte header may arrive alone, so the second is fetched here.
  if (n == 1 && recv_all(fd, head + 1, 1) != 0) return -1;
  const int opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  size_t length = head[1] & 0x7F;
  // After a refusal the rest of the frame is still in the socket, so later reads would not start
  // at a frame boundary.
  if (opcode != 1 && opcode != 8 && opcode != 9) return -1;
  if (length == 127) return -1;
  if (length == 126) {
    if (opcode != 1) return -1;
    uint8_t ext[2];
    if (recv_all(fd, ext, 2) != 0) return -1;
    length = (size_t(ext[0]) << 8) | ext[1];
  }
  uint8_t key[4] = {};
  if (masked && recv_all(fd, key, 4) != 0) return -1;
  if (opcode == 8) {
    // A close: its payload is left unread.
    if (closed) *closed = 1;
    return -1;
  }
  if (opcode != 1) {
    // A ping, read whole (at most 125 bytes) and answered: a server that
    // sends pings drops a client that leaves them unanswered.
    uint8_t payload[125];
    if (length && recv_all(fd, payload, length) != 0) return -1;
    if (masked)
      for (size_t i = 0; i < length; ++i) payload[i] ^= key[i & 3];
    // The pong returns the ping's unmasked payload, and write_frame masks it again with a new key.
    // The 0 returned below tells the caller that there is no text, not that the connection ended.
    znet_ws_write_control(fd, 10, payload, length);
    return 0;
  }
  // One byte is kept for the NUL, so a buffer of 1,024 takes at most 1,023 bytes of text. The test
  // comes before the payload is read, so nothing is written past `buf`.
  if (!buf || capacity < length + 1) return -1;
  if (length && recv_all(fd, reinterpret_cast<uint8_t*>(buf), length) != 0) return -1;
  if (masked)
    for (size_t i = 0; i < length; ++i) buf[i] = char(uint8_t(buf[i]) ^ key[i & 3]);
  buf[length] = '\0';
  return int(length);
}

int znet_ws_accept_key(const char* key, char* out) {
  if (!key || !out) return -1;
  const size_t kl = std::strlen(key);
  // sizeof counts the NUL, so `gl` is 36, and 127 - 36 gives the limit of 91 characters for the
  // key.
  const size_t gl = sizeof k_guid - 1;
  if (kl + gl > 127) return -1;
  char work[128];
  std::memcpy(work, key, kl);
  std::memcpy(work + kl, k_guid, gl);
  uint8_t digest[20];
  // The hash covers the key followed directly by k_guid, without a NUL: 24 + 36 = 60 bytes for a
  // key from znet_ws_make_key.
  znet_sha1(work, kl + gl, digest);
  znet_base64(digest, 20, out);
  return 0;
}

int znet_ws_make_key(char out[25]) {
  uint8_t raw[16];
  if (znet_random_bytes(raw, sizeof raw) != 0) return -1;
  // 16 bytes make 24 base64 characters, which with the NUL fill the 25 bytes of `out`.
  znet_base64(raw, sizeof raw, out);
  return 0;
}

int znet_ws_upgrade_request(const char* host, int port, const char* path, const char* key, char* out,
                            size_t size) {
  if (!host || !key || !out) return -1;
  const int n = std::snprintf(out, size,
                              "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                              path && path[0] ? path : "/", host, port, key);
  // snprintf returns the length the full text would have had, so a value of `size` or more means
  // the request was cut and must not be sent.
  return n < 0 || size_t(n) >= size ? -1 : n;
}

int znet_ws_check_upgrade(const char* response, const char* key) {
  if (!response || !key) return -1;
  // The character after the status is checked as well, so that "1010" does not pass for 101.
  if (std::strncmp(response, "HTTP/1.1 101", 12) != 0 || (response[12] != ' ' && response[12] != '\r')) return -1;
  char want[29];
  if (znet_ws_accept_key(key, want) != 0) return -1;
  // Header names are case-insensitive; the value is compared exactly.
  const char* line = std::strstr(response, "\r\n");
  // `line` stands on the line break before a header, and the loop ends at the empty line. line[2]
  // is tested first, so line[3] is not read past the NUL.
  while (line && line[2] && !(line[2] == '\r' && line[3] == '\n')) {
    line += 2;
    static constexpr char k_name[] = "sec-websocket-accept:";
    if (strncasecmp(line, k_name, sizeof k_name - 1) == 0) {
      const char* v = line + sizeof k_name - 1;
      while (*v == ' ' || *v == '\t') ++v;
      const char* end = v;
      while (*end && *end != '\r' && *end != ' ' && *end != '\t') ++end;
      // The first accept header decides, and later ones are not looked at. The length test refuses
      // a longer value that merely begins with the right 28 characters.
      return size_t(end - v) == 28 && std::strncmp(v, want, 28) == 0 ? 0 : -1;
    }
    line = std::strstr(line, "\r\n");
  }
  return -1;
}

int znet_ws_client_upgrade(int fd, const char* host, int port, const char* path, int timeout_ms, uint8_t* extra,
                           size_t extra_size, size_t* extra_length) {
  if (extra_length) *extra_length = 0;
  char key[25];
  char request[512];
  if (znet_ws_make_key(key) != 0) return -1;
  const int n = znet_ws_upgrade_request(host, port, path, key, request, sizeof request);
  if (n < 0 || send_all(fd, reinterpret_cast<const uint8_t*>(request), size_t(n)) != 0) return -1;
  // The deadline is set once, after the request is sent, so a server that sends a byte at a time
  // cannot extend it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : k_wait_ms);
  char response[4096];
  size_t have = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    const ssize_t got = ::recv(fd, response + have, sizeof response - 1 - have, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return -1;
    have += size_t(got);
    response[have] = '\0';
    // The search covers everything received so far, so an empty line split between two receives is
    // still found.
    const char* end = std::strstr(response, "\r\n\r\n");
    if (end) {
      const size_t head = size_t(end - response) + 4;
      const std::string header(response, head);
      if (znet_ws_check_upgrade(header.c_str(), key) != 0) return -1;
      const size_t rest = have - head;
      // These bytes have already left the socket, so if they do not fit in `extra` the upgrade
      // fails; otherwise the first frames would be lost.
      if (rest > extra_size || (rest && !extra)) return -1;
      if (rest) std::memcpy(extra, response + head, rest);
      if (extra_length) *extra_length = rest;
      return 0;
    }
    // A full buffer without an empty line ends the upgrade here; the next recv would ask for 0
    // bytes, and its result would look like end of stream.
    if (have >= sizeof response - 1) return -1;
  }
}
