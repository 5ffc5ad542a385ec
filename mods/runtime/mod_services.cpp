// The plugin services: guest memory, arenas, commands, counters, display,
// HD texture pack, resources, the widescreen tags and the sound services.
#include "mods/runtime/mod_services.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "assets/hd_textures.h"
#include "cdrom/spu.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "gpu/gpu.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_mod.h"

using namespace KestralonV4;

namespace {

// Reads the word that contains the address by clearing its two low bits. A failed peek reads as 0,
// so callers can't tell it from a stored zero.
uint32_t peek_aligned(uint32_t address) {
  uint32_t w = 0;
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}

// Writes are dropped inside a host-output scope, and for a host-output
// plugin whenever the session is an own-features netplay view.
bool writes_dropped() {
  if (psx_mod_host_output_scope()) return true;
  const RuntimeMods& s = state();
  // hook_plugin is the plugin whose callback is running, as set by run_plugin_call, so the answer
  // depends on who is calling and not only on the session.
  return own_view(s) && plugin_host_output(s.hook_plugin);
}

// Holds its own copy of the name, at most 63 characters and the terminator, so the caller's string
// may go away after registration.
struct CommandSlot {
  char name[64];
  PsxModCommandFn fn;
};
struct CommandRegistry {
  std::mutex mutex;
  CommandSlot slots[16];
  int count = 0;
};

// Keeps the caller's name pointer, which must stay valid for as long as the counters are read.
struct CounterSlot {
  const char* name;
  uint64_t count;
  uint64_t last_vblank;
};
CounterSlot g_mod_counters[128];
unsigned g_mod_counter_count = 0;
// The sum of the deltas that found no free slot, not the number of refused names.
uint64_t g_mod_counter_overflow = 0;

}  // namespace

namespace psx {
// Built on first use, so a command can be registered during static initialization, whatever the
// order of the source files.
CommandRegistry& mod_command_registry() {
  static CommandRegistry registry;
  return registry;
}
int mod_command_count() {
  std::lock_guard<std::mutex> lock(mod_command_registry().mutex);
  return mod_command_registry().count;
}
}  // namespace psx

uint32_t psx_mod_read_byte(uint32_t address) {
  // Inside a host-output scope the read goes through the peek and picks its byte from the
  // little-endian word. For an address ending in 6, the word at 4 is read and shifted right by 16.
  if (psx_mod_host_output_scope()) return (peek_aligned(address) >> ((address & 3u) * 8)) & 0xFFu;
  return psx_read_byte(address);
}
uint32_t psx_mod_read_half(uint32_t address) {
  // Only bit 1 of the address picks the half, so an odd address reads the half that contains it:
  // one ending in 3 gives the upper 16 bits of the word at 0.
  if (psx_mod_host_output_scope()) return (peek_aligned(address) >> ((address & 2u) * 8)) & 0xFFFFu;
  return psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address) {
  if (psx_mod_host_output_scope()) return peek_aligned(address);
  return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_byte(address, value);
}
void psx_mod_write_half(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_half(address, value);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  if (writes_dropped()) return;
  psx_host_write_word(address, value);
  // Marks the four bytes as changed code. The mask strips the segment bits, so 0x80012340 is
  // marked as physical 0x00012340.
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
  // Inside a host-output scope nothing is allocated and the caller gets 0, the failure value, so
  // plugins must check the address before using it.
  return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
  return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int psx_mod_register_command(const char* name, PsxModCommandFn fn) {
  // The length limit keeps the strcpy below inside the 64-byte slot.
  if (!name || !*name || !fn || std::strlen(name) > 63) return 0;
  auto& r = psx::mod_command_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A known name gets the new function in its old slot. This runs before the capacity check, so
  // replacing a command works even when all 16 slots are taken.
  for (int i = 0; i < r.count; ++i)
    if (std::strcmp(r.slots[i].name, name) == 0) {
      r.slots[i].fn = fn;
      return 1;
    }
  if (r.count >= 16) return 0;
  CommandSlot& slot = r.slots[r.count++];
  std::strcpy(slot.name, name);
  slot.fn = fn;
  return 1;
}

int psx_mod_run_command(const char* name, const char* args, char* out, int out_size) {
  if (!out || out_size <= 0) return -1;
  // The function pointer is copied under the lock and called after it is released. The mutex is
  // not recursive, so a command that registers or runs another command would deadlock if the lock
  // were still held.
  PsxModCommandFn fn = nullptr;
  {
    auto& r = psx::mod_command_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (name)
      for (int i = 0; i < r.count; ++i)
        if (std::strcmp(r.slots[i].name, name) == 0) fn = r.slots[i].fn;
  }
  // Cleared before the lookup result is tested, so an unknown command leaves an empty string along
  // with its -1.
  out[0] = '\0';
  if (!fn) return -1;
  const int result = fn(args ? args : "", out, static_cast<unsigned>(out_size));
  // Ends the text even when the command filled the whole buffer.
  out[out_size - 1] = '\0';
  return result;
}

// Finds the counter by name or creates it on first use, and stamps it with the current vblank
// count. A delta of 0 still creates or stamps it.
void psx_mod_counter_add(const char* name, uint64_t delta) {
  if (!name || !*name) return;
  for (unsigned i = 0; i < g_mod_counter_count; ++i) {
    CounterSlot& c = g_mod_counters[i];
    // The pointer comparison is a shortcut; the text comparison lets equal literals at different
    // addresses share one slot.
    if (c.name == name || std::strcmp(c.name, name) == 0) {
      c.count += delta;
      c.last_vblank = g_mod_vblanks;
      return;
    }
  }
  if (g_mod_counter_count >= 128) {
    g_mod_counter_overflow += delta;
    return;
  }
  g_mod_counters[g_mod_counter_count++] = CounterSlot{name, delta, g_mod_vblanks};
}

// Copies at most `capacity` entries but returns the number in use, so a result above the capacity
// means the list was cut short. Each output may be null, and a capacity of 0 just asks for the
// count.
unsigned psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_vblanks, unsigned capacity,
                                   uint64_t* overflow) {
  const unsigned n = capacity < g_mod_counter_count ? capacity : g_mod_counter_count;
  for (unsigned i = 0; i < n; ++i) {
    if (names) names[i] = g_mod_counters[i].name;
    if (counts) counts[i] = g_mod_counters[i].count;
    if (last_vblanks) last_vblanks[i] = g_mod_counters[i].last_vblank;
  }
  if (overflow) *overflow = g_mod_counter_overflow;
  return g_mod_counter_count;
}

int psx_mod_display_width() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.width;
}
int psx_mod_display_height() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.height;
}

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump) {
  char folder[4096];
  // The path is that of the running plugin's resource, so this works only where that plugin has
  // one by this name.
  if (!psx_mod_current_resource_path(resource, folder, sizeof folder)) {
    std::fprintf(stderr, "kestralon: HD textures require a selected pack folder\n");
    std::fflush(stderr);
    return 0;
  }
  char error[512] = "";
  if (!gpu_hd_textures_configure(folder, replacements, dump, error, sizeof error)) {
    std::fprintf(stderr, "kestralon: HD textures: %s\n", error);
    std::fflush(stderr);
    return 0;
  }
  std::printf("kestralon: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
              dump ? "on" : "off");
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_hd_texture_dump(int enable) {
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  // Dumping can be switched only once a pack folder is configured; before that the call changes
  // nothing and returns 0.
  if (!diag.root || !*diag.root) return 0;
  gpu_hd_textures_set_dump_enabled(enable);
  return 1;
}

int psx_mod_reload_hd_texture_pack() {
  char error[512] = "";
  const int ok = gpu_hd_textures_reload(error, sizeof error);
  if (!ok) {
    std::fprintf(stderr, "kestralon: HD textures: %s\n", error);
    std::fflush(stderr);
  }
  return ok;
}

int psx_mod_current_resource_path(const char* name, char* out, size_t out_size) {
  // The output is emptied before the arguments are checked, so a refused call leaves no stale path
  // behind.
  if (out && out_size > 0) out[0] = '\0';
  if (!name || !*name || !out || out_size == 0) return 0;
  return mod_runtime_current_resource_path(name, out, out_size);
}

int psx_mod_current_resource_bytes(const char* name, const uint8_t** data, size_t* size) {
  // Both outputs are reset first, so a caller that ignores the result sees null and 0 after a
  // refused call.
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!name || !*name || !data || !size) return 0;
  return mod_runtime_current_resource_bytes(name, data, size);
}

int32_t psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }
int32_t psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }
int psx_mod_set_widescreen_view_anchor(int enabled, int anchor) { return gpu_ws_set_manual_view_anchor(enabled, anchor); }
// A mod names a packet by its guest address (an int that holds the 32-bit
// address as it is).
namespace {
// The conversion keeps the bit pattern: 0x80100000 arrives as a negative int and comes out as the
// same address.
uint32_t packet(int address) { return static_cast<uint32_t>(address); }
}  // namespace
int psx_mod_tag_hud_primitive(int a, int b) { return gpu_ws_tag_hud_primitive(packet(a), b); }
int psx_mod_anchor_hud_primitive(int a, int b) { return gpu_ws_tag_hud_prim(packet(a), b); }
int psx_mod_anchor_hud_primitive_projected(int a, int b) { return gpu_ws_tag_hud_prim_projected(packet(a), b); }
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
// Both arguments are screen coordinates, not packet addresses, so they are passed on unconverted
// and may be negative.
int psx_mod_gte_sxy_recent(int a, int b) { return gpu_ws_gte_sxy_recent(a, b); }
int psx_mod_tag_screen_mask_quad(int a) { return gpu_ws_tag_screen_mask_quad(packet(a)); }
int psx_mod_tag_reveal_edge_quad(int a, unsigned b) {
  return gpu_ws_tag_reveal_edge_quad(packet(a), static_cast<int>(b));
}
float psx_mod_tag_radial_screen_mask_quad(int a, float b) { return gpu_ws_tag_radial_screen_mask_quad(packet(a), b); }
int psx_mod_tag_world_primitive(int a, int flag) { return gpu_ws_tag_world_primitive(packet(a), flag); }
int psx_mod_tag_feedback_rect(int a) { return gpu_ws_tag_feedback_rect(packet(a)); }
int psx_mod_set_adaptive_backdrop_preload(int on) { return gpu_ws_set_adaptive_backdrop_preload(on); }

int psx_mod_spu_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length) {
  return psx_mod_host_output_scope() ? 0 : spu_register_sample_bank(bank, data, length);
}
// Only a query, so it answers inside a host-output scope too, unlike the calls around it that
// change sound state.
int32_t psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
  return psx_mod_host_output_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const SpuPrivateVoiceRegs* regs, uint32_t mode) {
  return psx_mod_host_output_scope() ? 0 : spu_private_voice_play(voice, bank, regs, mode);
}
void psx_mod_spu_private_voice_stop(uint32_t mask) {
  // With no result to return, a stop inside a host-output scope is dropped silently and the voices
  // keep playing.
  if (!psx_mod_host_output_scope()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
  return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}
uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }
