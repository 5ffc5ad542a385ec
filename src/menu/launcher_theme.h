#pragma once
// The look shared by the launcher and the in-game menus: seventeen colours,
// eleven metrics and a flag, chosen by a console system's name. There is one
// record for both; the launcher's screens read the same fields under their
// own roles (its window background is `window_bg`, its panels `panel_bg`, its
// controls `button_bg`, its hovered controls `selected_bg`, its dim text
// `text_muted`, its good and bad state words `success` and `warning`, its
// small, medium and large spacing `spacing`, `padding` and `window_padding`,
// its large rounding `window_rounding` and its font size `extra_metric_1`).

#include <cstdint>

// One colour: red, green, blue and alpha, each 0..1.
struct LngColor {
  float r, g, b, a;
};

struct LauncherTheme {
  LngColor window_bg;    // window background
  LngColor surface;      // launcher surfaces
  LngColor panel_bg;     // panels, child windows, toasts
  LngColor hover_bg;     // hovered headers
  LngColor button_bg;    // buttons
  LngColor selected_bg;  // selection bar, headers, hovered buttons
  LngColor border;       // separators, outlines
  LngColor brand;        // the console's brand colour
  LngColor pressed_bg;   // active headers and buttons
  LngColor on_brand;     // text on the brand colour
  LngColor accent;       // titles, selected values, status line
  LngColor text;         // main text
  LngColor text_muted;   // unselected rows, hints, descriptions
  LngColor success;
  LngColor warning;
  LngColor info;
  LngColor shadow;
  float gap;              // 4
  float spacing;          // 8: item spacing and small offsets
  float padding;          // 16: text inset
  float window_padding;   // 24
  float rounding;         // 6: child and frame rounding
  float window_rounding;  // 14
  float row_height;       // 44
  float extra_metric_1;   // 18: the launcher's font size
  float extra_metric_2;   // 34
  float extra_metric_3;   // 13
  float extra_metric_4;   // 2.5
  int32_t extra_flag;     // 1 for the genesis, nes and default looks
};

// The PlayStation look, the one every in-game menu of this program names.
void launcher_theme_psx(LauncherTheme* out);

// Fills every field of `out` with the look named by `name` (letters compared
// without regard to case): "ps..." PlayStation; "cdi" (exactly); "gba";
// "gbc"; "gb..." Game Boy; "ge..." Genesis; "nds"; "n64"; "nes"; anything
// else, or null, the default look.
void launcher_theme_by_name(LauncherTheme* out, const char* name);

// A colour as 0xRRGGBB, each channel truncated from its value times 255
// (alpha ignored); what the software menu renderer draws with.
uint32_t launcher_theme_rgb(const LngColor& c);
