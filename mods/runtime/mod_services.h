#pragma once
// The services plugin code calls: guest memory that respects netplay, the two
// mod memory arenas, named commands and counters for the debug server, the
// display size, the current plugin's HD texture pack and resources, and the
// widescreen renderer's tags. Results: 1 (or a count) for success, 0 (or
// null) for failure; nothing throws or logs except where noted.

#include <cstddef>
#include <cstdint>

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_code_word(uint32_t address, uint32_t value);

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

using PsxModCommandFn = int (*)(const char* args, char* out, unsigned out_size);
int psx_mod_register_command(const char* name, PsxModCommandFn fn);
int psx_mod_run_command(const char* name, const char* args, char* out, int out_size);

// Counter names are kept by pointer: pass string literals.
void psx_mod_counter_add(const char* name, uint64_t delta);
unsigned psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_vblanks, unsigned capacity,
                                   uint64_t* overflow);

int psx_mod_display_width();
int psx_mod_display_height();

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump);
int psx_mod_set_hd_texture_dump(int enable);
int psx_mod_reload_hd_texture_pack();

int psx_mod_current_resource_path(const char* name, char* out, size_t out_size);
int psx_mod_current_resource_bytes(const char* name, const uint8_t** data, size_t* size);

// Widescreen. Packets are named by the guest address of their DMA list
// node (header word; the command words follow); tags live for the frame
// they are made in and the two after it, so a mod tags every frame. The
// tags answer 1 when stored, 0 when refused (another mode, a command of
// the wrong kind, an address outside main RAM and the GPU-DMA arena).
int32_t psx_mod_widescreen_x_margin();
int32_t psx_mod_widescreen_view_x_margin();
// The native-wide view shifted by `anchor` pixels (clamped to the side
// extension) for this frame and the next; enabled 0 gives the view back.
int psx_mod_set_widescreen_view_anchor(int enabled, int anchor);
// The packet's HUD role (anchor -1 left, 1 right, 0 none): the role key, or
// -1 for a left anchor.
int psx_mod_tag_hud_primitive(int packet, int anchor);
// The packet's HUD item kept at a screen edge of the widened picture
// (anchor < 0 left, > 0 right, 0 centre); projected: a 3D HUD item.
int psx_mod_anchor_hud_primitive(int packet, int anchor);
int psx_mod_anchor_hud_primitive_projected(int packet, int anchor);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(int x, int y);
int psx_mod_tag_screen_mask_quad(int packet);
// side: 1 left, 2 right, 3 both.
int psx_mod_tag_reveal_edge_quad(int packet, unsigned side);
// The scale the tag took (0 when the packet or the scale was refused).
float psx_mod_tag_radial_screen_mask_quad(int packet, float scale);
int psx_mod_tag_world_primitive(int packet, int flag);
int psx_mod_tag_feedback_rect(int packet);
int psx_mod_set_adaptive_backdrop_preload(int on);

// The sound processor's mod sample banks and private voices for plugins;
// refused (0, nothing done) while a host-output scope is open.
struct SpuPrivateVoiceRegs;
int psx_mod_spu_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length);
int32_t psx_mod_spu_sample_bank_epoch();
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const SpuPrivateVoiceRegs* regs, uint32_t mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active();

namespace psx {
// The command registry's lookup for tests: number of commands in use.
int mod_command_count();
}  // namespace psx
