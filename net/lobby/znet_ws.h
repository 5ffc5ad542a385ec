#pragma once
// Client side of WebSocket framing (RFC 6455, version 13) over a TCP socket:
// text frames out (masked by a client), text frames in, the accept value of
// the upgrade, and the upgrade itself. No state is kept between calls.
#include <cstddef>
#include <cstdint>
#include <string>

// The largest payload written or accepted (the 64-bit length form is never
// used either way).
constexpr size_t kZNetWsMaxPayload = 65535;

// One text frame: 0 when the whole frame was sent, -1 otherwise (null text,
// more than 65,535 bytes, a failed send). A closed peer gives -1, never a
// broken-pipe signal.
int znet_ws_write_text(int fd, const char* text, int masked);
// One whole frame's bytes (masked with a fresh key when `masked`) into
// `out`, for a caller that writes them itself (TLS): 0, or -1 for a payload
// over 65,535 bytes (125 for a control frame) or a failed random source.
int znet_ws_encode_frame(int opcode, const void* payload, size_t length, int masked, std::string* out);
// One control frame (ping 9, pong 10, close 8), always masked, payload at
// most 125 bytes.
int znet_ws_write_control(int fd, int opcode, const void* payload, size_t length);

// Reads one frame from the socket. A text frame's payload length (> 0) with
// the text NUL-terminated in `buf`; 0 when no frame is available, for an
// empty text and after a ping (which is answered with a pong); -1 on a close
// frame (*closed := 1), at end of stream (*closed := 1), on an error
// or an unsupported frame. A frame that does not fit `capacity` - 1 gives -1.
// Once a frame has begun, each further wait is bounded (5 s), so a peer that
// stops mid-frame cannot hold the caller.
int znet_ws_read_text(int fd, char* buf, size_t capacity, int* closed);

// The Sec-WebSocket-Accept value of `key` (28 characters and NUL into `out`
// of at least 29 bytes): 0, or -1 for a null argument or a key over 91
// characters.
int znet_ws_accept_key(const char* key, char* out);

// A frame at the start of a receive buffer, as the lobby pump drains it.
struct ZNetWsFrame {
  int opcode;         // 1 text, 8 close, 9 ping, 10 pong
  int masked;         // the mask bit was set
  uint8_t mask[4];
  size_t header;      // header bytes before the payload
  size_t length;      // payload bytes
};
// 1 with `frame` filled when a whole frame stands at the start of `data`
// (header + length bytes); 0 when more bytes are needed; -1 for a frame the
// client never accepts (64-bit length, a payload over 65,535 bytes, a
// control frame over 125 bytes, continuation, binary or reserved opcodes).
int znet_ws_decode(const uint8_t* data, size_t size, ZNetWsFrame* frame);
// Unmasks a decoded frame's payload in place (nothing when unmasked).
void znet_ws_unmask(const ZNetWsFrame& frame, uint8_t* payload);

// A fresh Sec-WebSocket-Key (24 base64 characters and NUL) from the strong
// random source; 0, or -1 when the source fails.
int znet_ws_make_key(char out[25]);
// The upgrade request for `host`:`port` and `path` with `key` into `out`:
// its length, or -1 when it does not fit.
int znet_ws_upgrade_request(const char* host, int port, const char* path, const char* key, char* out,
                            size_t size);
// Checks an upgrade response's header text (up to its empty line): it must
// begin "HTTP/1.1 101" and carry the accept value of `key`. 0 or -1.
int znet_ws_check_upgrade(const char* response, const char* key);
// The whole client upgrade on a connected blocking socket: request, then
// the response within `timeout_ms` (5,000 when 0 or less). Bytes that came
// after the response's empty line (the first frames) are copied into
// `extra` (at most `extra_size`), their count in *extra_length. 0 or -1.
int znet_ws_client_upgrade(int fd, const char* host, int port, const char* path, int timeout_ms, uint8_t* extra,
                           size_t extra_size, size_t* extra_length);

// Fills `out` from the kernel's random source (getrandom); 0 or -1.
int znet_random_bytes(void* out, size_t length);
// Standard base64 with '=' padding; `out` needs 4 * ((length + 2) / 3) + 1.
void znet_base64(const uint8_t* bytes, size_t length, char* out);
