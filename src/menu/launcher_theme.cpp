// The launcher's and the in-game menus' looks. The PlayStation look is given
// in full; the other consoles' looks keep their own backgrounds, selection,
// accent and text colours, and derive the remaining surfaces from those.
#include "menu/launcher_theme.h"

#include <cctype>

namespace {

// These five constants go into every look unchanged, so a success or warning colour stays the same
// whichever console is chosen. Channels run from 0 to 1; kShadow is the one colour here that is
// not opaque.
constexpr LngColor kSuccess{0.275f, 0.890f, 0.608f, 1.0f};
constexpr LngColor kWarning{0.961f, 0.698f, 0.235f, 1.0f};
constexpr LngColor kInfo{0.220f, 0.882f, 0.902f, 1.0f};
constexpr LngColor kShadow{0.0f, 0.0f, 0.0f, 0.18f};
constexpr LngColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};

constexpr LngColor rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }

// A `t` of 0 gives `a` and 1 gives `b`. Nothing is clamped, and the result is opaque whatever
// alpha the inputs had.
LngColor mix(const LngColor& a, const LngColor& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f};
}

LngColor scaled(const LngColor& c, float k) { return {c.r * k, c.g * k, c.b * k, 1.0f}; }

// Shared by fill() and launcher_theme_psx(), so sizes are the same in every look and switching
// looks does not move the layout.
void set_metrics(LauncherTheme* t) {
  t->gap = 4.0f;
  t->spacing = 8.0f;
  t->padding = 16.0f;
  t->window_padding = 24.0f;
  t->rounding = 6.0f;
  t->window_rounding = 14.0f;
  t->row_height = 44.0f;
  t->extra_metric_1 = 18.0f;
  t->extra_metric_2 = 34.0f;
  t->extra_metric_3 = 13.0f;
  t->extra_metric_4 = 2.5f;
}

// The colours that tell the consoles' looks apart.
struct Telling {
  // The tables below fill these by position. All six have the same type, so reordering them would
  // swap colours without a compile error.
  LngColor window_bg, panel_bg, selected_bg, accent, text, text_muted;
  int32_t extra_flag;
};

constexpr Telling kDefault{rgb(0.039f, 0.051f, 0.086f), rgb(0.078f, 0.102f, 0.157f),
                           rgb(0.145f, 0.188f, 0.278f), rgb(0.604f, 0.361f, 1.0f),
                           rgb(0.925f, 0.933f, 0.965f), rgb(0.529f, 0.565f, 0.659f), 1};
constexpr Telling kGb{rgb(0.043f, 0.055f, 0.031f), rgb(0.082f, 0.102f, 0.059f),
                      rgb(0.141f, 0.176f, 0.098f), rgb(0.604f, 0.361f, 1.0f),
                      rgb(0.914f, 0.929f, 0.878f), rgb(0.545f, 0.573f, 0.475f), 0};
constexpr Telling kGbc{rgb(0.055f, 0.039f, 0.063f), rgb(0.102f, 0.071f, 0.114f),
                       rgb(0.180f, 0.125f, 0.204f), rgb(0.604f, 0.361f, 1.0f),
                       rgb(0.937f, 0.918f, 0.945f), rgb(0.596f, 0.541f, 0.620f), 0};
constexpr Telling kGba{rgb(0.047f, 0.043f, 0.090f), rgb(0.094f, 0.086f, 0.165f),
                       rgb(0.161f, 0.149f, 0.271f), rgb(0.463f, 0.427f, 0.945f),
                       rgb(0.922f, 0.918f, 0.957f), rgb(0.525f, 0.510f, 0.647f), 0};
constexpr Telling kGenesis{rgb(0.035f, 0.047f, 0.075f), rgb(0.067f, 0.094f, 0.149f),
                           rgb(0.122f, 0.173f, 0.263f), rgb(0.090f, 0.635f, 0.902f),
                           rgb(0.914f, 0.929f, 0.961f), rgb(0.498f, 0.545f, 0.643f), 1};
constexpr Telling kNds{rgb(0.035f, 0.043f, 0.055f), rgb(0.075f, 0.086f, 0.102f),
                       rgb(0.133f, 0.165f, 0.192f), rgb(0.329f, 0.573f, 0.929f),
                       rgb(0.925f, 0.941f, 0.957f), rgb(0.557f, 0.596f, 0.639f), 0};
constexpr Telling kN64{rgb(0.075f, 0.078f, 0.086f), rgb(0.098f, 0.102f, 0.114f),
                       rgb(0.176f, 0.184f, 0.204f), rgb(0.204f, 0.451f, 0.878f),
                       rgb(0.929f, 0.933f, 0.945f), rgb(0.541f, 0.557f, 0.596f), 0};
constexpr Telling kNes{rgb(0.051f, 0.055f, 0.063f), rgb(0.098f, 0.106f, 0.118f),
                       rgb(0.173f, 0.188f, 0.212f), rgb(0.898f, 0.196f, 0.153f),
                       rgb(0.925f, 0.925f, 0.933f), rgb(0.541f, 0.557f, 0.588f), 1};
constexpr Telling kCdi{rgb(0.025f, 0.043f, 0.059f), rgb(0.055f, 0.098f, 0.122f),
                       rgb(0.102f, 0.192f, 0.220f), rgb(0.941f, 0.757f, 0.388f),
                       rgb(0.937f, 0.957f, 0.949f), rgb(0.580f, 0.694f, 0.706f), 0};

// Writes the same fields as launcher_theme_psx(). A field added to one must be added to the other,
// or it keeps whatever the caller's struct held before. `t` must not be null;
// launcher_theme_by_name() checks it first.
void fill(LauncherTheme* t, const Telling& k) {
  t->window_bg = k.window_bg;
  t->panel_bg = k.panel_bg;
  t->selected_bg = k.selected_bg;
  t->accent = k.accent;
  t->text = k.text;
  t->text_muted = k.text_muted;
  // The surfaces between the telling colours sit between them.
  t->surface = mix(k.window_bg, k.panel_bg, 0.5f);
  // Hovering lands halfway to the selected colour and a resting button a quarter of the way. With
  // kDefault, red goes from 0.078 (panel) through about 0.095 (button) and 0.112 (hover) to 0.145
  // (selected).
  t->hover_bg = mix(k.panel_bg, k.selected_bg, 0.5f);
  t->button_bg = mix(k.panel_bg, k.selected_bg, 0.25f);
  t->border = mix(k.selected_bg, k.text_muted, 0.15f);
  t->brand = k.accent;
  // Darkens the accent by a fifth: kDefault's 0.604, 0.361, 1.0 becomes about 0.483, 0.289, 0.8.
  t->pressed_bg = scaled(k.accent, 0.8f);
  t->on_brand = kWhite;
  t->success = kSuccess;
  t->warning = kWarning;
  t->info = kInfo;
  t->shadow = kShadow;
  set_metrics(t);
  t->extra_flag = k.extra_flag;
}

// False at the terminating zero, so a chain of these joined by && stops before reading past a
// short name. `c` must be lower case, since only the name's character is folded. The cast is
// needed because tolower() is undefined for negative char values.
bool is(const char* s, char c) { return *s && std::tolower(static_cast<unsigned char>(*s)) == c; }

}  // namespace

// Does not go through fill(), because its surfaces are not the mixes made there: red in `surface`
// is 0.063, where the midpoint of window and panel would be 0.055.
void launcher_theme_psx(LauncherTheme* t) {
  if (!t) return;
  t->window_bg = rgb(0.039f, 0.047f, 0.078f);
  t->surface = rgb(0.063f, 0.078f, 0.122f);
  t->panel_bg = rgb(0.071f, 0.094f, 0.149f);
  t->hover_bg = rgb(0.110f, 0.153f, 0.251f);
  t->button_bg = rgb(0.086f, 0.114f, 0.180f);
  t->selected_bg = rgb(0.129f, 0.176f, 0.271f);
  t->border = rgb(0.157f, 0.196f, 0.282f);
  t->brand = rgb(0.180f, 0.490f, 1.0f);
  t->pressed_bg = rgb(0.102f, 0.353f, 0.839f);
  t->on_brand = kWhite;
  t->accent = rgb(0.180f, 0.490f, 1.0f);
  t->text = rgb(0.910f, 0.925f, 0.961f);
  t->text_muted = rgb(0.494f, 0.541f, 0.639f);
  t->success = kSuccess;
  t->warning = kWarning;
  t->info = kInfo;
  t->shadow = kShadow;
  set_metrics(t);
  t->extra_flag = 0;
}

// Matches the start of the name, ignoring case, so "PSX" and "ps1" both get the PlayStation look.
// Null, empty and unmatched names get kDefault; a null `out` does nothing.
void launcher_theme_by_name(LauncherTheme* out, const char* name) {
  if (!out) return;
  const char* n = name ? name : "";
  if (is(n, 'p') && is(n + 1, 's')) return launcher_theme_psx(out);
  // The one name that must match to its end: "cdi" matches, "cdix" falls through to kDefault.
  if (is(n, 'c') && is(n + 1, 'd') && is(n + 2, 'i') && !n[3]) return fill(out, kCdi);
  // The third letter picks among the three; "gb" alone or with another letter after it gets kGb.
  if (is(n, 'g') && is(n + 1, 'b')) {
    if (is(n + 2, 'a')) return fill(out, kGba);
    if (is(n + 2, 'c')) return fill(out, kGbc);
    return fill(out, kGb);
  }
  if (is(n, 'g') && is(n + 1, 'e')) return fill(out, kGenesis);
  if (is(n, 'n') && is(n + 1, 'd') && is(n + 2, 's')) return fill(out, kNds);
  if (is(n, 'n') && n[1] == '6' && n[2] == '4') return fill(out, kN64);
  if (is(n, 'n') && is(n + 1, 'e') && is(n + 2, 's')) return fill(out, kNes);
  fill(out, kDefault);
}

// Packs to 0xRRGGBB and drops alpha. Fractions are cut, not rounded: 0.180, 0.490, 1.0 gives 45,
// 124, 255, which is 0x2D7CFF.
uint32_t launcher_theme_rgb(const LngColor& c) {
  auto channel = [](float v) -> uint32_t {
    const float x = v * 255.0f;
    // Written as a negated test because every comparison with NaN is false. Converting NaN, or a
    // value out of range, to an unsigned integer is undefined, so both ends are handled before the
    // cast.
    if (!(x > 0.0f)) return 0;  // also NaN
    if (x >= 255.0f) return 255;
    return static_cast<uint32_t>(x);
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}
