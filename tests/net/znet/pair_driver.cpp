// Pair driver: one netplay session around a toy game, for tests that run
// two of these as separate processes. The toy game's state is FNV-1a over
// every input row it has played; each admitted tick prints one line:
//
//   <tick> D<delay> <seat 0 payload>/<seat 1 payload> state=<8 hex digits>
//
// so that two runs can be compared line by line. After the last tick the
// driver keeps the match going (unprinted) until its peer has finished too
// (its BYE) or has gone quiet, so that neither side strands the other.
//
//   znet_pair_driver --slot N --bind HOST:PORT --peer HOST:PORT --ticks N
//                    [--delay D] [--out FILE] [--delay-change TICK:DELAY]
//                    [--session-id N] [--quiet-ms N]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/znet/znet_os.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"

namespace {

struct Game {
  int seat = 0;
  uint32_t state = 0x811C9DC5u;
  bool printing = true;
  FILE* out = stdout;
  ZNetSession* session = nullptr;
};

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

void sample(uint32_t tick, ZNetInputEntry* out, void* user) {
  const Game* g = static_cast<const Game*>(user);
  const uint64_t v = mix((static_cast<uint64_t>(g->seat) << 32) | tick);
  out->length = 8;
  std::memcpy(out->payload, &v, 8);
}

void publish(uint32_t tick, const ZNetInputEntry* row, uint8_t seats, void* user) {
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

const char* arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int slot = std::atoi(arg(argc, argv, "--slot", "0"));
  const char* bind = arg(argc, argv, "--bind", nullptr);
  const char* peer = arg(argc, argv, "--peer", nullptr);
  const uint32_t ticks = static_cast<uint32_t>(std::strtoul(arg(argc, argv, "--ticks", "600"), nullptr, 10));
  const int delay = std::atoi(arg(argc, argv, "--delay", "2"));
  const char* out_path = arg(argc, argv, "--out", nullptr);
  const char* change = arg(argc, argv, "--delay-change", nullptr);
  const uint32_t quiet_ms = static_cast<uint32_t>(std::strtoul(arg(argc, argv, "--quiet-ms", "20000"), nullptr, 10));
  if (!bind || !peer || slot < 0 || slot > 1) {
    std::fprintf(stderr, "usage: %s --slot 0|1 --bind HOST:PORT --peer HOST:PORT --ticks N [...]\n", argv[0]);
    return 2;
  }
  uint32_t change_at = 0, change_to = 0;
  if (change && std::sscanf(change, "%u:%u", &change_at, &change_to) != 2) change = nullptr;

  Game game;
  game.seat = slot;
  if (out_path) {
    game.out = std::fopen(out_path, "w");
    if (!game.out) {
      std::perror(out_path);
      return 2;
    }
  }
  ZNetSessionConfig cfg{};
  cfg.seat_count = 2;
  cfg.local_slot = static_cast<uint8_t>(slot);
  cfg.input_delay = static_cast<uint8_t>(delay);
  cfg.redundancy = 3;
  cfg.session_id = static_cast<uint32_t>(std::strtoul(arg(argc, argv, "--session-id", "57"), nullptr, 10));
  cfg.magic = ZNET_DEFAULT_MAGIC;
  ZNetSessionCallbacks cb{};
  cb.sample_local = sample;
  cb.publish = publish;
  cb.user = &game;
  ZNetSession* s = znet_session_create(&cfg, &cb);
  game.session = s;
  if (!s || znet_session_start_lan(s, bind, peer) != 0) {
    std::fprintf(stderr, "pair driver: cannot start the session on %s\n", bind);
    return 2;
  }

  uint32_t tick = 0;
  uint64_t done_at = 0, last_bye = 0, last_progress = znet_os_monotonic_ms();
  int rc = 0;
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
      std::fprintf(stderr, "pair driver: no tick admitted for %u ms at tick %u\n", quiet_ms, tick);
      rc = 1;
      break;
    }
    znet_session_wait_recv(s, 1);
  }
  ZNetSessionStats st{};
  znet_session_get_stats(s, &st);
  std::fprintf(stderr, "pair driver: slot %d ticks %u admitted %u stalls %u longest %u ms\n", slot, tick,
               st.admitted_ticks, st.stall_episodes, st.longest_stall_ms);
  znet_session_send_bye(s);
  znet_session_destroy(s);
  if (game.out != stdout) std::fclose(game.out);
  return tick >= ticks ? rc : 1;
}
