// Netplay state transfer: the largest blob (8 MiB) from a host session to
// a guest session over loopback UDP, until the guest has it verified and
// the host has every acknowledgement.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"
#include "tests/net/znet/znet_test_util.h"

namespace {

// Both sides offer zero-length inputs and throw away what is published, so the input path adds as
// little as it can to the transfer being timed.
void sample(uint32_t, ZNetInputEntry* out, void*) { out->length = 0; }
void publish(uint32_t, const ZNetInputEntry*, uint8_t, void*) {}

// The two sessions share seat count, session id and magic and differ in slot. Their ports mirror
// each other: one binds pa and sends to pb, the other the reverse. The caller owns the result and
// destroys it.
ZNetSession* make(uint8_t slot, uint16_t bind, uint16_t peer) {
  ZNetSessionConfig c{};
  c.seat_count = 2;
  c.local_slot = slot;
  c.input_delay = 2;
  c.redundancy = 3;
  c.session_id = 8;
  c.magic = ZNET_DEFAULT_MAGIC;
  ZNetSessionCallbacks cb{};
  cb.sample_local = sample;
  cb.publish = publish;
  ZNetSession* s = znet_session_create(&c, &cb);
  const std::string b = "127.0.0.1:" + std::to_string(bind), p = "127.0.0.1:" + std::to_string(peer);
  znet_session_start_lan(s, b.c_str(), p.c_str());
  return s;
}

void BM_StateTransfer8MiB(benchmark::State& state) {
  const uint16_t pa = znet_test::free_port(), pb = znet_test::free_port();
  ZNetSession* a = make(0, pa, pb);
  ZNetSession* b = make(1, pb, pa);
  // One thread drives both ends, so each wait has to pump both sessions in turn. Connecting
  // happens before the timed loop and is not measured.
  while (!znet_session_is_running(a) || !znet_session_is_running(b)) {
    znet_session_pump(a);
    znet_session_pump(b);
  }
  std::vector<uint8_t> blob(ZNET_STATE_MAX_SIZE);
  // Multiplies first, then shifts and keeps the low byte, so neighbouring bytes differ: i = 0
  // gives 0x00, i = 1 gives 0xEF.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, hence the break.
    if (znet_session_state_begin(a, 0, 0, blob.data(), ZNET_STATE_MAX_SIZE) != 0) {
      state.SkipWithError("transfer refused");
      break;
    }
    bool got = false, done = false;
    // The ends become ready at different times. Each flag makes its end finish once, and both must
    // finish before the next iteration begins another transfer.
    while (!got || !done) {
      znet_session_pump(b);
      znet_session_pump(a);
      if (!got && znet_session_state_take_ready(b, nullptr, nullptr, nullptr, nullptr)) {
        znet_session_state_finish(b, 0);
        got = true;
      }
      if (!done && znet_session_state_take_ready(a, nullptr, nullptr, nullptr, nullptr)) {
        znet_session_state_finish(a, 0);
        done = true;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ZNET_STATE_MAX_SIZE);
  znet_session_destroy(a);
  znet_session_destroy(b);
}
// These settings become part of the reported name, which the string in main must match exactly.
BENCHMARK(BM_StateTransfer8MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_StateTransfer8MiB/min_time:2.000/real_time", "bytes_per_second",
                                "8 MiB state transfer on loopback", 16.0, 1048576.0, "MiB/s"}});
}
