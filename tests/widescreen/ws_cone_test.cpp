// Aspect-cone, angle, cull-scale and SXY sites against real guest memory
// (the camera's forward vector, queue counts, object types and fold words).
#include <gtest/gtest.h>

#include "core/core_fixture.h"
#include "core/memory.h"
#include "core/psx_links.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"

namespace {

uint64_t g_frame = 9000;
const PsxHostLink kHost = {&g_frame};
WsDisplayFacts g_display{};
const WsGpuLink kGpu = {[](int32_t*, int32_t*, int32_t*, int32_t*) {},
                        [](WsDisplayFacts* out) { *out = g_display; }, [](uint32_t) { return 0; }};

constexpr uint32_t kForward = 0x80050000;
constexpr uint32_t kQueue = 0x80060000;
constexpr uint32_t kObject = 0x80070000;
constexpr uint32_t kSite = 0x80080000;
// slt v0, a0, a1 (site word; the cone matches sites by address).
constexpr uint32_t kSlt = 0x0085102Au;

class WsConeTest : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    psx_link_install_host(&kHost);
    ws_link_install_gpu(&kGpu);
    g_display = {};
    g_display.enabled = 1;
    g_display.width = 320;
    g_display.x1 = 0x260;
    g_display.x2 = 0x260 + 2560;
    g_display.hres1 = 1;
    ws_state_reset();
    ws_scene_reset();
    // Camera looking along +Z (Q12), the object queue at 10 of 16.
    psx_write_half(kForward + 0, 0);
    psx_write_half(kForward + 2, 4096);
    psx_write_half(kForward + 4, 0);
    psx_write_half(kQueue, 10);
    psx_write_byte(kObject + 8, 3);  // type 3
  }
  void TearDown() override {
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                           0, 0, 0, nullptr, nullptr, nullptr);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ws_state_reset();
    ws_link_install_gpu(nullptr);
    CoreFixture::TearDown();
  }
  void cone(uint32_t guard, uint32_t capacity, uint32_t hysteresis = 0) {
    const uint32_t addr[] = {kSite}, word[] = {kSlt}, th[] = {724};  // cos 45 degrees
    const uint32_t obj[] = {16}, x[] = {8}, z[] = {9}, y[] = {10}, guards[] = {guard};
    const uint32_t offsets[] = {0, 2, 4}, counts[] = {kQueue, 0, 0}, caps[] = {capacity, 0, 0},
                   masks[] = {1u << 3, 0, 0};
    gpu_ws_set_aspect_cone(addr, word, th, obj, x, z, y, guards, 1, kForward, offsets, 8, hysteresis, 4, counts, caps,
                           masks);
  }
  void widen() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
  }
  // A point 100 deep at lateral x: the 4:3 cone holds |x| <= 100 (tan 45),
  // the widened one (M' 53) up to 133.
  int result(int plain, int x) {
    ++g_frame;
    return psx_ws_aspect_cone_result(kSite, plain, static_cast<int32_t>(kObject), x, 100, 0);
  }
};

TEST_F(WsConeTest, AngleScaleAndConeContainment) {
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604);
  EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023);
  EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);

  // addiu v0, zero, 512 at an angle site.
  const uint32_t addr[] = {0x80010000}, addiu[] = {0x24020200u};
  gpu_ws_set_angle_sites(addr, addiu, 1);
  uint32_t slot = 0;
  EXPECT_EQ(psx_ws_angle_site(0x80010000, addiu[0], &slot), 1);
  EXPECT_EQ(slot, 512u);  // 4:3: unchanged
  widen();
  EXPECT_EQ(psx_ws_angle_site(0xA0010000, addiu[0], &slot), 1);
  EXPECT_EQ(slot, 604u);
  EXPECT_EQ(psx_ws_angle_site(0x80010000, addiu[0] + 1, &slot), 0);
  EXPECT_EQ(ws_angle_stats.calls, 2u);
  EXPECT_EQ(ws_angle_stats.identities, 1u);
  EXPECT_EQ(ws_angle_stats.max_widened, 604);

  EXPECT_EQ(psx_ws_cull_scale(160, 160), 213);
  const uint32_t s_addr[] = {0x80020000}, slt[] = {kSlt}, rt_flag[] = {1}, half[] = {160};
  gpu_ws_set_cull_scale_sites(s_addr, slt, rt_flag, half, 1);
  EXPECT_EQ(psx_ws_cull_scale_site(0x80020000, kSlt, 200, 160, &slot), 1);
  EXPECT_EQ(slot, 1u);  // 200 < 213

  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 100, 0, 0, 4096, 0, 724, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(120, 100, 0, 0, 4096, 0, 724, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(120, 100, 0, 0, 4096, 0, 724, 53), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(120, -100, 0, 0, 4096, 0, 724, 53), 0);  // behind
  EXPECT_EQ(psx_ws_aspect_cone_contains(10, 100, 0, 0, 0, 4096, 724, 53), 0);    // degenerate forward
}

TEST_F(WsConeTest, ConeKeepsTheWidenedBand) {
  cone(/*guard=*/0, 16);
  EXPECT_EQ(result(1, 120), 1);  // 4:3: the game's own answer
  widen();
  EXPECT_EQ(result(1, 120), 0);  // in the widened band
  EXPECT_EQ(result(1, 200), 1);  // outside even the widened cone
  EXPECT_EQ(result(0, 500), 0);  // the game keeps it: no cone test
  WsAspectConeSiteDebug d{};
  ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &d), 1);
  EXPECT_EQ(d.address, (kSite & 0x1FFFFFFF) | 0x80000000u);
  EXPECT_EQ(d.calls, 4u);
  EXPECT_EQ(d.identity_43, 1u);
  EXPECT_EQ(d.visible_keep, 1u);  // no guard pixels: the widened cone is the visible one
  EXPECT_EQ(d.guard_keep, 0u);
  EXPECT_EQ(d.outside_reject, 1u);
  EXPECT_EQ(d.vanilla_keep, 1u);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, &d), 0);
}

TEST_F(WsConeTest, HysteresisNeedsAVisibleObject) {
  cone(0, 16, /*hysteresis=*/30);
  widen();
  EXPECT_EQ(result(1, 150), 1);  // not visible before: rejected
  EXPECT_EQ(result(1, 120), 0);  // visible now
  EXPECT_EQ(result(1, 150), 0);  // kept by the hysteresis band
  // A 4:3 frame forgets every visible object.
  gpu_ws_configure(4, 3, 0, 0, 1);
  EXPECT_EQ(result(1, 150), 1);
  widen();
  EXPECT_EQ(result(1, 150), 1);
}

TEST_F(WsConeTest, QueueGuardedBand) {
  cone(/*guard=*/1, 16);
  widen();
  // 20 guard pixels: M' 73, the visible cone at 53 (|x| <= 133), the guarded
  // band up to 73 (|x| <= 145).
  gpu_ws_set_cull_guard_pixels(20);
  EXPECT_EQ(result(1, 140), 0);  // queue at 10, below 16 - 4
  psx_write_half(kQueue, 12);
  EXPECT_EQ(result(1, 140), 1);  // the queue reached capacity minus reserve
  psx_write_byte(kObject + 8, 5);
  EXPECT_EQ(result(1, 140), 0);  // a type in no queue keeps
  psx_write_byte(kObject + 8, 3);
  EXPECT_EQ(result(1, 90), 0);   // inside the 4:3 cone: no queue check
  // The interpreter's entry reads the registers of the CPU.
  CPUState cpu{};
  cpu.gpr[16] = kObject;
  cpu.gpr[8] = 140;
  cpu.gpr[9] = 100;
  uint32_t slot = 7;
  EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt, 1, &slot), 1);
  EXPECT_EQ(slot, 1u);  // the queue is still full
  EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt + 1, 1, &slot), 0);
}

uint32_t fold_word(uint32_t address) { return address > 0x7FFFFF ? 0xFFFFFFFFu : psx_read_word(0x80000000u | address); }

TEST_F(WsConeTest, SxyFoldNeedsItsWholePattern) {
  // and t0,a0,t7 / and t0,a1,t0 / and t0,t0,a2 / beq t0,zero
  const uint32_t words[] = {0x008F4024u, 0x00A84024u, 0x01064024u, 0x1100FFFFu};
  for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80001000 + 4 * i, words[i]);
  const uint32_t kinds[] = {3}, folds[] = {0x80001000, 0x80001004, 0x80001008, 0},
                 fwords[] = {words[0], words[1], words[2], 0}, regs[] = {4, 5, 6, 0}, cons[] = {0x8000100C},
                 cwords[] = {words[3]};
  EXPECT_EQ(gpu_ws_set_sxy_cull_sites(kinds, folds, fwords, regs, cons, cwords, 1), 1);
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80001004, words[1], fold_word), 5);
  psx_write_word(0x8000100C, 0);  // the consumer changed
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80001004, words[1], fold_word), 0);
  EXPECT_EQ(fold_word(0x800000), 0xFFFFFFFFu);

  widen();
  // Bit 15 set in the fold (off screen left): kept only beyond -M.
  EXPECT_EQ(psx_ws_cull_sxy_and(0xFFFFFFFFu, 0x0000FFF0u) & 0x8000u, 0u);        // x = -16: widened away
  EXPECT_EQ(psx_ws_cull_sxy_and(0xFFFFFFFFu, 0x0000FF00u) & 0x8000u, 0x8000u);  // x = -256: still out
}

}  // namespace
