// The GPU's snapshot section: its sizes in ordinary play and queue mode, the
// checks every load makes, what a load re-sends to the renderer, and the
// helpers for digests and co-simulation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu_test_util.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

using namespace gpu_test;

namespace {

const std::string kArea = "gp0 E3000000/E407FFFF\n";

std::vector<uint8_t> section() {
  std::vector<uint8_t> s(gpu_snapshot_bytes());
  EXPECT_EQ(gpu_snapshot_write(s.data()), 1);
  return s;
}

void put32(std::vector<uint8_t>& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class GpuSnapshot : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    psx::env_cache_reset_for_tests();
  }
};

TEST_F(GpuSnapshot, OrdinarySectionIsTheTaggedRegisterBlock) {
  gpu_script(kArea + "gp0 E1000205/E5000C08\ngp1 05000040\n");
  std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 296u);
  EXPECT_EQ(std::memcmp(s.data() + 288, "GPR1", 4), 0);
  EXPECT_EQ(gpu_snapshot_validate(s.data(), 296), 1);
  EXPECT_EQ(gpu_snapshot_validate(s.data(), 295), 0);

  struct Bad {
    const char* what;
    std::size_t at;
    uint32_t value;
  };
  // Every load checks every range, in ordinary play too.
  const Bad cases[] = {
      {"tag", 288, 0x31525048u},
      {"texture page x 40", 0, 40},
      {"present hold word without bit 9", 280, 3},
      {"drawing area at 1024", 56, 1024},
      {"seventeen words collected", 208, 17},
      {"GP0 state 5", 140, 5},
  };
  for (const Bad& b : cases) {
    std::vector<uint8_t> bad = s;
    put32(bad, b.at, b.value);
    EXPECT_EQ(gpu_snapshot_validate(bad.data(), 296), 0) << b.what;
    EXPECT_EQ(gpu_snapshot_read(bad.data(), 296), 0) << b.what;
  }
}

TEST_F(GpuSnapshot, ReadRestoresTheStateAndResendsTheRenderer) {
  gpu_script(kArea + "gp0 E1000205/E5000C08\n");
  const std::vector<uint8_t> saved = section();
  gpu_script("gp0 E3000000/E4000000/E1000000\n");
  EXPECT_NE(section(), saved);
  log_sink().clear();
  ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
  EXPECT_EQ(section(), saved);
  EXPECT_EQ(log_lines("gr set_draw_area").size(), 1u);
  EXPECT_EQ(log_lines("gr set_dither 1").size(), 1u);
  EXPECT_EQ(log_lines("gr vram_upload_open 0").size(), 1u);
}

TEST_F(GpuSnapshot, AStateSavedDuringACpuToVramTransferReopensTheUpload) {
  // A 4 x 2 rectangle: four data words, one sent.
  gpu_script(kArea + "gp0 A0000000/00100010/00020004/11112222\n");
  const std::vector<uint8_t> mid = section();
  gpu_script(kArea);
  log_sink().clear();
  ASSERT_EQ(gpu_snapshot_read(mid.data(), static_cast<uint32_t>(mid.size())), 1);
  EXPECT_EQ(log_lines("gr vram_upload_open 1").size(), 1u);
  // The rest of the words complete it.
  const Lines out = gpu_script_run("gp0 33334444/55556666/77778888\n");
  EXPECT_EQ(gpu_vram_peek(0x10 + 3, 0x11), 0x7777u);
}

TEST_F(GpuSnapshot, QueueModeAddsTheFifoBlock) {
  setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-vram-upload", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "route", 1);
  psx::env_cache_reset_for_tests();
  gpu_script(kArea);
  std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 296u + 236u);
  EXPECT_EQ(std::memcmp(s.data() + 296, "GSQ1", 4), 0);
  std::vector<uint8_t> bad = s;
  put32(bad, 296 + 204, 300);
  EXPECT_EQ(gpu_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  put32(bad, 296 + 204, static_cast<uint32_t>(-5000));
  EXPECT_EQ(gpu_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 1);
  EXPECT_EQ(gpu_snapshot_validate(s.data(), 296), 0) << "an ordinary section in queue mode";
}

TEST_F(GpuSnapshot, DigestAndDumpHelpers) {
  gpu_script(kArea);
  std::vector<uint8_t> s = section();
  std::vector<uint8_t> masked = s;
  gpu_snapshot_mask_present_helpers(masked.data(), 295);
  EXPECT_EQ(masked, s) << "shorter than the register block: unchanged";
  gpu_snapshot_mask_present_helpers(masked.data(), static_cast<uint32_t>(masked.size()));
  for (std::size_t i = 0; i < masked.size(); ++i)
    EXPECT_EQ(masked[i], (i >= 276 && i < 288) ? 0 : s[i]) << i;

  char line[4096];
  gpu_cosim_dump(line, sizeof line);
  const std::string text = line;
  EXPECT_EQ(text.rfind(" texpage_x 0 texpage_y 0", 0), 0u) << text;
  EXPECT_NE(text.find(" gp0_cmd_buf15 00000000"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  char tiny[12];
  gpu_cosim_dump(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, " texpage_x ");
}

}  // namespace

namespace {

// Render-pass checkpoints: a pass's drawing state changes are undone, the
// state hash sees the poll count, and queue mode takes no checkpoint.
TEST_F(GpuSnapshot, PassCheckpointRestoresOnceAndKeepsTheHash) {
  gpu_script(kArea + "gp0 E1000205/E5000C08\n");
  // A restore without a checkpoint changes nothing.
  const uint64_t h0 = gpu_pass_state_hash();
  ASSERT_NE(h0, 0u);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), h0);

  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  gpu_script("gp0 E3000000/E4000000/E1000000/E5000000\n");
  EXPECT_NE(gpu_pass_state_hash(), h0);
  log_sink().clear();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), h0);
  EXPECT_EQ(log_lines("gr set_draw_area").size(), 1u);
  // The checkpoint is gone: a second restore does not undo later drawing.
  gpu_script("gp0 E5000001\n");
  const uint64_t h1 = gpu_pass_state_hash();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), h1);

  // The poll count alone changes the hash.
  (void)gpu_read_gpustat();
  EXPECT_NE(gpu_pass_state_hash(), h1);

  // Projective drawing needs the switch, an open scope and an active pass;
  // a second begin keeps the one scope.
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  psx_mod_set_render_projective(1);
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  g_psx_render_pass_active = 1;
  EXPECT_EQ(gpu_render_projective_enabled(), 1);
  gpu_render_projective_end();
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  g_psx_render_pass_active = 0;
  psx_mod_set_render_projective(0);
}

// A render pass re-runs the game's drawing; the scene evidence its runs
// leave behind is replaced by the checkpoint's, so every run and the frame
// after the pass decide the scene as the presented frame did.
TEST_F(GpuSnapshot, PassRestoreTransfersTheSceneEvidence) {
  gpu_script(kArea);
  ws_bdx.frame = 41;
  ws_bdx.masks[7] = 0x5u;
  ws_bdx.rects = 3;
  ws_gte_frame = 41;
  ws_gte_count = 900;
  ws_scene_latch[2] = 1;
  s_ws_scene_hold[1] = 1;
  ws_ovh_frame = 41;
  ws_ovh_count = 5;
  ws_last_ovh_stamp = 41;
  ws_sust_ovh_stamp = 40;
  ws_world_scale[1] = 77;
  s_ws_fmv_cached = 1;
  // Without a checkpoint the transfer has nothing to copy.
  gpu_pass_scene_transfer();
  EXPECT_EQ(ws_gte_count, 900);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  ws_bdx = WsBdx{};
  ws_gte_frame = ws_gte_count = 0;
  ws_scene_latch[2] = 0;
  s_ws_scene_hold[1] = 0;
  ws_ovh_frame = ws_ovh_count = ws_last_ovh_stamp = ws_sust_ovh_stamp = 0;
  ws_world_scale[1] = 0;
  s_ws_fmv_cached = 0;
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(ws_bdx.frame, 41);
  EXPECT_EQ(ws_bdx.masks[7], 0x5u);
  EXPECT_EQ(ws_bdx.rects, 3);
  EXPECT_EQ(ws_gte_frame, 41);
  EXPECT_EQ(ws_gte_count, 900);
  EXPECT_EQ(ws_scene_latch[2], 1u);
  EXPECT_EQ(s_ws_scene_hold[1], 1u);
  EXPECT_EQ(ws_ovh_frame, 41);
  EXPECT_EQ(ws_ovh_count, 5);
  EXPECT_EQ(ws_last_ovh_stamp, 41);
  EXPECT_EQ(ws_sust_ovh_stamp, 40);
  EXPECT_EQ(ws_world_scale[1], 77);
  EXPECT_EQ(s_ws_fmv_cached, 1);
  gpu_script("");
}

// A render pass re-runs the game's drawing, which tags packets and walks
// the game's lists again; the restore puts back every tag table with its
// flags and the UI prepass result (records, nodes, rank, dense, the shared
// copy), and its node lookup works on the restored nodes.
TEST_F(GpuSnapshot, PassRestorePutsBackTheTagTablesAndTheUiPrepass) {
  gpu_script(kArea);
  ws_tags_reset();
  ws_ui_prepass_clear();
  ws_hud_anchor_tags[5] = WsFlagTag{0x1234, 40, 1, 1, 0, 4, 99};
  ws_background_tags[9] = WsFlagTag{0x2000, 41, 0, 1, 0, 3, 7};
  ws_feedback_rect_tags[3] = WsRectTag{0x3000, 41, 1, 1, 4, 11};
  ws_tags[2].key = 0x4000;
  ws_background_tags_used = 1;
  ws_background_tag_frame = 41;
  ws_ui_prepass_nodes[0] = WsUiNode{0x500, 0x01000600u, 1, 0xABCu};
  ws_ui_prepass_nodes[1] = WsUiNode{0x100, 0x00000500u, 0, 0x1u};
  ws_ui_prepass_node_count = 2;
  ws_ui_prepass[0].key = 0x504;
  ws_ui_prepass[0].anchor_x = 160;
  ws_ui_prepass_count = 1;
  ws_ui_prepass_rank = 3;
  ws_auto_ui_dense = 1;
  ws_shared_ui_copy = 0;
  const uint32_t gen = ws_ui_prepass_gen;
  ASSERT_NE(ws_ui_prepass_find_node(0x500), nullptr);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);

  // What the pass leaves: other tags, a fresh walk of another list.
  ws_tags_reset();
  ws_reveal_clear_tags[1] = WsFlagTag{0x7000, 42, 0, 1, 0, 4, 1};
  ws_ui_prepass_clear();
  ws_ui_prepass_nodes[0] = WsUiNode{0x900, 0x00FFFFFFu, 0, 0x1u};
  ws_ui_prepass_node_count = 1;
  ASSERT_NE(ws_ui_prepass_find_node(0x900), nullptr);
  ws_shared_ui_copy = -1;

  gpu_pass_checkpoint_restore();
  EXPECT_EQ(ws_hud_anchor_tags[5].key, 0x1234u);
  EXPECT_EQ(ws_hud_anchor_tags[5].anchor, 1);
  EXPECT_EQ(ws_background_tags[9].key, 0x2000u);
  EXPECT_EQ(ws_feedback_rect_tags[3].key, 0x3000u);
  EXPECT_EQ(ws_tags[2].key, 0x4000u);
  EXPECT_EQ(ws_reveal_clear_tags[1].used, 0) << "the pass's own tag is gone";
  EXPECT_EQ(ws_background_tags_used, 1);
  EXPECT_EQ(ws_background_tag_frame, 41u);
  EXPECT_EQ(ws_ui_prepass_node_count, 2);
  EXPECT_EQ(ws_ui_prepass_count, 1);
  EXPECT_EQ(ws_ui_prepass[0].anchor_x, 160);
  EXPECT_EQ(ws_ui_prepass_rank, 3);
  EXPECT_EQ(ws_auto_ui_dense, 1);
  EXPECT_EQ(ws_ui_prepass_gen, gen);
  EXPECT_EQ(ws_shared_ui_copy, 0);
  const WsUiNode* n = ws_ui_prepass_find_node(0x100);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->header, 0x00000500u);
  EXPECT_EQ(ws_ui_prepass_find_node(0x900), nullptr);
  ws_tags_reset();
  ws_ui_prepass_clear();
  ws_shared_ui_copy = -1;
  gpu_script("");
}

TEST_F(GpuSnapshot, QueueModeTakesNoCheckpointAndHashesZero) {
  setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-vram-upload", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "route", 1);
  psx::env_cache_reset_for_tests();
  gpu_script(kArea);
  EXPECT_EQ(gpu_pass_checkpoint_save(), 0);
  EXPECT_EQ(gpu_pass_state_hash(), 0u);
}

}  // namespace
