// Render transactions on a started machine: a pass runs a guest routine,
// and the machine comes back exactly as it was; device reads, the watchdog
// and leaked VRAM writes abort and count towards the session's fault budget.
#include "render/pass/render_transaction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mod_memory.h"
#include "exec/exec_fixture.h"
#include "pass_asm_words.h"
#include "render/pass/render_pass_rate.h"
#include "support/render_pass_stand_in.h"

namespace {

using namespace exec_test;

// A renderer that accepts every pass; its leak count is set by the test.
uint64_t g_leaks = 0;
// Amount added to g_leaks on each reading. Two consecutive readings differ by exactly this much,
// so 0 means the total stands still and no leak is seen.
uint64_t g_leaks_per_pass = 0;
int g_pass_ends = 0;
// Starts from the shared table and replaces two entries. The lambdas capture nothing, so whatever
// a test wants to vary or count has to live in the globals above.
const RenderPassRendererOps kStandIn = [] {
  RenderPassRendererOps ops = render_pass_stand_in();
  ops.pass_end = [](uint32_t, int) {
    ++g_pass_ends;
    return 1;
  };
  ops.leaks = [] {
    // The addition comes before the return, so the total is cumulative. With 4 per reading and
    // g_leaks at 0, successive readings give 4, 8, 12 and so on.
    g_leaks += g_leaks_per_pass;
    return g_leaks;
  };
  return ops;
}();

// A half-open range of guest addresses. It travels through the callback's void* argument, so it
// must stay alive until the pass returns.
struct Span {
  uint32_t start, stop;
};

// Runs the routine [start, stop) through the span runner; keeps the picture
// when the routine ran to its end.
int run_span(CPUState* cpu, void* user, uint32_t) {
  // The cast is unchecked: a pass that uses this callback must hand over a Span. The span runner's
  // result becomes the callback's answer.
  const Span* s = static_cast<const Span*>(user);
  return psx_mod_run_guest_span(cpu, s->start, s->stop);
}

// Gives each test an installed renderer and a new session. The tests compare statistics with
// absolute counts, and a session disabled by faults refuses passes, so neither may carry over from
// one test to the next.
class RenderTransaction : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    render_pass_renderer_install(&kStandIn);
    render_pass_reset_session();
    // Zeroed after the install and the session reset, so a renderer call made by either of them
    // cannot shift a test's counts.
    g_leaks = g_leaks_per_pass = 0;
    g_pass_ends = 0;
  }
  void TearDown() override {
    render_pass_renderer_install(nullptr);
    ExecFixture::TearDown();
  }
  // The fields are the struct size in bytes, the blend alpha, then x, y, width and height. The
  // default alpha 32768 is half of 65536; a plain pass is refused at 0 and at 65536.
  static RenderPassRequest request(uint32_t alpha = 32768) { return {16, alpha, 0, 0, 320, 240}; }
  // Stores to RAM, to GP0 and to an SPU register.
  static Span put_drawing_routine() {
    put(kCode, {kAsmLuiT0Ram, kAsmLuiT1Word, kAsmOriT1Word, kAsmSwT1Ram, kAsmLuiT2Io, kAsmSwT1Gp0, kAsmShT1Spu,
                kAsmNop});
    // Eight words of four bytes, so the stop address is kCode + 32, just past the final nop.
    return {kCode, kCode + 8 * 4};
  }
  // Copies the whole of guest RAM, so later stores do not alter the snapshot and two snapshots
  // compare byte for byte.
  std::vector<uint8_t> ram() const { return std::vector<uint8_t>(g_psx_ram, g_psx_ram + g_psx_ram_size); }
};

TEST_F(RenderTransaction, APassLeavesNoTraceAndDropsDeviceStores) {
  ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  Span span = put_drawing_routine();
  // Lies 0x400 bytes past the start of a 32-byte routine, so a pc left behind by the routine could
  // not pass for the restored one.
  cpu.pc = kCode + 0x400;
  // MIPS register 8 is t0, the register the routine's first word is named for. A recognisable
  // value makes a missing restore visible.
  cpu.gpr[8] = 0x1234;
  const std::vector<uint8_t> before = ram();
  const uint64_t cycles = psx_cycle_count;
  RenderPassRequest req = request();
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 1);
  // Taken between the two passes and compared after the second. This covers the hashed state as a
  // whole, while the checks on RAM, cycles, pc and register 8 compare with the values from before
  // the first pass.
  const uint64_t hash = render_pass_state_hash(&cpu);
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 1);
  RenderPassStats st{};
  render_pass_get_stats(&st);
  EXPECT_EQ(st.passes, 2u);
  EXPECT_EQ(st.spans, 2u);
  EXPECT_EQ(st.verify_checks, 2u);
  EXPECT_EQ(st.verify_mismatch, 0u);
  // The counters add up over the session: one SPU store per run and two runs give 2.
  EXPECT_EQ(st.dropped[0], 2u);  // the SPU stores
  EXPECT_EQ(st.dropped[4], 0u);  // GP0 was written
  EXPECT_EQ(st.aborted, 0u);
  EXPECT_GT(st.guest_cycles_last, 0u);
  EXPECT_TRUE(ram() == before);
  EXPECT_EQ(psx_cycle_count, cycles);
  EXPECT_EQ(cpu.pc, kCode + 0x400);
  EXPECT_EQ(cpu.gpr[8], 0x1234u);
  EXPECT_EQ(render_pass_state_hash(&cpu), hash);
  EXPECT_EQ(g_pass_ends, 2);
  ::unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderTransaction, ACdromReadAbortsAndRollsBack) {
  // After the reads the routine would spin until the watchdog: the abort
  // stops it at the next branch instead. The second read, on the way there,
  // is refused without counting again.
  put(kCode, {kAsmLuiT0Ram, kAsmLuiT1Word, kAsmSwT1Ram, kAsmLuiT2Io, kAsmLbuT3Cd, kAsmLbuT3Cd, enc::beq(0, 0, -1),
              kAsmNop});
  Span span{kCode, kCode + 8 * 4};
  const std::vector<uint8_t> before = ram();
  RenderPassRequest req = request();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: render pass device read=0x1F801800 pc=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: render pass rolled back (read from an uncheckpointed device)\n"), std::string::npos)
      << err;
  RenderPassStats st{};
  render_pass_get_stats(&st);
  // Two loads are in the routine, but the first already dooms the pass, so the count stays at 1.
  EXPECT_EQ(st.device_reads, 1u);
  EXPECT_EQ(st.last_device_read, 0x1F801800u);
  EXPECT_EQ(st.last_device_read_width, 1u);
  EXPECT_EQ(st.aborted, 1u);
  // An aborted pass is counted in aborted and not in passes.
  EXPECT_EQ(st.passes, 0u);
  EXPECT_EQ(st.span_failures, 1u);  // the routine stopped
  // Zero here shows that the device read ended the loop, not the cycle limit.
  EXPECT_EQ(st.watchdog, 0u);
  EXPECT_EQ(st.nesting_repairs, 0u);
  EXPECT_STREQ(st.last_failure.reason, "device_read");
  EXPECT_TRUE(ram() == before);
  EXPECT_EQ(g_psx_call_bail, 0);
  // Passes go on after an abort.
  Span drawing = put_drawing_routine();
  // One abort is below the session's fault limit, so the next pass is still accepted and kept.
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &drawing), 1);
}

TEST_F(RenderTransaction, TheWatchdogStopsARunawayRoutine) {
  ::setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
  // The branch compares register 0 with itself and is always taken. Its offset counts from the
  // delay slot, so -1 leads back to the branch itself and the third word, the stop address, is
  // never reached.
  put(kCode, {enc::beq(0, 0, -1), kAsmNop, kAsmNop});
  Span span{kCode, kCode + 8};
  RenderPassRequest req = request();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("PSX_RENDER_PASS_WATCHDOG");
  EXPECT_NE(err.find("kestralon: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n"),
            std::string::npos)
      << err;
  // The text ends after seven hex digits, so it matches a pc from 0x80100000 to 0x8010000F. That
  // covers both the branch and its delay slot, wherever the watchdog happens to strike.
  EXPECT_NE(err.find("kestralon: render pass watchdog pc=0x8010000"), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: render pass rolled back (guest-cycle watchdog)\n"), std::string::npos) << err;
  RenderPassStats st{};
  render_pass_get_stats(&st);
  EXPECT_EQ(st.watchdog, 1u);
  EXPECT_EQ(st.aborted, 1u);
  // The fired flag is down again once the pass has returned, while the watchdog counter keeps the
  // event.
  EXPECT_EQ(st.watchdog_fired, 0);
  // The bound is deliberately loose: the run may overshoot the limit of 1000 cycles, but must stop
  // long before a hundred times that.
  EXPECT_LT(st.guest_cycles_last, 100000u);
}

// 999 is one below the value 1000 that the previous test sees accepted. The routine then completes
// as usual and nothing is printed about the ignored setting.
TEST_F(RenderTransaction, OutOfRangeWatchdogValuesKeepTheDefaultSilently) {
  ::setenv("PSX_RENDER_PASS_WATCHDOG", "999", 1);
  Span span = put_drawing_routine();
  RenderPassRequest req = request();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::unsetenv("PSX_RENDER_PASS_WATCHDOG");
}

TEST_F(RenderTransaction, EightLeakedWritesDisablePassesForTheSession) {
  Span span = put_drawing_routine();
  RenderPassRequest req = request();
  g_leaks_per_pass = 4;  // counted at begin and after the guest: 4 per pass
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 0);
  // After the first pass the session has 4 faults, below the limit of 8, so passes are still
  // available. The second pass brings the count to 8 and disables them.
  EXPECT_EQ(psx_mod_render_pass_status(), 0u);
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: render pass rolled back (VRAM write outside the pass rect)\n"), std::string::npos);
  EXPECT_NE(err.find("kestralon: render passes disabled for this session after 8 faults\n"), std::string::npos)
      << err;
  RenderPassStats st{};
  render_pass_get_stats(&st);
  EXPECT_EQ(st.vram_leaks, 8u);
  EXPECT_EQ(st.disabled, 1);
  // The fault budget is shared: leaks from plain passes shut all four classes, not just their own.
  for (int cls = 0; cls < 4; ++cls) EXPECT_EQ(transaction_status(cls), 3) << cls;
  // With the leaks stopped, the next refusal can come only from the disabled session, which the
  // reason "status" and the code 3 confirm.
  g_leaks_per_pass = 0;
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 0);
  render_pass_get_stats(&st);
  EXPECT_STREQ(st.last_failure.reason, "status");
  EXPECT_EQ(st.last_failure.status, 3u);
  // The disabled state lasts until the session is reset; ending the leaks is not enough.
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), 0u);
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 1);
}

TEST_F(RenderTransaction, RequestsAreCheckedBeforeAnythingRuns) {
  Span span = put_drawing_routine();
  // The kind decides whether alpha 0 is legal: a plain pass refuses it, an eye pass takes it. The
  // size and the rectangle are checked for both kinds.
  const struct {
    const char* what;
    RenderPassRequest req;
    int kind;
    int kept;
  } cases[] = {
      {"plain alpha 0", {16, 0, 0, 0, 320, 240}, kRenderPassPlain, 0},
      {"plain alpha 65536", {16, 65536, 0, 0, 320, 240}, kRenderPassPlain, 0},
      {"struct size 15", {15, 100, 0, 0, 320, 240}, kRenderPassPlain, 0},
      {"width 0", {16, 100, 0, 0, 0, 240}, kRenderPassPlain, 0},
      {"height 0", {16, 100, 0, 0, 320, 0}, 0, 0},
      {"eye with alpha 0", {16, 0, 0, 0, 320, 240}, 0, 1},
      {"plain alpha 65535", {16, 65535, 0, 0, 320, 240}, kRenderPassPlain, 1},
  };
  for (const auto& c : cases) {
    // argument_refused accumulates over the cases, so each case is judged by the difference from
    // this snapshot.
    RenderPassStats before{};
    render_pass_get_stats(&before);
    EXPECT_EQ(render_transaction(&cpu, &c.req, run_span, &span, c.kind), c.kept) << c.what;
    RenderPassStats st{};
    render_pass_get_stats(&st);
    EXPECT_EQ(st.argument_refused - before.argument_refused, c.kept ? 0u : 1u) << c.what;
    if (!c.kept) {
      EXPECT_STREQ(st.last_failure.reason, "arguments") << c.what;
      EXPECT_EQ(st.last_failure.status, 0u) << c.what;
    }
  }
  // The refusal keeps the class's availability code: without a renderer 1.
  render_pass_renderer_install(nullptr);
  // Alpha 0 is wrong and the renderer is gone as well. The recorded status 1 shows that
  // availability is still looked up for a refused request.
  RenderPassRequest bad{16, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass(&cpu, &bad, run_span, &span), 0);
  RenderPassStats st{};
  render_pass_get_stats(&st);
  EXPECT_EQ(st.last_failure.status, 1u);
  RenderPassRequest good = request();
  // A valid request gets past the argument check, so here the missing renderer is what refuses it
  // and the reason changes from "arguments" to "status".
  EXPECT_EQ(psx_mod_render_pass(&cpu, &good, run_span, &span), 0);
  render_pass_get_stats(&st);
  EXPECT_STREQ(st.last_failure.reason, "status");
  // A lockstep record or replay must see the game as it ran.
  render_pass_renderer_install(&kStandIn);
  for (int mode : {1, 2}) {
    g_ls_mode = mode;
    EXPECT_EQ(transaction_status(0), 4) << mode;
    EXPECT_EQ(transaction_status(1), 4) << mode;
  }
  g_ls_mode = 0;
  EXPECT_EQ(transaction_status(0), 0);
  // Outside a pass a span does not run and is not counted.
  EXPECT_EQ(psx_mod_run_guest_span(&cpu, span.start, span.stop), 0);
  render_pass_get_stats(&st);
  // Refused requests never reach run_span, and the call outside a pass adds to neither counter.
  // That leaves one span for the eye at alpha 0 and one for the plain pass at 65535.
  EXPECT_EQ(st.spans + st.span_failures, 2u);  // the two kept passes above
}

}  // namespace

namespace {
// A callback that leaves a host nesting counter unbalanced.
int unbalanced(CPUState*, void*, uint32_t) {
  // The missing decrement is the point: the callback reports success, so only the verification can
  // notice that the depth has changed.
  ++g_host_store_depth;
  return 1;
}
}  // namespace

TEST_F(RenderTransaction, VerificationCatchesAnUnbalancedPass) {
  ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  // Saved before the passes so that the final check does not depend on the depth the fixture
  // starts with.
  const int depth = g_host_store_depth;
  const RenderPassRequest plain{16, 100, 0, 0, 320, 240}, eye{16, 0, 0, 0, 320, 240};
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_transaction(&cpu, &plain, unbalanced, nullptr, kRenderPassPlain), 1);  // keeps its answer
  EXPECT_EQ(render_transaction(&cpu, &eye, unbalanced, nullptr, 1), 0);                   // an eye is discarded
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_host_store_depth, depth);  // the rollback repaired it
  RenderPassStats st{};
  render_pass_get_stats(&st);
  // Both calls are checked and both mismatch, even though the plain pass is kept and the eye pass
  // is not.
  EXPECT_EQ(st.verify_mismatch, 2u);
  EXPECT_EQ(st.verify_checks, 2u);
  EXPECT_EQ(st.aborted, 0u);  // a mismatch is not a fault
  ::unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderTransaction, PlansOpenAGenerationForTheNextPass) {
  uint32_t phases[16] = {};
  // A bad period or offset and a zero capacity plan nothing. Otherwise the result is the number of
  // phases wanted, cut to the capacity: three wanted with room for two gives 2.
  const struct {
    const char* what;
    uint32_t period, offset, capacity;
    uint32_t planned;
  } cases[] = {
      {"period 0", 0, 0, 16, 0}, {"period 9", 9, 0, 16, 0}, {"offset 9", 1, 9, 16, 0},
      {"no room", 1, 0, 0, 0},   {"two of three", 2, 1, 2, 2}, {"all three", 1, 0, 16, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(psx_mod_render_pass_plan(c.period, c.offset, phases, c.capacity), c.planned) << c.what;
  // The array holds the phases of the last case, which planned all three. The middle one is
  // halfway between two frames, 32768 of 65536.
  EXPECT_EQ(phases[1], 32768u);
  RenderPassStats st{};
  render_pass_get_stats(&st);
  // Just the last two cases count as plans: they planned 2 + 3 = 5 phases and wanted 3 + 3 = 6.
  // The four refused cases add nothing, not even to wanted.
  EXPECT_EQ(st.plans, 2u);
  EXPECT_EQ(st.planned, 5u);
  EXPECT_EQ(st.wanted, 6u);
  // A planned phase runs as a plain pass; the plan serial is in its record.
  Span span = put_drawing_routine();
  RenderPassRequest req = request(phases[0]);
  EXPECT_EQ(psx_mod_render_pass(&cpu, &req, run_span, &span), 1);
  // Unavailable passes are not planned.
  render_pass_renderer_install(nullptr);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
  EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
  EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
}

namespace {
int g_fast = 0, g_rewind = 0, g_resim = 0;
// The callbacks read the globals when they are called, so a test can change a state without
// installing the link again.
const RenderPassSessionLink kSession = {[] { return g_fast; }, [] { return g_rewind; }, [] { return g_resim; }};
}  // namespace

TEST_F(RenderTransaction, TheProgramsOwnStatesBlockPasses) {
  render_pass_session_link_install(&kSession);
  // Fast alone gives 5, while rewind or resim gives 4. When fast and rewind are both set the
  // answer is 4, so rewind takes precedence.
  const struct {
    int fast, rewind, resim, status;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 5}, {0, 1, 0, 4}, {0, 0, 1, 4}, {1, 1, 0, 4}};
  for (const auto& c : cases) {
    g_fast = c.fast;
    g_rewind = c.rewind;
    g_resim = c.resim;
    EXPECT_EQ(transaction_status(0), c.status) << c.fast << c.rewind << c.resim;
    EXPECT_EQ(transaction_status(1), c.status) << c.fast << c.rewind << c.resim;
  }
  // Without the link g_fast is no longer consulted, so setting it to 1 leaves passes available.
  render_pass_session_link_install(nullptr);
  g_fast = 1;
  EXPECT_EQ(transaction_status(0), 0);
}

// ---- The render-pass rate and the per-frame passes ----

namespace {
// Plays the host's side of the rate link: it supplies one option text and logs the setter calls in
// the order they arrive.
struct RateHost {
  const char* option = nullptr;  // null: the option does not exist
  std::vector<std::string> calls;
};
RateHost g_rate;
const RenderPassRateLink kRateLink = {
    [](const char* package, const char* feature, const char* key, char* out, size_t size) {
      // Answers for a single package, feature and key. Any other combination, or a null option,
      // reports that the option does not exist.
      if (!g_rate.option || std::string(package) + "/" + feature + "/" + key != "pkg/smooth/rate") return 0;
      std::snprintf(out, size, "%s", g_rate.option);
      return 1;
    },
    [](uint32_t v) {
      // Logged before the value is judged, here and in the two setters below, so a refused value
      // still appears in the list.
      g_rate.calls.push_back("source " + std::to_string(v));
      return v <= 1 ? 1 : 0;
    },
    [](uint32_t v) {
      g_rate.calls.push_back("blend " + std::to_string(v));
      return v <= 2 ? 1 : 0;
    },
    [](uint32_t v) {
      g_rate.calls.push_back("rate " + std::to_string(v));
      // Accepts 0 and the range 60 to 1000: 90 passes, 30 is refused.
      return v == 0 || (v >= 60 && v <= 1000) ? 1 : 0;
    },
};
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}
}  // namespace

TEST_F(RenderTransaction, ActivationTakesTheRateFromTheModOption) {
  render_pass_rate_link_install(&kRateLink);
  // Text that is not wholly a number, such as "120fps", falls back to rate 0, and so does a number
  // too large for 32 bits. A well-formed 30 is passed on, and the setter's refusal becomes the
  // result. Flip 2 stops the sequence after the source call, before blend and rate.
  const struct {
    const char* option;
    uint32_t flip;
    int result;
    const char* calls;
  } cases[] = {
      {nullptr, 0, 1, "source 1, blend 2, rate 0"},
      {"display", 1, 1, "source 1, blend 2, rate 0"},
      {"120fps", 0, 1, "source 1, blend 2, rate 0"},
      {"90", 0, 1, "source 1, blend 2, rate 90"},
      {"99999999999", 0, 1, "source 1, blend 2, rate 0"},
      {"30", 0, 0, "source 1, blend 2, rate 30"},  // refused by the setter
      {"90", 2, 0, "source 1"},                    // the flip rule refuses 2
  };
  for (const auto& c : cases) {
    // A new RateHost also empties the call log, so each case sees its own calls alone.
    g_rate = RateHost{c.option, {}};
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "smooth", "rate", c.flip), c.result) << c.option;
    EXPECT_EQ(joined(g_rate.calls), c.calls) << (c.option ? c.option : "(none)");
  }
  // Without the texts no option is asked for.
  g_rate = RateHost{"90", {}};
  EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, "smooth", "rate", 0), 1);
  EXPECT_EQ(joined(g_rate.calls), "source 1, blend 2, rate 0");
  // The fixture's own TearDown takes out the renderer only, so a test that installs this link
  // removes it itself.
  render_pass_rate_link_install(nullptr);
}

TEST_F(RenderTransaction, FramesRunThePlannedPassesAndCrossfadeWhileDisabled) {
  render_pass_rate_link_install(&kRateLink);
  g_rate = RateHost{};
  Span span = put_drawing_routine();
  RenderPassFrameRequest req{20, 1, 0, 0, 0, 320, 240};
  RenderPassFrameRequest small = req;
  // The frame request is 20 bytes long, and 16, the size of a single-pass request, is refused.
  small.struct_size = 16;
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &small, run_span, &span), 0);
  RenderPassFrameRequest flat = req;
  flat.h = 0;
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &flat, run_span, &span), 0);
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &req, nullptr, &span), 0);
  // The stand-in plans three phases: three passes kept.
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &req, run_span, &span), 3);
  // Three ends for three kept passes: the three refused calls before them never started one.
  EXPECT_EQ(g_pass_ends, 3);
  // Frames that run their passes normally leave the blend setting alone.
  EXPECT_TRUE(g_rate.calls.empty()) << joined(g_rate.calls);

  // Eight leaks disable passes: the next frame crossfades, once.
  g_leaks_per_pass = 4;
  // Captured and thrown away to keep the expected rollback messages out of the test output.
  testing::internal::CaptureStderr();
  RenderPassRequest one{16, 32768, 0, 0, 320, 240};
  psx_mod_render_pass(&cpu, &one, run_span, &span);
  psx_mod_render_pass(&cpu, &one, run_span, &span);
  testing::internal::GetCapturedStderr();
  g_leaks_per_pass = 0;
  // Asserted, not merely expected, because the crossfade checks below mean nothing unless passes
  // really are disabled.
  ASSERT_EQ(psx_mod_render_pass_status(), 3u);
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &req, run_span, &span), 0);
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &req, run_span, &span), 0);
  EXPECT_EQ(render_pass_rate_crossfading(), 1);
  // Two frames were refused but the log holds one entry: the blend mode is changed on entering the
  // crossfade, not on every frame.
  EXPECT_EQ(joined(g_rate.calls), "blend 1");
  // A new session runs passes again, held between real frames.
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &req, run_span, &span), 3);
  EXPECT_EQ(render_pass_rate_crossfading(), 0);
  // The log was not cleared, so it shows the whole round trip: blend 1 when the crossfade began
  // and a single blend 2 when passes resumed.
  EXPECT_EQ(joined(g_rate.calls), "blend 1, blend 2");
  render_pass_rate_link_install(nullptr);
}
