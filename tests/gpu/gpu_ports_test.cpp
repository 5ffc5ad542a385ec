// GP0 intake and execution, GP1, GPUSTAT/GPUREAD and the vertical blank,
// driven through the memory bus with the recording back end.
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_test_util.h"
#include "render/gl/gl_gpu_link.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_gpu_link.h"
#include "support/fatal_report.h"

using gpu_test::gpu_script;
using gpu_test::gpu_script_run;
using gpu_test::Lines;
using gpu_test::only;

namespace {

// Runs scripts of port writes and reads and compares the log they return, in which register reads,
// VRAM dumps, interrupts, presents and back-end calls appear as text lines in the order they
// happen. The helper only() keeps the lines that begin with a given prefix, so "vram" does not
// pick up "gr vram_transfer_in". Scripts run through gpu_script start from a reset GPU; those run
// through gpu_script_run continue from the current state, so tests that work in steps reset once
// and then use it. A few tests skip the log and call the GPU's functions directly.
TEST(GpuTransfer, UploadWritesVramAndCommitsOnceIgnoringTheOddHighHalf) {
  const Lines out = gpu_script(
      "gp0 A0000000/0/00010003/7FFF001F/ABCD03E0\n"
      "dump vram 0 0 4 1\n");
  EXPECT_EQ(only(out, "vram"), Lines{"vram 001F 7FFF 03E0 0000"});
  EXPECT_EQ(only(out, "gr vram_transfer_in"), Lines{"gr vram_transfer_in 0 0 3 1"});
  // The back end is told of the upload before its data and after its commit.
  EXPECT_EQ(only(out, "gr vram_upload_open"),
            (Lines{"gr vram_upload_open 1", "gr vram_upload_open 0"}));
}

TEST(GpuTransfer, RectangleWrapsAtTheRightAndBottomEdges) {
  const Lines out = gpu_script(
      "gp0 A0000000/01FF03FE/00020004/00020001/00040003/00060005/00080007\n"
      "dump vram 1022 511 4 1\n"
      "dump vram 1022 0 4 1\n"
      "dump vram 2 511 1 1\n");
  EXPECT_EQ(only(out, "vram"), (Lines{"vram 0001 0002 0003 0004", "vram 0005 0006 0007 0008",
                                      "vram 0000"}));
  // The back end gets one rectangle with its size unsplit, although 1022 + 4 passes the right
  // edge.
  EXPECT_EQ(only(out, "gr vram_transfer_in"), Lines{"gr vram_transfer_in 1022 511 4 2"});
}

TEST(GpuTransfer, MaskCheckKeepsMaskedPixelsAndSetMaskMarksNewOnes) {
  const Lines out = gpu_script(
      "gp0 A0000000/0/00010002/8001ffff\n"  // (0,0) = FFFF masked, (1,0) = 8001
      "gp0 E6000003\n"                      // set and check the mask bit
      "gp0 A0000000/0/00010003/00050004/00000006\n"
      "dump vram 0 0 3 1\n");
  // The first two pixels already have bit 15 set and survive the second upload. The third was
  // clear, so it takes 0006, stored as 8006 because new pixels are marked too.
  EXPECT_EQ(only(out, "vram"), Lines{"vram FFFF 8001 8006"});
}

TEST(GpuTransfer, GP1ResetCommandBufferAbandonsAnUploadWithoutCommit) {
  const Lines out = gpu_script(
      "gp0 A0000000/0/00010004/00020001\n"
      "gp1 41000000\n"  // bits 30 and 31 are ignored: this is GP1(01h)
      "gp0 00000000\n"
      "dump vram 0 0 3 1\n");
  // One of the two data words arrived before the reset, and its pixels stay in VRAM. The zero word
  // sent afterwards is a new command, not the missing data; as data it would have completed the
  // upload and caused a commit.
  EXPECT_EQ(only(out, "vram"), Lines{"vram 0001 0002 0000"});
  EXPECT_TRUE(only(out, "gr vram_transfer_in").empty());
  // The back end is still told that the upload has ended, even though nothing is committed.
  EXPECT_EQ(only(out, "gr vram_upload_open").back(), "gr vram_upload_open 0");
}

TEST(GpuFill, AlignsPositionAndWidthToSixteenAndIgnoresTheDrawingArea) {
  const Lines out = gpu_script("gp0 020000FF/00000011/00010001\n");
  // x 17 is rounded down to 16 and width 1 up to 16, while y and height are taken as given.
  EXPECT_EQ(only(out, "gr fill_rect"), Lines{"gr fill_rect 16 0 16 1 001F"});
  // A height of 0 stays 0 here and is still passed on; it does not mean the full height as it does
  // for a copy.
  EXPECT_TRUE(only(gpu_script("gp0 02FFFFFF/00000000/00000010\n"), "gr fill_rect")
                  .front()
                  .find(" 0 0 16 0 ") != std::string::npos);
}

TEST(GpuCopy, ZeroSizesMeanWholeVram) {
  const Lines out = gpu_script("gp0 80000000/00000000/00000000/00000000\n");
  // Zero stands for the maximum: ((0 - 1) & 0x3FF) + 1 = 1024 across, and likewise 512 down.
  EXPECT_EQ(only(out, "gr copy_rect"), Lines{"gr copy_rect 0 0 0 0 1024 512"});
}

TEST(GpuFatalDeathTest, UnknownAndUnimplementedCommandsHalt) {
  struct Case {
    const char* script;
    const char* reason;
  };
  // GP1(20h) must halt rather than act as GP1(00h): only bits 30 and 31 of the word are dropped,
  // so bit 29 still counts. 0x1F is reported as unimplemented, not unknown.
  const Case cases[] = {
      {"gp0 F0000000\n", "GPU GP0 unknown command 0xF0 (word 0xF0000000)"},
      {"gp1 09000000\n", "GPU GP1 unknown command 0x09 (word 0x09000000)"},
      {"gp1 20000000\n", "GPU GP1 unknown command 0x20 (word 0x20000000)"},
      {"gp0 1F123456\n", "GPU GP0 unimplemented command 0x1F (word 0x1F123456)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The halt exits with status 1 and leaves its reason in the run report.
    fatal_report::Dir dir;
    // The statement runs in a child process, so the directory is created outside it for the parent
    // to read the reason afterwards. Each case has its own directory and cannot pick up an earlier
    // reason. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
          dir.enter();
          gpu_script(c.script);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(dir.reason(), c.reason);
  }
}

TEST(GpuBackend, OpenGlAndVulkanAreTaken) {
  gpu_test::gpu_script_reset();
  // The renderers hand their tables over through their links.
  gl_gpu_link_install();
  vk_gpu_link_install();
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  const std::string gl = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl, "kestralon: renderer = opengl (opengl)\n");
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_STREQ(gr_current_backend()->name, "opengl");

  ::testing::internal::CaptureStdout();
  gr_set_backend(2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kestralon: renderer = vulkan (vulkan)\n");
  EXPECT_EQ(gr_backend(), 2);
  EXPECT_STREQ(gr_current_backend()->name, "vulkan");

  ::testing::internal::CaptureStdout();
  // Going back to the software renderer prints nothing. It also comes before the links are
  // cleared, so the current back end is not one whose table is being removed.
  gr_set_backend(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_STREQ(gr_current_backend()->name, "software");
  gpu_link_install_gl(nullptr);
  gpu_link_install_vk(nullptr);
}

// This system's GPUSTAT after reset: ready for commands and DMA blocks,
// display off, field bit 13 clear (it does not start on the odd field).
TEST(GpuStatus, AfterResetReadsThisSystemsOwnValue) {
  // 0x14800000 is bit 28 (ready for a DMA block), bit 26 (ready for a command) and bit 23 (display
  // off).
  EXPECT_EQ(only(gpu_script("rd gpustat\n"), "gpustat"), Lines{"gpustat 14800000"});
}

TEST(GpuStatus, ComposesEnvironmentAndDisplayBits) {
  // Bit 23 is clear because GP1(03h) turned the display on. Bit 13 is clear although interlace is
  // on; no vertical blank has run in this script.
  const Lines out = gpu_script(
      "gp0 E10007FF\n"       // page 15/1, semi 3, 15-bit, dither, draw to display
      "gp0 E6000003\n"       // mask set and check
      "gp1 08000037\n"       // hres1 3, vres, 24-bit, interlace
      "gp1 03000000\n"       // display on
      "gp1 04000002\n"       // DMA CPU to GP0
      "gp0 A0000000/0/00010002\n"  // waiting for data: not ready for a command
      "rd gpustat\n");
  // Bits: 0-10 = 0x7FF, 11-12 mask, 17-18 hres1, 19 vres, 21 24-bit,
  // 22 interlace, 25 DMA ready, 28 ready, 29-30 direction 2; 26 clear.
  EXPECT_EQ(only(out, "gpustat"), Lines{"gpustat 526E1FFF"});
}

TEST(GpuStatus, InformationQueriesAnswerThroughGpuread) {
  // Each answer stays in a latch until another query replaces it, which is why queries 0 and 6
  // repeat the previous value. Query 8 does replace it, with 0. The offset comes back as its raw
  // 22 bits: E5FFFFFF reads 003FFFFF.
  const Lines out = gpu_script(
      "gp0 E2012345\n"
      "gp0 E3000C05\n"             // left 5, top 3
      "gp0 E4050C08\n"             // right 8, bottom 0x143
      "gp0 E5FFFFFF\n"             // offset -1, -1
      "gp1 10000007\n rd gpuread\n"
      "gp1 10000000\n rd gpuread\n"  // unchanged
      "gp1 10000002\n rd gpuread\n"
      "gp1 10000003\n rd gpuread\n"
      "gp1 10000004\n rd gpuread\n"
      "gp1 10000005\n rd gpuread\n"
      "gp1 10000006\n rd gpuread\n"  // unchanged
      "gp1 10000008\n rd gpuread\n");
  EXPECT_EQ(only(out, "gpuread"),
            (Lines{"gpuread 00000002", "gpuread 00000002", "gpuread 00012345", "gpuread 00000C05",
                   "gpuread 00050C08", "gpuread 003FFFFF", "gpuread 003FFFFF",
                   "gpuread 00000000"}));
}

TEST(GpuStatus, ThreeByOneReadTakesTwoWordsThenTheLatch) {
  // Three pixels round up to two words. The version query before the transfer puts 2 in the latch,
  // so the third read can be recognised as the latch and not as more pixels.
  const Lines out = gpu_script(
      "gp0 A0000000/0/00010004/22221111/44443333\n"
      "gp1 10000007\n"
      "gp0 C0000000/0/00010003\n"
      "rd gpustat\n"
      "rd gpuread\nrd gpuread\nrd gpuread\n"
      "rd gpustat\n");
  // The second word's high half is the pixel right of the rectangle.
  EXPECT_EQ(only(out, "gpuread"),
            (Lines{"gpuread 22221111", "gpuread 44443333", "gpuread 00000002"}));
  const Lines stat = only(out, "gpustat");
  ASSERT_EQ(stat.size(), 2u);
  // Bit 27 says that VRAM data is waiting to be read: set once the transfer is started, clear once
  // both words are taken. The offset 8 skips the text "gpustat ".
  EXPECT_NE(std::stoul(stat[0].substr(8), nullptr, 16) & (1u << 27), 0u);
  EXPECT_EQ(std::stoul(stat[1].substr(8), nullptr, 16) & (1u << 27), 0u);
}

TEST(GpuStatus, PollHackIsOffWithoutItsSwitch) {
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "rd gpustat\n";
  EXPECT_TRUE(only(gpu_script(script), "irq").empty());
}

TEST(GpuEnvironment, DrawingOffsetSignExtendsAndTextureDisableStaysOff) {
  gpu_test::gpu_script_reset();
  // Each offset is an 11-bit signed field, x in bits 0-10 and y in bits 11-21. E5200400 holds
  // 0x400 in both, which is -1024. Bit 11 of the E1 word asks for texture disable, which would
  // show as bit 15 of GPUSTAT.
  const Lines out = gpu_script_run("gp0 E5200400\ngp0 E1000800\n");
  EXPECT_EQ(only(out, "gr set_draw_offset"), Lines{"gr set_draw_offset -1024 -1024"});
  GpuDrawArea area{};
  gpu_get_draw_area(&area);
  EXPECT_EQ(area.offset_x, -1024);
  EXPECT_EQ(area.offset_y, -1024);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 15), 0u);
  gpu_script_run("gp0 E50007FF\n");
  gpu_get_draw_area(&area);
  EXPECT_EQ(area.offset_x, -1);
  EXPECT_EQ(area.offset_y, 0);
}

TEST(GpuVblank, EachEdgeRaisesIrqZeroOnceThenPresentsOnce) {
  const Lines out = gpu_script("vblank\nvblank\n");
  EXPECT_EQ(out, (Lines{"irq 0", "present", "irq 0", "present"}));
}

TEST(GpuVblank, LineFlagFlipsAndInterlaceFieldFollowsOnlyWithInterlace) {
  gpu_test::gpu_script_reset();
  gpu_script_run("vblank\n");
  // Bit 31 flips on each vertical blank and is 0 after the reset, so it reads 1 here. Bit 13 stays
  // clear while interlace is off.
  EXPECT_NE(gpu_read_gpustat() & (1u << 31), 0u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
  gpu_script_run("gp1 08000020\nvblank\n");  // interlace on; lcf back to 0: field 1
  EXPECT_NE(gpu_read_gpustat() & (1u << 13), 0u);
  // The line flag is now 1 again, and the field bit takes the opposite value, 0.
  gpu_script_run("vblank\n");
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
}

// Counts calls made by the callback below; the test that installs it sets this back to 0 first.
int g_presents = 0;
void counting_present() {
  ++g_presents;
  // A nested flush from inside the callback must not call it again.
  gpu_vblank_flush_present();
}

TEST(GpuVblank, OwedPresentsAreFlushedOnceWithoutReentry) {
  gpu_test::gpu_script_reset();
  gpu_set_vblank_callback(counting_present);
  g_presents = 0;
  gpu_vblank_flush_present();
  EXPECT_EQ(g_presents, 0);
  // The result tells whether a present was already owed: 0 for the first call, 1 for the second.
  // Arming twice still leads to a single present.
  EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
  EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(g_presents, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  // Clearing drops the owed present, so the flush that follows does not run the callback and the
  // count stays at 1.
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(g_presents, 1);
}

TEST(GpuReset, GP1ResetRestoresDisplayButKeepsVramAndStandard) {
  gpu_test::gpu_script_reset();
  // The power-on mode takes effect in gpu_init, so it has to be set first.
  gpu_set_power_on_video_mode(1);
  gpu_init();
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  // The horizontal range is emptied before GP1(00h), so the values 512 and 3072 below can only
  // come from the reset.
  gpu_script_run("gp0 A0000000/0/00010002/12345678\ngp1 06000000\ngp1 00000000\n");
  EXPECT_EQ(gpu_video_standard_is_pal(), 0);
  int32_t x1, x2, y1, y2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
  EXPECT_EQ(x1, 512);
  EXPECT_EQ(x2, 3072);
  EXPECT_EQ(y1, 16);
  EXPECT_EQ(y2, 256);
  EXPECT_EQ(gpu_vram_peek(0, 0), 0x5678);
  // Coordinates outside VRAM read 0 and do not wrap; wrapping would return the 0x5678 stored at
  // 0,0.
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_vram_peek(0, 512), 0);
  EXPECT_NE(gpu_read_gpustat() & (1u << 23), 0u);
  gpu_set_power_on_video_mode(0);
}

TEST(GpuCommandTable, WordCountsByOpcode) {
  const struct {
    uint32_t opcode;
    // A count of -1 marks polylines, which run until a terminator, and 0 marks an unknown opcode.
    // For polygons the count follows from the vertex data: 0x2C is the command word plus four
    // vertex and texture pairs, 9 words, and 0x3C adds three more colours, 12.
    int words;
  } cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
               {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
               {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x74, 3}, {0x78, 2},
               {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xEF, 1}, {0xF0, 0}, {0xFE, 0},
               {0xFF, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(gp0_command_word_count(c.opcode), c.words) << std::hex << c.opcode;
    // This entry point looks only at the low 8 bits, so the extra 0x100 makes no difference.
    EXPECT_EQ(gpu_gp0_command_word_count(0x100 | c.opcode), c.words) << std::hex << c.opcode;
  }
}

TEST(GpuLinkedList, EmptyNodesAdvanceTheRankAndWrap) {
  gpu_test::gpu_script_reset();
  // The rank starts at 0xFFFF at load: the first empty node wraps it to 0.
  gpu_set_gp0_linked_list_node(0x100, 0);
  gpu_set_gp0_linked_list_node(0x104, 3);
  EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
  EXPECT_EQ(gpu_dma_walk_ready(), 1);
  // 0x20 needs four words and only one is sent. While the command waits, the list walk is refused,
  // and the second query answers -1 rather than 0.
  gpu_script_run("gp0 20000000\n");  // a command waiting for parameters
  EXPECT_EQ(gpu_dma_walk_ready(), 0);
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1);
}

}  // namespace
