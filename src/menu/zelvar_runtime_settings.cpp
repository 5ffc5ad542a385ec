// The standard settings menu built from a bit set of wanted features: fixed
// display, graphics, audio and system entries (the host recognises them by
// their ids in its callbacks), followed by the host's own items.
#include <cstdlib>
#include <cstring>

#include "menu/zelvar_runtime_ui.h"

namespace {

// Translates feature bits into one flat item array and hands it to zelvar_runtime_ui_create(). The
// steps run in a fixed order: count the entries, allocate the arrays, fill them, append the host's
// items, create the model. The order of the fill blocks, not the bit numbers, decides the order of
// the rows. The item, label, value and prompt arrays belong to the builder until the model exists
// and to the model afterwards.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

ZelvarRuntimeUiItem entry(const char* id, const char* section, const char* label, uint32_t kind,
                          int32_t min, int32_t max, int32_t step, const char* description) {
  // Zeroed first, so the choice fields stay null and 0 unless the caller fills them in.
  ZelvarRuntimeUiItem it{};
  it.id = id;
  it.section = section;
  it.label = label;
  it.description = description;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

ZelvarRuntimeUiItem toggle(const char* id, const char* section, const char* label,
                           const char* description) {
  return entry(id, section, label, ZELVAR_RUNTIME_UI_TOGGLE, 0, 1, 1, description);
}

ZelvarRuntimeUiItem choice(const char* id, const char* section, const char* label,
                           const char* const* labels, size_t count, const char* description) {
  // Values are label positions counted from 0, so the top value is one below the count: three
  // fullscreen labels give 0..2.
  ZelvarRuntimeUiItem it = entry(id, section, label, ZELVAR_RUNTIME_UI_CHOICE, 0,
                                 static_cast<int32_t>(count) - 1, 1, description);
  it.choices = labels;
  it.choice_count = count;
  return it;
}

ZelvarRuntimeUiItem action(const char* id, const char* label, const char* description) {
  return entry(id, "System", label, ZELVAR_RUNTIME_UI_ACTION, 0, 0, 1, description);
}

// Zero and negative limits both count as unset. The ranges that use this start at 1, so they are
// never empty.
int32_t or_default(int32_t v, int32_t def) { return v > 0 ? v : def; }

}  // namespace

ZelvarRuntimeUi* zelvar_runtime_ui_create_standard(const ZelvarRuntimeUiStandardDesc* d) {
  if (!d) return nullptr;
  const uint64_t f = d->features;
  auto has = [f](int bit) { return ((f >> bit) & 1u) != 0; };
  // Bit 19 yields two entries, the other bits at most one. With bits 0 and 19 set this gives 2 + 1
  // = 3. A set bit without a block below only makes the array longer than needed, as n tracks the
  // entries really written.
  size_t count = static_cast<size_t>(__builtin_popcountll(f)) + (has(19) ? 1 : 0);
  // A count without an array is ignored, so the copy loop at the end does not read through null.
  const size_t extras = d->extra_items ? d->extra_count : 0;
  count += extras;
  if (count == 0) return nullptr;

  auto* items = static_cast<ZelvarRuntimeUiItem*>(std::calloc(count, sizeof(ZelvarRuntimeUiItem)));
  const char** prompts = nullptr;
  const char** view_labels = nullptr;
  int* view_values = nullptr;
  bool ok = items != nullptr;
  // Only the two entries that leave the game ask for a second press. The array is as long as items
  // because the model looks prompts up by item index, and a null slot means no confirmation.
  if (ok && (has(17) || has(18))) {
    prompts = static_cast<const char**>(std::calloc(count, sizeof(const char*)));
    ok = prompts != nullptr;
  }
  size_t view_count = 0;
  if (ok && has(2)) {
    // Native is always offered, and bits 1 and 2 of view_modes add one mode each. A value of 4
    // gives 1 + 0 + 1 = 2 labels. The fill step must test the same bits, or its writes would run
    // past these arrays.
    view_count = 1 + ((d->view_modes >> 1) & 1u) + ((d->view_modes >> 2) & 1u);
    view_labels = static_cast<const char**>(std::calloc(view_count, sizeof(const char*)));
    view_values = static_cast<int*>(std::calloc(view_count, sizeof(int)));
    ok = view_labels && view_values;
  }
  if (!ok) {
    // free ignores null, so this one exit serves whichever allocation failed.
    std::free(items);
    std::free(prompts);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  }

  size_t n = 0;
  if (has(0))
    items[n++] = choice("display.fullscreen", "Display", "Fullscreen", kFullscreen, 3,
                        "Choose windowed or fullscreen output.");
  if (has(1))
    items[n++] = entry("display.window_scale", "Display", "Window scale", ZELVAR_RUNTIME_UI_RANGE, 1,
                       or_default(d->window_scale_max, 8), 1,
                       "Resize the window in native-size steps.");
  if (has(2)) {
    size_t v = 0;
    view_labels[v] = d->native_label ? d->native_label : "Native";
    view_values[v++] = 0;
    if (d->view_modes & 2u) {
      view_labels[v] = d->fixed_label ? d->fixed_label : "16:9 fixed";
      view_values[v++] = 1;
    }
    if (d->view_modes & 4u) {
      view_labels[v] = d->adaptive_label ? d->adaptive_label : "Adaptive";
      view_values[v++] = 2;
    }
    ZelvarRuntimeUiItem it = entry("display.view_mode", "Display", "View mode",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 2, 1,
                                   "Native, fixed widescreen, or live window aspect.");
    // The values can have gaps: with only native and adaptive they are 0 and 2. Passing them as
    // choice_values makes labels and stepping go by list position instead of by min and max.
    it.choices = view_labels;
    it.choice_count = v;
    it.choice_values = view_values;
    items[n++] = it;
  }
  if (has(3))
    items[n++] = toggle("display.widescreen_hud", "Display", "Edge HUD",
                        "Anchor status groups to widescreen edges.");
  if (has(19)) {
    items[n++] = entry("display.menu_dim", "Display", "Game dimming", ZELVAR_RUNTIME_UI_RANGE, 0, 100,
                       10, "How dark the game gets behind a menu.");
    items[n++] = entry("display.menu_opacity", "Display", "Menu opacity", ZELVAR_RUNTIME_UI_RANGE, 0,
                       100, 10, "How solid the menus' backgrounds are.");
  }
  if (has(4))
    items[n++] = toggle("graphics.integer_scale", "Graphics", "Integer scaling",
                        "Snap output to whole native-pixel multiples.");
  if (has(5))
    items[n++] = toggle("graphics.linear_filter", "Graphics", "Linear filter",
                        "Smooth the final game image.");
  if (has(6))
    items[n++] = choice("graphics.texture_filter", "Graphics", "Texture filtering", kTextureFilter,
                        2, "Choose nearest or linear sampling.");
  if (has(16))
    items[n++] = choice("graphics.fmv_filter", "Graphics", "FMV filtering", kFmvFilter, 4,
                        "Choose how full-motion video is scaled up.");
  if (has(7))
    items[n++] = entry("graphics.resolution_scale", "Graphics", "Resolution scale",
                       ZELVAR_RUNTIME_UI_RANGE, 1, or_default(d->resolution_scale_max, 8), 1,
                       "Set the internal rendering resolution.");
  if (has(8))
    items[n++] = toggle("graphics.color_correction", "Graphics", "Color correction",
                        "Use display-aware handheld color correction.");
  if (has(9))
    items[n++] = toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting",
                        "Simulate the original LCD response.");
  if (has(10))
    items[n++] = toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output.");
  if (has(11))
    items[n++] = entry("audio.volume", "Audio", "Volume", ZELVAR_RUNTIME_UI_RANGE, 0, 100, 5,
                       "Set the in-game mixer volume.");
  if (has(12))
    items[n++] = action("system.resume", "Resume game", "Close settings and return to the game.");
  if (has(21))
    items[n++] = entry("system.state_slot", "System", "State slot", ZELVAR_RUNTIME_UI_RANGE, 1,
                       or_default(d->state_slot_max, 10), 1,
                       "The slot Save state and Load state use.");
  if (has(13)) items[n++] = action("system.save_state", "Save state", "Save the current state.");
  if (has(14)) items[n++] = action("system.load_state", "Load state", "Load the current state slot.");
  if (has(20))
    items[n++] = toggle("system.pause_in_menu", "System", "Pause in menu",
                        "Hold the game while a menu is open.");
  if (has(15)) items[n++] = action("system.reset", "Reset game", "Reset the emulated machine.");
  if (has(17)) {
    // Stored before n advances, so the prompt gets the same index as its item.
    prompts[n] = "Press again for the launcher";
    items[n++] = action("system.return_to_launcher", "Return to launcher",
                        "Close the game, open the launcher. Press twice.");
  }
  if (has(18)) {
    prompts[n] = "Press again to quit";
    items[n++] = action("system.quit", "Quit game", "Close the game. Press twice.");
  }
  // The structs are copied, but the strings and arrays they point to remain the host's and must
  // outlive the menu.
  for (size_t i = 0; i < extras; ++i) items[n++] = d->extra_items[i];

  // Working on a copy leaves the host's descriptor unchanged while its callbacks and flags carry
  // over. Whatever items it named are replaced.
  ZelvarRuntimeUiDesc base = d->base;
  base.items = items;
  base.item_count = n;
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create(&base);
  // A failed create takes no ownership, so the arrays are released here. This also covers feature
  // bits that produced no entry, because create rejects a count of 0.
  if (!ui) {
    std::free(items);
    std::free(prompts);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  }
  // From here the model owns all four arrays and frees them in its destroy function.
  ui->owned_items = items;
  ui->owned_choice_labels = view_labels;
  ui->owned_choice_values = view_values;
  ui->confirm_prompts = prompts;
  return ui;
}
