// The Settings view: its General, Display and Hotkeys tabs with the
// system, audio, input and rewind cards, the picture presets, the display,
// image quality, dynamic resolution, PGXP, presentation and CRT cards, and
// the hotkey editor.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/host/launcher_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/ui/launcher_imgui.h"
#include "base/text_audit.h"

namespace {

// Looks the English text up in the launcher's translations. Widths in this file are mostly
// measured on the result of this call, so a translated label gets the room it needs.
const char* T(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const LngColor& c) { return th_col(c); }

constexpr const char* kIrPackage = "psx.enhancement.internal-resolution";

void card_heading(const char* text) { eyebrow_tracked(T(text)); }

// A tooltip that waits for the pointer to rest on the item a moment.
bool hover_delayed(ImGuiHoveredFlags flags = 0) {
  // HoveredIdTimer comes from ImGui's internal state and counts how long the hovered widget has
  // been under the pointer. IsItemHovered refers to the item submitted last, so a call has to
  // follow its widget directly, before anything else is drawn. Flags such as AllowWhenDisabled
  // pass straight through.
  return ImGui::IsItemHovered(flags) && GImGui->HoveredIdTimer >= 0.45f;
}

// Takes the untranslated text, since it is translated here. The wrap value is a position in pixels
// inside the tooltip window, so long help text breaks into lines instead of making one very wide
// tooltip.
void tooltip_wrapped(const char* text, float wrap) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(T(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Measures the translated labels in the current font, so the result is only good for the frame and
// font it was taken in. An empty list gives 0.
float widest(std::initializer_list<const char*> labels) {
  float w = 0;
  for (const char* l : labels) w = std::max(w, ImGui::CalcTextSize(T(l)).x);
  return w;
}

// The columns of a row of cards: two containers side by side, or the cards
// stacked below 760 px.
void two_columns(const char* prefix, const LauncherTheme* th, void (*left)(LauncherModel*, const LauncherTheme*),
                 void (*right)(LauncherModel*, const LauncherTheme*), LauncherModel* m) {
  // The width is read before anything is drawn, while the full row is still free. At exactly 760
  // the cards already go side by side.
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = th_space_m(th);
  if (avail < 760) {
    left(m, th);
    ImGui::Dummy(ImVec2(0, gap));
    right(m, th);
    return;
  }
  // With 1000 px free and a gap of 16, each column is (1000 - 16) / 2 = 492 px wide.
  const float w = (avail - gap) / 2;
  char id[32];
  std::snprintf(id, sizeof id, "%s_l", prefix);
  // Each begin_container is closed by both EndChild and one PopStyleColor, in that order. Dropping
  // either would unbalance ImGui's window or colour stack for everything drawn later. The id
  // buffer can be reused for the right column because the left container has ended by then.
  begin_container(id, ImVec2(w, 0), 0);
  left(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SameLine(0, gap);
  std::snprintf(id, sizeof id, "%s_r", prefix);
  begin_container(id, ImVec2(w, 0), 0);
  right(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace

// ---- Video -------------------------------------------------------------------------------------------------

bool psx_ir_hidden_value(const char* value) {
  // Values the resolution list leaves out unless one of them is the current setting. The
  // comparison is exact and case sensitive, and a null value counts as not hidden.
  static const char* const kHidden[] = {"native", "720p", "1080p", "1440p", "4k", "5k", "8k"};
  for (const char* h : kHidden)
    if (value && !std::strcmp(value, h)) return true;
  return false;
}

std::string psx_ir_choice_text(const ZelvarLauncherCModChoice& c) {
  // Each name is the screen height that the scale reaches from 240 lines: 3 x 240 = 720, 6 x 240 =
  // 1440, 9 x 240 = 2160. For 1080p the entry is 5x, since 4 x 240 = 960 falls short and 5 x 240 =
  // 1200 covers it. Scales without an entry, such as 4x, keep their plain label.
  static const struct {
    const char* value;
    const char* name;
  } kHeights[] = {{"3x", "720p"}, {"5x", "1080p"}, {"6x", "1440p"}, {"9x", "4K"}, {"12x", "5K"}, {"18x", "8K"}};
  // A choice without a label shows its raw value. The table is matched against the value, never
  // the label, so a provider may word its labels freely.
  std::string text = c.label[0] ? c.label : c.value;
  for (const auto& h : kHeights)
    if (!std::strcmp(c.value, h.value)) {
      char buf[300];
      std::snprintf(buf, sizeof buf, "%s (%s)", text.c_str(), h.name);
      return buf;
    }
  return text;
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th) {
  // The row needs either a list of aspect labels or a nonzero aspect_choices; with neither there
  // is nothing to cycle through and no row is drawn.
  const bool listed = m->aspect_labels && m->aspect_count > 0;
  if (!listed && !m->aspect_choices) return;
  const char* label = m->aspect_extra_text_1 && *m->aspect_extra_text_1 ? m->aspect_extra_text_1 : "Aspect ratio";
  float content = 0;
  // Collects the width over the labels of the cycle rather than the current one, so the button
  // keeps its size while the user clicks through the ratios.
  launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label, settings_measure_label,
                                  &content);
  float w = settings_fit_w(label, th, content, false);
  // The extra 8 px are the gap that SameLine(0, 8) puts before the tag below. Both places must
  // change together, or the button and its tag no longer end at the right edge. The tag is
  // measured untranslated because it is also drawn untranslated.
  const float exp_w = m->aspect_experimental ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : 0;
  row_label_right(label, th, w + exp_w);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(w, 30))) launcher_model_cycle_aspect(m);
  if (m->aspect_extra_text_2 && *m->aspect_extra_text_2 && hover_delayed())
    ImGui::SetTooltip("%s", T(m->aspect_extra_text_2));
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th_warn(th)), "EXPERIMENTAL");
  }
  ImGui::PopID();
}

// Returns true when it has drawn the row, which tells the display card to leave out the editable
// VSync row. A null or empty name means that nothing forces VSync off, and nothing is drawn.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme* th) {
  const char* by = launcher_model_vsync_forced_off_by(m);
  if (!by || !*by) return false;
  const float w = settings_fit_w("VSync", th,
                                 m->vrr_offered ? widest({"Off", "On", "Adaptive", "VRR"}) : widest({"Off", "On", "Adaptive"}),
                                 true);
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  // A locked combo that reads Off whatever the stored setting is. The setting itself is not
  // touched, so the user's own choice is still there when the override ends.
  ImGui::BeginDisabled();
  if (ImGui::BeginCombo("##vsync_overridden", T("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(col(th_text_dim(th)), "%s %s", T("Off while this mod is on:"), by);
  ImGui::PopTextWrapPos();
  return true;
}

void psx_internal_resolution_row(LauncherModel* m, const LauncherTheme* th) {
  // The provider's functions are optional pointers, so each is tested before use. Option and set
  // are required for the row as a whole; choice is tested further down, because without it the
  // general option row can still be drawn.
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  if (!p.option || !p.set || !psx_package_feature(m, kIrPackage, &f)) return;
  // Shown, the feature is on: the row tells the scale the game draws at (at
  // first the PlayStation's own, "1x"), never a value of a feature that is off.
  psx_ir_switch_on(m, &f);
  ZelvarLauncherCModOption o{};
  bool found = false;
  // The loop stops as soon as found becomes true, before another call could overwrite o, so
  // afterwards o still holds the resolution option.
  for (int i = 0; i < f.option_count && !found; ++i)
    found = p.option(p.user, f.package_id, f.feature_id, i, &o) && !std::strcmp(o.id, "resolution");
  if (!found) return;
  // Only an option of kind 1 with at least one readable choice gets the combo below with its
  // screen height names. Anything else is handed to the general option row.
  if (o.kind != 1 || !p.choice || o.choice_count < 1) {
    psx_package_option_row(m, th, kIrPackage, "resolution", "Internal resolution");
    return;
  }
  // At most 64 choices are kept. Those the provider fails to return are skipped, so n counts the
  // filled entries and can be lower than choice_count; the combo below must loop to n.
  ZelvarLauncherCModChoice choices[64];
  int n = 0;
  float w = 0;
  // Starts as the raw value, so the closed combo still shows something when no choice matches the
  // setting. A match replaces it: a value of 5x with the label 5x reads "5x (1080p)".
  std::string preview = o.value;
  for (int i = 0; i < o.choice_count && n < 64; ++i) {
    ZelvarLauncherCModChoice c{};
    if (!p.choice(p.user, f.package_id, f.feature_id, o.id, i, &c)) continue;
    const std::string text = psx_ir_choice_text(c);
    w = std::max(w, ImGui::CalcTextSize(T(text.c_str())).x);
    if (!std::strcmp(c.value, o.value)) preview = text;
    choices[n++] = c;
  }
  const float cw = settings_fit_w("Internal resolution", th, w, true);
  row_label_right("Internal resolution", th, cw);
  const bool enabled = launcher_model_can_open_mods(m) && !o.disabled;
  ImGui::PushID("psx_internal_resolution");
  ImGui::BeginDisabled(!enabled);
  ImGui::SetNextItemWidth(cw);
  if (begin_combo("##choice", preview.c_str())) {
    for (int i = 0; i < n; ++i) {
      const bool current = !std::strcmp(choices[i].value, o.value);
      // A hidden value stays in the list while it is the current one, so the user can see what is
      // set. Once another choice is made it drops out.
      if (psx_ir_hidden_value(choices[i].value) && !current) continue;
      const std::string text = psx_ir_choice_text(choices[i]);
      // Picking the entry that is already current writes nothing, which spares the provider a
      // needless change.
      if (ImGui::Selectable(T(text.c_str()), current) && !current && enabled) {
        // The feature has to be on before its scale is set. If switching it on fails, the set call
        // is skipped; mod_note_error is reached here only when the set call itself is refused.
        if (psx_ir_switch_on(m, &f) && !p.set(p.user, f.package_id, f.feature_id, "resolution", choices[i].value))
          mod_note_error(m);
      }
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  if (hover_delayed(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("The scale the 3D picture is drawn at before it is fitted to the screen.\nGame default and "
                              "1x draw at the PlayStation's own resolution.\nThe names in brackets are the screen height "
                              "each scale reaches for a 240-line game.\nHardware and memory limits may lower the scale."));
  ImGui::PopID();
}

void psx_display_card(LauncherModel* m, const LauncherTheme* th) {
  begin_card("Display");
  card_heading("DISPLAY");
  // The position in the renderer list is also the value stored in settings.renderer. Entries with
  // a null or empty label are skipped without renumbering the rest, so the index passed to
  // launcher_model_set_renderer still fits.
  if (launcher_model_renderer_offered(m)) {
    float w = 0;
    for (int i = 0; i < launcher_model_renderer_count(m); ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      if (l && *l) w = std::max(w, ImGui::CalcTextSize(T(l)).x);
    }
    const float cw = settings_fit_w("Renderer", th, w, true);
    row_label_right("Renderer", th, cw);
    ImGui::SetNextItemWidth(cw);
    if (begin_combo("##renderer", T(launcher_model_renderer_label(m)))) {
      for (int i = 0; i < launcher_model_renderer_count(m); ++i) {
        const char* l = launcher_model_renderer_label_at(m, i);
        if (!l || !*l) continue;
        if (ImGui::Selectable(T(l), m->settings.renderer == i)) launcher_model_set_renderer(m, i);
      }
      ImGui::EndCombo();
    }
    const char* note = launcher_model_renderer_note(m);
    if (note && *note) ImGui::TextColored(col(th_text_dim(th)), "%s", T(note));
  }
  {
    static const struct {
      int value;
      const char* label;
    } kModes[] = {{2, "Exclusive"}, {1, "Borderless"}, {0, "Windowed"}};
    const int fs = m->settings.fullscreen;
    // A stored value other than 2 or 1 is read as Windowed, and the selection test in the loop
    // below maps it the same way. A stored 5, for example, shows "Windowed" and marks the entry
    // with value 0.
    const char* current = fs == 2 ? "Exclusive" : fs == 1 ? "Borderless" : "Windowed";
    ImGui::PushID("psx_display_mode");
    const float cw = settings_fit_w("Display Mode", th, widest({"Exclusive", "Borderless", "Windowed"}), true);
    row_label_right("Display Mode", th, cw);
    ImGui::SetNextItemWidth(cw);
    if (begin_combo("##mode", T(current))) {
      for (const auto& e : kModes)
        if (ImGui::Selectable(T(e.label), (fs == 2 || fs == 1 ? fs : 0) == e.value)) launcher_model_set_fullscreen(m, e.value);
      ImGui::EndCombo();
    }
    if (hover_delayed())
      ImGui::SetTooltip("%s", T("How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest latency.\n"
                                "Borderless: full-screen in a borderless window, fast to alt-tab.\nWindowed: a resizable "
                                "window at the size you choose."));
    ImGui::PopID();
  }
  draw_aspect_row(m, th);
  if (m->window_size_offered) {
    const float cw = settings_cycle_w(m, "Window size", th, launcher_model_cycle_window_size, launcher_model_window_size_label);
    row_label_right("Window size", th, cw);
    // The size can be changed only in windowed mode. The hover test after EndDisabled needs
    // AllowWhenDisabled, since ImGui otherwise reports a disabled item as not hovered and the
    // explanation would not appear.
    ImGui::BeginDisabled(m->settings.fullscreen != 0);
    if (ImGui::Button(T(launcher_model_window_size_label(m)), ImVec2(cw, 30))) launcher_model_cycle_window_size(m);
    ImGui::EndDisabled();
    if (m->settings.fullscreen != 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", T("Only used in Windowed mode."));
  }
  psx_internal_resolution_row(m, th);
  // The second test also draws: when a mod forces VSync off it puts up the locked row and returns
  // true, so exactly one of the two rows appears. When VSync is not offered, the short circuit
  // keeps both away.
  if (m->vsync_offered && !draw_vsync_overridden_row(m, th)) {
    // These are the numbers stored in settings.vsync, listed in display order. Off is 2 and not 0;
    // a stored 0 would mark no entry as selected.
    static const struct {
      int value;
      const char* label;
    } kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
    ImGui::PushID("psx_vsync");
    const float cw = settings_fit_w("VSync", th, widest({"Off", "On", "Adaptive", "VRR"}), true);
    row_label_right("VSync", th, cw);
    ImGui::SetNextItemWidth(cw);
    if (begin_combo("##vsync", T(launcher_model_vsync_label(m)))) {
      for (const auto& e : kVsync)
        if (ImGui::Selectable(T(e.label), m->settings.vsync == e.value)) launcher_model_set_vsync(m, e.value);
      ImGui::EndCombo();
    }
    if (hover_delayed())
      ImGui::SetTooltip("%s", T("On: the swap waits for the panel \u2014 no tearing.\nOff: swap immediately \u2014 lowest "
                                "display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it "
                                "drops.\nVRR: hand pacing to a variable-refresh display."));
    ImGui::PopID();
  }
  if (ImGui::CollapsingHeader(T("Advanced"))) {
    // Interpolation is shown only for renderers other than index 0, even when the model offers it.
    if (m->frame_interpolation_offered && m->settings.renderer != 0) {
      row_label_right("Frame interpolation", th, ImGui::GetFrameHeight());
      // The checkbox works on a local copy made anew each frame. A click calls the model's toggle,
      // and the model stays the only owner of the setting. The test below reads the model again,
      // not this copy.
      bool fi = m->settings.frame_interpolation != 0;
      if (ImGui::Checkbox("##fi", &fi)) launcher_model_toggle_frame_interp(m);
      if (m->settings.frame_interpolation) {
        const float cw = settings_cycle_w(m, "Presentation target", th, launcher_model_cycle_interp_fps,
                                          launcher_model_interp_fps_label);
        row_label_right("Presentation target", th, cw);
        if (ImGui::Button(T(launcher_model_interp_fps_label(m)), ImVec2(cw, 30))) launcher_model_cycle_interp_fps(m);
      }
    }
    if (m->skip_fmv_offered) {
      row_label_right("Skip FMVs", th, ImGui::GetFrameHeight());
      bool skip = m->settings.skip_fmv != 0;
      if (ImGui::Checkbox("##skipfmv", &skip)) launcher_model_toggle_skip_fmv(m);
    }
  }
  end_card();
}

void psx_image_quality_card(LauncherModel* m, const LauncherTheme*) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  const bool have = psx_package_feature(m, "psx.enhancement.image-filtering", &f);
  // Shown, the filtering is on (its options default to the game's own look),
  // so that the rows tell what the game draws with. While mods cannot be
  // changed (no disc yet, a job running) nothing is asked of the provider:
  // the switch would be refused, and the refusal shown, on every frame.
  if (have && !f.enabled && launcher_model_can_open_mods(m) && change_mod_feature(m, &f, true)) f.enabled = 1;
  begin_card("Image Quality");
  card_heading("IMAGE QUALITY");
  // The card does not depend on the filtering package: without it these option rows are left out,
  // and the runtime rows further down are still drawn.
  if (have && p.option) {
    // The package and feature ids go on the ID stack, so that option widgets with equal names in
    // different features do not share one ImGui state. Each push needs its own PopID below.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
    for (int i = 0; i < f.option_count; ++i) {
      ZelvarLauncherCModOption o{};
      if (p.option(p.user, f.package_id, f.feature_id, i, &o)) draw_mod_feature_option(m, f, o);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
  }
  // The "display" settings are split by group name over several cards: "Image" here, "Display" on
  // the PGXP card and "Effects" on the Presentation card.
  psx_runtime_rows(m, "display", "Image", false);
  psx_advanced_section(m, "display", "Image");
  end_card();
}

void psx_dynamic_resolution_card(LauncherModel* m, const LauncherTheme* th) {
  ZelvarLauncherCModFeature f{};
  // Without the package there is no card, and no trailing gap either, so the PGXP card moves up to
  // the top of its column.
  if (!psx_package_feature(m, kIrPackage, &f)) return;
  psx_ir_switch_on(m, &f);
  begin_card("Dynamic resolution");
  card_heading("DYNAMIC RESOLUTION");
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_package_option_row(m, th, kIrPackage, "dynamic_resolution", "Dynamic resolution");
  psx_package_option_row(m, th, kIrPackage, "minimum", "Lowest resolution");
  psx_package_option_row(m, th, kIrPackage, "supersample", "Supersample factor");
  ImGui::EndDisabled();
  end_card();
  // This gap separates the card from the one that pgxp_left draws below it.
  ImGui::Dummy(ImVec2(0, th_space_m(th)));
}

void psx_crt_card(LauncherModel* m, const LauncherTheme* th) {
  ZelvarLauncherCModFeature f{};
  // The card is the right column of the Presentation tab. When the package is missing the column
  // stays empty and the left card keeps its half of the width.
  if (!psx_package_feature(m, "psx.enhancement.crt-filter", &f)) return;
  begin_card("CRT Filter");
  card_heading("CRT FILTER");
  psx_feature_rows(m, th, f);
  end_card();
}

// ---- System, audio and input -------------------------------------------------------------------------------

void draw_system_controls(LauncherModel* m, const LauncherTheme* th) {
  // Holds for all rows of this function and is popped at its very end, so an early return in
  // between would leave the padding pushed for the rest of the window.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  row_label("BIOS", th);
  const char* path = m->settings.bios_path;
  const bool chosen = path[0] != 0;
  // Three cases: a chosen file shows its path; without one, the bundled Open BIOS is named if it
  // is offered; otherwise the text says that none is selected.
  const char* text = chosen ? path : launcher_model_bundled_bios_offered(m) ? T("Open BIOS") : T("(none selected)");
  // Leaves room for the 96 px Browse button and a small gap: with 400 px free and a gap of 8, the
  // path gets 296 px. The floor of 50 keeps the width positive in a very narrow card. The tooltip
  // carries the whole text when it has been shortened.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th_space_s(th));
  char shown[512];
  elide_left(text, room, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(chosen ? th->text : th_text_dim(th)), "%s", shown);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
  same_line_at(ImGui::GetWindowContentRegionMax().x - 96);
  if (ImGui::Button(T("Browse"), ImVec2(96, 34))) request_bios_picker(m, "Select BIOS file", false);
  if (launcher_model_bundled_bios_offered(m)) {
    // Moves the button in by the width of the BIOS label plus a gap, measured on the translated
    // label.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(T("BIOS")).x + th_space_m(th));
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(T("Use Open BIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", T(chosen ? "Switch to bundled Open BIOS (no rebuild)." : "Open BIOS is already selected."));
  }
  if (m->pgo_optimize) {
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(th_text_dim(th)), "%s",
                       T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                         "rollback netplay \u2014 each peer may optimize independently."));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    // Either condition blocks the button. The tooltip names the running job first when both apply.
    const bool busy = m->job_active != 0, no_disc = !m->media_selected;
    ImGui::BeginDisabled(busy || no_disc);
    if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", T(busy      ? "A build job is already running."
                                : no_disc ? "Select a disc image first."
                                          : "Instrument \u2192 play intro (~3 min) \u2192 rebuild with PGO. Uses existing "
                                            "generated C (no setup wizard)."));
  }
  ImGui::PopStyleVar();
}

const char* audio_buffer_word(int ms) {
  // The exact matches for 20 and 70 divide the ranges: 21 to 69 is "Experimental", and anything
  // above 70 is "More reserve". Values below 20 cannot come from the slider but can be in the
  // stored setting.
  if (ms < 20) return "Experimental";
  if (ms == 20) return "Experimental / Unstable";
  if (ms < 70) return "Experimental";
  if (ms == 70) return "Recommended";
  return "More reserve";
}

bool draw_audio_buffer_slider(const char* id, int* ms) {
  // The slider moves over 33 positions of 5 ms, not over milliseconds, so it can only land on
  // valid steps: 20 ms is 0, 70 ms is (70 - 20) / 5 = 10, and 180 ms is 32. A value between steps
  // rounds down, so 72 also sits at 10; values outside the range go to the nearest end.
  int pos = *ms < 20 ? 0 : *ms > 180 ? 32 : (*ms - 20) / 5;
  char format[96];
  // The finished text is given to SliderInt as its display format, so the bar shows milliseconds
  // instead of the position. ImGui treats it as a printf format, which means the translated word
  // must not contain a percent sign.
  std::snprintf(format, sizeof format, "%d ms - %s", *ms, T(audio_buffer_word(*ms)));
  // NoInput prevents typing a number into the slider, which would be taken as a position and not
  // as milliseconds.
  bool changed = ImGui::SliderInt(id, &pos, 0, 32, format, ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp);
  // Written back only on a change. An uneven stored value such as 72 therefore survives being
  // shown and is replaced only when the user moves the slider.
  if (changed) *ms = 20 + 5 * pos;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below "
                              "70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not "
                              "measured speaker latency."));
  // Reports a change even when the value is already 70, so the caller stores it again.
  if (ImGui::SmallButton(T("Reset to Defaults"))) {
    *ms = 70;
    changed = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", T("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged."));
  return changed;
}

void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme* th) {
  const ModSlots p = mod_slots(m);
  if (!p.count || !p.feature || !p.option || !p.set) return;
  ZelvarLauncherCModFeature f{};
  bool found = false;
  const int n = p.count(p.user);
  // Stops at the first match, which leaves f filled with that feature. Both the package and the
  // feature id must fit, and the feature must be one the launcher lists.
  for (int i = 0; i < n && !found; ++i)
    found = p.feature(p.user, i, &f) && !std::strcmp(f.package_id, "psx.audio.low-latency") &&
            !std::strcmp(f.feature_id, "low-latency-audio") && launcher_mod_feature_listed(m->mod_provider, &f);
  if (!found) return;
  ImGui::PushID("audio_buffer_settings");
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
  for (int i = 0; i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (!p.option(p.user, f.package_id, f.feature_id, i, &o)) continue;
    // The slider has its range and step built in, so it is used only when the provider declares
    // the same 20, 180 and 5. With other limits the slider could offer values the option does not
    // allow, so no row is drawn.
    if (!std::strcmp(o.id, "target_ms") && o.minimum == 20 && o.maximum == 180 && o.step == 5) {
      row_label_right("Audio Buffer", th, 150);
      ImGui::SetNextItemWidth(150);
      // Option values travel as text. Text that does not start with a number gives 0, which puts
      // the slider at its lowest position.
      int ms = std::atoi(o.value);
      const bool locked = o.disabled != 0;
      // Also covers the reset button, which is drawn inside draw_audio_buffer_slider. The separate
      // locked flag is needed because an option can be disabled while its feature is on.
      ImGui::BeginDisabled(locked);
      const bool moved = draw_audio_buffer_slider("##buffer", &ms);
      ImGui::EndDisabled();
      if (moved && !locked) {
        char value[16];
        std::snprintf(value, sizeof value, "%d", ms);
        if (!p.set(p.user, f.package_id, f.feature_id, o.id, value)) mod_note_error(m);
      }
    } else if (!std::strcmp(o.id, "diagnostics")) {
      draw_mod_feature_option(m, f, o);
    }
  }
  ImGui::EndDisabled();
  ImGui::TextColored(col(th_text_dim(th)), "%s", T("Applies at next game start."));
  ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* th) {
  card_heading("AUDIO");
  // The compact flag is set while the General and Display tabs are drawn. There the control takes
  // its width from the settings layout; elsewhere it is a fixed 200 px.
  const float w = g_psx_compact_settings ? settings_fit_w("Volume", th, 0, true) : 200.0f;
  row_label_right("Volume", th, w);
  ImGui::PushID("vol");
  if (glyph_button("minus", "-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0, 6);
  // Takes off the two 32 px buttons and the two 6 px gaps: 200 - 64 - 12 = 124. The minimum of 58
  // keeps the number readable in a narrow card.
  const float field = std::max(58.0f, w - 64 - 12);
  char text[16];
  std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
  // Centred on the buttons' middle: drawn in place, since a text after a
  // button on the same line would sit on the button's text baseline.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(std::floor(at.x + (field - ImGui::CalcTextSize(text).x) / 2),
             std::floor(at.y + (30 - ImGui::GetTextLineHeight()) / 2)),
      ImGui::GetColorU32(ImGuiCol_Text), text);
  // Text added through the draw list takes no space in the layout. This empty item reserves the
  // field, so the plus button lands to its right and not on top of the number.
  ImGui::Dummy(ImVec2(field, 30));
  ImGui::SameLine(0, 6);
  if (glyph_button("plus", "+", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Adjust the game's output volume."));
  ImGui::PopID();
  if (m->audio_device_labels && m->audio_device_count > 0) {
    row_label("Output device", th);
    ImGui::SetNextItemWidth(-1);
    if (begin_combo("##audiodev", T(launcher_model_audio_device_label(m)))) {
      // An empty audio_device setting stands for the system default, and choosing this entry
      // passes null to the model.
      if (ImGui::Selectable(T("(system default)"), !m->settings.audio_device[0])) launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; ++i) {
        const char* d = m->audio_device_labels[i];
        // Device names are shown as they are, without translation, and compared exactly. If the
        // stored device is not in the list, no entry is marked, while the closed combo still shows
        // the label the model gives for it.
        if (d && *d && ImGui::Selectable(d, !std::strcmp(d, m->settings.audio_device))) launcher_model_set_audio_device(m, d);
      }
      ImGui::EndCombo();
    }
  }
  // The audio card is also drawn through panel_audio_draw, outside the psx tabs, so the SPU switch
  // checks the profile itself.
  if (m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx")) {
    row_label_right("High-quality SPU", th, ImGui::GetFrameHeight());
    bool hq = m->settings.spu_high_quality != 0;
    if (ImGui::Checkbox("##spuhq", &hq)) launcher_model_toggle_spu_hq(m);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the "
                                "full original mix; other unsupported mixes fall back after verification. No extra "
                                "delay is added."));
  }
  draw_audio_buffer_setting(m, th);
  // The General tab puts the language after the rest of its audio card.
  if (!g_psx_compact_settings) draw_language_controls(m, th);
}

void draw_language_controls(LauncherModel* m, const LauncherTheme* th) {
  // Tested before the heading, so a launcher without languages shows no empty section.
  if (m->language_count <= 0) return;
  ImGui::Dummy(ImVec2(0, 6));
  card_heading("LOCALIZATION");
  const float cw = settings_cycle_w(m, "Language", th, launcher_model_cycle_language, launcher_model_language_label);
  row_label_right("Language", th, cw);
  if (ImGui::Button(T(launcher_model_language_label(m)), ImVec2(cw, 30))) launcher_model_cycle_language(m);
}

void draw_input_controls(LauncherModel* m, float small_spacing) {
  card_heading("INPUT");
  bool first = true;
  // Puts a spacer before each control except the first one drawn. Any of the three may be missing,
  // so the first is not known in advance.
  auto gap = [&] {
    if (!first) ImGui::Dummy(ImVec2(0, small_spacing));
    first = false;
  };
  if (launcher_model_multitap_available(m)) {
    gap();
    bool on = launcher_model_multitap_enabled(m) != 0;
    // The model offers only a toggle, not a setter. Comparing with its current state first makes
    // sure that the flip ends at the value the checkbox now shows.
    if (ImGui::Checkbox(T("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0)) launcher_model_toggle_multitap(m);
    if (hover_delayed())
      tooltip_wrapped("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                      "ports. Netplay lobbies with 3 or more players always use multitap.",
                      320);
  }
  if (launcher_model_multitap_analog_available(m)) {
    gap();
    bool on = launcher_model_multitap_analog_enabled(m) != 0;
    if (ImGui::Checkbox(T("Multitap analog (hack)"), &on) && on != (launcher_model_multitap_analog_enabled(m) != 0))
      launcher_model_toggle_multitap_analog(m);
    if (ImGui::IsItemHovered())
      tooltip_wrapped("Allow DualShock sticks on multitap tap seats (not faithful \u2014 many titles expect digital "
                      "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.",
                      320);
  }
  if (launcher_model_virtual_stylus_available(m)) {
    gap();
    bool on = launcher_model_virtual_stylus_enabled(m) != 0;
    if (ImGui::Checkbox(T("Virtual Stylus"), &on) && on != (launcher_model_virtual_stylus_enabled(m) != 0))
      launcher_model_toggle_virtual_stylus(m);
  }
}

// ---- Hotkeys -------------------------------------------------------------------------------------------------

namespace {

// The column count fixed by panel_hotkeys_draw for the length of its own draw. Zero means that
// draw_hotkeys_controls works it out from the width it finds.
int s_hotkey_cols = 0;
// Indices of the actions shown here, in display order. The reset button turns them into bits of a
// 32 bit mask, so each must stay below 32. Key conflicts are looked for only among these actions.
constexpr int kPsxHotkeys[] = {0, 4, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

}  // namespace

// One column per 300 px, held between 1 and 3: 899 px gives 2, 1500 px gives 3 and not 5, and 200
// px still gives 1.
int hotkey_columns(float avail) { return std::clamp(static_cast<int>(avail / 300), 1, 3); }

void draw_hotkeys_controls(LauncherModel* m, const LauncherTheme* th) {
  card_heading("HOTKEYS");
  if (ImGui::Button(T("Reset hotkeys to defaults"))) {
    // The mask limits the reset to the actions in this list, so bindings of actions that are not
    // shown here are not asked to change.
    uint32_t mask = 0;
    for (int j : kPsxHotkeys) mask |= 1u << j;
    launcher_binds_reset_hotkeys(m, mask);
  }
  ImGui::Spacing();
  const int cols = s_hotkey_cols > 0 ? s_hotkey_cols : hotkey_columns(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginTable("psx_hotkeys", cols)) {
    for (int j : kPsxHotkeys) {
      ImGui::TableNextColumn();
      ImGui::PushID(j);
      ImGui::TextUnformatted(T(launcher_hotkey_name(j)));
      char slots[4][64];
      const int d = launcher_binds_hotkey_slots(m, j, slots);
      // The chips share 240 px, or what the cell leaves beside its + and -
      // buttons when that is less (three keys in a narrow column).
      const float room = std::min(240.0f, ImGui::GetContentRegionAvail().x - 2 * (26 + 4));
      // Two or more keys divide the room after taking off the 4 px gaps. Three keys in a cell 260
      // px wide have 260 - 60 = 200 px, so each chip gets (200 - 8) / 3 = 64 px. A single or
      // unbound chip may grow to 150 px.
      const float chip_w = d < 2 ? std::min(150.0f, room) : std::min(104.0f, (room - (d - 1) * 4) / d);
      // An action without keys still gets one chip, which reads "(unbound)" and can be clicked to
      // bind the first key.
      for (int i = 0; i < std::max(1, d); ++i) {
        if (i) ImGui::SameLine(0, 4);
        ImGui::PushID(i);
        const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == j && m->hotkey_capture_slot == i;
        const char* text = capturing ? T("[ press... ]") : i >= d ? T("(unbound)") : slots[i];
        // Looks through the keys of the other listed actions for the same binding. The search runs
        // to the end, so with several conflicts the last action in list order is the one named in
        // the tooltip.
        int other = -1;
        if (i < d)
          for (int k : kPsxHotkeys) {
            if (k == j) continue;
            char theirs[4][64];
            const int e = launcher_binds_hotkey_slots(m, k, theirs);
            for (int t = 0; t < e; ++t)
              if (launcher_binds_hotkeys_equal(slots[i], theirs[t])) other = k;
          }
        // The push here and the pop below test the same two values, which are fixed before the
        // button is drawn. Reading the capture state again after the click would skip the pop,
        // because the click itself starts a capture.
        if (other >= 0 && !capturing) ImGui::PushStyleColor(ImGuiCol_Text, col(th_warn(th)));
        if (centered_button("chip", text, ImVec2(chip_w, 26))) {
          launcher_model_begin_hk_capture(m, j);
          // Written after the capture has begun, so this slot is the one that counts, whatever the
          // call above stored.
          m->hotkey_capture_slot = i;
        }
        if (other >= 0 && !capturing) {
          ImGui::PopStyleColor();
          // The translated text is the format string here, so every translation must keep exactly
          // one %s for the action's name.
          if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Also assigned to %s"), T(launcher_hotkey_name(other)));
        }
        ImGui::PopID();
      }
      ImGui::SameLine(0, 4);
      // An action has room for four keys, so adding stops at d = 4. Below that, the new key goes
      // to slot d, the first one after those in use.
      ImGui::BeginDisabled(d > 3);
      if (glyph_button("hk_add", "+", ImVec2(26, 26))) {
        launcher_model_begin_hk_capture(m, j);
        m->hotkey_capture_slot = d;
      }
      ImGui::EndDisabled();
      if (d > 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Up to four keys for this action."));
      ImGui::SameLine(0, 4);
      ImGui::BeginDisabled(d < 2);
      if (glyph_button("hk_del", "-", ImVec2(26, 26))) {
        // Removes the last key by writing zeros to its slot. A running capture is cancelled as
        // well, since it may be waiting to fill the slot that has just been cleared. With fewer
        // than two keys the button is disabled, so the first binding always remains.
        launcher_binds_set_hotkey_slot(m, j, d - 1, 0, 0);
        launcher_model_cancel_hk_capture(m);
      }
      ImGui::EndDisabled();
      if (d < 2 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("The default binding can only be changed, not removed."));
      ImGui::Spacing();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (m->binds_status[0]) ImGui::TextColored(col(th_warn(th)), "%s", m->binds_status);
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
  // The columns are counted before the card opens, because inside it the free width depends on the
  // card's own size. With 700 px free this gives 2 columns and a card of 2 * 300 + 26 = 626 px.
  // The count is cleared at the end so that it does not leak into a later draw.
  s_hotkey_cols = hotkey_columns(ImGui::GetContentRegionAvail().x);
  begin_card("hotkeys", s_hotkey_cols * 300.0f + 26);
  draw_hotkeys_controls(m, th);
  end_card();
  s_hotkey_cols = 0;
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
  begin_card("audio");
  draw_audio_controls(m, th);
  end_card();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
  begin_card("input");
  draw_input_controls(m, th_space_s(th));
  end_card();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
  begin_card("system");
  draw_system_controls(m, th);
  end_card();
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) { psx_display_card(m, th); }

// ---- The view ---------------------------------------------------------------------------------------------

namespace {

// Frame numbers of the last draw of each view. The start value lies far enough below zero that the
// first draw cannot look like the continuation of an earlier one.
int last_settings_frame = -10;
int last_display_tab_frame = -10;

void pgxp_left(LauncherModel* m, const LauncherTheme* th) {
  psx_dynamic_resolution_card(m, th);
  begin_card("PGXP");
  card_heading("PGXP");
  psx_runtime_rows(m, "display", "Display", false);
  psx_advanced_section(m, "display", "Display");
  end_card();
}

void pgxp_right(LauncherModel* m, const LauncherTheme* th) {
  psx_feature_card(m, th, "PGXP CPU / CULLING", "psx.enhancement.pgxp");
}

void presentation_left(LauncherModel* m, const LauncherTheme*) {
  begin_card("Presentation");
  card_heading("PRESENTATION");
  psx_runtime_rows(m, "display", "Effects", false);
  psx_advanced_section(m, "display", "Effects");
  end_card();
}

void general_tab(LauncherModel* m, const LauncherTheme* th) {
  // The same three conditions as in draw_input_controls. A control added there needs its condition
  // here too, or the card is missing when that control is the only one available.
  const bool input_card = launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                          launcher_model_virtual_stylus_available(m);
  const int cards = input_card ? 4 : 3;
  const float avail = ImGui::GetContentRegionAvail().x;
  // From 1180 px all cards stand in one row, three or four of them; from 760 px they form two
  // columns, and below that one.
  const int cols = avail >= 1180 ? cards : avail >= 760 ? 2 : 1;
  // A global that the shared row helpers read while these cards are drawn. It is cleared at the
  // end of the function, so no return may be added in between.
  g_psx_compact_settings = true;
  if (ImGui::BeginTable("psx_general_groups", cols, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    begin_card("System");
    card_heading("SYSTEM");
    // A profile with its own label for the system file gets that row instead of the BIOS controls.
    // The padding is pushed here because only draw_system_controls sets it for itself.
    if (m->bios_file_label && *m->bios_file_label) {
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
      draw_named_system_file(m, th);
      ImGui::PopStyleVar();
    } else {
      draw_system_controls(m, th);
    }
    psx_runtime_rows(m, "general", "System", false);
    psx_advanced_section(m, "general", "System");
    end_card();
    ImGui::TableNextColumn();
    begin_card("Audio");
    draw_audio_controls(m, th);
    psx_runtime_rows(m, "general", "Audio", false);
    psx_package_switch_row(m);
    psx_advanced_section(m, "general", "Audio");
    // Drawn here because draw_audio_controls leaves the language out while the compact flag is
    // set.
    draw_language_controls(m, th);
    end_card();
    ImGui::TableNextColumn();
    psx_feature_card(m, th, "REWIND", "psx.feature.rewind");
    if (input_card) {
      ImGui::TableNextColumn();
      begin_card("Input card");
      draw_input_controls(m, th_space_s(th));
      end_card();
    }
    ImGui::EndTable();
  }
  g_psx_compact_settings = false;
}

void display_tab(LauncherModel* m, const LauncherTheme* th) {
  const int frame = ImGui::GetFrameCount();
  // True when the tab was not drawn in the previous frame, which means the user has just come to
  // it.
  const bool entered = frame != last_display_tab_frame + 1;
  last_display_tab_frame = frame;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("Picture preset"));
  ImGui::SameLine();
  const int preset = psx_current_preset(m);
  ImGui::TextColored(col(th_text_dim(th)), "%s", T(preset == 0 ? "Faithful" : preset == 1 ? "Best" : "Custom"));
  const bool available = psx_preset_available(m);
  ImGui::BeginDisabled(!available);
  // Availability is asked again at the moment of the click, so the preset is applied on the
  // current state and not on the answer taken before the buttons were drawn.
  if (ImGui::Button(T("Faithful")) && psx_preset_available(m)) psx_apply_preset(m, false);
  ImGui::SameLine();
  if (ImGui::Button(T("Best")) && psx_preset_available(m)) psx_apply_preset(m, true);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip_wrapped("Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x "
                    "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may "
                    "limit resolution.\nBoth use 4:3 and keep original game timing and motion. Audio, bindings, cards "
                    "and game-specific tuning are retained. Applies next launch; explicit command-line and environment "
                    "overrides still win.",
                    360);
  g_psx_compact_settings = true;
  if (ImGui::BeginTabBar("PSX display tabs")) {
    // Selects the first tab only in the frame of entry. Setting the flag in every frame would pull
    // the user back whenever another tab is clicked.
    if (ImGui::BeginTabItem(T("Display"), nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
      text_audit_scene("Display");
      two_columns("psxdisp", th, psx_display_card, psx_image_quality_card, m);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("PGXP"))) {
      text_audit_scene("PGXP");
      two_columns("psxpgxp", th, pgxp_left, pgxp_right, m);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Presentation"))) {
      text_audit_scene("Presentation");
      two_columns("psxpres", th, presentation_left, psx_crt_card, m);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  g_psx_compact_settings = false;
}

}  // namespace

void draw_settings(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  const int frame = ImGui::GetFrameCount();
  // A view drawn in frame 100 and again in 101 is still open; one drawn next in frame 250 has been
  // entered anew and starts on its General tab. This relies on one call per frame, as a second
  // call in the same frame would also count as an entry.
  const bool entered = frame != last_settings_frame + 1;
  last_settings_frame = frame;
  if (!(m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"))) {
    // Other profiles: the available settings panels of the registry.
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p)
      if (p->page == 1 && launcher_panel_available(p, m)) p->draw(m, th);
    return;
  }
  if (ImGui::BeginTabBar("Settings tabs")) {
    if (ImGui::BeginTabItem(T("General"), nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
      text_audit_scene("General");
      general_tab(m, th);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Display"))) {
      text_audit_scene("Display");
      display_tab(m, th);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Hotkeys"))) {
      text_audit_scene("Hotkeys");
      panel_hotkeys_draw(m, th);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
}
