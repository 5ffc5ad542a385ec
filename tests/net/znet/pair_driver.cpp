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
#include "tests/net/znet/pair_game.h"

namespace {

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

  pairgame::Game game;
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
  const ZNetSessionCallbacks cb = pairgame::callbacks(&game);
  ZNetSession* s = znet_session_create(&cfg, &cb);
  game.session = s;
  if (!s || znet_session_start_lan(s, bind, peer) != 0) {
    std::fprintf(stderr, "pair driver: cannot start the session on %s\n", bind);
    return 2;
  }

  bool stalled = false;
  const uint32_t tick = pairgame::run(s, game, ticks, quiet_ms, &stalled, change != nullptr, change_at, change_to);
  const int rc = stalled ? 1 : 0;
  ZNetSessionStats st{};
  znet_session_get_stats(s, &st);
  std::fprintf(stderr, "pair driver: slot %d ticks %u admitted %u stalls %u longest %u ms\n", slot, tick,
               st.admitted_ticks, st.stall_episodes, st.longest_stall_ms);
  znet_session_send_bye(s);
  znet_session_destroy(s);
  if (game.out != stdout) std::fclose(game.out);
  return tick >= ticks ? rc : 1;
}
