// The rollback bookkeeping: engine configuration, sealing and merging of
// peers' rows, the watermark and phases, hash confirmation, the quorum of
// reports, the input history and the stick-correction contract; then a toy
// game driven through whole episodes with scripted mispredictions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_input_history.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rb.h"

namespace {

// ---- engine fixture: the input source is a table the test fills

struct Source {
  // (seat, tick) -> frame; missing entries make the callback answer false.
  std::map<std::pair<int, uint32_t>, ZNetInputFrame> frames;
  int calls = 0;
};

bool source_row(void* user, int seat, uint32_t tick, ZNetInputFrame* out) {
  auto* s = static_cast<Source*>(user);
  ++s->calls;
  auto it = s->frames.find({seat, tick});
  if (it == s->frames.end()) return false;
  *out = it->second;
  return true;
}
bool load_stub(void*, uint32_t) { return true; }
int advance_stub(void*) { return 0; }

ZNetInputFrame frame(uint32_t tick, uint16_t buttons, bool invented = false, bool valid = true) {
  ZNetInputFrame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.invented = invented ? 1 : 0;
  f.valid = valid ? 1 : 0;
  return f;
}

ZNetRbConfig config(uint32_t local, uint32_t seats, uint32_t window = 0) {
  ZNetRbConfig c{};
  c.local_slot = local;
  c.input_delay = 2;
  c.history_window = window;
  c.seat_count = seats;
  c.tip_runway = 24;
  c.tip_seal_slack = 0;
  c.light_tip_max_depth = 24;
  c.occupied_mask = 0;
  return c;
}

ZNetRbHostCallbacks callbacks(Source* src) {
  ZNetRbHostCallbacks cb{};
  cb.user = src;
  cb.load_state = load_stub;
  cb.advance_sim = advance_stub;
  cb.get_input_row = source_row;
  return cb;
}

struct Engine {
  Engine(ZNetRbConfig c, Source* src) {
    const ZNetRbHostCallbacks cb = callbacks(src);
    rb = znet_rb_create(&c, &cb);
  }
  ~Engine() { znet_rb_destroy(rb); }
  ZNetRb* rb;
};

TEST(ZnetRb, CreationClampsTheConfiguration) {
  Source src;
  ZNetRbHostCallbacks cb = callbacks(&src);
  ZNetRbConfig c = config(3, 2);
  EXPECT_EQ(znet_rb_create(&c, &cb), nullptr);  // local slot above the seat count
  cb.get_input_row = nullptr;
  c = config(0, 2);
  EXPECT_EQ(znet_rb_create(&c, &cb), nullptr);

  struct Case {
    uint32_t seats, window, runway, slack, depth;
    uint32_t want_runway, want_slack, want_depth;
  } cases[] = {
      {0, 100, 40, 0, 0, 32, 2, 16},           // seats 0 -> 2, window 100 -> 64
      {2, 0, 24, 0xFFFFFFFFu, 50, 24, 0, 32},  // explicit zero slack
      {2, 0, 24, 9, 24, 24, 8, 24},
      {2, 0, 0, 0, 24, 0, 0, 24},  // no runway keeps slack 0
  };
  for (const Case& k : cases) {
    Source s2;
    ZNetRbConfig cc = config(0, k.seats, k.window);
    cc.tip_runway = k.runway;
    cc.tip_seal_slack = k.slack;
    cc.light_tip_max_depth = k.depth;
    Engine e(cc, &s2);
    ASSERT_NE(e.rb, nullptr);
    EXPECT_EQ(znet_rb_get_tip_runway(e.rb), k.want_runway);
    EXPECT_EQ(znet_rb_get_tip_seal_slack(e.rb), k.want_slack);
    EXPECT_EQ(znet_rb_get_light_tip_max_depth(e.rb), k.want_depth);
    EXPECT_EQ(e.rb->cfg.history_window, 64u);
  }
  Source s3;
  Engine e2(config(0, 0), &s3);
  EXPECT_EQ(e2.rb->cfg.seat_count, 2u);
  // Null records answer neutral values.
  EXPECT_EQ(znet_rb_get_light_tip_max_depth(nullptr), 16u);
  EXPECT_EQ(znet_rb_get_corrected_slot(nullptr), -1);
  EXPECT_FALSE(znet_rb_is_active(nullptr));
}

TEST(ZnetRb, SealingRespectsTheWindowAndAuthority) {
  Source src;
  Engine e(config(0, 2), &src);
  for (uint32_t t = 100; t <= 164; ++t) {
    src.frames[{0, t}] = frame(t, 0x1234, /*invented=*/true);  // local invented: sealed unchanged
    src.frames[{1, t}] = frame(t, 0x5678, /*invented=*/t == 110);
  }
  znet_rb_seal_inputs(e.rb, 100, 163);
  ASSERT_TRUE(znet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(znet_rb_get_seal_span(e.rb), 64u);
  ZNetInputFrame f{};
  EXPECT_TRUE(znet_rb_get_sealed_frame(e.rb, 0, 100, &f));
  EXPECT_EQ(f.invented, 1);
  // A remote invented frame is a cleared row without authority.
  EXPECT_FALSE(znet_rb_get_sealed_frame(e.rb, 1, 110, &f));
  EXPECT_FALSE(znet_rb_seat_row_authoritative(e.rb, 1, 110));
  EXPECT_TRUE(znet_rb_seat_row_authoritative(e.rb, 1, 111));
  EXPECT_FALSE(znet_rb_peer_seal_rows_complete(e.rb, 1));

  znet_rb_seal_inputs(e.rb, 100, 164);  // 65 ticks: refused and unsealed
  EXPECT_FALSE(znet_rb_inputs_sealed(e.rb));
  EXPECT_EQ(znet_rb_get_seal_span(e.rb), 0u);
}

TEST(ZnetRb, PeerRowsMergeOnlyForTheEpisodeAndExtendTheSpan) {
  Source src;
  Engine e(config(0, 2), &src);
  for (uint32_t t = 200; t <= 230; ++t) src.frames[{0, t}] = frame(t, 0x1111);
  src.frames[{1, 205}] = frame(205, 0x2222);  // one authoritative own row for seat 1
  ZNetRbEpisode ep{};
  ep.epoch_id = (7u << 3) | 0;
  ep.mismatch_tick = 205;
  ep.load_tick = 200;
  ep.target_tick = 210;
  ep.corrected_slot = 1;
  znet_rb_begin_episode(e.rb, &ep);
  EXPECT_EQ(znet_rb_get_phase(e.rb), ZNET_RB_SEAL);
  znet_rb_seal_inputs(e.rb, 200, 210);

  std::vector<ZNetInputFrame> rows(12);
  for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = frame(0, static_cast<uint16_t>(0x3000 + i));
  rows[5].invented = 1;  // would overwrite the authoritative own row at 205: kept, but authority marked
  EXPECT_FALSE(znet_rb_apply_peer_seal_rows(e.rb, ep.epoch_id + 8, 200, 211, 1, 0, rows.data(), 12));
  EXPECT_FALSE(znet_rb_apply_peer_seal_rows(e.rb, ep.epoch_id, 199, 211, 1, 0, rows.data(), 12));
  EXPECT_FALSE(znet_rb_apply_peer_seal_rows(e.rb, ep.epoch_id, 200, 209, 1, 0, rows.data(), 12));
  // A target one tick later extends the span first.
  ASSERT_TRUE(znet_rb_apply_peer_seal_rows(e.rb, ep.epoch_id, 200, 211, 1, 0, rows.data(), 12));
  EXPECT_EQ(znet_rb_get_target_tick(e.rb), 211u);
  EXPECT_EQ(znet_rb_get_seal_span(e.rb), 12u);
  ZNetInputFrame f{};
  ASSERT_TRUE(znet_rb_get_sealed_frame(e.rb, 1, 205, &f));
  EXPECT_EQ(f.buttons, 0x2222);
  EXPECT_EQ(f.tick, 205u);
  ASSERT_TRUE(znet_rb_get_sealed_frame(e.rb, 1, 206, &f));
  EXPECT_EQ(f.buttons, 0x3006);
  EXPECT_TRUE(znet_rb_peer_seal_rows_complete(e.rb, 1));
  EXPECT_TRUE(znet_rb_all_peer_seal_rows_complete(e.rb));

  // Export hands the local rows back in chunks.
  ZNetInputFrame out[24];
  uint32_t n = 0;
  ASSERT_TRUE(znet_rb_export_seal_rows_chunk(e.rb, 0, 10, 24, out, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0].tick, 210u);
}

TEST(ZnetRb, PhasesExtensionTipHoldAndWatermark) {
  Source src;
  Engine e(config(1, 4), &src);
  e.rb->cfg.occupied_mask = 0b1011;
  EXPECT_EQ(znet_rb_expected_peer_mask(e.rb), 0b1001u);

  EXPECT_EQ(znet_rb_suggest_target(e.rb, 500, 520), 522u);
  EXPECT_EQ(znet_rb_suggest_target(e.rb, 0xFFFFFFFFu, 3), 0xFFFFFFFFu);
  EXPECT_TRUE(znet_rb_is_light_tip_candidate(100, 101, 0));
  EXPECT_FALSE(znet_rb_is_light_tip_candidate(100, 103, 0));
  EXPECT_TRUE(znet_rb_is_light_tip_candidate_ex(100, 115, 90, 16));
  EXPECT_FALSE(znet_rb_is_light_tip_candidate_ex(100, 115, 90, 14));

  for (uint32_t t = 50; t <= 70; ++t)
    for (int s = 0; s < 4; ++s) src.frames[{s, t}] = frame(t, 0xFFFF);
  ZNetRbEpisode ep{};
  ep.epoch_id = 9;
  ep.load_tick = 50;
  ep.target_tick = 52;
  znet_rb_begin_episode(e.rb, &ep);
  EXPECT_TRUE(znet_rb_recommend_light_tip(e.rb));  // 2 ticks deep, nothing resolved
  EXPECT_FALSE(znet_rb_enter_tip_hold(e.rb));      // not sealed, not verifying
  znet_rb_seal_inputs(e.rb, 50, 52);
  znet_rb_set_phase(e.rb, ZNET_RB_REPLAY);
  EXPECT_FALSE(znet_rb_enter_tip_hold(e.rb));
  znet_rb_set_phase(e.rb, ZNET_RB_VERIFY);
  const int calls = src.calls;
  EXPECT_TRUE(znet_rb_extend_target(e.rb, 51));  // not later: rows untouched, back to replay
  EXPECT_EQ(src.calls, calls);
  EXPECT_EQ(znet_rb_get_phase(e.rb), ZNET_RB_REPLAY);
  EXPECT_TRUE(znet_rb_can_extend_target(e.rb, 60));
  EXPECT_FALSE(znet_rb_can_extend_target(e.rb, 50 + 64));
  znet_rb_on_post_diverge(e.rb);
  ASSERT_TRUE(znet_rb_enter_tip_hold(e.rb));
  EXPECT_EQ(znet_rb_resolved_through(e.rb), 52u);
  znet_rb_session_reset(e.rb);
  EXPECT_EQ(znet_rb_get_phase(e.rb), ZNET_RB_LIVE);
  EXPECT_EQ(znet_rb_resolved_through(e.rb), 52u);
  znet_rb_demote_resolved_through(e.rb, 40);
  EXPECT_EQ(znet_rb_resolved_through(e.rb), 40u);
  znet_rb_set_peer_convergence(e.rb, 30);
  EXPECT_EQ(znet_rb_resolved_through(e.rb), 40u);

  ZNetRbEvent ev{};
  for (int i = 0; i < 8; ++i) {
    ev.bytes[0] = static_cast<uint8_t>(i);
    znet_rb_enqueue_event(e.rb, &ev);
  }
  int drained = 0;
  while (znet_rb_drain_next_event(e.rb, &ev)) EXPECT_EQ(ev.bytes[0], drained++);
  EXPECT_EQ(drained, 7);  // the eighth was dropped
}

// ---- hash confirmation and quorum

TEST(ZnetHashConfirm, TwoPartyWatermarkMismatchAndGapHealing) {
  ZNetHashConfirm hc{};
  znet_hc_reset(&hc);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 0u);
  EXPECT_FALSE(znet_hc_confirm_through(&hc, 0));
  for (uint32_t t = 1; t <= 2; ++t) {
    znet_hc_note_local(&hc, t, t * 3);
    znet_hc_note_peer(&hc, t, t * 3);
  }
  EXPECT_FALSE(znet_hc_confirm_through(&hc, 1));
  znet_hc_note_local(&hc, 0, 7);
  znet_hc_note_peer(&hc, 0, 7);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 2u);

  znet_hc_prime_after(&hc, 100);
  for (uint32_t t = 101; t <= 103; ++t) {
    znet_hc_note_local(&hc, t, t);
    znet_hc_note_peer(&hc, t, t == 103 ? 999 : t);
  }
  EXPECT_EQ(znet_hc_resolved_through(&hc), 102u);
  uint32_t tick = 0, l = 0, p = 0;
  ASSERT_TRUE(znet_hc_peek_mismatch(&hc, &tick, &l, &p));
  EXPECT_EQ(tick, 103u);
  EXPECT_EQ(l, 103u);
  EXPECT_EQ(p, 999u);

  znet_hc_prime_after(&hc, 10);
  for (uint32_t t : {12u, 15u}) {
    znet_hc_note_local(&hc, t, t);
    znet_hc_note_peer(&hc, t, t);
  }
  // A tick digested apart (13) stops the heal there: the gap heals up to
  // the tick digested alike below it (12), never over it to 15, and the
  // disagreement is the next tick to decide.
  ZNetHashConfirm bad = hc;
  znet_hc_note_local(&bad, 13, 1);
  znet_hc_note_peer(&bad, 13, 2);
  ASSERT_TRUE(znet_hc_heal_stale_gap(&bad));
  EXPECT_EQ(znet_hc_resolved_through(&bad), 12u);
  ASSERT_TRUE(znet_hc_peek_mismatch(&bad, &tick, &l, &p));
  EXPECT_EQ(tick, 13u);
  EXPECT_FALSE(znet_hc_heal_stale_gap(&bad));
  EXPECT_EQ(znet_hc_resolved_through(&bad), 12u);
  // Apart from the first tick after the gap on: nothing to heal to.
  ZNetHashConfirm first_apart{};
  znet_hc_prime_after(&first_apart, 10);
  znet_hc_note_local(&first_apart, 12, 1);
  znet_hc_note_peer(&first_apart, 12, 2);
  znet_hc_note_local(&first_apart, 15, 15);
  znet_hc_note_peer(&first_apart, 15, 15);
  EXPECT_FALSE(znet_hc_heal_stale_gap(&first_apart));
  EXPECT_EQ(znet_hc_resolved_through(&first_apart), 10u);
  ASSERT_TRUE(znet_hc_heal_stale_gap(&hc));
  EXPECT_EQ(znet_hc_resolved_through(&hc), 15u);

  // Only the peer's digest of the next tick is missing (it wrote none, or it
  // was lost): a tick digested alike 8 or more ticks on heals the gap; a
  // nearer one does not (the missing digest may only have been overtaken),
  // nor one that differs, nor anything before a later pair is there.
  for (bool later_equal : {true, false}) {
    ZNetHashConfirm one{};
    znet_hc_reset(&one);
    znet_hc_prime_after(&one, 40);
    for (uint32_t t = 41; t <= 50; ++t) znet_hc_note_local(&one, t, t);
    EXPECT_FALSE(znet_hc_heal_stale_gap(&one));
    znet_hc_note_peer(&one, 42, 42);
    EXPECT_FALSE(znet_hc_heal_stale_gap(&one));  // overtaken, perhaps
    znet_hc_note_peer(&one, 49, later_equal ? 49 : 7);
    EXPECT_EQ(znet_hc_heal_stale_gap(&one), later_equal);
    EXPECT_EQ(znet_hc_resolved_through(&one), later_equal ? 49u : 40u);
  }
  // The peer's digest of the next tick lost; every later one came, alike
  // through 49 and apart from 50 on (the peer ran those on a guess of this
  // side's input that proved wrong; the episode repairing them loads at
  // 45). The gap heals to 49, so that the load at 45 counts as agreed,
  // and the disagreement at 50 is what is left to decide.
  ZNetHashConfirm lost{};
  znet_hc_prime_after(&lost, 40);
  for (uint32_t t = 41; t <= 55; ++t) {
    znet_hc_note_local(&lost, t, t);
    if (t != 41) znet_hc_note_peer(&lost, t, t < 50 ? t : t + 1000);
  }
  EXPECT_EQ(znet_hc_resolved_through(&lost), 40u);
  ASSERT_TRUE(znet_hc_heal_stale_gap(&lost));
  EXPECT_EQ(znet_hc_resolved_through(&lost), 49u);
  ASSERT_TRUE(znet_hc_peek_mismatch(&lost, &tick, &l, &p));
  EXPECT_EQ(tick, 50u);
}

// A peer's digest of a run it has since set aside (it went back and ran the
// tick again; the re-run's digest was lost) stands apart from this side's:
// once the 16 ticks both digested after the last tick apart are alike, the
// watermark goes past it. Fewer, or a tick apart among the newest, leave it
// for an episode to decide.
TEST(ZnetHashConfirm, LaterTicksAlikeSetAStaleDisagreementAside) {
  struct Case {
    const char* what;
    uint32_t alike_after;  // ticks digested alike after the last tick apart
    bool second_apart;     // another stale tick apart (55) before them
    bool newest_apart;     // the newest tick digested apart
    uint32_t resolved;     // the watermark afterwards
  };
  const Case cases[] = {
      {"sixteen alike", 16, false, false, 69},
      {"fifteen alike", 15, false, false, 49},
      {"two stale ticks, then sixteen alike", 16, true, false, 74},
      {"sixteen alike, then one apart", 16, false, true, 49},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZNetHashConfirm hc{};
    znet_hc_prime_after(&hc, 40);
    uint32_t t = 41;
    for (; t < 50; ++t) {
      znet_hc_note_local(&hc, t, t);
      znet_hc_note_peer(&hc, t, t);
    }
    znet_hc_note_local(&hc, 50, 50);
    znet_hc_note_peer(&hc, 50, 5000);  // the stale one
    ++t;
    if (k.second_apart) {
      for (; t < 55; ++t) {
        znet_hc_note_local(&hc, t, t);
        znet_hc_note_peer(&hc, t, t);
      }
      znet_hc_note_local(&hc, 55, 55);
      znet_hc_note_peer(&hc, 55, 5500);
      ++t;
    }
    for (uint32_t n = 0; n < k.alike_after; ++t) {
      znet_hc_note_local(&hc, t, t);
      if (t % 5 == 0) continue;  // the peer's digest of it lost
      znet_hc_note_peer(&hc, t, t);
      ++n;
    }
    if (k.newest_apart) {
      znet_hc_note_local(&hc, t, t);
      znet_hc_note_peer(&hc, t, t + 1);
    }
    EXPECT_EQ(znet_hc_resolved_through(&hc), 49u);
    EXPECT_EQ(znet_hc_heal_superseded(&hc), k.resolved != 49 ? 50u : 0u);
    EXPECT_EQ(znet_hc_resolved_through(&hc), k.resolved);
    uint32_t at = 0;
    EXPECT_EQ(znet_hc_peek_mismatch(&hc, &at, nullptr, nullptr), k.resolved == 49);
  }
}

// An episode's verified tip lifts the watermark over a replayed tick whose
// peer frame commit never came; it never lowers it, and a later
// disagreement is still found.
TEST(ZnetHashConfirm, VerifiedTipRaisesTheWatermarkOverALostCommit) {
  ZNetHashConfirm hc{};
  znet_hc_reset(&hc);
  znet_hc_prime_after(&hc, 463);
  for (uint32_t t = 464; t <= 490; ++t) {
    znet_hc_note_local(&hc, t, t);
    if (t != 464) znet_hc_note_peer(&hc, t, t);  // the peer's 464 was lost
  }
  EXPECT_EQ(znet_hc_resolved_through(&hc), 463u);
  znet_hc_raise_verified(&hc, 482);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 490u);  // on through the live ticks past the tip
  znet_hc_raise_verified(&hc, 470);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 490u);
  znet_hc_note_local(&hc, 491, 5);
  znet_hc_note_peer(&hc, 491, 6);
  uint32_t tick = 0, l = 0, p = 0;
  ASSERT_TRUE(znet_hc_peek_mismatch(&hc, &tick, &l, &p));
  EXPECT_EQ(tick, 491u);

  ZNetHashConfirm fresh{};
  znet_hc_reset(&fresh);
  znet_hc_raise_verified(&fresh, 30);
  EXPECT_TRUE(znet_hc_confirm_through(&fresh, 30));
  EXPECT_FALSE(znet_hc_confirm_through(&fresh, 31));
}

TEST(ZnetHashConfirm, SeveralPeersMustAllReportAndAgree) {
  ZNetHashConfirm hc{};
  znet_hc_set_peer_mask(&hc, 0b1110);
  znet_hc_reset(&hc);
  EXPECT_EQ(znet_hc_peer_mask(&hc), 0b1110u);
  znet_hc_prime_after(&hc, 0);
  znet_hc_note_local(&hc, 1, 50);
  znet_hc_note_peer_from(&hc, 1, 1, 50);
  znet_hc_note_peer_from(&hc, 3, 1, 50);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 0u);
  znet_hc_note_peer_from(&hc, 2, 1, 50);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 1u);

  znet_hc_note_local(&hc, 2, 60);
  znet_hc_note_peer_from(&hc, 1, 2, 60);
  znet_hc_note_peer_from(&hc, 2, 2, 61);
  znet_hc_note_peer_from(&hc, 3, 2, 60);
  EXPECT_EQ(znet_hc_resolved_through(&hc), 1u);
  uint32_t tick = 0, l = 0, p = 0;
  ASSERT_TRUE(znet_hc_peek_mismatch(&hc, &tick, &l, &p));
  EXPECT_EQ(tick, 2u);
  EXPECT_EQ(p, 61u);  // seat 2's digest, the one that differs from ours
}

TEST(ZnetQuorum, ReportsViewsAndSoleSeat) {
  ZNetRbQuorum q{};
  znet_rb_quorum_reset(&q, 0b111, 9);
  const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 9, 3, 4};
  EXPECT_FALSE(znet_rb_quorum_note(&q, 0, 8, a, true));
  EXPECT_FALSE(znet_rb_quorum_note(&q, 3, 9, a, true));
  EXPECT_TRUE(znet_rb_quorum_note(&q, 0, 9, a, true));
  EXPECT_TRUE(znet_rb_quorum_note(&q, 1, 9, a, false));
  EXPECT_FALSE(znet_rb_quorum_complete(&q));
  EXPECT_EQ(znet_rb_quorum_missing(&q), 0b100u);
  EXPECT_TRUE(znet_rb_quorum_note(&q, 2, 9, b, true));
  EXPECT_TRUE(znet_rb_quorum_complete(&q));
  EXPECT_EQ(znet_rb_quorum_not_ready(&q), 0b010u);
  uint32_t out[4];
  int first = 0;
  EXPECT_FALSE(znet_rb_quorum_view(&q, nullptr, out, &first));
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(znet_rb_quorum_sole_seat(0), -1);
  EXPECT_EQ(znet_rb_quorum_sole_seat(0b0110), -1);
  EXPECT_EQ(znet_rb_quorum_sole_seat(0b0100), 2);
  ZNetRbQuorum empty{};
  znet_rb_quorum_reset(&empty, 0, 1);
  EXPECT_TRUE(znet_rb_quorum_complete(&empty));
  EXPECT_TRUE(znet_rb_quorum_all_ready(&empty));
}

// ---- input history and contract

TEST(ZnetInputHistory, SeatsNeutralFramesAndInvention) {
  ZNetInputHistory h{};
  znet_ih_reset(&h, 0);
  EXPECT_EQ(h.seat_count, 1);
  znet_ih_reset(&h, 12);
  EXPECT_EQ(h.seat_count, 8);
  ZNetInputFrame f{};
  ASSERT_TRUE(znet_ih_invent_idle(&h, 0, 0, &f));
  EXPECT_EQ(f.buttons, 0xFFFF);
  EXPECT_EQ(f.stick_x, 0);
  EXPECT_EQ(f.invented, 1);

  ZNetInputFrame put = frame(300, 0x0F0F);
  ASSERT_TRUE(znet_ih_put(&h, 1, &put));
  EXPECT_FALSE(znet_ih_get(&h, 1, 172, &f));  // same index, other tick
  EXPECT_TRUE(znet_ih_get(&h, 1, 300, &f));

  ZNetInputFrame old = frame(60, 0x00AA);
  znet_ih_put(&h, 2, &old);
  ASSERT_TRUE(znet_ih_invent_hold_last(&h, 2, 200, &f));  // 140 back: out of reach
  EXPECT_EQ(f.buttons, 0xFFFF);
  ZNetInputFrame recent = frame(80, 0x00BB);
  recent.stick_x = 33;
  znet_ih_put(&h, 3, &recent);
  ASSERT_TRUE(znet_ih_invent_hold_last(&h, 3, 200, &f));  // 120 back: held
  EXPECT_EQ(f.buttons, 0x00BB);
  EXPECT_EQ(f.stick_x, 33);
  EXPECT_EQ(f.tick, 200u);
  EXPECT_EQ(f.invented, 1);
  ASSERT_TRUE(znet_ih_invent_hold_last(&h, 3, 201, &f));  // an invented entry counts for later look-backs
  EXPECT_EQ(f.buttons, 0x00BB);

  ZNetInputFrame real = frame(201, 0x0001);
  ASSERT_TRUE(znet_ih_promote(&h, 3, &real));
  ASSERT_TRUE(znet_ih_get(&h, 3, 201, &f));
  EXPECT_EQ(f.invented, 0);
  EXPECT_EQ(f.buttons, 0x0001);
  EXPECT_EQ(h.promote_count, 1u);
  EXPECT_FALSE(znet_ih_put(&h, 9, &real));
}

// A row the history no longer holds (its slot has a later tick) is "passed":
// an episode reaching back to it cannot be replayed as the ticks ran.
TEST(ZnetInputHistory, RowsPassedByTheRingAreKnownAsGone) {
  ZNetInputHistory h{};
  znet_ih_reset(&h, 2);
  EXPECT_EQ(znet_ih_newest_tick(&h), 0u);
  EXPECT_FALSE(znet_ih_passed(&h, 0, 473));  // nothing stored yet
  for (uint32_t t = 470; t <= 605; ++t) {
    ZNetInputFrame f = frame(t, static_cast<uint16_t>(t));
    znet_ih_put(&h, 0, &f);
  }
  ZNetInputFrame b = frame(590, 0x1234);
  znet_ih_put(&h, 1, &b);
  EXPECT_EQ(znet_ih_newest_tick(&h), 605u);
  struct Case {
    int seat;
    uint32_t tick;
    bool passed;
  } cases[] = {
      {0, 477, true},   // slot holds 605
      {0, 478, false},  // still held
      {0, 600, false},  // the newest rows
      {0, 700, false},  // not reached: not passed
      {1, 462, true},   // seat 1's slot of 462 holds 590
      {1, 463, false},  // empty slot
      {9, 477, false},  // no such seat
  };
  for (const Case& c : cases) EXPECT_EQ(znet_ih_passed(&h, c.seat, c.tick), c.passed) << c.seat << " " << c.tick;
}

ZNetInputContractFrame cf(int x, int y, uint16_t buttons = 0xFFFF, bool invented = false) {
  ZNetInputContractFrame f{};
  f.tick = 10;
  f.buttons = buttons;
  f.stick_x = static_cast<int8_t>(x);
  f.stick_y = static_cast<int8_t>(y);
  f.invented = invented ? 1 : 0;
  return f;
}

TEST(ZnetInputContract, DecisionTable) {
  ZNetInputContractParams p{};
  znet_input_contract_params_init_defaults(&p);
  struct Case {
    ZNetInputContractFrame pred, corr;
    bool simulated;
    int want;
  } cases[] = {
      {cf(0, 0), cf(10, 0), false, 9},
      {cf(0, 0), cf(13, 0), false, 0},
      {cf(60, 0), cf(5, 0), false, 0},  // release
      {cf(60, 20), cf(62, 21), true, 5},
      {cf(40, 30), cf(50, 30), true, 6},
      {cf(40, 0), cf(-40, 0), true, 0},  // intent
      {cf(50, 0), cf(60, 0), true, 0},   // dash gate straddled
      {cf(85, 0), cf(80, 0), true, 0},   // digital tilt
      {cf(10, 10, 0xFFFE), cf(10, 10, 0xFFFF), true, 0},
      {cf(10, 10, 0xFFFE), cf(10, 10, 0xFFFF), false, 0},
      {cf(20, 20), cf(20, 20), true, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(znet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.simulated, &p, nullptr), c.want)
        << int(c.pred.stick_x) << "," << int(c.pred.stick_y) << " -> " << int(c.corr.stick_x) << ","
        << int(c.corr.stick_y);
  const ZNetInputContractFrame z = cf(0, 0);
  const ZNetInputContractFrame r1 = cf(12, 12), r2 = cf(0, 13);
  EXPECT_FALSE(znet_input_contract_correction_is_significant(&z, &r1, false, &p));
  EXPECT_TRUE(znet_input_contract_correction_is_significant(&z, &r2, false, &p));
}

// ---- a toy game through whole rollback episodes

// The toy game's state is FNV-1a over every input row it has played; one
// tick mixes the tick number and both seats' buttons into the state.
uint32_t toy_step(uint32_t state, uint32_t tick, uint16_t a, uint16_t b) {
  uint8_t bytes[12];
  std::memcpy(bytes, &state, 4);
  std::memcpy(bytes + 4, &tick, 4);
  std::memcpy(bytes + 8, &a, 2);
  std::memcpy(bytes + 10, &b, 2);
  return znet_checksum(bytes, sizeof(bytes));
}

uint16_t true_input(int seat, uint32_t tick) {
  return static_cast<uint16_t>(0xFFFF ^ (((tick * 2654435761u) >> (seat ? 7 : 11)) & 0x0F0F));
}

struct ToyGame {
  uint32_t state = 0x811C9DC5u;
  uint32_t tick = 0;  // next tick to simulate
  ZNetInputHistory hist{};
  RbeSnapRing* ring = rbe_snap_ring_create(40);
  ~ToyGame() { rbe_snap_ring_destroy(ring); }

  static int writer(void* user, uint32_t, uint8_t** buf, uint64_t* cap, uint64_t* size) {
    auto* g = static_cast<ToyGame*>(user);
    if (*cap < 4) {
      std::free(*buf);
      *buf = static_cast<uint8_t*>(std::malloc(4));
      *cap = 4;
    }
    std::memcpy(*buf, &g->state, 4);
    *size = 4;
    return true;
  }
  void save() { rbe_snap_ring_capture(ring, tick, writer, this); }
  bool load(uint32_t t) {
    uint64_t size = 0;
    const uint8_t* p = rbe_snap_ring_peek(ring, t, &size);
    if (!p || size != 4) return false;
    std::memcpy(&state, p, 4);
    tick = t;
    return true;
  }
};

bool toy_row(void* user, int seat, uint32_t tick, ZNetInputFrame* out) {
  auto* g = static_cast<ToyGame*>(user);
  if (znet_ih_get(&g->hist, seat, tick, out)) return true;
  return znet_ih_invent_hold_last(&g->hist, seat, tick, out);
}

TEST(ZnetRbToyGame, ReplayedStateEqualsTheStateOfTheTrueInputs) {
  ToyGame g;
  znet_ih_reset(&g.hist, 2);
  ZNetRbHostCallbacks cb{};
  cb.user = &g;
  cb.load_state = load_stub;
  cb.advance_sim = advance_stub;
  cb.get_input_row = toy_row;
  ZNetRbConfig c = config(0, 2);
  ZNetRb* rb = znet_rb_create(&c, &cb);
  ASSERT_NE(rb, nullptr);

  // Remote inputs arrive late by a scripted amount: in these windows the
  // game predicts seat 1 (holding the last frame) and must roll back.
  const std::vector<std::pair<uint32_t, uint32_t>> late = {{30, 34}, {70, 79}, {150, 151}, {200, 223}};
  auto is_late = [&](uint32_t t) {
    for (auto& w : late)
      if (t >= w.first && t <= w.second) return true;
    return false;
  };
  uint32_t episodes = 0;
  uint32_t epoch_counter = 0;
  for (uint32_t t = 0; t < 300; ++t) {
    g.save();
    ZNetInputFrame local = frame(t, true_input(0, t));
    znet_ih_put(&g.hist, 0, &local);
    ZNetInputFrame remote{};
    if (!is_late(t)) {
      remote = frame(t, true_input(1, t));
      znet_ih_put(&g.hist, 1, &remote);
    } else {
      znet_ih_invent_hold_last(&g.hist, 1, t, &remote);
    }
    g.state = toy_step(g.state, t, local.buttons, remote.buttons);
    g.tick = t + 1;

    // When a late window closes, the true inputs arrive: promote them,
    // find the first misprediction and replay from the snapshot before it.
    for (auto& w : late) {
      if (t != w.second) continue;
      uint32_t mismatch = 0xFFFFFFFFu;
      for (uint32_t k = w.first; k <= w.second; ++k) {
        ZNetInputFrame predicted{};
        znet_ih_get(&g.hist, 1, k, &predicted);
        const ZNetInputFrame truth = frame(k, true_input(1, k));
        if (predicted.buttons != truth.buttons && mismatch == 0xFFFFFFFFu) mismatch = k;
        znet_ih_promote(&g.hist, 1, &truth);
      }
      if (mismatch == 0xFFFFFFFFu) continue;
      ZNetRbEpisode ep{};
      ep.epoch_id = (++epoch_counter << 3) | 0;
      ep.mismatch_tick = mismatch;
      ep.load_tick = mismatch;
      ep.target_tick = t;
      ep.corrected_slot = 1;
      ep.locally_begun = 1;
      znet_rb_begin_episode(rb, &ep);
      znet_rb_seal_inputs(rb, mismatch, t);
      ASSERT_TRUE(znet_rb_inputs_sealed(rb));
      ASSERT_TRUE(znet_rb_all_peer_seal_rows_complete(rb));
      znet_rb_set_phase(rb, ZNET_RB_REPLAY);
      ASSERT_TRUE(g.load(mismatch));
      for (uint32_t k = mismatch; k <= t; ++k) {
        ZNetInputFrame a{}, b{};
        ASSERT_TRUE(znet_rb_get_sealed_frame(rb, 0, k, &a));
        ASSERT_TRUE(znet_rb_get_sealed_frame(rb, 1, k, &b));
        g.save();
        g.state = toy_step(g.state, k, a.buttons, b.buttons);
        g.tick = k + 1;
      }
      znet_rb_set_phase(rb, ZNET_RB_VERIFY);
      znet_rb_on_post_match(rb);
      EXPECT_EQ(znet_rb_resolved_through(rb), t);
      znet_rb_session_reset(rb);
      ++episodes;

      uint32_t truth_state = 0x811C9DC5u;
      for (uint32_t k = 0; k <= t; ++k) truth_state = toy_step(truth_state, k, true_input(0, k), true_input(1, k));
      EXPECT_EQ(g.state, truth_state) << "after the episode ending at tick " << t;
    }
  }
  EXPECT_GE(episodes, 3u);
  znet_rb_destroy(rb);
}

}  // namespace

namespace {

// Why a gap heals below a disagreement: the first unconfirmed tick is the
// only one the mismatch check looks at. With both digests of tick 11 lost
// and the machines apart from tick 13 on, a heal that refused whenever any
// later tick differed would leave tick 11 the first unconfirmed tick for
// the rest of the match (its ring entry is written again only by tick 139's
// digests, which differ like every later one): the desync would never be
// reported and no episode would repair it. Healing to the last tick both
// digested alike (12) makes 13 the tick to decide, and it is reported.
TEST(ZnetHashConfirm, ALostDigestNeverHidesALaterDesync) {
  // Both sides digest 12 alike and every tick from 13 up to (but not
  // including) `end` apart; nothing of 11 arrives.
  auto run = [](ZNetHashConfirm* hc, uint32_t end) {
    znet_hc_prime_after(hc, 10);
    znet_hc_note_local(hc, 12, 12);
    znet_hc_note_peer(hc, 12, 12);
    for (uint32_t t = 13; t < end; ++t) {
      znet_hc_note_local(hc, t, t);
      znet_hc_note_peer(hc, t, t ^ 0x5A5A0000u);
    }
  };
  uint32_t tick = 0, local = 0, peer = 0;
  // Long after the ring turned over, nothing but a heal decides anything.
  ZNetHashConfirm late{};
  run(&late, 200);
  EXPECT_FALSE(znet_hc_peek_mismatch(&late, &tick, nullptr, nullptr));
  EXPECT_EQ(znet_hc_resolved_through(&late), 10u);
  ZNetHashConfirm hc{};
  run(&hc, 20);
  ASSERT_TRUE(znet_hc_heal_stale_gap(&hc));
  EXPECT_EQ(znet_hc_resolved_through(&hc), 12u);
  ASSERT_TRUE(znet_hc_peek_mismatch(&hc, &tick, &local, &peer));
  EXPECT_EQ(tick, 13u);
  EXPECT_EQ(local, 13u);
  EXPECT_EQ(peer, 13u ^ 0x5A5A0000u);
}

}  // namespace
