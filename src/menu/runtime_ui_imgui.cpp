// The runtime menu in Dear ImGui: a centred window with the section list and
// the current page (two columns when the window is wide enough), a footer
// with the key hint, the status line and "Resume", and a toast at the top.
// Sizes follow the theme's metrics scaled to the display.
#include "menu/runtime_ui_imgui.h"
#include "base/text_audit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include <GL/gl.h>
#include "menu/launcher_theme.h"
#include "menu/zelvar_runtime_ui.h"
#include "menu/zelvar_runtime_ui_internal.h"

namespace {

// True between a successful init and the shutdown. The backend wrappers test it, so fonts can be
// built before the renderer runs.
bool s_gl_ready = false;

// The theme's metrics scaled for this display.
struct Metrics {
  float k = 1.0f;  // desktop scale
  float spacing, padding, window_padding, rounding, window_rounding, row_height;
};

ImVec4 col(const LngColor& c, float alpha_scale = 1.0f) {
  return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}
// Packed colour for draw lists. It bypasses the style's alpha, so BeginDisabled does not fade text
// drawn with it.
ImU32 col32(const LngColor& c, float alpha_scale = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(col(c, alpha_scale));
}

// `s` is the display's shorter side. On the desktop 1080 gives k = 1.5, and below 720 nothing
// shrinks. With touch the row height comes first, 0.085 x 1200 = 102, and the other metrics follow
// its ratio to 44, here about 2.32.
Metrics metrics_for(const LauncherTheme& th, bool touch, float s) {
  Metrics m;
  float f;
  if (!touch) {
    m.k = std::clamp(s / 720.0f, 1.0f, 3.0f);
    f = m.k;
    m.row_height = th.row_height * f;
  } else {
    m.row_height = std::clamp(0.085f * s, 92.0f, 124.0f);
    f = m.row_height / 44.0f;
  }
  m.spacing = th.spacing * f;
  m.padding = th.padding * f;
  m.window_padding = th.window_padding * f;
  m.rounding = th.rounding * f;
  m.window_rounding = th.window_rounding * f;
  return m;
}

// The pointer moved this frame: hovering selects only then, so a pointer
// resting over the menu does not undo keyboard navigation every frame.
bool pointer_moved() {
  const ImVec2 d = ImGui::GetIO().MouseDelta;
  return d.x != 0.0f || d.y != 0.0f;
}

// Scrolls the last item to the middle of its child once each time the
// selection there changes identity. A selection the pointer made is already
// in view and is only recorded, so the list does not move under the pointer.
void keep_selection_visible(ImGuiID id, bool by_pointer) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("##visible-selection");
  if (storage->GetInt(key, 0) == static_cast<int>(id)) return;
  if (!by_pointer) ImGui::SetScrollHereY(0.5f);
  storage->SetInt(key, static_cast<int>(id));
}

// Switches the shown section, keeping the focus where it is.
void show_section(ZelvarRuntimeUi* ui, size_t s) {
  // A click on the section already shown keeps its open folder and selected row.
  if (ui->section == s) return;
  ui->section = s;
  ui->folder[0] = 0;
  ui->folder_depth = 0;
  zelvar_ui::select_first_row(ui);
}

// With `single` the list fills the window, so a click must enter the section to show its page.
// Beside the item column it only switches the page. Hovering switches but never enters.
void draw_sections(ZelvarRuntimeUi* ui, const LauncherTheme&, bool single, const Metrics& m) {
  for (size_t s = 0; s < ui->section_count; ++s) {
    ImGui::PushID(static_cast<int>(s));
    const bool selected = s == ui->section;
    bool by_pointer = false;
    if (ImGui::Selectable(ui->sections[s], selected, 0, ImVec2(0.0f, m.row_height))) {
      by_pointer = true;
      if (single) {
        zelvar_runtime_ui_enter_section(ui, s);
      } else {
        show_section(ui, s);
      }
    } else if (ImGui::IsItemHovered() && pointer_moved() && !selected) {
      by_pointer = true;
      show_section(ui, s);
    }
    if (s == ui->section) keep_selection_visible(ImGui::GetID(ui->sections[s]), by_pointer);
    ImGui::PopID();
  }
}

// The value text of a row.
void value_text(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item, char* out, size_t n) {
  if (item->kind == ZELVAR_RUNTIME_UI_ACTION) {
    zelvar_ui::copy_cut(out, n, "OPEN");
    return;
  }
  if (item->kind == ZELVAR_RUNTIME_UI_TEXT) {
    zelvar_runtime_ui_current_text(ui, item, out, n);
    if (!out[0]) zelvar_ui::copy_cut(out, n, "(not set)");
    return;
  }
  int v = 0;
  if (!zelvar_runtime_ui_current_value(ui, item, &v)) {
    zelvar_ui::copy_cut(out, n, "Unavailable");
    return;
  }
  if (item->kind == ZELVAR_RUNTIME_UI_TOGGLE) {
    zelvar_ui::copy_cut(out, n, v ? "On" : "Off");
    return;
  }
  if (item->kind == ZELVAR_RUNTIME_UI_CHOICE && item->choices) {
    char label[96];
    zelvar_runtime_ui_item_value(ui, item, label, sizeof label);
    zelvar_ui::copy_cut(out, n, std::strcmp(label, "?") == 0 ? "Unavailable" : label);
    return;
  }
  // Kept in hundredths: 150 reads "1.50x". A choice without a list ends up here too and prints its
  // number.
  if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0)
    std::snprintf(out, n, "%.2fx", static_cast<double>(v) / 100.0);
  else
    std::snprintf(out, n, "%d", v);
}

// Also moves the focus from the section list into the page. It has to run before
// zelvar_runtime_ui_adjust_current, which is given no row and so works on the model's current one.
void focus_row(ZelvarRuntimeUi* ui, size_t e) {
  ui->row = e;
  ui->in_section = 1;
}

// For each setting, measures the row, submits one Selectable over all of it, paints the texts on
// top, then lays the edit field or range buttons over that. Clicks change the model while the list
// is still being walked, so later code reads the focus again instead of using `selected`.
void draw_items(ZelvarRuntimeUi* ui, const LauncherTheme& th, bool touch, const Metrics& m) {
  const size_t n = zelvar_runtime_ui_page_entry_count(ui);
  const float k = m.k;
  for (size_t e = 0; e < n; ++e) {
    char name[96];
    const ZelvarRuntimeUiItem* item = zelvar_runtime_ui_page_entry(ui, e, name, sizeof name);
    ImGui::PushID(static_cast<int>(e));
    const bool selected = ui->in_section && ui->row == e;
    if (!item) {
      char label[128];
      std::snprintf(label, sizeof label, "%s  >", name);
      bool by_pointer = false;
      bool entered = false;
      if (ImGui::Selectable(label, selected, 0, ImVec2(0.0f, m.row_height))) {
        by_pointer = true;
        focus_row(ui, e);
        // At the deepest level a click still focuses the folder but does not open it.
        if (ui->folder_depth <= kZelvarRuntimeUiMaxFolderDepth - 1)
          entered = zelvar_ui::enter_folder_at(ui, e) != 0;
      } else if (ImGui::IsItemHovered() && pointer_moved()) {
        by_pointer = true;
        focus_row(ui, e);
      }
      if (entered) {
        // The row's ID must come off before the early return, or ImGui's ID stack stays
        // unbalanced.
        ImGui::PopID();
        return;  // the page changed under us: the rest waits for the next frame
      }
      if (ui->in_section && ui->row == e) keep_selection_visible(ImGui::GetID(name), by_pointer);
      ImGui::PopID();
      continue;
    }

    // Read once per row: BeginDisabled and EndDisabled both test this copy, so they stay paired
    // even when a click in between changes the answer.
    const bool enabled = zelvar_runtime_ui_item_enabled(ui, item) != 0;
    const bool is_range = item->kind == ZELVAR_RUNTIME_UI_RANGE;
    const bool is_text = item->kind == ZELVAR_RUNTIME_UI_TEXT;
    const char* desc = item->description && item->description[0] ? item->description : nullptr;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float bw = touch ? std::max(76.0f, 0.9f * m.row_height) : 38.0f * k;
    const float gap = touch ? 12.0f : 6.0f * k;
    // A range's "-" and "+" stand at the row's right, centred on its height:
    // its description wraps before them instead of running under them.
    const float buttons = is_range && enabled ? m.spacing + 2.0f * bw + gap : 0.0f;
    // Kept at 1 or more because ImGui takes a wrap width of zero as no wrapping at all.
    const float wrap = std::max(avail - 2.0f * m.padding - buttons, 1.0f);
    const float line = ImGui::GetTextLineHeight();
    float h = m.row_height;
    if (desc) {
      const float desc_h = ImGui::CalcTextSize(desc, nullptr, false, wrap).y;
      h += m.spacing + std::max(0.0f, desc_h - line);
      // A large font in short rows (a big window) still keeps the label and
      // the whole description inside the row, with the spacing below.
      h = std::max(h, m.spacing + line + 2.0f * k + desc_h + m.spacing);
    }
    const float bh = touch ? std::max(0.72f * m.row_height, ImGui::GetFrameHeight())
                           : ImGui::GetFrameHeight();

    if (!enabled) ImGui::BeginDisabled();
    const ImVec2 row_pos = ImGui::GetCursorScreenPos();
    const float row_right = row_pos.x + avail;
    // Without the overlap flag the full-width Selectable would keep the mouse from the buttons or
    // edit field lying on it.
    const ImGuiSelectableFlags flags =
        (is_range || is_text) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
    bool by_pointer = false;
    if (ImGui::Selectable("##setting", selected, flags, ImVec2(0.0f, h))) {
      by_pointer = true;
      focus_row(ui, e);
      if (!is_range) zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered() && pointer_moved()) {
      by_pointer = true;
      focus_row(ui, e);
    }
    if (ui->in_section && ui->row == e) keep_selection_visible(ImGui::GetID("##setting"), by_pointer);
    // The field and buttons move the cursor back into the row; returning here makes the next row
    // start below this one.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const bool now_selected = ui->in_section && ui->row == e;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Draw-list text takes no layout space and never catches the pointer. It also ignores
    // BeginDisabled, so a disabled row gets its faded colour here.
    dl->AddText(ImVec2(row_pos.x + m.padding, row_pos.y + m.spacing),
                enabled ? col32(th.text) : col32(th.text_muted, 0.65f), item->label ? item->label : "");
    if (desc)
      dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                  ImVec2(row_pos.x + m.padding, row_pos.y + m.spacing + line + 2.0f * k),
                  col32(th.text_muted), desc, nullptr, wrap);

    if (is_text && now_selected && ui->text_editing) {
      const float field_w =
          touch ? std::clamp(0.42f * avail, 240.0f, 520.0f) : 200.0f * k;
      ImGui::SetCursorScreenPos(ImVec2(row_right - m.padding - field_w,
                                       row_pos.y + (h - ImGui::GetFrameHeight()) * 0.5f));
      ImGui::SetNextItemWidth(field_w);
      // The request goes to the next widget, so it must come right before InputText. It waits
      // until nothing is active, so it does not pull the focus from a widget just pressed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      const bool enter = ImGui::InputText(
          "##edit", ui->text_buf, sizeof ui->text_buf,
          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      // Typing changes only text_buf; the setting changes at this commit. Escape or another widget
      // becoming active drops the edit, but having no active widget does not, as the requested
      // focus may still be on its way.
      if (enter) {
        zelvar_runtime_ui_commit_text(ui, item, ui->text_buf);
        ui->text_editing = 0;
      } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                 (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
        ui->text_editing = 0;  // the edit is dropped
      }
    } else {
      char value[128];
      value_text(ui, item, value, sizeof value);
      const float vw = ImGui::CalcTextSize(value).x;
      // A range leaves room for its buttons even when disabled, when they are not drawn, so its
      // value keeps its place. At k = 1 that is 2 x 38 + 6 = 82 plus spacing.
      const float right = row_right - m.padding - (is_range ? 2.0f * bw + gap + m.spacing : 0.0f);
      dl->AddText(ImVec2(right - vw, row_pos.y + m.spacing),
                  now_selected && enabled ? col32(th.accent) : col32(th.text_muted), value);
    }

    if (is_range && enabled) {
      ImGui::SetCursorScreenPos(
          ImVec2(row_right - m.spacing - 2.0f * bw - gap, row_pos.y + (h - bh) * 0.5f));
      if (ImGui::Button("-", ImVec2(bw, bh))) {
        focus_row(ui, e);
        zelvar_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SameLine(0.0f, gap);
      if (ImGui::Button("+", ImVec2(bw, bh))) {
        focus_row(ui, e);
        zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
    }
    ImGui::SetCursorScreenPos(after);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void draw_toast(ZelvarRuntimeUi* ui, const LauncherTheme& th, const Metrics& m) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, m.window_padding), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  // Replaces the alpha of the panel colour pushed below, so the background follows the menu's
  // opacity.
  ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_padding, m.padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.panel_bg));
  ImGui::PushStyleColor(ImGuiCol_Border, col(th.accent, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;
  if (ImGui::Begin("##zelvar-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(col(th.accent), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace

// Builds the whole menu from the model every frame, and clicks write back into the model as the
// widgets are submitted. The footer is measured before the content, because the content gets the
// height it leaves over, and drawn after it. The toast comes last, outside the menu's styles.
void zelvar_runtime_ui_render_imgui(ZelvarRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  // Written as negations so that a NaN size is refused too.
  if (!(W > 0.0f) || !(H > 0.0f)) return;
  LauncherTheme th;
  launcher_theme_by_name(&th, ui->desc.theme);
  const bool touch = (ui->desc.layout_flags & ZELVAR_RUNTIME_UI_LAYOUT_TOUCH) != 0;
  const float s = std::min(W, H);
  const Metrics m = metrics_for(th, touch, s);
  if (text_audit::enabled()) {
    text_audit_scene(ui->desc.title ? ui->desc.title : "Settings");
    char page[256] = "sections";
    if (ui->open && ui->in_section) zelvar_runtime_ui_page_title(ui, page, sizeof page);
    text_audit_scene(ui->open ? page : "toast");
  }
  if (!ui->open) {
    if (zelvar_runtime_ui_toast_visible(ui)) draw_toast(ui, th, m);
    return;
  }

  // Rounds to the nearest step: a dim of 0.5 gives 127.5 + 0.5 = 128. The background list lies
  // behind all windows, so the menu itself is not darkened.
  const int dim = static_cast<int>(255.0f * ui->dim + 0.5f);
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(W, H),
                                                IM_COL32(0, 0, 0, std::clamp(dim, 0, 255)));

  float win_w, win_h, margin, two_columns;
  if (!touch) {
    // On 1920 x 1080, k is 1.5: 1170 x 1020 is wanted, but the margin of 72 cuts the height to
    // 1008. The width passes the 960 needed for two columns.
    win_w = 780.0f * m.k;
    win_h = 680.0f * m.k;
    margin = 48.0f * m.k;
    two_columns = 640.0f * m.k;
  } else {
    win_w = W;
    win_h = H;
    // Counts both sides together: a shorter side of 1080 gives 54, one below 800 gives 40. A
    // portrait display 720 wide leaves 680, under the limit of 900, and gets one column.
    margin = 0.025f * s > 20.0f ? 2.0f * 0.025f * s : 40.0f;
    two_columns = 900.0f;
  }
  win_w = std::min(W - margin, win_w);
  win_h = std::min(H - margin, win_h);
  ImGui::SetNextWindowPos(ImVec2((W - win_w) * 0.5f, (H - win_h) * 0.5f), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(win_w, win_h), ImGuiCond_Always);

  const ImGuiStyle defaults;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.window_padding, m.window_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.spacing, m.spacing));
  if (touch) {
    const float bar = std::max(1.5f * m.window_padding, 30.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bar);
    // Pushes the value already in force, so that both branches push three variables and the single
    // PopStyleVar(8) at the end fits either.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImGui::GetStyle().FramePadding);
  } else {
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, defaults.ScrollbarSize * m.k);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, defaults.GrabMinSize * m.k);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(defaults.FramePadding.x * m.k, defaults.FramePadding.y * m.k));
  }
  // The eleven colours pushed from here must match the PopStyleColor count after End. Selectables
  // take the Header colours, so those show a row's selection, hover and press.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.window_bg, 0.98f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.panel_bg, 0.96f * ui->opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, col(th.border));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(th.text_muted));
  ImGui::PushStyleColor(ImGuiCol_Header, col(th.selected_bg));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(th.hover_bg));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(th.pressed_bg));
  ImGui::PushStyleColor(ImGuiCol_Button, col(th.button_bg));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.selected_bg));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.pressed_bg));

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings;
  if (!ui->text_editing) flags |= ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##zelvar-runtime-ui", nullptr, flags)) {
    float font_scale;
    if (!touch) {
      // Dividing by the global scale undoes it: for a font built at 36 pixels with a global scale
      // of 0.5, k = 1.5 gives 3, and 36 x 0.5 x 3 = 54.
      font_scale = io.FontGlobalScale > 0.0f ? m.k / io.FontGlobalScale : m.k;
      font_scale = std::max(font_scale, 1.0f);
    } else {
      const ImFont* font = ImGui::GetFont();
      // The font's height before any window scale. With 18 here and a shorter side of 1080, 38.9
      // is wanted and the scale becomes 2.16. A zero height gives 1 instead of a division by zero.
      const float px = font->FontSize * font->Scale * io.FontGlobalScale;
      const float want = std::clamp(0.036f * s, 34.0f, 48.0f);
      font_scale = px > 0.0f ? std::clamp(want / px, 1.0f, 4.0f) : 1.0f;
    }
    // Must come before the measuring below, which uses this scale. Child windows multiply their
    // own scale by it.
    ImGui::SetWindowFontScale(font_scale);

    // Title line.
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    ImGui::TextColored(col(th.accent), "%s", title);
    char page[256];
    const char* subtitle = ui->desc.subtitle;
    if (ui->folder[0]) {
      zelvar_runtime_ui_page_title(ui, page, sizeof page);
      subtitle = page;
    }
    if (subtitle && subtitle[0]) {
      ImGui::SameLine();
      const float x = ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(subtitle).x;
      // A subtitle too wide to be right-aligned past the title follows it directly instead of
      // being drawn over it.
      if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
      ImGui::TextDisabled("%s", subtitle);
    }
    ImGui::Separator();

    // Footer sizing.
    char hint[160];
    if (touch)
      zelvar_ui::copy_cut(hint, sizeof hint, "Tap a section or setting");
    else
      std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                    ui->desc.accept_hint ? ui->desc.accept_hint : "Select",
                    ui->desc.back_hint ? ui->desc.back_hint : "Back");
    const float avail_w = ImGui::GetContentRegionAvail().x;
    float button_w = ImGui::CalcTextSize("Resume").x + 2.0f * m.window_padding;
    if (touch) button_w = std::max(button_w, 320.0f);
    button_w = std::min(button_w, 0.4f * avail_w);
    const float button_h = touch ? std::max(0.82f * m.row_height, ImGui::GetFrameHeight())
                                 : ImGui::GetFrameHeight();
    const float hint_w = std::max(avail_w - button_w - m.spacing, 1.0f);
    // The key hint keeps to one line beside the button: a hint wider than
    // that room is drawn smaller, down to kMinHintScale of the menu's text,
    // and wraps only below that.
    constexpr float kMinHintScale = 0.6f;
    const float hint_one_line = ImGui::CalcTextSize(hint).x;
    // A hint 500 wide in a room of 400 gives 0.99 x 0.8 = 0.792, the hundredth being slack against
    // rounding. One 800 wide would need 0.495, is held at 0.6 and wraps.
    const float hint_scale =
        hint_one_line > hint_w ? std::max(0.99f * hint_w / hint_one_line, kMinHintScale) : 1.0f;
    // Measured at full size: the room is widened by 1 / scale and the height found is scaled back.
    // At 0.6, 400 becomes about 667.
    float text_h = ImGui::CalcTextSize(hint, nullptr, false, hint_w / hint_scale).y * hint_scale;
    if (ui->status_frames > 0)
      text_h += ImGui::CalcTextSize(ui->status, nullptr, false, hint_w).y + m.spacing;
    const float footer_h = m.window_padding + std::max(button_h, text_h) + 2.0f;
    // Held at 1 or more, since BeginChild reads zero as all the remaining height and negative
    // values as a distance from the bottom.
    const float content_h = std::max(ImGui::GetContentRegionAvail().y - footer_h, 1.0f);

    // Content.
    if (win_w >= two_columns) {
      const float list_w = touch ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f * m.k;
      ImGui::BeginChild("##sections", ImVec2(list_w, content_h), true);
      draw_sections(ui, th, false, m);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0.0f, content_h), true);
      bool left = false;
      // Leaving the folder changes the page, so the rest of this column waits for the next frame.
      // EndChild still has to run.
      if (ui->folder[0] && ImGui::SmallButton("< Back")) left = zelvar_runtime_ui_leave_folder(ui);
      if (!left) {
        zelvar_runtime_ui_page_title(ui, page, sizeof page);
        ImGui::TextColored(col(th.accent), "%s", page);
        ImGui::Separator();
        draw_items(ui, th, touch, m);
      }
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0.0f, content_h), true);
      // In one column the focus decides what is seen: the page, or the section list. Back goes up
      // one folder first, and leaves the section only from its top page.
      if (ui->in_section) {
        bool left = false;
        if (ImGui::SmallButton("< Back")) {
          if (ui->folder[0])
            zelvar_runtime_ui_leave_folder(ui);
          else
            zelvar_runtime_ui_leave_section(ui);
          left = true;
        }
        if (!left) {
          zelvar_runtime_ui_page_title(ui, page, sizeof page);
          ImGui::TextUnformatted(page);
          ImGui::Separator();
          draw_items(ui, th, touch, m);
        }
      } else {
        draw_sections(ui, th, true, m);
      }
      ImGui::EndChild();
    }

    // Footer.
    ImGui::Separator();
    ImGui::BeginChild("##footer", ImVec2(hint_w, std::max(button_h, text_h) + 2.0f), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::SetWindowFontScale(hint_scale);
    ImGui::TextWrapped("%s", hint);
    // A child's scale is multiplied by its parent's, so 1.0 returns to the menu's text size, at
    // which the status was measured.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    if (ui->status_frames > 0) {
      ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
      ImGui::TextWrapped("%s", ui->status);
      ImGui::PopStyleColor();
      // The status lasts its frame count at 60 frames a second of real time.
      // Single-precision frame times add up a hair short (432 frames at 144
      // per second make 179.99998), so a thousandth of a frame is forgiven.
      constexpr float kRounding = 1e-3f;
      // Parts of a frame are carried over. At 144 frames a second each call adds about 0.417: two
      // calls take nothing off, the third reaches 1.25, takes off one and carries 0.25.
      const float advance = 60.0f * io.DeltaTime + ui->status_carry;
      // The negated form also ends the status when the frame time is NaN.
      if (!(advance + kRounding < static_cast<float>(ui->status_frames))) {
        ui->status_frames = 0;
        ui->status_carry = 0.0f;
      } else {
        const auto whole = static_cast<uint32_t>(advance > 0.0f ? advance + kRounding : 0.0f);
        ui->status_frames -= whole;
        // A forgiven frame leaves a slightly negative rest, such as 0.9995 - 1, which is not
        // carried on.
        ui->status_carry = std::max(advance - static_cast<float>(whole), 0.0f);
      }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(button_w, button_h))) zelvar_runtime_ui_close(ui);
  }
  ImGui::End();
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(8);

  if (zelvar_runtime_ui_toast_visible(ui)) draw_toast(ui, th, m);
}

void runtime_ui_imgui_build_fonts(float scale) {
  if (!ImGui::GetCurrentContext()) return;
  if (!(scale > 0.0f)) scale = 1.0f;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.SizePixels = 18.0f * scale;
  io.Fonts->AddFontDefault(&cfg);
  io.FontGlobalScale = 1.0f / scale;
  // The texture still shows the old atlas. It is destroyed first because creating a new one
  // overwrites its handle.
  if (s_gl_ready) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

bool runtime_ui_imgui_gl_init() {
  // A second call does not start the backend twice. After a failure the flag stays false, so a
  // later call tries again.
  if (s_gl_ready || !ImGui::GetCurrentContext()) return s_gl_ready;
  s_gl_ready = ImGui_ImplOpenGL3_Init("#version 330 core");
  return s_gl_ready;
}

void runtime_ui_imgui_gl_shutdown() {
  if (!s_gl_ready) return;
  ImGui_ImplOpenGL3_Shutdown();
  s_gl_ready = false;
}

void runtime_ui_imgui_gl_new_frame() {
  if (s_gl_ready) ImGui_ImplOpenGL3_NewFrame();
}

void runtime_ui_imgui_gl_render() {
  if (!s_gl_ready) return;
  // GetDrawData is null until ImGui::Render has finished a frame; nothing is drawn then.
  if (ImDrawData* data = ImGui::GetDrawData()) ImGui_ImplOpenGL3_RenderDrawData(data);
}

void runtime_ui_imgui_gl_rebuild_fonts_texture() {
  if (!s_gl_ready) return;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Needs only a current OpenGL context, not the ImGui backend. glClear ignores the viewport, which
// stays set for later drawing, as does the clear colour.
void runtime_ui_imgui_gl_clear(int w, int h, float r, float g, float b, float a) {
  glViewport(0, 0, w, h);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
}
