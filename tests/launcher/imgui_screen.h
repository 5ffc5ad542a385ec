#pragma once
// Launcher screens drawn into an ImGui context of the test's own (no window,
// no GL): each frame runs a drawing function inside one full-size window,
// and the texts the frame showed are found again through the text audit, so
// that a test hovers or clicks a control where the screen drew its text.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/text_audit.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"

class ImGuiScreen {
 public:
  explicit ImGuiScreen(float width = 1100, float height = 880) {
    previous_ = ImGui::GetCurrentContext();
    previous_theme_ = g_th;
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
    launcher_theme_by_name(&theme_, "psx");
    g_th = &theme_;
    text_audit_record();
  }
  ~ImGuiScreen() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
    g_th = previous_theme_;
  }
  ImGuiScreen(const ImGuiScreen&) = delete;
  ImGuiScreen& operator=(const ImGuiScreen&) = delete;

  const LauncherTheme* theme() const { return &theme_; }

  // One frame of `body` drawn into the screen's window.
  void frame(const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse_;
    io.MouseDown[0] = down_;
    ImGui::NewFrame();
    text_audit_begin("screen", context_, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    text_audit_end(1);
  }
  // `n` frames of `body`.
  void frames(int n, const std::function<void()>& body) {
    for (int i = 0; i < n; ++i) frame(body);
  }

  // The centre of the nth (from 1) text `text` of the last frame.
  bool find(const char* text, ImVec2* at = nullptr, int nth = 1) const {
    float x = 0, y = 0;
    if (!text_audit_locate("screen", text, nth, &x, &y)) return false;
    if (at) *at = ImVec2(x, y);
    return true;
  }
  bool shown(const char* text) const { return find(text); }

  // The pointer rests on `at` for a few frames of `body`.
  void hover(ImVec2 at, const std::function<void()>& body, int n = 3) {
    mouse_ = at;
    frames(n, body);
  }
  // A left click at `at`: the pointer moves there, the button goes down in
  // one frame and up in the next.
  void click(ImVec2 at, const std::function<void()>& body) {
    hover(at, body, 2);
    down_ = true;
    frame(body);
    down_ = false;
    frames(2, body);
  }
  // A click on the middle of the nth text `text` of the last frame; false
  // when there was no such text.
  bool click_text(const char* text, const std::function<void()>& body, int nth = 1) {
    ImVec2 at;
    if (!find(text, &at, nth)) return false;
    click(at, body);
    return true;
  }
  // Where the first control right of the nth text `text` sits on its line
  // (a row's label and its control): the pointer sweeps right from the text
  // until a widget, enabled or not, is under it.
  bool control_right_of(const char* text, const std::function<void()>& body, ImVec2* at, int nth = 1) {
    ImVec2 from;
    if (!find(text, &from, nth)) return false;
    for (float x = from.x; x < ImGui::GetIO().DisplaySize.x; x += 4) {
      hover(ImVec2(x, from.y), body, 1);
      if (context_->HoveredId != 0 || context_->HoveredIdDisabled) {
        *at = ImVec2(x + 2, from.y);
        return true;
      }
    }
    return false;
  }
  // True when the widget under the pointer in the last frame is disabled.
  bool hovered_disabled() const { return context_->HoveredIdDisabled; }
  // The pointer moved away from everything.
  void rest(const std::function<void()>& body) { hover(ImVec2(-100, -100), body, 2); }

 private:
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  const LauncherTheme* previous_theme_ = nullptr;
  LauncherTheme theme_{};
  ImVec2 mouse_{-100, -100};
  bool down_ = false;
};
