// The launcher's shared widgets: settings rows, headings, marks, buttons,
// segmented selectors, fitted images, left-elided paths and player tabs.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"

// Draws small controls straight into the current ImGui window. Several are painted by hand: an
// invisible or hidden-label item takes the input, the draw list paints over its rectangle, and a
// Dummy reserves space where no item does. Text fitting runs through width callbacks, so the
// wrapping and eliding code itself makes no ImGui calls. Two pieces of state are shared: this
// flag, which picks the compact layout in both row_label_right and settings_fit_w, and the card
// stack, which begin_card pushes and end_card pops, so those calls must nest in pairs.
bool g_psx_compact_settings = false;

namespace {

// Pairs of row label and help text. The first string is compared with the label before
// translation, so it must match the caller's English label exactly; a label without an entry gets
// no tooltip.
const char* const kTooltips[][2] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// The unused second parameter gives this the callback signature that the eliding and wrapping
// functions take.
float text_width(const char* t, void*) { return ImGui::CalcTextSize(t).x; }

}  // namespace

// Only alpha is scaled; the colour channels pass through unchanged.
ImVec4 th_col(const LngColor& c, float alpha_scale) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

void row_label(const char* label, const LauncherTheme* theme) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(th_col(th_text_dim(theme)), "%s", launcher_i18n_text(label));
  ImGui::SameLine(0.0f, th_space_m(theme));
}

// Places the label on the left and leaves the cursor where the control should start. control_width
// should be the width the control will really have, usually from settings_fit_w, or its right edge
// will not meet the edge of the row. In compact mode it is ignored, because the control starts at
// a fixed column.
void row_label_right(const char* label, const LauncherTheme* theme, float control_width) {
  if (g_psx_compact_settings) {
    const ImVec2 start = ImGui::GetCursorPos();
    // The label column is 48% of the row, capped at 190: a row 300 wide gives 144, one 500 wide
    // gives 190. settings_fit_w repeats this formula, so change both together.
    const float column = std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.0f);
    ImGui::AlignTextToFramePadding();
    // The wrap position is window-local, like the cursor position, so the two can be added
    // directly.
    ImGui::PushTextWrapPos(start.x + column - th_space_s(theme));
    ImGui::TextColored(th_col(th_text_dim(theme)), "%s", launcher_i18n_text(label));
    ImGui::PopTextWrapPos();
    // A wrapped label may take several lines; going back to start.y puts the control level with
    // the first of them.
    ImGui::SetCursorPos(ImVec2(start.x + column, start.y));
    return;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(th_col(th_text_dim(theme)), "%s", launcher_i18n_text(label));
  if (ImGui::IsItemHovered())
    for (const auto& t : kTooltips)
      if (!std::strcmp(t[0], label)) ImGui::SetTooltip("%s", launcher_i18n_text(t[1]));
  ImGui::SameLine(0.0f, 0.0f);
  // With 400 left after the label and a control 150 wide, the cursor moves 250. When space runs
  // out, the control still keeps a medium gap from the label.
  const float move = std::max(th_space_m(theme), ImGui::GetContentRegionAvail().x - control_width);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + move);
}

// Gives the width for a settings control. Call it before the label is drawn, since it subtracts
// the label's width from the full row itself. With content 260, frame padding 8 and no arrow it
// wants 276; in a row of 400 with a label of 120 and a gap of 12, only 268 is left, so 268 is
// returned.
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool with_arrow) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // The control takes what the label column leaves, up to 230: a row of 400 gives 400 - 190 = 210.
  if (g_psx_compact_settings) return std::min(avail - std::min(0.48f * avail, 190.0f), 230.0f);
  const ImGuiStyle& st = ImGui::GetStyle();
  // A combo's arrow button is a square with the frame's height, hence the extra width.
  float wanted = 2 * st.FramePadding.x + content_width + (with_arrow ? ImGui::GetFrameHeight() : 0.0f);
  wanted = std::max(wanted, 150.0f);
  const float room = avail - ImGui::CalcTextSize(launcher_i18n_text(label)).x - th_space_m(theme);
  // 150 is a firm minimum, kept even when the row has less room than that.
  if (wanted > room) return room > 150.0f ? room : 150.0f;
  return wanted;
}

// Callback for launcher_model_each_cycle_label. user points to a float that holds the widest width
// so far, so the caller must initialise it.
void settings_measure_label(const char* text, void* user) {
  float* widest = static_cast<float*>(user);
  const float w = ImGui::CalcTextSize(launcher_i18n_text(text)).x;
  if (w > *widest) *widest = w;
}

// Sizes the control for the widest label reported to the callback rather than the current one, so
// stepping through the values does not make it change width.
float settings_cycle_w(LauncherModel* model, const char* label, const LauncherTheme* theme,
                       void (*step)(LauncherModel*), const char* (*label_of)(const LauncherModel*)) {
  float widest = 0.0f;
  launcher_model_each_cycle_label(model, step, label_of, settings_measure_label, &widest);
  return settings_fit_w(label, theme, widest, false);
}

// Draws an accent bar and then the text one char at a time, because AddText has no letter spacing;
// each char advances by its own width plus 2.2 pixels. The colour comes from the global theme, as
// there is no theme parameter.
void eyebrow_tracked(const char* text) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 col = ImGui::GetColorU32(th_col(th_highlight(g_th)));
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), col, 1.5f);
  float x = p.x + 10;
  for (const char* c = text ? text : ""; *c; ++c) {
    char one[2] = {*c, 0};
    dl->AddText(ImVec2(x, p.y), col, one);
    x += ImGui::CalcTextSize(one).x + 2.2f;
  }
  // Draw-list calls do not move the cursor, so this reserves the painted area, including the bar
  // and its 10 pixel indent.
  ImGui::Dummy(ImVec2(x - p.x, h));
  ImGui::Spacing();
}

// Paints a tick or a cross in a square with sides of one text line, using fractions of that height
// so it scales with the font. bad replaces the warning colour of the cross; it may be null and has
// no effect on the tick.
void state_mark(bool good, const LauncherTheme* theme, const LngColor* bad) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight(), cy = p.y + h / 2;
  if (good) {
    const ImVec2 pts[3] = {{p.x + 0.16f * h, cy}, {p.x + 0.40f * h, cy + 0.26f * h}, {p.x + 0.84f * h, cy - 0.26f * h}};
    dl->AddPolyline(pts, 3, ImGui::GetColorU32(th_col(th_ok(theme))), 0, 2.0f);
  } else {
    const ImU32 c = ImGui::GetColorU32(th_col(bad ? *bad : th_warn(theme)));
    dl->AddLine(ImVec2(p.x + 0.22f * h, cy - 0.24f * h), ImVec2(p.x + 0.78f * h, cy + 0.24f * h), c, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.22f * h, cy + 0.24f * h), ImVec2(p.x + 0.78f * h, cy - 0.24f * h), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Fills one row of a table that the caller has already begun, with columns for key, value and
// mark. The key is translated and the value is shown as given, with null shown as empty text.
void kv_row(const char* key, const char* value, const LauncherTheme* theme, bool show_mark, bool good,
            const LngColor* bad) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextColored(th_col(th_text_dim(theme)), "%s", launcher_i18n_text(key));
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableNextColumn();
  if (show_mark) state_mark(good, theme, bad);
}

void draw_dot(bool on, ImU32 on_colour, ImU32 off_colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + 5, p.y + ImGui::GetTextLineHeight() / 2);
  if (on)
    dl->AddCircleFilled(c, 5, on_colour);
  else
    dl->AddCircle(c, 5, off_colour, 0, 1.5f);
  ImGui::Dummy(ImVec2(10, ImGui::GetTextLineHeight()));
  // Leaves the cursor on the same line, so the next item starts 18 pixels from the dot's left
  // edge: 10 for the dot and 8 for the gap.
  ImGui::SameLine(0.0f, 8.0f);
}

// The button's own label is hidden behind "##" and the visible text is painted on top, so the ID
// depends on id and not on the text. Give both sizes explicitly: a zero would make ImGui fit the
// button to the empty label.
static bool labelled_button(const char* id, const char* hidden, const char* text, ImVec2 size, bool clip) {
  ImGui::PushID(id);
  const bool pressed = ImGui::Button(hidden, size);
  // Item queries refer to the last submitted item, so the rectangle must be read before anything
  // else is added.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // Rounding down to whole pixels keeps the glyphs sharp. Text wider than the button gives a
  // negative offset and sticks out equally on both sides, which the clip rectangle then cuts off
  // if clip is set.
  const ImVec2 pos(std::floor(a.x + (b.x - a.x - ts.x) / 2), std::floor(a.y + (b.y - a.y - ts.y) / 2));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (clip) dl->PushClipRect(a, b, true);
  dl->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text);
  if (clip) dl->PopClipRect();
  ImGui::PopID();
  return pressed;
}

bool glyph_button(const char* id, const char* glyph, ImVec2 size) {
  return labelled_button(id, "##glyph", glyph, size, false);
}

bool centered_button(const char* id, const char* text, ImVec2 size) {
  return labelled_button(id, "##centered", text, size, true);
}

// Paints one choice of a segmented selector. A disabled segment still occupies its rectangle and
// receives the click, but the result is masked at the end, so it reports false and shows no hover
// colour.
bool segment_button(const char* id, const char* label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme* theme) {
  ImGui::PushID(id);
  // Keeps keyboard and gamepad navigation from stopping on individual segments.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool pressed = ImGui::InvisibleButton("##segment", size);
  ImGui::PopItemFlag();
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const LngColor& fill = selected ? th_accent(theme) : (enabled && hovered) ? th_control_hover(theme) : th_control(theme);
  dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(fill)), theme->rounding);
  dl->AddRect(a, b, ImGui::GetColorU32(th_col(theme->border)), theme->rounding, 0, 1.0f);
  const char* t = launcher_i18n_text(label);
  const ImVec2 ts = ImGui::CalcTextSize(t);
  const LngColor& tc = selected ? th_on_accent(theme) : enabled ? theme->text : th_text_dim(theme);
  dl->AddText(ImVec2(std::floor(a.x + (b.x - a.x - ts.x) / 2), std::floor(a.y + (b.y - a.y - ts.y) / 2)),
              ImGui::GetColorU32(th_col(tc)), t);
  ImGui::PopID();
  return pressed && enabled;
}

// The transparent background colour is still pushed on return, so the caller must pop one style
// colour as well as call EndChild, whatever the result. Only bit 0 of child_flags is used; it
// turns on the border.
bool begin_container(const char* id, ImVec2 size, int child_flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  return ImGui::BeginChild(id, size, (child_flags & 1) != 0, 0);
}

void image_fit_centered(LauncherTexture t, float box_w, float box_h, float avail_w) {
  float w = box_w, h = box_h;
  const bool ok = t.id && t.width >= 1 && t.height >= 1;
  if (ok) {
    // The smaller ratio keeps the whole image inside the box with its proportions, and may enlarge
    // it. A 320x240 texture in a 200x200 box gets min(0.625, 0.833) = 0.625 and is drawn at
    // 200x150. Without a usable texture, the full box is reserved instead.
    const float s = std::min(box_w / t.width, box_h / t.height);
    w = t.width * s;
    h = t.height * s;
  }
  if (avail_w - w > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - w) / 2);
  if (ok)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), ImVec2(w, h));
  else
    ImGui::Dummy(ImVec2(w, h));
}

// Drops characters from the front until the rest fits behind an ellipsis, which keeps the end of a
// path, where the file name is. The result is written to out and out is returned, so it lives only
// as long as the caller's buffer. If not even the last character fits, the ellipsis alone is
// written, however narrow max_width is.
const char* elide_left_with(const char* text, float max_width, char* out, size_t size,
                            float (*width_of)(const char* text, void* user), void* user) {
  if (!out || size == 0) return out;
  if (!text) text = "";
  static const char kEllipsis[] = "\xE2\x80\xA6";
  if (width_of(text, user) <= max_width) {
    std::snprintf(out, size, "%s", text);
    return out;
  }
  char scratch[320];
  const size_t len = std::strlen(text);
  for (size_t start = 1; start < len; ++start) {
    // Only between UTF-8 sequences: never start inside a character.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    std::snprintf(scratch, sizeof scratch, "%s%s", kEllipsis, text + start);
    if (width_of(scratch, user) <= max_width) {
      std::snprintf(out, size, "%s", scratch);
      return out;
    }
  }
  std::snprintf(out, size, "%s", kEllipsis);
  return out;
}

const char* elide_left(const char* text, float max_width, char* out, size_t size) {
  return elide_left_with(text, max_width, out, size, text_width, nullptr);
}

// Breaks lines only at spaces and existing line breaks. A word wider than width gets a line of its
// own and is not split. Null gives an empty string.
std::string wrap_at_spaces_with(const char* text, float width, float (*width_of)(const char* text, void* user),
                                void* user) {
  std::string out, line;
  if (!text) return out;
  const char* p = text;
  while (true) {
    // One word (to the next space or line break) at a time.
    const char* end = p;
    while (*end && *end != ' ' && *end != '\n') ++end;
    const std::string word(p, end);
    const std::string longer = line.empty() ? word : line + " " + word;
    // An empty line accepts its first word without measuring, which is what stops an overlong word
    // from producing blank lines.
    if (!line.empty() && width_of(longer.c_str(), user) > width) {
      out += line + "\n";
      line = word;
    } else {
      line = longer;
    }
    if (*end == '\n') {
      out += line + "\n";
      line.clear();
    }
    if (!*end) break;
    p = end + 1;
  }
  return out + line;
}

// Shortens at the end, preferring whole words: "one two three" is tried as "one…" and then "one
// two…", and the longest that fits wins. Text that already fits comes back unchanged, and null
// gives an empty string.
std::string elide_words_with(const char* text, float max_width, float (*width_of)(const char* text, void* user),
                             void* user) {
  static const char kEllipsis[] = "\xE2\x80\xA6";
  if (!text) return "";
  if (width_of(text, user) <= max_width) return text;
  const std::string s = text;
  // The longest run of whole words that fits with the ellipsis.
  std::string best;
  for (size_t at = s.find(' '); at != std::string::npos; at = s.find(' ', at + 1)) {
    // Trailing spaces are removed so that repeated spaces do not leave a gap before the ellipsis.
    std::string words = s.substr(0, at);
    while (!words.empty() && words.back() == ' ') words.pop_back();
    if (words.empty()) continue;
    if (width_of((words + kEllipsis).c_str(), user) > max_width) break;
    best = words;
  }
  if (!best.empty()) return best + kEllipsis;
  // Not even the first word fits: as many whole characters of it as fit.
  size_t keep = 0;
  for (size_t n = 1; n <= s.size(); ++n) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would leave a
    // broken one.
    if (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) continue;
    if (width_of((s.substr(0, n) + kEllipsis).c_str(), user) > max_width) break;
    keep = n;
  }
  return s.substr(0, keep) + kEllipsis;
}

// A width of zero or less means the rest of the content region.
void text_wrapped_words(const char* text, float width) {
  if (width <= 0) width = ImGui::GetContentRegionAvail().x;
  const std::string wrapped = wrap_at_spaces_with(text, width, text_width, nullptr);
  ImGui::TextUnformatted(wrapped.c_str());
}

std::string combo_preview(const char* text) {
  // ImGui draws the preview from the frame's left padding to the arrow.
  const float room = ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.x;
  return elide_words_with(text, room, text_width, nullptr);
}

bool begin_combo(const char* label, const char* preview) {
  // ImGui pads a combo's list with the window padding above and below, which
  // with the launcher's padding reads as an empty first row.
  const ImGuiStyle& st = ImGui::GetStyle();
  // The vertical padding becomes the normal item spacing while BeginCombo sets up the list, and is
  // popped straight after so the list's contents see the usual style. As with BeginCombo, call
  // EndCombo only when this returns true.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(st.WindowPadding.x, st.ItemSpacing.y));
  const bool open = ImGui::BeginCombo(label, combo_preview(preview).c_str());
  ImGui::PopStyleVar();
  return open;
}

float button_fit_w(const char* label, float min_width) {
  // The final true leaves out anything after "##", as ImGui's own button does when it measures its
  // label.
  const float w = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return w > min_width ? w : min_width;
}

// GetColorU32 also applies the current style alpha, so build the look while the style it will be
// drawn with is active.
VuiPlayerTabsLook dash_tabs_look(const LauncherTheme* t) {
  VuiPlayerTabsLook l{};
  l.tab_bg = ImGui::GetColorU32(th_col(th_control(t)));
  l.tab_hover_bg = ImGui::GetColorU32(th_col(th_control_hover(t)));
  l.tab_selected_bg = ImGui::GetColorU32(th_col(th_panel(t)));
  l.tab_selected_border = ImGui::GetColorU32(th_col(t->border));
  l.label_color = ImGui::GetColorU32(th_col(th_text_dim(t)));
  l.label_selected_color = ImGui::GetColorU32(th_col(t->text));
  l.underline_color = ImGui::GetColorU32(th_col(th_accent(t)));
  l.dot_on_color = ImGui::GetColorU32(th_col(th_ok(t)));
  l.dot_off_color = ImGui::GetColorU32(th_col(th_text_dim(t)));
  l.tab_height = 34.0f;
  l.tab_gap = 4.0f;
  l.tab_rounding = t->rounding;
  return l;
}

// Draws up to 8 tabs and returns the clicked index, or else the current selection after clamping
// and step; no tabs gives 0. The highlight is painted from sel, so a click shows once the caller
// passes the result back on the next frame.
int vui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const VuiPlayerTabsLook& look, int max_columns, int step) {
  if (count <= 0) return 0;
  const int n = std::min(count, 8);
  int sel = std::clamp(selected, 0, n - 1);
  // Wraps at both ends: with 4 tabs, step 1 from tab 3 gives 0 and step -1 from tab 0 gives 3. The
  // second + n covers steps larger than a full turn backwards.
  if (step) sel = ((n + sel + step) % n + n) % n;
  float widest = 0;
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i] ? labels[i] : "").x);
  // 16 pixels for the dot and its gap, plus 8 of margin on each side.
  const float wanted = widest + 32;
  int cols = std::max(1, std::min(n, max_columns));
  float tw = (width - (cols - 1) * look.tab_gap) / cols;
  // All tabs share one width, so a single long label changes the whole grid. With width 400, gap 4
  // and four columns a tab is 97 wide; a label of 80 wants 112, so the grid falls back to two
  // columns of 198, and to one if that is still too narrow.
  if (wanted > tw) {
    cols = 2;
    tw = (width - look.tab_gap) / 2;
    if (wanted > tw) {
      cols = 1;
      tw = width;
    }
  }
  int result = -1;
  ImGui::PushID(id);
  for (int i = 0; i < n; ++i) {
    if (i % cols != 0) {
      ImGui::SameLine(0.0f, look.tab_gap);
    } else if (i > 0) {
      // ImGui has already added its item spacing below the previous row; this swaps it for the tab
      // gap, so rows and columns are equally far apart.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + look.tab_gap);
    }
    ImGui::PushID(i);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##tab", ImVec2(tw, look.tab_height))) result = i;
    // -1 means the item just submitted, so keyboard focus follows the stepped selection. This must
    // stay directly after the button.
    if (i == sel && step) ImGui::SetKeyboardFocusHere(-1);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 b(a.x + tw, a.y + look.tab_height);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (i == sel) {
      dl->AddRectFilled(a, b, look.tab_selected_bg, look.tab_rounding);
      dl->AddRect(a, b, look.tab_selected_border, look.tab_rounding, 0, 1.0f);
      dl->AddRectFilled(ImVec2(a.x + look.tab_rounding, b.y - 3), ImVec2(b.x - look.tab_rounding, b.y),
                        look.underline_color, 1.5f);
    } else {
      dl->AddRectFilled(a, b, hovered ? look.tab_hover_bg : look.tab_bg, look.tab_rounding);
    }
    const char* label = labels[i] ? labels[i] : "";
    const float lw = ImGui::CalcTextSize(label).x;
    const float left = a.x + (tw - (lw + 16)) / 2;
    const ImVec2 dc(left + 5, a.y + look.tab_height / 2);
    if (dots && dots[i])
      dl->AddCircleFilled(dc, 5, look.dot_on_color);
    else
      dl->AddCircle(dc, 5, look.dot_off_color, 0, 1.5f);
    dl->AddText(ImVec2(left + 16, a.y + (look.tab_height - ImGui::GetTextLineHeight()) / 2),
                i == sel ? look.label_selected_color : look.label_color, label);
    ImGui::PopID();
  }
  ImGui::PopID();
  return result >= 0 ? result : sel;
}

// A bordered card as tall as its content: the height measured at the end of
// the last frame (ImGui 1.86 has no child that fits its content by itself).
namespace {
// Remembers where an open card's height is to be stored, so end_card can find it after the child
// has ended.
struct CardFrame {
  ImGuiStorage* storage;
  ImGuiID key;
};
// A stack, because cards may be nested: the last one begun is the first one ended.
std::vector<CardFrame> s_cards;
}  // namespace

// Call end_card whatever this returns, since BeginChild needs its EndChild even when the child is
// not visible. The storage and key are taken before BeginChild, while the parent is still the
// current window. A card seen for the first time is 1 pixel high and gets its measured height on
// the next frame.
bool begin_card(const char* id, float width) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id) + 0x5EEDu;
  const float h = storage->GetFloat(key, 0.0f);
  s_cards.push_back({storage, key});
  return ImGui::BeginChild(id, ImVec2(width, h > 0 ? h : 1.0f), true,
                           ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoScrollbar |
                               ImGuiWindowFlags_NoScrollWithMouse);
}

void end_card() {
  // Must run before EndChild, while the cursor still belongs to the card. The spacing after the
  // last item is replaced by the bottom padding: a cursor at 108 with spacing 8 and padding 12
  // gives a height of 112.
  const float h = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
  ImGui::EndChild();
  if (s_cards.empty()) return;
  s_cards.back().storage->SetFloat(s_cards.back().key, h);
  s_cards.pop_back();
}

// Refers to the last submitted item, so call it right after that item. The timer, from ImGui's
// internal context, counts the seconds the current item has been hovered.
bool hovered_after_delay(ImGuiHoveredFlags flags) {
  return ImGui::IsItemHovered(flags) && GImGui->HoveredIdTimer >= 0.45f;
}

// x is measured from the window's left edge, not from the previous item, so calls with the same x
// line up across rows.
void same_line_at(float x) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(x);
}
