// The runtime menu drawn with Dear ImGui through the OpenGL 3 renderer on an
// offscreen framebuffer of a hidden window (needs an X server; Mesa's
// llvmpipe under Xvfb in the test run).
#include <gtest/gtest.h>

#include <GL/glcorearb.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "menu/menu_test_util.h"
#include "menu/runtime_ui_imgui.h"
#include "menu/zelvar_runtime_ui.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_imgui.h"

using menu_test::item;
using menu_test::Owner;

namespace {

// Runs the ImGui version of the menu without a visible window and checks its geometry, pixels,
// timing, text entry, mouse handling and SDL input. The suite sets up one window, OpenGL context,
// function table and ImGui context, which the tests share. A test makes a Menu, sets ImGui's input
// by hand and calls frame() to advance simulated time; draw() then turns the last frame into
// pixels, so it needs a frame() before it. Mouse, key and key map state lives in the shared
// ImGuiIO and carries over from test to test. The two constants are indices into its KeysDown
// array.
constexpr int kEnterKey = 40, kEscapeKey = 41;

// OpenGL entry points looked up at run time. They are null until SetUpTestSuite has loaded them,
// which needs the context to exist first.
struct Gl {
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
  PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
  PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLVIEWPORTPROC Viewport;
  PFNGLCLEARCOLORPROC ClearColor;
  PFNGLCLEARPROC Clear;
  PFNGLREADPIXELSPROC ReadPixels;
  PFNGLFINISHPROC Finish;
};

// F is deduced from the field passed in, so each address is cast to the signature of the pointer
// that receives it.
template <typename F>
void load(F* fn, const char* name) {
  *fn = reinterpret_cast<F>(psx_sdl_gl_get_proc_address(name));
}

class RuntimeUiImgui : public ::testing::Test {
 protected:
  // Any early return leaves ready_ false. SetUp then decides for each test whether that means a
  // skip or a failure.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    if (!psx_sdl_init_video()) return;
    // SDL applies OpenGL attributes when the window and context are created, so this has to come
    // before both.
    psx_sdl_gl_set_core_attributes(3, 3, true, 0);
    window_ = psx_sdl_create_window("imgui", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window_) return;
    context_ = psx_sdl_gl_create_context(window_);
    if (!context_) return;
    load(&gl_.GenFramebuffers, "glGenFramebuffers");
    load(&gl_.BindFramebuffer, "glBindFramebuffer");
    load(&gl_.DeleteFramebuffers, "glDeleteFramebuffers");
    load(&gl_.GenRenderbuffers, "glGenRenderbuffers");
    load(&gl_.BindRenderbuffer, "glBindRenderbuffer");
    load(&gl_.DeleteRenderbuffers, "glDeleteRenderbuffers");
    load(&gl_.RenderbufferStorage, "glRenderbufferStorage");
    load(&gl_.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
    load(&gl_.CheckFramebufferStatus, "glCheckFramebufferStatus");
    load(&gl_.Viewport, "glViewport");
    load(&gl_.ClearColor, "glClearColor");
    load(&gl_.Clear, "glClear");
    load(&gl_.ReadPixels, "glReadPixels");
    load(&gl_.Finish, "glFinish");
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing its settings file, so window positions from an earlier
    // run cannot affect the geometry checks.
    io.IniFilename = nullptr;
    // ImGui looks a key up through this map. With it a test can press Enter by setting
    // KeysDown[40], with no SDL events involved.
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    runtime_ui_imgui_build_fonts(1.0f);
    // Set last, so true also means that the window and the context were created.
    ready_ = runtime_ui_imgui_gl_init();
  }
  static void TearDownTestSuite() {
    // This also runs when the setup returned early. The renderer is shut down only if ImGui was
    // started, and while both ImGui and OpenGL contexts still exist.
    if (ImGui::GetCurrentContext()) {
      runtime_ui_imgui_gl_shutdown();
      ImGui::DestroyContext();
    }
    psx_sdl_gl_delete_context(context_);
    psx_sdl_destroy_window(window_);
    psx_sdl_quit();
  }
  // A missing display skips the test, but a display on which the setup failed is an error.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
    ASSERT_TRUE(ready_) << "no OpenGL 3.3 context: " << psx_sdl_error();
  }

  // One ImGui frame of the menu at W x H, `dt` seconds after the last.
  static void frame(ZelvarRuntimeUi* ui, int w, int h, float dt) {
    ImGuiIO& io = ImGui::GetIO();
    // The size is set by hand, so the menu can be laid out for 3840 x 2160 although the real
    // window is 64 x 64.
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    io.DeltaTime = dt;
    runtime_ui_imgui_gl_new_frame();
    ImGui::NewFrame();
    zelvar_runtime_ui_render_imgui(ui);
    // Ends the frame and builds the draw lists only; no menu pixels are drawn until draw() passes
    // them to the renderer.
    ImGui::Render();
  }

  // Draws the last frame into a w x h framebuffer cleared to green and reads
  // it back, rows from the bottom as OpenGL keeps them.
  static std::vector<uint8_t> draw(int w, int h) {
    GLuint fbo = 0, rb = 0;
    gl_.GenFramebuffers(1, &fbo);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // A renderbuffer is enough, since the image is only read back and never sampled as a texture.
    gl_.GenRenderbuffers(1, &rb);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    EXPECT_EQ(gl_.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // The viewport would otherwise keep a size unrelated to this framebuffer.
    gl_.Viewport(0, 0, w, h);
    gl_.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    runtime_ui_imgui_gl_render();
    // Four bytes per pixel. The cast makes the whole product size_t; 3840 x 2160 needs 33177600
    // bytes.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    gl_.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.DeleteRenderbuffers(1, &rb);
    gl_.DeleteFramebuffers(1, &fbo);
    return px;
  }

  // ImGui builds a child window's full name from its parent's name and an id, so this matches a
  // part of it. Windows stay in the list after they are no longer submitted, hence the Active
  // test. Returns null when none matches.
  static ImGuiWindow* child_named(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string(w->Name).find(part) != std::string::npos) return w;
    return nullptr;
  }

  static PsxSdlWindow* window_;
  static PsxSdlGlContext* context_;
  static Gl gl_;
  static bool ready_;
};
PsxSdlWindow* RuntimeUiImgui::window_ = nullptr;
PsxSdlGlContext* RuntimeUiImgui::context_ = nullptr;
Gl RuntimeUiImgui::gl_{};
bool RuntimeUiImgui::ready_ = false;

// An opened menu with the sections Display (0), Online (1) and System (2). It owns ui through a
// raw pointer, so it must not be copied. The destructor body runs before the members are
// destroyed, so owner and items are still alive when the menu goes.
struct Menu {
  Owner owner;
  std::vector<ZelvarRuntimeUiItem> items{
      item("display.scale", "Display", "Scale", ZELVAR_RUNTIME_UI_RANGE, 1, 8),
      item("display.smooth", "Display", "Smooth", ZELVAR_RUNTIME_UI_TOGGLE),
      item("net.name", "Online", "Player name", ZELVAR_RUNTIME_UI_TEXT),
      item("system.quit", "System", "Quit", ZELVAR_RUNTIME_UI_ACTION)};
  ZelvarRuntimeUi* ui;
  Menu() {
    const ZelvarRuntimeUiDesc d = owner.desc(items.data(), items.size());
    ui = zelvar_runtime_ui_create(&d);
    zelvar_runtime_ui_open(ui);
  }
  ~Menu() { zelvar_runtime_ui_destroy(ui); }
};

TEST_F(RuntimeUiImgui, WindowSizeFollowsTheDisplay) {
  struct Case {
    int w, h;
    // Worked for 1280 x 720: the height is 720 - 48 = 672, and centring gives x = (1280 - 780) / 2
    // = 250 and y = (720 - 672) / 2 = 24.
    float x, y, win_w, win_h;
  } cases[] = {
      {1280, 720, 250, 24, 780, 672},     // k 1: the height limited by the 48-pixel margin
      {3840, 2160, 750, 72, 2340, 2016},  // k 3: by the 144-pixel margin
  };
  for (const Case& c : cases) {
    Menu m;
    frame(m.ui, c.w, c.h, 1.0f / 60.0f);
    // A second frame, because ImGui lays out partly from sizes measured in the frame before.
    frame(m.ui, c.w, c.h, 1.0f / 60.0f);
    ImGuiWindow* win = ImGui::FindWindowByName("##zelvar-runtime-ui");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->Pos.x, c.x);
    EXPECT_EQ(win->Pos.y, c.y);
    EXPECT_EQ(win->Size.x, c.win_w);
    EXPECT_EQ(win->Size.y, c.win_h);
    // Two columns: the section list beside the page.
    EXPECT_NE(child_named("##sections"), nullptr) << c.w;
    EXPECT_NE(child_named("##items"), nullptr) << c.w;
    EXPECT_EQ(child_named("##content"), nullptr) << c.w;

    // The picture: the backdrop (black at alpha 150 over green) outside, the
    // window inside, probed along each edge just past the rounded corners.
    const std::vector<uint8_t> px = draw(c.w, c.h);
    // Takes coordinates from the top left and flips y, because the rows are stored bottom up: y 0
    // of a 720-line picture is row 719. Alpha is dropped.
    auto at = [&](int x, int y) {
      const uint8_t* p = &px[(static_cast<size_t>(c.h - 1 - y) * c.w + x) * 4];
      return std::vector<int>{p[0], p[1], p[2]};
    };
    const int x0 = static_cast<int>(c.x), y0 = static_cast<int>(c.y);
    // The last pixels inside the window, hence the - 1: 250 + 780 - 1 = 1029 and 24 + 672 - 1 =
    // 695 in the first case.
    const int x1 = x0 + static_cast<int>(c.win_w) - 1, y1 = y0 + static_cast<int>(c.win_h) - 1;
    // 14 + 4 = 18 in the first case and 42 + 4 = 46 in the second.
    const int r = static_cast<int>(14 * c.win_w / 780) + 4;  // the scaled window rounding
    // Pairs of one point inside (ix, iy) and one outside (ox, oy), near both ends of each edge.
    const struct {
      int ix, iy, ox, oy;
    } probes[] = {
        {x0 + r, y0 + 1, x0 + r, y0 - 2}, {x0 + 1, y0 + r, x0 - 2, y0 + r},
        {x1 - r, y0 + 1, x1 - r, y0 - 2}, {x1 - 1, y0 + r, x1 + 2, y0 + r},
        {x0 + r, y1 - 1, x0 + r, y1 + 2}, {x0 + 1, y1 - r, x0 - 2, y1 - r},
        {x1 - r, y1 - 1, x1 - r, y1 + 2}, {x1 - 1, y1 - r, x1 + 2, y1 - r},
    };
    for (const auto& p : probes) {
      // Black at alpha 150 leaves 255 - 150 = 105 of the green. Inside, less than 80 must remain,
      // which the backdrop alone could not give.
      EXPECT_EQ(at(p.ox, p.oy), (std::vector<int>{0, 105, 0})) << c.w << " " << p.ox << "," << p.oy;
      EXPECT_LT(at(p.ix, p.iy)[1], 80) << c.w << " " << p.ix << "," << p.iy;
    }
  }
}

// The key hint keeps to one line beside "Resume" from 640 x 480 on (drawn
// smaller where it would wrap).
TEST_F(RuntimeUiImgui, KeyHintKeepsToOneLine) {
  for (const auto& size : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
    Menu m;
    m.ui->desc.accept_hint = "Enter / Cross";
    m.ui->desc.back_hint = "Esc / Circle";
    // ContentSize is computed from the previous frame's layout, so one frame would not be enough.
    for (int i = 0; i < 3; ++i) frame(m.ui, size.first, size.second, 1.0f / 60.0f);
    ImGuiWindow* footer = child_named("##footer");
    ImGuiWindow* menu = ImGui::FindWindowByName("##zelvar-runtime-ui");
    ASSERT_NE(footer, nullptr);
    ASSERT_NE(menu, nullptr);
    const float line = menu->CalcFontSize();
    // Without this lower bound an empty footer would pass the one-line check below.
    EXPECT_GT(footer->ContentSize.y, 0.0f) << size.first;
    EXPECT_LT(footer->ContentSize.y, 1.2f * line) << size.first << "x" << size.second;
  }
}

TEST_F(RuntimeUiImgui, StatusLastsThreeSecondsAtAnyFrameRate) {
  for (int fps : {30, 144}) {
    Menu m;
    zelvar_runtime_ui_set_status(m.ui, "Hello");
    // 90 frames at 30 fps and 432 at 144. The status must survive all but the last, so a fixed
    // number of drawn frames could not satisfy both rates.
    const int frames = 3 * fps;
    for (int i = 0; i < frames - 1; ++i) frame(m.ui, 1280, 720, 1.0f / static_cast<float>(fps));
    EXPECT_GT(m.ui->status_frames, 0u) << fps;
    frame(m.ui, 1280, 720, 1.0f / static_cast<float>(fps));
    EXPECT_EQ(m.ui->status_frames, 0u) << fps;
  }
}

TEST_F(RuntimeUiImgui, EditingTextEnterStoresEscapeDiscards) {
  Menu m;
  ImGuiIO& io = ImGui::GetIO();
  m.owner.texts["net.name"] = "Old";
  zelvar_runtime_ui_open_section(m.ui, "Online");
  // One whole edit: accept starts it, two frames let the field appear and take the focus, then the
  // text and the key follow. The key is released in a frame of its own, so a later press counts as
  // new.
  auto edit = [&](const char* typed, int key) {
    zelvar_runtime_ui_handle_input(m.ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(zelvar_runtime_ui_wants_text_input(m.ui), 1);
    frame(m.ui, 1280, 720, 1.0f / 60.0f);
    frame(m.ui, 1280, 720, 1.0f / 60.0f);
    // ImGui drops queued characters at the end of a frame, so the next frame() must be the one
    // that takes them in.
    io.AddInputCharactersUTF8(typed);  // replaces the selected text
    frame(m.ui, 1280, 720, 1.0f / 60.0f);
    io.KeysDown[key] = true;
    frame(m.ui, 1280, 720, 1.0f / 60.0f);
    io.KeysDown[key] = false;
    frame(m.ui, 1280, 720, 1.0f / 60.0f);
  };
  edit("Junk", kEscapeKey);
  EXPECT_EQ(m.ui->text_editing, 0);
  EXPECT_EQ(m.owner.texts["net.name"], "Old");
  // A discarded edit must not trigger a save either, so the count of 1 at the end belongs to the
  // Enter edit alone.
  EXPECT_EQ(m.owner.saved, 0);
  edit("New", kEnterKey);
  EXPECT_EQ(m.ui->text_editing, 0);
  EXPECT_EQ(m.owner.texts["net.name"], "New");
  EXPECT_STREQ(m.ui->status, "Saved");
  EXPECT_EQ(m.owner.saved, 1);
}

TEST_F(RuntimeUiImgui, HoveringASectionPreviewsItsPage) {
  Menu m;
  ImGuiIO& io = ImGui::GetIO();
  // Parks the pointer outside the display, so nothing is hovered while the list's position is
  // looked up.
  io.MousePos = ImVec2(-100, -100);
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  ImGuiWindow* list = child_named("##sections");
  ASSERT_NE(list, nullptr);
  // Rows of 44 from the list's padding, 8 apart: the second row's middle.
  const ImVec2 second(list->Pos.x + 40, list->Pos.y + 24 + 44 + 8 + 22);
  // The second row spans 76 to 120 below the top of the list. The pointer stops at 94 and then
  // goes to 98, so the second frame sees it move within the row.
  io.MousePos = ImVec2(second.x, second.y - 4);
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  io.MousePos = second;
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  EXPECT_EQ(m.ui->section, 1u);
  EXPECT_EQ(m.ui->in_section, 0);  // the focus stays on the list
  // A click on the Resume button closes the menu.
  io.MousePos = ImVec2(-100, -100);
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  ImGuiWindow* win = ImGui::FindWindowByName("##zelvar-runtime-ui");
  // A point 40 pixels in from the window's lower right corner, here (990, 656).
  const ImVec2 resume(win->Pos.x + win->Size.x - 40, win->Pos.y + win->Size.y - 40);
  io.MousePos = resume;
  // Hover, press and release each get their own frame, since ImGui compares the button state
  // between frames to detect a click.
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  io.MouseDown[0] = true;
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  io.MouseDown[0] = false;
  frame(m.ui, 1280, 720, 1.0f / 60.0f);
  EXPECT_EQ(m.ui->open, 0);
  // The 1 comes from the Menu constructor opening the menu, the 0 from the click.
  EXPECT_EQ(m.owner.visibility, (std::vector<int>{1, 0}));
}

// The SDL platform side fills ImGui's input from the window and maps keys
// by scancode (Return 40, Escape 41), the indices the tests above use.
TEST_F(RuntimeUiImgui, SdlPlatformSideFillsTheInput) {
  ImGuiIO& io = ImGui::GetIO();
  // Wipes the entries made by the suite setup, so the checks below prove that the init call itself
  // writes them.
  io.KeyMap[ImGuiKey_Enter] = -1;
  io.KeyMap[ImGuiKey_Escape] = -1;
  ASSERT_TRUE(psx_sdl_imgui_init(window_, context_));
  EXPECT_FALSE(psx_sdl_imgui_init(window_, context_));  // once
  EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], kEnterKey);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Escape], kEscapeKey);
  psx_sdl_imgui_new_frame();
  // The hidden window's own size, replacing whatever an earlier frame() left here.
  EXPECT_EQ(io.DisplaySize.x, 64.0f);
  EXPECT_EQ(io.DisplaySize.y, 64.0f);
  EXPECT_EQ(psx_sdl_imgui_pixel_scale(window_), 1.0f);
  EXPECT_FALSE(psx_sdl_imgui_process_event(nullptr));
  psx_sdl_imgui_shutdown();
}

}  // namespace
