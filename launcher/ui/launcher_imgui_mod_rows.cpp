// Mod features as settings rows: one option as one control, switching a
// feature, the provider's refusals in the status line, and the PlayStation
// enhancement rows and presets of the Settings view ("Faithful", "Best").
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "sdl/psx_sdl_input.h"

namespace {

// Reads features and options through the mod provider's callback table, draws them as ImGui
// controls and writes finished edits back through the same table. draw_mod_feature_option picks a
// control by option kind; the control fills a 128-byte text buffer and returns true once an edit
// is complete, and the set callback then receives that text. Unfinished number, text and binding
// edits live in file-level state keyed by ImGui id, so a control needs the same id from frame to
// frame. Binding capture spans two entry points: the event handler records the input and the
// control collects it on its next draw.
const char* T(const char* text) { return launcher_i18n_text(text); }

constexpr const char* kRuntimePackage = "psx.runtime.settings";
constexpr const char* kIrPackage = "psx.enhancement.internal-resolution";

// One option and the text it takes under each preset. The values are compared with strcmp and
// passed to the set callback as they stand, so they must be spelled exactly as the provider spells
// them.
struct PresetRow {
  const char* package;
  const char* feature;
  const char* option;
  const char* faithful;
  const char* best;
};
// Rows whose two values are equal may be absent from the provider's option list without making the
// presets unavailable; a row with two different values must be found there.
const PresetRow kPsxPreset[15] = {
    {kIrPackage, "internal-resolution", "resolution", "1x", "4x"},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kRuntimePackage, "display", "video.geometry_correction", "false", "true"},
    {kRuntimePackage, "display", "video.perspective_texturing", "false", "true"},
    {kRuntimePackage, "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {kRuntimePackage, "display", "video.dithering", "on", "fine"},
    {kRuntimePackage, "display", "video.texture_lod", "off", "mipmap"},
    {kRuntimePackage, "display", "video.anisotropic_filtering", "1", "16"},
    {kRuntimePackage, "display", "video.fmv_chroma_smoothing", "false", "true"},
    {kRuntimePackage, "display", "video.accurate_blending", "true", "true"},
    {kRuntimePackage, "display", "video.bloom", "0", "0"},
    {kRuntimePackage, "display", "video.post_shader", "", ""},
    {kRuntimePackage, "display", "video.supersample", "1", "1"},
};
// A feature switch that both presets share, which is why there is one state here and no faithful
// and best pair.
struct PresetSwitch {
  const char* package;
  const char* feature;
  int enabled;
};
// Both presets leave internal resolution on; "Faithful" reaches the native picture by setting it
// to 1x in the rows above, not by switching the feature off.
const PresetSwitch kPsxPresetSwitches[4] = {{kIrPackage, "internal-resolution", 1},
                                            {"psx.enhancement.image-filtering", "image-filtering", 1},
                                            {"psx.enhancement.pgxp", "pgxp", 0},
                                            {"psx.enhancement.crt-filter", "crt-filter", 0}};

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Walks the feature's options by index until the id matches. An index the provider fails to answer
// is passed over, and out is written only on a match, so callers must test the result before using
// it.
bool find_option(const ModSlots& p, const ZelvarLauncherCModFeature& f, const char* key, ZelvarLauncherCModOption* out) {
  if (!p.option) return false;
  for (int i = 0; i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (p.option(p.user, f.package_id, f.feature_id, i, &o) && std::strcmp(o.id, key) == 0) {
      *out = o;
      return true;
    }
  }
  return false;
}

// Does nothing unless the BIOS status applies to this model and at least one verify callback is
// set. The functions that change mod settings call it after the write, so the status is worked out
// from the new values.
void refresh_bios(LauncherModel* m) {
  if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) launcher_model_refresh_bios_status(m);
}

// The numbers being edited, by the control's id, with the value text they
// were taken from.
struct IntegerEdit {
  // The number as it stands during a drag or while typing; it may be off the step grid until the
  // edit is finished.
  int64_t value;
  // When the option's text no longer equals this, the value was changed elsewhere or the provider
  // kept another one, and the edit is loaded afresh.
  std::string from;
};
std::map<ImGuiID, IntegerEdit> s_edits;
// One buffer serves all text options. A field that does not own it copies its option's text in
// before drawing its input box.
char s_text_edit[128];
// Id of the text field being typed in, or 0 for none. While a field is the owner its buffer is not
// reloaded from the option, which would wipe out the typing.
ImGuiID s_text_owner = 0;
// A long value's field clicked for typing: it takes the keyboard next.
ImGuiID s_text_focus = 0;

// Null or empty text counts as 0 and succeeds. Trailing characters ("12x") or a number outside the
// 64-bit range fail, and then out keeps what the caller put there.
bool parse_int64(const char* text, int64_t* out) {
  if (!text || !*text) {
    *out = 0;
    return true;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end) return false;
  *out = v;
  return true;
}

}  // namespace

// ---- Provider access and refusals ----------------------------------------------------------------------

ModSlots mod_slots(const LauncherModel* m) {
  // Without a model or provider this stays all null, so callers test the callbacks they need
  // before using them instead of testing the provider.
  ModSlots s{};
  const ZelvarLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p) return s;
  // Slot 0 holds the context pointer that goes back as the first argument of the callbacks. The
  // other slots are untyped, so each cast has to name the exact function type stored at that
  // index.
  s.user = p->slots[0];
  s.error = reinterpret_cast<ZelvarLauncherCModErrorFn>(p->slots[kZelvarModSlotError]);
  s.count = reinterpret_cast<ZelvarLauncherCModCountFn>(p->slots[kZelvarModSlotCount]);
  s.feature = reinterpret_cast<ZelvarLauncherCModFeatureFn>(p->slots[kZelvarModSlotFeature]);
  s.option = reinterpret_cast<ZelvarLauncherCModOptionFn>(p->slots[kZelvarModSlotOption]);
  s.choice = reinterpret_cast<ZelvarLauncherCModChoiceFn>(p->slots[kZelvarModSlotChoice]);
  s.enable = reinterpret_cast<ZelvarLauncherCModEnableFn>(p->slots[kZelvarModSlotEnable]);
  s.set = reinterpret_cast<ZelvarLauncherCModSetFn>(p->slots[kZelvarModSlotSet]);
  return s;
}

// Puts the provider's own error text in the model's notice, or a general sentence when there is no
// error callback or it gives null or empty text. Call it right after the refused operation, while
// that error is still the current one.
void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const ModSlots p = mod_slots(m);
  const char* text = p.error ? p.error(p.user) : nullptr;
  // The precision limits the copy to 255 bytes, and snprintf also cuts at the size of the notice
  // and ends it with a null.
  std::snprintf(m->mod_notice, sizeof m->mod_notice, "%.255s", text && *text ? text : "The mod operation failed.");
}

// Returns whether the provider accepted the switch. A missing callback, mods that cannot be opened
// now or a feature that is not listed all end like a refusal, with a notice; a null model or
// feature returns false with none.
bool change_mod_feature(LauncherModel* m, const ZelvarLauncherCModFeature* f, bool enable) {
  if (!m || !f) return false;
  const ModSlots p = mod_slots(m);
  bool ok = false;
  if (p.enable && launcher_model_can_open_mods(m) && launcher_mod_feature_listed(m->mod_provider, f))
    ok = p.enable(p.user, f->package_id, f->feature_id, enable ? 1 : 0) != 0;
  if (!ok) mod_note_error(m);
  // Files the feature needs and does not have yet are asked for at once.
  if (ok && enable) prompt_missing_mod_resources(m, f->package_id, f->feature_id, 0);
  // Runs after a refusal as well, so the status follows whatever the provider now holds.
  refresh_bios(m);
  return ok;
}

// ---- One option as one control -----------------------------------------------------------------------

int64_t mod_integer_on_grid(int64_t value, int64_t lo, int64_t hi, int64_t step) {
  // std::clamp is undefined when the upper bound is below the lower one, and a step of zero would
  // divide by zero below, so both are put right first.
  hi = std::max(lo, hi);
  step = std::max<int64_t>(1, step);
  const int64_t n = std::clamp(value, lo, hi);
  // The distance from the minimum may pass the signed range; unsigned holds it.
  const uint64_t off = static_cast<uint64_t>(n) - static_cast<uint64_t>(lo);
  // The remainder is at most the distance from lo, so the result cannot fall below the minimum.
  return n - static_cast<int64_t>(off % static_cast<uint64_t>(step));
}

// Turns stored text into a number inside the range. Empty text and bad text differ: for -5 to 5,
// "" reads as 0 while "abc" falls back to the minimum, -5.
int64_t mod_integer_shown(const char* value, int64_t lo, int64_t hi) {
  hi = std::max(lo, hi);
  int64_t v = lo;
  if (!parse_int64(value, &v)) v = lo;
  return std::clamp(v, lo, hi);
}

// Draws the label and sets the width for the next item, so the control must be the very next
// widget the caller draws.
void mod_option_control(const char* label) {
  if (g_psx_compact_settings) {
    const float w = settings_fit_w(label, g_th, 0, false);
    row_label_right(label, g_th, w);
    ImGui::SetNextItemWidth(w);
    return;
  }
  const float x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  // The label and control share a line only when there are 490 pixels and the translated label
  // fits in 240; the control then starts 260 from the row's left edge. Otherwise the control goes
  // below the label.
  if (avail >= 490 && ImGui::CalcTextSize(T(label)).x <= 240) {
    ImGui::PushTextWrapPos(x + 250);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(label));
    ImGui::PopTextWrapPos();
    same_line_at(x + 260);
  } else {
    ImGui::TextUnformatted(T(label));
  }
  // ImGui gives zero and negative widths a meaning of their own, so a very narrow window is held
  // at 1.
  ImGui::SetNextItemWidth(std::max(1.0f, std::min(230.0f, ImGui::GetContentRegionAvail().x)));
}

// Returns true, with the new text in value, only once an edit is finished. While a drag or typing
// goes on it returns false and leaves value alone, so the provider is not called for the steps
// between.
bool draw_mod_integer_option(const ZelvarLauncherCModOption& o, char value[128], bool audio_buffer) {
  mod_option_control(o.label);
  const int64_t lo = o.minimum, hi = std::max<int64_t>(o.minimum, o.maximum);
  const int64_t v = mod_integer_shown(o.value, lo, hi);
  // The special slider is used only for exactly this range and step; an audio option declared with
  // other limits gets the ordinary control.
  if (audio_buffer && lo == 20 && hi == 180 && o.step == 5) {
    int ms = static_cast<int>(v);
    if (draw_audio_buffer_slider("##audio_buffer", &ms)) {
      std::snprintf(value, 128, "%d", ms);
      return true;
    }
    return false;
  }
  // Taken before the widget is drawn, from the same string and id stack, so it equals the widget's
  // own id.
  const ImGuiID id = ImGui::GetID("##integer");
  // An existing entry is kept, because the option still reports the old text during a drag and
  // reading it again would undo the movement. References into a std::map stay valid when other
  // controls add entries.
  IntegerEdit& e = s_edits.try_emplace(id, IntegerEdit{v, o.value}).first->second;
  if (e.from != o.value) e = IntegerEdit{v, o.value};
  const int64_t step = std::max<int64_t>(1, o.step);
  bool changed = false;
  const int64_t exact = (int64_t{1} << 53) - 1;  // the largest integer a double holds exactly
  const int64_t slider_limit = int64_t{1} << 62;  // ImGui's 64-bit slider works within half the range
  // Beyond this range a double cannot hold each integer, so a scaled slider could alter the value
  // just by showing it. Such options are edited as the raw, undivided integer.
  if (o.slider && o.display_divisor > 1 && (lo < -exact || hi > exact)) {
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%" PRId64);
  } else if (o.slider && o.display_divisor > 1) {
    const double divisor = static_cast<double>(o.display_divisor);
    int digits = 0;
    // Counts the decimals needed to show one unit: a divisor of 100 gives 2, and 60 also gives 2.
    // Stopping at 18 keeps p10 inside the signed 64-bit range.
    for (int64_t p10 = 1; p10 < o.display_divisor && digits < 18; p10 *= 10) ++digits;
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", digits);
    double shown = static_cast<double>(e.value) / divisor;
    const double dlo = static_cast<double>(lo) / divisor, dhi = static_cast<double>(hi) / divisor;
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &dlo, &dhi, format,
                                  ImGuiSliderFlags_AlwaysClamp);
    // With a divisor of 100 a stored 150 shows as 1.50, and moving to 1.75 stores 175. Rounding
    // matters because the product may land just under the whole number, where a plain cast would
    // lose one.
    if (changed) e.value = static_cast<int64_t>(std::llround(shown * divisor));
  } else if (o.slider && lo >= -slider_limit && hi <= slider_limit - 1) {
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &e.value, &lo, &hi, "%lld");
  } else {
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%" PRId64);
  }
  // Releasing the slider or leaving the field finishes an edit. A change reported while the item
  // is not active counts as finished too, since no later deactivation may follow to report it.
  const bool final_edit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!final_edit) return false;
  // The widgets themselves do not snap to the step, so the raw number is brought onto the grid
  // here, just before it is handed over.
  const int64_t n = mod_integer_on_grid(e.value, lo, hi, step);
  std::snprintf(value, 128, "%" PRId64, n);
  e.value = n;
  // Records the text being submitted. If the provider refuses it, the option keeps its old text,
  // the two differ on the next draw and the control returns to the stored value.
  e.from = value;
  return true;
}

// Returns false when no file path is registered for this option, and true once the picker has been
// requested, which does not mean a file was chosen. The picked path is stored from the callback,
// not through the return value.
bool vui_mod_text_browse(const ZelvarLauncherCModProvider* provider, const char* package, const char* feature,
                         const char* key, const char* title, LauncherModel* m, const char* pending) {
  ZelvarLauncherCModTextPath registered{};
  if (!zelvar_launcher_get_mod_text_path_v1(provider, package, feature, key, &registered)) return false;
  // The strings are copied so the picker's callback does not depend on the caller's buffers. The
  // model and provider are held as bare pointers and must still exist when it runs. A null feature
  // is kept as an empty string and turned back into null for the call.
  auto store = [m, provider, package = std::string(package), feature = std::string(feature ? feature : ""),
                key = std::string(key)](const char* text) {
    if (!launcher_mod_text_path_set(provider, package.c_str(), feature.empty() ? nullptr : feature.c_str(), key.c_str(),
                                    text))
      mod_note_error(m);
    else
      refresh_bios(m);
  };
  if (pending) store(pending);
  std::vector<std::string> patterns;
  // Reads at most 8 patterns, whatever the registered count says.
  for (int i = 0; i < registered.pattern_count && i < 8; ++i) patterns.emplace_back(registered.patterns[i]);
  ui_pick_file(m, title, patterns, registered.filter_name[0] ? registered.filter_name : nullptr,
               [store](const char* path) {
                 // A null or empty path means nothing was picked, and the stored value stays.
                 if (path && *path) store(path);
               });
  return true;
}

// Returns true when value holds text the caller must store, after typing or Clear. A pick stores
// itself, so that route returns false.
bool draw_mod_text_option(LauncherModel* m, const char* package, const char* feature, const ZelvarLauncherCModOption& o,
                          char value[128]) {
  mod_option_control(o.label);
  // Read now, while the width set by mod_option_control is still pending; the next item drawn uses
  // it up.
  const float control_w = ImGui::CalcItemWidth();
  const ZelvarLauncherCModProvider* provider = m ? m->mod_provider : nullptr;
  // Passing null for the result just asks whether a path is registered, which decides if the
  // Browse and Clear buttons appear.
  const bool browse = provider && zelvar_launcher_get_mod_text_path_v1(provider, package, feature, o.id, nullptr);
  const ImGuiID id = ImGui::GetID("##text");
  const ImGuiStyle& st = ImGui::GetStyle();
  // Both labels, two paddings for each button and the gap between them.
  const float buttons = ImGui::CalcTextSize(T("Browse")).x + ImGui::CalcTextSize(T("Clear")).x +
                        4 * st.FramePadding.x + st.ItemSpacing.x;
  bool beside = false;
  float field_w = control_w;
  if (browse) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The buttons stay on the field's line only if at least 96 pixels remain for the field;
    // otherwise they go on the line below.
    beside = avail >= buttons + st.ItemSpacing.x + 96;
    const float w = beside ? avail - buttons - st.ItemSpacing.x : avail;
    field_w = std::max(1.0f, std::min(w, control_w));
  }
  bool changed = false;
  if (s_text_owner != id && s_text_focus != id && ImGui::CalcTextSize(o.value).x > field_w - 2 * st.FramePadding.x) {
    // A value wider than its field shows whole words of it (a path: its
    // end) until the field is clicked for typing; the whole value is the
    // tooltip.
    char shown[512];
    const std::string words = elide_words_with(o.value, field_w - 2 * st.FramePadding.x,
                                               [](const char* t, void*) { return ImGui::CalcTextSize(t).x; }, nullptr);
    if (std::strchr(o.value, '/')) elide_left(o.value, field_w - 2 * st.FramePadding.x, shown, sizeof shown);
    else std::snprintf(shown, sizeof shown, "%s", words.c_str());
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_FrameBgHovered));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    // The click only records the wish to type. On the next frame the focus id matches, so the
    // input box is drawn in place of this button.
    if (ImGui::Button((std::string(shown) + "##text_shown").c_str(), ImVec2(field_w, 0))) s_text_focus = id;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.value);
  } else {
    // Reloading on each frame without ownership lets a value changed elsewhere show up at once.
    if (s_text_owner != id) std::snprintf(s_text_edit, sizeof s_text_edit, "%s", o.value);
    // Applies to the next widget, so it must come directly before the input box. It is repeated
    // until the box reports activation, which clears the request.
    if (s_text_focus == id) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(field_w);
    ImGui::InputText("##text", s_text_edit, sizeof s_text_edit);
    if (ImGui::IsItemActivated()) {
      s_text_owner = id;
      s_text_focus = 0;
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      std::snprintf(value, 128, "%s", s_text_edit);
      changed = true;
    }
    // When the user moves straight from one field to another, the new one may already be the owner
    // by the time this one sees its deactivation; the test keeps that ownership in place.
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
  }
  if (!browse) return changed;
  if (beside) ImGui::SameLine();
  if (ImGui::Button(T("Browse"))) {
    // A value typed and committed in this frame is stored before the pick.
    vui_mod_text_browse(provider, package, feature, o.id, o.label, m, changed ? value : nullptr);
    // Returning true here would make the caller store the typed text again, possibly over the
    // picked path.
    return false;
  }
  // The cursor is already at the start of the next line, so this measures the whole line and asks
  // whether both buttons fit on it.
  if (ImGui::GetContentRegionAvail().x >= buttons) ImGui::SameLine();
  if (ImGui::Button(T("Clear"))) {
    value[0] = '\0';
    return true;
  }
  return changed;
}

// ---- Input bindings (kind 4) ---------------------------------------------------------------------------

namespace {

// The binding control waiting for input: its id and entry, the frame it was
// last drawn in, and what was captured ("" while waiting).
struct ModBindingCapture {
  ImGuiID id = 0;
  int entry = -1;
  int frame = -1;
  // Copied from the option when the capture starts, since the event handler has no access to the
  // option.
  bool wheel = false;
  std::string text;
};
ModBindingCapture s_mod_binding_capture;

// Splits on commas, trims spaces and turns blank entries into "none": "key:A, ,mouse:left" gives
// key:A, none and mouse:left. Empty text gives a single "none", so the result has at least one
// entry and a button to draw. The text must not be null.
std::vector<std::string> binding_entries(const char* value) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* c = value; ; ++c) {
    // The final null is treated like a comma so that the last entry is also added before the loop
    // ends.
    if (!*c || *c == ',') {
      size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
      out.push_back(a == std::string::npos ? "none" : cur.substr(a, b - a + 1));
      cur.clear();
      if (!*c) break;
    } else {
      cur += *c;
    }
  }
  return out;
}

std::string binding_join(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out;
}

}  // namespace

// Gives the text shown for a stored entry. Known mouse and wheel codes are translated, a key shows
// its name as stored, and anything else, including a bare "key:", reads as None.
std::string mod_binding_display(const std::string& entry) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"mouse:left", "Left mouse"}, {"mouse:right", "Right mouse"}, {"mouse:middle", "Middle mouse"},
      {"mouse:x1", "Mouse X1"},     {"mouse:x2", "Mouse X2"},       {"wheel:up", "Wheel up"},
      {"wheel:down", "Wheel down"}};
  for (const auto& [code, name] : kNames)
    if (entry == code) return T(name);
  if (entry.rfind("key:", 0) == 0 && entry.size() > 4) return entry.substr(4);
  return T("None");
}

void mod_binding_capture_reset() { s_mod_binding_capture = ModBindingCapture{}; }

// Returns true when the capture has used the event and the caller should not pass it on. Once an
// input is recorded, later events go through as usual until the control has collected it.
bool mod_binding_capture_event(const void* raw) {
  ModBindingCapture& c = s_mod_binding_capture;
  if (!c.id || !c.text.empty() || !raw) return false;
  PsxSdlInputEvent e;
  if (!psx_sdl_input_event(raw, &e)) return false;
  switch (e.kind) {
    case PSX_SDL_INPUT_KEY_DOWN: {
      if (e.repeat) return false;  // a held key's repeats go on as usual
      if (e.scancode == 41) {  // Escape gives the capture up
        c = ModBindingCapture{};
        return true;
      }
      const char* name = psx_sdl_scancode_name(e.scancode);
      // A key without a name is still swallowed, but the text stays empty and the capture goes on
      // waiting.
      if (name && *name) c.text = std::string("key:") + name;
      return true;
    }
    case PSX_SDL_INPUT_MOUSE_BUTTON_DOWN: {
      static const char* const kButtons[6] = {"", "mouse:left", "mouse:middle", "mouse:right", "mouse:x1",
                                              "mouse:x2"};
      // The button number is the index into the table. Numbers outside 1 to 5 are swallowed
      // without ending the wait.
      if (e.button >= 1 && e.button <= 5) c.text = kButtons[e.button];
      return true;
    }
    case PSX_SDL_INPUT_MOUSE_WHEEL:
      // A flipped wheel reports the opposite sign: a positive movement is "wheel:up" normally and
      // "wheel:down" when flipped. If the option does not take the wheel, the event passes through
      // and scrolling still works.
      if (c.wheel && e.wheel_y != 0) c.text = (e.wheel_y > 0) != e.wheel_flipped ? "wheel:up" : "wheel:down";
      return c.wheel;
    case PSX_SDL_INPUT_WINDOW_FOCUS_LOST:
      // The capture ends, but the event is not claimed, so the rest of the program still sees the
      // focus change.
      c = ModBindingCapture{};
      return false;
    default:
      return false;
  }
}

// Draws one button for each comma-separated entry plus Reset. An input recorded by
// mod_binding_capture_event is put into its entry here, and true is returned only if the joined
// text differs from the stored one.
bool draw_mod_binding_option(const ZelvarLauncherCModOption& o, char value[128]) {
  mod_option_control(o.label);
  ModBindingCapture& c = s_mod_binding_capture;
  const int frame = ImGui::GetFrameCount();
  // A capture whose control went unseen for a frame, or whose window lost
  // the keyboard, is dropped.
  if (c.id && (frame - c.frame > 1 || ImGui::GetIO().AppFocusLost)) c = ModBindingCapture{};
  std::vector<std::string> entries = binding_entries(o.value);
  const ImGuiID id = ImGui::GetID("##binding");
  bool changed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    const bool waiting = c.id == id && c.entry == static_cast<int>(i);
    if (waiting) c.frame = frame;
    if (waiting && !c.text.empty()) {
      entries[i] = c.text;
      c = ModBindingCapture{};
      changed = true;
    }
    const std::string label = (waiting && !changed ? std::string(T("Press a key\xE2\x80\xA6")) : mod_binding_display(entries[i])) + "##binding";
    // Starting a capture replaces the one before it, so at most one button waits for input.
    if (ImGui::Button(label.c_str())) c = ModBindingCapture{id, static_cast<int>(i), frame, o.allow_wheel != 0, ""};
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && entries[i] != "none") {
      entries[i] = "none";
      if (waiting) c = ModBindingCapture{};
      changed = true;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(T("%s\nClick to rebind; right-click to clear. Escape cancels.%s"), mod_binding_display(entries[i]).c_str(),
                        o.allow_wheel ? T(" Wheel input is allowed.") : "");
    ImGui::PopID();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset"))) {
    // An empty default becomes a single "none" entry. Reset replaces the whole list, so the number
    // of entries may change too.
    entries = binding_entries(o.default_value[0] ? o.default_value : "none");
    if (c.id == id) c = ModBindingCapture{};
    changed = true;
  }
  if (!changed) return false;
  std::snprintf(value, 128, "%s", binding_join(entries).c_str());
  // Binding the same key again gives the same text and causes no write.
  return std::strcmp(value, o.value) != 0;
}

// Draws the control for the option's kind and sends a finished edit to the provider. The option is
// a copy read by the caller, so an accepted value appears once the caller reads it again.
void draw_mod_feature_option(LauncherModel* m, const ZelvarLauncherCModFeature& f, const ZelvarLauncherCModOption& o) {
  const ModSlots p = mod_slots(m);
  // The controls use fixed ids such as "##integer" and "##choice"; the option's id keeps them
  // apart from row to row.
  ImGui::PushID(o.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  bool changed = false;
  ImGui::BeginDisabled(o.disabled != 0);
  switch (o.kind) {
    case 0: {
      bool on = std::strcmp(o.value, "true") == 0;
      if (g_psx_compact_settings) {
        row_label_right(o.label, g_th, ImGui::GetFrameHeight());
        changed = ImGui::Checkbox("##boolean", &on);
      } else {
        changed = ImGui::Checkbox(T(o.label), &on);
      }
      if (changed) std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
      break;
    }
    case 1: {
      mod_option_control(o.label);
      std::string preview = o.value;
      ZelvarLauncherCModChoice choices[64];
      int n = 0;
      for (int i = 0; p.choice && i < o.choice_count && n < 64; ++i) {
        ZelvarLauncherCModChoice c{};
        if (!p.choice(p.user, f.package_id, f.feature_id, o.id, i, &c)) continue;
        // The first choice whose value matches supplies the text. A stored value that matches no
        // choice is shown as it is.
        if (std::strcmp(c.value, o.value) == 0 && preview == o.value) preview = c.label[0] ? c.label : c.value;
        choices[n++] = c;
      }
      if (begin_combo("##choice", preview.c_str())) {
        for (int i = 0; i < n; ++i) {
          const bool current = std::strcmp(choices[i].value, o.value) == 0;
          if (ImGui::Selectable(choices[i].label, current)) {
            std::snprintf(value, sizeof value, "%s", choices[i].value);
            changed = true;
          }
          if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case 3:
      changed = draw_mod_text_option(m, f.package_id, f.feature_id, o, value);
      break;
    case 4:
      changed = draw_mod_binding_option(o, value);
      break;
    // Any other kind is drawn as an integer. The audio buffer slider is allowed only when option,
    // feature and package ids all match.
    default:
      changed = draw_mod_integer_option(o, value,
                                        std::strcmp(o.id, "target_ms") == 0 &&
                                            std::strcmp(f.feature_id, "low-latency-audio") == 0 &&
                                            std::strcmp(f.package_id, "psx.audio.low-latency") == 0);
      break;
  }
  ImGui::EndDisabled();
  // A binding capture that was already waiting can still deliver its input while the control is
  // disabled; this keeps it from being written.
  if (o.disabled) changed = false;
  if (!o.disabled && ImGui::IsItemHovered() && o.help[0]) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(T(o.help));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (changed) {
    // A missing set callback is reported in the same way as a refusal.
    if (!p.set || !p.set(p.user, f.package_id, f.feature_id, o.id, value)) mod_note_error(m);
    refresh_bios(m);
  }
  ImGui::PopID();
}

// ---- PlayStation features -----------------------------------------------------------------------------

bool psx_feature(const LauncherModel* m, const char* package, const char* id, ZelvarLauncherCModFeature* out) {
  const ModSlots p = mod_slots(m);
  if (!p.count || !p.feature) return false;
  const int n = p.count(p.user);
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModFeature f{};
    if (p.feature(p.user, i, &f) && std::strcmp(f.package_id, package) == 0 && std::strcmp(f.feature_id, id) == 0) {
      if (out) *out = f;
      return true;
    }
  }
  return false;
}

// Takes the first feature of the package in provider order, so it suits packages where one feature
// is all the caller wants.
bool psx_package_feature(const LauncherModel* m, const char* package, ZelvarLauncherCModFeature* out) {
  const ModSlots p = mod_slots(m);
  if (!p.count || !p.feature) return false;
  const int n = p.count(p.user);
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModFeature f{};
    if (p.feature(p.user, i, &f) && std::strcmp(f.package_id, package) == 0) {
      if (out) *out = f;
      return true;
    }
  }
  return false;
}

// Names the settings group for an option id; the first matching test decides. "video.dithering"
// gives Image, while "video.bloom", like an unknown or null id, falls through to Effects. Callers
// compare these names as text, so renaming one here means renaming it there.
const char* psx_option_group(const char* id) {
  static const char* const kPicture[] = {"video.geometry_correction", "video.perspective_texturing"};
  static const char* const kSystem[] = {"video.fast_boot", "video.bios_hle", "video.low_latency_input"};
  static const char* const kImage[] = {"video.fov_scale", "video.texture_lod", "video.anisotropic_filtering",
                                       "video.fmv_chroma_smoothing", "video.accurate_blending", "video.dithering"};
  if (!id) return "Effects";
  if (starts(id, "audio.")) return "Audio";
  if (starts(id, "controller.")) return "Input";
  for (const char* k : kPicture)
    if (!std::strcmp(id, k)) return "Picture";
  if (starts(id, "video.pgxp_")) return "Display";
  if (starts(id, "runtime.") || starts(id, "memcard.")) return "System";
  for (const char* k : kSystem)
    if (!std::strcmp(id, k)) return "System";
  for (const char* k : kImage)
    if (!std::strcmp(id, k)) return "Image";
  return "Effects";
}

// Splits each group in two: psx_runtime_rows draws either the rows that answer true here or those
// that answer false, so an option shows up in one of the two halves.
bool psx_option_advanced(const char* id) {
  static const char* const kAdvanced[] = {"video.bios_hle",        "runtime.bios_hle_keep_intro",
                                          "video.low_latency_input", "video.fov_scale",
                                          "video.texture_lod",     "video.anisotropic_filtering",
                                          "video.fmv_chroma_smoothing", "video.accurate_blending"};
  for (const char* k : kAdvanced)
    if (id && !std::strcmp(id, k)) return true;
  return false;
}

// Checks ahead of time that everything a preset writes exists: the callbacks, the renderer and
// frame interpolation settings, the rows and the switches. psx_apply_preset does not repeat these
// tests.
bool psx_preset_available(const LauncherModel* m) {
  const ModSlots p = mod_slots(m);
  if (!p.option || !p.set || !p.enable || !launcher_model_can_open_mods(m)) return false;
  if (!launcher_model_renderer_offered(m) || !m->frame_interpolation_offered) return false;
  for (const PresetRow& r : kPsxPreset) {
    ZelvarLauncherCModFeature f{};
    ZelvarLauncherCModOption o{};
    if (!psx_feature(m, r.package, r.feature, &f)) return false;
    // A row the pages leave out for this game (bloom without the vertex
    // correction) holds one value in both presets; the preset still sets it.
    if (!find_option(p, f, r.option, &o)) {
      if (std::strcmp(r.faithful, r.best) == 0) continue;
      return false;
    }
    // Only choice options list their values, so for other kinds being present is enough.
    if (o.kind != 1) continue;
    if (!p.choice || o.choice_count < 1) return false;
    bool faithful = false, best = false;
    for (int i = 0; i < o.choice_count; ++i) {
      ZelvarLauncherCModChoice c{};
      if (!p.choice(p.user, f.package_id, f.feature_id, o.id, i, &c)) return false;
      faithful = faithful || std::strcmp(c.value, r.faithful) == 0;
      best = best || std::strcmp(c.value, r.best) == 0;
    }
    // Both values must be on the provider's list. If resolution offered 1x and 2x but not 4x,
    // neither preset would be available.
    if (!faithful || !best) return false;
  }
  for (const PresetSwitch& s : kPsxPresetSwitches)
    if (!psx_feature(m, s.package, s.feature, nullptr)) return false;
  return true;
}

// Returns 0 for "Faithful", 1 for "Best" and -1 when the settings match neither or the presets are
// unavailable. One differing value is enough: everything at "Best" but bloom at "1" gives -1.
int psx_current_preset(const LauncherModel* m) {
  if (!psx_preset_available(m)) return -1;
  const ModSlots p = mod_slots(m);
  bool faithful = true, best = true;
  for (const PresetRow& r : kPsxPreset) {
    ZelvarLauncherCModFeature f{};
    ZelvarLauncherCModOption o{};
    // The availability test has already let through only missing rows with equal values, which
    // cannot tell the presets apart.
    if (!psx_feature(m, r.package, r.feature, &f) || !find_option(p, f, r.option, &o)) continue;
    faithful = faithful && std::strcmp(o.value, r.faithful) == 0;
    best = best && std::strcmp(o.value, r.best) == 0;
  }
  for (const PresetSwitch& s : kPsxPresetSwitches) {
    ZelvarLauncherCModFeature f{};
    // The switches are shared, so one in the wrong state rules out both presets.
    if (psx_feature(m, s.package, s.feature, &f) && (f.enabled != 0) != (s.enabled != 0)) faithful = best = false;
  }
  const ZelvarLauncherCSettings& st = m->settings;
  // These are the same values psx_apply_preset writes at its end. Change one place without the
  // other and a preset just applied would not be recognised.
  if (st.renderer != 1 || st.display_aspect != 0 || st.widescreen != 0 || st.frame_interpolation != 0 ||
      st.frame_generation != 0)
    return -1;
  return faithful ? 0 : best ? 1 : -1;
}

// Writes the options, then the switches, then the launcher's own settings. The first refusal ends
// it with a notice: values already accepted stay, and the launcher settings are not touched.
bool psx_apply_preset(LauncherModel* m, bool best) {
  const ModSlots p = mod_slots(m);
  if (!p.set || !p.enable) return false;
  for (const PresetRow& r : kPsxPreset)
    if (!p.set(p.user, r.package, r.feature, r.option, best ? r.best : r.faithful)) {
      mod_note_error(m);
      return false;
    }
  for (const PresetSwitch& s : kPsxPresetSwitches)
    if (!p.enable(p.user, s.package, s.feature, s.enabled)) {
      mod_note_error(m);
      return false;
    }
  launcher_model_set_renderer(m, 1);
  m->settings.display_aspect = 0;
  m->settings.widescreen = 0;
  m->settings.frame_interpolation = 0;
  m->settings.frame_generation = 0;
  refresh_bios(m);
  return true;
}

// Draws the runtime package's options that belong to one group and one half, normal or advanced.
// It draws nothing if the feature is not there.
void psx_runtime_rows(LauncherModel* m, const char* feature_id, const char* group, bool advanced) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  if (!p.option || !psx_feature(m, kRuntimePackage, feature_id, &f)) return;
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  for (int i = 0; i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (!p.option(p.user, f.package_id, f.feature_id, i, &o)) continue;
    if (std::strcmp(psx_option_group(o.id), group) != 0 || psx_option_advanced(o.id) != advanced) continue;
    // Changes the label in the local copy only; the provider's option and its id stay the same.
    if (!std::strcmp(o.id, "video.fast_boot")) std::snprintf(o.label, sizeof o.label, "Skip BIOS");
    draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// Counts the matching options first, so that a group without advanced options gets no empty
// header.
void psx_advanced_section(LauncherModel* m, const char* feature_id, const char* group) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  if (!p.option || !psx_feature(m, kRuntimePackage, feature_id, &f)) return;
  int n = 0;
  for (int i = 0; i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (p.option(p.user, f.package_id, f.feature_id, i, &o) && !std::strcmp(psx_option_group(o.id), group) &&
        psx_option_advanced(o.id))
      ++n;
  }
  if (n == 0) return;
  ImGui::Dummy(ImVec2(0, 4));
  // The header's label is also its id, so without the group on the id stack several "Advanced"
  // headers in one window would open and close together.
  ImGui::PushID(group);
  if (ImGui::CollapsingHeader(T("Advanced"))) psx_runtime_rows(m, feature_id, group, true);
  ImGui::PopID();
}

void psx_switch_row(LauncherModel* m, const LauncherTheme* th, const char* label, const ZelvarLauncherCModFeature& f) {
  const float fh = ImGui::GetFrameHeight();
  row_label_right(label, th, fh);
  if (g_psx_compact_settings) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Moves the box to the right edge, but not left of the current position, where it would cover
    // the label.
    if (right > fh) ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - fh));
  }
  // The checkbox flips a local copy. After a refusal the feature still says the old state, and the
  // box goes back to it when the row is next drawn.
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, &f, on);
  if (f.notice[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.notice);
}

void psx_feature_rows(LauncherModel* m, const LauncherTheme* th, const ZelvarLauncherCModFeature& f) {
  const ModSlots p = mod_slots(m);
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_switch_row(m, th, "Enabled", f);
  // The options of a feature that is off remain visible but greyed out. This nests inside the
  // outer block, so both need their own EndDisabled, and the switch itself depends only on the
  // outer one.
  ImGui::BeginDisabled(!f.enabled);
  for (int i = 0; p.option && i < f.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (p.option(p.user, f.package_id, f.feature_id, i, &o)) draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// Draws nothing, not even the frame, when the package has no feature in the provider's list.
void psx_feature_card(LauncherModel* m, const LauncherTheme* th, const char* heading, const char* package) {
  ZelvarLauncherCModFeature f{};
  if (!psx_package_feature(m, package, &f)) return;
  begin_card(package);
  eyebrow_tracked(T(heading));
  psx_feature_rows(m, th, f);
  if (f.notice[0]) ImGui::TextColored(th_col(th_text_dim(th)), "%s", f.notice);
  end_card();
}

void psx_pgxp_cpu_card(LauncherModel* m, const LauncherTheme* th) {
  psx_feature_card(m, th, "PGXP CPU / CULLING", "psx.enhancement.pgxp");
}

void psx_package_switch_row(LauncherModel* m) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  // A switch that could not be acted on is left out altogether, so the enable callback is required
  // as well.
  if (!p.count || !p.feature || !p.enable || !psx_package_feature(m, "psx.enhancement.enhanced-audio", &f)) return;
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_switch_row(m, g_th, "Enhanced Audio", f);
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// Makes sure internal resolution is on before the caller uses it, and returns whether it is. A
// feature that is already on keeps its resolution.
bool psx_ir_switch_on(LauncherModel* m, ZelvarLauncherCModFeature* f) {
  if (!f) return false;
  if (f->enabled) return true;
  const ModSlots p = mod_slots(m);
  if (!p.set || !launcher_model_can_open_mods(m)) return false;
  // Set before enabling, so the feature comes on at 1x and not at a value stored earlier. If this
  // is refused, the feature stays off.
  if (!p.set(p.user, f->package_id, f->feature_id, "resolution", "1x")) {
    mod_note_error(m);
    return false;
  }
  if (!change_mod_feature(m, f, true)) return false;
  // The caller's copy was read before the switch, so it is brought up to date here.
  f->enabled = 1;
  return true;
}

// Shows one option of a package's first feature under a label of the caller's choosing. If the
// feature or option is not found, no row is drawn.
void psx_package_option_row(LauncherModel* m, const LauncherTheme* th, const char* package, const char* option_id,
                            const char* label) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  ZelvarLauncherCModOption o{};
  if (!p.option || !psx_package_feature(m, package, &f) || !find_option(p, f, option_id, &o)) return;
  // The option is also locked while its feature is off.
  const bool disabled = o.disabled || !f.enabled;
  ImGui::BeginDisabled(disabled);
  if (o.kind == 1 && p.choice && o.choice_count > 0) {
    std::string preview = o.value;
    float widest = 0;
    ZelvarLauncherCModChoice choices[64];
    int n = 0;
    for (int i = 0; i < o.choice_count && n < 64; ++i) {
      ZelvarLauncherCModChoice c{};
      if (!p.choice(p.user, f.package_id, f.feature_id, o.id, i, &c)) continue;
      const char* text = c.label[0] ? c.label : c.value;
      // The widest translated choice is passed on for the combo's width, so the box is measured
      // for the whole list and not just for the current value.
      widest = std::max(widest, ImGui::CalcTextSize(T(text)).x);
      if (!std::strcmp(c.value, o.value)) preview = text;
      choices[n++] = c;
    }
    const float w = settings_fit_w(label, th, widest, true);
    row_label_right(label, th, w);
    ImGui::PushID(o.id);
    ImGui::SetNextItemWidth(w);
    if (begin_combo("##choice", preview.c_str())) {
      for (int i = 0; i < n; ++i) {
        const bool current = !std::strcmp(choices[i].value, o.value);
        if (ImGui::Selectable(T(choices[i].label[0] ? choices[i].label : choices[i].value), current) && !disabled &&
            !p.set(p.user, f.package_id, f.feature_id, o.id, choices[i].value))
          mod_note_error(m);
        if (current) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  } else {
    // The shared control takes its label from the option, so the caller's label is written into
    // this local copy before drawing.
    std::snprintf(o.label, sizeof o.label, "%s", label);
    draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
}
