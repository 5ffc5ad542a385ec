#pragma once
// The pair driver's toy game: its state is FNV-1a over every input row it
// has played, and each admitted tick prints one line
//
//   <tick> D<delay> <seat 0 payload>/<seat 1 payload> state=<8 hex digits>
//
// so that two runs can be compared line by line. Shared by the pair driver
// and the lobby driver (which plays it over the agents a launch handed over).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/znet/znet_os.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"

namespace pairgame {

struct Game {
  int seat = 0;
  uint32_t state = 0x811C9DC5u;
  bool printing = true;
  FILE* out = stdout;
  ZNetSession* session = nullptr;
};

inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

inline void sample(uint32_t tick, ZNetInputEntry* out, void* user) {
  const Game* g = static_cast<const Game*>(user);
  const uint64_t v = mix((static_cast<uint64_t>(g->seat) << 32) | tick);
  out->length = 8;
  std::memcpy(out->payload, &v, 8);
}

inline void publish(uint32_t tick, const ZNetInputEntry* row, uint8_t seats, void* user) {
  Game* g = static_cast<Game*>(user);
  uint8_t bytes[4 + 4 + 8 * 34];
  size_t n = 0;
  std::memcpy(bytes + n, &g->state, 4);
  n += 4;
  std::memcpy(bytes + n, &tick, 4);
  n += 4;
  std::string text;
  char hex[3];
  for (int i = 0; i < seats; ++i) {
    bytes[n++] = static_cast<uint8_t>(row[i].length);
    std::memcpy(bytes + n, row[i].payload, row[i].length);
    n += row[i].length;
    if (i) text += '/';
    if (row[i].length == 0) text += '-';
    for (int k = 0; k < row[i].length; ++k) {
      std::snprintf(hex, sizeof(hex), "%02x", row[i].payload[k]);
      text += hex;
    }
  }
  g->state = znet_checksum(bytes, n);
  if (g->printing)
    std::fprintf(g->out, "%u D%u %s state=%08x\n", tick, znet_session_committed_delay(g->session), text.c_str(),
                 g->state);
}

inline ZNetSessionCallbacks callbacks(Game* g) {
  ZNetSessionCallbacks cb{};
  cb.sample_local = sample;
  cb.publish = publish;
  cb.user = g;
  return cb;
}

// Plays `ticks` admitted ticks on a started session; afterwards keeps the
// match going (unprinted) until the peer has finished too (its BYE) or has
// gone quiet, so that neither side strands the other. With `change` the
// seat-0 side asks for a delay change at `change_at`. Gives the ticks played;
// `stalled` is set when no tick was admitted for `quiet_ms`.
inline uint32_t run(ZNetSession* s, Game& game, uint32_t ticks, uint32_t quiet_ms, bool* stalled,
                    bool change = false, uint32_t change_at = 0, uint32_t change_to = 0) {
  const int slot = game.seat;
  uint32_t tick = 0;
  uint64_t done_at = 0, last_bye = 0, last_progress = znet_os_monotonic_ms();
  if (stalled) *stalled = false;
  for (;;) {
    znet_session_pump(s);
    if (znet_session_is_running(s) && znet_session_try_admit(s, tick)) {
      if (change && slot == 0 && tick == change_at && znet_session_request_delay_change(s, static_cast<int>(change_to)))
        std::fprintf(game.out, "request_delay_change %u at %u\n", change_to, tick);
      znet_session_advance(s);
      ++tick;
      last_progress = znet_os_monotonic_ms();
      if (tick == ticks) {
        game.printing = false;
        std::fflush(game.out);
        done_at = znet_os_monotonic_ms();
      }
      continue;
    }
    const uint64_t now = znet_os_monotonic_ms();
    if (done_at) {
      // Finished: say so every 100 ms and stop once the peer has finished
      // as well, or has been silent for a while.
      if (now - last_bye >= 100) {
        znet_session_send_bye(s);
        last_bye = now;
      }
      if (znet_session_peer_gone(s, 1 - slot) || znet_session_peer_disconnected(s, 3000)) break;
    } else if (now - last_progress > quiet_ms) {
      std::fprintf(stderr, "pair game: no tick admitted for %u ms at tick %u\n", quiet_ms, tick);
      if (stalled) *stalled = true;
      break;
    }
    znet_session_wait_recv(s, 1);
  }
  return tick;
}

}  // namespace pairgame
