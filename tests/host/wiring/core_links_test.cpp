/*
 * Checks that the session's installer fills the link tables with the real functions and variables,
 * by comparing addresses, then sends one store through the bus to show the link works live. The
 * comparisons need the installer to have run first, and the links are reset at the end because
 * they are global.
 */
#include <gtest/gtest.h>

#include "cdrom/cdrom.h"
#include "core/memory.h"
#include "core/psx_links.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"
#include "input/sio.h"
#include "net/game/psx_netplay.h"
#include "render/sw/source_gpu_runtime.h"

namespace {

TEST(CoreLinks, TheSessionWiresEveryNeighbourByItsRealName) {
  host_install_core_links();
  const PsxCoreLinks& l = g_psx_links;
  EXPECT_EQ(l.gpu->gpu_read_gpustat, &gpu_read_gpustat);
  EXPECT_EQ(l.gpu->gpu_write_gp0, &gpu_write_gp0);
  EXPECT_EQ(l.dma->dma_write_masked, &dma_write_masked);
  EXPECT_EQ(l.dma->g_dma_exec_depth, &g_dma_exec_depth);
  EXPECT_EQ(l.cdrom->cdrom_read, &cdrom_read);
  EXPECT_EQ(l.sio->sio_tick, &sio_tick);
  EXPECT_EQ(l.source_gpu->source_gpu_runtime_active, &source_gpu_runtime_active);
  EXPECT_EQ(l.netplay->psx_netplay_pump, &psx_netplay_pump);
  EXPECT_EQ(l.debug->g_debug_last_store_pc, &g_debug_last_store_pc);
  EXPECT_EQ(l.exec->g_ls_mode, &g_ls_mode);
  // No address-of here: the bitmap is an array, so its name already gives the pointer the link
  // holds.
  EXPECT_EQ(l.exec->g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap);
  EXPECT_EQ(l.gpu->gpu_vblank_tick, &gpu_vblank_tick);
  EXPECT_EQ(l.sio->sio_get_seq, &sio_get_seq);
  EXPECT_EQ(l.netplay->psx_netplay_rb_recover_null_pc, &psx_netplay_rb_recover_null_pc);
  EXPECT_EQ(l.debug->debug_server_poll, &debug_server_poll);
  // The table's last field (a positional initializer must reach it).
  EXPECT_EQ(l.debug->debug_server_wait_request, &debug_server_wait_request);
  EXPECT_EQ(l.exec->g_dirty_safe_resume_pc, &g_dirty_safe_resume_pc);

  // What the owner sets, the bus sees: a DMA in progress bypasses cache
  // isolation.
  uint32_t sr = 0x00010000u;
  // Bit 16 of the status register isolates the cache, so the store below reaches RAM only because
  // the DMA depth is 1. The pointer refers to a local, so it must be cleared before the test
  // returns.
  memory_set_sr_ptr(&sr);
  g_dma_exec_depth = 1;
  psx_write_word(0x80000200u, 0x55AA55AAu);
  g_dma_exec_depth = 0;
  sr = 0;
  EXPECT_EQ(psx_read_word(0x80000200u), 0x55AA55AAu);
  memory_set_sr_ptr(nullptr);
  psx_links_reset();
}

}  // namespace
