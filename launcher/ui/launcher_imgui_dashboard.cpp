// The dashboard: its column arrangement, the game panel with the cover, the
// verdict of the disc check and the disc choice, and the START FROM list.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "launcher/host/launcher_cover.h"
#include "launcher/host/launcher_files.h"
#include "launcher/host/launcher_icon.h"
#include "launcher/host/launcher_text.h"
#include "launcher/host/psx_start_from.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// Height of the window that holds the dashboard. draw_dashboard stores it before any panel draws,
// and draw_game_panel sizes the cover from it, so that order has to stay.
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
// Where the cover lies on disk. cover_show sets it even when no file exists yet, because the
// download in corner_buttons writes to this path and the icon menu reads from it.
std::string g_cover_path;
char g_cover_line[200];
// ImGui time at which the message in g_cover_line stops being drawn; the text itself stays in the
// buffer.
double g_cover_line_until = 0.0;
// -1 until corner_buttons has looked for the download tool, then 0 or 1. The answer is kept, so a
// tool installed while the launcher runs is not noticed.
int g_cover_tool = -1;
// Memory card (1 or 2) whose save icon is in g_icon_save_px, or 0 for none. Both outlive a frame
// because the search runs on the click while the popup is drawn over many frames.
int g_icon_save_card = 0;
// One 16 x 16 icon at four bytes a pixel: 16 * 16 * 4 = 1024.
uint8_t g_icon_save_px[1024];

// Repeated as kRedColour in draw_verdict_block, in the colour type that kv_row takes; change both
// together.
const ImVec4 kRed(0.945f, 0.322f, 0.322f, 1.0f);

const LngColor& panel_raised(const LauncherTheme* th) { return th->hover_bg; }
const char* media_noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }

// Shows a message over the cover for eight seconds. A newer message replaces the old one and
// restarts the time; null counts as empty text, and an empty line is not drawn.
void cover_line(const char* text) {
  std::snprintf(g_cover_line, sizeof g_cover_line, "%.199s", text ? text : "");
  g_cover_line_until = ImGui::GetTime() + 8.0;
}

// True when the built-in picker should get a button of its own: the desktop picker has failed or
// there is none. When the built-in one is forced, the extra button is left out.
bool fallback_offered() {
  return !builtin_picker_forced() && (g_native_picker_failed || !launcher_native_file_picker_available());
}

}  // namespace

// Draws the cover, or a drawn placeholder when there is no usable texture, centred in max_w. Both
// paths end in a Dummy of the full max_w, since draw list shapes take no layout space and the
// caller reads the item rectangle afterwards.
void hero_boxart_centered(LauncherTexture t, float max_h, float max_w, const LauncherTheme* th) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (t.id && t.width > 0 && t.height > 0) {
    // Fits by height first, then by width if that is too wide. A 500 x 600 texture with max_h 300
    // gives 250 x 300; with max_w 200 it becomes 200 x 240, so the item can be lower than max_h.
    float w = max_h / t.height * t.width, h = max_h;
    if (w > max_w) {
      w = max_w;
      h = max_w / t.width * t.height;
    }
    const ImVec2 a(p.x + (max_w - w) / 2, p.y), b(a.x + w, a.y + h);
    dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), a, b, ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, 4.0f);
    dl->AddRect(a, b, ImGui::GetColorU32(th_col(th->border)), 4.0f, 0, 1.0f);
    ImGui::Dummy(ImVec2(max_w, h));
    return;
  }
  // The placeholder has a fixed shape, 0.72 times as wide as high, and gets narrower in a tight
  // column while its height stays max_h.
  const float w = std::min(max_w, 0.72f * max_h);
  const ImVec2 a(p.x + (max_w - w) / 2, p.y), b(a.x + w, a.y + max_h);
  dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(panel_raised(th))), 6.0f);
  dl->AddRect(a, b, ImGui::GetColorU32(th_col(th->border)), 6.0f);
  // A small case: an inner block with three tabs along its top and a label.
  const float iw = w * 0.52f, ih = iw * 1.04f;
  const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
  const ImVec2 ia(c.x - iw / 2, c.y - ih / 2), ib(c.x + iw / 2, c.y + ih / 2);
  const ImU32 line = ImGui::GetColorU32(th_col(th_text_dim(th), 0.6f));
  dl->AddRect(ia, ib, line, 3.0f, 0, 1.5f);
  for (int i = 0; i < 3; ++i) {
    // The tabs start at 0.18, 0.45 and 0.72 of the inner width and are 0.12 wide, so the last one
    // ends at 0.84.
    const float tx = ia.x + iw * (0.18f + 0.27f * i);
    dl->AddRectFilled(ImVec2(tx, ia.y - 4), ImVec2(tx + iw * 0.12f, ia.y), line);
  }
  dl->AddRectFilled(ImVec2(ia.x + iw * 0.12f, ia.y + ih * 0.62f), ImVec2(ib.x - iw * 0.12f, ib.y - ih * 0.12f), line,
                    2.0f);
  ImGui::Dummy(ImVec2(max_w, max_h));
}

namespace {

// A 30 x 30 button with a drawn glyph: 0 is an arrow down onto a line, any other value a square
// within a square. The invisible button supplies the input, and the picture is painted over its
// rectangle.
bool corner_button(const char* id, bool enabled, int glyph, const LauncherTheme* th) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(30, 30));
  ImGui::EndDisabled();
  // Hover has to count for a disabled button too; the caller uses the same flag to show a tooltip
  // that says why it is disabled.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(hovered && enabled ? th_control_hover(th) : th_control(th),
                                                    enabled ? 1.0f : 0.5f)),
                    th->rounding);
  dl->AddRect(a, b, ImGui::GetColorU32(th_col(th->border)), th->rounding);
  const ImU32 col = ImGui::GetColorU32(!enabled  ? th_col(th_text_dim(th), 0.45f)
                                       : hovered ? th_col(th_accent(th))
                                                 : th_col(th->text));
  const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
  if (glyph == 0) {
    dl->AddLine(ImVec2(c.x, c.y - 8), ImVec2(c.x, c.y + 3), col, 2.0f);
    dl->AddTriangleFilled(ImVec2(c.x - 5, c.y - 1), ImVec2(c.x + 5, c.y - 1), ImVec2(c.x, c.y + 5), col);
    dl->AddLine(ImVec2(c.x - 8, c.y + 8), ImVec2(c.x + 8, c.y + 8), col, 2.0f);
  } else {
    dl->AddRect(ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), col, 0.0f, 0, 1.5f);
    dl->AddRectFilled(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), col);
  }
  return clicked && enabled;
}

// Lays the download and icon buttons, and the passing message, over the top right of the cover.
// corner is the panel's top right point and cover_bottom the lower edge on which the message sits.
// It works with absolute positions and puts the cursor back at the end, so the panel's layout goes
// on as if nothing had been drawn.
void corner_buttons(LauncherModel* m, const LauncherTheme* th, ImVec2 corner, float panel_w, float cover_bottom) {
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;
  char serial[16];
  // The download is followed by polling once per frame. State 1 means it is under way and locks
  // the button; state 2 is the one after which the new cover is loaded. Any finished job, whatever
  // its state, puts its text on the cover.
  const int running = launcher_cover_job_poll(serial);
  if (launcher_cover_job_take_finished()) {
    if (running == 2) cover_show(m);
    cover_line(launcher_cover_state_text(running));
  }
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  if (g_cover_line[0] && ImGui::GetTime() < g_cover_line_until) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Measured with the same wrap width as the text below, panel_w less 6 pixels on either side,
    // so the box grows upwards by exactly the lines needed.
    const ImVec2 ts = ImGui::CalcTextSize(g_cover_line, nullptr, false, panel_w - 12);
    const ImVec2 a(corner.x - panel_w, cover_bottom - ts.y - 12), b(corner.x, cover_bottom);
    const LngColor& panel = th_panel(th);
    dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(panel, 0.92f)), 4.0f);
    dl->AddRect(a, b, ImGui::GetColorU32(th_col(th->border)), 4.0f);
    ImGui::SetCursorScreenPos(ImVec2(a.x + 6, a.y + 6));
    // The wrap position is relative to the window, not the screen, hence GetCursorPosX after the
    // cursor was set in screen coordinates.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + panel_w - 12);
    ImGui::TextColored(th_col(th->text), "%s", g_cover_line);
    ImGui::PopTextWrapPos();
  }
  ImGui::SetCursorScreenPos(ImVec2(corner.x - 30, corner.y));
  if (corner_button("##cover_fetch", running != 1 && g_cover_tool == 1, 0, th)) {
    char serials[2][16];
    // The serials are gathered only on the click, because cover_serials may have to verify another
    // disc image. With none found, no job starts and the text of state 6 says so.
    const int n = cover_serials(m, serials);
    if (n >= 1) {
      const char* list[2] = {serials[0], serials[1]};
      if (launcher_cover_job_start(list, n, g_cover_path.c_str(), nullptr, nullptr))
        cover_line(launcher_cover_state_text(1));
    } else {
      cover_line(launcher_cover_state_text(6));
    }
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    if (g_cover_tool == 1)
      ImGui::SetTooltip("%s %s\n%s\n%s", T("Downloads this game's cover from"), launcher_cover_base(),
                        T("and saves it in the game folder (launcher-cover.jpg)."),
                        T("A second click fetches it again."));
    else
      ImGui::SetTooltip("%s", launcher_cover_state_text(7));
  }
  // 36 is the 30 pixel button above plus a gap of 6.
  ImGui::SetCursorScreenPos(ImVec2(corner.x - 30, corner.y + 36));
  if (corner_button("##desk_icon", true, 1, th)) {
    // Cleared first, so that an icon found for another disc on an earlier click is not offered
    // again.
    g_icon_save_card = 0;
    char serials[2][16];
    const int n = cover_serials(m, serials);
    if (n >= 1) {
      const char* list[2] = {serials[0], serials[1]};
      // Slot 1 goes before slot 2 and the first card with a matching save wins. An empty path is
      // skipped, and slot + 1 leaves 0 free to mean that nothing was found.
      for (int slot = 0; slot < 2 && !g_icon_save_card; ++slot) {
        const char* card = m->settings.memcard_path[slot];
        if (card[0] && launcher_icon_from_memcard(card, list, n, g_icon_save_px, nullptr)) g_icon_save_card = slot + 1;
      }
    }
    ImGui::OpenPopup("##desk_icon_menu");
  }
  if (ImGui::IsItemHovered(0))
    ImGui::SetTooltip("%s", T("Makes a desktop icon file for this game, from its cover\nor from the icon of its save "
                              "on a memory card."));
  if (ImGui::BeginPopup("##desk_icon_menu")) {
    // Looked up anew on every frame the popup is open, so the entry becomes available as soon as a
    // download has put the file in place.
    const bool cover = launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr);
    if (ImGui::Selectable(T("Icon from the cover"), false, cover ? 0 : ImGuiSelectableFlags_Disabled)) {
      int w = 0, h = 0;
      // The loaded pixels belong to this block and are released after icon_write. A file that
      // passed the check can still fail to decode, which ends in the message of state 5.
      if (uint8_t* px = launcher_image_load_rgba(g_cover_path.c_str(), &w, &h)) {
        if (const char* line = icon_write(m, px, w, h, 0)) cover_line(line);
        launcher_image_free(px);
      } else {
        cover_line(launcher_cover_state_text(5));
      }
    }
    if (g_icon_save_card) {
      char label[128];
      std::snprintf(label, sizeof label, "%s (%s %d)", T("Icon from the game's save"), T("Card"), g_icon_save_card);
      if (ImGui::Selectable(label)) {
        if (const char* line = icon_write(m, g_icon_save_px, 16, 16, 1)) cover_line(line);
      }
    }
    ImGui::Separator();
    ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                       cover ? T("The file is launcher-icon.ico in the game folder.\nUse it in your shortcut: "
                                 "Properties, Change Icon.")
                             : T("Fetch the cover first, or save in the game\nto have its save icon here."));
    ImGui::EndPopup();
  }
  ImGui::SetCursorScreenPos(keep);
}

// Opens the bordered child for the START FROM list but does not close it: draw_start_from calls
// EndChild itself. Adding one here would close the surrounding window's child instead.
void start_from_section(LauncherModel* m, const LauncherTheme* th, float width, float height) {
  if (height > 0)
    ImGui::BeginChild("start_from", ImVec2(width, height), true, ImGuiWindowFlags_NavFlattened);
  else {
    // A child of height 0 would take all the space left; the constraint stops it at 330 pixels and
    // the list scrolls inside.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 330));
    ImGui::BeginChild("start_from", ImVec2(width, 0), true, ImGuiWindowFlags_NavFlattened);
  }
  draw_start_from(m, th);
}

}  // namespace

// Replaces the shown box art with the cover from the user's folder, if there is one. The new
// texture is loaded before the old one is freed, so a missing or unreadable file leaves the
// present picture alone.
void cover_show(LauncherModel* m) {
  g_cover_path = std::string(launcher_model_user_dir(m)) + "launcher-cover.jpg";
  if (!launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr)) return;
  LauncherTexture t = launcher_texture_load(g_cover_path.c_str());
  if (!t.id) return;
  launcher_texture_free(&g_boxart);
  g_boxart = t;
}

// Fills in up to two serials to look for and returns how many. The chosen disc comes first; if it
// is not the first of a set, the serial of disc 0 follows, so a cover or save filed under the
// first disc can be found too. With disc 1 of two chosen the result is normally 2, with disc 0 it
// is 1. An unread serial is left out, so 0 is possible.
int cover_serials(LauncherModel* m, char serials[2][16]) {
  int n = 0;
  if (m->disc_serial[0]) std::snprintf(serials[n++], 16, "%.15s", m->disc_serial);
  if (launcher_model_disc_count(m) >= 2 && launcher_model_disc_selected(m) != 0 && m->disc_verify) {
    ZelvarLauncherCDiscVerify v{};
    m->disc_verify(launcher_model_disc_path(m, 0), &v);
    if (v.serial[0]) std::snprintf(serials[n++], 16, "%.15s", v.serial);
  }
  return n;
}

// Lets the user pick a disc of a set; draws nothing for a single disc or once the choice is
// locked. The plain form has a heading above the combo, the compact one puts label and combo on
// one line in a frame.
void draw_disc_selector(LauncherModel* m, const LauncherTheme* th, float width, bool compact) {
  if (m->disc_selection_locked || launcher_model_disc_count(m) < 2) return;
  auto combo = [&](float w) {
    ImGui::SetNextItemWidth(w);
    // Read once before the list is drawn, so the highlight stays on the old entry for the rest of
    // the frame in which another is picked.
    const int sel = launcher_model_disc_selected(m);
    if (begin_combo("##disc_selection", launcher_model_disc_label(m, sel))) {
      for (int i = 0; i < launcher_model_disc_count(m); ++i) {
        if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
        if (i == sel) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
  };
  if (!compact) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    combo(width);
    ImGui::Dummy(ImVec2(0, 10));
    return;
  }
  ImGui::Dummy(ImVec2(0, 10));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // One control row plus 8 pixels above and below, which matches the offset at which the label
  // starts.
  const float h = ImGui::GetFrameHeight() + 16;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + width, p.y + h), ImGui::GetColorU32(th_col(panel_raised(th))), th->rounding);
  dl->AddRect(p, ImVec2(p.x + width, p.y + h), ImGui::GetColorU32(th_col(th->border)), th->rounding);
  ImGui::SetCursorScreenPos(ImVec2(p.x + 12, p.y + 8));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Disc to boot"));
  ImGui::SameLine(0.0f, 12.0f);
  // The combo gets what the label leaves, less the right margin. With the frame at x 100, width
  // 400 and the cursor at 210, that is 100 + 400 - 12 - 210 = 278; a long label cannot push it
  // under 40.
  combo(std::max(40.0f, p.x + width - 12 - ImGui::GetCursorScreenPos().x));
  // The frame was only painted, so the cursor is moved to its lower edge, and the empty item makes
  // ImGui count that height in the group.
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h));
  ImGui::Dummy(ImVec2(0, 0));
}

// Shows the outcome of the disc check: a centred icon with its text, the table of details, and a
// note if there is one. with_selector puts the disc choice between verdict and table. reveal
// allows this call to publish where the note lies.
void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float width, bool with_selector, bool reveal) {
  const bool chosen = m->media_selected != 0;
  const char* text;
  ImVec4 colour;
  if (!chosen) {
    text = "No disc selected";
    colour = th_col(th_text_dim(th));
  } else if (m->disc_verdict == 1) {
    text = "Disc verified";
    colour = th_col(th_ok(th));
  } else if (m->disc_verdict == 2) {
    text = "Disc verified (warnings)";
    colour = th_col(th_warn(th));
  } else if (m->disc_verdict == 3) {
    text = "Disc verification failed";
    colour = kRed;
  } else {
    text = "Disc not recognized";
    colour = th_col(th_warn(th));
  }
  // Translated before it is measured; the centring below depends on the width of the translated
  // text.
  text = T(text);
  const float icon = ImGui::GetTextLineHeight() * 1.35f;
  const float tw = ImGui::CalcTextSize(text).x;
  const float x0 = ImGui::GetCursorPosX();
  // The row is centred with the proportions of icon 0, whichever icon is drawn afterwards. Without
  // a texture the icon counts as square.
  const LauncherTexture probe = launcher_verdict_icon(0);
  const float iw = (probe.id && probe.height > 0) ? icon * probe.width / probe.height : icon;
  // For width 376, icon 20 and text 110 the indent is (376 - 20 - 6 - 110) / 2 = 120. Content that
  // is too wide starts at the left edge.
  ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - iw - 6 - tw) / 2));
  // Verdicts 1, 2 and 3 map to icons 0, 1 and 2; no disc and any other verdict share icon 3. Keep
  // this in step with the text chosen above.
  const int which = !chosen ? 3 : m->disc_verdict == 1 ? 0 : m->disc_verdict == 2 ? 1 : m->disc_verdict == 3 ? 2 : 3;
  const LauncherTexture tex = launcher_verdict_icon(which);
  if (tex.id && tex.height > 0) {
    image_fit(tex, icon * tex.width / tex.height, icon);
  } else if (chosen) {
    state_mark(m->disc_verdict == 1, th, nullptr);
  } else {
    // Keeps the icon's place, so the text stands where it would with an icon.
    ImGui::Dummy(ImVec2(icon, icon));
  }
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::TextColored(colour, "%s", text);
  ImGui::Dummy(ImVec2(0, 8));
  if (with_selector) draw_disc_selector(m, th, width, false);
  // The key column is measured on the translated label, so a longer language widens it beyond 96
  // pixels.
  const float k = std::max(96.0f, ImGui::CalcTextSize(T("ISO header")).x + 18);
  if (ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    const char* dash = "\xE2\x80\x94";
    static const LngColor kRedColour{0.945f, 0.322f, 0.322f, 1.0f};
    if (!chosen) {
      kv_row(T("Serial"), dash, th, false, false, nullptr);
      kv_row(T("Region"), dash, th, false, false, nullptr);
      kv_row(T("ISO header"), dash, th, false, false, nullptr);
    } else {
      // A dash stands for a serial that was not read. A refused serial is drawn red, through the
      // colour pointer; null leaves the colour to kv_row.
      kv_row(T("Serial"), m->disc_serial[0] ? m->disc_serial : dash, th, true,
             launcher_model_disc_serial_ok(m) != 0, launcher_model_disc_serial_refused(m) ? &kRedColour : nullptr);
      kv_row(T("Region"), m->disc_region[0] ? m->disc_region : dash, th, true, m->disc_region[0] != '\0', nullptr);
      kv_row(T("ISO header"), m->disc_is_psx ? "OK" : "Mismatch", th, true, m->disc_is_psx != 0, nullptr);
      if (launcher_model_disc_refused_by_setup(m))
        kv_row(T("Disc image"), "Not the image this kit was made from", th, true, false, &kRedColour);
      // The track count matters only for netplay, so the row is absent when netplay is not
      // offered. A count of 0 or less shows as a dash.
      if (m->netplay_offered) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", m->disc_netplay_tracks);
        kv_row(T("Tracks"), m->disc_netplay_tracks > 0 ? tracks : dash, th, true, m->disc_netplay_ok != 0, nullptr);
      }
    }
    ImGui::EndTable();
  }
  char note[256];
  int error = 0;
  launcher_model_disc_note(m, note, sizeof note, &error);
  // The identity note is second choice, used only when the disc note is empty.
  if (!note[0]) launcher_model_disc_identity_note(m, note, sizeof note);
  // The model is asked only if the caller passed reveal, but then even when there is no note. The
  // position is published only when text was really drawn.
  const bool granted = reveal && launcher_model_disc_note_reveal(m);
  if (note[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(error ? kRed : th_col(th_warn(th)), "%s", note);
    ImGui::PopTextWrapPos();
    if (granted) {
      g_disc_note_reveal = true;
      // Upper and lower edge in screen coordinates, taken around the wrapped text and therefore
      // valid for this frame's scroll position.
      g_disc_note_top = top;
      g_disc_note_bottom = ImGui::GetItemRectMax().y;
    }
  }
}

// Draws the whole game panel from top to bottom. The cover is sized first, from an estimate of
// everything below it, so a new block further down also needs its height added to reserved.
void draw_game_panel(LauncherModel* m, const LauncherTheme* th, bool fill) {
  // ImGui 1.86 children cannot grow with their content: the panel is a group
  // in whatever container holds it (fill only matters to other profiles).
  (void)fill;
  ImGui::BeginGroup();
  const float w = ImGui::GetContentRegionAvail().x;
  const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;
  // The cover takes what the rest of the panel leaves free.
  char note[256];
  int note_error = 0;
  launcher_model_disc_note(m, note, sizeof note, &note_error);
  // Estimated height of what follows the cover. Each addition belongs to a block drawn only under
  // the same condition: the disc choice, the BIOS notice, the built-in picker button and the job
  // error. The note is fetched here only to learn whether it is an error.
  float reserved = note_error ? 420.0f : 372.0f;
  if (launcher_model_disc_count(m) >= 2) reserved += tabbed ? 92.0f : 62.0f;
  if (m->bios_file_label && launcher_model_bios_missing(m)) reserved += 110.0f;
  if (fallback_offered()) reserved += 84.0f;
  if (m->job_error[0])
    reserved += ImGui::CalcTextSize(m->job_error, nullptr, false, w).y + ImGui::GetStyle().ItemSpacing.y;
  // With a window 800 high, padding 8 and reserved 372, 412 is free and the cover is capped at
  // 368. A tabbed two-disc set reserves 464 and leaves 320.
  const float h = std::min(368.0f, g_game_visible_h - 2 * ImGui::GetStyle().WindowPadding.y - reserved);
  // Taken before the cover moves the cursor, since the buttons are laid over the cover afterwards.
  const ImVec2 corner(ImGui::GetCursorScreenPos().x + w, ImGui::GetCursorScreenPos().y);
  if (h >= 96.0f) {
    draw_cover_gallery(m, th, h, w);
    // Has to be read straight after the gallery; the Dummy that follows becomes the last item.
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::Dummy(ImVec2(0, 10));
    if (tabbed) corner_buttons(m, th, corner, w, bottom);
  } else if (tabbed) {
    // With less than 96 pixels free the cover is dropped, but its buttons remain reachable at the
    // top of the panel.
    corner_buttons(m, th, corner, w, corner.y);
  }
  // The disc choice is placed here only in the untabbed layout. The tabbed one draws the compact
  // form under the browse button, so there is never more than one.
  draw_verdict_block(m, th, w, !tabbed, true);
  ImGui::Dummy(ImVec2(0, 10));
  if (ImGui::BeginTable("meta", 2)) {
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("File"));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(m->media_file_name[0] ? m->media_file_name : "\xE2\x80\x94");
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 12));
  const auto* host = static_cast<const char* const*>(m->rom_picker_filters);
  const char* const* patterns = host;
  int count = m->rom_picker_filter_count;
  const char* filter = nullptr;
  // The model's own filters take precedence. Otherwise the profile's patterns are used with a
  // matching description, and without a profile the picker gets none.
  if (!host || count <= 0) {
    patterns = m->profile ? m->profile->media_patterns : nullptr;
    count = m->profile ? m->profile->media_pattern_count : 0;
    filter = "Disc image (.cue .bin .img .iso .car .chd)";
  }
  if (m->disc_selection_locked) {
    ImGui::TextDisabled("%s", T("This disc was chosen before the game started. To change it, quit and start again."));
  } else {
    char label[96], title[96];
    // 0 means there is no set to number; the button then reads "Browse For ROM" instead of "Browse
    // For ROM 2".
    const int number = launcher_model_disc_count(m) >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m))
                                                         : 0;
    if (number > 0) {
      std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), T(media_noun(m)), number);
      std::snprintf(title, sizeof title, "Select %s %d", media_noun(m), number);
    } else {
      std::snprintf(label, sizeof label, "%s %s", T("Browse For"), T(media_noun(m)));
      std::snprintf(title, sizeof title, "Select %s", media_noun(m));
    }
    if (ImGui::Button(label, ImVec2(w, 34))) request_rom_picker(m, title, patterns, count, filter, false);
    if (fallback_offered()) {
      ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                         g_native_picker_failed ? T("The desktop file picker could not run.")
                                                : T("No desktop file picker (zenity/kdialog) found."));
      std::snprintf(label, sizeof label, "%s %s (built-in)", T("Browse For"), T(media_noun(m)));
      if (ImGui::Button(label, ImVec2(w, 28))) {
        std::snprintf(title, sizeof title, "Select %s", media_noun(m));
        // The request is built here and given straight to the built-in picker, going round
        // request_rom_picker.
        PickRequest r = rom_pick_request(m, title, patterns, count, filter, false);
        // Runs when the picker is done, later than this frame, so it captures the model pointer by
        // value and none of the locals; the model has to outlive the open picker. A null or empty
        // path leaves the present disc as it is.
        r.on_done = [m](const char* path) {
          if (path && *path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
      }
    }
    if (m->profile && m->profile->media_is_disc && tabbed) draw_disc_selector(m, th, w, true);
  }
  if (m->bios_file_label && launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextColored(th_col(th_warn(th)), "%s %s", m->bios_file_label, T("required"));
    if (m->bios_status_text[0]) ImGui::TextColored(th_col(th_text_dim(th)), "%s", m->bios_status_text);
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Select it in Settings > System."));
    ImGui::PopTextWrapPos();
  }
  if (m->job_error[0]) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextColored(th_col(th_warn(th)), "%s", T(m->job_error));
    ImGui::PopTextWrapPos();
  }
  ImGui::EndGroup();
}

// Gives draw_game_panel the two-argument form in which draw_dashboard calls its panels, with the
// fill flag passed through a global.
void panel_game_draw(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, th, g_game_fill_h); }

// Arranges the panels by width: above 819 two columns, with START FROM as a third if it fits,
// otherwise everything in one column. Panels that find_composed does not return are skipped.
void draw_dashboard(LauncherModel* m, const LauncherTheme* th, float layout_width) {
  g_game_visible_h = ImGui::GetWindowHeight();
  const LauncherPanel* game = find_composed(kPanelsDashboardPsx, "game", m);
  const LauncherPanel* ctrl = find_composed(kPanelsDashboardPsx, "controller", m);
  const LauncherPanel* save = find_composed(kPanelsDashboardPsx, "save", m);
  const LauncherPanel* rest[3] = {ctrl, save, nullptr};
  // With the input device locked there is nothing to choose, so the controller panel is dropped.
  if (m->input_device_locked) rest[0] = nullptr;
  const bool start = launcher_model_start_from_available(m) != 0;
  const float gap = th_space_m(th);
  g_game_fill_h = false;
  if (layout_width > 819.0f) {
    // Makes the two column children see-through. The colour is popped before a third column opens,
    // so that one keeps the theme's own background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("dash_l", ImVec2(400, 0), false, ImGuiWindowFlags_NavFlattened);
    if (game) game->draw(m, th);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // After EndChild the last item is the child itself, so this is the height of the column.
    // right_h works the same way.
    const float left_h = ImGui::GetItemRectSize().y;
    ImGui::SameLine(0.0f, gap);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float right_w = std::min(608.0f, avail);
    // The third column needs at least 300 pixels beside a full right column. With a gap of 16 that
    // is 608 + 16 + 300 = 924; at 900 the list goes below the other panels instead.
    const bool third = start && avail >= 608.0f + gap + 300.0f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("dash_r", ImVec2(right_w, 0), false, ImGuiWindowFlags_NavFlattened);
    int drawn = 0;
    for (const LauncherPanel* p : rest) {
      if (!p) continue;
      // The counter puts a gap between panels only, so a missing first panel leaves no empty space
      // at the top.
      if (drawn++) ImGui::Dummy(ImVec2(0, gap));
      p->draw(m, th);
    }
    if (start && !third) {
      if (drawn) ImGui::Dummy(ImVec2(0, gap));
      start_from_section(m, th, right_w, 0);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    const float right_h = ImGui::GetItemRectSize().y;
    if (third) {
      ImGui::SameLine(0.0f, gap);
      // A positive height makes start_from_section use it as it is, so the list is as tall as the
      // taller of the two columns.
      start_from_section(m, th, ImGui::GetContentRegionAvail().x, std::max(left_h, right_h));
    }
    return;
  }
  if (game) game->draw(m, th);
  for (const LauncherPanel* p : rest)
    if (p) p->draw(m, th);
  if (start) {
    ImGui::Spacing();
    start_from_section(m, th, 0, 0);
  }
}

// ---- START FROM -------------------------------------------------------------------------------------

namespace {

// A cached thumbnail, keyed by file path and offset. The record owns its texture until
// start_from_textures_free.
struct ThumbRecord {
  std::string key;
  LauncherTexture texture;
};
std::vector<ThumbRecord> g_start_thumbs;

// Returns the thumbnail of an entry, reading it from its file the first time. The result is stored
// even if it is empty, so a broken file is not opened again on every frame. Size and file time are
// not in the key: a file rewritten in place shows its old picture until the cache is emptied.
LauncherTexture thumb_for(const LauncherStartEntry& e) {
  if (!e.thumb_path[0] || e.thumb_w == 0 || e.thumb_h == 0) return LauncherTexture{};
  const std::string key = std::string(e.thumb_path) + "@" + std::to_string(e.thumb_offset);
  for (const ThumbRecord& r : g_start_thumbs)
    if (r.key == key) return r.texture;
  LauncherTexture t{};
  const size_t bytes = static_cast<size_t>(e.thumb_w) * e.thumb_h * 4;
  // Refuses sizes that a damaged header might claim; at the limit the buffer is 1024 * 1024 * 4
  // bytes, 4 MiB.
  if (e.thumb_w <= 1024 && e.thumb_h <= 1024) {
    if (std::FILE* f = std::fopen(e.thumb_path, "rb")) {
      std::vector<uint8_t> px(bytes);
      // Only a complete read counts; a file that ends early yields no picture rather than half of
      // one.
      if (std::fseek(f, static_cast<long>(e.thumb_offset), SEEK_SET) == 0 && std::fread(px.data(), 1, bytes, f) == bytes) {
        for (size_t i = 0; i < bytes; i += 4) {
          // Swaps the first and third colour byte, as the texture wants RGBA, and makes each pixel
          // opaque whatever the stored fourth byte says.
          std::swap(px[i], px[i + 2]);
          px[i + 3] = 255;
        }
        t = launcher_texture_from_rgba(px.data(), static_cast<int32_t>(e.thumb_w), static_cast<int32_t>(e.thumb_h));
      }
      std::fclose(f);
    }
  }
  g_start_thumbs.push_back({key, t});
  return t;
}

// Draws one selectable row and returns whether it was pressed; the caller changes the selection.
// From left to right it has a radio dot, the optional thumbnail, two lines of text and the
// optional badge. id must be unique within the child.
bool start_row(const char* id, bool selected, bool with_thumb, LauncherTexture tex, const char* title,
               const char* subtitle, const char* badge, const LauncherTheme* th, float w) {
  // 58 is the 42 pixel thumbnail with 8 above and below. Without one, the height follows the font.
  const float h = with_thumb ? 58.0f : 2 * ImGui::GetTextLineHeight() + 18;
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected) {
    dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(panel_raised(th))), th->rounding);
    dl->AddRect(a, b, ImGui::GetColorU32(th_col(th_accent(th))), th->rounding, 0, 1.5f);
  } else {
    dl->AddRectFilled(a, b, ImGui::GetColorU32(th_col(hovered ? th_control_hover(th) : th_control(th))), th->rounding);
  }
  const float mid = (a.y + b.y) / 2;
  const ImVec2 dot(a.x + 15, mid);
  dl->AddCircle(dot, 6.5f, ImGui::GetColorU32(th_col(selected ? th_accent(th) : th_text_dim(th))), 0, 1.5f);
  if (selected) dl->AddCircleFilled(dot, 3.5f, ImGui::GetColorU32(th_col(th_accent(th))));
  float tx = a.x + 30;
  if (with_thumb) {
    const ImVec2 ta(tx, a.y + 8), tb(tx + 56, a.y + 50);
    // A row whose thumbnail could not be loaded gets a blank plate of the same size, so the texts
    // stay aligned down the list.
    if (tex.id)
      dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), ta, tb, ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 3.0f);
    else
      dl->AddRectFilled(ta, tb, ImGui::GetColorU32(th_col(th_panel(th))), 3.0f);
    dl->AddRect(ta, tb, ImGui::GetColorU32(th_col(th->border)), 3.0f);
    tx += 64;
  }
  // Right limit of the texts. A badge moves it left, and the clip rectangle below cuts long titles
  // there so that they do not run under the badge.
  float text_end = b.x - 8;
  if (badge && *badge) {
    const ImVec2 bs = ImGui::CalcTextSize(badge);
    const ImVec2 ba(b.x - 8 - bs.x - 12, mid - bs.y / 2 - 3), bb(b.x - 8, mid + bs.y / 2 + 3);
    dl->AddRect(ba, bb, ImGui::GetColorU32(th_col(th_warn(th))), 4.0f);
    dl->AddText(ImVec2(ba.x + 6, ba.y + 3), ImGui::GetColorU32(th_col(th_warn(th))), badge);
    text_end = ba.x - 8;
  }
  const float lh = ImGui::GetTextLineHeight();
  dl->PushClipRect(ImVec2(tx, a.y), ImVec2(text_end, b.y), true);
  dl->AddText(ImVec2(tx, mid - lh), ImGui::GetColorU32(th_col(th->text)), title);
  dl->AddText(ImVec2(tx, mid), ImGui::GetColorU32(th_col(th_text_dim(th))), subtitle);
  dl->PopClipRect();
  return pressed;
}

void dim_wrapped(const LauncherTheme* th, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(th)));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

}  // namespace

// Builds the two lines of a row. A replay (kind 2) shows date, length and starting point; other
// kinds show the date alone, with the disc number added to the title when it is 1 or more.
void start_row_texts(const LauncherStartEntry& e, std::string* title, std::string* subtitle) {
  char date[32] = "";
  const std::time_t t = static_cast<std::time_t>(e.mtime);
  std::tm tm{};
  // If the time cannot be converted, date stays the empty string it was set to.
  if (localtime_r(&t, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
  char buf[256];
  if (e.kind == 2) {
    *title = e.label;
    // Length as minutes and seconds at 60 frames a second: 5430 frames give 5430 / 3600 = 1 and
    // (5430 / 60) % 60 = 30, shown as 1:30.
    std::snprintf(buf, sizeof buf, "%s \xC2\xB7 %u:%02u \xC2\xB7 %s%s", date, e.frames / 3600, (e.frames / 60) % 60,
                  e.power_on ? T("from power-on") : T("from a save state"), e.partial ? T(" \xC2\xB7 not finished") : "");
    *subtitle = buf;
    return;
  }
  if (e.disc >= 1) {
    std::snprintf(buf, sizeof buf, "%s \xC2\xB7 %s %d", e.label, T("Disc"), e.disc);
    *title = buf;
  } else {
    *title = e.label;
  }
  *subtitle = date;
}

// Frees the cached thumbnails and forgets their keys, so the next draw reads them from their files
// again.
void start_from_textures_free() {
  for (ThumbRecord& r : g_start_thumbs) launcher_texture_free(&r.texture);
  g_start_thumbs.clear();
}

// Fills the START FROM list: power-on, save states, replays, then remarks on the choice. It must
// be called inside the child opened by start_from_section, which it closes at its end.
void draw_start_from(LauncherModel* m, const LauncherTheme* th) {
  const float w = ImGui::GetContentRegionAvail().x;
  // The scan counters are read through this pointer on every draw, so start_context must point to
  // a LauncherStartScanInfo whenever the list is shown.
  const auto* info = reinterpret_cast<const LauncherStartScanInfo*>(m->start_context);
  eyebrow_tracked(T("START FROM"));
  const int selected = launcher_model_start_selected(m);
  // A negative selection stands for power-on, which is not an entry of the list and is chosen with
  // -1.
  if (start_row("##power_on", selected < 0, false, LauncherTexture{}, T("Power on"),
                T("The game starts as the console does."), nullptr, th, w))
    launcher_model_select_start(m, -1);
  const int count = launcher_model_start_count(m);
  // Goes through the same list twice, once per kind. i stays the index in the full list, which is
  // what the row ids, the comparison with selected and launcher_model_select_start all rely on.
  for (int kind = 1; kind <= 2; ++kind) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T(kind == 1 ? "Save states" : "Replays"));
    int listed = 0;
    for (int i = 0; i < count; ++i) {
      const LauncherStartEntry* e = launcher_model_start_entry(m, i);
      if (!e || e->kind != kind) continue;
      ++listed;
      ImGui::Dummy(ImVec2(0, 4));
      std::string title, subtitle;
      start_row_texts(*e, &title, &subtitle);
      char id[24];
      std::snprintf(id, sizeof id, "##start%d", i);
      const bool thumb = e->thumb_path[0] && e->thumb_w > 0 && e->thumb_h > 0;
      if (start_row(id, selected == i, true, thumb ? thumb_for(*e) : LauncherTexture{}, title.c_str(),
                    subtitle.c_str(), e->build_match == 2 ? T("other build") : nullptr, th, w))
        launcher_model_select_start(m, i);
    }
    if (!listed)
      dim_wrapped(th, T(kind == 1 ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                  : "No replay yet. Tick Record replay below, or record in the game (F12)."));
    // Says how many entries the scan left out, so that a missing one is not taken for lost.
    const int dropped = kind == 1 ? info->states_dropped : info->replays_dropped;
    char line[160];
    if (dropped > 0) {
      std::snprintf(line, sizeof line, "%d %s", dropped, T("older ones are not listed."));
      dim_wrapped(th, line);
    }
    if (kind == 1 && info->states_other > 0) {
      std::snprintf(line, sizeof line, "%d %s", info->states_other,
                    T("of the other BIOS or of another program are not listed."));
      dim_wrapped(th, line);
    }
  }
  const LauncherStartEntry* chosen = selected >= 0 ? launcher_model_start_entry(m, selected) : nullptr;
  // Repeats the row's badge as a full sentence for the chosen entry, because the outcome differs:
  // a save state is refused and the game starts from power-on, while a replay still runs but may
  // drift.
  if (chosen && chosen->build_match == 2) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_warn(th)));
    ImGui::TextWrapped("%s", chosen->kind == 1 ? T("Another build made this save state. This build refuses it and "
                                                   "starts from power-on.")
                                               : T("Another build made this replay. It may go out of sync."));
    ImGui::PopStyleColor();
  }
  // Without a known build hash the missing badges prove nothing, so this is said, but only when
  // there are entries it could apply to.
  if (count > 0 && !info->build_hash_known) {
    ImGui::Dummy(ImVec2(0, 6));
    dim_wrapped(th, T("Not checked: whether this build made them (no overlay_codegen_hash.h beside the game)."));
  }
  // Closes the child that start_from_section began.
  ImGui::EndChild();
}
