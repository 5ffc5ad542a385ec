// The dashboard's save panel: the two memory cards the game will use, one
// tab each, with the card picture, the "Enabled" switch, the card's name,
// its 15 save blocks and the Browse and New buttons; the entry to the card
// manager when the host offers a card service; for a cartridge profile the
// battery save and the game's password instead of cards.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_card_manager.h"
#include "launcher/ui/launcher_imgui.h"

// Asks for the tall layout for one draw: panel_save_draw keeps the flag only while more than 180
// pixels of height are left and clears it on every way out, so it has to be set again before each
// draw that wants it. draw_memcard_slot and tile_grid just read it.
bool g_save_fill_h = false;

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

constexpr float kPictureH = 108.0f;
constexpr float kPictureW = 97.46341f;  // 108 x 37 / 41, the picture's own shape

// Draws the card picture at height h and returns the width it took, which callers add to their x
// to place the text beside it. The width follows the texture's own shape: a 74 x 82 texture at
// height 108 gives about 97.5. With no texture loaded a blank of the same height stands in, so the
// layout does not jump.
float picture(float h, float fallback_w) {
  if (g_memcard.width > 0 && g_memcard.height > 0) {
    const float w = h / static_cast<float>(g_memcard.height) * static_cast<float>(g_memcard.width);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_memcard.id)), ImVec2(w, h), ImVec2(0, 0),
                 ImVec2(1, 1));
    return w;
  }
  ImGui::Dummy(ImVec2(fallback_w, h));
  return fallback_w;
}

}  // namespace

// Each of the low 15 bits stands for one block, so a mask of binary 1011 counts as 3. Higher bits
// are ignored and the result stays within the 15 that the labels divide by.
int memcard_used_count(unsigned mask) {
  int n = 0;
  for (int i = 0; i < 15; ++i) n += (mask >> i) & 1u;
  return n;
}

// Writes the file name after the last slash of either kind, so "saves/a.mcd" becomes "a.mcd". A
// null path, an empty one or one that ends in a slash has no file name, and the card is then
// called by its number, counted from 1. Text longer than the buffer is cut.
void memcard_card_name(const char* path, int slot, char* out, size_t size) {
  const char* name = path ? path : "";
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  if (!*name)
    std::snprintf(out, size, "%s %d", T("Memory Card"), slot + 1);
  else
    std::snprintf(out, size, "%s", name);
}

// The height is the smaller of what half the width allows at the picture's 37:41 shape and what
// remains after 110 pixels for the rows below, held within 92 to 200. For 400 x 300 that is
// min(221.6, 190) = 190, with a width of about 171; for a height of 150 the 40 left over is raised
// to 92.
void memcard_fill_size(float avail_w, float avail_h, float* h, float* w) {
  *h = std::clamp(std::min(avail_w * 0.5f * 41.0f / 37.0f, avail_h - 110.0f), 92.0f, 200.0f);
  *w = *h * 37.0f / 41.0f;
}

void memcard_block_strip(const LauncherTheme* th, unsigned mask) {
  // The 56 is the sum of the 14 gaps of 4 pixels between 15 cells. A width of 281 leaves 225, so
  // each cell is 15 wide; from 326 up the cells stay at 18.
  const float c = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float alpha = ImGui::GetStyle().Alpha;
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(at.x + static_cast<float>(i) * (c + 4.0f), at.y), b(a.x + c, a.y + c);
    const LngColor& fill = (mask >> i) & 1u ? th_accent(th) : th_control(th);
    dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(fill, alpha)), 3.0f);
    dl->AddRect(a, b, ImGui::GetColorU32(th_col(th->border, alpha)), 3.0f, 0, 1.0f);
  }
  // Shapes put on the draw list do not move the cursor, so this blank claims their room. Without
  // it the next widget would be drawn over the strip.
  ImGui::Dummy(ImVec2(15.0f * c + 56.0f, std::max(c, 1.0f)));
}

// Draws two buttons of the given width and, below them, the slot's note wrapped to the width of
// the pair. The callbacks hold the model pointer and slot by value because the picker may answer
// after this call has returned, so the model must outlive an open picker. A null path means
// nothing was picked and leaves the card as it is.
void memcard_browse_new(LauncherModel* m, float spacing, int slot, float width) {
  if (ImGui::Button(T("Browse"), ImVec2(width, 32))) {
    ui_pick_file(m, T("Select memory card image"), {"*.mcd", "*.mcr", "*.mc"}, T("PS1 memory card (.mcd .mcr .mc)"),
                 [m, slot](const char* path) {
                   if (path) launcher_model_set_memcard_path(m, slot, path);
                 });
  }
  ImGui::SameLine(0.0f, spacing);
  if (ImGui::Button(T("New"), ImVec2(width, 32))) {
    PickRequest r;
    r.kind = 1;
    r.title = T("Create new memory card");
    r.filter_text = T("PS1 memory card (.mcd)");
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    // The card is made afresh, never over a file: the browser asks for
    // another name rather than offering to overwrite.
    r.new_file_only = true;
    r.on_done = [m, slot](const char* path) {
      if (path) launcher_model_new_memcard(m, slot, path);
    };
    ui_pick(m, std::move(r));
  }
  if (m->memcard_note[slot][0]) {
    // A colour is pushed even when no theme is set, in that case the current text colour, so that
    // the pop below has its match on both routes.
    ImGui::PushStyleColor(ImGuiCol_Text, g_th ? th_col(th_warn(g_th)) : ImGui::GetStyleColorVec4(ImGuiCol_Text));
    text_wrapped_words(m->memcard_note[slot], 2 * width + spacing);
    ImGui::PopStyleColor();
  }
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int slot) {
  ImGui::PushID(slot);
  const bool enabled = m->settings.memcard_enabled[slot] != 0;
  // The free size and the start position are read before anything is drawn. The rows below are
  // placed from p0 with absolute positions, since the text stands beside the picture while the
  // strip starts under it, and avail must still mean the whole panel when the bottom spacer is
  // worked out.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 p0 = ImGui::GetCursorPos();
  const unsigned mask = static_cast<unsigned>(launcher_model_memcard_blocks_used(m, slot));
  float h = kPictureH, w = kPictureW;
  if (g_save_fill_h) memcard_fill_size(avail.x, avail.y, &h, &w);
  const float pw = picture(h, w);
  const float x = p0.x + pw + 14.0f;
  ImGui::SetCursorPos(ImVec2(x, p0.y));
  // The checkbox flips a copy, and the model is told just which slot to toggle. `enabled` keeps
  // the state from the start of the frame, so the colours and the dimming below follow on the next
  // one.
  bool on = enabled;
  if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  char name[40];
  memcard_card_name(m->settings.memcard_path[slot], slot, name, sizeof name);
  const float name_y = p0.y + ImGui::GetFrameHeight() + 10.0f;
  ImGui::SetCursorPos(ImVec2(x, name_y));
  ImGui::TextColored(th_col(enabled ? th_accent(th) : th_text_dim(th)), "%s", name);
  ImGui::SetCursorPos(ImVec2(x, name_y + ImGui::GetTextLineHeight() + 6.0f));
  ImGui::TextColored(th_col(th_text_dim(th)), "%d / 15", memcard_used_count(mask));
  ImGui::SetCursorPos(ImVec2(p0.x, p0.y + h + 14.0f));
  // A card that is switched off is faded to 40 percent but not disabled, so Browse and New still
  // work on it.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  memcard_block_strip(th, mask);
  const float bw = (avail.x - th_space_s(th)) * 0.5f;
  // In the tall layout this spacer pushes the 32 pixel buttons to the bottom edge: with 400 pixels
  // free and 250 used so far it is 400 - 32 - 250 = 118 high. It never falls below the 16 that the
  // normal layout uses.
  ImGui::Dummy(ImVec2(0, g_save_fill_h ? std::max(avail.y - 32.0f - (ImGui::GetCursorPosY() - p0.y), 16.0f) : 16.0f));
  memcard_browse_new(m, th_space_s(th), slot, std::max(1.0f, bw));
  ImGui::PopStyleVar();
  ImGui::PopID();
}

namespace {

// The one-row form for wide panels: the picture on the left, and everything else in a group beside
// it, so that each new line of the group starts at the group's left edge and not under the
// picture.
void wide_card_panel(LauncherModel* m, const LauncherTheme* th, int t) {
  ImGui::PushID(t);
  const bool enabled = m->settings.memcard_enabled[t] != 0;
  const unsigned mask = static_cast<unsigned>(launcher_model_memcard_blocks_used(m, t));
  const ImVec2 top = ImGui::GetCursorPos();
  const float pw = picture(kPictureH, kPictureW);
  ImGui::SetCursorPos(ImVec2(top.x + pw + 18.0f, top.y));
  ImGui::BeginGroup();
  bool on = enabled;
  if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, t);
  char name[40];
  memcard_card_name(m->settings.memcard_path[t], t, name, sizeof name);
  ImGui::SameLine(0.0f, 16.0f);
  ImGui::TextColored(th_col(enabled ? th_accent(th) : th_text_dim(th)), "%s", name);
  ImGui::SameLine(0.0f, 12.0f);
  ImGui::TextColored(th_col(th_text_dim(th)), "%d / 15", memcard_used_count(mask));
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  memcard_block_strip(th, mask);
  ImGui::Dummy(ImVec2(0, 6));
  memcard_browse_new(m, th_space_s(th), t, 150.0f);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // The group may end higher than the picture does, in which case the cursor is lowered to the
  // picture's bottom edge so that what follows does not overlap it.
  if (ImGui::GetCursorPosY() < top.y + kPictureH) ImGui::SetCursorPosY(top.y + kPictureH);
  ImGui::PopID();
}

void tile_grid(LauncherModel* m, const LauncherTheme* th) {
  const int slots = launcher_model_memcard_slot_count(m, m->profile ? m->profile->card_tab_count : 2);
  const bool quick = m->quick_controls != 0;
  const int n = slots + (quick ? 1 : 0);
  const float gap = th_space_m(th);
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // One gap is added to the width because a row of k tiles has k - 1 gaps. With a gap of 12, a
  // width of 620 gives 632 / 312, so two tiles fit (612 pixels). The next line drops columns that
  // would have no tile.
  int columns = std::max(1, static_cast<int>((avail_w + gap) / (300.0f + gap)));
  columns = std::min(columns, std::max(1, n));
  const float tile_w = columns == 1 && avail_w < 300.0f ? avail_w : 300.0f;
  for (int i = 0; i < n; ++i) {
    if (i % columns)
      ImGui::SameLine(0.0f, gap);
    else if (i)
      ImGui::Dummy(ImVec2(0, gap));
    const bool quick_tile = quick && i == n - 1;
    char inner[16];
    std::snprintf(inner, sizeof inner, "mcp%d", i);
    // The same test picks the closing call further down. The two must stay alike, or a child
    // window would be closed as a card or the other way round.
    if (g_save_fill_h || quick_tile) {
      ImGui::BeginChild(inner, ImVec2(tile_w, g_save_fill_h ? avail_h : 250.0f), true,
                        g_save_fill_h ? ImGuiWindowFlags_NoScrollbar : 0);
    } else {
      begin_card(inner, tile_w);
    }
    if (quick_tile)
      draw_quick_mods(m, th);
    else
      draw_memcard_slot(m, th, i);
    if (g_save_fill_h || quick_tile)
      ImGui::EndChild();
    else
      end_card();
  }
}

}  // namespace

namespace {

// Why the last Import, Clear or password Save of the save panel failed;
// emptied by the next one that succeeds. An import answers from the
// picker's callback, frames after its click.
char s_save_notice[128];

void save_notice(const char* text) { std::snprintf(s_save_notice, sizeof s_save_notice, "%s", text ? text : ""); }

// The game's password (a code of digits in groups of four), when the game
// keeps one: the field edits the model's shown code, Save writes it.
void draw_save_password(LauncherModel* m, const LauncherTheme* th) {
  // An empty first entry of password_ops means that the game has no password to edit, and nothing
  // is drawn.
  if (!m->password_ops[0]) return;
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Password"));
  ImGui::SameLine(0, 12);
  ImGui::SetNextItemWidth(220.0f);
  const bool enter = ImGui::InputText("##save_password", m->password_text, sizeof m->password_text,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  if (ImGui::Button(T("Save##save_password")) || enter) {
    if (launcher_model_password_commit(m, m->password_text)) {
      save_notice("");
    } else {
      // The message names the profile's digit count when it lies within 4 to 32 and falls back to
      // 12 otherwise.
      const int digits = m->password_length >= 4 && m->password_length <= 32 ? m->password_length : 12;
      char text[96];
      std::snprintf(text, sizeof text, T("The password must be %d digits."), digits);
      save_notice(text);
    }
  }
}

}  // namespace

// The battery save of a cartridge profile: its file and size, Import (a
// save file replaces it) and Clear (it goes, kept beside as ".bak"), then
// the game's password when it keeps one.
void draw_save_row(LauncherModel* m, const LauncherTheme* th) {
  const char* path = launcher_model_native_save_path(m);
  // A negative size is how a missing save is told apart from an empty one: it shows "No save yet"
  // and disables Clear, while 0 counts as a save of 0 bytes.
  const long size = launcher_native_save_size(path);
  char name[96];
  const char* base = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  std::snprintf(name, sizeof name, "%s", *base ? base : T("Battery save"));
  ImGui::TextColored(th_col(th_accent(th)), "%s", name);
  ImGui::SameLine(0, 12);
  char state[48];
  if (size < 0)
    std::snprintf(state, sizeof state, "%s", T("No save yet"));
  else
    std::snprintf(state, sizeof state, T("%ld bytes"), size);
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", state);
  if (ImGui::Button(T("Import\xE2\x80\xA6"))) {
    ui_pick_file(m, T("Import battery save"), {"*.srm", "*.sav", "*.*"}, T("Battery save (.srm .sav)"),
                 [m](const char* picked) {
                   // A cancelled pick returns before the notice is touched, so an earlier failure
                   // stays on show.
                   if (!picked || !*picked) return;
                   save_notice(launcher_model_import_sram(m, picked) ? ""
                                                                     : T("The battery save could not be imported."));
                 });
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(size < 0);
  if (ImGui::Button(T("Clear")))
    save_notice(launcher_model_clear_sram(m) ? "" : T("The battery save could not be cleared."));
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && size >= 0)
    ImGui::SetTooltip("%s", T("The save is kept beside it as .bak"));
  draw_save_password(m, th);
  if (s_save_notice[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", s_save_notice);
}

void save_row_reset() { s_save_notice[0] = '\0'; }

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
  // Measured before card_manager_entry draws, so the entry's own height does not count against the
  // 180 pixels.
  g_save_fill_h = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
  if (!m || !m->profile) {
    g_save_fill_h = false;
    return;
  }
  card_manager_entry(m);
  if (m->profile->save_kind != 2) {
    begin_card("save");
    eyebrow_tracked(T("SAVES"));
    draw_save_row(m, th);
    end_card();
    g_save_fill_h = false;
    return;
  }
  const int tabs = launcher_model_card_tabs(m);
  if (tabs > 0) {
    // There is room for two tabs, so the count from launcher_model_card_tabs must not pass 2. The
    // labels point into `text`, which therefore has to live until vui_tab_rows has returned.
    const char* labels[2];
    char text[2][48];
    bool dots[2];
    for (int i = 0; i < tabs; ++i) {
      std::snprintf(text[i], sizeof text[i], "%s %d \xC2\xB7 %d/15", T("Card"), i + 1,
                    memcard_used_count(static_cast<unsigned>(launcher_model_memcard_blocks_used(m, i))));
      labels[i] = text[i];
      dots[i] = m->settings.memcard_enabled[i] != 0;
    }
    const int current = launcher_model_card_tab(m);
    const int chosen = vui_tab_rows("card_tabs", tabs, current, labels, dots, ImGui::GetContentRegionAvail().x,
                                    dash_tabs_look(th), tabs, 0);
    if (chosen != current) launcher_model_set_card_tab(m, chosen);
    begin_card("mcp");
    // Read again after the possible change above, so a click on a tab shows its card in the same
    // frame.
    const int tab = launcher_model_card_tab(m);
    if (ImGui::GetContentRegionAvail().x >= 480.0f)
      wide_card_panel(m, th, tab);
    else
      draw_memcard_slot(m, th, tab);
    end_card();
  } else {
    tile_grid(m, th);
  }
  g_save_fill_h = false;
}
