// One launcher frame: the backdrop, the header with the view's controls, the
// glowing rule, the view's body, the footer and the dialogs.
#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/host/launcher_ng_capi.h"
#include "launcher/host/launcher_text.h"
#include "launcher/host/launcher_udp_port.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_emoji.h"
#include "base/text_audit.h"

// Draws one launcher frame with ImGui. draw_ui opens a window over the whole viewport, brings
// m->view in line with the live netplay room, then draws header, rule, the body chosen by m->view,
// footer and dialogs in that order. The helpers keep hardly any state: buttons write to the model,
// mostly through launcher_model_set_view, and the next pass over m->view acts on it. Netplay and
// mod functions are looked up in slot tables and tested for null before a call, so a missing one
// leaves its part of the page idle. The disc note globals carry a scroll request from drawing code
// to the end of the body.
bool g_disc_note_reveal = false;
// Screen coordinates, since draw_ui compares them with the body's GetWindowPos. They are read when
// g_disc_note_reveal is set, so whoever sets the flag must have stored both by the end of the
// body.
float g_disc_note_top = 0.0f, g_disc_note_bottom = 0.0f;

namespace {

// ImGui time at which signin first saw the waiting state; 0.0 means no wait is being timed.
double s_signin_waiting_since = 0.0;


const char* T(const char* text) { return launcher_i18n_text(text); }

// Draws the title block on the left, then goes back up to its first row for the buttons on the
// right. Views 0 and 7 return early and so have no Back button.
void header(LauncherModel* m, const LauncherTheme* th) {
  const float line = ImGui::GetTextLineHeight();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const char* version = zelvar_launcher_get_game_version();
  const ImVec2 top = ImGui::GetCursorPos();
  if (g_brand.id && g_brand.width > 0) {
    float head = line * 1.55f + spacing + line;
    if (version && *version) head += line + spacing;
    float bw = 44.0f, bh = 33.0f;
    if (m->profile && m->profile->brand_image && g_brand.height > 0) {
      bh = 32.0f;
      // A profile's own logo is 32 high and as wide as its shape asks, up to 130. A 400x100
      // picture gets a 128x32 box; a 600x100 one would need 192, so it is held to 130 and ends up
      // about 21.7 high.
      bw = std::min(130.0f, 32.0f * g_brand.width / g_brand.height);
    }
    // The same scale image_fit will compute, needed here to know the drawn height and centre it
    // against the text.
    const float s = std::min(bw / g_brand.width, bh / g_brand.height);
    ImGui::SetCursorPosY(top.y + (head - g_brand.height * s) / 2);
    image_fit(g_brand, bw, bh);
    ImGui::SameLine(0.0f, 12.0f);
    // SameLine returns to the logo's row, which centring may have moved; the text has to start at
    // the saved top again.
    ImGui::SetCursorPosY(top.y);
  }
  // The group keeps the following lines starting at this x, to the right of the logo, instead of
  // falling back to the window's left edge.
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "(null)");
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id) {
    ImGui::Dummy(ImVec2(0, 2));
    image_fit(g_wordmark, 240, 20);
  } else if (m->platform_name && *m->platform_name) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", m->platform_name);
  }
  if (version && *version) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(th)));
    ImGui::TextWrapped("Version %s", version);
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();

  // The right side, on the title block's first row.
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Cursor positions and the content region's right edge are both relative to the window, so the x
  // values below can be subtracted from it directly.
  ImGui::SetCursorPosY(top.y + 6);
  const ImVec2 b(110, 34);
  const int view = m->view;
  if (view == 0) {
    const bool mods = m->mod_provider != nullptr;
    const bool assist = m->assist_tools_offered != 0;
    const bool credits = m->credits_text && *m->credits_text;
    // Each bool counts as 0 or 1. With mods and credits but no assist tools there are 3 buttons,
    // and the row starts 3 * 110 + 2 * 6 = 342 left of the right edge.
    const int count = 1 + mods + assist + credits;
    float x = right - (count * 110.0f + (count - 1) * 6.0f);
    ImGui::SetCursorPosX(x);
    if (ImGui::Button(T("Settings"), b)) launcher_model_set_view(m, 1);
    if (mods) {
      ImGui::SameLine(0.0f, 6.0f);
      const bool can = launcher_model_can_open_mods(m) != 0;
      ImGui::BeginDisabled(!can);
      if (ImGui::Button(T("Mods"), b)) launcher_model_set_view(m, 4);
      ImGui::EndDisabled();
      // ImGui reports a disabled item as not hovered unless this flag is given, and this is
      // exactly the case in which the tooltip is wanted.
      if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Please select a valid game disc first."));
    }
    if (assist) {
      ImGui::SameLine(0.0f, 6.0f);
      if (ImGui::Button(T("Assist Tools"), b)) launcher_model_set_view(m, 5);
    }
    if (credits) {
      ImGui::SameLine(0.0f, 6.0f);
      if (ImGui::Button(T("Credits"), b)) launcher_model_set_view(m, 6);
    }
    return;
  }
  // These two views put a player name button in front of Back. The offset covers both widths and
  // the gap, 170 + 6 + 110 = 286, and the SameLine below places Back, which is why the later
  // SetCursorPosX leaves these views out.
  if ((view == 3 || view == 8) && m->netplay) {
    ImGui::SetCursorPosX(right - 110 - 170 - 6);
    const char* name = np_effective_name(m);
    const std::string shown = emoji_display(name && *name ? name : T("Set player name")).substr(0, 95);
    if (ImGui::Button(shown.c_str(), ImVec2(170, 34))) {
      // The dialog starts from the signed-in account's handle, else from the
      // stored name.
      std::snprintf(m->room_name_edit_player, sizeof m->room_name_edit_player, "%s", name ? name : "");
      // An error left from an earlier edit is cleared together with the request to open the
      // dialog.
      m->player_name_error[0] = '\0';
      m->player_name_modal_open = 1;
    }
    ImGui::SameLine(0.0f, 6.0f);
  }
  if (view == 7) {
    // The lobby shows a label in place of buttons. This is the text when no listed feature is
    // enabled, or when the provider lacks one of the two functions.
    const char* label = m->mod_provider ? "Mods: vanilla match" : "LOBBY";
    char text[192];
    std::snprintf(text, sizeof text, "%s", T(label));
    if (m->mod_provider) {
      auto count = reinterpret_cast<ZelvarLauncherCModCountFn>(m->mod_provider->slots[kZelvarModSlotCount]);
      auto get = reinterpret_cast<ZelvarLauncherCModFeatureFn>(m->mod_provider->slots[kZelvarModSlotFeature]);
      int listed = 0;
      char first[128] = {};
      // Goes through the provider's features, skipping those that fail to load, are disabled or
      // are not listed. slots[0] is the provider's own context, passed first to its functions.
      for (int i = 0; count && get && i < count(m->mod_provider->slots[0]); ++i) {
        ZelvarLauncherCModFeature f{};
        if (!get(m->mod_provider->slots[0], i, &f) || !f.enabled || !launcher_mod_feature_listed(m->mod_provider, &f))
          continue;
        // The post-increment makes this true for the first match alone, so its label is kept while
        // the later ones are just counted.
        if (!listed++) std::snprintf(first, sizeof first, "%s", f.label);
      }
      if (listed == 1) std::snprintf(text, sizeof text, T("Mods: %s"), first);
      // Three matches give the first label and "+2 more". The translated text is the format
      // string, so a translation must keep %s before %d.
      if (listed > 1) std::snprintf(text, sizeof text, T("Mods: %s +%d more"), first, listed - 1);
    }
    const ImVec2 ts = ImGui::CalcTextSize(text);
    // Right-aligned by the measured text width and centred in the 34 units that a button would
    // take.
    ImGui::SetCursorPos(ImVec2(right - ts.x, top.y + 6 + (34 - ts.y) / 2));
    ImGui::TextColored(th_col(th_highlight(th)), "%s", text);
    return;
  }
  if (view != 3 && view != 8) ImGui::SetCursorPosX(right - 110);
  if (ImGui::Button(T("< Back"), b)) {
    // Indexed by the current view: the room list (3) and sign-in (9) go back to the netplay mode
    // page (8), the others to the dashboard (0). A view outside the table uses entry 0.
    static const int kBack[10] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 8};
    launcher_model_set_view(m, kBack[view >= 0 && view < 10 ? view : 0]);
  }
}

void rule(const LauncherTheme* th) {
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const LngColor& hl = th_highlight(th);
  // The glow is three rounded boxes over the left half, largest first: 6 units out at alpha 0.017,
  // 4 at 0.033 and 2 at 0.05. They overlap, so it grows stronger towards the line.
  for (int i = 3; i >= 1; --i) {
    const float g = 2.0f * i;
    dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w / 2 + g, p.y + 2 + g),
                      ImGui::GetColorU32(th_col(hl, (4 - i) * 0.05f / 3.0f)), g);
  }
  // Corner colours go clockwise from the top left, so 0.9 stands on both left corners and the line
  // fades to 0.15 at the right.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), ImGui::GetColorU32(th_col(hl, 0.9f)),
                              ImGui::GetColorU32(th_col(hl, 0.15f)), ImGui::GetColorU32(th_col(hl, 0.15f)),
                              ImGui::GetColorU32(th_col(hl, 0.9f)));
  // Draw list calls do not move the cursor; this reserves the line's own height so the body starts
  // below it.
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void credits(const LauncherModel* m, const LauncherTheme* th) {
  // A child window of its own lets long credits scroll.
  ImGui::BeginChild("credits_page", ImVec2(0, 0));
  eyebrow_tracked(T("CREDITS"));
  ImGui::PushStyleColor(ImGuiCol_Text, th_col(th->text));
  ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x);
  // TextUnformatted takes the text literally, so a percent sign in the credits is not read as a
  // format.
  ImGui::TextUnformatted(m->credits_text && *m->credits_text ? m->credits_text
                                                             : T("Credits have not been supplied for this title."));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

// Acts on the state number from slot 92: 1 waits for the browser, 2 leaves the page, 3 shows an
// error, and the rest offer the sign-in button. With no such function the state is 0.
void signin(LauncherModel* m, const LauncherTheme* th) {
  // Called on each frame of this page and before the state is read, so a change it makes counts in
  // the same frame.
  if (auto pump = np_slot<int (*)(void*)>(m, 5)) pump(np_user(m));
  auto state_fn = np_slot<int (*)(void*)>(m, 92);
  const int state = state_fn ? state_fn(np_user(m)) : 0;
  if (state == 2) {
    // Signed in: straight on to the online room list.
    np_set_status(T("Connecting to lobby server\xE2\x80\xA6"));
    // The mode and the cleared listing flag are stored before the switch to view 3. The return
    // leaves the rest of this page undrawn.
    m->settings.netplay_mode = 2;
    m->netplay_connect_listed = 0;
    launcher_model_set_view(m, 3);
    return;
  }
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("SIGN IN"));
  ImGui::Spacing();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
  ImGui::TextColored(th_col(th->text), "%s",
                     T("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                       "server and any other that uses it."));
  ImGui::Spacing();
  ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                     T("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and "
                       "pick those to play without signing in."));
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 16));
  auto begin = np_slot<int (*)(void*)>(m, 91);
  if (state == 1) {
    const double now = ImGui::GetTime();
    // Stamped on the first waiting frame; later frames find it set and leave it, so the difference
    // below is the time waited.
    if (s_signin_waiting_since == 0.0) s_signin_waiting_since = now;
    ImGui::TextColored(th_col(th_highlight(th)), "%s", T("Waiting for Discord\xE2\x80\xA6"));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
    ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                       T("Finish signing in on the page that opened in your browser. This screen will move on by "
                         "itself."));
    ImGui::PopTextWrapPos();
    if (now - s_signin_waiting_since > 10.0) {
      ImGui::Spacing();
      ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                         T("Still waiting. If the browser never opened, or you closed the page, start again:"));
      ImGui::Spacing();
      if (ImGui::Button(T("Retry Discord Sign In"), ImVec2(240, 36))) {
        // Restarting the clock hides the retry button for another ten seconds.
        s_signin_waiting_since = now;
        if (begin) begin(np_user(m));
      }
    }
  } else {
    // Leaving the waiting state clears the stamp, so the next wait gets its full ten seconds
    // before a retry is offered.
    s_signin_waiting_since = 0.0;
    // Button stands first in the condition because it also draws; with begin tested first, a
    // missing function would make the button vanish.
    if (ImGui::Button(T("Sign in with Discord"), ImVec2(240, 40)) && begin) begin(np_user(m));
    auto error = np_slot<const char* (*)(void*)>(m, 95);
    const char* e = (state == 3 && error) ? error(np_user(m)) : nullptr;
    if (e && *e) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
      ImGui::TextColored(th_col(th_warn(th)), "%s", e);
      ImGui::PopTextWrapPos();
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  if (ImGui::Button(T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

// Packages the store could not load, listed above the mods; the store of
// this build answers no such list.
void mods_scan_errors(LauncherModel* m, const LauncherTheme* th) {
  void* const* slots = m->mod_provider->slots;
  auto count = reinterpret_cast<ZelvarLauncherCModScanErrorCountFn>(slots[kZelvarModSlotScanErrorCount]);
  auto get = reinterpret_cast<ZelvarLauncherCModScanErrorFn>(slots[kZelvarModSlotScanError]);
  // Zero when either function is missing, so the next line leaves without drawing a heading or
  // separator.
  const int n = count && get ? count(slots[0]) : 0;
  if (n < 1) return;
  char heading[96];
  // The heading doubles as the header's ImGui ID. A changed count therefore makes a new header,
  // which starts open even if the user had closed the old one.
  std::snprintf(heading, sizeof heading,
                T(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
  if (ImGui::CollapsingHeader(heading, ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                       T("These are not installed. Fix the manifest and restart, or run: kestmod validate <path>"));
    for (int i = 0; i < n; ++i) {
      ZelvarLauncherCModScanError e{};
      if (!get(slots[0], i, &e)) continue;
      // Ends both buffers before they are printed as C strings, in case the provider filled them
      // to the last byte.
      e.name[sizeof e.name - 1] = e.error[sizeof e.error - 1] = '\0';
      ImGui::TextColored(th_col(th_warn(th)), "%s", e.name);
      ImGui::TextWrapped("%s", e.error);
    }
    ImGui::PopTextWrapPos();
  }
  ImGui::Separator();
  ImGui::Spacing();
}

// The guard comes first because mods_scan_errors reads the provider without testing it.
void mods_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m->mod_provider) return;
  mods_scan_errors(m, th);
  // The feature tab needs all five functions. If one is missing, the tab choice is not drawn and
  // mods_tab is forced to the package list.
  const bool features = m->mod_provider->slots[kZelvarModSlotCount] && m->mod_provider->slots[kZelvarModSlotFeature] &&
                        m->mod_provider->slots[kZelvarModSlotOption] && m->mod_provider->slots[kZelvarModSlotEnable] &&
                        m->mod_provider->slots[kZelvarModSlotSet];
  if (!features) {
    m->mods_tab = 1;
    draw_mod_packages(m, th);
    return;
  }
  if (ImGui::RadioButton(T("Features"), m->mods_tab == 0)) m->mods_tab = 0;
  ImGui::SameLine();
  if (ImGui::RadioButton(T("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
  ImGui::Spacing();
  if (m->mods_tab == 0)
    draw_mod_features(m, th);
  else
    draw_mod_packages(m, th);
}

}  // namespace

// Blending off for the draw commands that follow, until ImGui's own render
// state is set again.
static void blend_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// Scales to fit the box and keeps the proportions. A usable picture takes up its scaled size, not
// the box: 300x100 in 240x20 is drawn 60x20. An unusable one reserves the full box.
void image_fit(LauncherTexture t, float max_w, float max_h) {
  if (!t.id || t.width <= 0 || t.height <= 0) {
    ImGui::Dummy(ImVec2(max_w, max_h));
    return;
  }
  const float s = std::min(max_w / t.width, max_h / t.height);
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), ImVec2(t.width * s, t.height * s),
               ImVec2(0, 0), ImVec2(1, 1));
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  const LauncherTheme* th = g_th;
  if (!th) return;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const ImU32 top = ImGui::GetColorU32(th_col(th_background(th)));
  const ImU32 deep = ImGui::GetColorU32(th_col(th_background_deep(th)));
  // The two gradients meet at 42 percent of the height, at 302.4 in a 720 high window, with the
  // deep colour on both sides of the seam.
  const float mid = pos.y + size.y * 0.42f;
  // The gradient covers the whole window: drawn opaque with a one-pixel
  // white picture sampled as is, it writes the same pixels as blended over
  // the font's white texel, at a fraction of a software rasteriser's time.
  const bool opaque = ((top >> IM_COL32_A_SHIFT) & 0xFF) == 0xFF && ((deep >> IM_COL32_A_SHIFT) & 0xFF) == 0xFF;
  // Both colours must be fully opaque, since with blending off a translucent one would replace the
  // pixels instead of mixing with them.
  const bool plain = opaque && g_white.id;
  if (plain) {
    // The rectangle calls use the font atlas's white texel coordinates, which in a one-pixel
    // picture land on that same pixel.
    bg->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_white.id)));
    bg->AddCallback(blend_off, nullptr);
  }
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), top, top, deep, deep);
  bg->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), deep, deep, top, top);
  // Blending has to be back before the accent strip, which fades from alpha 0.1 to 0 over 90
  // units.
  if (plain) bg->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  const LngColor& a = th_accent(th);
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), ImGui::GetColorU32(th_col(a, 0.1f)),
                              ImGui::GetColorU32(th_col(a, 0.1f)), ImGui::GetColorU32(th_col(a, 0.0f)),
                              ImGui::GetColorU32(th_col(a, 0.0f)));
  if (plain) bg->PopTextureID();
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  const ImU32 line = ImGui::GetColorU32(th_col(th->shadow, 0.35f));
  // The lines as one picture repeated down the window (a line row and two
  // clear rows): hundreds of window-wide rows of one unit each cost a
  // software rasteriser more than the whole rest of the frame.
  if (g_scanlines.id && g_scanlines_colour == line) {
    // One repeat covers 3 units, so a 720 high window asks for 240 repeats. This depends on the
    // texture wrapping vertically.
    fg->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_scanlines.id)), pos,
                 ImVec2(pos.x + size.x, pos.y + size.y), ImVec2(0, 0), ImVec2(1, size.y / 3.0f));
    return;
  }
  for (float y = pos.y; y < pos.y + size.y; y += 3.0f)
    fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y + 1.0f), line);
}

void draw_ui(LauncherModel* m, const LauncherTheme* th, int layout_width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // The window is transparent because the backdrop lies in the background draw list, behind all
  // windows. Begin has used the colour by the time it is popped.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  draw_crt_background(vp->Pos, vp->Size);
  // A live room shows the lobby; a room that ended goes back to the list.
  if (m->netplay) {
    // Done before the header so that header and body draw the same view. Without a slot 16
    // function the room counts as not live, and view 7 is left.
    auto in_lobby = np_slot<int (*)(void*)>(m, 16);
    const bool live = in_lobby ? in_lobby(np_user(m)) != 0 : false;
    if (live && m->view != 7) {
      launcher_model_set_view(m, 7);
      g_lobby_settings_synced = false;
    }
    if (!live && m->view == 7) {
      // The room's own dialogs go with it.
      m->room_info_open = 0;
      m->mods_popup_open = 0;
      g_lobby_settings_synced = false;
      launcher_model_set_view(m, 3);
      m->netplay_connect_listed = 0;
    }
  }
  header(m, th);
  rule(th);
  // Keeps 92 units for the footer but gives the body at least 80: 700 available leaves 608, while
  // 160 would leave 68 and is raised to 80.
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
  // The body's controls take part in the window's own Tab order, after the
  // header's and before the footer's.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("body", ImVec2(0, body_h), false, ImGuiWindowFlags_NavFlattened);
  // Indexed by view number, so the order must match the cases of the switch below.
  static const char* const kViewNames[] = {"dashboard", "settings", "controller", "netplay", "mods",
                                           "assist_tools", "credits", "lobby", "netplay_mode", "signin"};
  text_audit_scene(m->view >= 0 && m->view < 10 ? kViewNames[m->view] : "view");
  if (m->setup_available && m->setup_open) text_audit_scene("setup");
  // Reads m->view afresh, after the header's buttons have had their chance to change it.
  switch (m->view) {
    case 0: draw_dashboard(m, th, static_cast<float>(layout_width)); break;
    case 1: draw_settings(m, th); break;
    case 2:
      // The controller page is a panel looked up by name; if none is found the body stays empty.
      if (const LauncherPanel* p = find_composed(kPanelsControllerCommon, "controller_config", m)) p->draw(m, th);
      break;
    case 3: draw_netplay(m, th); break;
    case 4: mods_view(m, th); break;
    case 5: draw_assist_tools(m, th); break;
    case 6: credits(m, th); break;
    case 7: draw_lobby(m, th); break;
    case 8: draw_netplay_mode_page(m, th); break;
    case 9: signin(m, th); break;
    default: break;
  }
  if (g_disc_note_reveal) {
    // Cleared at once so that one request scrolls once and the user can scroll away afterwards.
    // The block must stay before EndChild, because the window position and scroll calls refer to
    // the current window, here the body.
    g_disc_note_reveal = false;
    const float top = ImGui::GetWindowPos().y;
    const float off = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, top,
                                                      top + ImGui::GetWindowHeight(), 10.0f);
    if (off != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + off);
  }
  ImGui::EndChild();
  // Popped after the body has ended, so child windows opened inside a view, such as the credits
  // page, are transparent too.
  ImGui::PopStyleColor();
  draw_footer(m, th);
  draw_modals(m, th);
  ImGui::End();
}
