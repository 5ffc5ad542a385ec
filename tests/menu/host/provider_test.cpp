// The built-in provider: its scale rule, restart and netplay behaviour, and
// drawing on an offscreen OpenGL 3.3 context (Mesa's llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <GL/glcorearb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/wiring/core_links.h"
#include "host/wiring/host_menu_hooks.h"
#include "menu/psx_host_menu.h"
#include "menu/psx_menu_provider.h"
#include "menu/zelvar_runtime_ui.h"
#include "sdl/psx_sdl.h"

namespace {

// Takes the first match in section order. Entries that are null or have no id are skipped, and the
// result is null when no section holds the id, so callers check it before use.
const ZelvarRuntimeUiItem* find_item(ZelvarRuntimeUi* ui, const char* id) {
  for (size_t s = 0; s < ui->section_count; ++s)
    for (size_t n = 0; n < zelvar_runtime_ui_section_item_count(ui, s); ++n) {
      const ZelvarRuntimeUiItem* it = zelvar_runtime_ui_section_item(ui, s, n);
      if (it && it->id && std::strcmp(it->id, id) == 0) return it;
    }
  return nullptr;
}

// Runs the model's action callback directly, with no key or pointer input in between. ASSERT_NE
// returns from this helper alone: an unknown id is recorded as a failure, but the calling test
// goes on.
void act(const char* id) {
  ZelvarRuntimeUi* ui = vui_psx::model();
  const ZelvarRuntimeUiItem* it = find_item(ui, id);
  ASSERT_NE(it, nullptr) << id;
  ui->desc.action(ui->desc.user, it);
}

const PsxMenuProvider* provider() { return zelvar_ui_psx_menu_provider(); }

// The menu host's state outlives a single test, so it is reset on both sides and the links are
// installed anew each time.
struct Provider : testing::Test {
  void SetUp() override {
    psx_menu_host_reset_for_tests();
    host_install_menu_links();
  }
  void TearDown() override { psx_menu_host_reset_for_tests(); }
};

// The 1280 x 720 fit of a 3840 x 2160 frame is 3840 / 1280 = 2160 / 720 = 3. Smaller frames do not
// simply follow that fit: 640 x 480 would come to 0.5 but keeps 1, and 10 x 10 gets 0.1 rather
// than 10 / 1280.
TEST_F(Provider, ScaleRule) {
  EXPECT_FLOAT_EQ(vui_psx::draw_scale(1280, 720, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(vui_psx::draw_scale(640, 480, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(vui_psx::draw_scale(3840, 2160, 1.0f), 3.0f) << "the 1280 x 720 fit, under the 4.5 cap";
  EXPECT_FLOAT_EQ(vui_psx::draw_scale(3840, 2160, 8.0f), 4.5f);
  EXPECT_FLOAT_EQ(vui_psx::draw_scale(10, 10, 1.0f), 0.1f);
}

TEST_F(Provider, RestartTwiceRelaunchesCold) {
  ASSERT_EQ(psx_menu_host_attach_provider(provider(), 1, nullptr, nullptr), 1);
  provider()->set_open(nullptr, 1);
  ASSERT_TRUE(provider()->is_open(nullptr));
  EXPECT_EQ(g_ovl_pause_wanted.load(), 1) << "pause in menu asks for a pause";
  // The first press only arms the restart: the status line asks for confirmation and the exit
  // request stays 0.
  act("system.restart_game");
  EXPECT_STREQ(vui_psx::status(), "Press again to restart the game. Unsaved progress is lost.");
  EXPECT_EQ(g_ovl_exit.load(), 0);
  act("system.resume");  // another action disarms the confirmation
  // The menu is opened again before the next press. With the confirmation disarmed, that press
  // counts as a first one, so it takes one more to post the exit.
  provider()->set_open(nullptr, 1);
  act("system.restart_game");
  EXPECT_EQ(g_ovl_exit.load(), 0) << "asked again";
  act("system.restart_game");
  EXPECT_EQ(g_ovl_exit.load(), 3) << "a relaunch into the game";
  EXPECT_EQ(g_ovl_restart_cold.load(), 1) << "from its boot screen";
  EXPECT_FALSE(provider()->is_open(nullptr));
}

// Host callbacks for the netplay test: one refuses every pause request, the other reports netplay
// as active.
int refuse_pause(int) { return 0; }
int netplay_on() { return 1; }

TEST_F(Provider, NetplayKeepsTheGameRunning) {
  // A copy of the host table, so that the two replaced callbacks do not reach other tests through
  // g_menu_host. It is declared before the attach and still exists at the detach below.
  PsxMenuHost host = g_menu_host;
  host.set_paused = refuse_pause;
  host.netplay_active = netplay_on;
  // Attached directly, not through psx_menu_host_attach_provider, because the provider has to
  // receive this altered table.
  ASSERT_EQ(provider()->attach(nullptr, nullptr, nullptr, &host), 1);
  provider()->set_open(nullptr, 1);
  EXPECT_STREQ(vui_psx::status(), "Online: the game keeps running");
  EXPECT_EQ(vui_psx::paused(), 0);
  ZelvarRuntimeUi* ui = vui_psx::model();
  const ZelvarRuntimeUiItem* renderer = find_item(ui, "graphics.renderer");
  ASSERT_NE(renderer, nullptr);
  // Choices count from 0, so with two renderers the valid values are 0 and 1, and 2 is the first
  // one to be refused.
  EXPECT_EQ(ui->desc.set(ui->desc.user, renderer, 2), 0) << "two renderers offered";
  provider()->detach(nullptr);
}

TEST_F(Provider, DrawsOnAnOffscreenOpenGlContext) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  ASSERT_TRUE(psx_sdl_init_video()) << psx_sdl_error();
  psx_sdl_gl_set_core_attributes(3, 3, true, 0);
  PsxSdlWindow* window = psx_sdl_create_window("provider", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << psx_sdl_error();
  PsxSdlGlContext* context = psx_sdl_gl_create_context(window);
  ASSERT_NE(context, nullptr) << psx_sdl_error();
  // The cast type comes from the destination: fn points to a function pointer, and removing one
  // pointer level gives the type to store.
  auto load = [](auto* fn, const char* name) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(psx_sdl_gl_get_proc_address(name));
  };
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
  PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
  PFNGLVIEWPORTPROC Viewport;
  PFNGLCLEARCOLORPROC ClearColor;
  PFNGLCLEARPROC Clear;
  PFNGLREADPIXELSPROC ReadPixels;
  load(&GenFramebuffers, "glGenFramebuffers");
  load(&BindFramebuffer, "glBindFramebuffer");
  load(&GenRenderbuffers, "glGenRenderbuffers");
  load(&BindRenderbuffer, "glBindRenderbuffer");
  load(&RenderbufferStorage, "glRenderbufferStorage");
  load(&FramebufferRenderbuffer, "glFramebufferRenderbuffer");
  load(&Viewport, "glViewport");
  load(&ClearColor, "glClearColor");
  load(&Clear, "glClear");
  load(&ReadPixels, "glReadPixels");
  constexpr int W = 1280, H = 720;
  // The window is hidden, and OpenGL does not guarantee the pixels of a window's own framebuffer
  // when it is not visible. A renderbuffer gives storage that can be read back reliably, at a size
  // independent of the 64 x 64 window.
  GLuint fbo = 0, rb = 0;
  GenFramebuffers(1, &fbo);
  BindFramebuffer(GL_FRAMEBUFFER, fbo);
  GenRenderbuffers(1, &rb);
  BindRenderbuffer(GL_RENDERBUFFER, rb);
  RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, W, H);
  FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  Viewport(0, 0, W, H);
  // Pure green marks untouched pixels; the count below takes any other red, green or blue value as
  // drawn.
  ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  Clear(GL_COLOR_BUFFER_BIT);

  ASSERT_EQ(psx_menu_host_attach_provider(provider(), 1, window, context), 1);
  provider()->set_open(nullptr, 1);
  psx_host_overlay_draw(W, H);  // the presenter's call reaches the provider
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
  // Rows are 1280 * 4 bytes, a multiple of the default pack alignment of 4, so they arrive without
  // padding and fill px exactly.
  ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  size_t changed = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    if (!(px[i] == 0 && px[i + 1] == 255 && px[i + 2] == 0)) ++changed;
  // A tenth of the frame is 92160 pixels, so a few stray pixels cannot pass for a menu.
  EXPECT_GT(changed, static_cast<size_t>(W) * H / 10) << "the menu was drawn";
  EXPECT_FLOAT_EQ(vui_psx::last_draw_scale(), 1.0f) << "1280 x 720 draws at scale 1";
  // A 4K frame draws at the 1280 x 720 fit, 3.
  GLuint big = 0;
  // The larger buffer replaces the first as colour attachment 0. This needs fbo to be still bound
  // after the overlay draw.
  GenRenderbuffers(1, &big);
  BindRenderbuffer(GL_RENDERBUFFER, big);
  RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 3840, 2160);
  FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, big);
  Viewport(0, 0, 3840, 2160);
  psx_host_overlay_draw(3840, 2160);
  EXPECT_FLOAT_EQ(vui_psx::last_draw_scale(), 3.0f);
  // Detached while the context and window still exist, since both were handed to the provider.
  psx_menu_host_detach();
  EXPECT_FALSE(psx_host_overlay_has_draw());
  BindFramebuffer(GL_FRAMEBUFFER, 0);
  psx_sdl_gl_delete_context(context);
  psx_sdl_destroy_window(window);
}

}  // namespace
