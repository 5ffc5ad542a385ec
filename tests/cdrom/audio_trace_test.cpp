// The audio trace and the SPU's diagnostics: the event ring's window, tap
// levels, the host counters, tap 2 written from another thread, and the
// SPU's event ring and state views.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cdrom/audio_trace.h"
#include "cdrom/spu_debug.h"
#include "cdrom/spu_fixture.h"

namespace {

using namespace spu_test;

// The base fixture is set up first, then the trace is cleared, so each test counts events and
// frames from zero. Tap rates are not cleared by audio_trace_init.
class AudioTrace : public SpuFixture {
 protected:
  void SetUp() override {
    SpuFixture::SetUp();
    audio_trace_init();
  }
};

// After 600,000 events the oldest 600,000 - 524,288 = 75,712 are overwritten, so the first one
// kept has seq 75,712. Sequence numbers count from the last init and do not restart when the ring
// wraps.
TEST_F(AudioTrace, TheEventRingKeepsTheNewest524288) {
  for (int i = 0; i < 600000; ++i) audio_trace_event(9, i, static_cast<uint32_t>(i) * 3u);
  EXPECT_EQ(audio_trace_events_total(), 600000u);
  // Larger than the ring, so the count returned is limited by the ring and not by the argument.
  std::vector<AudioTraceEvent> out(1000000);
  const uint32_t n = audio_trace_events_get(out.data(), 1000000);
  ASSERT_EQ(n, 524288u);
  EXPECT_EQ(out[0].seq, 75712u);
  EXPECT_EQ(out[0].value, 75712);
  EXPECT_EQ(out[n - 1].seq, 599999u);
  EXPECT_EQ(out[n - 1].extra, 599999u * 3u);
  EXPECT_EQ(out[n - 1].kind, 9);
  // Fewer than recorded: the newest, oldest first.
  ASSERT_EQ(audio_trace_events_get(out.data(), 3), 3u);
  EXPECT_EQ(out[0].seq, 599997u);
  EXPECT_EQ(audio_trace_events_get(nullptr, 3), 0u);
  EXPECT_EQ(audio_trace_events_get(out.data(), 0), 0u);
}

TEST_F(AudioTrace, TapLevels) {
  // As left/right pairs the peaks are 32768, 0, 256, 257 and 1: four are nonzero, and two lie
  // above the loud floor of 256. The maximum of 32768 does not fit in 16 bits.
  const int16_t frames[] = {-32768, 0, 0, 0, 200, -256, 257, 3, 0, -1};
  audio_trace_pcm(1, frames, 5);
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.tap_total[1], 5u);
  EXPECT_EQ(s.tap_nonzero[1], 4u);
  EXPECT_EQ(s.tap_loud[1], 2u) << "(-32768, 0) and 257 are loud; 256 is not";
  EXPECT_EQ(s.tap_max[1], 32768);
  EXPECT_EQ(audio_trace_tap_total(1), 5u);
  EXPECT_EQ(audio_trace_tap_total(4), 0u);
  // None of these three calls may add to tap 0: one names another tap, one has no frames to read
  // and one has a count of zero.
  audio_trace_pcm(4, frames, 5);
  audio_trace_pcm(0, nullptr, 5);
  audio_trace_pcm(0, frames, 0);
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.tap_total[0], 0u);
  // The trace notes the frame and tap 0's total on each event.
  audio_trace_pcm(0, frames, 2);
  audio_trace_note_frame(77);
  // The event copies the frame number and tap 0's total as it is recorded, so both have to be set
  // before it.
  audio_trace_event(7, 1, 2);
  AudioTraceEvent e;
  ASSERT_EQ(audio_trace_events_get(&e, 1), 1u);
  EXPECT_EQ(e.frame, 77u);
  EXPECT_EQ(e.tap0_total, 2u);
}

// Levels counted four frames at a time agree with one frame at a time, for
// every length (the tail of fewer than four included) and for the values at
// each limit: 0, +-256 and +-257 about the loud floor, -32768 and 32767.
TEST_F(AudioTrace, TapLevelsOfEveryLengthAgreeFrameByFrame) {
  const int16_t edges[] = {0, 1, -1, 256, -256, 257, -257, 32767, -32768, 0, 0, 255};
  std::vector<int16_t> pcm(2 * 64);
  uint32_t x = 12345;
  for (size_t i = 0; i < pcm.size(); ++i) {
    // A fixed seed and unsigned wraparound give the same samples on each run. The top four bits
    // pick the kind: 0 to 5 takes an edge value, 6 to 15 a value from the upper half of x, so
    // about three samples in eight are edges.
    x = x * 1103515245u + 12345u;
    pcm[i] = (x >> 28) < 6 ? edges[(x >> 16) % 12] : static_cast<int16_t>(x >> 16);
  }
  for (int count = 0; count <= 64; ++count) {
    // Starting 0, 1 or 3 frames in shifts the pointer by 0, 4 or 12 bytes, so the grouped count
    // also meets differently aligned input.
    for (const int start : {0, 1, 3}) {
      if (start + count > 64) continue;
      const int16_t* frames = pcm.data() + 2 * start;
      uint64_t nonzero = 0, loud = 0;
      int32_t max = 0;
      for (int i = 0; i < count; ++i) {
        // Widened before abs, because the magnitude of -32768 is 32768, which int16_t cannot hold.
        const int32_t l = std::abs(int32_t{frames[2 * i]}), r = std::abs(int32_t{frames[2 * i + 1]});
        const int32_t peak = std::max(l, r);
        nonzero += peak > 0;
        loud += peak > 256;
        max = std::max(max, peak);
      }
      // Totals and the maximum accumulate, so each length needs a fresh trace.
      audio_trace_init();
      audio_trace_pcm(3, frames, count);
      AudioTraceStats s;
      audio_trace_get_stats(&s);
      SCOPED_TRACE(testing::Message() << "frames " << start << ".." << start + count);
      EXPECT_EQ(s.tap_total[3], static_cast<uint64_t>(count));
      EXPECT_EQ(s.tap_nonzero[3], nonzero);
      EXPECT_EQ(s.tap_loud[3], loud);
      EXPECT_EQ(s.tap_max[3], max);
    }
  }
}

TEST_F(AudioTrace, HostCountersAndTheQueueWaterMarks) {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  // Zero stands for no depth seen. The first depth must replace it, since a plain minimum of 0 and
  // 4000 would stay at 0 for good.
  EXPECT_EQ(s.queue_lowater, 0) << "none seen yet";
  // Kind 2 carries the queue depth in its last argument: 4000, 1200, 9000 leave marks of 1200 and
  // 9000. Kinds 3 to 6 only bump counters, and all 3 + 1 + 1 + 1 + 2 = 8 calls count as events.
  audio_trace_event(2, 735, 4000);
  audio_trace_event(2, 735, 1200);
  audio_trace_event(2, 735, 9000);
  audio_trace_event(3, 0, 0);
  audio_trace_event(4, 1, 0);
  audio_trace_event(5, 0, 0);
  audio_trace_event(6, 0, 0);
  audio_trace_event(6, 0, 0);
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.pump_calls, 3u);
  EXPECT_EQ(s.queue_lowater, 1200);
  EXPECT_EQ(s.queue_hiwater, 9000);
  EXPECT_EQ(s.pump_skips, 1u);
  EXPECT_EQ(s.underruns, 1u);
  EXPECT_EQ(s.mute_events, 1u);
  EXPECT_EQ(s.unmute_events, 2u);
  EXPECT_EQ(s.events, 8u);
  audio_trace_set_tap_rate(2, 48000);
  // A rate of zero is ignored and leaves 48000 in place; setting tap 7 has no effect either, and
  // it still reads 44100.
  audio_trace_set_tap_rate(2, 0);
  audio_trace_set_tap_rate(7, 22050);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
  EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
  audio_trace_init();
  EXPECT_EQ(audio_trace_tap_rate(2), 48000u) << "rates survive a reset";
  // Put back by hand, because the init in the next test's SetUp would keep 48000.
  audio_trace_set_tap_rate(2, 44100);
  EXPECT_EQ(audio_trace_dump_wav(0), -1);
}

TEST_F(AudioTrace, TapTwoFromTheDeviceThreadWhileTheEmulationThreadReads) {
  std::atomic<bool> done{false};
  // Only the first frame is given; the other 63 are zero. Each call therefore adds 64 to the total
  // but 1 to the nonzero count.
  const int16_t frames[2 * 64] = {1000, -1000};
  std::thread device([&] {
    for (int i = 0; i < 20000; ++i) audio_trace_pcm(2, frames, 64);
    done = true;
  });
  uint64_t last = 0;
  while (!done) {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    // How far the writer has got is a matter of timing, so all that can be checked here is that
    // the total never goes backwards. Exact totals wait for the join.
    EXPECT_GE(s.tap_total[2], last);
    last = s.tap_total[2];
  }
  device.join();
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.tap_total[2], 20000u * 64u);
  EXPECT_EQ(s.tap_nonzero[2], 20000u);
  EXPECT_EQ(s.tap_max[2], 1000);
}

TEST_F(AudioTrace, TheSpuRecordsVoiceEventsAndShowsItsState) {
  // A block holds 28 samples and pitch 0x1000 plays one per frame, so the sample ends well inside
  // the 60 frames below. Its end event is thus recorded before the key-off and comes second, after
  // the key-on.
  upload(0x1000, block(0, 0x01, 3));  // one block that ends the sample
  w16(kSpucnt, 0xC000);
  steady_voice(4, 0x1000, 0x1000);
  w16(kKonLo, 1 << 4);
  frames(60);
  w16(kKoffLo, 1 << 4);
  ASSERT_GE(spu_event_total(), 2u);
  std::vector<SpuEvent> events(8);
  const uint32_t n = spu_event_get(events.data(), 8);
  ASSERT_GE(n, 2u);
  EXPECT_EQ(events[0].kind, 1);
  EXPECT_EQ(events[0].voice, 4);
  EXPECT_EQ(events[0].value, 0x1000u);
  EXPECT_EQ(events[0].pitch, 0x1000);
  EXPECT_EQ(events[0].adsr_lo, 0x00FF);
  EXPECT_EQ(events[0].seq, 0u);
  EXPECT_EQ(events[1].kind, 3) << "the end block without repeat";

  SpuVoiceState v;
  spu_get_voice_state(4, &v);
  EXPECT_EQ(v.pitch, 0x1000);
  // The start address is held in units of 8 bytes: 0x1000 reads back as 0x200.
  EXPECT_EQ(v.start, 0x1000 / 8);
  EXPECT_EQ(v.eff_vol_l, 0x7FFE);
  // v still holds voice 4's state, so the comparison shows that the call clears the whole struct
  // for a voice out of range, not that it leaves it alone.
  spu_get_voice_state(30, &v);
  SpuVoiceState zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0) << "voice 30 has no state here";

  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.spucnt, 0xC000);
  EXPECT_EQ(g.kon_latch, 1u << 4);
  EXPECT_EQ(g.koff_latch, 1u << 4);
  // Masked to voice 4, as the other voices' end bits are not part of this test.
  EXPECT_EQ(g.endx & (1u << 4), 1u << 4);
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.spucnt, 0xC000u);
  EXPECT_EQ(d.key_on_count, 1u);
  // A lower bound, since frames rendered outside the 60 above may count too.
  EXPECT_GE(d.render_frames, 60u);

  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
  EXPECT_EQ(spu_event_get(events.data(), 8), 0u);
}

}  // namespace
