// The wire reconciliation's verdicts: a remote seat's prediction H against
// the real input W of the same tick decides between replacing the prediction
// (with or without fixing later predictions, or keeping a deferred rewind)
// and rolling back.
#include <gtest/gtest.h>

#include <cstring>

#include "net/game/netplay_rb_wire.h"
#include "net/game/psx_netplay_internal.h"
#include "net/znet/znet_input_history.h"
#include "net/znet/znet_rb.h"

namespace {

// Active low: 0xFFFF nothing pressed; bit 14 is Cross here.
constexpr uint16_t kNone = 0xFFFF;
constexpr uint16_t kCross = 0xBFFF;
constexpr uint16_t kCrossSquare = 0x3FFF;

ZNetInputFrame frame(uint16_t buttons, int8_t sx = 0, int8_t sy = 0, uint8_t type = 0, bool invented = false) {
  ZNetInputFrame f{};
  f.tick = 100;
  f.buttons = buttons;
  f.stick_x = sx;
  f.stick_y = sy;
  f.pad_type = type;
  f.valid = 1;
  f.invented = invented ? 1 : 0;
  f.stick2_x = f.stick2_y = 128;
  return f;
}

// The contract's real answer for the pair, as the driver asks it.
int decide(const ZNetInputFrame& h, const ZNetInputFrame& w, bool past) {
  ZNetInputContractParams p;
  znet_input_contract_params_init_defaults(&p);
  ZNetInputContractFrame a{}, b{};
  znet_ih_frame_to_contract(&h, &a);
  znet_ih_frame_to_contract(&w, &b);
  return znet_input_contract_stick_replace_decide(&a, &b, past, &p, nullptr);
}

TEST(RollbackWire, VerdictsFollowTheRulesCaseByCase) {
  struct Case {
    const char* what;
    ZNetInputFrame h, w;
    bool past;
    const char* promote_only;
    bool covered, hc_silent, fmv_defer, grace;
    RbWireAct act;
    bool scrub, defer, mispredict;
    RbWireCount count;
    const char* reason;
  };
  const Case cases[] = {
      {"an equal prediction is replaced silently", frame(kCross, 0, 0, 0, true), frame(kCross), true, nullptr, false,
       true, false, false, RbWireAct::kPromote, false, false, false, RbWireCount::kNone, nullptr},
      {"a late press rolls back", frame(kNone, 0, 0, 0, true), frame(kCross), true, nullptr, false, true, false, false,
       RbWireAct::kRewind, false, false, true, RbWireCount::kNone, nullptr},
      {"a late release rolls back and fixes later predictions", frame(kCross, 0, 0, 0, true), frame(kNone), true,
       nullptr, false, true, false, false, RbWireAct::kRewind, true, false, true, RbWireCount::kNone, nullptr},
      {"a button correction the digests already cover stays silent", frame(kNone, 0, 0, 0, true), frame(kCross), true,
       nullptr, true, true, false, false, RbWireAct::kPromote, false, false, false, RbWireCount::kHcSilent, nullptr},
      {"... unless the silent promote is switched off", frame(kNone, 0, 0, 0, true), frame(kCross), true, nullptr,
       true, false, false, false, RbWireAct::kRewind, false, false, true, RbWireCount::kNone, nullptr},
      {"in the cooldown a past correction is promoted and deferred", frame(kNone, 0, 0, 0, true), frame(kCross), true,
       "cooldown", false, true, false, false, RbWireAct::kPromote, false, true, true, RbWireCount::kPromoteNoResim,
       "cooldown"},
      {"in the cooldown a correction of the current tick is not deferred", frame(kNone, 0, 0, 0, true),
       frame(kCross), false, "cooldown", false, true, false, false, RbWireAct::kPromote, false, false, true,
       RbWireCount::kPromoteNoResim, "cooldown"},
      {"a stick correction in a sweep is promoted and deferred", frame(kNone, 0, 0, 1, true),
       frame(kNone, 90, 0, 1), true, "sweep", false, true, false, false, RbWireAct::kPromote, false, true, true,
       RbWireCount::kPromoteNoResim, "sweep"},
      {"a different pad type in the past rolls back", frame(kNone, 0, 0, 0, true), frame(kNone, 0, 0, 1), true,
       nullptr, false, true, false, false, RbWireAct::kRewind, false, false, true, RbWireCount::kNone, nullptr},
      {"FMV deferral: a late release is promoted with a scrub", frame(kCrossSquare, 0, 0, 0, true), frame(kCross),
       true, nullptr, false, true, true, false, RbWireAct::kPromote, true, false, true, RbWireCount::kSoftPromote,
       nullptr},
      {"FMV deferral: a late press still rolls back", frame(kNone, 0, 0, 0, true), frame(kCross), true, nullptr, false,
       true, true, false, RbWireAct::kRewind, false, false, true, RbWireCount::kNone, nullptr},
      {"FMV deferral: a swap of buttons that presses one rolls back", frame(kCross, 0, 0, 0, true),
       frame(0x7FFF), true, nullptr, false, true, true, false, RbWireAct::kRewind, false, false, true,
       RbWireCount::kNone, nullptr},
      {"unlock grace: a late release is a soft promote", frame(kCross, 0, 0, 0, true), frame(kNone), true, nullptr,
       false, true, false, true, RbWireAct::kPromote, true, false, true, RbWireCount::kSoftPromote,
       "unlock-grace-release"},
      {"unlock grace: a late press still rolls back", frame(kNone, 0, 0, 0, true), frame(kCross), true, nullptr, false,
       true, false, true, RbWireAct::kRewind, false, false, true, RbWireCount::kNone, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const RbWireCase c{k.past, k.promote_only, k.covered, k.hc_silent, k.fmv_defer, k.grace, decide(k.h, k.w, k.past)};
    const RbWireVerdict v = rb_wire_judge(k.h, k.w, c);
    EXPECT_EQ(v.act, k.act);
    EXPECT_EQ(v.scrub, k.scrub);
    EXPECT_EQ(v.defer, k.defer);
    EXPECT_EQ(v.mispredict, k.mispredict);
    EXPECT_EQ(v.count, k.count);
    if (k.reason)
      EXPECT_STREQ(v.reason, k.reason);
    else
      EXPECT_EQ(v.reason, nullptr);
  }
}

TEST(RollbackWire, TheContractJudgesStickCorrections) {
  // The same buttons with a stick that moved by the jitter tolerance: at the
  // current tick the contract finds it too small to matter (a contract
  // promote); on a tick already run, a predicted stick is never excused; a
  // reversed stick rolls back either way.
  const ZNetInputFrame h = frame(kNone, 100, 0, 1, true);
  const ZNetInputFrame near = frame(kNone, 103, 0, 1);
  const ZNetInputFrame far = frame(kNone, -100, 0, 1);
  RbWireVerdict v = rb_wire_judge(h, near, RbWireCase{false, nullptr, false, true, false, false, decide(h, near, false)});
  EXPECT_EQ(v.act, RbWireAct::kPromote);
  EXPECT_EQ(v.count, RbWireCount::kContractPromote);
  EXPECT_TRUE(v.mispredict);
  v = rb_wire_judge(h, near, RbWireCase{true, nullptr, false, true, false, false, decide(h, near, true)});
  EXPECT_EQ(v.act, RbWireAct::kRewind);
  for (const bool past : {false, true})
    EXPECT_EQ(rb_wire_judge(h, far, RbWireCase{past, nullptr, false, true, false, false, decide(h, far, past)}).act,
              RbWireAct::kRewind);
}

// The promote gate: a predicted stick that drifted within the tolerance is
// promoted once the peers' digests agreed through its tick (the machine did
// not care), and only then; a larger drift, a reversed stick, or a tick the
// digests do not yet cover still rolls back.
TEST(RollbackWire, ThePromoteGateLetsACoveredStickDriftStand) {
  const ZNetHashConfirm saved = g_np.hc;
  znet_hc_reset(&g_np.hc);
  for (uint32_t t = 0; t <= 100; ++t) {
    znet_hc_note_local(&g_np.hc, t, 0x1000 + t);
    znet_hc_note_peer_from(&g_np.hc, 1, t, 0x1000 + t);
  }
  ASSERT_EQ(znet_hc_resolved_through(&g_np.hc), 100u);
  ZNetInputContractParams p;
  znet_input_contract_params_init_defaults(&p);
  struct Case {
    const char* what;
    int8_t predicted, real;
    uint32_t tick;
    int decide;
    RbWireAct act;
  };
  const Case cases[] = {
      {"a drift of 6 at a covered tick", 24, 30, 100, 7, RbWireAct::kPromote},
      {"a drift of 12 (the tolerance) at a covered tick", 24, 36, 90, 7, RbWireAct::kPromote},
      {"a drift of 6 at a tick past the confirmation", 24, 30, 101, 0, RbWireAct::kRewind},
      {"a drift of 18 at a covered tick", 30, 48, 100, 0, RbWireAct::kRewind},
      {"a reversed stick at a covered tick", 30, -30, 100, 0, RbWireAct::kRewind},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZNetInputFrame h = frame(kNone, k.predicted, 0, 1, true), w = frame(kNone, k.real, 0, 1);
    h.tick = w.tick = k.tick;
    ZNetInputContractFrame a{}, b{};
    znet_ih_frame_to_contract(&h, &a);
    znet_ih_frame_to_contract(&w, &b);
    uint32_t tick = k.tick;
    ZNetInputContractHooks hooks{};
    hooks.user = &tick;
    hooks.invented_promote_gate = np_hash_confirm_promote_gate;
    const int d = znet_input_contract_stick_replace_decide(&a, &b, true, &p, &hooks);
    EXPECT_EQ(d, k.decide);
    // Without the gate no prediction's stick is excused on a tick run.
    EXPECT_EQ(znet_input_contract_stick_replace_decide(&a, &b, true, &p, nullptr), 0);
    const RbWireVerdict v = rb_wire_judge(h, w, RbWireCase{true, nullptr, k.tick <= 100, true, false, false, d});
    EXPECT_EQ(v.act, k.act);
    if (k.act == RbWireAct::kPromote) EXPECT_EQ(v.count, RbWireCount::kContractPromote);
  }
  EXPECT_FALSE(np_hash_confirm_promote_gate(nullptr));
  g_np.hc = saved;
}

}  // namespace
