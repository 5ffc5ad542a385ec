// The window loop's memory of the last drawn frame: a frame is "the same"
// only when every vertex, index, command, texture and clip rectangle and the
// window's size repeat; any change a player could see makes it new.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/ui/launcher_frame_memo.h"

namespace {

// An ImGui context of this test alone (no window, no GL): frames are built
// and their draw data handed to the memo.
class FrameMemoTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
    frame({});  // (ImGui keeps a new window hidden in its first frame)
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }

  struct Look {
    std::string label = "Play";
    float x = 20;
    uintptr_t texture = 7;
    float clip = 400;
  };

  // One frame: a window with a button, a picture and a clipped fill.
  const ImDrawData* frame(const Look& look) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(look.x, 20));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("memo", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::Button(look.label.c_str());
    ImGui::Image(reinterpret_cast<ImTextureID>(look.texture), ImVec2(16, 16));
    ImGui::End();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    bg->PushClipRect(ImVec2(0, 0), ImVec2(look.clip, 480));
    bg->AddRectFilled(ImVec2(0, 0), ImVec2(640, 480), IM_COL32(10, 20, 30, 255));
    bg->PopClipRect();
    ImGui::Render();
    return ImGui::GetDrawData();
  }

  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

TEST_F(FrameMemoTest, AFrameRepeatsOnlyWhenItAndTheWindowSizeAreTheSame) {
  LauncherFrameMemo memo;
  EXPECT_FALSE(memo.repeats(frame({}), 640, 480)) << "the first frame is always drawn";
  EXPECT_TRUE(memo.repeats(frame({}), 640, 480));
  EXPECT_TRUE(memo.repeats(frame({}), 640, 480));
  EXPECT_FALSE(memo.repeats(frame({}), 800, 480)) << "the window was resized";
  EXPECT_TRUE(memo.repeats(frame({}), 800, 480));
  memo.forget();
  EXPECT_FALSE(memo.repeats(frame({}), 800, 480)) << "a forgotten frame is drawn again";
  EXPECT_FALSE(memo.repeats(nullptr, 800, 480));
  EXPECT_FALSE(memo.repeats(frame({}), 800, 480)) << "no draw data leaves nothing to compare with";
}

TEST_F(FrameMemoTest, EveryVisibleChangeMakesTheFrameNew) {
  const struct {
    const char* what;
    std::function<void(Look&)> change;
  } kCases[] = {
      {"another text", [](Look& l) { l.label = "Stop"; }},
      {"the same text elsewhere", [](Look& l) { l.x = 21; }},
      {"another picture", [](Look& l) { l.texture = 8; }},
      {"another clip rectangle", [](Look& l) { l.clip = 399; }},
  };
  for (const auto& c : kCases) {
    LauncherFrameMemo memo;
    memo.repeats(frame({}), 640, 480);
    ASSERT_TRUE(memo.repeats(frame({}), 640, 480)) << c.what;
    Look changed;
    c.change(changed);
    EXPECT_FALSE(memo.repeats(frame(changed), 640, 480)) << c.what;
    EXPECT_TRUE(memo.repeats(frame(changed), 640, 480)) << c.what << " (then it repeats)";
    EXPECT_FALSE(memo.repeats(frame({}), 640, 480)) << c.what << " (and back)";
  }
}

}  // namespace
