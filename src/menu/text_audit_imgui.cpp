// ImGui's drawing of texts and widget frames, redirected here at link time
// (the --wrap options of kestralon_menu): each call is noted in the text
// audit's frame of the current ImGui context, then made as usual. Without the
// audit a call costs one relaxed load.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/text_audit.h"

namespace {

// Inside RenderTextEllipsis: the shortened text it draws is already noted.
thread_local int t_in_ellipsis = 0;

TextAuditFrame* frame() {
  if (!text_audit::enabled()) return nullptr;
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  return ctx ? text_audit_frame(ctx) : nullptr;
}

// Where a text of this draw list goes: the current window's root (a popup's
// texts are not compared with the window under it), or the list itself for
// the foreground and background lists. False for a window not shown yet.
bool place(ImDrawList* list, text_audit::Item* item) {
  ImGuiWindow* w = GImGui->CurrentWindow;
  if (w && list == w->DrawList) {
    ImGuiWindow* root = w->RootWindow ? w->RootWindow : w;
    if (w->Hidden || w->SkipItems || root->Hidden) return false;
    item->layer = root;
    item->window = root->Name;
    // A list scrolls when its window or one around it does.
    for (ImGuiWindow* s = w; s && !item->scrolls; s = s->ParentWindow) {
      item->scrolls = s->ScrollMax.y > 0.0f;
      if (s == root) break;
    }
  } else {
    item->layer = list;
    item->window = "(overlay)";
  }
  const ImVec4& c = list->_CmdHeader.ClipRect;
  item->clip = {c.x, c.y, c.z, c.w};
  return true;
}

void note_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* b,
               const char* e, float wrap, const ImVec4* fine_clip) {
  if (t_in_ellipsis || !b || (col & IM_COL32_A_MASK) == 0) return;
  TextAuditFrame* f = frame();
  if (!f) return;
  if (!e) e = b + std::strlen(b);
  if (e == b) return;
  if (!font) font = list->_Data->Font;
  if (size == 0.0f) size = list->_Data->FontSize;
  text_audit::Item item;
  if (!font || !place(list, &item)) return;
  const ImVec2 need = font->CalcTextSizeA(size, FLT_MAX, wrap, b, e);
  item.text.assign(b, e);
  item.rect = {pos.x, pos.y, pos.x + need.x, pos.y + need.y};
  if (fine_clip)
    item.clip = {std::max(item.clip.x0, fine_clip->x), std::max(item.clip.y0, fine_clip->y),
                 std::min(item.clip.x1, fine_clip->z), std::min(item.clip.y1, fine_clip->w)};
  f->items.push_back(std::move(item));
}

}  // namespace

extern "C" {

void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList*, const ImFont*, float,
                                                                          const ImVec2&, ImU32, const char*,
                                                                          const char*, float, const ImVec4*);
void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList* list, const ImFont* font,
                                                                          float size, const ImVec2& pos, ImU32 col,
                                                                          const char* b, const char* e, float wrap,
                                                                          const ImVec4* clip) {
  note_text(list, font, size, pos, col, b, e, wrap, clip);
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, b, e, wrap, clip);
}

void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList*, const ImVec2&, ImU32, const char*, const char*);
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* b,
                                                     const char* e) {
  note_text(list, nullptr, 0.0f, pos, col, b, e, 0.0f, nullptr);
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, col, b, e);
}

void __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList*, const ImVec2&,
                                                                                const ImVec2&, float, float,
                                                                                const char*, const char*,
                                                                                const ImVec2*);
void __wrap__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(
    ImDrawList* list, const ImVec2& pos_min, const ImVec2& pos_max, float clip_max_x, float ellipsis_max_x,
    const char* text, const char* text_end, const ImVec2* known) {
  TextAuditFrame* f = text ? frame() : nullptr;
  if (f) {
    const ImVec2 size = known ? *known : ImGui::CalcTextSize(text, text_end, false);
    text_audit::Item item;
    if (place(list, &item)) {
      item.text.assign(text, text_end ? text_end : text + std::strlen(text));
      item.rect = {pos_min.x, pos_min.y, pos_min.x + size.x, pos_min.y + size.y};
      item.clip.x1 = std::min(item.clip.x1, ellipsis_max_x);
      item.elided = size.x > pos_max.x - pos_min.x;
      f->items.push_back(std::move(item));
    }
    ++t_in_ellipsis;
  }
  __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(list, pos_min, pos_max, clip_max_x,
                                                                             ellipsis_max_x, text, text_end, known);
  if (f) --t_in_ellipsis;
}

void __real__ZN5ImGui11RenderFrameE6ImVec2S0_jbf(ImVec2, ImVec2, ImU32, bool, float);
void __wrap__ZN5ImGui11RenderFrameE6ImVec2S0_jbf(ImVec2 p_min, ImVec2 p_max, ImU32 fill, bool border,
                                                  float rounding) {
  TextAuditFrame* f = (fill & IM_COL32_A_MASK) != 0 ? frame() : nullptr;
  ImGuiWindow* w = f ? GImGui->CurrentWindow : nullptr;
  text_audit::Item item;
  if (w && place(w->DrawList, &item)) {
    item.frame = true;
    item.rect = {p_min.x, p_min.y, p_max.x, p_max.y};
    f->items.push_back(std::move(item));
  }
  __real__ZN5ImGui11RenderFrameE6ImVec2S0_jbf(p_min, p_max, fill, border, rounding);
}

}  // extern "C"

extern "C" {

bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect&, ImGuiID, const ImRect*, int);
// Every widget with an identity (buttons, fields, tabs, rows) as a frame. A
// widget laid out where the cursor stood (a button, a field) is cut when its
// column or window cuts it: a button pushed under the next column. Rows and
// table headers reach into the padding around them by design; they are
// frames only.
bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb, int flags) {
  TextAuditFrame* f = id != 0 ? frame() : nullptr;
  ImGuiWindow* w = f ? GImGui->CurrentWindow : nullptr;
  text_audit::Item item;
  if (w && place(w->DrawList, &item)) {
    // ItemSize has just left the cursor's line at the item's right end.
    const ImVec2 end = w->DC.CursorPosPrevLine;
    item.frame = true;
    item.widget = std::fabs(bb.Max.x - end.x) < 1.0f && std::fabs(bb.Min.y - end.y) < 1.0f;
    item.rect = {bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y};
    f->items.push_back(std::move(item));
  }
  return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, flags);
}

}  // extern "C"
