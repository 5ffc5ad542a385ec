// The demo's own plugin, kestralon.demo, linked only into the product flavour
// of the program and registered like the built-ins (static constructors). Its
// package (demo-extras) switches it on:
//   - option `spin`: a controller source on port 1 holds Right, so the cube
//     turns as if the player held it;
//   - whenever the demo's report (RAM 0x80080000) shows a new key-on of its
//     sample, a 1,320 Hz chime plays from sample bank 1 on private voice 24;
//   - the chime count travels in save states (snapshot provider under the
//     package's id); the debug server's mod_cmd "demo_chimes" reports it;
//   - option `resident`: a resident pack of TEXTURE.TIM and SAMPLE.SPU (title
//     "kdemo", format "demo-assets"), prepared at activation, whose derive
//     callback keeps the texture's pixel block and the sample's first ADPCM
//     block as derived blobs;
//   - option `bank` ("off", "bank", "precise", "vram"): every vertical blank a 16 x 16
//     textured triangle is drawn over the picture just finished, at (8, 40):
//     with "bank" from texture bank 0x0102 (defined by a resolver the first
//     time the renderer asks) through a packet fed from a texture-packet
//     arena ("precise": followed by a precision block of the same corners
//     and flat weights), with "vram" from the same texels uploaded to a spare corner of
//     VRAM and drawn plainly, so the two frames must be equal;
//   - option `hud` ("off", "plain", "left", "right"): every vertical blank a
//     16 x 16 magenta rectangle is drawn at (8, 120) over the picture just
//     finished, from a packet in the GPU-DMA arena; "left" and "right" tag
//     the packet as a HUD item anchored to that edge of the widened picture
//     (psx_mod_anchor_hud_primitive) before it is drawn, "plain" not at all;
//   - option `view` ("off", "left", "right"): every vertical blank the
//     native-wide view is anchored 30 pixels to that side
//     (psx_mod_set_widescreen_view_anchor);
//   - option `rate` ("stock", "120"): at activation the guest's vertical
//     blanks are paced at 120 per second (psx_mod_set_native_vblank_rate);
//   - option `filter` ("stock", "nearest", "bilinear"): at activation the
//     texture filter is forced (psx_mod_set_texture_filter);
//   - with KESTRALON_DEMO_NETPLAY_PROFILE set (the netplay checks), a title
//     netplay profile of the demo ("demo-1", rollback and save states
//     allowed), so that a match runs under one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cdrom/spu.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "host/present/plugin_video.h"
#include "input/pad_external_input.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_resident.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_services.h"
#include "mods/runtime/mod_snapshot.h"
#include "mods/runtime/mod_texture_banks.h"

namespace {

constexpr const char* kPackage = "demo-extras";
constexpr const char* kFeature = "extras";
constexpr uint32_t kReport = 0x80080000u;
constexpr uint32_t kReportMagic = 0x4F4D4544u;  // "DEMO"
constexpr uint32_t kReportSamples = kReport + 9 * 4;
constexpr uint32_t kPadRight = 0x0020u;
// One 28-sample period per ADPCM block: 1,320 Hz at pitch 3433 (4096 = 44.1 kHz).
constexpr uint16_t kChimePitch = 3433;
constexpr int kChimeFrames = 30;

uint8_t g_bank[32];
int32_t g_bank_epoch = -1;
uint32_t g_last_samples = 0;
bool g_seen_report = false;
uint32_t g_chimes = 0;
int g_chime_left = 0;

// A looping block of one sine period (filter 0, shift 0: each nibble is the
// sample's top four bits), then a silent end block.
void build_bank() {
  static const int8_t kSine[28] = {0, 2, 3, 5, 6, 7, 7, 7, 7, 7, 6, 5, 3, 2, 0, -2, -3, -5, -6, -7, -7, -7, -7, -7, -6, -5, -3, -2};
  std::memset(g_bank, 0, sizeof g_bank);
  g_bank[0] = 0x00;  // shift 0, filter 0
  g_bank[1] = 0x07;  // loop start, end, repeat: the block loops itself
  for (int i = 0; i < 28; ++i) {
    const uint8_t nibble = static_cast<uint8_t>(kSine[i]) & 0x0F;
    g_bank[2 + i / 2] |= static_cast<uint8_t>(i & 1 ? nibble << 4 : nibble);
  }
  g_bank[16 + 1] = 0x01;  // the silent end block
}

bool spin_on() {
  char value[8];
  return psx_mod_option_value(kPackage, kFeature, "spin", value, sizeof value) && std::strcmp(value, "true") == 0;
}

int hold_right(RODIdeControllerState* state) {
  state->buttons = 0xFFFFu & ~kPadRight;
  state->analog = 1;  // the pad the seat presents otherwise (sticks centred)
  return 1;
}

void play_chime() {
  if (g_bank_epoch != psx_mod_spu_sample_bank_epoch()) {
    if (!psx_mod_spu_sample_bank(1, g_bank, sizeof g_bank)) return;
    g_bank_epoch = psx_mod_spu_sample_bank_epoch();
  }
  SpuPrivateVoiceRegs regs{};
  regs.volume_left = 0x3FFF;
  regs.volume_right = 0x3FFF;
  regs.pitch = kChimePitch;
  regs.start_address = 0;
  regs.adsr_low = 0x000F;  // fastest attack, sustain at the top
  regs.adsr_high = 0x0000;
  regs.repeat_address = 0;
  if (psx_mod_spu_private_voice_play(0, 1, &regs, 0)) {
    ++g_chimes;
    g_chime_left = kChimeFrames;
  }
}

bool option_on(const char* option) {
  char value[8];
  return psx_mod_option_value(kPackage, kFeature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// The TIM's 64 x 64 15-bit pixels follow its 20 header bytes; a sample's
// first ADPCM block is its first 16 bytes.
constexpr uint32_t kTimHeader = 20;
constexpr uint32_t kTimPixels = 64 * 64 * 2;
constexpr uint32_t kAdpcmBlock = 16;

int derive_assets(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size, int, void*) {
  if (file == 0)
    return size >= kTimHeader + kTimPixels && psx_resident_emit(sink, 0, 1, nullptr, data + kTimHeader, kTimPixels);
  return size >= kAdpcmBlock && psx_resident_emit(sink, 1, 2, nullptr, data, kAdpcmBlock);
}

void prepare_resident_pack() {
  static const PSXResidentFileSpec files[] = {{"TEXTURE.TIM", 0, nullptr}, {"SAMPLE.SPU", 0, nullptr}};
  static const PSXResidentSpec spec = {sizeof(PSXResidentSpec), "kdemo", "demo-assets", files, 2, 0, 0,
                                       derive_assets, nullptr, 2};
  psx_resident_prepare(&spec);
}

// The bank triangle. The demo draws into the buffer it does not show and
// swaps at the next vertical blank, so the picture finished last is the one
// at 240 - display_y; the game sets its own drawing area again before it
// draws the next picture.
constexpr uint32_t kReportDisplayY = kReport + 16 * 4;
constexpr int kTri = 16;
constexpr uint16_t kBank = 0x0102;
constexpr uint32_t kSpareX = 992, kSpareY = 480;  // beside the movie's pictures, unused by the demo
constexpr int kTriX = 8, kTriY = 40;

enum class BankMode { off, bank, precise, vram };
BankMode g_bank_mode = BankMode::off;
uint16_t g_texels[kTri * kTri];
uint32_t g_arena = 0;

BankMode bank_mode() {
  char value[8];
  if (!psx_mod_option_value(kPackage, kFeature, "bank", value, sizeof value)) return BankMode::off;
  if (std::strcmp(value, "bank") == 0) return BankMode::bank;
  if (std::strcmp(value, "precise") == 0) return BankMode::precise;
  if (std::strcmp(value, "vram") == 0) return BankMode::vram;
  return BankMode::off;
}

int resolve_bank(unsigned bank) {
  return bank == kBank && psx_mod_define_texture_bank(kBank, kTri, kTri, g_texels);
}

void gp0_from(uint32_t word, uint32_t source) {
  gpu_set_gp0_source(source);
  gpu_write_gp0(word);
}

// The drawing area and offset of the picture finished last.
void draw_over_finished_picture() {
  const uint32_t y0 = psx_mod_read_word(kReportDisplayY) ? 0 : 240;
  gp0_from(0xE3000000u | y0 << 10, 0);
  gp0_from(0xE4000000u | (y0 + 239) << 10 | 319u, 0);
  gp0_from(0xE5000000u | y0 << 11, 0);
}

void draw_bank_triangle() {
  draw_over_finished_picture();
  // A bank stands in for VRAM from (0, 0); the plain draw reads the spare
  // corner through its 15-bit page.
  const bool banked = g_bank_mode == BankMode::bank || g_bank_mode == BankMode::precise;
  const uint32_t u0 = banked ? 0 : kSpareX % 64, v0 = banked ? 0 : kSpareY % 256;
  const uint32_t page = (banked ? 0 : (kSpareX / 64) | (kSpareY / 256) << 4) | 2u << 7;
  const uint32_t bank = banked ? kBank : 0;
  const uint32_t x = kTriX, y = kTriY, n = kTri;
  const uint32_t words[9] = {0x34808080u,
                             y << 16 | x,
                             v0 << 8 | u0,
                             (bank & 0xFFu) << 24 | 0x808080u,
                             y << 16 | (x + n),
                             page << 16 | (v0 << 8 | (u0 + n - 1)),
                             (bank >> 8) << 24 | 0x808080u,
                             (y + n) << 16 | x,
                             (v0 + n - 1) << 8 | u0};
  if (g_bank_mode == BankMode::precise) {
    // The same corners as sub-pixel positions (relative to the drawing
    // offset) with flat perspective weights.
    const float block[9] = {1.0f, 1.0f, 1.0f, float(x), float(y), float(x + n), float(y), float(x), float(y + n)};
    psx_host_write_word(g_arena + 36, 0x48545031u);
    for (int k = 0; k < 9; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &block[k], 4);
      psx_host_write_word(g_arena + 40 + 4 * k, bits);
    }
  }
  for (int k = 0; k < 9; ++k) {
    const uint32_t at = banked ? g_arena + 4 * k : 0;
    if (banked) psx_host_write_word(at, words[k]);
    gp0_from(words[k], at);
  }
}

void upload_spare_texels() {
  gp0_from(0xA0000000u, 0);
  gp0_from(kSpareY << 16 | kSpareX, 0);
  gp0_from(static_cast<uint32_t>(kTri) << 16 | kTri, 0);
  for (int i = 0; i < kTri * kTri; i += 2) gp0_from(g_texels[i] | static_cast<uint32_t>(g_texels[i + 1]) << 16, 0);
}

void bank_vblank() {
  if (g_bank_mode == BankMode::off || psx_mod_host_output_scope()) return;
  if (g_bank_mode != BankMode::vram && g_arena == 0) {
    g_arena = psx_mod_alloc_texture_packet_memory(128, 16);  // a packet and its precision block
    if (g_arena == 0) return;
    psx_mod_set_texture_bank_resolver(resolve_bank);
  }
  if (g_bank_mode == BankMode::vram) upload_spare_texels();
  draw_bank_triangle();
}

// The HUD rectangle and the view anchor.
constexpr uint32_t kHudX = 8, kHudY = 120, kHudSize = 16;
constexpr int kViewAnchor = 30;
bool g_hud_on = false;
int g_hud_anchor = 0;  // -1 left, 1 right, 0 not tagged
uint32_t g_hud_packet = 0;
int g_view_anchor = 0;

// The choice of an option, or "" when it has none.
const char* choice(const char* option, char* value, std::size_t size) {
  if (!psx_mod_option_value(kPackage, kFeature, option, value, size)) value[0] = '\0';
  return value;
}

void hud_vblank() {
  if (!g_hud_on || psx_mod_host_output_scope()) return;
  if (g_hud_packet == 0) {
    g_hud_packet = psx_mod_alloc_gpu_dma_memory(16, 4);
    if (g_hud_packet == 0) return;
  }
  // A DMA list node: its header (the end of the list), then a monochrome
  // rectangle of variable size.
  const uint32_t words[4] = {0x00FFFFFFu, 0x60FF00FFu, kHudY << 16 | kHudX, kHudSize << 16 | kHudSize};
  for (int k = 0; k < 4; ++k) psx_mod_write_word(g_hud_packet + 4 * k, words[k]);
  if (g_hud_anchor != 0) psx_mod_anchor_hud_primitive(static_cast<int>(g_hud_packet), g_hud_anchor);
  draw_over_finished_picture();
  for (int k = 1; k < 4; ++k) gp0_from(words[k], g_hud_packet + 4 * k);
}

void activate() {
  if (spin_on()) psx_mod_set_controller_source(0, hold_right);
  if (option_on("resident")) prepare_resident_pack();
  g_bank_mode = bank_mode();
  char value[16];
  const char* hud = choice("hud", value, sizeof value);
  g_hud_on = std::strcmp(hud, "plain") == 0 || std::strcmp(hud, "left") == 0 || std::strcmp(hud, "right") == 0;
  g_hud_anchor = std::strcmp(hud, "left") == 0 ? -1 : std::strcmp(hud, "right") == 0 ? 1 : 0;
  const char* view = choice("view", value, sizeof value);
  g_view_anchor = std::strcmp(view, "left") == 0 ? -kViewAnchor : std::strcmp(view, "right") == 0 ? kViewAnchor : 0;
  if (std::strcmp(choice("rate", value, sizeof value), "120") == 0) psx_mod_set_native_vblank_rate(120);
  const char* filter = choice("filter", value, sizeof value);
  if (std::strcmp(filter, "nearest") == 0) psx_mod_set_texture_filter(0);
  if (std::strcmp(filter, "bilinear") == 0) psx_mod_set_texture_filter(1);
}

void session_reset() {
  g_seen_report = false;
  g_last_samples = 0;
  g_chime_left = 0;
  g_bank_epoch = -1;
  g_arena = 0;  // the session's reset forgets arenas, banks and the resolver
  g_hud_packet = 0;
}

void vblank() {
  bank_vblank();
  hud_vblank();
  if (g_view_anchor != 0) psx_mod_set_widescreen_view_anchor(1, g_view_anchor);
  if (g_chime_left > 0 && --g_chime_left == 0) psx_mod_spu_private_voice_stop(1u);
  if (psx_mod_read_word(kReport) != kReportMagic) return;
  const uint32_t samples = psx_mod_read_word(kReportSamples);
  if (g_seen_report && samples != g_last_samples) play_chime();
  g_seen_report = true;
  g_last_samples = samples;
}

// The chime count and the key-on count last seen: a loaded machine whose
// report matches the latter plays no chime of its own.
uint32_t snapshot_size() { return 8; }
int snapshot_write(uint8_t* dst, uint32_t n) {
  if (n != 8) return 0;
  std::memcpy(dst, &g_chimes, 4);
  std::memcpy(dst + 4, &g_last_samples, 4);
  return 1;
}
int snapshot_validate(const uint8_t*, uint32_t n) { return n == 8; }
void snapshot_read(const uint8_t* data, uint32_t) {
  std::memcpy(&g_chimes, data, 4);
  std::memcpy(&g_last_samples, data + 4, 4);
  g_seen_report = true;
}

int chime_count_command(const char*, char* out, unsigned size) {
  if (size < 12) return -1;
  uint32_t v = g_chimes;
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  return 0;
}

const RODIdeNetplayProfile kDemoNetplayProfile = {"kestralon.demo", "demo-1", 1, 1, 0, 0, nullptr, nullptr,
                                                  0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, 0, 0, 0, nullptr};

[[gnu::constructor]] void kestralon_register_demo_plugin() {
  build_bank();
  for (int i = 0; i < kTri * kTri; ++i)
    g_texels[i] = static_cast<uint16_t>(0x8000u | ((i * 37) & 0x7FFF) | 1);  // never 0 (transparent)
  psx_mod_register_activation_plugin("kestralon.demo", activate);
  psx_mod_register_session_reset_plugin("kestralon.demo", session_reset);
  psx_mod_register_vblank_plugin("kestralon.demo", vblank);
  static const ModSnapshotProvider provider{1, snapshot_size, snapshot_write, snapshot_validate, snapshot_read, nullptr};
  psx_mod_register_snapshot_provider(kPackage, &provider);
  psx_mod_register_command("demo_chimes", chime_count_command);
  if (std::getenv("KESTRALON_DEMO_NETPLAY_PROFILE")) psx_mod_register_netplay_profile(&kDemoNetplayProfile);
}

}  // namespace
