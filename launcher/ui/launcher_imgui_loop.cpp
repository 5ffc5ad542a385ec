// The launcher's window loop: ImGui on the launcher window, its pictures
// and fonts, events routed to captures first, gamepad navigation, the
// scripted automation step, and the panel registry.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/crash_trace.h"
#include "launcher/host/launcher_debug.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_glue.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/ui/launcher_card_manager.h"
#include "launcher/ui/launcher_frame_memo.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"
#include "menu/runtime_ui_imgui.h"
#include "base/text_audit.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_imgui.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"

const LauncherTheme* g_th = nullptr;
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
LauncherTexture g_brand, g_wordmark, g_boxart;
LauncherTexture g_scanlines;
LauncherTexture g_white;
ImU32 g_scanlines_colour = 0;
LauncherTexture g_pad, g_pad_analog, g_pad_digital;

const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

LauncherTexture g_memcard;

namespace {

int avail_identity(const LauncherModel* m) { return m && m->identity_panel_offered; }
// Memory cards for a card profile (the panel lays out as many slots as the
// game has, two when it names none); a battery save when the game keeps one.
int avail_save(const LauncherModel* m) {
  if (!m || !m->profile) return 0;
  if (m->profile->save_kind == 2) return 1;
  return m->profile->save_kind == 1 && m->native_save_offered;
}
int avail_tpak(const LauncherModel* m) { return launcher_model_pak_ports(m) > 0; }
int avail_input(const LauncherModel* m) { return m && m->input_sources_offered; }
int avail_system(const LauncherModel* m) { return m && m->bios_choice_offered; }
int avail_solar(const LauncherModel* m) { return m && m->solar_offered; }
void panel_none(LauncherModel*, const LauncherTheme*) {}

const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_none},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_none},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// The longest a scripted frame that is not drawn waits in place of drawing
// (a first frame that compiles its shaders takes far longer than the rest).
constexpr uint64_t kPacedFrameMaxMs = 250;

// Set by any event but a pointer move (the window may have been uncovered,
// resized or refocused) and by a new font atlas: the next frame is drawn
// whatever it repeats.
bool s_redraw_due = true;

void (*s_frame_hook)(int, void*) = nullptr;
void* s_frame_hook_user = nullptr;
bool s_pad_nav_armed = false;
// A gamepad's Start or right face button was pressed since the last frame.
bool s_pad_rehome = false;
bool s_pad_rehome_frame = false;
constexpr int kPadButtonRightFace = 1, kPadButtonStart = 6;  // SDL's numbers
bool s_pad_nav_was_on = false;
float s_font_scale = 0.0f;
// Navigation inputs held when gamepad navigation switched on: they act only
// once released.
bool s_nav_held_at_start[ImGuiNavInput_COUNT];

LauncherTexture g_verdict[4];

bool file_exists(const std::string& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

ImU32 unused_colour() { return 0; }

void rebuild_fonts(const LauncherPlatform* p, const LauncherTheme* th) {
  float scale = p->content_scale > 0.0f ? p->content_scale : 1.0f;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float size = th_font_size(th);
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  cfg.SizePixels = size * scale;
  const std::string main_font = asset("assets/fonts/LatoLatin-Regular.ttf");
  ImFont* font = file_exists(main_font)
                     ? io.Fonts->AddFontFromFileTTF(main_font.c_str(), size * scale, &cfg, kRanges)
                     : nullptr;
  if (!font) io.Fonts->AddFontDefault(&cfg);
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  merge.PixelSnapH = true;
  const std::string jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
  if (file_exists(jp)) io.Fonts->AddFontFromFileTTF(jp.c_str(), size * scale, &merge, io.Fonts->GetGlyphRangesJapanese());
  const std::string sym = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  if (file_exists(sym)) io.Fonts->AddFontFromFileTTF(sym.c_str(), size * scale, &merge, kSymbolRanges);
  // Emoji pictures are as high as the font, at the atlas's own scale.
  emoji_set_px(static_cast<int>(std::lround(size * scale)));
  const std::vector<EmojiGlyph> emoji = emoji_glyphs_add(io.Fonts->Fonts[0], size * scale);
  io.Fonts->Build();
  emoji_glyphs_fill(emoji);
  emoji_sprites_mark_drawn();
  // ImGui 1.86 has no rasterizer density: the atlas is built at size x
  // scale and drawn at 1 / scale.
  io.FontGlobalScale = 1.0f / scale;
  runtime_ui_imgui_gl_rebuild_fonts_texture();
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(th_space_l(th), th_space_l(th));
  style.WindowRounding = style.ChildRounding = th_rounding_l(th);
  style.FramePadding = ImVec2(th_space_m(th), th_space_s(th));
  style.ItemSpacing = ImVec2(th_space_m(th), th_space_s(th));
  style.FrameRounding = style.GrabRounding = th->rounding;
  style.ChildBorderSize = style.FrameBorderSize = 1.0f;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = th_col(th->text);
  c[ImGuiCol_TextDisabled] = th_col(th_text_dim(th));
  c[ImGuiCol_WindowBg] = th_col(th_background(th));
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = th_col(th_panel(th));
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = th_col(th->border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = th_col(th_control(th));
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = th_col(th_control_hover(th));
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = th_col(th_accent(th));
  c[ImGuiCol_NavHighlight] = th_col(th_focus(th));
  ImGui::GetStyle() = style;
  if (s_font_scale == 0.0f) {
    static bool s_emoji_told = false;
    if (!s_emoji_told) {
      s_emoji_told = true;
      std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", zelvar_emoji_backend_name(),
                   zelvar_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    launcher_boot_timing_mark("vui:fonts_built");
  }
  s_font_scale = p->content_scale;
  s_redraw_due = true;  // the font atlas is a new picture under the same name
  (void)unused_colour;
}

LauncherTexture load_pad(const std::string& path) {
  // A 32-bit TGA carries its own alpha; anything else gets its background
  // keyed out.
  unsigned char h[18] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const bool tga32 = f && std::fread(h, 1, 18, f) == 18 && h[16] == 32;
  if (f) std::fclose(f);
  return tga32 ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

void load_textures(LauncherModel* m) {
  // The host's box art when it names one, else the bundled picture.
  g_boxart = launcher_texture_load(
      asset(m->boxart_path && *m->boxart_path ? m->boxart_path : "assets/img/boxart.tga").c_str());
  const LauncherSystemProfile* prof = m->profile;
  const char* pad = prof && prof->pad_images[0] ? prof->pad_images[0] : "pad.tga";
  g_pad = load_pad(asset((std::string("assets/img/") + pad).c_str()));
  if (prof && prof->pad_images[1]) g_pad_analog = load_pad(asset((std::string("assets/img/") + prof->pad_images[1]).c_str()));
  if (prof && prof->pad_images[2]) g_pad_digital = load_pad(asset((std::string("assets/img/") + prof->pad_images[2]).c_str()));
  g_brand = launcher_texture_load(asset("assets/img/brand_game.tga").c_str());
  if (!g_brand.id) {
    const char* brand = prof && prof->brand_image ? prof->brand_image : "brand_mark.tga";
    g_brand = launcher_texture_load(asset((std::string("assets/img/") + brand).c_str()).c_str());
  }
  static const char* const kVerdicts[4] = {"verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga", "verdict_none.tga"};
  for (int i = 0; i < 4; ++i) g_verdict[i] = launcher_texture_load(asset((std::string("assets/img/") + kVerdicts[i]).c_str()).c_str());
  g_memcard = launcher_texture_load(asset("assets/img/memcard.tga").c_str());
  // One line row and two clear rows, in the backdrop's line colour.
  if (g_th) {
    g_scanlines_colour = ImGui::GetColorU32(th_col(g_th->shadow, 0.35f));
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(g_scanlines_colour);
    uint8_t rgba[12] = {};
    rgba[0] = static_cast<uint8_t>(c.x * 255.0f + 0.5f);
    rgba[1] = static_cast<uint8_t>(c.y * 255.0f + 0.5f);
    rgba[2] = static_cast<uint8_t>(c.z * 255.0f + 0.5f);
    rgba[3] = static_cast<uint8_t>(c.w * 255.0f + 0.5f);
    g_scanlines = launcher_texture_pattern_from_rgba(rgba, 1, 3);
  }
  const uint8_t white[4] = {255, 255, 255, 255};
  g_white = launcher_texture_pattern_from_rgba(white, 1, 1);
}

void free_textures() {
  for (LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_memcard,
                             &g_verdict[0], &g_verdict[1], &g_verdict[2], &g_verdict[3], &g_scanlines, &g_white})
    launcher_texture_free(t);
  start_from_textures_free();
  artwork_gallery_free();
}

bool trace_on() {
  const char* t = std::getenv("PS1B482_SETTINGS_ACTIONS_TRACE");
  return t && *t && std::strcmp(t, "0") != 0;
}


void route_event(LauncherPlatform* p, LauncherModel* m, PsxSdlEvent& ev, bool committing) {
  if (p->window_units_per_layout != 1.0f) psx_sdl_event_scale_mouse(&ev, p->window_units_per_layout);
  PsxSdlInputEvent e;
  psx_sdl_input_event(ev.raw, &e);
  if (e.kind != PSX_SDL_INPUT_MOUSE_MOTION) s_redraw_due = true;
  if (ev.kind == PSX_SDL_EVENT_QUIT || ev.kind == PSX_SDL_EVENT_WINDOW_CLOSE) p->close_requested = 1;
  // While the mods are committed only the progress window listens.
  if (committing) {
    psx_sdl_imgui_process_event(&ev);
    return;
  }
  if (mod_binding_capture_event(ev.raw)) return;
  if (try_capture(m, ev.raw)) return;
  if (e.kind == PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN) {
    s_pad_nav_armed = true;
    // Start and the right face button bring the focus home to PLAY.
    if (e.gamepad_button == kPadButtonStart || e.gamepad_button == kPadButtonRightFace) s_pad_rehome = true;
  }
  psx_sdl_imgui_process_event(&ev);
  if (trace_on() && (e.kind == PSX_SDL_INPUT_KEY_DOWN || e.kind == PSX_SDL_INPUT_KEY_UP)) {
    const uint32_t own = p->window ? psx_sdl_window_id(p->window) : 0;
    std::fprintf(stderr,
                 "[ps1b482-trace] receive type=%u key=%d scancode=%d window=%u owned_window=%u window_match=%d "
                 "backend_called=%d\n",
                 e.kind == PSX_SDL_INPUT_KEY_DOWN ? 0x300u : 0x301u, e.keycode, e.scancode, e.window_id, own,
                 e.window_id == own ? 1 : 0, 1);
  }
}

// Gamepad navigation on or off for this frame, with the buttons held when
// it switched on kept from acting until released.
void gamepad_navigation(LauncherModel* m, bool committing) {
  ImGuiIO& io = ImGui::GetIO();
  const bool capture = m->capture_active || m->hotkey_capture_active || m->map_all_active;
  const bool on = s_pad_nav_armed && !capture && !committing;
  if (on)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  s_pad_nav_was_on = on;
}

// Tab and Return move and press as in the launcher's design: Tab (Shift+Tab)
// moves the focus to the next (previous) item and Return presses it. ImGui
// 1.86 tabs only through text fields and presses only with Space, so the
// two keys are handed to its navigation as Down (Up), wrapping at the end of
// the window, and Space.
struct NavKeySwap {
  int index[3] = {-1, -1, -1};
  bool was[3] = {false, false, false};
  bool tab = false;
};

// Whether the focused item was drawn in the last frame.
bool s_nav_id_alive = false;

NavKeySwap keyboard_navigation_keys() {
  NavKeySwap swap;
  ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput) return swap;
  const int tab = io.KeyMap[ImGuiKey_Tab], enter = io.KeyMap[ImGuiKey_Enter], space = io.KeyMap[ImGuiKey_Space];
  const int move = io.KeyMap[io.KeyShift ? ImGuiKey_UpArrow : ImGuiKey_DownArrow];
  auto set = [&](int slot, int key, bool down) {
    if (key < 0) return;
    swap.index[slot] = key;
    swap.was[slot] = io.KeysDown[key];
    io.KeysDown[key] = down;
  };
  if (tab >= 0 && io.KeysDown[tab]) {
    swap.tab = true;
    set(0, tab, false);
    set(1, move, true);
  }
  if (enter >= 0 && io.KeysDown[enter] && space >= 0) set(2, space, true);
  return swap;
}

// After NewFrame: when the focused item went away with the last frame (the
// view changed under it), a move (key, Tab or D-pad) starts again at the
// window's first item instead of searching from where that item was.
void navigation_restart_if_lost() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (s_nav_id_alive || !g.NavWindow || !g.NavMoveSubmitted) return;
  ImGui::NavMoveRequestCancel();
  ImGui::NavInitWindow(g.NavWindow, true);
  g.NavDisableHighlight = false;
}

// Before Render: a Tab move that finds nothing further wraps to the top.
void navigation_frame_end(const NavKeySwap& swap) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (swap.tab && g.NavWindow) ImGui::NavMoveRequestTryWrapping(g.NavWindow, ImGuiNavMoveFlags_WrapY);
  s_nav_id_alive = g.NavId != 0 && g.NavIdIsAlive;
}

// Puts the keys back as the events left them, once ImGui took this frame's.
void restore_navigation_keys(const NavKeySwap& swap) {
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 2; i >= 0; --i)
    if (swap.index[i] >= 0) io.KeysDown[swap.index[i]] = swap.was[i];
}

void filter_held_nav_inputs(bool just_on) {
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
    if (just_on) s_nav_held_at_start[i] = io.NavInputs[i] > 0.0f;
    if (s_nav_held_at_start[i]) {
      if (io.NavInputs[i] > 0.0f)
        io.NavInputs[i] = 0.0f;
      else
        s_nav_held_at_start[i] = false;
    }
  }
}

}  // namespace

std::vector<EmojiGlyph> emoji_glyphs_add(ImFont* font, float font_px) {
  std::vector<EmojiGlyph> out;
  const int h = static_cast<int>(std::lround(font_px));
  if (!font || h < 1) return out;
  size_t total = 0;
  for (int i = 0; i < emoji_sprite_count(); ++i) {
    if (total > kEmojiSpriteBytesMax) break;  // the later sprites stay without a picture
    if (!emoji_sprite_valid(i)) continue;
    const std::string& source = emoji_sprite_source(i);
    ZelvarEmojiImage image;
    if (!zelvar_emoji_render(source.data(), source.size(), h, &image)) continue;
    EmojiGlyph g;
    g.sprite = i;
    g.width = image.width;
    g.height = image.height;
    g.pixels.assign(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height * 4);
    zelvar_emoji_free(&image);
    total += g.pixels.size();
    g.rect = ImGui::GetIO().Fonts->AddCustomRectFontGlyph(font, static_cast<ImWchar>(kEmojiSpriteBase + i), g.width,
                                                          g.height, static_cast<float>(g.width + 1),
                                                          ImVec2(0.0f, (font_px - static_cast<float>(g.height)) / 2));
    out.push_back(std::move(g));
  }
  return out;
}

void emoji_glyphs_fill(const std::vector<EmojiGlyph>& glyphs) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &tw, &th);
  for (const EmojiGlyph& g : glyphs) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(g.rect);
    if (!r || !r->IsPacked()) continue;
    for (int y = 0; y < g.height && y < r->Height; ++y)
      std::memcpy(pixels + ((r->Y + y) * tw + r->X) * 4, g.pixels.data() + static_cast<size_t>(y) * g.width * 4,
                  static_cast<size_t>(std::min<int>(g.width, r->Width)) * 4);
  }
}


const char* launcher_backend_name() { return "Dear ImGui"; }

bool launcher_pad_rehome_pressed() { return s_pad_rehome_frame; }

void launcher_backend_set_frame_hook(void (*hook)(int, void*), void* user) {
  s_frame_hook = hook;
  s_frame_hook_user = user;
}

std::string asset(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && (p[0] == '/' || (p.size() > 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/')))
    return p;
  std::string base = psx_sdl_base_path();
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && base.back() != '/') base += '/';
  return base + p;
}

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
    if (!std::strcmp(p->id, id)) return p;
  return nullptr;
}

int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
  if (!panel) return 0;
  return !panel->available || panel->available(model) ? 1 : 0;
}

const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model) {
  if (!list || !id) return nullptr;
  for (const char* const* l = list; *l; ++l)
    if (!std::strcmp(*l, id)) {
      const LauncherPanel* p = launcher_panel_find(id);
      return launcher_panel_available(p, model) ? p : nullptr;
    }
  return nullptr;
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  launcher_boot_timing_mark("vui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  mod_binding_capture_reset();
  s_pad_nav_armed = false;
  s_pad_nav_was_on = false;
  s_font_scale = 0.0f;
  const char* nav_always = std::getenv("LNG_NAV_ALWAYS");
  const bool nav_cursor_always = nav_always && nav_always[0] == '1';
  g_th = theme;
  psx_sdl_imgui_init(p->window, p->gl_context);
  runtime_ui_imgui_gl_init();
  launcher_boot_timing_mark("vui:imgui_gl_ready");
  load_textures(m);
  if (launcher_model_dashboard_tabbed(m)) cover_show(m);
  zelvar_moderation_load(asset("").c_str());
  if (!zelvar_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("vui:textures_loaded");
  launcher_debug_init();
  const char* smoke = std::getenv("LNG_SMOKE_FRAMES");
  const int smoke_frames = smoke ? std::atoi(smoke) : 0;
  int frames = 0;
  bool close_by_request = false;
  // A frame that repeats the window's picture is not drawn again (a drawn
  // frame at least every second all the same).
  LauncherFrameMemo memo;
  uint64_t last_drawn_ms = 0;
  // How long the last drawn frame lasted, from the top of the loop to the
  // top of the next, in milliseconds.
  uint64_t drawn_frame_ms = 0;
  // The textures as the last drawn frame sampled them.
  uint64_t drawn_textures = launcher_texture_generation();
  s_redraw_due = true;
  LauncherModPreparation preparation;
  s_launch_commit = &preparation;
  for (;;) {
    const uint64_t frame_from_ms = psx_sdl_ticks_ms();
    if (mod_commit_collect(m)) {
      close_by_request = true;
      break;
    }
    // SIGTERM or SIGINT closes the launcher as its close button would, at
    // once and without asking about anything: the program then ends the way
    // a launcher closed without playing does.
    if (psx_soft_exit_requested()) {
      close_by_request = true;
      break;
    }
    // A running commit holds the window: closing only asks it to stop (when
    // it can) and the launcher quits when it has ended.
    const bool committing = preparation.running;
    // Unsaved memory-card drafts hold a quit until the player resolves them.
    if (card_manager_ui::exit_ready) {
      card_manager_ui::exit_ready = false;
      p->close_requested = 1;
    } else if (p->close_requested && !committing &&
               (card_manager_ui::cards[0].dirty || card_manager_ui::cards[1].dirty)) {
      p->close_requested = 0;
      card_manager_ui::guard = card_manager_ui::Guard{4, 0, "", nullptr, false};
      card_manager_ui::open = true;
      card_manager_ui::continue_guard();
    }
    if (m->exit_request || p->close_requested) {
      close_by_request = p->close_requested && !m->exit_request;
      if (committing && p->close_requested) {
        preparation.close_requested = true;
        if (preparation.commit_progress_fn) preparation.cancel.store(true, std::memory_order_release);
      }
      if (!m->job_active && !committing) break;
    }
    if (smoke_frames > 0 && frames >= smoke_frames && !p->close_requested) {
      p->close_requested = 1;
      if (!m->job_active && !committing) {
        close_by_request = true;
        break;
      }
    }
    if (s_frame_hook) s_frame_hook(frames, s_frame_hook_user);
    PsxSdlEvent ev;
    s_pad_rehome = false;
    if (psx_sdl_wait_event_timeout(&ev, 16)) {
      route_event(p, m, ev, committing);
      while (psx_sdl_poll_event(&ev)) route_event(p, m, ev, committing);
    }
    s_pad_rehome_frame = s_pad_rehome;
    launcher_platform_refresh_metrics(p);
    if (p->content_scale != s_font_scale || emoji_sprites_dirty()) rebuild_fonts(p, theme);
    g_pad_count = launcher_input_poll(g_pads, 8, m->motion_offered);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    capture_dpad_poll(m);
    runtime_ui_imgui_gl_new_frame();
    const bool was_on = s_pad_nav_was_on;
    gamepad_navigation(m, preparation.running);
    if (launcher_model_launch_due(m)) launcher_model_launch_finish(m, launch_play_now(m));
    psx_sdl_imgui_new_frame();
    filter_held_nav_inputs(s_pad_nav_was_on && !was_on);
    const NavKeySwap nav_keys = keyboard_navigation_keys();
    if (p->window && p->window_units_per_layout != 1.0f && p->layout_width > 0) {
      if (psx_sdl_window_minimized(p->window)) {
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(static_cast<float>(p->layout_width), static_cast<float>(p->layout_height));
        io.DisplayFramebufferScale = ImVec2(p->content_scale, p->content_scale);
      }
    }
    ImGui::NewFrame();
    text_audit_begin("launcher", ImGui::GetCurrentContext(), static_cast<int>(io.DisplaySize.x),
                     static_cast<int>(io.DisplaySize.y));
    restore_navigation_keys(nav_keys);
    navigation_restart_if_lost();
    // A pad that switches navigation on shows where the focus is, so its
    // next South presses the focused item.
    if (s_pad_nav_was_on && !was_on) ImGui::GetCurrentContext()->NavDisableHighlight = false;
    if (nav_cursor_always) ImGui::GetCurrentContext()->NavDisableHighlight = false;
    if (preparation.running) {
      text_audit_scene("mod-commit");
      draw_launch_commit_progress(theme);
    } else if (m->job_active) {
      text_audit_scene("setup-progress");
      draw_setup_wizard_modal(m, theme);
    } else {
      draw_ui(m, theme, p->layout_width);
    }
    if (!preparation.running) {
      card_manager_ui::draw(m);
      // This platform has no writable card files to offer the manager.
      card_manager_ui::serve_file_request([](cardpicker::Kind, const std::string&) {
        return cardpicker::Result{"", "No writable card service is available on this platform."};
      });
    }
    const bool ui_idle = !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    navigation_frame_end(nav_keys);
    ImGui::Render();
    const uint64_t now_ms = psx_sdl_ticks_ms();
    const bool repeats = memo.repeats(ImGui::GetDrawData(), p->pixel_width, p->pixel_height);
    const bool draw = !repeats || s_redraw_due || drawn_textures != launcher_texture_generation() ||
                      launcher_debug_picture_due() || now_ms - last_drawn_ms >= 1000;
    if (draw) {
      runtime_ui_imgui_gl_clear(p->pixel_width, p->pixel_height, theme->window_bg.r, theme->window_bg.g,
                                theme->window_bg.b, theme->window_bg.a);
      runtime_ui_imgui_gl_render();
      s_redraw_due = false;
      last_drawn_ms = now_ms;
      drawn_textures = launcher_texture_generation();
      launcher_debug_frame_drawn();
    }
    text_audit_end(3);
    if (m->job_active) {
      if (launcher_debug_step_pending(p)) p->close_requested = 1;
    } else {
      launcher_debug_step(p, m);
    }
    launcher_model_start_pending_mod_import(m);
    if (preparation.start_pending) {
      if (p->close_requested || m->exit_request) preparation.close_requested = true;
      preparation.launch_worker();
    } else if (!preparation.running && !m->exit_request && !p->close_requested && ui_idle && !m->job_active &&
               !m->setup_open && !m->in_game && m->media_selected && m->view != 3 && (m->view < 7 || m->view > 9)) {
      mod_preparation_watch(m);
    }
    if (draw) {
      launcher_platform_present(p);
      drawn_frame_ms = psx_sdl_ticks_ms() - frame_from_ms;
    } else if (launcher_debug_paces_frames()) {
      // A script's waits count frames: a frame not drawn lasts as long as a
      // drawn one, so that they keep the time they were written for.
      const uint64_t took_ms = psx_sdl_ticks_ms() - frame_from_ms;
      const uint64_t pace_ms = std::min<uint64_t>(drawn_frame_ms, kPacedFrameMaxMs);
      if (took_ms < pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms - took_ms));
    }
    if (frames++ == 0) launcher_boot_timing_mark("vui:first_swap");
  }
  s_launch_commit = nullptr;
  card_manager_ui::shutdown();
  save_row_reset();
  launcher_boot_timing_mark("vui:action_requested");
  int outcome = m->exit_request;
  if (close_by_request && !outcome) {
    // Closed over a running game, the window gives the game back.
    if (m->in_game) {
      mod_commit_launch(m);
      outcome = 1;
    } else {
      outcome = 2;
    }
  }
  if (m->job_active) outcome = 0;
  // The game reads the gamepad players' names and deadzones from input.ini.
  if (outcome == 1 || outcome == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  launcher_input_shutdown();
  launcher_boot_timing_mark("vui:input_closed");
  free_textures();
  runtime_ui_imgui_gl_shutdown();
  psx_sdl_imgui_shutdown();
  ImGui::DestroyContext();
  launcher_boot_timing_mark("vui:backend_closed");
  return outcome;
}

LauncherTexture launcher_verdict_icon(int index) { return (index >= 0 && index < 4) ? g_verdict[index] : LauncherTexture{}; }
